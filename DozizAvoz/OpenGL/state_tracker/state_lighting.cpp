// Lighting: shading model, colour material, light model, materials and the eight lights, with
// their checks and the local answers of glGetLight and glGetMaterial.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstring>

namespace {

constexpr double kLightTwoTo31 = 2147483648.0;

CRLightingBits &lightBits()
{
    return crstate::g_stateBits->lighting;
}

void lightCopy4(GLfloat *dst, const GLfloat *src)
{
    memcpy(dst, src, 4 * sizeof(GLfloat));
}

void lightSet4(GLfloat *dst, GLfloat a, GLfloat b, GLfloat c, GLfloat d)
{
    dst[0] = a;
    dst[1] = b;
    dst[2] = c;
    dst[3] = d;
}

/** A setter's preamble: Begin/End refused, then the pending flush callback. */
CRContext *lightSetterContext(const char *pszInBeginEnd, crstate::CallSite where = crstate::CallSite::here())
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd, where))
        return nullptr;
    crstate::flush(g);
    return g;
}

void lightMark(CRContext *g, CRBitVector CRLightingBits::*item)
{
    crstate::markChanged(g, lightBits().*item);
    crstate::markChanged(g, lightBits().dirty);
}

/** Integer colours as the integer setters take them: times 2^-31. */
void lightIntsToColor(const GLint *in, GLfloat *out)
{
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<GLfloat>(in[i] / kLightTwoTo31);
}

/** A colour as the integer getters give it: times 2147483647, truncated. */
GLint lightColorToInt(GLfloat c)
{
    return crstate::truncateToInt(static_cast<double>(c) * 2147483647.0);
}

/** The light a GL_LIGHTi names, or null after recording the error. */
CRLight *lightOf(CRContext *g, GLenum light, const char *pszRefusal)
{
    GLuint const i = light - GL_LIGHT0;
    if (i >= static_cast<GLuint>(g->limits.maxLights) || i >= CR_MAX_LIGHTS)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, pszRefusal, light);
        return nullptr;
    }
    return &g->lighting.light[i];
}

/** Values in a light query, as floats; false when refused. */
bool lightValues(CRContext *g, GLenum light, GLenum pname, GLfloat *out, int *pCount)
{
    CRLight *lt = lightOf(g, light, "glGetLight: invalid light specified: 0x%x");
    if (!lt)
        return false;
    *pCount = 1;
    switch (pname)
    {
        case GL_AMBIENT: lightCopy4(out, lt->ambient); *pCount = 4; return true;
        case GL_DIFFUSE: lightCopy4(out, lt->diffuse); *pCount = 4; return true;
        case GL_SPECULAR: lightCopy4(out, lt->specular); *pCount = 4; return true;
        case GL_POSITION: lightCopy4(out, lt->position); *pCount = 4; return true;
        case GL_SPOT_DIRECTION: lightCopy4(out, lt->spotDirection); *pCount = 3; return true;
        case GL_SPOT_EXPONENT: out[0] = lt->spotExponent; return true;
        case GL_SPOT_CUTOFF: out[0] = lt->spotCutoff; return true;
        case GL_CONSTANT_ATTENUATION: out[0] = lt->constantAttenuation; return true;
        case GL_LINEAR_ATTENUATION: out[0] = lt->linearAttenuation; return true;
        case GL_QUADRATIC_ATTENUATION: out[0] = lt->quadraticAttenuation; return true;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glGetLight: invalid pname: 0x%x", pname);
            return false;
    }
}

/** Values of a material query, as floats; false when refused. */
bool lightMaterialValues(CRContext *g, GLenum face, GLenum pname, GLfloat *out, int *pCount, bool fInt)
{
    if (face != GL_FRONT && face != GL_BACK)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, fInt ? "glGetMaterialiv: bad face: 0x%x" : "glGetMaterialfv: bad face: 0x%x",
                      face);
        return false;
    }
    const CRLightingState &l = g->lighting;
    int const f = face == GL_FRONT ? 0 : 1;
    *pCount = 4;
    switch (pname)
    {
        case GL_AMBIENT: lightCopy4(out, l.ambient[f]); return true;
        case GL_DIFFUSE: lightCopy4(out, l.diffuse[f]); return true;
        case GL_SPECULAR: lightCopy4(out, l.specular[f]); return true;
        case GL_EMISSION: lightCopy4(out, l.emission[f]); return true;
        case GL_SHININESS: out[0] = l.shininess[f]; *pCount = 1; return true;
        case GL_COLOR_INDEXES:
            for (int i = 0; i < 3; i++)
                out[i] = static_cast<GLfloat>(l.indexes[f][i]);
            *pCount = 3;
            return true;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, fInt ? "glGetMaterialiv: bad pname: 0x%x" : "glGetMaterialfv: bad pname: 0x%x",
                          pname);
            return false;
    }
}

