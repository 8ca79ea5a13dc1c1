// Fixture unit "trace": the last unit of a test chain. It writes one line per call it
// implements into a log that the tests read through the exported traceUnitLog.
#include "cr_spu.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::string g_log;
GLint g_nextContext = 100;

void traceLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void traceLine(const char *format, ...)
{
    char line[256];
    va_list va;
    va_start(va, format);
    vsnprintf(line, sizeof(line), format, va);
    va_end(va);
    g_log += line;
    g_log += '\n';
}

#define TRACE_FN_(Name, params, format, ...) \
    void APIENTRY trace##Name params \
    { \
        traceLine(#Name format, __VA_ARGS__); \
    }
#define TRACE_FN0_(Name) \
    void APIENTRY trace##Name() \
    { \
        traceLine(#Name); \
    }
TRACE_FN_(Begin, (GLenum m), " %u", m)
TRACE_FN0_(End)
TRACE_FN_(Vertex2f, (GLfloat x, GLfloat y), " %g %g", x, y)
TRACE_FN_(Vertex3f, (GLfloat x, GLfloat y, GLfloat z), " %g %g %g", x, y, z)
TRACE_FN_(Vertex2fv, (const GLfloat *v), " %g %g", v[0], v[1])
TRACE_FN_(Vertex3fv, (const GLfloat *v), " %g %g %g", v[0], v[1], v[2])
TRACE_FN_(Vertex3sv, (const GLshort *v), " %d %d %d", v[0], v[1], v[2])
TRACE_FN_(Color3f, (GLfloat r, GLfloat g, GLfloat b), " %g %g %g", r, g, b)
TRACE_FN_(Color3ub, (GLubyte r, GLubyte g, GLubyte b), " %u %u %u", r, g, b)
TRACE_FN_(Color3fv, (const GLfloat *v), " %g %g %g", v[0], v[1], v[2])
TRACE_FN_(Color4ubv, (const GLubyte *v), " %u %u %u %u", v[0], v[1], v[2], v[3])
TRACE_FN_(Normal3fv, (const GLfloat *v), " %g %g %g", v[0], v[1], v[2])
TRACE_FN_(TexCoord2f, (GLfloat s, GLfloat t), " %g %g", s, t)
TRACE_FN_(MultiTexCoord2fvARB, (GLenum u, const GLfloat *v), " %u %g %g", u, v[0], v[1])
TRACE_FN_(VertexAttrib2fARB, (GLuint a, GLfloat x, GLfloat y), " %u %g %g", a, x, y)
TRACE_FN_(VertexAttrib3fvARB, (GLuint a, const GLfloat *v), " %u %g %g %g", a, v[0], v[1], v[2])
TRACE_FN_(VertexAttrib4fvARB, (GLuint a, const GLfloat *v), " %u %g %g %g %g", a, v[0], v[1], v[2], v[3])
TRACE_FN_(Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), " %g %g %g %g", r, g, b, a)
TRACE_FN_(PassThrough, (GLfloat t), " %g", t)
TRACE_FN_(RasterPos3f, (GLfloat x, GLfloat y, GLfloat z), " %g %g %g", x, y, z)
TRACE_FN_(RasterPos4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), " %g %g %g %g", x, y, z, w)
TRACE_FN_(RasterPos2f, (GLfloat x, GLfloat y), " %g %g", x, y)
TRACE_FN_(Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), " %d %d %d %d", x, y, w, h)
TRACE_FN_(Enable, (GLenum cap), " 0x%x", cap)
TRACE_FN_(UseProgram, (GLuint p), " %u", p)
TRACE_FN_(EnableClientState, (GLenum a), " 0x%x", a)
TRACE_FN_(VertexPointer, (GLint s, GLenum t, GLsizei st, const GLvoid *), " %d 0x%x %d", s, t, st)
TRACE_FN_(ColorPointer, (GLint s, GLenum t, GLsizei st, const GLvoid *), " %d 0x%x %d", s, t, st)
TRACE_FN_(VertexAttribPointerARB, (GLuint i, GLint s, GLenum t, GLboolean, GLsizei st, const GLvoid *), " %u %d 0x%x %d",
          i, s, t, st)
