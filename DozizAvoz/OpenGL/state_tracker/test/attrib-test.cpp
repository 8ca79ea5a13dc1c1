// The attribute stack: its depth limit, the empty and masked levels, what a pop restores and
// marks, and a property check that a push and its pop leave every queried value as it was.
#include "state-fixture.h"

#include "query-table.h"

#include "cr_spu_dispatch.h"

#include <random>

namespace attrib_test {

using crtest::ErrorCase;
using crtest::StateTest;

class AttribTest : public StateTest
{
};

GLint attribDepth()
{
    GLint depth = -1;
    crStateGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    return depth;
}

TEST_F(AttribTest, FifteenLevelsOfSixteenAdvertised)
{
    for (int level = 0; level < 15; level++)
        crStatePushAttrib(GL_FOG_BIT);
    std::string message;
    EXPECT_EQ(crtest::errorOf([] { crStatePushAttrib(GL_FOG_BIT); }, &message),
              static_cast<GLenum>(GL_STACK_OVERFLOW));
    EXPECT_EQ(message, "glPushAttrib called with a full stack!");
    EXPECT_EQ(attribDepth(), 15);
    EXPECT_EQ(ctx->attrib.fog.depth, 15);
    GLint advertised = 0;
    crStateGetIntegerv(GL_MAX_ATTRIB_STACK_DEPTH, &advertised);
    EXPECT_EQ(advertised, 16);
    for (int level = 0; level < 15; level++)
        crStatePopAttrib();
    const ErrorCase cases[] = {
        { "pop of an empty stack", [] { crStatePopAttrib(); }, GL_STACK_UNDERFLOW,
          "glPopAttrib called with an empty stack!" },
    };
    crtest::expectErrors(cases);
}

TEST_F(AttribTest, BeginEndIsRefused)
{
    crStatePushAttrib(GL_LINE_BIT);
    const ErrorCase cases[] = {
        { "push", [] {
              crStateBegin(GL_POINTS);
              crStatePushAttrib(GL_ALL_ATTRIB_BITS);
              crStateEnd();
          }, GL_INVALID_OPERATION, "glPushAttrib called in Begin/End" },
        { "pop", [] {
              crStateBegin(GL_POINTS);
              crStatePopAttrib();
              crStateEnd();
          }, GL_INVALID_OPERATION, "glPopAttrib called in Begin/End" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(attribDepth(), 1);
    crStatePopAttrib();
    EXPECT_EQ(attribDepth(), 0);
}

TEST_F(AttribTest, EmptyLevelsStillMarkTheGroup)
{
    CRContext *other = newContext();
    for (GLbitfield mask : { 0u, static_cast<GLbitfield>(GL_MULTISAMPLE_BIT) })
    {
        crStatePushAttrib(mask);
        EXPECT_EQ(attribDepth(), 1);
        crBitClear(bits().attrib.dirty, other->bitID);
        crStatePopAttrib();
        EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(attribDepth(), 0);
        EXPECT_TRUE(crBitTest(bits().attrib.dirty, other->bitID));
    }
}

TEST_F(AttribTest, FogAndHintAreRestoredAndMarked)
{
    CRContext *other = newContext();
    const GLfloat kRed[4] = { 1, 0, 0, 1 };
    crStatePushAttrib(GL_FOG_BIT | GL_HINT_BIT);
    crStateFogfv(GL_FOG_COLOR, kRed);
    crStateHint(GL_FOG_HINT, GL_NICEST);
    crBitClear(bits().fog.color, other->bitID);
    crBitClear(bits().hint.fog, other->bitID);
    crStatePopAttrib();
    EXPECT_EQ(crtest::floats(ctx->fog.color, 4), "0, 0, 0, 0");
    EXPECT_EQ(ctx->hint.fog, static_cast<GLenum>(GL_DONT_CARE));
    EXPECT_TRUE(crBitTest(bits().fog.color, other->bitID));
    EXPECT_TRUE(crBitTest(bits().hint.fog, other->bitID));
    EXPECT_TRUE(crBitTest(bits().hint.dirty, other->bitID));
}

TEST_F(AttribTest, AnEmptyCategoryStopsThePop)
{
    // A level pushed with the fog bit whose fog entry is gone stands for a damaged stack.
    crStatePushAttrib(GL_ACCUM_BUFFER_BIT | GL_FOG_BIT | GL_VIEWPORT_BIT);
    ctx->attrib.fog.depth = 0;
    crStateClearAccum(1, 1, 1, 1);
    crStateViewport(1, 2, 3, 4);
    std::string message;
    EXPECT_EQ(crtest::errorOf([] { crStatePopAttrib(); }, &message), static_cast<GLenum>(GL_STACK_UNDERFLOW));
    EXPECT_EQ(message, "glPopAttrib called with an empty fog stack!");
    EXPECT_EQ(crtest::floats(ctx->buffer.accumClearValue, 4), "0, 0, 0, 0"); // before it: restored
    EXPECT_EQ(ctx->viewport.viewportW, 3);                                  // after it: untouched
    EXPECT_EQ(ctx->attrib.viewport.depth, 1);
}

TEST_F(AttribTest, TextureBitRebindsByName)
{
    ctx->extensions.NV_texture_rectangle = GL_TRUE;
    crStatePushAttrib(GL_TEXTURE_BIT);
    crStateBindTexture(GL_TEXTURE_RECTANGLE_NV, 7);
    crStateTexParameteri(GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    EXPECT_EQ(ctx->texture.unit[0].currentTextureRect->id, 7u);
    crStatePopAttrib();
    EXPECT_EQ(ctx->texture.unit[0].currentTextureRect, &ctx->texture.baseRect);

    // A bound object deleted before the pop gives the target's default object.
    crStateBindTexture(GL_TEXTURE_2D, 8);
    crStatePushAttrib(GL_TEXTURE_BIT);
    const GLuint name = 8;
    crStateDeleteTextures(1, &name);
    crStatePopAttrib();
    EXPECT_EQ(ctx->texture.unit[0].currentTexture2D, &ctx->texture.base2D);
}

TEST_F(AttribTest, EachCategoryKeepsItsOwnEntry)
{
    ctx->extensions.ARB_point_sprite = GL_TRUE;
    crStatePushAttrib(GL_ENABLE_BIT);
    crStatePushAttrib(GL_ENABLE_BIT);
    crStateTexEnvi(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, GL_TRUE);
    crStatePushAttrib(GL_POINT_BIT); // point depth 0, enable depth 2
    crStateTexEnvi(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, GL_FALSE);
    crStatePopAttrib();
    EXPECT_TRUE(ctx->point.coordReplacement[0]);
    crStatePopAttrib();
    EXPECT_FALSE(ctx->point.coordReplacement[0]);
}

TEST_F(AttribTest, TransformSelectsTheStackOfTheUnitActiveAtPop)
{
    crStateActiveTextureARB(GL_TEXTURE1_ARB);
    crStateMatrixMode(GL_TEXTURE);
    crStatePushAttrib(GL_TRANSFORM_BIT);
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    crStateMatrixMode(GL_MODELVIEW);
    crStatePopAttrib();
    EXPECT_EQ(ctx->transform.matrixMode, static_cast<GLenum>(GL_TEXTURE));
    EXPECT_EQ(ctx->transform.currentStack, &ctx->transform.textureStack[0]);
}

TEST_F(AttribTest, EvalRestoresOrderAndCoefficients)
{
    const GLfloat kLine[6] = { 1, 2, 3, 4, 5, 6 };
    const GLfloat kCurve[12] = { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };
    crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, kLine);
    crStatePushAttrib(GL_EVAL_BIT);
    crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 4, kCurve);
    crStatePopAttrib();
    GLint order = 0;
    crStateGetMapiv(GL_MAP1_VERTEX_3, GL_ORDER, &order);
    EXPECT_EQ(order, 2);
    GLfloat coeff[6] = {};
    crStateGetMapfv(GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    EXPECT_EQ(crtest::floats(coeff, 6), "1, 2, 3, 4, 5, 6");
    // A lower order in between: the storage still holds the restored coefficients.
    crStatePushAttrib(GL_EVAL_BIT);
    crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 1, kCurve);
    crStatePopAttrib();
    crStateGetMapfv(GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    EXPECT_EQ(crtest::floats(coeff, 6), "1, 2, 3, 4, 5, 6");
}

TEST_F(AttribTest, SwitchingWithPushedLevelsWarns)
{
    static SPUDispatchTable s_quiet = [] {
        SPUDispatchTable t = {};
        crSPUInitDispatchNops(&t);
        return t;
    }();
    crStateDiffAPI(&s_quiet);
    CRContext *other = newContext();
    crStatePushAttrib(GL_LINE_BIT);
    std::string const text = crtest::captureStderr([&] { crStateMakeCurrent(other); });
    EXPECT_EQ(crStateGetCurrent(), other); // switched anyway
    crStateMakeCurrent(ctx);
    EXPECT_NE(text.find("Trying to switch contexts when the attribute stacks weren't empty.  Currently, this is "
                        "not supported."),
              std::string::npos)
        << text;
    crStatePopAttrib();
}

// Valid setters of state that GL_ALL_ATTRIB_BITS saves, with random arguments.
using Setter = void (*)(std::mt19937 &);

GLfloat attribRandomUnit(std::mt19937 &r)
{
    return std::uniform_real_distribution<GLfloat>(0, 1)(r);
}

template <class T>
T attribPick(std::mt19937 &r, std::initializer_list<T> values)
{
    return values.begin()[std::uniform_int_distribution<size_t>(0, values.size() - 1)(r)];
}

const GLenum kAttribCaps[] = {
    GL_ALPHA_TEST, GL_AUTO_NORMAL, GL_BLEND, GL_CLIP_PLANE0 + 1, GL_COLOR_MATERIAL, GL_CULL_FACE, GL_DEPTH_TEST,
    GL_DITHER, GL_FOG, GL_LIGHT0 + 2, GL_LIGHTING, GL_LINE_SMOOTH, GL_LINE_STIPPLE, GL_COLOR_LOGIC_OP,
    GL_MAP1_VERTEX_3, GL_MAP2_COLOR_4, GL_NORMALIZE, GL_POINT_SMOOTH, GL_POLYGON_OFFSET_FILL, GL_POLYGON_SMOOTH,
    GL_POLYGON_STIPPLE, GL_RESCALE_NORMAL, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_TEXTURE_2D, GL_TEXTURE_GEN_S,
};

const Setter kAttribSetters[] = {
    [](std::mt19937 &r) {
        GLenum const cap = kAttribCaps[std::uniform_int_distribution<size_t>(0, std::size(kAttribCaps) - 1)(r)];
        (r() & 1 ? crStateEnable : crStateDisable)(cap);
    },
    [](std::mt19937 &r) { crStateColor4f(attribRandomUnit(r), attribRandomUnit(r), attribRandomUnit(r), 1); },
    [](std::mt19937 &r) { crStateClearColor(attribRandomUnit(r), attribRandomUnit(r), 0, 1); },
    [](std::mt19937 &r) { crStateClearDepth(attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateClearAccum(attribRandomUnit(r), 0, 0, 0); },
    [](std::mt19937 &r) { crStateClearStencil(static_cast<GLint>(r() % 8)); },
    [](std::mt19937 &r) { crStateDepthFunc(attribPick(r, { GL_LESS, GL_GEQUAL, GL_ALWAYS })); },
    [](std::mt19937 &r) { crStateAlphaFunc(attribPick(r, { GL_LESS, GL_EQUAL }), attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateBlendFunc(attribPick(r, { GL_ONE, GL_SRC_ALPHA }), GL_ZERO); },
    [](std::mt19937 &r) { crStateLogicOp(attribPick(r, { GL_XOR, GL_NAND })); },
    [](std::mt19937 &r) { crStateColorMask(r() & 1, r() & 1, GL_TRUE, r() & 1); },
    [](std::mt19937 &r) { crStateDepthMask(r() & 1); },
    [](std::mt19937 &r) { crStateStencilFunc(GL_LEQUAL, static_cast<GLint>(r() % 4), r()); },
    [](std::mt19937 &r) { crStateStencilOp(GL_ZERO, attribPick(r, { GL_INVERT, GL_INCR }), GL_KEEP); },
    [](std::mt19937 &r) { crStateStencilMask(r()); },
    [](std::mt19937 &r) { crStateFogf(GL_FOG_DENSITY, attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateFogi(GL_FOG_MODE, attribPick(r, { GL_EXP, GL_LINEAR })); },
    [](std::mt19937 &r) { crStateHint(GL_FOG_HINT, attribPick(r, { GL_NICEST, GL_FASTEST })); },
    [](std::mt19937 &r) { crStateLineWidth(1 + attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateLineStipple(static_cast<GLint>(1 + r() % 4), static_cast<GLushort>(r())); },
    [](std::mt19937 &r) { crStatePointSize(1 + attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStatePolygonOffset(attribRandomUnit(r), attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateCullFace(attribPick(r, { GL_FRONT, GL_BACK })); },
    [](std::mt19937 &r) { crStatePolygonMode(GL_FRONT, attribPick(r, { GL_LINE, GL_POINT })); },
    [](std::mt19937 &r) { crStateShadeModel(attribPick(r, { GL_FLAT, GL_SMOOTH })); },
    [](std::mt19937 &r) {
        const GLfloat v[4] = { attribRandomUnit(r), 0, 0, 1 };
        crStateLightfv(GL_LIGHT0 + 1, GL_DIFFUSE, v);
    },
    [](std::mt19937 &r) {
        const GLfloat v[4] = { attribRandomUnit(r), 0.5f, 0, 1 };
        crStateMaterialfv(GL_FRONT, GL_SPECULAR, v);
    },
    [](std::mt19937 &r) { crStateViewport(0, 0, static_cast<GLsizei>(1 + r() % 64), 8); },
    [](std::mt19937 &r) { crStateDepthRange(attribRandomUnit(r), 1); },
    [](std::mt19937 &r) { crStateScissor(static_cast<GLint>(r() % 8), 0, 4, 4); },
    [](std::mt19937 &r) { crStateListBase(r() % 100); },
    [](std::mt19937 &r) { crStatePixelTransferf(GL_RED_SCALE, attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStatePixelZoom(attribRandomUnit(r), 2); },
    [](std::mt19937 &r) { crStateMapGrid1f(static_cast<GLint>(1 + r() % 9), 0, attribRandomUnit(r)); },
    [](std::mt19937 &r) { crStateMatrixMode(attribPick(r, { GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW })); },
    [](std::mt19937 &r) { crStateActiveTextureARB(attribPick(r, { GL_TEXTURE0_ARB, GL_TEXTURE1_ARB })); },
    [](std::mt19937 &r) { crStateTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, attribPick(r, { GL_DECAL, GL_ADD })); },
    [](std::mt19937 &r) { crStateBindTexture(GL_TEXTURE_2D, r() % 3); },
    [](std::mt19937 &r) {
        crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, attribPick(r, { GL_CLAMP, GL_REPEAT }));
    },
};

TEST_F(AttribTest, PushAllAndPopLeaveEveryQueriedValue)
{
    ASSERT_EQ(crtest::queryTable().size(), 331u);
    for (unsigned seed = 1; seed <= 20; seed++)
    {
        std::mt19937 r(seed);
        // Some state first, so that the push saves more than the defaults.
        for (int k = 0; k < 20; k++)
            kAttribSetters[r() % std::size(kAttribSetters)](r);
        const crtest::QuerySnapshot before = crtest::QuerySnapshot::take();
        crStatePushAttrib(GL_ALL_ATTRIB_BITS);
        for (int k = 0; k < 40; k++)
            kAttribSetters[r() % std::size(kAttribSetters)](r);
        ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "seed " << seed;
        crStatePopAttrib();
        const crtest::QuerySnapshot after = crtest::QuerySnapshot::take();
        for (size_t i = 0; i < before.lines.size(); i++)
            ASSERT_EQ(before.lines[i], after.lines[i]) << "seed " << seed;
    }
}

} // namespace attrib_test
