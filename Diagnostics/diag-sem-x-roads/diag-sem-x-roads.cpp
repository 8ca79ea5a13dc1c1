// Crossroads semaphores: any number of threads may pass in one direction at a time, under a
// timed load of north-south and east-west traffic.
#include <rt/err.h>
#include <rt/semxroads.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// Checks the crossroads semaphore call by call on one thread and, only if that leaves no error,
// puts it under four timed loads. Each load publishes its handle, start time, duration and zeroed
// counters in these globals before it creates a thread, because the threads read them without a
// lock. The threads of both directions then enter, count and leave until the time is up. The main
// thread waits for them before it destroys the semaphore and judges the counters.
RTTEST g_hTest;
RTSEMXROADS g_hXRoads = NIL_RTSEMXROADS;
std::atomic<uint32_t> g_cNSCrossings;
std::atomic<uint32_t> g_cEWCrossings;
uint64_t g_u64StartMilliTS;
uint32_t g_cSecs;
RTTHREAD g_ahNSThreads[8];
RTTHREAD g_ahEWThreads[8];

// Leaves the calling function on a mismatch, so it fits only functions that return void.
#define CHECK_RC_RET(expr, rcExpected) \
    do { \
        if (!RTTESTI_CHECK_RC(expr, rcExpected)) \
            return; \
    } while (0)

/** One direction's traffic until the run's time is up; a thread that starts late may not cross at all. */
template<int (*pfnEnter)(RTSEMXROADS), int (*pfnLeave)(RTSEMXROADS)>
int trafficThread(std::atomic<uint32_t> &cCrossings)
{
    // The RTTESTI_ macros name no test instance, so the thread first makes g_hTest its default.
    RTTestSetDefault(g_hTest, nullptr);
    // The 64-bit constant keeps the product from wrapping at 32 bits. With g_cSecs = 5 the loop
    // ends at the first check that finds 5000 ms gone.
    for (uint32_t iLoop = 0; RTTimeMilliTS() - g_u64StartMilliTS < g_cSecs * UINT64_C(1000); iLoop++)
    {
        // Passes 222, 445 and so on yield, and pass 16126 is the first to sleep, which varies how
        // the threads interleave. A pass that meets both conditions only yields.
        if (iLoop % 223 == 222)
            RTThreadYield();
        else if (iLoop % 16127 == 16126)
            RTThreadSleep(1);
        RTTESTI_CHECK_RC(pfnEnter(g_hXRoads), VINF_SUCCESS);
        // Atomic because several threads of one direction can be inside at once and share this
        // counter.
        cCrossings.fetch_add(1);
        RTTESTI_CHECK_RC(pfnLeave(g_hXRoads), VINF_SUCCESS);
    }
    return VINF_SUCCESS;
}

int nsThread(RTTHREAD, void *)
{
    return trafficThread<RTSemXRoadsNSEnter, RTSemXRoadsNSLeave>(g_cNSCrossings);
}

int ewThread(RTTHREAD, void *)
{
    return trafficThread<RTSemXRoadsEWEnter, RTSemXRoadsEWLeave>(g_cEWCrossings);
}

void testTraffic(unsigned cThreads, unsigned cSecs)
{
    RTTestSubF(g_hTest, "Traffic - %u threads per direction, %u sec", cThreads, cSecs);
    if (cThreads > std::size(g_ahNSThreads))
    {
        RTTestFailed(g_hTest, "line %u: %s", __LINE__, "cThreads <= RT_ELEMENTS(g_ahNSThreads)");
        return;
    }
    // A zero handle marks a slot without a thread, which the wait loop below skips.
    std::memset(g_ahNSThreads, 0, sizeof(g_ahNSThreads));
    std::memset(g_ahEWThreads, 0, sizeof(g_ahEWThreads));
    g_cNSCrossings = 0;
    g_cEWCrossings = 0;
    g_cSecs = cSecs;
    g_u64StartMilliTS = RTTimeMilliTS();
    CHECK_RC_RET(RTSemXRoadsCreate(&g_hXRoads), VINF_SUCCESS);

    // One rc guards both creation loops: if the third NS thread fails, no further NS and no EW
    // thread is started, but those already running are still waited for.
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < cThreads && RT_SUCCESS(rc); i++)
        rc = RTThreadCreateF(&g_ahNSThreads[i], nsThread, reinterpret_cast<void *>(uintptr_t(i)), 0, RTTHREADTYPE_DEFAULT,
                             RTTHREADFLAGS_WAITABLE, "NS-%u", i);
    for (unsigned i = 0; i < cThreads && RT_SUCCESS(rc); i++)
        rc = RTThreadCreateF(&g_ahEWThreads[i], ewThread, reinterpret_cast<void *>(uintptr_t(i)), 0, RTTHREADTYPE_DEFAULT,
                             RTTHREADFLAGS_WAITABLE, "EW-%u", i);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("line %u: %s: %Rrc", __LINE__, "rc", rc);
    }

    bool fAllEnded = true;
    for (RTTHREAD *pahThreads : {g_ahNSThreads, g_ahEWThreads})
        for (unsigned i = 0; i < cThreads; i++)
            if (pahThreads[i])
            {
                // The timeout is the run's length plus a minute, so 65000 ms for a 5 second run,
                // and it starts anew for each thread.
                int const rc2 = RTThreadWaitNoResume(pahThreads[i], (cSecs + 60) * 1000, nullptr);
                if (RT_FAILURE(rc2))
                {
                    RTTestIFailed("line %u: %s: %Rrc", __LINE__, "rc2", rc2);
                    fAllEnded = false;
                }
            }
    // A thread that did not end may still use the semaphore: it stays then.
    if (fAllEnded)
    {
        RTSemXRoadsDestroy(g_hXRoads);
        g_hXRoads = NIL_RTSEMXROADS;
    }

    uint32_t const cNS = g_cNSCrossings.load();
    uint32_t const cEW = g_cEWCrossings.load();
    // East-west needs at least 11 crossings, north-south just one.
    if (cEW > 10 && cNS)
    {
        RTTestIPrintf(RTTESTLVL_ALWAYS, "cNSCrossings=%u\n", cNS);
        RTTestIPrintf(RTTESTLVL_ALWAYS, "cEWCrossings=%u\n", cEW);
    }
    else
    {
        RTTestIFailed("line %u: %s", __LINE__, "g_cEWCrossings > 10 && g_cNSCrossings");
        RTTestIFailureDetails("cEWCrossings=%u g_cNSCrossings=%u\n", cEW, cNS);
    }
}

void testBasics()
{
    RTTestSub(g_hTest, "Basics");
    RTSEMXROADS hXRoads;
    CHECK_RC_RET(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsEWEnter(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsEWLeave(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsEWEnter(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsEWLeave(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    // Enters a second time with the first entry still held; an exclusive lock would block here.
    CHECK_RC_RET(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);
    CHECK_RC_RET(RTSemXRoadsDestroy(NIL_RTSEMXROADS), VINF_SUCCESS);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-sem-x-roads", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);
    testBasics();
    if (!RTTestErrorCount(g_hTest))
    {
        // The loads add up to about 35 seconds, and the last one fills both handle arrays.
        testTraffic(1, 5);
        testTraffic(2, 5);
        testTraffic(4, 15);
        testTraffic(8, 10);
    }
    return RTTestSummaryAndDestroy(g_hTest);
}
