// The credential provider as the logon interface program loads it: activated through the
// registration store, a logon and an unlock with credentials the host sets while the program
// waits, a refused logon, and no password in anything the programs printed or logged.
#include "autologon-test-support.h"

#include <QuilCredProv/QuilCredProvClassId.h>

#include <com/registry.h>

#include <cstdio>
#include <future>

namespace logonui_test {

using namespace autologontest;

constexpr char kszPassword[] = "Unl0ck-Me-Pw";

std::string classIdText()
{
    const CLSID &c = CLSID_QuilCredProvider;
    char sz[64];
    std::snprintf(sz, sizeof(sz), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", c.Data1, c.Data2, c.Data3,
                  c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
    return sz;
}

class LogonUI : public ::testing::Test
{
protected:
    void SetUp() override
    {
        machine();
        hostLog();
        char szDir[] = "/tmp/logonui-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
        m_registry = m_dir + "/com-registry";
        setenv("QUIL_COM_REGISTRY", m_registry.c_str(), 1);
        ASSERT_EQ(com::RegSetValue("CLSID\\" + classIdText() + "\\InprocServer32", "", QUIL_CREDPROV_MODULE), S_OK);
    }
    void TearDown() override
    {
        unsetenv("QUIL_COM_REGISTRY");
        unlink(m_registry.c_str());
        unlink((m_registry + ".lock").c_str());
        rmdir(m_dir.c_str());
    }

    /** The program with the scenario; the host sets the credentials once it has started. */
    guestprog::RunResult LogOn(const char *pszScenario, const std::string &user, const std::string &password,
                               const std::string &domain, std::chrono::milliseconds *pElapsed = nullptr)
    {
        std::vector<std::string> const env{machine().Env(), "QUIL_COM_REGISTRY=" + m_registry,
                                           "QUIL_LOGON_ACCOUNTS=" + m_accounts.Path(),
                                           "QUIL_LOGON_COMPUTER_NAME=GUESTPC"};
        auto run = std::async(std::launch::async, [&] {
            return guestprog::RunProgram(QUIL_LOGONUI_PROGRAM,
                                         {"--provider", classIdText(), "--scenario", pszScenario, "--wait", "20000"},
                                         env);
        });
        // The logon screen is up before the host has anything to give.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        auto const start = std::chrono::steady_clock::now();
        hostCredentials(user, password, domain);
        guestprog::RunResult r = run.get();
        if (pElapsed)
            *pElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::string const log = hostLog();
        EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
        EXPECT_EQ(log.find(password), std::string::npos) << log;
        return r;
    }

    AccountTable m_accounts{"alice\tGUESTPC\t" + std::string(kszPassword) + "\tAlice Example\n"
                            "bob\tCORP.EXAMPLE\t" + std::string(kszPassword) + "\tBob\n"};
    std::string m_dir;
    std::string m_registry;
};

TEST_F(LogonUI, LogsOnWithTheHostsCredentials)
{
    std::chrono::milliseconds elapsed{};
    guestprog::RunResult r = LogOn("logon", "alice", kszPassword, "", &elapsed);
    EXPECT_EQ(r.iExit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("credentials 1, default 0, automatic 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("logon accepted: scenario logon, user alice, domain GUESTPC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("credentials after the logon 0\n"), std::string::npos) << r.out;
    // About half a second for the poll; the program's start and end on a busy machine on top.
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

TEST_F(LogonUI, UnlocksWithANameAtADomain)
{
    guestprog::RunResult r = LogOn("unlock", "bob@corp.example", kszPassword, "IGNORED");
    EXPECT_EQ(r.iExit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("logon accepted: scenario unlock, user bob, domain corp.example\n"), std::string::npos)
        << r.out;
}

TEST_F(LogonUI, AWrongPasswordIsReportedAndTheFieldsEmptied)
{
    guestprog::RunResult r = LogOn("logon", "alice", "Wr0ng-Secret", "GUESTPC");
    EXPECT_EQ(r.iExit, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("logon refused: scenario logon, user alice, domain GUESTPC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1: Incorrect password or username.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("field 1 cleared\nfield 2 cleared\nfield 3 cleared\n"), std::string::npos) << r.out;
}

TEST_F(LogonUI, AnAccountTableOthersCanReadIsNotUsed)
{
    chmod(m_accounts.Path().c_str(), 0644);
    guestprog::RunResult r = LogOn("logon", "alice", kszPassword, "");
    EXPECT_EQ(r.iExit, 1) << r.out;
    EXPECT_NE(r.err.find("must be yours and readable by nobody else (0600)"), std::string::npos) << r.err;
}

TEST_F(LogonUI, AnotherScenarioIsRefused)
{
    guestprog::RunResult r = guestprog::RunProgram(
        QUIL_LOGONUI_PROGRAM, {"--provider", classIdText(), "--scenario", "3"},
        {machine().Env(), "QUIL_COM_REGISTRY=" + m_registry});
    EXPECT_EQ(r.iExit, 3);
    EXPECT_EQ(r.out, "scenario other: 0x80004001\n");
}

} // namespace logonui_test
