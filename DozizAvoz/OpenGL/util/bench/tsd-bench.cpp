// crGetTSD runs on every GL call: it should cost no more than the platform read it wraps.
#include "cr_threads.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

namespace {

CRTSD g_tsd;
int g_value;

} // namespace

// The platform key as a module would keep it: a global, read from memory on every call.
pthread_key_t g_plainKey;

namespace {

void BM_crGetTSD(benchmark::State &state)
{
    crSetTSD(&g_tsd, &g_value);
    for (auto _ : state)
        benchmark::DoNotOptimize(crGetTSD(&g_tsd));
}
BENCHMARK(BM_crGetTSD);

void BM_pthread_getspecific(benchmark::State &state)
{
    static bool const s_fCreated = pthread_key_create(&g_plainKey, nullptr) == 0;
    if (!s_fCreated)
    {
        state.SkipWithError("no key");
        return;
    }
    pthread_setspecific(g_plainKey, &g_value);
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_getspecific(g_plainKey));
}
BENCHMARK(BM_pthread_getspecific);

} // namespace

BENCHMARK_MAIN();
