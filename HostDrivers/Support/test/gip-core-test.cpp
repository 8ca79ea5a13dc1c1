// The information page on the kernel side: its creation (interval, size limit, mode), the
// processor online and offline handling, and the update of a record by a tick.
#include "supdrv-core-fixture.h"

#include <sup/SUPGip.h>
#include <sup/SUPTimeNanoTS.h>

#include <rt/r0/mp.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

SUPGlobalInfoPage *GipOf(PSUPDRVDEVICE pDev)
{
    return static_cast<SUPGlobalInfoPage *>(pDev->pGip);
}

struct IntervalCase
{
    ULONG uTimeIncrement;   // 100 ns units
    uint32_t uHz;
    uint32_t cNsInterval;
};

class GipInterval : public SupCore, public ::testing::WithParamInterface<IntervalCase>
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.uTimeIncrement = GetParam().uTimeIncrement;
        cfg.uMaxTimerResolution = GetParam().uTimeIncrement;   // the clock in effect when nobody asks
        return cfg;
    }
};

TEST_P(GipInterval, UpdateFrequencyFollowsTheSystemClock)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        SUPGlobalInfoPage *pGip = GipOf(pDev);
        ASSERT_NE(pGip, nullptr);
        EXPECT_EQ(pGip->u32Magic, SUPGIP_MAGIC);
        EXPECT_EQ(pGip->u32Version, SUPGIP_VERSION);
        EXPECT_EQ(pGip->updateHz, GetParam().uHz);
        EXPECT_EQ(pGip->updateIntervalNs, GetParam().cNsInterval);
        EXPECT_EQ(pGip->cpus[0].transactionId, 2u);
        EXPECT_EQ(pGip->cpus[0].updateIntervalTsc, uint32_t((uint64_t(1) << 32) / GetParam().uHz));
        EXPECT_EQ(pGip->cpus[0].cpuHz, (uint64_t(1) << 32) + 1);
        EXPECT_EQ(SUPGetGIP(), pGip);
    });
}

INSTANTIATE_TEST_SUITE_P(Clocks, GipInterval,
                         ::testing::Values(IntervalCase{156250, 64, 15625000}, IntervalCase{10000, 100, 10000000}));

class GipCore : public SupCore
{
protected:
    /** Replaces the device's page by one of cCpus records. */
    static int Recreate(PSUPDRVDEVICE pDev, uint32_t cCpus)
    {
        supdrvGipTeardown(pDev);
        RTMpNotificationDeregister(supdrvGipMpEvent, pDev);
        return supdrvGipCreateEx(pDev, cCpus);
    }
};

TEST_F(GipCore, SizeLimitAndPages)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        ntsim::TakeDbgPrint();
        EXPECT_EQ(Recreate(pDev, 257), VERR_TOO_MANY_CPUS);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "QuilDrv: Too many CPUs (257) for the GIP (max 256)\n");
        EXPECT_EQ(SUPGetGIP(), nullptr);
        ASSERT_EQ(Recreate(pDev, 256), VINF_SUCCESS);
        SUPGlobalInfoPage *pGip = GipOf(pDev);
        EXPECT_EQ(pGip->cpuCount, 256);
        EXPECT_EQ(pGip->cPages, 9);
        // Each of the four processors took a record and is found through its APIC id and set index.
        EXPECT_EQ(pGip->onlineCpuCount, 4);
        EXPECT_EQ(pGip->onlineCpuSet.bm[0], 0xFu);
        for (unsigned iCpu = 0; iCpu < 4; iCpu++)
        {
            uint16_t const i = pGip->cpuIndexByApicId[ntsim::ApicId(iCpu)];
            ASSERT_LT(i, 4);
            EXPECT_EQ(pGip->cpuIndexBySetIndex[iCpu], i);
            EXPECT_EQ(pGip->cpus[i].idCpu, iCpu);
            EXPECT_EQ(pGip->cpus[i].apicId, ntsim::ApicId(iCpu));
            EXPECT_EQ(pGip->cpus[i].enmState, SUPGIPCPU_STATE_ONLINE);
        }
        EXPECT_EQ(pGip->cpus[4].idCpu, NIL_RTCPUID);
        EXPECT_EQ(pGip->cpuIndexBySetIndex[4], 0xFFFF);
    });
}