bool lightIsColorPname(GLenum pname)
{
    return pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_SPECULAR || pname == GL_EMISSION
        || pname == GL_AMBIENT_AND_DIFFUSE;
}

} // namespace

extern "C" void crStateLightingInitBits(CRLightingBits *l)
{
    l->light = static_cast<CRLightBits *>(crCalloc(CR_MAX_LIGHTS * sizeof(CRLightBits)));
}

extern "C" void crStateLightingDestroyBits(CRLightingBits *l)
{
    crFree(l->light);
    l->light = nullptr;
}

extern "C" void crStateLightingInit(CRContext *ctx)
{
    CRLightingState &l = ctx->lighting;
    CRLightingBits &lb = lightBits();
    l.lighting = GL_FALSE;
    l.colorMaterial = GL_FALSE;
    l.shadeModel = GL_SMOOTH;
    l.colorMaterialMode = GL_AMBIENT_AND_DIFFUSE;
    l.colorMaterialFace = GL_FRONT_AND_BACK;
    for (int f = 0; f < 2; f++)
    {
        lightSet4(l.ambient[f], 0.2f, 0.2f, 0.2f, 1.0f);
        lightSet4(l.diffuse[f], 0.8f, 0.8f, 0.8f, 1.0f);
        lightSet4(l.specular[f], 0.0f, 0.0f, 0.0f, 1.0f);
        lightSet4(l.emission[f], 0.0f, 0.0f, 0.0f, 1.0f);
        l.shininess[f] = 0.0f;
        l.indexes[f][0] = 0;
        l.indexes[f][1] = 1;
        l.indexes[f][2] = 1;
    }
    lightSet4(l.lightModelAmbient, 0.2f, 0.2f, 0.2f, 1.0f);
    l.lightModelLocalViewer = GL_FALSE;
    l.lightModelTwoSide = GL_FALSE;
    l.lightModelColorControlEXT = GL_SINGLE_COLOR;
    l.colorSumEXT = GL_FALSE;
    l.light = static_cast<CRLight *>(crCalloc(CR_MAX_LIGHTS * sizeof(CRLight)));
    for (int i = 0; i < CR_MAX_LIGHTS; i++)
    {
        CRLight &lt = l.light[i];
        GLfloat const one = i == 0 ? 1.0f : 0.0f;
        lt.enable = GL_FALSE;
        lightSet4(lt.ambient, 0.0f, 0.0f, 0.0f, 1.0f);
        lightSet4(lt.diffuse, one, one, one, 1.0f);
        lightSet4(lt.specular, one, one, one, 1.0f);
        lightSet4(lt.position, 0.0f, 0.0f, 1.0f, 0.0f);
        lightSet4(lt.objPosition, 0.0f, 0.0f, 1.0f, 0.0f);
        lt.constantAttenuation = 1.0f;
        lt.linearAttenuation = 0.0f;
        lt.quadraticAttenuation = 0.0f;
        lightSet4(lt.spotDirection, 0.0f, 0.0f, -1.0f, 0.0f);
        lt.spotExponent = 0.0f;
        lt.spotCutoff = 180.0f;

        CRLightBits &b = lb.light[i];
        for (CRBitVector *v : { &b.enable, &b.ambient, &b.diffuse, &b.specular, &b.position, &b.spot,
                                &b.attenuation, &b.dirty })
            crBitOrIn(*v, ctx->bitID);
    }
    for (CRBitVector *v : { &lb.enable, &lb.colorMaterial, &lb.shadeModel, &lb.material, &lb.lightModel, &lb.dirty })
        crBitOrIn(*v, ctx->bitID);
}

extern "C" void crStateLightingDestroy(CRContext *ctx)
{
    crFree(ctx->lighting.light);
    ctx->lighting.light = nullptr;
}

