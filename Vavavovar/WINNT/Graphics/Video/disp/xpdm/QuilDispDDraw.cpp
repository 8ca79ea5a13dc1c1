// DirectDraw in the display driver: the primary surface and the off-screen heap in video memory,
// primary-surface locks reported to the host as changed areas, and, when the host offers video
// acceleration, surfaces created on the host with blits, flips, colour keys and overlays sent to
// it as commands, each surface's pending commands counted in its record.
//
// A surface's dirty rectangle is narrowed by taking off the part a lock or blit covers: keeping
// only the overlap would forget writes outside it, which the other side would then never read.
//
// A surface's record is held by the surface and by every blit or flip of the host's that names
// it: a surface destroyed while the host still holds such a command keeps its record until the
// command's completion has counted it off, so the completion never writes freed pool.
#include "QuilDispVhwa.h"

#include <dispeng/ddraw.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>

namespace {



// Description flags outside this mask are ignored by describe, while a bit of kCapsRefused, or one
// outside kPixelFlagsAccepted, makes it refuse the surface.
constexpr DWORD kDescFlagsAccepted = 0x1F02F;
constexpr DWORD kCapsRefused = 0xEFFF3503;
constexpr DWORD kPixelFlagsAccepted = 0x364;
// Bits tested in the first capability word of the host, aVhwaInfo[0]; the same word is passed on
// to DirectDraw in dwCaps.
constexpr uint32_t kHostBlt = 0x40, kHostStretch = 0x200, kHostOverlay = 0x800, kHostOverlayStretch = 0x4000;

/** A rectangle a surface record keeps: guest writes the host has not read, or the reverse. */
struct DispVhwaRect
{
    int32_t left, top, right, bottom;
    uint8_t fValid;
};

// What the driver knows of a surface created on the host. The surface's dwReserved1 points to it,
// and blits and flips carry it as their completion context, so its address must not change while
// cHolds is above zero.
struct DispVhwaSurface
{
    // The host's handle from the create command, sent in each later command that names the
    // surface.
    uint64_t hHost;
    // Commands still with the host, counted up before submission and down in bltDone or flipDone.
    // ddLock refuses the surface while any of the four is above zero.
    uint32_t cBltsReading, cBltsWriting, cFlipsAway, cFlipsTo;
    uint32_t fOverlayVisible;
    // Guest writes the host has yet to read. They travel with the next command that makes the host
    // use the surface: a blit from it, a flip to it, an overlay shown from it, or an unlock while
    // it is visible.
    DispVhwaRect guestDirty;
    // Areas blits have changed on the host. ddLock has them written back before the guest touches
    // an overlapping part.
    DispVhwaRect hostDirty;
    uint32_t cHolds;   ///< the surface's own hold, and one per blit or flip with the host naming it
};
// 8 for the handle, 16 for the counters, 4 for visibility, 20 for each rectangle with its padding
// and 4 for the holds make 72.
static_assert(sizeof(DispVhwaSurface) == 72);

// Grows the record to the bounding box of both rectangles, so it may cover pixels nobody wrote:
// (0,0)-(10,10) merged with (20,20)-(30,30) gives (0,0)-(30,30).
void merge(DispVhwaRect *p, const RECTL &r)
{
    // One pixel is not kept. A caller's rectangle may lie at the ends of the range: the sizes are
    // taken wide.
    if (int64_t(r.right) - r.left == 1 && int64_t(r.bottom) - r.top == 1)
        return;
    if (!p->fValid)
        *p = DispVhwaRect{r.left, r.top, r.right, r.bottom, 1};
    else
        *p = DispVhwaRect{std::min<int32_t>(p->left, r.left), std::min<int32_t>(p->top, r.top),
                          std::max<int32_t>(p->right, r.right), std::max<int32_t>(p->bottom, r.bottom), 1};
}

/** Takes off a record what a rectangle spanning its whole width (or else its whole height)
 *  covers at one of its ends; all of it when it covers the record, nothing when it lies inside. */
void narrow(DispVhwaRect *p, const RECTL &r)
{
    // Works along one axis on the record's range lo to hi. With 0 to 100 recorded, a cut of 0 to
    // 40 leaves 40 to 100, a cut of 60 to 100 leaves 0 to 60, and a cut of 20 to 50 changes
    // nothing, because one rectangle cannot hold the two pieces left over.
    auto cut = [p](int32_t &lo, int32_t &hi, LONG rlo, LONG rhi) {
        if (rlo <= lo && rhi >= hi)
            p->fValid = 0;
        else if (rlo <= lo && rhi > lo)
            lo = int32_t(rhi);
        else if (rhi >= hi && rlo < hi)
            hi = int32_t(rlo);
    };
    if (!p->fValid)
        return;
    // A rectangle that spans neither the full width nor the full height would leave a shape that
    // is not a rectangle, so the record then stays whole.
    if (r.left <= p->left && r.right >= p->right)
        cut(p->top, p->bottom, r.top, r.bottom);
    else if (r.top <= p->top && r.bottom >= p->bottom)
        cut(p->left, p->right, r.left, r.right);
}

// Edges that merely touch count as overlap: a record ending at 10 and a rectangle starting at 10
// meet. The test errs towards one read-back too many.
bool overlaps(const DispVhwaRect &p, const RECTL &r)
{
    return p.fValid && p.left <= r.right && r.left <= p.right && p.top <= r.bottom && r.top <= p.bottom;
}

QuilVhwaRect vhwaRect(const DispVhwaRect &p)
{
    return QuilVhwaRect{p.left, p.top, p.right, p.bottom};
}

QuilVhwaRect vhwaRect(const RECTL &r)
{
    return QuilVhwaRect{r.left, r.top, r.right, r.bottom};
}

// The engine hands the driver's own device record back as dhpdev, so a cast is enough; null gives
// null.
DispPdev *devOf(const DD_DIRECTDRAW_GLOBAL *lpDD)
{
    return lpDD ? static_cast<DispPdev *>(lpDD->dhpdev) : nullptr;
}

// Null means the surface has no record on the host side; the callbacks that need one then fail the
// call.
DispVhwaSurface *recordOf(const DD_SURFACE_LOCAL *p)
{
    return p ? reinterpret_cast<DispVhwaSurface *>(p->dwReserved1) : nullptr;
}

// fpVidMem counts from the start of this display's video memory, while the host counts over the
// whole of it, so the display's own offset is added. It is meaningful only once the surface's
// memory has been allocated.
uint64_t hostOffset(const DispPdev *pDev, const DD_SURFACE_LOCAL *p)
{
    return uint64_t(p->lpGbl->fpVidMem) + pDev->offVRAMHost;
}

// Writes a value at a byte offset of a command body. The copy needs no alignment, and the width on
// the wire is that of T, so callers cast to the exact type the field has.
template <typename T>
void put(void *pvBody, size_t off, const T &v)
{
    memcpy(static_cast<uint8_t *>(pvBody) + off, &v, sizeof(v));
}

/** The host's descriptor from a surface description; false when it asks for what the host cannot
 *  take. */
bool describe(const DDSURFACEDESC *pDesc, QuilVhwaSurfaceDesc *pOut)
{
    DWORD const fl = pDesc->dwFlags & kDescFlagsAccepted;
    if (fl & DDSD_BACKBUFFERCOUNT)
    {
        pOut->cBackBuffers = pDesc->dwBackBufferCount;
        pOut->flags |= DDSD_BACKBUFFERCOUNT;
    }
    if (fl & DDSD_CAPS)
    {
        if (pDesc->ddsCaps.dwCaps & kCapsRefused)
            return false;
        pOut->surfCaps = pDesc->ddsCaps.dwCaps;
        pOut->flags |= DDSD_CAPS;
    }
    if (fl & DDSD_HEIGHT)
    {
        pOut->height = pDesc->dwHeight;
        pOut->flags |= DDSD_HEIGHT;
    }
    if (fl & DDSD_WIDTH)
    {
        pOut->width = pDesc->dwWidth;
        pOut->flags |= DDSD_WIDTH;
    }
    if (fl & DDSD_PITCH)
    {
        pOut->pitch = uint32_t(pDesc->lPitch);
        pOut->flags |= DDSD_PITCH;
    }
    const DDCOLORKEY *apKeys[4] = {&pDesc->ddckCKDestOverlay, &pDesc->ddckCKDestBlt, &pDesc->ddckCKSrcOverlay,
                                   &pDesc->ddckCKSrcBlt};
    DWORD const aflKeys[4] = {DDSD_CKDESTOVERLAY, DDSD_CKDESTBLT, DDSD_CKSRCOVERLAY, DDSD_CKSRCBLT};
    // Each key takes two words, low value first, in the order of apKeys: the source blit key, at
    // index 3, lands in words 6 and 7.
    for (unsigned i = 0; i < 4; i++)
        if (fl & aflKeys[i])
        {
            pOut->aColorKeys[2 * i] = apKeys[i]->dwColorSpaceLowValue;
            pOut->aColorKeys[2 * i + 1] = apKeys[i]->dwColorSpaceHighValue;
            pOut->flags |= aflKeys[i];
        }
    if (fl & DDSD_PIXELFORMAT)
    {
        const DDPIXELFORMAT &pf = pDesc->ddpfPixelFormat;
        if (pf.dwFlags & ~kPixelFlagsAccepted)
            return false;
        pOut->pfFlags = pf.dwFlags;
        pOut->fourCC = pf.dwFourCC;
        pOut->bitCount = pf.dwRGBBitCount;
        pOut->redMask = pf.dwRBitMask;
        pOut->greenMask = pf.dwGBitMask;
        pOut->blueMask = pf.dwBBitMask;
        pOut->flags |= DDSD_PIXELFORMAT;
    }
    return true;
}

// Asks the host for its capabilities and keeps them in the device record. A failure to create,
// submit or complete the command turns acceleration off, and the driver goes on with plain
// frame-buffer DirectDraw.
void queryHost(DispPdev *pDev)
{
    if (!pDev->bHGSMISupported)
        return;
    DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, QUIL_VHWA_QUERY_INFO1, sizeof(QuilVhwaQueryInfo1));
    if (!pCmd)
    {
        pDev->fVhwaAvailable = 0;
        return;
    }
    auto *pInfo = static_cast<QuilVhwaQueryInfo1 *>(quilDispVhwaBody(pCmd));
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->u.in.u32GuestVersionBld = 6;
    if (!quilDispVhwaSubmitWait(pDev, pCmd) || pCmd->pHdr->rc < 0)
        pDev->fVhwaAvailable = 0;
    else
    {
        // The answer is read by byte offset: six words from byte 4 fill aVhwaInfo, and the number
        // of FourCC codes follows at byte 32.
        const auto *pb = reinterpret_cast<const uint8_t *>(pInfo);
        memcpy(pDev->aVhwaInfo, pb + 4, sizeof(pDev->aVhwaInfo));
        memcpy(&pDev->cVhwaFourCC, pb + 32, 4);
        pDev->fVhwaAvailable = pInfo->u.out.cfgFlags & 1;
    }
    // pInfo points into the command, so the release comes after the last read of the answer.
    quilDispVhwaRelease(pDev, pCmd);
}

