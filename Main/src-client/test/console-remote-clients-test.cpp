// Remote display clients in the console, on the glue's seam and a stand-in VM whose fake guest
// judges credentials: the logon decision of each authentication type, the single-connection
// rules, the credentials handed to the guest, the client properties, the integration device
// and audio sniffer calls of the first and last client, and a settings change.
#include "qrdp-seam.h"
#include "running-machine.h"

#include <client/audio-sniffer.h>

#include <glue/result-codes.h>

#include <vmm/pdmifs.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <cstdio>
#include <mutex>

namespace remoteclientstest {

/** What the integration device's remote display entry and the sniffer's setup were told. */
std::mutex g_portCallsLock;
std::vector<std::string> g_portCalls;

int recordQrdpChange(PDMIVMMDEVPORT *, bool fEnabled, uint32_t uLevel)
{
    std::lock_guard<std::mutex> guard(g_portCallsLock);
    g_portCalls.push_back("qrdp " + std::to_string(fEnabled) + " " + std::to_string(uLevel));
    return VINF_SUCCESS;
}

int recordSnifferSetup(PDMIAUDIOSNIFFERPORT *, bool fEnable, bool fKeepHostAudio)
{
    std::lock_guard<std::mutex> guard(g_portCallsLock);
    g_portCalls.push_back("sniffer " + std::to_string(fEnable) + " " + std::to_string(fKeepHostAudio));
    return VINF_SUCCESS;
}

std::vector<std::string> takePortCalls()
{
    std::lock_guard<std::mutex> guard(g_portCallsLock);
    return std::exchange(g_portCalls, {});
}

class RemoteClientsTest : public RunningMachineTest
{
protected:
    /** A running machine whose guest answers credentials it is asked to judge with fJudgement. */
    void startWith(AuthType enmType, uint32_t fJudgement = 0)
    {
        m_record.settings.enmAuthType = enmType;
        startRunning([&](FakeGuestScript &script) {
            script.fCredentialsJudgement = fJudgement;
            script.cMsTick = 5; // the guest answers on its own ticks while the logon waits
        });
    }
    /** The ports' entries of interest record their calls for the rest of the test. */
    void recordPortCalls()
    {
        PDMIVMMDEVPORT *pPort = vmmDev()->getPort();
        ASSERT_NE(nullptr, pPort);
        m_pfnQrdpChange = std::exchange(pPort->pfnQRDPChange, recordQrdpChange);
        PDMIAUDIOSNIFFERPORT *pSniffer = ConsoleTestAccess::audioSniffer(consoleObj())->getAudioSnifferPort();
        ASSERT_NE(nullptr, pSniffer);
        m_pfnSnifferSetup = std::exchange(pSniffer->pfnSetup, recordSnifferSetup);
        takePortCalls();
    }
    void TearDown() override
    {
        if (m_pfnQrdpChange)
            vmmDev()->getPort()->pfnQRDPChange = m_pfnQrdpChange;
        if (m_pfnSnifferSetup)
            ConsoleTestAccess::audioSniffer(consoleObj())->getAudioSnifferPort()->pfnSetup = m_pfnSnifferSetup;
        RunningMachineTest::TearDown();
    }
    int logon(uint32_t idClient, const char *pszUser = "user")
    {
        return consoleObj()->remoteClientLogon(idClient, pszUser, "s3cret-pass", "dom");
    }
    /** The "AUTH:" lines of the release log written since the last call. */
    std::vector<std::string> authLines()
    {
        std::string const strLog = releaseLog();
        std::vector<std::string> lines;
        size_t off = m_offLog;
        while ((off = strLog.find("AUTH: ", off)) != std::string::npos)
        {
            size_t const offEnd = strLog.find('\n', off);
            std::string strLine = strLog.substr(off, offEnd - off);
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            lines.push_back(std::move(strLine));
            off = offEnd;
        }
        m_offLog = strLog.size();
        return lines;
    }
    std::string guestCredentialsUser()
    {
        FakeGuestInfo info;
        EXPECT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        return info.credentialsUser;
    }

