// The logon module under the stand-in Winlogon, in Winlogon's order, with the platform module's
// stand-in beneath it and the host's credentials from a guest machine of its own: binding, the
// notice shortcut, the poll thread, the hooked dialogs and their domain rule, the remote-session
// rule, the wipes, and no password in any record or log.
#include "autologon-test-support.h"

#include "QuilGINA.h"

#include <fake-winlogon.h>
#include <logon/recording.h>

#include <algorithm>

namespace gina_test {

using namespace autologontest;

constexpr char kszPassword[] = "G1na-Secret-Pw";

logon::WlxEntries linkedEntries()
{
    logon::WlxEntries e;
    e.pfnNegotiate = WlxNegotiate;
    e.pfnInitialize = WlxInitialize;
    e.pfnDisplaySASNotice = WlxDisplaySASNotice;
    e.pfnLoggedOutSAS = WlxLoggedOutSAS;
    e.pfnActivateUserShell = WlxActivateUserShell;
    e.pfnLoggedOnSAS = WlxLoggedOnSAS;
    e.pfnDisplayLockedNotice = WlxDisplayLockedNotice;
    e.pfnIsLockOk = WlxIsLockOk;
    e.pfnWkstaLockedSAS = WlxWkstaLockedSAS;
    e.pfnIsLogoffOk = WlxIsLogoffOk;
    e.pfnLogoff = WlxLogoff;
    e.pfnShutdown = WlxShutdown;
    return e;
}

bool recorded(const std::string &line)
{
    std::vector<std::string> const calls = logon::recordedCalls();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

class Gina : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        machine();
        DllMain(nullptr, 1, nullptr);
        gina::credentialsPresent();   // the module's handle on the driver, kept for the process
        logon::setSystemFolder(QUIL_LOGON_SYSTEM_ROOT "/full");
    }
    static void TearDownTestSuite() { DllMain(nullptr, 0, nullptr); }
    void SetUp() override
    {
        logon::setRemoteSession(false);
        setHandleRemoteSessions(0, {});
        logon::setSystemFolder(QUIL_LOGON_SYSTEM_ROOT "/full");
        logon::clearRecordedCalls();
        hostLog();
    }
    void TearDown() override
    {
        gina::pollThreadStop();
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= m_cThreadsBefore; })) << "a poll thread outlived its stop";
        // A set the test left with the host goes now.
        logon::setRemoteSession(false);
        if (gina::credentialsPresent())
            gina::readCredentials();
        gina::credentialsWipe();
        std::string text = hostLog();
        for (const std::string &line : logon::recordedCalls())
            text += line + "\n";
        for (const std::string &line : m_winlogon.Calls())
            text += line + "\n";
        EXPECT_EQ(text.find(kszPassword), std::string::npos) << text;
    }

    /** Negotiated and initialised for a Winlogon version. */
    void Start(uint32_t uVersion)
    {
        ASSERT_TRUE(m_winlogon.Negotiate(uVersion));
        ASSERT_TRUE(m_winlogon.Initialize());
    }

    logon::FakeWinlogon m_winlogon{linkedEntries()};
    int m_cThreadsBefore = threadCount();
    AccountTable m_accounts{"alice\tGUESTPC\t" + std::string(kszPassword) + "\tAlice\n"
                            "bob\tCORP\t" + std::string(kszPassword) + "\tBob\n"};
};

TEST_F(Gina, NegotiateNeedsThePlatformModuleAndItsTwelveEntries)
{
    struct Case
    {
        const char *pszFolder;
        bool fOk;
    } const aCases[] = {{"/none", false}, {"/partial", false}, {"/required", true}, {"/full", true}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszFolder);
        logon::setSystemFolder(std::string(QUIL_LOGON_SYSTEM_ROOT) + c.pszFolder);
        uint32_t uVersion = 0;
        EXPECT_EQ(WlxNegotiate(0x10003, &uVersion) != 0, c.fOk);
    }
}

