// The guest build of the kernel runtime, in a driver image on the simulated kernel with the
// integration device: the log port, the default logger, assertion copies, CRC-64, the guest
// life cycle and what the word size changes. The 64-bit and the 32-bit test programs run these
// same cases against their own images; the 32-bit one also runs the oldest kernel's variant.
#include "guest-rt-test-driver-ioctl.h"
#include "r0-fixture.h"

#include <guestdev/integration-device.h>

#include <rt/err.h>
#include <rt/log-groups.h>

#include <nt/ke.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace guestrt {

constexpr bool kf32Bit = sizeof(void *) == 4;
constexpr RTCPUID kcCpuIds = sizeof(void *) * 8;

/** The log port's and the debugger's output in the order it came: "[port]..." and "[dbg]..."
 *  runs, the debugger's taken whenever the port is written. */
struct PortTimeline : ntsim::PortModel
{
    std::string text;
    bool fInPortRun = false;
    uint32_t Read(uint16_t, unsigned) override { return 0xFF; }
    void Write(uint16_t, unsigned cb, uint32_t uValue) override
    {
        Note(std::string(reinterpret_cast<const char *>(&uValue), cb));
    }
    void WriteString(uint16_t, unsigned cb, const void *pv, uint32_t c) override
    {
        Note(std::string(static_cast<const char *>(pv), size_t(cb) * c));
    }
    void Note(const std::string &s)
    {
        TakeDebugger();
        if (!fInPortRun)
            text += "[port]";
        text += s;
        fInPortRun = true;
    }
    void TakeDebugger()
    {
        std::string const dbg = ntsim::TakeDbgPrint();
        if (!dbg.empty())
        {
            text += "[dbg]" + dbg;
            fInPortRun = false;
        }
    }
};

