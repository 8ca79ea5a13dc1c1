// Texture objects and units: the default and proxy objects of a context, named objects in the
// shared texture table, the bindings of every unit and the active unit.
//
// Named objects are counted like buffer objects: the table holds one reference and every unit
// binding of any context one more. Deleting a name drops the table's reference and rebinds the
// deleting context's units; a context that shares the table and still has the object bound
// keeps it alive until it binds something else or dies, so no binding ever dangles.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"

namespace {

// The component-size descriptors of the internal formats.
const CRTextureComponentSizes kTexSizesRGBA = { 8, 8, 8, 8, 0, 0, 0 };
const CRTextureComponentSizes kTexSizesRGB = { 8, 8, 8, 0, 0, 0, 0 };
const CRTextureComponentSizes kTexSizesR3G3B2 = { 3, 3, 2, 0, 0, 0, 0 };
const CRTextureComponentSizes kTexSizesAlpha = { 0, 0, 0, 8, 0, 0, 0 };
const CRTextureComponentSizes kTexSizesLuminance = { 0, 0, 0, 0, 8, 0, 0 };
const CRTextureComponentSizes kTexSizesLuminanceAlpha = { 0, 0, 0, 8, 8, 0, 0 };
const CRTextureComponentSizes kTexSizesIntensity = { 0, 0, 0, 0, 0, 8, 0 };
const CRTextureComponentSizes kTexSizesIndex = { 0, 0, 0, 0, 0, 0, 8 };

const CRTextureComponentSizes *texSizesOf(GLint internalFormat)
{
    switch (internalFormat)
    {
        case 4: case GL_RGBA: case GL_RGBA2: case GL_RGBA4: case GL_RGB5_A1: case GL_RGBA8: case GL_RGB10_A2:
        case GL_RGBA12: case GL_RGBA16: case GL_COMPRESSED_RGBA_ARB: case GL_SRGB_ALPHA_EXT:
        case GL_SRGB8_ALPHA8_EXT: case GL_COMPRESSED_SRGB_ALPHA_EXT:
            return &kTexSizesRGBA;
        case 3: case GL_RGB: case GL_RGB4: case GL_RGB5: case GL_RGB8: case GL_RGB10: case GL_RGB12:
        case GL_RGB16: case GL_COMPRESSED_RGB_ARB: case GL_SRGB_EXT: case GL_SRGB8_EXT:
        case GL_COMPRESSED_SRGB_EXT:
            return &kTexSizesRGB;
        case GL_R3_G3_B2:
            return &kTexSizesR3G3B2;
        case GL_ALPHA: case GL_ALPHA4: case GL_ALPHA8: case GL_ALPHA12: case GL_ALPHA16:
        case GL_COMPRESSED_ALPHA_ARB:
            return &kTexSizesAlpha;
        case 1: case GL_LUMINANCE: case GL_LUMINANCE4: case GL_LUMINANCE8: case GL_LUMINANCE12:
        case GL_LUMINANCE16: case GL_COMPRESSED_LUMINANCE_ARB: case GL_SLUMINANCE_EXT: case GL_SLUMINANCE8_EXT:
        case GL_COMPRESSED_SLUMINANCE_EXT:
            return &kTexSizesLuminance;
        case 2: case GL_LUMINANCE_ALPHA: case GL_LUMINANCE4_ALPHA4: case GL_LUMINANCE6_ALPHA2:
        case GL_LUMINANCE8_ALPHA8: case GL_LUMINANCE12_ALPHA4: case GL_LUMINANCE12_ALPHA12:
        case GL_LUMINANCE16_ALPHA16: case GL_COMPRESSED_LUMINANCE_ALPHA_ARB: case GL_SLUMINANCE_ALPHA_EXT:
        case GL_SLUMINANCE8_ALPHA8_EXT: case GL_COMPRESSED_SLUMINANCE_ALPHA_EXT:
            return &kTexSizesLuminanceAlpha;
        case GL_INTENSITY: case GL_INTENSITY4: case GL_INTENSITY8: case GL_INTENSITY12: case GL_INTENSITY16:
        case GL_COMPRESSED_INTENSITY_ARB:
            return &kTexSizesIntensity;
        case GL_COLOR_INDEX: case GL_COLOR_INDEX1_EXT: case GL_COLOR_INDEX2_EXT: case GL_COLOR_INDEX4_EXT:
        case GL_COLOR_INDEX8_EXT: case GL_COLOR_INDEX12_EXT: case GL_COLOR_INDEX16_EXT:
            return &kTexSizesIndex;
        default:
            return nullptr;
    }
}

/** Number of significant bits minus one: the highest mipmap level of a size limit. */
GLint texHighestLevel(GLint limit)
{
    GLint level = -1;
    for (GLuint v = static_cast<GLuint>(limit); v; v >>= 1)
        level++;
    return level < 0 ? 0 : level;
}

/** The binding slot of a target in a unit, or null. */
CRTextureObject **texUnitSlot(CRTextureUnit &unit, GLenum target)
{
    switch (target)
    {
        case GL_TEXTURE_1D: return &unit.currentTexture1D;
        case GL_TEXTURE_2D: return &unit.currentTexture2D;
        case GL_TEXTURE_3D: return &unit.currentTexture3D;
        case GL_TEXTURE_CUBE_MAP_ARB: return &unit.currentTextureCubeMap;
        case GL_TEXTURE_RECTANGLE_NV: return &unit.currentTextureRect;
        default: return nullptr;
    }
}

/** The default object of a target (name 0), or null. */
CRTextureObject *texDefaultObject(CRTextureState &t, GLenum target)
{
    switch (target)
    {
        case GL_TEXTURE_1D: return &t.base1D;
        case GL_TEXTURE_2D: return &t.base2D;
        case GL_TEXTURE_3D: return &t.base3D;
        case GL_TEXTURE_CUBE_MAP_ARB: return &t.baseCubeMap;
        case GL_TEXTURE_RECTANGLE_NV: return &t.baseRect;
        default: return nullptr;
    }
}

void freeTextureObject(CRTextureObject *tobj)
{
    crStateDeleteTextureObjectData(tobj);
    crFree(tobj);
}

void texUnitDefaults(CRTextureUnit &u)
{
    u.lodBias = 0.0f;
    u.envMode = GL_MODULATE;
    for (GLfloat &c : u.envColor)
        c = 0.0f;
    u.combineModeRGB = GL_MODULATE;
    u.combineModeA = GL_MODULATE;
    GLenum const sources[3] = { GL_TEXTURE, GL_PREVIOUS_ARB, GL_CONSTANT_ARB };
    for (int i = 0; i < 3; i++)
    {
        u.combineSourceRGB[i] = sources[i];
        u.combineSourceA[i] = sources[i];
        u.combineOperandA[i] = GL_SRC_ALPHA;
    }
    u.combineOperandRGB[0] = GL_SRC_COLOR;
    u.combineOperandRGB[1] = GL_SRC_COLOR;
    u.combineOperandRGB[2] = GL_SRC_ALPHA;
    u.combineScaleRGB = 1.0f;
    u.combineScaleA = 1.0f;
    for (int i = 0; i < 4; i++)
    {
        u.textureGen[i] = GL_FALSE;
        u.gen[i] = GL_EYE_LINEAR;
        u.objSCoeff[i] = u.eyeSCoeff[i] = i == 0 ? 1.0f : 0.0f;
        u.objTCoeff[i] = u.eyeTCoeff[i] = i == 1 ? 1.0f : 0.0f;
        u.objRCoeff[i] = u.eyeRCoeff[i] = 0.0f;
        u.objQCoeff[i] = u.eyeQCoeff[i] = 0.0f;
    }
}

/** Unbinds a deleted object from one framebuffer's texture attachments. */
void texDetachFromFramebuffer(CRFramebufferObject *fbo, GLenum target, GLuint name)
{
    if (!fbo)
        return;
    auto detach = [&](CRFramebufferAttachmentPoint &ap, GLenum attachment) {
        if (ap.type == GL_TEXTURE && ap.name == name)
            crStateFramebufferTexture1DEXT(target, attachment, 0, 0, 0);
    };
    for (GLenum i = 0; i < CR_MAX_COLOR_ATTACHMENTS; i++)
        detach(fbo->color[i], GL_COLOR_ATTACHMENT0_EXT + i);
    detach(fbo->depth, GL_DEPTH_ATTACHMENT_EXT);
    detach(fbo->stencil, GL_STENCIL_ATTACHMENT_EXT);
}

struct TexHwidSearch
{
    GLuint hwid;
    GLuint id;
};

void texHwidWalk(unsigned int, void *data, void *user)
{
    auto *tobj = static_cast<CRTextureObject *>(data);
    CRSTATE_ASSERT(tobj);
    auto *search = static_cast<TexHwidSearch *>(user);
    if (tobj->hwid == search->hwid)
        search->id = tobj->id;
}

/** The active-unit calls share their checks; returns the unit index or -1. */
int texCheckedUnit(CRContext *g, GLenum texture, const char *pszUnavailable, const char *pszInBeginEnd,
                   const char *pszBadUnit, crstate::CallSite where = crstate::CallSite::here())
{
    crstate::flush(g);
    if (!g->extensions.ARB_multitexture)
    {
        crStateError(where.line(), where.file_name(), GL_INVALID_OPERATION, "%s", pszUnavailable);
        return -1;
    }
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd, where))
        return -1;
    GLint const units = g->limits.maxTextureUnits;
    if (texture < GL_TEXTURE0_ARB || texture >= GL_TEXTURE0_ARB + static_cast<GLenum>(units))
    {
        crStateError(where.line(), where.file_name(), GL_INVALID_ENUM, pszBadUnit, texture, units);
        return -1;
    }
    return static_cast<int>(texture - GL_TEXTURE0_ARB);
}

} // namespace

