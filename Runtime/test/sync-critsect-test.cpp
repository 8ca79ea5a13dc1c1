// Critical sections, fast and spin mutexes, spinlocks and one-time initialisation.
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/once.h>
#include <rt/semmutex.h>
#include <rt/spinlock.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "../r3/posix/semevent-internal.h"
#include "sync-test-util.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

class SyncCritSect : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RTCritSectInit(&m_CritSect), VINF_SUCCESS); }
    void TearDown() override
    {
        if (m_CritSect.u32Magic == RTCRITSECT_MAGIC)
        {
            EXPECT_EQ(RTCritSectDelete(&m_CritSect), VINF_SUCCESS);
        }
    }

    /**
     * cThreads threads each enter the section cEnters times and count under it (in a plain
     * variable), calling fnInside (thread index, enter index) before each leave; the count.
     */
    uint64_t countUnderSection(int cThreads, int cEnters, const std::function<void(int, int)> &fnInside)
    {
        uint64_t cCounter = 0;   // plain: only the section guards it
        std::vector<std::unique_ptr<TestThread>> apThreads;
        for (int i = 0; i < cThreads; i++)
            apThreads.push_back(std::make_unique<TestThread>([&, i] {
                for (int j = 0; j < cEnters; j++)
                {
                    if (RTCritSectEnter(&m_CritSect) != VINF_SUCCESS)
                        return VERR_INTERNAL_ERROR;
                    cCounter++;
                    fnInside(i, j);
                    RTCritSectLeave(&m_CritSect);
                }
                return VINF_SUCCESS;
            }));
        for (auto &pThread : apThreads)
            EXPECT_EQ(pThread->join(), VINF_SUCCESS);
        return cCounter;
    }

    /** Waits until n threads sleep on the section. */
    bool waitForWaiters(uint32_t cWaiters)
    {
        return waitUntil([&] { return rtSemEventWaiterCount(m_CritSect.EventSem) == cWaiters; });
    }

    /**
     * cThreads threads that begin to wait for the section one after the other (it is owned), each
     * next one once the one before it sleeps; each notes whether it gets the section in its turn.
     */
    struct WaitersInOrder
    {
        std::atomic<uint32_t> cReleased{0};
        std::atomic<uint32_t> cOutOfOrder{0};
        std::vector<std::unique_ptr<TestThread>> apThreads;

        void start(SyncCritSect &rTest, uint32_t cThreads)
        {
            for (uint32_t i = 0; i < cThreads; i++)
            {
                apThreads.push_back(std::make_unique<TestThread>([this, &rTest, i] {
                    int const rc = RTCritSectEnter(&rTest.m_CritSect);
                    if (cReleased.load() != i)
                        cOutOfOrder++;
                    cReleased++;
                    RTCritSectLeave(&rTest.m_CritSect);
                    return rc;
                }));
                ASSERT_TRUE(rTest.waitForWaiters(i + 1));
            }
        }
        void join()
        {
            for (auto &pThread : apThreads)
                EXPECT_EQ(pThread->join(), VINF_SUCCESS);
        }
    };

    RTCRITSECTION m_CritSect;
};

TEST_F(SyncCritSect, NestingAndRelease)
{
    EXPECT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectTryEnter(&m_CritSect), VINF_SUCCESS);
    EXPECT_EQ(m_CritSect.cNestings, 3);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, RTThreadNativeSelf());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
    EXPECT_EQ(m_CritSect.cLockers, -1);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectLeave(&m_CritSect), VERR_NOT_OWNER);
    EXPECT_EQ(m_CritSect.cLockers, -1);

    RTCRITSECTION NoNesting;
    EXPECT_EQ(RTCritSectInitEx(&NoNesting, 16, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTCritSectInitEx(&NoNesting, RTCRITSECTION_F_NO_NESTING, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, "x"),
              VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&NoNesting), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&NoNesting), VERR_SEM_NESTED);
    EXPECT_EQ(RTCritSectTryEnter(&NoNesting), VERR_SEM_NESTED);
    EXPECT_EQ(RTCritSectLeave(&NoNesting), VINF_SUCCESS);
    EXPECT_EQ(NoNesting.cLockers, -1);
    EXPECT_EQ(RTCritSectDelete(&NoNesting), VINF_SUCCESS);

    RTCRITSECTION Nop;
    ASSERT_EQ(RTCritSectInitEx(&Nop, RTCRITSECTION_F_NOP, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&Nop), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectTryEnter(&Nop), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectLeave(&Nop), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectLeave(&Nop), VINF_SUCCESS);
    EXPECT_EQ(Nop.cLockers, -1);
    EXPECT_EQ(Nop.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectDelete(&Nop), VINF_SUCCESS);
}

