// The whole path in process: commands in video memory build a primary and a YUY2 overlay with a
// destination colour key; the overlay's draw into the off-screen context shows the converted video
// where the primary holds the key colour and the primary's own colours elsewhere.
#include "overlay-fixture.h"
#include "yuv-colours.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kKey = 0xff00ff, kDesktop = 0x406080;
constexpr int kY = 0x90, kU = 0x50, kV = 0xb0;

class ColorKey : public OverlayFixture
{
public:
    /** The guest's desktop in video memory, a key-coloured square at (16, 16)-(47, 47), shown by
     *  the guest's primary; its handle. */
    uint64_t desktopWithKeySquare()
    {
        OSMesaTestContext &gl = sharedContext();
        gl.fn<void(GLAPIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor")(0.0f, 0.0f, 0.0f, 0.0f);
        gl.fn<void(GLAPIENTRY *)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT);
        /* As the GL widgets set their contexts up. */
        gl.fn<void(GLAPIENTRY *)(GLenum)>("glEnable")(GL_TEXTURE_RECTANGLE);
        gl.fn<void(GLAPIENTRY *)(GLenum, GLint)>("glPixelStorei")(GL_UNPACK_ALIGNMENT, 1);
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

        EXPECT_EQ(run(writer.simple(QuilVHWACmd_Enable)), VINF_SUCCESS);
        writer.rewind(64 * 64 * 4);
        uint8_t *pb = writer.create(VhwaSurfaceDesc::primary32(64, 64));
        EXPECT_EQ(run(pb), VINF_SUCCESS);
        EXPECT_EQ(pOverlay->screen().primary()->address(), vram.data());
        return createdHandle(pb);
    }

    /** A 16 x 16 YUY2 overlay of one colour at the offset, keyed on uDstKey; its handle. */
    uint64_t video(uint32_t off, uint32_t uDstKey)
    {
        VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
        d.flags |= QUIL_VHWA_SD_CKDESTOVERLAY;
        d.dstOverlayKeyLow = d.dstOverlayKeyHigh = uDstKey;
        d.offset = off;
        uint8_t *pb = writer.create(d);
        EXPECT_EQ(run(pb), VINF_SUCCESS);
        uint64_t const uVideo = createdHandle(pb);
        EXPECT_EQ(run(writer.lock(uVideo, off)), VINF_SUCCESS);
        for (int i = 0; i < 16 * 16 / 2; ++i)
        {
            uint8_t *pbPair = vram.data() + off + 4 * i;
            pbPair[0] = kY, pbPair[1] = kU, pbPair[2] = kY, pbPair[3] = kV;
        }
        EXPECT_EQ(run(writer.unlock(uVideo)), VINF_SUCCESS);
        return uVideo;
    }

    /** Shows the overlay at the rectangle with its key as the destination override key. */
    int show(uint64_t uPrimary, uint64_t uVideo, const int32_t (&aDst)[4], uint32_t uKey)
    {
        int32_t const aSrc[4] = {0, 0, 16, 16};
        uint8_t *pb = writer.overlayUpdate(uPrimary, uVideo, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE, aDst,
                                           aSrc);
        VhwaCommandWriter::body(pb, 136).setU32(88, uKey);
        VhwaCommandWriter::body(pb, 136).setU32(92, uKey);
        return run(pb);
    }
};

TEST_F(ColorKey, OverlayShowsWhereThePrimaryHoldsTheKey)
{
    OSMesaTestContext &gl = sharedContext();
    uint64_t const uPrimary = desktopWithKeySquare();
    uint64_t const uVideo = video(1024 * 1024, kKey);
    ASSERT_EQ(show(uPrimary, uVideo, {8, 8, 40, 40}, kKey), VINF_SUCCESS);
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

/* Two overlays apart, each keyed on another colour, draw with the same program: each must draw
 * with its own key, and the desktop between them (inside the GL widget) is the primary's. */
TEST_F(ColorKey, TwoOverlaysWithTheirOwnKeysShareOneProgram)
{
    OSMesaTestContext &gl = sharedContext();
    uint64_t const uPrimary = desktopWithKeySquare();
    uint64_t const uOnKey = video(1024 * 1024, kKey), uOnDesktop = video(2 * 1024 * 1024, kDesktop);
    ASSERT_EQ(show(uPrimary, uOnKey, {8, 8, 40, 40}, kKey), VINF_SUCCESS);
    ASSERT_EQ(show(uPrimary, uOnDesktop, {48, 48, 60, 60}, kDesktop), VINF_SUCCESS);
    EXPECT_EQ(host.geometry, QRect(8, 8, 52, 52));
    EXPECT_TRUE(pOverlay->screen().drawPrimary());

    auto const at = [&gl](int x, int y) { return gl.pixel(x - 8, 59 - y); };
    uint32_t const uVideoRgb = expectedRgb(kY, kU, kV);
    struct
    {
        int x, y;
        uint32_t uExpected;
    } const aPoints[] = {
        {20, 20, uVideoRgb}, {36, 36, uVideoRgb}, /* the first over the key square */
        {10, 30, kDesktop},                       /* the first over the desktop: the primary */
        {50, 50, uVideoRgb}, {58, 58, uVideoRgb}, /* the second over the desktop */
        {55, 20, kDesktop},  {44, 44, kKey},      /* between them: the primary */
    };
    for (const auto &p : aPoints)
        EXPECT_TRUE(near(at(p.x, p.y), p.uExpected))
            << p.x << "," << p.y << ": " << std::hex << at(p.x, p.y) << " for " << p.uExpected;
}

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