    QrdpSeam m_seam;
    size_t m_offLog = 0;
    int (*m_pfnQrdpChange)(PDMIVMMDEVPORT *, bool, uint32_t) = nullptr;
    int (*m_pfnSnifferSetup)(PDMIAUDIOSNIFFERPORT *, bool, bool) = nullptr;
};

} // namespace remoteclientstest

using namespace remoteclientstest;

TEST_F(RemoteClientsTest, LogonDecisions)
{
    struct Case
    {
        const char *pszWhat;
        AuthType enmType;
        uint32_t fJudgement;
        std::vector<uint32_t> answers;
        int rc;
        std::vector<std::string> seam;
        std::vector<std::string> log;
    };
    std::string const strUser = "AUTH: User: [user]. Domain: [dom]. Authentication type: ";
    std::vector<Case> const aCases = {
        {"null", AuthType_Null, 0, {}, VINF_SUCCESS, {}, {strUser + "[Null]", "AUTH: Access granted."}},
        {"guest grants", AuthType_Guest, VMMDEV_CREDENTIALS_JUDGE_OK, {}, VINF_SUCCESS, {},
         {strUser + "[Guest]", "AUTH: Access granted."}},
        {"guest does not answer (judgement 4)", AuthType_Guest, 0, {}, VERR_ACCESS_DENIED, {},
         {strUser + "[Guest]", "AUTH: Access denied."}},
        {"external grants", AuthType_External, 0, {1}, VINF_SUCCESS, {"authenticate 0 user dom 7"},
         {strUser + "[External]", "AUTH: Access granted."}},
        {"external denies", AuthType_External, 0, {0}, VERR_ACCESS_DENIED, {"authenticate 0 user dom 7"},
         {strUser + "[External]", "AUTH: Access denied."}},
        {"external asks the guest, which grants", AuthType_External, VMMDEV_CREDENTIALS_JUDGE_OK, {2, 1},
         VINF_SUCCESS, {"authenticate 0 user dom 7", "authenticate 3 user dom 7"},
         {strUser + "[External]", "AUTH: Delegated to guest.", "AUTH: Guest judgement 3.", "AUTH: Access granted."}},
        {"external asks the guest, which has no judgement", AuthType_External,
         VMMDEV_CREDENTIALS_JUDGE_NOJUDGEMENT, {2, 0}, VERR_ACCESS_DENIED,
         {"authenticate 0 user dom 7", "authenticate 2 user dom 7"},
         {strUser + "[External]", "AUTH: Delegated to guest.", "AUTH: Guest judgement 2.", "AUTH: Access denied."}},
        {"external asks the guest, which does not answer", AuthType_External, 0, {2, 1}, VINF_SUCCESS,
         {"authenticate 0 user dom 7", "authenticate 4 user dom 7"},
         {strUser + "[External]", "AUTH: Delegated to guest.", "AUTH: Guest judgement 4.", "AUTH: Access granted."}},
        {"unknown type", static_cast<AuthType>(7), 0, {}, VERR_ACCESS_DENIED, {},
         {strUser + "[INVALID]", "AUTH: Access denied."}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        startWith(c.enmType, c.fJudgement);
        authLines();
        m_seam.take();
        m_seam.answer(c.answers);
        EXPECT_EQ(c.rc, logon(7));
        EXPECT_EQ(c.seam, m_seam.take());
        EXPECT_EQ(c.log, authLines());
        nextSession();
        m_offLog = 0;
    }
    // The password never reaches the release log.
    EXPECT_EQ(std::string::npos, releaseLog().find("s3cret-pass"));
}

TEST_F(RemoteClientsTest, SingleConnectionRules)
{
    m_record.settings.fAllowMultiConnection = FALSE;
    struct Case
    {
        BOOL fReuse;
        int rcSecond;
        std::vector<std::string> seam;
        const char *pszLog;
    } const aCases[] = {
        {TRUE, VINF_SUCCESS, {"disconnect 1 0"},
         "AUTH: Multiple connections are not enabled. Disconnecting existing client."},
        {FALSE, VERR_ACCESS_DENIED, {}, "AUTH: Multiple connections are not enabled. Access denied."},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.fReuse);
        m_record.settings.fReuseSingleConnection = c.fReuse;
        startWith(AuthType_Null);
        EXPECT_EQ(VINF_SUCCESS, logon(1));
        consoleObj()->remoteClientConnect(1);
        authLines();
        m_seam.take();
        EXPECT_EQ(c.rcSecond, logon(2));
        EXPECT_EQ(c.seam, m_seam.take());
        std::vector<std::string> const lines = authLines();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(c.pszLog, lines[2]);
        consoleObj()->remoteClientDisconnect(1, 0);
        nextSession();
        m_offLog = 0;
    }
}

