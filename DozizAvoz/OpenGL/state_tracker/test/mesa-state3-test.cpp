// Transform, viewport, stencil, polygon, pixel, list, evaluator, point, line, multisample, hint
// and fog state against a real implementation: one script of valid calls runs on the tracker
// and on an off-screen Mesa context, then every value the tracker keeps is compared with
// Mesa's glGet answer for the same name. The tracker's own rules are listed apart.
#include "state-fixture.h"

#include "mesa-fixture.h"

#include <functional>
#include <string>

namespace mesa_state3_test {

using Call = std::function<void(const SPUDispatchTable &gl)>;

// One group of valid calls. No error column is needed, because SetUp expects GL_NO_ERROR from both
// sides after each step.
struct Step
{
    const char *what;
    Call call;
};

// A quarter turn about z, exact: the sine and cosine of a rotation call round differently.
const GLfloat kQuarterTurn[16] = { 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
// The half space x >= 1 in object coordinates: 1*x + 0*y + 0*z - 1 >= 0.
const GLdouble kPlane[4] = { 1, 0, 0, -1 };
// Four entries, as GL wants a power of two for maps indexed by colour index, and values within 0
// to 1, so clamping leaves them unchanged.
const GLfloat kIndexToRed[4] = { 0, 0.25f, 0.5f, 1 };
// Two control points of three floats: (0, 0, 0) and (1, 2, 3).
const GLfloat kCurve[6] = { 0, 0, 0, 1, 2, 3 };
// Four control points of four floats. With the strides used below, point (i, j) starts at element
// 8*i + 4*j, so the last one, (1, 1), fills elements 12 to 15.
const GLfloat kPatch[16] = { 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1 };
const GLfloat kAttenuation[3] = { 1, 0.5f, 0.25f };
const GLfloat kFogColor[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
// A named object because the vector form of the call needs an address even for a single value.
const GLfloat kPointMin = 1.0f;

// Fills the 32 by 32 bit pattern, 128 bytes, and returns static storage that the caller must not
// free. Repeated calls write the same bytes.
GLubyte *stipple()
{
    static GLubyte s_pattern[128];
    // The cast keeps the low eight bits: i = 36 gives 252 and i = 37 gives 259, stored as 3. The
    // uneven bytes make a shifted or reordered row visible.
    for (int i = 0; i < 128; i++)
        s_pattern[i] = static_cast<GLubyte>(i * 7);
    return s_pattern;
}

// The script runs in full before each test of the fixture. Values away from GL's defaults, such as
// the viewport 2, 3, 40, 50, are what make a call the tracker failed to store show up as a
// difference.
const Step kScript[] = {
    { "projection", [](auto &gl) {
          // Frustum multiplies the current matrix, so the identity has to be loaded first. Element
          // 10 then becomes -(10 + 1) / (10 - 1) = -11/9 and element 14 becomes -2 * 10 * 1 / 9 =
          // -20/9.
          gl.MatrixMode(GL_PROJECTION);
          gl.LoadIdentity();
          gl.Frustum(-1, 1, -1, 1, 1, 10);
      } },
    { "modelview", [](auto &gl) {
          gl.MatrixMode(GL_MODELVIEW);
          // Each call multiplies from the right, so a point is turned first and then moved: (x, y,
          // z) goes to (1 - y, x + 2, z + 3).
          gl.Translatef(1, 2, 3);
          gl.MultMatrixf(kQuarterTurn);
          // The plane is converted to eye coordinates with the matrix of this moment, so the call
          // must stay after the rotation and before the scale. Here x = eyeY - 2, so x - 1 >= 0
          // becomes eyeY - 3 >= 0, the plane (0, 1, 0, -3).
          gl.ClipPlane(GL_CLIP_PLANE2, kPlane);
          // Not popped, so the comparisons meet a stack two levels deep whose top holds the scaled
          // matrix.
          gl.PushMatrix();
          gl.Scalef(2, 2, 2);
      } },
    { "texture matrix", [](auto &gl) {
          gl.MatrixMode(GL_TEXTURE);
          // No texture unit is selected, so this changes unit 0, the one whose stack the
          // comparison reads.
          gl.Scalef(3, 1, 1);
          // Puts the mode back, so that GL_MATRIX_MODE is compared as GL_MODELVIEW and later
          // matrix calls would not land on the texture stack.
          gl.MatrixMode(GL_MODELVIEW);
      } },
    { "viewport", [](auto &gl) {
          gl.Viewport(2, 3, 40, 50);
          gl.DepthRange(0.25, 0.75);
          gl.Scissor(1, 1, 5, 6);
      } },
    { "stencil", [](auto &gl) {
          gl.StencilFunc(GL_LEQUAL, 3, 0x0F);
          gl.StencilOp(GL_ZERO, GL_INVERT, GL_INCR);
          gl.ClearStencil(4);
          gl.StencilMask(0x3);
      } },
    { "polygon", [](auto &gl) {
          gl.CullFace(GL_FRONT);
          gl.FrontFace(GL_CW);
          // Changing the back side alone leaves the front at GL_FILL. The pair then has two
          // different values, and swapped sides would be noticed.
          gl.PolygonMode(GL_BACK, GL_LINE);
          gl.PolygonOffset(1.5f, 2.5f);
          gl.PolygonStipple(stipple());
      } },
    { "pixel", [](auto &gl) {
          gl.PixelTransferi(GL_INDEX_SHIFT, -3);
          gl.PixelTransferf(GL_RED_SCALE, 2.5f);
          gl.PixelTransferf(GL_DEPTH_BIAS, 0.125f);
          // Zoom has a call of its own; it is not one of the pixel transfer parameters.
          gl.PixelZoom(2, -1);
          gl.PixelMapfv(GL_PIXEL_MAP_I_TO_R, 4, kIndexToRed);
      } },
    { "list base", [](auto &gl) { gl.ListBase(7); } },
    { "evaluators", [](auto &gl) {
          // Domain 0 to 2, stride 3 and order 2, which reads exactly the six floats of kCurve.
          gl.Map1f(GL_MAP1_VERTEX_3, 0, 2, 3, 2, kCurve);
          // Stride 8 and order 2 in u, stride 4 and order 2 in v. The v domain 0.5 to 1 differs
          // from the u domain 0 to 1, so mixing up the directions would show.
          gl.Map2f(GL_MAP2_COLOR_4, 0, 1, 8, 2, 0.5f, 1, 4, 2, kPatch);
          gl.MapGrid1f(5, 0, 1);
          // Three segments in u and four in v, unequal so that an exchange of the two would be
          // caught.
          gl.MapGrid2f(3, 0, 1, 4, 0.5f, 1);
      } },
    { "points, lines, multisample", [](auto &gl) {
          gl.PointSize(3.5f);
          gl.PointParameterfvARB(GL_POINT_SIZE_MIN_ARB, &kPointMin);
          gl.PointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, kAttenuation);
          gl.LineWidth(2);
          gl.LineStipple(3, 0xF0F0);
          gl.SampleCoverageARB(0.5f, GL_TRUE);
      } },
    { "hints", [](auto &gl) {
          gl.Hint(GL_FOG_HINT, GL_NICEST);
          gl.Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
      } },
    { "fog", [](auto &gl) {
          gl.Fogi(GL_FOG_MODE, GL_LINEAR);
          gl.Fogf(GL_FOG_DENSITY, 0.5f);
          gl.Fogf(GL_FOG_START, 2);
          gl.Fogf(GL_FOG_END, 9);
          gl.Fogfv(GL_FOG_COLOR, kFogColor);
          gl.Fogi(GL_FOG_INDEX, 3);
      } },
};

/** A GL name, and what the tracker keeps for it, as floats. */
struct Compare
{
    GLenum pname;
    // How many values GL returns for the name. It may not exceed 16, the size of the buffer in
    // mesaFloats.
    int count;
    // Returns text, not numbers, so it has to be laid out exactly as crtest::floats lays out
    // Mesa's answer.
    std::function<std::string(const CRContext &)> mine;
};

// Joins the values with ", " for comparison with crtest::floats. The text is empty only before the
// first value, which is why that one gets no separator: { 2, 3 } gives "2, 3". %g keeps six
// significant digits, so smaller differences do not count.
std::string nums(std::initializer_list<double> values)
{
    std::string text;
    for (double v : values)
        text += crtest::format(text.empty() ? "%g" : ", %g", v);
    return text;
}

// Enums, integers and booleans are widened to double because glGetFloatv answers with floats. The
// stack depth needs the + 1.0: the tracker counts pushes from 0 while GL counts the matrices, so
// after the script's single push the tracker keeps 1 and GL says 2.
const Compare kCompares[] = {
    { GL_MODELVIEW_MATRIX, 16, [](auto &c) { return crtest::floats(c.transform.modelViewStack.top->m, 16); } },
    { GL_PROJECTION_MATRIX, 16, [](auto &c) { return crtest::floats(c.transform.projectionStack.top->m, 16); } },
    { GL_TEXTURE_MATRIX, 16, [](auto &c) { return crtest::floats(c.transform.textureStack[0].top->m, 16); } },
    { GL_MODELVIEW_STACK_DEPTH, 1, [](auto &c) { return nums({ c.transform.modelViewStack.depth + 1.0 }); } },
    { GL_MATRIX_MODE, 1, [](auto &c) { return nums({ double(c.transform.matrixMode) }); } },
    { GL_VIEWPORT, 4, [](auto &c) {
          auto &v = c.viewport;
          return nums({ double(v.viewportX), double(v.viewportY), double(v.viewportW), double(v.viewportH) });
      } },
    { GL_DEPTH_RANGE, 2, [](auto &c) { return nums({ c.viewport.nearClip, c.viewport.farClip }); } },
    { GL_SCISSOR_BOX, 4, [](auto &c) {
          // The position comes before the size, as in GL's answer; the script's values give "1, 1,
          // 5, 6".
          auto &v = c.viewport;
          return nums({ double(v.scissorX), double(v.scissorY), double(v.scissorW), double(v.scissorH) });
      } },
    { GL_STENCIL_FUNC, 1, [](auto &c) { return nums({ double(c.stencil.func) }); } },
    { GL_STENCIL_REF, 1, [](auto &c) { return nums({ double(c.stencil.ref) }); } },
    { GL_STENCIL_VALUE_MASK, 1, [](auto &c) { return nums({ double(c.stencil.mask) }); } },
    { GL_STENCIL_FAIL, 1, [](auto &c) { return nums({ double(c.stencil.fail) }); } },
    { GL_STENCIL_PASS_DEPTH_FAIL, 1, [](auto &c) { return nums({ double(c.stencil.passDepthFail) }); } },
    { GL_STENCIL_PASS_DEPTH_PASS, 1, [](auto &c) { return nums({ double(c.stencil.passDepthPass) }); } },
    { GL_STENCIL_CLEAR_VALUE, 1, [](auto &c) { return nums({ double(c.stencil.clearValue) }); } },
    { GL_STENCIL_WRITEMASK, 1, [](auto &c) { return nums({ double(c.stencil.writeMask) }); } },
    { GL_CULL_FACE_MODE, 1, [](auto &c) { return nums({ double(c.polygon.cullFaceMode) }); } },
    { GL_FRONT_FACE, 1, [](auto &c) { return nums({ double(c.polygon.frontFace) }); } },
    { GL_POLYGON_MODE, 2, [](auto &c) { return nums({ double(c.polygon.frontMode), double(c.polygon.backMode) }); } },
    { GL_POLYGON_OFFSET_FACTOR, 1, [](auto &c) { return nums({ c.polygon.offsetFactor }); } },
    { GL_POLYGON_OFFSET_UNITS, 1, [](auto &c) { return nums({ c.polygon.offsetUnits }); } },
    { GL_INDEX_SHIFT, 1, [](auto &c) { return nums({ double(c.pixel.indexShift) }); } },
    { GL_RED_SCALE, 1, [](auto &c) { return nums({ c.pixel.scale[0] }); } },
    { GL_DEPTH_BIAS, 1, [](auto &c) { return nums({ c.pixel.depthBias }); } },
    { GL_ZOOM_X, 1, [](auto &c) { return nums({ c.pixel.xZoom }); } },
    { GL_ZOOM_Y, 1, [](auto &c) { return nums({ c.pixel.yZoom }); } },
    { GL_PIXEL_MAP_I_TO_R_SIZE, 1, [](auto &c) { return nums({ double(c.pixel.mapItoRsize) }); } },
    { GL_LIST_BASE, 1, [](auto &c) { return nums({ double(c.lists.base) }); } },
    { GL_MAP1_GRID_SEGMENTS, 1, [](auto &c) { return nums({ double(c.evaluator.un1D) }); } },
    { GL_MAP1_GRID_DOMAIN, 2, [](auto &c) { return nums({ c.evaluator.u11D, c.evaluator.u21D }); } },
    { GL_MAP2_GRID_SEGMENTS, 2, [](auto &c) { return nums({ double(c.evaluator.un2D), double(c.evaluator.vn2D) }); } },
    { GL_MAP2_GRID_DOMAIN, 4, [](auto &c) {
          // GL's order is both ends of u and then both ends of v, so the script's grid gives "0,
          // 1, 0.5, 1".
          auto &e = c.evaluator;
          return nums({ e.u12D, e.u22D, e.v12D, e.v22D });
      } },
    { GL_POINT_SIZE, 1, [](auto &c) { return nums({ c.point.pointSize }); } },
    { GL_POINT_SIZE_MIN_ARB, 1, [](auto &c) { return nums({ c.point.minSize }); } },
    { GL_POINT_DISTANCE_ATTENUATION_ARB, 3, [](auto &c) { return crtest::floats(c.point.distanceAttenuation, 3); } },
    { GL_LINE_WIDTH, 1, [](auto &c) { return nums({ c.line.width }); } },
    { GL_LINE_STIPPLE_PATTERN, 1, [](auto &c) { return nums({ double(c.line.pattern) }); } },
    { GL_LINE_STIPPLE_REPEAT, 1, [](auto &c) { return nums({ double(c.line.repeat) }); } },
    { GL_SAMPLE_COVERAGE_VALUE_ARB, 1, [](auto &c) { return nums({ c.multisample.sampleCoverageValue }); } },
    { GL_SAMPLE_COVERAGE_INVERT_ARB, 1, [](auto &c) { return nums({ double(c.multisample.sampleCoverageInvert) }); } },
    { GL_FOG_HINT, 1, [](auto &c) { return nums({ double(c.hint.fog) }); } },
    { GL_PERSPECTIVE_CORRECTION_HINT, 1, [](auto &c) { return nums({ double(c.hint.perspectiveCorrection) }); } },
    { GL_FOG_MODE, 1, [](auto &c) { return nums({ double(c.fog.mode) }); } },
    { GL_FOG_DENSITY, 1, [](auto &c) { return nums({ c.fog.density }); } },
    { GL_FOG_START, 1, [](auto &c) { return nums({ c.fog.start }); } },
    { GL_FOG_END, 1, [](auto &c) { return nums({ c.fog.end }); } },
    { GL_FOG_COLOR, 4, [](auto &c) { return crtest::floats(c.fog.color, 4); } },
    { GL_FOG_INDEX, 1, [](auto &c) { return nums({ double(c.fog.index) }); } },
};

// Brings both sides to the state the script leaves, so the tests start from it and need no order
// among themselves.
class FixedFunctionAgainstMesa : public crtest::MesaTest
{
protected:
    void SetUp() override
    {
        MesaTest::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the script
        // would go on to use a Mesa context that was not set up.
        if (IsSkipped())
            return;
        // An entry of the table that is null cannot be called, and the script uses both of these.
        // GTEST_SKIP returns from SetUp, so the script is not started.
        if (!gl.PointParameterfvARB || !gl.SampleCoverageARB)
            GTEST_SKIP() << "this Mesa lacks point parameters or multisampling";
        // Errors are read after each step so that a failure names the step, and EXPECT lets the
        // remaining steps run.
        for (const auto &[what, call] : kScript)
        {
            call(tracker);
            call(gl);
            EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
            EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
        }
    }

    // Asks Mesa for a value and turns it into the text form that the tracker's side uses. It does
    // not look at the error; the caller does that.
    std::string mesaFloats(GLenum pname, int count)
    {
        // Sixteen floats hold a matrix, the largest answer requested. They start at zero, so a
        // refused name yields zeros and not leftover memory.
        GLfloat v[16] = {};
        gl.GetFloatv(pname, v);
        return crtest::floats(v, count);
    }
};

TEST_F(FixedFunctionAgainstMesa, EveryKeptValueIsMesasAnswer)
{
    // The name is printed in hex, as GL headers list it, because the table has no description to
    // show.
    for (const Compare &c : kCompares)
        EXPECT_EQ(c.mine(*ctx), mesaFloats(c.pname, c.count)) << "0x" << std::hex << c.pname;
    // One check after the loop is enough: GL keeps the error until it is read, so a refusal of any
    // name above is still there.
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Puts the same questions to both sides through the dispatch table, for state that has getters of
// its own.
TEST_F(FixedFunctionAgainstMesa, TheGroupGettersAnswerAsMesaDoes)
{
    // Runs one question on each table and compares the texts, then makes sure that neither side
    // refused. Without the error checks, two refused calls could agree on untouched buffers.
    auto both = [&](const std::function<std::string(const SPUDispatchTable &)> &ask, const char *what) {
        EXPECT_EQ(ask(tracker), ask(gl)) << what;
        EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
        EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
    };
    both([](auto &t) {
        // The answer is in eye coordinates, (0, 1, 0, -3) for the script's plane, and not the
        // kPlane that was passed in.
        GLdouble p[4] = {};
        t.GetClipPlane(GL_CLIP_PLANE2, p);
        return crtest::format("%g, %g, %g, %g", p[0], p[1], p[2], p[3]);
    }, "clip plane");
    both([](auto &t) {
        GLfloat v[4] = {};
        t.GetPixelMapfv(GL_PIXEL_MAP_I_TO_R, v);
        return crtest::floats(v, 4);
    }, "pixel map");
    both([](auto &t) {
        // Order 2 times three components makes six floats.
        GLfloat v[6] = {};
        t.GetMapfv(GL_MAP1_VERTEX_3, GL_COEFF, v);
        return crtest::floats(v, 6);
    }, "1D coefficients");
    both([](auto &t) {
        // 2 * 2 control points of four components fill the 16 floats. The orders are appended so
        // that an equal set of coefficients with another layout would not pass.
        GLfloat v[16] = {};
        t.GetMapfv(GL_MAP2_COLOR_4, GL_COEFF, v);
        GLint order[2] = {};
        t.GetMapiv(GL_MAP2_COLOR_4, GL_ORDER, order);
        return crtest::floats(v, 16) + crtest::format(" / %d %d", order[0], order[1]);
    }, "2D coefficients and orders");
    both([](auto &t) {
        GLubyte v[128] = {};
        t.GetPolygonStipple(v);
        // The length is given explicitly because the pattern contains zero bytes, the first among
        // them, and a C string would stop there.
        return std::string(reinterpret_cast<const char *>(v), sizeof(v));
    }, "stipple");
    both([](auto &t) {
        // The names may differ between the sides, so only the answers are printed. list + 1 has
        // been compiled and exists; list + 5 lies outside the two reserved names.
        GLuint const list = t.GenLists(2);
        t.NewList(list + 1, GL_COMPILE);
        t.EndList();
        return crtest::format("%d %d", t.IsList(list + 1), t.IsList(list + 5));
    }, "lists");
    both([](auto &t) {
        // The result starts at 7 so that the 0 samples of an empty query show a real write. In GL,
        // asking for the result waits for it, so the availability asked for afterwards is 1.
        GLuint q = 0, result = 7, available = 0;
        t.GenQueriesARB(1, &q);
        t.BeginQueryARB(GL_SAMPLES_PASSED_ARB, q);
        t.EndQueryARB(GL_SAMPLES_PASSED_ARB);
        t.GetQueryObjectuivARB(q, GL_QUERY_RESULT_ARB, &result);
        t.GetQueryObjectuivARB(q, GL_QUERY_RESULT_AVAILABLE_ARB, &available);
        return crtest::format("%u %u", result, available);
    }, "query result");
}

TEST_F(FixedFunctionAgainstMesa, WhereTheTrackerHasItsOwnRule)
{
    // A negative fog density is stored as 0 without an error; GL refuses it.
    tracker.Fogf(GL_FOG_DENSITY, -2.0f);
    // The refused call leaves Mesa at the script's density of 0.5, while the tracker has replaced
    // its own with 0.
    gl.Fogf(GL_FOG_DENSITY, -2.0f);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(ctx->fog.density, 0.0f) << "Mesa keeps " << mesaFloats(GL_FOG_DENSITY, 1);

    // A viewport origin beyond the maximum dimensions is clamped to them.
    tracker.Viewport(-20000, 5, 20000, 100);
    gl.Viewport(-20000, 5, 20000, 100);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The requested -20000 ends at -16384 in the tracker. Mesa's viewport is not checked; it is
    // printed as a help when this fails.
    EXPECT_EQ(ctx->viewport.viewportX, -16384) << "Mesa: " << mesaFloats(GL_VIEWPORT, 4);
}

} // namespace mesa_state3_test
