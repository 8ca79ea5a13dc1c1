// Viewport, stencil, polygon, point, line, multisample, hint and fog state: what each setter
// stores, clamps or refuses, and the messages of its refusals.
#include "state-fixture.h"

#include <string>

namespace fixed_function_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, ViewportClampsDepthRangeClampsScissorDoesNot)
{
    // Position and size are cut to 16384 either way, while values inside the range, here 5 and
    // 100, pass through unchanged.
    crStateViewport(-20000, 5, 20000, 100);
    const CRViewportState &v = ctx->viewport;
    EXPECT_EQ(crtest::format("%d %d %d %d", v.viewportX, v.viewportY, v.viewportW, v.viewportH), "-16384 5 16384 100");
    EXPECT_TRUE(v.viewportValid);
    crStateDepthRange(-0.5, 2.0);
    EXPECT_EQ(crtest::format("%g %g", v.nearClip, v.farClip), "0 1");
    // The scissor rectangle keeps the same kind of oversized values as given. Negative sizes are
    // its one refusal below.
    crStateScissor(-7, -9, 30000, 20000);
    EXPECT_EQ(crtest::format("%d %d %d %d", v.scissorX, v.scissorY, v.scissorW, v.scissorH), "-7 -9 30000 20000");

    // Negative sizes are errors, whereas a depth range outside 0 to 1 is clamped without one.
    const crtest::ErrorCase cases[] = {
        { "viewport width -1", [] { crStateViewport(1, 2, -1, 4); }, GL_INVALID_VALUE, "glViewport(bad width or height)" },
        { "scissor height -2", [] { crStateScissor(0, 0, 3, -2); }, GL_INVALID_VALUE,
          "glScissor called with negative width/height: 3,-2" },
        { "depth range out of range", [] { crStateDepthRange(3, -3); }, GL_NO_ERROR, "" },
        { "viewport inside Begin/End", [] {
              // The primitive is ended inside the case, so the error can be fetched once the call
              // returns.
              crStateBegin(GL_POINTS);
              crStateViewport(0, 0, 1, 1);
              crStateEnd();
          },
          GL_INVALID_OPERATION, "calling glViewport() between glBegin/glEnd" },
    };
    crtest::expectErrors(cases);
    // The name v refers to the live state and not to a copy, so it shows what the cases left
    // behind: still the clamped width from the first call.
    EXPECT_EQ(v.viewportW, 16384) << "a refused viewport keeps the old rectangle";
    EXPECT_EQ(v.scissorH, 20000);

    // Normalised device corners map onto the viewport and the depth range.
    CRViewportState const vp = { 10, 20, 100, 50, 0.25, 0.75, GL_TRUE, GL_FALSE, 0, 0, 0, 0, GL_FALSE };
    // Each corner is transformed in place. For x the formula gives 10 + (-1 + 1) * 50 = 10 and 10
    // + (1 + 1) * 50 = 110; depth -1 and 1 land on 0.25 and 0.75.
    GLfloat lo[3] = { -1, -1, -1 }, hi[3] = { 1, 1, 1 };
    crStateViewportApply(&vp, lo);
    crStateViewportApply(&vp, hi);
    EXPECT_EQ(crtest::floats(lo, 3) + " / " + crtest::floats(hi, 3), "10, 20, 0.25 / 110, 70, 0.75");
}