TEST_F(GipCore, CreationFailuresTakeThePageDownAgain)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        // No memory for the page.
        supdrvGipTeardown(pDev);
        RTMpNotificationDeregister(supdrvGipMpEvent, pDev);
        ntsim::TakeDbgPrint();
        ntsim::Knobs().cPageAllocsBeforeFailure = 0;
        int rc = supdrvGipCreateEx(pDev, 4);
        ntsim::Knobs().cPageAllocsBeforeFailure = -1;
        EXPECT_TRUE(RT_FAILURE(rc));
        EXPECT_EQ(ntsim::TakeDbgPrint(),
                  "supdrvGipCreate: failed to allocate the GIP page. rc=" + std::to_string(rc) + "\n");
        EXPECT_EQ(SUPGetGIP(), nullptr);
        EXPECT_EQ(pDev->GipMemObj, NIL_RTR0MEMOBJ);
        // Nothing was registered: the handler can be registered afresh.
        EXPECT_EQ(RTMpNotificationRegister(supdrvGipMpEvent, pDev), VINF_SUCCESS);
        RTMpNotificationDeregister(supdrvGipMpEvent, pDev);
        ASSERT_EQ(supdrvGipCreateEx(pDev, 4), VINF_SUCCESS);

        // The notification handler still registered: the registration fails and takes the
        // page and its timer down again.
        supdrvGipTeardown(pDev);
        ntsim::TakeDbgPrint();
        EXPECT_EQ(supdrvGipCreateEx(pDev, 4), VERR_ALREADY_EXISTS);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "supdrvGipCreate: failed to register MP event notfication. rc="
                                             + std::to_string(VERR_ALREADY_EXISTS) + "\n");
        EXPECT_EQ(SUPGetGIP(), nullptr);
        EXPECT_EQ(pDev->pGipTimer, nullptr);
        EXPECT_EQ(pDev->GipMemObj, NIL_RTR0MEMOBJ);
        RTMpNotificationDeregister(supdrvGipMpEvent, pDev);
        ASSERT_EQ(supdrvGipCreateEx(pDev, 4), VINF_SUCCESS);
    });
    // A kernel that cannot wait for queued deferred calls cannot run the online step on every
    // processor: the driver does not start, and the page and the notification are gone again.
    ntsim::RemoveSystemRoutine("KeFlushQueuedDpcs");
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        ntsim::TakeDbgPrint();
        SUPDRVDEVICE dev;
        EXPECT_EQ(supdrvDeviceInit(&dev, sizeof(SUPDRVSESSION)), VERR_NOT_SUPPORTED);
        EXPECT_EQ(ntsim::TakeDbgPrint(),
                  "supdrvGipCreate: RTMpOnAll failed with rc=" + std::to_string(VERR_NOT_SUPPORTED) + "\n");
        EXPECT_EQ(SUPGetGIP(), nullptr);
        EXPECT_EQ(RTMpNotificationRegister(supdrvGipMpEvent, &dev), VINF_SUCCESS);
        RTMpNotificationDeregister(supdrvGipMpEvent, &dev);
        RTR0Term();
    });
}

TEST_F(GipCore, ModeFromTheCounters)
{
    // Counters in step: one record for all.
    for (unsigned i = 0; i < 4; i++)
        ntsim::SetTscOffset(i, 0);
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        EXPECT_EQ(GipOf(pDev)->u32Mode, SUPGIP_MODE_SYNC_TSC);
        // A counter that lags the others by far.
        ntsim::SetTscOffset(2, -int64_t(1) << 40);
        ASSERT_EQ(Recreate(pDev, 4), VINF_SUCCESS);
        EXPECT_EQ(GipOf(pDev)->u32Mode, SUPGIP_MODE_ASYNC_TSC);
    });
}

TEST_F(GipCore, AmdWithoutInvariantCounterIsAsync)
{
    for (unsigned i = 0; i < 4; i++)
        ntsim::SetTscOffset(i, 0);
    ntsim::CpuScenario sc;
    sc.vendor = "AuthenticAMD";
    sc.cpuid[0x80000000] = {0x80000008, 0, 0, 0};
    sc.cpuid[0x80000007] = {0, 0, 0, 0x6};   // frequency and voltage control, no invariant TSC
    ntsim::SetCpuScenario(sc);
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        EXPECT_EQ(GipOf(pDev)->u32Mode, SUPGIP_MODE_ASYNC_TSC);
        // With the invariant bit the same processor runs in step.
        ntsim::CpuScenario inv = ntsim::CpuScenario();
        inv.vendor = "AuthenticAMD";
        inv.cpuid[0x80000000] = {0x80000008, 0, 0, 0};
        inv.cpuid[0x80000007] = {0, 0, 0, 0x106};
        ntsim::SetCpuScenario(inv);
        ASSERT_EQ(Recreate(pDev, 4), VINF_SUCCESS);
        EXPECT_EQ(GipOf(pDev)->u32Mode, SUPGIP_MODE_SYNC_TSC);
    });
}

