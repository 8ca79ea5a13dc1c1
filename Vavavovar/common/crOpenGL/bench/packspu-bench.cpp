// The cost of a small GL call through the pack unit: Color4ub, TexCoord2f, Normal3f and
// Vertex3f per vertex through the dispatch table of the loaded unit "pack" into its 5 MiB
// buffer, flushed over the guest-driver transport to the 3D service stand-in, which drops the
// data unread. Items are calls.
//
// Baselines in the same run:
// - DirectPacker: the packer benchmark's loop, the encoders called directly on a context
//   whose flush only empties the buffer;
// - Memcpy: the same 40 bytes per vertex copied into a 5 MiB buffer.
// The goal is PackUnit <= 1.15 x DirectPacker.
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_spu.h"

#include "thread-packer.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

SPUDispatchTable *packUnit()
{
    static SPUDispatchTable *s_table = [] {
        // The service host finds the stand-in beside the program, which the runtime locates.
        RTR3Init();
        static guestdev::ServiceHostBackend s_backend;
        if (s_backend.host.Load("QuilSharedCrOpenGL") != 0)
            return static_cast<SPUDispatchTable *>(nullptr);
        guestdev::SetPortBackend(&s_backend);
        QUILHGCMSVCPARM mode;
        hgsvc::setU32(mode, QUIL_CRGL_TEST_MODE_DISCARD);
        s_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
        int const ids[1] = {0};
        const char *const names[1] = {"pack"};
        SPU *head = crSPULoadChain(1, ids, names, QUIL_GL_LIBRARY_DIR, nullptr);
        return head ? &head->dispatch_table : nullptr;
    }();
    return s_table;
}

void BM_PackUnit(benchmark::State &state)
{
    SPUDispatchTable *gl = packUnit();
    if (!gl)
    {
        state.SkipWithError("the pack unit or the 3D service stand-in did not load");
        return;
    }
    // A thread's record, connection and buffer come with its first MakeCurrent.
    gl->MakeCurrent(0, 0, 0);
    crbench::vertexCallsLoop(state, *gl);
}
BENCHMARK(BM_PackUnit);
BENCHMARK(BM_PackUnit)->Threads(4);

void BM_DirectPacker(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    crbench::vertexCallsLoop(state, crbench::DirectEncoders{});
}
BENCHMARK(BM_DirectPacker);
BENCHMARK(BM_DirectPacker)->Threads(4);

void BM_Memcpy(benchmark::State &state)
{
    std::vector<unsigned char> block(crbench::kBufferSize);
    unsigned char vertex[40] = {};
    size_t off = 0;
    for (auto _ : state)
    {
        if (off + sizeof(vertex) > block.size())
            off = 0;
        memcpy(block.data() + off, vertex, sizeof(vertex));
        off += sizeof(vertex);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_Memcpy);

} // namespace

BENCHMARK_MAIN();