TEST_F(StateTest, StencilAndPolygonSettersCheckTheirEnums)
{
    // The reference is stored as given, even though 300 doesn't fit an eight-bit stencil buffer.
    crStateStencilFunc(GL_EQUAL, 300, 0x0F);
    EXPECT_EQ(ctx->stencil.ref, 300);
    // Two cases break two arguments at once to fix the order of the checks. glStencilOp reports
    // the depth-fail value 0x1234 (4660) before the depth-pass one, and glPolygonMode reports the
    // mode before the face.
    const crtest::ErrorCase cases[] = {
        { "function 0x1FF", [] { crStateStencilFunc(0x1FF, 1, 1); }, GL_INVALID_ENUM,
          "glStencilFunc called with bogu func: 511" },
        { "wrap operations without the extension", [] { crStateStencilOp(GL_INCR_WRAP_EXT, GL_DECR_WRAP_EXT, GL_KEEP); },
          GL_NO_ERROR, "" },
        { "bad depth-fail and depth-pass", [] { crStateStencilOp(GL_KEEP, 0x1234, 0x4321); }, GL_INVALID_ENUM,
          "glStencilOp called with bogus zfail: 4660" },
        { "cull face", [] { crStateCullFace(GL_LEFT); }, GL_INVALID_ENUM, "glCullFace called with bogus mode: 0x406" },
        { "front face", [] { crStateFrontFace(GL_FRONT); }, GL_INVALID_ENUM, "glFrontFace called with bogus mode: 0x404" },
        { "face and mode both bad", [] { crStatePolygonMode(GL_LEFT, GL_LINES); }, GL_INVALID_ENUM,
          "glPolygonMode called with bogus mode: 0x1" },
        { "bad face", [] { crStatePolygonMode(GL_LEFT, GL_LINE); }, GL_INVALID_ENUM,
          "glPolygonMode called with bogus face: 0x406" },
        { "both faces", [] { crStatePolygonMode(GL_FRONT_AND_BACK, GL_LINE); }, GL_NO_ERROR, "" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->stencil.func, static_cast<GLenum>(GL_EQUAL));
    // The wrap operations came from the accepted call. The refused call after it had a valid first
    // argument and must still not have stored any of the three.
    EXPECT_EQ(ctx->stencil.passDepthFail, static_cast<GLenum>(GL_DECR_WRAP_EXT));
    // GL_FRONT_AND_BACK writes both sides, and neither of the refused calls before it left a
    // trace.
    EXPECT_EQ(ctx->polygon.frontMode, static_cast<GLenum>(GL_LINE));
    EXPECT_EQ(ctx->polygon.backMode, static_cast<GLenum>(GL_LINE));
}

TEST_F(StateTest, PolygonStippleFollowsTheUnpackBuffer)
{
    // A stipple is 32 by 32 bits, which makes 128 bytes. Using the index as the value makes any
    // shifted or reordered byte visible.
    GLubyte pattern[128], out[128];
    for (int i = 0; i < 128; i++)
        pattern[i] = static_cast<GLubyte>(i);
    crStatePolygonStipple(pattern);
    crStateGetPolygonStipple(out);
    EXPECT_EQ(memcmp(out, pattern, 128), 0);

    // A null pattern with no buffer is reported with code 0: any earlier error is gone.
    crStateCullFace(GL_LEFT);
    std::string message;
    // Since the code is GL_NO_ERROR, the message is the one sign that the null pattern was
    // noticed.
    EXPECT_EQ(errorOf([] { crStatePolygonStipple(nullptr); }, &message), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(message, "Void pointer passed to PolygonStipple");

    // With an unpack buffer the pointer is an offset: the pattern stays, the vector is marked.
    GLuint buffer;
    crStateGenBuffersARB(1, &buffer);
    crStateBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, buffer);
    // The whole vector is wiped first, so a bit found afterwards was set by the call that follows.
    memset(&bits().polygon.stipple, 0, sizeof(CRBitVector));
    GLubyte zeros[128] = {};
    // The pointer is a valid array of zeros, so a tracker that read through it would replace the
    // pattern and not crash. Byte 5 would then be 0 instead of 5.
    crStatePolygonStipple(zeros);
    crStateGetPolygonStipple(out);
    EXPECT_EQ(out[5], 5);
    EXPECT_TRUE(crBitTest(bits().polygon.stipple, ctx->negBitID));
    crStateBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
}

TEST_F(StateTest, PointLineAndMultisampleSetters)
{
    // The extension is off for the first table and on for the second, so the same parameter is
    // seen both as an unknown enum and as a real setting.
    ctx->extensions.ARB_point_parameters = GL_FALSE;
    GLfloat const half = 0.5f, negative = -0.5f;
    // The parameter's enum is printed as a float in these messages: GL_POINT_SIZE_MIN_ARB is
    // 0x8126, or 33062.
    const crtest::ErrorCase withoutExtension[] = {
        { "size 0", [] { crStatePointSize(0.0f); }, GL_INVALID_VALUE, "glPointSize called with size <= 0.0: 0.000000" },
        { "size -1", [] { crStatePointSize(-1.0f); }, GL_INVALID_VALUE, "glPointSize called with size <= 0.0: -1.000000" },
        { "size 1000", [] { crStatePointSize(1000.0f); }, GL_NO_ERROR, "" },
        { "minimum without the extension", [&] { crStatePointParameterfvARB(GL_POINT_SIZE_MIN_ARB, &half); },
          GL_INVALID_ENUM, "glPointParameterfvARB invalid enum: 33062.000000" },
        { "width 0", [] { crStateLineWidth(0.0f); }, GL_INVALID_VALUE, "glLineWidth called with size <= 0.0: 0.000000" },
    };
    crtest::expectErrors(withoutExtension);
    // The size has a lower bound but no upper one in the tracker; 1000 is kept as it is.
    EXPECT_EQ(ctx->point.pointSize, 1000.0f);

    ctx->extensions.ARB_point_parameters = GL_TRUE;
    GLint const attenuation[3] = { 1, 2, 3 };
    // The attenuation has three components. The array form converts them from integers, and the
    // single-value form can't supply them, so it refuses the name as an enum error.
    const crtest::ErrorCase withExtension[] = {
        { "minimum -0.5", [&] { crStatePointParameterfvARB(GL_POINT_SIZE_MIN_ARB, &negative); }, GL_INVALID_VALUE,
          "glPointParameterfvARB invalid value: -0.500000" },
        { "attenuation as integers", [&] { crStatePointParameteriv(GL_POINT_DISTANCE_ATTENUATION_ARB, attenuation); },
          GL_NO_ERROR, "" },
        { "attenuation from one value", [] { crStatePointParameterfARB(GL_POINT_DISTANCE_ATTENUATION_ARB, 2.0f); },
          GL_INVALID_ENUM, "glPointParameterfvARB invalid enum: 33065.000000" },
        { "maximum as an integer", [] { crStatePointParameteri(GL_POINT_SIZE_MAX_ARB, 9); }, GL_NO_ERROR, "" },
    };
    crtest::expectErrors(withExtension);
    EXPECT_EQ(crtest::floats(ctx->point.distanceAttenuation, 3), "1, 2, 3");
    EXPECT_EQ(ctx->point.maxSize, 9.0f);

    // The factor is clamped to 1 through 256 without an error: 0 and -5 become 1, 7 stays, and
    // 1000 becomes 256. The pattern is stored whatever the factor was.
    const struct
    {
        GLint factor;
        GLint repeat;
    } stipples[] = { { 0, 1 }, { -5, 1 }, { 7, 7 }, { 1000, 256 } };
    for (const auto &c : stipples)
    {
        crStateLineStipple(c.factor, 0xA5A5);
        EXPECT_EQ(ctx->line.repeat, c.repeat) << c.factor;
        EXPECT_EQ(ctx->line.pattern, 0xA5A5);
    }
    crStateSampleCoverageARB(2.0f, GL_TRUE);
    // The coverage value isn't clamped to the 0 to 1 range when it is stored.
    EXPECT_EQ(ctx->multisample.sampleCoverageValue, 2.0f);
}

TEST_F(StateTest, PointSpriteReplacementIsKeptPerUnit)
{
    ctx->extensions.ARB_point_sprite = GL_TRUE;
    // Unit 3 is chosen so that a setter which ignored the active unit would write entry 0 and be
    // caught.
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 3);
    crStateTexEnvi(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, GL_TRUE);
    EXPECT_TRUE(ctx->point.coordReplacement[3]);
    EXPECT_FALSE(ctx->point.coordReplacement[0]);
    GLint on = 0;
    // The query goes by the active unit as well, so it reads the entry that was just written.
    crStateGetTexEnviv(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, &on);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(crBitTest(bits().point.coordReplacement[3], ctx->negBitID));
}