void crstate::holdTexture(CRTextureObject *obj)
{
    if (obj && obj->id)
        obj->refCount++;
}

void crstate::releaseTexture(CRTextureObject *obj)
{
    if (obj && obj->id && --obj->refCount == 0)
        freeTextureObject(obj);
}

void crstate::setTextureBinding(CRTextureObject *&binding, CRTextureObject *obj)
{
    holdTexture(obj);
    CRTextureObject *const old = binding;
    binding = obj;
    releaseTexture(old);
}

void crstate::deleteTabledTexture(void *obj)
{
    releaseTexture(static_cast<CRTextureObject *>(obj));
}

void crStateTexImageChooseFormat(CRTextureImage *tl, GLint internalFormat)
{
    if (const CRTextureComponentSizes *sizes = texSizesOf(internalFormat))
        tl->componentSizes = sizes;
}

void crStateTexObjInitDefaults(CRContext *g, CRTextureObject *tobj, GLuint name, GLenum target)
{
    CRTextureState *t = &g->texture;
    tobj->borderColor[0] = tobj->borderColor[1] = tobj->borderColor[2] = tobj->borderColor[3] = 0.0f;
    tobj->minFilter = GL_NEAREST_MIPMAP_LINEAR;
    tobj->magFilter = GL_LINEAR;
    tobj->wrapS = tobj->wrapT = tobj->wrapR = GL_REPEAT;
    tobj->priority = 1.0f;
    tobj->minLod = -1000.0f;
    tobj->maxLod = 1000.0f;
    tobj->baseLevel = 0;
    tobj->maxLevel = 1000;
    tobj->target = target;
    tobj->id = name;
    tobj->hwid = 0;

    CRSTATE_ASSERT(t->maxLevel);
    for (CRTextureImage *&faceLevels : tobj->level)
    {
        CRSTATE_ASSERT(t->maxLevel < CR_MAX_MIPMAP_LEVELS);
        faceLevels = static_cast<CRTextureImage *>(crCalloc(CR_MAX_MIPMAP_LEVELS * sizeof(CRTextureImage)));
        if (!faceLevels)
            return;
        for (GLint k = 0; k <= t->maxLevel; k++)
        {
            CRTextureImage *tl = &faceLevels[k];
            tl->internalFormat = 1;
            tl->format = GL_RGBA;
            tl->type = GL_UNSIGNED_BYTE;
            crStateTexImageChooseFormat(tl, 1);
        }
    }

    tobj->maxAnisotropy = 1.0f;
    tobj->depthMode = GL_LUMINANCE;
    tobj->compareMode = GL_NONE;
    tobj->compareFunc = GL_LEQUAL;
    tobj->compareFailValue = 0.0f;
    crBitOrIn(tobj->dirty, g->bitID);
    crBitOrIn(tobj->imageBit, g->bitID);
    for (CRBitVector &v : tobj->paramsBit)
        crBitOrIn(v, g->bitID);
}

