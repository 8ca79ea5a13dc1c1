// Services and clients through the public entries, with the test services beside the program:
// loading, guest connects, calls and disconnects as the port sees them, host calls, service
// handles, extensions, reset and shutdown.
#include "hgcm-test-util.h"

#include "release-log-capture.h"

#include <rt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using HgcmServices = HgcmTest;

bool hgcmTestHasLine(const std::vector<std::string> &aLines, const std::string &strLine)
{
    return std::find(aLines.begin(), aLines.end(), strLine) != aLines.end();
}

TEST_F(HgcmServices, EntriesRefuseNullArguments)
{
    uint32_t u32ClientId = 0;
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    HGCMSERVICEHANDLE hSvc = nullptr;
    PDMIHGCMPORT *pPort = m_Port.port();
    PDMHGCMCOMMAND *pCmd = hgcmTestCmd(1);
    PFNHGCMEXTENSION pfnExtension = [](void *, uint32_t, void *, uint32_t) noexcept { return VINF_SUCCESS; };
    int const aRcs[] = {
        HGCMHostLoad(nullptr, "QuilProbe"),
        HGCMHostLoad("QuilProbe", nullptr),
        HGCMHostCall(nullptr, 1, 0, nullptr),
        HGCMHostRegisterServiceExtension(nullptr, "QuilProbe", pfnExtension, nullptr),
        HGCMHostRegisterServiceExtension(&hExtension, nullptr, pfnExtension, nullptr),
        HGCMHostRegisterServiceExtension(&hExtension, "QuilProbe", nullptr, nullptr),
        HGCMGuestConnect(nullptr, pCmd, "QuilProbe", &u32ClientId),
        HGCMGuestConnect(pPort, nullptr, "QuilProbe", &u32ClientId),
        HGCMGuestConnect(pPort, pCmd, nullptr, &u32ClientId),
        HGCMGuestConnect(pPort, pCmd, "QuilProbe", nullptr),
        HGCMGuestDisconnect(nullptr, pCmd, 1),
        HGCMGuestDisconnect(pPort, nullptr, 1),
        HGCMGuestDisconnect(pPort, pCmd, 0),
        HGCMGuestCall(nullptr, pCmd, 1, 1, 0, nullptr),
        HGCMGuestCall(pPort, nullptr, 1, 1, 0, nullptr),
        HGCMGuestCall(pPort, pCmd, 0, 1, 0, nullptr),
        HGCMHostSvcHandleCreate(nullptr, &hSvc),
        HGCMHostSvcHandleCreate("QuilProbe", nullptr),
        HGCMHostSvcHandleDestroy(nullptr),
        HGCMHostFastCallAsync(nullptr, 1, nullptr, nullptr, nullptr),
    };
    for (size_t i = 0; i < std::size(aRcs); i++)
        EXPECT_EQ(VERR_INVALID_PARAMETER, aRcs[i]) << "entry " << i;
    EXPECT_EQ(0u, m_Port.count());    // refused before queuing: nothing completes later
}

