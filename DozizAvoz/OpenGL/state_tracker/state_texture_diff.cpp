// Difference and switch of the texture group, and the sending of texture objects. Most of the
// group lives per unit (a vector per unit for each block) and part of it in objects that every
// context of a share group sees: what was sent of an object for a context is recorded only by
// clearing that context's bits in the object.
#include "state_diff_pass.h"

#include "cr_hash.h"
#include "cr_mem.h"

namespace {

using crstate::DiffPass;

/** The five binding targets of a unit, in visiting order. */
struct TxTarget
{
    GLenum target;
    CRTextureObject *CRTextureUnit::*bound;
    GLboolean CRTextureUnit::*enabled;
    CRTextureObject CRTextureState::*base;
};

constexpr TxTarget kTxTargets[5] = {
    { GL_TEXTURE_1D, &CRTextureUnit::currentTexture1D, &CRTextureUnit::enabled1D, &CRTextureState::base1D },
    { GL_TEXTURE_2D, &CRTextureUnit::currentTexture2D, &CRTextureUnit::enabled2D, &CRTextureState::base2D },
    { GL_TEXTURE_3D, &CRTextureUnit::currentTexture3D, &CRTextureUnit::enabled3D, &CRTextureState::base3D },
    { GL_TEXTURE_CUBE_MAP_ARB, &CRTextureUnit::currentTextureCubeMap, &CRTextureUnit::enabledCubeMap, &CRTextureState::baseCubeMap },
    { GL_TEXTURE_RECTANGLE_NV, &CRTextureUnit::currentTextureRect, &CRTextureUnit::enabledRect, &CRTextureState::baseRect },
};

/** Cube maps and rectangles count only with their extension. */
bool txTargetKnown(const CRContext *ctx, int t)
{
    if (t == 3)
        return ctx->extensions.ARB_texture_cube_map;
    if (t == 4)
        return ctx->extensions.NV_texture_rectangle;
    return true;
}

int txUnits(const CRContext *ctx)
{
    return ctx->limits.maxTextureUnits < CR_MAX_TEXTURE_UNITS ? ctx->limits.maxTextureUnits : CR_MAX_TEXTURE_UNITS;
}

/** The four planes of one kind, by coordinate. */
GLfloat (CRTextureUnit::*const kTxObjPlanes[4])[4] = { &CRTextureUnit::objSCoeff, &CRTextureUnit::objTCoeff,
                                                        &CRTextureUnit::objRCoeff, &CRTextureUnit::objQCoeff };
GLfloat (CRTextureUnit::*const kTxEyePlanes[4])[4] = { &CRTextureUnit::eyeSCoeff, &CRTextureUnit::eyeTCoeff,
                                                        &CRTextureUnit::eyeRCoeff, &CRTextureUnit::eyeQCoeff };
constexpr GLenum kTxCoords[4] = { GL_S, GL_T, GL_R, GL_Q };

/** Keeps the from-context's current stack on the stack its recorded matrix mode names. */
void txFollowMatrixMode(CRContext *fromCtx, const CRContext *toCtx)
{
    CRTransformState &from = fromCtx->transform;
    const CRTransformState &to = toCtx->transform;
    auto const offset = reinterpret_cast<const char *>(to.currentStack) - reinterpret_cast<const char *>(&to);
    from.matrixMode = to.matrixMode;
    from.currentStack = reinterpret_cast<CRMatrixStack *>(reinterpret_cast<char *>(&from) + offset);
}

/** The unit selection of either mode: a difference records it in the from-context, a switch locally. */
class TxUnitSelect
{
public:
    TxUnitSelect(DiffPass &p, CRContext *fromCtx) : m_p(p), m_from(fromCtx)
    {
        if (!p.isSwitch())
            m_selected = static_cast<int>(fromCtx->texture.curTextureUnit);
    }

    void select(int u)
    {
        if (m_selected == u)
            return;
        m_p.gl().ActiveTextureARB(GL_TEXTURE0_ARB + u);
        m_selected = u;
        if (!m_p.isSwitch())
            m_from->texture.curTextureUnit = static_cast<GLuint>(u);
    }

