// The Linux platform collector: host times, memory and processes from a fixture of /proc files,
// the base collector's frequency average over a fixture of processor files, and a busy child
// process on the real /proc.
#include <server/pm/collector-linux.h>
#include <server/pm/sampling-plan.h>

#include <rt/err.h>
#include <rt/mp.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CollectorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quil-collector-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
        write("stat", "cpu  150 50 120 280 20 30 40 10 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 1 2 3\n");
        write("meminfo", "MemTotal:        8388608 kB\nMemFree:         1048576 kB\nMemAvailable:    3145728 kB\n");
    }
    void TearDown() override
    {
        RTMpTestSetRoot(nullptr);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void write(const std::string &strRel, const std::string &strText)
    {
        fs::create_directories((m_root / strRel).parent_path());
        std::ofstream(m_root / strRel) << strText;
    }
    /** A process folder: utime and stime are fields 14 and 15 of "stat". */
    void writeProcess(unsigned uPid, const char *pszName, unsigned uUser, unsigned uKernel, const char *pszRss)
    {
        std::string const strDir = std::to_string(uPid);
        write(strDir + "/stat", strDir + " (" + pszName + ") S 1 " + strDir + " " + strDir + " 0 -1 4194560 100 0 0 0 "
                                    + std::to_string(uUser) + " " + std::to_string(uKernel) + " 0 0 20 0 1 0 0\n");
        write(strDir + "/status", std::string("Name:\t") + pszName + "\nState:\tS (sleeping)\n" + pszRss);
    }

    fs::path m_root;
};

TEST_F(CollectorFixture, HostTimesFromTheCpuLine)
{
    struct
    {
        const char *pszStat;
        int rc;
        uint64_t uUser, uKernel, uIdle;
    } const aCases[] = {
        // user + nice, system + irq + softirq + steal, idle + iowait
        { "cpu  150 50 120 280 20 30 40 10 0 0\n", VINF_SUCCESS, 200, 200, 300 },
        { "cpu 500 0 0 0 0 0 0 0 70 0\n", VINF_SUCCESS, 500, 0, 0 }, // guest time is inside user time
        { "cpu 1 2 3 4\n", VINF_SUCCESS, 3, 3, 4 },                  // an old kernel's four fields
        { "cpu 1 2 3\n", VERR_PARSE_ERROR, 0, 0, 0 },
        { "intr 1 2 3\n", VERR_PARSE_ERROR, 0, 0, 0 },
    };
    pm::CollectorLinux collector(m_root.string());
    for (auto const &c : aCases)
    {
        write("stat", c.pszStat);
        uint64_t uUser = 7, uKernel = 7, uIdle = 7;
        EXPECT_EQ(collector.rawHostCpuTimes(uUser, uKernel, uIdle), c.rc) << c.pszStat;
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ((std::array<uint64_t, 3>{ uUser, uKernel, uIdle }),
                      (std::array<uint64_t, 3>{ c.uUser, c.uKernel, c.uIdle }))
                << c.pszStat;
        }
        else
            EXPECT_EQ(uUser, 7u); // outputs only on success
    }
    fs::remove(m_root / "stat");
    uint64_t u = 0;
    EXPECT_EQ(collector.rawHostCpuTimes(u, u, u), VERR_FILE_NOT_FOUND);

    uint32_t uLoad = 0;
    EXPECT_EQ(collector.hostCpuLoad(uLoad, uLoad, uLoad), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(collector.processCpuLoad(1, uLoad, uLoad), VERR_NOT_IMPLEMENTED);
}

