// Read-write semaphores: the write owner's recursion bookkeeping, time-outs, refused misuse and
// the exclusion of readers and writers under a random mix of requests; also a throughput
// benchmark (any argument runs only that).
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/lockval.h>
#include <rt/rand.h>
#include <rt/semrw.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <algorithm>
#include <atomic>

namespace {

RTTEST g_hTest;
// The semaphore that Test4 and its threads share. Each run creates its own, and the handle is nil
// again once the run has destroyed it. Timeout, Negative and Basics use local ones.
RTSEMRW g_hSemRW = NIL_RTSEMRW;
// Together with the reader count this shadows the lock: a thread adds itself after acquiring and
// takes itself off before releasing. With a working lock, writers are at most 1 and readers are 0
// while there is a writer.
std::atomic<uint32_t> g_cConcurrentWriters;
std::atomic<uint32_t> g_cConcurrentReaders;
// This and the two flags below are set by Test4 before it creates threads and stay unchanged while
// they run, so they need no atomics.
unsigned g_uWritePercent;
bool g_fYield;
bool g_fQuiet;
// Changes while the threads are running, unlike the settings above. They look at it once per
// cycle, after their releases.
std::atomic<bool> g_fTerminate;

// A check whose failure ends the sub-test with the given result.
#define CHECK_RC_RET(expr, rcExpected, ret) \
    do { \
        if (!RTTESTI_CHECK_RC(expr, rcExpected)) \
            return ret; \
    } while (0)
// The same for a boolean condition. Basics and CHECK_STATE use it to return false.
#define CHECK_RET(expr, ret) \
    do { \
        if (!RTTESTI_CHECK(expr)) \
            return ret; \
    } while (0)

/** A request made in Test4Thread: its failure is recorded and leaves the loop. */
#define LOAD_CHECK_RC(expr, ...) \
    do { \
        int const rcCheck = (expr); \
        if (RT_FAILURE(rcCheck)) \
        { \
            RTTestFailed(g_hTest, __VA_ARGS__, rcCheck); \
            fFailed = true; \
        } \
    } while (0)

// One load thread. Each cycle takes the lock for writing or reading, adds some nested requests,
// checks the shared counts, and undoes everything in reverse. Failures go straight to the test, so
// a thread that broke out of its loop still returns success. The cycle count is kept in a local
// and handed to Test4 through pvUser on exit.
int Test4Thread(RTTHREAD ThreadSelf, void *pvUser)
{
    auto *pcItr = static_cast<uint64_t *>(pvUser);
    const char *pszName = RTThreadSelfName();
    RTRAND hRand = NIL_RTRAND;
    int rc = RTRandAdvCreateParkMiller(&hRand);
    // The comma expression records the failure and then returns rc, not the result of
    // RTTestFailed.
    if (RT_FAILURE(rc))
        return RTTestFailed(g_hTest, "line %u: %s: %Rrc", __LINE__, "rc = RTRandAdvCreateParkMiller(&hRand)", rc), rc;
    // Handles of live threads differ, so each thread gets its own seed and its own sequence of
    // nesting depths.
    rc = RTRandAdvSeed(hRand, reinterpret_cast<uintptr_t>(ThreadSelf));
    if (RT_FAILURE(rc))
    {
        RTTestFailed(g_hTest, "line %u: %s: %Rrc", __LINE__, "rc = RTRandAdvSeed(hRand, (uintptr_t)ThreadSelf)", rc);
        RTRandAdvDestroy(hRand);
        return rc;
    }

    // A random starting point keeps the threads from reaching the write part of their 100-cycle
    // round together.
    unsigned iCursor = RTRandAdvU32Ex(hRand, 0, 99);
    uint64_t cItr = 0;
    for (bool fFailed = false; !fFailed;)
    {
        // The draw of 0, 1, 2 or 3 becomes 0, 1, 1 or 2 below, so a single extra level comes up
        // twice as often as none or two. The write depth is treated the same way.
        unsigned cReadRecursions = RTRandAdvU32Ex(hRand, 0, 3);
        unsigned cWriteRecursions = RTRandAdvU32Ex(hRand, 0, 3);
        if (cReadRecursions > 1)
            cReadRecursions--;
        if (cWriteRecursions > 1)
            cWriteRecursions--;
        // Over 100 successive cursor values exactly g_uWritePercent cycles write. With 5, the
        // cursor values 0 to 4 write and 5 to 99 read; with 0 no cycle writes.
        bool const fWrite = iCursor < g_uWritePercent;

        if (fWrite)
        {
            // The bound is inclusive: the first request takes the lock and cWriteRecursions more
            // are nested, so 0 to 2 extra levels make one to three requests. The release loop uses
            // the same bound.
            for (unsigned i = 0; i <= cWriteRecursions && !fFailed; i++)
                LOAD_CHECK_RC(RTSemRWRequestWriteNoResume(g_hSemRW, RT_INDEFINITE_WAIT),
                              "Write recursion %u on %s failed with rc=%Rrc", i, pszName);
            if (fFailed)
                break;
            // Only the outermost level is counted, however deep the write nesting is, so any value
            // but 1 means a second writer is inside.
            uint32_t const cWriters = g_cConcurrentWriters.fetch_add(1) + 1;
            if (cWriters != 1)
            {
                RTTestFailed(g_hTest, "g_cConcurrentWriters=%u on %s after write locking it", cWriters, pszName);
                break;
            }
            // Readers take themselves off the count before they release, so a writer that truly
            // has the lock to itself must find zero.
            if (uint32_t const cReaders = g_cConcurrentReaders.load(std::memory_order_relaxed))
            {
                RTTestFailed(g_hTest, "g_cConcurrentReaders=%u on %s after write locking it", cReaders, pszName);
                break;
            }
        }
        else
        {
            LOAD_CHECK_RC(RTSemRWRequestReadNoResume(g_hSemRW, RT_INDEFINITE_WAIT),
                          "Read locking on %s failed with rc=%Rrc", pszName);
            if (fFailed)
                break;
            // Several readers may be inside at once, so their number is not checked here; only a
            // writer would be wrong.
            g_cConcurrentReaders.fetch_add(1);
            if (uint32_t const cWriters = g_cConcurrentWriters.load(std::memory_order_relaxed))
            {
                RTTestFailed(g_hTest, "g_cConcurrentWriters=%u on %s after read locking it", cWriters, pszName);
                break;
            }
        }

        // These nested reads are requested by writers as well as readers, which exercises a write
        // owner that also reads.
        for (unsigned i = 0; i < cReadRecursions && !fFailed; i++)
            LOAD_CHECK_RC(RTSemRWRequestReadNoResume(g_hSemRW, RT_INDEFINITE_WAIT),
                          "Read recursion %u on %s failed with rc=%Rrc", i, pszName);
        if (fFailed)
            break;

        // Counted while the lock is held, so the cycle in progress is included even if a release
        // then fails.
        cItr++;
        // Yielding with the lock still held makes it likelier that other threads run into it and
        // have to wait.
        if (g_fYield)
            RTThreadYield();

        // The nested reads must go before the write levels: giving up the last write level with
        // reads outstanding is refused with VERR_WRONG_ORDER, as Negative shows.
        for (unsigned i = 0; i < cReadRecursions && !fFailed; i++)
            LOAD_CHECK_RC(RTSemRWReleaseRead(g_hSemRW), "Read release %u on %s failed with rc=%Rrc", i, pszName);
        if (fFailed)
            break;

        if (fWrite)
        {
            // The count drops while the lock is still held. Done after the release, the next
            // writer could add itself first and see 2.
            uint32_t const cWriters = g_cConcurrentWriters.fetch_sub(1) - 1;
            if (cWriters != 0)
            {
                RTTestFailed(g_hTest, "g_cConcurrentWriters=%u on %s before write release", cWriters, pszName);
                break;
            }
            if (uint32_t const cReaders = g_cConcurrentReaders.load(std::memory_order_relaxed))
            {
                RTTestFailed(g_hTest, "g_cConcurrentReaders=%u on %s before write release", cReaders, pszName);
                break;
            }
            for (unsigned i = 0; i <= cWriteRecursions && !fFailed; i++)
                LOAD_CHECK_RC(RTSemRWReleaseWrite(g_hSemRW), "Write release %u on %s failed with rc=%Rrc", i, pszName);
        }
        else
        {
            if (uint32_t const cWriters = g_cConcurrentWriters.load(std::memory_order_relaxed))
            {
                RTTestFailed(g_hTest, "g_cConcurrentWriters=%u on %s before read release", cWriters, pszName);
                break;
            }
            // Taken off before the release for the same reason: a writer let in by the last reader
            // must not still find that reader counted.
            g_cConcurrentReaders.fetch_sub(1);
            LOAD_CHECK_RC(RTSemRWReleaseRead(g_hSemRW), "Read release on %s failed with rc=%Rrc", pszName);
        }

        // Tested only after the releases, so a thread told to stop leaves without holding the
        // lock.
        if (g_fTerminate.load(std::memory_order_relaxed))
            break;
        iCursor = (iCursor + 1) % 100;
    }
    *pcItr = cItr;
    if (!g_fQuiet)
        RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "Thread %s exited with %lld\n", pszName, static_cast<long long>(cItr));
    RTRandAdvDestroy(hRand);
    return VINF_SUCCESS;
}

