// The server attribute stack: glPushAttrib saves, per attribute bit, the items of the groups
// that bit covers; glPopAttrib restores the latest copy and marks what it restored, so that the
// difference and switch of those groups bring the other contexts to the restored values.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstring>

namespace {

// Floats per control point, indexed like eval1D and eval2D. Multiplied by a map's order (both
// orders for a 2D map) it gives the length of the coefficient copy: entry 0 is 4, so a 1D map of
// order 3 there needs 12 floats. A wrong entry would make attribSaveEval copy too little or read
// past the block.
constexpr GLint kAttribEvalSizes[GLEVAL_TOT] = { 4, 1, 3, 1, 2, 3, 4, 3, 4 };

/** The five texture targets of a unit in the order of CRAttribTextureUnit::binding. */
constexpr GLenum kAttribTextureTargets[CR_ATTRIB_TEXTURE_TARGETS] = {
    GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_RECTANGLE_NV,
};

// Returns the unit's own pointer by reference, so a push can read the binding and a pop can hand
// the same slot to setTextureBinding. The case numbers must follow the order of
// kAttribTextureTargets, because the pop uses one index t for both; index 4 falls to the default.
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

// One list of items per category serves both directions: the entries name their items as the
// group records do, so the same function copies into an entry at a push and back at a pop.

template <class T>
void attribItem(T &to, const T &from)
{
    // Takes scalars and whole structs. Both sides must have exactly the same type, so an entry
    // field whose type drifts from its group field fails to compile instead of converting
    // silently. A pointer inside a struct is copied as a pointer, which is why evaluator maps need
    // extra work.
    to = from;
}

// Chosen over the plain version for arrays, which cannot be assigned. Element type and length N
// must agree on both sides, so arrays of different length do not compile.
template <class T, size_t N>
void attribItem(T (&to)[N], const T (&from)[N])
{
    // The parameter is a reference to an array, so sizeof gives the whole array and not the size
    // of a pointer. For a clip plane row of four GLdouble that is 32 bytes.
    memcpy(to, from, sizeof(to));
}

// The live side is g->buffer, which also holds the depth items, the accumulation clear value and
// the read buffer. Those belong to other attribute bits and are left out here, so that popping
// GL_COLOR_BUFFER_BIT alone does not disturb them.
template <class To, class From>
void attribColorBufferItems(To &to, const From &from)
{
    attribItem(to.blend, from.blend);
    attribItem(to.alphaTest, from.alphaTest);
    attribItem(to.logicOp, from.logicOp);
    attribItem(to.indexLogicOp, from.indexLogicOp);
    attribItem(to.dither, from.dither);
    attribItem(to.alphaTestFunc, from.alphaTestFunc);
    attribItem(to.alphaTestRef, from.alphaTestRef);
    attribItem(to.blendSrcRGB, from.blendSrcRGB);
    attribItem(to.blendDstRGB, from.blendDstRGB);
    attribItem(to.blendSrcA, from.blendSrcA);
    attribItem(to.blendDstA, from.blendDstA);
    attribItem(to.blendColor, from.blendColor);
    attribItem(to.blendEquation, from.blendEquation);
    attribItem(to.logicOpMode, from.logicOpMode);
    attribItem(to.drawBuffer, from.drawBuffer);
    attribItem(to.indexWriteMask, from.indexWriteMask);
    attribItem(to.colorWriteMask, from.colorWriteMask);
    attribItem(to.colorClearValue, from.colorClearValue);
    attribItem(to.indexClearValue, from.indexClearValue);
}

// Vertex attributes and raster position attributes are copied as whole members, so a push of
// GL_CURRENT_BIT takes them all, whichever of them changed.
template <class To, class From>
void attribCurrentItems(To &to, const From &from)
{
    attribItem(to.rasterPosValid, from.rasterPosValid);
    attribItem(to.vertexAttrib, from.vertexAttrib);
    attribItem(to.rasterPosAttrib, from.rasterPosAttrib);
    attribItem(to.edgeFlag, from.edgeFlag);
    attribItem(to.colorIndex, from.colorIndex);
}

// Works on the same g->buffer record as the color buffer items, but on a separate category stack,
// so the two bits can be pushed and popped independently.
template <class To, class From>
void attribDepthItems(To &to, const From &from)
{
    attribItem(to.depthTest, from.depthTest);
    attribItem(to.depthMask, from.depthMask);
    attribItem(to.depthFunc, from.depthFunc);
    attribItem(to.depthClearValue, from.depthClearValue);
}

// Covers the enables, the auto-normal flag and the grid ranges only. The maps own heap blocks, so
// attribSaveEval and attribRestoreEval copy or move them one by one; adding eval1D or eval2D to
// this list would make entry and context share a block.
template <class To, class From>
void attribEvalItems(To &to, const From &from)
{
    attribItem(to.enable1D, from.enable1D);
    attribItem(to.enable2D, from.enable2D);
    attribItem(to.autoNormal, from.autoNormal);
    attribItem(to.un1D, from.un1D);
    attribItem(to.u11D, from.u11D);
    attribItem(to.u21D, from.u21D);
    attribItem(to.un2D, from.un2D);
    attribItem(to.vn2D, from.vn2D);
    attribItem(to.u12D, from.u12D);
    attribItem(to.u22D, from.u22D);
    attribItem(to.v12D, from.v12D);
    attribItem(to.v22D, from.v22D);
}

// The fog enable is part of this list and of the enable walk too. With both bits in one mask the
// flag is saved twice and restored twice, with the same value, since both copies come from the
// same push.
template <class To, class From>
void attribFogItems(To &to, const From &from)
{
    attribItem(to.color, from.color);
    attribItem(to.index, from.index);
    attribItem(to.density, from.density);
    attribItem(to.start, from.start);
    attribItem(to.end, from.end);
    attribItem(to.mode, from.mode);
    attribItem(to.enable, from.enable);
}

template <class To, class From>
void attribHintItems(To &to, const From &from)
{
    attribItem(to.perspectiveCorrection, from.perspectiveCorrection);
    attribItem(to.pointSmooth, from.pointSmooth);
    attribItem(to.lineSmooth, from.lineSmooth);
    attribItem(to.polygonSmooth, from.polygonSmooth);
    attribItem(to.fog, from.fog);
    attribItem(to.clipVolumeClipping, from.clipVolumeClipping);
    attribItem(to.textureCompression, from.textureCompression);
    attribItem(to.generateMipmap, from.generateMipmap);
}

// Holds the material, light model and color material items. The single lights are handled by
// attribSaveLighting and attribRestoreLighting, because the entry keeps them in an array allocated
// on demand.
template <class To, class From>
void attribLightingItems(To &to, const From &from)
{
    attribItem(to.lighting, from.lighting);
    attribItem(to.colorMaterial, from.colorMaterial);
    attribItem(to.shadeModel, from.shadeModel);
    attribItem(to.colorMaterialMode, from.colorMaterialMode);
    attribItem(to.colorMaterialFace, from.colorMaterialFace);
    attribItem(to.ambient, from.ambient);
    attribItem(to.diffuse, from.diffuse);
    attribItem(to.specular, from.specular);
    attribItem(to.emission, from.emission);
    attribItem(to.shininess, from.shininess);
    attribItem(to.indexes, from.indexes);
    attribItem(to.lightModelAmbient, from.lightModelAmbient);
    attribItem(to.lightModelLocalViewer, from.lightModelLocalViewer);
    attribItem(to.lightModelTwoSide, from.lightModelTwoSide);
    attribItem(to.lightModelColorControlEXT, from.lightModelColorControlEXT);
}

template <class To, class From>
void attribLineItems(To &to, const From &from)
{
    attribItem(to.lineSmooth, from.lineSmooth);
    attribItem(to.lineStipple, from.lineStipple);
    attribItem(to.width, from.width);
    attribItem(to.pattern, from.pattern);
    attribItem(to.repeat, from.repeat);
}

// The read buffer is saved under GL_PIXEL_MODE_BIT as well, but it lives in g->buffer and not in
// g->pixel, so attribPush and attribPop copy it next to their call of this function.
template <class To, class From>
void attribPixelModeItems(To &to, const From &from)
{
    attribItem(to.mapColor, from.mapColor);
    attribItem(to.mapStencil, from.mapStencil);
    attribItem(to.indexShift, from.indexShift);
    attribItem(to.indexOffset, from.indexOffset);
    attribItem(to.scale, from.scale);
    attribItem(to.depthScale, from.depthScale);
    attribItem(to.bias, from.bias);
    attribItem(to.depthBias, from.depthBias);
    attribItem(to.xZoom, from.xZoom);
    attribItem(to.yZoom, from.yZoom);
}

template <class To, class From>
void attribPointItems(To &to, const From &from)
{
    attribItem(to.pointSmooth, from.pointSmooth);
    attribItem(to.pointSize, from.pointSize);
    attribItem(to.pointSprite, from.pointSprite);
    attribItem(to.coordReplacement, from.coordReplacement);
}

// The polygonStipple item is the enable flag. The stipple pattern has its own attribute bit and
// its own stack, so GL_POLYGON_BIT leaves the pattern untouched.
template <class To, class From>
void attribPolygonItems(To &to, const From &from)
{
    attribItem(to.polygonSmooth, from.polygonSmooth);
    attribItem(to.polygonOffsetFill, from.polygonOffsetFill);
    attribItem(to.polygonOffsetLine, from.polygonOffsetLine);
    attribItem(to.polygonOffsetPoint, from.polygonOffsetPoint);
    attribItem(to.polygonStipple, from.polygonStipple);
    attribItem(to.cullFace, from.cullFace);
    attribItem(to.offsetFactor, from.offsetFactor);
    attribItem(to.offsetUnits, from.offsetUnits);
    attribItem(to.cullFaceMode, from.cullFaceMode);
    attribItem(to.frontFace, from.frontFace);
    attribItem(to.frontMode, from.frontMode);
    attribItem(to.backMode, from.backMode);
}

// The live side is g->viewport, shared with attribViewportItems. The two lists have no item in
// common, so a pop of one bit keeps the values of the other.
template <class To, class From>
void attribScissorItems(To &to, const From &from)
{
    attribItem(to.scissorTest, from.scissorTest);
    attribItem(to.scissorX, from.scissorX);
    attribItem(to.scissorY, from.scissorY);
    attribItem(to.scissorW, from.scissorW);
    attribItem(to.scissorH, from.scissorH);
}

template <class To, class From>
void attribStencilItems(To &to, const From &from)
{
    attribItem(to.stencilTest, from.stencilTest);
    attribItem(to.func, from.func);
    attribItem(to.mask, from.mask);
    attribItem(to.ref, from.ref);
    attribItem(to.fail, from.fail);
    attribItem(to.passDepthFail, from.passDepthFail);
    attribItem(to.passDepthPass, from.passDepthPass);
    attribItem(to.clearValue, from.clearValue);
    attribItem(to.writeMask, from.writeMask);
}

// Copies what belongs to the unit itself: enables, environment and coordinate generation. The
// bound objects are not touched here; the callers walk the bindings after this call.
template <class To, class From>
void attribTextureUnitItems(To &to, const From &from)
{
    attribItem(to.enabled1D, from.enabled1D);
    attribItem(to.enabled2D, from.enabled2D);
    attribItem(to.enabled3D, from.enabled3D);
    attribItem(to.enabledCubeMap, from.enabledCubeMap);
    attribItem(to.envMode, from.envMode);
    attribItem(to.envColor, from.envColor);
    attribItem(to.textureGen, from.textureGen);
    attribItem(to.objSCoeff, from.objSCoeff);
    attribItem(to.objTCoeff, from.objTCoeff);
    attribItem(to.objRCoeff, from.objRCoeff);
    attribItem(to.objQCoeff, from.objQCoeff);
    attribItem(to.eyeSCoeff, from.eyeSCoeff);
    attribItem(to.eyeTCoeff, from.eyeTCoeff);
    attribItem(to.eyeRCoeff, from.eyeRCoeff);
    attribItem(to.eyeQCoeff, from.eyeQCoeff);
    attribItem(to.gen, from.gen);
}

/** The parameters of a bound texture object (its name is saved apart, and never restored). */
template <class To, class From>
void attribTextureObjectItems(To &to, const From &from)
{
    attribItem(to.borderColor, from.borderColor);
    attribItem(to.minFilter, from.minFilter);
    attribItem(to.magFilter, from.magFilter);
    attribItem(to.wrapS, from.wrapS);
    attribItem(to.wrapT, from.wrapT);
    attribItem(to.wrapR, from.wrapR);
    attribItem(to.priority, from.priority);
    attribItem(to.minLod, from.minLod);
    attribItem(to.maxLod, from.maxLod);
    attribItem(to.baseLevel, from.baseLevel);
    attribItem(to.maxLevel, from.maxLevel);
    attribItem(to.maxAnisotropy, from.maxAnisotropy);
}

// Takes the rectangle and the depth range together, because GL_VIEWPORT_BIT covers both; the
// scissor box in the same record is left to GL_SCISSOR_BIT.
template <class To, class From>
void attribViewportItems(To &to, const From &from)
{
    attribItem(to.viewportX, from.viewportX);
    attribItem(to.viewportY, from.viewportY);
    attribItem(to.viewportW, from.viewportW);
    attribItem(to.viewportH, from.viewportH);
    attribItem(to.nearClip, from.nearClip);
    attribItem(to.farClip, from.farClip);
}

/** The entry the next push of a category fills; its depth grows by one. */
template <class Entry>
Entry &attribPushEntry(CRAttribStack<Entry> &s)
{
    // Does not check the depth. It relies on crStatePushAttrib to refuse a push when the level
    // stack is full, and on each level adding at most one entry per category. The entry may still
    // hold arrays allocated by an earlier push at the same depth, which callers reuse.
    return s.entry[s.depth++];
}

// Gives the entry its own block, so a later change of the live map cannot alter the saved one. The
// count is in floats, not bytes. With a null source the block stays as crCalloc returned it. The
// caller owns the result.
GLfloat *attribCopyCoeff(const GLfloat *coeff, size_t count)
{
    auto *copy = static_cast<GLfloat *>(crCalloc(static_cast<unsigned>(count * sizeof(GLfloat))));
    if (coeff)
        memcpy(copy, coeff, count * sizeof(GLfloat));
    return copy;
}

/** The enable items live in many groups: one walk saves them (save) or restores them. */
void attribEnableItems(CRContext *g, CRAttribEnableEntry &e, bool save)
{
    // The live state is always the first argument and the saved copy the second; only the captured
    // flag decides the direction. Both parameters are non-const references because either may be
    // the target. Array members resolve to the array version of attribItem.
    auto item = [save](auto &state, auto &saved) {
        if (save)
            attribItem(saved, state);
        else
            attribItem(state, saved);
    };
    // Allocated at the first push that reaches this entry, then kept after the pop for the next
    // push at the same depth and freed by crStateAttribDestroy. A restore needs no allocation,
    // since it only gets entries that a push has filled.
    if (save && !e.clip)
        e.clip = static_cast<GLboolean *>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(GLboolean)));
    if (save && !e.light)
        e.light = static_cast<GLboolean *>(crCalloc(CR_MAX_LIGHTS * sizeof(GLboolean)));
    // Bounded by the smaller of the context's limit and the array size: with a limit of 6 and room
    // for 8, six flags are copied. The restore uses the same bound, so it reads only flags that
    // the save wrote.
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
        item(g->transform.clipEnable[i], e.clip[i]);
    // Only the on/off flag of each light is taken; its colors and position belong to
    // GL_LIGHTING_BIT.
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
        item(g->lighting.light[i].enable, e.light[i]);
    // The flags below come from many groups. An enable added here is saved and restored at once,
    // but its dirty vectors must also be marked in attribRestoreEnables, or the restored value is
    // not flagged for the other contexts.
    item(g->buffer.alphaTest, e.alphaTest);
    item(g->evaluator.autoNormal, e.autoNormal);
    item(g->buffer.blend, e.blend);
    item(g->lighting.colorMaterial, e.colorMaterial);
    item(g->polygon.cullFace, e.cullFace);
    item(g->buffer.depthTest, e.depthTest);
    item(g->buffer.dither, e.dither);
    item(g->fog.enable, e.fog);
    item(g->lighting.lighting, e.lighting);
    item(g->line.lineSmooth, e.lineSmooth);
    item(g->line.lineStipple, e.lineStipple);
    item(g->buffer.logicOp, e.logicOp);
    item(g->buffer.indexLogicOp, e.indexLogicOp);
    item(g->evaluator.enable1D, e.map1);
    item(g->evaluator.enable2D, e.map2);
    item(g->transform.normalize, e.normalize);
    item(g->point.pointSmooth, e.pointSmooth);
    item(g->point.pointSprite, e.pointSprite);
    item(g->point.coordReplacement, e.coordReplacement);
    item(g->polygon.polygonOffsetLine, e.polygonOffsetLine);
    item(g->polygon.polygonOffsetFill, e.polygonOffsetFill);
    item(g->polygon.polygonOffsetPoint, e.polygonOffsetPoint);
    item(g->polygon.polygonSmooth, e.polygonSmooth);
    item(g->polygon.polygonStipple, e.polygonStipple);
    item(g->transform.rescaleNormal, e.rescaleNormal);
    item(g->viewport.scissorTest, e.scissorTest);
    item(g->stencil.stencilTest, e.stencilTest);
    // The entry keeps one array per kind of flag, indexed by unit, while the live state keeps all
    // the flags of a unit together; hence the different indexing on the two sides.
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        item(tu.enabled1D, e.texture1D[u]);
        item(tu.enabled2D, e.texture2D[u]);
        item(tu.enabled3D, e.texture3D[u]);
        item(tu.enabledCubeMap, e.textureCubeMap[u]);
        item(tu.enabledRect, e.textureRect[u]);
        item(tu.textureGen, e.textureGen[u]);
    }
}

