// The polygon group: culling, front face, fill modes, offset and the 32 x 32 stipple pattern.
#include "state_internal.h"

#include <cstring>
#include <initializer_list>

namespace {

CRPolygonBits &polyBits()
{
    return crstate::g_stateBits->polygon;
}

} // namespace

extern "C" void crStatePolygonInit(CRContext *ctx)
{
    CRPolygonState *p = &ctx->polygon;
    CRPolygonBits &pb = polyBits();
    p->polygonSmooth = p->polygonOffsetFill = p->polygonOffsetLine = p->polygonOffsetPoint = GL_FALSE;
    p->polygonStipple = p->cullFace = GL_FALSE;
    p->offsetFactor = p->offsetUnits = 0.0f;
    p->cullFaceMode = GL_BACK;
    p->frontFace = GL_CCW;
    p->frontMode = p->backMode = GL_FILL;
    // All bits set lets every fragment through, so enabling the stipple without a pattern of one's
    // own changes nothing on screen.
    memset(p->stipple, 0xFF, sizeof(p->stipple));
    // A fresh context marks every vector of the group, so each part is compared at least once.
    for (CRBitVector *b : { &pb.enable, &pb.offset, &pb.mode, &pb.stipple, &pb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateCullFace(GLenum mode)
{
    CRContext *g = crstate::setterContext("glCullFace called in begin/end");
    if (!g)
        return;
    if (mode != GL_FRONT && mode != GL_BACK && mode != GL_FRONT_AND_BACK)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glCullFace called with bogus mode: 0x%x", mode);
        return;
    }
    // Cull mode, front face and both fill modes share the one mode vector.
    g->polygon.cullFaceMode = mode;
    crstate::markChanged(g, polyBits().mode, polyBits().dirty);
}

extern "C" void crStateFrontFace(GLenum mode)
{
    CRContext *g = crstate::setterContext("glFrontFace called in begin/end");
    if (!g)
        return;
    if (mode != GL_CW && mode != GL_CCW)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glFrontFace called with bogus mode: 0x%x", mode);
        return;
    }
    g->polygon.frontFace = mode;
    crstate::markChanged(g, polyBits().mode, polyBits().dirty);
}

extern "C" void crStatePolygonMode(GLenum face, GLenum mode)
{
    CRContext *g = crstate::setterContext("glPolygonMode called in begin/end");
    if (!g)
        return;
    // Checked ahead of the face. When both are wrong the error code is the same and only the
    // message tells which was met first.
    if (mode != GL_POINT && mode != GL_LINE && mode != GL_FILL)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glPolygonMode called with bogus mode: 0x%x", mode);
        return;
    }
    switch (face)
    {
        case GL_FRONT: g->polygon.frontMode = mode; break;
        case GL_BACK: g->polygon.backMode = mode; break;
        case GL_FRONT_AND_BACK: g->polygon.frontMode = g->polygon.backMode = mode; break;
        default:
            // Leaves before markChanged; nothing has been stored at this point.
            CRSTATE_ERROR(GL_INVALID_ENUM, "glPolygonMode called with bogus face: 0x%x", face);
            return;
    }
    crstate::markChanged(g, polyBits().mode, polyBits().dirty);
}

extern "C" void crStatePolygonOffset(GLfloat factor, GLfloat units)
{
    CRContext *g = crstate::setterContext("glPolygonOffset called in begin/end");
    if (!g)
        return;
    // Any values are taken, as OpenGL allows negative offsets, which pull polygons towards the
    // viewer.
    g->polygon.offsetFactor = factor;
    g->polygon.offsetUnits = units;
    crstate::markChanged(g, polyBits().offset, polyBits().dirty);
}

extern "C" void crStatePolygonStipple(const GLubyte *pattern)
{
    CRContext *g = crstate::setterContext("glPolygonStipple called in begin/end");
    if (!g)
        return;
    bool const fUnpackBuffer = crStateIsBufferBound(GL_PIXEL_UNPACK_BUFFER_ARB);
    // A null pattern is legal with an unpack buffer bound, where it means offset 0; without one
    // there is nothing to read.
    if (!pattern && !fUnpackBuffer)
    {
        // Error code 0: the call leaves no recorded error behind.
        CRSTATE_ERROR(GL_NO_ERROR, "Void pointer passed to PolygonStipple");
        return;
    }
    // With an unpack buffer bound the argument is an offset into it, which is not read here.
    if (!fUnpackBuffer)
        memcpy(g->polygon.stipple, pattern, sizeof(g->polygon.stipple));
    // Marked in both cases, including the one where the stored pattern was left alone because the
    // data lies in the buffer.
    crstate::markChanged(g, polyBits().stipple, polyBits().dirty);
}

extern "C" void crStateGetPolygonStipple(GLubyte *pattern)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetPolygonStipple called in begin/end"))
        return;
    // Copies the whole stored pattern, so the caller's buffer must hold sizeof(stipple) bytes.
    memcpy(pattern, g->polygon.stipple, sizeof(g->polygon.stipple));
}
