// The timestamp readers on a page the test builds: the choice of reader, the interpolation cap,
// the 1 ns step, the report of a jump, and the wait for an update in progress.
#include "r0-fixture.h"

#include <sup/SUPGip.h>
#include <sup/SUPTimeNanoTS.h>

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/time.h>

#include <nt/hal.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <vector>

extern void *g_pSUPGlobalInfoPage __asm__("QuilR0_g_pSUPGlobalInfoPage");

namespace {

constexpr uint32_t kIntervalNs = 10000000;
constexpr uint32_t kIntervalTsc = 20000000;

class TimeReaders : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        Build(1);
        m_data.pu64Prev = &m_u64Prev;
        m_data.pfnBad = CountBad;
        supTimeReaderReset();
    }
    /** A valid sync page of cCpus records, each a copy of the first. */
    void Build(uint16_t cCpus)
    {
        m_page.assign(SUPGipSize(cCpus), 0);
        SUPGlobalInfoPage *pGip = Gip();
        pGip->u32Magic = SUPGIP_MAGIC;
        pGip->u32Mode = SUPGIP_MODE_SYNC_TSC;
        pGip->cpuCount = 1;
        pGip->updateHz = 100;
        pGip->updateIntervalNs = kIntervalNs;
        pGip->cpus[0].transactionId = 2;
        pGip->cpus[0].updateIntervalTsc = kIntervalTsc;
    }
    void TearDown() override
    {
        g_pSUPGlobalInfoPage = nullptr;
        supTimeReaderReset();
        R0Kernel::TearDown();
    }
    SUPGlobalInfoPage *Gip() { return reinterpret_cast<SUPGlobalInfoPage *>(m_page.data()); }
    /** The record last updated long enough ago that the reader caps at one interval. */
    void Expire(uint64_t u64NanoTS)
    {
        Gip()->cpus[0].u64NanoTS = u64NanoTS;
        Gip()->cpus[0].tsc = NtSimReadTsc() - 10 * uint64_t(kIntervalTsc);
    }
    static void CountBad(RTTIMENANOTSDATA *pData, uint64_t, int64_t, uint64_t)
    {
        // As the modules' handler: the bad value counts a second time.
        __atomic_add_fetch(&pData->cBadPrev, 1u, __ATOMIC_SEQ_CST);
    }

    std::vector<uint8_t> m_page;
    uint64_t m_u64Prev = 0;
    RTTIMENANOTSDATA m_data{};
};

TEST_F(TimeReaders, ChoiceOfReader)
{
    struct Case
    {
        const char *pszWhat;
        bool fPage;
        SUPGIPMODE enmMode;
        bool fSse2;
        uint32_t iReader;
    };
    const Case aCases[] = {
        {"sync, SSE2", true, SUPGIP_MODE_SYNC_TSC, true, 3},
        {"async, SSE2", true, SUPGIP_MODE_ASYNC_TSC, true, 4},
        {"sync, no SSE2", true, SUPGIP_MODE_SYNC_TSC, false, 1},
        {"async, no SSE2", true, SUPGIP_MODE_ASYNC_TSC, false, 2},
        {"no page", false, SUPGIP_MODE_SYNC_TSC, true, 5},
        {"unknown mode", true, SUPGIP_MODE_INVALID, true, 5},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        ntsim::CpuScenario sc;
        if (!c.fSse2)
            sc.cpuid[1] = {0, 0, 0, 0x178BFBFF & ~(1u << 26)};
        ntsim::SetCpuScenario(sc);
        supTimeReaderReset();
        m_u64Prev = 0;
        Gip()->u32Mode = c.enmMode;
        g_pSUPGlobalInfoPage = c.fPage ? Gip() : nullptr;
        InKernel([&] {
            Expire(5000000000);
            uint64_t const uBefore = RTTimeSystemNanoTS();
            uint64_t const u = supTimeNanoTS(&m_data);
            EXPECT_EQ(supTimeReaderIndex(), c.iReader);
            if (c.iReader == 5)
            {
                EXPECT_GE(u, uBefore);
                EXPECT_LE(u, RTTimeSystemNanoTS());
            }
            else
                EXPECT_EQ(u, 5000000000 + kIntervalNs);
        });
    }
    // The fall-back keeps looking for the page.
    Gip()->u32Mode = SUPGIP_MODE_SYNC_TSC;
    g_pSUPGlobalInfoPage = Gip();
    InKernel([&] {
        supTimeNanoTS(&m_data);
        EXPECT_EQ(supTimeReaderIndex(), 3u);
    });
}

TEST_F(TimeReaders, ExpiredCapAndOneNanosecondStep)
{
    g_pSUPGlobalInfoPage = Gip();
    InKernel([&] {
        Expire(7000000000);
        EXPECT_EQ(RTTimeNanoTSLFenceSync(&m_data), 7000000000 + kIntervalNs);
        EXPECT_EQ(m_data.cExpired, 1u);
        // The same computed value again: one more than the previous.
        EXPECT_EQ(RTTimeNanoTSLegacySync(&m_data), 7000000000 + kIntervalNs + 1);
        EXPECT_EQ(m_data.c1nsSteps, 1u);
        EXPECT_EQ(m_u64Prev, 7000000000 + kIntervalNs + 1);
        // A step back of less than two intervals is flattened too.
        Expire(7000000000 - kIntervalNs);
        EXPECT_EQ(RTTimeNanoTSLegacySync(&m_data), 7000000000 + kIntervalNs + 2);
        EXPECT_EQ(m_data.c1nsSteps, 2u);
        EXPECT_EQ(m_data.cBadPrev, 0u);
    });
}

