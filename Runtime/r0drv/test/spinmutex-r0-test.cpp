// The kernel spin mutex.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/semmutex.h>

#include <nt/hal.h>

#include <atomic>

namespace {


/** Another thread that tries the mutex once the owner says so; the owner, at DISPATCH_LEVEL,
 *  cannot block, so both sides poll flags. */
struct OtherThread
{
    RTSEMSPINMUTEX hMtx;
    std::atomic<bool> fGo{false};
    std::atomic<bool> fDone{false};
    int rcTry = VERR_INTERNAL_ERROR;
    int rcRelease = VERR_INTERNAL_ERROR;
    HANDLE h = nullptr;

    void Start()
    {
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Body, this), STATUS_SUCCESS);
    }
    /** Called by the owner: lets the thread try and spins until it has. */
    void GoAndSpin()
    {
        fGo = true;
        while (!fDone.load())
            KeStallExecutionProcessor(100);
    }
    void Join()
    {
        PVOID pv;
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
        KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pv);
        ZwClose(h);
    }

private:
    static void Body(PVOID pv)
    {
        auto *p = static_cast<OtherThread *>(pv);
        while (!p->fGo.load())
            KeStallExecutionProcessor(100);
        p->rcTry = RTSemSpinMutexTryRequest(p->hMtx);
        p->rcRelease = RTSemSpinMutexRelease(p->hMtx);
        p->fDone = true;
    }
};

} // namespace

using R0SpinMutex = R0Kernel;

TEST_F(R0SpinMutex, LevelsOwnershipAndMisuse)
{
    InKernel([] {
        RTSEMSPINMUTEX hMtx;
        EXPECT_EQ(RTSemSpinMutexCreate(&hMtx, 2), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemSpinMutexDestroy(NIL_RTSEMSPINMUTEX), VINF_SUCCESS);
        ASSERT_EQ(RTSemSpinMutexCreate(&hMtx, 0), VINF_SUCCESS);

        OtherThread other;
        other.hMtx = hMtx;
        other.Start();

        // From passive level: held at DISPATCH until the release lowers the level again.
        ASSERT_EQ(RTSemSpinMutexRequest(hMtx), VINF_SUCCESS);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_EQ(RTSemSpinMutexRequest(hMtx), VERR_SEM_NESTED);
        EXPECT_EQ(RTSemSpinMutexTryRequest(hMtx), VERR_SEM_NESTED);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);

        other.GoAndSpin();
        EXPECT_EQ(other.rcTry, VERR_SEM_BUSY);
        EXPECT_EQ(other.rcRelease, VERR_NOT_OWNER);

        EXPECT_EQ(RTSemSpinMutexRelease(hMtx), VINF_SUCCESS);   // still the owner
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        other.Join();
        EXPECT_EQ(RTSemSpinMutexRelease(hMtx), VERR_NOT_OWNER);

        // At DISPATCH the request spins and the release leaves the caller there.
        KIRQL uOld;
        KeRaiseIrql(DISPATCH_LEVEL, &uOld);
        EXPECT_EQ(RTSemSpinMutexRequest(hMtx), VINF_SUCCESS);
        EXPECT_EQ(RTSemSpinMutexRelease(hMtx), VINF_SUCCESS);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        KeLowerIrql(uOld);

        KeRaiseIrql(DISPATCH_LEVEL + 1, &uOld);
        EXPECT_EQ(RTSemSpinMutexRequest(hMtx), VERR_SEM_BAD_CONTEXT);
        EXPECT_EQ(RTSemSpinMutexTryRequest(hMtx), VERR_SEM_BAD_CONTEXT);
        KeLowerIrql(uOld);

        EXPECT_EQ(RTSemSpinMutexDestroy(hMtx), VINF_SUCCESS);
    });
}

TEST_F(R0SpinMutex, IrqSafeHoldsWithInterruptsOff)
{
    InKernel([] {
        RTSEMSPINMUTEX hMtx;
        ASSERT_EQ(RTSemSpinMutexCreate(&hMtx, RTSEMSPINMUTEX_F_IRQ_SAFE), VINF_SUCCESS);
        ASSERT_EQ(RTSemSpinMutexTryRequest(hMtx), VINF_SUCCESS);
        EXPECT_EQ(NtSimReadFlags() & kEflagsIf, 0u);
        EXPECT_EQ(RTSemSpinMutexRelease(hMtx), VINF_SUCCESS);
        EXPECT_NE(NtSimReadFlags() & kEflagsIf, 0u);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        EXPECT_EQ(RTSemSpinMutexDestroy(hMtx), VINF_SUCCESS);
    });
}

namespace {

constexpr unsigned kMutexRounds = 5000;

struct Counter
{
    RTSEMSPINMUTEX hMtx;
    KIRQL uIrql;
    volatile uint64_t *pcCount;
    std::atomic<bool> *pfBad;
};

void Count(PVOID pv)
{
    auto *p = static_cast<Counter *>(pv);
    KIRQL uOld = PASSIVE_LEVEL;
    if (p->uIrql != PASSIVE_LEVEL)
        KeRaiseIrql(p->uIrql, &uOld);
    for (unsigned i = 0; i < kMutexRounds; i++)
    {
        if (RTSemSpinMutexRequest(p->hMtx) != VINF_SUCCESS || KeGetCurrentIrql() != DISPATCH_LEVEL)
            *p->pfBad = true;
        *p->pcCount = *p->pcCount + 1;
        if (RTSemSpinMutexRelease(p->hMtx) != VINF_SUCCESS || KeGetCurrentIrql() != p->uIrql)
            *p->pfBad = true;
    }
    if (p->uIrql != PASSIVE_LEVEL)
        KeLowerIrql(uOld);
}

} // namespace

TEST_F(R0SpinMutex, PassiveAndDispatchThreadsKeepACounterExact)
{
    InKernel([] {
        RTSEMSPINMUTEX hMtx;
        ASSERT_EQ(RTSemSpinMutexCreate(&hMtx, 0), VINF_SUCCESS);
        volatile uint64_t cCount = 0;
        std::atomic<bool> fBad{false};
        Counter aCounters[5];
        HANDLE ah[5];
        for (unsigned i = 0; i < 5; i++)
        {
            aCounters[i] = Counter{hMtx, i < 4 ? PASSIVE_LEVEL : DISPATCH_LEVEL, &cCount, &fBad};
            ASSERT_EQ(PsCreateSystemThread(&ah[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Count, &aCounters[i]),
                      STATUS_SUCCESS);
        }
        for (HANDLE h : ah)
        {
            PVOID pv;
            ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
            KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(pv);
            ZwClose(h);
        }
        EXPECT_EQ(cCount, 5u * kMutexRounds);
        EXPECT_FALSE(fBad.load());
        EXPECT_EQ(RTSemSpinMutexDestroy(hMtx), VINF_SUCCESS);
    });
}
