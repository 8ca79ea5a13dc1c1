// The statistics and memory ballooning sub-services against a guest machine: the reports the
// host receives at its interval, their figures from "/proc" (or a fake folder in its place),
// and the balloon run by the guest driver or, when the kernel gives no pages, by the service.
#include "quilservice-process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace quilsvctest;

namespace {

/** A statistics report as the host received it: the body's words from offset 24. */
struct Report
{
    std::vector<uint32_t> au;
    uint32_t Field(unsigned off) const { return au.at((off - 24) / 4); }
};

std::vector<Report> TakeReports(const GuestMachineProcess &machine)
{
    std::vector<Report> reports;
    std::istringstream in(machine.Host({"requests"}).out);
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("110 ", 0) != 0)
            continue;
        Report r;
        std::string const hex = line.substr(4);
        for (size_t off = 0; off + 8 <= hex.size(); off += 8)
        {
            uint32_t u = 0;
            for (int i = 3; i >= 0; i--)
                u = u << 8 | static_cast<uint32_t>(std::stoul(hex.substr(off + static_cast<size_t>(i) * 2, 2), nullptr, 16));
            r.au.push_back(u);
        }
        reports.push_back(r);
    }
    return reports;
}

class QuilServiceStats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilsvc-proc-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_proc = szDir;
        mkdir((m_proc + "/sys").c_str(), 0700);
        mkdir((m_proc + "/sys/fs").c_str(), 0700);
        mkdir((m_proc + "/1").c_str(), 0700);
        mkdir((m_proc + "/42").c_str(), 0700);
        Write("stat", "cpu  10 0 20 300 0 0 0\ncpu0 6 0 10 150 0 0 0\ncpu1 4 0 10 150 0 0 0\nintr 0\n");
        Write("meminfo", "MemTotal:       8388608 kB\nMemFree:        1000 kB\nMemAvailable:   2097152 kB\n"
                         "Cached:         40960 kB\nSwapTotal:      1048576 kB\nCommitted_AS:   409600 kB\n"
                         "SReclaimable:   8192 kB\nSUnreclaim:     4096 kB\nKernelStack:    4096 kB\n"
                         "PageTables:     8192 kB\n");
        Write("loadavg", "0.00 0.01 0.05 2/321 4242\n");
        Write("sys/fs/file-nr", "1234\t0\t9223372036854775807\n");
    }
    void TearDown() override
    {
        for (const char *psz : {"stat", "meminfo", "loadavg", "sys/fs/file-nr"})
            unlink((m_proc + "/" + psz).c_str());
        for (const char *psz : {"/sys/fs", "/sys", "/1", "/42", ""})
            rmdir((m_proc + psz).c_str());
    }
    void Write(const char *pszName, const std::string &text) const
    {
        std::ofstream(m_proc + "/" + pszName) << text;
    }
    static std::unique_ptr<Background> Start(const GuestMachineProcess &machine, std::vector<std::string> env,
                                             std::vector<std::string> const &enabled,
                                             const char *pszProgram = QUIL_SERVICE_PROGRAM)
    {
        std::vector<std::string> args{"-fvvv"};
        for (const char *pszName : {"control", "timesync", "vminfo", "memballoon", "vmstats", "pagesharing"})
            if (std::find(enabled.begin(), enabled.end(), pszName) == enabled.end())
                args.push_back(std::string("--disable-") + pszName);
        env.push_back(machine.Env());
        return std::make_unique<Background>(pszProgram, args, env);
    }

    std::string m_proc;
};

TEST_F(QuilServiceStats, ReportsGoOutAtTheHostsIntervalOnePerProcessor)
{
    GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM};
    ASSERT_TRUE(machine.Up());
    machine.Host({"balloon", "3", "64"});
    TakeReports(machine);
    {
        // Interval 0: no reports.
        auto service = Start(machine, {"QUIL_GUEST_FAKE_PROC=" + m_proc}, {"vmstats"});
        ASSERT_TRUE(WaitForOutput(*service, "All services started.")) << service->Out();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(service->Stop(SIGTERM), 0);
        EXPECT_EQ(TakeReports(machine).size(), 0u);
        EXPECT_NE(service->Out().find("QuilStatsInit: New statistics interval 0 seconds\n"), std::string::npos);
        RemoveServiceLock(machine);
    }
    machine.Host({"stat-interval", "1"});
    auto service = Start(machine, {"QUIL_GUEST_FAKE_PROC=" + m_proc}, {"vmstats", "memballoon"});
    ASSERT_TRUE(WaitForOutput(*service, "new statistics (CPU 1) reported successfully!", 2)) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    EXPECT_NE(service->Out().find("QuilStatsInit: New statistics interval 1000 seconds\n"), std::string::npos);
    std::vector<Report> const reports = TakeReports(machine);
    ASSERT_GE(reports.size(), 4u);
    for (size_t i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].Field(24), i % 2);
        EXPECT_EQ(reports[i].Field(28), 0xFFFFu);
        EXPECT_EQ(reports[i].Field(56), 75u);          // memory load
        EXPECT_EQ(reports[i].Field(64), 2097152u);     // 8 GiB in 4 KiB pages
        EXPECT_EQ(reports[i].Field(68), 524288u);
        EXPECT_EQ(reports[i].Field(72), 768u);         // the driver's balloon of 3 chunks
        EXPECT_EQ(reports[i].Field(96), 262144u);      // the swap
        EXPECT_EQ(reports[i].Field(44), 321u);
        EXPECT_EQ(reports[i].Field(48), 2u);
        EXPECT_EQ(reports[i].Field(52), 1234u);
    }
    // The first pass measures from zero (the first processor's times only); the second saw no
    // change: total 1, all loads 0.
    EXPECT_EQ(reports[0].Field(32), 150u * 100 / 166);
    EXPECT_EQ(reports[0].Field(36), 10u * 100 / 166);
    EXPECT_EQ(reports[0].Field(40), 6u * 100 / 166);
    for (unsigned off : {32u, 36u, 40u})
        EXPECT_EQ(reports[2].Field(off), 0u) << off;
    RemoveServiceLock(machine);
}

