// The viewport group: viewport rectangle (clamped to the maximum dimensions), depth range
// (clamped to [0, 1]) and scissor box (unclamped), and the viewport transformation.
#include "state_internal.h"

#include <initializer_list>

namespace {

CRViewportBits &viewBits()
{
    return crstate::g_stateBits->viewport;
}

GLint viewClamp(GLint v, GLint lo, GLint hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

GLclampd viewClampUnit(GLclampd v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

} // namespace

extern "C" void crStateViewportInit(CRContext *ctx)
{
    CRViewportState *v = &ctx->viewport;
    CRViewportBits &vb = viewBits();
    v->viewportX = v->viewportY = 0;
    v->viewportW = 640;
    v->viewportH = 480;
    v->nearClip = 0.0;
    v->farClip = 1.0;
    v->viewportValid = GL_FALSE;
    v->scissorTest = GL_FALSE;
    v->scissorX = v->scissorY = 0;
    v->scissorW = 640;
    v->scissorH = 480;
    v->scissorValid = GL_FALSE;
    for (CRBitVector *b : { &vb.enable, &vb.v_dims, &vb.s_dims, &vb.depth, &vb.dirty,
                            &crstate::g_stateBits->transform.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    CRContext *g = crstate::setterContext("calling glViewport() between glBegin/glEnd");
    if (!g)
        return;
    if (width < 0 || height < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glViewport(bad width or height)");
        return;
    }
    GLint const maxW = g->limits.maxViewportDims[0];
    GLint const maxH = g->limits.maxViewportDims[1];
    CRViewportState *v = &g->viewport;
    v->viewportX = viewClamp(x, -maxW, maxW);
    v->viewportY = viewClamp(y, -maxH, maxH);
    v->viewportW = width > maxW ? maxW : width;
    v->viewportH = height > maxH ? maxH : height;
    v->viewportValid = GL_TRUE;
    crstate::markChanged(g, viewBits().v_dims, viewBits().dirty);
    crstate::markChanged(g, crstate::g_stateBits->transform.dirty);
}

extern "C" void crStateDepthRange(GLclampd znear, GLclampd zfar)
{
    CRContext *g = crstate::setterContext("glDepthRange called in Begin/End");
    if (!g)
        return;
    g->viewport.nearClip = viewClampUnit(znear);
    g->viewport.farClip = viewClampUnit(zfar);
    crstate::markChanged(g, viewBits().depth, viewBits().dirty);
    crstate::markChanged(g, crstate::g_stateBits->transform.dirty);
}

extern "C" void crStateScissor(GLint x, GLint y, GLsizei width, GLsizei height)
{
    CRContext *g = crstate::setterContext("glScissor called in begin/end");
    if (!g)
        return;
    if (width < 0 || height < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glScissor called with negative width/height: %d,%d", width, height);
        return;
    }
    CRViewportState *v = &g->viewport;
    v->scissorX = x;
    v->scissorY = y;
    v->scissorW = width;
    v->scissorH = height;
    v->scissorValid = GL_TRUE;
    crstate::markChanged(g, viewBits().s_dims, viewBits().dirty);
}

extern "C" void crStateViewportApply(const CRViewportState *v, GLfloat *p)
{
    auto const x = static_cast<GLfloat>(v->viewportX);
    auto const y = static_cast<GLfloat>(v->viewportY);
    auto const w = static_cast<GLfloat>(v->viewportW);
    auto const h = static_cast<GLfloat>(v->viewportH);
    p[0] = (p[0] + 1.0f) * (w * 0.5f) + x;
    p[1] = (p[1] + 1.0f) * (h * 0.5f) + y;
    p[2] = static_cast<GLfloat>((v->farClip - v->nearClip) * 0.5 * (static_cast<double>(p[2]) + 1.0) + v->nearClip);
}
