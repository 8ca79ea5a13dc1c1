// Remote-display drawing orders: with host-events bit 1 set each hooked call's record carries
// orders the host can replay (checked by replaying them onto a copy of the screen), clipped
// orders, the fallback to changed pixels, polylines, text and the bitmap cache shared with the
// host.
#include "disp-world.h"
#include "order-decoder.h"

#include <rt/crc.h>

#include <cstring>
#include <functional>

using disp_orders::Codes;
using disp_orders::Order;
using disp_world::DispWorld;

namespace {

// Makes drawing calls through the driver's function table and compares the orders in the resulting
// records with what the call should send. EnableOrders has to come first: it sets the host's
// wishes, enables the driver and discards the records of the enabling itself. After that a test
// makes one call through Blt, Stroke, Text or a driver function and fetches its orders with One,
// which counts the records added since m_cSeenRecords. Drawing done merely as preparation must
// therefore be followed by Records, or its records are taken for those of the next call.
class DispOrders : public DispWorld
{
protected:
    DispPdev *EnableOrders(uint32_t fEvents = QLVA_SCREEN_EVENTS_ORDERS)
    {
        // Set before Enable, so that the driver finds these values when it comes up.
        // fSupportedOrders has one bit per order code.
        m_Host.fEnableEvents = fEvents;
        m_Host.fSupportedOrders = 0xFFFF;
        DispPdev *pDev = Enable();
        if (pDev)
        {
            m_pScreen = m_pEngine->Screen();
            // Throws away what enabling wrote, so that the first One sees the test's own call
            // alone.
            Records();
        }
        return pDev;
    }

    /** The orders of each record written since the last call. */
    std::vector<std::vector<Order>> Records()
    {
        // The host receives records when the ring is drained. It keeps the full history, so the
        // loop starts at the first update not looked at yet.
        m_pGfx->DrainRings();
        std::vector<guestdev::RecordingGraphicsHost::Update> const u = m_Host.Updates();
        std::vector<std::vector<Order>> v;
        for (size_t i = m_cSeenRecords; i < u.size(); i++)
        {
            // Added before decoding, so a record that does not parse still counts as a record.
            v.emplace_back();
            EXPECT_TRUE(disp_orders::Decode(u[i].abRecord, &v.back())) << "record " << i;
        }
        m_cSeenRecords = u.size();
        return v;
    }

    /** The orders of the one record written since the last call. */
    std::vector<Order> One()
    {
        std::vector<std::vector<Order>> v = Records();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. Without a
        // record the result is an empty list, which then fails the caller's comparison of codes.
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? std::vector<Order>{} : v.back();
    }

    // Copies whole rows by the stride, any padding included, so that two snapshots can be compared
    // byte for byte and one can serve as a Replayer's buffer.
    std::vector<uint8_t> Snapshot(DispPdev *pDev)
    {
        auto *pb = static_cast<uint8_t *>(pDev->memInfo.FrameBufferBase);
        return std::vector<uint8_t>(pb, pb + size_t(pDev->lDeltaScreen) * pDev->cyScreen);
    }

    BOOL Blt(SURFOBJ *psoSrc, CLIPOBJ *pco, RECTL rc, POINTL *pptSrc, BRUSHOBJ *pbo, ROP4 rop4,
             POINTL *pptBrush = nullptr)
    {
        // A trivial translation: source pixels are used as they are, without a colour conversion.
        XLATEOBJ xlo{0, XO_TRIVIAL, 0, 0, 0, nullptr};
        return m_pEngine->Fn<decltype(&DrvBitBlt)>(INDEX_DrvBitBlt)(m_pScreen, psoSrc, nullptr, pco, &xlo, &rc,
                                                                    pptSrc, nullptr, pbo, pptBrush, rop4);
    }
    BOOL Stroke(dispsim::Path &path, CLIPOBJ *pco, ULONG iColour, MIX mix)
    {
        BRUSHOBJ bo{iColour, nullptr, 0};
        // Zeroed attributes stand for a solid cosmetic line.
        LINEATTRS la{};
        return m_pEngine->Fn<decltype(&DrvStrokePath)>(INDEX_DrvStrokePath)(m_pScreen, path.Obj(), pco, nullptr,
                                                                            &bo, nullptr, &la, mix);
    }
    BOOL Text(dispsim::String &str, dispsim::Font &font, CLIPOBJ *pco, RECTL *prclOpaque, ULONG iFore,
              ULONG iOpaque)
    {
        BRUSHOBJ fore{iFore, nullptr, 0}, opaque{iOpaque, nullptr, 0};
        // 0x0D is R2_COPYPEN, given for both foreground and background: the colours simply replace
        // what is on the screen.
        return m_pEngine->Fn<decltype(&DrvTextOut)>(INDEX_DrvTextOut)(m_pScreen, str.Obj(), font.Obj(), pco, nullptr,
                                                                      prclOpaque, &fore, &opaque, nullptr, 0x0D0D);
    }

