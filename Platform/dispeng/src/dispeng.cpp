// The display engine stand-in: memory, surfaces and bitmaps over byte buffers, palettes, brushes,
// requests to the miniport through the video port stand-in, software copies, solid fills and
// lines; other drawing calls are recorded.
//
// Linux notes:
// - Handles are the records' addresses; the engine takes no locks of its own beyond the list of
//   calls it could not draw, as one thread draws at a time here.
#include "engine-impl.h"
#include "objects.h"

#include <videoport/sim.h>

#include <nt/ex.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The record behind an HSURF or HBITMAP. The handle is its address and so.hsurf repeats it, which
// is how EngUnlockSurface gets from a SURFOBJ back to the record.
struct Surface
{
    SURFOBJ so{};
    std::vector<uint8_t> abOwn;   ///< bits the engine allocated
    // The HOOK_ bits from EngAssociateSurface. Engine's drawing methods read them through
    // SurfaceHooks to choose between the driver's function and the software one.
    FLONG flHooks = 0;
    // A flag, not a count: one unlock clears it after several locks.
    bool fLocked = false;
};

struct Palette
{
    // Must stay the first member, because PALOBJ_cGetColors casts a PALOBJ pointer straight to the
    // Palette.
    PALOBJ obj{};
    ULONG iMode = 0;
    // Filled for PAL_INDEXED only; a bitfields palette leaves it empty and so yields no colours.
    std::vector<ULONG> colors;
    FLONG flRed = 0, flGreen = 0, flBlue = 0;
};

struct Miniport
{
    vpsim::Adapter *pAdapter;
    unsigned iDisplay;
};

// Guards both g_Undrawn and g_Miniports.
std::mutex g_Lock;
// One name for each refused call, repeats included, until TakeUndrawn collects them.
std::vector<std::string> g_Undrawn;
std::map<void *, Miniport> g_Miniports;

void recordUndrawn(const char *psz)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Undrawn.emplace_back(psz);
}

// A plain cast without a check, so h must come from EngCreateBitmap or EngCreateDeviceSurface and
// not yet be deleted. Null stays null.
Surface *surfaceOf(HSURF h)
{
    return reinterpret_cast<Surface *>(h);
}

// Zero marks a format the software routines can't handle, such as 1 or 4 bits per pixel;
// EngCreateBitmap and hasBits refuse on it.
unsigned bytesPerPixel(ULONG iFormat)
{
    switch (iFormat)
    {
        case BMF_8BPP: return 1;
        case BMF_16BPP: return 2;
        case BMF_24BPP: return 3;
        case BMF_32BPP: return 4;
        default: return 0;
    }
}

// The gate before software drawing. A surface from EngCreateDeviceSurface starts with a null
// pvScan0 and fails here unless something gives it bits.
bool hasBits(const SURFOBJ *pso)
{
    return pso && pso->pvScan0 && bytesPerPixel(pso->iBitmapFormat);
}

uint8_t *pixel(SURFOBJ *pso, LONG x, LONG y)
{
    return static_cast<uint8_t *>(pso->pvScan0) + intptr_t(y) * pso->lDelta + intptr_t(x) * bytesPerPixel(pso->iBitmapFormat);
}

/** The rectangle cut to the surface and the clip. */
RECTL cut(const SURFOBJ *pso, const RECTL &rc, const CLIPOBJ *pco)
{
    // The result can be empty or inverted when nothing overlaps, so callers test it. Only the
    // clip's bounds are applied, which is exact for a rectangle but not for a complex region.
    RECTL r{std::max(rc.left, LONG(0)), std::max(rc.top, LONG(0)), std::min(rc.right, pso->sizlBitmap.cx),
            std::min(rc.bottom, pso->sizlBitmap.cy)};
    if (pco && pco->iDComplexity != DC_TRIVIAL)
    {
        r.left = std::max(r.left, pco->rclBounds.left);
        r.top = std::max(r.top, pco->rclBounds.top);
        r.right = std::min(r.right, pco->rclBounds.right);
        r.bottom = std::min(r.bottom, pco->rclBounds.bottom);
    }
    return r;
}

// Copies just the pixel's own bytes, so at 24 bits the neighbour stays whole. There is no bounds
// check; callers clip first.
void putPixel(SURFOBJ *pso, LONG x, LONG y, ULONG iColor)
{
    memcpy(pixel(pso, x, y), &iColor, bytesPerPixel(pso->iBitmapFormat));
}

/** The first row pixel by pixel, the others copied from it. */
void fill(SURFOBJ *pso, const RECTL &r, ULONG iColor)
{
    // Clipping can give an inverted rectangle, and its negative width would turn into a huge byte
    // count below.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    for (LONG x = r.left; x < r.right; x++)
        putPixel(pso, x, r.top, iColor);
    size_t const cb = size_t(r.right - r.left) * bytesPerPixel(pso->iBitmapFormat);
    for (LONG y = r.top + 1; y < r.bottom; y++)
        memcpy(pixel(pso, r.left, y), pixel(pso, r.left, r.top), cb);
}

} // namespace