TEST_F(CollectorFixture, HostMemoryInKilobytes)
{
    pm::CollectorLinux collector(m_root.string());
    uint32_t cKbTotal = 0, cKbUsed = 0, cKbAvailable = 0;
    ASSERT_EQ(collector.hostMemoryUsage(cKbTotal, cKbUsed, cKbAvailable), VINF_SUCCESS);
    EXPECT_EQ(cKbTotal, 8388608u);
    EXPECT_EQ(cKbUsed, 5242880u);
    EXPECT_EQ(cKbAvailable, 3145728u);
    write("meminfo", "MemTotal:        8388608 kB\nMemFree:         1048576 kB\n");
    EXPECT_EQ(collector.hostMemoryUsage(cKbTotal, cKbUsed, cKbAvailable), VERR_PARSE_ERROR);
}

TEST_F(CollectorFixture, PrepareReadsThePlannedProcessesOnly)
{
    writeProcess(100, "a) (b", 1234, 567, "VmRSS:\t   20480 kB\n");
    writeProcess(300, "plain", 11, 22, "VmPeak:\t 99 kB\nVmRSS:\t    4096 kB\n");
    writeProcess(400, "zombie", 5, 6, ""); // no resident size at all
    pm::SamplingPlan plan;
    plan.processFlags(100) |= pm::SamplingPlan::kfProcessCpuLoad | pm::SamplingPlan::kfProcessRamUsage;
    plan.processFlags(300) |= pm::SamplingPlan::kfProcessRamUsage;
    plan.processFlags(400) |= pm::SamplingPlan::kfProcessRamUsage;
    pm::CollectorLinux collector(m_root.string());
    ASSERT_EQ(collector.prepare(plan, 1), VINF_SUCCESS);

    uint64_t uUser = 0, uKernel = 0, uTotal = 0;
    ASSERT_EQ(collector.rawProcessCpuTimes(100, uUser, uKernel, uTotal), VINF_SUCCESS);
    EXPECT_EQ(uUser, 1234u);
    EXPECT_EQ(uKernel, 567u);
    EXPECT_EQ(uTotal, 700u); // the host's total of the same prepare
    uint32_t cKb = 0;
    ASSERT_EQ(collector.processMemoryUsage(100, cKb), VINF_SUCCESS);
    EXPECT_EQ(cKb, 20480u);
    ASSERT_EQ(collector.processMemoryUsage(300, cKb), VINF_SUCCESS);
    EXPECT_EQ(cKb, 4096u);
    ASSERT_EQ(collector.rawProcessCpuTimes(300, uUser, uKernel, uTotal), VINF_SUCCESS);
    EXPECT_EQ(uUser + uKernel + uTotal, 0u); // its times were not asked for
    ASSERT_EQ(collector.processMemoryUsage(400, cKb), VINF_SUCCESS);
    EXPECT_EQ(cKb, 0u);
    EXPECT_EQ(collector.processMemoryUsage(500, cKb), VERR_INTERNAL_ERROR); // not in the plan

    // Host times that cannot be read stop the tick before any process; the last tick's values stay.
    fs::rename(m_root / "stat", m_root / "stat.away");
    EXPECT_EQ(collector.prepare(pm::SamplingPlan(), 2), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(collector.processMemoryUsage(100, cKb), VINF_SUCCESS);
    fs::rename(m_root / "stat.away", m_root / "stat");

    // The first process that cannot be read ends the tick: the ones after it are not read either.
    pm::SamplingPlan planMissing;
    planMissing.processFlags(200) |= pm::SamplingPlan::kfProcessCpuLoad;
    planMissing.processFlags(100) |= pm::SamplingPlan::kfProcessCpuLoad;
    EXPECT_EQ(collector.prepare(planMissing, 3), VERR_PROCESS_NOT_FOUND);
    EXPECT_EQ(collector.rawProcessCpuTimes(200, uUser, uKernel, uTotal), VERR_INTERNAL_ERROR);
    EXPECT_EQ(collector.rawProcessCpuTimes(100, uUser, uKernel, uTotal), VERR_INTERNAL_ERROR);
    EXPECT_EQ(collector.processMemoryUsage(300, cKb), VERR_INTERNAL_ERROR);

    // A stat line it cannot read is no sample either.
    write("100/stat", "100 (short) S 1 2\n");
    EXPECT_EQ(collector.prepare(plan, 4), VERR_PARSE_ERROR);
    EXPECT_EQ(collector.rawProcessCpuTimes(100, uUser, uKernel, uTotal), VERR_INTERNAL_ERROR);
}

TEST_F(CollectorFixture, FrequencyIsTheAverageOfTheKnownOnes)
{
    fs::path const cpus = m_root / "cpus";
    auto const writeCpu = [&](const std::string &strRel, const char *pszText) {
        fs::create_directories((cpus / strRel).parent_path());
        std::ofstream(cpus / strRel) << pszText;
    };
    writeCpu("sys/devices/system/cpu/possible", "0-4\n");
    writeCpu("sys/devices/system/cpu/present", "0-4\n");
    writeCpu("sys/devices/system/cpu/online", "0-4\n");
    writeCpu("proc/cpuinfo", "processor\t: 4\n");
    char const *const apszKHz[] = { "2000000\n", "2000000\n", "1600000\n", "1601000\n" };
    for (int i = 0; i < 4; ++i)
        writeCpu("sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq", apszKHz[i]);
    RTMpTestSetRoot(cpus.c_str());

    pm::CollectorLinux collector(m_root.string());
    uint32_t uMhz = 0;
    ASSERT_EQ(collector.hostCpuMhz(uMhz), VINF_SUCCESS);
    EXPECT_EQ(uMhz, 1800u); // processor 4 has no known frequency and does not count
    writeCpu("sys/devices/system/cpu/online", "4\n");
    EXPECT_EQ(collector.hostCpuMhz(uMhz), VERR_NOT_IMPLEMENTED);
}

TEST(CollectorLinux, ABusyChildShowsRisingUserTimeAndItsResidentSize)
{
    constexpr size_t cbTouched = 16 * 1024 * 1024;
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // Only system calls and plain stores in the child: the parent may have other threads.
        void *pv = mmap(nullptr, cbTouched, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pv == MAP_FAILED)
            _exit(1);
        for (size_t off = 0; off < cbTouched; off += 4096)
            static_cast<volatile char *>(pv)[off] = 1; // every page made resident
        volatile uint64_t cSpins = 0;
        for (;;)
            cSpins = cSpins + 1;
    }
    pm::SamplingPlan plan;
    plan.processFlags(static_cast<RTPROCESS>(pid)) = pm::SamplingPlan::kfProcessCpuLoad | pm::SamplingPlan::kfProcessRamUsage;
    std::unique_ptr<pm::CollectorHAL> const pCollector = pm::newPlatformCollector();
    ASSERT_TRUE(pCollector);

    uint64_t uUser0 = 0, uKernel = 0, uTotal0 = 0, uUser = 0, uTotal = 0;
    uint32_t cKbResident = 0;
    ASSERT_EQ(pCollector->prepare(plan, 1), VINF_SUCCESS);
    ASSERT_EQ(pCollector->rawProcessCpuTimes(static_cast<RTPROCESS>(pid), uUser0, uKernel, uTotal0), VINF_SUCCESS);
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    do
    {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(pCollector->prepare(plan, 2), VINF_SUCCESS);
        ASSERT_EQ(pCollector->rawProcessCpuTimes(static_cast<RTPROCESS>(pid), uUser, uKernel, uTotal), VINF_SUCCESS);
        ASSERT_EQ(pCollector->processMemoryUsage(static_cast<RTPROCESS>(pid), cKbResident), VINF_SUCCESS);
    } while ((uUser <= uUser0 || cKbResident < cbTouched / 1024) && std::chrono::steady_clock::now() < deadline);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    EXPECT_GT(uUser, uUser0);
    EXPECT_GT(uTotal, uTotal0);
    EXPECT_GE(cKbResident, cbTouched / 1024);
    EXPECT_EQ(pCollector->prepare(plan, 3), VERR_PROCESS_NOT_FOUND); // gone now
}

} // namespace