    int selected() const { return m_selected; }

private:
    DiffPass &m_p;
    CRContext *m_from;
    int m_selected = -1; // none yet
};

void txEnables(DiffPass &p, const CRContext *fromCtx, CRTextureUnit &from, const CRTextureUnit &to)
{
    for (int t = 0; t < 5; t++)
        if (txTargetKnown(fromCtx, t))
            p.enable(from, to, kTxTargets[t].target, kTxTargets[t].enabled);
    // The four generation flags are one item: all four go out when any differs.
    p.item(from, to,
           [&] {
               for (int c = 0; c < 4; c++)
                   crstate::sendEnable(GL_TEXTURE_GEN_S + c, to.textureGen[c]);
           },
           &CRTextureUnit::textureGen);
}

void txPlanes(DiffPass &p, GLenum pname, GLfloat (CRTextureUnit::*const planes[4])[4], CRTextureUnit &from,
              const CRTextureUnit &to)
{
    for (int c = 0; c < 4; c++)
        p.item(from, to, [&] { p.gl().TexGenfv(kTxCoords[c], pname, to.*planes[c]); }, planes[c]);
}

void txEnvironment(DiffPass &p, CRTextureUnit &from, const CRTextureUnit &to)
{
    using U = CRTextureUnit;
    p.item(from, to, [&] { p.gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(to.envMode)); },
           &U::envMode);
    p.item(from, to, [&] { p.gl().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, to.envColor); }, &U::envColor);
    auto enumItem = [&](GLenum pname, GLenum &f, const GLenum &t) {
        p.itemIf(f != t, [&] { p.gl().TexEnvi(GL_TEXTURE_ENV, pname, static_cast<GLint>(t)); }, [&] { f = t; });
    };
    enumItem(GL_COMBINE_RGB_ARB, from.combineModeRGB, to.combineModeRGB);
    enumItem(GL_COMBINE_ALPHA_ARB, from.combineModeA, to.combineModeA);
    for (int i = 0; i < 3; i++)
        enumItem(GL_SOURCE0_RGB_ARB + i, from.combineSourceRGB[i], to.combineSourceRGB[i]);
    for (int i = 0; i < 3; i++)
        enumItem(GL_SOURCE0_ALPHA_ARB + i, from.combineSourceA[i], to.combineSourceA[i]);
    for (int i = 0; i < 3; i++)
        enumItem(GL_OPERAND0_RGB_ARB + i, from.combineOperandRGB[i], to.combineOperandRGB[i]);
    for (int i = 0; i < 3; i++)
        enumItem(GL_OPERAND0_ALPHA_ARB + i, from.combineOperandA[i], to.combineOperandA[i]);
    p.item(from, to, [&] { p.gl().TexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, to.combineScaleRGB); }, &U::combineScaleRGB);
    p.item(from, to, [&] { p.gl().TexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, to.combineScaleA); }, &U::combineScaleA);
    // Both modes bring the bias across: a switch that left it would keep another context's.
    p.item(from, to, [&] { p.gl().TexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, to.lodBias); },
           &U::lodBias);
}

/** Whether a from-binding already stands for obj: the same object, or both a context's default of the target. */
bool txSameBinding(const CRTextureObject *bound, const CRTextureObject *obj)
{
    return bound == obj || (bound && bound->id == 0 && obj->id == 0 && bound->target == obj->target);
}