extern "C" PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag) noexcept
{
    // A request for zero bytes takes one, so that null means failure only.
    PVOID pv = ExAllocatePoolWithTag(PagedPool, cjMemSize ? cjMemSize : 1, ulTag);
    if (pv && (Flags & FL_ZERO_MEMORY))
        memset(pv, 0, cjMemSize);
    return pv;
}

extern "C" void EngFreeMem(PVOID pv) noexcept
{
    if (pv)
        ExFreePool(pv);
}

// Finds the adapter and display behind the handle, forwards the request and returns the miniport's
// status. An unknown handle returns early and leaves lpBytesReturned untouched.
extern "C" ULONG EngDeviceIoControl(HANDLE hDevice, ULONG dwIoControlCode, PVOID lpInBuffer, ULONG nInBufferSize,
                                    PVOID lpOutBuffer, ULONG nOutBufferSize, ULONG *lpBytesReturned) noexcept
{
    Miniport mp{};
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        auto it = g_Miniports.find(hDevice);
        if (it == g_Miniports.end())
            return ERROR_INVALID_PARAMETER;
        // The entry is copied so that g_Lock is free again before Request runs; otherwise anything
        // in the request that needs this lock would deadlock.
        mp = it->second;
    }
    ULONG_PTR cb = 0;
    VP_STATUS const rc = mp.pAdapter->Request(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                              &cb, mp.iDisplay);
    // Written after a failed request too, with whatever count Request left, or zero.
    if (lpBytesReturned)
        *lpBytesReturned = ULONG(cb);
    return ULONG(rc);
}

// Makes a bitmap over the caller's bits, or over zeroed bits of its own. The caller's buffer is
// not copied or freed and must outlive the surface. EngDeleteSurface releases the record.
extern "C" HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) noexcept
{
    unsigned const cbPixel = bytesPerPixel(iFormat);
    // Refuses unsupported formats and empty sizes, so the line arithmetic below has at least one
    // line and one pixel.
    if (!cbPixel || sizl.cx <= 0 || sizl.cy <= 0)
        return nullptr;
    auto *p = new Surface;
    // lWidth is a line length in bytes. Zero means packed and rounded up to 4: 5 pixels at 24 bits
    // take 15 bytes, so 16.
    LONG const cbLine = lWidth ? std::abs(lWidth) : LONG((sizl.cx * cbPixel + 3) & ~3u);
    if (!pvBits)
    {
        p->abOwn.assign(size_t(cbLine) * sizl.cy, 0);
        pvBits = p->abOwn.data();
    }
    p->so.hsurf = reinterpret_cast<HSURF>(p);
    p->so.sizlBitmap = sizl;
    p->so.cjBits = ULONG(cbLine * sizl.cy);
    p->so.pvBits = pvBits;
    bool const fTopDown = (fl & BMF_TOPDOWN) != 0;
    // pvScan0 is the top line as seen. Bottom-up, that is the last one in memory: 3 lines of 16
    // bytes put it at +32 with an lDelta of -16.
    p->so.pvScan0 = fTopDown ? pvBits : static_cast<uint8_t *>(pvBits) + size_t(cbLine) * (sizl.cy - 1);
    p->so.lDelta = fTopDown ? cbLine : -cbLine;
    p->so.iBitmapFormat = iFormat;
    p->so.iType = STYPE_BITMAP;
    p->so.fjBitmap = USHORT(fTopDown ? BMF_TOPDOWN : 0);
    static std::atomic<ULONG> s_uUniq{0};
    // Shared by all bitmaps and counted up atomically, so each one gets its own number, starting
    // at 1.
    p->so.iUniq = ++s_uUniq;
    return p->so.hsurf;
}

// Holds a size, a format and the driver's own handle, but no bits: drawing is up to the driver's
// hooks, as hasBits turns it away.
extern "C" HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept
{
    auto *p = new Surface;
    p->so.dhsurf = dhsurf;
    p->so.hsurf = reinterpret_cast<HSURF>(p);
    p->so.sizlBitmap = sizl;
    p->so.iBitmapFormat = iFormatCompat;
    p->so.iType = STYPE_DEVICE;
    return p->so.hsurf;
}

// hdev has to be the value from Engine::Device, the address of the stored DHPDEV, since it is read
// through here. The handle is copied, so EnablePDEV must have stored it before the driver gets
// here. The hooks replace earlier ones as a whole.
extern "C" BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) noexcept
{
    Surface *p = surfaceOf(hsurf);
    if (!p || !hdev)
        return FALSE;
    p->so.hdev = hdev;
    // The device's record: what DrvEnablePDEV answered, kept as the device handle's target.
    p->so.dhpdev = *reinterpret_cast<DHPDEV *>(hdev);
    p->flHooks = flHooks;
    return TRUE;
}

// The pointer leads into the record and is good until EngDeleteSurface, not just until the unlock.
extern "C" SURFOBJ *EngLockSurface(HSURF hsurf) noexcept
{
    Surface *p = surfaceOf(hsurf);
    if (!p)
        return nullptr;
    p->fLocked = true;
    return &p->so;
}