TEST_F(Gina, OptionalEntriesAreForwardedOrAnsweredForTheMissingOnes)
{
    logon::setSystemFolder(QUIL_LOGON_SYSTEM_ROOT "/required");
    Start(0x10004);
    BOOL fSecure = 0;
    EXPECT_EQ(WlxScreenSaverNotify(nullptr, &fSecure), 1);
    EXPECT_EQ(fSecure, 1);
    EXPECT_EQ(WlxStartApplication(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WlxGetConsoleSwitchCredentials(nullptr, nullptr), 0);
    WlxReconnectNotify(nullptr);

    logon::setSystemFolder(QUIL_LOGON_SYSTEM_ROOT "/full");
    uint32_t uVersion = 0;
    ASSERT_TRUE(WlxNegotiate(0x10004, &uVersion));
    EXPECT_EQ(WlxScreenSaverNotify(nullptr, &fSecure), 0);
    EXPECT_EQ(fSecure, 0);
    EXPECT_EQ(WlxStartApplication(nullptr, nullptr, nullptr, nullptr), 1);
    WlxReconnectNotify(nullptr);
    EXPECT_TRUE(recorded("MSGINA WlxScreenSaverNotify"));
    EXPECT_TRUE(recorded("MSGINA WlxReconnectNotify"));
}

TEST_F(Gina, ALogonAndAnUnlockFromTheHost)
{
    ASSERT_TRUE(m_winlogon.Negotiate(0x10004));
    PWLX_DIALOG_BOX_PARAM const pfnOwn = m_winlogon.Table().WlxDialogBoxParam;
    ASSERT_TRUE(m_winlogon.Initialize());
    EXPECT_NE(m_winlogon.Table().WlxDialogBoxParam, pfnOwn) << "no hook";

    // Credentials waiting: no notice, the sequence at once.
    hostCredentials("alice", kszPassword, "");
    m_winlogon.DisplaySASNotice();
    EXPECT_TRUE(m_winlogon.WaitForSas(0));
    EXPECT_FALSE(recorded("MSGINA WlxDisplaySASNotice"));
    EXPECT_EQ(m_winlogon.LoggedOutSAS(), WLX_SAS_ACTION_LOGON);
    EXPECT_TRUE(recorded("MSGINA logon alice  accepted"));
    EXPECT_EQ(m_winlogon.LastDialog().control(1502)->text, u"alice");
    EXPECT_TRUE(logon::allZero(gina::g_state.wszPassword, sizeof(gina::g_state.wszPassword)));
    EXPECT_TRUE(logon::allZero(gina::g_state.wszUser, sizeof(gina::g_state.wszUser)));
    EXPECT_TRUE(m_winlogon.ActivateUserShell());

    // Locked with nothing waiting: the notice shows and the poll thread watches.
    EXPECT_TRUE(m_winlogon.IsLockOk());
    m_winlogon.DisplayLockedNotice();
    EXPECT_TRUE(recorded("MSGINA WlxDisplayLockedNotice"));
    EXPECT_NE(gina::g_state.hPollThread, NIL_RTTHREAD);
    hostCredentials("alice", kszPassword, "");
    EXPECT_TRUE(m_winlogon.WaitForSas(10000));
    EXPECT_EQ(m_winlogon.WkstaLockedSAS(), WLX_SAS_ACTION_UNLOCK_WKSTA);
    EXPECT_TRUE(recorded("MSGINA unlock accepted"));
    EXPECT_EQ(gina::g_state.hPollThread, NIL_RTTHREAD) << "the dialog stops the poll thread";
}

TEST_F(Gina, TheOlderDialogNumbersAreHookedToo)
{
    logon::setDomainList({u"CORP"});
    Start(0x10000);
    setenv("QUIL_LOGON_OLD_DIALOGS", "1", 1);
    hostCredentials("bob", kszPassword, "CORP");
    EXPECT_EQ(m_winlogon.LoggedOutSAS(), WLX_SAS_ACTION_LOGON);
    EXPECT_TRUE(recorded("MSGINA logon bob CORP accepted"));
    EXPECT_FALSE(m_winlogon.LastDialog().control(1455)->fEnabled);
    hostCredentials("bob", kszPassword, "");
    EXPECT_EQ(m_winlogon.WkstaLockedSAS(), WLX_SAS_ACTION_UNLOCK_WKSTA);
    EXPECT_TRUE(recorded("MSGINA unlock accepted"));
    unsetenv("QUIL_LOGON_OLD_DIALOGS");
    logon::setDomainList({});
}

TEST_F(Gina, ADialogOpenedFirstGetsTheCredentialsWithinATimerTick)
{
    Start(0x10004);
    std::chrono::steady_clock::time_point set;
    m_winlogon.OnDialogOpened([&](int iTemplate) {
        EXPECT_EQ(iTemplate, 1500);
        hostCredentials("alice", kszPassword, "");
        set = std::chrono::steady_clock::now();
    });
    EXPECT_EQ(m_winlogon.LoggedOutSAS(), WLX_SAS_ACTION_LOGON);
    // One 200 ms tick, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - set, std::chrono::milliseconds(2000));
    EXPECT_TRUE(recorded("MSGINA logon alice  accepted"));
}

TEST_F(Gina, TheDomainDecidesHowTheUserIsEntered)
{
    logon::setDomainList({u"CORP", u"LAB"});
    Start(0x10004);
    struct Case
    {
        const char *pszDomain;
        const char16_t *pwszUser;
        int iSelected;
    } const aCases[] = {
        {"corp", u"bob", 0},
        {"corp.example", u"bob@corp.example", -1},
        {"SHORT", u"bob", -1},
        {"", u"bob", -1},
        {"ABCDEFGHIJKLMNOP", u"bob", -1},
        {"ABCDEFGHIJKLMNOPQ", u"bob@ABCDEFGHIJKLMNOPQ", -1},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszDomain);
        hostCredentials("bob", kszPassword, c.pszDomain);
        m_winlogon.LoggedOutSAS();
        logon::DialogOutcome const dialog = m_winlogon.LastDialog();
        EXPECT_EQ(dialog.control(1502)->text, c.pwszUser);
        EXPECT_EQ(dialog.control(1504)->iSelected, c.iSelected);
        EXPECT_EQ(dialog.control(1504)->fEnabled, c.iSelected < 0);
    }
    logon::setDomainList({});
}

