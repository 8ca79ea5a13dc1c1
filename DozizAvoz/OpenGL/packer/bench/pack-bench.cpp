// The cost of a small GL call in the packer: Color4ub, TexCoord2f, Normal3f and Vertex3f per
// vertex into a 5 MiB buffer whose flush only empties it. Items are calls.
//
// Baselines in the same run:
// - FrameFloor: what any encoder frame costs: the context read, the recursive lock, a copy
//   of the same bytes and the unlock;
// - MemcpyEncoder: the same bytes copied into a buffer with no context and no lock;
// - MesaGlthread (when EGL offers a surfaceless llvmpipe display): Mesa's own threaded
//   marshalling of the same calls, measured on the calling thread.
#include "cr_pack.h"
#include "cr_packfunctions.h"

#include "thread-packer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#ifdef QUIL_BENCH_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif

namespace {

void BM_Packer(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    crbench::vertexCallsLoop(state, crbench::DirectEncoders{});
}
BENCHMARK(BM_Packer);
BENCHMARK(BM_Packer)->Threads(4);

/** One call as its frame floor: context read, lock, copy of its bytes and opcode, unlock. */
template <size_t kBytes>
inline void floorCall(CRTSD *key, const unsigned char (&bytes)[kBytes], unsigned char opcode)
{
    auto *pc = static_cast<CRPackContext *>(crGetTSD(key));
    crLockMutex(&pc->mutex);
    if (pc->buffer.data_current + kBytes > pc->buffer.data_end || pc->buffer.opcode_current <= pc->buffer.opcode_end)
        crPackResetPointers(pc);
    memcpy(pc->buffer.data_current, bytes, kBytes);
    pc->buffer.data_current += kBytes;
    *pc->buffer.opcode_current-- = opcode;
    crUnlockMutex(&pc->mutex);
}

unsigned char const g_color[4] = { 255, 128, 0, 255 };
unsigned char const g_tex[8] = {};
unsigned char const g_normal[12] = {};
unsigned char const g_vertex[12] = {};

void BM_FrameFloor(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    for (auto _ : state)
    {
        floorCall(&crpack::g_contextKey, g_color, 24);
        floorCall(&crpack::g_contextKey, g_tex, 183);
        floorCall(&crpack::g_contextKey, g_normal, 121);
        floorCall(&crpack::g_contextKey, g_vertex, 215);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_FrameFloor);

void BM_MemcpyEncoder(benchmark::State &state)
{
    std::vector<unsigned char> block(crbench::kBufferSize);
    unsigned char *const start = block.data() + crPackMaxOpcodes(crbench::kBufferSize) + 12;
    unsigned char *data = start;
    unsigned char *op = start - 1;
    auto put = [&](const auto &bytes, unsigned char opcode) {
        if (data + sizeof(bytes) > block.data() + crbench::kBufferSize || op <= block.data() + 11)
        {
            data = start;
            op = start - 1;
        }
        memcpy(data, bytes, sizeof(bytes));
        data += sizeof(bytes);
        *op-- = opcode;
    };
    for (auto _ : state)
    {
        put(g_color, 24);
        put(g_tex, 183);
        put(g_normal, 121);
        put(g_vertex, 215);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_MemcpyEncoder);

#ifdef QUIL_BENCH_EGL
typedef void (*PfnColor4ub)(GLubyte, GLubyte, GLubyte, GLubyte);
typedef void (*PfnTexCoord2f)(GLfloat, GLfloat);
typedef void (*PfnNormal3f)(GLfloat, GLfloat, GLfloat);
typedef void (*PfnVertex3f)(GLfloat, GLfloat, GLfloat);
typedef void (*PfnBegin)(GLenum);
typedef void (*PfnEnd)(void);

void BM_MesaGlthread(benchmark::State &state)
{
    setenv("mesa_glthread", "true", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint const configAttribs[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    EGLConfig config;
    EGLint cConfigs = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)
        || !eglChooseConfig(dpy, configAttribs, &config, 1, &cConfigs) || cConfigs < 1)
    {
        state.SkipWithError("no surfaceless EGL display");
        return;
    }
    EGLint const ctxAttribs[] = { EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                  EGL_NONE };
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctxAttribs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx))
    {
        state.SkipWithError("no compatibility context");
        return;
    }
    auto color = reinterpret_cast<PfnColor4ub>(eglGetProcAddress("glColor4ub"));
    auto tex = reinterpret_cast<PfnTexCoord2f>(eglGetProcAddress("glTexCoord2f"));
    auto normal = reinterpret_cast<PfnNormal3f>(eglGetProcAddress("glNormal3f"));
    auto vertex = reinterpret_cast<PfnVertex3f>(eglGetProcAddress("glVertex3f"));
    auto begin = reinterpret_cast<PfnBegin>(eglGetProcAddress("glBegin"));
    auto end = reinterpret_cast<PfnEnd>(eglGetProcAddress("glEnd"));
    GLfloat x = 0;
    int cVertices = 0;
    begin(0 /* GL_POINTS */);
    for (auto _ : state)
    {
        color(255, 128, 0, 255);
        tex(x, 1);
        normal(0, 0, 1);
        vertex(x, 2, 3);
        x += 1;
        if (++cVertices == 65536)
        {
            end();
            begin(0);
            cVertices = 0;
        }
    }
    end();
    state.SetItemsProcessed(state.iterations() * 4);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
    eglTerminate(dpy);
}
BENCHMARK(BM_MesaGlthread);
#endif

} // namespace

BENCHMARK_MAIN();