/** The host's FourCC codes into the list; false when the host does not answer as many. */
bool fetchFourCC(DispPdev *pDev, DWORD *pList, uint32_t c)
{
    DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, QUIL_VHWA_QUERY_INFO2, 4 + 4 * c);
    if (!pCmd)
        return false;
    auto *pb = static_cast<uint8_t *>(quilDispVhwaBody(pCmd));
    memset(pb, 0, 4 + 4 * c);
    memcpy(pb, &c, 4);
    bool fOk = quilDispVhwaSubmitWait(pDev, pCmd) && pCmd->pHdr->rc >= 0;
    uint32_t cAnswered = 0;
    memcpy(&cAnswered, pb, 4);
    // The count word was filled in before sending, so it matches even if the host never answered;
    // it therefore counts only together with a successful submit.
    fOk = fOk && cAnswered == c;
    if (fOk)
        memcpy(pList, pb + 4, 4 * c);
    quilDispVhwaRelease(pDev, pCmd);
    return fOk;
}

// Sending the dirty rectangle of a surface and clearing it.
bool takeDirty(DispVhwaRect *p, QuilVhwaRect *pOut)
{
    if (!p->fValid)
        return false;
    *pOut = vhwaRect(*p);
    p->fValid = 0;
    return true;
}

// Taken before a command is submitted, while the surface's own hold still keeps the record alive.
void hold(DispVhwaSurface *p)
{
    __atomic_add_fetch(&p->cHolds, 1, __ATOMIC_ACQ_REL);
}

/** Drops a hold; the last one frees the record. */
void letGo(DispVhwaSurface *p)
{
    // The counter change is atomic because completions and the DirectDraw callbacks share it. Once
    // it is done the record may be gone, so callers must not touch p after this call.
    if (!__atomic_sub_fetch(&p->cHolds, 1, __ATOMIC_ACQ_REL))
        quilDispVhwaFree(p);
}