class GuestRt : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        LoadImage(ImagePath());
    }
    virtual const char *ImagePath() { return QUIL_GUEST_RT_TEST_DRIVER; }
    void TearDown() override
    {
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        m_pDev.reset();
        R0Kernel::TearDown();
    }
    void LoadImage(const char *pszPath)
    {
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(pszPath, u"\\Driver\\QuilGuestRtTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        InKernel([this] { TakeRoutines(u"\\Device\\QuilGuestRtTest", GUESTRTTEST_IOCTL_GET_ROUTINES, &m_Rt, sizeof(m_Rt)); });
    }
    /** Everything on the log port since the last call. */
    std::string PortText()
    {
        std::string s;
        for (const std::string &w : m_pDev->TakeLogWrites())
            s += w;
        return s;
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    PDRIVER_OBJECT m_pDriver = nullptr;
    GUESTRTTESTROUTINES m_Rt{};
};

/** The log port's accesses, each as its kind and bytes. */
struct PortAccesses : ntsim::PortModel
{
    std::vector<std::string> accesses;
    uint32_t Read(uint16_t, unsigned) override { return 0xFF; }
    void Write(uint16_t, unsigned cb, uint32_t uValue) override
    {
        accesses.push_back("byte:" + std::string(reinterpret_cast<const char *>(&uValue), cb));
    }
    void WriteString(uint16_t, unsigned cb, const void *pv, uint32_t c) override
    {
        accesses.push_back("string:" + std::string(static_cast<const char *>(pv), size_t(cb) * c));
    }
};

TEST_F(GuestRt, UserWritesTakeOnePortAccessPerCall)
{
    struct Case
    {
        const char *pach;
        size_t cb;
        std::vector<std::string> accesses;
    };
    const Case aCases[] = {{"abc", 0, {}},
                           {"a", 1, {"byte:a"}},
                           {"hello", 5, {"string:hello"}},
                           {"a\nb\0c", 5, {std::string("string:a\nb\0c", 12)}}};
    PortAccesses port;
    ntsim::RemovePortRange(guestdev::kLogPort);
    ntsim::AddPortRange(guestdev::kLogPort, 1, &port);
    for (const Case &c : aCases)
    {
        InKernel([&] { m_Rt.pfnLogWriteUser(c.pach, c.cb); });
        EXPECT_EQ(port.accesses, c.accesses) << c.cb;
        port.accesses.clear();
    }
    ntsim::RemovePortRange(guestdev::kLogPort);
}

TEST_F(GuestRt, BackdoorPrintfSendsTheFormattedBytesAsTheyAre)
{
    size_t cch = 0;
    InKernel([&] { cch = m_Rt.pfnLogBackdoorPrintf("%d\n", 42); });
    EXPECT_EQ(cch, 3u);
    EXPECT_EQ(PortText(), "42\n");   // no carriage return added
    InKernel([&] { cch = m_Rt.pfnLogBackdoorPrintf(""); });
    EXPECT_EQ(cch, 0u);
    EXPECT_TRUE(m_pDev->TakeLogWrites().empty());
    InKernel([&] { cch = m_Rt.pfnLogBackdoorPrintf("%s=%#x", "v", 255u); });
    EXPECT_EQ(cch, 6u);
    EXPECT_EQ(PortText(), "v=0xff");
}

TEST_F(GuestRt, DefaultLoggerWritesToThePort)
{
    InKernel([&] {
        PRTLOGGER pLogger = m_Rt.pfnLogDefaultInit();
        ASSERT_NE(pLogger, nullptr);
        EXPECT_EQ(pLogger->fDestFlags, RTLOGDEST_USER);
        EXPECT_EQ(pLogger->cGroups, RTLOG_GROUP_COUNT);
        m_Rt.pfnLogPrintf("guest %s %d\n", "up", 1);
        m_Rt.pfnLogFlush(nullptr);
        EXPECT_EQ(m_Rt.pfnLogDefaultInit(), pLogger);   // made once
        // The instance lives as long as the driver; this test plays the driver's unload.
        m_Rt.pfnLogDestroy(pLogger);
    });
    EXPECT_EQ(PortText(), "guest up 1\n");
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");
}

TEST_F(GuestRt, FailedDefaultLoggerIsNeverTriedAgain)
{
    InKernel([&] {
        ntsim::Knobs().cPageAllocsBeforeFailure = 0;
        EXPECT_EQ(m_Rt.pfnLogDefaultInit(), nullptr);
        ntsim::Knobs().cPageAllocsBeforeFailure = -1;
        EXPECT_EQ(m_Rt.pfnLogDefaultInit(), nullptr);
        m_Rt.pfnLogPrintf("lost\n");
        m_Rt.pfnLogFlush(nullptr);
    });
    EXPECT_EQ(PortText(), "");
}

TEST_F(GuestRt, LoudAssertionsGoToThePortBeforeTheDebugger)
{
    PortTimeline port;
    ntsim::RemovePortRange(guestdev::kLogPort);
    ntsim::AddPortRange(guestdev::kLogPort, 1, &port);
    InKernel([&] {
        m_Rt.pfnAssertMsg1("x == 1", 42, "file.cpp", "func");
        m_Rt.pfnAssertMsg2("detail %d\n", 7);
    });
    port.TakeDebugger();
    ntsim::RemovePortRange(guestdev::kLogPort);
    std::string const msg1 = "\n!!Assertion Failed!!\nExpression: x == 1\nLocation  : file.cpp(42) func\n";
    EXPECT_EQ(port.text, "[port]" + msg1 + "[dbg]" + msg1 + "[port]detail 7\n[dbg]detail 7\n");
}

TEST_F(GuestRt, QuietAssertionsOnlyFillTheBuffers)
{
    InKernel([&] {
        EXPECT_FALSE(m_Rt.pfnAssertSetQuiet(true));
        m_Rt.pfnAssertMsg1("p != NULL", 7, "a.cpp", "f");
        m_Rt.pfnAssertMsg2("more %s\n", "text");
        EXPECT_TRUE(m_Rt.pfnAssertSetQuiet(false));
    });
    EXPECT_EQ(std::string(m_Rt.pszAssertMsg1), "\n!!Assertion Failed!!\nExpression: p != NULL\nLocation  : a.cpp(7) f\n");
    EXPECT_EQ(std::string(m_Rt.pszAssertMsg2), "more text\n");
    EXPECT_TRUE(m_pDev->TakeLogWrites().empty());
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");
}

TEST_F(GuestRt, Crc64)
{
    struct Case
    {
        std::string data;
        uint64_t uCrc;
    };
    std::string sLong(1000, '\0');
    for (size_t i = 0; i < sLong.size(); i++)
        sLong[i] = static_cast<char>(i * 7);
    const Case aCases[] = {{"", 0}, {"123456789", UINT64_C(0x46A5A9388A5BEFFE)}, {"\x80", UINT64_C(0xD800000000000000)},
                           {sLong, 0}};
    for (const Case &c : aCases)
    {
        uint64_t const uWhole = m_Rt.pfnCrc64(c.data.data(), c.data.size());
        if (c.data.size() < 100)
        {
            EXPECT_EQ(uWhole, c.uCrc) << c.data;
        }
        // Any split over several calls gives the same value.
        size_t const cb1 = c.data.size() / 3, cb2 = c.data.size() / 2;
        uint64_t u = m_Rt.pfnCrc64Start();
        u = m_Rt.pfnCrc64Process(u, c.data.data(), cb1);
        u = m_Rt.pfnCrc64Process(u, c.data.data() + cb1, cb2 - cb1);
        u = m_Rt.pfnCrc64Process(u, c.data.data() + cb2, c.data.size() - cb2);
        EXPECT_EQ(m_Rt.pfnCrc64Finish(u), uWhole) << c.data.size();
    }
}

TEST_F(GuestRt, InitIsCountedAndForcedTermEndsTheThreadRegistry)
{
    InKernel([&] {
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        m_Rt.pfnR0Term();
        EXPECT_TRUE(m_Rt.pfnThreadRegistryUp());
        m_Rt.pfnR0Term();
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
        m_Rt.pfnR0Term();   // one term too many changes nothing
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        m_Rt.pfnR0TermForced();
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
        // Nothing is left counted: the next first call sets the runtime up again.
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        EXPECT_TRUE(m_Rt.pfnThreadRegistryUp());
        m_Rt.pfnR0Term();
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
    });
}

TEST_F(GuestRt, FailedInitLeavesNothingCounted)
{
    InKernel([&] {
        ntsim::Knobs().cPageAllocsBeforeFailure = 0;   // the thread registry's lock cannot be made
        EXPECT_EQ(m_Rt.pfnR0Init(0), VERR_NO_MEMORY);
        ntsim::Knobs().cPageAllocsBeforeFailure = -1;
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
        // The next call is a first call again, not a count on a runtime that is not up.
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        EXPECT_TRUE(m_Rt.pfnThreadRegistryUp());
        m_Rt.pfnR0Term();
        EXPECT_FALSE(m_Rt.pfnThreadRegistryUp());
    });
}

TEST_F(GuestRt, LoggerNeedsExecutableMemoryOnlyIn32Bit)
{
    InKernel([&] {
        ntsim::Knobs().fExecutablePool = false;
        PRTLOGGER pLogger = nullptr;
        int const rc = m_Rt.pfnLogCreate(&pLogger, RTLOGDEST_USER, nullptr, 0);
        ntsim::Knobs().fExecutablePool = true;
        if (kf32Bit)
        {
            EXPECT_EQ(rc, VERR_NO_MEMORY);
            EXPECT_EQ(pLogger, nullptr);
        }
        else
        {
            ASSERT_EQ(rc, VINF_SUCCESS);
            EXPECT_EQ(pLogger->pfnLogger, nullptr);
            EXPECT_EQ(m_Rt.pfnLogDestroy(pLogger), VINF_SUCCESS);
        }
    });
}

TEST_F(GuestRt, LoggerWhoseLockCannotBeMadeLeavesNothing)
{
    // Let ever more page allocations succeed until the logger is made; one of the failures on
    // the way is the lock's. What a failure left behind the image's unload reports.
    bool fSawLockFailure = false, fMade = false;
    for (long cAllocs = 0; cAllocs < 64 && !fMade; cAllocs++)
        InKernel([&] {
            ntsim::Knobs().cPageAllocsBeforeFailure = cAllocs;
            PRTLOGGER pLogger = reinterpret_cast<PRTLOGGER>(uintptr_t(1));
            char szError[64] = "";
            int const rc = m_Rt.pfnLogCreate(&pLogger, RTLOGDEST_USER, szError, sizeof(szError));
            ntsim::Knobs().cPageAllocsBeforeFailure = -1;
            if (RT_SUCCESS(rc))
            {
                fMade = true;
                EXPECT_EQ(pLogger->pfnLogger != nullptr, kf32Bit);
                EXPECT_EQ(m_Rt.pfnLogDestroy(pLogger), VINF_SUCCESS);
                return;
            }
            EXPECT_EQ(pLogger, nullptr);
            if (std::string(szError) == "failed to create semaphore")
                fSawLockFailure = true;
        });
    EXPECT_TRUE(fMade);
    EXPECT_TRUE(fSawLockFailure);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
TEST_F(GuestRt, GeneratedEntryLogsThroughItsInstance)
{
    InKernel([&] {
        PRTLOGGER pLogger = nullptr;
        ASSERT_EQ(m_Rt.pfnLogCreate(&pLogger, RTLOGDEST_USER, nullptr, 0), VINF_SUCCESS);
        ASSERT_NE(pLogger->pfnLogger, nullptr);
        auto *pfnEntry = reinterpret_cast<void (*)(const char *, ...)>(pLogger->pfnLogger);
        // every group is disabled; the entry logs without a group
        pfnEntry("n=%d %s %llx\n", 7, "ok", 0x123456789ULL);
        m_Rt.pfnLogFlush(pLogger);
        EXPECT_EQ(m_Rt.pfnLogDestroy(pLogger), VINF_SUCCESS);
    });
    EXPECT_EQ(PortText(), "n=7 ok 123456789\n");
}
#endif

TEST_F(GuestRt, ProcessorIdsFollowTheWordSize)
{
    InKernel([&] {
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(m_Rt.pfnMpGetMaxCpuId(), kcCpuIds - 1);
        for (RTCPUID idCpu : {RTCPUID(0), RTCPUID(3)})
            EXPECT_TRUE(m_Rt.pfnMpIsCpuOnline(idCpu)) << idCpu;
        for (RTCPUID idCpu : {RTCPUID(4), kcCpuIds, kcCpuIds + 8, NIL_RTCPUID})
        {
            EXPECT_FALSE(m_Rt.pfnMpIsCpuOnline(idCpu)) << idCpu;
            EXPECT_EQ(m_Rt.pfnMpPokeCpu(idCpu), VERR_CPU_NOT_FOUND) << idCpu;
        }
        m_Rt.pfnR0Term();
    });
    struct Ctx
    {
        GUESTRTTESTROUTINES *pRt;
        RTCPUID idCpu = NIL_RTCPUID;
    } ctx{&m_Rt};
    ntsim::RunOnCpu(2, [](void *pv) {
        auto *p = static_cast<Ctx *>(pv);
        p->idCpu = p->pRt->pfnMpCpuId();
    }, &ctx);
    EXPECT_EQ(ctx.idCpu, 2u);
}

TEST_F(GuestRt, AllocationGranulesFollowThePointerSize)
{
    InKernel([&] {
        void *pv = nullptr;
        EXPECT_EQ(m_Rt.pfnMemAllocExTag(10, sizeof(void *), 0, "t", &pv), VINF_SUCCESS);
        m_Rt.pfnMemFreeEx(pv, 10);
        EXPECT_EQ(m_Rt.pfnMemAllocExTag(10, sizeof(void *) * 2, 0, "t", &pv), VERR_UNSUPPORTED_ALIGNMENT);

        // Requests below 16 bytes round to the pointer size; the block carries a 16-byte header.
        for (size_t cb : {size_t(1), size_t(9), size_t(13), size_t(17)})
        {
            void *pvVar = m_Rt.pfnMemAllocVarTag(cb, "t");
            ASSERT_NE(pvVar, nullptr);
            ULONG uTag = 0;
            size_t cbBlock = 0;
            ASSERT_TRUE(ntsim::PoolBlockInfo(static_cast<uint8_t *>(pvVar) - 16, &uTag, &cbBlock));
            size_t const cbRounded = cb < 16 ? (cb + sizeof(void *) - 1) & ~(sizeof(void *) - 1) : (cb + 15) & ~size_t(15);
            EXPECT_EQ(cbBlock, 16 + cbRounded) << cb;
            m_Rt.pfnMemFree(pvVar);
        }
    });
}

/** A kernel build of the word size's processor-block table, or one it does not know. */
struct GuestPrcbCase
{
    ULONG uBuild;
    ULONG offVendor;   ///< 0: the build is not in the table
};

class GuestRtPrcb : public GuestRt, public ::testing::WithParamInterface<GuestPrcbCase>
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.uBuild = GetParam().uBuild;
        return cfg;
    }
    /** Whether a preemption is pending after sitting at DISPATCH_LEVEL past the quantum. */
    bool PendingAfterQuantum()
    {
        bool fPending = false, fBefore = true;
        InKernel([&] {
            ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
            RTTHREADPREEMPTSTATE state = RTTHREADPREEMPTSTATE_INITIALIZER;
            m_Rt.pfnThreadPreemptDisable(&state);
            fBefore = m_Rt.pfnThreadPreemptIsPending(NIL_RTTHREAD);
            ntsim::AdvanceTime(30 * 10000);
            fPending = m_Rt.pfnThreadPreemptIsPending(NIL_RTTHREAD);
            m_Rt.pfnThreadPreemptRestore(&state);
            m_Rt.pfnR0Term();
        });
        EXPECT_FALSE(fBefore);
        return fPending;
    }
};

