// Life cycle of the kernel runtime and what its platform part finds out about the kernel.
#include "r0-fixture.h"
#include "internal-r0drv.h"
#include "nt/the-nt-kernel.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/power.h>

#include <nt/rtl.h>

#include <cstring>

namespace {

void NoEvent(RTPOWEREVENT, void *) {}

/** The registry is the observable sign that the runtime is up; pvKey keeps callers apart. */
bool RuntimeUp(void *pvKey = nullptr)
{
    int rc = RTPowerNotificationRegister(NoEvent, pvKey);
    if (rc == VERR_WRONG_ORDER)
        return false;
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTPowerNotificationDeregister(NoEvent, pvKey), VINF_SUCCESS);
    return true;
}

} // namespace

using R0Init = R0Kernel;

TEST_F(R0Init, CountedInitAndTerm)
{
    InKernel([] {
        EXPECT_FALSE(RuntimeUp());
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        RTR0Term();
        EXPECT_TRUE(RuntimeUp());
        RTR0Term();
        EXPECT_FALSE(RuntimeUp());
        RTR0Term();   // one term too many changes nothing
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_TRUE(RuntimeUp());
        RTR0TermForced();
        EXPECT_FALSE(RuntimeUp());
    });
}

TEST_F(R0Init, ConcurrentInitsAllSeeTheRuntimeUp)
{
    InKernel([] {
        struct Ctx
        {
            KEVENT go;
            int rc = -1;
            bool fUp = false;
        };
        Ctx aCtx[4];
        HANDLE ah[4];
        for (Ctx &ctx : aCtx)
            KeInitializeEvent(&ctx.go, NotificationEvent, FALSE);
        for (unsigned i = 0; i < 4; i++)
            ASSERT_EQ(PsCreateSystemThread(&ah[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           [](PVOID pv) {
                                               auto *p = static_cast<Ctx *>(pv);
                                               p->rc = RTR0Init(0);
                                               p->fUp = RuntimeUp(p);
                                           },
                                           &aCtx[i]),
                      STATUS_SUCCESS);
        for (HANDLE h : ah)
        {
            PVOID pv;
            ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
            KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(pv);
            ZwClose(h);
        }
        for (Ctx &ctx : aCtx)
        {
            EXPECT_EQ(ctx.rc, VINF_SUCCESS);
            EXPECT_TRUE(ctx.fUp);
        }
        for (unsigned i = 0; i < 4; i++)
            RTR0Term();
        EXPECT_FALSE(RuntimeUp());
    });
}

TEST_F(R0Init, KernelPointerPlausibility)
{
    struct
    {
        uint64_t uPtr;
        bool fValid;
    } const aCases[] = {
        {UINT64_C(0xFFFF800000000000), true},
        {UINT64_C(0x00007FFFFFFFF000), true},
        {UINT64_C(0x0000800000000000), false},
        {UINT64_C(0xFFFFFFFFFFFFF000), false},
        {UINT64_C(0xFFFFFFFFFFFFEFFF), true},
        {UINT64_C(0x0000000000000FFF), false},
        {UINT64_C(0x0000000000001000), true},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(RT_VALID_PTR(static_cast<uintptr_t>(c.uPtr)), c.fValid) << std::hex << c.uPtr;
}

// The processor-block probe, per kernel build and processor vendor.
struct ProbeCase
{
    ULONG uBuild;
    ULONG uMinor;
    const char *pszVendor;
    uint32_t offQuantumEnd, offDpcQueueDepth;
};

class R0Probe : public R0Kernel, public ::testing::WithParamInterface<ProbeCase>
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.uBuild = GetParam().uBuild;
        cfg.uMinor = GetParam().uMinor;
        return cfg;
    }
};