// Runs when the host has finished a blit. pvContext is the target and pvContext2 the source, in
// the order ddBlt passed them.
void bltDone(DispPdev *pDev, DispVhwaCmd *pCmd, void *)
{
    auto *pDst = static_cast<DispVhwaSurface *>(pCmd->pvContext);
    auto *pSrc = static_cast<DispVhwaSurface *>(pCmd->pvContext2);
    // The counters go down before the holds, since letGo may free the record they live in. A blit
    // within one surface took two holds, so both letGo calls are still balanced.
    __atomic_sub_fetch(&pSrc->cBltsReading, 1, __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&pDst->cBltsWriting, 1, __ATOMIC_ACQ_REL);
    letGo(pSrc);
    letGo(pDst);
    quilDispVhwaRelease(pDev, pCmd);
}

// The counterpart of bltDone for flips: ddFlip passes the target first and the current surface
// second, and each gives back one count and one hold.
void flipDone(DispPdev *pDev, DispVhwaCmd *pCmd, void *)
{
    auto *pTarg = static_cast<DispVhwaSurface *>(pCmd->pvContext);
    auto *pCurr = static_cast<DispVhwaSurface *>(pCmd->pvContext2);
    __atomic_sub_fetch(&pCurr->cFlipsAway, 1, __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&pTarg->cFlipsTo, 1, __ATOMIC_ACQ_REL);
    letGo(pCurr);
    letGo(pTarg);
    quilDispVhwaRelease(pDev, pCmd);
}

// The acquire load pairs with the decrement in the completions, so a caller that sees zero also
// sees what the completion wrote before it.
bool busy(const uint32_t &c)
{
    return __atomic_load_n(&c, __ATOMIC_ACQUIRE) != 0;
}

extern "C" {

// Answers just the private driver capabilities; any other GUID gets DDERR_CURRENTLYNOTAVAIL, with
// the call still marked as handled.
DWORD ddGetDriverInfo(DD_GETDRIVERINFODATA *p)
{
    p->ddRVal = DDERR_CURRENTLYNOTAVAIL;
    if (!memcmp(&p->guidInfo, &GUID_NTPrivateDriverCaps, sizeof(DDGUID)))
    {
        uint32_t const aCaps[2] = {8, 2};   // size, notify primary creation
        // Copies no more than the caller has room for, yet reports the full 8 bytes as the actual
        // size, so a caller that expected 4 can tell that it got only the first word.
        memcpy(p->lpvData, aCaps, std::min<size_t>(p->dwExpectedSize, sizeof(aCaps)));
        p->dwActualSize = sizeof(aCaps);
        p->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}

// Decides locally when there is no acceleration. Otherwise it first turns away what the driver can
// judge itself and then asks the host, waiting for the answer.
DWORD ddCanCreateSurface(DD_CANCREATESURFACEDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    const DDSURFACEDESC *pDesc = p->lpDDSurfaceDesc;
    if (!pDev->fVhwaAvailable)
    {
        DWORD const caps = pDesc->ddsCaps.dwCaps;
        // A FourCC format matters only when it differs from the display's format; z-buffers and
        // textures are refused in any case.
        bool const fFourCC = (pDesc->ddpfPixelFormat.dwFlags & DDPF_FOURCC) && p->bIsDifferentPixelFormat;
        p->ddRVal = (caps & (DDSCAPS_ZBUFFER | DDSCAPS_TEXTURE)) || fFourCC ? DD_E_NOTIMPL : DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }
    if (pDesc->ddsCaps.dwCaps & kCapsRefused)
    {
        p->ddRVal = DDERR_INVALIDCAPS;
        return DDHAL_DRIVER_HANDLED;
    }
    if (pDesc->ddpfPixelFormat.dwFlags & ~kPixelFlagsAccepted)
    {
        p->ddRVal = DDERR_INVALIDPIXELFORMAT;
        return DDHAL_DRIVER_HANDLED;
    }
    // Failure is the starting point, so a missing command, a failed submit or a refusal by the
    // host all end up as DD_E_FAIL without code of their own.
    p->ddRVal = DD_E_FAIL;
    if (DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, 1 /* QUIL_VHWA_SURFACE_CANCREATE */, 128))
    {
        auto *pb = static_cast<uint8_t *>(quilDispVhwaBody(pCmd));
        memset(pb, 0, 128);
        QuilVhwaSurfaceDesc desc{};
        // The result is not needed, because both grounds on which describe refuses were tested
        // above.
        describe(pDesc, &desc);
        memcpy(pb, &desc, sizeof(desc));
        // This word is used in both directions: it carries the differing-format flag to the host
        // and comes back as the host's refusal, where zero means the surface can be created.
        put(pb, 120, uint32_t(p->bIsDifferentPixelFormat ? 1 : 0));
        uint32_t fRefused = 1;
        if (quilDispVhwaSubmitWait(pDev, pCmd))
        {
            memcpy(&fRefused, pb + 120, 4);
            if (pCmd->pHdr->rc >= 0 && !fRefused)
                p->ddRVal = DD_OK;
        }
        quilDispVhwaRelease(pDev, pCmd);
    }
    return DDHAL_DRIVER_HANDLED;
}

// Works out pitch and block size, by itself or from the host's answer, and returns NOTHANDLED so
// that DirectDraw goes on to allocate the memory.
DWORD ddCreateSurface(DD_CREATESURFACEDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DD_SURFACE_LOCAL *pSurf = p->lplpSList[0];
    DD_SURFACE_GLOBAL *pGbl = pSurf->lpGbl;
    DDSURFACEDESC *pDesc = p->lpDDSurfaceDesc;
    bool const fPrimary = (pSurf->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0;
    // The primary surface lies at offset 0 of video memory. For others this value asks DirectDraw
    // to take a block of dwBlockSizeX by dwBlockSizeY from the heap, so both sizes must be set
    // before returning.
    pGbl->fpVidMem = fPrimary ? 0 : DDHAL_PLEASEALLOC_BLOCKSIZE;
    // Cleared first so that a creation that does not succeed leaves the surface without a record
    // rather than with a stale pointer.
    pSurf->dwReserved1 = 0;
    if (!pDev->fVhwaAvailable)
    {
        const DDPIXELFORMAT &pf = pGbl->ddpfSurface;
        LONG pitch;
        // Only the palette formats are rounded up to 32 bytes: a width of 100 gives 64 at 4 bits
        // per pixel, 128 at 8 bits, and an unrounded 400 at 32 bits.
        if (pf.dwFlags & DDPF_PALETTEINDEXED4)
            pitch = LONG(((pGbl->wWidth / 2) + 31) & ~31u);
        else if (pf.dwFlags & DDPF_PALETTEINDEXED8)
            pitch = LONG((pGbl->wWidth + 31) & ~31u);
        else
            pitch = LONG(pGbl->wWidth * (pf.dwRGBBitCount / 8));
        pGbl->lPitch = pitch;
        pGbl->dwBlockSizeX = DWORD(pitch);
        pGbl->dwBlockSizeY = pGbl->wHeight;
        pDesc->lPitch = pitch;
        pDesc->dwFlags |= DDSD_PITCH;
        return DDHAL_DRIVER_NOTHANDLED;
    }
    p->ddRVal = DD_OK;
    DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, QUIL_VHWA_SURFACE_CREATE, sizeof(QuilVhwaSurfaceDesc));
    if (!pCmd)
        return DDHAL_DRIVER_NOTHANDLED;
    auto *pOut = static_cast<QuilVhwaSurfaceDesc *>(quilDispVhwaBody(pCmd));
    memset(pOut, 0, sizeof(*pOut));
    describe(pDesc, pOut);
    // The surface's own size and caps replace those from the description, and the flags are set to
    // match, since the caller's description need not contain them.
    pOut->surfCaps = pSurf->ddsCaps.dwCaps;
    pOut->height = pGbl->wHeight;
    pOut->width = pGbl->wWidth;
    pOut->flags |= DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    const DDPIXELFORMAT &pf = pGbl->ddpfSurface;
    if (!(pf.dwFlags & ~kPixelFlagsAccepted))
    {
        pOut->pfFlags = pf.dwFlags;
        pOut->fourCC = pf.dwFourCC;
        pOut->bitCount = pf.dwRGBBitCount;
        pOut->redMask = pf.dwRBitMask;
        pOut->greenMask = pf.dwGBitMask;
        pOut->blueMask = pf.dwBBitMask;
    }
    else
        pOut->pfFlags = pOut->fourCC = pOut->bitCount = pOut->redMask = pOut->greenMask = pOut->blueMask = 0;
    // Only the primary's place is known now. The others get their memory after this call returns,
    // so all ones stands for no offset yet, and later commands send the real one through
    // hostOffset.
    pOut->offSurface = fPrimary ? pDev->offVRAMHost : ~uint64_t(0);
    // The record is allocated before the command is sent, so the host never creates a surface
    // whose handle the driver has nowhere to keep.
    auto *pRec = static_cast<DispVhwaSurface *>(quilDispVhwaAlloc(sizeof(DispVhwaSurface)));
    if (pRec)
    {
        if (!quilDispVhwaSubmitWait(pDev, pCmd) || pCmd->pHdr->rc < 0)
            quilDispVhwaFree(pRec);
        else
        {
            pRec->hHost = pOut->hHostHandle;
            // This is the surface's own hold, which ddDestroySurface drops.
            pRec->cHolds = 1;
            DWORD const caps = pSurf->ddsCaps.dwCaps;
            pRec->fOverlayVisible = (caps & DDSCAPS_OVERLAY) && (caps & DDSCAPS_VISIBLE);
            // The host chooses block size and pitch, and DirectDraw allocates and describes the
            // surface by these values.
            pGbl->dwBlockSizeX = pOut->sizeX;
            pGbl->dwBlockSizeY = pOut->sizeY;
            pGbl->lPitch = LONG(pOut->pitch);
            pDesc->lPitch = LONG(pOut->pitch);
            pDesc->dwFlags |= DDSD_PITCH;
            pSurf->dwReserved1 = reinterpret_cast<ULONG_PTR>(pRec);
        }
    }
    quilDispVhwaRelease(pDev, pCmd);
    return DDHAL_DRIVER_NOTHANDLED;
}

// Tells the host to drop the surface without waiting for it; NOTHANDLED leaves freeing the video
// memory to DirectDraw.
DWORD ddDestroySurface(DD_DESTROYSURFACEDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    if (!pDev->fVhwaAvailable)
        return DDHAL_DRIVER_NOTHANDLED;
    DispVhwaSurface *pRec = recordOf(p->lpDDSurface);
    DispVhwaCmd *pCmd = pRec ? quilDispVhwaCreate(pDev, QUIL_VHWA_SURFACE_DESTROY, 8) : nullptr;
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_NOTHANDLED;
    }
    // The handle is copied into the command here because the record may be freed a few lines
    // below.
    put(quilDispVhwaBody(pCmd), 0, pRec->hHost);
    quilDispVhwaSubmitNoWait(pDev, pCmd);
    p->lpDDSurface->dwReserved1 = 0;
    letGo(pRec);   // freed now, or by the completion of the last blit or flip naming it
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_NOTHANDLED;
}

