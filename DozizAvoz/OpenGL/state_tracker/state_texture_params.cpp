// Texture parameters of objects, the environment and coordinate generation of the active unit,
// and the level queries, all answered from the records without asking the host.
//
// The one-value forms (TexParameterf/i, TexEnvf/i, TexGend/f/i) carry a single value: a pname
// that needs four (border colour, environment colour, planes) is refused with GL_INVALID_ENUM,
// as OpenGL does, instead of reading past the value.
#include "state_internal.h"

#include <cstring>

namespace {

constexpr double kTexTwoTo31 = 2147483648.0;

/** A colour component as an integer query gives it: times 2^31, truncated and limited. */
GLint texColorToInt(GLfloat c)
{
    return crstate::truncateToInt(static_cast<double>(c) * kTexTwoTo31);
}

GLfloat texIntToColor(GLint c)
{
    return static_cast<GLfloat>(static_cast<double>(c) / kTexTwoTo31);
}

/** The parameter marks: the object, its per-unit vectors and the group. */
void texMarkParams(CRContext *g, CRTextureObject *tobj)
{
    crstate::markChanged(g, tobj->dirty);
    for (GLint u = 0; u < g->limits.maxTextureUnits; u++)
        crstate::markChanged(g, tobj->paramsBit[u]);
    crstate::markChanged(g, crstate::g_stateBits->texture.dirty);
}

void texMarkUnit(CRContext *g, CRBitVector (CRTextureBits::*vectors)[CR_MAX_TEXTURE_UNITS])
{
    CRTextureBits &tb = crstate::g_stateBits->texture;
    crstate::markChanged(g, (tb.*vectors)[g->texture.curTextureUnit]);
    crstate::markChanged(g, tb.dirty);
}

bool texWrapAccepted(CRContext *g, GLint e)
{
    return e == GL_CLAMP || e == GL_REPEAT || e == GL_CLAMP_TO_EDGE
        || (e == GL_CLAMP_TO_BORDER_ARB && g->extensions.ARB_texture_border_clamp)
        || (e == GL_MIRRORED_REPEAT_ARB && g->extensions.ARB_texture_mirrored_repeat);
}

CRTextureObject *texObjectOf(CRContext *g, GLenum target)
{
    CRTextureObject *tobj = nullptr;
    CRTextureImage *tl = nullptr;
    crStateTextureTargetLookup(g, target, 0, &tobj, &tl);
    return tobj;
}

/** The four coefficients and the mode of one generated coordinate of a unit. */
struct TexGenCoord
{
    GLfloat *obj;
    GLfloat *eye;
    GLenum *mode;
};

bool texGenCoordOf(CRTextureUnit &unit, GLenum coord, TexGenCoord *out)
{
    switch (coord)
    {
        case GL_S: *out = { unit.objSCoeff, unit.eyeSCoeff, &unit.gen[0] }; return true;
        case GL_T: *out = { unit.objTCoeff, unit.eyeTCoeff, &unit.gen[1] }; return true;
        case GL_R: *out = { unit.objRCoeff, unit.eyeRCoeff, &unit.gen[2] }; return true;
        case GL_Q: *out = { unit.objQCoeff, unit.eyeQCoeff, &unit.gen[3] }; return true;
        default: return false;
    }
}

bool texIsEnvCombineSource(CRContext *g, GLint e)
{
    if (g->extensions.ARB_texture_env_combine
        && (e == GL_TEXTURE || e == GL_CONSTANT_ARB || e == GL_PRIMARY_COLOR_ARB || e == GL_PREVIOUS_ARB))
        return true;
    return g->extensions.ARB_texture_env_crossbar && e >= GL_TEXTURE0_ARB
        && e < static_cast<GLint>(GL_TEXTURE0_ARB) + g->limits.maxTextureUnits;
}

bool texIsScale(GLfloat v)
{
    return v == 1.0f || v == 2.0f || v == 4.0f;
}

/** What the environment query answers, as floats; false when the pname is refused. */
bool texEnvValues(CRContext *g, GLenum target, GLenum pname, GLfloat *out, int *pCount, bool fInt)
{
    CRTextureUnit &unit = g->texture.unit[g->texture.curTextureUnit];
    const char *const pszForm = fInt ? "glGetTexEnviv" : "glGetTexEnvfv";
    *pCount = 1;
    if (target == GL_TEXTURE_FILTER_CONTROL_EXT)
    {
        if (!g->extensions.EXT_texture_lod_bias || pname != GL_TEXTURE_LOD_BIAS_EXT)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTexEnv");
            return false;
        }
        out[0] = unit.lodBias;
        return true;
    }
    if (target == GL_POINT_SPRITE_ARB)
    {
        if (!g->extensions.ARB_point_sprite || pname != GL_COORD_REPLACE_ARB)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTexEnv");
            return false;
        }
        out[0] = g->point.coordReplacement[g->texture.curTextureUnit] ? 1.0f : 0.0f;
        return true;
    }
    if (target != GL_TEXTURE_ENV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "%s: target != GL_TEXTURE_ENV: %d", pszForm, target);
        return false;
    }
    auto combined = [&](GLfloat value) {
        if (!g->extensions.ARB_texture_env_combine)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "%s(pname)", pszForm);
            return false;
        }
        out[0] = value;
        return true;
    };
    switch (pname)
    {
        case GL_TEXTURE_ENV_MODE:
            out[0] = static_cast<GLfloat>(unit.envMode);
            return true;
        case GL_TEXTURE_ENV_COLOR:
            for (int i = 0; i < 4; i++)
                out[i] = unit.envColor[i];
            *pCount = 4;
            return true;
        case GL_COMBINE_RGB_ARB: return combined(static_cast<GLfloat>(unit.combineModeRGB));
        case GL_COMBINE_ALPHA_ARB: return combined(static_cast<GLfloat>(unit.combineModeA));
        case GL_SOURCE0_RGB_ARB: case GL_SOURCE1_RGB_ARB: case GL_SOURCE2_RGB_ARB:
            return combined(static_cast<GLfloat>(unit.combineSourceRGB[pname - GL_SOURCE0_RGB_ARB]));
        case GL_SOURCE0_ALPHA_ARB: case GL_SOURCE1_ALPHA_ARB: case GL_SOURCE2_ALPHA_ARB:
            return combined(static_cast<GLfloat>(unit.combineSourceA[pname - GL_SOURCE0_ALPHA_ARB]));
        case GL_OPERAND0_RGB_ARB: case GL_OPERAND1_RGB_ARB: case GL_OPERAND2_RGB_ARB:
            return combined(static_cast<GLfloat>(unit.combineOperandRGB[pname - GL_OPERAND0_RGB_ARB]));
        case GL_OPERAND0_ALPHA_ARB: case GL_OPERAND1_ALPHA_ARB: case GL_OPERAND2_ALPHA_ARB:
            return combined(static_cast<GLfloat>(unit.combineOperandA[pname - GL_OPERAND0_ALPHA_ARB]));
        case GL_RGB_SCALE_ARB: return combined(unit.combineScaleRGB);
        case GL_ALPHA_SCALE: return combined(unit.combineScaleA);
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "%s: invalid pname: %d", pszForm, pname);
            return false;
    }
}