TEST_F(HgcmServices, LoadingReportsWhatTheLibraryAndItsEntryDid)
{
    ProbeRecord Record;
    ReleaseLogCapture Log;
    struct
    {
        const char *pszLibrary;
        const char *pszService;
        int rcExpected;
    } const aCases[] = {
        {"QuilProbe", "QuilProbe", VINF_SUCCESS},
        {"QuilProbe", "QuilProbe", VERR_HGCM_SERVICE_EXISTS},
        {"QuilProbe", "quilprobe", VINF_SUCCESS},    // names compare case-sensitively
        {"QuilProbe", "QuilProbeTwentyChars", VINF_SUCCESS},
        {"QuilProbeNoCall", "NoCall", VERR_INVALID_PARAMETER},
        {"QuilProbeFailing", "Failing", VERR_ACCESS_DENIED},
        {"QuilNoSuchService", "Missing", VERR_FILE_NOT_FOUND},
        {"../QuilProbe", "WithPath", VERR_INVALID_PARAMETER},
    };
    for (auto const &c : aCases)
        EXPECT_EQ(c.rcExpected, HGCMHostLoad(c.pszLibrary, c.pszService)) << c.pszService;

    std::vector<std::string> const aRecord = Record.lines();
    EXPECT_EQ((std::vector<std::string>{"load QuilProbe", "load quilprobe", "load QuilProbeTwenty", "load NoCall",
                                        "unload"}),
              aRecord);

    // The loader's status and message make the log line.
    std::string strMissing;
    for (std::string const &strLine : Log.lines())
        if (strLine.find("[QuilNoSuchService]") != std::string::npos)
            strMissing = strLine;
    char szPrefix[256];
    RTStrPrintf(szPrefix, sizeof(szPrefix),
                "HGCM: Failed to load the service library: [QuilNoSuchService], rc = %Rrc - ", VERR_FILE_NOT_FOUND);
    EXPECT_EQ(0u, strMissing.find(szPrefix)) << strMissing;
    EXPECT_NE(std::string::npos, strMissing.find("QuilNoSuchService.so"));
    EXPECT_NE(std::string::npos, strMissing.find(". The service will be not available.\n"));

    // The first load stands untouched; failed ones left no service behind.
    QUILHGCMSVCPARM aParms[] = {hgcmTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_CLIENTS, 1, aParms));
    EXPECT_EQ(VERR_HGCM_SERVICE_NOT_FOUND, HGCMHostCall("NoCall", QUIL_PROBE_HOST_FN_CLIENTS, 1, aParms));
    int32_t rcConnect = 0;
    EXPECT_EQ(0u, connect("Failing", &rcConnect));
    EXPECT_EQ(VERR_HGCM_SERVICE_NOT_FOUND, rcConnect);
}

TEST_F(HgcmServices, GuestConnectsCallsAndDisconnects)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));

    int32_t rcConnect = 0;
    EXPECT_EQ(0u, connect("NoSuchService", &rcConnect));
    EXPECT_EQ(VERR_HGCM_SERVICE_NOT_FOUND, rcConnect);

    uint32_t const idA = connect("QuilProbe");
    uint32_t const idB = connect("QuilProbe");
    EXPECT_EQ(1u, idA);
    EXPECT_EQ(2u, idB);

    // Completed at once, from the probe's own thread later, and released by a host call.
    EXPECT_EQ(-1234, call(idA, QUIL_PROBE_FN_ECHO, {hgcmTestU32(static_cast<uint32_t>(-1234))}));
    EXPECT_EQ(VINF_SUCCESS, call(idA, QUIL_PROBE_FN_ECHO));
    EXPECT_EQ(77, call(idB, QUIL_PROBE_FN_DEFER, {hgcmTestU32(20), hgcmTestU32(77)}));
    std::vector<QUILHGCMSVCPARM> aHeld;
    PDMHGCMCOMMAND *pHeld = startCall(idB, QUIL_PROBE_FN_HOLD, aHeld);
    ASSERT_NE(nullptr, pHeld);
    QUILHGCMSVCPARM aRelease[] = {hgcmTestU32(static_cast<uint32_t>(VERR_TIMEOUT)), hgcmTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_RELEASE, 2, aRelease));
    EXPECT_EQ(1u, aRelease[1].u.uint32);
    EXPECT_EQ(VERR_TIMEOUT, m_Port.statusOf(pHeld));

    // Per-client data.
    EXPECT_EQ(VINF_SUCCESS, call(idA, QUIL_PROBE_FN_SET_VALUE, {hgcmTestU32(0xA1)}));
    std::vector<QUILHGCMSVCPARM> aGet = {hgcmTestU32(0)};
    PDMHGCMCOMMAND *pGet = startCall(idA, QUIL_PROBE_FN_GET_VALUE, aGet);
    EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(pGet));
    EXPECT_EQ(0xA1u, aGet[0].u.uint32);

    EXPECT_EQ(VINF_SUCCESS, disconnect(idA));
    EXPECT_EQ(VERR_HGCM_INVALID_CLIENT_ID, call(idA, QUIL_PROBE_FN_ECHO));
    EXPECT_EQ(VERR_HGCM_INVALID_CLIENT_ID, disconnect(idA));

    std::vector<std::string> const aRecord = Record.lines();
    for (const char *pszLine : {"connect 1", "connect 2", "call 1 1", "call 2 2", "disconnect 1"})
        EXPECT_TRUE(hgcmTestHasLine(aRecord, pszLine)) << pszLine;
}