extern "C" void EngUnlockSurface(SURFOBJ *pso) noexcept
{
    if (pso)
        surfaceOf(pso->hsurf)->fLocked = false;
}

// Frees the record and the bits the engine allocated; null is accepted and also gives TRUE.
extern "C" BOOL EngDeleteSurface(HSURF hsurf) noexcept
{
    delete surfaceOf(hsurf);
    return TRUE;
}

// Accepts two modes, indexed and bitfields. The colours are copied, so the caller's array may go
// away after the call.
extern "C" HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed, FLONG flGreen,
                                     FLONG flBlue) noexcept
{
    if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS)
        return nullptr;
    auto *p = new Palette;
    p->iMode = iMode;
    if (iMode == PAL_INDEXED && pulColors)
        p->colors.assign(pulColors, pulColors + cColors);
    p->flRed = flRed;
    p->flGreen = flGreen;
    p->flBlue = flBlue;
    return reinterpret_cast<HPALETTE>(p);
}

extern "C" BOOL EngDeletePalette(HPALETTE hpal) noexcept
{
    delete reinterpret_cast<Palette *>(hpal);
    return TRUE;
}

extern "C" ULONG PALOBJ_cGetColors(PALOBJ *ppalo, ULONG iStart, ULONG cColors, ULONG *pulColors) noexcept
{
    auto *p = reinterpret_cast<Palette *>(ppalo);
    if (!p || iStart >= p->colors.size())
        return 0;
    // Cuts the request to what is left: 256 colours, start 250 and 16 wanted give 6. A start past
    // the end has already returned 0 with the buffer untouched.
    ULONG const c = std::min<ULONG>(cColors, ULONG(p->colors.size() - iStart));
    memcpy(pulColors, &p->colors[iStart], c * sizeof(ULONG));
    return c;
}

// The memory comes zeroed, and pvRbrush ends up null if the allocation fails.
extern "C" PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj) noexcept
{
    if (!pbo)
        return nullptr;
    pbo->pvRbrush = EngAllocMem(FL_ZERO_MEMORY, cj, 0x52426951);
    return pbo->pvRbrush;
}

namespace {

using dispsim_detail::ClipRects;

RECTL whole(const SURFOBJ *pso)
{
    return RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
}

// Swaps edges given in reverse: left 10 and right 2 become 2 and 10. Otherwise the loops would
// take such a rectangle as empty.
RECTL ordered(const RECTL &r)
{
    return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                 std::max(r.top, r.bottom)};
}