    SURFOBJ *m_pScreen = nullptr;
    size_t m_cSeenRecords = 0;
};

/** A 32-bit memory bitmap whose pixels depend on a seed. */
struct MemBitmap
{
    MemBitmap(LONG cx, LONG cy, uint32_t uSeed)
    {
        // With no stride and no bits given, the engine allocates the memory and picks the stride,
        // so the loops below go by pso->lDelta.
        h = EngCreateBitmap(SIZEL{cx, cy}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
        pso = EngLockSurface(h);
        for (LONG y = 0; y < cy; y++)
            for (LONG x = 0; x < cx; x++)
            {
                // Multiplying by an odd number maps different seeds to different values modulo
                // 2^32, and the xor at a given position keeps them apart. Bitmaps of equal size
                // with different seeds thus differ in each pixel, which the cache test needs for
                // its 257 distinct bitmaps.
                uint32_t const u = (uSeed * 2654435761u) ^ uint32_t(x * 0x010203 + y * 0x300000);
                memcpy(static_cast<uint8_t *>(pso->pvScan0) + y * pso->lDelta + x * 4, &u, 4);
            }
    }
    ~MemBitmap()
    {
        EngUnlockSurface(pso);
        EngDeleteSurface(h);
    }
    HSURF h;
    SURFOBJ *pso;
};

// Makes 7 x 8 glyphs 9 pixels apart. The origin of -8 puts their rows above y0: with y0 at 100
// they cover 92 to 99.
std::vector<dispsim::Glyph> glyphs(size_t c, LONG x0, LONG y0)
{
    std::vector<dispsim::Glyph> v;
    for (size_t i = 0; i < c; i++)
    {
        dispsim::Glyph g{POINTL{x0 + LONG(i) * 9, y0}, POINTL{0, -8}, SIZEL{7, 8}, {}};
        // The index is mixed into the row bytes so that glyphs differ: glyph 3 starts with 0xA6,
        // 0x51, 0x2A, where glyph 0 has 0xA5, 0x52, 0x29.
        for (unsigned j = 0; j < 8; j++)
            g.bits.push_back(uint8_t((0xA5u >> (j % 3)) ^ i));
        v.push_back(std::move(g));
    }
    return v;
}

TEST_F(DispOrders, SolidFillClippedByThreeRectanglesIsBoundsOrderAndRepeats)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    dispsim::Clip clip({RECTL{10, 10, 20, 20}, RECTL{30, 10, 40, 20}, RECTL{50, 10, 60, 20}});
    BRUSHOBJ bo{0x00123456, nullptr, 0};
    // Left and right are swapped on purpose: the driver has to turn 70..0 into 0..70 before it
    // builds the order.
    ASSERT_TRUE(Blt(nullptr, clip.Obj(), RECTL{70, 5, 0, 50}, nullptr, &bo, 0xF0F0));
    std::vector<Order> const o = One();
    // The first clip rectangle becomes the bounds and each further one a repeat, so three
    // rectangles take four orders.
    ASSERT_EQ(Codes(o), (std::vector<uint32_t>{QLVA_ORDER_BOUNDS, QLVA_ORDER_SOLID_RECT, QLVA_ORDER_REPEAT,
                                               QLVA_ORDER_REPEAT}));
    auto const b = o[0].As<QLVAORDERBOX>();
    EXPECT_EQ(std::vector<int>({b.left, b.top, b.right, b.bottom}), (std::vector<int>{10, 10, 20, 20}));
    ASSERT_EQ(o[1].data.size(), 12u);
    auto const s = o[1].As<QLVAORDERSOLIDRECT>();
    // The normalised destination itself; the clip orders limit it.
    EXPECT_EQ(std::vector<int>({s.rc.x, s.rc.y, s.rc.w, s.rc.h}), (std::vector<int>{0, 5, 70, 45}));
    // The unary plus passes a copy of the value, because EXPECT_EQ takes references and those
    // cannot bind to a field of a packed structure.
    EXPECT_EQ(+s.u32Colour, 0x123456u);
    EXPECT_EQ(+o[3].As<QLVAORDERBOX>().left, 50);
}

TEST_F(DispOrders, RasterOperationsChooseTheOrder)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    BRUSHOBJ bo{0x00FF0000, nullptr, 0};
    struct Case
    {
        ROP4 rop4;
        uint32_t uCode;
    } const cases[] = {
        {0xAACC, QLVA_ORDER_DIRTY_BITMAP},   // a mask: the two bytes differ
        {0x5A5A, QLVA_ORDER_SOLID_BLT},      // pattern xor destination
        {0x5555, QLVA_ORDER_DST_BLT},        // invert the destination
        {0xF0F0, QLVA_ORDER_SOLID_RECT},
        {0xB8B8, QLVA_ORDER_DIRTY_BITMAP},   // pattern and source
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.rop4);
        POINTL pt{0, 0};
        // The same source is given to each operation, including those that ignore it, so the
        // choice of order has to come from the ROP alone. The destination runs past the corner of
        // the 1024 x 768 screen.
        Blt(m_pScreen, nullptr, RECTL{1000, 700, 1100, 800}, &pt, &bo, c.rop4);
        std::vector<Order> const o = One();
        ASSERT_EQ(Codes(o), std::vector<uint32_t>{c.uCode});
        if (c.uCode == QLVA_ORDER_SOLID_BLT)
        {
            // One byte is enough in the order, because both bytes of the ROP4 are equal here.
            EXPECT_EQ(o[0].As<QLVAORDERSOLIDBLT>().u8Rop, 0x5A);
        }
        if (c.uCode == QLVA_ORDER_DST_BLT)
        {
            EXPECT_EQ(o[0].As<QLVAORDERDSTBLT>().u8Rop, 0x55);
        }
        if (c.uCode == QLVA_ORDER_DIRTY_BITMAP)
        {
            // The destination cut to the screen, read back from the frame buffer.
            disp_orders::Pixels const px = disp_orders::ReadBitmap(o[0].data, 0);
            // 1024 - 1000 leaves 24 columns and 768 - 700 leaves 68 rows, which makes 6528 bytes
            // of pixels.
            EXPECT_EQ(std::vector<int>({px.hdr.rc.x, px.hdr.rc.y, px.hdr.rc.w, px.hdr.rc.h, px.hdr.cbPixel}),
                      (std::vector<int>{1000, 700, 24, 68, 4}));
            EXPECT_EQ(px.bytes.size(), 24u * 68 * 4);
        }
    }
}

