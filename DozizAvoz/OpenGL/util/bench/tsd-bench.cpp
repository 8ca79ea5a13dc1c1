// crGetTSD runs on every GL call: it should cost no more than the platform read it wraps.
#include "cr_threads.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

namespace {

CRTSD g_tsd;
int g_value;

void BM_crGetTSD(benchmark::State &state)
{
    crSetTSD(&g_tsd, &g_value);
    for (auto _ : state)
        benchmark::DoNotOptimize(crGetTSD(&g_tsd));
}
BENCHMARK(BM_crGetTSD);

void BM_pthread_getspecific(benchmark::State &state)
{
    static pthread_key_t s_key = [] {
        pthread_key_t key;
        pthread_key_create(&key, nullptr);
        return key;
    }();
    pthread_setspecific(s_key, &g_value);
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_getspecific(s_key));
}
BENCHMARK(BM_pthread_getspecific);

} // namespace

BENCHMARK_MAIN();
