// Remote-display drawing orders: the clip of a call, the order stream written into the call's
// ring record (clipped orders as bounds, the order and its repeats), and each hooked call turned
// into solid, pattern, screen and memory blits, lines, polylines, ellipses, text, saved screen
// areas or, for anything else, the changed pixels read back from the frame buffer.
#include "QuilDispOrders.h"

#include <rt/crc.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr ULONG kTextTag = 0x74714444;   // "DDqt"

RECTL normalised(const RECTL &r)
{
    return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                 std::max(r.top, r.bottom)};
}

RECTL meet(const RECTL &a, const RECTL &b)
{
    return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

bool isEmpty(const RECTL &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

bool overlaps(const RECTL &a, const RECTL &b)
{
    return !isEmpty(meet(a, b));
}

QLVAORDERRECT orderRect(const RECTL &r)
{
    return QLVAORDERRECT{int16_t(r.left), int16_t(r.top), uint16_t(r.right - r.left), uint16_t(r.bottom - r.top)};
}

QLVAORDERBOX orderBox(const RECTL &r)
{
    return QLVAORDERBOX{int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom)};
}

unsigned screenBytesPerPixel(const DispPdev *pDev)
{
    return pDev->ulBitCount == 16 ? 2 : pDev->ulBitCount == 24 ? 3 : pDev->ulBitCount == 32 ? 4 : 0;
}

bool isSolid(const BRUSHOBJ *pbo)
{
    return pbo && pbo->iSolidColor != 0xFFFFFFFF;
}

/** Writes into the call's record; the first failed write ends the call's orders. */
class Writer
{
public:
    explicit Writer(DispPdev *pDev) : m_pDev(pDev) {}

    bool Put(const void *pv, uint32_t cb)
    {
        if (m_fOk && cb)
            m_fOk = QuilQLVAWrite(&m_pDev->qlvaCtx, &m_pDev->guestCtx, pv, cb);
        return m_fOk;
    }
    template <typename T>
    bool Order(uint32_t uCode, const T &data)
    {
        return Put(&uCode, sizeof(uCode)) && Put(&data, sizeof(data));
    }
    /** The order with the clip's rectangles: bounds with the first, the order, a repeat for each
     *  further one. */
    template <typename T>
    bool Clipped(const RECTL *parc, ULONG c, uint32_t uCode, const T &data)
    {
        if (c && !Order(QLVA_ORDER_BOUNDS, orderBox(parc[0])))
            return false;
        if (!Order(uCode, data))
            return false;
        for (ULONG i = 1; i < c; i++)
            if (!Order(QLVA_ORDER_REPEAT, orderBox(parc[i])))
                return false;
        return true;
    }
    /** A bitmap block of the area of a surface's rows, announced at (x, y). */
    bool Bitmap(const uint8_t *pbScan0, LONG lDelta, unsigned cbPixel, const RECTL &rc, LONG x, LONG y)
    {
        auto const cx = uint32_t(rc.right - rc.left), cy = uint32_t(rc.bottom - rc.top);
        QLVAORDERBITMAP const hdr{cx * cy * cbPixel, QLVAORDERRECT{int16_t(x), int16_t(y), uint16_t(cx), uint16_t(cy)},
                                  uint8_t(cbPixel)};
        if (!Put(&hdr, sizeof(hdr)))
            return false;
        for (LONG j = rc.top; j < rc.bottom; j++)
            if (!Put(pbScan0 + intptr_t(j) * lDelta + intptr_t(rc.left) * cbPixel, cx * cbPixel))
                return false;
        return true;
    }
    bool ScreenBitmap(const RECTL &rc)
    {
        return Bitmap(static_cast<const uint8_t *>(m_pDev->memInfo.FrameBufferBase), m_pDev->lDeltaScreen,
                      screenBytesPerPixel(m_pDev), rc, rc.left, rc.top);
    }

private:
    DispPdev *m_pDev;
    bool m_fOk = true;
};

RECTL screenCut(const DispPdev *pDev, const RECTL &rc)
{
    return meet(normalised(rc), RECTL{0, 0, LONG(pDev->cxScreen), LONG(pDev->cyScreen)});
}

} // namespace

