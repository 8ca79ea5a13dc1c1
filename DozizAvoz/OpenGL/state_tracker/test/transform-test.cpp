// Transform state: stack depths and their errors, clip planes in eye coordinates, the stack a
// matrix mode selects, and the difference and switch against a recording table.
#include "state-fixture.h"

#include <string>
#include <vector>

namespace transform_test {

using crtest::errorOf;
using crtest::StateTest;

/** How many pushes a stack takes before GL_STACK_OVERFLOW, and that the full stack is kept. */
int pushesUntilOverflow(std::string *message)
{
    for (int n = 0; n < 64; n++)
    {
        CRMatrixStack *s = crStateGetCurrent()->transform.currentStack;
        GLuint const depth = s->depth;
        if (errorOf(crStatePushMatrix, message) == GL_STACK_OVERFLOW)
        {
            EXPECT_EQ(s->depth, depth);
            EXPECT_EQ(s->top, s->stack + depth);
            return n;
        }
    }
    return -1;
}

TEST_F(StateTest, EachStackTakesItsFixedNumberOfPushes)
{
    ctx->extensions.ARB_vertex_program = GL_TRUE;
    const struct
    {
        GLenum mode;
        int pushes;
    } cases[] = { { GL_MODELVIEW, 31 }, { GL_PROJECTION, 31 }, { GL_COLOR, 1 }, { GL_TEXTURE, 9 }, { GL_MATRIX3_ARB, 3 } };
    for (const auto &c : cases)
    {
        crStateMatrixMode(c.mode);
        std::string message;
        EXPECT_EQ(pushesUntilOverflow(&message), c.pushes) << std::hex << c.mode;
        EXPECT_EQ(message, "PushMatrix pass the end of allocated stack");
    }

    // Pops back to level 0, then the underflow; the levels below keep what they were.
    crStateMatrixMode(GL_MODELVIEW);
    crStateTranslatef(1, 2, 3);
    for (int n = 0; n < 31; n++)
        crStatePopMatrix();
    EXPECT_EQ(ctx->transform.modelViewStack.depth, 0u);
    EXPECT_TRUE(crMatrixIsIdentity(ctx->transform.modelViewStack.top));
    const crtest::ErrorCase underflow[] = {
        { "pop at depth 0", crStatePopMatrix, GL_STACK_UNDERFLOW, "PopMatrix of empty stack." },
    };
    crtest::expectErrors(underflow);
}

TEST_F(StateTest, ClipPlanesAreKeptInEyeCoordinates)
{
    GLdouble const plane[4] = { 0, 0, 1, 0 };
    crStateTranslatef(0, 0, 5);
    crStateClipPlane(GL_CLIP_PLANE0 + 3, plane);
    GLdouble out[4];
    crStateGetClipPlane(GL_CLIP_PLANE0 + 3, out);
    EXPECT_EQ(crtest::format("%g, %g, %g, %g", out[0], out[1], out[2], out[3]), "0, 0, 1, -5");

    const crtest::ErrorCase cases[] = {
        { "plane 8", [&] { crStateClipPlane(GL_CLIP_PLANE0 + 8, plane); }, GL_INVALID_ENUM,
          "ClipPlane called with bad enumerant: 12296" },
        { "below plane 0", [&] { crStateClipPlane(GL_CLIP_PLANE0 - 1, plane); }, GL_INVALID_ENUM,
          "ClipPlane called with bad enumerant: 12287" },
        { "query plane 8", [&] { crStateGetClipPlane(GL_CLIP_PLANE0 + 8, out); }, GL_INVALID_ENUM,
          "GetClipPlane called with bad enumerant: 12296" },
        { "inside Begin/End", [&] {
              crStateBegin(GL_POINTS);
              crStateClipPlane(GL_CLIP_PLANE0, plane);
              crStateEnd();
          },
          GL_INVALID_OPERATION, "ClipPlane called in begin/end" },
    };
    crtest::expectErrors(cases);
}

TEST_F(StateTest, MatrixModeSelectsTheStackOfTheUnitActiveAtTheCall)
{
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 2);
    crStateMatrixMode(GL_TEXTURE);
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 5);
    crStateScalef(2, 2, 2);
    EXPECT_EQ(ctx->transform.textureStack[2].top->m[0], 2.0f);
    EXPECT_TRUE(crMatrixIsIdentity(ctx->transform.textureStack[5].top));

    // Program matrices need their extension; a refused mode keeps the stack.
    ctx->extensions.ARB_vertex_program = GL_FALSE;
    std::string message;
    EXPECT_EQ(errorOf([] { crStateMatrixMode(GL_MATRIX0_ARB); }, &message), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "Invalid matrix mode: 35008");
    EXPECT_EQ(ctx->transform.matrixMode, static_cast<GLenum>(GL_TEXTURE));
    EXPECT_EQ(ctx->transform.currentStack, &ctx->transform.textureStack[2]);
}