// ---- push ---------------------------------------------------------------------------------

void attribSaveEval(CRContext *g, CRAttribEvalEntry &e)
{
    const CREvaluatorState &ev = g->evaluator;
    attribEvalItems(e, ev);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        // The struct assignment brings over the orders and ranges but also the live coefficient
        // pointer, which the next statement replaces with a private copy. If the pointer stayed
        // shared, the restore would free the live block and then install that same freed block.
        e.eval1D[i] = ev.eval1D[i];
        // The length is components times order: 3 components at order 4 give 12 floats, or 48
        // bytes.
        e.eval1D[i].coeff = attribCopyCoeff(ev.eval1D[i].coeff,
                                            static_cast<size_t>(kAttribEvalSizes[i] * ev.eval1D[i].order));
        e.eval2D[i] = ev.eval2D[i];
        // A 2D map has uorder x vorder control points: 4 components at orders 3 and 2 give 4 x 3 x
        // 2 = 24 floats.
        e.eval2D[i].coeff = attribCopyCoeff(
            ev.eval2D[i].coeff,
            static_cast<size_t>(kAttribEvalSizes[i] * ev.eval2D[i].uorder * ev.eval2D[i].vorder));
    }
}

// Saves the shared lighting items and then whole CRLight structs up to the context's light limit.
// The object-space position is copied along with the rest, but the restore ignores it.
void attribSaveLighting(CRContext *g, CRAttribLightingEntry &e)
{
    attribLightingItems(e, g->lighting);
    // The array has room for CR_MAX_LIGHTS whatever the context's limit is, so it is allocated
    // once per entry and reused by later pushes at this depth.
    if (!e.light)
        e.light = static_cast<CRLight *>(crCalloc(CR_MAX_LIGHTS * sizeof(CRLight)));
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
        e.light[i] = g->lighting.light[i];
}