TEST_F(RemoteClientsTest, CredentialsReachTheGuestOnceForTheFirstClient)
{
    m_record.settings.extraData = {{"QRDP/ProvideGuestCredentials", "1"}};
    startWith(AuthType_Null);
    EXPECT_EQ(VINF_SUCCESS, logon(1, "first"));
    consoleObj()->remoteClientConnect(1);
    EXPECT_EQ("first", guestCredentialsUser());
    EXPECT_EQ(VINF_SUCCESS, logon(2, "second"));
    consoleObj()->remoteClientConnect(2);
    EXPECT_EQ("first", guestCredentialsUser()) << "only the first admitted client's";
    consoleObj()->remoteClientDisconnect(1, 0);
    EXPECT_EQ(VINF_SUCCESS, logon(3, "third"));
    consoleObj()->remoteClientConnect(3);
    EXPECT_EQ("first", guestCredentialsUser()) << "a client is still connected";
    consoleObj()->remoteClientDisconnect(2, 0);
    consoleObj()->remoteClientDisconnect(3, 0);
    EXPECT_EQ(VINF_SUCCESS, logon(4, "fourth"));
    EXPECT_EQ("fourth", guestCredentialsUser()) << "again after every client has gone";
    consoleObj()->remoteClientConnect(4);
    consoleObj()->remoteClientDisconnect(4, 0);

    // A guest where somebody is logged on gets none.
    ASSERT_EQ(S_OK, control()->AccessGuestProperty(com::Bstr("/Quillstone/GuestInfo/OS/NoLoggedInUsers").raw(),
                                                   com::Bstr("false").raw(), nullptr, TRUE, nullptr, nullptr, nullptr));
    EXPECT_EQ(VINF_SUCCESS, logon(5, "fifth"));
    EXPECT_EQ("fourth", guestCredentialsUser());
}

TEST_F(RemoteClientsTest, CredentialsStayWithoutTheSetting)
{
    for (const char *pszSetting : {"", "true"})
    {
        SCOPED_TRACE(pszSetting);
        m_record.settings.extraData = {{"QRDP/ProvideGuestCredentials", pszSetting}};
        startWith(AuthType_Null);
        EXPECT_EQ(VINF_SUCCESS, logon(1, "first"));
        EXPECT_EQ("", guestCredentialsUser());
        nextSession();
    }
}

TEST_F(RemoteClientsTest, ClientPropertiesOnlyWhenEnabled)
{
    std::vector<std::string> const logonCalls = {
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/Name= RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/User=user RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/Domain=dom RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/LastConnectedClient=9 RDONLYGUEST"};
    std::vector<std::string> const disconnectCalls = {
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/Name= RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/User= RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/Client/9/Domain= RDONLYGUEST",
        "SetGuestProperty /Quillstone/HostInfo/QRDP/LastDisconnectedClient=9 RDONLYGUEST"};
    struct Case
    {
        const char *pszSetting;
        bool fWritten;
    } const aCases[] = {{"1", true}, {"", false}, {"true", false}};
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszSetting);
        m_record.settings.extraData = {{"QuilInternal2/EnableGuestPropertiesQRDP", c.pszSetting}};
        startWith(AuthType_Null);
        m_record.takeStateCalls();
        EXPECT_EQ(VINF_SUCCESS, logon(9));
        EXPECT_EQ(c.fWritten ? logonCalls : std::vector<std::string>{}, m_record.takeStateCalls());
        consoleObj()->remoteClientConnect(9);
        consoleObj()->remoteClientDisconnect(9, 0);
        EXPECT_EQ(c.fWritten ? disconnectCalls : std::vector<std::string>{}, m_record.takeStateCalls());
        nextSession();
    }
}

