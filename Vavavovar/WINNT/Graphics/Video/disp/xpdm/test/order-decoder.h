// The host's side of remote-display drawing orders for the tests: a decoder of an update
// record's order stream written from the order table, and a replayer that draws the decoded
// orders with the display engine stand-in onto a copy of the screen.
#pragma once

#include <QuilDev/QLVA.h>

#include <dispeng/sim.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace disp_orders {

// Turns the bytes of one update record into a list of orders and draws such a list onto a 32-bit
// copy of the screen. Decode checks lengths against the record and keeps an order as its code and
// raw bytes; As and ReadBitmap give those bytes a shape when they are needed. Replayer::Apply must
// see the orders in stream order, because bounds apply to the order after them and a repeat to the
// order before it. The bitmap cache stays in the Replayer between Apply calls, so successive
// records have to go through the same Replayer for memory blits to find their pixels.
struct Order
{
    uint32_t uCode;
    std::vector<uint8_t> data;   ///< everything after the code

    template <typename T>
    T As() const
    {
        // T is zeroed and at most the bytes held are copied: a short order leaves the remaining
        // fields zero, and an order with a bitmap or glyphs behind its header gives just the
        // header.
        T t{};
        memcpy(&t, data.data(), std::min(sizeof(T), data.size()));
        return t;
    }
};

/** The orders after a record's 8-byte rectangle; false when the stream does not parse. */
inline bool Decode(const std::vector<uint8_t> &rec, std::vector<Order> *pv)
{
    // A record that holds just the rectangle skips the loop and decodes to no orders, which counts
    // as success.
    size_t off = sizeof(QLVACMDHDR);
    // Gives the size of a bitmap header plus its pixels. It checks that the header fits; whether
    // the pixels fit is left to the combined check before the order is stored.
    auto bitmapSize = [&](size_t at, size_t *pcb) {
        QLVAORDERBITMAP b{};
        if (at + sizeof(b) > rec.size())
            return false;
        memcpy(&b, &rec[at], sizeof(b));
        *pcb = sizeof(b) + b.cbPixels;
        return true;
    };
    while (off < rec.size())
    {
        uint32_t uCode;
        if (off + 4 > rec.size())
            return false;
        memcpy(&uCode, &rec[off], 4);
        off += 4;
        // Must come before the size table is indexed with the code.
        if (uCode >= QLVA_ORDER_COUNT)
            return false;
        size_t cb = QLVA_ORDER_FIXED_SIZE[uCode], cbMore = 0;
        if (off + cb > rec.size())
            return false;
        // These orders have a bitmap behind their fixed part. Saving the screen has one just when
        // fRestore is set; that field is read from the fixed part, hence the length check before
        // it.
        if (uCode == QLVA_ORDER_DIRTY_BITMAP || uCode == QLVA_ORDER_CACHED_BITMAP
            || (uCode == QLVA_ORDER_SAVE_SCREEN && rec[off + offsetof(QLVAORDERSAVESCREEN, fRestore)]))
        {
            if (!bitmapSize(off + cb, &cbMore))
                return false;
        }
        else if (uCode == QLVA_ORDER_TEXT)
        {
            // A text order starts with its own total size, which counts this field too, so it
            // replaces the fixed size instead of adding to it. 254 glyphs of 32 bytes behind a
            // 34-byte header give 8162.
            uint32_t cbBlock;
            if (off + 4 > rec.size())
                return false;
            memcpy(&cbBlock, &rec[off], 4);
            cb = cbBlock;
        }
        if (off + cb + cbMore > rec.size())
            return false;
        // The bytes are copied, so the orders do not depend on rec afterwards. Orders stored
        // before a parse error stay in the list; the return value tells the two outcomes apart.
        pv->push_back(Order{uCode, std::vector<uint8_t>(rec.begin() + off, rec.begin() + off + cb + cbMore)});
        off += cb + cbMore;
    }
    return true;
}

inline std::vector<uint32_t> Codes(const std::vector<Order> &v)
{
    std::vector<uint32_t> c;
    for (const Order &o : v)
        c.push_back(o.uCode);
    return c;
}