// For each unit this saves the unit's items and, for each of the five targets, the name and
// parameters of the bound object. An object bound in two units is saved once for each of them.
void attribSaveTexture(CRContext *g, CRAttribTextureEntry &e)
{
    e.curTextureUnit = g->texture.curTextureUnit;
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        attribTextureUnitItems(e.unit[u], tu);
        for (int t = 0; t < CR_ATTRIB_TEXTURE_TARGETS; t++)
        {
            // The binding is dereferenced without a null test, so each target of each unit within
            // the limit must point to an object, even when the application has bound none.
            const CRTextureObject *o = attribUnitBinding(tu, t);
            CRAttribTextureObject &b = e.unit[u].binding[t];
            // The name, not the pointer, is what the restore uses to find the object again,
            // because the object may be deleted between push and pop.
            b.id = o->id;
            b.hwid = o->hwid;
            attribTextureObjectItems(b, *o);
        }
    }
}

// Saves the matrix mode, the clip planes and the two normal-handling flags. The matrices are not
// part of it; they have stacks of their own.
void attribSaveTransform(CRContext *g, CRAttribTransformEntry &e)
{
    const CRTransformState &t = g->transform;
    e.matrixMode = t.matrixMode;
    // Both arrays are allocated together, so the null test on clipEnable stands for clipPlane too.
    // Keep them paired if the allocation changes.
    if (!e.clipEnable)
    {
        e.clipEnable = static_cast<GLboolean *>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(GLboolean)));
        e.clipPlane = static_cast<GLdouble(*)[4]>(crCalloc(CR_MAX_CLIP_PLANES * 4 * sizeof(GLdouble)));
    }
    // Entries beyond the context's plane limit are neither written here nor read back by
    // attribRestoreTransform.
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
    {
        e.clipEnable[i] = t.clipEnable[i];
        attribItem(e.clipPlane[i], t.clipPlane[i]);
    }
    e.normalize = t.normalize;
    e.rescaleNormal = t.rescaleNormal;
}