// Maps video memory into a process or takes the mapping away again. The address returned is the
// base to which DirectDraw adds a surface's fpVidMem.
DWORD ddMapMemory(DD_MAPMEMORYDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    p->ddRVal = DD_E_FAIL;
    if (p->bMap)
    {
        // The view runs from offset 0 to the end of the heap. With a 0x300000-byte frame buffer
        // and a 0x500000-byte heap it is 0x800000 bytes, which leaves out the ring and the channel
        // area behind the heap.
        VIDEO_SHARE_MEMORY in{p->hProcess, 0, pDev->layout.offDDrawHeap + pDev->layout.cbDDrawHeap, nullptr};
        VIDEO_SHARE_MEMORY_INFORMATION out{};
        if (RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &in, sizeof(in), &out, sizeof(out),
                                     sizeof(out))))
        {
            p->fpProcess = reinterpret_cast<FLATPTR>(out.VirtualAddress);
            p->ddRVal = DD_OK;
        }
    }
    else
    {
        VIDEO_SHARE_MEMORY in{p->hProcess, 0, 0, reinterpret_cast<PVOID>(p->fpProcess)};
        if (RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &in, sizeof(in), nullptr, 0, 0)))
            p->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}

// Prepares a surface for access by the guest's processor: it must not be in use by a blit or flip,
// and what the host changed in the locked area must be back in video memory before the lock
// returns.
DWORD ddLock(DD_LOCKDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DD_SURFACE_LOCAL *pSurf = p->lpDDSurface;
    p->ddRVal = DD_OK;
    if (!pDev->fVhwaAvailable)
    {
        if (pSurf->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE)
        {
            // Without acceleration the area is only remembered here. The pixels are written
            // between lock and unlock, so ddUnlock is the place to report it.
            pDev->rcPrimaryLock = p->bHasRect ? p->rArea
                                              : RECTL{0, 0, LONG(pDev->cxScreen), LONG(pDev->cyScreen)};
            pDev->fPrimaryLockPending = 1;
        }
        return DDHAL_DRIVER_NOTHANDLED;
    }
    DispVhwaSurface *pRec = recordOf(pSurf);
    if (!pRec)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_NOTHANDLED;
    }
    auto anyBusy = [pRec] {
        return busy(pRec->cBltsReading) || busy(pRec->cBltsWriting) || busy(pRec->cFlipsAway) || busy(pRec->cFlipsTo);
    };
    if (anyBusy())
    {
        // The host may already be done without its completions having been handled, so they are
        // run once before the caller is told to try again.
        quilDispVhwaProcessCompletions(pDev);
        if (anyBusy())
        {
            p->ddRVal = DDERR_WASSTILLDRAWING;
            return DDHAL_DRIVER_NOTHANDLED;
        }
    }
    RECTL const rc = p->bHasRect ? p->rArea
                                 : RECTL{0, 0, LONG(pSurf->lpGbl->wWidth) - 1, LONG(pSurf->lpGbl->wHeight) - 1};
    if (p->dwFlags & DDLOCK_DISCARDCONTENTS)
    {
        // Contents about to be discarded need no read-back, so the host's changes under the lock
        // are forgotten and the area is noted as written by the guest.
        narrow(&pRec->hostDirty, rc);
        merge(&pRec->guestDirty, rc);
    }
    else if (overlaps(pRec->hostDirty, rc))
    {
        if (DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, 4 /* QUIL_VHWA_SURFACE_LOCK */, 40))
        {
            void *pb = quilDispVhwaBody(pCmd);
            memset(pb, 0, 40);
            put(pb, 0, pRec->hHost);
            put(pb, 8, hostOffset(pDev, pSurf));
            put(pb, 20, uint32_t(1));
            // The whole recorded area is fetched, not just the part under the lock, which is why
            // the record can be cleared afterwards.
            put(pb, 24, vhwaRect(pRec->hostDirty));
            // The wait is essential: the caller reads the memory as soon as the lock returns.
            quilDispVhwaSubmitWait(pDev, pCmd);
            quilDispVhwaRelease(pDev, pCmd);
        }
        pRec->hostDirty.fValid = 0;
    }
    else
        merge(&pRec->guestDirty, rc);
    return DDHAL_DRIVER_NOTHANDLED;
}

