// A guest program's vertex calls (Color4ub, TexCoord2f, Normal3f, Vertex3f) through the
// procedure table the driver hands to the OpenGL runtime at DrvSetContext, against, in the same
// run, the same calls through the pack unit's own table and a copy of the 40 bytes they pack.
// The driver's objects are linked in and started as the runtime starts them; the chain
// "feedback", "pack" sends to the 3D service stand-in, which drops what it gets. Items are
// calls. Goal: ProcTable <= 1.25 x PackTable; the report shows both ratios and calls per second.
#include "stub.h"
#include "stub_icd.h"

#include "icd_proc_table.h"
#include "thread-packer.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

extern "C" {
BOOL DrvValidateVersion(uint32_t version);
uintptr_t DrvCreateContext(HDC hdc);
const StubIcdProcTable *DrvSetContext(HDC hdc, uintptr_t hglrc, void *pfnCallback);
}

namespace {

struct IcdBench
{
    const GLProcTable *pProcs = nullptr;      ///< what the runtime was handed
    const SPUDispatchTable *pPack = nullptr;  ///< the pack unit's functions
};

const IcdBench &icd()
{
    static IcdBench const s_bench = [] {
        IcdBench b;
        RTR3Init();
        static guestdev::ServiceHostBackend s_backend;
        if (s_backend.host.Load("QuilSharedCrOpenGL") != 0)
            return b;
        guestdev::SetPortBackend(&s_backend);
        if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != 1 || !DrvValidateVersion(0))
            return b;
        HDC hdc = GetDC(guestgl::TestCreateWindow(0, 0, 64, 64));
        uintptr_t const hglrc = DrvCreateContext(hdc);
        b.pProcs = reinterpret_cast<const GLProcTable *>(DrvSetContext(hdc, hglrc, nullptr));
        // The head unit's super unit passes every call it does not track straight on: its
        // table holds the pack unit's own functions.
        b.pPack = &stub.spu->super_unit->dispatch_table;
        QUILHGCMSVCPARM mode;
        hgsvc::setU32(mode, QUIL_CRGL_TEST_MODE_DISCARD);
        s_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
        return b;
    }();
    return s_bench;
}

void BM_ProcTable(benchmark::State &state)
{
    if (!icd().pProcs)
    {
        state.SkipWithError("the driver did not start or refused the context");
        return;
    }
    crbench::vertexCallsLoop(state, *icd().pProcs);
}
BENCHMARK(BM_ProcTable);

void BM_PackTable(benchmark::State &state)
{
    if (!icd().pProcs)
    {
        state.SkipWithError("the driver did not start or refused the context");
        return;
    }
    crbench::vertexCallsLoop(state, *icd().pPack);
}
BENCHMARK(BM_PackTable);

void BM_Memcpy(benchmark::State &state)
{
    crbench::memcpyVertexLoop(state);
}
BENCHMARK(BM_Memcpy);

} // namespace

BENCHMARK_MAIN();