// Each bit in the mask fills one entry of its own category stack, and categories not in the mask
// keep their depth. Pushing GL_FOG_BIT and then GL_FOG_BIT | GL_LINE_BIT leaves the fog stack at
// depth 2 and the line stack at depth 1. Bits without a branch here are remembered in the level
// mask but save nothing. A new category needs a branch both here and in attribPop.
void attribPush(CRContext *g, CRAttribState &a, GLbitfield mask)
{
    if (mask & GL_ACCUM_BUFFER_BIT)
        attribItem(attribPushEntry(a.accumBuffer).accumClearValue, g->buffer.accumClearValue);
    if (mask & GL_COLOR_BUFFER_BIT)
        attribColorBufferItems(attribPushEntry(a.colorBuffer), g->buffer);
    if (mask & GL_CURRENT_BIT)
        attribCurrentItems(attribPushEntry(a.current), g->current);
    if (mask & GL_DEPTH_BUFFER_BIT)
        attribDepthItems(attribPushEntry(a.depthBuffer), g->buffer);
    // Uses the same function as the restore, with true for saving. Many of these flags are also
    // saved by the bit of their own group.
    if (mask & GL_ENABLE_BIT)
        attribEnableItems(g, attribPushEntry(a.enable), true);
    if (mask & GL_EVAL_BIT)
        attribSaveEval(g, attribPushEntry(a.eval));
    if (mask & GL_FOG_BIT)
        attribFogItems(attribPushEntry(a.fog), g->fog);
    if (mask & GL_HINT_BIT)
        attribHintItems(attribPushEntry(a.hint), g->hint);
    if (mask & GL_LIGHTING_BIT)
        attribSaveLighting(g, attribPushEntry(a.lighting));
    if (mask & GL_LINE_BIT)
        attribLineItems(attribPushEntry(a.line), g->line);
    if (mask & GL_LIST_BIT)
        attribPushEntry(a.list).base = g->lists.base;
    // The entry is kept in a reference because two records feed it. Calling attribPushEntry a
    // second time would take another entry and raise the depth by two.
    if (mask & GL_PIXEL_MODE_BIT)
    {
        CRAttribPixelModeEntry &e = attribPushEntry(a.pixelMode);
        attribPixelModeItems(e, g->pixel);
        e.readBuffer = g->buffer.readBuffer;
    }
    if (mask & GL_POINT_BIT)
        attribPointItems(attribPushEntry(a.point), g->point);
    if (mask & GL_POLYGON_BIT)
        attribPolygonItems(attribPushEntry(a.polygon), g->polygon);
    if (mask & GL_POLYGON_STIPPLE_BIT)
        attribItem(attribPushEntry(a.polygonStipple).stipple, g->polygon.stipple);
    if (mask & GL_SCISSOR_BIT)
        attribScissorItems(attribPushEntry(a.scissor), g->viewport);
    if (mask & GL_STENCIL_BUFFER_BIT)
        attribStencilItems(attribPushEntry(a.stencil), g->stencil);
    if (mask & GL_TEXTURE_BIT)
        attribSaveTexture(g, attribPushEntry(a.texture));
    if (mask & GL_TRANSFORM_BIT)
        attribSaveTransform(g, attribPushEntry(a.transform));
    if (mask & GL_VIEWPORT_BIT)
        attribViewportItems(attribPushEntry(a.viewport), g->viewport);
}