/** A bitmap block's pixels as 32-bit values, row by row. */
struct Pixels
{
    QLVAORDERBITMAP hdr{};
    std::vector<uint8_t> bytes;
};

// off is 0 for changed pixels, 16 for a cached bitmap (behind its key) and the fixed size for a
// restored screen. Relies on Decode having checked that header and pixels lie inside data.
inline Pixels ReadBitmap(const std::vector<uint8_t> &data, size_t off)
{
    Pixels p;
    memcpy(&p.hdr, &data[off], sizeof(p.hdr));
    p.bytes.assign(data.begin() + off + sizeof(p.hdr), data.begin() + off + sizeof(p.hdr) + p.hdr.cbPixels);
    return p;
}

/** Draws decoded orders onto a 32-bit screen copy with the engine's routines. */
class Replayer
{
public:
    // The surface is laid over the caller's buffer, not a copy: orders change that buffer in
    // place, and it must outlive the Replayer. lDelta has to be the stride the buffer was captured
    // with.
    Replayer(uint8_t *pbScreen, LONG cx, LONG cy, LONG lDelta)
        : m_h(EngCreateBitmap(SIZEL{cx, cy}, lDelta, BMF_32BPP, BMF_TOPDOWN, pbScreen)), m_pso(EngLockSurface(m_h))
    {
    }
    ~Replayer()
    {
        EngUnlockSurface(m_pso);
        EngDeleteSurface(m_h);
    }
    // A copy would unlock and delete the same surface a second time.
    Replayer(const Replayer &) = delete;
    Replayer &operator=(const Replayer &) = delete;

    void Apply(const std::vector<Order> &orders)
    {
        // Points into the caller's list, so it is valid for this call alone; a repeat cannot reach
        // back into an earlier record.
        const Order *pLast = nullptr;
        bool fBounds = false;
        QLVAORDERBOX box{};
        for (const Order &o : orders)
        {
            if (o.uCode == QLVA_ORDER_BOUNDS)
            {
                box = o.As<QLVAORDERBOX>();
                fBounds = true;
                continue;
            }
            if (o.uCode == QLVA_ORDER_REPEAT)
            {
                // Draws the last order again inside another box. pLast stays as it is, so bounds,
                // a fill and two repeats draw the fill three times.
                if (pLast)
                    Draw(*pLast, o.As<QLVAORDERBOX>(), true);
                continue;
            }
            Draw(o, box, fBounds);
            // Bounds are used up by one order. They must stand directly before the order they
            // clip, since even a cached bitmap in between would consume them.
            fBounds = false;
            pLast = &o;
        }
    }

