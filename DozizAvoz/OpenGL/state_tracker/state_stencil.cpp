// The stencil group: function, reference and mask (stored as given), the three operations,
// the clear value and the write mask.
#include "state_internal.h"

#include <initializer_list>

namespace {

CRStencilBits &stencilBits()
{
    return crstate::g_stateBits->stencil;
}

bool stencilOpValid(GLenum op)
{
    switch (op)
    {
        case GL_ZERO:
        case GL_INVERT:
        case GL_KEEP:
        case GL_REPLACE:
        case GL_INCR:
        case GL_DECR:
        case GL_INCR_WRAP_EXT: // accepted whether or not the wrap extension is advertised
        case GL_DECR_WRAP_EXT:
            return true;
        default:
            return false;
    }
}

} // namespace

extern "C" void crStateStencilInit(CRContext *ctx)
{
    CRStencilState *s = &ctx->stencil;
    CRStencilBits &sb = stencilBits();
    s->stencilTest = GL_FALSE;
    s->func = GL_ALWAYS;
    s->mask = 0xFFFFFFFF;
    s->ref = 0;
    s->fail = s->passDepthFail = s->passDepthPass = GL_KEEP;
    s->clearValue = 0;
    s->writeMask = 0xFFFFFFFF;
    for (CRBitVector *b : { &sb.enable, &sb.func, &sb.op, &sb.clearValue, &sb.writeMask, &sb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateStencilFunc(GLenum func, GLint ref, GLuint mask)
{
    CRContext *g = crstate::setterContext("glStencilFunc called in begin/end");
    if (!g)
        return;
    if (func < GL_NEVER || func > GL_ALWAYS)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glStencilFunc called with bogu func: %d", func);
        return;
    }
    g->stencil.func = func;
    g->stencil.ref = ref;
    g->stencil.mask = mask;
    crstate::markChanged(g, stencilBits().func, stencilBits().dirty);
}

extern "C" void crStateStencilOp(GLenum fail, GLenum zfail, GLenum zpass)
{
    CRContext *g = crstate::setterContext("glStencilOp called in begin/end");
    if (!g)
        return;
    if (!stencilOpValid(fail))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glStencilOp called with bogus fail: %d", fail);
        return;
    }
    if (!stencilOpValid(zfail))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glStencilOp called with bogus zfail: %d", zfail);
        return;
    }
    if (!stencilOpValid(zpass))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glStencilOp called with bogus zpass: %d", zpass);
        return;
    }
    g->stencil.fail = fail;
    g->stencil.passDepthFail = zfail;
    g->stencil.passDepthPass = zpass;
    crstate::markChanged(g, stencilBits().op, stencilBits().dirty);
}

extern "C" void crStateClearStencil(GLint s)
{
    CRContext *g = crstate::setterContext("glClearStencil called in begin/end");
    if (!g)
        return;
    g->stencil.clearValue = s;
    crstate::markChanged(g, stencilBits().clearValue, stencilBits().dirty);
}

extern "C" void crStateStencilMask(GLuint mask)
{
    CRContext *g = crstate::setterContext("glStencilMask called in begin/end");
    if (!g)
        return;
    g->stencil.writeMask = mask;
    crstate::markChanged(g, stencilBits().writeMask, stencilBits().dirty);
}