// ---- pop ----------------------------------------------------------------------------------

/** Restores from the top entry of one category, or reports its empty stack. */
class AttribRestorer
{
public:
    // Keeps plain pointers to the context and the shared dirty bits and owns neither.
    AttribRestorer(CRContext *g, CRStateBits *sb) : m_g(g), m_sb(sb) {}

    // A push fills entry[depth] and then raises the depth, so the pop lowers it first: at depth 2
    // this returns entry[1] and leaves depth 1. The entry's contents stay valid until the next
    // push of that category overwrites them, so the caller can copy from the pointer after the
    // depth has dropped.
    template <class Entry>
    Entry *take(CRAttribStack<Entry> &s, const char *pszWord)
    {
        // Reports the GL error with the category's name and returns null; the depth stays at 0.
        if (s.depth == 0)
        {
            CRSTATE_ERROR(GL_STACK_UNDERFLOW, "glPopAttrib called with an empty %s stack!", pszWord);
            return nullptr;
        }
        return &s.entry[--s.depth];
    }

    // Marks with the context's negBitID. Restores in this file mark the vectors of the items they
    // wrote and also the dirty vector of the group; a new item needs both.
    void mark(CRBitVector &v) { crBitMark(v, m_g->negBitID); }
    // Lets one call mark several vectors. It marks the first and recurses on the rest until one
    // remains, which the single-argument version takes.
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

// Writes the saved flags back first and then marks the enable vectors of each group that the walk
// in attribEnableItems touches. The two functions must be kept in step.
void attribRestoreEnables(AttribRestorer &r, CRAttribEnableEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    attribEnableItems(g, e, false);
    // Lights have an enable and a dirty vector each, in addition to the group's own vectors marked
    // further down.
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
        r.mark(sb->lighting.light[i].enable, sb->lighting.light[i].dirty);
    for (int i = 0; i < GLEVAL_TOT; i++)
        r.mark(sb->eval.enable1D[i], sb->eval.enable2D[i]);
    for (CRBitVector &v : sb->point.coordReplacement)
        r.mark(v);
    // One vector per unit stands for all the texture flags restored for that unit.
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
        r.mark(sb->texture.enable[u]);
    r.mark(sb->buffer.enable, sb->buffer.dirty, sb->eval.enable, sb->eval.dirty);
    r.mark(sb->lighting.enable, sb->lighting.dirty, sb->polygon.enable, sb->polygon.dirty);
    r.mark(sb->line.enable, sb->line.dirty, sb->fog.enable, sb->fog.dirty);
    r.mark(sb->point.enableSmooth, sb->point.enableSprite, sb->point.dirty);
    r.mark(sb->transform.enable, sb->transform.dirty, sb->viewport.enable, sb->viewport.dirty);
    r.mark(sb->stencil.enable, sb->stencil.dirty, sb->texture.dirty);
}

void attribRestoreEval(AttribRestorer &r, CRAttribEvalEntry &e)
{
    CRStateBits *sb = r.sb();
    CREvaluatorState &ev = r.g()->evaluator;
    // Writes the enables and grids straight back; the maps follow in the loop because their
    // storage changes owner.
    attribEvalItems(ev, e);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        // The saved copy becomes the map's storage: it is as large as the restored order needs,
        // whatever order the map was given in between.
        crFree(ev.eval1D[i].coeff);
        ev.eval1D[i] = e.eval1D[i];
        // Ownership has moved to the live map. Clearing the entry's pointer leaves one owner, so a
        // later push at this depth can overwrite the entry without losing a block.
        e.eval1D[i].coeff = nullptr;
        crFree(ev.eval2D[i].coeff);
        ev.eval2D[i] = e.eval2D[i];
        e.eval2D[i].coeff = nullptr;
        // Each map is marked together with its enable flags, whether or not its contents differ
        // from before the pop.
        r.mark(sb->eval.eval1D[i], sb->eval.eval2D[i], sb->eval.enable1D[i], sb->eval.enable2D[i]);
    }
    r.mark(sb->eval.enable, sb->eval.grid1D, sb->eval.grid2D, sb->eval.dirty);
}