// Without an overlap the result has right <= left or bottom <= top, which fill and the pixel loops
// take as nothing to do.
RECTL meet(const RECTL &a, const RECTL &b)
{
    return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

ULONG getPixel(const SURFOBJ *pso, LONG x, LONG y)
{
    // Starts at zero because narrow formats fill only some of the bytes.
    ULONG u = 0;
    memcpy(&u, pixel(const_cast<SURFOBJ *>(pso), x, y), bytesPerPixel(pso->iBitmapFormat));
    return u;
}

/** A ternary raster operation on whole words: each result bit is the rop's bit at the index
 *  pattern * 4 + source * 2 + destination. */
ULONG rop3(uint8_t rop, ULONG p, ULONG s, ULONG d)
{
    ULONG r = 0;
    // Each set bit of the rop adds the one combination it stands for. 0xF0 sets indices 4 to 7,
    // where the pattern bit is 1, so the result is the pattern; 0xCC sets 2, 3, 6 and 7 and gives
    // the source. Bits above the pixel size are dropped by putPixel.
    for (unsigned i = 0; i < 8; i++)
        if (rop & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

/** The pattern colour at a pixel: solid, or the 8 x 8 pattern placed at the brush origin. */
struct Pattern
{
    bool fSolid = true;
    ULONG iColour = 0;
    uint8_t rows[8] = {};
    ULONG colours[2] = {};
    POINTL org{0, 0};

    ULONG At(LONG x, LONG y) const
    {
        if (fSolid)
            return iColour;
        // The top bit of a row is its leftmost pixel. The & 7 also wraps to the left of the
        // origin: x = -1 with origin 0 gives column 7, and x = 10 gives column 2.
        unsigned const bit = (rows[(y - org.y) & 7] >> (7 - ((x - org.x) & 7))) & 1;
        return colours[bit];
    }
};

/** Any raster operation of pattern, source and destination through the clip's rectangles; the
 *  source is read as it was before the call (it may be the target). */
BOOL ropBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, CLIPOBJ *pco, const RECTL &rcTrg, const POINTL *pptlSrc,
            const Pattern *pPat, uint8_t rop)
{
    // True if the rop's result changes with the source: bits whose index has source 0 are compared
    // with their partners two places up. 0xCC differs and needs a source; 0xF0 and 0x5A don't, and
    // then psoSrc and pptlSrc may be null.
    bool const fSource = ((rop ^ (rop >> 2)) & 0x33) != 0;
    RECTL const rcDst = ordered(rcTrg);
    LONG const dx = fSource ? pptlSrc->x - rcDst.left : 0, dy = fSource ? pptlSrc->y - rcDst.top : 0;
    // The part of the source that really exists; pixels beyond it are skipped below.
    RECTL const rcSrc = fSource ? meet(RECTL{rcDst.left + dx, rcDst.top + dy, rcDst.right + dx, rcDst.bottom + dy},
                                       whole(psoSrc))
                                : RECTL{};
    std::vector<ULONG> src;
    if (fSource && rcSrc.right > rcSrc.left && rcSrc.bottom > rcSrc.top)
    {
        // Taken whole before the first write, so a copy within one surface can't read pixels it
        // has already changed. Stored row by row at rcSrc's width.
        src.reserve(size_t(rcSrc.right - rcSrc.left) * size_t(rcSrc.bottom - rcSrc.top));
        for (LONG y = rcSrc.top; y < rcSrc.bottom; y++)
            for (LONG x = rcSrc.left; x < rcSrc.right; x++)
                src.push_back(getPixel(psoSrc, x, y));
    }
    for (const RECTL &rc : ClipRects(pco, meet(rcDst, whole(psoTrg))))
        for (LONG y = rc.top; y < rc.bottom; y++)
            for (LONG x = rc.left; x < rc.right; x++)
            {
                ULONG s = 0;
                if (fSource)
                {
                    LONG const xs = x + dx, ys = y + dy;
                    // With no source pixel to combine, the target pixel stays as it was.
                    if (xs < rcSrc.left || xs >= rcSrc.right || ys < rcSrc.top || ys >= rcSrc.bottom)
                        continue;
                    s = src[size_t(ys - rcSrc.top) * size_t(rcSrc.right - rcSrc.left) + size_t(xs - rcSrc.left)];
                }
                putPixel(psoTrg, x, y, rop3(rop, pPat ? pPat->At(x, y) : 0, s, getPixel(psoTrg, x, y)));
            }
    return TRUE;
}

// Fills the Pattern from the brush; false means there is no usable pattern and the caller must
// refuse the call.
bool patternOf(const BRUSHOBJ *pbo, const POINTL *pptlBrush, Pattern *p)
{
    if (!pbo)
        return false;
    // A solid colour of 0xFFFFFFFF marks a brush that isn't solid, so its pattern has to be
    // fetched.
    if (pbo->iSolidColor != 0xFFFFFFFF)
    {
        p->iColour = pbo->iSolidColor;
        return true;
    }
    p->fSolid = false;
    p->org = pptlBrush ? *pptlBrush : POINTL{0, 0};
    return dispsim_detail::BrushPattern(pbo, p->rows, p->colours);
}

} // namespace

void dispsim_detail::MixPixel(SURFOBJ *pso, LONG x, LONG y, ULONG iColour, MIX mix)
{
    // Only the low bits, the foreground mix, count: 0x0D0D gives 13, the plain copy. Codes outside
    // 1 to 16 are drawn as a copy too.
    unsigned const r2 = mix & 0x1F;
    if (r2 < 1 || r2 > 16 || r2 == 13)
    {
        putPixel(pso, x, y, iColour);
        return;
    }
    // Example: mix 7 gives 6, bits 1 and 2, which are "destination only" and "pen only": together
    // an exclusive or.
    unsigned const rop2 = r2 - 1;   // each bit at the index pen * 2 + destination
    ULONG const d = getPixel(pso, x, y);
    ULONG r = 0;
    for (unsigned i = 0; i < 4; i++)
        if (rop2 & (1u << i))
            r |= ((i & 2) ? iColour : ~iColour) & ((i & 1) ? d : ~d);
    putPixel(pso, x, y, r);
}

extern "C" BOOL EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                            POINTL *pptlSrc) noexcept
{
    // Pixels are moved, not converted, so formats must match and a colour translation must be
    // trivial. Anything else is recorded and fails.
    if (!hasBits(psoDest) || !hasBits(psoSrc) || !prclDest || !pptlSrc
        || psoDest->iBitmapFormat != psoSrc->iBitmapFormat || (pxlo && !(pxlo->flXlate & XO_TRIVIAL)))
    {
        recordUndrawn("EngCopyBits");
        return FALSE;
    }
    // A complex clip is more than its bounds, so it goes rectangle by rectangle through ropBlt,
    // with 0xCC as a plain source copy.
    if (pco && pco->iDComplexity == DC_COMPLEX)
        return ropBlt(psoDest, psoSrc, pco, *prclDest, pptlSrc, nullptr, 0xCC);
    RECTL const r = cut(psoDest, *prclDest, pco);
    // Measured from the uncut rectangle, so clipping the left or top edge doesn't shift the
    // picture.
    LONG const dx = pptlSrc->x - prclDest->left, dy = pptlSrc->y - prclDest->top;
    unsigned const cbPixel = bytesPerPixel(psoDest->iBitmapFormat);
    if (r.right <= r.left || r.bottom <= r.top)
        return TRUE;
    // The source rows that lie inside it; overlapping copies go in the safe direction.
    bool const fUp = psoDest == psoSrc && dy < 0;
    for (LONG i = 0; i < r.bottom - r.top; i++)
    {
        // Copying down within one surface starts at the last row: from row 0 to row 2, dy is -2,
        // and going from the top would overwrite rows 2 onward before they were read. Overlap
        // inside a row is left to memmove.
        LONG const y = fUp ? r.bottom - 1 - i : r.top + i;
        LONG const ys = y + dy;
        if (ys < 0 || ys >= psoSrc->sizlBitmap.cy)
            continue;
        // Cuts the columns to the source and shifts the target to match: with r.left 0 and dx -3,
        // reading starts at source column 0 and writing at target column 3.
        LONG const xs0 = std::max(r.left + dx, LONG(0)), xs1 = std::min(r.right + dx, psoSrc->sizlBitmap.cx);
        if (xs1 > xs0)
            memmove(pixel(psoDest, xs0 - dx, y), pixel(psoSrc, xs0, ys), size_t(xs1 - xs0) * cbPixel);
    }
    return TRUE;
}

