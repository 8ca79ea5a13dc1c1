// Assembly-language programs: bindings, loading, parameters, named parameters, track matrices
// and queries.
#include "state-fixture.h"

#include "cr_hash.h"

#include <cstring>
#include <functional>

namespace program_test {

using crtest::errorOf;
using crtest::StateTest;

// The NV entry points take unsigned bytes. This only changes the pointer's type; the string is not
// copied.
const GLubyte *text(const char *psz)
{
    return reinterpret_cast<const GLubyte *>(psz);
}

// Excludes the terminating zero, as the program calls expect a length in characters.
GLsizei lengthOf(const char *psz)
{
    return static_cast<GLsizei>(strlen(psz));
}

// Follows a program from its creation by binding to its deletion, including id 0 and an id used
// with the wrong target.
TEST_F(StateTest, BindingsCreateProgramsOfTheirTarget)
{
    CRProgramState &p = ctx->program;
    // Id 0 selects the target's default program and does not create an object.
    crStateBindProgramNV(GL_VERTEX_PROGRAM_NV, 0);
    EXPECT_EQ(p.currentVertexProgram, p.defaultVertexProgram);
    std::string message;
    EXPECT_EQ(errorOf([] { crStateBindProgramNV(GL_FRAGMENT_PROGRAM_NV, 0); }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glBindProgram target mismatch");

    // Id 7 is new, so binding creates it and ties it to the fragment target. The vertex binding of
    // the same id below is then refused and leaves the vertex binding as it was.
    crStateBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 7);
    ASSERT_EQ(p.currentFragmentProgram->id, 7u);
    EXPECT_EQ(p.currentFragmentProgram->target, static_cast<GLenum>(GL_FRAGMENT_PROGRAM_ARB));
    EXPECT_TRUE(p.currentFragmentProgram->isARBprogram);
    EXPECT_EQ(errorOf([] { crStateBindProgramARB(GL_VERTEX_PROGRAM_ARB, 7); }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glBindProgram target mismatch");
    EXPECT_EQ(p.currentVertexProgram, p.defaultVertexProgram);

    // Deleting the bound program makes the default current; the query then names 0.
    crStateBindProgramARB(GL_VERTEX_PROGRAM_ARB, 9);
    GLuint const ids[] = { 9 };
    crStateDeleteProgramsARB(1, ids);
    EXPECT_EQ(p.currentVertexProgram, p.defaultVertexProgram);
    // Starts at -1, so the expected 0 proves that the query wrote its answer.
    GLint binding = -1;
    crStateGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &binding);
    EXPECT_EQ(binding, 0);
    // Asking about id 0 is an error, whereas the deleted id 9 is merely reported as no program.
    EXPECT_EQ(errorOf([] { crStateIsProgramARB(0); }, &message), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "glIsProgram(id==0)");
    EXPECT_FALSE(crStateIsProgramARB(9));

    GLuint const withZero[] = { 7, 0 };
    // 2 is neither GL_TRUE nor GL_FALSE, so a write to the array can be told from an untouched
    // entry.
    GLboolean residences[2] = { 2, 2 };
    EXPECT_EQ(errorOf([&] { EXPECT_FALSE(crStateAreProgramsResidentNV(2, withZero, residences)); }),
              static_cast<GLenum>(GL_INVALID_VALUE));
    // The count of 1 limits the call to id 7 and leaves the 0 behind it out.
    EXPECT_TRUE(crStateAreProgramsResidentNV(1, withZero, residences));
    EXPECT_EQ(residences[0], 2); // all resident: nothing written
}

TEST_F(StateTest, LoadingChecksTheHeader)
{
    // Has no message field, unlike crtest::ErrorCase: the loading cases compare the error code
    // alone.
    struct Case
    {
        const char *what;
        std::function<void()> call;
        GLenum error;
    };
    const char *const vp11 = "!!VP1.1 MOV o[HPOS], v[OPOS]; END";
    const char *const arbVp = "!!ARBvp1.0 END";
    const char *const arbFp = "!!ARBfp1.0 END";
    // The accepted cases matter afterwards: "NV 1.1" leaves program 3 for the length and source
    // queries. The length counts, not the terminator: with 4 the header is cut to "!!VP" and
    // refused, though the full text follows in memory. An ARB fragment header is accepted for the
    // vertex target; an NV header through the ARB call is not.
    const Case cases[] = {
        { "NV 1.1", [=] { crStateLoadProgramNV(GL_VERTEX_PROGRAM_NV, 3, lengthOf(vp11), text(vp11)); }, GL_NO_ERROR },
        { "ARB text through NV", [=] { crStateLoadProgramNV(GL_VERTEX_PROGRAM_NV, 4, lengthOf(arbVp), text(arbVp)); },
          GL_INVALID_VALUE },
        { "header cut by the length", [=] { crStateLoadProgramNV(GL_VERTEX_PROGRAM_NV, 5, 4, text(vp11)); },
          GL_INVALID_VALUE },
        { "fragment header for the vertex target",
          [=] { crStateProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, lengthOf(arbFp), arbFp); },
          GL_NO_ERROR },
        { "NV text through ARB",
          [=] { crStateProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, lengthOf(vp11), vp11); },
          GL_INVALID_VALUE },
        { "format", [=] { crStateProgramStringARB(GL_VERTEX_PROGRAM_ARB, 0x1234, lengthOf(arbVp), arbVp); },
          GL_INVALID_ENUM },
        { "id 0", [=] { crStateLoadProgramNV(GL_VERTEX_PROGRAM_NV, 0, lengthOf(vp11), text(vp11)); }, GL_INVALID_VALUE },
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.what;

    GLint length = 0;
    crStateGetProgramivNV(3, GL_PROGRAM_LENGTH_NV, &length);
    EXPECT_EQ(length, lengthOf(vp11));
    // Zeroed and larger than the 33 characters of the source, so the text is terminated for the
    // comparison even if the getter copies the characters alone.
    char source[64] = {};
    crStateGetProgramStringNV(3, GL_PROGRAM_STRING_NV, reinterpret_cast<GLubyte *>(source));
    EXPECT_STREQ(source, vp11);
    GLint value = -1;
    crStateGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_INSTRUCTIONS_ARB, &value);
    EXPECT_EQ(value, 0);
    crStateGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &value);
    EXPECT_EQ(value, 1);
    crStateGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_TEX_INDIRECTIONS_ARB, &value);
    EXPECT_EQ(value, 4);
    std::string message;
    // ALU instruction counts belong to fragment programs, so the vertex target makes this name
    // invalid.
    EXPECT_EQ(errorOf([&] { crStateGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_ALU_INSTRUCTIONS_ARB, &value); },
                      &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "crStateGetProgramivARB(target or pname)");
}

