// The synchronous timestamp reader against the host's monotonic clock, on one thread (goal: at
// least as fast) and on four. The four share the reader state's previous timestamp, which every
// call compares with and publishes to by compare-and-exchange, and calls that overlap count
// update races and 1-ns steps in the shared state: the monotonic rule makes that shared writes
// on every call, and their cache-line transfers between the processors are what four threads
// cost beyond one (the bound of the four-thread case).
#include <sup/SUPGip.h>
#include <sup/SUPTimeNanoTS.h>

#include <nt/hal.h>
#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

// What the readers import from the driver, provided here so that only the readers are measured.
void *g_pSUPGlobalInfoPage __asm__("QuilR0_g_pSUPGlobalInfoPage") = nullptr;
uint64_t RTTimeSystemNanoTS() noexcept __asm__("QuilR0_RTTimeSystemNanoTS");
uint64_t RTTimeSystemNanoTS() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}

namespace {

std::vector<uint8_t> g_abPage(SUPGipSize(1));
// Laid out as the modules lay out theirs.
SUPTIMEPREVNANOTS g_Prev = {0};
SUPTIMEREADERSTATE g_State = {
    {}, {&g_Prev.u64, [](RTTIMENANOTSDATA *, uint64_t, int64_t, uint64_t) {}, nullptr, nullptr, 0, 0, 0, 0}};
RTTIMENANOTSDATA &g_Data = g_State.Data;

/**
 * A sync page whose one record was updated just now, with an interval (about 1.7 s of counter
 * ticks) wider than one run: each run starts with a fresh record, so that no run reads an
 * expired one.
 */
void SetUpPage()
{
    auto *pGip = reinterpret_cast<SUPGlobalInfoPage *>(g_abPage.data());
    pGip->u32Magic = SUPGIP_MAGIC;
    pGip->u32Mode = SUPGIP_MODE_SYNC_TSC;
    pGip->cpuCount = 1;
    pGip->updateIntervalNs = 1000000000;
    pGip->cpus[0].transactionId = 2;
    pGip->cpus[0].updateIntervalTsc = UINT32_MAX;
    pGip->cpus[0].u64NanoTS = RTTimeSystemNanoTS();
    pGip->cpus[0].tsc = NtSimReadTsc();
    g_pSUPGlobalInfoPage = pGip;
}

void BM_ReaderSync(benchmark::State &state)
{
    if (state.thread_index() == 0)
        SetUpPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(RTTimeNanoTSLFenceSync(&g_Data));
}
BENCHMARK(BM_ReaderSync)->Threads(1)->Threads(4);

void BM_ClockMonotonic(benchmark::State &state)
{
    for (auto _ : state)
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockMonotonic)->Threads(1)->Threads(4);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Start();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ntsim::Stop();
    return 0;
}