TEST_P(GuestRtPrcb, QuantumEndIsPendingOnlyForAKnownBuildAndVendor)
{
    EXPECT_EQ(PendingAfterQuantum(), GetParam().offVendor != 0);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");   // the guest reports no probe miss
    if (GetParam().offVendor)
    {
        // The block keeps the vendor it was written with; CPUID now answers another.
        for (unsigned i = 0; i < 4; i++)
            memcpy(ntsim::Prcb(i) + GetParam().offVendor, "CentaurHauls", 12);
        EXPECT_FALSE(PendingAfterQuantum());
    }
}

#if UINTPTR_MAX == 0xFFFFFFFFu
INSTANTIATE_TEST_SUITE_P(Builds, GuestRtPrcb,
                         ::testing::Values(GuestPrcbCase{2600, 0x900}, GuestPrcbCase{6002, 0x1C2C},
                                           GuestPrcbCase{3790, 0xB60}, GuestPrcbCase{7600, 0}));
#else
INSTANTIATE_TEST_SUITE_P(Builds, GuestRtPrcb,
                         ::testing::Values(GuestPrcbCase{3790, 0x22B4}, GuestPrcbCase{6002, 0x399C},
                                           GuestPrcbCase{7600, 0x4BB8}, GuestPrcbCase{2600, 0}));
