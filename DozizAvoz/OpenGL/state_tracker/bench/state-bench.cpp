// The cost of tracking a state call: the setter pattern (current context from thread-specific
// data, Begin/End test, flush callback, store, two dirty marks of 512 bits) against a plain
// store of the same values through a non-inlined function. Goal: at most 3x. Items are calls.
//
// The queries the pack unit answers locally, crStateGetIntegerv(GL_UNPACK_ALIGNMENT) and
// crStateGetFloatv(GL_MODELVIEW_MATRIX), against a hand-written read of the same members through
// the current context. Goal: at most 2x. Items are queries.
//
// ContextBytes reports what one context of the tracker occupies, measured on the heap.
#include "cr_glstate.h"

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <malloc.h>

namespace {

/** What a plain store writes to: the same values, no tracking. */
struct PlainState
{
    GLfloat color[4];
    GLuint arrayBinding;
};
PlainState g_plain;
PlainState *volatile g_pPlain = &g_plain;

[[gnu::noinline]] void plainColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    PlainState *p = g_pPlain;
    p->color[0] = r;
    p->color[1] = g;
    p->color[2] = b;
    p->color[3] = a;
}

[[gnu::noinline]] void plainBind(GLenum, GLuint name)
{
    g_pPlain->arrayBinding = name;
}

/** A tracker context of its own, current on the benchmark's thread. */
struct TrackedContext
{
    CRContext *ctx;

    TrackedContext()
    {
        if (!crStateGetCurrent())
            crStateInit();
        ctx = crStateCreateContext(nullptr, CR_RGB_BIT | CR_ALPHA_BIT | CR_DEPTH_BIT, nullptr);
        crStateMakeCurrent(ctx);
    }

    ~TrackedContext()
    {
        crStateMakeCurrent(nullptr);
        crStateDestroyContext(ctx);
    }
};

void BM_Color4fTracked(benchmark::State &state)
{
    TrackedContext tracked;
    GLfloat x = 0;
    for (auto _ : state)
    {
        crStateColor4f(x, 0.5f, 0.25f, 1.0f);
        x += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Color4fTracked);

void BM_Color4fPlainStore(benchmark::State &state)
{
    GLfloat x = 0;
    for (auto _ : state)
    {
        plainColor4f(x, 0.5f, 0.25f, 1.0f);
        x += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Color4fPlainStore);

void BM_BindBoundBufferTracked(benchmark::State &state)
{
    TrackedContext tracked;
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 5);
    for (auto _ : state)
        crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindBoundBufferTracked);

void BM_BindBoundBufferPlainStore(benchmark::State &state)
{
    for (auto _ : state)
        plainBind(GL_ARRAY_BUFFER_ARB, 5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindBoundBufferPlainStore);

/** The hand-written reads the generated queries are measured against. */
[[gnu::noinline]] void plainGetAlignment(GLint *out)
{
    *out = crStateGetCurrent()->client.unpack.alignment;
}

[[gnu::noinline]] void plainGetModelview(GLfloat *out)
{
    const CRMatrix *m = crStateGetCurrent()->transform.modelViewStack.top;
    for (int i = 0; i < 16; i++)
        out[i] = m->m[i];
}

void generatedGetAlignment(GLint *out)
{
    crStateGetIntegerv(GL_UNPACK_ALIGNMENT, out);
}

void generatedGetModelview(GLfloat *out)
{
    crStateGetFloatv(GL_MODELVIEW_MATRIX, out);
}

/** One query per iteration through get, into room for 16 values. */
template <class T>
void BM_Query(benchmark::State &state, void (*get)(T *))
{
    TrackedContext tracked;
    T values[16];
    for (auto _ : state)
    {
        get(values);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Query, UnpackAlignmentGenerated, generatedGetAlignment);
BENCHMARK_CAPTURE(BM_Query, UnpackAlignmentHandWritten, plainGetAlignment);
BENCHMARK_CAPTURE(BM_Query, ModelviewGenerated, generatedGetModelview);
BENCHMARK_CAPTURE(BM_Query, ModelviewHandWritten, plainGetModelview);

void BM_ContextBytes(benchmark::State &state)
{
    if (!crStateGetCurrent())
        crStateInit();
    constexpr int kContexts = 64;
    CRContext *contexts[kContexts];
    double bytes = 0;
    for (auto _ : state)
    {
        size_t const before = mallinfo2().uordblks;
        for (CRContext *&c : contexts)
            c = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
        bytes = static_cast<double>(mallinfo2().uordblks - before) / kContexts;
        for (CRContext *c : contexts)
            crStateDestroyContext(c);
    }
    state.counters["bytes_per_context"] = bytes;
    state.counters["sizeof_CRContext"] = sizeof(CRContext);
}
BENCHMARK(BM_ContextBytes)->Iterations(quilBenchIterations(3));

} // namespace

BENCHMARK_MAIN();
