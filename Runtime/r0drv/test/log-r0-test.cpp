// The kernel build of the loggers: the serial port, the fixed-width prefixes, the fallback writer
// above the dispatch level, the per-thread default instances and the silent default instance.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/r0/log-r0.h>

#include <nt/ke.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

class R0Log : public R0Kernel
{
protected:
    /** A fresh instance with the given destinations and flags. */
    static PRTLOGGER Create(const char *pszDest, const char *pszFlags, uint32_t fFlags = 0)
    {
        PRTLOGGER pLogger = nullptr;
        EXPECT_EQ(RTLogCreate(&pLogger, fFlags, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0,
                              nullptr),
                  VINF_SUCCESS);
        EXPECT_EQ(RTLogDestinations(pLogger, pszDest), VINF_SUCCESS);
        EXPECT_EQ(RTLogFlags(pLogger, pszFlags), VINF_SUCCESS);
        return pLogger;
    }
};

TEST_F(R0Log, ComDestinationRecordAndDestinationWords)
{
    InKernel([] {
        PRTLOGGER pLogger = Create("com file=ignored.log", "");
        // The kernel's internal record is the 72-byte form (its size field is the second word).
        EXPECT_EQ(reinterpret_cast<const uint32_t *>(pLogger->pInt)[1], 72u);
        char sz[64];
        ASSERT_EQ(RTLogGetDestinations(pLogger, sz, sizeof(sz)), VINF_SUCCESS);
        EXPECT_STREQ(sz, "com");
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "a\n");
        EXPECT_EQ(ntsim::TakeCom1(), "a\r\n");

        EXPECT_EQ(RTLogComPrintf("x%d%y\n", 5), 3u);  // the unknown %y is dropped
        EXPECT_EQ(ntsim::TakeCom1(), "x5\r\n");
        EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    });
}

TEST_F(R0Log, PrefixesADriverCannotSupplyKeepTheirWidth)
{
    static const struct
    {
        const char *pszFlags;
        const char *pszLine;
    } s_aCases[] = {
        {"thread", "R0       m\r\n"},
        {"msprog", "000000000 m\r\n"},
        {"timeprog", "             m\r\n"},
        {"lockcnts", "?/? m\r\n"},
        {"flag", "         m\r\n"},
        {"msprog thread lockcnts", "000000000 R0       ?/? m\r\n"},
    };
    InKernel([] {
        for (const auto &c : s_aCases)
        {
            PRTLOGGER pLogger = Create("com", c.pszFlags);
            // The first line an instance writes carries no prefix.
            RTLogLoggerEx(pLogger, 0, LOG_GROUP_CFGM, "first\nm\n");
            EXPECT_EQ(ntsim::TakeCom1(), std::string("first\r\n") + c.pszLine) << c.pszFlags;
            RTLogDestroy(pLogger);
        }
    });
}

TEST_F(R0Log, AboveDispatchTheFallbackWriterSendsOneLine)
{
    InKernel([] {
        PRTLOGGER pLogger = Create("com", "pid thread");
        KIRQL uOld;
        KeRaiseIrql(HIGH_LEVEL, &uOld);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "late %s\n", "news");
        KeLowerIrql(uOld);
        char szExpected[64];
        snprintf(szExpected, sizeof(szExpected), "[F %08x] late news\r\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId())));
        EXPECT_EQ(ntsim::TakeCom1(), szExpected);

        // A message longer than the fallback's buffer still arrives whole, and an instance with
        // only the (unwritten) file destination says nothing.
        std::string strLong(200, 'x');
        KeRaiseIrql(HIGH_LEVEL, &uOld);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strLong.c_str());
        RTLogDestinations(pLogger, "nocom file");
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "unseen");
        KeLowerIrql(uOld);
        EXPECT_EQ(ntsim::TakeCom1(), "[F " + std::string(szExpected + 3, 8) + "] " + strLong);
        RTLogDestroy(pLogger);
    });
}

/** A system thread that claims a per-thread slot and keeps it until told to end. */
struct SlotHolder
{
    PRTLOGGER pLogger = nullptr;
    uintptr_t uKey = 0;
    int rc = VERR_INTERNAL_ERROR;
    std::atomic<bool> fClaimed{false};
    std::atomic<bool> fLog{false};
    std::atomic<bool> fLogged{false};
    std::atomic<bool> fEnd{false};
    PVOID pvThread = nullptr;