extern "C" void crStateTextureInit(CRContext *ctx)
{
    CRTextureState *t = &ctx->texture;
    CRTextureBits *tb = &crstate::g_stateBits->texture;
    const CRLimitsState &limits = ctx->limits;
    CRSTATE_ASSERT(limits.maxTextureUnits <= CR_MAX_TEXTURE_UNITS);

    t->maxLevel = texHighestLevel(limits.maxTextureSize);
    t->max3DLevel = texHighestLevel(limits.max3DTextureSize);
    t->maxCubeMapLevel = texHighestLevel(limits.maxCubeMapTextureSize);
    t->maxRectLevel = texHighestLevel(limits.maxRectTextureSize);

    GLenum const targets[5] = { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB,
                                GL_TEXTURE_RECTANGLE_NV };
    CRTextureObject *const bases[5] = { &t->base1D, &t->base2D, &t->base3D, &t->baseCubeMap, &t->baseRect };
    CRTextureObject *const proxies[5] = { &t->proxy1D, &t->proxy2D, &t->proxy3D, &t->proxyCubeMap, &t->proxyRect };
    for (int i = 0; i < 5; i++)
        crStateTexObjInitDefaults(ctx, bases[i], 0, targets[i]);
    for (int i = 0; i < 5; i++)
        crStateTexObjInitDefaults(ctx, proxies[i], 0, targets[i]);

    t->curTextureUnit = 0;
    for (GLint u = 0; u < limits.maxTextureUnits; u++)
    {
        CRTextureUnit &unit = t->unit[u];
        unit.currentTexture1D = &t->base1D;
        unit.currentTexture2D = &t->base2D;
        unit.currentTexture3D = &t->base3D;
        unit.currentTextureCubeMap = &t->baseCubeMap;
        unit.currentTextureRect = &t->baseRect;
        unit.enabled1D = unit.enabled2D = unit.enabled3D = unit.enabledCubeMap = unit.enabledRect = GL_FALSE;
        texUnitDefaults(unit);
        crBitOrIn(tb->enable[u], ctx->bitID);
        crBitOrIn(tb->current[u], ctx->bitID);
        crBitOrIn(tb->objGen[u], ctx->bitID);
        crBitOrIn(tb->eyeGen[u], ctx->bitID);
        crBitOrIn(tb->genMode[u], ctx->bitID);
    }
    crBitOrIn(tb->dirty, ctx->bitID);
}