TEST_F(SyncCritSect, OtherThreadsCannotTakeOrLeave)
{
    ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    TestThread Other([&] {
        EXPECT_EQ(RTCritSectTryEnter(&m_CritSect), VERR_SEM_BUSY);
        // A leave by a thread that does not own it changes nothing.
        EXPECT_EQ(RTCritSectLeave(&m_CritSect), VERR_NOT_OWNER);
        return VINF_SUCCESS;
    });
    Other.join();
    EXPECT_EQ(m_CritSect.cLockers, 0);
    EXPECT_EQ(m_CritSect.cNestings, 1);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, RTThreadNativeSelf());
    EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
}

TEST_F(SyncCritSect, DeleteWakesWaitersAndRefusesLaterUse)
{
    ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    {
        TestThread A([&] { return RTCritSectEnter(&m_CritSect); });
        TestThread B([&] { return RTCritSectEnter(&m_CritSect); });
        ASSERT_TRUE(waitForWaiters(2));
        EXPECT_EQ(RTThreadGetState(A.handle()), RTTHREADSTATE_CRITSECT);
        EXPECT_EQ(RTCritSectDelete(&m_CritSect), VINF_SUCCESS);
        EXPECT_EQ(A.join(), VERR_SEM_DESTROYED);
        EXPECT_EQ(B.join(), VERR_SEM_DESTROYED);
    }
    EXPECT_EQ(RTCritSectEnter(&m_CritSect), VERR_SEM_DESTROYED);
    // The deleted section's count reads free; try-enter must still refuse it.
    EXPECT_EQ(m_CritSect.cLockers, -1);
    EXPECT_EQ(RTCritSectTryEnter(&m_CritSect), VERR_SEM_DESTROYED);
    EXPECT_EQ(m_CritSect.cLockers, -1);
}

TEST_F(SyncCritSect, WaitersAreReleasedInArrivalOrder)
{
    ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    WaitersInOrder waiters;
    waiters.start(*this, 63);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
    waiters.join();
    EXPECT_EQ(waiters.cReleased.load(), 63u);
    EXPECT_EQ(waiters.cOutOfOrder.load(), 0u);
}

// A leave leaves the section open for a running thread: here the one that left, which enters
// again at once and holds the section for longer than a waiter looks for it each time it is let
// out of the line. The sleeping waiters still get the section in the order in which they began to
// wait, their first going back to the head of the line until it asks to be handed the section.
TEST_F(SyncCritSect, WaitersKeepTheirOrderWhileARunningThreadTakesTheSection)
{
    constexpr uint32_t cThreads = 16;
    ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    WaitersInOrder waiters;
    waiters.start(*this, cThreads);
    ASSERT_FALSE(HasFatalFailure());
    for (;;)
    {
        uint64_t const uUntil = RTTimeNanoTS() + 20000;
        while (RTTimeNanoTS() < uUntil)
            ;
        EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
        if (waiters.cReleased.load() == cThreads)
            break;
        ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
    }
    waiters.join();
    EXPECT_EQ(waiters.cOutOfOrder.load(), 0u);
    EXPECT_EQ(m_CritSect.cLockers, -1);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
}

// A waiter that has waited long in the line is handed the section by the next leave, before a
// running thread that enters again at once can take it: it need not first be let out to look
// (on a busy host it may then get no processor while running threads keep the section, and the
// whole line waits behind it).
TEST_F(SyncCritSect, AWaiterThatWaitedLongIsHandedTheSectionBeforeARunningThread)
{
    for (int iRound = 0; iRound < 5; iRound++)
    {
        ASSERT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
        std::atomic<bool> fWaiterHadIt{false};
        TestThread Waiter([&] {
            int const rc = RTCritSectEnter(&m_CritSect);
            fWaiterHadIt = true;
            RTThreadSleep(1);
            RTCritSectLeave(&m_CritSect);
            return rc;
        });
        ASSERT_TRUE(waitForWaiters(1));
        RTThreadSleep(5);   // longer in the line than any waiter waits before it is handed the section
        EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
        EXPECT_EQ(RTCritSectEnter(&m_CritSect), VINF_SUCCESS);
        EXPECT_TRUE(fWaiterHadIt.load()) << "round " << iRound;
        EXPECT_EQ(RTCritSectLeave(&m_CritSect), VINF_SUCCESS);
        EXPECT_EQ(Waiter.join(), VINF_SUCCESS);
    }
    EXPECT_EQ(m_CritSect.cLockers, -1);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
}