/** What the parameter query answers, as floats; false when refused. */
bool texParamValues(CRContext *g, GLenum target, GLenum pname, GLfloat *out, int *pCount, bool fInt)
{
    CRTextureObject *tobj = texObjectOf(g, target);
    if (!tobj)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, fInt ? "glGetTexParameteriv: invalid target: 0x%x"
                                             : "glGetTexParameterfv: invalid target: 0x%x", target);
        return false;
    }
    *pCount = 1;
    auto flagged = [&](bool fFlag, GLfloat value, const char *pszRefusal = "glGetTexParameter: invalid pname: 0x%x") {
        if (!fFlag)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, pszRefusal, pname);
            return false;
        }
        out[0] = value;
        return true;
    };
    const CRExtensionState &ext = g->extensions;
    switch (pname)
    {
        case GL_TEXTURE_BORDER_COLOR:
            for (int i = 0; i < 4; i++)
                out[i] = tobj->borderColor[i];
            *pCount = 4;
            return true;
        case GL_TEXTURE_MIN_FILTER: out[0] = static_cast<GLfloat>(tobj->minFilter); return true;
        case GL_TEXTURE_MAG_FILTER: out[0] = static_cast<GLfloat>(tobj->magFilter); return true;
        case GL_TEXTURE_WRAP_S: out[0] = static_cast<GLfloat>(tobj->wrapS); return true;
        case GL_TEXTURE_WRAP_T: out[0] = static_cast<GLfloat>(tobj->wrapT); return true;
        case GL_TEXTURE_WRAP_R: out[0] = static_cast<GLfloat>(tobj->wrapR); return true;
        case GL_TEXTURE_PRIORITY: out[0] = tobj->priority; return true;
        case GL_TEXTURE_MIN_LOD: out[0] = tobj->minLod; return true;
        case GL_TEXTURE_MAX_LOD: out[0] = tobj->maxLod; return true;
        case GL_TEXTURE_BASE_LEVEL: out[0] = static_cast<GLfloat>(tobj->baseLevel); return true;
        case GL_TEXTURE_MAX_LEVEL: out[0] = static_cast<GLfloat>(tobj->maxLevel); return true;
        case GL_TEXTURE_COMPARE_FAIL_VALUE_ARB: return flagged(ext.ARB_shadow_ambient, tobj->compareFailValue);
        case GL_GENERATE_MIPMAP_SGIS:
            return flagged(ext.SGIS_generate_mipmap, tobj->generateMipmap ? 1.0f : 0.0f);
        case GL_TEXTURE_MAX_ANISOTROPY_EXT:
            return flagged(ext.EXT_texture_filter_anisotropic, tobj->maxAnisotropy,
                           fInt ? "glGetTexParameter: invalid pname: 0x%x" : "glGetTexParameterfv: invalid pname: 0x%x");
        case GL_DEPTH_TEXTURE_MODE_ARB:
            return flagged(ext.ARB_depth_texture, static_cast<GLfloat>(tobj->depthMode));
        case GL_TEXTURE_COMPARE_MODE_ARB: return flagged(ext.ARB_shadow, static_cast<GLfloat>(tobj->compareMode));
        case GL_TEXTURE_COMPARE_FUNC_ARB: return flagged(ext.ARB_shadow, static_cast<GLfloat>(tobj->compareFunc));
        case GL_TEXTURE_RESIDENT:
            crWarning(fInt ? "glGetTexParameteriv GL_TEXTURE_RESIDENT is unimplemented"
                           : "glGetTexParameterfv GL_TEXTURE_RESIDENT is unimplemented");
            return false;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, fInt ? "glGetTexParameter: invalid pname: %d"
                                                 : "glGetTexParameterfv: invalid pname: %d", pname);
            return false;
    }
}

