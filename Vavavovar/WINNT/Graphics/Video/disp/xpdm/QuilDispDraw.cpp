// The older-model display driver's drawing half: every hooked call lets the engine draw into the
// frame buffer, then reports the changed rectangle to the host in one ring record; saved screen
// bits, brush realisation, the pointer and the 8-bit palette.
#include "QuilDispOrders.h"

#include <rt/err.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kSaveTag = 0x73714444;   // "DDqs"

/** The engine's surface for a call: the locked screen bitmap in place of the device surface. */
SURFOBJ *redirect(SURFOBJ *pso)
{
    if (pso && pso->iType == STYPE_DEVICE && pso->dhpdev)
    {
        auto *pDev = static_cast<DispPdev *>(pso->dhpdev);
        if (pso->hsurf == pDev->hsurfScreen && pDev->psoScreenBitmap)
            return pDev->psoScreenBitmap;
    }
    return pso;
}

const RECTL *clipBounds(const CLIPOBJ *pco)
{
    return pco && pco->iDComplexity != DC_TRIVIAL ? &pco->rclBounds : nullptr;
}

/** Host-events bit 7 cleared in one atomic step; the cache reset when it was set. */
void takeCacheReset(DispPdev *pDev, QLVABuffer *pRing)
{
    if ((__atomic_load_n(&pRing->u32HostEvents, __ATOMIC_ACQUIRE) & QLVA_F_HOST_EVENTS_RESET_CACHE)
        && (__atomic_fetch_and(&pRing->u32HostEvents, ~QLVA_F_HOST_EVENTS_RESET_CACHE, __ATOMIC_ACQ_REL)
            & QLVA_F_HOST_EVENTS_RESET_CACHE))
        quilDispCacheReset(&pDev->cache);
}

/** Opens a record and writes the rectangle; the host's events handled, and the call's drawing
 *  orders appended when the host wants them. */
template <typename F>
bool reportOn(DispPdev *pDev, const RECTL *prc, F &&orders)
{
    if (!pDev || !pDev->bHGSMISupported || !QuilQLVABufferBeginUpdate(&pDev->qlvaCtx, &pDev->guestCtx))
        return false;
    if (prc)
        quilDispReportRect(pDev, prc);
    if (QLVABuffer *pRing = pDev->qlvaCtx.pQLVA)
    {
        takeCacheReset(pDev, pRing);
        if (__atomic_load_n(&pRing->u32HostEvents, __ATOMIC_ACQUIRE) & QLVA_F_HOST_EVENTS_ORDERS)
            orders(pDev);
    }
    QuilQLVABufferEndUpdate(&pDev->qlvaCtx);
    return true;
}

template <typename F>
void report(SURFOBJ *pso, const RECTL *prc, F &&orders)
{
    reportOn(quilDispScreenDev(pso), prc, orders);
}

/** The changed pixels of a rectangle as the call's orders. */
auto dirtyOf(const RECTL *prc)
{
    return [prc](DispPdev *pDev) {
        if (prc)
            quilDispOrdersDirty(pDev, *prc);
    };
}

/** The pixels a path may touch. Its 28.4 bounds hold its points, the right and bottom ones
 *  included: rounded up they name the last column and row, one short of the exclusive edge (a
 *  vertical or horizontal line would otherwise be reported as no pixels at all). */
RECTL pathBounds(PATHOBJ *ppo)
{
    RECTFX fx{};
    PATHOBJ_vGetBounds(ppo, &fx);
    return RECTL{fx.xLeft >> 4, fx.yTop >> 4, ((fx.xRight + 15) >> 4) + 1, ((fx.yBottom + 15) >> 4) + 1};
}

unsigned bytesPerPixel(const DispPdev *pDev)
{
    return pDev->ulBitCount == 16 ? 2 : pDev->ulBitCount == 24 ? 3 : pDev->ulBitCount == 32 ? 4 : 0;
}

void hidePointer(DispPdev *pDev)
{
    quilDispIoctl(pDev, IOCTL_VIDEO_DISABLE_POINTER, nullptr, 0, nullptr, 0, 0);
}

uint8_t *maskRow(SURFOBJ *pso, LONG y)
{
    return static_cast<uint8_t *>(pso->pvScan0) + intptr_t(y) * pso->lDelta;
}

/** A 1-bit mask of AND rows then XOR rows into the attribute buffer: the AND mask packed, the XOR
 *  rows as 32-bit pixels. */
