// The line group: width and stipple.
#include "state_internal.h"

#include <initializer_list>

namespace {

CRLineBits &lineBits()
{
    return crstate::g_stateBits->line;
}

} // namespace

extern "C" void crStateLineInit(CRContext *ctx)
{
    CRLineState *l = &ctx->line;
    CRLineBits &lb = lineBits();
    l->lineSmooth = l->lineStipple = GL_FALSE;
    l->width = 1.0f;
    l->pattern = 0xFFFF;
    l->repeat = 1;
    for (CRBitVector *b : { &lb.enable, &lb.width, &lb.stipple, &lb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateLineWidth(GLfloat width)
{
    CRContext *g = crstate::setterContext("glLineWidth called in begin/end");
    if (!g)
        return;
    if (!(width > 0.0f))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glLineWidth called with size <= 0.0: %f", static_cast<double>(width));
        return;
    }
    g->line.width = width;
    crstate::markChanged(g, lineBits().width, lineBits().dirty);
}

extern "C" void crStateLineStipple(GLint factor, GLushort pattern)
{
    CRContext *g = crstate::setterContext("glLineStipple called in begin/end");
    if (!g)
        return;
    g->line.repeat = factor < 1 ? 1 : factor > 256 ? 256 : factor;
    g->line.pattern = pattern;
    crstate::markChanged(g, lineBits().stipple, lineBits().dirty);
}