TEST_F(QuilServiceStats, TheRecordsMemoryFiguresAreLinuxs)
{
    GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM};
    ASSERT_TRUE(machine.Up());
    machine.Host({"stat-interval", "1"});
    auto service = Start(machine, {}, {"vmstats"});
    ASSERT_TRUE(WaitForOutput(*service, "new statistics (CPU 0) reported successfully!")) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    std::vector<Report> const reports = TakeReports(machine);
    ASSERT_FALSE(reports.empty());
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t cKiB = 0;
    ASSERT_TRUE(meminfo >> key >> cKiB);
    EXPECT_EQ(key, "MemTotal:");
    EXPECT_EQ(reports[0].Field(64), cKiB / 4);
    EXPECT_EQ(reports[0].Field(60), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(reports.size() % static_cast<size_t>(sysconf(_SC_NPROCESSORS_CONF)), 0u);
    RemoveServiceLock(machine);
}

TEST_F(QuilServiceStats, TheDriversBalloonIsOnlyRecorded)
{
    GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM};
    ASSERT_TRUE(machine.Up());
    machine.Host({"balloon", "3", "64"});
    auto service = Start(machine, {}, {"memballoon"});
    ASSERT_TRUE(WaitForOutput(*service, "All services started.")) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    std::string const out = service->Out();
    EXPECT_NE(out.find("MemBalloon: New balloon size 3 MB (R0 memory)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("QuilServiceBalloonSetUser"), std::string::npos);
    RemoveServiceLock(machine);
}

TEST_F(QuilServiceStats, TheServiceRunsTheBalloonWhenTheKernelGivesNoPages)
{
    GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM, {"--kernel-pages", "no"}};
    ASSERT_TRUE(machine.Up());
    machine.Host({"balloon", "5", "64"});
    auto service = Start(machine, {}, {"memballoon"});
    ASSERT_TRUE(WaitForOutput(*service, "inflation complete. chunks=5 rc=0")) << service->Out();
    EXPECT_NE(service->Out().find("MemBalloon: New balloon size 5 MB (R3 memory)\n"), std::string::npos);

    // The same target again: nothing.
    machine.Host({"events", "64"});
    ASSERT_TRUE(WaitForOutput(*service, "successfully set requested balloon size 5.")) << service->Out();
    EXPECT_EQ(CountOf(service->Out(), "QuilServiceBalloonSetUser: cNewChunks"), 1u);

    // Deflation, last chunk first.
    machine.Host({"balloon", "0", "64"});
    machine.Host({"events", "64"});
    ASSERT_TRUE(WaitForOutput(*service, "deflation complete. chunks=0 rc=0")) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    std::string const out = service->Out();
    size_t off = 0;
    for (unsigned i = 5; i-- > 0;)
    {
        size_t const offLine = out.find("deflation complete. chunks=" + std::to_string(i) + " rc=0", off);
        ASSERT_NE(offLine, std::string::npos) << i;
        off = offLine;
    }
    EXPECT_EQ(CountOf(out, "deflation complete."), 5u);
    RemoveServiceLock(machine);
}

TEST_F(QuilServiceStats, ABalloonOutOfMemoryHoldsWhatItGot)
{
    GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM, {"--kernel-pages", "no"}};
    ASSERT_TRUE(machine.Up());
    machine.Host({"balloon", "4", "64"});
    auto service = Start(machine, {"QUIL_SERVICE_TEST_BALLOON_CHUNKS=2"}, {"memballoon"}, QUIL_SERVICE_TESTBUILD_PROGRAM);
    // The shortfall is an error, on standard error and in the host's log whatever the verbosity.
    std::string const strShort =
        "QuilServiceBalloonSetUser: the balloon holds 2 of the 4 chunks asked for, rc=VERR_NO_MEMORY\n";
    for (int i = 0; i < 1500 && service->Err().find(strShort) == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    EXPECT_NE(service->Out().find("QuilServiceBalloonSetUser: inflation complete. chunks=2 rc=0\n"), std::string::npos)
        << service->Out();
    EXPECT_NE(service->Err().find(": error: " + strShort), std::string::npos) << service->Err();
    EXPECT_NE(machine.Host({"log"}).out.find(": Error: " + strShort), std::string::npos);
    RemoveServiceLock(machine);
}

} // namespace
