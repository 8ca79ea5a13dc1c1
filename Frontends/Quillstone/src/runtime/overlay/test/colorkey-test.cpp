// The whole path in process: commands in video memory build a primary and a YUY2 overlay with a
// destination colour key; the overlay's draw into the off-screen context shows the converted video
// where the primary holds the key colour and the primary's own colours elsewhere.
#include "overlay-fixture.h"
#include "yuv-colours.h"

#include <algorithm>
#include <cmath>

namespace {

using ColorKey = OverlayFixture;

TEST_F(ColorKey, OverlayShowsWhereThePrimaryHoldsTheKey)
{
    OSMesaTestContext &gl = sharedContext();
    gl.fn<void(GLAPIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor")(0.0f, 0.0f, 0.0f, 0.0f);
    gl.fn<void(GLAPIENTRY *)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT);
    /* As the shared GL widget sets its context up. */
    gl.fn<void(GLAPIENTRY *)(GLenum)>("glEnable")(GL_TEXTURE_RECTANGLE);
    gl.fn<void(GLAPIENTRY *)(GLenum, GLint)>("glPixelStorei")(GL_UNPACK_ALIGNMENT, 1);

    constexpr uint32_t kKey = 0xff00ff, kDesktop = 0x406080;
    constexpr int kY = 0x90, kU = 0x50, kV = 0xb0;
    /* The guest's desktop in video memory: a key-coloured square at (16, 16)-(47, 47). */
    auto *pu32Desktop = reinterpret_cast<uint32_t *>(vram.data());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pu32Desktop[y * 64 + x] = x >= 16 && x < 48 && y >= 16 && y < 48 ? kKey : kDesktop;
    construct();
    QuilVHWAResizeInfo info;
    info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
    info.bitsPerPixel = 32;
    info.bytesPerLine = 256;
    info.width = info.height = 64;
    info.vram = vram.data();
    info.usesGuestVram = true;
    pOverlay->onResizeEvent(info, 0, 0);

    ASSERT_EQ(run(writer.simple(QuilVHWACmd_Enable)), VINF_SUCCESS);
    writer.rewind(64 * 64 * 4);
    uint8_t *pb = writer.create(VhwaSurfaceDesc::primary32(64, 64));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uPrimary = createdHandle(pb);
    ASSERT_EQ(pOverlay->screen().primary()->address(), vram.data());

    uint32_t const offVideo = 1024 * 1024;
    VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
    d.flags |= QUIL_VHWA_SD_CKDESTOVERLAY;
    d.dstOverlayKeyLow = d.dstOverlayKeyHigh = kKey;
    d.offset = offVideo;
    pb = writer.create(d);
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uVideo = createdHandle(pb);

    ASSERT_EQ(run(writer.lock(uVideo, offVideo)), VINF_SUCCESS);
    for (int i = 0; i < 16 * 16 / 2; ++i)
    {
        uint8_t *pbPair = vram.data() + offVideo + 4 * i;
        pbPair[0] = kY, pbPair[1] = kU, pbPair[2] = kY, pbPair[3] = kV;
    }
    ASSERT_EQ(run(writer.unlock(uVideo)), VINF_SUCCESS);
    int32_t const aDst[4] = {8, 8, 40, 40}, aSrc[4] = {0, 0, 16, 16};
    /* Shown with the key as its destination override key. */
    pb = writer.overlayUpdate(uPrimary, uVideo, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE, aDst, aSrc);
    VhwaCommandWriter::body(pb, 136).setU32(88, kKey);
    VhwaCommandWriter::body(pb, 136).setU32(92, kKey);
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    EXPECT_TRUE(pOverlay->overlaysActive());
    EXPECT_EQ(host.geometry, QRect(8, 8, 32, 32));
    EXPECT_GE(host.cSwaps, 1);

    /* The GL widget covers the overlay's rectangle; in the context's buffer (origin bottom left)
     * the desktop point (x, y) is at (x - 8, 39 - y). */
    auto const at = [&gl](int x, int y) { return gl.pixel(x - 8, 39 - y); };
    uint32_t const uVideoRgb = expectedRgb(kY, kU, kV);
    for (auto [x, y] : {std::pair{20, 20}, std::pair{30, 36}, std::pair{36, 24}})
        EXPECT_TRUE(near(at(x, y), uVideoRgb)) << x << "," << y << ": " << std::hex << at(x, y) << " for " << uVideoRgb;
    for (auto [x, y] : {std::pair{8, 8}, std::pair{12, 30}, std::pair{30, 12}})
        EXPECT_TRUE(near(at(x, y), kDesktop)) << x << "," << y << ": " << std::hex << at(x, y);
}

} // namespace

namespace {

TEST_F(ColorKey, UpdatesUnderTheOverlayAreLeftToItAndScrollingMovesTheWidget)
{
    uint64_t const uPrimary = startWithPrimary();
    uint8_t *pb = writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    int32_t const aDst[4] = {8, 8, 40, 40}, aSrc[4] = {0, 0, 16, 16};
    ASSERT_EQ(run(writer.overlayUpdate(uPrimary, createdHandle(pb), QUIL_VHWA_OVER_SHOW, aDst, aSrc)), VINF_SUCCESS);
    ASSERT_TRUE(host.fVisible);
    QuilVHWASurfaceBase *pPrimary = pOverlay->screen().primary();
    pPrimary->dirty().clear();
    host.repaints.clear();

    /* Under the visible overlay: the primary is marked dirty (and loaded by the pass's draw),
     * the view is not repainted. */
    pOverlay->postUpdateRect(10, 12, 4, 4);
    deliver();
    EXPECT_TRUE(host.repaints.empty());
    EXPECT_EQ(pPrimary->dirty().rect, QRect(10, 12, 4, 4));
    /* Beside it: the view repaints the pending rectangle, which now reaches beyond the overlay. */
    pOverlay->postUpdateRect(44, 2, 4, 4);
    deliver();
    ASSERT_EQ(host.repaints.size(), 1u);
    EXPECT_EQ(host.repaints.back(), QRect(10, 12, 4, 4).united(QRect(44, 2, 4, 4)));

    /* Scrolled by (4, 2): the widget follows in viewport coordinates. */
    pOverlay->setContentOffset(4, 2);
    pOverlay->updateViewport();
    EXPECT_EQ(host.geometry, QRect(4, 6, 32, 32));
    EXPECT_TRUE(host.fVisible);
    EXPECT_EQ(pOverlay->screen().viewport(), QRect(8, 8, 32, 32));
}

} // namespace
