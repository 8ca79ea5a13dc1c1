// The display's threads calling the frame buffer while the GUI thread resizes, paints and
// changes the guest size limit (run under ThreadSanitizer).
#include "view-fixture.h"

#include <atomic>
#include <thread>

namespace framebufferthreadstest {

using vmwindowtest::TestView;
using vmwindowtest::ViewTest;

class FrameBufferThreadsTest : public ViewTest
{
};

TEST_F(FrameBufferThreadsTest, DisplayThreadsAndTheGuiThreadShareNoUnguardedState)
{
    TestView view(console(), 0);
    UIFrameBuffer *pFb = view.frameBuffer();
    std::vector<uint8_t> vram(4096 * 768);
    std::atomic<int> cRunning{2};
    std::atomic<int> cSupported{0};
    std::vector<std::thread> threads;
    for (int iThread = 0; iThread < 2; ++iThread)
        threads.emplace_back([&, iThread] {
            for (int i = 0; i < 300; ++i)
            {
                BOOL f = FALSE;
                ULONG cx = 0;
                LONG64 llWinId = 0;
                pFb->Lock();
                pFb->NotifyUpdate(ULONG(i % 100), 0, 8, 8);
                pFb->Unlock();
                pFb->get_Width(&cx);
                pFb->get_WinId(&llWinId);
                pFb->VideoModeSupported(1024, 768, 32, &f);
                cSupported += f;
                if (iThread == 0 && i % 50 == 0)
                    pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 4096, 1024, 768, &f);
            }
            --cRunning;
        });
    /* The GUI thread resizes, paints and moves the limit for as long as the display's threads call. */
    for (int i = 0; cRunning > 0 || i < 20; ++i)
    {
        view.setRequestedGuestSize(QSize(800 + i % 200, 600));
        QCoreApplication::processEvents();
        view.viewport()->grab(QRect(0, 0, 16, 16));
    }
    for (std::thread &t : threads)
        t.join();
    QCoreApplication::processEvents();
    EXPECT_GT(view.cResizes, 0);
    EXPECT_EQ(pFb->frameWidth(), 1024u);
}

} // namespace framebufferthreadstest