// Runs cThreads load threads for cSeconds and reports throughput and fairness. Both numbers must
// be at least 1 because the figures at the end divide by them, and cThreads may not exceed the 32
// slots of the arrays.
void Test4(unsigned cThreads, unsigned cSeconds, unsigned uWritePercent, bool fYield, bool fQuiet)
{
    RTTestSubF(g_hTest, "Test4 - %u threads, %u sec, %u%% writes, %syielding", cThreads, cSeconds, uWritePercent,
               fYield ? "" : "non-");
    RTTHREAD ahThreads[32];
    uint64_t acIterations[32];
    if (cThreads > std::size(ahThreads))
    {
        RTTestFailed(g_hTest, "line %u: %s", __LINE__, "cThreads <= RT_ELEMENTS(ahThreads)");
        return;
    }

    g_uWritePercent = uWritePercent;
    g_fQuiet = fQuiet;
    g_fYield = fYield;
    g_fTerminate = false;
    g_cConcurrentReaders = 0;
    g_cConcurrentWriters = 0;

    // The empty last argument turns the macro's return into a bare one, as this function returns
    // nothing.
    CHECK_RC_RET(RTSemRWCreate(&g_hSemRW), VINF_SUCCESS, );
    // Holding the write lock works as a starting gate: threads created below block on their first
    // request, so none gets a head start while the others are still being created.
    CHECK_RC_RET(RTSemRWRequestWriteNoResume(g_hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, );

    unsigned cStarted = 0;
    for (unsigned i = 0; i < cThreads; i++, cStarted++)
    {
        // A thread stores its count only on its way out after the loop. One that fails while
        // setting up its random generator leaves this zero in place.
        acIterations[i] = 0;
        if (!RTTESTI_CHECK_RC(RTThreadCreateF(&ahThreads[i], Test4Thread, &acIterations[i], 0, RTTHREADTYPE_DEFAULT,
                                              RTTHREADFLAGS_WAITABLE, "test-%u", i),
                              VINF_SUCCESS))
            break;
    }
    if (cStarted < cThreads)
    {
        // The threads already started are let go and stopped at once.
        g_fTerminate = true;
        // The flag is raised before the gate opens, so each started thread makes one cycle, sees
        // the flag and ends. They are waited for before the semaphore is destroyed.
        RTSemRWReleaseWrite(g_hSemRW);
        for (unsigned i = 0; i < cStarted; i++)
            RTThreadWait(ahThreads[i], 5000, nullptr);
        RTSemRWDestroy(g_hSemRW);
        g_hSemRW = NIL_RTSEMRW;
        return;
    }

    // The error count covers the whole program, so only the difference tells whether this run
    // failed.
    uint32_t const cErrorsBefore = RTTestErrorCount(g_hTest);
    // The clock starts just before the gate is opened.
    uint64_t const u64StartTS = RTTimeNanoTS();
    RTTESTI_CHECK_RC(RTSemRWReleaseWrite(g_hSemRW), VINF_SUCCESS);
    RTThreadSleep(cSeconds * 1000);
    g_fTerminate.exchange(true);
    // Read before the threads are waited for, so shutting them down is not part of the measured
    // time. The last cycles they finish after the flag is set are still counted.
    uint64_t const u64ElapsedNS = RTTimeNanoTS() - u64StartTS;

    // The threads' own results are not asked for, since they record their failures themselves. The
    // counts in acIterations are read only after these waits.
    for (unsigned i = 0; i < cThreads; i++)
        RTTESTI_CHECK_RC(RTThreadWait(ahThreads[i], 5000, nullptr), VINF_SUCCESS);

    // With every thread gone both counts must be back at zero; a remainder means that a thread
    // left its loop in the middle of a cycle.
    if (uint32_t const cWriters = g_cConcurrentWriters.load())
    {
        RTTestFailed(g_hTest, "line %u: %s", __LINE__, "g_cConcurrentWriters == 0");
        RTTestFailureDetails(g_hTest, "g_cConcurrentWriters=%u at end of test\n", cWriters);
    }
    if (uint32_t const cReaders = g_cConcurrentReaders.load())
    {
        RTTestFailed(g_hTest, "line %u: %s", __LINE__, "g_cConcurrentReaders == 0");
        RTTestFailureDetails(g_hTest, "g_cConcurrentReaders=%u at end of test\n", cReaders);
    }

    RTTESTI_CHECK_RC(RTSemRWDestroy(g_hSemRW), VINF_SUCCESS);
    // The handle goes back to nil so that no stale value outlives the run.
    g_hSemRW = NIL_RTSEMRW;
    if (RTTestErrorCount(g_hTest) != cErrorsBefore)
        RTThreadSleep(100);

    // A run that counted nothing has no average: every figure that needs one prints as 0.
    uint64_t cItrTotal = 0;
    for (unsigned i = 0; i < cThreads; i++)
        cItrTotal += acIterations[i];
    // Integer division rounds down, so an average of 0 is possible even with some cycles counted;
    // the percentages below guard against it.
    uint64_t const cItrAvg = cItrTotal / cThreads;
    uint64_t cMaxDev = 0;
    for (unsigned i = 0; i < cThreads; i++)
    {
        // The operands are unsigned, so the smaller is always subtracted from the larger.
        uint64_t const cDev = acIterations[i] > cItrAvg ? acIterations[i] - cItrAvg : cItrAvg - acIterations[i];
        uint64_t const uPct = cItrAvg ? cDev * 100 / cItrAvg : 0;
        // With an average of 1000, a thread below 50 cycles fails the test. One with 400 is off by
        // 600, more than 500, and gets only a warning of 60%, as does one with 1600. An average
        // under 20 makes the limit 0, which no count can fall below.
        if (acIterations[i] < cItrAvg / 20)
            RTTestFailed(g_hTest, "Thread %u did less than 5%% of the iterations - %llu (it) vs. %llu (5%%) - %llu%%\n", i,
                         static_cast<unsigned long long>(acIterations[i]), static_cast<unsigned long long>(cItrAvg / 20),
                         static_cast<unsigned long long>(uPct));
        else if (cDev > cItrAvg / 2)
            RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS,
                         "Warning! Thread %u deviates by more than 50%% - %llu (it) vs. %llu (avg) - %llu%%\n", i,
                         static_cast<unsigned long long>(acIterations[i]), static_cast<unsigned long long>(cItrAvg),
                         static_cast<unsigned long long>(uPct));
        cMaxDev = std::max(cMaxDev, cDev);
    }
    // Avg is elapsed time over the cycles of all threads together, not the length of one cycle: 2
    // seconds and 4,000,000 cycles give 500 ns whatever the number of threads.
    RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "Threads: %u  Total: %llu  Per Sec: %llu  Avg: %llu ns  Max dev: %llu%%\n",
                 cThreads, static_cast<unsigned long long>(cItrTotal),
                 static_cast<unsigned long long>(cItrTotal / cSeconds),
                 static_cast<unsigned long long>(cItrTotal ? u64ElapsedNS / cItrTotal : 0),
                 static_cast<unsigned long long>(cItrAvg ? cMaxDev * 100 / cItrAvg : 0));
}

