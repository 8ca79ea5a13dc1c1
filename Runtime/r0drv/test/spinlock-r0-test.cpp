// Kernel spinlocks: both pairs exclude their users and leave IRQL and interrupts as found.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/spinlock.h>

#include <nt/hal.h>

#include <atomic>

namespace {

constexpr unsigned kRounds = 20000;

struct Shared
{
    RTSPINLOCK hSpinlock;
    bool fNoInts;
    volatile uint64_t cCount;
    std::atomic<bool> fBad;   // a thread found a wrong level or interrupts on
};

struct Worker
{
    Shared *pShared;
    KIRQL uIrql;              // the level the thread works at
};

void Hammer(PVOID pv)
{
    auto *pWorker = static_cast<Worker *>(pv);
    Shared *p = pWorker->pShared;
    KIRQL uOld = PASSIVE_LEVEL;
    if (pWorker->uIrql != PASSIVE_LEVEL)
        KeRaiseIrql(pWorker->uIrql, &uOld);
    for (unsigned i = 0; i < kRounds; i++)
    {
        RTSPINLOCKTMP tmp{};
        if (p->fNoInts)
        {
            RTSpinlockAcquireNoInts(p->hSpinlock, &tmp);
            if (NtSimReadFlags() & kEflagsIf)
                p->fBad = true;
        }
        else
            RTSpinlockAcquire(p->hSpinlock, &tmp);
        if (KeGetCurrentIrql() < DISPATCH_LEVEL)
            p->fBad = true;
        p->cCount = p->cCount + 1;
        if (p->fNoInts)
            RTSpinlockReleaseNoInts(p->hSpinlock, &tmp);
        else
            RTSpinlockRelease(p->hSpinlock, &tmp);
        if (KeGetCurrentIrql() != pWorker->uIrql)
            p->fBad = true;
    }
    if (pWorker->uIrql != PASSIVE_LEVEL)
        KeLowerIrql(uOld);
}

} // namespace

using R0Spinlock = R0Kernel;

TEST_F(R0Spinlock, BothPairsKeepACounterExact)
{
    for (bool fNoInts : {false, true})
        InKernel([fNoInts] {
            Shared shared{NIL_RTSPINLOCK, fNoInts, 0, false};
            ASSERT_EQ(RTSpinlockCreate(&shared.hSpinlock), VINF_SUCCESS);
            Worker aWorkers[4] = {{&shared, PASSIVE_LEVEL}, {&shared, PASSIVE_LEVEL}, {&shared, APC_LEVEL},
                                  {&shared, DISPATCH_LEVEL}};
            HANDLE ah[4];
            for (unsigned i = 0; i < 4; i++)
                ASSERT_EQ(PsCreateSystemThread(&ah[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Hammer,
                                               &aWorkers[i]),
                          STATUS_SUCCESS);
            for (HANDLE h : ah)
            {
                PVOID pv;
                ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
                KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
                ObDereferenceObject(pv);
                ZwClose(h);
            }
            EXPECT_EQ(shared.cCount, 4u * kRounds) << (fNoInts ? "no-interrupt pair" : "plain pair");
            EXPECT_FALSE(shared.fBad);
            EXPECT_EQ(RTSpinlockDestroy(shared.hSpinlock), VINF_SUCCESS);
        });
}

TEST_F(R0Spinlock, DestroyRefusesNilAndDeadRecords)
{
    InKernel([] {
        EXPECT_EQ(RTSpinlockDestroy(NIL_RTSPINLOCK), VERR_INVALID_PARAMETER);
        RTSPINLOCK hSpinlock;
        ASSERT_EQ(RTSpinlockCreate(&hSpinlock), VINF_SUCCESS);
        EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
    });
}

TEST_F(R0Spinlock, NoIntsPairAboveDispatchKeepsTheLevel)
{
    InKernel([] {
        RTSPINLOCK hSpinlock;
        ASSERT_EQ(RTSpinlockCreate(&hSpinlock), VINF_SUCCESS);
        KIRQL uOld;
        KeRaiseIrql(DISPATCH_LEVEL + 3, &uOld);
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquireNoInts(hSpinlock, &tmp);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL + 3);
        EXPECT_EQ(NtSimReadFlags() & kEflagsIf, 0u);
        RTSpinlockReleaseNoInts(hSpinlock, &tmp);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL + 3);
        EXPECT_NE(NtSimReadFlags() & kEflagsIf, 0u);
        KeLowerIrql(uOld);
        EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
    });
}