TEST_P(R0Probe, FindsTheFieldsOfKnownBuildsOnly)
{
    ntsim::CpuScenario scenario;
    scenario.vendor = GetParam().pszVendor;
    ntsim::SetCpuScenario(scenario);
    ntsim::TakeDbgPrint();
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(g_offrtNtPbQuantumEnd, GetParam().offQuantumEnd);
        EXPECT_EQ(g_cbrtNtPbQuantumEnd, GetParam().offQuantumEnd ? 1u : 0u);
        EXPECT_EQ(g_offrtNtPbDpcQueueDepth, GetParam().offDpcQueueDepth);
        RTR0Term();
    });
    std::string const sDbg = ntsim::TakeDbgPrint();
    if (GetParam().offQuantumEnd)
        EXPECT_EQ(sDbg, "");
    else
        EXPECT_EQ(sDbg, "ZRT: Neither _KPRCB::QuantumEnd nor _KPRCB::DpcQueueDepth was not found! Kernel 6." +
                            std::to_string(GetParam().uMinor) + " " + std::to_string(GetParam().uBuild) +
                            " free\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, R0Probe,
                         ::testing::Values(ProbeCase{3790, 0, "GenuineIntel", 0x1F75, 0x1F18},
                                           ProbeCase{6000, 0, "AuthenticAMD", 0x3375, 0x3318},
                                           ProbeCase{6002, 0, "GenuineIntel", 0x3475, 0x3418},
                                           ProbeCase{7600, 1, "GenuineIntel", 0x21D9, 0x2198},
                                           ProbeCase{9200, 2, "GenuineIntel", 0, 0}));

TEST_F(R0Init, ProbeMissesWhenTheBlockHoldsAnotherVendor)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        RTR0Term();
    });
    ASSERT_EQ(ntsim::TakeDbgPrint(), "");
    // The control block keeps the vendor it was written with; CPUID now answers another.
    memcpy(ntsim::Prcb(0) + 0x4BB8, "CentaurHauls", 12);
    for (unsigned i = 1; i < 4; i++)
        memcpy(ntsim::Prcb(i) + 0x4BB8, "CentaurHauls", 12);
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(g_offrtNtPbQuantumEnd, 0u);
        EXPECT_EQ(g_offrtNtPbDpcQueueDepth, 0u);
        RTR0Term();
    });
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "ZRT: Neither _KPRCB::QuantumEnd nor _KPRCB::DpcQueueDepth was not found! Kernel 6.1 7600 free\n");
}

TEST_F(R0Init, PokeMethodFollowsTheRoutinesFound)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(g_pfnrtMpPokeCpuWorker, rtMpPokeCpuUsingBroadcastIpi);
        EXPECT_EQ(g_pfnrtMpPokeCpuWorker(3), VINF_SUCCESS);
        EXPECT_NE(g_pfnrtNtExSetTimerResolution, nullptr);
        EXPECT_EQ(g_rtMpNtCpuSet.bmSet[0], UINT64_C(0xF));
        RTR0Term();
    });
    ntsim::RemoveSystemRoutine("KeIpiGenericCall");
    ntsim::RemoveSystemRoutine("ExSetTimerResolution");
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(g_pfnrtMpPokeCpuWorker, rtMpPokeCpuUsingDpc);
        EXPECT_EQ(g_pfnrtMpPokeCpuWorker(3), VERR_NOT_IMPLEMENTED);
        EXPECT_EQ(g_pfnrtNtExSetTimerResolution, nullptr);
        RTR0Term();
    });
}

TEST_F(R0Init, FailedInitLeavesTheCountAtZero)
{
    InKernel([] {
        ntsim::Knobs().cPageAllocsBeforeFailure = 0;   // the first spinlock cannot be made
        EXPECT_EQ(RTR0Init(0), VERR_NO_MEMORY);
        EXPECT_FALSE(RuntimeUp());
        ntsim::Knobs().cPageAllocsBeforeFailure = -1;
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        RTR0Term();   // the failed call did not count
        EXPECT_FALSE(RuntimeUp());
    });
}
