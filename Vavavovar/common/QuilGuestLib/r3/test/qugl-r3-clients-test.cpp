// The clients of guest control and clipboard (scripted services), shared folders (the host's
// service) and the host version check (guest properties).
#include "qugl-r3-join.h"

#include <QuilGuestR3Lib/QuglR3Clipboard.h>
#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HostVersion.h>
#include <QuilGuestR3Lib/QuglR3SharedFolders.h>

#include <hgsvc/shared-folders-svc.h>

#include <rt/log.h>
#include <rt/string.h>

#include <thread>

namespace qugl_r3_clients_test {

using namespace quglr3test;

constexpr uint32_t kU32 = QUIL_HGCM_SVC_PARM_32BIT;

using QuglR3GuestCtrl = QuglR3Join;

TEST_F(QuglR3GuestCtrl, WaitStoresBothOutsWhateverTheHostAnswers)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    Scripted().Queue("QuilGuestControlSvc", {VERR_TOO_MUCH_DATA, {{0, kU32, 100, {}}, {1, kU32, 11, {}}}});
    uint32_t uMsg = 0, cParms = 0;
    EXPECT_EQ(QuglR3GuestCtrlWaitForHostMsg(idClient, &uMsg, &cParms), VERR_TOO_MUCH_DATA);
    EXPECT_EQ(uMsg, 100u);
    EXPECT_EQ(cParms, 11u);
    // A count that came back as a 64-bit value.
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {{1, QUIL_HGCM_SVC_PARM_64BIT, 11, {}}}});
    EXPECT_EQ(QuglR3GuestCtrlWaitForHostMsg(idClient, &uMsg, &cParms), VERR_INVALID_PARAMETER);
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {}});
    EXPECT_EQ(QuglR3GuestCtrlCancelPendingWaits(idClient), VINF_SUCCESS);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].uFunction, 2u);
    EXPECT_TRUE(calls[2].aTypes.empty());
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_F(QuglR3GuestCtrl, CancelFromAnotherThreadEndsAWait)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    ScriptedAnswer parked;
    parked.fPark = true;
    Scripted().Queue("QuilGuestControlSvc", parked);
    int rcWait = VINF_SUCCESS;
    uint32_t uMsg = 5, cParms = 5;
    std::thread waiter([&] { rcWait = QuglR3GuestCtrlWaitForHostMsg(idClient, &uMsg, &cParms); });
    while (!Scripted().ParkedCount())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScriptedAnswer cancel;
    cancel.fReleaseParked = true;
    Scripted().Queue("QuilGuestControlSvc", cancel);
    EXPECT_EQ(QuglR3GuestCtrlCancelPendingWaits(idClient), VINF_SUCCESS);
    waiter.join();
    // The control succeeded, so the outs hold what came back: the zeros the library sent.
    EXPECT_EQ(rcWait, VERR_INTERRUPTED);
    EXPECT_EQ(uMsg, 0u);
    EXPECT_EQ(cParms, 0u);
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_F(QuglR3GuestCtrl, ExecMessageFillsEveryField)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    using namespace std::string_literals;
    Scripted().Queue("QuilGuestControlSvc",
                    {VINF_SUCCESS,
                     {{0, kU32, 7, {}}, {1, 0, 0, "/bin/ls\0"s}, {2, kU32, 0x10, {}}, {3, kU32, 2, {}},
                      {4, 0, 0, "ls\0-l\0"s}, {5, kU32, 1, {}}, {6, kU32, 6, {}}, {7, 0, 0, "A=1\0\0\0"s},
                      {8, 0, 0, "user\0"s}, {9, 0, 0, "pw\0"s}, {10, kU32, 3000, {}}}});
    char achCmd[64] = {}, achArgs[64] = {}, achEnv[64] = {}, achUser[32] = {}, achPassword[32] = {};
    uint32_t uContext = 0, fFlags = 0, cArgs = 0, cbEnv = sizeof(achEnv), cEnv = 0, uTimeLimit = 0;
    ASSERT_EQ(QuglR3GuestCtrlExecGetHostCmdExec(idClient, 11, &uContext, achCmd, sizeof(achCmd), &fFlags, achArgs,
                                                sizeof(achArgs), &cArgs, achEnv, &cbEnv, &cEnv, achUser, sizeof(achUser),
                                                achPassword, sizeof(achPassword), &uTimeLimit),
              VINF_SUCCESS);
    EXPECT_EQ(uContext, 7u);
    EXPECT_STREQ(achCmd, "/bin/ls");
    EXPECT_EQ(fFlags, 0x10u);
    EXPECT_EQ(cArgs, 2u);
    EXPECT_EQ(std::string(achArgs, 6), "ls\0-l\0"s);
    EXPECT_EQ(cEnv, 1u);
    EXPECT_EQ(cbEnv, 6u);
    EXPECT_STREQ(achEnv, "A=1");
    EXPECT_STREQ(achUser, "user");
    EXPECT_STREQ(achPassword, "pw");
    EXPECT_EQ(uTimeLimit, 3000u);
    auto calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].aTypes.size(), 11u);
    EXPECT_EQ(calls[0].acbBuffers[7], 64u);   // the environment buffer goes with the caller's size

    // A refused fetch stores nothing; a value that lost its type leaves its out alone.
    Scripted().Queue("QuilGuestControlSvc", {VERR_INVALID_PARAMETER, {{0, kU32, 9, {}}}});
    uContext = 1;
    EXPECT_EQ(QuglR3GuestCtrlExecGetHostCmdOutput(idClient, 4, &uContext, &fFlags, &cArgs, &cEnv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(uContext, 1u);
    Scripted().Queue("QuilGuestControlSvc",
                    {VINF_SUCCESS, {{0, kU32, 9, {}}, {1, QUIL_HGCM_SVC_PARM_64BIT, 5, {}}, {3, 0, 0, "in"s}, {4, kU32, 2, {}}}});
    uint32_t uPid = 44, cbData = 0;
    char achData[8] = {};
    EXPECT_EQ(QuglR3GuestCtrlExecGetHostCmdInput(idClient, 5, &uContext, &uPid, &fFlags, achData, sizeof(achData), &cbData),
              VINF_SUCCESS);
    EXPECT_EQ(uContext, 9u);
    EXPECT_EQ(uPid, 44u);
    EXPECT_EQ(cbData, 2u);
    EXPECT_STREQ(achData, "in");

    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {}});
    EXPECT_EQ(QuglR3GuestCtrlExecReportStatus(idClient, 9, 1234, 2, 0, nullptr, 0), VINF_SUCCESS);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].uFunction, 101u);
    EXPECT_EQ(calls[2].aTypes.size(), 5u);
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