bool monoPointer(DispPdev *pDev, SURFOBJ *psoMask)
{
    VIDEO_POINTER_ATTRIBUTES *pAttrs = pDev->pPointerAttrs;
    ULONG const w = std::min<ULONG>(ULONG(psoMask->sizlBitmap.cx), pDev->PointerCaps.MaxWidth);
    ULONG const h = std::min<ULONG>(ULONG(psoMask->sizlBitmap.cy) / 2, pDev->PointerCaps.MaxHeight);
    ULONG const cbAndLine = (w + 7) / 8;
    ULONG const cbAnd = (cbAndLine * h + 3) & ~3u;
    if (VIDEO_POINTER_ATTRIBUTES_HEADER + cbAnd + w * 4 * h > pDev->cbPointerAttrs)
        return false;
    pAttrs->Width = w;
    pAttrs->Height = h;
    pAttrs->WidthInBytes = w * 4;
    uint8_t *pbAnd = pAttrs->Pixels;
    for (ULONG j = 0; j < h; j++)
        memcpy(pbAnd + j * cbAndLine, maskRow(psoMask, LONG(j)), cbAndLine);
    auto *pu32 = reinterpret_cast<uint32_t *>(pbAnd + cbAnd);
    for (ULONG j = 0; j < h; j++)
    {
        const uint8_t *pbXor = maskRow(psoMask, LONG(psoMask->sizlBitmap.cy / 2 + j));
        for (ULONG k = 0; k < w; k++)
            *pu32++ = (pbXor[k / 8] >> (7 - k % 8)) & 1 ? 0xFFFFFF : 0;
    }
    return true;
}

/** A 32-bit colour pointer with an alpha channel. */
bool alphaPointer(DispPdev *pDev, SURFOBJ *psoColor)
{
    if (psoColor->iBitmapFormat != BMF_32BPP || !psoColor->pvScan0)
        return false;
    VIDEO_POINTER_ATTRIBUTES *pAttrs = pDev->pPointerAttrs;
    ULONG const w = std::min<ULONG>(ULONG(psoColor->sizlBitmap.cx), pDev->PointerCaps.MaxWidth);
    ULONG const h = std::min<ULONG>(ULONG(psoColor->sizlBitmap.cy), pDev->PointerCaps.MaxHeight);
    ULONG const cbAndLine = (w + 7) / 8;
    ULONG const cbAnd = (cbAndLine * h + 3) & ~3u;
    if (VIDEO_POINTER_ATTRIBUTES_HEADER + cbAnd + w * 4 * h > pDev->cbPointerAttrs)
        return false;
    pAttrs->Width = w;
    pAttrs->Height = h;
    pAttrs->WidthInBytes = w * 4;
    uint8_t *pbAnd = pAttrs->Pixels;
    memset(pbAnd, 0xFF, cbAnd);
    auto *pu32 = reinterpret_cast<uint32_t *>(pbAnd + cbAnd);
    for (ULONG j = 0; j < h; j++)
    {
        const auto *pRow = reinterpret_cast<const uint32_t *>(maskRow(psoColor, LONG(j)));
        for (ULONG k = 0; k < w; k++)
        {
            if ((pRow[k] >> 24) >= 0x80)
                pbAnd[j * cbAndLine + k / 8] &= uint8_t(~(0x80 >> (k % 8)));
            *pu32++ = pRow[k];
        }
    }
    return true;
}

/** A colour pointer without alpha: the AND mask from the mask's first rows, the colour image
 *  turned into 32-bit pixels (through a copy in the screen's format when it is not a plain
 *  bitmap or the translation is not trivial). */