void attribRestoreLighting(AttribRestorer &r, const CRAttribLightingEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    CRLightingState &l = g->lighting;
    attribLightingItems(l, e);
    for (int i = 0; i < g->limits.maxLights && i < CR_MAX_LIGHTS; i++)
    {
        // The object-space position is not part of the saved state.
        GLfloat objPosition[4];
        // The whole-struct assignment below would overwrite this field with the value from the
        // time of the push, so the current one is set aside and put back right after it.
        attribItem(objPosition, l.light[i].objPosition);
        l.light[i] = e.light[i];
        attribItem(l.light[i].objPosition, objPosition);
        CRLightBits &lb = sb->lighting.light[i];
        // The struct was replaced as a whole, so each vector of the light is marked, not only
        // those of values that changed.
        r.mark(lb.dirty, lb.enable, lb.ambient, lb.diffuse, lb.specular, lb.position, lb.attenuation, lb.spot);
    }
    r.mark(sb->lighting.enable, sb->lighting.shadeModel, sb->lighting.colorMaterial, sb->lighting.lightModel);
    r.mark(sb->lighting.material, sb->lighting.dirty);
}

void attribRestoreTexture(AttribRestorer &r, const CRAttribTextureEntry &e)
{
    CRContext *g = r.g();
    CRStateBits *sb = r.sb();
    // Set before the transform category is restored, since attribPop handles textures first. With
    // both bits in the mask, a saved mode of GL_TEXTURE then selects the matrix stack of the
    // restored unit.
    g->texture.curTextureUnit = e.curTextureUnit;
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
    {
        CRTextureUnit &tu = g->texture.unit[u];
        attribTextureUnitItems(tu, e.unit[u]);
        for (int t = 0; t < CR_ATTRIB_TEXTURE_TARGETS; t++)
        {
            const CRAttribTextureObject &b = e.unit[u].binding[t];
            // A name deleted since the push binds the target's default object, as GL would.
            CRTextureObject *o = crStateTextureGet(kAttribTextureTargets[t], b.id);
            // Name 0 stands for the default object. This lookup has to succeed, because the object
            // is dereferenced a few lines below without another test.
            if (!o)
                o = crStateTextureGet(kAttribTextureTargets[t], 0);
            // attribUnitBinding returns the unit's slot itself, so the binding is changed in place
            // through the common helper and not by a bare pointer assignment.
            crstate::setTextureBinding(attribUnitBinding(tu, t), o);
            attribTextureObjectItems(*o, b);
            // These vectors sit in the texture object and not in the shared state bits. The
            // parameter vector is per unit, so an object bound in two units is marked once for
            // each.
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
    // Same bound as in attribSaveTransform, so only planes that the push stored are read from the
    // entry.
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
    {
        t.clipEnable[i] = e.clipEnable[i];
        attribItem(t.clipPlane[i], e.clipPlane[i]);
    }
    t.normalize = e.normalize;
    t.rescaleNormal = e.rescaleNormal;
    // The one enable vector covers the clip plane enables, normalize and rescaleNormal. The matrix
    // mode is not marked here, because the call at the end takes care of it.
    r.mark(sb->transform.enable, sb->transform.clipPlane, sb->transform.dirty);
    // Selects the current stack again (for GL_TEXTURE that of the unit active now) and marks the mode.
    t.matrixMode = e.matrixMode;
    crStateMatrixMode(e.matrixMode);
}

/** Restores the categories of mask in table order; false after an empty category stack. */
bool attribPop(CRContext *g, CRStateBits *sb, CRAttribState &a, GLbitfield mask)
{
    // One restorer serves all categories. When a category stack is empty the function returns at
    // once: the categories before it stay restored and those after it are not popped.
    AttribRestorer r(g, sb);
    CRBufferBits &bb = sb->buffer;
    if (mask & GL_ACCUM_BUFFER_BIT)
    {
        const auto *e = r.take(a.accumBuffer, "accum buffer");
        if (!e)
            return false;
        attribItem(g->buffer.accumClearValue, e->accumClearValue);
        r.mark(bb.clearAccum, bb.dirty);
    }
    if (mask & GL_COLOR_BUFFER_BIT)
    {
        const auto *e = r.take(a.colorBuffer, "color buffer");
        if (!e)
            return false;
        // The same list as in the push with the roles swapped: the live record is now the target
        // and the entry the source.
        attribColorBufferItems(g->buffer, *e);
        r.mark(bb.enable, bb.alphaFunc, bb.blendFunc, bb.blendFuncSeparate, bb.blendColor, bb.blendEquation);
        r.mark(bb.logicOp, bb.indexLogicOp, bb.drawBuffer, bb.indexMask, bb.colorWriteMask, bb.clearColor);
        r.mark(bb.clearIndex, bb.dirty);
    }
    if (mask & GL_CURRENT_BIT)
    {
        const auto *e = r.take(a.current, "current");
        if (!e)
            return false;
        attribCurrentItems(g->current, *e);
        // Each vertex attribute has its own vector, and all of them are marked because the whole
        // set was copied back.
        for (CRBitVector &v : sb->current.vertexAttrib)
            r.mark(v);
        r.mark(sb->current.edgeFlag, sb->current.colorIndex, sb->current.rasterPos, sb->current.dirty);
    }
    if (mask & GL_DEPTH_BUFFER_BIT)
    {
        const auto *e = r.take(a.depthBuffer, "depth buffer");
        if (!e)
            return false;
        attribDepthItems(g->buffer, *e);
        // The depth test flag is one of the buffer group's enables, so this branch marks the same
        // enable and dirty vectors as the color buffer branch.
        r.mark(bb.enable, bb.depthMask, bb.depthFunc, bb.clearDepth, bb.dirty);
    }
    if (mask & GL_ENABLE_BIT)
    {
        // Not const, unlike most entries here, because attribEnableItems takes either side as its
        // target.
        auto *e = r.take(a.enable, "enable");
        if (!e)
            return false;
        attribRestoreEnables(r, *e);
    }
    if (mask & GL_EVAL_BIT)
    {
        // Not const, because the restore moves the coefficient blocks out of the entry and clears
        // its pointers.
        auto *e = r.take(a.eval, "eval");
        if (!e)
            return false;
        attribRestoreEval(r, *e);
    }
    if (mask & GL_FOG_BIT)
    {
        const auto *e = r.take(a.fog, "fog");
        if (!e)
            return false;
        attribFogItems(g->fog, *e);
        CRFogBits &fb = sb->fog;
        r.mark(fb.color, fb.index, fb.density, fb.start, fb.end, fb.mode, fb.enable, fb.dirty);
    }
    if (mask & GL_HINT_BIT)
    {
        const auto *e = r.take(a.hint, "hint");
        if (!e)
            return false;
        attribHintItems(g->hint, *e);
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
        attribLineItems(g->line, *e);
        // The stipple vector stands for both the pattern and the repeat factor.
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
        attribPixelModeItems(g->pixel, *e);
        // The read buffer goes back into g->buffer, so this branch must mark the buffer group as
        // well as the pixel group.
        g->buffer.readBuffer = e->readBuffer;
        r.mark(sb->pixel.transfer, sb->pixel.zoom, sb->pixel.dirty, bb.readBuffer, bb.dirty);
    }
    if (mask & GL_POINT_BIT)
    {
        const auto *e = r.take(a.point, "point");
        if (!e)
            return false;
        attribPointItems(g->point, *e);
        // Point sprite coordinate replacement has several vectors, so they are marked in a loop
        // before the single ones.
        for (CRBitVector &v : sb->point.coordReplacement)
            r.mark(v);
        r.mark(sb->point.enableSmooth, sb->point.size, sb->point.enableSprite, sb->point.dirty);
    }
    if (mask & GL_POLYGON_BIT)
    {
        const auto *e = r.take(a.polygon, "polygon");
        if (!e)
            return false;
        attribPolygonItems(g->polygon, *e);
        r.mark(sb->polygon.enable, sb->polygon.offset, sb->polygon.mode, sb->polygon.dirty);
    }
    if (mask & GL_POLYGON_STIPPLE_BIT)
    {
        const auto *e = r.take(a.polygonStipple, "polygon stipple");
        if (!e)
            return false;
        attribItem(g->polygon.stipple, e->stipple);
        // Marks only the pattern's vector and the shared polygon dirty vector; the stipple enable
        // is left to GL_POLYGON_BIT and GL_ENABLE_BIT.
        r.mark(sb->polygon.stipple, sb->polygon.dirty);
    }
    if (mask & GL_SCISSOR_BIT)
    {
        const auto *e = r.take(a.scissor, "scissor");
        if (!e)
            return false;
        attribScissorItems(g->viewport, *e);
        // The scissor box and the viewport rectangle share a record and a dirty vector but have
        // separate dimension vectors, so only s_dims is marked here and v_dims below.
        r.mark(sb->viewport.enable, sb->viewport.s_dims, sb->viewport.dirty);
    }
    if (mask & GL_STENCIL_BUFFER_BIT)
    {
        const auto *e = r.take(a.stencil, "stencil");
        if (!e)
            return false;
        attribStencilItems(g->stencil, *e);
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
    // Has to stay after the texture branch, because restoring a GL_TEXTURE matrix mode depends on
    // the active unit.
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
        attribViewportItems(g->viewport, *e);
        r.mark(sb->viewport.v_dims, sb->viewport.depth, sb->viewport.dirty);
    }
    return true;
}

} // namespace

// Must run before the first push. Zeroing sets every depth to 0 and every array pointer to null,
// and the null pointers are what the on-demand allocations test for.
extern "C" void crStateAttribInit(CRAttribState *a)
{
    memset(a, 0, sizeof(*a));
}

extern "C" void crStateAttribDestroy(CRAttribState *a)
{
    // Goes through all levels and not only those below the current depth, since these arrays stay
    // with their entry after a pop. Entries that were never pushed still hold null.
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
            // Here the current depth is the right bound: attribRestoreEval has handed over the
            // blocks of popped levels, so only levels still pushed own any.
            crFree(a->eval.entry[level].eval1D[i].coeff);
            crFree(a->eval.entry[level].eval2D[i].coeff);
        }
    // Clears the freed pointers and the depths, leaving the same state as crStateAttribInit.
    memset(a, 0, sizeof(*a));
}