TEST_F(QuglR3GuestCtrl, FetchedBuffersSendNothingAndSentOutputTakesNothingBack)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestCtrlConnect(&idClient), VINF_SUCCESS);
    using namespace std::string_literals;
    // What the program's buffers held before a fetch (a password among them) stays in the guest.
    std::string cmd(16, 'c'), args(16, 'a'), env(16, 'e'), user(16, 'u'), password(16, 'p'), input(16, 'i');
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {{9, 0, 0, "pw\0"s}}});
    uint32_t uContext = 0, fFlags = 0, cArgs = 0, cbEnv = uint32_t(env.size()), cEnv = 0, uTimeLimit = 0;
    ASSERT_EQ(QuglR3GuestCtrlExecGetHostCmdExec(idClient, 11, &uContext, cmd.data(), 16, &fFlags, args.data(), 16, &cArgs,
                                                env.data(), &cbEnv, &cEnv, user.data(), 16, password.data(), 16,
                                                &uTimeLimit),
              VINF_SUCCESS);
    EXPECT_EQ(password.substr(0, 3), "pw\0"s);
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {{3, 0, 0, "in"s}, {4, kU32, 2, {}}}});
    uint32_t uPid = 0, cbData = 0;
    ASSERT_EQ(QuglR3GuestCtrlExecGetHostCmdInput(idClient, 5, &uContext, &uPid, &fFlags, input.data(), 16, &cbData),
              VINF_SUCCESS);
    EXPECT_EQ(input.substr(0, 2), "in");
    // What the host writes into its copy of sent output stays with the host.
    std::string out = "output";
    Scripted().Queue("QuilGuestControlSvc", {VINF_SUCCESS, {{4, 0, 0, "host"s}}});
    ASSERT_EQ(QuglR3GuestCtrlExecSendOut(idClient, 1, 2, 1, 0, out.data(), uint32_t(out.size())), VINF_SUCCESS);
    EXPECT_EQ(out, "output");

    auto const seen = Scripted().TakeSeenBytes();
    ASSERT_EQ(seen.size(), 3u);
    for (uint32_t i : {1u, 4u, 7u, 8u, 9u})
        EXPECT_EQ(seen[0].at(i), std::string(16, '\0')) << "what the host saw of buffer " << i << " of the fetch";
    EXPECT_EQ(seen[1].at(3), std::string(16, '\0'));
    EXPECT_EQ(seen[2].at(4), "output");
    EXPECT_EQ(QuglR3GuestCtrlDisconnect(idClient), VINF_SUCCESS);
}

