// Handle-table lookups must not slow down as the table fills: a lookup with 60,000 live
// handles should stay within 1.5 times a lookup with 1,000.
#include <rt/r0/handletable.h>
#include <rt/r0/initterm.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_HandleTableLookup(benchmark::State &state)
{
    uint32_t const cLive = static_cast<uint32_t>(state.range(0));
    RTHANDLETABLE hTable;
    RTHandleTableCreateEx(&hTable, RTHANDLETABLE_FLAG_CONTEXT | RTHANDLETABLE_FLAG_LOCKED, 1, 65534, nullptr,
                          nullptr);
    std::vector<uint32_t> aHandles(cLive);
    for (uint32_t i = 0; i < cLive; i++)
        RTHandleTableAllocWithCtx(hTable, reinterpret_cast<void *>(uintptr_t(i + 1) << 4), nullptr, &aHandles[i]);
    // Stride through the live handles so every block is visited.
    uint32_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(RTHandleTableLookupWithCtx(hTable, aHandles[i], nullptr));
        i = (i + 7919) % cLive;
    }
    RTHandleTableDestroy(hTable, nullptr, nullptr);
}
BENCHMARK(BM_HandleTableLookup)->Arg(1000)->Arg(60000);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Start();
    if (RTR0Init(0) != 0)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RTR0Term();
    ntsim::Stop();
    return 0;
}