extern "C" void crStateShadeModel(GLenum mode)
{
    CRContext *g = lightSetterContext("ShadeModel called in begin/end");
    if (!g)
        return;
    if (mode != GL_SMOOTH && mode != GL_FLAT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "ShadeModel: Bogus mode 0x%x", mode);
        return;
    }
    g->lighting.shadeModel = mode;
    lightMark(g, &CRLightingBits::shadeModel);
}

extern "C" void crStateColorMaterial(GLenum face, GLenum mode)
{
    CRContext *g = lightSetterContext("ColorMaterial called in begin/end");
    if (!g)
        return;
    if (face != GL_FRONT && face != GL_BACK && face != GL_FRONT_AND_BACK)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "ColorMaterial: Bogus face &d");
        return;
    }
    if (mode != GL_AMBIENT && mode != GL_DIFFUSE && mode != GL_SPECULAR && mode != GL_EMISSION
        && mode != GL_AMBIENT_AND_DIFFUSE)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "ColorMaterial: Bogus mode &d");
        return;
    }
    g->lighting.colorMaterialFace = face;
    g->lighting.colorMaterialMode = mode;
    lightMark(g, &CRLightingBits::colorMaterial);
}

extern "C" void crStateLightModelfv(GLenum pname, const GLfloat *params)
{
    CRContext *g = lightSetterContext("LightModelfv called in begin/end");
    if (!g)
        return;
    CRLightingState &l = g->lighting;
    switch (pname)
    {
        case GL_LIGHT_MODEL_LOCAL_VIEWER: l.lightModelLocalViewer = params[0] != 0.0f; break;
        case GL_LIGHT_MODEL_TWO_SIDE: l.lightModelTwoSide = params[0] != 0.0f; break;
        case GL_LIGHT_MODEL_AMBIENT: lightCopy4(l.lightModelAmbient, params); break;
        case GL_LIGHT_MODEL_COLOR_CONTROL_EXT:
            if (params[0] != static_cast<GLfloat>(GL_SEPARATE_SPECULAR_COLOR_EXT)
                && params[0] != static_cast<GLfloat>(GL_SINGLE_COLOR_EXT))
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "LightModel: Invalid param for LIGHT_MODEL_COLOR_CONTROL: 0x%x",
                              crstate::truncateToInt(params[0]));
                return;
            }
            l.lightModelColorControlEXT = static_cast<GLenum>(crstate::truncateToInt(params[0]));
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "LightModelfv: Invalid pname: 0x%x", pname);
            return;
    }
    lightMark(g, &CRLightingBits::lightModel);
}

extern "C" void crStateLightModelf(GLenum pname, GLfloat param)
{
    // The ambient colour takes four values: one cannot carry it.
    if (pname == GL_LIGHT_MODEL_AMBIENT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "LightModelf: Invalid pname: 0x%x", pname);
        return;
    }
    crStateLightModelfv(pname, &param);
}

extern "C" void crStateLightModeli(GLenum pname, GLint param)
{
    crStateLightModelf(pname, static_cast<GLfloat>(param));
}

extern "C" void crStateLightModeliv(GLenum pname, const GLint *params)
{
    GLfloat values[4];
    switch (pname)
    {
        case GL_LIGHT_MODEL_AMBIENT:
            lightIntsToColor(params, values);
            break;
        case GL_LIGHT_MODEL_LOCAL_VIEWER: case GL_LIGHT_MODEL_TWO_SIDE: case GL_LIGHT_MODEL_COLOR_CONTROL_EXT:
            values[0] = static_cast<GLfloat>(params[0]);
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "LightModeliv: Invalid pname: 0x%x", pname);
            return;
    }
    crStateLightModelfv(pname, values);
}