TEST_F(StateTest, ParameterRangesFollowTheLimits)
{
    // Static so that the lambdas can use it without a capture. It holds seven parameters of four
    // values, enough for the longest count that fits no wrap, and value i is i, which shows where
    // each one lands.
    static GLdouble s_values[4 * 7];
    for (int i = 0; i < 4 * 7; i++)
        s_values[i] = i;
    // With 256 vertex parameters, 250 + 6 = 256 just fits and 250 + 7 does not. 0xFFFFFFFF + 2
    // would wrap to 1 in 32 bits, so a plain sum would let it through. Fragment locals end at 23,
    // and a tracked matrix takes four parameters, so address 6 is refused and 92 accepted.
    const crtest::ErrorCase cases[] = {
        { "250 + 6", [] { crStateProgramParameters4dvNV(GL_VERTEX_PROGRAM_NV, 250, 6, s_values); }, GL_NO_ERROR, "" },
        { "250 + 7", [] { crStateProgramParameters4dvNV(GL_VERTEX_PROGRAM_NV, 250, 7, s_values); }, GL_INVALID_VALUE,
          "glProgramParameters4dvNV(index+num)" },
        { "wrapping index + num",
          [] { crStateProgramParameters4dvNV(GL_VERTEX_PROGRAM_NV, 0xFFFFFFFFu, 2, s_values); }, GL_INVALID_VALUE,
          "glProgramParameters4dvNV(index+num)" },
        { "fragment local 23", [] { crStateProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 23, 1, 2, 3, 4); },
          GL_NO_ERROR, "" },
        { "fragment local 24", [] { crStateProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_NV, 24, 1, 2, 3, 4); },
          GL_INVALID_VALUE, "glProgramLocalParameterARB(index)" },
        { "vertex local 95", [] { crStateProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 95, 5, 6, 7, 8); },
          GL_NO_ERROR, "" },
        { "env target", [] { crStateProgramEnvParameter4fARB(GL_TEXTURE_2D, 0, 1, 2, 3, 4); }, GL_INVALID_ENUM,
          "glProgramEnvParameterARB(target)" },
        { "NV parameter index", [] { crStateProgramParameter4fNV(GL_VERTEX_PROGRAM_NV, 256, 1, 2, 3, 4); },
          GL_INVALID_VALUE, "glProgramParameterNV(index=256)" },
        { "track matrix address", [] { crStateTrackMatrixNV(GL_VERTEX_PROGRAM_NV, 6, GL_MODELVIEW, GL_IDENTITY_NV); },
          GL_INVALID_VALUE, "glTrackMatrixNV(address)" },
        { "track matrix", [] { crStateTrackMatrixNV(GL_VERTEX_PROGRAM_NV, 8, GL_MATRIX0_NV + 8, GL_IDENTITY_NV); },
          GL_INVALID_ENUM, "glTrackMatrixNV(matrix = 8638)" },
        { "track matrix 92", [] { crStateTrackMatrixNV(GL_VERTEX_PROGRAM_NV, 92, GL_TEXTURE0_ARB + 7, GL_INVERSE_NV); },
          GL_NO_ERROR, "" },
        { "attribute array 16", [] { crStateEnableVertexAttribArrayARB(16); }, GL_INVALID_VALUE,
          "glEnableVertexAttribArrayARB(index)" },
    };
    crtest::expectErrors(cases);
    GLfloat v[4];
    crStateGetProgramParameterfvNV(GL_VERTEX_PROGRAM_NV, 255, GL_PROGRAM_PARAMETER_NV, v);
    // Index 255 is the sixth parameter written from 250, so its values start at 4 * 5 = 20.
    EXPECT_EQ(crtest::floats(v, 4), "20, 21, 22, 23");
    // The values were loaded through the NV call and are read through the ARB one: both work on
    // the same vertex parameters.
    crStateGetProgramEnvParameterfvARB(GL_VERTEX_PROGRAM_ARB, 250, v);
    EXPECT_EQ(crtest::floats(v, 4), "0, 1, 2, 3");
    crStateGetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, 23, v);
    EXPECT_EQ(crtest::floats(v, 4), "1, 2, 3, 4");
    GLint matrix = 0;
    crStateGetTrackMatrixivNV(GL_VERTEX_PROGRAM_NV, 92, GL_TRACK_MATRIX_NV, &matrix);
    EXPECT_EQ(matrix, GL_TEXTURE0_ARB + 7);
    // The last parameter of the accepted range is marked as changed, not just the first.
    EXPECT_TRUE(crBitTest(bits().program.vertexEnvParameter[255], ctx->negBitID));
}