TEST_F(StateTest, MatrixCallsComposeOnTheTopAndTransposedFormsTranspose)
{
    GLfloat const m[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    crStateLoadTransposeMatrixfARB(m);
    const CRMatrix *top = ctx->transform.modelViewStack.top;
    EXPECT_EQ(crtest::floats(top->m, 4), "1, 5, 9, 13");

    // top x translation: the last column becomes top applied to (x, y, z, 1).
    crStateLoadIdentity();
    crStateScalef(2, 3, 4);
    crStateTranslatef(1, 1, 1);
    EXPECT_EQ(crtest::floats(top->m + 12, 4), "2, 3, 4, 1");
    GLdouble const twice[16] = { 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1 };
    crStateMultMatrixd(twice);
    EXPECT_EQ(crtest::floats(top->m, 1), "4");

    // The cached product follows every change.
    GLfloat p[4] = { 1, 1, 1, 1 };
    crStateTransformXformPoint(&ctx->transform, p);
    EXPECT_TRUE(ctx->transform.mvpValid);
    crStateRotatef(90, 0, 0, 0); // a zero axis changes nothing but still counts as a change
    EXPECT_FALSE(ctx->transform.mvpValid);

    // Null transposed matrices are ignored, even between Begin and End.
    EXPECT_EQ(errorOf([] {
                  crStateBegin(GL_POINTS);
                  crStateLoadTransposeMatrixfARB(nullptr);
                  crStateEnd();
              }),
              static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(StateTest, AChangeMarksTheStackOfItsOwnContext)
{
    // Another context last selected the projection stack; this one still works on modelview.
    CRContext *other = newContext();
    crStateMakeCurrent(other);
    crStateMatrixMode(GL_PROJECTION);
    crStateMakeCurrent(ctx);
    CRTransformBits &tb = bits().transform;
    memset(&tb.modelViewMatrix, 0, sizeof(CRBitVector));
    memset(&tb.projectionMatrix, 0, sizeof(CRBitVector));
    crStateTranslatef(1, 0, 0);
    EXPECT_TRUE(crBitTest(tb.modelViewMatrix, other->bitID));
    EXPECT_FALSE(crBitTest(tb.projectionMatrix, other->bitID));
}

class TransformDiff : public StateTest
{
protected:
    void SetUp() override
    {
        StateTest::SetUp();
        installRecorder();
        to = newContext();
        // Both contexts start in line with each other.
        crStateTransformDiff(&bits().transform, ctx->bitID, ctx, to);
        crStateTransformDiff(&bits().transform, to->bitID, to, ctx);
        crtest::takeRecorded();
    }

    std::vector<std::string> diff()
    {
        crStateTransformDiff(&bits().transform, ctx->bitID, ctx, to);
        return crtest::takeRecorded();
    }

    CRContext *to = nullptr;
};

TEST_F(TransformDiff, EqualContextsEmitNothing)
{
    EXPECT_EQ(diff(), std::vector<std::string>{});
}

TEST_F(TransformDiff, LevelsGoOutAsIdentityOrMatrixAndFromFollows)
{
    crStateSetCurrent(to);
    crStatePushMatrix();
    crStateTranslatef(0, 0, 2);
    crStateMatrixMode(GL_COLOR);
    crStatePushMatrix();
    crStateSetCurrent(ctx);
    std::vector<std::string> const expected = {
        "LoadIdentity()", "PushMatrix()", "LoadMatrixf(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1)",
        "MatrixMode(0x1800)", "LoadIdentity()", "PushMatrix()", "LoadIdentity()",
    };
    EXPECT_EQ(diff(), expected);
    EXPECT_EQ(ctx->transform.modelViewStack.depth, 1u);
    EXPECT_TRUE(crMatrixIsEqual(ctx->transform.modelViewStack.top, to->transform.modelViewStack.top));
    EXPECT_EQ(ctx->transform.matrixMode, static_cast<GLenum>(GL_COLOR));
    EXPECT_EQ(diff(), std::vector<std::string>{}) << "a second difference has nothing left";

    // A shallower stack is popped down to, and its top sent again.
    crStateSetCurrent(to);
    crStateMatrixMode(GL_MODELVIEW);
    crStatePopMatrix();
    crStateSetCurrent(ctx);
    EXPECT_EQ(diff(), (std::vector<std::string>{ "MatrixMode(0x1700)", "PopMatrix()", "LoadIdentity()" }));
}

TEST_F(TransformDiff, ClipPlanesGoOutUnderAnIdentityModelview)
{
    crStateSetCurrent(to);
    crStateTranslatef(0, 0, 5);
    GLdouble const plane[4] = { 0, 0, 1, 0 };
    crStateClipPlane(GL_CLIP_PLANE1, plane);
    to->transform.clipEnable[1] = GL_TRUE;
    crstate::markChanged(to, bits().transform.enable, bits().transform.dirty);
    crStateSetCurrent(ctx);
    crStateMatrixMode(GL_PROJECTION);
    std::vector<std::string> const expected = {
        "Enable(0x3001)", "MatrixMode(0x1700)", "PushMatrix()", "LoadIdentity()", "ClipPlane(0x3001, 0, 0, 1, -5)", "PopMatrix()",
        "LoadMatrixf(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)",
    };
    EXPECT_EQ(diff(), expected);
    GLdouble out[4];
    crStateGetClipPlane(GL_CLIP_PLANE1, out);
    EXPECT_EQ(out[3], -5.0);
    // The mode recorded for from and the stack its matrix calls change stay one.
    EXPECT_EQ(ctx->transform.matrixMode, static_cast<GLenum>(GL_MODELVIEW));
    EXPECT_EQ(ctx->transform.currentStack, &ctx->transform.modelViewStack);
}

TEST_F(TransformDiff, SwitchLeavesBothContextsAndMarksEveryOther)
{
    crStateSetCurrent(to);
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 1);
    crStateMatrixMode(GL_TEXTURE);
    crStateScalef(3, 3, 3);
    crStateSetCurrent(ctx);
    // A change here is what makes the switch towards to send to's stack.
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 1);
    crStateMatrixMode(GL_TEXTURE);
    crStatePushMatrix();
    crStatePopMatrix();
    crStateMatrixMode(GL_MODELVIEW);
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    crtest::takeRecorded();
    GLuint const fromDepth = ctx->transform.textureStack[1].depth;
    crStateTransformSwitch(&bits().transform, to->bitID, ctx, to);
    std::vector<std::string> const expected = {
        "MatrixMode(0x1702)", "ActiveTextureARB(0x84c1)",
        "LoadMatrixf(3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1)", "ActiveTextureARB(0x84c1)",
        "MatrixMode(0x1702)",
    };
    EXPECT_EQ(crtest::takeRecorded(), expected);
    EXPECT_TRUE(crMatrixIsIdentity(ctx->transform.textureStack[1].top));
    EXPECT_EQ(ctx->transform.textureStack[1].depth, fromDepth);
    EXPECT_EQ(ctx->transform.matrixMode, static_cast<GLenum>(GL_MODELVIEW));
    // The texture vector is filled for every context but the one switched to.
    EXPECT_TRUE(crBitTest(bits().transform.textureMatrix, ctx->bitID));
    EXPECT_FALSE(crBitTest(bits().transform.textureMatrix, to->bitID));

    // Equal stacks are skipped by the switch; only the final mode goes out.
    memset(&bits().transform, 0, offsetof(CRTransformBits, currentMatrix));
    crBitOrIn(bits().transform.dirty, to->bitID);
    crBitOrIn(bits().transform.modelViewMatrix, to->bitID);
    crStateTransformSwitch(&bits().transform, to->bitID, ctx, to);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{ "MatrixMode(0x1702)" });
}

} // namespace transform_test