extern "C" void crStateLightfv(GLenum light, GLenum pname, const GLfloat *params)
{
    CRContext *g = lightSetterContext("glLightfv called in begin/end");
    if (!g)
        return;
    CRLight *lt = lightOf(g, light, "glLight: invalid light specified: 0x%x");
    if (!lt)
        return;
    CRLightBits &lb = lightBits().light[light - GL_LIGHT0];
    CRBitVector *item;
    switch (pname)
    {
        case GL_AMBIENT: lightCopy4(lt->ambient, params); item = &lb.ambient; break;
        case GL_DIFFUSE: lightCopy4(lt->diffuse, params); item = &lb.diffuse; break;
        case GL_SPECULAR: lightCopy4(lt->specular, params); item = &lb.specular; break;
        case GL_POSITION:
            lightCopy4(lt->objPosition, params);
            lightCopy4(lt->position, params);
            crMatrixTransformPointf(&crstate::modelviewTop(g), lt->position);
            item = &lb.position;
            break;
        case GL_SPOT_DIRECTION:
        {
            GLfloat v[4] = { params[0], params[1], params[2], 0.0f };
            const GLfloat *p = lt->objPosition;
            if (p[3] != 0.0f)
                v[3] = -(p[0] * v[0] + p[1] * v[1] + p[2] * v[2]) / p[3];
            CRMatrix inv;
            crMatrixInvertTranspose(&inv, &crstate::modelviewTop(g));
            crMatrixTransformPointf(&inv, v);
            lightCopy4(lt->spotDirection, v);
            item = &lb.spot;
            break;
        }
        case GL_SPOT_EXPONENT:
            if (!(params[0] >= 0.0f && params[0] <= 180.0f))
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "glLight: spot exponent out of range: %f", static_cast<double>(params[0]));
                return;
            }
            lt->spotExponent = params[0];
            item = &lb.spot;
            break;
        case GL_SPOT_CUTOFF:
            if (!((params[0] >= 0.0f && params[0] <= 90.0f) || params[0] == 180.0f))
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "glLight: spot cutoff out of range: %f", static_cast<double>(params[0]));
                return;
            }
            lt->spotCutoff = params[0];
            item = &lb.spot;
            break;
        case GL_CONSTANT_ATTENUATION:
        case GL_LINEAR_ATTENUATION:
        case GL_QUADRATIC_ATTENUATION:
        {
            static const char *const s_apszNegative[3] = { "glLight: constant Attenuation negative: %f",
                                                           "glLight: linear Attenuation negative: %f",
                                                           "glLight: quadratic Attenuation negative: %f" };
            int const which = static_cast<int>(pname - GL_CONSTANT_ATTENUATION);
            if (params[0] < 0.0f)
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, s_apszNegative[which], static_cast<double>(params[0]));
                return;
            }
            (which == 0 ? lt->constantAttenuation : which == 1 ? lt->linearAttenuation : lt->quadraticAttenuation)
                = params[0];
            item = &lb.attenuation;
            break;
        }
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glLight: invalid pname: 0x%x", pname);
            return;
    }
    crstate::markChanged(g, *item);
    crstate::markChanged(g, lb.dirty);
    crstate::markChanged(g, lightBits().dirty);
}

extern "C" void crStateLightf(GLenum light, GLenum pname, GLfloat param)
{
    switch (pname)
    {
        case GL_SPOT_EXPONENT: case GL_SPOT_CUTOFF: case GL_CONSTANT_ATTENUATION: case GL_LINEAR_ATTENUATION:
        case GL_QUADRATIC_ATTENUATION:
            crStateLightfv(light, pname, &param);
            return;
        default:
            // Colours, position and direction take several values: one cannot carry them.
            CRSTATE_ERROR(GL_INVALID_ENUM, "glLight: invalid pname: 0x%x", pname);
            return;
    }
}

extern "C" void crStateLighti(GLenum light, GLenum pname, GLint param)
{
    crStateLightf(light, pname, static_cast<GLfloat>(param));
}

extern "C" void crStateLightiv(GLenum light, GLenum pname, const GLint *params)
{
    GLfloat values[4] = {};
    switch (pname)
    {
        case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR:
            lightIntsToColor(params, values);
            break;
        case GL_POSITION:
            for (int i = 0; i < 4; i++)
                values[i] = static_cast<GLfloat>(params[i]);
            break;
        case GL_SPOT_DIRECTION:
            for (int i = 0; i < 3; i++)
                values[i] = static_cast<GLfloat>(params[i]);
            break;
        case GL_SPOT_EXPONENT: case GL_SPOT_CUTOFF: case GL_CONSTANT_ATTENUATION: case GL_LINEAR_ATTENUATION:
        case GL_QUADRATIC_ATTENUATION:
            values[0] = static_cast<GLfloat>(params[0]);
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glLight: invalid pname: 0x%x", pname);
            return;
    }
    crStateLightfv(light, pname, values);
}