DispClipResult quilDispPrepareClip(const DispPdev *pDev, const RECTL &rc, CLIPOBJ *pco, const POINTL *pptSrc,
                                   DispClip *pClip) noexcept
{
    pClip->rcDst = normalised(rc);
    pClip->rcClipped = screenCut(pDev, rc);
    pClip->c = 0;
    if (pco && pco->iDComplexity != DC_TRIVIAL)
    {
        pClip->rcClipped = meet(pClip->rcClipped, pco->rclBounds);
        ULONG iDir = CD_ANY;
        if (pptSrc)
        {
            bool const fLeftOf = pClip->rcDst.left < pptSrc->x, fAbove = pClip->rcDst.top < pptSrc->y;
            iDir = fLeftOf && fAbove ? CD_RIGHTDOWN : fAbove ? CD_LEFTDOWN : fLeftOf ? CD_RIGHTUP : CD_LEFTUP;
        }
        struct
        {
            ULONG c;
            RECTL arcl[64];
        } batch{};
        static_assert(sizeof(batch) == 1028);
        CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, iDir, 0);
        bool const fMore = CLIPOBJ_bEnum(pco, sizeof(batch), reinterpret_cast<ULONG *>(&batch));
        if (fMore)
            return isEmpty(pClip->rcClipped) ? DispClipResult::Empty : DispClipResult::TooComplex;
        for (ULONG i = 0; i < std::min<ULONG>(batch.c, 64); i++)
        {
            RECTL const r = meet(batch.arcl[i], pClip->rcClipped);
            if (!isEmpty(r))
                pClip->arc[pClip->c++] = r;
        }
        if (!pClip->c)
            pClip->rcClipped = RECTL{0, 0, 0, 0};
    }
    return isEmpty(pClip->rcClipped) ? DispClipResult::Empty : DispClipResult::Ready;
}

void quilDispOrdersDirty(DispPdev *pDev, const RECTL &rc) noexcept
{
    RECTL const r = screenCut(pDev, rc);
    if (isEmpty(r) || !screenBytesPerPixel(pDev))
        return;
    Writer w(pDev);
    uint32_t const uCode = QLVA_ORDER_DIRTY_BITMAP;
    if (w.Put(&uCode, sizeof(uCode)))
        w.ScreenBitmap(r);
}

void quilDispOrdersLineTo(DispPdev *pDev, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                          const RECTL &rcBounds, MIX mix) noexcept
{
    DispClip clip;
    DispClipResult const r = quilDispPrepareClip(pDev, rcBounds, pco, nullptr, &clip);
    if (r == DispClipResult::Empty)
        return;
    if (r == DispClipResult::TooComplex || !isSolid(pbo))
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    QLVAORDERLINE const o{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), {-1, -1, -1, -1}, uint8_t(mix & 0x1F),
                          quilDispColourToRgb(pDev, pbo->iSolidColor)};
    Writer(pDev).Clipped(clip.arc, clip.c, QLVA_ORDER_LINE, o);
}

namespace {

/** Collects a path's points into polyline orders of at most 16 points each. */
class Polylines
{
public:
    Polylines(DispPdev *pDev, const DispClip &clip, uint8_t u8Mix, uint32_t u32Colour)
        : m_w(pDev), m_Clip(clip)
    {
        m_o.u8Mix = u8Mix;
        m_o.u32Colour = u32Colour;
    }