    /** Cached bitmaps by their key's first 8 bytes. */
    std::map<std::array<uint8_t, 16>, Pixels> m_Cache;

private:
    void Draw(const Order &o, const QLVAORDERBOX &box, bool fClip)
    {
        CLIPOBJ co{};
        co.iDComplexity = DC_RECT;
        co.rclBounds = RECTL{box.left, box.top, box.right, box.bottom};
        CLIPOBJ *pco = fClip ? &co : nullptr;
        RECTL const rcAll{0, 0, m_pso->sizlBitmap.cx, m_pso->sizlBitmap.cy};
        const RECTL &rcClip = fClip ? co.rclBounds : rcAll;
        // Orders hold a position and a size, while RECTL wants exclusive right and bottom edges.
        auto rectOf = [](const QLVAORDERRECT &r) { return RECTL{r.x, r.y, r.x + r.w, r.y + r.h}; };
        switch (o.uCode)
        {
            case QLVA_ORDER_DIRTY_BITMAP: Put(ReadBitmap(o.data, 0)); break;
            case QLVA_ORDER_SOLID_RECT:
            {
                auto d = o.As<QLVAORDERSOLIDRECT>();
                Blt(pco, rectOf(d.rc), nullptr, nullptr, d.u32Colour, 0xF0);
                break;
            }
            case QLVA_ORDER_SOLID_BLT:
            {
                auto d = o.As<QLVAORDERSOLIDBLT>();
                Blt(pco, rectOf(d.rc), nullptr, nullptr, d.u32Colour, d.u8Rop);
                break;
            }
            case QLVA_ORDER_DST_BLT:
            {
                auto d = o.As<QLVAORDERDSTBLT>();
                Blt(pco, rectOf(d.rc), nullptr, nullptr, 0, d.u8Rop);
                break;
            }
            case QLVA_ORDER_SCREEN_BLT:
            {
                auto d = o.As<QLVAORDERSCREENBLT>();
                POINTL pt{d.xSrc, d.ySrc};
                // Source and target are the same surface, so with several boxes the order of the
                // repeats decides whether a later piece still finds its source pixels.
                Blt(pco, rectOf(d.rc), m_pso, &pt, 0, d.u8Rop);
                break;
            }
            case QLVA_ORDER_PATTERN_BLT:
            {
                auto d = o.As<QLVAORDERPATTERNBLT>();
                uint8_t rows[8];
                memcpy(rows, d.au8Pattern, 8);
                dispsim::PatternBrush brush(rows, d.u32Colour0, d.u32Colour1);
                RECTL rc = rectOf(d.rc);
                POINTL org{d.xBrushOrg, d.yBrushOrg};
                // A ROP4 has one raster operation for each value of a mask bit. Repeating the byte
                // (0x5A becomes 0x5A5A) makes the mask irrelevant.
                ROP4 const rop = d.u8Rop | (ULONG(d.u8Rop) << 8);
                EngBitBlt(m_pso, nullptr, nullptr, pco, nullptr, &rc, nullptr, nullptr, brush.Obj(), &org, rop);
                break;
            }
            case QLVA_ORDER_MEMORY_BLT:
            {
                auto d = o.As<QLVAORDERMEMORYBLT>();
                std::array<uint8_t, 16> key;
                memcpy(key.data(), d.key.au8, 16);
                auto it = m_Cache.find(key);
                if (it == m_Cache.end())
                {
                    ADD_FAILURE() << "memory blit of a bitmap the host does not hold";
                    break;
                }
                Pixels &px = it->second;
                // Lays a surface over the cached pixels without copying them; their rows are
                // packed, so the stride is the width times 4.
                HSURF h = EngCreateBitmap(SIZEL{px.hdr.rc.w, px.hdr.rc.h}, LONG(px.hdr.rc.w) * 4, BMF_32BPP,
                                          BMF_TOPDOWN, px.bytes.data());
                SURFOBJ *psoSrc = EngLockSurface(h);
                POINTL pt{d.xSrc, d.ySrc};
                Blt(pco, rectOf(d.rc), psoSrc, &pt, 0, d.u8Rop);
                EngUnlockSurface(psoSrc);
                EngDeleteSurface(h);
                break;
            }
            case QLVA_ORDER_CACHED_BITMAP:
            {
                std::array<uint8_t, 16> key;
                memcpy(key.data(), o.data.data(), 16);
                m_Cache[key] = ReadBitmap(o.data, 16);
                break;
            }
            case QLVA_ORDER_DELETED_BITMAP:
            {
                std::array<uint8_t, 16> key;
                memcpy(key.data(), o.data.data(), 16);
                EXPECT_EQ(m_Cache.erase(key), 1u) << "deleted a bitmap the host does not hold";
                break;
            }
            case QLVA_ORDER_LINE:
            {
                auto d = o.As<QLVAORDERLINE>();
                BRUSHOBJ bo{d.u32Colour, nullptr, 0};
                EngLineTo(m_pso, pco, &bo, d.x1, d.y1, d.x2, d.y2, nullptr, d.u8Mix);
                break;
            }
            case QLVA_ORDER_POLYLINE:
            {
                auto d = o.As<QLVAORDERPOLYLINE>();
                BRUSHOBJ bo{d.u32Colour, nullptr, 0};
                // The start is not counted in cPoints: each listed point ends one segment and
                // starts the next.
                LONG x = d.xStart, y = d.yStart;
                for (unsigned i = 0; i < d.cPoints; i++)
                {
                    EngLineTo(m_pso, pco, &bo, x, y, d.a[i].x, d.a[i].y, nullptr, d.u8Mix);
                    x = d.a[i].x;
                    y = d.a[i].y;
                }
                break;
            }
            case QLVA_ORDER_ELLIPSE:
            {
                auto d = o.As<QLVAORDERELLIPSE>();
                // Takes a clip rectangle instead of a clip object, which is why rcClip falls back
                // to the whole surface.
                dispsim::DrawEllipse(m_pso, RECTL{d.box.left, d.box.top, d.box.right, d.box.bottom}, d.u32Colour,
                                     d.u8Mix, rcClip);
                break;
            }
            case QLVA_ORDER_SAVE_SCREEN:
                // Saving changes nothing on the screen, so there is something to draw just for a
                // restore.
                if (o.As<QLVAORDERSAVESCREEN>().fRestore)
                    Put(ReadBitmap(o.data, sizeof(QLVAORDERSAVESCREEN)));
                break;
            case QLVA_ORDER_TEXT: Text(o, pco); break;
            default: ADD_FAILURE() << "order " << o.uCode; break;
        }
    }