extern "C" void crStateTextureDestroy(CRContext *ctx)
{
    CRTextureState *t = &ctx->texture;
    // The unit bindings hold references on named objects of the shared table: drop them first,
    // so that an object deleted while this context had it bound goes with its last binding.
    for (CRTextureUnit &unit : t->unit)
        for (GLenum target : { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB,
                               GL_TEXTURE_RECTANGLE_NV })
        {
            CRTextureObject **slot = texUnitSlot(unit, target);
            crstate::releaseTexture(*slot);
            *slot = nullptr;
        }
    for (CRTextureObject *obj : { &t->base1D, &t->base2D, &t->base3D, &t->baseCubeMap, &t->baseRect,
                                  &t->proxy1D, &t->proxy2D, &t->proxy3D, &t->proxyCubeMap, &t->proxyRect })
        crStateDeleteTextureObjectData(obj);
}

extern "C" void crStateDeleteTextureObjectData(CRTextureObject *tobj)
{
    CRSTATE_ASSERT(tobj);
    for (CRTextureImage *&faceLevels : tobj->level)
    {
        if (!faceLevels)
            continue;
        for (int k = 0; k < CR_MAX_MIPMAP_LEVELS; k++)
        {
            crFree(faceLevels[k].img);
            faceLevels[k].img = nullptr;
            faceLevels[k].bytes = 0;
        }
        crFree(faceLevels);
        faceLevels = nullptr;
    }
}