TEST_F(DispOrders, ClipsBeyondOneBatchAndEmptyClipsSendNoOrders)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    BRUSHOBJ bo{0x00FF00FF, nullptr, 0};
    std::vector<RECTL> rects;
    // One rectangle more than a batch holds, with gaps between them; the last covers 128 to 129.
    for (LONG i = 0; i < 65; i++)
        rects.push_back(RECTL{2 * i, 3, 2 * i + 1, 9});
    dispsim::Clip many(rects);
    Blt(nullptr, many.Obj(), RECTL{5, 0, 500, 500}, nullptr, &bo, 0xF0F0);
    std::vector<Order> o = One();
    ASSERT_EQ(Codes(o), std::vector<uint32_t>{QLVA_ORDER_DIRTY_BITMAP});
    auto const hdr = disp_orders::ReadBitmap(o[0].data, 0).hdr;
    // The clip's bounds, 0..129 by 3..9, cut to a destination that starts at x 5: 124 x 6 pixels.
    EXPECT_EQ(std::vector<int>({hdr.rc.x, hdr.rc.y, hdr.rc.w, hdr.rc.h}), (std::vector<int>{5, 3, 124, 6}));

    // 64 rectangles fit one batch.
    rects.pop_back();
    dispsim::Clip batch(rects);
    Blt(nullptr, batch.Obj(), RECTL{0, 0, 500, 500}, nullptr, &bo, 0xF0F0);
    o = One();
    // One bounds order, the fill and 63 repeats.
    ASSERT_EQ(o.size(), 65u);
    EXPECT_EQ(o[1].uCode, QLVA_ORDER_SOLID_RECT);

    // A clip outside the destination: the rectangle record and nothing more.
    dispsim::Clip away({RECTL{600, 600, 610, 610}, RECTL{620, 600, 630, 610}});
    Blt(nullptr, away.Obj(), RECTL{0, 0, 100, 100}, nullptr, &bo, 0xF0F0);
    // One still insists on a record; it is the order stream behind the rectangle that is empty.
    EXPECT_TRUE(One().empty());
}