class QuglR3SharedFolders : public QuglR3Join
{
protected:
    static std::vector<uint8_t> sfString(const std::u16string &str)
    {
        std::vector<uint8_t> ab(4 + (str.size() + 1) * 2, 0);
        uint16_t const cbLength = uint16_t(str.size() * 2), cbSize = uint16_t(cbLength + 2);
        std::memcpy(&ab[0], &cbSize, 2);
        std::memcpy(&ab[2], &cbLength, 2);
        std::memcpy(&ab[4], str.data(), cbLength);
        return ab;
    }
    void Add(const std::u16string &strName, bool fAutoMount)
    {
        std::vector<uint8_t> abPath = sfString(u"/srv/" + strName), abName = sfString(strName);
        QUILHGCMSVCPARM a[4]{};
        a[0].type = a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[0].u.pointer = {uint32_t(abPath.size()), abPath.data()};
        a[1].u.pointer = {uint32_t(abName.size()), abName.data()};
        a[2].type = a[3].type = kU32;
        a[2].u.uint32 = 1;
        a[3].u.uint32 = fAutoMount;
        ASSERT_EQ(m_pJoin->Host().HostCall("QuilSharedFolders", QUIL_SF_HOST_FN_ADD_MAPPING, 4, a), VINF_SUCCESS);
    }
};

TEST_F(QuglR3SharedFolders, TwentyFoldersTakeASecondCallAndNamesComeBack)
{
    for (int i = 0; i < 20; i++)
        Add(u"share" + std::u16string(1, char16_t(u'A' + i)), i != 3);
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3SharedFolderConnect(&idClient), VINF_SUCCESS);
    TakeCalls();
    QuglR3SharedFolderMapping *paMappings = nullptr;
    uint32_t cMappings = 0;
    ASSERT_EQ(QuglR3SharedFolderGetMappings(idClient, false, &paMappings, &cMappings), VINF_SUCCESS);
    EXPECT_EQ(cMappings, 20u);
    auto const calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].acbBuffers[2], 64u);
    EXPECT_EQ(calls[1].acbBuffers[2], 160u);
    char *pszName = nullptr;
    ASSERT_EQ(QuglR3SharedFolderGetName(idClient, paMappings[19].u32Root, &pszName), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "shareT");
    RTStrFree(pszName);
    QuglR3SharedFolderFreeMappings(paMappings);
    EXPECT_EQ(QuglR3SharedFolderGetMappings(idClient, false, nullptr, &cMappings), VERR_INVALID_PARAMETER);

    EXPECT_TRUE(QuglR3SharedFolderExists(idClient, "SHAREa"));
    EXPECT_FALSE(QuglR3SharedFolderExists(idClient, "shareD"));   // not for automatic mounting
    EXPECT_FALSE(QuglR3SharedFolderExists(idClient, "share"));
    EXPECT_EQ(QuglR3SharedFolderDisconnect(idClient), VINF_SUCCESS);
}