/** What the level query answers; false when refused. */
bool texLevelValue(CRContext *g, GLenum target, GLint level, GLenum pname, GLint *out, bool fInt)
{
    if (crstate::refusedInBeginEnd(g, fInt ? "glGetTexLevelParameteriv called in begin/end"
                                            : "glGetTexLevelParameterfv called in begin/end"))
        return false;
    if (level < 0 || level > g->texture.maxLevel)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, fInt ? "glGetTexLevelParameteriv: Invalid level: %d"
                                              : "glGetTexLevelParameterfv: Invalid level: %d", level);
        return false;
    }
    CRTextureObject *tobj = nullptr;
    CRTextureImage *tl = nullptr;
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    if (!tl)
    {
        if (fInt)
            CRSTATE_ERROR(GL_INVALID_ENUM, "GetTexLevelParameteriv: invalid target: 0x%x", target);
        else
            CRSTATE_ERROR(GL_INVALID_ENUM, "GetTexLevelParameterfv: invalid target: 0x%x or level %d", target, level);
        return false;
    }
    static const CRTextureComponentSizes s_none = {};
    const CRTextureComponentSizes &sizes = tl->componentSizes ? *tl->componentSizes : s_none;
    switch (pname)
    {
        case GL_TEXTURE_WIDTH: *out = tl->width; return true;
        case GL_TEXTURE_HEIGHT: *out = tl->height; return true;
        case GL_TEXTURE_DEPTH: *out = tl->depth; return true;
        case GL_TEXTURE_INTERNAL_FORMAT: *out = tl->internalFormat; return true;
        case GL_TEXTURE_BORDER: *out = tl->border; return true;
        case GL_TEXTURE_RED_SIZE: *out = sizes.redBits; return true;
        case GL_TEXTURE_GREEN_SIZE: *out = sizes.greenBits; return true;
        case GL_TEXTURE_BLUE_SIZE: *out = sizes.blueBits; return true;
        case GL_TEXTURE_ALPHA_SIZE: *out = sizes.alphaBits; return true;
        case GL_TEXTURE_LUMINANCE_SIZE: *out = sizes.luminanceBits; return true;
        case GL_TEXTURE_INTENSITY_SIZE: *out = sizes.intensityBits; return true;
        case GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB: *out = tl->bytes; return true;
        case GL_TEXTURE_COMPRESSED_ARB: *out = tl->compressed; return true;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, fInt ? "GetTexLevelParameteriv: invalid pname: 0x%x"
                                                 : "GetTexLevelParameterfv: invalid pname: 0x%x", pname);
            return false;
    }
}

/** What the generation query answers, as doubles; false when refused. */
bool texGenValues(CRContext *g, GLenum coord, GLenum pname, GLdouble *out, int *pCount, const char *pszForm)
{
    if (pname != GL_TEXTURE_GEN_MODE && pname != GL_OBJECT_PLANE && pname != GL_EYE_PLANE)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "%s called with bogus pname: %d",
                      strcmp(pszForm, "glGetTexGenfv") == 0 ? "glGetTexGenfv" : "glGetTexGen", pname);
        return false;
    }
    TexGenCoord c;
    if (!texGenCoordOf(g->texture.unit[g->texture.curTextureUnit], coord, &c))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "%s called with bogus coord: %d", pszForm, coord);
        return false;
    }
    if (pname == GL_TEXTURE_GEN_MODE)
    {
        out[0] = *c.mode;
        *pCount = 1;
        return true;
    }
    const GLfloat *plane = pname == GL_OBJECT_PLANE ? c.obj : c.eye;
    for (int i = 0; i < 4; i++)
        out[i] = plane[i];
    *pCount = 4;
    return true;
}

} // namespace

