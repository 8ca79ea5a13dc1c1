// Client arrays, client state and the two enables that are no valid enables: the guest's
// tracker stays current, and every draw decides whether the host can draw from arrays it holds
// (buffer objects, or a locked range it was sent) or the guest expands the draw into
// immediate-mode calls.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

namespace {

/**
 * Enable or Disable. GL_LIGHT_MODEL_TWO_SIDE is no capability: it becomes the light-model
 * parameter, with a warning once per process and direction.
 */
template <bool kEnable>
void packspuSetCapability(GLenum cap)
{
    if (cap == GL_LIGHT_MODEL_TWO_SIDE)
    {
        static bool s_fWarned;
        if (!s_fWarned)
        {
            crWarning(kEnable ? "glEnable(GL_LIGHT_MODEL_TWO_SIDE) converted to valid "
                                "glLightModeli(GL_LIGHT_MODEL_TWO_SIDE,1)"
                              : "glDisable(GL_LIGHT_MODEL_TWO_SIDE) converted to valid "
                                "glLightModeli(GL_LIGHT_MODEL_TWO_SIDE,0)");
            s_fWarned = true;
        }
        crStateLightModeli(GL_LIGHT_MODEL_TWO_SIDE, kEnable);
        PACKSPU_PACK(LightModeli, GL_LIGHT_MODEL_TWO_SIDE, kEnable);
        return;
    }
    if (kEnable)
    {
        crStateEnable(cap);
        PACKSPU_PACK(Enable, cap);
    }
    else
    {
        crStateDisable(cap);
        PACKSPU_PACK(Disable, cap);
    }
}

} // namespace

bool packspuServerArrays(CRContext *ctx)
{
    if (!ctx->extensions.ARB_vertex_buffer_object || !crStateUseServerArrays())
        return false;
    CRVertexArrays &arrays = ctx->client.array;
    if (arrays.locked && !arrays.synced)
    {
        // The host needs the locked range before the draw that uses it.
        PACKSPU_PACK(LockArraysEXT, arrays.lockFirst, arrays.lockCount);
        arrays.synced = GL_TRUE;
    }
    return true;
}

// Array pointers: sent only when the host can have buffer objects to point into.
#define PACKSPU_POINTER(name, params, args)                                                        \
    extern "C" void APIENTRY packspu_##name params                                                  \
    {                                                                                              \
        if (crStateGetCurrent()->extensions.ARB_vertex_buffer_object)                              \
            PACKSPU_PACK(name, PACKSPU_POINTER_ARGS args);                                          \
        crState##name args;                                                                        \
    }
#define PACKSPU_POINTER_ARGS(...) __VA_ARGS__

PACKSPU_POINTER(VertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *p), (size, type, stride, p))
PACKSPU_POINTER(ColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *p), (size, type, stride, p))
PACKSPU_POINTER(SecondaryColorPointerEXT, (GLint size, GLenum type, GLsizei stride, const GLvoid *p),
                (size, type, stride, p))
PACKSPU_POINTER(TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *p), (size, type, stride, p))
PACKSPU_POINTER(NormalPointer, (GLenum type, GLsizei stride, const GLvoid *p), (type, stride, p))
PACKSPU_POINTER(IndexPointer, (GLenum type, GLsizei stride, const GLvoid *p), (type, stride, p))
PACKSPU_POINTER(FogCoordPointerEXT, (GLenum type, GLsizei stride, const GLvoid *p), (type, stride, p))
PACKSPU_POINTER(EdgeFlagPointer, (GLsizei stride, const GLvoid *p), (stride, p))
PACKSPU_POINTER(VertexAttribPointerARB,
                (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const GLvoid *p),
                (index, size, type, normalized, stride, p))
PACKSPU_POINTER(VertexAttribPointerNV, (GLuint index, GLint size, GLenum type, GLsizei stride, const GLvoid *p),
                (index, size, type, stride, p))
PACKSPU_POINTER(InterleavedArrays, (GLenum format, GLsizei stride, const GLvoid *p), (format, stride, p))

#undef PACKSPU_POINTER_ARGS
#undef PACKSPU_POINTER