TEST_F(QuglR3SharedFolders, MountSettingsFromGuestProperties)
{
    char *psz = nullptr;
    ASSERT_EQ(QuglR3SharedFolderGetMountPrefix(&psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "sf_");
    RTStrFree(psz);
    EXPECT_EQ(QuglR3SharedFolderGetMountDir(&psz), VERR_NOT_FOUND);
    EXPECT_EQ(QuglR3SharedFolderGetMountDir(nullptr), VERR_INVALID_POINTER);
    ASSERT_EQ(HostSetProp("/Quillstone/GuestAdd/SharedFolders/MountPrefix", "mnt_"), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Quillstone/GuestAdd/SharedFolders/MountDir", "/media"), VINF_SUCCESS);
    ASSERT_EQ(QuglR3SharedFolderGetMountPrefix(&psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "mnt_");
    RTStrFree(psz);
    ASSERT_EQ(QuglR3SharedFolderGetMountDir(&psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "/media");
    RTStrFree(psz);
}

/** The shared-folders client against a service whose answers the test writes. */
class QuglR3SharedFoldersHostile : public QuglR3Join
{
protected:
    void SetUp() override
    {
        m_scriptedNames.insert("QuilSharedFolders");
        QuglR3Join::SetUp();
    }
};

TEST_F(QuglR3SharedFoldersHostile, CountsAndLengthsBeyondTheBuffersAreCut)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3SharedFolderConnect(&idClient), VINF_SUCCESS);
    // A count above the entries sent, without an overflow: only the entries the buffer holds.
    Scripted().Queue("QuilSharedFolders", {VINF_SUCCESS, {{1, kU32, 50, {}}}});
    QuglR3SharedFolderMapping *paMappings = nullptr;
    uint32_t cMappings = 0;
    ASSERT_EQ(QuglR3SharedFolderGetMappings(idClient, true, &paMappings, &cMappings), VINF_SUCCESS);
    EXPECT_EQ(cMappings, 8u);
    QuglR3SharedFolderFreeMappings(paMappings);

    // A name whose length word runs past the record: the characters inside it, no more.
    std::string strRecord(262, '\0');
    uint16_t const cbLength = 0xFFFF;
    std::memcpy(&strRecord[2], &cbLength, 2);
    for (size_t off = 4; off + 1 < strRecord.size(); off += 2)
        strRecord[off] = 'n';
    Scripted().Queue("QuilSharedFolders", {VINF_SUCCESS, {{1, 0, 0, strRecord}}});
    char *pszName = nullptr;
    ASSERT_EQ(QuglR3SharedFolderGetName(idClient, 1, &pszName), VINF_SUCCESS);
    EXPECT_EQ(std::string(pszName), std::string(126, 'n'));
    RTStrFree(pszName);
    EXPECT_EQ(QuglR3SharedFolderDisconnect(idClient), VINF_SUCCESS);
}

using QuglR3Clipboard = QuglR3Join;

TEST_F(QuglR3Clipboard, ReadDataLargerThanTheBufferIsAWarning)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3ClipboardConnect(&idClient), VINF_SUCCESS);
    std::string const strData(300, 'c');
    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {{1, 0, 0, strData}, {2, kU32, 300, {}}}});
    char achBuf[100];
    uint32_t cb = 0;
    EXPECT_EQ(QuglR3ClipboardReadData(idClient, 1, achBuf, sizeof(achBuf), &cb), VINF_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 300u);
    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {{1, 0, 0, "hi"}, {2, QUIL_HGCM_SVC_PARM_64BIT, 2, {}}}});
    EXPECT_EQ(QuglR3ClipboardReadData(idClient, 1, achBuf, sizeof(achBuf), &cb), VERR_INVALID_PARAMETER);

    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {{0, kU32, 2, {}}, {1, kU32, 0x1, {}}}});
    uint32_t uMsg = 0, fFormats = 0;
    EXPECT_EQ(QuglR3ClipboardGetHostMsg(idClient, &uMsg, &fFormats), VINF_SUCCESS);
    EXPECT_EQ(uMsg, 2u);
    EXPECT_EQ(fFormats, 1u);
    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {}});
    EXPECT_EQ(QuglR3ClipboardWriteData(idClient, 1, achBuf, 10), VINF_SUCCESS);
    auto const calls = TakeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].uFunction, 4u);
    EXPECT_EQ(calls[3].acbBuffers[1], 10u);
    EXPECT_EQ(QuglR3ClipboardDisconnect(idClient), VINF_SUCCESS);
}