// Sorts calls by raster operation: source copies go to EngCopyBits, solid results to fill, the
// rest to ropBlt. What it can't draw is recorded and gives FALSE.
extern "C" BOOL EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg,
                          POINTL *pptlSrc, POINTL *, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) noexcept
{
    // The two bytes of rop4 are for set and clear mask bits. The mask is not used here, so they
    // have to agree.
    if (!hasBits(psoTrg) || !prclTrg || ((rop4 >> 8) & 0xFF) != (rop4 & 0xFF))
    {
        recordUndrawn("EngBitBlt");
        return FALSE;
    }
    if ((rop4 & 0xFFFF) == 0xCCCC)
        return EngCopyBits(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc);
    auto const rop = uint8_t(rop4);
    // The same test as for the source, but between the nibbles for pattern 0 and pattern 1: 0xF0
    // depends on the pattern, 0x55 doesn't.
    bool const fPattern = ((rop ^ (rop >> 4)) & 0x0F) != 0;
    bool const fSource = ((rop ^ (rop >> 2)) & 0x33) != 0;
    Pattern pat;
    // Brush and source are required only when the rop uses them, so inverting with 0x55 passes
    // with both null.
    if ((fPattern && !patternOf(pbo, pptlBrush, &pat))
        || (fSource
            && (!hasBits(psoSrc) || !pptlSrc || psoSrc->iBitmapFormat != psoTrg->iBitmapFormat
                || (pxlo && !(pxlo->flXlate & XO_TRIVIAL)))))
    {
        recordUndrawn("EngBitBlt");
        return FALSE;
    }
    // Solid fills the quick way.
    if ((rop == 0xF0 && pat.fSolid) || rop == 0x00 || rop == 0xFF)
    {
        // 0x00 clears and 0xFF sets every bit of the pixel, cut to its size, with no brush needed.
        // A pattern brush with 0xF0 doesn't come here but goes to ropBlt.
        ULONG const iColour = rop == 0xF0 ? pat.iColour : rop == 0xFF ? 0xFFFFFFFF : 0;
        RECTL const rc = ordered(*prclTrg);
        for (const RECTL &r : ClipRects(pco, meet(rc, whole(psoTrg))))
            fill(psoTrg, r, iColour);
        return TRUE;
    }
    return ropBlt(psoTrg, psoSrc, pco, *prclTrg, pptlSrc, fPattern ? &pat : nullptr, rop);
}

namespace {

/** Bresenham through the clip's rectangles; the last point is not drawn. */
void line(SURFOBJ *pso, const std::vector<RECTL> &clip, LONG x1, LONG y1, LONG x2, LONG y2, ULONG iColour, MIX mix)
{
    // dy is kept negative so that one error term serves both axes. From (0,0) to (3,1), err starts
    // at 2 and the pixels are (0,0), (1,0) and (2,1).
    LONG const dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    LONG const sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    LONG err = dx + dy, x = x1, y = y1;
    // Ends on reaching the last point, so a line of no length draws nothing.
    while (x != x2 || y != y2)
    {
        // The whole line is walked and only its pixels are tested, so clipping doesn't change
        // which ones are hit. The break keeps a pixel from being mixed twice where rectangles
        // overlap, which would undo an exclusive or.
        for (const RECTL &r : clip)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            {
                dispsim_detail::MixPixel(pso, x, y, iColour, mix);
                break;
            }
        // Taken once, because the first step below changes err and the second test needs the old
        // value.
        LONG const e2 = 2 * err;
        if (e2 >= dy)
        {
            err += dy;
            x += sx;
        }
        if (e2 <= dx)
        {
            err += dx;
            y += sy;
        }
    }
}

} // namespace

// Draws with solid brushes only. The bounds argument isn't used: the clip and the surface decide.
extern "C" BOOL EngLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL *,
                          MIX mix) noexcept
{
    if (!hasBits(pso) || !pbo || pbo->iSolidColor == 0xFFFFFFFF)
    {
        recordUndrawn("EngLineTo");
        return FALSE;
    }
    line(pso, ClipRects(pco, whole(pso)), x1, y1, x2, y2, pbo->iSolidColor, mix);
    return TRUE;
}