    void Start(int16_t x, int16_t y)
    {
        m_o.xStart = x;
        m_o.yStart = y;
        m_o.cPoints = 0;
    }
    bool Add(int16_t x, int16_t y)
    {
        if (m_o.cPoints == QLVA_ORDER_POLYLINE_POINTS && !Flush())
            return false;
        m_o.a[m_o.cPoints].x = x;
        m_o.a[m_o.cPoints].y = y;
        m_o.cPoints++;
        return true;
    }
    /** Writes the collected points; the last one starts the next order. */
    bool Flush()
    {
        if (!m_o.cPoints)
            return true;
        bool fOk = true;
        if (!m_Clip.c)
            fOk = m_w.Order(QLVA_ORDER_POLYLINE, m_o);
        else
        {
            RECTL box{m_o.xStart, m_o.yStart, m_o.xStart + 1, m_o.yStart + 1};
            for (unsigned i = 0; i < m_o.cPoints; i++)
                box = RECTL{std::min<LONG>(box.left, m_o.a[i].x), std::min<LONG>(box.top, m_o.a[i].y),
                            std::max<LONG>(box.right, m_o.a[i].x + 1), std::max<LONG>(box.bottom, m_o.a[i].y + 1)};
            bool fSeen = false;
            for (ULONG i = 0; i < m_Clip.c && !fSeen; i++)
                fSeen = overlaps(box, m_Clip.arc[i]);
            if (fSeen)
                fOk = m_w.Clipped(m_Clip.arc, m_Clip.c, QLVA_ORDER_POLYLINE, m_o);
        }
        Start(m_o.a[m_o.cPoints - 1].x, m_o.a[m_o.cPoints - 1].y);
        return fOk;
    }
    int16_t LastX() const { return m_o.cPoints ? m_o.a[m_o.cPoints - 1].x : m_o.xStart; }
    int16_t LastY() const { return m_o.cPoints ? m_o.a[m_o.cPoints - 1].y : m_o.yStart; }

private:
    Writer m_w;
    const DispClip &m_Clip;
    QLVAORDERPOLYLINE m_o{};
};

int16_t fixToPixel(FIX v)
{
    return int16_t(((v >> 3) + 1) >> 1);
}

} // namespace

void quilDispOrdersStrokePath(DispPdev *pDev, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, LINEATTRS *plineattrs,
                              const RECTL &rcBounds, MIX mix) noexcept
{
    DispClip clip;
    DispClipResult const r = quilDispPrepareClip(pDev, rcBounds, pco, nullptr, &clip);
    if (r == DispClipResult::Empty)
        return;
    if (r == DispClipResult::TooComplex || !isSolid(pbo) || !ppo)
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    uint32_t const u32Colour = quilDispColourToRgb(pDev, pbo->iSolidColor);
    if (ppo->fl & PO_ELLIPSE)
    {
        if (!QuilQLVAOrderSupported(&pDev->qlvaCtx, QLVA_ORDER_ELLIPSE))
            return quilDispOrdersDirty(pDev, clip.rcClipped);
        RECTFX fx{};
        PATHOBJ_vGetBounds(ppo, &fx);
        QLVAORDERELLIPSE const o{
            QLVAORDERBOX{int16_t((((fx.xLeft + 4) >> 3) + 1) >> 1), int16_t((((fx.yTop + 4) >> 3) + 1) >> 1),
                         int16_t((((fx.xRight - 4) >> 3) + 1) >> 1), int16_t((((fx.yBottom - 4) >> 3) + 1) >> 1)},
            uint8_t(mix & 0x1F), 0, u32Colour};
        Writer(pDev).Clipped(clip.arc, clip.c, QLVA_ORDER_ELLIPSE, o);
        return;
    }
    if ((ppo->fl & PO_BEZIERS)
        || (plineattrs && ((plineattrs->fl & (LA_GEOMETRIC | LA_ALTERNATE | LA_STYLED)) || plineattrs->pstyle)))
        return quilDispOrdersDirty(pDev, clip.rcClipped);

    Polylines lines(pDev, clip, uint8_t(mix & 0x1F), u32Colour);
    int16_t xFirst = 0, yFirst = 0;
    PATHOBJ_vEnumStart(ppo);
    bool fMore = true;
    while (fMore)
    {
        PATHDATA pd{};
        fMore = PATHOBJ_bEnum(ppo, &pd);
        ULONG i = 0;
        if ((pd.flags & PD_BEGINSUBPATH) && pd.count)
        {
            xFirst = fixToPixel(pd.pptfx[0].x);
            yFirst = fixToPixel(pd.pptfx[0].y);
            lines.Start(xFirst, yFirst);
            i = 1;
        }
        for (; i < pd.count; i++)
            if (!lines.Add(fixToPixel(pd.pptfx[i].x), fixToPixel(pd.pptfx[i].y)))
                return;
        if ((pd.flags & PD_CLOSEFIGURE) && (lines.LastX() != xFirst || lines.LastY() != yFirst)
            && !lines.Add(xFirst, yFirst))
            return;
        if ((pd.flags & PD_ENDSUBPATH) && !lines.Flush())
            return;
    }
}

