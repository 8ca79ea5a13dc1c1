// The overlay frame buffer on a real X server with Mesa's GL (run under xvfb-run): a stand-in
// view paints the guest's desktop from video memory, commands built in that memory make a YUY2
// overlay with a destination key, and a grab of the root window shows the converted video
// where the desktop holds the key colour and the desktop's own colours elsewhere; handed to a
// second view, the frame buffer moves its GL widget there and the same picture shows again.
#include "vhwa-commands.h"
#include "yuv-colours.h"

#include <overlay/QuilGLCaps.h>
#include <overlay/QuilOverlayFrameBuffer.h>
#include <overlay/QuilVHWASavedState.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int kcx = 128, kcy = 96;

struct ResizeStub
{
};

/** The view: its viewport paints the desktop picture from video memory. */
class ViewStub : public QAbstractScrollArea
{
public:
    ViewStub()
    {
        setFrameStyle(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    int contentsX() const { return 0; }
    int contentsY() const { return 0; }
    std::function<void()> onProcess;
    const QImage *pPicture = nullptr;

protected:
    bool event(QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Type(QUIL_VHWA_EVENT_PROCESS))
        {
            if (onProcess)
                onProcess();
            return true;
        }
        return QAbstractScrollArea::event(pEvent);
    }
    void paintEvent(QPaintEvent *pEvent) override
    {
        QPainter painter(viewport());
        if (pPicture)
            painter.drawImage(pEvent->rect().topLeft(), *pPicture, pEvent->rect());
    }
};

/** The image frame buffer's part the adapter builds on. */
class FrameBufferStub
{
public:
    explicit FrameBufferStub(ViewStub *) {}
    virtual ~FrameBufferStub() = default;
    virtual HRESULT NotifyUpdate(ULONG, ULONG, ULONG, ULONG) { return S_OK; }
    virtual HRESULT RequestResize(ULONG, ULONG, BYTE *, ULONG, ULONG, ULONG, ULONG, BOOL *) { return S_OK; }
    virtual HRESULT ProcessVHWACommand(BYTE *) { return E_FAIL; }
    virtual void applyResize(ResizeStub *) {}
    virtual void handleAccelCommandEvent(QEvent *) {}
    virtual void onViewportResized(QResizeEvent *) {}
    virtual void onViewportScrolled(int, int) {}
    virtual void attachView(ViewStub *) {}
    ULONG bufferPixelFormat() { return QUIL_VHWA_PIXEL_FORMAT_RGB2; }
    uint8_t *bufferAddress() { return s_pbVram; }
    ULONG bufferBitsPerPixel() { return 32; }
    ULONG bufferBytesPerLine() { return kcx * 4; }
    ULONG frameWidth() { return kcx; }
    ULONG frameHeight() { return kcy; }
    bool bufferUsesGuestVRAM() { return true; }