TEST_F(HgcmServices, AServiceDropsAClientItselfAndAServiceWithoutClientDataGetsNone)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbeNoState", "NoState"));
    uint32_t const idDropped = connect("QuilProbe");
    uint32_t const idKept = connect("QuilProbe");
    uint32_t const idNoData = connect("NoState");
    ASSERT_NE(0u, idNoData);

    // Dropped from the probe's own thread before the call completes.
    EXPECT_EQ(VINF_SUCCESS, call(idDropped, QUIL_PROBE_FN_DROP_ME));
    EXPECT_EQ(VERR_HGCM_INVALID_CLIENT_ID, call(idDropped, QUIL_PROBE_FN_ECHO));
    EXPECT_EQ(VINF_SUCCESS, call(idKept, QUIL_PROBE_FN_ECHO));
    QUILHGCMSVCPARM aCount[] = {hgcmTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_CLIENTS, 1, aCount));
    EXPECT_EQ(1u, aCount[0].u.uint32);

    EXPECT_EQ(VERR_INVALID_STATE, call(idNoData, QUIL_PROBE_FN_GET_VALUE, {hgcmTestU32(0)}));

    std::vector<std::string> const aRecord = Record.lines();
    std::string const strDrop = "drop " + std::to_string(idDropped);
    std::string const strNoData = "connect " + std::to_string(idNoData) + " nodata";
    EXPECT_TRUE(hgcmTestHasLine(aRecord, strDrop));
    EXPECT_TRUE(hgcmTestHasLine(aRecord, strNoData));
    EXPECT_FALSE(hgcmTestHasLine(aRecord, "disconnect " + std::to_string(idDropped)));    // the service asked
}

TEST_F(HgcmServices, HostCallsAnswerWithTheServicesStatus)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    struct
    {
        const char *pszService;
        uint32_t u32Function;
        uint32_t u32Parm;
        int rcExpected;
    } const aCases[] = {
        {"QuilProbe", QUIL_PROBE_HOST_FN_STATUS, static_cast<uint32_t>(VERR_NOT_IMPLEMENTED), VERR_NOT_IMPLEMENTED},
        {"QuilProbe", QUIL_PROBE_HOST_FN_STATUS, VINF_BUFFER_OVERFLOW, VINF_BUFFER_OVERFLOW},
        {"QuilProbe", 999, 0, VERR_NOT_SUPPORTED},
        {"QuilProbeX", QUIL_PROBE_HOST_FN_STATUS, 0, VERR_HGCM_SERVICE_NOT_FOUND},
    };
    for (auto const &c : aCases)
    {
        QUILHGCMSVCPARM aParms[] = {hgcmTestU32(c.u32Parm)};
        EXPECT_EQ(c.rcExpected, HGCMHostCall(c.pszService, c.u32Function, 1, aParms)) << c.pszService << c.u32Function;
    }
}

