// Event semaphores, the wait flags, and the runtime's alert.
#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "../common/misc/semwait-internal.h"
#include "../common/misc/thread-internal.h"
#include "../r3/posix/semevent-core.h"
#include "../r3/posix/semevent-internal.h"
#include "../r3/posix/waitblock.h"
#include "sync-test-util.h"

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace {

// Checks the wait flags and their time-out arithmetic as pure functions, then the auto-reset and
// manual-reset events with real threads. The threaded tests mostly hold back a signal or alert
// until the waiter count shows the other thread queued, so the order of events does not depend on
// scheduling luck. Alerts are sent to waiting threads to tell no-resume waits, which end, from
// resuming ones, which carry on. The last two tests go below the event handles, to the descriptor
// that makes an alert visible to poll and to the event core with its watch phase.
TEST(SyncWaitFlags, Validation)
{
    struct Case { uint32_t fFlags; bool fValid; };
    // The rows give the bits their roles: 0x01 relative, 0x02 absolute, 0x04 nanoseconds, 0x08
    // milliseconds, 0x10 indefinite, 0x20 no-resume, 0x40 resume. A valid set has exactly one
    // resume bit and, unless indefinite, one unit and one of relative or absolute. 0x29 is 0x20 +
    // 0x08 + 0x01, a no-resume relative wait in milliseconds. 0x80 is refused even beside a valid
    // indefinite set.
    static const Case s_aCases[] = {
        { 0x10, false },                 // no resume bit
        { 0x70, false },                 // both resume bits
        { 0x29 | 0x02, false },          // relative and absolute
        { 0x80, false },
        { 0x80 | 0x30, false },
        { 0x21, false },                 // no unit
        { 0x2D, false },                 // both units
        { 0x28, false },                 // neither relative nor absolute
        { 0x30, true },
        { 0x50, true },
        { 0x3F, true },                  // indefinite: the other bits are not looked at
        { 0x29, true },
        { 0x49, true },
        { 0x26, true },
        { 0x45, true },
    };
    for (const Case &c : s_aCases)
        EXPECT_EQ(rtSemWaitFlagsAreValid(c.fFlags), c.fValid) << std::hex << c.fFlags;
}

TEST(SyncWaitFlags, TimeoutConversion)
{
    // Rounds to the nearest millisecond, with half going up.
    EXPECT_EQ(rtSemWaitNsToMs(1499999), 1u);
    EXPECT_EQ(rtSemWaitNsToMs(1500000), 2u);
    EXPECT_EQ(rtSemWaitNsToMs(0), 0u);
    // The largest inputs must not wrap while rounding. Adding half a millisecond to
    // 0xFFFFFFFFFFF85EDF gives exactly UINT64_MAX; adding it to UINT64_MAX would wrap to 499999
    // and turn a huge wait into 0 ms.
    EXPECT_EQ(rtSemWaitNsToMs(UINT64_C(0xFFFFFFFFFFF85EDE)), UINT64_C(18446744073709));
    EXPECT_EQ(rtSemWaitNsToMs(UINT64_C(0xFFFFFFFFFFF85EDF)), UINT64_C(18446744073709));
    EXPECT_EQ(rtSemWaitNsToMs(UINT64_MAX), UINT64_C(18446744073709));

    struct Case { uint32_t fFlags; uint64_t uTimeout; uint32_t cMillies; uint64_t uDeadline; };
    // The current time is passed in, so the expected deadlines are exact and do not depend on the
    // real clock.
    constexpr uint64_t uNow = 1000000;
    // A relative wait that resumes needs a deadline, so that it can work out the time left after
    // an interruption: 0x49 with 100 gives uNow + 100. An absolute wait keeps its deadline in the
    // no-resume form too. 0xFFFFFFFF ms already counts as no limit, which makes 0xFFFFFFFE the
    // longest bounded wait. In the last row, (uNow + 3) * 1000000 ns is uNow + 3 ms, so 3 ms are
    // left.
    static const Case s_aCases[] = {
        { 0x30, 5, RT_INDEFINITE_WAIT, UINT64_MAX },
        { 0x29, 100, 100, UINT64_MAX },                            // no-resume: no deadline
        { 0x49, 100, 100, uNow + 100 },
        { 0x25, 1499999, 1, UINT64_MAX },
        { 0x45, 1500000, 2, uNow + 2 },
        { 0x25, UINT64_MAX, RT_INDEFINITE_WAIT, UINT64_MAX },      // beyond 32 bits: no limit
        { 0x29, 0xFFFFFFFF, RT_INDEFINITE_WAIT, UINT64_MAX },
        { 0x29, 0xFFFFFFFE, 0xFFFFFFFE, UINT64_MAX },
        { 0x2A, uNow - 1, 0, uNow - 1 },                           // absolute, passed: poll once
        { 0x2A, uNow + 250, 250, uNow + 250 },
        { 0x26, (uNow + 3) * 1000000, 3, uNow + 3 },
    };
    for (const Case &c : s_aCases)
    {
        RTSEMWAITTIMEOUT const Wait = rtSemWaitTimeout(c.fFlags, c.uTimeout, uNow);
        EXPECT_EQ(Wait.cMillies, c.cMillies) << std::hex << c.fFlags << " " << c.uTimeout;
        EXPECT_EQ(Wait.uDeadlineMs, c.uDeadline) << std::hex << c.fFlags << " " << c.uTimeout;
    }
}

TEST(SyncEvent, CreateFlagsAndBadHandles)
{
    RTSEMEVENT hEvent = NIL_RTSEMEVENT;
    EXPECT_EQ(RTSemEventCreateEx(&hEvent, 0x2, NIL_RTLOCKVALCLASS, nullptr), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSemEventCreateEx(&hEvent, 0x5, NIL_RTLOCKVALCLASS, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    RTSEMEVENTMULTI hMulti = NIL_RTSEMEVENTMULTI;
    EXPECT_EQ(RTSemEventMultiCreateEx(&hMulti, 2, NIL_RTLOCKVALCLASS, nullptr), VERR_INVALID_PARAMETER);
    // Destroying a nil handle succeeds, unlike destroying the bad handles below.
    EXPECT_EQ(RTSemEventDestroy(NIL_RTSEMEVENT), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(NIL_RTSEMEVENTMULTI), VINF_SUCCESS);

    FakeHandle DeadEvent(UINT32_C(0xE69FEEEF));
    FakeHandle DeadMulti(UINT32_C(0xE6DFFEFD));
    // An unaligned address, the highest address, the first one past a 47-bit user address space,
    // and readable memory that holds no live event. Following one of the first three pointers
    // would fault, so they must be refused by their value alone.
    std::vector<uintptr_t> aBad = { 1, ~uintptr_t(0), uintptr_t(1) << 47,
                                    reinterpret_cast<uintptr_t>(DeadEvent.au32) };
    for (uintptr_t uBad : aBad)
    {
        auto hBad = reinterpret_cast<RTSEMEVENT>(uBad);
        EXPECT_EQ(RTSemEventSignal(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventWait(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventWaitNoResume(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventDestroy(hBad), VERR_INVALID_HANDLE);
    }
    // Only the last entry depends on the kind of event; the three bad addresses serve both loops.
    aBad.back() = reinterpret_cast<uintptr_t>(DeadMulti.au32);
    for (uintptr_t uBad : aBad)
    {
        auto hBad = reinterpret_cast<RTSEMEVENTMULTI>(uBad);
        EXPECT_EQ(RTSemEventMultiSignal(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventMultiReset(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventMultiWait(hBad, 0), VERR_INVALID_HANDLE);
        // The handle is checked before the flags.
        EXPECT_EQ(RTSemEventMultiWaitEx(hBad, 0x80, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventMultiDestroy(hBad), VERR_INVALID_HANDLE);
    }
}

TEST(SyncEvent, AutoResetReleasesTheOldestWaiterOnly)
{
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VINF_SUCCESS);     // the signal waited for us
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT);     // and reset itself

    // Starts at -1 so that a release by either thread shows; each thread stores its own number
    // after its wait returns.
    std::atomic<int> iReleased{-1};
    TestThread First([&] { int rc = RTSemEventWait(hEvent, RT_INDEFINITE_WAIT); iReleased = 0; return rc; });
    // First must be queued before Second starts. Otherwise the two could arrive in either order
    // and the check for the oldest waiter would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return rtSemEventWaiterCount(hEvent) == 1; }));
    TestThread Second([&] { int rc = RTSemEventWait(hEvent, RT_INDEFINITE_WAIT); iReleased = 1; return rc; });
    ASSERT_TRUE(waitUntil([&] { return rtSemEventWaiterCount(hEvent) == 2; }));
    EXPECT_EQ(RTThreadGetState(First.handle()), RTTHREADSTATE_EVENT);
    EXPECT_EQ(RTThreadGetReallySleeping(First.handle()), RTTHREADSTATE_EVENT);

    EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
    EXPECT_EQ(First.join(), VINF_SUCCESS);
    EXPECT_EQ(iReleased.load(), 0);
    // Second still being queued shows that one signal released one waiter.
    EXPECT_EQ(rtSemEventWaiterCount(hEvent), 1u);
    EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
    EXPECT_EQ(Second.join(), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SyncEvent, ManualResetReleasesAllUntilReset)
{
    RTSEMEVENTMULTI hEvent;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvent), VINF_SUCCESS);
    {
        TestThread A([&] { return RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT); });
        TestThread B([&] { return RTSemEventMultiWaitEx(hEvent, 0x30, 1); });   // 0x30: no limit
        ASSERT_TRUE(waitUntil([&] { return rtSemEventMultiWaiterCount(hEvent) == 2; }));
        EXPECT_EQ(RTSemEventMultiSignal(hEvent), VINF_SUCCESS);
        EXPECT_EQ(A.join(), VINF_SUCCESS);
        EXPECT_EQ(B.join(), VINF_SUCCESS);
    }
    // The signal outlasts the two waiters it released; only the reset below clears it.
    EXPECT_EQ(RTSemEventMultiWait(hEvent, 0), VINF_SUCCESS);
    // The deadline has already passed, but a set event still satisfies the single poll.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x2A, RTTimeSystemMilliTS() - 1), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiReset(hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiWait(hEvent, 0), VERR_TIMEOUT);
    // An absolute deadline in the past polls once.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x2A, RTTimeSystemMilliTS() - 1), VERR_TIMEOUT);
    // With a live handle the flags are what gets refused: 0x70 carries both resume bits.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x70, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);
}

TEST(SyncEvent, ASignalRacingATimeOutIsTakenOnceAndNeverLost)
{
    // A signal that comes as a short wait times out either ends the wait or stays in the event,
    // never both and never neither; and a release that reached a waiter as it timed out does not
    // end the same thread's next wait early.
    constexpr int kcRounds = 1000;
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    // Handshake for a round: iGo = i lets the waiter start round i, and iDone = i says that its
    // result is in rcWait. The waiter stores rcWait first, so whoever sees iDone reads the result
    // of the same round.
    std::atomic<int> iGo{-1}, iDone{-1}, rcWait{VERR_INTERNAL_ERROR};
    {
        TestThread Waiter([&] {
            for (int i = 0; i < kcRounds; i++)
            {
                while (iGo.load() < i)
                    RTThreadYield();
                rcWait = RTSemEventWait(hEvent, 1);
                iDone = i;
            }
            return VINF_SUCCESS;
        });
        for (int i = 0; i < kcRounds; i++)
        {
            iGo = i;
            // Around the waiter's time-out of 1 ms, in steps of 1 us, and now and then at once.
            uint64_t const uStart = RTTimeNanoTS(), cNsDelay = i % 10 ? 900000 + uint64_t(i % 250) * 1000 : 0;
            // Round 7 signals after 907 us and round 249 after 1149 us, on either side of the
            // time-out; round 250, like every tenth, signals without delay.
            while (RTTimeNanoTS() - uStart < cNsDelay)
                RTThreadYield();
            EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
            // The waiter must be finished before this thread polls the event itself, or the poll
            // could take a signal the waiter was still due.
            ASSERT_TRUE(waitUntil([&] { return iDone.load() == i; })) << "round " << i;
            // After a time-out the signal must still be in the event, and this poll consumes it.
            // After a success the waiter has consumed it. Both ways the event is now empty, which
            // the poll below confirms and the next round relies on.
            if (rcWait.load() == VERR_TIMEOUT)
                EXPECT_EQ(RTSemEventWait(hEvent, 0), VINF_SUCCESS) << "round " << i;   // the signal stayed
            else
                EXPECT_EQ(rcWait.load(), VINF_SUCCESS) << "round " << i;
            EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT) << "round " << i;      // and counted once
        }
        EXPECT_EQ(Waiter.join(), VINF_SUCCESS);
    }
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SyncEvent, AlertEndsNoResumeWaitsAndPlainWaitsGoOn)
{
    RTSEMEVENT hEvent;
    RTSEMEVENTMULTI hMulti;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventMultiCreate(&hMulti), VINF_SUCCESS);

    {
        // Runs through four waits in a fixed order, and the main thread follows it by watching
        // which event has a waiter. An unexpected end of a wait fails the check on its status
        // here.
        TestThread Waiter([&] {
            EXPECT_EQ(RTSemEventWaitNoResume(hEvent, RT_INDEFINITE_WAIT), VERR_INTERRUPTED);
            EXPECT_EQ(RTSemEventMultiWaitNoResume(hMulti, RT_INDEFINITE_WAIT), VERR_INTERRUPTED);
            // The plain forms go on after the alert until signalled.
            EXPECT_EQ(RTSemEventWait(hEvent, RT_INDEFINITE_WAIT), VINF_SUCCESS);
            EXPECT_EQ(RTSemEventMultiWait(hMulti, RT_INDEFINITE_WAIT), VINF_SUCCESS);
            return VINF_SUCCESS;
        });
        RTTHREAD const hThread = Waiter.handle();
        // The alert is held back until the wait is queued, so it interrupts a sleeping thread.
        ASSERT_TRUE(waitUntil([&] { return rtSemEventWaiterCount(hEvent) == 1; }));
        EXPECT_EQ(rtThreadAlert(hThread), VINF_SUCCESS);
        // A waiter on the multi event means that the first alert has ended the wait on the other
        // one.
        ASSERT_TRUE(waitUntil([&] { return rtSemEventMultiWaiterCount(hMulti) == 1; }));
        EXPECT_EQ(rtThreadAlert(hThread), VINF_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return rtSemEventWaiterCount(hEvent) == 1; }));
        EXPECT_EQ(rtThreadAlert(hThread), VINF_SUCCESS);
        // Gives the alerted thread time to wake up and go back to waiting before its state is
        // read.
        RTThreadSleep(20);
        EXPECT_EQ(RTThreadGetState(hThread), RTTHREADSTATE_EVENT);
        EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
        // The thread reaches this wait only after the signal has ended the plain wait before it.
        ASSERT_TRUE(waitUntil([&] { return rtSemEventMultiWaiterCount(hMulti) == 1; }));
        EXPECT_EQ(rtThreadAlert(hThread), VINF_SUCCESS);
        RTThreadSleep(20);
        EXPECT_EQ(RTSemEventMultiSignal(hMulti), VINF_SUCCESS);
        EXPECT_EQ(Waiter.join(), VINF_SUCCESS);
    }

    EXPECT_EQ(RTSemEventMultiReset(hMulti), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(hMulti), VINF_SUCCESS);
}

TEST(SyncEvent, AlertedTimedWaitsWaitOnlyTheTimeLeft)
{
    // Alerted late in a 400 ms wait: the wait ends at 400 ms, not 400 ms after the alert.
    RTSEMEVENT hEvent;
    RTSEMEVENTMULTI hMulti;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventMultiCreate(&hMulti), VINF_SUCCESS);
    std::atomic<uint64_t> cMsEvent{0}, cMsMulti{0};
    {
        TestThread Waiter([&] {
            // Timed inside the waiting thread, so the figure covers the whole wait, including the
            // part before the alert.
            cMsEvent = millisOf([&] { EXPECT_EQ(RTSemEventWait(hEvent, 400), VERR_TIMEOUT); });
            cMsMulti = millisOf([&] { EXPECT_EQ(RTSemEventMultiWait(hMulti, 400), VERR_TIMEOUT); });
            return VINF_SUCCESS;
        });
        for (int i = 0; i < 2; i++)
        {
            // In the second pass this holds only once the first wait has timed out and the thread
            // has moved on to the multi event.
            ASSERT_TRUE(waitUntil([&] { return (i == 0 ? rtSemEventWaiterCount(hEvent) : rtSemEventMultiWaiterCount(hMulti)) == 1; }));
            // Leaves about 100 ms of the 400. A wait that started over after the alert would take
            // about 700 ms in all.
            RTThreadSleep(300);
            EXPECT_EQ(rtThreadAlert(Waiter.handle()), VINF_SUCCESS);
        }
        Waiter.join();
    }
    // The lower bound allows 1 ms for clock rounding. The upper one lies between the correct 400
    // ms and the 700 ms of a restarted wait, with room for a busy host.
    EXPECT_GE(cMsEvent.load(), 399u);
    EXPECT_LT(cMsEvent.load(), 650u);
    EXPECT_GE(cMsMulti.load(), 399u);
    EXPECT_LT(cMsMulti.load(), 650u);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(hMulti), VINF_SUCCESS);
}

