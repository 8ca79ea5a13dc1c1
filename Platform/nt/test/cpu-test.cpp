// Fake processors: targeted DPCs, DPCs of a raised interrupt, timers under manual time, the
// processor block bytes, QuantumEnd, the broadcast call, and the scenario's privileged state.
#include "nt-fixture.h"

#include <nt/rtl.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using NtCpu = NtKernel;

struct DpcLog
{
    std::atomic<int> cRuns{0};
    std::atomic<int> cWrongCpu{0};
    std::atomic<int> cWrongIrql{0};
    ULONG uCpu = 2;
};

TEST_F(NtCpu, PeriodicTimerDpcRunsOnItsProcessorOncePerPeriod)
{
    DpcLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID pv, PVOID, PVOID) {
            auto *p = static_cast<DpcLog *>(pv);
            p->cWrongCpu += KeGetCurrentProcessorNumber() != p->uCpu;
            p->cWrongIrql += KeGetCurrentIrql() != DISPATCH_LEVEL;
            p->cRuns++;
        },
        &log);
    KeSetTargetProcessorDpc(&dpc, 2);
    LARGE_INTEGER due;
    due.QuadPart = -10 * 10000;            // 10 ms, then every 10 ms
    EXPECT_FALSE(KeSetTimerEx(&timer, due, 10, &dpc));

    ntsim::AdvanceTime(9 * 10000);
    KeFlushQueuedDpcs();
    EXPECT_EQ(log.cRuns, 0);
    ntsim::AdvanceTime(1 * 10000);
    KeFlushQueuedDpcs();
    EXPECT_EQ(log.cRuns, 1);
    EXPECT_TRUE(KeReadStateTimer(&timer));
    for (int i = 0; i < 5; i++)
    {
        ntsim::AdvanceTime(10 * 10000);
        KeFlushQueuedDpcs();               // one period at a time: no two runs collapse
    }
    EXPECT_EQ(log.cRuns, 6);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    ntsim::AdvanceTime(100 * 10000);
    KeFlushQueuedDpcs();
    EXPECT_EQ(log.cRuns, 6);
    EXPECT_EQ(log.cWrongCpu, 0);
    EXPECT_EQ(log.cWrongIrql, 0);
}

TEST_F(NtCpu, DpcQueueRules)
{
    // A DPC queued while its processor is busy stays queued once; removal takes it out.
    struct Gate
    {
        KEVENT go;
        std::atomic<int> cRuns{0};
    } gate;
    KeInitializeEvent(&gate.go, NotificationEvent, FALSE);
    KDPC blocker, dpc;
    KeInitializeDpc(
        &blocker,
        [](PKDPC, PVOID pv, PVOID, PVOID) {
            auto *g = static_cast<Gate *>(pv);
            LARGE_INTEGER poll{};
            while (KeWaitForSingleObject(&g->go, Executive, KernelMode, FALSE, &poll) == STATUS_TIMEOUT)
                ;                           // a zero time-out poll is allowed at DISPATCH
        },
        &gate);
    KeInitializeDpc(&dpc, [](PKDPC, PVOID pv, PVOID, PVOID) { static_cast<Gate *>(pv)->cRuns++; }, &gate);
    KeSetTargetProcessorDpc(&blocker, 1);
    KeSetTargetProcessorDpc(&dpc, 1);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    KeSetEvent(&gate.go, 0, FALSE);
    KeFlushQueuedDpcs();
    EXPECT_EQ(gate.cRuns, 1);
}

/** An interrupt routine that queues its DPC on the processor it runs on, and where it ran. */
struct RaisedDpc
{
    KDPC dpc;
    std::atomic<int> cRuns{0};
    std::thread::id idThread;
    ULONG uCpu = 0;
    KIRQL irql = 0;
};
RaisedDpc *g_pRaisedDpc = nullptr;

BOOLEAN RaisedDpcIsr(PKINTERRUPT, PVOID)
{
    KeInsertQueueDpc(&g_pRaisedDpc->dpc, nullptr, nullptr);
    return TRUE;
}