TEST_F(HgcmServices, ServiceHandlesAreCountedAndCarryFastCalls)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    HGCMSERVICEHANDLE hSvc1 = nullptr, hSvc2 = nullptr;
    EXPECT_EQ(VERR_HGCM_SERVICE_NOT_FOUND, HGCMHostSvcHandleCreate("NoSuchService", &hSvc1));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostSvcHandleCreate("QuilProbe", &hSvc1));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostSvcHandleCreate("QuilProbe", &hSvc2));
    EXPECT_EQ(hSvc1, hSvc2);

    // The completion sees the status, the function and the call's own copy of the parameter.
    struct FastResult
    {
        std::mutex Lock;
        std::condition_variable Cv;
        bool fDone = false;
        int32_t rc = 0;
        uint32_t u32Function = 0;
        uint32_t u32Parm = 0;
    } Result;
    QUILHGCMSVCPARM Parm = hgcmTestU32(static_cast<uint32_t>(-321));
    int rc = HGCMHostFastCallAsync(
        hSvc1, QUIL_PROBE_HOST_FN_STATUS, &Parm,
        [](int32_t result, uint32_t u32Function, QUILHGCMSVCPARM *pParm, void *pvCompletion) noexcept {
            auto *pResult = static_cast<FastResult *>(pvCompletion);
            std::lock_guard<std::mutex> guard(pResult->Lock);
            pResult->rc = result;
            pResult->u32Function = u32Function;
            pResult->u32Parm = pParm->u.uint32;
            pResult->fDone = true;
            pResult->Cv.notify_all();
        },
        &Result);
    EXPECT_EQ(VINF_HGCM_ASYNC_EXECUTE, rc);
    {
        std::unique_lock<std::mutex> lock(Result.Lock);
        ASSERT_TRUE(Result.Cv.wait_for(lock, kTestWaitGuard, [&] { return Result.fDone; }));
        EXPECT_EQ(-321, Result.rc);
        EXPECT_EQ(QUIL_PROBE_HOST_FN_STATUS, Result.u32Function);
        EXPECT_EQ(static_cast<uint32_t>(-321), Result.u32Parm);
    }

    EXPECT_EQ(VINF_SUCCESS, HGCMHostSvcHandleDestroy(hSvc1));
    EXPECT_EQ(VINF_SUCCESS, HGCMHostSvcHandleDestroy(hSvc2));
    EXPECT_EQ(VERR_INVALID_STATE, HGCMHostSvcHandleDestroy(hSvc1));
    // The list's own reference was never touched: the service still answers.
    QUILHGCMSVCPARM aParms[] = {hgcmTestU32(5)};
    EXPECT_EQ(5, HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_STATUS, 1, aParms));
}

/** An extension callback that counts its calls and returns a status of its own. */
struct HgcmTestExtension
{
    int cCalls = 0;
    uint32_t u32Function = 0;
    int rc = VINF_SUCCESS;
    static int callback(void *pvExtension, uint32_t u32Function, void *, uint32_t) noexcept
    {
        auto *pThis = static_cast<HgcmTestExtension *>(pvExtension);
        ++pThis->cCalls;
        pThis->u32Function = u32Function;
        return pThis->rc;
    }
};

TEST_F(HgcmServices, AServiceKeepsOneExtension)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    HgcmTestExtension First, Second;
    First.rc = 11;
    Second.rc = 22;
    HGCMEXTENSIONHANDLE hFirst = nullptr, hSecond = nullptr, hMissing = nullptr;
    EXPECT_EQ(VERR_HGCM_SERVICE_NOT_FOUND,
              HGCMHostRegisterServiceExtension(&hMissing, "NoSuchService", HgcmTestExtension::callback, &First));
    EXPECT_EQ(nullptr, hMissing);
    auto const pfnCallback = HgcmTestExtension::callback;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostRegisterServiceExtension(&hFirst, "QuilProbe", pfnCallback, &First));
    // Refused on the service's thread; the caller is not told.
    ASSERT_EQ(VINF_SUCCESS, HGCMHostRegisterServiceExtension(&hSecond, "QuilProbe", pfnCallback, &Second));

    char abBlock[4] = {};
    auto invoke = [&] {
        QUILHGCMSVCPARM aParms[] = {hgcmTestU32(7), hgcmTestPtr(abBlock, sizeof(abBlock))};
        return HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_EXTENSION, 2, aParms);
    };
    EXPECT_EQ(11, invoke());
    HGCMHostUnregisterServiceExtension(hSecond);    // not the registered one: nothing changes
    EXPECT_EQ(11, invoke());
    EXPECT_EQ(2, First.cCalls);
    EXPECT_EQ(7u, First.u32Function);
    EXPECT_EQ(0, Second.cCalls);

    HGCMHostUnregisterServiceExtension(hFirst);
    EXPECT_EQ(VERR_NOT_SUPPORTED, invoke());
    // Everything reaches the library through its one thread, in order.
    EXPECT_EQ((std::vector<std::string>{"load QuilProbe", "extension set", "hostcall 1", "hostcall 1",
                                        "extension cleared", "hostcall 1"}),
              Record.lines());
}

