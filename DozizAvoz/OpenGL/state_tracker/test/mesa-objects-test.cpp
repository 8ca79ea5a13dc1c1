// The object groups against a real implementation: one script of valid texture, framebuffer,
// program and lighting calls runs on the tracker and on an off-screen Mesa context, and the
// queries the tracker answers locally give what Mesa gives. Where the tracker's own rule
// differs from GL, the case is listed with what each side answers.
#include "state-fixture.h"

#include "mesa-fixture.h"

#include <functional>
#include <string>

namespace mesa_objects_test {

using crtest::StateTest;

using Call = std::function<void(const SPUDispatchTable &gl)>;

// Both programs only copy one input to one output. Nothing here draws with them; they need to load
// without an error and give the program queries a length and a format.
const char kVertexProgram[] = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
const char kFragmentProgram[] = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";

/** Valid calls: neither side may raise an error. */
const std::pair<const char *, Call> kScript[] = {
    { "texture 3 on unit 1", [](auto &gl) {
          // Unit 1 stays active from here on, so the parameter, environment and texgen calls
          // below, and the queries later, all address unit 1 and texture 3.
          gl.ActiveTextureARB(GL_TEXTURE0_ARB + 1);
          gl.BindTexture(GL_TEXTURE_2D, 3);
          // Null pixels give the level a size without contents, which is enough because only its
          // width is queried.
          gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      } },
    { "texture parameters", [](auto &gl) {
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT_ARB);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER_ARB);
          // This 2 must survive until the "base level -1" departure: the rejected call leaves it
          // in place, and the tracker is expected to answer 2 again.
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 2);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 7);
          // Values with a fraction need the float getter. Read back as an integer, -3.5 becomes -3
          // on the tracker, which is the subject of a departure.
          gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, -3.5f);
          gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, 12.25f);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, GL_GEQUAL);
          // 4 is below the tracker's limit of 8, so both sides keep it; the value above the limit
          // is left to the departures.
          gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
          GLfloat const border[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
          gl.TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
      } },
    { "environment", [](auto &gl) {
          gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
          gl.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_INTERPOLATE_ARB);
          gl.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB_ARB, GL_PRIMARY_COLOR_ARB);
          gl.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_ARB, GL_ONE_MINUS_SRC_ALPHA);
          gl.TexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 2.0f);
          // Two components lie outside 0..1. The tracker's clamped answer is checked among the
          // departures, so the plain query list has no row for this colour.
          GLfloat const color[4] = { 1.5f, -0.5f, 0.25f, 1.0f };
          gl.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
          gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      } },
    { "framebuffer with a texture and a renderbuffer", [](auto &gl) {
          // The EXT extension lets a bind create an object under a name that was never generated.
          // This target sets the draw and the read binding together.
          gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 5);
          // Texture 3 has to exist already, so the first step must run before this one. Attaching
          // level 2 raises no error although only level 0 was given an image, since completeness
          // matters only when drawing or reading.
          gl.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_TEXTURE_2D, 3, 2);
          gl.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, 6);
          gl.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, 16, 8);
          gl.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 6);
          // This comes last because binding GL_FRAMEBUFFER_EXT again would set both targets. It
          // leaves 5 for drawing and 0 for reading, the split that the binding checks expect.
          gl.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
      } },
    { "programs", [](auto &gl) {
          gl.BindProgramARB(GL_VERTEX_PROGRAM_ARB, 8);
          // The length leaves out the terminating zero that sizeof counts.
          gl.ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                              static_cast<GLsizei>(sizeof(kVertexProgram) - 1), kVertexProgram);
          // Index 95 is the last of the 96 local parameters the extension guarantees for vertex
          // programs, and 23 below is the last of the 24 for fragment programs.
          gl.ProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 95, 1, 2, 3, 4);
          // Environment parameters belong to the target and not to the bound program, so this
          // value does not depend on program 8 being bound.
          gl.ProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 7, 5, 6, 7, 8);
          gl.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 9);
          gl.ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                              static_cast<GLsizei>(sizeof(kFragmentProgram) - 1), kFragmentProgram);
          gl.ProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 23, -1, -2, -3, -4);
      } },
    { "lights and materials", [](auto &gl) {
          GLfloat const ambient[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
          GLfloat const position[4] = { 1, 2, 3, 1 };
          GLfloat const direction[3] = { 0, -1, 0 };
          gl.Lightfv(GL_LIGHT1, GL_AMBIENT, ambient);
          // GL transforms position and spot direction by the modelview matrix current at this
          // call. The script never touches that matrix, and the queries return the transformed
          // values.
          gl.Lightfv(GL_LIGHT1, GL_POSITION, position);
          gl.Lightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
          gl.Lightf(GL_LIGHT1, GL_SPOT_CUTOFF, 45.0f);
          // This exponent and the shininess of 64 below stay under GL's limit of 128, so both
          // sides accept them; 150 is tried in the departures.
          gl.Lightf(GL_LIGHT1, GL_SPOT_EXPONENT, 12.0f);
          gl.Lightf(GL_LIGHT1, GL_QUADRATIC_ATTENUATION, 0.5f);
          gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
          gl.Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, ambient);
          // Only the back face changes, and material colours are not clamped: back diffuse reads
          // 1, 2, 3, 1 while front ambient must still hold its default.
          gl.Materialfv(GL_BACK, GL_AMBIENT_AND_DIFFUSE, position);
          gl.Materialf(GL_FRONT, GL_SHININESS, 64.0f);
          gl.ShadeModel(GL_FLAT);
      } },
};

