// Multiple-release event semaphores: signal, reset, every wait flavour with relative, absolute
// and infinite time-outs, and one signal releasing several waiters.
#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

namespace {

// Set once by main before any test runs; the worker threads read it to attach themselves to the
// same test.
RTTEST g_hTest;

// Leaves only the function it is written in. A failure inside testTimeouts or testSignaled
// therefore does not stop testBasics, which looks at the error count after such calls instead.
#define CHECK_RC_RET(expr, rcExpected) \
    do { \
        if (!RTTESTI_CHECK_RC(expr, rcExpected)) \
            return; \
    } while (0)

// Used as an absolute deadline in nanoseconds, about 1.07 seconds on the clock's scale.
constexpr uint64_t _1G = UINT64_C(1073741824);
// Used as an absolute deadline in milliseconds, about 17.5 minutes on the clock's scale.
constexpr uint64_t _1M = UINT64_C(1048576);

/** Every wait must time out. */
void testTimeouts(RTSEMEVENTMULTI hSem, uint64_t i)
{
    CHECK_RC_RET(RTSemEventMultiWait(hSem, 0), VERR_TIMEOUT);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_RELATIVE, 0), VERR_TIMEOUT);
    // The factor i sets how far ahead the deadline lies: 0 makes it the current time, 3 puts it
    // 3000 ns ahead. The next line does the same with the other clock function, and both must end
    // in a time-out.
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeSystemNanoTS() + 1000 * i), VERR_TIMEOUT);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeNanoTS() + 1000 * i), VERR_TIMEOUT);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_RELATIVE, 0), VERR_TIMEOUT);
}

/** Every wait must succeed at once on the signalled semaphore, deadlines in the past included. */
void testSignaled(RTSEMEVENTMULTI hSem, uint64_t i)
{
    CHECK_RC_RET(RTSemEventMultiWait(hSem, 0), VINF_SUCCESS);
    // The indefinite waits return only because the semaphore is signalled. Called on a reset one,
    // this function would block here for good.
    CHECK_RC_RET(RTSemEventMultiWait(hSem, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_RELATIVE, 0), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeSystemNanoTS() + 1000 * i), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeNanoTS() + 1000 * i), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, 0), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, _1G), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_ABSOLUTE, UINT64_MAX), VINF_SUCCESS);
    // In milliseconds the same factor reaches much further: with i = 5 the deadline is five
    // seconds away, yet the wait has to succeed because of the signal, not the clock.
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeSystemMilliTS() + 1000 * i), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_ABSOLUTE, RTTimeMilliTS() + 1000 * i), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_ABSOLUTE, 0), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_ABSOLUTE, _1M), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiWaitEx(hSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_ABSOLUTE, UINT64_MAX), VINF_SUCCESS);
}

// Walks one semaphore through its states: new, reset, signalled, reset again, reset repeatedly,
// signalled repeatedly. After each change one of the two helpers confirms what waiters see. The
// helpers are given a different i each time, which varies the deadlines.
void testBasics()
{
    RTTestSub(g_hTest, "Basics");
    RTSEMEVENTMULTI hSem;
    CHECK_RC_RET(RTSemEventMultiCreate(&hSem), VINF_SUCCESS);

    // A new semaphore starts out unsignalled, so the waits time out even before the first reset.
    testTimeouts(hSem, 0);
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    testTimeouts(hSem, 1);
    if (RTTestErrorCount(g_hTest))
        return;

    CHECK_RC_RET(RTSemEventMultiSignal(hSem), VINF_SUCCESS);
    testSignaled(hSem, 2);
    if (RTTestErrorCount(g_hTest))
        return;

    // The many successful waits in testSignaled did not use up the signal; it takes this reset to
    // make waits time out again.
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    testTimeouts(hSem, 3);
    if (RTTestErrorCount(g_hTest))
        return;

    // Resetting a semaphore that is already reset must succeed and change nothing.
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    testTimeouts(hSem, 4);

    // Signals are a state and not a count: after five of them, the single reset below is enough to
    // make every wait time out.
    for (int i = 0; i < 5; i++)
        CHECK_RC_RET(RTSemEventMultiSignal(hSem), VINF_SUCCESS);
    testSignaled(hSem, 5);
    CHECK_RC_RET(RTSemEventMultiReset(hSem), VINF_SUCCESS);
    testTimeouts(hSem, 6);

    CHECK_RC_RET(RTSemEventMultiDestroy(hSem), VINF_SUCCESS);
    // Destroying the nil handle is expected to succeed as well.
    CHECK_RC_RET(RTSemEventMultiDestroy(NIL_RTSEMEVENTMULTI), VINF_SUCCESS);

    // A signalled semaphore can be destroyed.
    CHECK_RC_RET(RTSemEventMultiCreate(&hSem), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiSignal(hSem), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiDestroy(hSem), VINF_SUCCESS);

    // Nor does a semaphore have to be signalled or waited on before it is destroyed.
    CHECK_RC_RET(RTSemEventMultiCreate(&hSem), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiDestroy(hSem), VINF_SUCCESS);
    RTTestSubDone(g_hTest);
}

