// The server attribute stack: glPushAttrib saves, per attribute bit, the items of the groups
// that bit covers; glPopAttrib restores the latest copy and marks what it restored, so that the
// difference and switch of those groups bring the other contexts to the restored values.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstring>

namespace {

constexpr GLint kAttribEvalSizes[GLEVAL_TOT] = { 4, 1, 3, 1, 2, 3, 4, 3, 4 };

/** The five texture targets of a unit in the order of CRAttribTextureUnit::binding. */
constexpr GLenum kAttribTextureTargets[CR_ATTRIB_TEXTURE_TARGETS] = {
    GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_RECTANGLE_NV,
};

CRTextureObject *&attribUnitBinding(CRTextureUnit &u, int t)
{
    switch (t)
    {
        case 0: return u.currentTexture1D;
        case 1: return u.currentTexture2D;
        case 2: return u.currentTexture3D;
        case 3: return u.currentTextureCubeMap;
        default: return u.currentTextureRect;
    }
}

template <class T, size_t N>
void attribCopy(T (&to)[N], const T (&from)[N])
{
    memcpy(to, from, sizeof(to));
}

/** The entry the next push of a category fills; its depth grows by one. */
template <class Entry>
Entry &attribPushEntry(CRAttribStack<Entry> &s)
{
    return s.entry[s.depth++];
}

GLfloat *attribCopyCoeff(const GLfloat *coeff, size_t count)
{
    auto *copy = static_cast<GLfloat *>(crCalloc(static_cast<unsigned>(count * sizeof(GLfloat))));
    if (coeff)
        memcpy(copy, coeff, count * sizeof(GLfloat));
    return copy;
}

// ---- push ---------------------------------------------------------------------------------

void attribSaveEnables(CRContext *g, CRAttribEnableEntry &e)
{
    const CRLimitsState &lim = g->limits;
    if (!e.clip)
        e.clip = static_cast<GLboolean *>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(GLboolean)));
    if (!e.light)
        e.light = static_cast<GLboolean *>(crCalloc(CR_MAX_LIGHTS * sizeof(GLboolean)));
    for (int i = 0; i < lim.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
        e.clip[i] = g->transform.clipEnable[i];
    for (int i = 0; i < lim.maxLights && i < CR_MAX_LIGHTS; i++)
        e.light[i] = g->lighting.light[i].enable;
    e.alphaTest = g->buffer.alphaTest;
    e.autoNormal = g->evaluator.autoNormal;
    e.blend = g->buffer.blend;
    e.colorMaterial = g->lighting.colorMaterial;
    e.cullFace = g->polygon.cullFace;
    e.depthTest = g->buffer.depthTest;
    e.dither = g->buffer.dither;
    e.fog = g->fog.enable;
    e.lighting = g->lighting.lighting;
    e.lineSmooth = g->line.lineSmooth;
    e.lineStipple = g->line.lineStipple;
    e.logicOp = g->buffer.logicOp;
    e.indexLogicOp = g->buffer.indexLogicOp;
    attribCopy(e.map1, g->evaluator.enable1D);
    attribCopy(e.map2, g->evaluator.enable2D);
    e.normalize = g->transform.normalize;
    e.pointSmooth = g->point.pointSmooth;
    e.pointSprite = g->point.pointSprite;
    attribCopy(e.coordReplacement, g->point.coordReplacement);
    e.polygonOffsetLine = g->polygon.polygonOffsetLine;
    e.polygonOffsetFill = g->polygon.polygonOffsetFill;
    e.polygonOffsetPoint = g->polygon.polygonOffsetPoint;
    e.polygonSmooth = g->polygon.polygonSmooth;
    e.polygonStipple = g->polygon.polygonStipple;
    e.rescaleNormal = g->transform.rescaleNormal;
    e.scissorTest = g->viewport.scissorTest;
    e.stencilTest = g->stencil.stencilTest;
    for (int u = 0; u < lim.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        const CRTextureUnit &tu = g->texture.unit[u];
        e.texture1D[u] = tu.enabled1D;
        e.texture2D[u] = tu.enabled2D;
        e.texture3D[u] = tu.enabled3D;
        e.textureCubeMap[u] = tu.enabledCubeMap;
        e.textureRect[u] = tu.enabledRect;
        attribCopy(e.textureGen[u], tu.textureGen);
    }
}

void attribSaveEval(CRContext *g, CRAttribEvalEntry &e)
{
    const CREvaluatorState &ev = g->evaluator;
    attribCopy(e.enable1D, ev.enable1D);
    attribCopy(e.enable2D, ev.enable2D);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        e.eval1D[i] = ev.eval1D[i];
        e.eval1D[i].coeff = attribCopyCoeff(ev.eval1D[i].coeff,
                                            static_cast<size_t>(kAttribEvalSizes[i] * ev.eval1D[i].order));
        e.eval2D[i] = ev.eval2D[i];
        e.eval2D[i].coeff = attribCopyCoeff(
            ev.eval2D[i].coeff,
            static_cast<size_t>(kAttribEvalSizes[i] * ev.eval2D[i].uorder * ev.eval2D[i].vorder));
    }
    e.autoNormal = ev.autoNormal;
    e.un1D = ev.un1D;
    e.u11D = ev.u11D;
    e.u21D = ev.u21D;
    e.un2D = ev.un2D;
    e.vn2D = ev.vn2D;
    e.u12D = ev.u12D;
    e.u22D = ev.u22D;
    e.v12D = ev.v12D;
    e.v22D = ev.v22D;
}