// Saves the groups named by the mask as one new level. Both refusals come before the flush and
// before any stack is touched, so a refused push leaves the attribute stacks as they were. A mask
// of 0 still takes a level and needs its own pop.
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
    // Comes before the copies are taken, so that whatever the flush writes into the context is
    // part of the saved state.
    crstate::flush(g);
    // glPopAttrib has no mask argument, so the level has to remember which categories it pushed.
    // The first push stores its mask in levelMask[0] and leaves levelCount at 1.
    a.levelMask[a.levelCount++] = mask;
    attribPush(g, a, mask);
    crBitMark(crstate::g_stateBits->attrib.dirty, g->negBitID);
}

// Undoes the latest level by reading back its mask and restoring exactly those categories. Masks
// and category stacks move together: each bit of a level that has a category matches one entry
// there, so the two must not be changed separately.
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
    // Runs before the restore, so that anything the flush writes to the context does not overwrite
    // restored values.
    crstate::flush(g);
    // The level is removed before its categories are restored, so it is gone even if attribPop
    // stops early.
    const GLbitfield mask = a.levelMask[--a.levelCount];
    if (!attribPop(g, crstate::g_stateBits, a, mask))
        return;
    crBitMark(crstate::g_stateBits->attrib.dirty, g->negBitID);
}

// Transfers nothing between the contexts and only warns when either has levels pushed. Either
// context may be null, and the dirty bits are not consulted.
extern "C" void crStateAttribSwitch(CRAttribBits *, const CRBitVector &, CRContext *from, CRContext *to)
{
    if ((from && from->attrib.levelCount != 0) || (to && to->attrib.levelCount != 0))
        crWarning("Trying to switch contexts when the attribute stacks weren't empty.  Currently, this is not supported.");
}
