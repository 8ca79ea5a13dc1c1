// The platform's critical section: the lock count, recursion, exclusion, and waiters served in
// the order in which they began to wait.
#include <win/critical-section.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

long lockCount(win::CRITICAL_SECTION &CritSect)
{
    return __atomic_load_n(&CritSect.LockCount, __ATOMIC_ACQUIRE);
}

/** Waits (up to a minute) until the lock count leaves iFrom. */
bool waitForLockCountChange(win::CRITICAL_SECTION &CritSect, long iFrom)
{
    auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (lockCount(CritSect) == iFrom)
    {
        if (std::chrono::steady_clock::now() > tsEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(CriticalSection, LockCountAndRecursion)
{
    win::CRITICAL_SECTION CritSect;
    win::InitializeCriticalSection(&CritSect);
    EXPECT_EQ(lockCount(CritSect), -1);
    win::EnterCriticalSection(&CritSect);
    EXPECT_EQ(lockCount(CritSect), 0);
    win::EnterCriticalSection(&CritSect);
    EXPECT_EQ(lockCount(CritSect), 1);
    EXPECT_EQ(CritSect.RecursionCount, 2);
    win::LeaveCriticalSection(&CritSect);
    EXPECT_EQ(lockCount(CritSect), 0);

    // Another thread's leave is not the owner's: nothing changes.
    std::thread([&] { win::LeaveCriticalSection(&CritSect); }).join();
    EXPECT_EQ(lockCount(CritSect), 0);
    win::LeaveCriticalSection(&CritSect);
    EXPECT_EQ(lockCount(CritSect), -1);
    win::DeleteCriticalSection(&CritSect);
}

TEST(CriticalSection, WaitersEnterInArrivalOrderOneAtATime)
{
    constexpr int kcThreads = 24;
    win::CRITICAL_SECTION CritSect;
    win::InitializeCriticalSection(&CritSect);
    win::EnterCriticalSection(&CritSect);

    std::vector<int> aOrder;   // plain: only the section guards it
    std::atomic<int> cInside{0};
    bool fOverlap = false;
    std::vector<std::thread> aThreads;
    for (int i = 0; i < kcThreads; i++)
    {
        long const iBefore = lockCount(CritSect);
        aThreads.emplace_back([&, i] {
            win::EnterCriticalSection(&CritSect);
            if (cInside.fetch_add(1) != 0)
                fOverlap = true;
            aOrder.push_back(i);
            std::this_thread::yield();
            cInside.fetch_sub(1);
            win::LeaveCriticalSection(&CritSect);
        });
        ASSERT_TRUE(waitForLockCountChange(CritSect, iBefore));
        EXPECT_EQ(lockCount(CritSect), i + 1);
    }
    win::LeaveCriticalSection(&CritSect);
    for (std::thread &Thread : aThreads)
        Thread.join();

    EXPECT_FALSE(fOverlap);
    ASSERT_EQ(aOrder.size(), size_t(kcThreads));
    for (int i = 0; i < kcThreads; i++)
        EXPECT_EQ(aOrder[i], i);
    EXPECT_EQ(lockCount(CritSect), -1);
    win::DeleteCriticalSection(&CritSect);
}

} // namespace