TEST(SyncEvent, AlertWakesDescriptorWaits)
{
    // Set once the waiter has its descriptor, so that the alert is sent only after there is
    // something to poll.
    std::atomic<bool> fHaveFd{false};
    TestThread Waiter([&] {
        // Fetched on the waiting thread itself, since the block belongs to the calling thread and
        // the alert is aimed at that thread.
        RTWAITBLOCK *pWait = rtWaitBlockSelf();
        pollfd Poll = { rtWaitBlockAlertFd(pWait), POLLIN, 0 };
        EXPECT_GE(Poll.fd, 0);
        fHaveFd = true;
        // The 10 s limit turns a lost alert into a failed check instead of a hang.
        EXPECT_EQ(poll(&Poll, 1, 10000), 1);
        EXPECT_TRUE(rtWaitBlockTakeAlert(pWait));
        Poll.revents = 0;
        EXPECT_EQ(poll(&Poll, 1, 0), 0);   // taking the alert empties the descriptor
        return VINF_SUCCESS;
    });
    ASSERT_TRUE(waitUntil([&] { return fHaveFd.load(); }));
    EXPECT_EQ(rtThreadAlert(Waiter.handle()), VINF_SUCCESS);
    EXPECT_EQ(Waiter.join(), VINF_SUCCESS);
}