// Waits twice on the semaphore shared with test1Thread2. The first wait must run out before main's
// thread signals, the second must be ended by that signal.
int test1Thread1(RTTHREAD, void *pvUser)
{
    auto hSem = static_cast<RTSEMEVENTMULTI>(pvUser);
    // The RTTESTI checks report to the calling thread's default test, so a new thread has to set
    // it before its first check.
    RTTestSetDefault(g_hTest, nullptr);
    uint64_t u64 = RTTimeSystemMilliTS();
    RTTESTI_CHECK_RC(RTSemEventMultiWait(hSem, 1000), VERR_TIMEOUT);
    u64 = RTTimeSystemMilliTS() - u64;
    // The 1000 ms wait may measure 951 to 1499 ms: a little early for clock granularity, later for
    // scheduling delay.
    if (!RTTESTI_CHECK(u64 < 1500 && u64 > 950))
        RTTestIFailureDetails("u64=%llu\n", static_cast<unsigned long long>(u64));
    RTTESTI_CHECK_RC(RTSemEventMultiWait(hSem, 2000), VINF_SUCCESS);
    return VINF_SUCCESS;
}

int test1Thread2(RTTHREAD, void *pvUser)
{
    auto hSem = static_cast<RTSEMEVENTMULTI>(pvUser);
    RTTestSetDefault(g_hTest, nullptr);
    RTTESTI_CHECK_RC(RTSemEventMultiWait(hSem, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    return VINF_SUCCESS;
}

// The timeline hangs together: the signal comes about 1500 ms after test1Thread1 starts. Its first
// wait has then timed out at 1000 ms, and its second, limited to 2000 ms, is about 500 ms old.
// Changing one of these times means checking the others.
void testThreeThreads()
{
    RTTestSub(g_hTest, "Three threads");
    RTSEMEVENTMULTI hSem;
    CHECK_RC_RET(RTSemEventMultiCreate(&hSem), VINF_SUCCESS);

    RTTHREAD hThread2;
    CHECK_RC_RET(RTThreadCreate(&hThread2, test1Thread2, hSem, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "test2"),
                 VINF_SUCCESS);
    // Gives the indefinite waiter a head start, so that it is normally blocked before the second
    // thread begins.
    RTThreadSleep(100);
    RTTHREAD hThread1;
    CHECK_RC_RET(RTThreadCreate(&hThread1, test1Thread1, hSem, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "test1"),
                 VINF_SUCCESS);

    // One signal releases both waiters.
    CHECK_RC_RET(RTThreadSleep(1500), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiSignal(hSem), VINF_SUCCESS);
    // Both threads must have ended before the semaphore they wait on is destroyed.
    CHECK_RC_RET(RTThreadWait(hThread1, 5000, nullptr), VINF_SUCCESS);
    CHECK_RC_RET(RTThreadWait(hThread2, 5000, nullptr), VINF_SUCCESS);
    CHECK_RC_RET(RTSemEventMultiDestroy(hSem), VINF_SUCCESS);
    RTTestSubDone(g_hTest);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-sem-event-multi", &g_hTest))
        return rcExit;
    testBasics();
    // The thread test builds on plain signalling and waiting, so it is skipped when the basics
    // have already failed.
    if (!RTTestErrorCount(g_hTest))
        testThreeThreads();
    return RTTestSummaryAndDestroy(g_hTest);
}
