// Thread message queues and hidden windows of the guest window system as a worker thread uses
// them: a thread that owns hidden windows and runs work items posted to it by id, answering its
// windows' messages in between, until WM_QUIT.
#include <guestgl/winuser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr uint32_t kRunItem = 0x8001;

struct WorkItem
{
    void (*pfn)(WorkItem *pItem);
    HWND hWnd = nullptr;
    uint32_t idThread = 0;
};

std::atomic<uint32_t> g_idProcThread{ 0 };
std::atomic<int> g_cUserMessages{ 0 };

intptr_t workerWindowProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    g_idProcThread = GetCurrentThreadId();
    if (uMsg == WM_USER)
        g_cUserMessages++;
    if (uMsg == WM_DESTROY || uMsg == WM_CLOSE || uMsg == WM_NCHITTEST)
        return 0;
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

void createWindowItem(WorkItem *pItem)
{
    WNDCLASSA wc{};
    if (!GetClassInfoA(nullptr, "WorkerTestWindow", &wc))
    {
        wc = WNDCLASSA{ CS_OWNDC, workerWindowProc, nullptr, 0, "WorkerTestWindow" };
        EXPECT_NE(RegisterClassA(&wc), 0);
    }
    pItem->hWnd = CreateWindowExA(WS_EX_TOOLWINDOW, "WorkerTestWindow", "WorkerTestWindow",
                                  WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 320, 200, nullptr,
                                  nullptr, nullptr, nullptr);
    pItem->idThread = GetCurrentThreadId();
}

void destroyWindowItem(WorkItem *pItem)
{
    EXPECT_TRUE(DestroyWindow(pItem->hWnd));
}

/** The worker: its queue first, then ready; items run and are signalled until WM_QUIT. */
void workerMain(HANDLE hReady, std::atomic<uint32_t> *pidThread, int *piLastResult)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    *pidThread = GetCurrentThreadId();
    SetEvent(hReady);
    int iResult;
    while ((iResult = GetMessageW(&msg, nullptr, 0, 0)) != 0 && iResult != -1)
    {
        if (msg.message == kRunItem)
        {
            auto *pItem = reinterpret_cast<WorkItem *>(msg.lParam);
            pItem->pfn(pItem);
            SetEvent(hReady);
        }
        else
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    *piLastResult = iResult;
}

} // namespace

TEST(GuestGLThreadQueues, AWorkerOwnsHiddenWindowsAndRunsPostedItems)
{
    HANDLE hEvent = CreateEventA(nullptr, 0, 0, nullptr);
    std::atomic<uint32_t> idWorker{ 0 };
    int iLastResult = 42;
    std::thread worker(workerMain, hEvent, &idWorker, &iLastResult);
    ASSERT_EQ(WaitForSingleObject(hEvent, 60000), WAIT_OBJECT_0);
    ASSERT_NE(idWorker.load(), 0u);
    ASSERT_NE(idWorker.load(), GetCurrentThreadId());

    auto const runOnWorker = [&](WorkItem &item) {
        ASSERT_TRUE(PostThreadMessageA(idWorker, kRunItem, 0, reinterpret_cast<intptr_t>(&item)));
        ASSERT_EQ(WaitForSingleObject(hEvent, 60000), WAIT_OBJECT_0);
    };
    WorkItem create{ createWindowItem };
    runOnWorker(create);
    ASSERT_NE(create.hWnd, nullptr);
    EXPECT_EQ(create.idThread, idWorker.load());
    EXPECT_FALSE(IsWindowVisible(create.hWnd));
    RECT rc{};
    EXPECT_TRUE(GetClientRect(create.hWnd, &rc));
    EXPECT_EQ(rc.right, 320);
    EXPECT_EQ(rc.bottom, 200);
    HDC hdc = GetDC(create.hWnd);
    EXPECT_EQ(WindowFromDC(hdc), create.hWnd);

    // A second window finds the class registered; a message posted to a window is dispatched to
    // its procedure on the worker, and one sent is answered there too.
    WorkItem second{ createWindowItem };
    runOnWorker(second);
    ASSERT_NE(second.hWnd, nullptr);
    EXPECT_TRUE(PostMessageA(create.hWnd, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(second.hWnd, WM_NCHITTEST, 0, 0), 0);
    EXPECT_EQ(g_idProcThread.load(), idWorker.load());
    WorkItem destroy{ destroyWindowItem, second.hWnd };
    runOnWorker(destroy);   // after the posted message, in posting order
    EXPECT_EQ(g_cUserMessages.load(), 1);
    EXPECT_FALSE(guestgl::TestWindowExists(second.hWnd));

    destroy.hWnd = create.hWnd;
    runOnWorker(destroy);
    EXPECT_EQ(WindowFromDC(hdc), nullptr);
    ReleaseDC(nullptr, hdc);

    ASSERT_TRUE(PostThreadMessageA(idWorker, WM_QUIT, 0, 0));
    worker.join();
    EXPECT_EQ(iLastResult, 0);
    // The queue went with the thread.
    EXPECT_FALSE(PostThreadMessageA(idWorker, kRunItem, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    CloseHandle(hEvent);
    UnregisterClassA("WorkerTestWindow", nullptr);
}

TEST(GuestGLThreadQueues, PostsNeedAQueueAndGetsFilter)
{
    // A thread that never asked for a message has no queue.
    std::atomic<uint32_t> idIdle{ 0 };
    std::atomic<bool> fStop{ false };
    std::thread idle([&] {
        idIdle = GetCurrentThreadId();
        while (!fStop)
            std::this_thread::yield();
    });
    while (!idIdle)
        std::this_thread::yield();
    EXPECT_FALSE(PostThreadMessageA(idIdle, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    fStop = true;
    idle.join();

    MSG msg{};
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    HWND hGone = guestgl::TestCreateWindow(0, 0, 8, 8);
    guestgl::TestDestroyWindow(hGone);
    EXPECT_EQ(GetMessageW(&msg, hGone, 0, 0), -1);

    // Outside the range a message waits; WM_QUIT always matches and carries its exit code.
    uint32_t const idSelf = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(idSelf, WM_USER + 5, 1, 2));
    ASSERT_TRUE(PostThreadMessageA(idSelf, WM_USER + 1, 3, 4));
    EXPECT_EQ(GetMessageW(&msg, nullptr, WM_USER, WM_USER + 2), 1);
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.lParam, 4);
    EXPECT_EQ(msg.hwnd, nullptr);
    PostQuitMessage(7);
    EXPECT_EQ(GetMessageW(&msg, nullptr, WM_APP, WM_APP), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 5);

    // A get waits until another thread posts.
    std::thread poster([idSelf] { EXPECT_TRUE(PostThreadMessageA(idSelf, WM_USER + 9, 0, 0)); });
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 9);
    poster.join();
}

TEST(GuestGLThreadQueues, AGetWakesForTheThreadsTimers)
{
    WNDCLASSA wc{ 0, [](HWND, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, nullptr, 0, "TimerTestWindow" };
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND hWnd = CreateWindowExA(0, "TimerTestWindow", "", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(hWnd));
    ASSERT_EQ(SetTimer(hWnd, 5, 20, nullptr), 5u);
    MSG msg{};
    EXPECT_EQ(GetMessageW(&msg, hWnd, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    DestroyWindow(hWnd);
    UnregisterClassA("TimerTestWindow", nullptr);
}
