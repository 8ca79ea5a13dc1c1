// Object caches against the heap: batches of 64 allocations followed by 64 frees, from one
// thread and from sixteen at once (goal: the cache at least as fast as the heap in both).
#include <rt/mem.h>
#include <rt/memcache.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kcBatch = 64;
RTMEMCACHE g_hCache = NIL_RTMEMCACHE;

void BM_MemCacheBatch(benchmark::State &state)
{
    if (state.thread_index() == 0)
        RTMemCacheCreate(&g_hCache, static_cast<size_t>(state.range(0)), 0, UINT32_MAX, nullptr, nullptr, nullptr, 0);
    void *apv[kcBatch];
    for (auto _ : state)
    {
        for (void *&pv : apv)
            pv = RTMemCacheAlloc(g_hCache);
        benchmark::DoNotOptimize(apv);
        for (void *pv : apv)
            RTMemCacheFree(g_hCache, pv);
    }
    state.SetItemsProcessed(state.iterations() * kcBatch);
    // Every thread has passed the end of the loop before it returns: the cache is no longer in use.
    if (state.thread_index() == 0)
        RTMemCacheDestroy(g_hCache);
}

void BM_MemAllocBatch(benchmark::State &state)
{
    size_t const cb = static_cast<size_t>(state.range(0));
    void *apv[kcBatch];
    for (auto _ : state)
    {
        for (void *&pv : apv)
            pv = RTMemAlloc(cb);
        benchmark::DoNotOptimize(apv);
        for (void *pv : apv)
            RTMemFree(pv);
    }
    state.SetItemsProcessed(state.iterations() * kcBatch);
}

} // namespace

BENCHMARK(BM_MemCacheBatch)->Arg(32)->Arg(256)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_MemAllocBatch)->Arg(32)->Arg(256)->Threads(1)->Threads(16)->UseRealTime();

BENCHMARK_MAIN();