// Passes on what the guest wrote under the lock: as a changed screen area for the primary, or as
// an unlock command for a surface that is on show.
DWORD ddUnlock(DD_UNLOCKDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DD_SURFACE_LOCAL *pSurf = p->lpDDSurface;
    p->ddRVal = DD_OK;
    if (!pDev->fVhwaAvailable)
    {
        if (pDev->fPrimaryLockPending)
        {
            pDev->fPrimaryLockPending = 0;
            quilDispReportChanged(pDev, pDev->rcPrimaryLock);
        }
        return DDHAL_DRIVER_NOTHANDLED;
    }
    DispVhwaSurface *pRec = recordOf(pSurf);
    if (!pRec)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_NOTHANDLED;
    }
    DWORD const caps = pSurf->ddsCaps.dwCaps;
    // Reporting the changed area is enough for the primary; only when that record cannot be begun
    // does control go on to the unlock command.
    if ((caps & DDSCAPS_PRIMARYSURFACE) && pRec->guestDirty.fValid
        && quilDispReportChanged(pDev, RECTL{pRec->guestDirty.left, pRec->guestDirty.top, pRec->guestDirty.right,
                                             pRec->guestDirty.bottom}))
        return DDHAL_DRIVER_NOTHANDLED;
    // A surface not on show keeps its dirty rectangle, and a later blit, flip or overlay update
    // that uses it brings the host up to date.
    if ((caps & DDSCAPS_VISIBLE) || ((caps & DDSCAPS_OVERLAY) && pRec->fOverlayVisible))
    {
        DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, 5 /* QUIL_VHWA_SURFACE_UNLOCK */, 32);
        if (!pCmd)
        {
            p->ddRVal = DD_E_FAIL;
            return DDHAL_DRIVER_NOTHANDLED;
        }
        void *pb = quilDispVhwaBody(pCmd);
        memset(pb, 0, 32);
        put(pb, 0, pRec->hHost);
        QuilVhwaRect r;
        if (takeDirty(&pRec->guestDirty, &r))
        {
            put(pb, 8, uint32_t(1));
            put(pb, 16, r);
        }
        quilDispVhwaSubmitNoWait(pDev, pCmd);
    }
    return DDHAL_DRIVER_NOTHANDLED;
}

