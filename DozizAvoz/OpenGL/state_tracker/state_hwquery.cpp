// The host read-back: every item that another context left dirty for the current one is asked
// of the host through the difference table and stored in the current context. Each buffer is
// filled with the stored value first, so an entry that answers nothing leaves the value as it is.
#include "state_internal.h"

#include "cr_error.h"
#include "cr_mem.h"

#include <cstring>

namespace {

// Refreshes the tracked state of the current context by going through it group by group, buffer to
// polygon. A group is skipped when its dirty vector is not flagged; otherwise each item's own
// vector decides whether it is queried. HwqReader holds the context and does the simple queries,
// while HwqUnits moves the host's active texture unit for state kept per unit and puts it back at
// the end of a section. Queries go straight to the dispatch table where the answer has several
// parts, needs conversion or belongs to a light, material, map or texture unit.
SPUDispatchTable &hwqTable()
{
    return crstate::g_diffDispatch;
}

/** Reads through one context's negated bit id: an item is read when its vector is flagged. */
struct HwqReader
{
    // Borrowed, not owned. It must be non-null, since the tests and the sections dereference it
    // without checking.
    CRContext *g;

    // Sections call this first on the group's dirty vector and then on the item's vector. An item
    // whose vector is flagged while the group's is not is therefore never read, so code that marks
    // an item must mark the group too.
    bool flagged(const CRBitVector &v) const { return crBitTest(v, g->negBitID); }

    // IsEnabled returns its answer by value, so there is no buffer to fill beforehand: whatever
    // the call returns replaces the flag.
    void enabled(GLenum cap, GLboolean &flag) const { flag = hwqTable().IsEnabled(cap); }

    // Works for any field type that converts to and from GLint, such as GLenum or GLuint. A GLuint
    // mask of 0xFFFFFFFF goes in as -1 and comes back as 0xFFFFFFFF. There is room for one value
    // only, so a pname that answers with more, such as GL_VIEWPORT, needs its own array.
    template <typename T>
    void integer(GLenum pname, T &field) const
    {
        GLint v = static_cast<GLint>(field);
        hwqTable().GetIntegerv(pname, &v);
        field = static_cast<T>(v);
    }

    // The count must be the number of values GL returns for the pname, and at most 16. It limits
    // only the two copies: the host writes as many values as the pname has, whatever count says.
    void floats(GLenum pname, GLfloat *field, int count) const
    {
        GLfloat v[16];
        memcpy(v, field, static_cast<size_t>(count) * sizeof(GLfloat));
        hwqTable().GetFloatv(pname, v);
        memcpy(field, v, static_cast<size_t>(count) * sizeof(GLfloat));
    }

    // GLboolean is one byte, so the count is also the byte size of the copies. It may be at most
    // 4, which the colour write mask uses in full.
    void booleans(GLenum pname, GLboolean *field, int count) const
    {
        GLboolean v[4];
        memcpy(v, field, static_cast<size_t>(count));
        hwqTable().GetBooleanv(pname, v);
        memcpy(field, v, static_cast<size_t>(count));
    }

    /** A stack's top: reloaded only when the host's answer differs. */
    void matrix(GLenum pname, CRMatrix *top) const
    {
        // Two copies are needed: one goes to the host to be overwritten, the other stays as the
        // reference for the comparison.
        GLfloat kept[16], answer[16];
        crMatrixGetFloats(kept, top);
        memcpy(answer, kept, sizeof(answer));
        hwqTable().GetFloatv(pname, answer);
        // The comparison is by bytes, not by value, so 0.0 against -0.0 counts as a difference and
        // reloads the matrix.
        if (memcmp(answer, kept, sizeof(kept)) != 0)
            crMatrixInitFromFloats(top, answer);
    }
};

/** Selects texture units on the host only when another unit is needed. */
struct HwqUnits
{
    // Read again in the destructor, so the unit restored is the one the context holds at that
    // moment, not the one it held at construction.
    CRContext *g;
    // The unit believed to be active on the host. No query checks it; it starts as the context's
    // current unit, so the host must already have that unit active when the object is made.
    GLuint selected;

    explicit HwqUnits(CRContext *ctx) : g(ctx), selected(ctx->texture.curTextureUnit) {}

    void select(GLuint u)
    {
        // Lets a section call select before each flagged item. With unit 1 current and units 0 and
        // 1 both flagged, the host sees a switch to 0 and one to 1, and the destructor then has
        // nothing left to do.
        if (u == selected)
            return;
        hwqTable().ActiveTextureARB(GL_TEXTURE0_ARB + u);
        selected = u;
    }