/** A query both sides answer; up to four floats. */
struct Query
{
    const char *what;
    // Writes at most four floats to out, which the caller has zeroed.
    std::function<void(const SPUDispatchTable &gl, GLfloat *out)> ask;
    // How many floats of out are turned into text and compared, from 1 to 4.
    int count;
};

// Asks through the integer getter and widens to float, which is exact for enums and small
// integers. A value with a fraction would lose it, so the LOD and border colour rows call the
// float getter themselves.
Query texParam(const char *what, GLenum pname, int count = 1)
{
    // The capture is by value because the lambda outlives this call inside a static table. The
    // label is kept as a bare pointer, so pass a literal.
    return { what, [=](auto &gl, GLfloat *out) {
                 GLint v[4] = {};
                 gl.GetTexParameteriv(GL_TEXTURE_2D, pname, v);
                 for (int i = 0; i < count; i++)
                     out[i] = static_cast<GLfloat>(v[i]);
             },
             count };
}

// The getter writes straight into out, so enum settings such as the mode arrive as floats on both
// sides. The answer is that of the active unit.
Query texEnv(const char *what, GLenum pname, int count = 1)
{
    return { what, [=](auto &gl, GLfloat *out) { gl.GetTexEnvfv(GL_TEXTURE_ENV, pname, out); }, count };
}

Query light(const char *what, GLenum pname, int count)
{
    return { what, [=](auto &gl, GLfloat *out) { gl.GetLightfv(GL_LIGHT1, pname, out); }, count };
}

// The face must be GL_FRONT or GL_BACK; GL rejects GL_FRONT_AND_BACK in a material query.
Query material(const char *what, GLenum face, GLenum pname, int count)
{
    return { what, [=](auto &gl, GLfloat *out) { gl.GetMaterialfv(face, pname, out); }, count };
}

// Asks the draw target, where framebuffer 5 is still bound; the script has put the read target
// back to 0.
Query attachment(const char *what, GLenum point, GLenum pname)
{
    return { what, [=](auto &gl, GLfloat *out) {
                 GLint v = 0;
                 gl.GetFramebufferAttachmentParameterivEXT(GL_DRAW_FRAMEBUFFER_EXT, point, pname, &v);
                 out[0] = static_cast<GLfloat>(v);
             },
             1 };
}

// Asks about whichever program is bound to the target, which after the script is 8 for vertex and
// 9 for fragment.
Query program(const char *what, GLenum target, GLenum pname)
{
    return { what, [=](auto &gl, GLfloat *out) {
                 GLint v = 0;
                 gl.GetProgramivARB(target, pname, &v);
                 out[0] = static_cast<GLfloat>(v);
             },
             1 };
}

