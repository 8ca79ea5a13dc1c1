// The library's core through the device port: the shared handle, requests and their wrappers,
// events, the host log, credentials and the installed version.
#include "qugl-r3-join.h"

#include <winreg/winreg.h>

#include <rt/log.h>
#include <rt/string.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qugl_r3_core_test {

using namespace quglr3test;

TEST(QuglR3Device, InitTwiceTermTwiceOpenAndCloseOnce)
{
    hgcmjoin::GuestJoin join;
    ASSERT_EQ(join.InitStatus(), VINF_SUCCESS);
    int const cOpens = guestdev::PortOpenCount();
    EXPECT_EQ(QuglR3Init(), VINF_SUCCESS);
    EXPECT_EQ(QuglR3Init(), VINF_SUCCESS);
    EXPECT_EQ(guestdev::PortOpenCount(), cOpens + 1);
    QuglR3Term();
    EXPECT_EQ(guestdev::PortOpenSessions(), 1);
    QuglR3Term();
    EXPECT_EQ(guestdev::PortOpenSessions(), 0);
    // Closed: a control fails as one on an invalid handle.
    EXPECT_EQ(QuglR3CheckSharedModules(), VERR_INVALID_HANDLE);
}

TEST(QuglR3Device, WithoutTheDriverOpenFailsThenEveryInitIsAnInternalError)
{
    EXPECT_EQ(QuglR3Init(), VERR_OPEN_FAILED);
    EXPECT_EQ(QuglR3Init(), VERR_INTERNAL_ERROR);
    QuglR3Term();
    QuglR3Term();
    // Once paired, a later init opens again.
    hgcmjoin::GuestJoin join;
    ASSERT_EQ(join.InitStatus(), VINF_SUCCESS);
    EXPECT_EQ(QuglR3Init(), VINF_SUCCESS);
    QuglR3Term();
}

TEST(QuglR3Requests, SizesHeadersAndAllocation)
{
    struct
    {
        uint32_t uType;
        uint32_t cb;
    } const aCases[] = {{100, 412}, {6, 0}, {212, 208}, {5, 24}, {57, 0}, {218, 0}, {217, 32}, {113, 40}};
    for (auto const &c : aCases)
        EXPECT_EQ(quglR3GetRequestSize(c.uType), c.cb) << c.uType;

    VMMDevReqHeader hdr{};
    EXPECT_EQ(quglR3InitRequestHeader(nullptr, 10), VERR_INVALID_PARAMETER);
    EXPECT_EQ(quglR3InitRequestHeader(&hdr, 6), VERR_INVALID_PARAMETER);
    ASSERT_EQ(quglR3InitRequestHeader(&hdr, 217), VINF_SUCCESS);
    EXPECT_EQ(hdr.size, 32u);
    EXPECT_EQ(hdr.version, 0x10001u);
    EXPECT_EQ(hdr.rc, -1);

    VMMDevReqHeader *pReq = nullptr;
    EXPECT_EQ(QuglR3GRAlloc(nullptr, 24, 5), VERR_INVALID_PARAMETER);
    EXPECT_EQ(QuglR3GRAlloc(&pReq, 23, 5), VERR_INVALID_PARAMETER);
    ASSERT_EQ(QuglR3GRAlloc(&pReq, 40, 4), VINF_SUCCESS);
    EXPECT_EQ(pReq->size, 40u);
    EXPECT_EQ(pReq->requestType, 4u);
    QuglR3GRFree(pReq);
}

using QuglR3Wrappers = QuglR3Join;