extern "C" void crStateDeleteTextureObject(CRTextureObject *tobj)
{
    freeTextureObject(tobj);
}

extern "C" CRTextureObject *crStateTextureGet(GLenum target, GLuint name)
{
    CRContext *g = crstate::currentContext();
    if (name)
        return static_cast<CRTextureObject *>(crHashtableSearch(g->shared->textureTable, name));
    return texDefaultObject(g->texture, target);
}

extern "C" void crStateGenTextures(GLsizei n, GLuint *textures)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "glGenTextures called in Begin/End"))
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Negative n passed to glGenTextures: %d", n);
        return;
    }
    if (n == 0)
        return;
    GLuint const first = crHashtableAllocKeys(g->shared->textureTable, static_cast<unsigned>(n));
    if (!first)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glGenTextures");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
        textures[i] = first + static_cast<GLuint>(i);
}

extern "C" void crStateBindTexture(GLenum target, GLuint texture)
{
    CRContext *g = crstate::currentContext();
    CRTextureState *t = &g->texture;
    CRTextureBits *tb = &crstate::g_stateBits->texture;
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "glBindTexture called in Begin/End"))
        return;

    CRTextureUnit &unit = t->unit[t->curTextureUnit];
    CRTextureObject *tobj;
    if (texture == 0)
    {
        bool const fAvailable = target == GL_TEXTURE_1D || target == GL_TEXTURE_2D || target == GL_TEXTURE_3D
                             || (target == GL_TEXTURE_RECTANGLE_NV && g->extensions.NV_texture_rectangle)
                             || (target == GL_TEXTURE_CUBE_MAP_ARB && g->extensions.ARB_texture_cube_map);
        if (!fAvailable)
        {
            CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid target passed to glBindTexture: %d", target);
            return;
        }
        tobj = texDefaultObject(*t, target);
    }
    else
    {
        tobj = static_cast<CRTextureObject *>(crHashtableSearch(g->shared->textureTable, texture));
        if (!tobj)
        {
            // Our choice when memory runs out: the call fails with GL_OUT_OF_MEMORY.
            tobj = static_cast<CRTextureObject *>(crCalloc(sizeof(CRTextureObject)));
            if (!tobj)
            {
                CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glBindTexture");
                return;
            }
            tobj->refCount = 1; // the table's
            crHashtableAdd(g->shared->textureTable, texture, tobj);
            crStateTexObjInitDefaults(g, tobj, texture, 0);
        }
        if (tobj->target == 0)
            tobj->target = target;
        else if (tobj->target != target
                 && !((tobj->target == GL_TEXTURE_2D && target == GL_TEXTURE_RECTANGLE_NV)
                      || (tobj->target == GL_TEXTURE_RECTANGLE_NV && target == GL_TEXTURE_2D)))
        {
            crWarning("You called glBindTexture with a target of 0x%x, but the texture you wanted was target 0x%x "
                      "[1D: %x 2D: %x 3D: %x cube: %x]",
                      target, tobj->target, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB);
            CRSTATE_ERROR(GL_INVALID_OPERATION, "Attempt to bind a texture of different dimensions");
            return;
        }
    }

    CRTextureObject **slot = texUnitSlot(unit, target);
    if (!slot)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid target passed to glBindTexture: %d", target);
        return;
    }
    crstate::setTextureBinding(*slot, tobj);
    crstate::markChanged(g, tb->dirty);
    crstate::markChanged(g, tb->current[t->curTextureUnit]);
}