/** Difference only: binds and sends the objects a unit uses. */
void txDiffObjects(DiffPass &p, CRTextureBits &b, int u, TxUnitSelect &unit, CRContext *fromCtx, const CRContext *toCtx,
                   bool fHaveFragmentProgram)
{
    CRBitVector negBitID;
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        negBitID.words[i] = ~p.bitID().words[i];
    CRTextureUnit &from = fromCtx->texture.unit[u];
    const CRTextureUnit &to = toCtx->texture.unit[u];
    for (int t = 0; t < 5; t++)
    {
        const TxTarget &target = kTxTargets[t];
        if (!txTargetKnown(fromCtx, t))
            continue;
        // A fragment program may sample any bound texture, enabled or not.
        if (!(to.*target.enabled) && !fHaveFragmentProgram)
            continue;
        CRTextureObject *const obj = to.*target.bound;
        if (!obj)
            continue;
        unit.select(u);
        CRTextureObject *&bound = from.*target.bound;
        if (crBitTest(b.current[u], p.bitID()) && !txSameBinding(bound, obj))
        {
            p.gl().BindTexture(obj->target, obj->hwid);
            // A default object stays the context's own: from never points into another context.
            crstate::setTextureBinding(bound, obj->id ? obj : &(fromCtx->texture.*target.base));
        }
        if (crBitTest(obj->dirty, p.bitID()))
            crStateTextureObjectDiff(fromCtx, p.bitID(), negBitID, obj, GL_FALSE);
        crBitClear(obj->dirty, p.bitID());
    }
    crBitClear(b.current[u], p.bitID());
}

/** Switch only: rebinds by receiver name; objects themselves are not sent. */
void txSwitchBindings(DiffPass &p, const CRContext *fromCtx, const CRTextureUnit &from, const CRTextureUnit &to)
{
    for (int t = 0; t < 5; t++)
    {
        if (!txTargetKnown(fromCtx, t))
            continue;
        GLuint const hwid = (to.*kTxTargets[t].bound)->hwid;
        p.itemIf((from.*kTxTargets[t].bound)->hwid != hwid, [&] { p.gl().BindTexture(kTxTargets[t].target, hwid); }, [] {});
    }
}

void txWalk(DiffPass &p, CRTextureBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    bool const fSwitch = p.isSwitch();
    bool const fHaveFragmentProgram = fromCtx->extensions.ARB_fragment_program || fromCtx->extensions.NV_fragment_program;
    TxUnitSelect unit(p, fromCtx);
    for (int u = 0; u < txUnits(fromCtx); u++)
    {
        CRTextureUnit &from = fromCtx->texture.unit[u];
        const CRTextureUnit &to = toCtx->texture.unit[u];
        auto unitBlock = [&](CRBitVector &v, auto &&items) {
            p.block(v, [&] {
                unit.select(u);
                items();
            });
        };
        unitBlock(b.enable[u], [&] { txEnables(p, fromCtx, from, to); });
        if (fSwitch)
            unitBlock(b.current[u], [&] { txSwitchBindings(p, fromCtx, from, to); });
        unitBlock(b.objGen[u], [&] { txPlanes(p, GL_OBJECT_PLANE, kTxObjPlanes, from, to); });
        unitBlock(b.eyeGen[u], [&] {
            // Eye planes are stored in eye space: the receiver takes them under an identity modelview.
            if (fSwitch)
                p.gl().MatrixMode(GL_MODELVIEW);
            else if (fromCtx->transform.matrixMode != GL_MODELVIEW)
            {
                p.gl().MatrixMode(GL_MODELVIEW);
                fromCtx->transform.matrixMode = GL_MODELVIEW;
                fromCtx->transform.currentStack = &fromCtx->transform.modelViewStack;
            }
            p.gl().PushMatrix();
            p.gl().LoadIdentity();
            txPlanes(p, GL_EYE_PLANE, kTxEyePlanes, from, to);
            p.gl().PopMatrix();
        });
        unitBlock(b.genMode[u], [&] {
            p.item(from, to,
                   [&] {
                       for (int c = 0; c < 4; c++)
                           p.gl().TexGeni(kTxCoords[c], GL_TEXTURE_GEN_MODE, static_cast<GLint>(to.gen[c]));
                   },
                   &CRTextureUnit::gen);
        });
        unitBlock(b.envBit[u], [&] { txEnvironment(p, from, to); });
        if (!fSwitch)
            txDiffObjects(p, b, u, unit, fromCtx, toCtx, fHaveFragmentProgram);
    }

    GLuint const toUnit = toCtx->texture.curTextureUnit;
    if (fSwitch)
    {
        if (unit.selected() != static_cast<int>(toUnit))
            p.gl().ActiveTextureARB(GL_TEXTURE0_ARB + toUnit);
        p.gl().MatrixMode(toCtx->transform.matrixMode);
        return;
    }
    if (fromCtx->texture.curTextureUnit != toUnit)
    {
        p.gl().ActiveTextureARB(GL_TEXTURE0_ARB + toUnit);
        fromCtx->texture.curTextureUnit = toUnit;
    }
    if (fromCtx->transform.matrixMode != toCtx->transform.matrixMode)
        p.gl().MatrixMode(toCtx->transform.matrixMode);
    // The current stack follows the mode and, in texture mode, the unit.
    txFollowMatrixMode(fromCtx, toCtx);
    p.finish();
}

