// Ring-0 timers in the self-check module: one-shot, periodic, restarted and destroyed from
// their callbacks, interval changes, processor-specific and omni timers, in the normal and
// the high-resolution kinds. Each answer may carry several messages.
#include <diag/r0-driver.h>
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <rt/err.h>

#include <string>

namespace {

enum : uint32_t
{
    RTTSTR0REQ_SANITY_OK = 1,
    RTTSTR0REQ_SANITY_FAILURE = 2,
};

char g_szSrvName[64];
size_t g_cchSrvName;

/** One call as its own sub-test; false when the call failed or answered a failure. */
bool subTest(RTTEST hTest, const char *pszSubTest, uint32_t uOp, uint64_t u64Arg)
{
    RTTestSub(hTest, pszSubTest);
    DiagR0Req<2048> req;
    std::memset(&req, 0, sizeof(req));
    req.Init();
    int rc = SUPR3CallR0Service(g_szSrvName, g_cchSrvName, uOp, u64Arg, &req.Hdr);
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "SUPR3CallR0Service failed with rc=%Rrc", rc);
        return false;
    }
    return !DiagR0SplitAnswer(hTest, req.szMsg, sizeof(req.szMsg));
}

/** The sanity calls: the whole buffer filled with bFill before each. */
int sanityCall(RTTEST hTest, uint32_t uOp, int bFill, DiagR0Req<2048> &Req)
{
    std::memset(&Req, bFill, sizeof(Req));
    Req.Hdr.u32Magic = SUPR0SERVICEREQHDR_MAGIC;
    Req.Hdr.cbReq = sizeof(Req);
    return DiagR0Call(hTest, __LINE__,
                      uOp == RTTSTR0REQ_SANITY_OK
                          ? "SUPR3CallR0Service(g_szSrvName, g_cchSrvName, RTTSTR0REQ_SANITY_OK, 0, &Req.Hdr)"
                          : "SUPR3CallR0Service(g_szSrvName, g_cchSrvName, RTTSTR0REQ_SANITY_FAILURE, 0, &Req.Hdr)",
                      g_szSrvName, g_cchSrvName, uOp, 0, &Req.Hdr);
}

} // namespace

int SupHostMain(int, char **)
{
    static const char s_szName[] = "diagR0Timer";
    RTTEST hTest;
    int rc = RTTestInitAndCreate(s_szName, &hTest);
    if (rc)
        return rc;
    RTTestBanner(hTest);

    size_t const cchName = sizeof(s_szName) - 1;
    if (cchName >= sizeof(g_szSrvName))
    {
        RTTestFailed(hTest, "The test name is too long! (%zu bytes)", cchName);
        return RTTestSummaryAndDestroy(hTest);
    }
    std::memcpy(g_szSrvName, s_szName, cchName + 1);
    g_cchSrvName = cchName;
    // The handler's name: the leading run of lower-case letters upper-cased.
    std::string strHandler(g_szSrvName);
    for (char &ch : strHandler)
    {
        if (ch < 'a' || ch > 'z')
            break;
        ch = char(ch - 'a' + 'A');
    }
    strHandler += "SrvReqHandler";

    void *pvImageBase = nullptr;
    if ((rc = DiagR0Load(hTest, g_szSrvName, strHandler.c_str(), &pvImageBase, true)) >= 0)
        return rc;

    RTTestSub(hTest, "Sanity");
    DiagR0Req<2048> Req;
    rc = sanityCall(hTest, RTTSTR0REQ_SANITY_OK, 0xEF, Req);
    if (RT_FAILURE(rc))
        return RTTestSummaryAndDestroy(hTest);
    if (rc == VINF_SUCCESS && Req.szMsg[0] != '\0')
    {
        RTTestFailed(hTest, "line %u: %s", unsigned(__LINE__), "Req.szMsg[0] == '\\0'");
        RTTestFailureDetails(hTest, "%s", Req.szMsg);
        return RTTestSummaryAndDestroy(hTest);
    }
    rc = sanityCall(hTest, RTTSTR0REQ_SANITY_FAILURE, 0xFE, Req);
    if (RT_FAILURE(rc))
        return RTTestSummaryAndDestroy(hTest);
    Req.szMsg[sizeof(Req.szMsg) - 1] = '\0';
    if (rc == VINF_SUCCESS && std::strncmp(Req.szMsg, "!42failure42", 12) != 0)
    {
        RTTestFailed(hTest, "the negative sanity check failed");
        return RTTestSummaryAndDestroy(hTest);
    }
    RTTestSubDone(hTest);

    // Each group: basic one-shot and periodic, then the extended checks while nothing failed.
    for (int fHires = 0; fHires < 2; fHires++)
    {
        uint32_t const h = uint32_t(fHires);
        subTest(hTest, fHires ? "Basic hires one shot" : "Basic one shot", 10 + h, 0);
        subTest(hTest, fHires ? "Basic hires periodic" : "Basic periodic", 12 + h, 0);
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "Restart hires one shot from callback" : "Restart one shot from callback", 14 + h, 0);
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "Destroy hires one shot from callback" : "Destroy one shot from callback", 16 + h, 0);
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "Create-start-stop-destroy loops, hires" : "Create-start-stop-destroy loops", 20 + h,
                0);
        for (uint32_t i = 0; i < 8 && RTTestErrorCount(hTest) == 0; i++)
        {
            std::string const strName = std::string(fHires ? "Change interval from callback, hires, variation "
                                                            : "Change interval from callback, variation ")
                                        + std::to_string(i);
            subTest(hTest, strName.c_str(), 22 + h, i);
        }
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "One shot hires cpu specific" : "One shot cpu specific", 18 + h, 0);
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "Periodic hires cpu specific" : "Periodic cpu specific", 24 + h, 0);
        if (RTTestErrorCount(hTest) != 0)
            continue;
        subTest(hTest, fHires ? "Periodic omni hires timer" : "Periodic omni timer", 26 + h, 0);
    }
    return RTTestSummaryAndDestroy(hTest);
}