TEST_F(HgcmServices, ResetLeavesNoClientAndNoHandleAndReportsNothing)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "Second"));
    uint32_t const idA = connect("QuilProbe");
    uint32_t const idB = connect("Second");
    HGCMSERVICEHANDLE hSvc = nullptr;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostSvcHandleCreate("QuilProbe", &hSvc));
    std::vector<QUILHGCMSVCPARM> aHeld;
    ASSERT_NE(nullptr, startCall(idA, QUIL_PROBE_FN_HOLD, aHeld));
    size_t const cBefore = m_Port.count();

    EXPECT_EQ(VINF_SUCCESS, HGCMHostReset());

    // The held call was completed (VERR_INTERRUPTED) inside the reset: the guest is not told.
    EXPECT_EQ(cBefore, m_Port.count());
    std::vector<std::string> const aRecord = Record.lines();
    EXPECT_TRUE(hgcmTestHasLine(aRecord, "disconnect " + std::to_string(idA)));
    EXPECT_TRUE(hgcmTestHasLine(aRecord, "disconnect " + std::to_string(idB)));
    EXPECT_EQ(VERR_HGCM_INVALID_CLIENT_ID, call(idA, QUIL_PROBE_FN_ECHO));
    EXPECT_EQ(VERR_HGCM_INVALID_CLIENT_ID, call(idB, QUIL_PROBE_FN_ECHO));
    EXPECT_EQ(VERR_INVALID_STATE, HGCMHostSvcHandleDestroy(hSvc));
    // The services stay loaded and take new clients.
    EXPECT_NE(0u, connect("QuilProbe"));
}

TEST_F(HgcmServices, ShutdownUnloadsEveryServiceAndLeavesEveryEntryInvalid)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "Second"));
    uint32_t const idA = connect("QuilProbe");
    HGCMSERVICEHANDLE hSvc = nullptr;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostSvcHandleCreate("QuilProbe", &hSvc));

    EXPECT_EQ(VINF_SUCCESS, shutdown());
    std::vector<std::string> const aRecord = Record.lines();
    EXPECT_EQ(2, std::count(aRecord.begin(), aRecord.end(), "unload"));
    EXPECT_EQ("unload", aRecord.back());

    uint32_t u32ClientId = 0;
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    QUILHGCMSVCPARM Parm = hgcmTestU32(0);
    PDMHGCMCOMMAND *pCmd = hgcmTestCmd(99);
    int const aRcs[] = {
        HGCMHostShutdown(),
        HGCMHostReset(),
        HGCMHostLoad("QuilProbe", "QuilProbe"),
        HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_STATUS, 1, &Parm),
        HGCMHostRegisterServiceExtension(&hExtension, "QuilProbe", HgcmTestExtension::callback, nullptr),
        HGCMHostSvcHandleCreate("QuilProbe", &hSvc),
        HGCMHostSvcHandleDestroy(hSvc),
        HGCMHostFastCallAsync(hSvc, QUIL_PROBE_HOST_FN_STATUS, &Parm, nullptr, nullptr),
        HGCMGuestConnect(m_Port.port(), pCmd, "QuilProbe", &u32ClientId),
        HGCMGuestDisconnect(m_Port.port(), pCmd, idA),
        HGCMGuestCall(m_Port.port(), pCmd, idA, QUIL_PROBE_FN_ECHO, 1, &Parm),
        hgcmHostLoadSaveState(nullptr, HGCM_SAVE_STATE),
    };
    for (size_t i = 0; i < std::size(aRcs); i++)
        EXPECT_EQ(VERR_INVALID_HANDLE, aRcs[i]) << "entry " << i;
    EXPECT_EQ(aRecord, Record.lines());
}

} // namespace