void attribSaveLighting(CRContext *g, CRAttribLightingEntry &e)
{
    const CRLightingState &l = g->lighting;
    e.lighting = l.lighting;
    e.colorMaterial = l.colorMaterial;
    e.shadeModel = l.shadeModel;
    e.colorMaterialMode = l.colorMaterialMode;
    e.colorMaterialFace = l.colorMaterialFace;
    attribCopy(e.ambient, l.ambient);
    attribCopy(e.diffuse, l.diffuse);
    attribCopy(e.specular, l.specular);
    attribCopy(e.emission, l.emission);
    attribCopy(e.shininess, l.shininess);
    attribCopy(e.indexes, l.indexes);
    attribCopy(e.lightModelAmbient, l.lightModelAmbient);
    e.lightModelLocalViewer = l.lightModelLocalViewer;
    e.lightModelTwoSide = l.lightModelTwoSide;
    e.lightModelColorControlEXT = l.lightModelColorControlEXT;
    if (!e.light)
        e.light = static_cast<CRLight *>(crCalloc(CR_MAX_LIGHTS * sizeof(CRLight)));
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
        e.light[i] = l.light[i];
}

void attribSaveTexture(CRContext *g, CRAttribTextureEntry &e)
{
    e.curTextureUnit = g->texture.curTextureUnit;
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        CRAttribTextureUnit &s = e.unit[u];
        s.enabled1D = tu.enabled1D;
        s.enabled2D = tu.enabled2D;
        s.enabled3D = tu.enabled3D;
        s.enabledCubeMap = tu.enabledCubeMap;
        s.envMode = tu.envMode;
        attribCopy(s.envColor, tu.envColor);
        attribCopy(s.textureGen, tu.textureGen);
        attribCopy(s.objSCoeff, tu.objSCoeff);
        attribCopy(s.objTCoeff, tu.objTCoeff);
        attribCopy(s.objRCoeff, tu.objRCoeff);
        attribCopy(s.objQCoeff, tu.objQCoeff);
        attribCopy(s.eyeSCoeff, tu.eyeSCoeff);
        attribCopy(s.eyeTCoeff, tu.eyeTCoeff);
        attribCopy(s.eyeRCoeff, tu.eyeRCoeff);
        attribCopy(s.eyeQCoeff, tu.eyeQCoeff);
        attribCopy(s.gen, tu.gen);
        for (int t = 0; t < CR_ATTRIB_TEXTURE_TARGETS; t++)
        {
            const CRTextureObject *o = attribUnitBinding(tu, t);
            CRAttribTextureObject &b = s.binding[t];
            b.id = o->id;
            b.hwid = o->hwid;
            attribCopy(b.borderColor, o->borderColor);
            b.minFilter = o->minFilter;
            b.magFilter = o->magFilter;
            b.wrapS = o->wrapS;
            b.wrapT = o->wrapT;
            b.wrapR = o->wrapR;
            b.priority = o->priority;
            b.minLod = o->minLod;
            b.maxLod = o->maxLod;
            b.baseLevel = o->baseLevel;
            b.maxLevel = o->maxLevel;
            b.maxAnisotropy = o->maxAnisotropy;
        }
    }
}

void attribSaveTransform(CRContext *g, CRAttribTransformEntry &e)
{
    const CRTransformState &t = g->transform;
    e.matrixMode = t.matrixMode;
    if (!e.clipEnable)
    {
        e.clipEnable = static_cast<GLboolean *>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(GLboolean)));
        e.clipPlane = static_cast<GLdouble(*)[4]>(crCalloc(CR_MAX_CLIP_PLANES * 4 * sizeof(GLdouble)));
    }
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
    {
        e.clipEnable[i] = t.clipEnable[i];
        memcpy(e.clipPlane[i], t.clipPlane[i], sizeof(e.clipPlane[i]));
    }
    e.normalize = t.normalize;
    e.rescaleNormal = t.rescaleNormal;
}