bool colourPointer(DispPdev *pDev, SURFOBJ *psoMask, SURFOBJ *psoColor, XLATEOBJ *pxlo)
{
    VIDEO_POINTER_ATTRIBUTES *pAttrs = pDev->pPointerAttrs;
    ULONG const w = std::min<ULONG>(ULONG(psoColor->sizlBitmap.cx), pDev->PointerCaps.MaxWidth);
    ULONG const h = std::min<ULONG>(ULONG(psoColor->sizlBitmap.cy), pDev->PointerCaps.MaxHeight);
    ULONG const cbAndLine = (w + 7) / 8;
    ULONG const cbAnd = (cbAndLine * h + 3) & ~3u;
    if (VIDEO_POINTER_ATTRIBUTES_HEADER + cbAnd + w * 4 * h > pDev->cbPointerAttrs
        || ULONG(psoMask->sizlBitmap.cy) < h || ULONG(psoMask->sizlBitmap.cx) < w)
        return false;
    SURFOBJ *pso = psoColor;
    HSURF hTemp = nullptr;
    if (psoColor->iType != STYPE_BITMAP || (pxlo && !(pxlo->flXlate & XO_TRIVIAL)))
    {
        hTemp = EngCreateBitmap(psoColor->sizlBitmap, 0, pDev->ulBitmapType, BMF_TOPDOWN, nullptr);
        pso = hTemp ? EngLockSurface(hTemp) : nullptr;
        RECTL rc{0, 0, psoColor->sizlBitmap.cx, psoColor->sizlBitmap.cy};
        POINTL pt{0, 0};
        if (!pso || !EngCopyBits(pso, psoColor, nullptr, pxlo, &rc, &pt))
        {
            if (pso)
                EngUnlockSurface(pso);
            if (hTemp)
                EngDeleteSurface(hTemp);
            return false;
        }
    }
    bool fOk = true;
    uint8_t *pbAnd = pAttrs->Pixels;
    auto *pu32 = reinterpret_cast<uint32_t *>(pbAnd + cbAnd);
    for (ULONG j = 0; j < h && fOk; j++)
    {
        memcpy(pbAnd + j * cbAndLine, maskRow(psoMask, LONG(j)), cbAndLine);
        const uint8_t *pRow = maskRow(pso, LONG(j));
        for (ULONG k = 0; k < w && fOk; k++)
        {
            uint32_t c = 0;
            switch (pso->iBitmapFormat)
            {
                case BMF_32BPP: memcpy(&c, pRow + 4 * k, 4); break;
                case BMF_24BPP: c = pRow[3 * k] | (pRow[3 * k + 1] << 8) | (uint32_t(pRow[3 * k + 2]) << 16); break;
                case BMF_16BPP:
                {
                    uint16_t e;
                    memcpy(&e, pRow + 2 * k, 2);
                    c = ((e << 3) & 0xF8) | (uint32_t((e >> 3) & 0xFC) << 8) | (uint32_t((e >> 8) & 0xF8) << 16);
                    break;
                }
                case BMF_8BPP:
                    if (!pDev->pPal)
                        fOk = false;
                    else
                    {
                        const uint8_t *pe = pDev->pPal + 4 * pRow[k];   // red, green, blue, flags
                        c = pe[2] | (pe[1] << 8) | (uint32_t(pe[0]) << 16);
                    }
                    break;
                default: fOk = false; break;
            }
            *pu32++ = c;
        }
    }
    if (hTemp)
    {
        EngUnlockSurface(pso);
        EngDeleteSurface(hTemp);
    }
    if (fOk)
    {
        pAttrs->Width = w;
        pAttrs->Height = h;
        pAttrs->WidthInBytes = w * 4;
    }
    return fOk;
}

} // namespace

bool quilDispReportChanged(DispPdev *pDev, const RECTL &rc) noexcept
{
    return reportOn(pDev, &rc, dirtyOf(&rc));
}

DispPdev *quilDispScreenDev(SURFOBJ *pso) noexcept
{
    if (!pso || !pso->dhpdev)
        return nullptr;
    auto *pDev = static_cast<DispPdev *>(pso->dhpdev);
    if (pso->hsurf == pDev->hsurfScreen || (pso->pvBits && pso->pvBits == pDev->memInfo.FrameBufferBase))
        return pDev;
    return nullptr;
}

void quilDispReportRect(DispPdev *pDev, const RECTL *prc) noexcept
{
    LONG l = std::min(prc->left, prc->right), r = std::max(prc->left, prc->right);
    LONG t = std::min(prc->top, prc->bottom), b = std::max(prc->top, prc->bottom);
    LONG const cx = LONG(pDev->cxScreen), cy = LONG(pDev->cyScreen);
    l = std::clamp(l, LONG(0), cx);
    r = std::clamp(r, LONG(0), cx);
    t = std::clamp(t, LONG(0), cy);
    b = std::clamp(b, LONG(0), cy);
    struct
    {
        int16_t x, y;
        uint16_t w, h;
    } rec{int16_t(l + pDev->xOrigin), int16_t(t + pDev->yOrigin), uint16_t(r - l), uint16_t(b - t)};
    static_assert(sizeof(rec) == 8);
    QuilQLVAWrite(&pDev->qlvaCtx, &pDev->guestCtx, &rec, sizeof(rec));
}