    /** The end of a section: the context's own unit again. */
    ~HwqUnits() { select(g->texture.curTextureUnit); }
};

// The smaller of the context's limit and CR_MAX_TEXTURE_UNITS, so that loops over units stay below
// the constant even when the limit is larger.
GLuint hwqUnitCount(const CRContext *g)
{
    return static_cast<GLuint>(g->limits.maxTextureUnits < CR_MAX_TEXTURE_UNITS ? g->limits.maxTextureUnits
                                                                                 : CR_MAX_TEXTURE_UNITS);
}

// Reads the per-fragment and framebuffer items: tests, blending, masks and clear values. All of
// them go through HwqReader, as none needs a texture unit or a special query.
void hwqBuffer(const HwqReader &r)
{
    CRBufferBits &bb = crstate::g_stateBits->buffer;
    CRBufferState &b = r.g->buffer;
    if (!r.flagged(bb.dirty))
        return;
    if (r.flagged(bb.enable))
    {
        r.enabled(GL_DEPTH_TEST, b.depthTest);
        r.enabled(GL_BLEND, b.blend);
        r.enabled(GL_ALPHA_TEST, b.alphaTest);
        r.enabled(GL_COLOR_LOGIC_OP, b.logicOp);
        r.enabled(GL_INDEX_LOGIC_OP, b.indexLogicOp);
        r.enabled(GL_DITHER, b.dither);
    }
    if (r.flagged(bb.alphaFunc))
    {
        r.integer(GL_ALPHA_TEST_FUNC, b.alphaTestFunc);
        r.floats(GL_ALPHA_TEST_REF, &b.alphaTestRef, 1);
    }
    if (r.flagged(bb.depthFunc))
        r.integer(GL_DEPTH_FUNC, b.depthFunc);
    // Only the RGB factor fields are refreshed here. The alpha factors are read under
    // blendFuncSeparate below, which also reads the RGB pair again through its own names when both
    // vectors are flagged.
    if (r.flagged(bb.blendFunc))
    {
        r.integer(GL_BLEND_SRC, b.blendSrcRGB);
        r.integer(GL_BLEND_DST, b.blendDstRGB);
    }
    if (r.flagged(bb.logicOp))
        r.integer(GL_LOGIC_OP_MODE, b.logicOpMode);
    if (r.flagged(bb.drawBuffer))
        r.integer(GL_DRAW_BUFFER, b.drawBuffer);
    if (r.flagged(bb.readBuffer))
        r.integer(GL_READ_BUFFER, b.readBuffer);
    if (r.flagged(bb.indexMask))
        r.integer(GL_INDEX_WRITEMASK, b.indexWriteMask);
    if (r.flagged(bb.colorWriteMask))
        r.booleans(GL_COLOR_WRITEMASK, b.colorWriteMask, 4);
    if (r.flagged(bb.clearColor))
        r.floats(GL_COLOR_CLEAR_VALUE, b.colorClearValue, 4);
    if (r.flagged(bb.clearIndex))
        r.floats(GL_INDEX_CLEAR_VALUE, &b.indexClearValue, 1);
    if (r.flagged(bb.clearDepth))
        r.floats(GL_DEPTH_CLEAR_VALUE, &b.depthClearValue, 1);
    if (r.flagged(bb.clearAccum))
        r.floats(GL_ACCUM_CLEAR_VALUE, b.accumClearValue, 4);
    // A single flag, passed by address with a count of 1, unlike the four-channel colour mask
    // above.
    if (r.flagged(bb.depthMask))
        r.booleans(GL_DEPTH_WRITEMASK, &b.depthMask, 1);
    if (r.flagged(bb.blendColor))
        r.floats(GL_BLEND_COLOR_EXT, b.blendColor, 4);
    if (r.flagged(bb.blendEquation))
        r.integer(GL_BLEND_EQUATION_EXT, b.blendEquation);
    if (r.flagged(bb.blendFuncSeparate))
    {
        r.integer(GL_BLEND_SRC_RGB_EXT, b.blendSrcRGB);
        r.integer(GL_BLEND_DST_RGB_EXT, b.blendDstRGB);
        r.integer(GL_BLEND_SRC_ALPHA_EXT, b.blendSrcA);
        r.integer(GL_BLEND_DST_ALPHA_EXT, b.blendDstA);
    }
}

void hwqStencil(const HwqReader &r)
{
    CRStencilBits &sb = crstate::g_stateBits->stencil;
    CRStencilState &s = r.g->stencil;
    if (!r.flagged(sb.dirty))
        return;
    if (r.flagged(sb.enable))
        r.enabled(GL_STENCIL_TEST, s.stencilTest);
    // One vector covers function, reference and mask, because glStencilFunc sets the three
    // together. The operations below are grouped in the same way.
    if (r.flagged(sb.func))
    {
        r.integer(GL_STENCIL_FUNC, s.func);
        r.integer(GL_STENCIL_REF, s.ref);
        r.integer(GL_STENCIL_VALUE_MASK, s.mask);
    }
    if (r.flagged(sb.op))
    {
        r.integer(GL_STENCIL_FAIL, s.fail);
        r.integer(GL_STENCIL_PASS_DEPTH_FAIL, s.passDepthFail);
        r.integer(GL_STENCIL_PASS_DEPTH_PASS, s.passDepthPass);
    }
    if (r.flagged(sb.clearValue))
        r.integer(GL_STENCIL_CLEAR_VALUE, s.clearValue);
    if (r.flagged(sb.writeMask))
        r.integer(GL_STENCIL_WRITEMASK, s.writeMask);
}

/** A binding read back: the host's object mapped to a name and bound on unit u. */
void hwqBinding(const HwqReader &r, GLuint u, GLenum target, GLenum query, CRTextureObject *bound)
{
    // The stored value is a texture object while the host answers with its own id, so the object's
    // host id is what the buffer starts with. If the query writes nothing, the same id is mapped
    // back and bound again.
    GLint hwid = static_cast<GLint>(crStateGetTextureObjHWID(bound));
    hwqTable().GetIntegerv(query, &hwid);
    CRTextureState &t = r.g->texture;
    GLuint const active = t.curTextureUnit;
    // crStateBindTexture takes no unit, so the context's current unit is moved to u for the call.
    // It has to be put back before returning: the next binding saves it, and HwqUnits reads it to
    // decide which unit to restore.
    t.curTextureUnit = u;
    crStateBindTexture(target, crStateTextureHWIDtoID(static_cast<GLuint>(hwid)));
    t.curTextureUnit = active;
}

// Reads one kind of plane for the four coordinates of the unit active on the host, so the caller
// must select the unit first. Each entry of planes points to a whole array of four floats, and
// *planes[c] is that array; the entries must be in S, T, R, Q order to match s_coords.
void hwqTexGen(GLenum pname, GLfloat (*planes[4])[4])
{
    static const GLenum s_coords[4] = { GL_S, GL_T, GL_R, GL_Q };
    for (int c = 0; c < 4; c++)
    {
        GLfloat v[4];
        memcpy(v, *planes[c], sizeof(v));
        hwqTable().GetTexGenfv(s_coords[c], pname, v);
        memcpy(*planes[c], v, sizeof(v));
    }
}

void hwqTextures(const HwqReader &r)
{
    CRTextureBits &tb = crstate::g_stateBits->texture;
    if (!r.flagged(tb.dirty))
        return;
    const CRExtensionState &ext = r.g->extensions;
    // Lives for the whole loop, so the context's unit is restored once, when the function returns,
    // and not after each unit.
    HwqUnits units(r.g);
    for (GLuint u = 0; u < hwqUnitCount(r.g); u++)
    {
        CRTextureUnit &tu = r.g->texture.unit[u];
        if (r.flagged(tb.enable[u]))
        {
            // IsEnabled answers for the host's active unit when asked about a texture target or
            // generator. The select has to come before the queries, and each block below repeats
            // it because any of them may be the first one flagged for this unit.
            units.select(u);
            r.enabled(GL_TEXTURE_1D, tu.enabled1D);
            r.enabled(GL_TEXTURE_2D, tu.enabled2D);
            r.enabled(GL_TEXTURE_3D, tu.enabled3D);
            // The enum is only valid with its extension, so without it the query is left out and
            // the stored flag stays.
            if (ext.ARB_texture_cube_map)
                r.enabled(GL_TEXTURE_CUBE_MAP_ARB, tu.enabledCubeMap);
            if (ext.NV_texture_rectangle)
                r.enabled(GL_TEXTURE_RECTANGLE_NV, tu.enabledRect);
            // The order S, T, R, Q fixes what index c means in textureGen, and the generator modes
            // below use the same order for gen.
            static const GLenum s_gens[4] = { GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q };
            for (int c = 0; c < 4; c++)
                r.enabled(s_gens[c], tu.textureGen[c]);
        }
        if (r.flagged(tb.current[u]))
        {
            units.select(u);
            hwqBinding(r, u, GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, tu.currentTexture1D);
            hwqBinding(r, u, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, tu.currentTexture2D);
            hwqBinding(r, u, GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, tu.currentTexture3D);
            if (ext.ARB_texture_cube_map)
                hwqBinding(r, u, GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_BINDING_CUBE_MAP_ARB, tu.currentTextureCubeMap);
            if (ext.NV_texture_rectangle)
                hwqBinding(r, u, GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_BINDING_RECTANGLE_NV, tu.currentTextureRect);
        }
        if (r.flagged(tb.objGen[u]))
        {
            units.select(u);
            // Pointers to the four separate coefficient arrays let one helper serve both plane
            // kinds and write straight into the unit.
            GLfloat (*planes[4])[4] = { &tu.objSCoeff, &tu.objTCoeff, &tu.objRCoeff, &tu.objQCoeff };
            hwqTexGen(GL_OBJECT_PLANE, planes);
        }
        if (r.flagged(tb.eyeGen[u]))
        {
            units.select(u);
            GLfloat (*planes[4])[4] = { &tu.eyeSCoeff, &tu.eyeTCoeff, &tu.eyeRCoeff, &tu.eyeQCoeff };
            hwqTexGen(GL_EYE_PLANE, planes);
        }
        if (r.flagged(tb.genMode[u]))
        {
            units.select(u);
            static const GLenum s_coords[4] = { GL_S, GL_T, GL_R, GL_Q };
            for (int c = 0; c < 4; c++)
            {
                // The mode goes through a GLint because GetTexGeniv writes that type while the
                // field is converted to and from GLenum.
                GLint v = static_cast<GLint>(tu.gen[c]);
                hwqTable().GetTexGeniv(s_coords[c], GL_TEXTURE_GEN_MODE, &v);
                tu.gen[c] = static_cast<GLenum>(v);
            }
        }
        if (r.flagged(tb.envBit[u]))
        {
            units.select(u);
            // The two helpers follow the same fill, query and store steps as HwqReader, but go
            // through GetTexEnv, which needs the GL_TEXTURE_ENV target as well as a pname. They
            // answer for the unit selected just above.
            auto envi = [](GLenum pname, GLenum &field) {
                GLint v = static_cast<GLint>(field);
                hwqTable().GetTexEnviv(GL_TEXTURE_ENV, pname, &v);
                field = static_cast<GLenum>(v);
            };
            auto envf = [](GLenum pname, GLfloat *field, int count) {
                // Room for a colour, so count may be at most 4; the two scale factors use one
                // entry.
                GLfloat v[4];
                memcpy(v, field, static_cast<size_t>(count) * sizeof(GLfloat));
                hwqTable().GetTexEnvfv(GL_TEXTURE_ENV, pname, v);
                memcpy(field, v, static_cast<size_t>(count) * sizeof(GLfloat));
            };
            envi(GL_TEXTURE_ENV_MODE, tu.envMode);
            envf(GL_TEXTURE_ENV_COLOR, tu.envColor, 4);
            envi(GL_COMBINE_RGB_ARB, tu.combineModeRGB);
            envi(GL_COMBINE_ALPHA_ARB, tu.combineModeA);
            // The source and operand enums are consecutive, so adding k reaches arguments 0 to 2:
            // k = 2 turns GL_SOURCE0_RGB_ARB into the enum of the third source.
            for (int k = 0; k < 3; k++)
                envi(GL_SOURCE0_RGB_ARB + k, tu.combineSourceRGB[k]);
            for (int k = 0; k < 3; k++)
                envi(GL_SOURCE0_ALPHA_ARB + k, tu.combineSourceA[k]);
            for (int k = 0; k < 3; k++)
                envi(GL_OPERAND0_RGB_ARB + k, tu.combineOperandRGB[k]);
            for (int k = 0; k < 3; k++)
                envi(GL_OPERAND0_ALPHA_ARB + k, tu.combineOperandA[k]);
            envf(GL_RGB_SCALE_ARB, &tu.combineScaleRGB, 1);
            envf(GL_ALPHA_SCALE, &tu.combineScaleA, 1);
        }
    }
}

void hwqLighting(const HwqReader &r)
{
    CRLightingBits &lb = crstate::g_stateBits->lighting;
    CRLightingState &l = r.g->lighting;
    if (!r.flagged(lb.dirty))
        return;
    if (r.flagged(lb.enable))
    {
        r.enabled(GL_LIGHTING, l.lighting);
        r.enabled(GL_COLOR_MATERIAL, l.colorMaterial);
        r.enabled(GL_COLOR_SUM_EXT, l.colorSumEXT);
    }
    if (r.flagged(lb.shadeModel))
        r.integer(GL_SHADE_MODEL, l.shadeModel);
    if (r.flagged(lb.colorMaterial))
    {
        r.integer(GL_COLOR_MATERIAL_FACE, l.colorMaterialFace);
        r.integer(GL_COLOR_MATERIAL_PARAMETER, l.colorMaterialMode);
    }
    if (r.flagged(lb.lightModel))
    {
        r.floats(GL_LIGHT_MODEL_AMBIENT, l.lightModelAmbient, 4);
        r.booleans(GL_LIGHT_MODEL_LOCAL_VIEWER, &l.lightModelLocalViewer, 1);
        r.booleans(GL_LIGHT_MODEL_TWO_SIDE, &l.lightModelTwoSide, 1);
        r.integer(GL_LIGHT_MODEL_COLOR_CONTROL_EXT, l.lightModelColorControlEXT);
    }
    // Material values are kept per face and need the face in the query, which HwqReader::floats
    // cannot pass. As there, count limits the copies and may not exceed the buffer, here 4.
    auto material = [](GLenum face, GLenum pname, GLfloat *field, int count) {
        GLfloat v[4];
        memcpy(v, field, static_cast<size_t>(count) * sizeof(GLfloat));
        hwqTable().GetMaterialfv(face, pname, v);
        memcpy(field, v, static_cast<size_t>(count) * sizeof(GLfloat));
    };
    if (r.flagged(lb.material))
    {
        for (int f = 0; f < 2; f++)
        {
            // Index 0 is the front face and index 1 the back one. The shininess lines below follow
            // the same order.
            GLenum const face = f ? GL_BACK : GL_FRONT;
            material(face, GL_AMBIENT, l.ambient[f], 4);
            material(face, GL_DIFFUSE, l.diffuse[f], 4);
            material(face, GL_SPECULAR, l.specular[f], 4);
            material(face, GL_EMISSION, l.emission[f], 4);
        }
        material(GL_FRONT, GL_SHININESS, &l.shininess[0], 1);
        material(GL_BACK, GL_SHININESS, &l.shininess[1], 1);
    }
    for (int i = 0; i < CR_MAX_LIGHTS; i++)
    {
        CRLightBits &b = lb.light[i];
        // Each light has a dirty vector of its own under the group's, so an untouched light costs
        // one test instead of seven.
        if (!r.flagged(b.dirty))
            continue;
        CRLight &lt = l.light[i];
        // Light enums are consecutive, so i = 2 gives GL_LIGHT2. The same value names the light in
        // GetLightfv and serves as the capability for IsEnabled below.
        GLenum const light = GL_LIGHT0 + i;
        auto get = [light](GLenum pname, GLfloat *field, int count) {
            GLfloat v[4];
            memcpy(v, field, static_cast<size_t>(count) * sizeof(GLfloat));
            hwqTable().GetLightfv(light, pname, v);
            memcpy(field, v, static_cast<size_t>(count) * sizeof(GLfloat));
        };
        if (r.flagged(b.enable))
            r.enabled(light, lt.enable);
        if (r.flagged(b.ambient))
            get(GL_AMBIENT, lt.ambient, 4);
        if (r.flagged(b.diffuse))
            get(GL_DIFFUSE, lt.diffuse, 4);
        if (r.flagged(b.specular))
            get(GL_SPECULAR, lt.specular, 4);
        if (r.flagged(b.position))
            get(GL_POSITION, lt.position, 4);
        // The three factors share a vector but are separate GL parameters, hence three queries of
        // one float each. The spot values below are split likewise, with a direction of three
        // floats.
        if (r.flagged(b.attenuation))
        {
            get(GL_CONSTANT_ATTENUATION, &lt.constantAttenuation, 1);
            get(GL_LINEAR_ATTENUATION, &lt.linearAttenuation, 1);
            get(GL_QUADRATIC_ATTENUATION, &lt.quadraticAttenuation, 1);
        }
        if (r.flagged(b.spot))
        {
            get(GL_SPOT_DIRECTION, lt.spotDirection, 3);
            get(GL_SPOT_EXPONENT, &lt.spotExponent, 1);
            get(GL_SPOT_CUTOFF, &lt.spotCutoff, 1);
        }
    }
}

void hwqTransform(const HwqReader &r)
{
    CRTransformBits &tb = crstate::g_stateBits->transform;
    CRTransformState &t = r.g->transform;
    if (!r.flagged(tb.dirty))
        return;
    if (r.flagged(tb.enable))
    {
        r.enabled(GL_NORMALIZE, t.normalize);
        r.enabled(GL_RESCALE_NORMAL, t.rescaleNormal);
        r.enabled(GL_RASTER_POSITION_UNCLIPPED_IBM, t.rasterPosUnclipped);
    }
    // All planes share one vector, so a change to one of them reads back all CR_MAX_CLIP_PLANES.
    // GetClipPlane returns doubles, which is why the buffer is not a GLfloat array.
    if (r.flagged(tb.clipPlane))
        for (int i = 0; i < CR_MAX_CLIP_PLANES; i++)
        {
            GLdouble v[4];
            memcpy(v, t.clipPlane[i], sizeof(v));
            hwqTable().GetClipPlane(GL_CLIP_PLANE0 + i, v);
            memcpy(t.clipPlane[i], v, sizeof(v));
        }
    // Only the top of the stack is compared and reloaded here; deeper entries are not touched.
    if (r.flagged(tb.modelViewMatrix))
        r.matrix(GL_MODELVIEW_MATRIX, t.modelViewStack.top);
    if (r.flagged(tb.projectionMatrix))
        r.matrix(GL_PROJECTION_MATRIX, t.projectionStack.top);
    if (r.flagged(tb.textureMatrix))
    {
        // GL_TEXTURE_MATRIX answers for the active unit, so each unit must be selected before its
        // matrix is read. The object ends with this block, which puts the context's unit back
        // before the colour matrix and matrix mode are read.
        HwqUnits units(r.g);
        for (GLuint u = 0; u < hwqUnitCount(r.g); u++)
        {
            units.select(u);
            r.matrix(GL_TEXTURE_MATRIX, t.textureStack[u].top);
        }
    }
    if (r.flagged(tb.colorMatrix))
        r.matrix(GL_COLOR_MATRIX, t.colorStack.top);
    if (r.flagged(tb.matrixMode))
        r.integer(GL_MATRIX_MODE, t.matrixMode);
}

void hwqViewport(const HwqReader &r)
{
    CRViewportBits &vb = crstate::g_stateBits->viewport;
    CRViewportState &v = r.g->viewport;
    if (!r.flagged(vb.dirty))
        return;
    if (r.flagged(vb.enable))
        r.enabled(GL_SCISSOR_TEST, v.scissorTest);
    if (r.flagged(vb.s_dims))
    {
        // The box is four separate fields in the context but one answer from the host, in the
        // order x, y, width, height. Filling and storing must keep that order. The viewport below
        // works the same way.
        GLint box[4] = { v.scissorX, v.scissorY, v.scissorW, v.scissorH };
        hwqTable().GetIntegerv(GL_SCISSOR_BOX, box);
        v.scissorX = box[0], v.scissorY = box[1], v.scissorW = box[2], v.scissorH = box[3];
    }
    if (r.flagged(vb.v_dims))
    {
        GLint box[4] = { v.viewportX, v.viewportY, v.viewportW, v.viewportH };
        hwqTable().GetIntegerv(GL_VIEWPORT, box);
        v.viewportX = box[0], v.viewportY = box[1], v.viewportW = box[2], v.viewportH = box[3];
    }
    if (r.flagged(vb.depth))
    {
        // GL_DEPTH_RANGE answers near first, then far, so both are fetched in a single call and
        // stored by position.
        GLfloat range[2] = { static_cast<GLfloat>(v.nearClip), static_cast<GLfloat>(v.farClip) };
        hwqTable().GetFloatv(GL_DEPTH_RANGE, range);
        v.nearClip = range[0];
        v.farClip = range[1];
    }
}

// Floats per control point for each map type, indexed by the offset from GL_MAP1_COLOR_4 or
// GL_MAP2_COLOR_4: colour 4, index 1, normal 3, texture coordinates 1 to 4, vertices 3 and 4. The
// order must follow the GL enums, as the sizes determine how much is allocated for the
// coefficients.
const GLint kHwqEvalSizes[GLEVAL_TOT] = { 4, 1, 3, 1, 2, 3, 4, 3, 4 };

void hwqEvaluators(const HwqReader &r)
{
    CREvaluatorBits &eb = crstate::g_stateBits->eval;
    CREvaluatorState &e = r.g->evaluator;
    if (!r.flagged(eb.dirty))
        return;
    if (r.flagged(eb.enable))
        r.enabled(GL_AUTO_NORMAL, e.autoNormal);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        // Both enum ranges are consecutive and laid out alike, so one index serves the two
        // dimensions. For i = 7 they are GL_MAP1_VERTEX_3 and GL_MAP2_VERTEX_3, with k = 3.
        GLenum const t1 = GL_MAP1_COLOR_4 + i, t2 = GL_MAP2_COLOR_4 + i;
        GLint const k = kHwqEvalSizes[i];
        if (r.flagged(eb.enable1D[i]))
            r.enabled(t1, e.enable1D[i]);
        if (r.flagged(eb.enable2D[i]))
            r.enabled(t2, e.enable2D[i]);
        // The enable flags are refreshed first, so this tests the host's answer if that item was
        // flagged and the stored flag if not. A disabled map keeps its stored control points even
        // when its own vector is flagged.
        if (r.flagged(eb.eval1D[i]) && e.enable1D[i])
        {
            CREvaluator1D &m = e.eval1D[i];
            // Order and domain are read into locals, and the map is changed only once the
            // allocation has worked. A failure then leaves order, domain and coefficients as a
            // matching set.
            GLint order = m.order;
            GLfloat domain[2] = { m.u1, m.u2 };
            hwqTable().GetMapiv(t1, GL_ORDER, &order);
            hwqTable().GetMapfv(t1, GL_DOMAIN, domain);
            GLfloat *coeff = nullptr;
            bool fSkip = false;
            if (order > 0)
            {
                // The order just read gives the size: a GL_MAP1_VERTEX_3 map of order 4 needs 4 *
                // 3 = 12 floats. GL_COEFF writes that many, so the order has to be known before
                // this query.
                coeff = static_cast<GLfloat *>(crAlloc(static_cast<unsigned>(order * k) * sizeof(GLfloat)));
                if (!coeff)
                {
                    crWarning("crStateQueryHWState: out of memory, at eval1D[%i]", i);
                    fSkip = true;
                }
                else
                    hwqTable().GetMapfv(t1, GL_COEFF, coeff);
            }
            if (!fSkip)
            {
                m.order = order;
                m.u1 = domain[0];
                m.u2 = domain[1];
                // The map owns its coefficients: the old block is freed only now that its
                // replacement is ready, and the new one passes to the map. With an order of 0 or
                // less the replacement is null.
                crFree(m.coeff);
                m.coeff = coeff;
                // Guards the division. A domain from 0 to 2 gives du = 0.5; an empty domain leaves
                // the earlier du in place.
                if (m.u1 != m.u2)
                    m.du = 1.0f / (m.u2 - m.u1);
            }
        }
        if (r.flagged(eb.eval2D[i]) && e.enable2D[i])
        {
            CREvaluator2D &m = e.eval2D[i];
            // Two orders come back, u first and then v, and the domain answers as u1, u2, v1, v2.
            // The storing lines below depend on these positions.
            GLint orders[2] = { m.uorder, m.vorder };
            GLfloat domain[4] = { m.u1, m.u2, m.v1, m.v2 };
            hwqTable().GetMapiv(t2, GL_ORDER, orders);
            hwqTable().GetMapfv(t2, GL_DOMAIN, domain);
            GLfloat *coeff = nullptr;
            bool fSkip = false;
            if (orders[0] > 0 && orders[1] > 0)
            {
                // A bicubic GL_MAP2_VERTEX_3 map has orders 4 and 4, so 4 * 4 * 3 = 48 floats are
                // allocated.
                coeff = static_cast<GLfloat *>(
                    crAlloc(static_cast<unsigned>(orders[0] * orders[1] * k) * sizeof(GLfloat)));
                if (!coeff)
                {
                    crWarning("crStateQueryHWState: out of memory, at eval2D[%i]", i);
                    fSkip = true;
                }
                else
                    hwqTable().GetMapfv(t2, GL_COEFF, coeff);
            }
            if (!fSkip)
            {
                m.uorder = orders[0];
                m.vorder = orders[1];
                m.u1 = domain[0], m.u2 = domain[1], m.v1 = domain[2], m.v2 = domain[3];
                crFree(m.coeff);
                m.coeff = coeff;
                if (m.u1 != m.u2)
                    m.du = 1.0f / (m.u2 - m.u1);
                if (m.v1 != m.v2)
                    m.dv = 1.0f / (m.v2 - m.v1);
            }
        }
    }
    if (r.flagged(eb.grid1D))
    {
        r.integer(GL_MAP1_GRID_SEGMENTS, e.un1D);
        // The two ends are separate fields, so they go through a local array, which r.floats fills
        // and copies back as a pair.
        GLfloat domain[2] = { e.u11D, e.u21D };
        r.floats(GL_MAP1_GRID_DOMAIN, domain, 2);
        e.u11D = domain[0], e.u21D = domain[1];
    }
    if (r.flagged(eb.grid2D))
    {
        // GL_MAP2_GRID_SEGMENTS returns two integers, one more than r.integer has room for, so the
        // query is made directly.
        GLint segments[2] = { e.un2D, e.vn2D };
        hwqTable().GetIntegerv(GL_MAP2_GRID_SEGMENTS, segments);
        e.un2D = segments[0], e.vn2D = segments[1];
        GLfloat domain[4] = { e.u12D, e.u22D, e.v12D, e.v22D };
        r.floats(GL_MAP2_GRID_DOMAIN, domain, 4);
        e.u12D = domain[0], e.u22D = domain[1], e.v12D = domain[2], e.v22D = domain[3];
    }
}