TEST_F(DispOrders, ScreenToScreenCopiesEnumerateAgainstTheMove)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    // Four quadrants, of which each case expects a different one to come first.
    dispsim::Clip clip({RECTL{0, 0, 50, 50}, RECTL{50, 0, 100, 50}, RECTL{0, 50, 50, 100}, RECTL{50, 50, 100, 100}});
    auto pfnCopy = m_pEngine->Fn<decltype(&DrvCopyBits)>(INDEX_DrvCopyBits);
    XLATEOBJ xlo{0, XO_TRIVIAL, 0, 0, 0, nullptr};
    struct Case
    {
        POINTL ptSrc;
        RECTL first;
    } const cases[] = {
        {POINTL{20, 20}, RECTL{0, 0, 50, 50}},    // up and left: right-down
        {POINTL{0, 20}, RECTL{50, 0, 100, 50}},   // up: left-down
        {POINTL{20, 0}, RECTL{0, 50, 50, 100}},   // left: right-up
        {POINTL{0, 0}, RECTL{50, 50, 100, 100}},  // otherwise left-up
    };
    // The copied areas overlap, so a piece must be copied before another piece overwrites its
    // source. From (20,20) to (10,10) the picture moves up and left, hence the top left quadrant
    // leads; from (0,20) it moves up and right, hence the top right one does.
    for (const Case &c : cases)
    {
        RECTL rc{10, 10, 90, 90};
        POINTL pt = c.ptSrc;
        ASSERT_TRUE(pfnCopy(m_pScreen, m_pScreen, clip.Obj(), &xlo, &rc, &pt));
        std::vector<Order> const o = One();
        // Bounds, the copy and three repeats.
        ASSERT_EQ(o.size(), 5u);
        EXPECT_EQ(o[1].uCode, QLVA_ORDER_SCREEN_BLT);
        auto const b = o[0].As<QLVAORDERBOX>();
        // The bounds are the clip rectangle cut to the destination: 0,0..50,50 becomes
        // 10,10..50,50.
        EXPECT_EQ(std::vector<int>({b.left, b.top, b.right, b.bottom}),
                  (std::vector<int>{std::max(c.first.left, LONG(10)), std::max(c.first.top, LONG(10)),
                                    std::min(c.first.right, LONG(90)), std::min(c.first.bottom, LONG(90))}));
    }
}

TEST_F(DispOrders, BitmapCacheSendsABitmapOnceAndDropsTheLeastRecent)
{
    // The host's enable leaves bit 7 clear: until the first reset nothing is remembered.
    DispPdev *pDev = EnableOrders(QLVA_SCREEN_EVENTS_ORDERS & ~QLVA_F_HOST_EVENTS_RESET_CACHE);
    ASSERT_NE(pDev, nullptr);
    POINTL pt{2, 3};
    // Draws 10 x 10 pixels from (2,3) of the source. What goes to the host for the cache is still
    // the whole bitmap, as the 16 x 16 header checked below shows.
    auto blt = [&](SURFOBJ *pso) {
        Blt(pso, nullptr, RECTL{100, 100, 110, 110}, &pt, nullptr, 0xCCCC);
        return One();
    };
    std::vector<uint32_t> const sent{QLVA_ORDER_CACHED_BITMAP, QLVA_ORDER_MEMORY_BLT};
    std::vector<uint32_t> const hit{QLVA_ORDER_MEMORY_BLT};
    MemBitmap first(16, 16, 0);
    EXPECT_EQ(Codes(blt(first.pso)), sent);
    // The second identical call sends the pixels again, since the cache is not in use yet.
    EXPECT_EQ(Codes(blt(first.pso)), sent);

    // The host resets the cache: the bit is cleared and the bitmap is sent once more, then only
    // referred to.
    uint32_t &fEvents = pDev->qlvaCtx.pQLVA->u32HostEvents;
    // The word is shared between host and driver, so the bit is set atomically and the other event
    // bits are kept.
    __atomic_or_fetch(&fEvents, QLVA_F_HOST_EVENTS_RESET_CACHE, __ATOMIC_ACQ_REL);
    std::vector<Order> o = blt(first.pso);
    // The driver clears the bit itself once it has emptied its cache; left set, it would ask for
    // another reset.
    EXPECT_EQ(fEvents & QLVA_F_HOST_EVENTS_RESET_CACHE, 0u);
    ASSERT_EQ(Codes(o), sent);
    QLVAORDERCACHEKEY const keyFirst = o[0].As<QLVAORDERCACHEKEY>();
    disp_orders::Pixels const px = disp_orders::ReadBitmap(o[0].data, 16);
    EXPECT_EQ(std::vector<int>({px.hdr.rc.x, px.hdr.rc.y, px.hdr.rc.w, px.hdr.rc.h, px.hdr.cbPixel}),
              (std::vector<int>{0, 0, 16, 16, 4}));
    EXPECT_EQ(0, memcmp(px.bytes.data(), first.pso->pvScan0, px.bytes.size()));
    uint16_t cx;
    // The key holds the width as 16 bits at byte 8 and the bytes per pixel at byte 12.
    memcpy(&cx, keyFirst.au8 + 8, 2);
    EXPECT_EQ(cx, 16u);
    EXPECT_EQ(keyFirst.au8[12], 4u);
    auto const m = o[1].As<QLVAORDERMEMORYBLT>();
    EXPECT_EQ(std::vector<int>({m.rc.x, m.rc.y, m.rc.w, m.rc.h, m.xSrc, m.ySrc, m.u8Rop}),
              (std::vector<int>{100, 100, 10, 10, 2, 3, 0xCC}));
    EXPECT_EQ(0, memcmp(m.key.au8, keyFirst.au8, 16));
    EXPECT_EQ(Codes(blt(first.pso)), hit);

    // 255 more fill the cache; the 257th distinct bitmap drops the least recent, the first.
    for (uint32_t i = 1; i < 256; i++)
    {
        MemBitmap bm(16, 16, i);
        ASSERT_EQ(Codes(blt(bm.pso)), sent) << i;
    }
    MemBitmap last(16, 16, 256);
    o = blt(last.pso);
    // The first bitmap was last used before the loop, which makes it the least recent of the 256.
    // Its deletion goes out before the new bitmap, so the host never has to hold 257.
    ASSERT_EQ(Codes(o), (std::vector<uint32_t>{QLVA_ORDER_DELETED_BITMAP, QLVA_ORDER_CACHED_BITMAP,
                                               QLVA_ORDER_MEMORY_BLT}));
    EXPECT_EQ(0, memcmp(o[0].data.data(), keyFirst.au8, 16));
    EXPECT_EQ(Codes(blt(last.pso)), hit);

    // Bitmaps that may not be cached, or at 8 bits, send the changed pixels.
    first.pso->fjBitmap |= BMF_DONTCACHE;
    // The flag alone must keep the bitmap out of the cache; without it the call would send the
    // pixels under a key again.
    EXPECT_EQ(Codes(blt(first.pso)), std::vector<uint32_t>{QLVA_ORDER_DIRTY_BITMAP});
}