/** How the levels of one kind of object are sent. */
struct TxImageRow
{
    GLenum target;
    GLint CRTextureState::*lastLevel;
    int faces;
    int dims;
    bool fMipmapCall;
};

constexpr TxImageRow kTxImageRows[] = {
    { GL_TEXTURE_1D, &CRTextureState::maxLevel, 1, 1, true },
    { GL_TEXTURE_2D, &CRTextureState::maxLevel, 1, 2, true },
    { GL_TEXTURE_3D, &CRTextureState::max3DLevel, 1, 3, true },
    { GL_TEXTURE_CUBE_MAP_ARB, &CRTextureState::maxCubeMapLevel, 6, 2, true },
    { GL_TEXTURE_RECTANGLE_NV, &CRTextureState::maxRectLevel, 1, 2, false },
};

void txSendParameters(const CRContext *ctx, const CRTextureObject *obj)
{
    const SPUDispatchTable &gl = crstate::g_diffDispatch;
    GLenum const target = obj->target;
    gl.TexParameteri(target, GL_TEXTURE_BASE_LEVEL, obj->baseLevel);
    gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, obj->maxLevel);
    gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(obj->minFilter));
    gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(obj->magFilter));
    gl.TexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(obj->wrapS));
    gl.TexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(obj->wrapT));
    gl.TexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(obj->wrapR));
    gl.TexParameterf(target, GL_TEXTURE_PRIORITY, obj->priority);
    gl.TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, obj->borderColor);
    const CRExtensionState &ext = ctx->extensions;
    if (ext.EXT_texture_filter_anisotropic)
        gl.TexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, obj->maxAnisotropy);
    if (ext.ARB_depth_texture)
        gl.TexParameteri(target, GL_DEPTH_TEXTURE_MODE_ARB, static_cast<GLint>(obj->depthMode));
    if (ext.ARB_shadow)
    {
        gl.TexParameteri(target, GL_TEXTURE_COMPARE_MODE_ARB, static_cast<GLint>(obj->compareMode));
        gl.TexParameteri(target, GL_TEXTURE_COMPARE_FUNC_ARB, static_cast<GLint>(obj->compareFunc));
    }
    if (ext.ARB_shadow_ambient)
        gl.TexParameterf(target, GL_TEXTURE_COMPARE_FAIL_VALUE_ARB, obj->compareFailValue);
    if (ext.SGIS_generate_mipmap)
        gl.TexParameteri(target, GL_GENERATE_MIPMAP_SGIS, obj->generateMipmap);
}