#endif

#ifdef QUIL_GUEST_RT_NT4_TEST_DRIVER
/** The variant for the oldest kernel, in an image of its own. */
class GuestRtNt4 : public GuestRt
{
protected:
    const char *ImagePath() override { return QUIL_GUEST_RT_NT4_TEST_DRIVER; }
};

TEST_F(GuestRtNt4, ProcessorCallsAreNotSupported)
{
    InKernel([&] {
        ASSERT_EQ(m_Rt.pfnR0Init(0), VINF_SUCCESS);
        auto const pfnWorker = [](RTCPUID, void *, void *) noexcept { ADD_FAILURE() << "worker ran"; };
        EXPECT_EQ(m_Rt.pfnMpOnAll(pfnWorker, nullptr, nullptr), VERR_NOT_SUPPORTED);
        EXPECT_EQ(m_Rt.pfnMpOnSpecific(0, pfnWorker, nullptr, nullptr), VERR_NOT_SUPPORTED);
        EXPECT_EQ(m_Rt.pfnMpOnSpecific(3, pfnWorker, nullptr, nullptr), VERR_NOT_SUPPORTED);
        EXPECT_EQ(m_Rt.pfnMpOnSpecific(5, pfnWorker, nullptr, nullptr), VERR_CPU_NOT_FOUND);
        EXPECT_TRUE(m_Rt.pfnMpIsCpuOnline(3));
        EXPECT_FALSE(m_Rt.pfnMpIsCpuOnline(4));
        // The poke falls back to a DPC on the processor.
        EXPECT_EQ(m_Rt.pfnMpPokeCpu(1), VINF_SUCCESS);
        KeFlushQueuedDpcs();
        m_Rt.pfnR0Term();
    });
}

