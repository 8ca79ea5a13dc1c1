// The cost of the feedback unit at the head of the chain "feedback", "pack" in GL_RENDER:
// Vertex3f, whose slot is the pack unit's own function, and Color3f, which the feedback unit
// tracks before passing it on, against the same calls through the pack unit's table. The pack
// unit flushes its 5 MiB buffer to the 3D service stand-in, which drops the data. Items are
// calls. Goals: ChainVertex3f <= 1.05 x PackVertex3f; ChainColor3f <= 2 x ChainVertex3f.
#include "cr_spu.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCallsPerIteration = 1000;

/** The head of the loaded chain; its super unit's table holds the pack unit's functions. */
SPU *feedbackChain()
{
    static SPU *s_head = [] {
        RTR3Init();
        static guestdev::ServiceHostBackend s_backend;
        if (s_backend.host.Load("QuilSharedCrOpenGL") != 0)
            return static_cast<SPU *>(nullptr);
        guestdev::SetPortBackend(&s_backend);
        QUILHGCMSVCPARM mode;
        hgsvc::setU32(mode, QUIL_CRGL_TEST_MODE_DISCARD);
        s_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
        int const ids[2] = {0, 1};
        const char *const names[2] = {"feedback", "pack"};
        SPU *head = crSPULoadChain(2, ids, names, QUIL_GL_LIBRARY_DIR, nullptr);
        if (head)
            head->dispatch_table.MakeCurrent(0, 0, 0);
        return head;
    }();
    return s_head;
}

template <typename Call>
void runCalls(benchmark::State &state, bool packTable, Call call)
{
    SPU *head = feedbackChain();
    if (!head)
    {
        state.SkipWithError("the chain or the 3D service stand-in did not load");
        return;
    }
    SPUDispatchTable &gl = packTable ? head->super_unit->dispatch_table : head->dispatch_table;
    GLfloat f = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kCallsPerIteration; i++)
            call(gl, f += 1.0f);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_PackVertex3f(benchmark::State &state)
{
    runCalls(state, true, [](SPUDispatchTable &gl, GLfloat f) { gl.Vertex3f(f, 1, 2); });
}
BENCHMARK(BM_PackVertex3f);

void BM_ChainVertex3f(benchmark::State &state)
{
    runCalls(state, false, [](SPUDispatchTable &gl, GLfloat f) { gl.Vertex3f(f, 1, 2); });
}
BENCHMARK(BM_ChainVertex3f);

void BM_ChainColor3f(benchmark::State &state)
{
    runCalls(state, false, [](SPUDispatchTable &gl, GLfloat f) { gl.Color3f(f, 1, 0); });
}
BENCHMARK(BM_ChainColor3f);

} // namespace
BENCHMARK_MAIN();
