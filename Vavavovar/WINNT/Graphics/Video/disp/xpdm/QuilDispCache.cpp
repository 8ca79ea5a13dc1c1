// The bitmap cache the display driver shares with the host for remote-display orders: 256 keys
// of memory bitmaps the host holds, most recently used first, the least recent one replaced.
#include "QuilDisp.h"

#include <rt/crc.h>

#include <cstring>

namespace {

// Zero marks a format the cache does not take; quilDispCacheLookup then answers NotCacheable.
unsigned cachedBytesPerPixel(ULONG iFormat)
{
    switch (iFormat)
    {
        case BMF_16BPP: return 2;
        case BMF_24BPP: return 3;
        case BMF_32BPP: return 4;
        default: return 0;
    }
}

/** CRC-64 over the rows (each width x bytes per pixel), then width, height, bytes per pixel and
 *  three zero bytes. */
void keyOf(const SURFOBJ *pso, unsigned cbPixel, uint8_t (&abKey)[16])
{
    // Only a row's pixels enter the sum, not the padding up to lDelta, so equal bitmaps with
    // different strides get the same key.
    size_t const cbRow = size_t(pso->sizlBitmap.cx) * cbPixel;
    uint64_t uCrc = RTCrc64Start();
    const auto *pbRow = static_cast<const uint8_t *>(pso->pvScan0);
    for (LONG y = 0; y < pso->sizlBitmap.cy; y++, pbRow += pso->lDelta)
        uCrc = RTCrc64Process(uCrc, pbRow, cbRow);
    uCrc = RTCrc64Finish(uCrc);
    auto const cx = uint16_t(pso->sizlBitmap.cx), cy = uint16_t(pso->sizlBitmap.cy);
    memset(abKey, 0, sizeof(abKey));
    memcpy(abKey, &uCrc, 8);
    memcpy(abKey + 8, &cx, 2);
    memcpy(abKey + 10, &cy, 2);
    abKey[12] = uint8_t(cbPixel);
}

// Closes the gap around entry i and moves the list's ends when i is one of them. The entry's own
// links stay as they were, so the caller must rewrite them.
void unlink(DispBitmapCache *p, uint16_t i)
{
    DispCacheEntry &e = p->a[i];
    if (e.iPrev != QUIL_DISP_CACHE_NIL)
        p->a[e.iPrev].iNext = e.iNext;
    else
        p->iMostRecent = e.iNext;
    if (e.iNext != QUIL_DISP_CACHE_NIL)
        p->a[e.iNext].iPrev = e.iPrev;
    else
        p->iLeastRecent = e.iPrev;
}

void makeMostRecent(DispBitmapCache *p, uint16_t i)
{
    // Past this test i is not the head, so unlink leaves iMostRecent alone and it is still a valid
    // index below.
    if (p->iMostRecent == i)
        return;
    unlink(p, i);
    p->a[i].iPrev = QUIL_DISP_CACHE_NIL;
    p->a[i].iNext = p->iMostRecent;
    p->a[p->iMostRecent].iPrev = i;
    p->iMostRecent = i;
}

} // namespace

void quilDispCacheReset(DispBitmapCache *p) noexcept
{
    for (unsigned i = 0; i < QUIL_DISP_CACHE_ENTRIES; i++)
    {
        p->a[i].iPrev = i ? uint16_t(i - 1) : QUIL_DISP_CACHE_NIL;
        p->a[i].iNext = i + 1 < QUIL_DISP_CACHE_ENTRIES ? uint16_t(i + 1) : QUIL_DISP_CACHE_NIL;
        // Old keys stay in place; the cleared flag keeps the lookup from comparing them.
        p->a[i].fInUse = false;
    }
    p->iMostRecent = 0;
    p->iLeastRecent = QUIL_DISP_CACHE_ENTRIES - 1;
    p->fReady = true;
}

DispCacheResult quilDispCacheLookup(DispBitmapCache *p, const SURFOBJ *pso, uint8_t (&abKey)[16], bool *pfDropped,
                                    uint8_t (&abDropped)[16]) noexcept
{
    *pfDropped = false;
    unsigned const cbPixel = cachedBytesPerPixel(pso->iBitmapFormat);
    if (!cbPixel || !pso->pvScan0)
        return DispCacheResult::NotCacheable;
    keyOf(pso, cbPixel, abKey);
    // Before the first reset the links mean nothing, so the key is handed back and nothing is
    // stored.
    if (!p->fReady)
        return DispCacheResult::New;
    // Used entries sit together at the front, since each is moved there when taken, so the first
    // free one ends the search.
    for (uint16_t i = p->iMostRecent; i != QUIL_DISP_CACHE_NIL && p->a[i].fInUse; i = p->a[i].iNext)
        if (!memcmp(p->a[i].abKey, abKey, sizeof(abKey)))
        {
            makeMostRecent(p, i);
            return DispCacheResult::Hit;
        }
    // After a reset the first new bitmap takes entry 255, the next 254, and so on; a key is
    // dropped only once all 256 are used.
    uint16_t const i = p->iLeastRecent;
    DispCacheEntry &e = p->a[i];
    if (e.fInUse)
    {
        *pfDropped = true;
        memcpy(abDropped, e.abKey, sizeof(abDropped));
    }
    memcpy(e.abKey, abKey, sizeof(abKey));
    e.fInUse = true;
    makeMostRecent(p, i);
    return DispCacheResult::New;
}