TEST_F(DispOrders, OpenPolylineOf41PointsIsThreeOrdersSharingTheirEnds)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    std::vector<POINTL> pts;
    // 41 points in a zigzag, thus 40 segments.
    for (LONG i = 0; i <= 40; i++)
        pts.push_back(POINTL{10 + 7 * i, 100 + (i % 2) * 9});
    dispsim::Path path;
    path.AddPolyline(pts);
    std::vector<uint8_t> before = Snapshot(pDev);
    ASSERT_TRUE(Stroke(path, nullptr, 0x00FFFFFF, 0x0707));   // xor: a segment drawn twice would vanish
    std::vector<Order> const o = One();
    ASSERT_EQ(Codes(o), (std::vector<uint32_t>(3, QLVA_ORDER_POLYLINE)));
    auto const a = o[0].As<QLVAORDERPOLYLINE>(), b = o[1].As<QLVAORDERPOLYLINE>(), c = o[2].As<QLVAORDERPOLYLINE>();
    // The start is held apart from the counted points, so the 40 that follow it split into 16, 16
    // and 8.
    EXPECT_EQ(std::vector<int>({a.cPoints, b.cPoints, c.cPoints}), (std::vector<int>{16, 16, 8}));
    EXPECT_EQ(std::vector<int>({a.xStart, a.yStart, a.u8Mix}), (std::vector<int>{10, 100, 7}));
    // An order starts where the one before it ended; otherwise the segment between them would be
    // missing.
    EXPECT_EQ(std::vector<int>({b.xStart, b.yStart}), (std::vector<int>{a.a[15].x, a.a[15].y}));
    EXPECT_EQ(std::vector<int>({c.xStart, c.yStart}), (std::vector<int>{b.a[15].x, b.a[15].y}));
    // The last point is i = 40: x is 10 + 7 * 40 = 290, and an even i gives y 100.
    EXPECT_EQ(std::vector<int>({c.a[7].x, c.a[7].y}), (std::vector<int>{290, 100}));
    // Draws straight into before, which is why that same vector is compared with the screen
    // afterwards.
    disp_orders::Replayer replay(before.data(), 1024, 768, pDev->lDeltaScreen);
    replay.Apply(o);
    EXPECT_EQ(before, Snapshot(pDev));

    // Clipped: an order whose points lie away from every clip rectangle is left out.
    dispsim::Clip clip({RECTL{0, 0, 60, 200}});
    Stroke(path, clip.Obj(), 0x00FFFFFF, 0x0D0D);
    // The second order starts at x 122 and the third at 234, both right of the clip's edge at 60.
    // A single clip rectangle needs no repeat.
    EXPECT_EQ(Codes(One()), (std::vector<uint32_t>{QLVA_ORDER_BOUNDS, QLVA_ORDER_POLYLINE}));
}