void hwqFog(const HwqReader &r)
{
    CRFogBits &fb = crstate::g_stateBits->fog;
    CRFogState &f = r.g->fog;
    if (!r.flagged(fb.dirty))
        return;
    if (r.flagged(fb.enable))
        r.enabled(GL_FOG, f.enable);
    if (r.flagged(fb.color))
        r.floats(GL_FOG_COLOR, f.color, 4);
    if (r.flagged(fb.index))
        r.integer(GL_FOG_INDEX, f.index);
    if (r.flagged(fb.density))
        r.floats(GL_FOG_DENSITY, &f.density, 1);
    if (r.flagged(fb.start))
        r.floats(GL_FOG_START, &f.start, 1);
    if (r.flagged(fb.end))
        r.floats(GL_FOG_END, &f.end, 1);
    if (r.flagged(fb.mode))
        r.integer(GL_FOG_MODE, f.mode);
    if (r.flagged(fb.fogDistanceMode))
        r.integer(GL_FOG_DISTANCE_MODE_NV, f.fogDistanceMode);
    if (r.flagged(fb.fogCoordinateSource))
        r.integer(GL_FOG_COORDINATE_SOURCE_EXT, f.fogCoordinateSource);
}

void hwqHints(const HwqReader &r)
{
    CRHintBits &hb = crstate::g_stateBits->hint;
    CRHintState &h = r.g->hint;
    if (!r.flagged(hb.dirty))
        return;
    // Ties each vector to its GL target and its field. The members are references, so the test
    // sees the shared bits and r.integer writes into the context itself. A new hint needs one row
    // here, besides its handling in crStateHintInit and crStateHint.
    const struct
    {
        CRBitVector &vector;
        GLenum target;
        GLenum &field;
    } hints[] = {
        { hb.perspectiveCorrection, GL_PERSPECTIVE_CORRECTION_HINT, h.perspectiveCorrection },
        { hb.pointSmooth, GL_POINT_SMOOTH_HINT, h.pointSmooth },
        { hb.lineSmooth, GL_LINE_SMOOTH_HINT, h.lineSmooth },
        { hb.polygonSmooth, GL_POLYGON_SMOOTH_HINT, h.polygonSmooth },
        { hb.fog, GL_FOG_HINT, h.fog },
        { hb.clipVolumeClipping, GL_CLIP_VOLUME_CLIPPING_HINT_EXT, h.clipVolumeClipping },
        { hb.textureCompression, GL_TEXTURE_COMPRESSION_HINT_ARB, h.textureCompression },
        { hb.generateMipmap, GL_GENERATE_MIPMAP_HINT_SGIS, h.generateMipmap },
    };
    for (const auto &hint : hints)
        if (r.flagged(hint.vector))
            r.integer(hint.target, hint.field);
}