    static uint8_t *s_pbVram;
};
uint8_t *FrameBufferStub::s_pbVram = nullptr;

/** Registration always works; the stream is not used here. */
class SavedStateStub : public QuilVHWASavedStateIf
{
public:
    int putU32(void *, uint32_t) override { return 0; }
    int putS32(void *, int32_t) override { return 0; }
    int putU64(void *, uint64_t) override { return 0; }
    int putBool(void *, bool) override { return 0; }
    int getU32(void *, uint32_t *) override { return VERR_SSM_LOADED_TOO_MUCH; }
    int getS32(void *, int32_t *) override { return VERR_SSM_LOADED_TOO_MUCH; }
    int getU64(void *, uint64_t *) override { return VERR_SSM_LOADED_TOO_MUCH; }
    int getBool(void *, bool *) override { return VERR_SSM_LOADED_TOO_MUCH; }
    int registerExternal(void *, const char *, uint32_t, uint32_t, size_t, PFNLOAD, void *) override { return 0; }
};

bool pollFor(const std::function<bool()> &fn)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn())
    {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

TEST(OverlayFrameBuffer, RootGrabShowsTheVideoWhereTheDesktopHoldsTheKey)
{
    GuardedVram vram(4 * 1024 * 1024);
    FrameBufferStub::s_pbVram = vram.data();
    constexpr uint32_t kKey = 0xff00ff, kDesktop = 0x406080;
    constexpr int kY = 0x90, kU = 0x50, kV = 0xb0;
    auto *pu32Desktop = reinterpret_cast<uint32_t *>(vram.data());
    for (int y = 0; y < kcy; ++y)
        for (int x = 0; x < kcx; ++x)
            pu32Desktop[y * kcx + x] = x >= 32 && x < 96 && y >= 24 && y < 72 ? kKey : kDesktop;
    QImage const picture(vram.data(), kcx, kcy, kcx * 4, QImage::Format_RGB32);

    ViewStub view;
    view.pPicture = &picture;
    view.setGeometry(0, 0, kcx, kcy);
    view.show();
    ASSERT_TRUE(pollFor([&] { return view.viewport()->isVisible() && view.viewport()->size() == QSize(kcx, kcy); }));

    std::vector<uint8_t *> completed;
    SavedStateStub ssm;
    using FrameBuffer = QuilOverlayFrameBuffer<FrameBufferStub, ViewStub, ResizeStub>;
    FrameBuffer::Links links;
    links.complete = [&completed](uint8_t *pb) { completed.push_back(pb); };
    links.pSavedState = &ssm;
    FrameBuffer frameBuffer(&view, 0, links);
    view.onProcess = [&frameBuffer] { frameBuffer.handleAccelCommandEvent(nullptr); };

    auto const run = [&](uint8_t *pb) {
        frameBuffer.ProcessVHWACommand(pb);
        EXPECT_TRUE(pollFor([&] { return std::find(completed.begin(), completed.end(), pb) != completed.end(); }));
        return vhwaResult(pb);
    };
    std::vector<uint8_t> construct(QUIL_VHWA_HDR_SIZE + 24, 0);
    QuilVHWABody(construct.data(), construct.size()).setU32(0, QuilVHWACmd_HostConstruct);
    uint8_t *pbVram = vram.data();
    std::memcpy(construct.data() + QUIL_VHWA_HDR_SIZE + 8, &pbVram, sizeof(pbVram));
    QuilVHWABody(construct.data(), construct.size()).setU32(QUIL_VHWA_HDR_SIZE + 16, vram.size());
    ASSERT_EQ(run(construct.data()), VINF_SUCCESS);

    VhwaCommandWriter writer(vram, kcx * kcy * 4);
    ASSERT_EQ(run(writer.simple(QuilVHWACmd_Enable)), VINF_SUCCESS);
    uint8_t *pb = writer.create(VhwaSurfaceDesc::primary32(kcx, kcy));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uPrimary = VhwaCommandWriter::body(pb, 120).u64(104);
    /* A YUY2 overlay of cx by cy at offVram of the video memory, keyed on uKey and filled with
     * the test colour; its handle. */
    auto const makeOverlay = [&](int cx, int cy, uint32_t uKey, uint32_t offVram) {
        VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, cx, cy);
        d.flags |= QUIL_VHWA_SD_CKDESTOVERLAY;
        d.dstOverlayKeyLow = d.dstOverlayKeyHigh = uKey;
        d.offset = offVram;
        uint8_t *pbCreate = writer.create(d);
        EXPECT_EQ(run(pbCreate), VINF_SUCCESS);
        uint64_t const uSurface = VhwaCommandWriter::body(pbCreate, 120).u64(104);
        EXPECT_EQ(run(writer.lock(uSurface, offVram)), VINF_SUCCESS);
        for (int i = 0; i < cx * cy / 2; ++i)
        {
            uint8_t *pbPair = vram.data() + offVram + 4 * i;
            pbPair[0] = kY, pbPair[1] = kU, pbPair[2] = kY, pbPair[3] = kV;
        }
        EXPECT_EQ(run(writer.unlock(uSurface)), VINF_SUCCESS);
        return uSurface;
    };
    /* Shows the overlay at aDst with the destination key uKey. */
    auto const showOverlay = [&](uint64_t uSurface, const int32_t *paDst, const int32_t *paSrc, uint32_t uKey) {
        uint8_t *pbUpdate =
            writer.overlayUpdate(uPrimary, uSurface, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE, paDst, paSrc);
        VhwaCommandWriter::body(pbUpdate, 136).setU32(88, uKey);
        VhwaCommandWriter::body(pbUpdate, 136).setU32(92, uKey);
        return run(pbUpdate);
    };
    uint64_t const uVideo = makeOverlay(32, 32, kKey, 1024 * 1024);
    ASSERT_FALSE(HasFailure());
    /* The overlay at (16, 16)-(79, 63): partly over the key square (32, 24)-(95, 71). */
    int32_t const aDst[4] = {16, 16, 80, 64}, aSrc[4] = {0, 0, 32, 32};
    ASSERT_EQ(showOverlay(uVideo, aDst, aSrc, kKey), VINF_SUCCESS);
    ASSERT_NE(frameBuffer.host().glWidget(), nullptr);
    EXPECT_TRUE(pollFor([&] { return frameBuffer.host().glWidget()->isVisible(); }));
    EXPECT_EQ(frameBuffer.host().glWidget()->geometry(), QRect(16, 16, 64, 48));

    uint32_t const uVideoRgb = expectedRgb(kY, kU, kV);
    struct Point
    {
        int x, y;
        uint32_t uExpected;
    };
    std::vector<Point> points = {
        {50, 40, uVideoRgb}, {70, 55, uVideoRgb},   /* overlay over the key */
        {20, 20, kDesktop},  {24, 50, kDesktop},    /* overlay over the desktop colour */
        {5, 5, kDesktop},    {90, 68, kKey},        /* outside the overlay */
    };
    /* The points at the view's viewport on a root grab, all within 2 per channel. */
    auto const expectShown = [&](ViewStub &shown) {
        QImage grab;
        bool const fShown = pollFor([&] {
            grab = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QPoint const origin = shown.viewport()->mapToGlobal(QPoint(0, 0));
            return std::all_of(points.begin(), points.end(), [&](const Point &p) {
                return near(grab.pixel(origin.x() + p.x, origin.y() + p.y) & 0xffffff, p.uExpected);
            });
        });
        QPoint const origin = shown.viewport()->mapToGlobal(QPoint(0, 0));
        for (const Point &p : points)
            EXPECT_TRUE(near(grab.pixel(origin.x() + p.x, origin.y() + p.y) & 0xffffff, p.uExpected))
                << p.x << "," << p.y << ": " << std::hex << (grab.pixel(origin.x() + p.x, origin.y() + p.y) & 0xffffff)
                << " for " << p.uExpected;
        EXPECT_TRUE(fShown);
    };
    expectShown(view);

    /* A change of mode: the frame buffer lets go of its view before the view goes, and its GL
     * widget leaves that viewport; the next view takes the frame buffer with the widget and its
     * context, and the same overlay shows there. */
    QWidget *pWidget = frameBuffer.host().glWidget();
    frameBuffer.attachView(nullptr);
    EXPECT_EQ(pWidget->parentWidget(), nullptr);
    view.hide();
    ViewStub next;
    next.pPicture = &picture;
    next.setGeometry(200, 100, kcx, kcy);
    next.show();
    ASSERT_TRUE(pollFor([&] { return next.viewport()->isVisible() && next.viewport()->size() == QSize(kcx, kcy); }));
    next.onProcess = [&frameBuffer] { frameBuffer.handleAccelCommandEvent(nullptr); };
    frameBuffer.attachView(&next);
    ASSERT_EQ(frameBuffer.host().glWidget(), pWidget);
    EXPECT_EQ(pWidget->parentWidget(), next.viewport());
    frameBuffer.onViewportResized(nullptr);
    EXPECT_TRUE(pollFor([&] { return pWidget->isVisible(); }));
    EXPECT_EQ(pWidget->geometry(), QRect(16, 16, 64, 48));
    expectShown(next);

    /* A second overlay apart from the first, keyed on the desktop's colour: the GL widget covers
     * both, each overlay shows with its own key, and the desktop between them is drawn by GL from
     * the primary, in the widget's own context (where rectangle textures must be on, or the
     * primary comes out in plain white). */
    uint64_t const uVideo2 = makeOverlay(16, 16, kDesktop, 2 * 1024 * 1024);
    ASSERT_FALSE(HasFailure());
    int32_t const aDst2[4] = {100, 72, 120, 92}, aSrc2[4] = {0, 0, 16, 16};
    ASSERT_EQ(showOverlay(uVideo2, aDst2, aSrc2, kDesktop), VINF_SUCCESS);
    EXPECT_TRUE(pollFor([&] { return pWidget->isVisible() && pWidget->geometry() == QRect(16, 16, 104, 76); }))
        << pWidget->geometry().x() << "," << pWidget->geometry().y() << " " << pWidget->geometry().width() << "x"
        << pWidget->geometry().height();
    points.push_back({110, 82, uVideoRgb}); /* the second overlay over the desktop */
    points.push_back({100, 30, kDesktop});  /* between the two */
    points.push_back({60, 80, kDesktop});
    expectShown(next);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    RTR3Init();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