// Runs while the thread in Timeout owns the lock for writing, so read and write requests alike
// must time out. It has to be a separate thread, because nested requests by the owner itself
// succeed.
int Test2Thread(RTTHREAD, void *pvUser)
{
    auto hSemRW = static_cast<RTSEMRW>(pvUser);
    RTTestSetDefault(g_hTest, nullptr);
    RTTESTI_CHECK_RC(RTSemRWRequestRead(hSemRW, 0), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTSemRWRequestWrite(hSemRW, 0), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTSemRWRequestRead(hSemRW, 1), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTSemRWRequestWrite(hSemRW, 1), VERR_TIMEOUT);
    // The limits add up to about 102 ms, far below the 15 seconds that Timeout waits for this
    // thread.
    RTTESTI_CHECK_RC(RTSemRWRequestRead(hSemRW, 50), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTSemRWRequestWrite(hSemRW, 50), VERR_TIMEOUT);
    return VINF_SUCCESS;
}

void Timeout()
{
    RTTestSub(g_hTest, "Timeout");
    RTSEMRW hSemRW = NIL_RTSEMRW;
    CHECK_RC_RET(RTSemRWCreate(&hSemRW), VINF_SUCCESS, );
    CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, );
    RTTHREAD hThread;
    CHECK_RC_RET(RTThreadCreate(&hThread, Test2Thread, hSemRW, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "test2"),
                 VINF_SUCCESS, );
    // The write lock is kept until the thread has ended; released earlier, some of its requests
    // would succeed.
    RTTESTI_CHECK_RC(RTThreadWait(hThread, 15000, nullptr), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTSemRWDestroy(hSemRW), VINF_SUCCESS);
}

