// Low-resolution timers: ticks in order on one thread, stop and restart, and no callback once
// destroy has returned.
#include <rt/err.h>
#include <rt/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace timertest {

// Drives real timers with callbacks that record what they see, while the test's own thread reads
// the record and judges it. The two threads share only atomics: countTick writes them on the
// timer's side and waitFor polls them. Each test keeps these counters on its stack, so the timer
// has to be gone before the test returns.
struct Ticks
{
    std::atomic<uint64_t> cTicks{0};
    std::atomic<uint64_t> iLastTick{0};
    std::atomic<int> cInside{0};
    std::atomic<bool> fOverlap{false};
    std::atomic<bool> fOutOfOrder{false};
};

void countTick(RTTIMERLR, void *pvUser, uint64_t iTick)
{
    auto *pTicks = static_cast<Ticks *>(pvUser);
    // fetch_add returns the value before the addition, so anything but 0 means another callback
    // has not yet reached the decrement at the end.
    if (pTicks->cInside.fetch_add(1) != 0)
        pTicks->fOverlap = true;
    // A 1 is accepted at any point because a restart numbers from 1: after tick 5, both 6 and 1
    // pass, while 7 sets the flag.
    if (iTick != pTicks->iLastTick + 1 && iTick != 1)
        pTicks->fOutOfOrder = true;
    pTicks->iLastTick = iTick;
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // long enough to overlap a 1 ms timer
    // Counted after the sleep and after iLastTick is stored, so a thread that sees the new count
    // also sees the number of that tick.
    pTicks->cTicks++;
    pTicks->cInside--;
}

bool waitFor(const std::atomic<uint64_t> &rValue, uint64_t uAtLeast)
{
    // Up to 2000 sleeps of 5 ms give a limit of about 10 seconds; the value is read once more
    // afterwards to decide the result.
    for (int i = 0; i < 2000 && rValue < uAtLeast; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rValue >= uAtLeast;
}

TEST(SyncTimerLR, TicksOneAtATimeStopRestartDestroy)
{
    Ticks ticks;
    RTTIMERLR hTimer = NIL_RTTIMERLR;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 1, countTick, &ticks), VINF_SUCCESS);
    ASSERT_TRUE(waitFor(ticks.cTicks, 5));
    EXPECT_FALSE(ticks.fOverlap);
    EXPECT_FALSE(ticks.fOutOfOrder);
    // No start came before this, so the refusal shows that creating the timer already set it
    // running.
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VERR_TIMER_ACTIVE);

    ASSERT_EQ(RTTimerLRStop(hTimer), VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStop(hTimer), VERR_TIMER_SUSPENDED);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a tick running at the stop ends
    uint64_t const cStopped = ticks.cTicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.cTicks, cStopped);

    // A restart numbers its ticks from 1 again.
    ASSERT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);
    // A restart leaves cTicks alone, so the target is counted from the value at the stop.
    ASSERT_TRUE(waitFor(ticks.cTicks, cStopped + 3));
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
    uint64_t const cDestroyed = ticks.cTicks;
    // Read straight after the destroy, without a sleep: the call itself must have waited for a
    // running callback.
    EXPECT_EQ(ticks.cInside, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks.cTicks, cDestroyed);
    EXPECT_FALSE(ticks.fOverlap);
    EXPECT_EQ(RTTimerLRDestroy(NIL_RTTIMERLR), VINF_SUCCESS);
}

TEST(SyncTimerLR, StartWithZeroWaitsOneInterval)
{
    Ticks ticks;
    RTTIMERLR hTimer = NIL_RTTIMERLR;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 200, countTick, &ticks), VINF_SUCCESS);
    ASSERT_EQ(RTTimerLRStop(hTimer), VINF_SUCCESS);
    ASSERT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);
    // 50 ms lies well inside the first 200 ms interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.cTicks, 0u); // not at once
    EXPECT_TRUE(waitFor(ticks.cTicks, 1));
    EXPECT_EQ(ticks.iLastTick, 1u);
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

void destroyFromCallback(RTTIMERLR hTimer, void *pvUser, uint64_t)
{
    RTTimerLRDestroy(hTimer);
    // Counts after the destroy, so a count of 1 proves that the call returned to the callback;
    // pvUser belongs to the test, not to the timer.
    static_cast<std::atomic<uint64_t> *>(pvUser)->fetch_add(1);
}

TEST(SyncTimerLR, DestroyFromItsOwnCallback)
{
    std::atomic<uint64_t> cCalls{0};
    RTTIMERLR hTimer = NIL_RTTIMERLR;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 1, destroyFromCallback, &cCalls), VINF_SUCCESS);
    ASSERT_TRUE(waitFor(cCalls, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cCalls, 1u);
}

TEST(SyncTimerLR, BadArguments)
{
    RTTIMERLR hTimer = NIL_RTTIMERLR;
    EXPECT_EQ(RTTimerLRCreate(&hTimer, 0, countTick, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTimerLRCreate(&hTimer, 1, nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTimerLRStart(NIL_RTTIMERLR, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRStop(NIL_RTTIMERLR), VERR_INVALID_HANDLE);
}

} // namespace timertest