void hwqLines(const HwqReader &r)
{
    CRLineBits &lb = crstate::g_stateBits->line;
    CRLineState &l = r.g->line;
    if (!r.flagged(lb.dirty))
        return;
    if (r.flagged(lb.enable))
    {
        r.enabled(GL_LINE_SMOOTH, l.lineSmooth);
        r.enabled(GL_LINE_STIPPLE, l.lineStipple);
    }
    if (r.flagged(lb.width))
        r.floats(GL_LINE_WIDTH, &l.width, 1);
    if (r.flagged(lb.stipple))
    {
        r.integer(GL_LINE_STIPPLE_REPEAT, l.repeat);
        // The pattern is a 16-bit field while GetIntegerv writes a full GLint, so a wider local
        // takes the answer and the low 16 bits are kept: 0x1AAAA would be stored as 0xAAAA.
        GLint pattern = l.pattern;
        hwqTable().GetIntegerv(GL_LINE_STIPPLE_PATTERN, &pattern);
        l.pattern = static_cast<GLushort>(pattern & 0xFFFF);
    }
}

void hwqMultisample(const HwqReader &r)
{
    CRMultisampleBits &mb = crstate::g_stateBits->multisample;
    CRMultisampleState &m = r.g->multisample;
    if (!r.flagged(mb.dirty))
        return;
    if (r.flagged(mb.enable))
    {
        r.enabled(GL_MULTISAMPLE_ARB, m.enabled);
        r.enabled(GL_SAMPLE_ALPHA_TO_COVERAGE_ARB, m.sampleAlphaToCoverage);
        r.enabled(GL_SAMPLE_ALPHA_TO_ONE_ARB, m.sampleAlphaToOne);
        r.enabled(GL_SAMPLE_COVERAGE_ARB, m.sampleCoverage);
    }
    // Value and inversion share one vector because glSampleCoverage sets both in a single call.
    if (r.flagged(mb.sampleCoverageValue))
    {
        r.floats(GL_SAMPLE_COVERAGE_VALUE_ARB, &m.sampleCoverageValue, 1);
        r.booleans(GL_SAMPLE_COVERAGE_INVERT_ARB, &m.sampleCoverageInvert, 1);
    }
}