// Queues a blit on the host and returns at once. DD_OK means it was submitted; ddGetBltStatus and
// ddLock find out from the counters when it has finished.
DWORD ddBlt(DD_BLTDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pDst = recordOf(p->lpDDDestSurface), *pSrc = recordOf(p->lpDDSrcSurface);
    DispVhwaCmd *pCmd = pDst && pSrc ? quilDispVhwaCreate(pDev, 6 /* QUIL_VHWA_SURFACE_BLT */, 144) : nullptr;
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    void *pb = quilDispVhwaBody(pCmd);
    memset(pb, 0, 144);
    // The two record addresses travel in the body, but bltDone takes its pointers from the
    // command's context instead.
    put(pb, 0, uint64_t(uintptr_t(pDst)));
    put(pb, 8, uint64_t(uintptr_t(pSrc)));
    put(pb, 16, pDst->hHost);
    put(pb, 24, hostOffset(pDev, p->lpDDDestSurface));
    put(pb, 32, vhwaRect(p->rDest));
    put(pb, 48, pSrc->hHost);
    put(pb, 56, hostOffset(pDev, p->lpDDSrcSurface));
    put(pb, 64, vhwaRect(p->rSrc));
    put(pb, 80, uint32_t(p->dwFlags));
    put(pb, 104, uint32_t(p->bltFX.dwFillColor));
    put(pb, 112, p->bltFX.ddckDestColorkey);
    put(pb, 120, p->bltFX.ddckSrcColorkey);
    // Counts and holds are taken before submission, because the completion can run as soon as the
    // host has the command and would otherwise count down from zero or free a record in use.
    __atomic_add_fetch(&pSrc->cBltsReading, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pDst->cBltsWriting, 1, __ATOMIC_ACQ_REL);
    hold(pSrc);
    hold(pDst);
    // The blit overwrites the target area, so the host now has the newer pixels there and guest
    // writes under it need not be sent any more.
    merge(&pDst->hostDirty, p->rDest);
    narrow(&pDst->guestDirty, p->rDest);
    QuilVhwaRect r;
    // The host reads the source, so guest writes it has not seen yet must go along with this very
    // command.
    if (takeDirty(&pSrc->guestDirty, &r))
    {
        put(pb, 84, uint32_t(1));
        put(pb, 128, r);
    }
    quilDispVhwaSubmitCompletion(pDev, pCmd, bltDone, pDst, pSrc);
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Makes the target surface the one on show. Only one flip may be outstanding on either surface; a
// second gets DDERR_WASSTILLDRAWING until the first has completed.
DWORD ddFlip(DD_FLIPDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pCurr = recordOf(p->lpSurfCurr), *pTarg = recordOf(p->lpSurfTarg);
    if (!pCurr || !pTarg)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    auto flipping = [&] {
        return busy(pCurr->cFlipsAway) || busy(pCurr->cFlipsTo) || busy(pTarg->cFlipsAway) || busy(pTarg->cFlipsTo);
    };
    if (flipping())
    {
        quilDispVhwaProcessCompletions(pDev);
        if (flipping())
        {
            p->ddRVal = DDERR_WASSTILLDRAWING;
            return DDHAL_DRIVER_HANDLED;
        }
    }
    DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, QUIL_VHWA_SURFACE_FLIP, sizeof(QuilVhwaSurfaceFlip));
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    auto *pFlip = static_cast<QuilVhwaSurfaceFlip *>(quilDispVhwaBody(pCmd));
    memset(pFlip, 0, sizeof(*pFlip));
    pFlip->Reserved0[0] = uint64_t(uintptr_t(pTarg));
    pFlip->Reserved0[1] = uint64_t(uintptr_t(pCurr));
    pFlip->hTargSurf = pTarg->hHost;
    pFlip->offTargSurface = hostOffset(pDev, p->lpSurfTarg);
    pFlip->hCurrSurf = pCurr->hHost;
    pFlip->offCurrSurface = hostOffset(pDev, p->lpSurfCurr);
    // Visibility moves with the flip, so that afterwards ddUnlock and ddSetOverlayPosition treat
    // the target as the overlay on show.
    pTarg->fOverlayVisible = pCurr->fOverlayVisible;
    pCurr->fOverlayVisible = 0;
    __atomic_add_fetch(&pCurr->cFlipsAway, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pTarg->cFlipsTo, 1, __ATOMIC_ACQ_REL);
    hold(pCurr);
    hold(pTarg);
    QuilVhwaRect r;
    // The target is about to be displayed, so the guest's unsent writes to it go with the flip.
    if (takeDirty(&pTarg->guestDirty, &r))
    {
        pFlip->xUpdatedTargMemValid = 1;
        pFlip->xUpdatedTargMemRect = r;
    }
    quilDispVhwaSubmitCompletion(pDev, pCmd, flipDone, pTarg, pCurr);
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Reports whether blits on the surface are finished. A DDGBS_CANBLT question is always answered
// with DD_OK, even for a surface without a record, since ddBlt does not wait for earlier blits.
DWORD ddGetBltStatus(DD_GETBLTSTATUSDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pRec = recordOf(p->lpDDSurface);
    p->ddRVal = DD_OK;
    if (!pRec)
    {
        if (!(p->dwFlags & DDGBS_CANBLT))
            p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    auto blitting = [pRec] { return busy(pRec->cBltsReading) || busy(pRec->cBltsWriting); };
    if (blitting() && !(p->dwFlags & DDGBS_CANBLT))
    {
        // Completions are handled before answering, so a caller that polls this function makes
        // progress.
        quilDispVhwaProcessCompletions(pDev);
        if (blitting())
            p->ddRVal = DDERR_WASSTILLDRAWING;
    }
    return DDHAL_DRIVER_HANDLED;
}

// Like ddGetBltStatus but for flips, and without a special case for the kind of question: no
// record means failure, an unfinished flip means still drawing.
DWORD ddGetFlipStatus(DD_GETFLIPSTATUSDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pRec = recordOf(p->lpDDSurface);
    p->ddRVal = DD_OK;
    if (!pRec)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    auto flipping = [pRec] { return busy(pRec->cFlipsAway) || busy(pRec->cFlipsTo); };
    if (flipping())
    {
        quilDispVhwaProcessCompletions(pDev);
        if (flipping())
            p->ddRVal = DDERR_WASSTILLDRAWING;
    }
    return DDHAL_DRIVER_HANDLED;
}

// Sends the new key to the host without waiting, so DD_OK says that the command was submitted, not
// that the host accepted it.
DWORD ddSetColorKey(DD_SETCOLORKEYDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pRec = recordOf(p->lpDDSurface);
    DispVhwaCmd *pCmd = pRec ? quilDispVhwaCreate(pDev, 10 /* QUIL_VHWA_COLORKEY_SET */, 32) : nullptr;
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    void *pb = quilDispVhwaBody(pCmd);
    memset(pb, 0, 32);
    put(pb, 0, pRec->hHost);
    put(pb, 8, hostOffset(pDev, p->lpDDSurface));
    put(pb, 16, p->ckNew);
    put(pb, 24, uint32_t(p->dwFlags));
    quilDispVhwaSubmitNoWait(pDev, pCmd);
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Shows, hides or changes an overlay. The destination surface is optional, but if one is given it
// must have a record.
DWORD ddUpdateOverlay(DD_UPDATEOVERLAYDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pRec = recordOf(p->lpDDSrcSurface);
    DispVhwaSurface *pDest = p->lpDDDestSurface ? recordOf(p->lpDDDestSurface) : nullptr;
    if (!pRec || (p->lpDDDestSurface && !pDest))
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, QUIL_VHWA_OVERLAY_UPDATE, sizeof(QuilVhwaOverlayUpdate));
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    auto *pOver = static_cast<QuilVhwaOverlayUpdate *>(quilDispVhwaBody(pCmd));
    memset(pOver, 0, sizeof(*pOver));
    if (pDest)
    {
        pOver->hDstSurf = pDest->hHost;
        pOver->offDstSurface = hostOffset(pDev, p->lpDDDestSurface);
    }
    pOver->dstRect = vhwaRect(p->rDest);
    pOver->hSrcSurf = pRec->hHost;
    pOver->offSrcSurface = hostOffset(pDev, p->lpDDSrcSurface);
    pOver->srcRect = vhwaRect(p->rSrc);
    pOver->flags = p->dwFlags;
    pOver->DstCK[0] = p->overlayFX.dckDestColorkey.dwColorSpaceLowValue;
    pOver->DstCK[1] = p->overlayFX.dckDestColorkey.dwColorSpaceHighValue;
    pOver->SrcCK[0] = p->overlayFX.dckSrcColorkey.dwColorSpaceLowValue;
    pOver->SrcCK[1] = p->overlayFX.dckSrcColorkey.dwColorSpaceHighValue;
    // Hiding wins if both flags are set. With neither flag the visibility stays as it was and no
    // dirty rectangle is sent.
    if (p->dwFlags & DDOVER_HIDE)
        pRec->fOverlayVisible = 0;
    else if (p->dwFlags & DDOVER_SHOW)
    {
        pRec->fOverlayVisible = 1;
        QuilVhwaRect r;
        // Writes made while the overlay was hidden have stayed in the record; showing it is the
        // moment the host needs them.
        if (takeDirty(&pRec->guestDirty, &r))
        {
            pOver->xFlags |= 1;
            pOver->xUpdatedSrcMemRect = r;
        }
    }
    quilDispVhwaSubmitNoWait(pDev, pCmd);
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Moves an overlay that is on show; a hidden one fails with DD_E_FAIL, as does a surface without a
// record.
DWORD ddSetOverlayPosition(DD_SETOVERLAYPOSITIONDATA *p)
{
    DispPdev *pDev = devOf(p->lpDD);
    DispVhwaSurface *pOverlay = recordOf(p->lpDDSrcSurface), *pPrimary = recordOf(p->lpDDDestSurface);
    DispVhwaCmd *pCmd = pOverlay && pPrimary && pOverlay->fOverlayVisible
                          ? quilDispVhwaCreate(pDev, 9 /* QUIL_VHWA_OVERLAY_SETPOSITION */, 48)
                          : nullptr;
    if (!pCmd)
    {
        p->ddRVal = DD_E_FAIL;
        return DDHAL_DRIVER_HANDLED;
    }
    void *pb = quilDispVhwaBody(pCmd);
    memset(pb, 0, 48);
    put(pb, 0, pPrimary->hHost);
    put(pb, 8, hostOffset(pDev, p->lpDDDestSurface));
    put(pb, 16, pOverlay->hHost);
    put(pb, 24, hostOffset(pDev, p->lpDDSrcSurface));
    put(pb, 32, int32_t(p->lXPos));
    put(pb, 36, int32_t(p->lYPos));
    quilDispVhwaSubmitNoWait(pDev, pCmd);
    p->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

} // extern "C"

} // namespace

extern "C" {

// The engine calls this twice: first without lists, to learn the number of heaps and FourCC codes,
// then with buffers of that size. The host is queried on the first call only, and the second
// reuses the stored answer.
BOOL DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO *pHalInfo, DWORD *pdwNumHeaps, VIDEOMEMORY *pvmList,
                          DWORD *pdwNumFourCCCodes, DWORD *pdwFourCC) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    memset(pHalInfo, 0, sizeof(*pHalInfo));
    pHalInfo->dwSize = sizeof(*pHalInfo);
    VIDEOMEMORYINFO &vmi = pHalInfo->vmiData;
    vmi.fpPrimary = pDev->layout.offFramebuffer;
    vmi.dwDisplayWidth = pDev->cxScreen;
    vmi.dwDisplayHeight = pDev->cyScreen;
    vmi.lDisplayPitch = pDev->lDeltaScreen;
    vmi.ddpfDisplay.dwSize = sizeof(DDPIXELFORMAT);
    vmi.ddpfDisplay.dwFlags = DDPF_RGB | (pDev->ulBitCount == 8 ? DDPF_PALETTEINDEXED8 : 0);
    vmi.ddpfDisplay.dwRGBBitCount = pDev->ulBitCount;
    vmi.ddpfDisplay.dwRBitMask = pDev->flRed;
    vmi.ddpfDisplay.dwGBitMask = pDev->flGreen;
    vmi.ddpfDisplay.dwBBitMask = pDev->flBlue;
    vmi.dwOffscreenAlign = vmi.dwOverlayAlign = vmi.dwTextureAlign = vmi.dwZBufferAlign = 4;
    vmi.pvPrimary = pDev->memInfo.FrameBufferBase;
    DDNTCORECAPS &caps = pHalInfo->ddCaps;
    caps.dwSize = sizeof(caps);
    caps.dwCaps2 = 0x1000;
    caps.dwVidMemTotal = caps.dwVidMemFree = pDev->layout.cbDDrawHeap;
    caps.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;

    if (!pvmList && !pdwFourCC)
        queryHost(pDev);
    if (pDev->fVhwaAvailable)
    {
        uint32_t const hostCaps = pDev->aVhwaInfo[0];
        caps.dwCaps |= hostCaps;
        // DirectDraw keeps raster operations as a bit array, 32 to a word: source copy, 0xCC or
        // 204, is bit 12 of word 6.
        if (hostCaps & kHostBlt)
            caps.dwRops[0xCC / 32] |= 1u << (0xCC % 32);
        caps.ddsCaps.dwCaps |= pDev->aVhwaInfo[4];
        caps.dwCaps2 |= pDev->aVhwaInfo[1];
        // Stretch effects are claimed only if the host offers both the basic operation and its
        // stretching, here for blits and below for overlays.
        if ((hostCaps & kHostBlt) && (hostCaps & kHostStretch))
            caps.dwFXCaps |= 0x3FC20;
        if ((hostCaps & kHostOverlay) && (hostCaps & kHostOverlayStretch))
            caps.dwFXCaps |= 0x7FC0000;
        caps.dwCKeyCaps = pDev->aVhwaInfo[2];
        if (hostCaps & kHostOverlay)
        {
            caps.dwMaxVisibleOverlays = pDev->aVhwaInfo[5];
            caps.dwCurrVisibleOverlays = 0;
            caps.dwMinOverlayStretch = 1;
            // DirectDraw counts stretch factors in thousandths, so this allows up to 32 times.
            caps.dwMaxOverlayStretch = 32000;
        }
        // A host with neither blits nor overlays counts as not accelerated; the heap's caps below
        // and the callbacks DrvEnableDirectDraw installs then follow the plain path.
        if (!(hostCaps & (kHostBlt | kHostOverlay)))
            pDev->fVhwaAvailable = 0;
    }
    bool const fHeap = pDev->layout.cbDDrawHeap != 0;
    if (pvmList && fHeap)
    {
        memset(pvmList, 0, sizeof(*pvmList));
        pvmList->dwFlags = VIDMEM_ISLINEAR;
        pvmList->fpStart = pDev->layout.offDDrawHeap;
        // The end is the last byte itself: a heap at 0x300000 of 0x500000 bytes ends at 0x7FFFFF.
        pvmList->fpEnd = FLATPTR(pDev->layout.offDDrawHeap) + pDev->layout.cbDDrawHeap - 1;
        // A heap's caps name the surfaces to be kept out of it, so without acceleration plain
        // off-screen surfaces are turned away, and with it none are.
        pvmList->ddsCaps.dwCaps = pDev->fVhwaAvailable ? 0 : DDSCAPS_OFFSCREENPLAIN;
    }
    *pdwNumHeaps = fHeap ? 1 : 0;
    if (!pDev->fVhwaAvailable)
        return TRUE;
    *pdwNumFourCCCodes = pDev->cVhwaFourCC;
    // If the codes cannot be fetched, the stored count is cleared too, so later calls no longer
    // announce them.
    if (pdwFourCC && pDev->cVhwaFourCC && !fetchFourCC(pDev, pdwFourCC, pDev->cVhwaFourCC))
        *pdwNumFourCCCodes = pDev->cVhwaFourCC = 0;
    pHalInfo->GetDriverInfo = ddGetDriverInfo;
    pHalInfo->dwFlags |= DDHALINFO_GETDRIVERINFOSET;
    return TRUE;
}

// Fills the callback tables according to fVhwaAvailable, so DrvGetDirectDrawInfo must have settled
// that before. DirectDraw uses a function only if its bit is set in dwFlags, so pointers and bits
// must be changed together.
BOOL DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS *pCallBacks, DD_SURFACECALLBACKS *pSurfaceCallBacks,
                         DD_PALETTECALLBACKS *pPaletteCallBacks) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    memset(pCallBacks, 0, sizeof(*pCallBacks));
    memset(pSurfaceCallBacks, 0, sizeof(*pSurfaceCallBacks));
    memset(pPaletteCallBacks, 0, sizeof(*pPaletteCallBacks));
    pCallBacks->dwSize = sizeof(*pCallBacks);
    pCallBacks->CreateSurface = ddCreateSurface;
    pCallBacks->CanCreateSurface = ddCanCreateSurface;
    pCallBacks->MapMemory = ddMapMemory;
    pCallBacks->dwFlags = DDHAL_CB32_CREATESURFACE | DDHAL_CB32_CANCREATESURFACE | DDHAL_CB32_MAPMEMORY;
    pSurfaceCallBacks->dwSize = sizeof(*pSurfaceCallBacks);
    pSurfaceCallBacks->Lock = ddLock;
    pSurfaceCallBacks->Unlock = ddUnlock;
    pSurfaceCallBacks->dwFlags = DDHAL_SURFCB32_LOCK | DDHAL_SURFCB32_UNLOCK;
    if (pDev->fVhwaAvailable)
    {
        pSurfaceCallBacks->DestroySurface = ddDestroySurface;
        pSurfaceCallBacks->Flip = ddFlip;
        pSurfaceCallBacks->Blt = ddBlt;
        pSurfaceCallBacks->SetColorKey = ddSetColorKey;
        pSurfaceCallBacks->GetBltStatus = ddGetBltStatus;
        pSurfaceCallBacks->GetFlipStatus = ddGetFlipStatus;
        pSurfaceCallBacks->dwFlags |= 0x363;
        if (pDev->aVhwaInfo[0] & kHostOverlay)
        {
            pSurfaceCallBacks->UpdateOverlay = ddUpdateOverlay;
            pSurfaceCallBacks->SetOverlayPosition = ddSetOverlayPosition;
            pSurfaceCallBacks->dwFlags |= DDHAL_SURFCB32_UPDATEOVERLAY | DDHAL_SURFCB32_SETOVERLAYPOSITION;
        }
    }
    pPaletteCallBacks->dwSize = sizeof(*pPaletteCallBacks);
    return TRUE;
}