extern "C" void crStateDeleteTextures(GLsizei n, const GLuint *textures)
{
    CRContext *g = crstate::currentContext();
    CRTextureState *t = &g->texture;
    CRTextureBits *tb = &crstate::g_stateBits->texture;
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, "glDeleteTextures called in Begin/End"))
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Negative n passed to glDeleteTextures: %d", n);
        return;
    }

    for (GLsizei i = 0; i < n; i++)
    {
        GLuint const name = textures[i];
        if (!name)
            continue;
        auto *tobj = static_cast<CRTextureObject *>(crHashtableSearch(g->shared->textureTable, name));
        if (!tobj)
            continue;
        crHashtableDelete(g->shared->textureTable, name, nullptr);

        for (GLint u = 0; u < g->limits.maxTextureUnits; u++)
        {
            CRTextureUnit &unit = t->unit[u];
            for (GLenum target : { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB,
                                   GL_TEXTURE_RECTANGLE_NV })
            {
                CRTextureObject **slot = texUnitSlot(unit, target);
                if (*slot == tobj)
                    crstate::setTextureBinding(*slot, texDefaultObject(*t, target));
            }
        }
        texDetachFromFramebuffer(g->framebufferobject.drawFB, GL_DRAW_FRAMEBUFFER_EXT, name);
        texDetachFromFramebuffer(g->framebufferobject.readFB, GL_READ_FRAMEBUFFER_EXT, name);
        crstate::releaseTexture(tobj); // the table's reference
    }
    crstate::markChanged(g, tb->dirty);
    crstate::markChanged(g, tb->current[t->curTextureUnit]);
}

extern "C" GLboolean crStateIsTexture(GLuint texture)
{
    CRContext *g = crstate::currentContext();
    return crHashtableSearch(g->shared->textureTable, texture) ? GL_TRUE : GL_FALSE;
}

extern "C" void crStatePrioritizeTextures(GLsizei, const GLuint *, const GLclampf *)
{
}

extern "C" GLboolean crStateAreTexturesResident(GLsizei, const GLuint *, GLboolean *)
{
    return GL_TRUE;
}

extern "C" void crStateActiveTextureARB(GLenum texture)
{
    CRContext *g = crstate::currentContext();
    int const unit = texCheckedUnit(g, texture, "glActiveTextureARB not available",
                                    "glActiveTextureARB called in Begin/End",
                                    "Bad texture unit passed to crStateActiveTexture: %d (max is %d)");
    if (unit < 0)
        return;
    g->texture.curTextureUnit = static_cast<GLuint>(unit);
    // A difference must bring the receiver onto this unit even when nothing else of the group
    // changed: the group's own vector makes it walk the units and compare the active one.
    crstate::markChanged(g, crstate::g_stateBits->texture.dirty);
}

extern "C" void crStateClientActiveTextureARB(GLenum texture)
{
    CRContext *g = crstate::currentContext();
    int const unit = texCheckedUnit(g, texture, "glClientActiveTextureARB not available",
                                    "glClientActiveTextureARB called in Begin/End",
                                    "crStateClientActiveTexture: unit = %d (max is %d)");
    if (unit < 0)
        return;
    g->client.curClientTextureUnit = unit;
    crstate::markChanged(g, crstate::g_stateBits->client.dirty);
}

extern "C" GLuint crStateGetTextureObjHWID(CRTextureObject *tobj)
{
    CRSTATE_ASSERT(tobj);
    return tobj->hwid;
}

extern "C" GLuint crStateGetTextureHWID(GLuint id)
{
    CRContext *g = crstate::currentContext();
    auto *tobj = id ? static_cast<CRTextureObject *>(crHashtableSearch(g->shared->textureTable, id)) : nullptr;
    return tobj ? tobj->hwid : 0;
}

extern "C" GLuint crStateTextureHWIDtoID(GLuint hwid)
{
    CRContext *g = crstate::currentContext();
    TexHwidSearch search = { hwid, hwid };
    crHashtableWalk(g->shared->textureTable, texHwidWalk, &search);
    return search.id;
}