    void Blt(CLIPOBJ *pco, RECTL rc, SURFOBJ *psoSrc, POINTL *pptSrc, uint32_t u32Colour, uint8_t u8Rop)
    {
        BRUSHOBJ bo{u32Colour, nullptr, 0};
        EngBitBlt(m_pso, psoSrc, nullptr, pco, nullptr, &rc, pptSrc, nullptr, &bo, nullptr,
                  u8Rop | (ULONG(u8Rop) << 8));
    }

    void Put(const Pixels &p)
    {
        // The copy below assumes 4 bytes per pixel and a rectangle that lies inside the surface;
        // it applies no clipping.
        ASSERT_EQ(p.hdr.cbPixel, 4);
        for (unsigned j = 0; j < p.hdr.rc.h; j++)
            memcpy(static_cast<uint8_t *>(m_pso->pvScan0) + (p.hdr.rc.y + LONG(j)) * m_pso->lDelta + p.hdr.rc.x * 4,
                   &p.bytes[size_t(j) * p.hdr.rc.w * 4], size_t(p.hdr.rc.w) * 4);
    }

    void Text(const Order &o, CLIPOBJ *pco)
    {
        auto hdr = o.As<QLVAORDERTEXT>();
        RECTL const rcAll{0, 0, m_pso->sizlBitmap.cx, m_pso->sizlBitmap.cy};
        RECTL const c = pco ? pco->rclBounds : rcAll;
        // Tests against the surface as well as the clip, because glyphs and the opaque rectangle
        // may reach past the screen.
        auto set = [&](LONG x, LONG y, uint32_t u) {
            if (x >= c.left && x < c.right && y >= c.top && y < c.bottom && x >= 0 && y >= 0 && x < rcAll.right
                && y < rcAll.bottom)
                memcpy(static_cast<uint8_t *>(m_pso->pvScan0) + y * m_pso->lDelta + x * 4, &u, 4);
        };
        if (hdr.rcOpaque.w && hdr.rcOpaque.h)
            for (LONG y = hdr.rcOpaque.y; y < hdr.rcOpaque.y + hdr.rcOpaque.h; y++)
                for (LONG x = hdr.rcOpaque.x; x < hdr.rcOpaque.x + hdr.rcOpaque.w; x++)
                    set(x, y, hdr.u32OpaqueColour);
        size_t off = sizeof(hdr);
        for (unsigned i = 0; i < hdr.cGlyphs; i++)
        {
            QLVAORDERGLYPH g;
            memcpy(&g, &o.data[off], sizeof(g));
            const uint8_t *pb = &o.data[off + sizeof(g)];
            // Glyph rows are one bit per pixel, leftmost pixel in the top bit, padded to whole
            // bytes: 7 pixels take 1 byte, 9 take 2.
            unsigned const cbRow = (g.w + 7u) / 8;
            for (unsigned y = 0; y < g.h; y++)
                for (unsigned x = 0; x < g.w; x++)
                    if ((pb[y * cbRow + x / 8] >> (7 - x % 8)) & 1)
                        set(g.x + g.xOrigin + LONG(x), g.y + g.yOrigin + LONG(y), hdr.u32ForeColour);
            // cbRecord spans the glyph's header and its bits, so it leads straight to the next
            // glyph.
            off += g.cbRecord;
        }
    }

    HSURF m_h;
    SURFOBJ *m_pso;
};

} // namespace disp_orders
