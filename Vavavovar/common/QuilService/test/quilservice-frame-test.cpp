// The guest service program against a guest machine: the foreground run and its stop by a
// signal, the option table, the single-instance rule, and the frame's waits with test
// sub-services (the test build divides the 60 s start wait and the 1 s stop steps by 100).
#include "quilservice-process.h"

#include <rt/buildconfig.h>

#include <gtest/gtest.h>

using namespace quilsvctest;

namespace {

class QuilServiceFrame : public ::testing::Test
{
protected:
    void TearDown() override { RemoveServiceLock(m_machine); }
    RunResult Service(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        env.push_back(m_machine.Env());
        return guestprog::RunProgram(QUIL_SERVICE_PROGRAM, args, env);
    }

    GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
};

TEST_F(QuilServiceFrame, ForegroundRunReportsItsStatusesAndEndsCleanlyOnASignal)
{
    for (int iSignal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(iSignal);
        ASSERT_TRUE(m_machine.Up());
        TakeServiceStatuses(m_machine);
        Background service(QUIL_SERVICE_PROGRAM, {"-fv", "--disable-timesync", "--disable-vminfo"}, {m_machine.Env()});
        EXPECT_EQ(WaitForStatus(m_machine, 50), (std::vector<uint32_t>{30, 50}));

        // One instance per machine.
        RunResult const second = Service({"-f"});
        EXPECT_EQ(second.iExit, 1);
        EXPECT_NE(second.err.find("QuilService: error: QuilService is already running! Terminating."), std::string::npos)
            << second.err;

        EXPECT_EQ(service.Stop(iSignal), 0) << service.Err();
        EXPECT_EQ(WaitForStatus(m_machine, 101), (std::vector<uint32_t>{100, 1, 101}));
        std::string const out = service.Out();
        EXPECT_NE(out.find("Verbose level = 1\n"), std::string::npos) << out;
        // The two disabled by option are never initialised; those without their functionality here
        // disable themselves.
        EXPECT_NE(out.find("QuilService: Control: Guest control service is not available\n"), std::string::npos) << out;
        for (const char *pszName : {"control"})
            EXPECT_NE(out.find(std::string("Service '") + pszName + "' was disabled because of missing functionality"),
                      std::string::npos)
                << pszName;
        for (const char *pszName : {"timesync", "vminfo"})
            EXPECT_EQ(out.find(std::string("Service '") + pszName + "'"), std::string::npos) << pszName;
        ASSERT_GE(out.size(), 20u);
        EXPECT_EQ(out.substr(out.size() - 20), "QuilService: Ended.\n");
    }
}

TEST_F(QuilServiceFrame, OptionTable)
{
    std::string const dispatcher = "QuilService: error: StartServiceCtrlDispatcher: 1063. Please start QuilService with "
                                   "option -f (foreground)!\n";
    std::string const range = "QuilService: syntax error: The timesync interval of %s seconds is out of range "
                              "[1..4294966].\n";
    std::vector<std::string> const allOff = {"--disable-control", "--disable-timesync", "--disable-vminfo",
                                             "--disable-memballoon", "--disable-vmstats", "--disable-pagesharing"};
    std::vector<std::string> allOffButOne = allOff;
    allOffButOne.push_back("--enable-TimeSync");
    struct Case
    {
        std::vector<std::string> args;
        int iExit;
        std::string err;
    } const aCases[] = {
        // Options that parse go on to the dispatcher, which is not there outside the manager.
        {{}, 1, dispatcher},
        {{"--disable-timesync", "--disable-vminfo"}, 1, dispatcher},
        {allOffButOne, 1, dispatcher},
        {{"-i:20"}, 1, dispatcher},
        {{"-i=4294966"}, 1, dispatcher},
        {{"--interval", "7", "--daemonized-not"}, 2, "QuilService: syntax error: Unknown option '--daemonized-not'\n"},
        {allOff, 2, "QuilService: syntax error: At least one service must be enabled.\n"},
        {{"--Foreground"}, 2, "QuilService: syntax error: Unknown option '--Foreground'\n"},
        {{"--disable-nothing"}, 2, "QuilService: syntax error: Unknown option '--disable-nothing'\n"},
        {{"-i0"}, 2, "QuilService: syntax error: The timesync interval of 0 seconds is out of range [1..4294966].\n"},
        {{"-i", "4294967"}, 2, range.substr(0, range.find("%s")) + "4294967" + range.substr(range.find("%s") + 2)},
        {{"-i"}, 2, "QuilService: syntax error: Missing value for the '-i' argument\n"},
        {{"-iabc"}, 2, "QuilService: syntax error: Failed to convert interval 'abc' to a number.\n"},
        {{"-vx"}, 2, "QuilService: syntax error: Unknown option 'x' (-vx)\n"},
        {{"-x"}, 2, "QuilService: syntax error: Unknown option 'x' (-x)\n"},
        {{"stray"}, 2, "QuilService: syntax error: Unknown argument 'stray'\n"},
    };
    for (const Case &c : aCases)
    {
        std::string trace;
        for (const std::string &arg : c.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        RunResult const r = Service(c.args);
        EXPECT_EQ(r.iExit, c.iExit);
        EXPECT_EQ(r.err, c.err);
    }

    RunResult r = Service({"-vv"});
    EXPECT_NE(r.out.find("Verbose level = 2\n"), std::string::npos) << r.out;
    r = Service({"-V"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, std::string(RTBldCfgVersion()) + "r" + RTBldCfgRevisionStr() + "\n");
    r = Service({"-h"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out.rfind("Usage:\n QuilService  [-f|--foreground] [-v|--verbose] [-i|--interval <seconds>]\n"
                          "              [--disable-<service>] [--enable-<service>] [-h|-?|--help]\n"
                          "              [-r|--register] [-u|--unregister]\n",
                          0),
              0u)
        << r.out;
    // The sub-services' usage lines follow in the table's order, then the options.
    EXPECT_NE(r.out.find("[-r|--register] [-u|--unregister]\n              [--control-interval <ms>]\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("              [--timesync-interval <ms>]"), std::string::npos);
    EXPECT_NE(r.out.find("    --control-interval      Specifies the interval at which to check for\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("[--timesync-set-on-restore 0|1]\n              [--vminfo-interval <ms>]\n\nOptions:\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nService-specific options:\n    --enable-control        Enables the control service. (default)\n"
                         "    --disable-control       Disables the control service.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    --disable-pagesharing   Disables the pagesharing service.\n"), std::string::npos);
    EXPECT_EQ(Service({"--help"}).out, r.out);

    // Without a machine the guest library cannot start.
    r = guestprog::RunProgram(QUIL_SERVICE_PROGRAM, {"-f"}, {"QUIL_GUEST_MACHINE="});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilService: error: QuglR3Init failed with rc=VERR_OPEN_FAILED.\n");
}

TEST_F(QuilServiceFrame, AWorkerThatNeverSignalsDelaysTheStartByTheWholeWaitAndTheRestStart)
{
    auto const start = std::chrono::steady_clock::now();
    Background service(QUIL_SERVICE_TESTBUILD_PROGRAM, {"-fvv"},
                       {m_machine.Env(), "QUIL_SERVICE_TEST_SUBSERVICES=1:never-signals,2:ok"});
    EXPECT_EQ(WaitForStatus(m_machine, 50), (std::vector<uint32_t>{30, 50}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    std::string const out = service.Out();
    size_t const offTimeSync = out.find("Starting service     'timesync' ...");
    size_t const offVMInfo = out.find("Starting service     'vminfo' ...");
    ASSERT_NE(offTimeSync, std::string::npos) << out;
    ASSERT_NE(offVMInfo, std::string::npos) << out;
    EXPECT_LT(offTimeSync, offVMInfo);
    EXPECT_NE(out.find("All services started."), std::string::npos);
    EXPECT_EQ(service.Err(), "");
    EXPECT_EQ(WaitForStatus(m_machine, 101), (std::vector<uint32_t>{100, 1, 101}));
}

TEST_F(QuilServiceFrame, AWorkerThatEndsBeforeItSignalsFailsTheStart)
{
    // The sub-services started before and after the failing one are stopped, waited for and
    // terminated before the program ends.
    char szDir[] = "/tmp/quilsvc-term-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const termFile = std::string(szDir) + "/term";
    Background service(QUIL_SERVICE_TESTBUILD_PROGRAM, {"-f"},
                       {m_machine.Env(), "QUIL_SERVICE_TEST_SUBSERVICES=1:ok,2:ok,3:returns,4:ok",
                        "QUIL_SERVICE_TEST_TERM_FILE=" + termFile});
    // Start failed: 800, and nothing reaches the host after it.
    EXPECT_EQ(WaitForStatus(m_machine, 800), (std::vector<uint32_t>{30, 800}));
    EXPECT_EQ(service.Stop(0), 1);
    EXPECT_NE(service.Err().find("QuilServiceTestBuild: error: Service 'memballoon' failed to start!\n"), std::string::npos)
        << service.Err();
    EXPECT_NE(service.Err().find("QuilServiceTestBuild: error: An error occcurred while the services!\n"), std::string::npos);
    EXPECT_EQ(TakeServiceStatuses(m_machine), std::vector<uint32_t>{});
    std::string const record = guestprog::ReadWhole(termFile);
    EXPECT_EQ(CountOf(record, "ended\n"), 3u) << record;
    EXPECT_EQ(CountOf(record, "term\n"), 4u) << record;
    unlink(termFile.c_str());
    rmdir(szDir);
}

} // namespace