TEST_F(TimeReaders, JumpAheadIsReturnedAndCountedTwice)
{
    g_pSUPGlobalInfoPage = Gip();
    InKernel([&] {
        m_u64Prev = 1000000000;
        uint64_t const uAhead = m_u64Prev + UINT64_C(90000) * 1000000000;
        Expire(uAhead - kIntervalNs);
        EXPECT_EQ(RTTimeNanoTSLFenceSync(&m_data), uAhead);
        EXPECT_EQ(m_data.cBadPrev, 2u);
        EXPECT_EQ(m_u64Prev, uAhead);
        // A step back by far is reported the same way and returned as computed.
        Expire(1000000000);
        EXPECT_EQ(RTTimeNanoTSLFenceSync(&m_data), 1000000000 + kIntervalNs);
        EXPECT_EQ(m_data.cBadPrev, 4u);
    });
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");
}

TEST_F(TimeReaders, OddTransactionWaitsForTheUpdate)
{
    g_pSUPGlobalInfoPage = Gip();
    std::atomic<bool> fDone{false};
    InKernel([&] {
        Expire(3000000000);
        __atomic_store_n(&Gip()->cpus[0].transactionId, 3u, __ATOMIC_RELEASE);
        std::thread updater([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Gip()->cpus[0].u64NanoTS = 4000000000;
            fDone = true;
            __atomic_store_n(&Gip()->cpus[0].transactionId, 4u, __ATOMIC_RELEASE);
        });
        uint64_t const u = RTTimeNanoTSLegacySync(&m_data);
        EXPECT_TRUE(fDone.load());
        EXPECT_EQ(u, 4000000000 + kIntervalNs);
        updater.join();
    });
}

TEST_F(TimeReaders, AsyncReaderTakesTheProcessorsOwnRecord)
{
    // Two records: processor 1 (APIC id 2) owns the second, which runs a second ahead.
    Build(2);
    SUPGlobalInfoPage *pGip = Gip();
    pGip->u32Mode = SUPGIP_MODE_ASYNC_TSC;
    pGip->cpuCount = 2;
    pGip->cpus[1] = pGip->cpus[0];
    pGip->cpuIndexByApicId[ntsim::ApicId(1)] = 1;
    g_pSUPGlobalInfoPage = pGip;
    struct Ctx
    {
        SUPGlobalInfoPage *pGip;
        RTTIMENANOTSDATA *pData;
        uint64_t u;
    } ctx{pGip, &m_data, 0};
    ntsim::RunOnCpu(1, [](void *pv) {
        auto *p = static_cast<Ctx *>(pv);
        p->pGip->cpus[0].u64NanoTS = 1000000000;
        p->pGip->cpus[0].tsc = NtSimReadTsc() - 10 * uint64_t(kIntervalTsc);
        p->pGip->cpus[1].u64NanoTS = 2000000000;
        p->pGip->cpus[1].tsc = p->pGip->cpus[0].tsc;
        p->u = RTTimeNanoTSLFenceAsync(p->pData);
    }, &ctx);
    EXPECT_EQ(ctx.u, 2000000000 + kIntervalNs);
}

TEST_F(TimeReaders, ModuleHandlerLogsOnlyAStepBack)
{
    // The module's own state: a jump ahead and a step back of 90,000 s each count twice; only
    // the step back is written, to the release logger's time group, unless that is disabled.
    enum Logger
    {
        kNone,
        kEnabled,
        kDisabled
    };
    for (Logger enmLogger : {kNone, kEnabled, kDisabled})
    {
        SCOPED_TRACE(testing::Message() << "logger " << enmLogger);
        PRTLOGGER pLogger = nullptr;
        if (enmLogger != kNone)
        {
            ASSERT_EQ(RTLogCreate(&pLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0, nullptr),
                      VINF_SUCCESS);
            ASSERT_EQ(RTLogDestinations(pLogger, "com"), VINF_SUCCESS);
            if (enmLogger == kDisabled)
                pLogger->fFlags |= RTLOGFLAGS_DISABLED;
        }
        PRTLOGGER const pOldRel = RTLogRelSetDefaultInstance(pLogger);
        supTimeReaderReset();
        supTimeModuleReset();
        g_pSUPGlobalInfoPage = Gip();
        uint64_t const uFirst = 1000000000 + kIntervalNs;
        uint64_t const uAhead = uFirst + UINT64_C(90000) * 1000000000;
        InKernel([&] {
            Expire(1000000000);
            EXPECT_EQ(supTimeModuleNanoTS(), uFirst);
            Expire(uAhead - kIntervalNs);
            EXPECT_EQ(supTimeModuleNanoTS(), uAhead);
            EXPECT_EQ(supTimeModuleBad(), 2u);
            EXPECT_EQ(ntsim::TakeCom1(), "");
            Expire(1000000000);
            EXPECT_EQ(supTimeModuleNanoTS(), uFirst);
            EXPECT_EQ(supTimeModuleBad(), 4u);
            // The same value again: one more nanosecond, in milliseconds the same.
            EXPECT_EQ(supTimeModuleMilliTS(), uFirst / 1000000);
            EXPECT_EQ(supTimeModuleSteps(), 1u);
        });
        char szLine[160] = "";
        if (enmLogger == kEnabled)
            snprintf(szLine, sizeof(szLine), "TM: u64DeltaPrev=%" PRId64 " u64PrevNanoTS=0x%016" PRIX64
                     " u64NanoTS=0x%016" PRIX64 "\r\n", int64_t(uFirst - uAhead), uAhead, uFirst);
        EXPECT_EQ(ntsim::TakeCom1(), szLine);
        RTLogRelSetDefaultInstance(pOldRel);
        if (pLogger)
            RTLogDestroy(pLogger);
    }
}

} // namespace