void crStateTextureTargetLookup(CRContext *g, GLenum target, GLint level, CRTextureObject **obj,
                                CRTextureImage **img)
{
    CRTextureState &t = g->texture;
    CRTextureUnit &unit = t.unit[t.curTextureUnit];
    CRTextureObject *tobj = nullptr;
    int face = 0;
    switch (target)
    {
        case GL_TEXTURE_1D: tobj = unit.currentTexture1D; break;
        case GL_TEXTURE_2D: tobj = unit.currentTexture2D; break;
        case GL_TEXTURE_3D: tobj = unit.currentTexture3D; break;
        case GL_PROXY_TEXTURE_1D: tobj = &t.proxy1D; break;
        case GL_PROXY_TEXTURE_2D: tobj = &t.proxy2D; break;
        case GL_PROXY_TEXTURE_3D: tobj = &t.proxy3D; break;
        case GL_TEXTURE_RECTANGLE_NV:
            if (g->extensions.NV_texture_rectangle)
                tobj = unit.currentTextureRect;
            break;
        case GL_PROXY_TEXTURE_RECTANGLE_NV:
            if (g->extensions.NV_texture_rectangle)
                tobj = &t.proxyRect;
            break;
        case GL_TEXTURE_CUBE_MAP_ARB:
            if (g->extensions.ARB_texture_cube_map)
                tobj = unit.currentTextureCubeMap;
            face = -1; // the object has no single face
            break;
        case GL_PROXY_TEXTURE_CUBE_MAP_ARB:
            if (g->extensions.ARB_texture_cube_map)
                tobj = &t.proxyCubeMap;
            break;
        case GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB:
        case GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB:
        case GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB: case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB:
            if (g->extensions.ARB_texture_cube_map)
                tobj = unit.currentTextureCubeMap;
            face = static_cast<int>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB);
            break;
        default:
            break;
    }
    *obj = tobj;
    *img = tobj && face >= 0 && level >= 0 && level < CR_MAX_MIPMAP_LEVELS && tobj->level[face]
         ? &tobj->level[face][level] : nullptr;
}

