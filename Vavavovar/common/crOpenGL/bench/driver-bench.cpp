// A small GL call through the client driver's exported entry point (a jump through its slot of
// glim) against the same call made through glim's slot directly, that is through the head unit's
// table into the pack unit. The driver is QuilOGL.so opened with RTLD_LOCAL and started against
// the 3D service stand-in, which drops what it gets. Items are calls; the goal is Exported <=
// 1.1 x Table (one jump).
#include "spu_dispatch_table.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

namespace {

struct DriverBench
{
    void *hLib = nullptr;
    SPUDispatchTable *pGlim = nullptr;
    void(APIENTRY *pfnVertex3f)(GLfloat, GLfloat, GLfloat) = nullptr;
};

DriverBench &driver()
{
    static DriverBench s_bench = [] {
        DriverBench b;
        RTR3Init();
        static guestdev::ServiceHostBackend s_backend;
        if (s_backend.host.Load("QuilSharedCrOpenGL") != 0)
            return b;
        guestdev::SetPortBackend(&s_backend);
        b.hLib = dlopen(QUIL_GL_LIBRARY_DIR "/QuilOGL.so", RTLD_LOCAL | RTLD_NOW);
        if (!b.hLib)
            return b;
        auto const pfnDllMain = reinterpret_cast<int (*)(void *, uint32_t, void *)>(dlsym(b.hLib, "DllMain"));
        if (!pfnDllMain || !pfnDllMain(nullptr, 1, nullptr))
            return b;
        auto const gpa = reinterpret_cast<void *(*)(const char *)>(dlsym(b.hLib, "crGetProcAddress"));
        auto const pfnCreateContext = reinterpret_cast<GLint(APIENTRY *)(const char *, GLint)>(gpa("crCreateContext"));
        auto const pfnWindowCreate = reinterpret_cast<GLint(APIENTRY *)(const char *, GLint)>(gpa("crWindowCreate"));
        auto const pfnMakeCurrent = reinterpret_cast<void(APIENTRY *)(GLint, GLint)>(gpa("crMakeCurrent"));
        GLint const ctx = pfnCreateContext("", 0);
        GLint const win = pfnWindowCreate("", 0);
        pfnMakeCurrent(win, ctx);
        // From here on the stand-in drops what it gets: only the sending side is measured.
        QUILHGCMSVCPARM mode;
        hgsvc::setU32(mode, QUIL_CRGL_TEST_MODE_DISCARD);
        s_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
        b.pGlim = static_cast<SPUDispatchTable *>(dlsym(b.hLib, "glim"));
        b.pfnVertex3f = reinterpret_cast<void(APIENTRY *)(GLfloat, GLfloat, GLfloat)>(dlsym(b.hLib, "glVertex3f"));
        return b;
    }();
    return s_bench;
}

void BM_Vertex3fExported(benchmark::State &state)
{
    auto const pfn = driver().pfnVertex3f;
    if (!pfn)
    {
        state.SkipWithError("the driver did not start");
        return;
    }
    GLfloat x = 0.0f;
    for (auto _ : state)
        pfn(x += 1.0f, 2.0f, 3.0f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vertex3fExported);

void BM_Vertex3fTable(benchmark::State &state)
{
    SPUDispatchTable *pGlim = driver().pGlim;
    if (!pGlim)
    {
        state.SkipWithError("the driver did not start");
        return;
    }
    GLfloat x = 0.0f;
    for (auto _ : state)
        pGlim->Vertex3f(x += 1.0f, 2.0f, 3.0f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vertex3fTable);

} // namespace

BENCHMARK_MAIN();