TEST_F(StateTest, HintsCheckTheModeFirstAndTheirExtensions)
{
    // With the extension off the mipmap hint is an unknown target, and gets the same message as a
    // nonsense value.
    ctx->extensions.SGIS_generate_mipmap = GL_FALSE;
    const crtest::ErrorCase cases[] = {
        { "bad mode", [] { crStateHint(GL_FOG_HINT, 0x1234); }, GL_INVALID_ENUM, "glHint(mode)" },
        { "bad mode and target", [] { crStateHint(0x9999, 0x1234); }, GL_INVALID_ENUM, "glHint(mode)" },
        { "bad target", [] { crStateHint(0x9999, GL_NICEST); }, GL_INVALID_ENUM, "glHint(target)" },
        { "mipmap hint without the extension", [] { crStateHint(GL_GENERATE_MIPMAP_HINT_SGIS, GL_NICEST); },
          GL_INVALID_ENUM, "glHint(target)" },
        { "fog hint", [] { crStateHint(GL_FOG_HINT, GL_FASTEST); }, GL_NO_ERROR, "" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->hint.fog, static_cast<GLenum>(GL_FASTEST));
    // The refused call asked for GL_NICEST, so the default still being there shows that nothing
    // was written before the extension check.
    EXPECT_EQ(ctx->hint.generateMipmap, static_cast<GLenum>(GL_DONT_CARE));
}

TEST_F(StateTest, FogStoresConvertsAndRefuses)
{
    ctx->extensions.EXT_fog_coord = GL_FALSE;
    ctx->extensions.NV_fog_distance = GL_FALSE;
    // Integer colours are scaled so that the largest int becomes 1: 1073741824 is about half of it
    // and gives 0.5, and the smallest gives -1. That smallest value is written as a subtraction
    // because 2147483648 on its own doesn't fit an int.
    GLint const color[4] = { 0, 1073741824, 2147483647, -2147483647 - 1 };
    // A negative density is no error and is stored as 0. Modes may arrive as floats, 9729.0 being
    // GL_LINEAR. Names whose extension is missing give GL_INVALID_VALUE rather than
    // GL_INVALID_ENUM.
    const crtest::ErrorCase cases[] = {
        { "density -2", [] { crStateFogf(GL_FOG_DENSITY, -2.0f); }, GL_NO_ERROR, "" },
        { "mode 9729.0", [] { crStateFogf(GL_FOG_MODE, 9729.0f); }, GL_NO_ERROR, "" },
        { "mode 0x1234", [] { crStateFogi(GL_FOG_MODE, 0x1234); }, GL_INVALID_ENUM, "Invalid param for glFog: 4660" },
        { "colour as integers", [&] { crStateFogiv(GL_FOG_COLOR, color); }, GL_NO_ERROR, "" },
        { "coordinate source without the extension", [] { crStateFogi(GL_FOG_COORDINATE_SOURCE_EXT, GL_FOG_COORDINATE_EXT); },
          GL_INVALID_VALUE, "Invalid glFog Param: 0x8451" },
        { "distance mode without the extension", [] { crStateFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV); },
          GL_INVALID_VALUE, "Invalid glFog Param: 34138" },
        { "unknown name inside Begin/End", [&] {
              // The unknown name wins over the primitive: the result is the bad parameter error,
              // not GL_INVALID_OPERATION as for the setters tested further down.
              crStateBegin(GL_POINTS);
              crStateFogiv(0x1234, color);
              crStateEnd();
          },
          GL_INVALID_VALUE, "Invalid glFog Param: 4660" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->fog.density, 0.0f);
    EXPECT_EQ(ctx->fog.mode, GL_LINEAR);
    EXPECT_EQ(crtest::floats(ctx->fog.color, 4), "0, 0.5, 1, -1");
    // A fractional mode is cut to an integer before it is compared: 2048.5 becomes 2048, which is
    // GL_EXP.
    crStateFogf(GL_FOG_MODE, 2048.5f);
    EXPECT_EQ(ctx->fog.mode, GL_EXP);

    ctx->extensions.NV_fog_distance = GL_TRUE;
    crStateFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV);
    EXPECT_EQ(ctx->fog.fogDistanceMode, static_cast<GLenum>(GL_EYE_RADIAL_NV));
    std::string message;
    // The same cut shows in the message, where 5.5 is reported as 0x5.
    EXPECT_EQ(errorOf([] { crStateFogf(GL_FOG_DISTANCE_MODE_NV, 5.5f); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "Fogfv: GL_FOG_DISTANCE_MODE_NV called with illegal parameter: 0x5");
}

TEST_F(StateTest, ASetterInsideBeginEndRunsNoFlushAndChangesNothing)
{
    // A static local can be used by a lambda without captures, and so by the plain function
    // pointer the flush hook takes. It is reset separately because its initialiser runs just once
    // per process.
    static int s_flushes;
    s_flushes = 0;
    crStateFlushFunc([](void *) { s_flushes++; });
    // The error is read after End: glGetError itself is refused inside Begin/End.
    auto inside = [](void (*call)()) {
        // The function pointer is captured by value because the returned callable is run later
        // from the table, after this helper has returned.
        return [call] {
            crStateBegin(GL_POINTS);
            call();
            crStateEnd();
        };
    };
    const crtest::ErrorCase cases[] = {
        { "stencil mask", inside([] { crStateStencilMask(1); }), GL_INVALID_OPERATION, "glStencilMask called in begin/end" },
        { "line stipple", inside([] { crStateLineStipple(2, 1); }), GL_INVALID_OPERATION,
          "glLineStipple called in begin/end" },
        { "sample coverage", inside([] { crStateSampleCoverageARB(0.5f, GL_FALSE); }), GL_INVALID_OPERATION,
          "glStateSampleCoverageARB called in begin/end" },
        { "hint", inside([] { crStateHint(GL_FOG_HINT, GL_NICEST); }), GL_INVALID_OPERATION, "glHint called in Begin/End" },
    };
    crtest::expectErrors(cases);
    // Together with the three unchanged values below, this shows that the Begin/End check comes
    // before both the flush and the store.
    EXPECT_EQ(s_flushes, 0);
    EXPECT_EQ(ctx->stencil.writeMask, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->line.repeat, 1);
    crStateFlushFunc(nullptr);
}

} // namespace fixed_function_test