TEST_F(QuglR3Wrappers, AnswersOfTheDeviceConverted)
{
    Device().SetHostTime(1000);
    int64_t i64Ns = 0;
    ASSERT_EQ(QuglR3GetHostTime(&i64Ns), VINF_SUCCESS);
    EXPECT_EQ(i64Ns, 1000000000);
    // A device that a running machine's monitor serves answers the host's clock.
    Device().SetHostTimeFromClock(true);
    auto const nowNs = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    };
    int64_t const i64Before = nowNs() / 1000000 * 1000000;
    ASSERT_EQ(QuglR3GetHostTime(&i64Ns), VINF_SUCCESS);
    EXPECT_GE(i64Ns, i64Before);
    EXPECT_LE(i64Ns, nowNs());
    Device().SetHostTimeFromClock(false);
    ASSERT_EQ(QuglR3GetHostTime(&i64Ns), VINF_SUCCESS);
    EXPECT_EQ(i64Ns, 1000000000);

    struct
    {
        uint32_t cSecs;
        uint32_t cMs;
    } const aIntervals[] = {{5, 5000}, {4294967, 4294967000u}, {4294968, 0xFFFFFFFF}, {0, 0}};
    for (auto const &c : aIntervals)
    {
        Device().SetStatisticsInterval(c.cSecs);
        uint32_t cMs = 1;
        ASSERT_EQ(QuglR3StatQueryInterval(&cMs), VINF_SUCCESS);
        EXPECT_EQ(cMs, c.cMs) << c.cSecs;
    }

    Device().SetSessionId(UINT64_C(0x1234567890));
    uint64_t u64Session = 0;
    ASSERT_EQ(QuglR3GetSessionId(&u64Session), VINF_SUCCESS);
    EXPECT_EQ(u64Session, UINT64_C(0x1234567890));

    EXPECT_FALSE(QuglR3PageSharingIsEnabled());
    Device().SetPageFusion(true);
    EXPECT_TRUE(QuglR3PageSharingIsEnabled());
    Device().SetFailure(VMMREQ_PAGE_FUSION_QUERY, VERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(QuglR3PageSharingIsEnabled());
}

TEST_F(QuglR3Wrappers, ReportsReachTheDeviceAsBuilt)
{
    TakeRequests();
    EXPECT_EQ(QuglR3SetGuestCaps(0x5, 0x2), VINF_SUCCESS);
    EXPECT_EQ(QuglR3ReportAdditionsStatus(100, 50, 0), VINF_SUCCESS);
    EXPECT_EQ(QuglR3CtlFilterMask(0x40, 0x4), VINF_SUCCESS);
    EXPECT_EQ(QuglR3WriteCoreDump(), VINF_SUCCESS);
    VMMDevReqStatistics stats{};
    stats.abStats[0] = 7;
    EXPECT_EQ(QuglR3StatReport(&stats), VINF_SUCCESS);
    EXPECT_EQ(QuglR3StatReport(nullptr), VERR_INVALID_POINTER);
    auto const requests = TakeRequests();
    ASSERT_EQ(requests.size(), 5u);
    auto const &caps = *reinterpret_cast<const VMMDevReqMaskChange *>(requests[0].data());
    EXPECT_EQ(caps.header.requestType, 56u);
    EXPECT_EQ(caps.fOrMask, 0x5u);
    EXPECT_EQ(caps.fNotMask, 0x2u);
    auto const &status = *reinterpret_cast<const VMMDevReqGuestStatus *>(requests[1].data());
    EXPECT_EQ(status.header.size, 36u);
    EXPECT_EQ(status.uFacility, 100u);
    EXPECT_EQ(status.uStatus, 50u);
    auto const &filter = *reinterpret_cast<const VMMDevReqMaskChange *>(requests[2].data());
    EXPECT_EQ(filter.header.requestType, 42u);
    EXPECT_EQ(filter.fOrMask, 0x40u);
    EXPECT_EQ(reinterpret_cast<const VMMDevReqHeader *>(requests[3].data())->requestType, 218u);
    ASSERT_EQ(requests[4].size(), 100u);
    EXPECT_EQ(requests[4][24], 7);

    // A request the device refuses: the driver's general failure.
    Device().SetFailure(VMMREQ_GUEST_CAPS_SET, VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(QuglR3SetGuestCaps(1, 0), VERR_IO_GEN_FAILURE);
}

TEST_F(QuglR3Wrappers, SharedModuleRegistrationLimits)
{
    std::vector<QuglR3SharedRegion> aRegions(32);
    for (uint32_t i = 0; i < aRegions.size(); i++)
        aRegions[i] = {UINT64_C(0x10000000) + i * 0x1000, 0x1000 + i};
    TakeRequests();
    ASSERT_EQ(QuglR3RegisterSharedModule("ntdll.dll", "6.1", 0x7FF00000, 0x200000, 31, aRegions.data()), VINF_SUCCESS);
    auto requests = TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 688u);
    auto const &reg = *reinterpret_cast<const VMMDevReqModuleRegister *>(requests[0].data());
    EXPECT_EQ(reg.header.size, 688u);
    EXPECT_EQ(reg.cRegions, 31u);
    EXPECT_EQ(reg.enmGuestOS, 2u);
    EXPECT_STREQ(reg.szName, "ntdll.dll");
    EXPECT_STREQ(reg.szVersion, "6.1");
    VMMDevSharedRegion last;
    std::memcpy(&last, requests[0].data() + 192 + 30 * 16, sizeof(last));
    EXPECT_EQ(last.GCRegionAddr, UINT64_C(0x10000000) + 30 * 0x1000);
    EXPECT_EQ(last.cbRegion, 0x1000u + 30);

    std::string const strLong(128, 'n');
    EXPECT_EQ(QuglR3RegisterSharedModule("x", "1", 0, 1, 32, aRegions.data()), VERR_INVALID_PARAMETER);
    EXPECT_EQ(QuglR3RegisterSharedModule(strLong.c_str(), "1", 0, 1, 1, aRegions.data()), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(QuglR3UnregisterSharedModule("x", "12345678901234567", 0, 1), VERR_BUFFER_OVERFLOW);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(QuglR3UnregisterSharedModule("x", "1", 0x1000, 2), VINF_SUCCESS);
    EXPECT_EQ(QuglR3CheckSharedModules(), VINF_SUCCESS);
    requests = TakeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), 184u);
    EXPECT_EQ(requests[1].size(), 24u);
}

