// Handle tables (small integers for objects) and the page bitmap.
#include <quilwddm/QuilWddmMisc.h>

#include <quilwddm/QuilMPDevExt.h>

#include <nt/ex.h>

#include <algorithm>
#include <cstring>

// Hands out small numbers in two ways: handles that stand for pointers in a growable table, and
// runs of bits in a fixed bitmap. A handle is the slot index plus one, so 0 can mean failure or no
// object, and a null slot is a free one. Put, Remove and the iterator share the cData count and
// the iNext2Search hint. None of the functions takes a lock, so callers have to serialise access.
NTSTATUS quilWddmHTableCreate(QuilWddmHTable *pTbl, uint32_t cSize) noexcept
{
    memset(pTbl, 0, sizeof(*pTbl));
    // At least one slot is allocated, so a table of size 0 still has a buffer. Its cSize stays 0
    // and the first Put makes it grow.
    pTbl->paData = static_cast<void **>(ExAllocatePoolWithTag(NonPagedPool, sizeof(void *) * std::max(cSize, 1u),
                                                              QUILWDDM_POOL_TAG));
    if (!pTbl->paData)
        return STATUS_NO_MEMORY;
    memset(pTbl->paData, 0, sizeof(void *) * std::max(cSize, 1u));
    pTbl->cSize = cSize;
    return STATUS_SUCCESS;
}

// Frees the table but not the objects it refers to. The cleared structure makes a second call
// harmless.
void quilWddmHTableDestroy(QuilWddmHTable *pTbl) noexcept
{
    if (pTbl->paData)
        ExFreePoolWithTag(pTbl->paData, QUILWDDM_POOL_TAG);
    memset(pTbl, 0, sizeof(*pTbl));
}

// Entries keep their index in the larger array, so handles already given out stay valid, but
// pointers into the old paData do not.
NTSTATUS quilWddmHTableGrow(QuilWddmHTable *pTbl, uint32_t cNewSize) noexcept
{
    if (cNewSize < pTbl->cData)
        return STATUS_INVALID_PARAMETER;
    if (cNewSize <= pTbl->cSize)
        return STATUS_NOT_IMPLEMENTED;
    auto **paNew = static_cast<void **>(ExAllocatePoolWithTag(NonPagedPool, sizeof(void *) * cNewSize, QUILWDDM_POOL_TAG));
    if (!paNew)
        return STATUS_NO_MEMORY;
    memset(paNew, 0, sizeof(void *) * cNewSize);
    if (pTbl->cSize)
        memcpy(paNew, pTbl->paData, sizeof(void *) * pTbl->cSize);
    // The old array is released only after the copy; a failed allocation returns earlier and
    // leaves the table as it was.
    ExFreePoolWithTag(pTbl->paData, QUILWDDM_POOL_TAG);
    pTbl->paData = paNew;
    // The first new slot, known to be free, becomes the place where the next search starts.
    pTbl->iNext2Search = pTbl->cSize;
    pTbl->cSize = cNewSize;
    return STATUS_SUCCESS;
}

// Returns 0 when the table is full and cannot grow. pvData must not be null, because a null slot
// counts as free.
uint32_t quilWddmHTablePut(QuilWddmHTable *pTbl, void *pvData) noexcept
{
    if (pTbl->cData == pTbl->cSize)
    {
        // Grows by a quarter but by at least 10: size 0 becomes 10, 40 becomes 50 and 100 becomes
        // 125.
        if (quilWddmHTableGrow(pTbl, pTbl->cSize + std::max(10u, pTbl->cSize / 4)) != STATUS_SUCCESS)
            return 0;
    }
    uint32_t const iHint = pTbl->iNext2Search % pTbl->cSize;
    uint32_t i = iHint;
    while (pTbl->paData[i])
        i = (i + 1) % pTbl->cSize;   // a free entry exists: the table grew when it was full
    pTbl->paData[i] = pvData;
    pTbl->cData++;
    pTbl->iNext2Search = (iHint + 1) % pTbl->cSize;
    return i + 1;
}

void *quilWddmHTableGet(QuilWddmHTable *pTbl, uint32_t hHandle) noexcept
{
    if (!hHandle || hHandle > pTbl->cSize)
        return nullptr;
    return pTbl->paData[hHandle - 1];
}