extern "C" void crStateTexParameterfv(GLenum target, GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "TexParameterfv called in Begin/End"))
        return;
    CRTextureObject *tobj = texObjectOf(g, target);
    if (!tobj)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "TexParamterfv(invalid target=0x%x)", target);
        return;
    }
    const CRExtensionState &ext = g->extensions;
    GLint const e = crstate::truncateToInt(params[0]);
    GLfloat const v = params[0];
    switch (pname)
    {
        case GL_TEXTURE_BORDER_COLOR:
            for (int i = 0; i < 4; i++)
                tobj->borderColor[i] = params[i];
            break;
        case GL_TEXTURE_MIN_FILTER:
            if (e != GL_NEAREST && e != GL_LINEAR && e != GL_NEAREST_MIPMAP_NEAREST && e != GL_LINEAR_MIPMAP_NEAREST
                && e != GL_NEAREST_MIPMAP_LINEAR && e != GL_LINEAR_MIPMAP_LINEAR)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "TexParamterfv: GL_TEXTURE_MIN_FILTER invalid param: %d", e);
                return;
            }
            tobj->minFilter = static_cast<GLenum>(e);
            break;
        case GL_TEXTURE_MAG_FILTER:
            if (e != GL_NEAREST && e != GL_LINEAR)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "TexParamterfv: GL_TEXTURE_MAG_FILTER invalid param: %d", e);
                return;
            }
            tobj->magFilter = static_cast<GLenum>(e);
            break;
        case GL_TEXTURE_WRAP_S:
        case GL_TEXTURE_WRAP_T:
        case GL_TEXTURE_WRAP_R:
        {
            static const char *const s_apszWrap[3] = { "TexParameterfv: GL_TEXTURE_WRAP_S invalid param: 0x%x",
                                                       "TexParameterfv: GL_TEXTURE_WRAP_T invalid param: 0x%x",
                                                       "TexParameterfv: GL_TEXTURE_WRAP_R invalid param: 0x%x" };
            int const which = pname == GL_TEXTURE_WRAP_S ? 0 : pname == GL_TEXTURE_WRAP_T ? 1 : 2;
            if (!texWrapAccepted(g, e))
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, s_apszWrap[which], e);
                return;
            }
            (which == 0 ? tobj->wrapS : which == 1 ? tobj->wrapT : tobj->wrapR) = static_cast<GLenum>(e);
            break;
        }
        case GL_TEXTURE_PRIORITY: tobj->priority = v; break;
        case GL_TEXTURE_MIN_LOD: tobj->minLod = v; break;
        case GL_TEXTURE_MAX_LOD: tobj->maxLod = v; break;
        case GL_TEXTURE_BASE_LEVEL:
            if (e < 0)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "TexParameterfv: GL_TEXTURE_BASE_LEVEL invalid param: 0x%x", e);
                return;
            }
            tobj->baseLevel = e;
            break;
        case GL_TEXTURE_MAX_LEVEL:
            if (e < 0)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "TexParameterfv: GL_TEXTURE_MAX_LEVEL invalid param: 0x%x", e);
                return;
            }
            tobj->maxLevel = e;
            break;
        case GL_TEXTURE_COMPARE_FAIL_VALUE_ARB:
            if (ext.ARB_shadow_ambient)
                tobj->compareFailValue = v;
            break;
        case GL_GENERATE_MIPMAP_SGIS:
            if (ext.SGIS_generate_mipmap)
                tobj->generateMipmap = v != 0.0f;
            break;
        case GL_TEXTURE_MAX_ANISOTROPY_EXT:
            if (ext.EXT_texture_filter_anisotropic)
            {
                if (!(v >= 1.0f))
                {
                    CRSTATE_ERROR(GL_INVALID_VALUE,
                                  "TexParameterfv: GL_TEXTURE_MAX_ANISOTROPY_EXT called with parameter less than 1: %f",
                                  static_cast<double>(v));
                    return;
                }
                tobj->maxAnisotropy = v > g->limits.maxTextureAnisotropy ? g->limits.maxTextureAnisotropy : v;
            }
            break;
        case GL_DEPTH_TEXTURE_MODE_ARB:
            if (ext.ARB_depth_texture)
            {
                if (v != static_cast<GLfloat>(GL_LUMINANCE) && v != static_cast<GLfloat>(GL_INTENSITY)
                    && v != static_cast<GLfloat>(GL_ALPHA))
                {
                    CRSTATE_ERROR(GL_INVALID_VALUE,
                                  "TexParameterfv: GL_DEPTH_TEXTURE_MODE_ARB called with invalid parameter: 0x%x", e);
                    return;
                }
                tobj->depthMode = static_cast<GLenum>(e);
            }
            break;
        case GL_TEXTURE_COMPARE_MODE_ARB:
            if (ext.ARB_shadow)
            {
                if (v != static_cast<GLfloat>(GL_NONE) && v != static_cast<GLfloat>(GL_COMPARE_R_TO_TEXTURE_ARB))
                {
                    CRSTATE_ERROR(GL_INVALID_VALUE,
                                  "TexParameterfv: GL_TEXTURE_COMPARE_MODE_ARB called with invalid parameter: 0x%x", e);
                    return;
                }
                tobj->compareMode = static_cast<GLenum>(e);
            }
            break;
        case GL_TEXTURE_COMPARE_FUNC_ARB:
            if (ext.ARB_shadow)
            {
                if (v == static_cast<GLfloat>(GL_LEQUAL) || v == static_cast<GLfloat>(GL_GEQUAL))
                    tobj->compareFunc = static_cast<GLenum>(e);
            }
            else if (ext.EXT_shadow_funcs)
            {
                for (GLenum f : { GL_LEQUAL, GL_GEQUAL, GL_LESS, GL_GREATER, GL_ALWAYS, GL_NEVER })
                    if (v == static_cast<GLfloat>(f))
                        tobj->compareFunc = f;
            }
            else
            {
                CRSTATE_ERROR(GL_INVALID_VALUE,
                              "TexParameterfv: GL_TEXTURE_COMPARE_FUNC_ARB called with invalid parameter: 0x%x", e);
                return;
            }
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "TexParamterfv: Invalid pname: %d", pname);
            return;
    }
    texMarkParams(g, tobj);
}

extern "C" void crStateTexParameteriv(GLenum target, GLenum pname, const GLint *params)
{
    GLfloat values[4];
    switch (pname)
    {
        case GL_TEXTURE_BORDER_COLOR:
            for (int i = 0; i < 4; i++)
                values[i] = texIntToColor(params[i]);
            break;
        case GL_TEXTURE_MIN_FILTER: case GL_TEXTURE_MAG_FILTER: case GL_TEXTURE_WRAP_S: case GL_TEXTURE_WRAP_T:
        case GL_TEXTURE_PRIORITY: case GL_TEXTURE_WRAP_R: case GL_TEXTURE_MIN_LOD: case GL_TEXTURE_MAX_LOD:
        case GL_TEXTURE_BASE_LEVEL: case GL_TEXTURE_MAX_LEVEL: case GL_GENERATE_MIPMAP_SGIS:
        case GL_TEXTURE_MAX_ANISOTROPY_EXT: case GL_DEPTH_TEXTURE_MODE_ARB: case GL_TEXTURE_COMPARE_MODE_ARB:
        case GL_TEXTURE_COMPARE_FUNC_ARB:
            values[0] = static_cast<GLfloat>(params[0]);
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "TexParamteriv: Invalid pname: %d", pname);
            return;
    }
    crStateTexParameterfv(target, pname, values);
}

