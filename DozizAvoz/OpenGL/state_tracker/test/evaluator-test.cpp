// Evaluator maps and grids: the order of the checks, the compact copy of the control points,
// the local queries and the difference towards contexts with and without the map enabled.
#include "state-fixture.h"

#include <string>
#include <vector>

namespace evaluator_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, Map1ChecksInItsOrderAndCopiesKComponentsPerPoint)
{
    // Two points of three components at a stride of five: 90 to 93 are padding that must never
    // reach the stored map.
    GLfloat const points[10] = { 1, 2, 3, 90, 91, 4, 5, 6, 92, 93 };
    // The first case gets everything wrong at once, with a bad target, zero stride, zero order and
    // null points, and must still report u1==u2, which fixes that check as the first. The stride
    // of 2 fails because a vertex point needs three components.
    const crtest::ErrorCase cases[] = {
        { "u1 == u2 before all else", [] { crStateMap1f(0x1234, 1, 1, 0, 0, nullptr); }, GL_INVALID_VALUE,
          "glMap1d(u1==u2)" },
        { "order 31", [&] { crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 31, points); }, GL_INVALID_VALUE,
          "glMap1d(bad uorder)" },
        { "order 0", [&] { crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 0, points); }, GL_INVALID_VALUE, "glMap1d(bad uorder)" },
        { "null points", [] { crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, nullptr); }, GL_INVALID_VALUE,
          "glMap1d(null points)" },
        { "bad target", [&] { crStateMap1f(GL_MAP2_VERTEX_3, 0, 1, 3, 2, points); }, GL_INVALID_ENUM,
          "glMap1d(bad target)" },
        { "stride 2", [&] { crStateMap1f(GL_MAP1_VERTEX_3, 0, 1, 2, 2, points); }, GL_INVALID_VALUE,
          "glMap1d(bad ustride" },
        { "stride 5", [&] { crStateMap1f(GL_MAP1_VERTEX_3, 0.5f, 2.7f, 5, 2, points); }, GL_NO_ERROR, "" },
        { "grid with 0 v segments", [] { crStateMapGrid2f(2, 0, 1, 0, 0, 1); }, GL_INVALID_VALUE,
          "glMapGrid2f(bad vn)" },
        { "query of a bad target", [] {
              // The target comes back in decimal in the message: 0x1234 is 4660.
              GLint v[2];
              crStateGetMapiv(0x1234, GL_ORDER, v);
          },
          GL_INVALID_ENUM, "GetMapiv: invalid target: 4660" },
    };
    crtest::expectErrors(cases);
    GLfloat coeff[6];
    // The stride 5 case is the accepted glMap1f call in the table. Its points come back without
    // the gaps, six floats in a row, so the stored stride is three.
    crStateGetMapfv(GL_MAP1_VERTEX_3, GL_COEFF, coeff);
    EXPECT_EQ(crtest::floats(coeff, 6), "1, 2, 3, 4, 5, 6");
    GLint domain[2];
    // The integer query cuts off the fraction rather than rounding: the domain 0.5 to 2.7 reads as
    // 0 and 2, where rounding would end in 3.
    crStateGetMapiv(GL_MAP1_VERTEX_3, GL_DOMAIN, domain);
    EXPECT_EQ(crtest::format("%d %d", domain[0], domain[1]), "0 2");
}

