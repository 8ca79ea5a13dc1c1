// The timer self-check module on four simulated processors in real time, and the timestamp
// services it exports. Slow: every operation waits for real timer ticks.
#include "diag-fixture.h"

#include "../r3/SUPLibInternal.h"

#include <sup/SUPGip.h>

#include <dlfcn.h>

#include <sstream>

namespace {

class SupDiagTimer : public SupDiag
{
protected:
    void SetUp() override
    {
        SupDiag::SetUp();
        // The module's readers interpolate from the information page: keep it updated.
        Cookie();
        std::vector<uint8_t> buf = Request(24, 48);
        ASSERT_EQ(Send(SUP_IOCTL_GIP_MAP, buf), STATUS_SUCCESS);
        ASSERT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
        Load(QUIL_DIAG_TIMER, "diagR0Timer", "DIAGR0TimerSrvReqHandler");
    }

    /** The failure entries ('!' lines) of a message; notes ('?') and blank lines pass. */
    static std::string Failures(const std::string &strMsg)
    {
        std::istringstream in(strMsg);
        std::string strLine, strFailures;
        while (std::getline(in, strLine))
            if (!strLine.empty() && strLine[0] != '?')
                strFailures += strLine + '\n';
        return strFailures;
    }

    /** The module's export, called in the kernel context of the test's process. */
    template <typename T> T CallExport(const char *pszSymbol)
    {
        std::vector<uint8_t> buf(sizeof(SUPLDRGETSYMBOL));
        auto *pReq = reinterpret_cast<SUPLDRGETSYMBOL *>(buf.data());
        pReq->u.In.pvImageBase = reinterpret_cast<uintptr_t>(m_apvModules.back());
        strncpy(pReq->u.In.szSymbol, pszSymbol, sizeof(pReq->u.In.szSymbol) - 1);
        EXPECT_EQ(suplibStatus(suplibRequest(SUP_IOCTL_LDR_GET_SYMBOL, buf, sizeof(SUPLDRGETSYMBOL), 32), buf),
                  VINF_SUCCESS)
            << pszSymbol;
        struct Call
        {
            T (*pfn)();
            T value;
        } call{reinterpret_cast<T (*)()>(uintptr_t(pReq->u.Out.pvSymbol)), T()};
        if (call.pfn)
            m_pProc->CallKernel([](void *pv) {
                auto *p = static_cast<Call *>(pv);
                p->value = p->pfn();
            }, &call);
        return call.value;
    }
};

TEST_F(SupDiagTimer, CommonOperations)
{
    EXPECT_EQ(Call("diagR0Timer", 1, 0), "");
    // The failure marker and blanks up to the end of the buffer.
    EXPECT_EQ(Call("diagR0Timer", 2, 0, 32), "!42failure42" + std::string(19, ' '));
    EXPECT_EQ(Call("diagR0Timer", 9, 0), "!Unknown test #9");
    EXPECT_EQ(Call("diagR0Timer", 1, 0, 31), "rc=" + std::to_string(VERR_INVALID_PARAMETER));
    EXPECT_EQ(Call("diagR0Timer", 1, 0, 32), "");
}

TEST_F(SupDiagTimer, EveryOperationPasses)
{
    struct Case
    {
        uint32_t uOp;
        uint64_t u64Arg;
        unsigned cAttempts;   ///< the operations that measure intervals may miss under load
    };
    static const Case s_aCases[] = {
        {10, 0, 1}, {11, 0, 1}, {12, 0, 3}, {13, 0, 3}, {14, 0, 1}, {15, 0, 1}, {16, 0, 1}, {17, 0, 1},
        {18, 0, 1}, {19, 0, 1}, {20, 0, 1}, {21, 0, 1}, {22, 0, 1}, {22, 7, 1}, {23, 0, 1}, {24, 0, 1},
        {25, 0, 1}, {26, 0, 3}, {27, 0, 3},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "operation " << c.uOp << " argument " << c.u64Arg);
        std::string strMsg;
        for (unsigned i = 0; i < c.cAttempts; i++)
        {
            strMsg = Call("diagR0Timer", c.uOp, c.u64Arg, 4096);
            if (Failures(strMsg).empty())
                break;
        }
        EXPECT_EQ(Failures(strMsg), "") << strMsg;
        // The kernel's timers cannot change their interval: the test says so and skips.
        if (c.uOp == 22 || c.uOp == 23)
        {
            EXPECT_EQ(strMsg, "?RTTimerChangeInterval not supported, skipped");
        }
    }
}

TEST_F(SupDiagTimer, TimeExportsFollowTheSystemClock)
{
    void *pvDrv = dlopen(QUIL_DRV_IMAGE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pvDrv, nullptr);
    auto pfnSystemNanoTS = reinterpret_cast<uint64_t (*)()>(dlsym(pvDrv, "QuilR0_RTTimeSystemNanoTS"));
    dlclose(pvDrv);
    ASSERT_NE(pfnSystemNanoTS, nullptr);

    uint64_t const uSysBefore = pfnSystemNanoTS();
    uint64_t const uFirst = CallExport<uint64_t>("RTTimeNanoTS");
    uint64_t const uMilli = CallExport<uint64_t>("RTTimeMilliTS");
    uint64_t const uSecond = CallExport<uint64_t>("RTTimeNanoTS");
    uint64_t const uSysAfter = pfnSystemNanoTS();
    EXPECT_LT(uFirst, uSecond);
    EXPECT_GE(uMilli, uFirst / 1000000);
    EXPECT_LE(uMilli, uSecond / 1000000);
    // On the system clock's time line, within the bound the diagnostic program allows.
    EXPECT_LT(uFirst, uSysAfter + 100000000);
    EXPECT_GT(uFirst + 100000000, uSysBefore);
    EXPECT_EQ(CallExport<uint32_t>("RTTimeDbgBad"), 0u);
    // The other counters are there to read; their values depend on the timing.
    CallExport<uint32_t>("RTTimeDbgSteps");
    CallExport<uint32_t>("RTTimeDbgExpired");
    CallExport<uint32_t>("RTTimeDbgRaces");
}

} // namespace