TEST_F(SyncCritSect, EightThreadsKeepACounterExact)
{
    EXPECT_EQ(countUnderSection(8, 50000, [](int, int) {}), uint64_t(8) * 50000);
}

// Enters that take the section while trying, enters that count themselves and find the
// hand-over while still looking for it, and enters that sleep until it: now and then an owner
// holds the section for a millisecond, longer than any thread tries or looks. A lost hand-over
// hangs a thread (the join fails after 60 s); a double one breaks the counter.
TEST_F(SyncCritSect, EightThreadsThroughSpinsQueuesAndSleeps)
{
    auto fnSometimesHold = [](int iThread, int iEnter) {
        if (iEnter % 10000 == iThread * 1000)
            RTThreadSleep(1);
    };
    EXPECT_EQ(countUnderSection(8, 100000, fnSometimesHold), uint64_t(8) * 100000);
    EXPECT_EQ(m_CritSect.cLockers, -1);
    EXPECT_EQ(m_CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(rtSemEventWaiterCount(m_CritSect.EventSem), 0u);
}

TEST_F(SyncCritSect, EnterMultipleInOppositeOrders)
{
    RTCRITSECTION Second;
    ASSERT_EQ(RTCritSectInit(&Second), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnterMultiple(0, nullptr), VERR_INVALID_PARAMETER);
    uint64_t cCounter = 0;
    auto worker = [&](PRTCRITSECTION pFirst, PRTCRITSECTION pOther) {
        return [&, pFirst, pOther] {
            PRTCRITSECTION apSects[2] = { pFirst, pOther };
            for (int i = 0; i < 2000; i++)
            {
                if (RTCritSectEnterMultiple(2, apSects) != VINF_SUCCESS)
                    return VERR_INTERNAL_ERROR;
                cCounter++;
                RTCritSectLeaveMultiple(2, apSects);
            }
            return VINF_SUCCESS;
        };
    };
    {
        TestThread A(worker(&m_CritSect, &Second));
        TestThread B(worker(&Second, &m_CritSect));
        EXPECT_EQ(A.join(), VINF_SUCCESS);
        EXPECT_EQ(B.join(), VINF_SUCCESS);
    }
    EXPECT_EQ(cCounter, 4000u);
    EXPECT_EQ(Second.cLockers, -1);
    EXPECT_EQ(m_CritSect.cLockers, -1);

    // A section the caller already owns without nesting ends the call.
    RTCRITSECTION NoNesting;
    ASSERT_EQ(RTCritSectInitEx(&NoNesting, RTCRITSECTION_F_NO_NESTING, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(RTCritSectEnter(&NoNesting), VINF_SUCCESS);
    PRTCRITSECTION apSects[2] = { &m_CritSect, &NoNesting };
    EXPECT_EQ(RTCritSectEnterMultiple(2, apSects), VERR_SEM_NESTED);
    EXPECT_EQ(m_CritSect.cLockers, -1);   // what it took is given back
    RTCritSectLeave(&NoNesting);
    EXPECT_EQ(RTCritSectDelete(&NoNesting), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectDelete(&Second), VINF_SUCCESS);
}

TEST(SyncMutex, FastAndSpinMutexesRefuseNesting)
{
    RTSEMFASTMUTEX hFast;
    ASSERT_EQ(RTSemFastMutexCreate(&hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexRequest(hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexRequest(hFast), VERR_SEM_NESTED);
    EXPECT_EQ(RTSemFastMutexRelease(hFast), VINF_SUCCESS);
    // Held once only: another thread can take it now.
    TestThread Other([&] {
        int rc = RTSemFastMutexRequest(hFast);
        RTSemFastMutexRelease(hFast);
        return rc;
    });
    EXPECT_EQ(Other.join(), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexDestroy(hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexDestroy(NIL_RTSEMFASTMUTEX), VERR_INVALID_PARAMETER);

    RTSEMSPINMUTEX hSpin;
    EXPECT_EQ(RTSemSpinMutexCreate(&hSpin, 0x2), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSemSpinMutexCreate(&hSpin, RTSEMSPINMUTEX_F_IRQ_SAFE), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexRequest(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexTryRequest(hSpin), VERR_SEM_NESTED);
    TestThread Busy([&] { return RTSemSpinMutexTryRequest(hSpin); });
    EXPECT_EQ(Busy.join(), VERR_SEM_BUSY);
    EXPECT_EQ(RTSemSpinMutexRelease(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexDestroy(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexDestroy(NIL_RTSEMSPINMUTEX), VERR_INVALID_PARAMETER);
}

TEST(SyncSpinlock, ExcludesAndChecksTheMagicAtDestroy)
{
    RTSPINLOCK hSpinlock;
    ASSERT_EQ(RTSpinlockCreate(&hSpinlock), VINF_SUCCESS);
    uint64_t cCounter = 0;
    {
        std::vector<std::unique_ptr<TestThread>> apThreads;
        for (int i = 0; i < 4; i++)
            apThreads.push_back(std::make_unique<TestThread>([&, i] {
                for (int j = 0; j < 20000; j++)
                {
                    RTSPINLOCKTMP Tmp = {};
                    if (i & 1)
                        RTSpinlockAcquireNoInts(hSpinlock, &Tmp);
                    else
                        RTSpinlockAcquire(hSpinlock, &Tmp);
                    cCounter++;
                    if (i & 1)
                        RTSpinlockReleaseNoInts(hSpinlock, &Tmp);
                    else
                        RTSpinlockRelease(hSpinlock, &Tmp);
                }
                return VINF_SUCCESS;
            }));
    }
    EXPECT_EQ(cCounter, 80000u);
    EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
    EXPECT_EQ(RTSpinlockDestroy(NIL_RTSPINLOCK), VERR_INVALID_PARAMETER);
    FakeHandle Dead(UINT32_C(0x19480429));   // what destroy leaves behind
    EXPECT_EQ(RTSpinlockDestroy(Dead.as<RTSPINLOCK>()), VERR_INVALID_PARAMETER);
}

struct OnceCounter
{
    std::atomic<int> cCalls{0};
    int rcToReturn = VINF_SUCCESS;
};

int countedOnce(void *pvUser1, void *)
{
    auto *pCounter = static_cast<OnceCounter *>(pvUser1);
    pCounter->cCalls++;
    RTThreadSleep(30);   // long enough for the others to queue up
    return pCounter->rcToReturn;
}

TEST(SyncOnce, TenThreadsRunTheFunctionOnce)
{
    for (int rcExpected : { VINF_SUCCESS, VERR_NO_MEMORY })
    {
        RTONCE Once = RTONCE_INITIALIZER;
        OnceCounter Counter;
        Counter.rcToReturn = rcExpected;
        std::atomic<bool> fGo{false};
        {
            std::vector<std::unique_ptr<TestThread>> apThreads;
            for (int i = 0; i < 10; i++)
                apThreads.push_back(std::make_unique<TestThread>([&] {
                    waitUntil([&] { return fGo.load(); });
                    return RTOnce(&Once, countedOnce, &Counter, nullptr);
                }));
            fGo = true;
            for (auto &pThread : apThreads)
                EXPECT_EQ(pThread->join(), rcExpected);
        }
        EXPECT_EQ(Counter.cCalls.load(), 1);
        EXPECT_EQ(RTOnce(&Once, countedOnce, &Counter, nullptr), rcExpected);
        EXPECT_EQ(Counter.cCalls.load(), 1);
        EXPECT_EQ(Once.iState, RTONCE_DONE);

        RTOnceReset(&Once);
        Counter.rcToReturn = VINF_SUCCESS;
        EXPECT_EQ(RTOnce(&Once, countedOnce, &Counter, nullptr), VINF_SUCCESS);
        EXPECT_EQ(Counter.cCalls.load(), 2);
    }

    RTONCE Corrupt = RTONCE_INITIALIZER;
    Corrupt.iState = 9;
    OnceCounter Counter;
    EXPECT_EQ(RTOnce(&Corrupt, countedOnce, &Counter, nullptr), VERR_INTERNAL_ERROR);
    EXPECT_EQ(Counter.cCalls.load(), 0);
}

} // namespace