TEST_F(NtCpu, DpcsOfARaisedInterruptRunOnTheRaisingThreadWhenItAsks)
{
    // How each raise runs the DPC its interrupt routine queued: on the raising thread before
    // the raise returns (as the processor that took the interrupt), or on the processor's
    // worker where the raise leaves it (a plain raise, a raise at DISPATCH_LEVEL, a processor
    // already in a DPC, which keeps its DPCs one at a time).
    enum class Way
    {
        Plain,
        RunHere,
        RunHereAtDispatch,
        RunHereWhileBusy
    };
    struct Case
    {
        const char *pszName;
        Way way;
        bool fOnRaiser;
    };
    static const Case s_aCases[] = {
        {"plain raise", Way::Plain, false},
        {"raise that runs its DPCs", Way::RunHere, true},
        {"at DISPATCH_LEVEL", Way::RunHereAtDispatch, false},
        {"processor busy with a DPC", Way::RunHereWhileBusy, false},
    };
    PKINTERRUPT pInterrupt = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&pInterrupt, RaisedDpcIsr, nullptr, nullptr, 81, 5, 5, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        RaisedDpc raised;
        g_pRaisedDpc = &raised;
        KeInitializeDpc(
            &raised.dpc,
            [](PKDPC, PVOID pv, PVOID, PVOID) {
                auto *p = static_cast<RaisedDpc *>(pv);
                p->idThread = std::this_thread::get_id();
                p->uCpu = KeGetCurrentProcessorNumber();
                p->irql = KeGetCurrentIrql();
                p->cRuns++;
            },
            &raised);
        struct Blocker
        {
            KEVENT go;
            std::atomic<bool> fIn{false};
        } gate;
        KeInitializeEvent(&gate.go, NotificationEvent, FALSE);
        KDPC blocker;
        KeInitializeDpc(
            &blocker,
            [](PKDPC, PVOID pv, PVOID, PVOID) {
                auto *g = static_cast<Blocker *>(pv);
                g->fIn = true;
                LARGE_INTEGER poll{};
                while (KeWaitForSingleObject(&g->go, Executive, KernelMode, FALSE, &poll) == STATUS_TIMEOUT)
                    std::this_thread::yield();
            },
            &gate);
        std::thread::id idRaiser;
        ULONG uRaiserCpu = 0;
        int cRunsAtReturn = -1;
        std::thread([&] {
            idRaiser = std::this_thread::get_id();
            uRaiserCpu = KeGetCurrentProcessorNumber();
            if (c.way == Way::RunHereWhileBusy)
            {
                KeSetTargetProcessorDpc(&blocker, static_cast<CHAR>(uRaiserCpu));
                KeInsertQueueDpc(&blocker, nullptr, nullptr);
                while (!gate.fIn)
                    std::this_thread::yield();
            }
            KIRQL old = PASSIVE_LEVEL;
            if (c.way == Way::RunHereAtDispatch)
                KeRaiseIrql(DISPATCH_LEVEL, &old);
            EXPECT_TRUE(c.way == Way::Plain ? ntsim::RaiseInterrupt(81) : ntsim::RaiseInterruptAndRunDpcs(81));
            if (c.way == Way::RunHereAtDispatch)
                KeLowerIrql(old);
            cRunsAtReturn = raised.cRuns;
        }).join();
        KeSetEvent(&gate.go, 0, FALSE);
        KeFlushQueuedDpcs();
        EXPECT_EQ(raised.cRuns, 1);
        EXPECT_EQ(raised.uCpu, uRaiserCpu);
        EXPECT_EQ(raised.irql, DISPATCH_LEVEL);
        EXPECT_EQ(raised.idThread == idRaiser, c.fOnRaiser);
        if (c.fOnRaiser)
        {
            EXPECT_EQ(cRunsAtReturn, 1);
        }
        if (c.way == Way::RunHereWhileBusy)
        {
            EXPECT_EQ(cRunsAtReturn, 0);   // the blocker held the processor until the raise was over
        }
    }
    IoDisconnectInterrupt(pInterrupt);
    g_pRaisedDpc = nullptr;
}

TEST_F(NtCpu, BroadcastCallRunsOnEveryProcessor)
{
    static std::atomic<ULONG_PTR> s_uMask;
    s_uMask = 0;
    ULONG_PTR u = KeIpiGenericCall(
        [](ULONG_PTR uCtx) -> ULONG_PTR {
            s_uMask |= ULONG_PTR(1) << KeGetCurrentProcessorNumber();
            return (NtSimReadFlags() & 0x200) ? 0 : uCtx;     // interrupts are off in the worker
        },
        7);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(s_uMask.load(), KeQueryActiveProcessors());
    EXPECT_EQ(KeQueryActiveProcessors(), 0xFu);
    EXPECT_EQ(KeNumberProcessors, 4);
}

class NtCpuBuild : public NtKernel, public ::testing::WithParamInterface<ULONG>
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.uBuild = GetParam();
        return cfg;
    }
};

