// The kernel runtime's costs over what it wraps: the spin mutex uncontended against the plain
// spinlock pair, and the heap (one 16-byte header per block) against the simulated pool it
// allocates from. Goal for the heap: within 1.2 times the pool.
#include "nt/the-nt-kernel.h"

#include <rt/mem.h>
#include <rt/r0/initterm.h>
#include <rt/semmutex.h>
#include <rt/spinlock.h>

#include <nt/ex.h>
#include <nt/sim.h>

#include <benchmark/benchmark.h>

namespace {


void BM_SpinMutexRequestRelease(benchmark::State &state)
{
    RTSEMSPINMUTEX hMtx;
    RTSemSpinMutexCreate(&hMtx, 0);
    for (auto _ : state)
    {
        RTSemSpinMutexRequest(hMtx);
        RTSemSpinMutexRelease(hMtx);
    }
    RTSemSpinMutexDestroy(hMtx);
}
BENCHMARK(BM_SpinMutexRequestRelease);

void BM_SpinlockAcquireRelease(benchmark::State &state)
{
    RTSPINLOCK hSpinlock;
    RTSpinlockCreate(&hSpinlock);
    for (auto _ : state)
    {
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(hSpinlock, &tmp);
        RTSpinlockRelease(hSpinlock, &tmp);
    }
    RTSpinlockDestroy(hSpinlock);
}
BENCHMARK(BM_SpinlockAcquireRelease);

void BM_HeapAllocFree(benchmark::State &state)
{
    size_t const cb = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        void *pv = RTMemAlloc(cb);
        benchmark::DoNotOptimize(pv);
        RTMemFree(pv);
    }
}
BENCHMARK(BM_HeapAllocFree)->Arg(64)->Arg(4096);

void BM_PoolAllocFree(benchmark::State &state)
{
    size_t const cb = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        void *pv = ExAllocatePoolWithTag(NonPagedPoolNx, cb + 16, RTR0NT_POOL_TAG);
        // The heap writes its header into the block, which makes the simulated pool fault its fresh
        // page in; a caller of the bare pool pays that on its first store just the same.
        static_cast<volatile uint8_t *>(pv)[0] = 0;
        benchmark::DoNotOptimize(pv);
        ExFreePoolWithTag(pv, RTR0NT_POOL_TAG);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(64)->Arg(4096);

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