// Checks that releases by a thread without the matching hold are refused, and that a refusal
// leaves the lock as it was.
void Negative()
{
    RTTestSub(g_hTest, "Negative");
    // The misuse below may set off runtime assertions and the lock validator. They are silenced
    // for its duration so that the status codes can be checked, and the saved settings are put
    // back at the end.
    bool const fSavedQuiet = RTAssertSetQuiet(true);
    bool const fSavedMayPanic = RTAssertSetMayPanic(false);
    bool const fSavedLckVal = RTLockValidatorSetEnabled(false);

    RTSEMRW hSemRW = NIL_RTSEMRW;
    if (RTTESTI_CHECK_RC(RTSemRWCreate(&hSemRW), VINF_SUCCESS))
    {
        // Nobody holds the semaphore yet, so neither kind of release has an owner.
        RTTESTI_CHECK_RC(RTSemRWReleaseRead(hSemRW), VERR_NOT_OWNER);
        RTTESTI_CHECK_RC(RTSemRWReleaseWrite(hSemRW), VERR_NOT_OWNER);
        RTTESTI_CHECK_RC(RTSemRWRequestWrite(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        // Write ownership does not count as a read hold: without a nested read there is nothing to
        // release.
        RTTESTI_CHECK_RC(RTSemRWReleaseRead(hSemRW), VERR_NOT_OWNER);
        RTTESTI_CHECK_RC(RTSemRWRequestRead(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        // This is the last write level and a nested read is still open, so the release is refused.
        // The two releases after it succeed in the proper order, which shows that the refused one
        // changed nothing.
        RTTESTI_CHECK_RC(RTSemRWReleaseWrite(hSemRW), VERR_WRONG_ORDER);
        RTTESTI_CHECK_RC(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS);
        RTTESTI_CHECK_RC(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS);
        RTTESTI_CHECK_RC(RTSemRWDestroy(hSemRW), VINF_SUCCESS);
    }

    RTLockValidatorSetEnabled(fSavedLckVal);
    RTAssertSetMayPanic(fSavedMayPanic);
    RTAssertSetQuiet(fSavedQuiet);
}

/** The recursion figures after one step of the owner's nesting. */
#define CHECK_STATE(cWrite, cWriterRead, fOwner) \
    do { \
        CHECK_RET(RTSemRWGetWriteRecursion(hSemRW) == (cWrite), false); \
        CHECK_RET(RTSemRWGetWriterReadRecursion(hSemRW) == (cWriterRead), false); \
        CHECK_RET(RTSemRWIsWriteOwner(hSemRW) == (fOwner), false); \
    } while (0)

// Exercises a single thread on an uncontended semaphore. It returns false at the first failed
// check, and main then skips every other test.
bool Basics()
{
    RTTestSub(g_hTest, "Basics");
    RTSEMRW hSemRW = NIL_RTSEMRW;
    CHECK_RC_RET(RTSemRWCreate(&hSemRW), VINF_SUCCESS, false);
    CHECK_RET(hSemRW != NIL_RTSEMRW, false);

    CHECK_RC_RET(RTSemRWRequestRead(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS, false);
    // The loop counter serves as the time-out from 0 to 49 ms. Nobody competes for the lock, so
    // even a limit of 0 must succeed, nested read included.
    for (uint32_t cMs = 0; cMs < 50; cMs++)
    {
        CHECK_RC_RET(RTSemRWRequestRead(hSemRW, cMs), VINF_SUCCESS, false);
        CHECK_RC_RET(RTSemRWRequestRead(hSemRW, cMs), VINF_SUCCESS, false);
        CHECK_RC_RET(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS, false);
        CHECK_RC_RET(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS, false);
    }

    CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWRequestRead(hSemRW, RT_INDEFINITE_WAIT), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS, false);
    CHECK_RC_RET(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS, false);

    for (uint32_t cMs = 0; cMs < 50; cMs++)
    {
        CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, cMs), VINF_SUCCESS, false);
        // The arguments are the write depth, the reads nested inside the write, and whether this
        // thread is the write owner.
        CHECK_STATE(1u, 0u, true);
        CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, cMs), VINF_SUCCESS, false);
        CHECK_STATE(2u, 0u, true);
        CHECK_RC_RET(RTSemRWRequestRead(hSemRW, cMs), VINF_SUCCESS, false);
        CHECK_STATE(2u, 1u, true);
        CHECK_RC_RET(RTSemRWRequestWrite(hSemRW, cMs), VINF_SUCCESS, false);
        CHECK_STATE(3u, 1u, true);
        // Releasing a write level while a read is open is allowed here, since two write levels
        // remain; only the last one has to wait for the reads.
        CHECK_RC_RET(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS, false);
        CHECK_STATE(2u, 1u, true);
        CHECK_RC_RET(RTSemRWReleaseRead(hSemRW), VINF_SUCCESS, false);
        CHECK_STATE(2u, 0u, true);
        CHECK_RC_RET(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS, false);
        CHECK_STATE(1u, 0u, true);
        CHECK_RC_RET(RTSemRWReleaseWrite(hSemRW), VINF_SUCCESS, false);
        // With the last write level gone, both depths are back at 0 and ownership has ended.
        CHECK_STATE(0u, 0u, false);
    }

    CHECK_RC_RET(RTSemRWDestroy(hSemRW), VINF_SUCCESS, false);
    // Destroying the nil handle counts as success.
    CHECK_RC_RET(RTSemRWDestroy(NIL_RTSEMRW), VINF_SUCCESS, false);
    return true;
}

} // namespace