TEST_F(RemoteClientsTest, FirstAndLastClientReachTheDevices)
{
    startWith(AuthType_External);
    recordPortCalls();
    m_seam.take();

    consoleObj()->remoteClientConnect(1);
    consoleObj()->remoteInterceptAudio(1);
    consoleObj()->remoteInterceptUSB(1, nullptr);
    consoleObj()->remoteClientConnect(2);
    consoleObj()->remoteInterceptAudio(2);
    consoleObj()->remoteInterceptClipboard(2);
    EXPECT_EQ((std::vector<std::string>{"qrdp 1 4", "sniffer 1 1"}), takePortCalls());

    consoleObj()->remoteClientDisconnect(1, 0x01 | 0x02);
    EXPECT_TRUE(takePortCalls().empty()) << "neither the last client nor the last audio user";
    consoleObj()->remoteClientDisconnect(2, 0x01 | 0x04);
    EXPECT_EQ((std::vector<std::string>{"qrdp 0 0", "sniffer 0 0"}), takePortCalls());
    EXPECT_EQ((std::vector<std::string>{"usb+ 1", "clipboard+ 2", "usb- 1", "endauth 1", "clipboard- 2", "endauth 2"}),
              m_seam.take());
}

TEST_F(RemoteClientsTest, SettingsChange)
{
    startWith(AuthType_Null);
    EventLines<IQRDEServerChangedEvent> events(m_pConsole, QuilEventType_OnQRDEServerChanged,
                                               [](IQRDEServerChangedEvent *) { return std::string("changed"); });
    m_seam.take();
    struct Case
    {
        const char *pszWhat;
        bool fPaused;
        BOOL fRestart;
        BOOL fEnabled;
        int rcLaunch;
        bool fEnabledFails;
        HRESULT hrc;
        std::vector<std::string> seam;
        size_t cEvents;
    } const aCases[] = {
        {"running, restart", false, TRUE, TRUE, VINF_SUCCESS, false, S_OK, {"stop", "launch"}, 1},
        {"running, restart, disabled", false, TRUE, FALSE, VINF_SUCCESS, false, S_OK, {"stop"}, 1},
        {"running, no restart", false, FALSE, TRUE, VINF_SUCCESS, false, S_OK, {}, 1},
        {"running, the launch fails", false, TRUE, TRUE, VERR_NET_ADDRESS_IN_USE, false, E_FAIL, {"stop", "launch"}, 0},
        {"running, the setting cannot be read", false, TRUE, TRUE, VINF_SUCCESS, true, E_ACCESSDENIED, {}, 0},
        {"paused: the server is not touched", true, TRUE, TRUE, VINF_SUCCESS, false, S_OK, {}, 1},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        if (c.fPaused)
        {
            ASSERT_EQ(S_OK, m_pConsole->Pause());
        }
        m_record.settings.fQrdeEnabled = c.fEnabled;
        m_seam.m_rcLaunch = c.rcLaunch;
        if (c.fEnabledFails)
            m_record.fail("QRDE::Enabled", E_ACCESSDENIED);
        else
            m_record.failures.erase("QRDE::Enabled");
        EXPECT_EQ(c.hrc, control()->OnQRDEServerChange(c.fRestart));
        if (c.rcLaunch == VERR_NET_ADDRESS_IN_USE)
        {
            EXPECT_EQ(0u, lastErrorText().rfind("Quillstone Remote Desktop Extension server can't bind to the port: ", 0))
                << lastErrorText();
        }
        if (c.fEnabledFails)
        {
            EXPECT_NE(std::string::npos, lastErrorText().find("COM RC = E_ACCESSDENIED (0x80070005)"))
                << lastErrorText();
        }
        EXPECT_EQ(c.seam, m_seam.take());
        EXPECT_EQ(c.cEvents, events.take().size());
    }
    m_record.failures.erase("QRDE::Enabled");
    m_seam.m_rcLaunch = VINF_SUCCESS;
    EXPECT_EQ(S_OK, m_pConsole->Resume());
}
