// Read-write semaphores and crossroads semaphores.
#include <rt/err.h>
#include <rt/semrw.h>
#include <rt/semxroads.h>
#include <rt/thread.h>

#include "sync-test-util.h"

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Gives each test its own read-write semaphore. Destroying a held one is expected to give
// VERR_SEM_BUSY, and TearDown expects success, so a test must release each lock it took before it
// ends.
class SyncRW : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RTSemRWCreate(&m_hRW), VINF_SUCCESS); }
    void TearDown() override { EXPECT_EQ(RTSemRWDestroy(m_hRW), VINF_SUCCESS); }

    RTSEMRW m_hRW = NIL_RTSEMRW;
};

TEST_F(SyncRW, WriterRecursionWithReads)
{
    for (uint32_t i = 1; i <= 3; i++)
    {
        EXPECT_EQ(RTSemRWRequestWrite(m_hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        EXPECT_EQ(RTSemRWGetWriteRecursion(m_hRW), i);
    }
    EXPECT_TRUE(RTSemRWIsWriteOwner(m_hRW));
    // Reads requested by the write owner are granted at once. They are counted in the writer's
    // read recursion, which becomes 2, and not in the ordinary read count, which stays 0.
    EXPECT_EQ(RTSemRWRequestRead(m_hRW, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWRequestReadNoResume(m_hRW, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWGetWriterReadRecursion(m_hRW), 2u);
    EXPECT_EQ(RTSemRWGetReadCount(m_hRW), 0u);
    // The writer counts as a read owner here, although the answer passed in is false.
    EXPECT_TRUE(RTSemRWIsReadOwner(m_hRW, false));
    // The refused destroy must leave the lock intact, as the test goes on using it.
    EXPECT_EQ(RTSemRWDestroy(m_hRW), VERR_SEM_BUSY);

    // Two of the three write levels go, leaving 1, so that the next release is the last one.
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWGetWriteRecursion(m_hRW), 1u);
    // The last write release with reads still held is refused; the lock stays held once.
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VERR_WRONG_ORDER);
    EXPECT_EQ(RTSemRWGetWriteRecursion(m_hRW), 1u);
    EXPECT_TRUE(RTSemRWIsWriteOwner(m_hRW));
    EXPECT_EQ(RTSemRWReleaseRead(m_hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWReleaseRead(m_hRW), VINF_SUCCESS);
    // Two reads were granted and two released; a third release is refused even though the caller
    // still owns the write lock.
    EXPECT_EQ(RTSemRWReleaseRead(m_hRW), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWGetWriteRecursion(m_hRW), 0u);
    EXPECT_FALSE(RTSemRWIsWriteOwner(m_hRW));
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemRWReleaseRead(m_hRW), VERR_NOT_OWNER);
}

TEST_F(SyncRW, ReadersAndWriters)
{
    // Two readers, then a write succeeds at once.
    std::atomic<bool> fRelease{false};
    {
        // A TestThread hands its own address to the running thread and cannot be copied or moved,
        // so the vector holds pointers that stay valid when it grows.
        std::vector<std::unique_ptr<TestThread>> apReaders;
        for (int i = 0; i < 2; i++)
            apReaders.push_back(std::make_unique<TestThread>([&] {
                int rc = RTSemRWRequestRead(m_hRW, RT_INDEFINITE_WAIT);
                // Keeps the read lock held while the main thread makes its checks.
                waitUntil([&] { return fRelease.load(); });
                return RT_SUCCESS(rc) ? RTSemRWReleaseRead(m_hRW) : rc;
            }));
        // A count of 2 proves that both readers are inside at the same time.
        ASSERT_TRUE(waitUntil([&] { return RTSemRWGetReadCount(m_hRW) == 2; }));
        EXPECT_TRUE(RTSemRWIsReadOwner(m_hRW, true));   // not tracked per thread: the caller's answer
        EXPECT_FALSE(RTSemRWIsReadOwner(m_hRW, false));
        EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VERR_NOT_OWNER);
        EXPECT_EQ(RTSemRWDestroy(m_hRW), VERR_SEM_BUSY);
        // A write with timeout 0 fails at once and does not count as a waiting writer.
        EXPECT_EQ(RTSemRWRequestWrite(m_hRW, 0), VERR_TIMEOUT);
        // Has to be set before the joins, because the readers poll it before they release.
        fRelease = true;
        for (auto &pReader : apReaders)
            EXPECT_EQ(pReader->join(), VINF_SUCCESS);
    }
    // The request could wait 5000 ms, so finishing below 1000 ms shows that it was granted without
    // using up its timeout.
    EXPECT_LT(millisOf([&] { EXPECT_EQ(RTSemRWRequestWrite(m_hRW, 5000), VINF_SUCCESS); }), 1000u);
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);

    // A reader cannot become the writer: its own read lock holds the write back.
    EXPECT_EQ(RTSemRWRequestRead(m_hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    // Timed to show that the request really waits its 100 ms and is not refused early; the lower
    // bound leaves one millisecond of slack.
    uint64_t const cMs = millisOf([&] { EXPECT_EQ(RTSemRWRequestWrite(m_hRW, 100), VERR_TIMEOUT); });
    EXPECT_GE(cMs, 99u);
    EXPECT_LT(cMs, 5000u);
    EXPECT_EQ(RTSemRWReleaseRead(m_hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWRequestWrite(m_hRW, 0), VINF_SUCCESS);   // the waiting writer gave up
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
}

TEST_F(SyncRW, WakeUpsWithoutTheLockWaitOnlyTheTimeLeft)
{
    // A nested write release signals the waiting writer without giving it the lock; the
    // writer must then wait only for what is left of its 400 ms.
    EXPECT_EQ(RTSemRWRequestWrite(m_hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    // The second level makes the later release a nested one: recursion goes from 2 to 1 and this
    // thread keeps the lock.
    EXPECT_EQ(RTSemRWRequestWrite(m_hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    std::atomic<bool> fWaiting{false};
    std::atomic<uint64_t> cMs{0};
    TestThread Writer([&] {
        fWaiting = true;
        cMs = millisOf([&] { EXPECT_EQ(RTSemRWRequestWrite(m_hRW, 400), VERR_TIMEOUT); });
        return VINF_SUCCESS;
    });
    // The flag alone only shows that the thread is about to make its request. The RW_WRITE state
    // shows that it is blocked in it.
    ASSERT_TRUE(waitUntil([&] { return fWaiting.load() && RTThreadGetState(Writer.handle()) == RTTHREADSTATE_RW_WRITE; }));
    // About 100 of the writer's 400 ms are left when the release wakes it. Waiting only for the
    // rest ends near 400 ms; starting the full timeout again would end near 700 ms, above the
    // limit of 650 checked below.
    RTThreadSleep(300);
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
    // Joined before the last release, so that the writer times out against a lock that is still
    // held.
    Writer.join();
    EXPECT_GE(cMs.load(), 399u);
    EXPECT_LT(cMs.load(), 650u);
    EXPECT_EQ(RTSemRWReleaseWrite(m_hRW), VINF_SUCCESS);
}

TEST_F(SyncRW, ConcurrentReadersSeeWholeUpdates)
{
    uint64_t auPair[2] = { 0, 0 };   // writers keep both equal
    std::vector<std::unique_ptr<TestThread>> apThreads;
    // Threads 0 and 1 write, 2 and 3 read. The index is captured by value because the loop changes
    // it while the threads already run.
    for (int i = 0; i < 4; i++)
        apThreads.push_back(std::make_unique<TestThread>([&, i] {
            for (int j = 0; j < 2000; j++)
            {
                if (i < 2)
                {
                    if (RTSemRWRequestWrite(m_hRW, RT_INDEFINITE_WAIT) != VINF_SUCCESS)
                        return VERR_INTERNAL_ERROR;
                    // Between the two increments the values differ, for example 5 and 4. A reader
                    // let in at that moment would see it.
                    auPair[0]++;
                    auPair[1]++;
                    RTSemRWReleaseWrite(m_hRW);
                }
                else
                {
                    if (RTSemRWRequestRead(m_hRW, RT_INDEFINITE_WAIT) != VINF_SUCCESS)
                        return VERR_INTERNAL_ERROR;
                    // Compared under the lock but acted on after the release, so the error return
                    // does not leave the lock held.
                    bool const fEqual = auPair[0] == auPair[1];
                    RTSemRWReleaseRead(m_hRW);
                    if (!fEqual)
                        return VERR_INTERNAL_ERROR_2;
                }
            }
            return VINF_SUCCESS;
        }));
    for (auto &pThread : apThreads)
        EXPECT_EQ(pThread->join(), VINF_SUCCESS);
    // Two writers times 2000 rounds give 4000; a lost update would give less. No lock is needed
    // for this read, as the threads have been joined.
    EXPECT_EQ(auPair[0], 4000u);
}

TEST(SyncRWHandles, NilAndDeadHandles)
{
    EXPECT_EQ(RTSemRWDestroy(NIL_RTSEMRW), VINF_SUCCESS);
    RTSEMRW hRW;
    EXPECT_EQ(RTSemRWCreateEx(&hRW, 2, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr), VERR_INVALID_PARAMETER);
    // The handle points at readable memory, so the calls can look at it without a fault and still
    // have to refuse it.
    FakeHandle Dead(UINT32_C(0xE69BF8F8));
    RTSEMRW const hDead = Dead.as<RTSEMRW>();
    EXPECT_EQ(RTSemRWRequestRead(hDead, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemRWRequestWrite(hDead, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemRWReleaseRead(hDead), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemRWReleaseWrite(hDead), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemRWDestroy(hDead), VERR_INVALID_HANDLE);
    // These queries have no status code to return, so a bad handle reads as not held.
    EXPECT_EQ(RTSemRWGetWriteRecursion(hDead), 0u);
    EXPECT_FALSE(RTSemRWIsWriteOwner(hDead));
}

TEST(SyncXRoads, DirectionsExcludeEachOther)
{
    RTSEMXROADS hXRoads;
    ASSERT_EQ(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);
    // An empty crossroads turns at once.
    EXPECT_EQ(RTSemXRoadsEWEnter(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsEWLeave(hXRoads), VINF_SUCCESS);

    std::atomic<bool> fEastWestIn{false}, fLeaveEW{false}, fNorthSouthAgain{false};
    EXPECT_EQ(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    // Entering counts: the same thread goes in twice and therefore has to leave twice before the
    // direction can turn.
    EXPECT_EQ(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);   // two inside together
    {
        TestThread EastWest([&] {
            int rc = RTSemXRoadsEWEnter(hXRoads);
            fEastWestIn = true;
            waitUntil([&] { return fLeaveEW.load(); });
            // Checked before leaving, since afterwards the north-south thread may rightly enter.
            // If it got in earlier, both directions were inside at once.
            if (fNorthSouthAgain.load())
                rc = VERR_INTERNAL_ERROR_2;
            int const rc2 = RTSemXRoadsEWLeave(hXRoads);
            return RT_SUCCESS(rc) ? rc2 : rc;
        });
        RTThreadSleep(50);
        EXPECT_FALSE(fEastWestIn.load());
        // Takes the number inside from 2 to 1, which must not yet let the east-west thread in.
        EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
        RTThreadSleep(20);
        EXPECT_FALSE(fEastWestIn.load());   // one north-south thread is still in
        EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return fEastWestIn.load(); }));

        // Arrives while the east-west thread is inside, so it must stay blocked until fLeaveEW
        // lets that thread go.
        TestThread NorthSouth([&] {
            int rc = RTSemXRoadsNSEnter(hXRoads);
            fNorthSouthAgain = true;
            return RT_SUCCESS(rc) ? RTSemXRoadsNSLeave(hXRoads) : rc;
        });
        RTThreadSleep(50);
        EXPECT_FALSE(fNorthSouthAgain.load());
        fLeaveEW = true;
        EXPECT_EQ(EastWest.join(), VINF_SUCCESS);
        EXPECT_EQ(NorthSouth.join(), VINF_SUCCESS);
        EXPECT_TRUE(fNorthSouthAgain.load());
    }
    EXPECT_EQ(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);

    // Enter, leave and destroy all accept the NIL handle as success, unlike the readable but
    // invalid handle below.
    EXPECT_EQ(RTSemXRoadsNSEnter(NIL_RTSEMXROADS), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsNSLeave(NIL_RTSEMXROADS), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsEWEnter(NIL_RTSEMXROADS), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsEWLeave(NIL_RTSEMXROADS), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsDestroy(NIL_RTSEMXROADS), VINF_SUCCESS);
    FakeHandle Dead(UINT32_C(0x20011110));
    EXPECT_EQ(RTSemXRoadsNSEnter(Dead.as<RTSEMXROADS>()), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemXRoadsDestroy(Dead.as<RTSEMXROADS>()), VERR_INVALID_HANDLE);
}

} // namespace