TEST_F(DispOrders, StringsThatCannotBeOrdersSendTheChangedPixels)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    dispsim::Font raster(FO_TYPE_RASTER, 7, 8), trueType(FO_TYPE_TRUETYPE, 7, 8), noId(FO_TYPE_RASTER, 0, 8),
        huge(FO_TYPE_RASTER, 7, 257);
    // Reaches to x 2315, far past the screen, so the fallback has to cut it.
    RECTL const bk{20, 92, 20 + 9 * 255, 100};
    struct Case
    {
        const char *psz;
        size_t cGlyphs;
        FLONG flAccel;
        bool fCodes;
        dispsim::Font *pFont;
    } const cases[] = {
        {"255 glyphs", 255, SO_HORIZONTAL, true, &raster}, {"vertical", 3, SO_VERTICAL, true, &raster},
        {"reversed", 3, SO_REVERSED, true, &raster},        {"TrueType", 3, SO_HORIZONTAL, true, &trueType},
        {"no codes", 3, SO_HORIZONTAL, false, &raster},     {"no font id", 3, SO_HORIZONTAL, true, &noId},
        {"glyphs over 256", 3, SO_HORIZONTAL, true, &huge},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.psz);
        dispsim::String str(glyphs(c.cGlyphs, 20, 100), bk, c.flAccel, 0, c.fCodes);
        Text(str, *c.pFont, nullptr, nullptr, 0x00FFFFFF, 0);
        std::vector<Order> const o = One();
        ASSERT_EQ(Codes(o), std::vector<uint32_t>{QLVA_ORDER_DIRTY_BITMAP});
        // 1024 - 20, the part of the background from its left edge to the edge of the screen.
        EXPECT_EQ(+disp_orders::ReadBitmap(o[0].data, 0).hdr.rc.w, 1004u);   // cut to the screen
    }

    // 254 glyphs in batches, clipped: one text order with a record per glyph, keyed by CRC-64.
    dispsim::String str(glyphs(254, 20, 100), bk, SO_HORIZONTAL, 0, true, 100);
    dispsim::Clip clip({RECTL{0, 0, 500, 768}, RECTL{600, 0, 1024, 768}});
    RECTL opaque = bk;
    Text(str, raster, clip.Obj(), &opaque, 0x00FFFFFF, 0x00000080);
    std::vector<Order> const o = One();
    // Two clip rectangles: the bounds for the first, one repeat of the whole text for the second.
    ASSERT_EQ(Codes(o), (std::vector<uint32_t>{QLVA_ORDER_BOUNDS, QLVA_ORDER_TEXT, QLVA_ORDER_REPEAT}));
    auto const t = o[1].As<QLVAORDERTEXT>();
    EXPECT_EQ(t.cGlyphs, 254u);
    EXPECT_EQ(+t.cbBlock, o[1].data.size());
    // A 34-byte header, then for each glyph 24 bytes and its 8 row bytes: 8162 in all.
    EXPECT_EQ(+t.cbBlock, 34u + 254 * (24 + 8));
    EXPECT_EQ(+t.u32OpaqueColour, 0x80u);
    EXPECT_EQ(std::vector<int>({t.rcOpaque.x, t.rcOpaque.w}), (std::vector<int>{20, 9 * 255}));
    QLVAORDERGLYPH g;
    // Skips the header and three glyph records to reach the fourth glyph.
    memcpy(&g, &o[1].data[34 + 32 * 3], sizeof(g));
    // The key covers the row bytes followed by the origin as two 32-bit values, so equal bits with
    // another origin count as another glyph.
    std::vector<uint8_t> keyed = glyphs(4, 20, 100)[3].bits;
    int32_t const origin[2] = {0, -8};
    keyed.insert(keyed.end(), reinterpret_cast<const uint8_t *>(origin), reinterpret_cast<const uint8_t *>(origin) + 8);
    EXPECT_EQ(+g.u64Key, RTCrc64(keyed.data(), keyed.size()));
    EXPECT_EQ(std::vector<int>({g.x, g.y, g.w, g.h, g.xOrigin, g.yOrigin}),
              (std::vector<int>{20 + 27, 100, 7, 8, 0, -8}));
}