struct MpCall
{
    PSUPDRVDEVICE pDev;
    RTMPEVENT enmEvent;
};

void MpEventHere(RTCPUID idCpu, void *pvUser1, void *)
{
    auto *pCall = static_cast<MpCall *>(pvUser1);
    supdrvGipMpEvent(pCall->enmEvent, idCpu, pCall->pDev);
}

TEST_F(GipCore, OfflineMasterMovesAndOnlineRestores)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        SUPGlobalInfoPage *pGip = GipOf(pDev);
        EXPECT_EQ(pDev->idGipMaster, 0u);
        uint16_t const i0 = pGip->cpuIndexBySetIndex[0];
        MpCall off{pDev, RTMPEVENT_OFFLINE};
        // The kernel delivers no processor events: the test calls the handler as the registry would.
        ASSERT_EQ(RTMpOnSpecific(0, MpEventHere, &off, nullptr), VINF_SUCCESS);
        EXPECT_EQ(pDev->idGipMaster, 1u);   // the lowest other online processor
        EXPECT_EQ(pGip->cpus[i0].enmState, SUPGIPCPU_STATE_OFFLINE);
        EXPECT_EQ(pGip->onlineCpuSet.bm[0], 0xEu);
        // Another processor leaving does not move the master.
        ASSERT_EQ(RTMpOnSpecific(3, MpEventHere, &off, nullptr), VINF_SUCCESS);
        EXPECT_EQ(pDev->idGipMaster, 1u);
        MpCall on{pDev, RTMPEVENT_ONLINE};
        ASSERT_EQ(RTMpOnSpecific(0, MpEventHere, &on, nullptr), VINF_SUCCESS);
        EXPECT_EQ(pGip->cpus[i0].enmState, SUPGIPCPU_STATE_ONLINE);   // its old record again
        EXPECT_EQ(pGip->onlineCpuSet.bm[0], 0x7u);
    });
}

TEST_F(GipCore, KernelSessionEndStopsItsUse)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        // A kernel session uses the page without a ring-3 view; its end still gives the use up,
        // so the timer stops and the granted clock resolution goes back.
        PSUPDRVSESSION pK = nullptr;
        ASSERT_EQ(supdrvSessionCreate(pDev, false, &pK), VINF_SUCCESS);
        ASSERT_EQ(SUPR0GipMap(pK, nullptr, nullptr), VINF_SUCCESS);
        EXPECT_EQ(pDev->cGipUsers, 1u);
        EXPECT_NE(pDev->u32SystemTimerGranularityGrant, 0u);
        supdrvSessionClose(pDev, pK);
        EXPECT_EQ(pDev->cGipUsers, 0u);
        EXPECT_EQ(pDev->u32SystemTimerGranularityGrant, 0u);
    });
}

TEST_F(GipCore, FirstOnlineClaimsTheFirstFreeRecord)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &, PSUPDRVSESSION &) {
        ASSERT_EQ(Recreate(pDev, 8), VINF_SUCCESS);
        SUPGlobalInfoPage *pGip = GipOf(pDev);
        // Processor 2 is forgotten, as if it had never been seen; records 4 to 7 are free too.
        uint16_t const i2 = pGip->cpuIndexBySetIndex[2];
        pGip->cpus[i2].idCpu = NIL_RTCPUID;
        pGip->cpuIndexByApicId[ntsim::ApicId(2)] = 0;
        MpCall on{pDev, RTMPEVENT_ONLINE};
        ASSERT_EQ(RTMpOnSpecific(2, MpEventHere, &on, nullptr), VINF_SUCCESS);
        EXPECT_EQ(pGip->cpus[i2].idCpu, 2u);
        EXPECT_EQ(pGip->cpuIndexByApicId[ntsim::ApicId(2)], i2);
    });
}

/** A sync page of one record in plain memory, for the tick's arithmetic. */
std::vector<uint8_t> SyntheticGip(uint32_t uHz)
{
    std::vector<uint8_t> page(SUPGipSize(1));
    auto *pGip = reinterpret_cast<SUPGlobalInfoPage *>(page.data());
    pGip->u32Mode = SUPGIP_MODE_SYNC_TSC;
    pGip->cpuCount = 1;
    pGip->updateHz = uHz;
    pGip->updateIntervalNs = 1000000000 / uHz;
    SUPGlobalInfoPageCpu &cpu = pGip->cpus[0];
    cpu.transactionId = 2;
    cpu.updateIntervalTsc = 1000000;
    for (uint32_t &h : cpu.tscIntervalHistory)
        h = 1000000;
    return page;
}

