// Loading the vertex-array unit, its named functions and the entries that only track or
// forward the array, pointer and buffer-object calls.
#include "arrayspu.h"

#include "cr_glstate.h"

#include <cstring>

ArraySPU array_spu;

#define ARR_TRACKED_(Name, params, args) \
    static void APIENTRY arrayspu_##Name params \
    { \
        crState##Name args; \
        array_spu.child.Name args; \
    }
#define ARR_STATE_ONLY_(Name, params, args) \
    static void APIENTRY arrayspu_##Name params \
    { \
        crState##Name args; \
    }
ARR_TRACKED_(ColorPointer, (GLint s, GLenum t, GLsizei st, const void *p), (s, t, st, p))
ARR_TRACKED_(SecondaryColorPointerEXT, (GLint s, GLenum t, GLsizei st, const void *p), (s, t, st, p))
ARR_TRACKED_(VertexPointer, (GLint s, GLenum t, GLsizei st, const void *p), (s, t, st, p))
ARR_TRACKED_(TexCoordPointer, (GLint s, GLenum t, GLsizei st, const void *p), (s, t, st, p))
ARR_TRACKED_(NormalPointer, (GLenum t, GLsizei st, const void *p), (t, st, p))
ARR_TRACKED_(IndexPointer, (GLenum t, GLsizei st, const void *p), (t, st, p))
ARR_TRACKED_(EdgeFlagPointer, (GLsizei st, const void *p), (st, p))
ARR_TRACKED_(FogCoordPointerEXT, (GLenum t, GLsizei st, const void *p), (t, st, p))
ARR_TRACKED_(VertexAttribPointerNV, (GLuint i, GLint s, GLenum t, GLsizei st, const void *p), (i, s, t, st, p))
ARR_TRACKED_(VertexAttribPointerARB, (GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void *p),
             (i, s, t, n, st, p))
ARR_TRACKED_(EnableClientState, (GLenum a), (a))
ARR_TRACKED_(DisableClientState, (GLenum a), (a))
ARR_TRACKED_(ClientActiveTextureARB, (GLenum t), (t))
ARR_TRACKED_(PushClientAttrib, (GLbitfield m), (m))
ARR_TRACKED_(PopClientAttrib, (void), ())
ARR_TRACKED_(DeleteBuffersARB, (GLsizei n, const GLuint *b), (n, b))
ARR_TRACKED_(BindBufferARB, (GLenum t, GLuint b), (t, b))
ARR_TRACKED_(BufferDataARB, (GLenum t, GLsizeiptrARB s, const void *d, GLenum u), (t, s, d, u))
ARR_TRACKED_(BufferSubDataARB, (GLenum t, GLintptrARB o, GLsizeiptrARB s, const void *d), (t, o, s, d))
ARR_STATE_ONLY_(GetPointerv, (GLenum pname, void **params), (pname, params))
ARR_STATE_ONLY_(EnableVertexAttribArrayARB, (GLuint i), (i))
ARR_STATE_ONLY_(DisableVertexAttribArrayARB, (GLuint i), (i))
ARR_STATE_ONLY_(GetBufferSubDataARB, (GLenum t, GLintptrARB o, GLsizeiptrARB s, void *d), (t, o, s, d))
ARR_STATE_ONLY_(GetBufferParameterivARB, (GLenum t, GLenum p, GLint *v), (t, p, v))
ARR_STATE_ONLY_(GetBufferPointervARB, (GLenum t, GLenum p, void **v), (t, p, v))
ARR_STATE_ONLY_(InterleavedArrays, (GLenum f, GLsizei st, const void *p), (f, st, p))
#undef ARR_TRACKED_
#undef ARR_STATE_ONLY_

