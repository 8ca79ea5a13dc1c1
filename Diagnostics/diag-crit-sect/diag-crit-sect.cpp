// Critical sections: mutual exclusion, the order in which blocked threads are released and, on
// request, how evenly a contended section goes round. Built twice: on the runtime's critical
// sections, whose every call is checked, and (QUIL_CRIT_SECT_PLATFORM) on the platform's,
// whose calls report nothing.
#include <rt/err.h>
#include <rt/getopt.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/format.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#ifdef QUIL_CRIT_SECT_PLATFORM
# include <win/critical-section.h>
#else
# include <rt/critsect.h>
#endif

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace {

// The four operations and their checks, chosen in this one place.
#ifdef QUIL_CRIT_SECT_PLATFORM
using CRITSECT = win::CRITICAL_SECTION;
// Must stay an lvalue, since the callers take its address for atomic loads.
# define CS_LOCKERS(pCritSect) ((pCritSect)->LockCount)
// The platform call yields no value, so the comma expression supplies VINF_SUCCESS and both builds
// can use the macro as a status.
# define CS_INIT(pCritSect) (win::InitializeCriticalSection(pCritSect), VINF_SUCCESS)
# define CS_ENTER(pCritSect) (win::EnterCriticalSection(pCritSect), VINF_SUCCESS)
# define CS_LEAVE(pCritSect) (win::LeaveCriticalSection(pCritSect), VINF_SUCCESS)
# define CS_DELETE(pCritSect) (win::DeleteCriticalSection(pCritSect), VINF_SUCCESS)
// No status to check: the call is made and nothing is reported.
# define CS_CHECK_RC(call, failureAction) do { (void)(call); } while (0)
// The variable arguments swallow the message and its values, which are not evaluated in this
// build.
# define CS_THREAD_CHECK(call, ...) do { (void)(call); } while (0)
#else
using CRITSECT = RTCRITSECTION;
# define CS_LOCKERS(pCritSect) ((pCritSect)->cLockers)
# define CS_INIT(pCritSect) RTCritSectInit(pCritSect)
# define CS_ENTER(pCritSect) RTCritSectEnter(pCritSect)
# define CS_LEAVE(pCritSect) RTCritSectLeave(pCritSect)
# define CS_DELETE(pCritSect) RTCritSectDelete(pCritSect)
// The failure action is pasted in as a statement, so it can leave the calling function (return 1)
// or do nothing ((void)0).
# define CS_CHECK_RC(call, failureAction) \
    do { \
        if (!RTTESTI_CHECK_RC(call, VINF_SUCCESS)) \
            failureAction; \
    } while (0)
// A thread's failed call: the message with the status appended, and the thread ends with 1.
# define CS_THREAD_CHECK(call, pszFormat, ...) \
    do { \
        int const rcCheck = (call); \
        if (RT_FAILURE(rcCheck)) \
        { \
            RTTestIFailed(pszFormat, __VA_ARGS__, rcCheck); \
            return 1; \
        } \
    } while (0)
#endif

// Set by main before any thread starts; each thread then makes it its own default test.
RTTEST g_hTest;

/** Waits until the lockers count moves off iBefore (the new thread blocks entering), then 20 ms more. */
void waitForBlockedThread(CRITSECT *pCritSect, long iBefore)
{
    // The caller must hold the section, so that the new thread stays blocked and its change to the
    // count lasts. Testing for a difference instead of growth works whichever way the count moves.
    while (__atomic_load_n(&CS_LOCKERS(pCritSect), __ATOMIC_ACQUIRE) == iBefore)
        RTThreadSleep(10);
    // The count can move before the thread is really asleep. The pause gives it time to queue, so
    // that queue order follows creation order; this rests on timing, not on a guarantee.
    RTThreadSleep(20);
}

// One heap block per thread; ownership passes to the thread once it has been created.
struct TEST1ARGS
{
    CRITSECT *pCritSect;
    uint32_t iThread;
    volatile uint32_t *pu32Release;
};

int ThreadTest1(RTTHREAD, void *pvArgs)
{
    auto *pArgs = static_cast<TEST1ARGS *>(pvArgs);
    CRITSECT *pCritSect = pArgs->pCritSect;
    int const iThread = static_cast<int>(pArgs->iThread);
    volatile uint32_t *pu32Release = pArgs->pu32Release;
    // Everything needed is in locals by now, and the creator does not touch the block after a
    // successful start.
    RTMemFree(pArgs);
    // The RTTestI calls work on the calling thread's default test, so this must come before the
    // first check.
    RTTestSetDefault(g_hTest, nullptr);

    CS_THREAD_CHECK(CS_ENTER(pCritSect), "thread %d: RTCritSectEnter -> %Rrc", iThread);
    // Read while holding the section: the value is the number of threads that got through before
    // this one, which must equal this thread's number.
    uint32_t const uRelease = __atomic_load_n(pu32Release, __ATOMIC_ACQUIRE);
    if (uRelease != static_cast<uint32_t>(iThread))
        RTTestIFailed("thread %d: released as number %d", iThread, static_cast<int>(uRelease));
    // Counted before leaving, so the next thread to enter sees the new number. It is also done
    // after a mismatch, since Test1 waits for the full count.
    __atomic_add_fetch(pu32Release, 1, __ATOMIC_ACQ_REL);
    CS_THREAD_CHECK(CS_LEAVE(pCritSect), "thread %d: RTCritSectLeave -> %Rrc", iThread);
    return 0;
}

/** Release order: threads blocked one after the other must get the section in that order. */
int Test1(unsigned cThreads)
{
    RTTestISubF("Test #1 with %u thread", cThreads);
    CRITSECT CritSect{};
    volatile uint32_t u32Release = 0;
    CS_CHECK_RC(CS_INIT(&CritSect), return 1);
    // One uncontended round trip first; the second enter then keeps the section held while the
    // threads queue up behind it.
    CS_CHECK_RC(CS_ENTER(&CritSect), return 1);
    CS_CHECK_RC(CS_LEAVE(&CritSect), return 1);
    CS_CHECK_RC(CS_ENTER(&CritSect), return 1);

    for (uint32_t iThread = 0; iThread < cThreads; iThread++)
    {
        auto *pArgs = static_cast<TEST1ARGS *>(RTMemAllocZ(sizeof(TEST1ARGS)));
        if (!pArgs)
            return RTTestIFailedRc(1, "line %u: out of memory", __LINE__);
        pArgs->pCritSect = &CritSect;
        pArgs->iThread = iThread;
        pArgs->pu32Release = &u32Release;
        // Sampled before the thread exists. Taken afterwards, it might already include the new
        // thread, and the wait below would never see a change.
        long const iBefore = __atomic_load_n(&CS_LOCKERS(&CritSect), __ATOMIC_ACQUIRE);
        RTTHREAD Thread;
        if (!RTTESTI_CHECK_RC(RTThreadCreateF(&Thread, ThreadTest1, pArgs, 0, RTTHREADTYPE_DEFAULT, 0, "T%d", iThread),
                              VINF_SUCCESS))
        {
            // No thread took the block over, so it is still owned here.
            RTMemFree(pArgs);
            return 1;
        }
        waitForBlockedThread(&CritSect, iBefore);
    }

    __atomic_store_n(&u32Release, 0, __ATOMIC_RELEASE);
    // Starts the chain: each thread leaves and lets in the next. With 3 threads the counter should
    // be read as 0, 1 and 2, and end at 3.
    CS_CHECK_RC(CS_LEAVE(&CritSect), return 1);
    while (__atomic_load_n(&u32Release, __ATOMIC_ACQUIRE) != cThreads)
        RTThreadSleep(10);
    CS_CHECK_RC(CS_DELETE(&CritSect), return 1);
    return 0;
}

// One element per thread. The pointers lead to counters shared by all contenders, while cTimes is
// written by its own thread alone and read by Test2 after the threads have finished.
struct THREADTEST2ARGS
{
    CRITSECT *pCritSect;
    uint32_t iThread;
    volatile uint32_t *pu32EnterCount;
    volatile int32_t *piOwner;
    volatile int32_t *piLastOwner;
    volatile uint32_t *pcSeq;
    volatile uint32_t *pcReordered;
    volatile uint32_t *pcRunning;
    uint32_t cTimes;
    uint32_t cThreads;
    uint32_t cIterations;
    uint32_t cCheckLoops;
    RTSEMEVENT EventDone;
};

// Makes each check a real atomic load but orders nothing around it.
template<typename T> T readOf(volatile T *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

/** One contender: enters, checks that it is alone, notes the entry order and leaves, until the total is done. */
int threadTest2Loop(THREADTEST2ARGS *pArgs)
{
    int const iThread = static_cast<int>(pArgs->iThread);
    // The total is tested before entering, so threads already past the test still take their turn.
    // With 2 threads and a limit of 200000, both may pass at 199999 and the total ends at 200001;
    // the overshoot is at most cThreads - 1.
    for (int iIteration = 0; readOf(pArgs->pu32EnterCount) < pArgs->cIterations; iIteration++)
    {
        CS_THREAD_CHECK(CS_ENTER(pArgs->pCritSect), "thread %d, iteration %d: RTCritSectEnter -> %d", iThread,
                        iIteration);
        pArgs->cTimes++;
        __atomic_add_fetch(pArgs->pu32EnterCount, 1, __ATOMIC_RELAXED);

        // Nobody has claimed ownership yet, so another value than -1 means a second thread is
        // inside. Repeating the read widens the window in which an intruder shows up.
        for (uint32_t i = 0; i < pArgs->cCheckLoops; i++)
            if (readOf(pArgs->piOwner) != -1)
                return RTTestIFailedRc(1, "thread %d, iteration %d: not alone!!!", iThread, iIteration);
        int32_t iExpected = -1;
        // Claims ownership only if it is still free. The result can be ignored because the next
        // loop finds any owner other than this thread.
        __atomic_compare_exchange_n(pArgs->piOwner, &iExpected, iThread, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
        for (uint32_t i = 0; i < pArgs->cCheckLoops; i++)
            if (readOf(pArgs->piOwner) != iThread)
                return RTTestIFailedRc(1, "thread %d, iteration %d: not alone!!!", iThread, iIteration);
        // Must be back at -1 before the section is left, or the next thread's first check would
        // fail.
        __atomic_exchange_n(pArgs->piOwner, -1, __ATOMIC_ACQ_REL);

        // The initial -1 becomes the largest unsigned value, and adding 1 wraps to 0, so thread 0
        // is expected first. With 3 threads and last owner 2, (2 + 1) % 3 = 0: thread 0 is in
        // order, thread 1 counts as reordered. A direct repeat counts only in pcSeq, and not at
        // all with a single thread.
        uint32_t const uLastOwner = static_cast<uint32_t>(readOf(pArgs->piLastOwner));
        if (uLastOwner == static_cast<uint32_t>(iThread) && pArgs->cThreads > 1)
            __atomic_add_fetch(pArgs->pcSeq, 1, __ATOMIC_RELAXED);
        else if ((uLastOwner + 1) % pArgs->cThreads != static_cast<uint32_t>(iThread))
            __atomic_add_fetch(pArgs->pcReordered, 1, __ATOMIC_RELAXED);
        __atomic_exchange_n(pArgs->piLastOwner, iThread, __ATOMIC_ACQ_REL);

        CS_THREAD_CHECK(CS_LEAVE(pArgs->pCritSect), "thread %d, iteration %d: RTCritSectLeave -> %d", iThread,
                        iIteration);
    }
    return 0;
}

int ThreadTest2(RTTHREAD, void *pvArgs)
{
    auto *pArgs = static_cast<THREADTEST2ARGS *>(pvArgs);
    RTTestSetDefault(g_hTest, nullptr);
    // Done before blocking on the section. Test2 waits for each thread to block, so all of them
    // are counted before it releases the section and starts watching for zero.
    __atomic_add_fetch(pArgs->pcRunning, 1, __ATOMIC_ACQ_REL);
    int const rc = threadTest2Loop(pArgs);
    // Also after a failure, so that the main thread does not wait for ever.
    __atomic_sub_fetch(pArgs->pcRunning, 1, __ATOMIC_ACQ_REL);
    // Follows the decrement, so a woken main thread reads the lowered count.
    RTSemEventSignal(pArgs->EventDone);
    return rc;
}

/** Distribution: a fully contended section must go round evenly. */
int Test2(unsigned cThreads, unsigned cIterations, unsigned cCheckLoops)
{
    RTTestISubF("Test #2 - cThreads=%u cIterations=%u cCheckLoops=%u", cThreads, cIterations, cCheckLoops);
    CRITSECT CritSect{};
    CS_CHECK_RC(CS_INIT(&CritSect), return 1);
    CS_CHECK_RC(CS_ENTER(&CritSect), return 1);
    CS_CHECK_RC(CS_LEAVE(&CritSect), return 1);
    CS_CHECK_RC(CS_ENTER(&CritSect), return 1);

    // The array stays with this function, unlike the blocks in Test1, because each cTimes is
    // evaluated at the end.
    auto *paArgs = static_cast<THREADTEST2ARGS *>(RTMemAllocZ(sizeof(THREADTEST2ARGS) * cThreads));
    if (!paArgs)
        return RTTestIFailedRc(1, "line %u: out of memory", __LINE__);
    RTSEMEVENT EventDone;
    if (!RTTESTI_CHECK_RC(RTSemEventCreate(&EventDone), VINF_SUCCESS))
    {
        RTMemFree(paArgs);
        return 1;
    }
    volatile uint32_t u32EnterCount = 0;
    volatile int32_t iOwner = -1;
    volatile int32_t iLastOwner = -1;
    volatile uint32_t cSeq = 0;
    volatile uint32_t cReordered = 0;
    volatile uint32_t cRunning = 0;

    for (uint32_t i = 0; i < cThreads; i++)
    {
        // Positional initialisers: their order must match the struct's fields, with cTimes
        // starting at 0.
        paArgs[i] = THREADTEST2ARGS{&CritSect, i, &u32EnterCount, &iOwner, &iLastOwner, &cSeq, &cReordered,
                                    &cRunning, 0, cThreads, cIterations, cCheckLoops, EventDone};
        char szName[17];
        RTStrPrintf(szName, sizeof(szName), "T%d", i);
        long const iBefore = __atomic_load_n(&CS_LOCKERS(&CritSect), __ATOMIC_ACQUIRE);
        RTTHREAD Thread;
        int const rc = RTThreadCreate(&Thread, ThreadTest2, &paArgs[i], 0, RTTHREADTYPE_DEFAULT, 0, szName);
        if (RT_FAILURE(rc))
            // The threads already started are blocked on the section, which stays held.
            return RTTestIFailedRc(1, "RTThreadCreate -> %d", rc);
        waitForBlockedThread(&CritSect, iBefore);
    }

    RTTestIPrintf(RTTESTLVL_DEBUG, "threads created...\n");
    __atomic_store_n(&u32EnterCount, 0, __ATOMIC_RELEASE);
    // Taken just before the release, so creating the threads and their start-up pauses are not
    // timed.
    uint64_t const u64Start = RTTimeNanoTS();
    CS_CHECK_RC(CS_LEAVE(&CritSect), return 1);

    // Signals from several threads can merge into one wake-up, so the counter decides when to stop
    // and the event only prompts another look.
    while (__atomic_load_n(&cRunning, __ATOMIC_ACQUIRE) != 0)
        RTSemEventWait(EventDone, RT_INDEFINITE_WAIT);
    uint64_t const u64Elapsed = RTTimeNanoTS() - u64Start;
    // A failure is recorded, but the results are still worth evaluating.
    CS_CHECK_RC(CS_DELETE(&CritSect), (void)0);

    uint32_t const cEnters = __atomic_load_n(&u32EnterCount, __ATOMIC_ACQUIRE);
    // Allows one direct repeat per 10000 entries and at least one: 200000 entries allow 20.
    uint32_t const cMaxSeq = std::max<uint32_t>(cEnters / 10000, 1);
    if (cSeq > cMaxSeq)
        RTTestIFailed("too many same thread sequences! cSeq=%d\n", static_cast<int>(cSeq));

    // Adding half the divisor rounds to nearest: 200000 entries over 3 threads give (1 + 200000) /
    // 3 = 66667.
    uint32_t const u32Perfect = (cThreads / 2 + cEnters) / cThreads;
    int32_t cDiffTotal = 0;
    for (uint32_t i = 0; i < cThreads; i++)
    {
        // The unsigned difference wraps and the cast restores the sign: 66665 - 66667 becomes -2.
        // The tolerance is a ten-thousandth of the share but at least 2, so 6 for a share of 66667
        // and 2 for the 2985 that 67 threads get.
        int32_t const cDiff = static_cast<int32_t>(paArgs[i].cTimes - u32Perfect);
        if (static_cast<uint32_t>(std::abs(cDiff)) > std::max<uint32_t>(u32Perfect / 10000, 2))
            RTTestIFailed("bad distribution thread %d u32Perfect=%d cTimes=%d cDiff=%d\n", i, u32Perfect,
                          paArgs[i].cTimes, cDiff);
        cDiffTotal += std::abs(cDiff);
    }
    RTTestIPrintf(RTTESTLVL_ALWAYS, "%d enter+leave in %dms cSeq=%d cReordered=%d cDiffTotal=%d\n", cEnters,
                  static_cast<int>(u64Elapsed / 1000000), cSeq, cReordered, cDiffTotal);
    RTSemEventDestroy(EventDone);
    RTMemFree(paArgs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (int const rcExit = RTTestInitAndCreate("diag-crit-sect", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    static const RTOPTIONDEF s_aOptions[] = {
        {"--distribution", 'd', RTOPTION_REQ_NOTHING},
        {"--help", 'h', RTOPTION_REQ_NOTHING},
    };
    bool fTestDistribution = false;
    RTOPTIONSTATE State;
    RTGetOptInit(&State, argc, argv, s_aOptions, std::size(s_aOptions), 1, RTOPTIONINIT_FLAGS_NO_STD_OPTS);
    RTOPTIONVALUE Value;
    int ch;
    while ((ch = RTGetOpt(&State, &Value)) != 0)
        switch (ch)
        {
            case 'd':
                fTestDistribution = true;
                break;
            case 'h':
                RTTestIPrintf(RTTESTLVL_ALWAYS, "%s [--help|-h] [--distribution|-d]\n", argv[0]);
                return 1;
            default:
                return RTGetOptPrintError(ch, &Value);
        }

    static const unsigned s_acTest1Threads[] = {1, 3, 10, 63};
    static const unsigned s_acTest2Threads[] = {1, 2, 3, 4, 5, 7, 67};
    bool fFailed = false;
    // A wrong release order is recorded but Test1 still returns 0, so larger counts run as well.
    // Only a failure that stops the test from completing ends the loop.
    for (unsigned cThreads : s_acTest1Threads)
        if ((fFailed = Test1(cThreads) != 0))
            break;
    // Runs on request only, and not after Test1 had to give up.
    if (!fFailed && fTestDistribution)
        for (unsigned cThreads : s_acTest2Threads)
            if (Test2(cThreads, 200000, 1000) != 0)
                break;
    return RTTestSummaryAndDestroy(g_hTest);
}