// A name is compared by its given length and characters, so neither a shorter nor a longer one may
// reach the value of "light".
TEST_F(StateTest, NamedParametersMatchWholeNamesOnly)
{
    const char *const fp = "!!FP1.0 END";
    crStateLoadProgramNV(GL_FRAGMENT_PROGRAM_NV, 2, lengthOf(fp), text(fp));
    crStateProgramNamedParameter4fNV(2, 5, text("light"), 1, 2, 3, 4);
    // Length 5 turns "lightX" into "light", so this overwrites the first value.
    crStateProgramNamedParameter4fNV(2, 5, text("lightX"), 5, 6, 7, 8); // the first five characters
    // Looks into the program directly, as a query could not show whether a second entry with the
    // same name had been added.
    CRProgram *prog = static_cast<CRProgram *>(crHashtableSearch(ctx->program.programHash, 2));
    ASSERT_NE(prog, nullptr);
    ASSERT_NE(prog->namedParams, nullptr);
    // A single entry in the list: the second call replaced the value instead of appending.
    EXPECT_EQ(prog->namedParams->next, nullptr);
    EXPECT_EQ(crtest::floats(prog->namedParams->value, 4), "5, 6, 7, 8");

    GLfloat v[4];
    std::string message;
    // "ligh" is a mere beginning of the stored name and must not match it.
    EXPECT_EQ(errorOf([&] { crStateGetProgramNamedParameterfvNV(2, 4, text("light"), v); }, &message),
              static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "glGetProgramNamedParameterNV(name)");
    // The longer "lights" becomes a parameter of its own and leaves the value of "light" as it
    // was.
    crStateProgramNamedParameter4fNV(2, 6, text("lights"), 9, 9, 9, 9);
    crStateGetProgramNamedParameterfvNV(2, 5, text("light"), v);
    EXPECT_EQ(crtest::floats(v, 4), "5, 6, 7, 8");
    // This test loads program 2 and no other, so id 3 is unknown here.
    EXPECT_EQ(errorOf([] { crStateProgramNamedParameter4fNV(3, 5, text("light"), 1, 2, 3, 4); }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "glProgramNamedParameterNV(bad id 3)");
    EXPECT_EQ(errorOf([] { crStateProgramNamedParameter4fNV(2, -1, text("light"), 1, 2, 3, 4); }, &message),
              static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "glProgramNamedParameterNV(len)");
}

} // namespace program_test