void attribPush(CRContext *g, CRAttribState &a, GLbitfield mask)
{
    const CRBufferState &b = g->buffer;
    if (mask & GL_ACCUM_BUFFER_BIT)
        attribCopy(attribPushEntry(a.accumBuffer).accumClearValue, b.accumClearValue);
    if (mask & GL_COLOR_BUFFER_BIT)
    {
        CRAttribColorBufferEntry &e = attribPushEntry(a.colorBuffer);
        e.blend = b.blend;
        e.alphaTest = b.alphaTest;
        e.logicOp = b.logicOp;
        e.indexLogicOp = b.indexLogicOp;
        e.dither = b.dither;
        e.alphaTestFunc = b.alphaTestFunc;
        e.alphaTestRef = b.alphaTestRef;
        e.blendSrcRGB = b.blendSrcRGB;
        e.blendDstRGB = b.blendDstRGB;
        e.blendSrcA = b.blendSrcA;
        e.blendDstA = b.blendDstA;
        attribCopy(e.blendColor, b.blendColor);
        e.blendEquation = b.blendEquation;
        e.logicOpMode = b.logicOpMode;
        e.drawBuffer = b.drawBuffer;
        e.indexWriteMask = b.indexWriteMask;
        attribCopy(e.colorWriteMask, b.colorWriteMask);
        attribCopy(e.colorClearValue, b.colorClearValue);
        e.indexClearValue = b.indexClearValue;
    }
    if (mask & GL_CURRENT_BIT)
    {
        CRAttribCurrentEntry &e = attribPushEntry(a.current);
        const CRCurrentState &c = g->current;
        e.rasterPosValid = c.rasterPosValid;
        attribCopy(e.vertexAttrib, c.vertexAttrib);
        attribCopy(e.rasterPosAttrib, c.rasterPosAttrib);
        e.edgeFlag = c.edgeFlag;
        e.colorIndex = c.colorIndex;
    }
    if (mask & GL_DEPTH_BUFFER_BIT)
    {
        CRAttribDepthEntry &e = attribPushEntry(a.depthBuffer);
        e.depthTest = b.depthTest;
        e.depthMask = b.depthMask;
        e.depthFunc = b.depthFunc;
        e.depthClearValue = b.depthClearValue;
    }
    if (mask & GL_ENABLE_BIT)
        attribSaveEnables(g, attribPushEntry(a.enable));
    if (mask & GL_EVAL_BIT)
        attribSaveEval(g, attribPushEntry(a.eval));
    if (mask & GL_FOG_BIT)
    {
        CRAttribFogEntry &e = attribPushEntry(a.fog);
        const CRFogState &f = g->fog;
        attribCopy(e.color, f.color);
        e.index = f.index;
        e.density = f.density;
        e.start = f.start;
        e.end = f.end;
        e.mode = f.mode;
        e.enable = f.enable;
    }
    if (mask & GL_HINT_BIT)
    {
        CRAttribHintEntry &e = attribPushEntry(a.hint);
        const CRHintState &h = g->hint;
        e.perspectiveCorrection = h.perspectiveCorrection;
        e.pointSmooth = h.pointSmooth;
        e.lineSmooth = h.lineSmooth;
        e.polygonSmooth = h.polygonSmooth;
        e.fog = h.fog;
        e.clipVolumeClipping = h.clipVolumeClipping;
        e.textureCompression = h.textureCompression;
        e.generateMipmap = h.generateMipmap;
    }
    if (mask & GL_LIGHTING_BIT)
        attribSaveLighting(g, attribPushEntry(a.lighting));
    if (mask & GL_LINE_BIT)
    {
        CRAttribLineEntry &e = attribPushEntry(a.line);
        e.lineSmooth = g->line.lineSmooth;
        e.lineStipple = g->line.lineStipple;
        e.width = g->line.width;
        e.pattern = g->line.pattern;
        e.repeat = g->line.repeat;
    }
    if (mask & GL_LIST_BIT)
        attribPushEntry(a.list).base = g->lists.base;
    if (mask & GL_PIXEL_MODE_BIT)
    {
        CRAttribPixelModeEntry &e = attribPushEntry(a.pixelMode);
        const CRPixelState &p = g->pixel;
        e.mapColor = p.mapColor;
        e.mapStencil = p.mapStencil;
        e.indexShift = p.indexShift;
        e.indexOffset = p.indexOffset;
        attribCopy(e.scale, p.scale);
        e.depthScale = p.depthScale;
        attribCopy(e.bias, p.bias);
        e.depthBias = p.depthBias;
        e.xZoom = p.xZoom;
        e.yZoom = p.yZoom;
        e.readBuffer = b.readBuffer;
    }
    if (mask & GL_POINT_BIT)
    {
        CRAttribPointEntry &e = attribPushEntry(a.point);
        e.pointSmooth = g->point.pointSmooth;
        e.pointSize = g->point.pointSize;
        e.pointSprite = g->point.pointSprite;
        attribCopy(e.coordReplacement, g->point.coordReplacement);
    }
    if (mask & GL_POLYGON_BIT)
    {
        CRAttribPolygonEntry &e = attribPushEntry(a.polygon);
        const CRPolygonState &p = g->polygon;
        e.polygonSmooth = p.polygonSmooth;
        e.polygonOffsetFill = p.polygonOffsetFill;
        e.polygonOffsetLine = p.polygonOffsetLine;
        e.polygonOffsetPoint = p.polygonOffsetPoint;
        e.polygonStipple = p.polygonStipple;
        e.cullFace = p.cullFace;
        e.offsetFactor = p.offsetFactor;
        e.offsetUnits = p.offsetUnits;
        e.cullFaceMode = p.cullFaceMode;
        e.frontFace = p.frontFace;
        e.frontMode = p.frontMode;
        e.backMode = p.backMode;
    }
    if (mask & GL_POLYGON_STIPPLE_BIT)
        attribCopy(attribPushEntry(a.polygonStipple).stipple, g->polygon.stipple);
    if (mask & GL_SCISSOR_BIT)
    {
        CRAttribScissorEntry &e = attribPushEntry(a.scissor);
        const CRViewportState &v = g->viewport;
        e.scissorTest = v.scissorTest;
        e.scissorX = v.scissorX;
        e.scissorY = v.scissorY;
        e.scissorW = v.scissorW;
        e.scissorH = v.scissorH;
    }
    if (mask & GL_STENCIL_BUFFER_BIT)
    {
        CRAttribStencilEntry &e = attribPushEntry(a.stencil);
        const CRStencilState &s = g->stencil;
        e.stencilTest = s.stencilTest;
        e.func = s.func;
        e.mask = s.mask;
        e.ref = s.ref;
        e.fail = s.fail;
        e.passDepthFail = s.passDepthFail;
        e.passDepthPass = s.passDepthPass;
        e.clearValue = s.clearValue;
        e.writeMask = s.writeMask;
    }
    if (mask & GL_TEXTURE_BIT)
        attribSaveTexture(g, attribPushEntry(a.texture));
    if (mask & GL_TRANSFORM_BIT)
        attribSaveTransform(g, attribPushEntry(a.transform));
    if (mask & GL_VIEWPORT_BIT)
    {
        CRAttribViewportEntry &e = attribPushEntry(a.viewport);
        const CRViewportState &v = g->viewport;
        e.viewportX = v.viewportX;
        e.viewportY = v.viewportY;
        e.viewportW = v.viewportW;
        e.viewportH = v.viewportH;
        e.nearClip = v.nearClip;
        e.farClip = v.farClip;
    }
}