namespace {

/** The text block with a glyph record per glyph; false when it cannot be built. */
bool textOrder(DispPdev *pDev, const DispClip &clip, STROBJ *pstro, FONTOBJ *pfo, const RECTL *prclOpaque,
               BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque)
{
    if (pstro->ulCharInc >= 256 || (pstro->flAccel & (SO_VERTICAL | SO_REVERSED)))
        return false;
    FONTINFO fi{};
    FONTOBJ_vGetInfo(pfo, sizeof(fi), &fi);
    if (!fi.cjMaxGlyph1 || fi.cjMaxGlyph1 > 256)
        return false;
    ULONG const cb = (fi.cjMaxGlyph1 + 25) * pstro->cGlyphs + 34;
    auto *pb = static_cast<uint8_t *>(EngAllocMem(0, cb, kTextTag));
    if (!pb)
        return false;
    QLVAORDERTEXT hdr{};
    hdr.rcBackground = orderRect(normalised(pstro->rclBkGround));
    if (prclOpaque)
        hdr.rcOpaque = orderRect(normalised(*prclOpaque));
    hdr.cbMaxGlyph = uint16_t(fi.cjMaxGlyph1);
    hdr.cGlyphs = uint8_t(pstro->cGlyphs);
    hdr.u8Accel = uint8_t(pstro->flAccel);
    hdr.u16CharInc = uint16_t(pstro->ulCharInc);
    hdr.u32ForeColour = isSolid(pboFore) ? quilDispColourToRgb(pDev, pboFore->iSolidColor) : 0;
    hdr.u32OpaqueColour = isSolid(pboOpaque) ? quilDispColourToRgb(pDev, pboOpaque->iSolidColor) : 0;
    ULONG off = sizeof(hdr);
    bool fOk = true, fMore = true;
    STROBJ_vEnumStart(pstro);
    while (fOk && fMore)
    {
        ULONG c = 0;
        GLYPHPOS *pgp = nullptr;
        fMore = STROBJ_bEnum(pstro, &c, &pgp);
        for (ULONG i = 0; i < c && fOk; i++)
        {
            const GLYPHBITS *pgb = pgp[i].pgdf ? pgp[i].pgdf->pgb : nullptr;
            if (!pgb || pgb->sizlBitmap.cx < 0 || pgb->sizlBitmap.cy < 0)
            {
                fOk = false;
                break;
            }
            ULONG const cbBits = ULONG((pgb->sizlBitmap.cx + 7) / 8) * ULONG(pgb->sizlBitmap.cy);
            ULONG const cbRecord = sizeof(QLVAORDERGLYPH) + ((cbBits + 3) & ~3u);
            if (cbRecord > cb - off)
            {
                fOk = false;
                break;
            }
            const uint8_t *pbBits = reinterpret_cast<const uint8_t *>(pgb) + offsetof(GLYPHBITS, aj);
            int32_t const aOrigin[2] = {pgb->ptlOrigin.x, pgb->ptlOrigin.y};
            QLVAORDERGLYPH const g{cbRecord,
                                   RTCrc64Finish(RTCrc64Process(RTCrc64Process(RTCrc64Start(), pbBits, cbBits),
                                                                aOrigin, sizeof(aOrigin))),
                                   int16_t(pgp[i].ptl.x),
                                   int16_t(pgp[i].ptl.y),
                                   uint16_t(pgb->sizlBitmap.cx),
                                   uint16_t(pgb->sizlBitmap.cy),
                                   int16_t(pgb->ptlOrigin.x),
                                   int16_t(pgb->ptlOrigin.y)};
            memcpy(pb + off, &g, sizeof(g));
            memcpy(pb + off + sizeof(g), pbBits, cbBits);
            memset(pb + off + sizeof(g) + cbBits, 0, cbRecord - sizeof(g) - cbBits);
            off += cbRecord;
        }
    }
    if (fOk)
    {
        hdr.cbBlock = off;
        memcpy(pb, &hdr, sizeof(hdr));
        // The block is the order's data: bounds, the code and block, repeats.
        Writer w(pDev);
        uint32_t const uCode = QLVA_ORDER_TEXT;
        if (!clip.c || w.Order(QLVA_ORDER_BOUNDS, orderBox(clip.arc[0])))
            if (w.Put(&uCode, sizeof(uCode)) && w.Put(pb, off))
                for (ULONG i = 1; i < clip.c && w.Order(QLVA_ORDER_REPEAT, orderBox(clip.arc[i])); i++)
                    ;
    }
    EngFreeMem(pb);
    return fOk;
}

} // namespace