extern "C" void crStateMaterialfv(GLenum face, GLenum pname, const GLfloat *params)
{
    // Material calls are legal between Begin and End; the flush callback runs only outside.
    CRContext *g = crstate::currentContext();
    if (!g->current.insideBeginEnd)
        crstate::flush(g);
    switch (pname)
    {
        case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR: case GL_EMISSION: case GL_AMBIENT_AND_DIFFUSE:
        case GL_COLOR_INDEXES:
            break;
        case GL_SHININESS:
            if (!(params[0] >= 0.0f && params[0] <= 180.0f))
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "glMaterialfv: param out of range: %f", static_cast<double>(params[0]));
                return;
            }
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glMaterialfv: bad pname: 0x%x", pname);
            return;
    }
    if (face != GL_FRONT && face != GL_BACK && face != GL_FRONT_AND_BACK)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glMaterialfv: bad face: 0x%x", face);
        return;
    }
    CRLightingState &l = g->lighting;
    for (int f = 0; f < 2; f++)
    {
        if ((f == 0 && face == GL_BACK) || (f == 1 && face == GL_FRONT))
            continue;
        switch (pname)
        {
            case GL_AMBIENT: lightCopy4(l.ambient[f], params); break;
            case GL_DIFFUSE: lightCopy4(l.diffuse[f], params); break;
            case GL_AMBIENT_AND_DIFFUSE:
                lightCopy4(l.ambient[f], params);
                lightCopy4(l.diffuse[f], params);
                break;
            case GL_SPECULAR: lightCopy4(l.specular[f], params); break;
            case GL_EMISSION: lightCopy4(l.emission[f], params); break;
            case GL_SHININESS: l.shininess[f] = params[0]; break;
            default: // GL_COLOR_INDEXES
                for (int i = 0; i < 3; i++)
                    l.indexes[f][i] = crstate::truncateToInt(params[i]);
                break;
        }
    }
    lightMark(g, &CRLightingBits::material);
}

extern "C" void crStateMaterialf(GLenum face, GLenum pname, GLfloat param)
{
    if (pname != GL_SHININESS)
    {
        // Only the shininess is a single value.
        CRSTATE_ERROR(GL_INVALID_ENUM, "glMaterialf: bad pname: 0x%x", pname);
        return;
    }
    crStateMaterialfv(face, pname, &param);
}

extern "C" void crStateMateriali(GLenum face, GLenum pname, GLint param)
{
    crStateMaterialf(face, pname, static_cast<GLfloat>(param));
}

extern "C" void crStateMaterialiv(GLenum face, GLenum pname, const GLint *params)
{
    GLfloat values[4] = {};
    if (lightIsColorPname(pname))
        lightIntsToColor(params, values);
    else if (pname == GL_SHININESS)
        values[0] = static_cast<GLfloat>(params[0]);
    else if (pname == GL_COLOR_INDEXES)
        for (int i = 0; i < 3; i++)
            values[i] = static_cast<GLfloat>(params[i]);
    else
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glMaterialiv: bad pname: 0x%x", pname);
        return;
    }
    crStateMaterialfv(face, pname, values);
}

extern "C" void crStateGetLightfv(GLenum light, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetLightfv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (lightValues(g, light, pname, values, &count))
        memcpy(params, values, static_cast<size_t>(count) * sizeof(GLfloat));
}

extern "C" void crStateGetLightiv(GLenum light, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetLightiv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (!lightValues(g, light, pname, values, &count))
        return;
    bool const fColor = pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_SPECULAR;
    for (int i = 0; i < count; i++)
        params[i] = fColor ? lightColorToInt(values[i]) : crstate::truncateToInt(values[i]);
}

extern "C" void crStateGetMaterialfv(GLenum face, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetMaterialfv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (lightMaterialValues(g, face, pname, values, &count, false))
        memcpy(params, values, static_cast<size_t>(count) * sizeof(GLfloat));
}

extern "C" void crStateGetMaterialiv(GLenum face, GLenum pname, GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetMaterialiv called in begin/end"))
        return;
    GLfloat values[4];
    int count = 0;
    if (!lightMaterialValues(g, face, pname, values, &count, true))
        return;
    for (int i = 0; i < count; i++)
        params[i] = lightIsColorPname(pname) ? lightColorToInt(values[i]) : crstate::truncateToInt(values[i]);
}

extern "C" void crStateColorMaterialRecover(void)
{
    CRContext *g = crstate::currentContext();
    if (!g->lighting.colorMaterial)
        return;
    // The tracked colour becomes the material's for good: no flush is owed for it.
    g->flush_func = nullptr;
    crStateMaterialfv(g->lighting.colorMaterialFace, g->lighting.colorMaterialMode,
                      g->current.vertexAttrib[CR_ATTRIB_COLOR0]);
}