// The clip is the area to paint, so it is required here. The mix is ignored and the solid colour
// simply written.
extern "C" BOOL EngPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *, MIX) noexcept
{
    if (!hasBits(pso) || !pco || !pbo || pbo->iSolidColor == 0xFFFFFFFF)
    {
        recordUndrawn("EngPaint");
        return FALSE;
    }
    for (const RECTL &r : ClipRects(pco, whole(pso)))
        fill(pso, r, pbo->iSolidColor);
    return TRUE;
}

// Draws nothing but still reports success, so the name in the undrawn list is the only trace.
// EngFillPath does the same.
extern "C" BOOL EngStretchBlt(SURFOBJ *, SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *, void *, POINTL *, RECTL *,
                              RECTL *, POINTL *, ULONG) noexcept
{
    recordUndrawn("EngStretchBlt");
    return TRUE;
}

/** Cosmetic solid strokes: straight segments and ellipses; curves, wide and styled lines are
 *  recorded and not drawn. */
extern "C" BOOL EngStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, void *, BRUSHOBJ *pbo, POINTL *,
                              LINEATTRS *plineattrs, MIX mix) noexcept
{
    const auto *pRecords = dispsim_detail::PathRecords(ppo);
    // These cases are recorded yet return TRUE, so a caller can't tell from the result that
    // nothing was drawn.
    if (!hasBits(pso) || !pRecords || !pbo || pbo->iSolidColor == 0xFFFFFFFF || (ppo->fl & PO_BEZIERS)
        || (plineattrs && ((plineattrs->fl & (LA_GEOMETRIC | LA_ALTERNATE)) || plineattrs->pstyle)))
    {
        recordUndrawn("EngStrokePath");
        return TRUE;
    }
    std::vector<RECTL> const clip = ClipRects(pco, whole(pso));
    if (ppo->fl & PO_ELLIPSE)
    {
        // An ellipse is drawn from the path's bounds alone, once for each clip rectangle.
        RECTFX fx{};
        PATHOBJ_vGetBounds(ppo, &fx);
        for (const RECTL &r : clip)
            dispsim::DrawEllipse(pso, dispsim::EllipseBox(fx), pbo->iSolidColor, mix, r);
        return TRUE;
    }
    using dispsim_detail::FixToPixel;
    // Kept outside the loop because a figure may go on over several records; one without
    // PD_BEGINSUBPATH continues from the last point.
    POINTL cur{0, 0}, first{0, 0};
    for (const dispsim_detail::PathRecord &rec : *pRecords)
    {
        size_t i = 0;
        if ((rec.flags & PD_BEGINSUBPATH) && !rec.pts.empty())
        {
            // The first point of a figure only sets the position, so the segments start with the
            // second.
            cur = first = POINTL{FixToPixel(rec.pts[0].x), FixToPixel(rec.pts[0].y)};
            i = 1;
        }
        for (; i < rec.pts.size(); i++)
        {
            POINTL const next{FixToPixel(rec.pts[i].x), FixToPixel(rec.pts[i].y)};
            // As line leaves out its last point, a corner shared by two segments is mixed only
            // once.
            line(pso, clip, cur.x, cur.y, next.x, next.y, pbo->iSolidColor, mix);
            cur = next;
        }
        // Only a figure that hasn't returned to its start needs the closing segment.
        if ((rec.flags & PD_CLOSEFIGURE) && (cur.x != first.x || cur.y != first.y))
        {
            line(pso, clip, cur.x, cur.y, first.x, first.y, pbo->iSolidColor, mix);
            cur = first;
        }
    }
    return TRUE;
}

extern "C" BOOL EngFillPath(SURFOBJ *, PATHOBJ *, CLIPOBJ *, BRUSHOBJ *, POINTL *, MIX, FLONG) noexcept
{
    recordUndrawn("EngFillPath");
    return TRUE;
}

/** The opaque rectangle in the opaque brush's colour, then each glyph's set bits in the
 *  foreground colour. */
extern "C" BOOL EngTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *, CLIPOBJ *pco, RECTL *, RECTL *prclOpaque,
                           BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *, MIX) noexcept
{
    if (!hasBits(pso) || !pstro || !pboFore || pboFore->iSolidColor == 0xFFFFFFFF
        || (prclOpaque && (!pboOpaque || pboOpaque->iSolidColor == 0xFFFFFFFF)))
    {
        recordUndrawn("EngTextOut");
        return TRUE;
    }
    std::vector<RECTL> const clip = ClipRects(pco, whole(pso));
    // Comes before the glyphs, which it would otherwise cover. Each clip rectangle is cut with it
    // separately.
    if (prclOpaque)
        for (const RECTL &r : clip)
            fill(pso, meet(r, ordered(*prclOpaque)), pboOpaque->iSolidColor);
    STROBJ_vEnumStart(pstro);
    bool fMore = true;
    while (fMore)
    {
        ULONG c = 0;
        GLYPHPOS *pgp = nullptr;
        // The result says whether more glyphs follow, so the batch just received is drawn even
        // when it is the last.
        fMore = STROBJ_bEnum(pstro, &c, &pgp);
        for (ULONG i = 0; i < c; i++)
        {
            const GLYPHBITS *pgb = pgp[i].pgdf->pgb;
            // The glyph's own origin offsets its bitmap from the position in the string.
            LONG const x0 = pgp[i].ptl.x + pgb->ptlOrigin.x, y0 = pgp[i].ptl.y + pgb->ptlOrigin.y;
            // Glyph rows are padded to whole bytes: 9 pixels take 2. The leftmost pixel is the top
            // bit.
            LONG const cbRow = (pgb->sizlBitmap.cx + 7) / 8;
            const uint8_t *pbBits = reinterpret_cast<const uint8_t *>(pgb) + offsetof(GLYPHBITS, aj);
            for (LONG y = 0; y < pgb->sizlBitmap.cy; y++)
                for (LONG x = 0; x < pgb->sizlBitmap.cx; x++)
                    if ((pbBits[y * cbRow + x / 8] >> (7 - x % 8)) & 1)
                        for (const RECTL &r : clip)
                            if (x0 + x >= r.left && x0 + x < r.right && y0 + y >= r.top && y0 + y < r.bottom)
                            {
                                putPixel(pso, x0 + x, y0 + y, pboFore->iSolidColor);
                                break;
                            }
        }
    }
    return TRUE;
}