TEST_F(Gina, LaterWinlogonVersionsGetNoHook)
{
    ASSERT_TRUE(m_winlogon.Negotiate(0x10005));
    PWLX_DIALOG_BOX_PARAM const pfnOwn = m_winlogon.Table().WlxDialogBoxParam;
    ASSERT_TRUE(m_winlogon.Initialize());
    EXPECT_EQ(m_winlogon.Table().WlxDialogBoxParam, pfnOwn);

    hostCredentials("alice", kszPassword, "");
    m_winlogon.DisplaySASNotice();
    EXPECT_TRUE(m_winlogon.WaitForSas(0));
    gina::readCredentials();   // as the platform's own dialog would take them

    m_winlogon.DisplaySASNotice();
    EXPECT_TRUE(recorded("MSGINA WlxDisplaySASNotice"));
    hostCredentials("alice", kszPassword, "");
    EXPECT_TRUE(m_winlogon.WaitForSas(10000));

    // The platform's dialog stays the user's.
    m_winlogon.SetDialogTimeout(300);
    EXPECT_EQ(m_winlogon.LoggedOutSAS(), WLX_SAS_ACTION_NONE);
    EXPECT_EQ(m_winlogon.LastDialog().control(1502)->text, u"");
}

TEST_F(Gina, ARemoteSessionWithoutTheSettingIsThePlatformsAlone)
{
    logon::setRemoteSession(true);
    Start(0x10004);
    EXPECT_NE(hostLog().find("QuilGINA: Handling of remote desktop sessions is disabled.\n"), std::string::npos);
    hostCredentials("alice", kszPassword, "");
    m_winlogon.DisplaySASNotice();
    EXPECT_TRUE(recorded("MSGINA WlxDisplaySASNotice"));
    EXPECT_EQ(m_winlogon.SasCount(), 0);
    EXPECT_EQ(gina::g_state.hPollThread, NIL_RTTHREAD);
}

TEST_F(Gina, ALogoffThatIsRefusedLeavesTheBuffers)
{
    Start(0x10004);
    std::u16string const secret = u"still-here";
    std::copy(secret.begin(), secret.end(), gina::g_state.wszPassword);
    setenv("QUIL_LOGON_LOGOFF_REFUSED", "1", 1);
    EXPECT_FALSE(m_winlogon.IsLogoffOk());
    unsetenv("QUIL_LOGON_LOGOFF_REFUSED");
    EXPECT_EQ(std::u16string(gina::g_state.wszPassword), secret);
    EXPECT_TRUE(m_winlogon.IsLogoffOk());
    EXPECT_TRUE(logon::allZero(gina::g_state.wszPassword, sizeof(gina::g_state.wszPassword)));
    m_winlogon.Logoff();
    EXPECT_TRUE(recorded("MSGINA WlxLogoff"));
}

} // namespace gina_test