// ---- pop ----------------------------------------------------------------------------------

/** Restores from the top entry of one category, or reports its empty stack. */
class AttribRestorer
{
public:
    AttribRestorer(CRContext *g, CRStateBits *sb) : m_g(g), m_sb(sb) {}

    template <class Entry>
    const Entry *take(CRAttribStack<Entry> &s, const char *pszWord)
    {
        if (s.depth == 0)
        {
            CRSTATE_ERROR(GL_STACK_UNDERFLOW, "glPopAttrib called with an empty %s stack!", pszWord);
            return nullptr;
        }
        return &s.entry[--s.depth];
    }

    void mark(CRBitVector &v) { crBitMark(v, m_g->negBitID); }
    template <class... V>
    void mark(CRBitVector &v, V &...rest)
    {
        mark(v);
        mark(rest...);
    }

    CRContext *g() const { return m_g; }
    CRStateBits *sb() const { return m_sb; }

private:
    CRContext *m_g;
    CRStateBits *m_sb;
};

void attribRestoreEnables(AttribRestorer &r, const CRAttribEnableEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
        g->transform.clipEnable[i] = e.clip[i];
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
    {
        g->lighting.light[i].enable = e.light[i];
        r.mark(sb->lighting.light[i].enable, sb->lighting.light[i].dirty);
    }
    g->buffer.alphaTest = e.alphaTest;
    g->evaluator.autoNormal = e.autoNormal;
    g->buffer.blend = e.blend;
    g->lighting.colorMaterial = e.colorMaterial;
    g->polygon.cullFace = e.cullFace;
    g->buffer.depthTest = e.depthTest;
    g->buffer.dither = e.dither;
    g->fog.enable = e.fog;
    g->lighting.lighting = e.lighting;
    g->line.lineSmooth = e.lineSmooth;
    g->line.lineStipple = e.lineStipple;
    g->buffer.logicOp = e.logicOp;
    g->buffer.indexLogicOp = e.indexLogicOp;
    attribCopy(g->evaluator.enable1D, e.map1);
    attribCopy(g->evaluator.enable2D, e.map2);
    for (int i = 0; i < GLEVAL_TOT; i++)
        r.mark(sb->eval.enable1D[i], sb->eval.enable2D[i]);
    g->transform.normalize = e.normalize;
    g->point.pointSmooth = e.pointSmooth;
    g->point.pointSprite = e.pointSprite;
    attribCopy(g->point.coordReplacement, e.coordReplacement);
    for (CRBitVector &v : sb->point.coordReplacement)
        r.mark(v);
    g->polygon.polygonOffsetLine = e.polygonOffsetLine;
    g->polygon.polygonOffsetFill = e.polygonOffsetFill;
    g->polygon.polygonOffsetPoint = e.polygonOffsetPoint;
    g->polygon.polygonSmooth = e.polygonSmooth;
    g->polygon.polygonStipple = e.polygonStipple;
    g->transform.rescaleNormal = e.rescaleNormal;
    g->viewport.scissorTest = e.scissorTest;
    g->stencil.stencilTest = e.stencilTest;
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        tu.enabled1D = e.texture1D[u];
        tu.enabled2D = e.texture2D[u];
        tu.enabled3D = e.texture3D[u];
        tu.enabledCubeMap = e.textureCubeMap[u];
        tu.enabledRect = e.textureRect[u];
        attribCopy(tu.textureGen, e.textureGen[u]);
        r.mark(sb->texture.enable[u]);
    }
    r.mark(sb->buffer.enable, sb->buffer.dirty, sb->eval.enable, sb->eval.dirty);
    r.mark(sb->lighting.enable, sb->lighting.dirty, sb->polygon.enable, sb->polygon.dirty);
    r.mark(sb->line.enable, sb->line.dirty, sb->fog.enable, sb->fog.dirty);
    r.mark(sb->point.enableSmooth, sb->point.enableSprite, sb->point.dirty);
    r.mark(sb->transform.enable, sb->transform.dirty, sb->viewport.enable, sb->viewport.dirty);
    r.mark(sb->stencil.enable, sb->stencil.dirty, sb->texture.dirty);
}