void hwqPoints(const HwqReader &r)
{
    CRPointBits &pb = crstate::g_stateBits->point;
    CRPointState &p = r.g->point;
    if (!r.flagged(pb.dirty))
        return;
    if (r.flagged(pb.enableSmooth))
        r.enabled(GL_POINT_SMOOTH, p.pointSmooth);
    if (r.flagged(pb.size))
        r.floats(GL_POINT_SIZE, &p.pointSize, 1);
    if (r.flagged(pb.minSize))
        r.floats(GL_POINT_SIZE_MIN_ARB, &p.minSize, 1);
    if (r.flagged(pb.maxSize))
        r.floats(GL_POINT_SIZE_MAX_ARB, &p.maxSize, 1);
    if (r.flagged(pb.fadeThresholdSize))
        r.floats(GL_POINT_FADE_THRESHOLD_SIZE_ARB, &p.fadeThresholdSize, 1);
    if (r.flagged(pb.distanceAttenuation))
        r.floats(GL_POINT_DISTANCE_ATTENUATION_ARB, p.distanceAttenuation, 3);
    if (r.flagged(pb.enableSprite))
        r.enabled(GL_POINT_SPRITE_ARB, p.pointSprite);
    // Constructing this sends nothing to the host. If no unit is flagged in the loop, the active
    // unit is never switched.
    HwqUnits units(r.g);
    for (GLuint u = 0; u < hwqUnitCount(r.g); u++)
    {
        if (!r.flagged(pb.coordReplacement[u]))
            continue;
        units.select(u);
        // The stored flag is widened to a GLint because GetTexEnviv writes a whole one. On the way
        // back any non-zero answer becomes GL_TRUE.
        GLint v = p.coordReplacement[u];
        hwqTable().GetTexEnviv(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, &v);
        p.coordReplacement[u] = v ? GL_TRUE : GL_FALSE;
    }
}