TEST_F(StateTest, OnlyMap1NeedsTextureUnitZero)
{
    GLfloat const points[18] = {};
    // Any unit other than zero will do. The one-dimensional call is refused there, and the
    // matching two-dimensional call goes through.
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 1);
    std::string message;
    EXPECT_EQ(errorOf([&] { crStateMap1f(GL_MAP1_INDEX, 0, 1, 1, 1, points); }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glMap1d(current texture unit must be zero)");
    EXPECT_EQ(errorOf([&] { crStateMap2f(GL_MAP2_INDEX, 0, 1, 1, 1, 0, 1, 1, 1, points); }),
              static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(StateTest, Map2StoresPointsInInputOrder)
{
    // Two points in u, three in v and three components make 18 floats. With strides 9 and 3, point
    // (i, j) starts at 9i + 3j, which is already compact, so the stored copy must match byte for
    // byte.
    GLfloat points[18];
    for (int i = 0; i < 18; i++)
        points[i] = static_cast<GLfloat>(i);
    crStateMap2f(GL_MAP2_NORMAL, 0, 1, 9, 2, 0, 1, 3, 3, points);
    // Index 2 is GL_MAP2_NORMAL - GL_MAP2_COLOR_4, that is 0x0DB2 - 0x0DB0.
    const CREvaluator2D &m = ctx->evaluator.eval2D[2];
    ASSERT_NE(m.coeff, nullptr);
    EXPECT_EQ(memcmp(m.coeff, points, sizeof(points)), 0);

    // Null points are accepted and leave the map without coefficients.
    EXPECT_EQ(errorOf([] { crStateMap2f(GL_MAP2_NORMAL, 0, 1, 3, 2, 0, 2, 3, 2, nullptr); }),
              static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(ctx->evaluator.eval2D[2].coeff, nullptr);
    // The domain is stored even without points: v runs from 0 to 2, so dv is 1 / (2 - 0) = 0.5.
    EXPECT_EQ(ctx->evaluator.eval2D[2].dv, 0.5f);
}

TEST_F(StateTest, EvaluatorDiffSendsEnabledMapsAndGrids)
{
    installRecorder();
    CRContext *to = newContext();
    // A new context's grids and maps are in line with ours after one difference.
    crStateEvaluatorDiff(&bits().eval, ctx->bitID, ctx, to);
    // Whatever the first difference sent is thrown away, so the later expectations see just the
    // calls caused by the changes below.
    crtest::takeRecorded();

    // The setters work on the current context, so `to` has to be current while its map and grid
    // are changed, and ctx again before the difference is taken.
    crStateSetCurrent(to);
    GLfloat const points[2] = { 7, 8 };
    crStateMap1f(GL_MAP1_TEXTURE_COORD_1, 0, 1, 1, 2, points);
    crStateMapGrid2f(4, 0, 1, 5, 0, 2);
    crStateSetCurrent(ctx);
    crStateEvaluatorDiff(&bits().eval, ctx->bitID, ctx, to);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{ "MapGrid2d(4, 0, 1, 5, 0, 2)" })
        << "a disabled map is not sent";
    // The bit must survive the first difference. Clearing it there would lose the control points,
    // because nothing would send them once the map is enabled.
    EXPECT_TRUE(crBitTest(bits().eval.eval1D[3], ctx->bitID)) << "and stays marked";

    // Writing the flag directly goes round glEnable, so the marks that call would have left are
    // set by hand on the next line. Without them the difference would have no reason to look at
    // the flag.
    to->evaluator.enable1D[3] = GL_TRUE;
    crstate::markChanged(to, bits().eval.enable1D[3], bits().eval.dirty);
    crStateEvaluatorDiff(&bits().eval, ctx->bitID, ctx, to);
    std::vector<std::string> const expected = { "Enable(0xd93)", "Map1f(0xd93, 0, 1, 1, 2, 7, 8)" };
    // The enable goes out first, then the map that had been held back. Its target 0xd93 is 0x0D90
    // + 3, which is why index 3 is used throughout.
    EXPECT_EQ(crtest::takeRecorded(), expected);
    EXPECT_EQ(ctx->evaluator.eval1D[3].coeff[1], 8.0f);
    // Separate storage lets either context replace or free its points without touching the
    // other's.
    EXPECT_NE(ctx->evaluator.eval1D[3].coeff, to->evaluator.eval1D[3].coeff) << "from keeps a copy of its own";
}

} // namespace evaluator_test