TEST(GipTick, RecordUpdateAndItsErrors)
{
    std::vector<uint8_t> page = SyntheticGip(64);
    auto *pGip = reinterpret_cast<SUPGlobalInfoPage *>(page.data());
    SUPGlobalInfoPageCpu &cpu = pGip->cpus[0];
    cpu.u64NanoTS = 1000;
    cpu.tsc = 5000;

    supdrvGipTick(pGip, 1000 + 15625000, 5000 + 640000, NIL_RTCPUID, 1);
    EXPECT_EQ(cpu.transactionId, 4u);
    EXPECT_EQ(cpu.previousUpdateIntervalNs, 15625000u);
    EXPECT_EQ(cpu.tscHistoryHead, 1u);
    EXPECT_EQ(cpu.tscIntervalHistory[1], 640000u);
    EXPECT_EQ(cpu.updateIntervalTsc, 640000u + 640000u / 64);   // below 90 Hz: the last step
    EXPECT_EQ(cpu.cpuHz, 640000u * 64);

    // A step that does not fit 32 bits reuses the last interval and counts an error.
    uint32_t const uLast = cpu.updateIntervalTsc;
    supdrvGipTick(pGip, cpu.u64NanoTS + 15625000, cpu.tsc + (uint64_t(1) << 33), NIL_RTCPUID, 5);
    EXPECT_EQ(cpu.errorCount, 1u);
    EXPECT_EQ(cpu.tscIntervalHistory[2], uLast);

    // A tick while an update is in progress is dropped and counted.
    cpu.transactionId = 7;
    uint64_t const u64Tsc = cpu.tsc;
    supdrvGipTick(pGip, cpu.u64NanoTS + 15625000, u64Tsc + 640000, NIL_RTCPUID, 6);
    EXPECT_EQ(cpu.transactionId, 9u);
    EXPECT_EQ(cpu.errorCount, 2u);
    EXPECT_EQ(cpu.tsc, u64Tsc);
}

TEST(GipTick, IntervalAveragingByFrequency)
{
    // At 1000 Hz and more the mean of the history, at 90 Hz and more the mean of the last two.
    std::vector<uint8_t> fast = SyntheticGip(1000);
    auto *pFast = reinterpret_cast<SUPGlobalInfoPage *>(fast.data());
    supdrvGipTick(pFast, 1000000, 1800000, NIL_RTCPUID, 7);   // history: 1.8M once, 1M seven times
    uint32_t const uX = ((1000000 + 1800000 + 1000000 + 1000000) / 4 + 1000000) / 2;
    EXPECT_EQ(pFast->cpus[0].updateIntervalTsc, uX + uX / 16384);

    std::vector<uint8_t> mid = SyntheticGip(100);
    auto *pMid = reinterpret_cast<SUPGlobalInfoPage *>(mid.data());
    supdrvGipTick(pMid, 10000000, 1200000, NIL_RTCPUID, 7);
    EXPECT_EQ(pMid->cpus[0].updateIntervalTsc, 1100000u + 1100000u / 128);
    EXPECT_EQ(pMid->cpus[0].cpuHz, 1100000u * 100);
}

TEST(GipTick, FrequencyRecalculatedEvery2048Updates)
{
    struct Case
    {
        uint64_t cNsElapsed;
        uint32_t uHzAfter;
    };
    const Case aCases[] = {
        {2048ull * 10000000, 100},   // 100 Hz measured
        {2048ull * 100000000, 64},   // 10 Hz: out of range, kept
        {2048ull * 400000, 64},      // 2500 Hz: out of range, kept
    };
    for (const Case &c : aCases)
    {
        std::vector<uint8_t> page = SyntheticGip(64);
        auto *pGip = reinterpret_cast<SUPGlobalInfoPage *>(page.data());
        pGip->cpus[0].transactionId = 4096;   // the next update is the 2048th
        pGip->nanoTsLastUpdateHz = 1000;
        supdrvGipTick(pGip, 1000 + c.cNsElapsed, 100, NIL_RTCPUID, 9);
        EXPECT_EQ(pGip->updateHz, c.uHzAfter) << c.cNsElapsed;
        EXPECT_EQ(pGip->updateIntervalNs, 1000000000 / c.uHzAfter);
        EXPECT_EQ(pGip->nanoTsLastUpdateHz, 1000 + c.cNsElapsed);
    }
}

} // namespace