void *quilWddmHTableRemove(QuilWddmHTable *pTbl, uint32_t hHandle) noexcept
{
    if (!hHandle || hHandle > pTbl->cSize)
        return nullptr;
    uint32_t const i = hHandle - 1;
    void *pvData = pTbl->paData[i];
    // An empty slot leaves the count alone, so removing a handle twice does not make cData too
    // small.
    if (!pvData)
        return nullptr;
    pTbl->paData[i] = nullptr;
    pTbl->cData--;
    // The freed slot is searched first, so the same handle can soon stand for another object.
    pTbl->iNext2Search = i;
    return pvData;
}

// iCur of -1 stands before the first slot. cLeft is the count at this moment, so entries added
// during the walk do not lengthen it.
void quilWddmHTableIterInit(QuilWddmHTableIterator *pIter, QuilWddmHTable *pTbl) noexcept
{
    pIter->pTbl = pTbl;
    pIter->iCur = -1;
    pIter->cLeft = pTbl->cData;
}

// Scans on from the slot after the current one and stops early once cLeft is used up. The end is a
// null result with handle 0.
void *quilWddmHTableIterNext(QuilWddmHTableIterator *pIter, uint32_t *phHandle) noexcept
{
    QuilWddmHTable *pTbl = pIter->pTbl;
    if (pIter->cLeft)
        for (uint32_t i = uint32_t(pIter->iCur + 1); i < pTbl->cSize; i++)
            if (pTbl->paData[i])
            {
                pIter->iCur = int32_t(i);
                pIter->cLeft--;
                if (phHandle)
                    *phHandle = i + 1;
                return pTbl->paData[i];
            }
    if (phHandle)
        *phHandle = 0;
    return nullptr;
}

// iCur stays where it is, so the walk goes on behind the removed slot; a second call finds the
// slot empty and returns null.
void *quilWddmHTableIterRemoveCurrent(QuilWddmHTableIterator *pIter) noexcept
{
    return pIter->iCur < 0 ? nullptr : quilWddmHTableRemove(pIter->pTbl, uint32_t(pIter->iCur) + 1);
}

NTSTATUS quilWddmBitmapCreate(QuilWddmBitmap *pBitmap, uint32_t cBits) noexcept
{
    memset(pBitmap, 0, sizeof(*pBitmap));
    // Rounds the bits up to whole bytes and then to 4-byte words, the unit of the bitmap routines:
    // 33 bits need 5 bytes, which become 8.
    size_t const cb = ((size_t(cBits) + 7) / 8 + 3) & ~size_t(3);
    auto *pu32 = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, std::max<size_t>(cb, 4), QUILWDDM_POOL_TAG));
    if (!pu32)
        return STATUS_NO_MEMORY;
    RtlInitializeBitMap(&pBitmap->Bitmap, pu32, cBits);
    RtlClearAllBits(&pBitmap->Bitmap);
    pBitmap->cBits = cBits;
    return STATUS_SUCCESS;
}

// Finds cBits adjacent clear bits, sets them and returns the index of the first, or -1 when there
// is no such run.
int32_t quilWddmBitmapAlloc(QuilWddmBitmap *pBitmap, uint32_t cBits) noexcept
{
    ULONG const i = RtlFindClearBitsAndSet(&pBitmap->Bitmap, cBits, 0);
    if (i == 0xFFFFFFFF)
        return -1;
    // Counts runs, not bits: a run of 8 adds one here, and quilWddmBitmapFree takes one off.
    pBitmap->cBitsInUse++;
    return int32_t(i);
}

// Must get the start and length of the allocated run; a shorter length would leave bits set.
void quilWddmBitmapFree(QuilWddmBitmap *pBitmap, uint32_t iBit, uint32_t cBits) noexcept
{
    RtlClearBits(&pBitmap->Bitmap, iBit, cBits);
    if (pBitmap->cBitsInUse)
        pBitmap->cBitsInUse--;
}

void quilWddmBitmapDestroy(QuilWddmBitmap *pBitmap) noexcept
{
    if (pBitmap->Bitmap.Buffer)
        ExFreePoolWithTag(pBitmap->Bitmap.Buffer, QUILWDDM_POOL_TAG);
    memset(pBitmap, 0, sizeof(*pBitmap));
}