void quilDispOrdersTextOut(DispPdev *pDev, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra,
                           RECTL *prclOpaque, BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque) noexcept
{
    if (!pstro)
        return;
    DispClip clip;
    DispClipResult const r = quilDispPrepareClip(pDev, prclOpaque ? *prclOpaque : pstro->rclBkGround, pco, nullptr,
                                                 &clip);
    if (r == DispClipResult::Empty)
        return;
    bool const fTry = r == DispClipResult::Ready && pstro->pwszOrg && !prclExtra && pfo
                   && (pfo->flFontType & FO_TYPE_RASTER) && pfo->iUniq && pstro->cGlyphs <= 254
                   && (!pboOpaque || isSolid(pboOpaque));
    if (!fTry || !textOrder(pDev, clip, pstro, pfo, prclOpaque, pboFore, pboOpaque))
        quilDispOrdersDirty(pDev, clip.rcClipped);
}

void quilDispOrdersBitBlt(DispPdev *pDev, SURFOBJ *psoSrc, CLIPOBJ *pco, const RECTL &rcTrg, const POINTL *pptlSrc,
                          BRUSHOBJ *pbo, const POINTL *pptlBrush, ROP4 rop4) noexcept
{
    bool const fScreenSource = psoSrc && quilDispScreenDev(psoSrc) == pDev;
    DispClip clip;
    DispClipResult const r =
        quilDispPrepareClip(pDev, rcTrg, pco, fScreenSource ? pptlSrc : nullptr, &clip);
    if (r == DispClipResult::Empty)
        return;
    if (r == DispClipResult::TooComplex || ((rop4 >> 8) & 0xFF) != (rop4 & 0xFF))
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    auto const rop = uint8_t(rop4);
    bool const fPattern = ((rop ^ (rop >> 4)) & 0x0F) != 0;
    bool const fSource = ((rop ^ (rop >> 2)) & 0x33) != 0;
    QLVAORDERRECT const rc = orderRect(clip.rcDst);
    Writer w(pDev);
    if (fPattern && fSource)
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    if (fPattern)
    {
        if (isSolid(pbo))
        {
            uint32_t const c = quilDispColourToRgb(pDev, pbo->iSolidColor);
            if ((rop4 & 0xFFFF) == 0xF0F0)
                w.Clipped(clip.arc, clip.c, QLVA_ORDER_SOLID_RECT, QLVAORDERSOLIDRECT{rc, c});
            else
                w.Clipped(clip.arc, clip.c, QLVA_ORDER_SOLID_BLT, QLVAORDERSOLIDBLT{rc, c, rop});
            return;
        }
        const auto *pBrush = static_cast<const uint8_t *>(pbo ? (pbo->pvRbrush ? pbo->pvRbrush : BRUSHOBJ_pvGetRbrush(pbo))
                                                              : nullptr);
        if (!pBrush)
            return quilDispOrdersDirty(pDev, clip.rcClipped);
        QLVAORDERPATTERNBLT o{};
        o.rc = rc;
        o.xBrushOrg = uint8_t((pptlBrush ? pptlBrush->x : 0) & 7);
        o.yBrushOrg = uint8_t((pptlBrush ? pptlBrush->y : 0) & 7);
        memcpy(&o.u32Colour0, pBrush + 4, 4);
        memcpy(&o.u32Colour1, pBrush + 8, 4);
        o.u8Rop = rop;
        memcpy(o.au8Pattern, pBrush + 12, 8);
        w.Clipped(clip.arc, clip.c, QLVA_ORDER_PATTERN_BLT, o);
        return;
    }
    if (!fSource)
    {
        w.Clipped(clip.arc, clip.c, QLVA_ORDER_DST_BLT, QLVAORDERDSTBLT{rc, rop});
        return;
    }
    if (!pptlSrc || !psoSrc)
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    if (fScreenSource)
    {
        w.Clipped(clip.arc, clip.c, QLVA_ORDER_SCREEN_BLT,
                  QLVAORDERSCREENBLT{rc, int16_t(pptlSrc->x), int16_t(pptlSrc->y), rop});
        return;
    }
    bool const fCandidate = !(psoSrc->fjBitmap & BMF_DONTCACHE) && psoSrc->iUniq
                         && (psoSrc->hdev || psoSrc->iBitmapFormat == BMF_24BPP || psoSrc->iBitmapFormat == BMF_32BPP);
    uint8_t abKey[16], abDropped[16];
    bool fDropped = false;
    DispCacheResult const res =
        fCandidate ? quilDispCacheLookup(&pDev->cache, psoSrc, abKey, &fDropped, abDropped) : DispCacheResult::NotCacheable;
    if (res == DispCacheResult::NotCacheable)
        return quilDispOrdersDirty(pDev, clip.rcClipped);
    if (fDropped && !w.Order(QLVA_ORDER_DELETED_BITMAP, abDropped))
        return;
    if (res == DispCacheResult::New)
    {
        uint32_t const uCode = QLVA_ORDER_CACHED_BITMAP;
        unsigned const cbPixel = abKey[12];
        if (!w.Put(&uCode, sizeof(uCode)) || !w.Put(abKey, sizeof(abKey))
            || !w.Bitmap(static_cast<const uint8_t *>(psoSrc->pvScan0), psoSrc->lDelta, cbPixel,
                         RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy}, 0, 0))
            return;
    }
    QLVAORDERMEMORYBLT o{};
    o.u8Rop = rop;
    memcpy(o.key.au8, abKey, sizeof(abKey));
    ULONG const c = clip.c ? clip.c : 1;
    for (ULONG i = 0; i < c; i++)
    {
        const RECTL &rcPart = clip.c ? clip.arc[i] : clip.rcClipped;
        o.rc = orderRect(rcPart);
        o.xSrc = int16_t(rcPart.left - clip.rcDst.left + pptlSrc->x);
        o.ySrc = int16_t(rcPart.top - clip.rcDst.top + pptlSrc->y);
        if (!w.Order(QLVA_ORDER_MEMORY_BLT, o))
            return;
    }
}

void quilDispOrdersSaveScreen(DispPdev *pDev, const RECTL &rc, ULONG_PTR ident, bool fRestore) noexcept
{
    Writer w(pDev);
    RECTL const r = normalised(rc);
    if (!w.Order(QLVA_ORDER_SAVE_SCREEN, QLVAORDERSAVESCREEN{orderBox(r), uint8_t(ident), uint8_t(fRestore ? 1 : 0)})
        || !fRestore)
        return;
    RECTL const cut = screenCut(pDev, r);
    w.ScreenBitmap(isEmpty(cut) ? RECTL{cut.left, cut.top, cut.left, cut.top} : cut);
}