namespace {

TEST_F(GipCore, AsyncEveryProcessorUpdatesItsOwnRecord)
{
    for (unsigned i = 0; i < 4; i++)
        ntsim::SetTscOffset(i, int64_t(i) * -(int64_t(1) << 40));
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        SUPGlobalInfoPage *pGip = GipOf(pDev);
        ASSERT_EQ(pGip->u32Mode, SUPGIP_MODE_ASYNC_TSC);
        ASSERT_EQ(SUPR0GipMap(pA, nullptr, nullptr), VINF_SUCCESS);
        auto idTrans = [pGip](unsigned iCpu) {
            return __atomic_load_n(&pGip->cpus[pGip->cpuIndexBySetIndex[iCpu]].transactionId, __ATOMIC_ACQUIRE);
        };
        // The timer's calls run on the processors' own threads: each tick is awaited everywhere.
        for (uint32_t idTarget = 4; idTarget <= 8; idTarget += 2)
        {
            ntsim::AdvanceTime(156250);
            for (int iWait = 0; iWait < 200; iWait++)
            {
                bool fAll = true;
                for (unsigned iCpu = 0; iCpu < 4; iCpu++)
                    fAll &= idTrans(iCpu) >= idTarget;
                if (fAll)
                    break;
                RTThreadSleep(10);
            }
        }
        for (unsigned iCpu = 0; iCpu < 4; iCpu++)
        {
            const SUPGlobalInfoPageCpu &cpu = pGip->cpus[pGip->cpuIndexBySetIndex[iCpu]];
            EXPECT_GE(cpu.transactionId, 8u) << iCpu;
            EXPECT_EQ(cpu.transactionId % 2, 0u) << iCpu;
            // Each record holds its own processor's counter.
            EXPECT_NE(cpu.cpuHz, (uint64_t(1) << 32) + 1) << iCpu;
        }
        EXPECT_EQ(SUPR0GipUnmap(pA), VINF_SUCCESS);
    });
}

} // namespace

namespace {

struct LiveReads
{
    RTTIMENANOTSDATA *pData;
    bool fDecreased;
    uint64_t cNsMaxOff;
};

void ReadLive(void *pv)
{
    auto *p = static_cast<LiveReads *>(pv);
    uint64_t uLast = 0;
    for (int i = 0; i < 20000; i++)
    {
        uint64_t const u = supTimeNanoTS(p->pData);
        uint64_t const uSys = RTTimeSystemNanoTS();
        p->fDecreased |= u < uLast;
        uint64_t const cNsOff = u > uSys ? u - uSys : uSys - u;
        if (cNsOff > p->cNsMaxOff)
            p->cNsMaxOff = cNsOff;
        uLast = u;
    }
}

TEST_F(GipCore, ReadersOnTheLivePage)
{
    WithSessions([](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        ASSERT_EQ(SUPR0GipMap(pA, nullptr, nullptr), VINF_SUCCESS);
        ntsim::AdvanceTime(156250);
        supTimeReaderReset();
        uint64_t u64Prev = 0;
        RTTIMENANOTSDATA data{&u64Prev, [](RTTIMENANOTSDATA *pData, uint64_t, int64_t, uint64_t) {
                                  __atomic_add_fetch(&pData->cBadPrev, 1u, __ATOMIC_SEQ_CST);
                              }, nullptr, nullptr, 0, 0, 0, 0};
        // Four processors read at once; each sees its own values grow.
        LiveReads aReads[4];
        std::vector<std::thread> aThreads;
        for (unsigned i = 0; i < 4; i++)
        {
            aReads[i] = LiveReads{&data, false, 0};
            aThreads.emplace_back([&, i] { ntsim::RunOnCpu(i, ReadLive, &aReads[i]); });
        }
        for (std::thread &t : aThreads)
            t.join();
        EXPECT_EQ(supTimeReaderIndex(), 3u);   // sync page, SSE2
        for (const LiveReads &r : aReads)
        {
            EXPECT_FALSE(r.fDecreased);
            EXPECT_LT(r.cNsMaxOff, UINT64_C(100000000));
        }
        EXPECT_EQ(data.cBadPrev, 0u);
        EXPECT_EQ(SUPR0GipUnmap(pA), VINF_SUCCESS);
    });
}

} // namespace