void txSendLevel(const TxImageRow &row, GLenum imageTarget, GLint level, const CRTextureImage &tl)
{
    const SPUDispatchTable &gl = crstate::g_diffDispatch;
    if (tl.compressed)
    {
        switch (row.dims)
        {
            case 1: gl.CompressedTexImage1DARB(imageTarget, level, tl.internalFormat, tl.width, tl.border, tl.bytes, tl.img); break;
            case 2:
                gl.CompressedTexImage2DARB(imageTarget, level, tl.internalFormat, tl.width, tl.height, tl.border, tl.bytes,
                                           tl.img);
                break;
            default:
                gl.CompressedTexImage3DARB(imageTarget, level, tl.internalFormat, tl.width, tl.height, tl.depth, tl.border,
                                           tl.bytes, tl.img);
        }
        return;
    }
    // The tracker's copy is tightly packed.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    switch (row.dims)
    {
        case 1:
            if (tl.generateMipmap)
                gl.TexParameteri(GL_TEXTURE_1D, GL_GENERATE_MIPMAP_SGIS, 1);
            gl.TexImage1D(imageTarget, level, tl.internalFormat, tl.width, tl.border, tl.format, tl.type, tl.img);
            break;
        case 2:
            gl.TexImage2D(imageTarget, level, tl.internalFormat, tl.width, tl.height, tl.border, tl.format, tl.type, tl.img);
            break;
        default:
            gl.TexImage3D(imageTarget, level, tl.internalFormat, tl.width, tl.height, tl.depth, tl.border, tl.format,
                          tl.type, tl.img);
    }
}

void txSendImages(CRContext *ctx, const CRBitVector &bitID, const CRBitVector &negBitID, CRTextureObject *obj,
                  bool fAlways)
{
    const TxImageRow *row = nullptr;
    for (const TxImageRow &r : kTxImageRows)
        if (r.target == obj->target)
            row = &r;
    if (!row)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "Unimplemented something or other");
        return;
    }
    GLint last = ctx->texture.*row->lastLevel;
    if (last > CR_MAX_MIPMAP_LEVELS - 1)
        last = CR_MAX_MIPMAP_LEVELS - 1;
    for (int face = 0; face < row->faces; face++)
    {
        CRTextureImage *const levels = obj->level[face];
        if (!levels)
            continue;
        GLenum const imageTarget = row->faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face : row->target;
        for (GLint level = 0; level <= last; level++)
        {
            CRTextureImage &tl = levels[level];
            if (!fAlways && !crBitTest(tl.dirty, bitID))
                continue;
            if (tl.generateMipmap && row->fMipmapCall)
                crstate::g_diffDispatch.TexParameteri(row->target, GL_GENERATE_MIPMAP_SGIS, 1);
            if (tl.width != 0 && (row->dims == 1 || tl.height != 0))
                txSendLevel(*row, imageTarget, level, tl);
            if (fAlways)
            {
                // A forced send leaves the receiver as the only holder of the data.
                crFree(tl.img);
                tl.img = nullptr;
            }
            else
                for (int i = 0; i < CR_MAX_BITARRAY; i++)
                    tl.dirty.words[i] &= negBitID.words[i];
        }
    }
}

struct TxWalkArgs
{
    CRContext *ctx;
    const CRBitVector *bitID;
    const CRBitVector *negBitID;
    GLboolean force;
};

void txDiffTabled(unsigned int, void *data, void *userData)
{
    auto *obj = static_cast<CRTextureObject *>(data);
    const TxWalkArgs &a = *static_cast<const TxWalkArgs *>(userData);
    if (!obj || (!a.force && !crBitTest(obj->dirty, *a.bitID)))
        return;
    crStateTextureObjectDiff(a.ctx, *a.bitID, *a.negBitID, obj, a.force);
    crBitClear(obj->dirty, *a.bitID);
}

} // namespace

extern "C" void crStateTextureDiff(CRTextureBits *b, const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    crstate::DiffPass p(crstate::DiffPass::kDiff, bitID, b->dirty);
    txWalk(p, *b, from, to);
}

extern "C" void crStateTextureSwitch(CRTextureBits *b, const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    // The group's own vector keeps the context's bit: each later switch to it walks the units
    // again until a difference clears it.
    crstate::DiffPass p(crstate::DiffPass::kSwitch, bitID, b->dirty);
    txWalk(p, *b, from, to);
}