void attribRestoreEval(AttribRestorer &r, CRAttribEvalEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    CREvaluatorState &ev = g->evaluator;
    attribCopy(ev.enable1D, e.enable1D);
    attribCopy(ev.enable2D, e.enable2D);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        // The saved copy becomes the map's storage: it is as large as the restored order needs,
        // whatever order the map was given in between.
        crFree(ev.eval1D[i].coeff);
        ev.eval1D[i] = e.eval1D[i];
        e.eval1D[i].coeff = nullptr;
        crFree(ev.eval2D[i].coeff);
        ev.eval2D[i] = e.eval2D[i];
        e.eval2D[i].coeff = nullptr;
        r.mark(sb->eval.eval1D[i], sb->eval.eval2D[i], sb->eval.enable1D[i], sb->eval.enable2D[i]);
    }
    ev.autoNormal = e.autoNormal;
    ev.un1D = e.un1D;
    ev.u11D = e.u11D;
    ev.u21D = e.u21D;
    ev.un2D = e.un2D;
    ev.vn2D = e.vn2D;
    ev.u12D = e.u12D;
    ev.u22D = e.u22D;
    ev.v12D = e.v12D;
    ev.v22D = e.v22D;
    r.mark(sb->eval.enable, sb->eval.grid1D, sb->eval.grid2D, sb->eval.dirty);
}

void attribRestoreLighting(AttribRestorer &r, const CRAttribLightingEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    CRLightingState &l = g->lighting;
    l.lighting = e.lighting;
    l.colorMaterial = e.colorMaterial;
    l.shadeModel = e.shadeModel;
    l.colorMaterialMode = e.colorMaterialMode;
    l.colorMaterialFace = e.colorMaterialFace;
    attribCopy(l.ambient, e.ambient);
    attribCopy(l.diffuse, e.diffuse);
    attribCopy(l.specular, e.specular);
    attribCopy(l.emission, e.emission);
    attribCopy(l.shininess, e.shininess);
    attribCopy(l.indexes, e.indexes);
    attribCopy(l.lightModelAmbient, e.lightModelAmbient);
    l.lightModelLocalViewer = e.lightModelLocalViewer;
    l.lightModelTwoSide = e.lightModelTwoSide;
    l.lightModelColorControlEXT = e.lightModelColorControlEXT;
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
    {
        // The object-space position is not part of the saved state.
        GLfloat objPosition[4];
        memcpy(objPosition, l.light[i].objPosition, sizeof(objPosition));
        l.light[i] = e.light[i];
        memcpy(l.light[i].objPosition, objPosition, sizeof(objPosition));
        CRLightBits &lb = sb->lighting.light[i];
        r.mark(lb.dirty, lb.enable, lb.ambient, lb.diffuse, lb.specular, lb.position, lb.attenuation, lb.spot);
    }
    r.mark(sb->lighting.enable, sb->lighting.shadeModel, sb->lighting.colorMaterial, sb->lighting.lightModel);
    r.mark(sb->lighting.material, sb->lighting.dirty);
}

