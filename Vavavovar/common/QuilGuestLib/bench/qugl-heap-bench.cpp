// Allocation and freeing pairs of the guest library's physical-memory heap beside the kernel
// runtime's heap, with 1, 100 and 1,000 blocks outstanding. The outstanding blocks are allocated
// with a block between each two that is freed again, so the free list holds as many holes of
// request sizes as there are outstanding blocks; the pairs ask for a size no hole has, so every
// allocation walks the whole list (the best fit's worst case). Printed at the end: the physical
// heap's time per pair over the kernel heap's.
#include <qugl/QuglPhysHeap.h>

#include <rt/mem.h>
#include <rt/r0/initterm.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

/** Request sizes the guest drivers send most: mouse, version, events, call with parameters. */
constexpr uint32_t kacbRequests[] = {36, 40, 28, 76, 168, 44};
constexpr size_t kcRequestSizes = sizeof(kacbRequests) / sizeof(kacbRequests[0]);
/** Larger than most holes, and no hole's size. */
constexpr uint32_t kcbPair = 56;

struct Allocator
{
    void *(*pfnAlloc)(uint32_t cb);
    void (*pfnFree)(void *pv);
};

void *PhysAlloc(uint32_t cb) { return QuglPhysHeapAlloc(cb); }
void PhysFree(void *pv) { QuglPhysHeapFree(pv); }
void *KernelAlloc(uint32_t cb) { return RTMemAllocTag(cb, "qugl-bench"); }
void KernelFree(void *pv) { RTMemFree(pv); }

void RunPairs(benchmark::State &state, const Allocator &a)
{
    size_t const cOutstanding = size_t(state.range(0));
    std::vector<void *> outstanding, holes;
    for (size_t i = 0; i < cOutstanding; i++)
    {
        outstanding.push_back(a.pfnAlloc(kacbRequests[i % kcRequestSizes]));
        holes.push_back(a.pfnAlloc(kacbRequests[(i + 1) % kcRequestSizes]));
    }
    for (void *pv : holes)
        a.pfnFree(pv);
    for (auto _ : state)
    {
        void *pv = a.pfnAlloc(kcbPair);
        benchmark::DoNotOptimize(pv);
        a.pfnFree(pv);
    }
    for (void *pv : outstanding)
        a.pfnFree(pv);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_QuglPhysHeapPair(benchmark::State &state) { RunPairs(state, {PhysAlloc, PhysFree}); }
void BM_RTMemPair(benchmark::State &state) { RunPairs(state, {KernelAlloc, KernelFree}); }
BENCHMARK(BM_QuglPhysHeapPair)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_RTMemPair)->Arg(1)->Arg(100)->Arg(1000);

/** Prints as usual and keeps each run's time per pair for the ratios. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios() const
    {
        for (const char *pszArg : {"1", "100", "1000"})
        {
            auto phys = m_Times.find(std::string("BM_QuglPhysHeapPair/") + pszArg);
            auto kernel = m_Times.find(std::string("BM_RTMemPair/") + pszArg);
            if (phys != m_Times.end() && kernel != m_Times.end() && kernel->second > 0)
                printf("%s outstanding: physical heap / kernel heap = %.2f\n", pszArg, phys->second / kernel->second);
        }
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Start();
    if (RTR0Init(0) != 0 || QuglPhysHeapInit() != 0)
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    QuglPhysHeapTerminate();
    RTR0Term();
    ntsim::Stop();
    return 0;
}