extern "C" void crStateTextureObjectDiff(CRContext *ctx, const CRBitVector &bitID, const CRBitVector &negBitID,
                                         CRTextureObject *obj, GLboolean alwaysDirty)
{
    crstate::g_diffDispatch.BindTexture(obj->target, crStateGetTextureObjHWID(obj));
    if (alwaysDirty || crBitTest(obj->paramsBit[0], bitID))
    {
        txSendParameters(ctx, obj);
        if (!alwaysDirty)
            for (int i = 0; i < CR_MAX_BITARRAY; i++)
                obj->paramsBit[0].words[i] &= negBitID.words[i];
    }
    if (alwaysDirty || crBitTest(obj->imageBit, bitID))
        txSendImages(ctx, bitID, negBitID, obj, alwaysDirty);
}

extern "C" void crStateDiffAllTextureObjects(CRContext *ctx, const CRBitVector &bitID, GLboolean force)
{
    CRBitVector negBitID;
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        negBitID.words[i] = ~bitID.words[i];
    const SPUDispatchTable &gl = crstate::g_diffDispatch;
    CRTextureState &t = ctx->texture;
    GLuint const active = t.curTextureUnit;
    GLuint noted[5];
    for (int k = 0; k < 5; k++)
        noted[k] = (t.unit[0].*kTxTargets[k].bound)->hwid;

    gl.ActiveTextureARB(GL_TEXTURE0_ARB);
    TxWalkArgs args = { ctx, &bitID, &negBitID, force };
    crHashtableWalk(ctx->shared->textureTable, txDiffTabled, &args);
    for (CRTextureObject *obj : { &t.base1D, &t.base2D, &t.base3D, &t.proxy1D, &t.proxy2D, &t.proxy3D, &t.baseCubeMap,
                                  &t.proxyCubeMap })
        crStateTextureObjectDiff(ctx, bitID, negBitID, obj, GL_TRUE);
    if (ctx->extensions.NV_texture_rectangle)
        for (CRTextureObject *obj : { &t.baseRect, &t.proxyRect })
            crStateTextureObjectDiff(ctx, bitID, negBitID, obj, GL_TRUE);
    for (int k = 0; k < 5; k++)
        gl.BindTexture(kTxTargets[k].target, noted[k]);
    gl.ActiveTextureARB(GL_TEXTURE0_ARB + active);
}

extern "C" int crStateTextureCheckDirtyImages(CRContext *from, CRContext *to, GLenum target, int unit)
{
    CRSTATE_ASSERT(to);
    CRSTATE_ASSERT(from);
    const CRContext *g = crStateGetCurrent();
    const CRTextureUnit &u = to->texture.unit[unit];
    const CRTextureObject *obj;
    GLint last;
    int faces = 1;
    switch (target)
    {
        case GL_TEXTURE_1D: obj = u.currentTexture1D; last = to->texture.maxLevel; break;
        case GL_TEXTURE_2D: obj = u.currentTexture2D; last = to->texture.maxLevel; break;
        case GL_TEXTURE_3D: obj = u.currentTexture3D; last = to->texture.max3DLevel; break;
        case GL_TEXTURE_CUBE_MAP_ARB:
            if (!g->extensions.ARB_texture_cube_map)
                return 0;
            obj = u.currentTextureCubeMap;
            last = to->texture.maxCubeMapLevel;
            faces = 6;
            break;
        case GL_TEXTURE_RECTANGLE_NV:
            if (!g->extensions.NV_texture_rectangle)
                return 0;
            obj = u.currentTextureRect;
            last = 0;
            break;
        default: crError("Bad texture target in crStateTextureCheckDirtyImages()");
    }
    if (!obj)
        return 0;
    if (last > CR_MAX_MIPMAP_LEVELS - 1)
        last = CR_MAX_MIPMAP_LEVELS - 1;
    for (int face = 0; face < faces; face++)
    {
        if (!obj->level[face])
            continue;
        for (GLint level = 0; level <= last; level++)
            if (crBitTest(obj->level[face][level].dirty, from->bitID))
                return 1;
    }
    return 0;
}