void hwqPolygons(const HwqReader &r)
{
    CRPolygonBits &pb = crstate::g_stateBits->polygon;
    CRPolygonState &p = r.g->polygon;
    if (!r.flagged(pb.dirty))
        return;
    if (r.flagged(pb.enable))
    {
        r.enabled(GL_POLYGON_SMOOTH, p.polygonSmooth);
        r.enabled(GL_POLYGON_OFFSET_FILL, p.polygonOffsetFill);
        r.enabled(GL_POLYGON_OFFSET_LINE, p.polygonOffsetLine);
        r.enabled(GL_POLYGON_OFFSET_POINT, p.polygonOffsetPoint);
        r.enabled(GL_POLYGON_STIPPLE, p.polygonStipple);
        r.enabled(GL_CULL_FACE, p.cullFace);
    }
    if (r.flagged(pb.offset))
    {
        r.floats(GL_POLYGON_OFFSET_FACTOR, &p.offsetFactor, 1);
        r.floats(GL_POLYGON_OFFSET_UNITS, &p.offsetUnits, 1);
    }
    if (r.flagged(pb.mode))
    {
        r.integer(GL_FRONT_FACE, p.frontFace);
        r.integer(GL_CULL_FACE_MODE, p.cullFaceMode);
        // GL_POLYGON_MODE answers with two values, front then back, so it needs an array instead
        // of r.integer.
        GLint modes[2] = { static_cast<GLint>(p.frontMode), static_cast<GLint>(p.backMode) };
        hwqTable().GetIntegerv(GL_POLYGON_MODE, modes);
        p.frontMode = static_cast<GLenum>(modes[0]);
        p.backMode = static_cast<GLenum>(modes[1]);
    }
    if (r.flagged(pb.stipple))
    {
        // The stipple is 32 rows of 32 bits, that is 128 bytes, which is exactly the size of this
        // array. The host fills it as bytes, hence the cast.
        GLuint copy[32];
        memcpy(copy, p.stipple, sizeof(copy));
        hwqTable().GetPolygonStipple(reinterpret_cast<GLubyte *>(copy));
        if (memcmp(copy, p.stipple, sizeof(copy)) != 0)
            memcpy(p.stipple, copy, sizeof(copy));
    }
}

} // namespace

// Runs the sections one after another on the context that is current at the call, which must
// exist. The texture, transform and point sections each hand back the context's own active unit,
// which the next HwqUnits takes as its starting point. Nothing here clears the vectors after
// reading, so the flags are left to other code.
extern "C" void crStateQueryHWState(void)
{
    HwqReader const r{ crstate::currentContext() };
    hwqBuffer(r);
    hwqStencil(r);
    hwqTextures(r);
    hwqLighting(r);
    hwqTransform(r);
    hwqViewport(r);
    hwqEvaluators(r);
    hwqFog(r);
    hwqHints(r);
    hwqLines(r);
    hwqMultisample(r);
    hwqPoints(r);
    hwqPolygons(r);
}
