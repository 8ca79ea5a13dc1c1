// The fog group: colour, index, density (negative stored as 0), start, end, mode, and the
// distance-mode and coordinate-source parameters of their extensions.
#include "state_internal.h"

#include <initializer_list>

namespace {

CRFogBits &fogBits()
{
    return crstate::g_stateBits->fog;
}

} // namespace

extern "C" void crStateFogInit(CRContext *ctx)
{
    CRFogState *f = &ctx->fog;
    CRFogBits &fb = fogBits();
    f->color[0] = f->color[1] = f->color[2] = f->color[3] = 0.0f;
    f->index = 0;
    f->density = 1.0f;
    f->start = 0.0f;
    f->end = 1.0f;
    f->mode = GL_EXP;
    f->enable = GL_FALSE;
    f->fogDistanceMode = GL_EYE_PLANE_ABSOLUTE_NV;
    f->fogCoordinateSource = GL_FRAGMENT_DEPTH_EXT;
    for (CRBitVector *b : { &fb.color, &fb.density, &fb.end, &fb.start, &fb.mode, &fb.index, &fb.enable,
                            &fb.fogDistanceMode, &fb.fogCoordinateSource, &fb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateFogfv(GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::setterContext("glFogfv called in Begin/End");
    if (!g)
        return;
    CRFogState &f = g->fog;
    CRFogBits &fb = fogBits();
    CRBitVector *vector;
    switch (pname)
    {
        case GL_FOG_INDEX:
            f.index = crstate::truncateToInt(params[0]);
            vector = &fb.index;
            break;
        case GL_FOG_DENSITY:
            f.density = params[0] < 0.0f ? 0.0f : params[0];
            vector = &fb.density;
            break;
        case GL_FOG_START:
            f.start = params[0];
            vector = &fb.start;
            break;
        case GL_FOG_END:
            f.end = params[0];
            vector = &fb.end;
            break;
        case GL_FOG_MODE:
        {
            GLint const m = crstate::truncateToInt(params[0]);
            if (m != GL_EXP && m != GL_EXP2 && m != GL_LINEAR)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid param for glFog: %d", m);
                return;
            }
            f.mode = m;
            vector = &fb.mode;
            break;
        }
        case GL_FOG_COLOR:
            for (int i = 0; i < 4; i++)
                f.color[i] = params[i];
            vector = &fb.color;
            break;
        case GL_FOG_COORDINATE_SOURCE_EXT:
        {
            GLint const v = crstate::truncateToInt(params[0]);
            if (!g->extensions.EXT_fog_coord)
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid glFog Param: 0x%x", v);
                return;
            }
            if (v != GL_FOG_COORDINATE_EXT && v != GL_FRAGMENT_DEPTH_EXT)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "Fogfv: GL_FOG_COORDINATE_SOURCE_EXT called with illegal parameter: 0x%x", v);
                return;
            }
            f.fogCoordinateSource = static_cast<GLenum>(v);
            vector = &fb.fogCoordinateSource;
            break;
        }
        case GL_FOG_DISTANCE_MODE_NV:
        {
            // The message names the parameter, as for any other name this context refuses.
            if (!g->extensions.NV_fog_distance)
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid glFog Param: %d", pname);
                return;
            }
            GLfloat const v = params[0];
            if (v != 34139.0f && v != 9474.0f && v != 34140.0f)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "Fogfv: GL_FOG_DISTANCE_MODE_NV called with illegal parameter: 0x%x",
                              crstate::truncateToInt(v));
                return;
            }
            f.fogDistanceMode = static_cast<GLenum>(v);
            vector = &fb.fogDistanceMode;
            break;
        }
        default:
            CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid glFog Param: %d", pname);
            return;
    }
    crstate::markChanged(g, *vector, fb.dirty);
}

extern "C" void crStateFogf(GLenum pname, GLfloat param)
{
    crStateFogfv(pname, &param);
}

extern "C" void crStateFogi(GLenum pname, GLint param)
{
    GLfloat const f = static_cast<GLfloat>(param);
    crStateFogfv(pname, &f);
}

extern "C" void crStateFogiv(GLenum pname, const GLint *params)
{
    GLfloat f[4] = {};
    switch (pname)
    {
        case GL_FOG_INDEX:
        case GL_FOG_DENSITY:
        case GL_FOG_START:
        case GL_FOG_END:
        case GL_FOG_MODE:
        case GL_FOG_COORDINATE_SOURCE_EXT:
        case GL_FOG_DISTANCE_MODE_NV:
            f[0] = static_cast<GLfloat>(params[0]);
            break;
        case GL_FOG_COLOR:
            // Integer colours map 2147483647 to 1.0.
            for (int i = 0; i < 4; i++)
                f[i] = static_cast<GLfloat>(params[i]) * 4.656613e-10f;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid glFog Param: %d", pname);
            return;
    }
    crStateFogfv(pname, f);
}
