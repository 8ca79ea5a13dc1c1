// The point group: size, the point parameters and point sprites.
//
// The one-value forms refuse GL_POINT_DISTANCE_ATTENUATION_ARB with GL_INVALID_ENUM, as OpenGL
// does: the parameter takes three values and they carry only one.
#include "state_internal.h"

#include <initializer_list>

namespace {

CRPointBits &pointBits()
{
    return crstate::g_stateBits->point;
}

/** The one-value forms: a vector parameter is refused rather than read past its one value. */
bool pointSingleRefused(GLenum pname)
{
    // Without this test crStatePointParameterfvARB would read three floats from the address of a
    // single one.
    if (pname != GL_POINT_DISTANCE_ATTENUATION_ARB)
        return false;
    CRSTATE_ERROR(GL_INVALID_ENUM, "glPointParameterfvARB invalid enum: %f", static_cast<double>(pname));
    return true;
}

} // namespace

extern "C" void crStatePointInit(CRContext *ctx)
{
    CRPointState *p = &ctx->point;
    CRPointBits &pb = pointBits();
    p->pointSmooth = GL_FALSE;
    p->pointSize = 1.0f;
    p->minSize = 0.0f;
    p->maxSize = 64.0f;
    p->fadeThresholdSize = 1.0f;
    // With factors 1, 0, 0 the OpenGL attenuation is 1 / sqrt(1 + 0*d + 0*d*d) = 1, so distance
    // does not change the point size.
    p->distanceAttenuation[0] = 1.0f;
    p->distanceAttenuation[1] = p->distanceAttenuation[2] = 0.0f;
    p->pointSprite = GL_FALSE;
    // Coordinate replacement has one vector per texture unit, so these are marked here and not in
    // the list below.
    for (int u = 0; u < CR_MAX_TEXTURE_UNITS; u++)
    {
        p->coordReplacement[u] = GL_FALSE;
        crBitOrIn(pb.coordReplacement[u], ctx->bitID);
    }
    for (CRBitVector *b : { &pb.enableSmooth, &pb.size, &pb.minSize, &pb.maxSize, &pb.fadeThresholdSize,
                            &pb.distanceAttenuation, &pb.enableSprite, &pb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStatePointSize(GLfloat size)
{
    CRContext *g = crstate::setterContext("glPointSize called in begin/end");
    if (!g)
        return;
    // Written as a negated comparison so that NaN is refused too; size <= 0.0f would be false for
    // it.
    if (!(size > 0.0f))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glPointSize called with size <= 0.0: %f", static_cast<double>(size));
        return;
    }
    g->point.pointSize = size;
    crstate::markChanged(g, pointBits().size, pointBits().dirty);
}

extern "C" void crStatePointParameterfvARB(GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::setterContext("glPointParameterfvARB called in begin/end");
    if (!g)
        return;
    CRPointState &p = g->point;
    CRPointBits &pb = pointBits();
    // The two pointers encode the case: both set for a single value, only vector for the
    // attenuation, neither for an unknown name.
    GLfloat *target = nullptr;
    CRBitVector *vector = nullptr;
    switch (pname)
    {
        case GL_POINT_SIZE_MIN_ARB: target = &p.minSize, vector = &pb.minSize; break;
        case GL_POINT_SIZE_MAX_ARB: target = &p.maxSize, vector = &pb.maxSize; break;
        case GL_POINT_FADE_THRESHOLD_SIZE_ARB: target = &p.fadeThresholdSize, vector = &pb.fadeThresholdSize; break;
        case GL_POINT_DISTANCE_ATTENUATION_ARB: vector = &pb.distanceAttenuation; break;
        default: break;
    }
    // Without the extension a known name gets the same error as an unknown one.
    if (!vector || !g->extensions.ARB_point_parameters)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glPointParameterfvARB invalid enum: %f", static_cast<double>(pname));
        return;
    }
    if (target)
    {
        // The three single values may not be negative; the attenuation factors are stored
        // unchecked.
        if (params[0] < 0.0f)
        {
            CRSTATE_ERROR(GL_INVALID_VALUE, "glPointParameterfvARB invalid value: %f", static_cast<double>(params[0]));
            return;
        }
        *target = params[0];
    }
    else
        for (int i = 0; i < 3; i++)
            p.distanceAttenuation[i] = params[i];
    crstate::markChanged(g, *vector, pb.dirty);
}

extern "C" void crStatePointParameterfARB(GLenum pname, GLfloat param)
{
    // The Begin/End test stands first, so inside Begin/End the name is not examined. The context
    // it returns is not needed, since the call below fetches it again.
    if (!crstate::setterContext("glPointParameterfARB called in begin/end") || pointSingleRefused(pname))
        return;
    crStatePointParameterfvARB(pname, &param);
}

extern "C" void crStatePointParameteri(GLenum pname, GLint param)
{
    // The Begin/End test is left to crStatePointParameterfvARB, which runs it for the names that
    // get past here.
    if (pointSingleRefused(pname))
        return;
    GLfloat const f = static_cast<GLfloat>(param);
    crStatePointParameterfvARB(pname, &f);
}

extern "C" void crStatePointParameteriv(GLenum pname, const GLint *params)
{
    // Reads only as many integers as the name carries: a caller passing a single value need not
    // own three.
    int const count = pname == GL_POINT_DISTANCE_ATTENUATION_ARB ? 3 : 1;
    GLfloat f[3] = {};
    for (int i = 0; i < count; i++)
        f[i] = static_cast<GLfloat>(params[i]);
    crStatePointParameterfvARB(pname, f);
}