int main(int argc, char **)
{
    if (RTTestInitAndCreate("diag-sem-rw", &g_hTest) != 0)
        return 1;
    RTTestBanner(g_hTest);

    // Basics runs in both modes, ahead of the benchmark too.
    if (Basics())
    {
        if (argc == 1)
        {
            Timeout();
            Negative();
            // The arguments are threads, seconds, write percentage, yielding and quiet. The load
            // grows from a lone reader to ten threads with 10% writes for ten seconds.
            Test4(1, 1, 0, true, false);
            Test4(1, 1, 1, true, false);
            Test4(1, 1, 5, true, false);
            Test4(2, 1, 3, true, false);
            Test4(10, 1, 5, true, false);
            Test4(10, 10, 10, false, false);

            RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "benchmarking...\n");
            // Goes up to 31 threads, within the 32 that Test4 accepts. At two seconds each this
            // takes a little over a minute.
            for (unsigned cThreads = 1; cThreads < 32; cThreads++)
                Test4(cThreads, 2, 1, false, true);
        }
        else
        {
            RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "benchmarking...\n");
            for (unsigned cThreads = 1; cThreads <= 3; cThreads++)
                for (unsigned iRound = 0; iRound < 3; iRound++)
                    Test4(cThreads, 3, 1, false, true);
        }
    }
    return RTTestSummaryAndDestroy(g_hTest);
}