extern "C" void crStateTexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    if (pname == GL_TEXTURE_BORDER_COLOR)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexParameter: GL_TEXTURE_BORDER_COLOR takes four values");
        return;
    }
    crStateTexParameterfv(target, pname, &param);
}

extern "C" void crStateTexParameteri(GLenum target, GLenum pname, GLint param)
{
    crStateTexParameterf(target, pname, static_cast<GLfloat>(param));
}

extern "C" void crStateGetTexParameterfv(GLenum target, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexParameterfv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (texParamValues(g, target, pname, values, &count, false))
        for (int i = 0; i < count; i++)
            params[i] = values[i];
}

extern "C" void crStateGetTexParameteriv(GLenum target, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexParameter called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (!texParamValues(g, target, pname, values, &count, true))
        return;
    if (pname == GL_TEXTURE_BORDER_COLOR)
        for (int i = 0; i < 4; i++)
            params[i] = texColorToInt(values[i]);
    else
        params[0] = crstate::truncateToInt(values[0]); // enums and levels are exact as floats
}

extern "C" void crStateGetTexLevelParameterfv(GLenum target, GLint level, GLenum pname, GLfloat *params)
{
    GLint value;
    if (texLevelValue(crstate::currentContext(), target, level, pname, &value, false))
        *params = static_cast<GLfloat>(value);
}

extern "C" void crStateGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint *params)
{
    GLint value;
    if (texLevelValue(crstate::currentContext(), target, level, pname, &value, true))
        *params = value;
}

extern "C" void crStateTexEnvfv(GLenum target, GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "glTexEnvfv called in begin/end"))
        return;
    CRTextureUnit &unit = g->texture.unit[g->texture.curTextureUnit];
    const CRExtensionState &ext = g->extensions;

    if (target == GL_TEXTURE_FILTER_CONTROL_EXT)
    {
        if (!ext.EXT_texture_lod_bias || pname != GL_TEXTURE_LOD_BIAS_EXT)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnv");
            return;
        }
        unit.lodBias = params[0];
        texMarkUnit(g, &CRTextureBits::envBit);
        return;
    }
    if (target == GL_POINT_SPRITE_ARB)
    {
        if (!ext.ARB_point_sprite || pname != GL_COORD_REPLACE_ARB)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnv");
            return;
        }
        // The flag belongs to the point group; no texture vector is marked.
        GLuint const u = g->texture.curTextureUnit;
        g->point.coordReplacement[u] = params[0] != 0.0f;
        crstate::markChanged(g, crstate::g_stateBits->point.coordReplacement[u], crstate::g_stateBits->point.dirty);
        return;
    }
    if (target != GL_TEXTURE_ENV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv: target != GL_TEXTURE_ENV: %d", target);
        return;
    }

    GLint const e = crstate::truncateToInt(params[0]);
    bool const fCombine = ext.ARB_texture_env_combine;
    switch (pname)
    {
        case GL_TEXTURE_ENV_MODE:
            if (e != GL_MODULATE && e != GL_DECAL && e != GL_BLEND && e != GL_ADD && e != GL_REPLACE
                && e != GL_COMBINE_ARB)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv: invalid param: %f", static_cast<double>(params[0]));
                return;
            }
            unit.envMode = static_cast<GLenum>(e);
            break;
        case GL_TEXTURE_ENV_COLOR:
            for (int i = 0; i < 4; i++)
                unit.envColor[i] = params[i] < 0.0f ? 0.0f : params[i] > 1.0f ? 1.0f : params[i];
            break;
        case GL_COMBINE_RGB_ARB:
        case GL_COMBINE_ALPHA_ARB:
        {
            bool fOk = fCombine
                    && (e == GL_REPLACE || e == GL_MODULATE || e == GL_ADD || e == GL_ADD_SIGNED_ARB
                        || e == GL_INTERPOLATE_ARB || e == GL_SUBTRACT_ARB);
            if (pname == GL_COMBINE_RGB_ARB)
            {
                fOk = fOk || (ext.ARB_texture_env_dot3
                              && (e == GL_DOT3_RGB_ARB || e == GL_DOT3_RGBA_ARB || e == GL_DOT3_RGB_EXT
                                  || e == GL_DOT3_RGBA_EXT));
                if (!fOk)
                {
                    CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv(param=0x%x", e);
                    return;
                }
                unit.combineModeRGB = static_cast<GLenum>(e);
            }
            else
            {
                if (!fOk)
                {
                    CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv");
                    return;
                }
                unit.combineModeA = static_cast<GLenum>(e);
            }
            break;
        }
        case GL_SOURCE0_RGB_ARB: case GL_SOURCE1_RGB_ARB: case GL_SOURCE2_RGB_ARB:
        case GL_SOURCE0_ALPHA_ARB: case GL_SOURCE1_ALPHA_ARB: case GL_SOURCE2_ALPHA_ARB:
            if (!texIsEnvCombineSource(g, e))
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv");
                return;
            }
            if (pname <= GL_SOURCE2_RGB_ARB)
                unit.combineSourceRGB[pname - GL_SOURCE0_RGB_ARB] = static_cast<GLenum>(e);
            else
                unit.combineSourceA[pname - GL_SOURCE0_ALPHA_ARB] = static_cast<GLenum>(e);
            break;
        case GL_OPERAND0_RGB_ARB: case GL_OPERAND1_RGB_ARB: case GL_OPERAND2_RGB_ARB:
            if (!fCombine || (e != GL_SRC_COLOR && e != GL_ONE_MINUS_SRC_COLOR && e != GL_SRC_ALPHA
                              && e != GL_ONE_MINUS_SRC_ALPHA))
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv");
                return;
            }
            unit.combineOperandRGB[pname - GL_OPERAND0_RGB_ARB] = static_cast<GLenum>(e);
            break;
        case GL_OPERAND0_ALPHA_ARB: case GL_OPERAND1_ALPHA_ARB: case GL_OPERAND2_ALPHA_ARB:
            if (!fCombine || (e != GL_SRC_ALPHA && e != GL_ONE_MINUS_SRC_ALPHA))
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv(param=0x%x)", e);
                return;
            }
            unit.combineOperandA[pname - GL_OPERAND0_ALPHA_ARB] = static_cast<GLenum>(e);
            break;
        case GL_RGB_SCALE_ARB:
        case GL_ALPHA_SCALE:
            if (!fCombine || !texIsScale(params[0]))
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "glTexEnvfv");
                return;
            }
            (pname == GL_RGB_SCALE_ARB ? unit.combineScaleRGB : unit.combineScaleA) = params[0];
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv: invalid pname: %d", pname);
            return;
    }
    texMarkUnit(g, &CRTextureBits::envBit);
}