void attribRestoreTexture(AttribRestorer &r, const CRAttribTextureEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    g->texture.curTextureUnit = e.curTextureUnit;
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        const CRAttribTextureUnit &s = e.unit[u];
        tu.enabled1D = s.enabled1D;
        tu.enabled2D = s.enabled2D;
        tu.enabled3D = s.enabled3D;
        tu.enabledCubeMap = s.enabledCubeMap;
        tu.envMode = s.envMode;
        attribCopy(tu.envColor, s.envColor);
        attribCopy(tu.textureGen, s.textureGen);
        attribCopy(tu.objSCoeff, s.objSCoeff);
        attribCopy(tu.objTCoeff, s.objTCoeff);
        attribCopy(tu.objRCoeff, s.objRCoeff);
        attribCopy(tu.objQCoeff, s.objQCoeff);
        attribCopy(tu.eyeSCoeff, s.eyeSCoeff);
        attribCopy(tu.eyeTCoeff, s.eyeTCoeff);
        attribCopy(tu.eyeRCoeff, s.eyeRCoeff);
        attribCopy(tu.eyeQCoeff, s.eyeQCoeff);
        attribCopy(tu.gen, s.gen);
        for (int t = 0; t < CR_ATTRIB_TEXTURE_TARGETS; t++)
        {
            const CRAttribTextureObject &b = s.binding[t];
            // A name deleted since the push binds the target's default object, as GL would.
            CRTextureObject *o = crStateTextureGet(kAttribTextureTargets[t], b.id);
            if (!o)
                o = crStateTextureGet(kAttribTextureTargets[t], 0);
            crstate::setTextureBinding(attribUnitBinding(tu, t), o);
            attribCopy(o->borderColor, b.borderColor);
            o->minFilter = b.minFilter;
            o->magFilter = b.magFilter;
            o->wrapS = b.wrapS;
            o->wrapT = b.wrapT;
            o->wrapR = b.wrapR;
            o->priority = b.priority;
            o->minLod = b.minLod;
            o->maxLod = b.maxLod;
            o->baseLevel = b.baseLevel;
            o->maxLevel = b.maxLevel;
            o->maxAnisotropy = b.maxAnisotropy;
            r.mark(o->dirty, o->paramsBit[u]);
        }
        r.mark(sb->texture.enable[u], sb->texture.current[u], sb->texture.objGen[u], sb->texture.eyeGen[u]);
        r.mark(sb->texture.genMode[u], sb->texture.envBit[u]);
    }
    r.mark(sb->texture.dirty);
}

void attribRestoreTransform(AttribRestorer &r, const CRAttribTransformEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    CRTransformState &t = g->transform;
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
    {
        t.clipEnable[i] = e.clipEnable[i];
        memcpy(t.clipPlane[i], e.clipPlane[i], sizeof(t.clipPlane[i]));
    }
    t.normalize = e.normalize;
    t.rescaleNormal = e.rescaleNormal;
    r.mark(sb->transform.enable, sb->transform.clipPlane, sb->transform.dirty);
    // Selects the current stack again (for GL_TEXTURE that of the unit active now) and marks the mode.
    t.matrixMode = e.matrixMode;
    crStateMatrixMode(e.matrixMode);
}