TEST_F(GuestRtNt4, MemoryComesFromUntaggedPool)
{
    InKernel([&] {
        void *pv = m_Rt.pfnMemAllocVarTag(24, "t");
        ASSERT_NE(pv, nullptr);
        ULONG uTag = 0;
        size_t cbBlock = 0;
        ASSERT_TRUE(ntsim::PoolBlockInfo(static_cast<uint8_t *>(pv) - 16, &uTag, &cbBlock));
        EXPECT_EQ(uTag, 0x656E6F4Eu);   // what the pool records for a block without a tag
        m_Rt.pfnMemFree(pv);
    });
}

TEST_F(GuestRtNt4, GeneratedEntryRunsFromUntaggedExecutablePool)
{
    InKernel([&] {
        PRTLOGGER pLogger = nullptr;
        ASSERT_EQ(m_Rt.pfnLogCreate(&pLogger, RTLOGDEST_USER, nullptr, 0), VINF_SUCCESS);
        ULONG uTag = 1;
        size_t cbBlock = 0;
        ASSERT_TRUE(ntsim::PoolBlockInfo(static_cast<uint8_t *>(pLogger->pfnLogger) - 16, &uTag, &cbBlock));
        EXPECT_EQ(uTag, 0u);
        EXPECT_EQ(cbBlock, 16u + 64u);
        reinterpret_cast<void (*)(const char *, ...)>(pLogger->pfnLogger)("nt4 %u\n", 4u);
        m_Rt.pfnLogFlush(pLogger);
        EXPECT_EQ(m_Rt.pfnLogDestroy(pLogger), VINF_SUCCESS);
    });
    EXPECT_EQ(PortText(), "nt4 4\n");
}

