// The generated queries against a real implementation: a seeded random script of valid state
// calls across the groups runs on the tracker and on an off-screen Mesa context, then every
// pname of the query table that Mesa answers is compared through all four getters. Values that
// depend on the implementation, and the tracker's own rules where they differ from GL, are
// listed once below with their reason.
#include "state-fixture.h"

#include "mesa-fixture.h"
#include "query-table.h"

#include <cmath>
#include <map>
#include <random>
#include <sstream>

namespace mesa_queries_test {

using Rng = std::mt19937;
/** One step: a call of the script with arguments drawn from its own seed. */
using Step = void (*)(const SPUDispatchTable &gl, Rng &r);

GLfloat mqUnit(Rng &r)
{
    // Quarters: exact in float and double, so both sides store the same value.
    return static_cast<GLfloat>(r() % 5) / 4.0f;
}

template <class T>
T mqPick(Rng &r, std::initializer_list<T> values)
{
    return values.begin()[r() % values.size()];
}

// No one-dimensional map: the tracker refuses them while a unit other than 0 is active.
const GLenum kMqCaps[] = {
    GL_ALPHA_TEST, GL_AUTO_NORMAL, GL_BLEND, GL_CLIP_PLANE0 + 1, GL_COLOR_MATERIAL, GL_CULL_FACE, GL_DEPTH_TEST,
    GL_DITHER, GL_FOG, GL_LIGHT0 + 2, GL_LIGHTING, GL_LINE_SMOOTH, GL_LINE_STIPPLE, GL_COLOR_LOGIC_OP,
    GL_MAP2_VERTEX_3, GL_MAP2_COLOR_4, GL_NORMALIZE, GL_POINT_SMOOTH, GL_POLYGON_OFFSET_FILL,
    GL_POLYGON_OFFSET_LINE, GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_RESCALE_NORMAL, GL_SCISSOR_TEST,
    GL_STENCIL_TEST, GL_TEXTURE_2D, GL_TEXTURE_1D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_Q, GL_MULTISAMPLE_ARB,
    GL_SAMPLE_COVERAGE_ARB, GL_TEXTURE_CUBE_MAP_ARB,
};

const Step kMqSteps[] = {
    [](auto &gl, Rng &r) { (r() & 1 ? gl.Enable : gl.Disable)(kMqCaps[r() % std::size(kMqCaps)]); },
    [](auto &gl, Rng &r) { gl.Color4f(mqUnit(r), mqUnit(r), mqUnit(r), mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.ClearColor(mqUnit(r), mqUnit(r), 0, 1); },
    [](auto &gl, Rng &r) { gl.ClearDepth(mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.ClearAccum(mqUnit(r), 0.5f, 0, 0); },
    [](auto &gl, Rng &r) { gl.ClearStencil(static_cast<GLint>(r() % 8)); },
    [](auto &gl, Rng &r) { gl.DepthFunc(mqPick(r, { GL_LESS, GL_GEQUAL, GL_ALWAYS })); },
    [](auto &gl, Rng &r) { gl.AlphaFunc(mqPick(r, { GL_LESS, GL_EQUAL }), mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.BlendFunc(mqPick(r, { GL_ONE, GL_SRC_ALPHA }), mqPick(r, { GL_ZERO, GL_ONE_MINUS_SRC_ALPHA })); },
    [](auto &gl, Rng &r) { gl.BlendColorEXT(mqUnit(r), 0, 1, mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.BlendEquationEXT(mqPick(r, { GL_FUNC_ADD, GL_MIN, GL_MAX })); },
    [](auto &gl, Rng &r) { gl.LogicOp(mqPick(r, { GL_XOR, GL_NAND })); },
    [](auto &gl, Rng &r) { gl.ColorMask(r() & 1, r() & 1, GL_TRUE, r() & 1); },
    [](auto &gl, Rng &r) { gl.DepthMask(r() & 1); },
    [](auto &gl, Rng &r) { gl.StencilFunc(GL_LEQUAL, static_cast<GLint>(r() % 4), r() % 256); },
    [](auto &gl, Rng &r) { gl.StencilOp(GL_ZERO, mqPick(r, { GL_INVERT, GL_INCR }), GL_KEEP); },
    [](auto &gl, Rng &r) { gl.StencilMask(r() % 256); },
    [](auto &gl, Rng &r) { gl.Fogf(GL_FOG_DENSITY, mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.Fogi(GL_FOG_MODE, mqPick(r, { GL_EXP, GL_LINEAR })); },
    [](auto &gl, Rng &r) {
        const GLfloat c[4] = { mqUnit(r), mqUnit(r), 0, 1 };
        gl.Fogfv(GL_FOG_COLOR, c);
    },
    [](auto &gl, Rng &r) { gl.Hint(GL_FOG_HINT, mqPick(r, { GL_NICEST, GL_FASTEST })); },
    [](auto &gl, Rng &r) { gl.Hint(GL_PERSPECTIVE_CORRECTION_HINT, mqPick(r, { GL_NICEST, GL_FASTEST })); },
    [](auto &gl, Rng &r) { gl.LineWidth(1 + mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.LineStipple(static_cast<GLint>(1 + r() % 4), static_cast<GLushort>(r())); },
    [](auto &gl, Rng &r) { gl.PointSize(1 + mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.PolygonOffset(mqUnit(r), mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.CullFace(mqPick(r, { GL_FRONT, GL_BACK })); },
    [](auto &gl, Rng &r) { gl.FrontFace(mqPick(r, { GL_CW, GL_CCW })); },
    [](auto &gl, Rng &r) { gl.PolygonMode(GL_FRONT, mqPick(r, { GL_LINE, GL_POINT })); },
    [](auto &gl, Rng &r) { gl.ShadeModel(mqPick(r, { GL_FLAT, GL_SMOOTH })); },
    [](auto &gl, Rng &r) {
        const GLfloat v[4] = { mqUnit(r), 0.5f, 0, 1 };
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, v);
    },
    [](auto &gl, Rng &r) { gl.Viewport(0, 0, static_cast<GLsizei>(1 + r() % 64), 8); },
    [](auto &gl, Rng &r) { gl.DepthRange(mqUnit(r), 1); },
    [](auto &gl, Rng &r) { gl.Scissor(static_cast<GLint>(r() % 8), 0, 4, 4); },
    [](auto &gl, Rng &r) { gl.ListBase(r() % 100); },
    [](auto &gl, Rng &r) { gl.PixelTransferf(GL_RED_SCALE, mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.PixelTransferi(GL_INDEX_SHIFT, static_cast<GLint>(r() % 5) - 2); },
    [](auto &gl, Rng &r) { gl.PixelZoom(mqUnit(r), 2); },
    [](auto &gl, Rng &r) { gl.PixelStorei(mqPick(r, { GL_UNPACK_ALIGNMENT, GL_PACK_ALIGNMENT }), mqPick(r, { 1, 2, 8 })); },
    [](auto &gl, Rng &r) { gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(r() % 16)); },
    [](auto &gl, Rng &r) { gl.MapGrid1f(static_cast<GLint>(1 + r() % 9), 0, mqUnit(r)); },
    [](auto &gl, Rng &r) { gl.MatrixMode(mqPick(r, { GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW })); },
    [](auto &gl, Rng &r) { gl.Translatef(mqUnit(r), 1, 0); },
    [](auto &gl, Rng &r) { gl.Scalef(2, mqUnit(r) + 1, 1); },
    [](auto &gl, Rng &) {
        gl.MatrixMode(GL_MODELVIEW);
        gl.PushMatrix();
    },
    [](auto &gl, Rng &r) { gl.ActiveTextureARB(mqPick(r, { GL_TEXTURE0_ARB, GL_TEXTURE1_ARB })); },
    [](auto &gl, Rng &r) { gl.ClientActiveTextureARB(mqPick(r, { GL_TEXTURE0_ARB, GL_TEXTURE1_ARB })); },
    [](auto &gl, Rng &r) { gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mqPick(r, { GL_DECAL, GL_ADD })); },
    [](auto &gl, Rng &r) { gl.BindTexture(GL_TEXTURE_2D, r() % 3); },
    [](auto &gl, Rng &r) { (r() & 1 ? gl.EnableClientState : gl.DisableClientState)(mqPick(r, { GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY })); },
    [](auto &gl, Rng &r) { gl.VertexPointer(mqPick(r, { 2, 3, 4 }), GL_FLOAT, static_cast<GLsizei>(4 * (r() % 4)), nullptr); },
    [](auto &gl, Rng &r) { gl.TexCoordPointer(mqPick(r, { 1, 2 }), GL_SHORT, 0, nullptr); },
    [](auto &gl, Rng &r) {
        gl.PushAttrib(mqPick<GLbitfield>(r, { GL_FOG_BIT, GL_ENABLE_BIT, GL_ALL_ATTRIB_BITS }));
    },
};

/** Pnames left out of the comparison, and why. */
const std::map<std::string, const char *> kMqSkipped = {
    // The implementation's, not the state's.
    { "GL_RGBA_MODE", "the visual" },
    { "GL_INDEX_MODE", "the visual" },
    { "GL_DOUBLEBUFFER", "the visual" },
    { "GL_STEREO", "the visual" },
    { "GL_DRAW_BUFFER", "the visual's default buffer" },
    { "GL_READ_BUFFER", "the visual's default buffer" },
    { "GL_POINT_SIZE_MAX_ARB", "starts at the implementation's largest point size" },
    { "GL_STENCIL_WRITEMASK", "the implementation keeps only its stencil bits of the mask" },
    { "GL_TRANSPOSE_TEXTURE_MATRIX_ARB", "Mesa answers unit 0's matrix whatever unit is active" },
    // The tracker's own rules.
    { "GL_MULTISAMPLE_ARB", "the tracker starts with multisampling off" },
    { "GL_FEEDBACK_BUFFER_TYPE", "the tracker's feedback record stays zero until the feedback unit fills it" },
    { "GL_VERTEX_ARRAY_STRIDE", "the tracker answers the effective stride (the element size for 0)" },
    { "GL_COLOR_ARRAY_STRIDE", "the effective stride" },
    { "GL_TEXTURE_COORD_ARRAY_STRIDE", "the effective stride" },
};

/** Whether a pname's row reads the limits record: every such value is the implementation's. */
bool mqIsLimit(const crtest::QueryRow &row)
{
    return row.name.rfind("GL_MAX_", 0) == 0 || row.name.find("_BITS") != std::string::npos
        || row.name.find("_RANGE") != std::string::npos || row.name.find("GRANULARITY") != std::string::npos
        || row.name == "GL_AUX_BUFFERS" || row.name == "GL_SAMPLES_ARB" || row.name == "GL_SAMPLE_BUFFERS_ARB"
        || row.name.find("COMPRESSED_TEXTURE_FORMATS") != std::string::npos;
}

struct MqAnswers
{
    GLboolean b[16];
    GLint i[16];
    GLfloat f[16];
    GLdouble d[16];
};

std::string mqText(const MqAnswers &a, int count)
{
    std::ostringstream s;
    for (int k = 0; k < count; k++)
        s << (k ? "; " : "") << int(a.b[k]) << " " << a.i[k] << " " << a.f[k] << " " << a.d[k];
    return s.str();
}

class MesaQueriesTest : public crtest::MesaTest
{
protected:
    void SetUp() override
    {
        crtest::MesaTest::SetUp();
        if (IsSkipped())
            return;
        tracker.Enable = crStateEnable;
        tracker.Disable = crStateDisable;
        tracker.Fogfv = crStateFogfv;
        tracker.Hint = crStateHint;
        tracker.LightModelfv = crStateLightModelfv;
        tracker.ClientActiveTextureARB = crStateClientActiveTextureARB;
        tracker.PushAttrib = crStatePushAttrib;
        tracker.PopAttrib = crStatePopAttrib;
    }
};

// The seeds run one after the other on the same two contexts: each script starts from the state
// the previous one left.
TEST_F(MesaQueriesTest, EveryAnsweredPnameAgreesThroughAllFourGetters)
{
    for (unsigned seed = 1; seed <= 12; seed++)
    {
        std::vector<std::string> script;
        // The window's size: the scissor box starts there.
        for (const SPUDispatchTable *t : { &tracker, &gl })
            t->Scissor(0, 0, 16, 16);
        Rng pick(seed);
        for (int k = 0; k < 60; k++)
        {
            size_t const step = pick() % std::size(kMqSteps);
            unsigned const argSeed = pick();
            Rng forTracker(argSeed), forMesa(argSeed);
            kMqSteps[step](tracker, forTracker);
            kMqSteps[step](gl, forMesa);
            ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "tracker, step " << step << "/" << argSeed;
            ASSERT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "Mesa, step " << step << "/" << argSeed;
            script.push_back(std::to_string(step) + "/" + std::to_string(argSeed));
        }
        ASSERT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "seed " << seed;
        ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "seed " << seed;
        std::string scriptText;
        for (const std::string &s : script)
            scriptText += s + " ";

        int compared = 0;
        for (const crtest::QueryRow &row : crtest::queryTable())
        {
            if (kMqSkipped.count(row.name) || mqIsLimit(row))
                continue;
            MqAnswers mesa, ours;
            memset(&mesa, 0, sizeof(mesa));
            memset(&ours, 0, sizeof(ours));
            gl.GetDoublev(row.pname, mesa.d);
            if (gl.GetError() != GL_NO_ERROR)
                continue; // not Mesa's
            gl.GetBooleanv(row.pname, mesa.b);
            gl.GetIntegerv(row.pname, mesa.i);
            gl.GetFloatv(row.pname, mesa.f);
            crStateGetDoublev(row.pname, ours.d);
            if (crStateGetError() != GL_NO_ERROR)
                continue; // guarded by an extension the tracker's set lacks
            crStateGetBooleanv(row.pname, ours.b);
            crStateGetIntegerv(row.pname, ours.i);
            crStateGetFloatv(row.pname, ours.f);
            compared++;
            bool const normalised = row.kind == "nfloat" || row.kind == "nfloat-double" || row.kind == "ndouble";
            // The tracker's rule for plain floats and doubles: the integer getter truncates toward
            // zero, where GL rounds (and normalises colours such as the fog colour).
            bool const truncated = row.kind == "float" || row.kind == "double";
            bool same = true;
            for (int k = 0; k < row.count; k++)
            {
                same = same && mesa.b[k] == ours.b[k] && mesa.f[k] == ours.f[k] && mesa.d[k] == ours.d[k];
                if (truncated)
                    same = same && ours.i[k] == static_cast<GLint>(std::trunc(mesa.d[k]));
                else if (normalised)
                    same = same && std::llabs(int64_t(mesa.i[k]) - ours.i[k]) <= 1;
                else
                    same = same && mesa.i[k] == ours.i[k];
            }
            EXPECT_TRUE(same) << row.name << " after seed " << seed << " script " << scriptText << "\n  Mesa:    "
                              << mqText(mesa, row.count) << "\n  tracker: " << mqText(ours, row.count);
        }
        EXPECT_GT(compared, 150) << "seed " << seed;
        // Leave both stacks empty for the next seed.
        while (ctx->attrib.levelCount)
        {
            gl.PopAttrib();
            crStatePopAttrib();
        }
    }
}

} // namespace mesa_queries_test