/** Restores the categories of mask in table order; false after an empty category stack. */
bool attribPop(CRContext *g, CRStateBits *sb, CRAttribState &a, GLbitfield mask)
{
    AttribRestorer r(g, sb);
    CRBufferState &b = g->buffer;
    CRBufferBits &bb = sb->buffer;
    if (mask & GL_ACCUM_BUFFER_BIT)
    {
        const auto *e = r.take(a.accumBuffer, "accum buffer");
        if (!e)
            return false;
        attribCopy(b.accumClearValue, e->accumClearValue);
        r.mark(bb.clearAccum, bb.dirty);
    }
    if (mask & GL_COLOR_BUFFER_BIT)
    {
        const auto *e = r.take(a.colorBuffer, "color buffer");
        if (!e)
            return false;
        b.blend = e->blend;
        b.alphaTest = e->alphaTest;
        b.logicOp = e->logicOp;
        b.indexLogicOp = e->indexLogicOp;
        b.dither = e->dither;
        b.alphaTestFunc = e->alphaTestFunc;
        b.alphaTestRef = e->alphaTestRef;
        b.blendSrcRGB = e->blendSrcRGB;
        b.blendDstRGB = e->blendDstRGB;
        b.blendSrcA = e->blendSrcA;
        b.blendDstA = e->blendDstA;
        attribCopy(b.blendColor, e->blendColor);
        b.blendEquation = e->blendEquation;
        b.logicOpMode = e->logicOpMode;
        b.drawBuffer = e->drawBuffer;
        b.indexWriteMask = e->indexWriteMask;
        attribCopy(b.colorWriteMask, e->colorWriteMask);
        attribCopy(b.colorClearValue, e->colorClearValue);
        b.indexClearValue = e->indexClearValue;
        r.mark(bb.enable, bb.alphaFunc, bb.blendFunc, bb.blendFuncSeparate, bb.blendColor, bb.blendEquation);
        r.mark(bb.logicOp, bb.indexLogicOp, bb.drawBuffer, bb.indexMask, bb.colorWriteMask, bb.clearColor);
        r.mark(bb.clearIndex, bb.dirty);
    }
    if (mask & GL_CURRENT_BIT)
    {
        const auto *e = r.take(a.current, "current");
        if (!e)
            return false;
        CRCurrentState &c = g->current;
        c.rasterPosValid = e->rasterPosValid;
        attribCopy(c.vertexAttrib, e->vertexAttrib);
        attribCopy(c.rasterPosAttrib, e->rasterPosAttrib);
        c.edgeFlag = e->edgeFlag;
        c.colorIndex = e->colorIndex;
        for (CRBitVector &v : sb->current.vertexAttrib)
            r.mark(v);
        r.mark(sb->current.edgeFlag, sb->current.colorIndex, sb->current.rasterPos, sb->current.dirty);
    }
    if (mask & GL_DEPTH_BUFFER_BIT)
    {
        const auto *e = r.take(a.depthBuffer, "depth buffer");
        if (!e)
            return false;
        b.depthTest = e->depthTest;
        b.depthMask = e->depthMask;
        b.depthFunc = e->depthFunc;
        b.depthClearValue = e->depthClearValue;
        r.mark(bb.enable, bb.depthMask, bb.depthFunc, bb.clearDepth, bb.dirty);
    }
    if (mask & GL_ENABLE_BIT)
    {
        const auto *e = r.take(a.enable, "enable");
        if (!e)
            return false;
        attribRestoreEnables(r, *e);
    }
    if (mask & GL_EVAL_BIT)
    {
        auto *e = const_cast<CRAttribEvalEntry *>(r.take(a.eval, "eval"));
        if (!e)
            return false;
        attribRestoreEval(r, *e);
    }
    if (mask & GL_FOG_BIT)
    {
        const auto *e = r.take(a.fog, "fog");
        if (!e)
            return false;
        CRFogState &f = g->fog;
        attribCopy(f.color, e->color);
        f.index = e->index;
        f.density = e->density;
        f.start = e->start;
        f.end = e->end;
        f.mode = e->mode;
        f.enable = e->enable;
        CRFogBits &fb = sb->fog;
        r.mark(fb.color, fb.index, fb.density, fb.start, fb.end, fb.mode, fb.enable, fb.dirty);
    }
    if (mask & GL_HINT_BIT)
    {
        const auto *e = r.take(a.hint, "hint");
        if (!e)
            return false;
        CRHintState &h = g->hint;
        h.perspectiveCorrection = e->perspectiveCorrection;
        h.pointSmooth = e->pointSmooth;
        h.lineSmooth = e->lineSmooth;
        h.polygonSmooth = e->polygonSmooth;
        h.fog = e->fog;
        h.clipVolumeClipping = e->clipVolumeClipping;
        h.textureCompression = e->textureCompression;
        h.generateMipmap = e->generateMipmap;
        CRHintBits &hb = sb->hint;
        r.mark(hb.perspectiveCorrection, hb.pointSmooth, hb.lineSmooth, hb.polygonSmooth, hb.fog);
        r.mark(hb.clipVolumeClipping, hb.textureCompression, hb.generateMipmap, hb.dirty);
    }
    if (mask & GL_LIGHTING_BIT)
    {
        const auto *e = r.take(a.lighting, "lighting");
        if (!e)
            return false;
        attribRestoreLighting(r, *e);
    }
    if (mask & GL_LINE_BIT)
    {
        const auto *e = r.take(a.line, "line");
        if (!e)
            return false;
        g->line.lineSmooth = e->lineSmooth;
        g->line.lineStipple = e->lineStipple;
        g->line.width = e->width;
        g->line.pattern = e->pattern;
        g->line.repeat = e->repeat;
        r.mark(sb->line.enable, sb->line.width, sb->line.stipple, sb->line.dirty);
    }
    if (mask & GL_LIST_BIT)
    {
        const auto *e = r.take(a.list, "list");
        if (!e)
            return false;
        g->lists.base = e->base;
        r.mark(sb->lists.base, sb->lists.dirty);
    }
    if (mask & GL_PIXEL_MODE_BIT)
    {
        const auto *e = r.take(a.pixelMode, "pixel mode");
        if (!e)
            return false;
        CRPixelState &p = g->pixel;
        p.mapColor = e->mapColor;
        p.mapStencil = e->mapStencil;
        p.indexShift = e->indexShift;
        p.indexOffset = e->indexOffset;
        attribCopy(p.scale, e->scale);
        p.depthScale = e->depthScale;
        attribCopy(p.bias, e->bias);
        p.depthBias = e->depthBias;
        p.xZoom = e->xZoom;
        p.yZoom = e->yZoom;
        b.readBuffer = e->readBuffer;
        r.mark(sb->pixel.transfer, sb->pixel.zoom, sb->pixel.dirty, bb.readBuffer, bb.dirty);
    }
    if (mask & GL_POINT_BIT)
    {
        const auto *e = r.take(a.point, "point");
        if (!e)
            return false;
        g->point.pointSmooth = e->pointSmooth;
        g->point.pointSize = e->pointSize;
        g->point.pointSprite = e->pointSprite;
        attribCopy(g->point.coordReplacement, e->coordReplacement);
        for (CRBitVector &v : sb->point.coordReplacement)
            r.mark(v);
        r.mark(sb->point.enableSmooth, sb->point.size, sb->point.enableSprite, sb->point.dirty);
    }
    if (mask & GL_POLYGON_BIT)
    {
        const auto *e = r.take(a.polygon, "polygon");
        if (!e)
            return false;
        CRPolygonState &p = g->polygon;
        p.polygonSmooth = e->polygonSmooth;
        p.polygonOffsetFill = e->polygonOffsetFill;
        p.polygonOffsetLine = e->polygonOffsetLine;
        p.polygonOffsetPoint = e->polygonOffsetPoint;
        p.polygonStipple = e->polygonStipple;
        p.cullFace = e->cullFace;
        p.offsetFactor = e->offsetFactor;
        p.offsetUnits = e->offsetUnits;
        p.cullFaceMode = e->cullFaceMode;
        p.frontFace = e->frontFace;
        p.frontMode = e->frontMode;
        p.backMode = e->backMode;
        r.mark(sb->polygon.enable, sb->polygon.offset, sb->polygon.mode, sb->polygon.dirty);
    }
    if (mask & GL_POLYGON_STIPPLE_BIT)
    {
        const auto *e = r.take(a.polygonStipple, "polygon stipple");
        if (!e)
            return false;
        attribCopy(g->polygon.stipple, e->stipple);
        r.mark(sb->polygon.stipple, sb->polygon.dirty);
    }
    if (mask & GL_SCISSOR_BIT)
    {
        const auto *e = r.take(a.scissor, "scissor");
        if (!e)
            return false;
        CRViewportState &v = g->viewport;
        v.scissorTest = e->scissorTest;
        v.scissorX = e->scissorX;
        v.scissorY = e->scissorY;
        v.scissorW = e->scissorW;
        v.scissorH = e->scissorH;
        r.mark(sb->viewport.enable, sb->viewport.s_dims, sb->viewport.dirty);
    }
    if (mask & GL_STENCIL_BUFFER_BIT)
    {
        const auto *e = r.take(a.stencil, "stencil");
        if (!e)
            return false;
        CRStencilState &s = g->stencil;
        s.stencilTest = e->stencilTest;
        s.func = e->func;
        s.mask = e->mask;
        s.ref = e->ref;
        s.fail = e->fail;
        s.passDepthFail = e->passDepthFail;
        s.passDepthPass = e->passDepthPass;
        s.clearValue = e->clearValue;
        s.writeMask = e->writeMask;
        CRStencilBits &stb = sb->stencil;
        r.mark(stb.enable, stb.func, stb.op, stb.clearValue, stb.writeMask, stb.dirty);
    }
    if (mask & GL_TEXTURE_BIT)
    {
        const auto *e = r.take(a.texture, "texture");
        if (!e)
            return false;
        attribRestoreTexture(r, *e);
    }
    if (mask & GL_TRANSFORM_BIT)
    {
        const auto *e = r.take(a.transform, "transform");
        if (!e)
            return false;
        attribRestoreTransform(r, *e);
    }
    if (mask & GL_VIEWPORT_BIT)
    {
        const auto *e = r.take(a.viewport, "viewport");
        if (!e)
            return false;
        CRViewportState &v = g->viewport;
        v.viewportX = e->viewportX;
        v.viewportY = e->viewportY;
        v.viewportW = e->viewportW;
        v.viewportH = e->viewportH;
        v.nearClip = e->nearClip;
        v.farClip = e->farClip;
        r.mark(sb->viewport.v_dims, sb->viewport.depth, sb->viewport.dirty);
    }
    return true;
}

} // namespace