extern "C" {

BOOL DrvLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL *prclBounds,
               MIX mix) noexcept
{
    BOOL const f = EngLineTo(redirect(pso), pco, pbo, x1, y1, x2, y2, prclBounds, mix);
    const RECTL *prc = prclBounds ? prclBounds : clipBounds(pco);
    report(pso, prc, [&](DispPdev *pDev) {
        RECTL const rcLine{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
        quilDispOrdersLineTo(pDev, pco, pbo, x1, y1, x2, y2, prclBounds ? *prclBounds : rcLine, mix);
    });
    return f;
}

BOOL DrvStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, void *pxo, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                   LINEATTRS *plineattrs, MIX mix) noexcept
{
    BOOL const f = EngStrokePath(redirect(pso), ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    RECTL const rc = pathBounds(ppo);
    report(pso, &rc, [&](DispPdev *pDev) { quilDispOrdersStrokePath(pDev, ppo, pco, pbo, plineattrs, rc, mix); });
    return f;
}

BOOL DrvFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix,
                 FLONG flOptions) noexcept
{
    BOOL const f = EngFillPath(redirect(pso), ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
    RECTL const rc = pathBounds(ppo);
    const RECTL *pBounds = clipBounds(pco);
    RECTL const rcDirty = pBounds ? RECTL{std::max(rc.left, pBounds->left), std::max(rc.top, pBounds->top),
                                          std::min(rc.right, pBounds->right), std::min(rc.bottom, pBounds->bottom)}
                                  : rc;
    report(pso, &rc, dirtyOf(&rcDirty));
    return f;
}

BOOL DrvPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix) noexcept
{
    BOOL const f = EngPaint(redirect(pso), pco, pbo, pptlBrushOrg, mix);
    report(pso, clipBounds(pco), dirtyOf(clipBounds(pco)));
    return f;
}

BOOL DrvTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra, RECTL *prclOpaque,
                BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg, MIX mix) noexcept
{
    BOOL const f = EngTextOut(redirect(pso), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    report(pso, prclOpaque ? prclOpaque : pstro ? &pstro->rclBkGround : clipBounds(pco), [&](DispPdev *pDev) {
        quilDispOrdersTextOut(pDev, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque);
    });
    return f;
}

BOOL DrvBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg,
               POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) noexcept
{
    BOOL const f = EngBitBlt(redirect(psoTrg), redirect(psoSrc), psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                             pptlBrush, rop4);
    report(psoTrg, prclTrg ? prclTrg : clipBounds(pco), [&](DispPdev *pDev) {
        if (prclTrg)
            quilDispOrdersBitBlt(pDev, psoSrc, pco, *prclTrg, pptlSrc, pbo, pptlBrush, rop4);
    });
    return f;
}

BOOL DrvStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, void *pca,
                   POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode) noexcept
{
    BOOL const f = EngStretchBlt(redirect(psoDest), redirect(psoSrc), psoMask, pco, pxlo, pca, pptlHTOrg, prclDest,
                                 prclSrc, pptlMask, iMode);
    const RECTL *prc = prclDest ? prclDest : clipBounds(pco);
    report(psoDest, prc, dirtyOf(prc));
    return f;
}

BOOL DrvCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                 POINTL *pptlSrc) noexcept
{
    BOOL const f = EngCopyBits(redirect(psoDest), redirect(psoSrc), pco, pxlo, prclDest, pptlSrc);
    report(psoDest, prclDest ? prclDest : clipBounds(pco), [&](DispPdev *pDev) {
        if (prclDest)
            quilDispOrdersBitBlt(pDev, psoSrc, pco, *prclDest, pptlSrc, nullptr, nullptr, 0xCCCC);
    });
    return f;
}

