// What the group sources of the state tracker share: the module state, the current context,
// the steps of the setter pattern and the buffer-object references of the client arrays.
#pragma once

#include "cr_error.h"
#include "cr_matrix.h"
#include "cr_glstate.h"
#include "cr_threads.h"
#include "spu_dispatch_table.h"

#include <initializer_list>


/** Records a GL error in the current context, naming this source and line. */
#define CRSTATE_ERROR(error, ...) crStateError(__LINE__, __FILE__, (error), __VA_ARGS__)
/** An internal inconsistency: fatal, "Assertion failed: %s, file %s, line %d". */
#define CRSTATE_ASSERT(expr) ((expr) ? (void)0 : crstate::assertFailed(#expr, __FILE__, __LINE__))

namespace crstate {

// Process-wide (per tracker copy) and unguarded: callers serialise creation and sharing.
extern GLboolean g_availableContexts[CR_MAX_CONTEXTS];
extern CRContext *defaultContext;
extern CRSharedState *g_processSharedState;
extern CRStateBits *g_stateBits;
extern CRTSD g_currentContextKey;
extern SPUDispatchTable g_diffDispatch;

/** Ends the process with the assertion text; file is reported from "DozizAvoz/" on, without extension. */
[[noreturn, gnu::cold]] void assertFailed(const char *expr, const char *file, int line);

inline CRContext *currentContext()
{
    return static_cast<CRContext *>(crGetTSD(&g_currentContextKey));
}

/** The difference table counts as installed when its AlphaFunc entry is set. */
inline bool diffInstalled()
{
    return g_diffDispatch.AlphaFunc != nullptr;
}

/** Runs the pending flush callback once: it is cleared before it is called. */
inline void flush(CRContext *g)
{
    if (CRStateFlushFunc const fn = g->flush_func)
    {
        void *const arg = g->flush_arg;
        g->flush_func = nullptr;
        fn(arg);
    }
}

/** Where a setter was called, from the compiler's builtins (std::source_location is missing from
 *  the standard library some of the tree's compilers use). */
struct CallSite
{
    const char *pszFile;
    int iLine;
    static constexpr CallSite here(const char *pszFile = __builtin_FILE(), int iLine = __builtin_LINE()) noexcept
    {
        return {pszFile, iLine};
    }
    constexpr int line() const noexcept { return iLine; }
    constexpr const char *file_name() const noexcept { return pszFile; }
};

/** Inside Begin/End a setter records GL_INVALID_OPERATION with its message and does nothing. */
inline bool refusedInBeginEnd(CRContext *g, const char *message,
                              CallSite where = CallSite::here())
{
    if (__builtin_expect(!g->current.insideBeginEnd, 1))
        return false;
    crStateError(static_cast<int>(where.line()), where.file_name(), GL_INVALID_OPERATION, "%s", message);
    return true;
}

/** A setter's first steps: Begin/End refused with the message, then the pending flush callback. */
inline CRContext *setterContext(const char *pszInBeginEnd, CallSite where = CallSite::here())
{
    CRContext *g = currentContext();
    if (refusedInBeginEnd(g, pszInBeginEnd, where))
        return nullptr;
    flush(g);
    return g;
}

/** The float comparison of the difference functions: unequal or unordered (NaN) differs. */
inline bool floatsDiffer(const GLfloat *a, const GLfloat *b, int count)
{
    for (int i = 0; i < count; i++)
        if (!(a[i] == b[i]))
            return true;
    return false;
}

// References that client arrays hold on buffer objects (state_bufferobject.cpp). Only named
// objects are counted: a context's object 0 lives exactly as long as the context.
void holdBuffer(CRBufferObject *obj);
/** Drops one reference; an object deleted from its table is freed with its last one. */
void releaseBuffer(CRBufferObject *obj);
/**
 * Makes an array of g record obj (counting the reference). Object 0 of another context stands
 * for "no buffer" and becomes g's own.
 */
void setArrayBuffer(CRContext *g, CRClientArray &array, CRBufferObject *obj);
/** The delete callback of the shared buffer-object table: drops the table's reference. */
void deleteTabledBuffer(void *obj);

/** Storage indices of the client arrays, the order of CRVertexArrays and CRClientBits. */
enum ClientArrayStorage : int
{
    kClientVertex = 0,
    kClientNormal = 1,
    kClientColor = 2,
    kClientIndex = 3,
    kClientTex0 = 4,
    kClientEdgeFlag = kClientTex0 + CR_MAX_TEXTURE_UNITS,
    kClientSecondary,
    kClientFog,
    kClientAttrib0,
};
static_assert(kClientAttrib0 + CR_MAX_VERTEX_ATTRIBS == CRSTATECLIENT_MAX_VERTEXARRAYS);

inline bool isTextureArray(int k)
{
    return k >= kClientTex0 && k < kClientEdgeFlag;
}

/** The array of storage index k. */
CRClientArray &arrayByStorage(CRVertexArrays &arrays, int k);


/** A value truncated toward zero into the signed 32-bit range; NaN gives 0. */
inline GLint truncateToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<GLint>(v);
}

/** Marks an item changed for every other context. */
inline void markChanged(CRContext *g, CRBitVector &v)
{
    crBitMark(v, g->negBitID);
}

/** Marks an item and its group's overall vector changed for every other context. */
inline void markChanged(CRContext *g, CRBitVector &item, CRBitVector &dirty)
{
    crBitMark(item, g->negBitID);
    crBitMark(dirty, g->negBitID);
}

/** The top of the context's modelview stack, which lighting and eye planes transform by. */
inline const CRMatrix &modelviewTop(CRContext *g)
{
    return *g->transform.modelViewStack.top;
}

// References on named texture objects (state_texture.cpp); objects of name 0 are the context's
// own and not counted.
void holdTexture(CRTextureObject *obj);
void releaseTexture(CRTextureObject *obj);
/** Points a unit binding at obj, moving the counted reference. */
void setTextureBinding(CRTextureObject *&binding, CRTextureObject *obj);

// References on framebuffer and renderbuffer objects (state_framebuffer.cpp).
void releaseFramebuffer(CRFramebufferObject *obj);
void releaseRenderbuffer(CRRenderbufferObject *obj);
/** The delete callbacks of the shared tables: drop the table's reference. */
void deleteTabledTexture(void *obj);
void deleteTabledFramebuffer(void *obj);
void deleteTabledRenderbuffer(void *obj);

// Program objects (state_program.cpp).
/** Sets a named parameter of prog (created when new) and marks it for every context; false without memory. */
bool storeNamedParameter(CRProgram *prog, GLuint len, const GLubyte *name, const GLfloat value[4]);
/**
 * g's own program for a binding another context holds (programs are per context): its default
 * for name 0, else its program of that name, created on first use; null without memory.
 */
CRProgram *ownProgramLike(CRContext *g, const CRProgram *other);

} // namespace crstate

/** Defaults and level tables of one object (name 0 for default and proxy objects). */
void crStateTexObjInitDefaults(CRContext *g, CRTextureObject *tobj, GLuint name, GLenum target);
/** Component sizes of a level by internal format; unknown formats leave them as they are. */
void crStateTexImageChooseFormat(CRTextureImage *tl, GLint internalFormat);
/** The object and level record a target and level name on the active unit; either may be null. */
void crStateTextureTargetLookup(CRContext *g, GLenum target, GLint level, CRTextureObject **obj,
                                CRTextureImage **img);
