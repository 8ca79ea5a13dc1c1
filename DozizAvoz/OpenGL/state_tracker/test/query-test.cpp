// The four generated state queries: the refusals, the conversion of each kind of stored value
// to each output type, the computed values and the unit each pname follows.
#include "state-fixture.h"

#include "cr_pack.h"
#include "cr_packfunctions.h"

#include "pack-fixture.h"

#include <climits>
#include <cstring>
#include <thread>
#include <cmath>

namespace query_test {

using crtest::ErrorCase;
using crtest::StateTest;

/** The answers of all four getters for one pname. */
struct Answers
{
    // Sixteen elements hold the largest answer read here, a 4x4 matrix; shorter answers leave the
    // rest of the array at the fill pattern.
    GLboolean b[16];
    GLint i[16];
    GLfloat f[16];
    GLdouble d[16];
};

// Asks the getters in the order boolean, integer, float, double and does not look at the GL error,
// so a refused pname shows only as arrays that still hold the fill. An error raised on the way
// stays pending for the next crStateGetError.
Answers answersOf(GLenum pname)
{
    Answers a;
    // The fill makes an unwritten element recognisable: a boolean reads 0x5A and an integer
    // 0x5A5A5A5A. As a float the same bits are a large finite number, not a NaN, so it compares
    // equal to itself.
    memset(&a, 0x5A, sizeof(a));
    crStateGetBooleanv(pname, a.b);
    crStateGetIntegerv(pname, a.i);
    crStateGetFloatv(pname, a.f);
    crStateGetDoublev(pname, a.d);
    return a;
}

// A pointer pair selects the range constructor of the vector, so this copies the first n elements;
// n must not exceed 16.
std::vector<GLint> ints(const Answers &a, int n) { return { a.i, a.i + n }; }
// Widened to int so that the expected values can be written as plain 0 and 1 and a failure prints
// numbers rather than characters.
std::vector<int> bools(const Answers &a, int n) { return { a.b, a.b + n }; }
std::vector<GLfloat> floatsOf(const Answers &a, int n) { return { a.f, a.f + n }; }
std::vector<GLdouble> doubles(const Answers &a, int n) { return { a.d, a.d + n }; }

// Adds nothing to StateTest; it gives these tests a suite name of their own.
class QueryTest : public StateTest
{
};

TEST_F(QueryTest, RefusalsLeaveTheOutputUntouched)
{
    // GL_SAMPLES_ARB is known to the query table but guarded by this extension, so with the flag
    // off all four getters must refuse it. The flag belongs to this test's own context.
    ctx->extensions.ARB_multisample = GL_FALSE;
    GLint i = 77;
    GLfloat f = 77;
    // Two kinds of refusal differ in their message. An unknown pname is printed with its value, as
    // in 0x3000 + 6 = 0x3006 for the clip plane, while a known pname behind a missing extension
    // leaves just the name of the getter. Two cases pass a null output, so a write before the
    // refusal would not go unnoticed.
    const ErrorCase cases[] = {
        { "client attribute depth", [&] { crStateGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &i); }, GL_INVALID_ENUM,
          "glGet: Unknown enum: 0xbb1" },
        { "clip plane 6", [&] { crStateGetIntegerv(GL_CLIP_PLANE0 + 6, &i); }, GL_INVALID_ENUM,
          "glGet: Unknown enum: 0x3006" },
        { "samples, integer", [&] { crStateGetIntegerv(GL_SAMPLES_ARB, &i); }, GL_INVALID_ENUM, "glGetIntegerv" },
        { "samples, float", [&] { crStateGetFloatv(GL_SAMPLES_ARB, &f); }, GL_INVALID_ENUM, "glGetFloatv" },
        { "samples, boolean", [&] { crStateGetBooleanv(GL_SAMPLES_ARB, nullptr); }, GL_INVALID_ENUM,
          "glGetBooleanv" },
        { "samples, double", [&] { crStateGetDoublev(GL_SAMPLES_ARB, nullptr); }, GL_INVALID_ENUM, "glGetDoublev" },
    };
    crtest::expectErrors(cases);
    // Both outputs went through several refused queries and must still hold their starting value.
    EXPECT_EQ(i, 77);
    EXPECT_EQ(f, 77);

