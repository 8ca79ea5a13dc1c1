// Preemption queries, sleep, yield and the clocks of the kernel build.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/preempt.h>
#include <rt/r0/process.h>
#include <rt/r0/timer-granularity.h>
#include <rt/process.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <nt/hal.h>

#include <atomic>

using R0Thread = R0Kernel;

TEST_F(R0Thread, PreemptBracketAndQueries)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_TRUE(RTThreadPreemptIsEnabled(NIL_RTTHREAD));
        EXPECT_FALSE(RTThreadIsInInterrupt(NIL_RTTHREAD));
        EXPECT_TRUE(RTThreadPreemptIsPossible());
        EXPECT_TRUE(RTThreadPreemptIsPendingTrusty());

        RTTHREADPREEMPTSTATE state = RTTHREADPREEMPTSTATE_INITIALIZER;
        RTThreadPreemptDisable(&state);
        EXPECT_EQ(state.uchOldIrql, PASSIVE_LEVEL);
        EXPECT_FALSE(RTThreadPreemptIsEnabled(NIL_RTTHREAD));
        EXPECT_TRUE(RTThreadIsInInterrupt(NIL_RTTHREAD));
        EXPECT_FALSE(RTThreadPreemptIsPending(NIL_RTTHREAD));
        // Staying at DISPATCH past the quantum makes the scheduler want the processor back.
        ntsim::AdvanceTime(30 * 10000);
        EXPECT_TRUE(RTThreadPreemptIsPending(NIL_RTTHREAD));
        RTThreadPreemptRestore(&state);
        EXPECT_EQ(state.uchOldIrql, 255);
        EXPECT_TRUE(RTThreadPreemptIsEnabled(NIL_RTTHREAD));
        EXPECT_FALSE(RTThreadIsInInterrupt(NIL_RTTHREAD));
        EXPECT_FALSE(RTThreadPreemptIsPending(NIL_RTTHREAD));

        _disable();
        EXPECT_FALSE(RTThreadPreemptIsEnabled(NIL_RTTHREAD));
        _enable();
        RTR0Term();
    });
}

class R0ThreadUnknownBuild : public R0Kernel
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.uBuild = 9200;
        return cfg;
    }
};

TEST_F(R0ThreadUnknownBuild, PendingIsNeverReported)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_FALSE(RTThreadPreemptIsPendingTrusty());
        RTTHREADPREEMPTSTATE state = RTTHREADPREEMPTSTATE_INITIALIZER;
        RTThreadPreemptDisable(&state);
        ntsim::AdvanceTime(30 * 10000);
        EXPECT_FALSE(RTThreadPreemptIsPending(NIL_RTTHREAD));
        RTThreadPreemptRestore(&state);
        RTR0Term();
    });
    ntsim::TakeDbgPrint();
}

TEST_F(R0Thread, SleepIsAlertableAndYieldReportsNoYield)
{
    InKernel([] {
        EXPECT_EQ(RTThreadSleep(0), VINF_SUCCESS);
        EXPECT_TRUE(RTThreadYield());
        ntsim::Knobs().fNoYield = true;
        EXPECT_FALSE(RTThreadYield());
        ntsim::Knobs().fNoYield = false;

        struct Ctx
        {
            std::atomic<PKTHREAD> pThread{nullptr};
            int rc = VERR_INTERNAL_ERROR;
        } ctx;
        HANDLE h;
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       [](PVOID pv) {
                                           auto *p = static_cast<Ctx *>(pv);
                                           p->pThread = KeGetCurrentThread();
                                           p->rc = RTThreadSleep(RT_INDEFINITE_WAIT - 1);
                                       },
                                       &ctx),
                  STATUS_SUCCESS);
        while (!ctx.pThread.load())
            KeStallExecutionProcessor(1000);
        KeStallExecutionProcessor(20000);
        KeAlertThread(ctx.pThread, KernelMode);
        PVOID pv;
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
        KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pv);
        ZwClose(h);
        EXPECT_EQ(ctx.rc, VERR_INTERRUPTED);
        EXPECT_NE(RTThreadNativeSelf(), NIL_RTNATIVETHREAD);
    });
}

TEST_F(R0Thread, ClocksFollowTheSharedPage)
{
    InKernel([] {
        uint64_t const uNs = RTTimeSystemNanoTS();
        RTTIMEVALUE before;
        RTTimeNow(&before);
        ntsim::AdvanceTime(UINT64_C(123) * 10000);   // 123 ms
        EXPECT_EQ(RTTimeSystemNanoTS() - uNs, UINT64_C(123000000));
        EXPECT_EQ(RTTimeNanoTS() - uNs, UINT64_C(123000000));
        EXPECT_EQ(RTTimeMilliTS(), RTTimeNanoTS() / 1000000);
        RTTIMEVALUE after;
        RTTimeNow(&after);
        EXPECT_EQ(after.i64NanoSinceEpoch - before.i64NanoSinceEpoch, INT64_C(123000000));
        // The wall clock is a plausible present, counted from 1970.
        EXPECT_GT(after.i64NanoSinceEpoch, INT64_C(1577836800) * 1000000000);
    });
}

TEST_F(R0Thread, TimerGranularity)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(RTTimerGetSystemGranularity(), 15625000u);
        uint32_t uGranted = 0;
        EXPECT_EQ(RTTimerRequestSystemGranularity(1000000, &uGranted), VINF_SUCCESS);
        EXPECT_EQ(uGranted, 1000000u);
        EXPECT_EQ(RTTimerReleaseSystemGranularity(uGranted), VINF_SUCCESS);
        RTR0Term();
    });
    ntsim::RemoveSystemRoutine("ExSetTimerResolution");
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(RTTimerRequestSystemGranularity(1000000, nullptr), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTTimerReleaseSystemGranularity(1000000), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTTimerGetSystemGranularity(), 15625000u);
        RTR0Term();
    });
}

TEST_F(R0Thread, ProcessHandleIsTheProcessActedFor)
{
    std::unique_ptr<ntsim::Process> pProcess = ntsim::CreateProcess();
    PEPROCESS pObject = pProcess->Object();
    InKernel([pObject] {
        RTR0PROCESS const hSystem = RTR0ProcHandleSelf();
        EXPECT_EQ(hSystem, reinterpret_cast<RTR0PROCESS>(PsGetCurrentProcess()));
        ntsim::ActFor(pObject);
        EXPECT_EQ(RTR0ProcHandleSelf(), reinterpret_cast<RTR0PROCESS>(pObject));
        EXPECT_NE(RTR0ProcHandleSelf(), hSystem);
        EXPECT_EQ(RTProcSelf(), static_cast<RTPROCESSID>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId())));
        ntsim::ActFor(nullptr);
    });
    pProcess->End();
}
