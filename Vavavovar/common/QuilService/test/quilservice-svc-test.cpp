// The guest service as a service: its record in the guest registry (register, update,
// unregister), a run under the manager stand-in (QuilSCM) with its controls and status
// reports, and a sub-service that hangs on stop.
#include "quilservice-process.h"

#include <winreg/winreg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace quilsvctest;

namespace {

constexpr char kszRecord[] = "SYSTEM\\CurrentControlSet\\Services\\QuilService";

class QuilServiceSvc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        // This process reads the machine's registry as its programs do.
        setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUIL_GUEST_MACHINE");
        RemoveServiceLock(m_machine);
    }

    RunResult Run(const char *pszProgram, const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        env.push_back(m_machine.Env());
        return guestprog::RunProgram(pszProgram, args, env);
    }
    RunResult Scm(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        return Run(QUIL_SCM_PROGRAM, args, std::move(env));
    }

    static std::string RecordString(const char *pszValue)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszRecord, 0, KEY_READ, &hKey) != QUIL_REG_ERROR_SUCCESS)
            return "<no record>";
        char sz[1024] = {};
        uint32_t cb = sizeof(sz) - 1, uType = 0;
        long const lErr = RegQueryValueExA(hKey, pszValue, nullptr, &uType, sz, &cb);
        RegCloseKey(hKey);
        return lErr ? "<none>" : uType == REG_DWORD ? std::to_string(*reinterpret_cast<uint32_t *>(sz)) : std::string(sz);
    }
    static bool KeyExists(const char *pszKey)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != QUIL_REG_ERROR_SUCCESS)
            return false;
        RegCloseKey(hKey);
        return true;
    }

    explicit QuilServiceSvc(const std::vector<std::string> &machineArgs = {})
        : m_machine(QUIL_GUEST_MACHINE_PROGRAM, machineArgs)
    {
    }

    GuestMachineProcess m_machine;
};

/** A machine with the shared-folders redirector's image loaded. */
class QuilServiceSvcRedirector : public QuilServiceSvc
{
protected:
    QuilServiceSvcRedirector() : QuilServiceSvc({"--driver", QUIL_SF_IMAGE}) {}
};