namespace dispsim {

// The handle is a key for g_Miniports only and is never read through. Asking again for the same
// display rewrites the same entry. EngDeviceIoControl accepts only handles registered here.
HANDLE MiniportHandle(vpsim::Adapter *pAdapter, unsigned iDisplay)
{
    // One handle per display, stable for the adapter's life.
    void *pvKey = reinterpret_cast<uint8_t *>(pAdapter) + iDisplay;
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Miniports[pvKey] = Miniport{pAdapter, iDisplay};
    return pvKey;
}

// Hands over the list and leaves it empty, so each refused call is reported once.
std::vector<std::string> TakeUndrawn()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    return std::exchange(g_Undrawn, {});
}

// Null gives no hooks, which sends Engine's drawing to the software routines.
FLONG SurfaceHooks(HSURF hsurf)
{
    return hsurf ? surfaceOf(hsurf)->flHooks : 0;
}

// Only keeps the entry point and version; the driver is first called in EnableDriver.
Engine::Engine(PFN_DrvEnableDriver pfnEnable, ULONG uEngineVersion) : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->pfnEnable = pfnEnable;
    m_pImpl->uVersion = uEngineVersion;
}

Engine::~Engine()
{
    Disable();
}

bool Engine::EnableDriver()
{
    if (!m_pImpl->pfnEnable(m_pImpl->uVersion, sizeof(DRVENABLEDATA), &m_pImpl->ded))
        return false;
    // Indexes the driver's table by function number for later lookups; if a number appears twice,
    // the later entry wins.
    for (ULONG i = 0; i < m_pImpl->ded.c; i++)
        m_pImpl->fns[m_pImpl->ded.pdrvfn[i].iFunc] = m_pImpl->ded.pdrvfn[i].pfn;
    return true;
}

ULONG Engine::DriverVersion() const
{
    return m_pImpl->ded.iDriverVersion;
}

size_t Engine::FunctionCount() const
{
    return m_pImpl->ded.c;
}

// Null for a function the driver didn't list.
PFN Engine::Function(ULONG iFunc) const
{
    auto it = m_pImpl->fns.find(iFunc);
    return it == m_pImpl->fns.end() ? nullptr : it->second;
}

// Builds the mode, lets the driver make its device and then tells it the engine's handle. Needs
// EnableDriver first; null means no function or a refusal, and leaves the earlier state as it was.
DHPDEV Engine::EnablePDEV(HANDLE hMiniport, uint32_t cx, uint32_t cy, uint32_t cBits, GDIINFO *pGdiInfo,
                          DEVINFO *pDevInfo)
{
    using PFNEnable = DHPDEV (*)(DEVMODEW *, char16_t *, ULONG, HSURF *, ULONG, GDIINFO *, ULONG, DEVINFO *, HDEV,
                                 char16_t *, HANDLE);
    auto pfn = Fn<PFNEnable>(INDEX_DrvEnablePDEV);
    if (!pfn)
        return nullptr;
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmPelsWidth = cx;
    dm.dmPelsHeight = cy;
    dm.dmBitsPerPel = cBits;
    // A zero width sends a zero refresh rate as well.
    dm.dmDisplayFrequency = cx ? 60 : 0;
    dm.dmLogPixels = 96;
    GDIINFO gdi{};
    DEVINFO dev{};
    // Local records stand in for those the caller leaves out, so the driver has real buffers to
    // fill.
    DHPDEV dhpdev = pfn(&dm, nullptr, 0, nullptr, sizeof(GDIINFO), pGdiInfo ? pGdiInfo : &gdi, sizeof(DEVINFO),
                        pDevInfo ? pDevInfo : &dev, nullptr, nullptr, hMiniport);
    if (!dhpdev)
        return nullptr;
    // Stored before DrvCompletePDEV, because the handle passed there is the address of this field.
    m_pImpl->dhpdev = dhpdev;
    m_pImpl->fEnabled = true;
    if (auto pfnComplete = Fn<void (*)(DHPDEV, HDEV)>(INDEX_DrvCompletePDEV))
        pfnComplete(dhpdev, Device());
    return dhpdev;
}

