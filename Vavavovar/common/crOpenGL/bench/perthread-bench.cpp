// A call through the per-thread table costs one thread-specific read and one more indirect
// call: it should cost no more than the same two steps written by hand.
#include "stub_dispatch.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

namespace {

SPUDispatchTable g_table;
pthread_key_t g_plainKey;
// What an exported entry point does: load its table from memory, then call the slot.
SPUDispatchTable *volatile g_pGlim = &stubPerThreadDispatch;

__attribute__((noinline)) void APIENTRY countVertex(GLfloat, GLfloat, GLfloat)
{
    benchmark::ClobberMemory();
}

void setUp()
{
    g_table = stubNULLDispatch;
    g_table.Vertex3f = countVertex;
    crSetTSD(&stubDispatchKey, &g_table);
}

void BM_PerThreadForwarder(benchmark::State &state)
{
    setUp();
    for (auto _ : state)
        g_pGlim->Vertex3f(1.0f, 2.0f, 3.0f);
}
BENCHMARK(BM_PerThreadForwarder);

void BM_HandWrittenLookup(benchmark::State &state)
{
    setUp();
    static bool const s_fCreated = pthread_key_create(&g_plainKey, nullptr) == 0;
    if (!s_fCreated)
    {
        state.SkipWithError("no key");
        return;
    }
    pthread_setspecific(g_plainKey, &g_table);
    for (auto _ : state)
        static_cast<SPUDispatchTable *>(pthread_getspecific(g_plainKey))->Vertex3f(1.0f, 2.0f, 3.0f);
}
BENCHMARK(BM_HandWrittenLookup);

void BM_ThreadsTableDirectly(benchmark::State &state)
{
    setUp();
    SPUDispatchTable *volatile pTable = &g_table;
    for (auto _ : state)
        pTable->Vertex3f(1.0f, 2.0f, 3.0f);
}
BENCHMARK(BM_ThreadsTableDirectly);

} // namespace

BENCHMARK_MAIN();