TEST_P(NtCpuBuild, ProcessorBlockHoldsVendorAndQuantumEnd)
{
    struct Row
    {
        ULONG uBuild, offVendor, offQuantumEnd, offDpcQueueDepth;
    };
    static const Row s_aRows[] = {
        {3790, 0x22B4, 0x1F75, 0x1F18},
        {6000, 0x38BC, 0x3375, 0x3318},
        {6002, 0x399C, 0x3475, 0x3418},
        {7600, 0x4BB8, 0x21D9, 0x2198},
    };
    const Row *pRow = nullptr;
    for (const Row &r : s_aRows)
        if (r.uBuild == GetParam())
            pRow = &r;
    ASSERT_NE(pRow, nullptr);
    ntsim::CpuScenario scenario;
    scenario.vendor = "AuthenticAMD";
    ntsim::SetCpuScenario(scenario);

    // The vendor bytes sit where the build expects them, and match CPUID leaf 0.
    int ai[4];
    NtSimCpuid(ai, 0, 0);
    char szCpuid[13] = {};
    memcpy(szCpuid, &ai[1], 4);
    memcpy(szCpuid + 4, &ai[3], 4);
    memcpy(szCpuid + 8, &ai[2], 4);
    EXPECT_STREQ(szCpuid, "AuthenticAMD");
    for (unsigned i = 0; i < 4; i++)
        EXPECT_EQ(memcmp(ntsim::Prcb(i) + pRow->offVendor, szCpuid, 12), 0);

    // The control region leads to the block of the processor the thread runs on.
    struct Probe
    {
        const Row *pRow;
        uint8_t *pbPrcb;
        uint8_t bQuantumEnd;
    } probe{pRow, nullptr, 0xFF};
    ntsim::RunOnCpu(
        3,
        [](void *pv) {
            auto *p = static_cast<Probe *>(pv);
            p->pbPrcb = reinterpret_cast<uint8_t *>(uintptr_t(__readgsqword(0x20)));
            EXPECT_EQ(__readgsqword(0x18), reinterpret_cast<uintptr_t>(KeGetPcr()));
            // Staying at DISPATCH past the quantum sets QuantumEnd on this processor.
            ntsim::AdvanceTime(30 * 10000);
            p->bQuantumEnd = p->pbPrcb[p->pRow->offQuantumEnd];
        },
        &probe);
    EXPECT_EQ(probe.pbPrcb, ntsim::Prcb(3));
    EXPECT_EQ(probe.bQuantumEnd, 1);
    KeFlushQueuedDpcs();                   // the worker has left DISPATCH once its queue is done
    EXPECT_EQ(__atomic_load_n(ntsim::Prcb(3) + pRow->offQuantumEnd, __ATOMIC_RELAXED), 0);
    EXPECT_EQ(ntsim::Prcb(2)[pRow->offQuantumEnd], 0);
}

INSTANTIATE_TEST_SUITE_P(NtBuilds, NtCpuBuild, ::testing::Values(3790u, 6000u, 6002u, 7600u));

TEST_F(NtCpu, UnknownBuildHasNoVendorBytes)
{
    ntsim::Stop();
    ntsim::Config cfg;
    cfg.uBuild = 9200;
    ntsim::Start(cfg);
    static const uint8_t s_abZero[0x5000] = {};
    EXPECT_EQ(memcmp(ntsim::Prcb(0), s_abZero, sizeof(s_abZero)), 0);
}

TEST_F(NtCpu, ScenarioRegistersAndSerialPort)
{
    ntsim::CpuScenario scenario;
    scenario.cr4 = 0x20;                   // PAE only
    scenario.efer = 0x500;
    scenario.msrs[0x3A] = 0x5;             // feature control: locked, VMX outside SMX
    ntsim::SetCpuScenario(scenario);
    EXPECT_EQ(__readcr4(), 0x20u);
    EXPECT_EQ(__readmsr(MSR_IA32_EFER), 0x500u);
    EXPECT_EQ(__readmsr(0x3A), 0x5u);
    EXPECT_EQ(NtGuard([] { __readmsr(0x1234); }), STATUS_ILLEGAL_INSTRUCTION);

    _disable();
    EXPECT_EQ(NtSimReadFlags() & 0x200, 0u);
    _enable();
    EXPECT_EQ(NtSimReadFlags() & 0x200, 0x200u);

    for (const char *p = "hi\n"; *p; p++)
    {
        while (!(__inbyte(0x3FD) & 0x20))
            ;
        __outbyte(0x3F8, static_cast<UCHAR>(*p));
    }
    EXPECT_EQ(ntsim::TakeCom1(), "hi\n");

    // Apic ids and TSC offsets differ between processors.
    EXPECT_NE(ntsim::ApicId(0), ntsim::ApicId(1));
    EXPECT_NE(ntsim::TscOffset(0), ntsim::TscOffset(1));
}

} // namespace