    void Start()
    {
        HANDLE h = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Body, this), STATUS_SUCCESS);
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr), STATUS_SUCCESS);
        ZwClose(h);
        while (!fClaimed.load())
            KeStallExecutionProcessor(100);
    }
    void Join()
    {
        fEnd = true;
        KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pvThread);
    }
    static void Body(PVOID pv)
    {
        auto *p = static_cast<SlotHolder *>(pv);
        p->rc = RTLogSetDefaultInstanceThread(p->pLogger, p->uKey);
        p->fClaimed = true;
        while (!p->fEnd.load())
        {
            if (p->fLog.exchange(false))
            {
                RTLogPrintf("from my own instance\n");
                p->fLogged = true;
            }
            KeStallExecutionProcessor(100);
        }
    }
};

TEST_F(R0Log, EightPerThreadDefaultInstances)
{
    InKernel([] {
        PRTLOGGER pLogger = Create("com", "");
        static RTLOGINSTANCE s_NotALogger;  // zero magic
        EXPECT_EQ(RTLogSetDefaultInstanceThread(&s_NotALogger, 1), VERR_INVALID_MAGIC);
        SlotHolder aHolders[8];
        for (unsigned i = 0; i < 8; i++)
        {
            aHolders[i].pLogger = pLogger;
            aHolders[i].uKey = i < 4 ? 0xA : 0xB;
            aHolders[i].Start();
            EXPECT_EQ(aHolders[i].rc, VINF_SUCCESS) << i;
        }
        // A ninth thread finds no slot.
        EXPECT_EQ(RTLogSetDefaultInstanceThread(pLogger, 0xC), VERR_BUFFER_OVERFLOW);
        EXPECT_EQ(RTLogGetDefaultInstance(), nullptr);

        // A holder's null-instance lookups go to its own instance.
        aHolders[5].fLog = true;
        while (!aHolders[5].fLogged.load())
            KeStallExecutionProcessor(100);
        EXPECT_EQ(ntsim::TakeCom1(), "from my own instance\r\n");

        // A null instance with a key frees that key's slots, whoever holds them.
        EXPECT_EQ(RTLogSetDefaultInstanceThread(nullptr, 0xA), VINF_SUCCESS);
        EXPECT_EQ(RTLogSetDefaultInstanceThread(pLogger, 0xC), VINF_SUCCESS);
        EXPECT_EQ(RTLogGetDefaultInstance(), pLogger);
        EXPECT_EQ(RTLogSetDefaultInstanceThread(nullptr, 0xB), VINF_SUCCESS);
        EXPECT_EQ(RTLogGetDefaultInstance(), nullptr);  // the caller's own slot went too
        for (SlotHolder &holder : aHolders)
            holder.Join();
        RTLogDestroy(pLogger);
    });
}

TEST_F(R0Log, TheDriverDefaultInstanceWritesNothing)
{
    InKernel([] {
        RTLogPrintf("nowhere\n");
        PRTLOGGER pDefault = RTLogGetDefaultInstance();
        ASSERT_NE(pDefault, nullptr);
        EXPECT_EQ(pDefault->fDestFlags, RTLOGDEST_FILE);
        EXPECT_EQ(pDefault->cGroups, RTLOG_GROUP_COUNT);
        EXPECT_EQ(ntsim::TakeCom1(), "");
        EXPECT_EQ(ntsim::TakeDbgPrint(), "");

        // The instance lives as long as the driver; this test plays the driver's unload.
        EXPECT_EQ(RTLogSetDefaultInstance(nullptr), pDefault);
        EXPECT_EQ(RTLogDestroy(pDefault), VINF_SUCCESS);
    });
}

/** Counts what reaches the guest's log port. */
struct R0LogPortCounter : ntsim::PortModel
{
    unsigned cAccesses = 0;
    uint32_t Read(uint16_t, unsigned) override { return 0xFF; }
    void Write(uint16_t, unsigned, uint32_t) override { cAccesses++; }
    void WriteString(uint16_t, unsigned, const void *, uint32_t) override { cAccesses++; }
};

TEST_F(R0Log, TheHostUserDestinationTouchesNoPort)
{
    R0LogPortCounter port;
    ntsim::AddPortRange(0x504, 1, &port);
    InKernel([] {
        RTLogWriteUser("a", 1);
        RTLogWriteUser("hello", 5);
    });
    ntsim::RemovePortRange(0x504);
    EXPECT_EQ(port.cAccesses, 0u);
}

} // namespace
