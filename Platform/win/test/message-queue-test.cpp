// Thread message queues.
#include <win/message-queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace win;

TEST(MessageQueueTest, PostNeedsAQueueAndKeepsOrderWithFilters)
{
    std::atomic<uint32_t> idThread{0};
    std::atomic<bool> fReady{false};
    std::atomic<bool> fPosted{false};
    std::thread worker([&] {
        idThread = GetCurrentThreadId();
        while (!fReady)
            std::this_thread::yield();
        MSG msg;
        EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE)); // creates the queue
        fPosted = true;
        while (fPosted)
            std::this_thread::yield();
        // A filtered get skips the other message; WM_QUIT always matches.
        ASSERT_EQ(1, GetMessage(&msg, nullptr, WM_USER, WM_USER));
        EXPECT_EQ(1u, msg.wParam);
        ASSERT_EQ(1, GetMessage(&msg, nullptr, WM_USER, WM_USER));
        EXPECT_EQ(2u, msg.wParam);
        EXPECT_EQ(0, GetMessage(&msg, nullptr, WM_USER, WM_USER));
        EXPECT_EQ(WM_QUIT, msg.message);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(WM_USER + 1, msg.message);
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    });
    while (!idThread)
        std::this_thread::yield();
    EXPECT_FALSE(PostThreadMessage(idThread, WM_USER, 0, 0)); // no queue yet
    fReady = true;
    while (!fPosted)
        std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessage(idThread, WM_USER + 1, 9, 0));
    EXPECT_TRUE(PostThreadMessage(idThread, WM_USER, 1, 0));
    EXPECT_TRUE(PostThreadMessage(idThread, WM_USER, 2, 0));
    EXPECT_TRUE(PostThreadMessage(idThread, WM_QUIT, 0, 0));
    fPosted = false;
    worker.join();
    EXPECT_FALSE(PostThreadMessage(idThread, WM_USER, 0, 0)); // the thread ended
}

TEST(MessageQueueTest, WaitEndsOnInputOrTimeout)
{
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(0, nullptr, false, 20, QS_ALLINPUT));
    EXPECT_EQ(WAIT_FAILED, MsgWaitForMultipleObjects(1, &msg, false, 0, QS_ALLINPUT));
    uint32_t const idSelf = GetCurrentThreadId();
    std::thread poster([idSelf] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostThreadMessage(idSelf, WM_USER, 0, 0);
    });
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, false, 30000, QS_ALLINPUT));
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(20));
    poster.join();
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}