TEST_F(QuglR3Wrappers, CredentialsAreReadOnceAndNeverLogged)
{
    EXPECT_EQ(QuglR3CredentialsQueryAvailability(), VERR_NOT_FOUND);
    Device().SetCredentials("alice", "s3cr3t-pw", "CORP");
    EXPECT_EQ(QuglR3CredentialsQueryAvailability(), VINF_SUCCESS);
    char *pszUser = nullptr, *pszPassword = nullptr, *pszDomain = nullptr;
    ASSERT_EQ(QuglR3CredentialsRetrieve(&pszUser, &pszPassword, &pszDomain), VINF_SUCCESS);
    EXPECT_STREQ(pszUser, "alice");
    EXPECT_STREQ(pszPassword, "s3cr3t-pw");
    EXPECT_STREQ(pszDomain, "CORP");
    QuglR3CredentialsDestroy(pszUser, pszPassword, pszDomain, 3);
    EXPECT_FALSE(GuestMemoryHolds("s3cr3t-pw")) << "the driver's request heap keeps no copy";
    EXPECT_EQ(QuglR3CredentialsQueryAvailability(), VERR_NOT_FOUND);

    // A name that fills its field comes back cut inside it.
    Device().SetCredentials(std::string(130, 'u'), "pw", std::string(128, 'd'));
    ASSERT_EQ(QuglR3CredentialsRetrieve(&pszUser, &pszPassword, &pszDomain), VINF_SUCCESS);
    EXPECT_EQ(std::string(pszUser), std::string(127, 'u'));
    EXPECT_EQ(std::string(pszDomain), std::string(127, 'd'));
    QuglR3CredentialsDestroy(pszUser, pszPassword, pszDomain, 1);
    RTLogRelPrintf("after credentials\n");
    RTLogFlush(RTLogRelDefaultInstance());
    std::string const strLog = LogText();
    EXPECT_EQ(strLog.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(strLog.find("alice"), std::string::npos);
}

using QuglR3Events = QuglR3Join;

TEST_F(QuglR3Events, WaitChecksTimesOutAndTakesPendingEvents)
{
    uint32_t fEvents = 0;
    EXPECT_EQ(QuglR3WaitEvent(0x800, 0, &fEvents), VERR_INVALID_PARAMETER);
    EXPECT_EQ(QuglR3WaitEvent(0x4, 0, reinterpret_cast<uint32_t *>(uintptr_t(0x10))), VERR_INVALID_POINTER);
    EXPECT_EQ(QuglR3WaitEvent(0x4, 0, &fEvents), VERR_TIMEOUT);
    EXPECT_EQ(QuglR3WaitEvent(0x4, 20, &fEvents), VERR_TIMEOUT);
    ASSERT_EQ(QuglR3CtlFilterMask(0x44, 0), VINF_SUCCESS);
    Device().RaiseEvents(0x44);
    ASSERT_EQ(QuglR3WaitEvent(0x4 | 0x1, 0, &fEvents), VINF_SUCCESS);
    EXPECT_EQ(fEvents, 0x4u);
    // The other event stays for a wait that asks for it.
    ASSERT_EQ(QuglR3WaitEvent(0x40, 0, &fEvents), VINF_SUCCESS);
    EXPECT_EQ(fEvents, 0x40u);
    EXPECT_EQ(QuglR3WaitEvent(0x40, 0, &fEvents), VERR_TIMEOUT);
}

TEST_F(QuglR3Events, InterruptWakesAWaitOfAnotherThread)
{
    std::atomic<int> rcWait{VERR_WRONG_ORDER};
    std::thread waiter([&] { rcWait = QuglR3WaitEvent(0x4, UINT32_MAX, nullptr); });
    // The driver interrupts the waits it holds: repeated until the other thread's is among them.
    while (rcWait.load() == VERR_WRONG_ORDER)
    {
        EXPECT_EQ(QuglR3InterruptEventWaits(), VINF_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    EXPECT_EQ(rcWait.load(), VERR_INTERRUPTED);
}

TEST_F(QuglR3Events, LogWritesReachTheHostLogAsSent)
{
    EXPECT_EQ(QuglR3WriteLog("ignored", 0), VINF_SUCCESS);
    EXPECT_TRUE(Device().TakeLogWrites().empty());
    EXPECT_EQ(QuglR3WriteLog("hello", 5), VINF_SUCCESS);
    EXPECT_EQ(Device().TakeLogWrites(), std::vector<std::string>{"hello"});
    EXPECT_EQ(QuglR3WriteLog(reinterpret_cast<const char *>(uintptr_t(0x20)), 3), VERR_INVALID_POINTER);

    // The runtime's backdoor and the release log installed by the first init go the same way.
    RTLogBackdoorPrintf("QuilTray: %s %d\n", "up", 3);
    EXPECT_EQ(LogText(), "QuilTray: up 3\n");
    RTLogRelPrintf("release line\n");
    RTLogFlush(RTLogRelDefaultInstance());
    EXPECT_NE(LogText().find("release line"), std::string::npos);
}

/** A guest whose kernel gives the driver no physical pages for the balloon. */
class QuglR3Balloon : public QuglR3Join
{
protected:
    void SetUp() override
    {
        m_options.fNoPhysicalPages = true;
        QuglR3Join::SetUp();
    }
};

TEST_F(QuglR3Balloon, ChunksOfTheProgramGoToTheHostAndBack)
{
    Device().SetBalloon(1, 64);
    uint32_t cChunks = 0;
    bool fHandleInR3 = false;
    ASSERT_EQ(QuglR3MemBalloonRefresh(&cChunks, &fHandleInR3), VINF_SUCCESS);
    EXPECT_EQ(cChunks, 1u);
    ASSERT_TRUE(fHandleInR3);

    std::vector<uint8_t> chunk(1u << 20, 0x5A);
    TakeRequests();
    ASSERT_EQ(QuglR3MemBalloonChange(chunk.data(), true), VINF_SUCCESS);
    // The driver's refusals reach ring 3 as it completes them: a general failure here.
    EXPECT_EQ(QuglR3MemBalloonChange(chunk.data(), true), VERR_IO_GEN_FAILURE);
    auto changes = OfType(TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].size(), 2080u);
    EXPECT_EQ(reinterpret_cast<const VMMDevReqBalloonChange *>(changes[0].data())->fInflate, 1u);

    ASSERT_EQ(QuglR3MemBalloonChange(chunk.data(), false), VINF_SUCCESS);
    EXPECT_TRUE(RT_FAILURE(QuglR3MemBalloonChange(chunk.data(), false)));
    changes = OfType(TakeRequests(), VMMREQ_BALLOON_CHANGE);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const VMMDevReqBalloonChange *>(changes[0].data())->fInflate, 0u);
}

/** The install record in the guest's registry, removed again at the end. */
class QuglR3Additions : public ::testing::Test
{
protected:
    static constexpr const char *kKey = "SOFTWARE\\Mol\\Yoma Quillstone Duver Edorazuvi";
    void TearDown() override
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    }
    void SetValue(const char *pszName, const char *pszValue, uint32_t uType = REG_SZ)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, KEY_WRITE, &hKey), 0);
        ASSERT_EQ(RegSetValueExA(hKey, pszName, 0, uType, pszValue, uint32_t(std::strlen(pszValue) + 1)), 0);
        RegCloseKey(hKey);
    }
};