TEST_F(QuglR3Clipboard, AReadSendsNoneOfTheBuffersBytesAndAWriteTakesNothingBack)
{
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3ClipboardConnect(&idClient), VINF_SUCCESS);
    std::string buf(64, 'g');
    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {{1, 0, 0, "hi"}, {2, kU32, 2, {}}}});
    uint32_t cb = 0;
    EXPECT_EQ(QuglR3ClipboardReadData(idClient, 1, buf.data(), uint32_t(buf.size()), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(buf, "hi" + std::string(62, 'g'));
    // What the host writes into the copy of a write's data stays with the host.
    Scripted().Queue("QuilSharedClipboard", {VINF_SUCCESS, {{1, 0, 0, "host"}}});
    EXPECT_EQ(QuglR3ClipboardWriteData(idClient, 1, buf.data(), uint32_t(buf.size())), VINF_SUCCESS);
    EXPECT_EQ(buf, "hi" + std::string(62, 'g'));
    auto const seen = Scripted().TakeSeenBytes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].at(1), std::string(64, '\0')) << "the host saw the read buffer's bytes";
    EXPECT_EQ(seen[1].at(1), "hi" + std::string(62, 'g'));
    EXPECT_EQ(QuglR3ClipboardDisconnect(idClient), VINF_SUCCESS);
}

using QuglR3HostVersion = QuglR3Join;

TEST_F(QuglR3HostVersion, CheckForUpdateCases)
{
    struct
    {
        const char *pszCheck;       ///< "/Quillstone/GuestAdd/CheckHostVersion", null: absent
        const char *pszHost;
        const char *pszLastChecked; ///< null: absent
        bool fUpdate;
        bool fVersions;             ///< both versions fetched
    } const aCases[] = {
        {"0", "9.0.0", nullptr, false, false},
        {"00", "9.0.0", nullptr, true, true},
        {nullptr, "9.0.0", "9.0.0", false, true},
        {nullptr, "4.1.1", "4.0.0", true, true},
        {"1", "4.1.0", nullptr, false, true},
        {nullptr, "4.0.12", nullptr, false, true},
    };
    uint32_t idClient = 0;
    ASSERT_EQ(QuglR3GuestPropConnect(&idClient), VINF_SUCCESS);
    for (auto const &c : aCases)
    {
        QuglR3GuestPropWriteValue(idClient, "/Quillstone/GuestAdd/CheckHostVersion", c.pszCheck);
        ASSERT_EQ(HostSetProp("/Quillstone/HostInfo/QuilVer", c.pszHost), VINF_SUCCESS);
        if (c.pszLastChecked)
            ASSERT_EQ(QuglR3HostVersionLastCheckedStore(idClient, c.pszLastChecked), VINF_SUCCESS);
        else
            QuglR3GuestPropWriteValue(idClient, "/Quillstone/GuestAdd/HostVerLastChecked", nullptr);
        Device().TakeLogWrites();
        bool fUpdate = !c.fUpdate;
        char *pszHost = nullptr, *pszGuest = nullptr;
        ASSERT_EQ(QuglR3HostVersionCheckForUpdate(idClient, &fUpdate, &pszHost, &pszGuest), VINF_SUCCESS);
        EXPECT_EQ(fUpdate, c.fUpdate) << c.pszHost;
        EXPECT_EQ(pszHost != nullptr, c.fVersions) << c.pszHost;
        if (c.fVersions)
        {
            EXPECT_STREQ(pszHost, c.pszHost);
            EXPECT_STREQ(pszGuest, "4.1.0");
        }
        RTLogFlush(RTLogRelDefaultInstance());
        std::string const strLog = LogText();
        EXPECT_EQ(strLog.find("update found!") != std::string::npos, c.fUpdate) << c.pszHost;
        EXPECT_EQ(strLog.find("(disabled)") != std::string::npos, !c.fVersions) << c.pszHost;
        RTStrFree(pszHost);
        RTStrFree(pszGuest);
    }
    char *pszLast = nullptr;
    ASSERT_EQ(QuglR3HostVersionLastCheckedStore(idClient, "5.0.1"), VINF_SUCCESS);
    ASSERT_EQ(QuglR3HostVersionLastCheckedLoad(idClient, &pszLast), VINF_SUCCESS);
    EXPECT_STREQ(pszLast, "5.0.1");
    QuglR3GuestPropReadValueFree(pszLast);
    EXPECT_EQ(QuglR3GuestPropDisconnect(idClient), VINF_SUCCESS);
}

} // namespace qugl_r3_clients_test