extern "C" void crStateAttribInit(CRAttribState *a)
{
    memset(a, 0, sizeof(*a));
}

extern "C" void crStateAttribDestroy(CRAttribState *a)
{
    for (int level = 0; level < CR_MAX_ATTRIB_STACK_DEPTH; level++)
    {
        crFree(a->enable.entry[level].clip);
        crFree(a->enable.entry[level].light);
        crFree(a->lighting.entry[level].light);
        crFree(a->transform.entry[level].clipEnable);
        crFree(a->transform.entry[level].clipPlane);
    }
    // Copies of levels still pushed when the context goes.
    for (int level = 0; level < a->eval.depth; level++)
        for (int i = 0; i < GLEVAL_TOT; i++)
        {
            crFree(a->eval.entry[level].eval1D[i].coeff);
            crFree(a->eval.entry[level].eval2D[i].coeff);
        }
    memset(a, 0, sizeof(*a));
}

extern "C" void crStatePushAttrib(GLbitfield mask)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glPushAttrib called in Begin/End"))
        return;
    CRAttribState &a = g->attrib;
    if (a.levelCount == CR_MAX_ATTRIB_LEVELS)
    {
        CRSTATE_ERROR(GL_STACK_OVERFLOW, "glPushAttrib called with a full stack!");
        return;
    }
    crstate::flush(g);
    a.levelMask[a.levelCount++] = mask;
    attribPush(g, a, mask);
    crBitMark(crstate::g_stateBits->attrib.dirty, g->negBitID);
}

extern "C" void crStatePopAttrib(void)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glPopAttrib called in Begin/End"))
        return;
    CRAttribState &a = g->attrib;
    if (a.levelCount == 0)
    {
        CRSTATE_ERROR(GL_STACK_UNDERFLOW, "glPopAttrib called with an empty stack!");
        return;
    }
    crstate::flush(g);
    const GLbitfield mask = a.levelMask[--a.levelCount];
    if (!attribPop(g, crstate::g_stateBits, a, mask))
        return;
    crBitMark(crstate::g_stateBits->attrib.dirty, g->negBitID);
}

extern "C" void crStateAttribSwitch(CRAttribBits *, const CRBitVector &, CRContext *from, CRContext *to)
{
    if ((from && from->attrib.levelCount != 0) || (to && to->attrib.levelCount != 0))
        crWarning("Trying to switch contexts when the attribute stacks weren't empty.  Currently, this is not supported.");
}