TEST_F(DispOrders, EllipsesNeedTheHostsSupport)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    dispsim::Path ellipse(PO_ELLIPSE);
    // Path coordinates have 4 fraction bits, hence the factor 16. The right edge lies at 180.5 and
    // is expected as 180 in the order.
    ellipse.Add(PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE,
                {POINTFIX{100 * 16, 50 * 16}, POINTFIX{180 * 16 + 8, 50 * 16}, POINTFIX{180 * 16 + 8, 90 * 16},
                 POINTFIX{100 * 16, 90 * 16}});
    Stroke(ellipse, nullptr, 0x00FF0000, 0x0D0D);
    std::vector<Order> o = One();
    ASSERT_EQ(Codes(o), std::vector<uint32_t>{QLVA_ORDER_ELLIPSE});
    auto const e = o[0].As<QLVAORDERELLIPSE>();
    EXPECT_EQ(std::vector<int>({e.box.left, e.box.top, e.box.right, e.box.bottom, e.u8Mix, e.u8FillMode}),
              (std::vector<int>{100, 50, 180, 90, 13, 0}));
    // Takes the support away while the driver is running: it has to look at the shared mask when
    // it draws, not just when it is enabled.
    __atomic_and_fetch(&pDev->qlvaCtx.pQLVA->u32SupportedOrders, ~(1u << QLVA_ORDER_ELLIPSE), __ATOMIC_ACQ_REL);
    Stroke(ellipse, nullptr, 0x00FF0000, 0x0D0D);
    EXPECT_EQ(Codes(One()), std::vector<uint32_t>{QLVA_ORDER_DIRTY_BITMAP});
    // Curves fall back too.
    dispsim::Path curve;
    // A Bezier curve gets no order of its own, whatever the host supports.
    curve.Add(PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_BEZIERS, {POINTFIX{0, 0}, POINTFIX{160, 0}, POINTFIX{160, 160},
                                                             POINTFIX{320, 160}});
    Stroke(curve, nullptr, 0x00FF0000, 0x0D0D);
    EXPECT_EQ(Codes(One()), std::vector<uint32_t>{QLVA_ORDER_DIRTY_BITMAP});
}

/** Every order of a call, replayed onto the screen as it was before the call, gives the screen
 *  after it. */