ULONG_PTR DrvSaveScreenBits(SURFOBJ *pso, ULONG iMode, ULONG_PTR ident, RECTL *prcl) noexcept
{
    DispPdev *pDev = quilDispScreenDev(pso);
    if (!pDev || !prcl)
        return 0;
    RECTL rc{std::min(prcl->left, prcl->right), std::min(prcl->top, prcl->bottom), std::max(prcl->left, prcl->right),
             std::max(prcl->top, prcl->bottom)};
    unsigned const cbPixel = bytesPerPixel(pDev);
    if (!cbPixel)
        return 0;
    // What lies outside the screen is neither saved nor restored.
    RECTL const cut{std::clamp(rc.left, LONG(0), LONG(pDev->cxScreen)), std::clamp(rc.top, LONG(0), LONG(pDev->cyScreen)),
                    std::clamp(rc.right, LONG(0), LONG(pDev->cxScreen)),
                    std::clamp(rc.bottom, LONG(0), LONG(pDev->cyScreen))};
    auto *pbScreen = static_cast<uint8_t *>(pDev->memInfo.FrameBufferBase);
    auto freeAbove = [pDev](ULONG_PTR iKeep) {
        while (pDev->cSavedBits > iKeep)
        {
            DispSavedBits &s = pDev->aSavedBits[pDev->cSavedBits - 1];
            EngFreeMem(s.pb);
            s.pb = nullptr;
            pDev->cSavedBits--;
        }
    };
    ULONG_PTR result = 0;
    switch (iMode)
    {
        case SS_SAVE:
        {
            if (pDev->cSavedBits >= 4 || pDev->aSavedBits[pDev->cSavedBits].pb)
                return 0;
            size_t const cbLine = size_t(cut.right - cut.left) * cbPixel;
            size_t const cb = cbLine * size_t(cut.bottom - cut.top);
            auto *pb = static_cast<uint8_t *>(EngAllocMem(0, ULONG(cb ? cb : 1), kSaveTag));
            if (!pb)
                return 0;
            for (LONG y = cut.top; y < cut.bottom; y++)
                memcpy(pb + size_t(y - cut.top) * cbLine,
                       pbScreen + intptr_t(y) * pDev->lDeltaScreen + intptr_t(cut.left) * cbPixel, cbLine);
            pDev->aSavedBits[pDev->cSavedBits] = {pb, cut};
            result = ++pDev->cSavedBits;
            break;
        }
        case SS_RESTORE:
        case SS_FREE:
        {
            if (!pDev->cSavedBits || !ident || ident > pDev->cSavedBits)
                return 0;
            freeAbove(ident);
            if (iMode == SS_RESTORE)
            {
                // Back only where the saved area and the asked rectangle meet.
                const DispSavedBits &s = pDev->aSavedBits[ident - 1];
                size_t const cbSavedLine = size_t(s.rc.right - s.rc.left) * cbPixel;
                LONG const l = std::max(cut.left, s.rc.left), r = std::min(cut.right, s.rc.right);
                LONG const t = std::max(cut.top, s.rc.top), b = std::min(cut.bottom, s.rc.bottom);
                for (LONG y = t; y < b && l < r; y++)
                    memcpy(pbScreen + intptr_t(y) * pDev->lDeltaScreen + intptr_t(l) * cbPixel,
                           s.pb + size_t(y - s.rc.top) * cbSavedLine + size_t(l - s.rc.left) * cbPixel,
                           size_t(r - l) * cbPixel);
            }
            freeAbove(ident - 1);
            if (iMode == SS_FREE)
                return 1;
            result = 1;
            break;
        }
        default:
            return 0;
    }
    report(pso, &rc, [&](DispPdev *pDev) { quilDispOrdersSaveScreen(pDev, rc, iMode == SS_SAVE ? result : ident, iMode == SS_RESTORE); });
    return result;
}

BOOL DrvRealizeBrush(BRUSHOBJ *pbo, SURFOBJ *psoTarget, SURFOBJ *psoPattern, SURFOBJ *, XLATEOBJ *pxlo,
                     ULONG) noexcept
{
    DispPdev *pDev = quilDispScreenDev(psoTarget);
    QLVABuffer *pRing = pDev ? pDev->qlvaCtx.pQLVA : nullptr;
    if (!pRing || !(__atomic_load_n(&pRing->u32HostEvents, __ATOMIC_ACQUIRE) & 0x1))
        return FALSE;
    takeCacheReset(pDev, pRing);
    if (!(__atomic_load_n(&pRing->u32HostEvents, __ATOMIC_ACQUIRE) & QLVA_F_HOST_EVENTS_ORDERS))
        return FALSE;
    if (!psoPattern || psoPattern->iBitmapFormat != BMF_1BPP || psoPattern->sizlBitmap.cx != 8
        || psoPattern->sizlBitmap.cy != 8 || !psoPattern->pvScan0 || !pxlo || !pxlo->pulXlate || pxlo->cEntries < 2)
        return FALSE;
    auto *pBrush = static_cast<uint32_t *>(BRUSHOBJ_pvAllocRbrush(pbo, 20));
    if (!pBrush)
        return FALSE;
    pBrush[0] = 1;
    pBrush[1] = quilDispColourToRgb(pDev, pxlo->pulXlate[0]);
    pBrush[2] = quilDispColourToRgb(pDev, pxlo->pulXlate[1]);
    auto *pbPattern = reinterpret_cast<uint8_t *>(pBrush + 3);
    for (LONG j = 0; j < 8; j++)
        pbPattern[j] = *maskRow(psoPattern, j);
    return TRUE;
}