extern "C" void crStateTexEnviv(GLenum target, GLenum pname, const GLint *params)
{
    GLfloat values[4];
    switch (pname)
    {
        case GL_TEXTURE_ENV_COLOR:
            for (int i = 0; i < 4; i++)
                values[i] = texIntToColor(params[i]);
            break;
        case GL_ALPHA_SCALE: case GL_TEXTURE_ENV_MODE: case GL_COMBINE_RGB_ARB: case GL_COMBINE_ALPHA_ARB:
        case GL_RGB_SCALE_ARB: case GL_SOURCE0_RGB_ARB: case GL_SOURCE1_RGB_ARB: case GL_SOURCE2_RGB_ARB:
        case GL_SOURCE0_ALPHA_ARB: case GL_SOURCE1_ALPHA_ARB: case GL_SOURCE2_ALPHA_ARB: case GL_OPERAND0_RGB_ARB:
        case GL_OPERAND1_RGB_ARB: case GL_OPERAND2_RGB_ARB: case GL_OPERAND0_ALPHA_ARB: case GL_OPERAND1_ALPHA_ARB:
        case GL_OPERAND2_ALPHA_ARB: case GL_TEXTURE_LOD_BIAS_EXT: case GL_COORD_REPLACE_ARB:
            values[0] = static_cast<GLfloat>(params[0]);
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnvfv: invalid pname: %d", pname);
            return;
    }
    crStateTexEnvfv(target, pname, values);
}

extern "C" void crStateTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    if (pname == GL_TEXTURE_ENV_COLOR)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexEnv: GL_TEXTURE_ENV_COLOR takes four values");
        return;
    }
    crStateTexEnvfv(target, pname, &param);
}

extern "C" void crStateTexEnvi(GLenum target, GLenum pname, GLint param)
{
    crStateTexEnvf(target, pname, static_cast<GLfloat>(param));
}

extern "C" void crStateGetTexEnvfv(GLenum target, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexEnvfv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (texEnvValues(g, target, pname, values, &count, false))
        for (int i = 0; i < count; i++)
            params[i] = values[i];
}

extern "C" void crStateGetTexEnviv(GLenum target, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexEnviv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (!texEnvValues(g, target, pname, values, &count, true))
        return;
    if (pname == GL_TEXTURE_ENV_COLOR && target == GL_TEXTURE_ENV)
        for (int i = 0; i < 4; i++)
            params[i] = texColorToInt(values[i]);
    else
        params[0] = crstate::truncateToInt(values[0]);
}