TEST_F(GuestRtNt4, ClocksReadTheSharedPageUntilItsHighWordsAgree)
{
    uint64_t uNano0 = 0, uNano1 = 0;
    RTTIMEVALUE now0{}, now1{};
    InKernel([&] {
        uNano0 = m_Rt.pfnTimeNanoTS();
        m_Rt.pfnTimeNow(&now0);
    });
    ntsim::AdvanceTime(UINT64_C(10000000));   // one second
    InKernel([&] {
        uNano1 = m_Rt.pfnTimeNanoTS();
        m_Rt.pfnTimeNow(&now1);
    });
    EXPECT_EQ(uNano1 - uNano0, UINT64_C(1000000000));
    EXPECT_EQ(now1.i64NanoSinceEpoch - now0.i64NanoSinceEpoch, INT64_C(1000000000));

    // A reader that meets the page mid-update (high word written, second high word not yet)
    // reads again until the writer has finished.
    volatile KSYSTEM_TIME &time = SharedUserData->InterruptTime;
    LONG const uHigh = time.High1Time + 1;
    ULONG const uLow = 0x1234;
    time.High2Time = uHigh;
    time.LowPart = uLow;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        time.High1Time = uHigh;
    });
    uint64_t uNano = 0;
    InKernel([&] { uNano = m_Rt.pfnTimeNanoTS(); });
    writer.join();
    EXPECT_EQ(uNano, ((uint64_t(uint32_t(uHigh)) << 32) | uLow) * 100);
}
#endif

} // namespace guestrt