// Client state: the tracker first, then the host.
PACKSPU_STATE_THEN_PACK(EnableClientState, (GLenum array), (array))
PACKSPU_STATE_THEN_PACK(DisableClientState, (GLenum array), (array))
PACKSPU_STATE_THEN_PACK(ClientActiveTextureARB, (GLenum texture), (texture))
PACKSPU_STATE_THEN_PACK(EnableVertexAttribArrayARB, (GLuint index), (index))
PACKSPU_STATE_THEN_PACK(DisableVertexAttribArrayARB, (GLuint index), (index))
PACKSPU_STATE_THEN_PACK(PushClientAttrib, (GLbitfield mask), (mask))

extern "C" void APIENTRY packspu_PopClientAttrib(void)
{
    crStatePopClientAttrib();
    PACKSPU_PACK(PopClientAttrib);
}

extern "C" void APIENTRY packspu_GetPointerv(GLenum pname, GLvoid **params)
{
    crStateGetPointerv(pname, params);
}

extern "C" GLboolean APIENTRY packspu_IsEnabled(GLenum cap)
{
    return crStateIsEnabled(cap);
}

extern "C" void APIENTRY packspu_Enable(GLenum cap)
{
    packspuSetCapability<true>(cap);
}

extern "C" void APIENTRY packspu_Disable(GLenum cap)
{
    packspuSetCapability<false>(cap);
}

extern "C" void APIENTRY packspu_LockArraysEXT(GLint first, GLsizei count)
{
    if (first < 0 || count < 1)
    {
        crDebug("Ignoring packspu_LockArraysEXT: first:%i, count:%i", first, count);
        return;
    }
    // Nothing goes out: the next draw or Begin that uses the host's arrays sends the range.
    crStateLockArraysEXT(first, count);
}

extern "C" void APIENTRY packspu_UnlockArraysEXT(void)
{
    CRVertexArrays const &arrays = crStateGetCurrent()->client.array;
    if (arrays.locked && arrays.synced)
        PACKSPU_PACK(UnlockArraysEXT);
    crStateUnlockArraysEXT();
}

extern "C" void APIENTRY packspu_ArrayElement(GLint index)
{
    CRContext *ctx = crStateGetCurrent();
    if (packspuServerArrays(ctx))
        PACKSPU_PACK(ArrayElement, index);
    else
        PACKSPU_PACK(ExpandArrayElement, index, &ctx->client);
}

extern "C" void APIENTRY packspu_DrawArrays(GLenum mode, GLint first, GLsizei count)
{
    CRContext *ctx = crStateGetCurrent();
    if (packspuServerArrays(ctx))
        PACKSPU_PACK(DrawArrays, mode, first, count);
    else
        PACKSPU_PACK(ExpandDrawArrays, mode, first, count, &ctx->client);
}

extern "C" void APIENTRY packspu_DrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices)
{
    CRContext *ctx = crStateGetCurrent();
    if (packspuServerArrays(ctx))
        PACKSPU_PACK(DrawElements, mode, count, type, indices);
    else
        PACKSPU_PACK(ExpandDrawElements, mode, count, type, indices, &ctx->client);
}

extern "C" void APIENTRY packspu_DrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                                   const GLvoid *indices)
{
    CRContext *ctx = crStateGetCurrent();
    if (packspuServerArrays(ctx))
        PACKSPU_PACK(DrawRangeElements, mode, start, end, count, type, indices);
    else
        PACKSPU_PACK(ExpandDrawRangeElements, mode, start, end, count, type, indices, &ctx->client);
}

// The multi-draws decide for every primitive on its own.
extern "C" void APIENTRY packspu_MultiDrawArraysEXT(GLenum mode, const GLint *first, const GLsizei *count,
                                                    GLsizei primcount)
{
    for (GLsizei i = 0; i < primcount; i++)
        if (count[i] > 0)
            packspu_DrawArrays(mode, first[i], count[i]);
}

extern "C" void APIENTRY packspu_MultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type,
                                                      const GLvoid *const *indices, GLsizei primcount)
{
    for (GLsizei i = 0; i < primcount; i++)
        if (count[i] > 0)
            packspu_DrawElements(mode, count[i], type, indices[i]);
}