extern "C" void crStateTexGendv(GLenum coord, GLenum pname, const GLdouble *params)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "glTexGen called in begin/end"))
        return;
    TexGenCoord c;
    if (!texGenCoordOf(g->texture.unit[g->texture.curTextureUnit], coord, &c))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexGen called with bogus coord: %d", coord);
        return;
    }
    switch (pname)
    {
        case GL_TEXTURE_GEN_MODE:
        {
            GLint const mode = crstate::truncateToInt(params[0]);
            bool const fOk = mode == GL_OBJECT_LINEAR || mode == GL_EYE_LINEAR || mode == GL_SPHERE_MAP
                          || (g->extensions.ARB_texture_cube_map
                              && (mode == GL_NORMAL_MAP_ARB || mode == GL_REFLECTION_MAP_ARB));
            if (!fOk)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, coord == GL_S || coord == GL_T ? "glTexGendv called with bad param: %lf"
                                                                              : "glTexGen called with bad param: %lf",
                              params[0]);
                return;
            }
            *c.mode = static_cast<GLenum>(mode);
            texMarkUnit(g, &CRTextureBits::genMode);
            return;
        }
        case GL_OBJECT_PLANE:
            for (int i = 0; i < 4; i++)
                c.obj[i] = static_cast<GLfloat>(params[i]);
            texMarkUnit(g, &CRTextureBits::objGen);
            return;
        case GL_EYE_PLANE:
        {
            GLfloat plane[4];
            for (int i = 0; i < 4; i++)
                plane[i] = static_cast<GLfloat>(params[i]);
            CRMatrix inv;
            crMatrixInvertTranspose(&inv, &crstate::modelviewTop(g));
            crMatrixTransformPointf(&inv, plane);
            for (int i = 0; i < 4; i++)
                c.eye[i] = plane[i];
            texMarkUnit(g, &CRTextureBits::eyeGen);
            return;
        }
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, coord == GL_S ? "glTexGendv called with bogus pname: %d"
                                                         : "glTexGen called with bogus pname: %d", pname);
            return;
    }
}

extern "C" void crStateTexGenfv(GLenum coord, GLenum pname, const GLfloat *params)
{
    GLdouble values[4];
    int const count = pname == GL_TEXTURE_GEN_MODE ? 1 : pname == GL_OBJECT_PLANE || pname == GL_EYE_PLANE ? 4 : 0;
    if (!count)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexGen called with bogus pname: %d", pname);
        return;
    }
    for (int i = 0; i < count; i++)
        values[i] = params[i];
    crStateTexGendv(coord, pname, values);
}

extern "C" void crStateTexGeniv(GLenum coord, GLenum pname, const GLint *params)
{
    GLdouble values[4];
    int const count = pname == GL_TEXTURE_GEN_MODE ? 1 : pname == GL_OBJECT_PLANE || pname == GL_EYE_PLANE ? 4 : 0;
    if (!count)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexGen called with bogus pname: %d", pname);
        return;
    }
    for (int i = 0; i < count; i++)
        values[i] = params[i];
    crStateTexGendv(coord, pname, values);
}

extern "C" void crStateTexGend(GLenum coord, GLenum pname, GLdouble param)
{
    // Only the mode is a single value.
    if (pname != GL_TEXTURE_GEN_MODE)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexGen called with bogus pname: %d", pname);
        return;
    }
    crStateTexGendv(coord, pname, &param);
}

extern "C" void crStateTexGenf(GLenum coord, GLenum pname, GLfloat param)
{
    crStateTexGend(coord, pname, param);
}

extern "C" void crStateTexGeni(GLenum coord, GLenum pname, GLint param)
{
    crStateTexGend(coord, pname, param);
}

extern "C" void crStateGetTexGendv(GLenum coord, GLenum pname, GLdouble *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexGen called in begin/end"))
        return;
    GLdouble values[4];
    int count = 0;
    if (texGenValues(g, coord, pname, values, &count, "glGetTexGen"))
        for (int i = 0; i < count; i++)
            params[i] = values[i];
}

extern "C" void crStateGetTexGenfv(GLenum coord, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexGenfv called in begin/end"))
        return;
    GLdouble values[4];
    int count = 0;
    if (texGenValues(g, coord, pname, values, &count, "glGetTexGenfv"))
        for (int i = 0; i < count; i++)
            params[i] = static_cast<GLfloat>(values[i]);
}

extern "C" void crStateGetTexGeniv(GLenum coord, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexGeniv called in begin/end"))
        return;
    GLdouble values[4];
    int count = 0;
    if (texGenValues(g, coord, pname, values, &count, "glGetTexGeniv"))
        for (int i = 0; i < count; i++)
            params[i] = crstate::truncateToInt(values[i]);
}