// Nothing to undo: enabling only filled in the caller's tables.
void DrvDisableDirectDraw(DHPDEV) noexcept {}

// Wraps a surface's video memory in an engine bitmap so that GDI can draw into it directly. Null
// declines the request, and nothing is left allocated then.
HBITMAP DrvDeriveSurface(DD_DIRECTDRAW_GLOBAL *pDirectDraw, DD_SURFACE_LOCAL *pSurface) noexcept
{
    DispPdev *pDev = devOf(pDirectDraw);
    if (!pDev || !pSurface)
        return nullptr;
    DD_SURFACE_GLOBAL *pGbl = pSurface->lpGbl;
    // The bitmap is made in the screen's format, so another pixel size cannot be wrapped; a pitch
    // of zero or less is turned down as well.
    if ((pSurface->ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM)
        || (pSurface->lpSurfMore && (pSurface->lpSurfMore->ddsCapsEx[0] & DDSCAPS2_TEXTUREMANAGE))
        || pGbl->ddpfSurface.dwRGBBitCount != pDev->ulBitCount || pGbl->lPitch <= 0)
        return nullptr;
    // The screen's size, unless the surface's own memory is smaller: then its own.
    LONG cx = LONG(pDev->cxScreen), cy = LONG(pDev->cyScreen);
    if (LONG(pGbl->wWidth) < cx || LONG(pGbl->wHeight) < cy)
    {
        cx = std::min(cx, LONG(pGbl->wWidth));
        cy = std::min(cy, LONG(pGbl->wHeight));
    }
    // Rows must fit the pitch, and the last row must end within video memory. At 1024 by 768 with
    // 32 bits and a pitch of 4096, a surface at 0x300000 needs 0x600000 bytes; the sum is taken in
    // 64 bits so it cannot wrap.
    if (cx <= 0 || cy <= 0 || LONG(cx * (pDev->ulBitCount / 8)) > pGbl->lPitch
        || uint64_t(pGbl->fpVidMem) + uint64_t(pGbl->lPitch) * uint64_t(cy) > pDev->memInfo.VideoRamLength)
        return nullptr;
    HBITMAP hbm = EngCreateBitmap(SIZEL{cx, cy}, pGbl->lPitch, pDev->ulBitmapType, BMF_TOPDOWN,
                                  static_cast<uint8_t *>(pDev->memInfo.VideoRamBase) + pGbl->fpVidMem);
    // Only the surface at offset 0, the primary, is tied to the device below. Others stay plain
    // bitmaps that the engine draws into without calling the driver's hooks.
    if (!hbm || pGbl->fpVidMem != 0)
        return hbm;
    SURFOBJ *pso = nullptr;
    // Association makes the engine send drawing on this bitmap through the hooked entry points, as
    // it does for the screen. If either step fails the bitmap is deleted, so no half-prepared one
    // gets out.
    if (!EngAssociateSurface(hbm, pDev->hDevEng, pDev->flHooks) || !(pso = EngLockSurface(hbm)))
    {
        EngDeleteSurface(hbm);
        return nullptr;
    }
    // Stored while the surface is locked, so that the hooks can get from the surface to the device
    // record.
    pso->dhpdev = pDev;
    EngUnlockSurface(pso);
    return hbm;
}

} // extern "C"
