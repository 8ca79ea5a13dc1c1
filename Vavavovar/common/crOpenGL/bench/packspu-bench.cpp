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
//
// DrawArrays of 10,000 vertices (vertex and colour arrays) through the unit: from client
// memory, which the unit expands into immediate calls (goal <= 1.2 x DirectImmediate, the
// same immediate calls packed directly), and from a buffer object, one packet. Items are
// vertices.
//
// RoundTrip: a query (GetError) and the flush (Flush, answered by a writeback) with the service
// answering, beside RoundTripBytesMemcpy, the same bytes copied. Items are round trips.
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

guestdev::ServiceHostBackend &serviceBackend()
{
    static guestdev::ServiceHostBackend s_backend;
    return s_backend;
}

void setServiceMode(uint32_t fMode)
{
    QUILHGCMSVCPARM mode;
    hgsvc::setU32(mode, fMode);
    serviceBackend().host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
}

SPUDispatchTable *packUnit()
{
    static SPUDispatchTable *s_table = [] {
        // The service host finds the stand-in beside the program, which the runtime locates.
        RTR3Init();
        guestdev::ServiceHostBackend &s_backend = serviceBackend();
        if (s_backend.host.Load("QuilSharedCrOpenGL") != 0)
            return static_cast<SPUDispatchTable *>(nullptr);
        guestdev::SetPortBackend(&s_backend);
        setServiceMode(QUIL_CRGL_TEST_MODE_DISCARD);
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

constexpr GLsizei kDrawVertices = 10000;

/** Vertex and colour arrays of the draw benchmarks. */
struct DrawArrays
{
    std::vector<GLfloat> vertices = std::vector<GLfloat>(3 * kDrawVertices, 0.5f);
    std::vector<GLubyte> colors = std::vector<GLubyte>(4 * kDrawVertices, 200);
};

/** The unit with a current context on the calling thread, made while the service answers. */
SPUDispatchTable *packUnitWithContext()
{
    SPUDispatchTable *gl = packUnit();
    if (!gl)
        return nullptr;
    static GLint s_ctx = [gl] {
        setServiceMode(0);
        GLint const window = gl->WindowCreate("", 0);
        GLint const ctx = gl->CreateContext("", 0, 0);
        gl->MakeCurrent(window, 0, ctx);
        gl->Finish();
        setServiceMode(QUIL_CRGL_TEST_MODE_DISCARD);
        return ctx;
    }();
    gl->MakeCurrent(1, 0, s_ctx);
    return gl;
}

void BM_DrawArraysExpanded(benchmark::State &state)
{
    SPUDispatchTable *gl = packUnitWithContext();
    if (!gl)
    {
        state.SkipWithError("the pack unit or the 3D service stand-in did not load");
        return;
    }
    DrawArrays const a;
    gl->BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl->VertexPointer(3, GL_FLOAT, 0, a.vertices.data());
    gl->ColorPointer(4, GL_UNSIGNED_BYTE, 0, a.colors.data());
    gl->EnableClientState(GL_VERTEX_ARRAY);
    gl->EnableClientState(GL_COLOR_ARRAY);
    for (auto _ : state)
        gl->DrawArrays(GL_POINTS, 0, kDrawVertices);
    state.SetItemsProcessed(state.iterations() * kDrawVertices);
}
BENCHMARK(BM_DrawArraysExpanded);

void BM_DrawArraysBufferObject(benchmark::State &state)
{
    SPUDispatchTable *gl = packUnitWithContext();
    if (!gl)
    {
        state.SkipWithError("the pack unit or the 3D service stand-in did not load");
        return;
    }
    DrawArrays const a;
    gl->BindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
    gl->BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(a.vertices.size() * sizeof(GLfloat) + a.colors.size()),
                      nullptr, GL_STATIC_DRAW_ARB);
    gl->VertexPointer(3, GL_FLOAT, 0, nullptr);
    gl->ColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<void *>(a.vertices.size() * sizeof(GLfloat)));
    gl->EnableClientState(GL_VERTEX_ARRAY);
    gl->EnableClientState(GL_COLOR_ARRAY);
    for (auto _ : state)
        gl->DrawArrays(GL_POINTS, 0, kDrawVertices);
    state.SetItemsProcessed(state.iterations() * kDrawVertices);
    gl->BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}
BENCHMARK(BM_DrawArraysBufferObject);

/** The immediate calls of the expanded draw, packed directly. */
void BM_DirectImmediate(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    DrawArrays const a;
    for (auto _ : state)
    {
        crPackBegin(GL_POINTS);
        for (GLsizei i = 0; i < kDrawVertices; i++)
        {
            crPackColor4ubv(&a.colors[4 * size_t(i)]);
            crPackVertex3fv(&a.vertices[3 * size_t(i)]);
        }
        crPackEnd();
    }
    state.SetItemsProcessed(state.iterations() * kDrawVertices);
}
BENCHMARK(BM_DirectImmediate);

void BM_DirectPacker(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    crbench::vertexCallsLoop(state, crbench::DirectEncoders{});
}
BENCHMARK(BM_DirectPacker);
BENCHMARK(BM_DirectPacker)->Threads(4);

void BM_Memcpy(benchmark::State &state)
{
    crbench::memcpyVertexLoop(state);
}
BENCHMARK(BM_Memcpy);

/** A round trip of the unit with the service answering: kind 0 a query (GetError, its packet
 *  out and a readback of the result back), kind 1 the flush (Flush and a writeback). */
void BM_RoundTrip(benchmark::State &state)
{
    SPUDispatchTable *gl = packUnitWithContext();
    if (!gl)
    {
        state.SkipWithError("the pack unit or the 3D service stand-in did not load");
        return;
    }
    setServiceMode(0);
    GLenum error = 0;
    for (auto _ : state)
    {
        if (state.range(0) == 0)
            error |= gl->GetError();
        else
            gl->Flush();
    }
    benchmark::DoNotOptimize(error);
    setServiceMode(QUIL_CRGL_TEST_MODE_DISCARD);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->ArgName("flush")->Arg(0)->Arg(1);

/** The bytes of a query round trip copied: its opcode message out (header, opcode and the
 *  28-byte packet) and its readback in (24-byte record and the 4-byte result). */
void BM_RoundTripBytesMemcpy(benchmark::State &state)
{
    alignas(8) uint8_t abOut[48] = {}, abIn[28] = {}, abDst[48 + 28];
    // Sizes the compiler cannot see, so that the copies stay calls as the transport's are.
    size_t volatile cbOut = sizeof(abOut), cbIn = sizeof(abIn);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(abOut);
        std::memcpy(abDst, abOut, cbOut);
        std::memcpy(abDst + sizeof(abOut), abIn, cbIn);
        benchmark::DoNotOptimize(abDst);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripBytesMemcpy);

} // namespace

BENCHMARK_MAIN();