// No row holds an expected value: the two sides are compared with each other. Some rows, such as
// light diffuse, constant attenuation, alpha scale and front emission, read settings the script
// never changes and so compare the defaults.
const Query kQueries[] = {
    texParam("min filter", GL_TEXTURE_MIN_FILTER),
    texParam("mag filter", GL_TEXTURE_MAG_FILTER),
    texParam("wrap s", GL_TEXTURE_WRAP_S),
    texParam("wrap t", GL_TEXTURE_WRAP_T),
    texParam("wrap r", GL_TEXTURE_WRAP_R),
    texParam("base level", GL_TEXTURE_BASE_LEVEL),
    texParam("max level", GL_TEXTURE_MAX_LEVEL),
    { "min lod", [](auto &gl, GLfloat *out) { gl.GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, out); }, 1 },
    { "max lod", [](auto &gl, GLfloat *out) { gl.GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, out); }, 1 },
    texParam("compare mode", GL_TEXTURE_COMPARE_MODE_ARB),
    texParam("compare func", GL_TEXTURE_COMPARE_FUNC_ARB),
    texParam("anisotropy", GL_TEXTURE_MAX_ANISOTROPY_EXT),
    { "border colour", [](auto &gl, GLfloat *out) { gl.GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, out); },
      4 },
    { "level 0 width", [](auto &gl, GLfloat *out) {
          GLint v = 0;
          gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v);
          out[0] = static_cast<GLfloat>(v);
      },
      1 },
    texEnv("env mode", GL_TEXTURE_ENV_MODE),
    texEnv("combine rgb", GL_COMBINE_RGB_ARB),
    texEnv("source 2 rgb", GL_SOURCE2_RGB_ARB),
    texEnv("operand 1 alpha", GL_OPERAND1_ALPHA_ARB),
    texEnv("rgb scale", GL_RGB_SCALE_ARB),
    texEnv("alpha scale", GL_ALPHA_SCALE),
    { "gen mode t", [](auto &gl, GLfloat *out) {
          GLint v = 0;
          gl.GetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &v);
          out[0] = static_cast<GLfloat>(v);
      },
      1 },
    light("light ambient", GL_AMBIENT, 4),
    light("light diffuse", GL_DIFFUSE, 4),
    light("light position", GL_POSITION, 4),
    light("spot direction", GL_SPOT_DIRECTION, 3),
    light("spot cutoff", GL_SPOT_CUTOFF, 1),
    light("spot exponent", GL_SPOT_EXPONENT, 1),
    light("constant attenuation", GL_CONSTANT_ATTENUATION, 1),
    light("quadratic attenuation", GL_QUADRATIC_ATTENUATION, 1),
    material("front specular", GL_FRONT, GL_SPECULAR, 4),
    material("back specular", GL_BACK, GL_SPECULAR, 4),
    material("back diffuse", GL_BACK, GL_DIFFUSE, 4),
    material("front ambient", GL_FRONT, GL_AMBIENT, 4),
    material("front emission", GL_FRONT, GL_EMISSION, 4),
    material("front shininess", GL_FRONT, GL_SHININESS, 1),
    attachment("colour 1 type", GL_COLOR_ATTACHMENT1_EXT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT),
    attachment("colour 1 name", GL_COLOR_ATTACHMENT1_EXT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
    attachment("colour 1 level", GL_COLOR_ATTACHMENT1_EXT, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT),
    attachment("depth type", GL_DEPTH_ATTACHMENT_EXT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT),
    attachment("depth name", GL_DEPTH_ATTACHMENT_EXT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
    { "renderbuffer height", [](auto &gl, GLfloat *out) {
          GLint v = 0;
          gl.GetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &v);
          out[0] = static_cast<GLfloat>(v);
      },
      1 },
    program("vertex program binding", GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB),
    program("fragment program binding", GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB),
    program("vertex program length", GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_LENGTH_ARB),
    program("vertex program format", GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ARB),
    { "vertex local 95", [](auto &gl, GLfloat *out) { gl.GetProgramLocalParameterfvARB(GL_VERTEX_PROGRAM_ARB, 95, out); },
      4 },
    { "fragment local 23",
      [](auto &gl, GLfloat *out) { gl.GetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, 23, out); }, 4 },
    { "vertex env 7", [](auto &gl, GLfloat *out) { gl.GetProgramEnvParameterfvARB(GL_VERTEX_PROGRAM_ARB, 7, out); },
      4 },
};

/** A setter where the tracker keeps a rule of its own: what each side then answers. */
struct Departure
{
    const char *what;
    Call call;
    // The error each side must report right after the call; a rejected call must also leave the
    // old value, which the query then shows.
    GLenum trackerError;
    GLenum glError;
    Query query;
};

// The order must match kTrackerAnswers in the last test, which is paired by position. Each row
// changes a different setting, so no row disturbs the answer of another.
const Departure kDepartures[] = {
    // The anisotropy limit is the tracker's own 8, not the implementation's.
    { "anisotropy 16", [](auto &gl) { gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f); },
      GL_NO_ERROR, GL_NO_ERROR, texParam("anisotropy", GL_TEXTURE_MAX_ANISOTROPY_EXT) },
    // The environment colour is kept clamped to 0..1.
    { "environment colour", [](auto &gl) {
          GLfloat const color[4] = { 1.5f, -0.5f, 0.25f, 1.0f };
          gl.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
      },
      GL_NO_ERROR, GL_NO_ERROR, texEnv("env colour", GL_TEXTURE_ENV_COLOR, 4) },
    // The integer query truncates a float parameter instead of rounding it.
    { "min lod as an integer", [](auto &gl) { gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, -3.5f); },
      GL_NO_ERROR, GL_NO_ERROR, texParam("min lod", GL_TEXTURE_MIN_LOD) },
    // A negative base level is an enum error, not a value error.
    { "base level -1", [](auto &gl) { gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, -1); }, GL_INVALID_ENUM,
      GL_INVALID_VALUE, texParam("base level", GL_TEXTURE_BASE_LEVEL) },
    // Shininess and spot exponents go up to 180, not 128.
    { "shininess 150", [](auto &gl) { gl.Materialf(GL_FRONT, GL_SHININESS, 150.0f); }, GL_NO_ERROR, GL_INVALID_VALUE,
      material("front shininess", GL_FRONT, GL_SHININESS, 1) },
    { "spot exponent 150", [](auto &gl) { gl.Lightf(GL_LIGHT1, GL_SPOT_EXPONENT, 150.0f); }, GL_NO_ERROR,
      GL_INVALID_VALUE, light("spot exponent", GL_SPOT_EXPONENT, 1) },
};