TRACE_FN_(DisableClientState, (GLenum a), " 0x%x", a)
TRACE_FN_(Disable, (GLenum cap), " 0x%x", cap)
TRACE_FN_(BufferDataARB, (GLenum t, GLsizeiptrARB n, const GLvoid *, GLenum), " 0x%x %ld", t, static_cast<long>(n))
TRACE_FN_(BindBufferARB, (GLenum t, GLuint b), " 0x%x %u", t, b)
TRACE_FN_(MakeCurrent, (GLint w, GLint n, GLint c), " %d %d %d", w, n, c)
TRACE_FN_(DestroyContext, (GLint c), " %d", c)
#undef TRACE_FN_
#undef TRACE_FN0_

void APIENTRY traceGetIntegerv(GLenum pname, GLint *params)
{
    traceLine("GetIntegerv 0x%x", pname);
    params[0] = -7;
}

GLint APIENTRY traceCreateContext(const char *, GLint, GLint)
{
    traceLine("CreateContext");
    return g_nextContext++;
}

GLint APIENTRY traceRenderMode(GLenum mode)
{
    traceLine("RenderMode 0x%x", mode);
    return 0;
}

void APIENTRY traceGenBuffersARB(GLsizei n, GLuint *buffers)
{
    for (GLsizei i = 0; i < n; i++)
        buffers[i] = static_cast<GLuint>(i + 1);
}

#define TRACE_ENTRY_(Name) {#Name, reinterpret_cast<SPUSlotFunction>(trace##Name)},
SPUNamedFunctionTable g_aTraceFunctions[] = {
    TRACE_ENTRY_(Begin) TRACE_ENTRY_(End) TRACE_ENTRY_(Vertex2f) TRACE_ENTRY_(Vertex3f) TRACE_ENTRY_(Vertex2fv)
    TRACE_ENTRY_(Vertex3fv) TRACE_ENTRY_(Vertex3sv) TRACE_ENTRY_(Color3f) TRACE_ENTRY_(Color3ub)
    TRACE_ENTRY_(Color3fv) TRACE_ENTRY_(Color4ubv) TRACE_ENTRY_(Normal3fv) TRACE_ENTRY_(TexCoord2f)
    TRACE_ENTRY_(MultiTexCoord2fvARB) TRACE_ENTRY_(VertexAttrib2fARB) TRACE_ENTRY_(VertexAttrib3fvARB)
    TRACE_ENTRY_(VertexAttrib4fvARB) TRACE_ENTRY_(RasterPos2f) TRACE_ENTRY_(RasterPos3f) TRACE_ENTRY_(RasterPos4f)
    TRACE_ENTRY_(Color4f) TRACE_ENTRY_(PassThrough) TRACE_ENTRY_(Viewport) TRACE_ENTRY_(Enable)
    TRACE_ENTRY_(UseProgram) TRACE_ENTRY_(EnableClientState) TRACE_ENTRY_(VertexPointer)
    TRACE_ENTRY_(BindBufferARB) TRACE_ENTRY_(ColorPointer) TRACE_ENTRY_(VertexAttribPointerARB)
    TRACE_ENTRY_(DisableClientState) TRACE_ENTRY_(Disable) TRACE_ENTRY_(BufferDataARB) TRACE_ENTRY_(MakeCurrent) TRACE_ENTRY_(DestroyContext)
    TRACE_ENTRY_(GetIntegerv) TRACE_ENTRY_(CreateContext) TRACE_ENTRY_(RenderMode) TRACE_ENTRY_(GenBuffersARB)
    {nullptr, nullptr},
};
#undef TRACE_ENTRY_
SPUFunctionList g_traceFunctionList = {nullptr, nullptr, g_aTraceFunctions};
const SPUOptions g_aTraceOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

SPUFunctionList *traceInit(int, SPU *, SPU *, unsigned int, unsigned int)
{
    return &g_traceFunctionList;
}

void traceSelf(SPUDispatchTable *)
{
}

int traceCleanup(void)
{
    return 1;
}

} // namespace

extern "C" std::string *traceUnitLog()
{
    return &g_log;
}

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "trace";
    *super = nullptr;
    *init = traceInit;
    *self = traceSelf;
    *cleanup = traceCleanup;
    *options = g_aTraceOptions;
    *flags = 0;
    return 1;
}
