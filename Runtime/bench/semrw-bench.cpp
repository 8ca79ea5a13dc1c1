// Read-write semaphores against std::shared_mutex with one writer in a hundred requests, from one
// to eight threads: the mix of diag-sem-rw's benchmark runs.
#include <rt/semrw.h>

#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

namespace {

RTSEMRW g_hSemRW = NIL_RTSEMRW;
std::shared_mutex g_SharedMutex;
uint64_t g_uShared = 0;   ///< written under the write lock, read under the read lock

void BM_SemRWOnePercentWrites(benchmark::State &state)
{
    // Thread 0 creates the semaphore for all threads. The others cannot use it too early, because
    // the benchmark loop holds every thread at its start until all have arrived.
    if (state.thread_index() == 0)
        RTSemRWCreate(&g_hSemRW);
    // Spreads the writes out: threads 0 to 3 start at 0, 37, 74 and 11, so threads advancing at
    // the same pace do not all write at once.
    unsigned iCursor = static_cast<unsigned>(state.thread_index()) * 37 % 100;
    for (auto _ : state)
    {
        if (iCursor == 0)
        {
            RTSemRWRequestWriteNoResume(g_hSemRW, RT_INDEFINITE_WAIT);
            g_uShared++;
            RTSemRWReleaseWrite(g_hSemRW);
        }
        else
        {
            RTSemRWRequestReadNoResume(g_hSemRW, RT_INDEFINITE_WAIT);
            benchmark::DoNotOptimize(g_uShared);
            RTSemRWReleaseRead(g_hSemRW);
        }
        iCursor = (iCursor + 1) % 100;
    }
    state.SetItemsProcessed(state.iterations());
    // The loop's end is a meeting point too, so no thread still uses the semaphore when thread 0
    // destroys it.
    if (state.thread_index() == 0)
        RTSemRWDestroy(g_hSemRW);
}
BENCHMARK(BM_SemRWOnePercentWrites)->ThreadRange(1, 8)->UseRealTime();

void BM_SharedMutexOnePercentWrites(benchmark::State &state)
{
    unsigned iCursor = static_cast<unsigned>(state.thread_index()) * 37 % 100;
    for (auto _ : state)
    {
        if (iCursor == 0)
        {
            // The lock is released at the end of this block, before the cursor moves on, as in the
            // semaphore's version.
            std::unique_lock Lock(g_SharedMutex);
            g_uShared++;
        }
        else
        {
            std::shared_lock Lock(g_SharedMutex);
            benchmark::DoNotOptimize(g_uShared);
        }
        iCursor = (iCursor + 1) % 100;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedMutexOnePercentWrites)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