TEST(SyncEvent, AWaiterOnOneProcessorSleepsAtOnceWhereItWouldWatch)
{
    // The signaller would need the watcher's only processor: the wait sleeps at once, although
    // its watch would outlast the signal by far.
    RTEVENTCORE Core;
    rtEventCoreInit(&Core);
    RTEVENTWATCH Watch;
    // A watch of 10 s: if the thread watched instead of sleeping, it would still be watching when
    // the signal comes about 20 ms after it is queued.
    Watch.cNs = UINT64_C(10000000000);
    TestThread Waiter([&] {
        cpu_set_t One;
        CPU_ZERO(&One);
        CPU_SET(sched_getcpu(), &One);
        // Pid 0 means the calling thread, so only the waiter is pinned and the signalling thread
        // keeps its processors.
        EXPECT_EQ(sched_setaffinity(0, sizeof(One), &One), 0);
        RTThreadSleep(5);   // past the last look at the host's runnable threads
        // The deadline is an absolute time in nanoseconds, 30 s ahead and well past the watch, so
        // a time-out cannot pass for the expected wake-up.
        return rtEventCoreWait(&Core, true, RTTimeNanoTS() + UINT64_C(30000000000), &Watch);
    });
    // The count must reach 1 before the signal is sent; a signal sent earlier could be found by
    // the waiter without any sleep.
    ASSERT_TRUE(waitUntil([&] { return rtEventCoreWaiterCount(&Core) == 1; }));
    RTThreadSleep(20);
    rtEventCoreSignal(&Core, true);
    EXPECT_EQ(Waiter.join(), VINF_SUCCESS);
    // Read only after the join, when the waiter has finished writing to Watch. Together the two
    // flags say that it went into the queue and did not pick up the signal by watching.
    EXPECT_TRUE(Watch.fQueued);
    EXPECT_FALSE(Watch.fCaught);
    // Core lives on this stack and the waiter uses it, so it is torn down only after the join.
    rtEventCoreTerm(&Core);
}

} // namespace