TEST_F(QuilServiceSvc, RegisterUpdateAndUnregisterTheRecord)
{
    RunResult r = Run(QUIL_SERVICE_PROGRAM, {"-r"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "QuilService: Service successfully installed!\n");
    EXPECT_EQ(RecordString("ImagePath"), QUIL_SERVICE_PROGRAM);
    EXPECT_EQ(RecordString("DisplayName"), "Quillstone Duver Edorazuvi Service");
    EXPECT_EQ(RecordString("Type"), "272");   // own process, interactive
    EXPECT_EQ(RecordString("Start"), "3");    // on demand
    EXPECT_EQ(RecordString("ErrorControl"), "1");
    EXPECT_EQ(RecordString("Description"),
              "Manages VM runtime information, time synchronization, remote sysprep execution and miscellaneous "
              "utilities for guest operating systems.");

    // A second registration, from another program path, updates the record.
    r = Run(QUIL_SERVICE_TESTBUILD_PROGRAM, {"-vr"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_NE(r.out.find("Service already exists, just updating the service config.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The service config has been successfully updated.\n"), std::string::npos);
    EXPECT_EQ(RecordString("ImagePath"), QUIL_SERVICE_TESTBUILD_PROGRAM);

    // Removal takes the event-log key with it.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\QuilService",
                              KEY_WRITE, &hKey),
              QUIL_REG_ERROR_SUCCESS);
    RegCloseKey(hKey);
    r = Run(QUIL_SERVICE_PROGRAM, {"-u"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "QuilService: Service successfully uninstalled!\n");
    EXPECT_FALSE(KeyExists(kszRecord));
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\QuilService"));
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System"));

    r = Run(QUIL_SERVICE_PROGRAM, {"-u"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilService: error: Could not open service! Error: 1060\n");
}

TEST_F(QuilServiceSvc, RunUnderTheManagerWithItsControls)
{
    ASSERT_EQ(Run(QUIL_SERVICE_PROGRAM, {"-r"}).iExit, 0);
    TakeServiceStatuses(m_machine);
    RunResult r = Scm({"start", "QuilService"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "QuilService: running\n");
    EXPECT_EQ(WaitForStatus(m_machine, 50), (std::vector<uint32_t>{30, 50}));
    EXPECT_EQ(Scm({"start", "QuilService"}).iExit, 1) << "one manager per service";

    struct
    {
        const char *pszControl;
        const char *pszAnswer;
    } const aControls[] = {
        {"interrogate", "0\n"},
        {"sessionchange", "0\n"},
        {"0x80", "120\n"},   // not implemented
        {"stop", "0\n"},
    };
    for (const auto &control : aControls)
    {
        SCOPED_TRACE(control.pszControl);
        r = Scm({"control", "QuilService", control.pszControl});
        EXPECT_EQ(r.iExit, 0) << r.err;
        EXPECT_EQ(r.out, control.pszAnswer);
    }
    EXPECT_EQ(WaitForStatus(m_machine, 101, 2), (std::vector<uint32_t>{100, 1, 101, 101}));
    r = Scm({"status", "QuilService"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    // Interrogate repeats the running state; stop goes through stop-pending.
    EXPECT_EQ(r.out, "RUNNING 0 3000\nRUNNING 0 3000\nSTOP_PENDING 0 3000\nSTOPPED 0 3000\n");
}

TEST_F(QuilServiceSvc, ASubServiceThatHangsOnStopGivesThirtyStopPendingReportsThenItsTermRuns)
{
    char szDir[] = "/tmp/quilsvc-term-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const termFile = std::string(szDir) + "/term";
    ASSERT_EQ(Run(QUIL_SERVICE_TESTBUILD_PROGRAM, {"-r"}).iExit, 0);
    std::vector<std::string> const env = {"QUIL_SERVICE_TEST_SUBSERVICES=2:hang-stop", "QUIL_SERVICE_TEST_TERM_FILE=" + termFile};
    RunResult r = Scm({"start", "QuilService"}, env);
    EXPECT_EQ(r.out, "QuilService: running\n") << r.err;
    r = Scm({"control", "QuilService", "stop"});
    EXPECT_EQ(r.out, "31\n");   // the general failure of a stop that failed
    r = Scm({"status", "QuilService"});
    std::string expected = "RUNNING 0 3000\nSTOP_PENDING 0 3000\n";
    for (int i = 0; i < 30; i++)
        expected += "STOP_PENDING " + std::to_string(32 * 2 + i) + " 3000\n";
    expected += "STOPPED 0 3000\n";
    // The sub-services before the hanging one stop at once, but on a loaded machine one may
    // take longer than a step and add a report of its own (checkpoints 1 to 63): leave those out.
    std::string strReports;
    std::istringstream lines(r.out);
    for (std::string strLine; std::getline(lines, strLine);)
    {
        unsigned uCheckPoint = 0;
        if (std::sscanf(strLine.c_str(), "STOP_PENDING %u", &uCheckPoint) == 1 && uCheckPoint >= 1 && uCheckPoint < 64)
            continue;
        strReports += strLine + "\n";
    }
    EXPECT_EQ(strReports, expected) << r.out;
    EXPECT_EQ(guestprog::ReadWhole(termFile), "term\n");
    // 800 ends what the host hears.
    EXPECT_EQ(WaitForStatus(m_machine, 800), (std::vector<uint32_t>{30, 50, 100, 800}));
    unlink(termFile.c_str());
    rmdir(szDir);
}

TEST_F(QuilServiceSvc, AFailedStartStopsTheStartedSubServicesBeforeTheProgramEnds)
{
    // Two sub-services run when the third fails to start: both are stopped and waited for, and
    // every enabled one is terminated, before the dispatcher returns and the program exits.
    char szDir[] = "/tmp/quilsvc-term-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const termFile = std::string(szDir) + "/term";
    ASSERT_EQ(Run(QUIL_SERVICE_TESTBUILD_PROGRAM, {"-r"}).iExit, 0);
    TakeServiceStatuses(m_machine);
    std::vector<std::string> const env = {"QUIL_SERVICE_TEST_SUBSERVICES=1:ok,2:ok,3:returns,4:never-signals,5:ok",
                                          "QUIL_SERVICE_TEST_TERM_FILE=" + termFile};
    RunResult r = Scm({"start", "QuilService"}, env);
    EXPECT_EQ(r.out, "QuilService: stopped\n") << r.err;
    std::string const record = guestprog::ReadWhole(termFile);
    EXPECT_EQ(CountOf(record, "ended\n"), 3u) << record;
    EXPECT_EQ(CountOf(record, "term\n"), 5u) << record;
    // The last term comes after every worker was waited for.
    EXPECT_LT(record.rfind("ended\n"), record.rfind("term\n")) << record;
    EXPECT_EQ(WaitForStatus(m_machine, 800), (std::vector<uint32_t>{30, 800}));
    r = Scm({"status", "QuilService"});
    // A sub-service slower to end than one wait step (10 ms in this build, easily missed on a
    // loaded machine) adds a stop-pending report with its checkpoint; the end is stopped.
    std::string status = r.out;
    for (size_t off; (off = status.find("STOP_PENDING ")) != std::string::npos
                     && status.compare(off + 13, 2, "0 ") != 0;)
        status.erase(off, status.find('\n', off) + 1 - off);
    EXPECT_EQ(status, "STOPPED 0 3000\n") << r.out;
    unlink(termFile.c_str());
    rmdir(szDir);
}

TEST_F(QuilServiceSvcRedirector, TheServiceGivesInteractiveUsersReadAndExecuteOnTheRedirector)
{
    EXPECT_EQ(m_machine.Host({"device-acl", "\\\\.\\QuilMiniRdrDN"}).out, "none\n");
    ASSERT_EQ(Run(QUIL_SERVICE_PROGRAM, {"-r"}).iExit, 0);
    RunResult r = Scm({"start", "QuilService"});
    EXPECT_EQ(r.out, "QuilService: running\n") << r.err;
    // The local-logon group, read and execute: no write, no change of the device's security.
    EXPECT_EQ(m_machine.Host({"device-acl", "\\\\.\\QuilMiniRdrDN"}).out, "S-1-2-0 0x1200a9\n");
    EXPECT_EQ(Scm({"control", "QuilService", "stop"}).out, "0\n");
    Scm({"status", "QuilService"});
}

} // namespace