    crStateBegin(GL_POINTS);
    // The answers are kept and compared after crStateEnd, next to the check of the message.
    const Answers a = answersOf(GL_LINE_WIDTH);
    crStateEnd();
    std::string message;
    EXPECT_EQ(crtest::errorOf([] {
                  crStateBegin(GL_POINTS);
                  GLint v;
                  crStateGetIntegerv(GL_LINE_WIDTH, &v);
                  crStateEnd();
              }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glGet called in Begin/End");
    EXPECT_EQ(a.b[0], 0x5A);
    EXPECT_EQ(a.i[0], 0x5A5A5A5A);
    EXPECT_EQ(a.f[0], a.f[1]); // both still the fill pattern

    // A thread without a current context: the four queries write nothing.
    Answers none;
    std::memset(&none, 0x5A, sizeof(none));
    // The current context belongs to a thread, so a new thread starts without one. The join has to
    // come before the checks, because the lambda writes to a local of this function by reference.
    std::thread([&] {
        crStateGetIntegerv(GL_VIEWPORT, none.i);
        crStateGetFloatv(GL_CURRENT_COLOR, none.f);
        crStateGetBooleanv(GL_BLEND, none.b);
        crStateGetDoublev(GL_MODELVIEW_MATRIX, none.d);
    }).join();
    EXPECT_EQ(none.i[0], 0x5A5A5A5A);
    EXPECT_EQ(none.b[0], 0x5A);
    // a.f[0] is the untouched fill from the Begin/End query above, so equality means that this
    // float was not written either.
    EXPECT_EQ(none.f[0], a.f[0]);
}

TEST_F(QueryTest, NormalisedAndTruncatedConversions)
{
    crStateColor4f(1.0f, 0.5f, 0.0f, -1.0f);
    Answers a = answersOf(GL_CURRENT_COLOR);
    // Colours map 1.0 to INT_MAX and -1.0 to INT_MIN. In single precision the factor 2147483647
    // rounds to 2147483648, so 0.5 becomes 1073741824.
    EXPECT_EQ(ints(a, 4), (std::vector<GLint>{ INT_MAX, 1073741824, 0, INT_MIN }));
    EXPECT_EQ(bools(a, 4), (std::vector<int>{ 1, 1, 0, 1 }));
    EXPECT_EQ(doubles(a, 4), (std::vector<GLdouble>{ 1.0, 0.5, 0.0, -1.0 }));

    // Values beyond the range -1 to 1 must saturate instead of wrapping. Just the first two
    // integers are compared below, so the test fixes no integer answer for the NaN.
    crStateColor4f(2.0f, -3.0f, NAN, -0.0f);
    a = answersOf(GL_CURRENT_COLOR);
    EXPECT_EQ(ints(a, 2), (std::vector<GLint>{ INT_MAX, INT_MIN }));
    // A NaN is unequal to zero; -0.0 is not.
    EXPECT_EQ(bools(a, 4), (std::vector<int>{ 1, 1, 1, 0 }));

    crStateDepthRange(0.0, 1.0);
    EXPECT_EQ(ints(answersOf(GL_DEPTH_RANGE), 2), (std::vector<GLint>{ 0, INT_MAX }));
    crStateDepthRange(0.5, 1.0);
    // Depth values are scaled as doubles, where 2147483647 is exact: 0.5 gives 1073741823.5, which
    // truncates to 1073741823, one less than the same 0.5 in a colour.
    EXPECT_EQ(answersOf(GL_DEPTH_RANGE).i[0], 1073741823); // in double precision
    crStateClearColor(0.5f, 0, 0, 0);
    EXPECT_EQ(answersOf(GL_COLOR_CLEAR_VALUE).i[0], 1073741824); // in single precision
    crStateClearDepth(1.0);
    EXPECT_EQ(answersOf(GL_DEPTH_CLEAR_VALUE).i[0], INT_MAX);
    crStateClearDepth(0.5);
    EXPECT_EQ(answersOf(GL_DEPTH_CLEAR_VALUE).i[0], 1073741823);
    crStateClearIndex(5.0f);
    a = answersOf(GL_INDEX_CLEAR_VALUE);
    // The clear index is scaled like a colour, so 5.0 saturates as an integer, while the float
    // getter returns the stored 5.
    EXPECT_EQ(a.i[0], INT_MAX);
    EXPECT_EQ(a.f[0], 5.0f);

    // Plain floats truncate toward zero.
    const GLfloat kColour[4] = { 1.0f, 0.5f, 0.0f, 1.0f };
    // Written straight into the context, which gives the raster colour exact values without going
    // through a raster position call.
    memcpy(ctx->current.rasterPosAttrib[CR_ATTRIB_COLOR0], kColour, sizeof(kColour));
    // The same 0.5 that reads as 1073741824 from GL_CURRENT_COLOR reads as 0 here, because this
    // pname is cast and not scaled.
    EXPECT_EQ(ints(answersOf(GL_CURRENT_RASTER_COLOR), 4), (std::vector<GLint>{ 1, 0, 0, 1 }));
    crStateFogfv(GL_FOG_COLOR, kColour);
    EXPECT_EQ(ints(answersOf(GL_FOG_COLOR), 4), (std::vector<GLint>{ 1, 0, 0, 1 }));
    crStateLineWidth(-2.75f);
    EXPECT_EQ(answersOf(GL_LINE_WIDTH).i[0], 1); // refused: the width stays 1
}

TEST_F(QueryTest, SignedMasksReadAsMinusOne)
{
    // All 32 bits set is the value that tells a signed reading from an unsigned one.
    crStateStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFFu);
    const Answers a = answersOf(GL_STENCIL_VALUE_MASK);
    EXPECT_EQ(a.i[0], -1);
    // The mask passes through a signed integer before it becomes a float. Converted as unsigned it
    // would read 4294967296 here and 4294967295 as a double.
    EXPECT_EQ(a.f[0], -1.0f);
    EXPECT_EQ(a.d[0], -1.0);
    EXPECT_EQ(a.b[0], GL_TRUE);
}

TEST_F(QueryTest, ComputedValues)
{
    // The depth counts the matrices on the stack, the current one included, so it is 1 before any
    // push and 2 after one.
    EXPECT_EQ(answersOf(GL_MODELVIEW_STACK_DEPTH).i[0], 1);
    crStatePushMatrix();
    EXPECT_EQ(answersOf(GL_MODELVIEW_STACK_DEPTH).i[0], 2);
    crStatePopMatrix();

    // The transposed pnames are guarded by this extension; without the flag the query would be
    // refused.
    ctx->extensions.ARB_transpose_matrix = GL_TRUE;
    GLfloat m[16];
    // Each element holds its own index, so the expected list shows directly where it came from:
    // output element 1 is m[4], output element 4 is m[1].
    for (int k = 0; k < 16; k++)
        m[k] = static_cast<GLfloat>(k);
    crStateLoadMatrixf(m);
    EXPECT_EQ(floatsOf(answersOf(GL_TRANSPOSE_MODELVIEW_MATRIX_ARB), 16),
              (std::vector<GLfloat>{ 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 }));
    // The plain query must still give the loaded order, so the transposition works on the answer
    // and not on the stored matrix.
    EXPECT_EQ(floatsOf(answersOf(GL_MODELVIEW_MATRIX), 16), std::vector<GLfloat>(m, m + 16));

    EXPECT_EQ(answersOf(GL_INDEX_MODE).i[0], 0);
    crStateEnable(GL_COLOR_MATERIAL);
    EXPECT_EQ(answersOf(GL_COLOR_MATERIAL).d[0], 1.0);
    crStateDisable(GL_COLOR_MATERIAL);
    EXPECT_EQ(answersOf(GL_COLOR_MATERIAL).b[0], GL_FALSE);

    crStateLineStipple(1, 0xF0F0);
    const Answers pattern = answersOf(GL_LINE_STIPPLE_PATTERN);
    // Read as a signed 16-bit value, 0xF0F0 would be -3856; the stored pattern is unsigned and
    // gives 61680.
    EXPECT_EQ(pattern.i[0], 0xF0F0); // zero-extended
    EXPECT_EQ(pattern.f[0], 61680.0f);
}

TEST_F(QueryTest, FramebufferBindingsAndBuffers)
{
    EXPECT_EQ(answersOf(GL_FRAMEBUFFER_BINDING_EXT).i[0], 0);
    EXPECT_EQ(answersOf(GL_READ_FRAMEBUFFER_BINDING_EXT).i[0], 0);
    EXPECT_EQ(answersOf(GL_RENDERBUFFER_BINDING_EXT).i[0], 0);
    // With framebuffer 0 bound the answer comes from the buffer state of the context.
    EXPECT_EQ(static_cast<GLenum>(answersOf(GL_DRAW_BUFFER).i[0]), ctx->buffer.drawBuffer);
    // The bind has to come first, since a colour attachment is a valid draw buffer only while a
    // framebuffer object is bound. Now GL_DRAW_BUFFER must answer with the buffer chosen for
    // object 5.
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 5);
    crStateDrawBuffer(GL_COLOR_ATTACHMENT1_EXT);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(answersOf(GL_FRAMEBUFFER_BINDING_EXT).i[0], 5);
    EXPECT_EQ(answersOf(GL_DRAW_BUFFER).i[0], GL_COLOR_ATTACHMENT1_EXT);
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

TEST_F(QueryTest, UnitDependentPnames)
{
    // The active unit is 2 and the client unit is 1, so a query that followed the wrong selector
    // would land on a unit without the values set below.
    crStateActiveTextureARB(GL_TEXTURE2_ARB);
    crStateClientActiveTextureARB(GL_TEXTURE1_ARB);
    crStateEnable(GL_TEXTURE_2D);
    crStateTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    crStateBindTexture(GL_TEXTURE_2D, 9);
    crStateMatrixMode(GL_TEXTURE);
    // Scales the identity on the texture stack of unit 2, so element 0 of that matrix becomes 3.
    crStateScalef(3, 1, 1);
    crStateTexCoordPointer(3, GL_FLOAT, 0, nullptr);
    // The attribute slot of unit 2, matching the active unit.
    ctx->current.vertexAttrib[CR_ATTRIB_TEX0 + 2][0] = 0.25f;
    // Set on unit 0 although unit 2 is active: the raster texture coordinates are expected from
    // unit 0 below.
    ctx->current.rasterPosAttrib[CR_ATTRIB_TEX0][0] = 0.75f;

    const Answers active = answersOf(GL_ACTIVE_TEXTURE_ARB);
    // The answer is the enum and not the index: 0x84C0 + 2.
    EXPECT_EQ(active.i[0], 0x84C2);
    EXPECT_EQ(active.b[0], GL_TRUE);
    EXPECT_EQ(answersOf(GL_CLIENT_ACTIVE_TEXTURE_ARB).i[0], 0x84C1);
    EXPECT_EQ(answersOf(GL_TEXTURE_2D).i[0], 1);
    EXPECT_EQ(answersOf(GL_TEXTURE_BINDING_2D).i[0], 9);
    EXPECT_EQ(answersOf(GL_TEXTURE_ENV_MODE).i[0], GL_DECAL);
    EXPECT_EQ(answersOf(GL_TEXTURE_MATRIX).f[0], 3.0f);
    EXPECT_EQ(answersOf(GL_CURRENT_TEXTURE_COORDS).f[0], 0.25f);
    // Array state follows the client unit, so the size set while unit 1 was selected is found
    // again.
    EXPECT_EQ(answersOf(GL_TEXTURE_COORD_ARRAY_SIZE).i[0], 3);
    EXPECT_EQ(answersOf(GL_CURRENT_RASTER_TEXTURE_COORDS).f[0], 0.75f);

    // Nothing was set on unit 0, so it must show the defaults: disabled, no binding and an
    // identity matrix.
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(answersOf(GL_TEXTURE_2D).i[0], 0);
    EXPECT_EQ(answersOf(GL_TEXTURE_BINDING_2D).i[0], 0);
    EXPECT_EQ(answersOf(GL_TEXTURE_MATRIX).f[0], 1.0f);
}

TEST_F(QueryTest, CurrentValuesAreRecoveredBeforeTheGuard)
{
    // Makes the secondary colour query one that the guard refuses, while the attribute itself
    // still exists in the tracker.
    ctx->extensions.EXT_secondary_color = GL_FALSE;
    crtest::PackRig rig;
    crPackSecondaryColor3fEXT(0.25f, 0.5f, 0.75f);
    crPackColor3f(0.5f, 0.25f, 0.0f);
    // Links the context to the values last written by the packer, from which the tracker fetches
    // its current attributes.
    crStateSetCurrentPointers(ctx, &rig.pc->last_values);
    GLfloat out[3] = { 9, 9, 9 };
    std::string message;
    EXPECT_EQ(crtest::errorOf([&] { crStateGetFloatv(GL_CURRENT_SECONDARY_COLOR_EXT, out); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glGetFloatv");
    EXPECT_EQ(crtest::floats(out, 3), "9, 9, 9");
    // The refused query has brought the packed values into the tracker all the same.
    EXPECT_EQ(crtest::floats(ctx->current.vertexAttrib[CR_ATTRIB_COLOR1], 3), "0.25, 0.5, 0.75");
    // The link has to go before rig is destroyed at the end of this body, because TearDown still
    // works with ctx afterwards. It also means that the next query can answer only from the
    // tracker's own copy.
    crStateSetCurrentPointers(ctx, nullptr);
    GLfloat colour[4];
    crStateGetFloatv(GL_CURRENT_COLOR, colour);
    // The refused query asked for the secondary colour, yet the primary one was brought over as
    // well, with alpha 1 for the three-component call.
    EXPECT_EQ(crtest::floats(colour, 4), "0.5, 0.25, 0, 1");
}

} // namespace query_test
