// The frame buffer's two hot paths. Painting a full 1920 x 1080 update through the view against
// a plain QPainter::drawImage of the same picture (goal: within 1.3 times), and 10,000 small
// NotifyUpdate calls with their repaint events handled against posting and handling 10,000
// empty events (the cost of the hand-over itself).
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIFrameBufferQImage.h>
#include <vmwindow/UIMachineView.h>

#include <globals/QuilGlobal.h>

#include "fake-api.h"

#include <rt/initterm.h>

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int g_cxPaintBench = 1920;
constexpr int g_cyPaintBench = 1080;

/** A view without a console that takes resizes at once. */
class BenchView : public UIMachineView
{
public:
    // Runs the preparation steps that a view needs before it can paint: the viewport first, then
    // the frame buffer, then the common part. With a null console there is no machine to report a
    // state, so the Running state is handed straight to the slot.
    BenchView() : UIMachineView(nullptr, CConsole(), 0)
    {
        prepareViewport();
        prepareFrameBuffer();
        prepareCommon();
        resize(g_cxPaintBench, g_cyPaintBench);
        sltMachineStateChanged(KMachineState_Running);
    }
    ~BenchView() override { cleanupFrameBuffer(); }
};

void BM_PaintThroughView(benchmark::State &state)
{
    BenchView view;
    // 1920 * 1080 * 4 = 8,294,400 bytes. The cast makes the whole product size_t arithmetic.
    std::vector<uint8_t> vram(size_t(g_cxPaintBench) * g_cyPaintBench * 4, 0x5a);
    UIResizeEvent resize(FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, g_cxPaintBench * 4, g_cxPaintBench,
                         g_cyPaintBench);
    // Applied directly instead of being posted, so the event may live on the stack and the new
    // size holds before the loop starts.
    view.frameBuffer()->applyResize(&resize);
    QImage target(g_cxPaintBench, g_cyPaintBench, QImage::Format_RGB32);
    for (auto _ : state)
        view.viewport()->render(&target);
}
BENCHMARK(BM_PaintThroughView)->Unit(benchmark::kMillisecond);

void BM_PlainDrawImage(benchmark::State &state)
{
    std::vector<uint8_t> vram(size_t(g_cxPaintBench) * g_cyPaintBench * 4, 0x5a);
    // Wraps the buffer without copying it, so vram must outlive the image. Source and target share
    // one format, which keeps pixel conversion out of the baseline.
    QImage const source(vram.data(), g_cxPaintBench, g_cyPaintBench, g_cxPaintBench * 4, QImage::Format_RGB32);
    QImage target(g_cxPaintBench, g_cyPaintBench, QImage::Format_RGB32);
    for (auto _ : state)
    {
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), source);
    }
}
BENCHMARK(BM_PlainDrawImage)->Unit(benchmark::kMillisecond);

void BM_NotifyUpdates(benchmark::State &state)
{
    BenchView view;
    for (auto _ : state)
    {
        // The remainders keep the 16 x 16 rectangles within 1920 x 1080: the furthest edges are
        // 1899 + 16 = 1915 and 999 + 16 = 1015.
        for (ULONG i = 0; i < 10000; ++i)
            view.frameBuffer()->NotifyUpdate(i % 1900, i % 1000, 16, 16);
        // Empties the view's queue within the timed pass, so events do not pile up from one pass
        // to the next.
        QCoreApplication::sendPostedEvents(&view);
    }
}
BENCHMARK(BM_NotifyUpdates)->Unit(benchmark::kMillisecond);

void BM_PostEmptyEvents(benchmark::State &state)
{
    QObject receiver;
    for (auto _ : state)
    {
        // postEvent takes ownership and deletes the event after delivery, hence a heap allocation
        // per event, which is part of the measured cost.
        for (int i = 0; i < 10000; ++i)
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver);
    }
}
BENCHMARK(BM_PostEmptyEvents)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, because the platform plugin is chosen there;
    // offscreen needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    // Drops the creation reference; the wrapper held by QuilGlobal keeps the object alive.
    pRoot->Release();
    QApplication app(argc, argv);
    if (!QuilGlobal::instance().isReady())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
