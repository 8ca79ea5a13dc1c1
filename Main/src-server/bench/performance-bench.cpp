// One sampler tick with the processor and memory metrics of 100 running VM processes due,
// against the same /proc reads done directly (scripts/bench). The tick should cost at most 1.5
// times the reads: the collector's own work (plan, locks, rings) must stay small beside them.
#include <server/pm/performance-collector.h>
#include <server/pm/machine-metrics.h>
#include <server/pm/metric-registration.h>
#include <server/pm/sample-ring.h>

#include <glue/safearray.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both benchmarks fork the same number of idle processes and work over their pids, so their times
// can be set side by side. The tick side registers three series a process, sets up their sampling,
// then calls the collector's tick itself under a clock that it moves by hand. The read side opens,
// reads and closes the files afresh in each iteration. Setting up and killing the processes stays
// outside the timed loops.
constexpr int kcMachines = 100;

/** Processes that wait until they are killed: the VM processes. */
class SleepingChildren
{
public:
    SleepingChildren()
    {
        for (int i = 0; i < kcMachines; ++i)
        {
            pid_t const pid = fork();
            if (pid == 0)
            {
                // The child must never leave this loop, or it would go on forking and run the
                // benchmark itself; pause() returns after a handled signal, hence the loop.
                for (;;)
                    pause();
            }
            m_pids.push_back(pid);
        }
    }
    ~SleepingChildren()
    {
        for (pid_t pid : m_pids)
        {
            kill(pid, SIGKILL);
            // Reaps the child, so that no zombies pile up when a benchmark function runs more than
            // once.
            waitpid(pid, nullptr, 0);
        }
    }
    const std::vector<pid_t> &pids() const { return m_pids; }

private:
    std::vector<pid_t> m_pids;
};

/** An owner with an identity and nothing more. */
class BenchOwner final : public IUnknown
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    // The counts are fixed because the vector in the benchmark owns these objects: Release never
    // deletes one.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

void BM_SamplerTick(benchmark::State &state)
{
    SleepingChildren children;
    // Sized once and never grown, so the addresses &owners[i] handed out below stay valid.
    std::vector<BenchOwner> owners(kcMachines);
    ComObjPtr<PerformanceCollector> pCollector;
    pCollector.createObject();
    uint64_t msNow = 1000;
    PerformanceCollector::SamplerSetup setup;
    setup.clock = [&msNow] { return msNow; };
    setup.fTimer = false;
    if (pCollector->init(std::move(setup)) != S_OK)
        std::abort();
    for (int i = 0; i < kcMachines; ++i)
    {
        auto *pUser = new pm::SampleSeries("CPU/Load/User", "");
        auto *pKernel = new pm::SampleSeries("CPU/Load/Kernel", "");
        auto *pUsed = new pm::SampleSeries("RAM/Usage/Used", "");
        RTPROCESS const process = static_cast<RTPROCESS>(children.pids()[i]);
        pm::registerMetric(*pCollector,
                           std::make_unique<pm::MachineCpuLoadRaw>(pCollector->platformCollector(), &owners[i], process,
                                                                   pUser, pKernel),
                           { pUser, pKernel });
        pm::registerMetric(*pCollector,
                           std::make_unique<pm::MachineRamUsage>(pCollector->platformCollector(), &owners[i], process,
                                                                 pUsed),
                           { pUsed });
    }
    com::SafeIfaceArray<IPerformanceMetric> affected;
    pCollector->SetupMetrics(nullptr, nullptr, 1, 60, affected.outParam());
    uint64_t iTick = 0;
    for (auto _ : state)
    {
        // One period of 1 s as set up above, so the metrics are due at each tick: the first sees
        // 2000 ms and tick number 1.
        msNow += 1000;
        pCollector->onSamplerTick(++iTick);
    }
    // Comes before the owners and the child processes go, since the registered metrics were given
    // pointers to the former and pids of the latter.
    pCollector->uninit();
}

/** The start of a /proc file into the buffer; what a careful reader does for one figure. */
size_t benchReadFile(const char *pszPath, char *pchBuf, size_t cbBuf)
{
    int const fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A single read: text beyond cbBuf is left out, the buffer gets no terminating zero, and a
    // failed read counts as 0 bytes.
    ssize_t const cb = read(fd, pchBuf, cbBuf);
    close(fd);
    return cb > 0 ? static_cast<size_t>(cb) : 0;
}

void BM_DirectProcReads(benchmark::State &state)
{
    SleepingChildren children;
    char achBuf[8192];
    char szPath[64];
    size_t cbTotal = 0;
    for (auto _ : state)
    {
        // Read once an iteration, then two files a process: 1 + 2 * 100 = 201 files.
        cbTotal += benchReadFile("/proc/stat", achBuf, sizeof(achBuf));
        for (pid_t pid : children.pids())
        {
            std::snprintf(szPath, sizeof(szPath), "/proc/%d/stat", pid);
            cbTotal += benchReadFile(szPath, achBuf, sizeof(achBuf));
            std::snprintf(szPath, sizeof(szPath), "/proc/%d/status", pid);
            cbTotal += benchReadFile(szPath, achBuf, sizeof(achBuf));
        }
    }
    benchmark::DoNotOptimize(cbTotal);
}

} // namespace

BENCHMARK(BM_SamplerTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectProcReads)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    RTR3InitWithProgramPath(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