namespace {

GLboolean APIENTRY arrayspu_UnmapBufferARB(GLenum target)
{
    crStateUnmapBufferARB(target);
    return array_spu.child.UnmapBufferARB(target);
}

void *APIENTRY arrayspu_MapBufferARB(GLenum target, GLenum access)
{
    return crStateMapBufferARB(target, access);
}

void APIENTRY arrayspu_GenBuffersARB(GLsizei n, GLuint *buffers)
{
    array_spu.child.GenBuffersARB(n, buffers);
}

GLboolean APIENTRY arrayspu_IsBufferARB(GLuint buffer)
{
    return array_spu.child.IsBufferARB(buffer);
}

/** The vertex-program flag the expansion reads; nothing else of the enables is tracked. */
void arrayspuSetVertexProgram(GLboolean value)
{
    crStateGetCurrent()->program.vpEnabled = value;
}

void APIENTRY arrayspu_Enable(GLenum cap)
{
    if (cap == GL_VERTEX_PROGRAM_ARB)
        arrayspuSetVertexProgram(GL_TRUE);
    array_spu.child.Enable(cap);
}

void APIENTRY arrayspu_Disable(GLenum cap)
{
    if (cap == GL_VERTEX_PROGRAM_ARB)
        arrayspuSetVertexProgram(GL_FALSE);
    array_spu.child.Disable(cap);
}

void APIENTRY arrayspu_UseProgram(GLuint program)
{
    arrayspuSetVertexProgram(program != 0 ? GL_TRUE : GL_FALSE);
    array_spu.child.UseProgram(program);
}

#define ARR_ENTRY_(Name) {#Name, reinterpret_cast<SPUSlotFunction>(arrayspu_##Name)},
SPUNamedFunctionTable g_aArrayFunctions[] = {
    ARR_ENTRY_(ArrayElement) ARR_ENTRY_(DrawArrays) ARR_ENTRY_(DrawElements) ARR_ENTRY_(DrawRangeElements)
    ARR_ENTRY_(ColorPointer) ARR_ENTRY_(SecondaryColorPointerEXT) ARR_ENTRY_(VertexPointer)
    ARR_ENTRY_(TexCoordPointer) ARR_ENTRY_(NormalPointer) ARR_ENTRY_(IndexPointer) ARR_ENTRY_(EdgeFlagPointer)
    ARR_ENTRY_(VertexAttribPointerNV) ARR_ENTRY_(FogCoordPointerEXT) ARR_ENTRY_(GetPointerv)
    ARR_ENTRY_(EnableClientState) ARR_ENTRY_(DisableClientState) ARR_ENTRY_(ClientActiveTextureARB)
    ARR_ENTRY_(MultiDrawArraysEXT) ARR_ENTRY_(MultiDrawElementsEXT) ARR_ENTRY_(Enable) ARR_ENTRY_(Disable)
    ARR_ENTRY_(PushClientAttrib) ARR_ENTRY_(PopClientAttrib) ARR_ENTRY_(VertexAttribPointerARB)
    ARR_ENTRY_(EnableVertexAttribArrayARB) ARR_ENTRY_(DisableVertexAttribArrayARB) ARR_ENTRY_(GenBuffersARB)
    ARR_ENTRY_(DeleteBuffersARB) ARR_ENTRY_(BindBufferARB) ARR_ENTRY_(IsBufferARB) ARR_ENTRY_(BufferDataARB)
    ARR_ENTRY_(BufferSubDataARB) ARR_ENTRY_(GetBufferSubDataARB) ARR_ENTRY_(MapBufferARB)
    ARR_ENTRY_(UnmapBufferARB) ARR_ENTRY_(GetBufferParameterivARB) ARR_ENTRY_(GetBufferPointervARB)
    ARR_ENTRY_(InterleavedArrays) ARR_ENTRY_(CreateContext) ARR_ENTRY_(MakeCurrent) ARR_ENTRY_(DestroyContext)
    ARR_ENTRY_(UseProgram)
    {nullptr, nullptr},
};
#undef ARR_ENTRY_
static_assert(sizeof(g_aArrayFunctions) / sizeof(g_aArrayFunctions[0]) == 43);

SPUFunctionList g_arrayFunctionList = {nullptr, nullptr, g_aArrayFunctions};
const SPUOptions g_aArrayOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

SPUFunctionList *arrayspu_Init(int, SPU *child, SPU *self, unsigned int, unsigned int)
{
    crInitMutex(&array_spu.mutex);
    if (child)
    {
        crSPUInitDispatchTable(&array_spu.child);
        crSPUCopyDispatchTable(&array_spu.child, &child->dispatch_table);
    }
    crSPUInitDispatchTable(&array_spu.super);
    crSPUCopyDispatchTable(&array_spu.super, &self->super_unit->dispatch_table);

    crStateInit();
    array_spu.defaultContext = crStateCreateContext(nullptr, 0, nullptr);
    // Keep a copy of buffer data so that arrays in buffer objects can be read for expansion.
    array_spu.defaultContext->bufferobject.retainBufferData = GL_TRUE;
    crStateSetCurrent(array_spu.defaultContext);

    array_spu.numContexts = 0;
    std::memset(array_spu.contexts, 0, sizeof(array_spu.contexts));
    return &g_arrayFunctionList;
}

void arrayspu_Self(SPUDispatchTable *table)
{
    crSPUInitDispatchTable(&array_spu.self);
    crSPUCopyDispatchTable(&array_spu.self, table);
}

int arrayspu_Cleanup(void)
{
    return 1;
}

} // namespace

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "array";
    *super = "passthrough";
    *init = arrayspu_Init;
    *self = arrayspu_Self;
    *cleanup = arrayspu_Cleanup;
    *options = g_aArrayOptions;
    *flags = 0;
    return 1;
}