TEST_F(DispOrders, ReplayedOrdersGiveTheScreenTheCallDrew)
{
    DispPdev *pDev = EnableOrders();
    ASSERT_NE(pDev, nullptr);
    // Something to copy and blend with.
    for (LONG i = 0; i < 16; i++)
        m_pEngine->FillRect(RECTL{i * 64, 0, i * 64 + 64, 768}, 0x00102030u * ULONG(i + 1));
    // Stripes and a band across them make the background vary in both directions, so a copy from
    // the wrong place shows up as a difference.
    m_pEngine->FillRect(RECTL{0, 300, 1024, 340}, 0x00C0C0C0);
    Records();

    dispsim::Clip three({RECTL{10, 10, 60, 60}, RECTL{80, 10, 120, 60}, RECTL{10, 80, 300, 300}});
    dispsim::Clip two({RECTL{200, 200, 260, 400}, RECTL{300, 200, 400, 400}});
    MemBitmap bitmap(40, 30, 99);
    uint8_t const rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    std::unique_ptr<dispsim::PatternBrush> brush = m_pEngine->MakeBrush(rows, 0x00FF0000, 0x0000FF00);
    dispsim::Font raster(FO_TYPE_RASTER, 3, 8);
    dispsim::String str(glyphs(12, 220, 260), RECTL{220, 252, 220 + 9 * 12, 262});
    std::vector<POINTL> star;
    // x swings between 545, 520, 455 and 480 while y goes down by 9 each time, which gives edges
    // of different slopes that cross.
    for (LONG i = 0; i < 20; i++)
        star.push_back(POINTL{500 + (i % 2 ? 40 : 90) * (i % 4 < 2 ? 1 : -1) / 2, 400 + i * 9});
    dispsim::Path polygon;
    polygon.AddPolyline(star, true);
    dispsim::Path ellipse(PO_ELLIPSE);
    ellipse.Add(PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE,
                {POINTFIX{700 * 16, 500 * 16}, POINTFIX{800 * 16, 500 * 16}, POINTFIX{800 * 16, 560 * 16},
                 POINTFIX{700 * 16, 560 * 16}});
    auto pfnSave = m_pEngine->Fn<decltype(&DrvSaveScreenBits)>(INDEX_DrvSaveScreenBits);
    RECTL saved{600, 100, 680, 160};
    // Saved before the fill below and restored by a later case under the identifier 1 returned
    // here. Without the fill the restore would change nothing and that case would fail.
    ASSERT_EQ(pfnSave(m_pScreen, SS_SAVE, 0, &saved), 1u);
    m_pEngine->FillRect(saved, 0x00ABCDEF);
    Records();

    struct Case
    {
        const char *psz;
        uint32_t uCode;   ///< an order the call must send
        std::function<void()> call;
    };
    BRUSHOBJ solid{0x00336699, nullptr, 0};
    // The cases run in this order on one screen, each starting from what the previous ones drew.
    std::vector<Case> const cases = {
        {"changed pixels", QLVA_ORDER_DIRTY_BITMAP,
         [&] {
             POINTL pt{0, 0};
             Blt(m_pScreen, nullptr, RECTL{30, 30, 90, 90}, &pt, &solid, 0xB8B8);
         }},
        {"solid rectangle", QLVA_ORDER_SOLID_RECT,
         [&] { Blt(nullptr, three.Obj(), RECTL{0, 0, 200, 200}, nullptr, &solid, 0xF0F0); }},
        {"solid blit", QLVA_ORDER_SOLID_BLT,
         [&] { Blt(nullptr, two.Obj(), RECTL{150, 150, 450, 450}, nullptr, &solid, 0x5A5A); }},
        {"destination blit", QLVA_ORDER_DST_BLT,
         [&] { Blt(nullptr, three.Obj(), RECTL{0, 0, 400, 400}, nullptr, nullptr, 0x5555); }},
        {"screen blit", QLVA_ORDER_SCREEN_BLT,
         [&] {
             POINTL pt{20, 30};
             // The copy moves by (160,150). The right clip piece reads x 140..240, y 50..250,
             // which overlaps the left piece's target at 200..260, 200..400. The replay matches
             // just when the right piece is drawn first.
             Blt(m_pScreen, two.Obj(), RECTL{180, 180, 420, 420}, &pt, nullptr, 0x6666);
         }},
        {"pattern blit", QLVA_ORDER_PATTERN_BLT,
         [&] {
             POINTL org{3, 13};
             // An origin that is no multiple of 8 shifts the pattern by 3 and 5 pixels, so a
             // replay that ignored it would differ.
             Blt(nullptr, two.Obj(), RECTL{190, 190, 410, 410}, nullptr, brush->Obj(), 0x5A5A, &org);
         }},
        {"cached bitmap", QLVA_ORDER_CACHED_BITMAP,
         [&] {
             POINTL pt{5, 4};
             Blt(bitmap.pso, three.Obj(), RECTL{20, 20, 55, 46}, &pt, nullptr, 0xCCCC);
         }},
        {"memory blit", QLVA_ORDER_MEMORY_BLT,
         [&] {
             POINTL pt{0, 0};
             // Reuses the bitmap of the case before, so the replay has to find its pixels in the
             // Replayer's cache.
             Blt(bitmap.pso, nullptr, RECTL{900, 700, 940, 730}, &pt, nullptr, 0x8888);
         }},
        {"line", QLVA_ORDER_LINE,
         [&] {
             // The right and bottom edges are exclusive, one past the end point (299,249).
             RECTL bounds{5, 5, 300, 250};
             BRUSHOBJ bo{0x00FFFFFF, nullptr, 0};
             m_pEngine->Fn<decltype(&DrvLineTo)>(INDEX_DrvLineTo)(m_pScreen, three.Obj(), &bo, 5, 5, 299, 249,
                                                                  &bounds, 0x0707);
         }},
        {"polyline", QLVA_ORDER_POLYLINE, [&] { Stroke(polygon, nullptr, 0x00FFFF00, 0x0707); }},
        {"ellipse", QLVA_ORDER_ELLIPSE, [&] { Stroke(ellipse, nullptr, 0x0000FFFF, 0x0D0D); }},
        {"restored screen", QLVA_ORDER_SAVE_SCREEN, [&] { pfnSave(m_pScreen, SS_RESTORE, 1, &saved); }},
        {"text", QLVA_ORDER_TEXT,
         [&] {
             RECTL opaque{215, 250, 340, 264};   // around the string, as callers give it
             Text(str, raster, two.Obj(), &opaque, 0x00FFFFFF, 0x00400000);
         }},
    };
    disp_orders::Replayer *pReplay = nullptr;
    std::vector<uint8_t> before = Snapshot(pDev);
    // Works directly on before's memory, so that vector must keep its buffer for as long as replay
    // is used.
    disp_orders::Replayer replay(before.data(), 1024, 768, pDev->lDeltaScreen);
    pReplay = &replay;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.psz);
        // Kept apart because the replay changes before; it serves to show that the call drew
        // anything at all.
        std::vector<uint8_t> const was = before;
        c.call();
        std::vector<Order> const o = One();
        std::vector<uint32_t> const codes = Codes(o);
        // Looks for the code anywhere in the list, as bounds, repeats and cache orders may stand
        // around it.
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.uCode), codes.end());
        pReplay->Apply(o);
        std::vector<uint8_t> const after = Snapshot(pDev);
        EXPECT_NE(was, after) << "the call drew nothing";
        if (before != after)
        {
            size_t i = 0;
            while (before[i] == after[i])
                i++;
            // Turns the byte offset into a pixel: with a stride of 4096, byte 8200 is x 2, y 2.
            ADD_FAILURE() << "first difference at x " << (i % size_t(pDev->lDeltaScreen)) / 4 << " y "
                          << i / size_t(pDev->lDeltaScreen);
            // Starts the next case from the real screen, so one mismatch is not reported again.
            // Both vectors have the same size, so the copy stays in the buffer that replay draws
            // on.
            before = after;
        }
    }
}

} // namespace