// Points to the stored DHPDEV, which EngAssociateSurface reads back. The address stays the same
// for the engine's life, even if a new device is enabled.
HDEV Engine::Device() const
{
    return reinterpret_cast<HDEV>(&m_pImpl->dhpdev);
}

HSURF Engine::EnableSurface()
{
    auto pfn = Fn<HSURF (*)(DHPDEV)>(INDEX_DrvEnableSurface);
    m_pImpl->hsurf = pfn ? pfn(m_pImpl->dhpdev) : nullptr;
    return m_pImpl->hsurf;
}

// Looks straight into the surface's record without locking it; null until EnableSurface has
// succeeded and again after Disable.
SURFOBJ *Engine::Screen() const
{
    return m_pImpl->hsurf ? &surfaceOf(m_pImpl->hsurf)->so : nullptr;
}

// Undoes the enabling in reverse, surface before device, as the surface belongs to the device.
// Clearing fEnabled makes a second call, such as the destructor's, do nothing.
void Engine::Disable()
{
    if (!m_pImpl->fEnabled)
        return;
    if (m_pImpl->hsurf)
        if (auto pfn = Fn<void (*)(DHPDEV)>(INDEX_DrvDisableSurface))
            pfn(m_pImpl->dhpdev);
    m_pImpl->hsurf = nullptr;
    if (auto pfn = Fn<void (*)(DHPDEV)>(INDEX_DrvDisablePDEV))
        pfn(m_pImpl->dhpdev);
    m_pImpl->fEnabled = false;
}

BOOL Engine::FillRect(const RECTL &rc, ULONG iColor, const RECTL *prclClip)
{
    SURFOBJ *pso = Screen();
    RECTL r = rc;
    BRUSHOBJ bo{iColor, nullptr, 0};
    CLIPOBJ co{};
    if (prclClip)
    {
        co.iDComplexity = DC_RECT;
        co.rclBounds = *prclClip;
    }
    using PFNBlt = BOOL (*)(SURFOBJ *, SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *, RECTL *, POINTL *, POINTL *,
                            BRUSHOBJ *, POINTL *, ROP4);
    // The driver's function is used only if the surface hooks the call and the driver supplies it;
    // otherwise EngBitBlt draws. 0xF0F0 is a pattern copy for both mask states.
    auto pfn = (SurfaceHooks(m_pImpl->hsurf) & HOOK_BITBLT) ? Fn<PFNBlt>(INDEX_DrvBitBlt) : nullptr;
    return (pfn ? pfn : EngBitBlt)(pso, nullptr, nullptr, prclClip ? &co : nullptr, nullptr, &r, nullptr, nullptr, &bo,
                                   nullptr, 0xF0F0);
}

// The screen is both source and target, so the rectangles may overlap. The trivial translation
// lets EngCopyBits accept the call.
BOOL Engine::CopyRect(const RECTL &rcDst, POINTL ptSrc)
{
    SURFOBJ *pso = Screen();
    RECTL r = rcDst;
    XLATEOBJ xlo{0, XO_TRIVIAL, 0, 0, 0, nullptr};
    using PFNCopy = BOOL (*)(SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *, RECTL *, POINTL *);
    auto pfn = (SurfaceHooks(m_pImpl->hsurf) & HOOK_COPYBITS) ? Fn<PFNCopy>(INDEX_DrvCopyBits) : nullptr;
    return (pfn ? pfn : EngCopyBits)(pso, pso, nullptr, &xlo, &r, &ptSrc);
}

// Call it after EnableSurface, as the brush is given the current screen along with the driver's
// DrvRealizeBrush.
std::unique_ptr<PatternBrush> Engine::MakeBrush(const uint8_t (&rows)[8], ULONG iColour0, ULONG iColour1) const
{
    return std::make_unique<PatternBrush>(rows, iColour0, iColour1, Screen(),
                                          Fn<PatternBrush::PFN_Realize>(INDEX_DrvRealizeBrush));
}

BOOL Engine::LineTo(LONG x1, LONG y1, LONG x2, LONG y2, ULONG iColor, const RECTL *prclBounds)
{
    SURFOBJ *pso = Screen();
    BRUSHOBJ bo{iColor, nullptr, 0};
    RECTL rb = prclBounds ? *prclBounds : RECTL{};
    using PFNLine = BOOL (*)(SURFOBJ *, CLIPOBJ *, BRUSHOBJ *, LONG, LONG, LONG, LONG, RECTL *, MIX);
    auto pfn = (SurfaceHooks(m_pImpl->hsurf) & HOOK_LINETO) ? Fn<PFNLine>(INDEX_DrvLineTo) : nullptr;
    // 0x0D0D is the copy mix for foreground and background. The bounds are a copy, passed only if
    // the caller gave them.
    return (pfn ? pfn : EngLineTo)(pso, nullptr, &bo, x1, y1, x2, y2, prclBounds ? &rb : nullptr, 0x0D0D);
}

} // namespace dispsim