// Brings both contexts to the same state before each test by running every script step on the
// tracker and then on Mesa. The tests then only need to put the same question to the two tables.
class ObjectsAgainstMesa : public crtest::MesaTest
{
protected:
    void SetUp() override
    {
        MesaTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the code
        // would go on with tables that were never filled.
        if (IsSkipped())
            return;
        // These slots are tested for null because the script and the queries call through them.
        if (!gl.BindFramebufferEXT || !gl.BindProgramARB || !gl.GetProgramLocalParameterfvARB)
            GTEST_SKIP() << "this Mesa lacks framebuffer objects or assembly programs";
        for (const auto &[what, call] : kScript)
        {
            call(tracker);
            call(gl);
            // Errors are read after every step, so a failure names the step that raised it and
            // nothing is carried into the next one.
            EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
            EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
        }
    }

    // The buffer starts at zero, so a query that writes nothing yields zeros and not stale data.
    // The result is text such as "1, 0, 0.25, 1".
    std::string answer(const Query &q, const SPUDispatchTable &table)
    {
        GLfloat out[4] = {};
        q.ask(table, out);
        return crtest::floats(out, q.count);
    }
};

TEST_F(ObjectsAgainstMesa, QueriesAnswerAsMesaDoes)
{
    for (const Query &q : kQueries)
    {
        std::string const mine = answer(q, tracker);
        std::string const mesa = answer(q, gl);
        EXPECT_EQ(mine, mesa) << q.what;
        // Two failed queries could both leave zeros and compare equal, so the error state of each
        // side is checked as well.
        EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << q.what;
        EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << q.what;
    }

    // The bindings the tracker keeps, against Mesa's own answers.
    GLint value = 0;
    auto getIntegerv = reinterpret_cast<void (*)(GLenum, GLint *)>(OSMesaGetProcAddress("glGetIntegerv"));
    // Stops the test before a null function would be called.
    ASSERT_NE(getIntegerv, nullptr);
    getIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(ctx->texture.unit[ctx->texture.curTextureUnit].currentTexture2D->id, static_cast<GLuint>(value));
    getIntegerv(GL_ACTIVE_TEXTURE_ARB, &value);
    // The tracker keeps the unit as an index and GL answers an enum, so index 1 becomes
    // GL_TEXTURE0_ARB + 1.
    EXPECT_EQ(GL_TEXTURE0_ARB + ctx->texture.curTextureUnit, static_cast<GLuint>(value));
    getIntegerv(GL_DRAW_FRAMEBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(ctx->framebufferobject.drawFB->id, static_cast<GLuint>(value));
    getIntegerv(GL_READ_FRAMEBUFFER_BINDING_EXT, &value);
    // The tracker holds a null pointer for framebuffer 0, so there is no id to read here and the
    // two sides are checked separately.
    EXPECT_EQ(ctx->framebufferobject.readFB, nullptr);
    EXPECT_EQ(value, 0);
    getIntegerv(GL_RENDERBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(ctx->framebufferobject.renderbuffer->id, static_cast<GLuint>(value));
}

TEST_F(ObjectsAgainstMesa, WhereTheTrackerHasItsOwnRule)
{
    struct Answer
    {
        // Only a label for the reader; it is not compared with the departure's own name.
        const char *what;
        const char *tracker;
    };
    // What the tracker answers after each departure (Mesa's answer is its own).
    const Answer kTrackerAnswers[] = {
        { "anisotropy 16", "8" },
        { "environment colour", "1, 0, 0.25, 1" },
        { "min lod as an integer", "-3" },
        { "base level -1", "2" },
        { "shininess 150", "150" },
        { "spot exponent 150", "150" },
    };
    int i = 0;
    for (const Departure &d : kDepartures)
    {
        // Both sides get the same call, and both errors are read before any query so that they can
        // only come from this call.
        d.call(tracker);
        d.call(gl);
        EXPECT_EQ(crStateGetError(), d.trackerError) << d.what;
        EXPECT_EQ(gl.GetError(), d.glError) << d.what;
        // Only the tracker's text is checked; Mesa's answer is fetched for the message when the
        // check fails. The macro evaluates its arguments once, so i moves on by one per departure.
        EXPECT_EQ(answer(d.query, tracker), kTrackerAnswers[i++].tracker) << d.what << " (Mesa: " << answer(d.query, gl) << ")";
    }
}

} // namespace mesa_objects_test