ULONG DrvSetPointerShape(SURFOBJ *pso, SURFOBJ *psoMask, SURFOBJ *psoColor, XLATEOBJ *pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL *, FLONG fl) noexcept
{
    auto *pDev = pso ? static_cast<DispPdev *>(pso->dhpdev) : nullptr;
    if (!pDev || !pDev->pPointerAttrs)
        return SPS_ERROR;
    if (!psoMask && !(fl & SPS_ALPHA))
    {
        hidePointer(pDev);
        return SPS_ACCEPT_NOEXCLUDE;
    }
    VIDEO_POINTER_ATTRIBUTES *pAttrs = pDev->pPointerAttrs;
    if (psoColor && (pDev->PointerCaps.Flags & 0x4)
        && ((fl & SPS_ALPHA) ? alphaPointer(pDev, psoColor) : psoMask && colourPointer(pDev, psoMask, psoColor, pxlo)))
        pAttrs->Flags = 4;
    else if (!psoColor && psoMask && (pDev->PointerCaps.Flags & 0x2) && monoPointer(pDev, psoMask))
        pAttrs->Flags = 2;
    else
    {
        hidePointer(pDev);
        return SPS_DECLINE;
    }
    pAttrs->Column = SHORT(x - xHot);
    pAttrs->Row = SHORT(y - yHot);
    pAttrs->Enable = 4 | (ULONG(uint8_t(xHot)) << 16) | (ULONG(uint8_t(yHot)) << 24) | (x != -1 ? 1 : 0)
                   | ((fl & SPS_ALPHA) ? 2 : 0);
    if (fl & SPS_ANIMATESTART)
        pAttrs->Flags |= 0x8;
    else if (fl & SPS_ANIMATEUPDATE)
        pAttrs->Flags |= 0x10;
    if (RT_FAILURE(quilDispIoctl(pDev, IOCTL_VIDEO_SET_POINTER_ATTR, pAttrs, pDev->cbPointerAttrs, nullptr, 0, 0)))
    {
        hidePointer(pDev);
        return SPS_DECLINE;
    }
    pDev->xHot = xHot;
    pDev->yHot = yHot;
    if (x != -1)
        DrvMovePointer(pso, x, y, nullptr);
    return SPS_ACCEPT_NOEXCLUDE;
}

void DrvMovePointer(SURFOBJ *pso, LONG x, LONG y, RECTL *) noexcept
{
    auto *pDev = pso ? static_cast<DispPdev *>(pso->dhpdev) : nullptr;
    if (!pDev)
        return;
    if (x == -1)
    {
        hidePointer(pDev);
        return;
    }
    x -= pDev->xOffset;
    y -= pDev->yOffset;
    VIDEO_POINTER_POSITION pos{SHORT(x - pDev->xHot), SHORT(y - pDev->yHot)};
    quilDispIoctl(pDev, IOCTL_VIDEO_SET_POINTER_POSITION, &pos, sizeof(pos), nullptr, 0, 0);
}

BOOL DrvSetPalette(DHPDEV dhpdev, PALOBJ *ppalo, FLONG, ULONG iStart, ULONG cColors) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    // The hardware has 256 registers; a longer palette is refused before anything is sent.
    if (!pDev || cColors > 256 || iStart > 256 - cColors)
        return FALSE;
    uint8_t ab[1032] = {};
    auto *pEntries = reinterpret_cast<ULONG *>(ab + 4);
    if (PALOBJ_cGetColors(ppalo, iStart, cColors, pEntries) < cColors)
        return FALSE;
    for (ULONG i = 0; i < cColors; i++)
    {
        uint8_t *pb = ab + 4 + 4 * i;
        pb[3] = 0;
        if (pDev->ulPaletteShift)
            for (unsigned k = 0; k < 3; k++)
                pb[k] = uint8_t(pb[k] >> pDev->ulPaletteShift);
    }
    uint16_t const c = uint16_t(cColors), i0 = uint16_t(iStart);
    memcpy(ab, &c, 2);
    memcpy(ab + 2, &i0, 2);
    return RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_SET_COLOR_REGISTERS, ab, sizeof(ab), nullptr, 0, 0));
}

} // extern "C"