TEST_F(QuglR3Additions, VersionFromTheRecordOrBuiltIn)
{
    char *pszVer = nullptr, *pszVerExt = nullptr, *pszRev = nullptr;
    ASSERT_EQ(QuglR3GetAdditionsVersion(&pszVer, &pszVerExt, &pszRev), VINF_SUCCESS);
    EXPECT_STREQ(pszVer, "4.1.0");
    EXPECT_STREQ(pszVerExt, "4.1.0_Nox");
    EXPECT_STREQ(pszRev, "38065");
    RTStrFree(pszVer);
    RTStrFree(pszVerExt);
    RTStrFree(pszRev);

    // Linux note: "Wow6432Node" is a plain key, found in its turn.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\ZeltWk\\Quillstone Duver Edorazuvi", KEY_WRITE,
                              &hKey), 0);
    for (const char *pszName : {"Version", "VersionExt", "Revision"})
        ASSERT_EQ(RegSetValueExA(hKey, pszName, 0, REG_SZ, "7.0", 4), 0);
    RegCloseKey(hKey);
    ASSERT_EQ(QuglR3GetAdditionsVersion(&pszVer, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(pszVer, "7.0");
    RTStrFree(pszVer);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\ZeltWk\\Quillstone Duver Edorazuvi"), 0);

    // A record without "VersionExt" fails and leaves nothing behind.
    SetValue("Version", "4.2.1");
    SetValue("Revision", "40001");
    EXPECT_EQ(QuglR3GetAdditionsVersion(&pszVer, &pszVerExt, &pszRev), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(pszVer, nullptr);
    EXPECT_EQ(pszVerExt, nullptr);
    EXPECT_EQ(pszRev, nullptr);
    // Only what is asked for is read.
    ASSERT_EQ(QuglR3GetAdditionsVersion(&pszVer, nullptr, &pszRev), VINF_SUCCESS);
    EXPECT_STREQ(pszVer, "4.2.1");
    EXPECT_STREQ(pszRev, "40001");
    RTStrFree(pszVer);
    RTStrFree(pszRev);
    SetValue("VersionExt", "4.2.1_X", REG_BINARY);
    EXPECT_EQ(QuglR3GetAdditionsVersion(nullptr, &pszVerExt, nullptr), VERR_INVALID_PARAMETER);
}

TEST_F(QuglR3Additions, InstallationPathWithForwardSlashes)
{
    char *pszPath = nullptr;
    EXPECT_EQ(QuglR3GetAdditionsInstallationPath(&pszPath), VERR_FILE_NOT_FOUND);
    SetValue("Version", "4.1.0");
    EXPECT_EQ(QuglR3GetAdditionsInstallationPath(&pszPath), VERR_FILE_NOT_FOUND);
    struct
    {
        const char *pszStored;
        const char *pszPath;
    } const aCases[] = {{"C:\\Quil\\x", "C:/Quil/x"}, {"", ""}, {"D:\\a b\\\\c.d", "D:/a b//c.d"}};
    for (auto const &c : aCases)
    {
        SetValue("InstallDir", c.pszStored);
        ASSERT_EQ(QuglR3GetAdditionsInstallationPath(&pszPath), VINF_SUCCESS);
        EXPECT_STREQ(pszPath, c.pszPath);
        RTStrFree(pszPath);
    }
}

} // namespace qugl_r3_core_test
