// Register combiners: the parameter ranges, the input and output checks in their order, and
// the queries.
#include "state-fixture.h"

#include <string>

namespace regcombiner_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, CombinerParametersAndConstantColours)
{
    // Integer colours are on a scale where 255 stands for 1.0, as the stored constant below shows.
    GLint const red[4] = { 255, 0, 0, 255 };
    // The cases run in order on one context. The 8 is accepted first, so the refused 0 and 9 have
    // a value that they must not disturb; together they mark 1 to 8 as the accepted range.
    const crtest::ErrorCase cases[] = {
        { "8 combiners", [] { crStateCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 8); }, GL_NO_ERROR, "" },
        { "0 combiners", [] { crStateCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 0); }, GL_INVALID_VALUE,
          "CombinerParameter passed invalid NUM_GENERAL_COMBINERS param: 0" },
        { "9 combiners", [] { crStateCombinerParameterfNV(GL_NUM_GENERAL_COMBINERS_NV, 9.0f); }, GL_INVALID_VALUE,
          "CombinerParameter passed invalid NUM_GENERAL_COMBINERS param: 9" },
        { "one value for a colour", [] { crStateCombinerParameterfNV(GL_CONSTANT_COLOR1_NV, 1.0f); }, GL_INVALID_ENUM,
          "Invalid pname (CONSTANT_COLOR1) passed to CombinerParameterfNV: 0x852b" },
        { "colour as integers", [&] { crStateCombinerParameterivNV(GL_CONSTANT_COLOR0_NV, red); }, GL_NO_ERROR, "" },
        { "bogus pname", [] { crStateCombinerParameteriNV(GL_FOG, 1); }, GL_INVALID_ENUM,
          "CombinerParameter passed bogus pname: 0xb60" },
        { "stage 8 constant", [] {
              // The stages run from GL_COMBINER0_NV to GL_COMBINER0_NV + 7. An offset of 8 gives
              // 0x8558, the first value past them, and must be refused before the colour is
              // stored.
              GLfloat const c[4] = {};
              crStateCombinerStageParameterfvNV(GL_COMBINER0_NV + 8, GL_CONSTANT_COLOR0_NV, c);
          },
          GL_INVALID_ENUM, "CombinerStageParameterfvNV passed bogus stage: 0x8558" },
    };
    crtest::expectErrors(cases);
    // Still the 8 of the first case, so neither of the refused counts was stored.
    EXPECT_EQ(ctx->regcombiner.numGeneralCombiners, 8);
    EXPECT_EQ(crtest::floats(ctx->regcombiner.constantColor0, 4), "1, 0, 0, 1");
}

TEST_F(StateTest, CombinerOutputsMustBeUniqueUnlessDiscarded)
{
    // Builds one output call for stage 1, with defaults for whatever a case does not vary: no
    // scale, no bias, no dot product and the RGB portion.
    auto output = [](GLenum ab, GLenum cd, GLenum sum, GLenum scale = GL_NONE, GLenum bias = GL_NONE,
                     GLboolean dot = GL_FALSE, GLenum portion = GL_RGB) {
        // Captures by value because the closure runs later, from expectErrors, when the parameters
        // of this lambda are gone. The flag dot drives the AB product alone; the CD dot product
        // and the mux stay off.
        return [=] { crStateCombinerOutputNV(GL_COMBINER1_NV, portion, ab, cd, sum, scale, bias, dot, GL_FALSE, GL_FALSE); };
    };
    // GL_DISCARD_NV may be repeated, as the first case does, while a real register may be named
    // once. In the refused case AB and sum are both 0x852e. A texture register is accepted for AB
    // but refused for the sum.
    const crtest::ErrorCase cases[] = {
        { "both products discarded", output(GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV), GL_NO_ERROR, "" },
        { "ab and sum the same", output(GL_SPARE0_NV, GL_DISCARD_NV, GL_SPARE0_NV), GL_INVALID_OPERATION,
          "CombinerOutputNV register output names must be unique unless discarded: abOutput = 0x852e, cdOutput = "
          "0x8530, sumOutput = 0x852e" },
        { "texture 2 as ab", output(GL_TEXTURE2_ARB, GL_DISCARD_NV, GL_DISCARD_NV), GL_NO_ERROR, "" },
        { "texture 2 as sum", output(GL_DISCARD_NV, GL_DISCARD_NV, GL_TEXTURE2_ARB), GL_INVALID_ENUM,
          "CombinerOutputNV passed bogus sumOutput: 0x84c2" },
        { "bias with scale 4", output(GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_SCALE_BY_FOUR_NV,
                                      GL_BIAS_BY_NEGATIVE_ONE_HALF_NV),
          GL_INVALID_OPERATION, "CombinerOutputNV can't accept bias of -1/2 if scale is by 1/2 or 4" },
        { "dot product in alpha", output(GL_SPARE1_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, GL_TRUE, GL_ALPHA),
          GL_INVALID_VALUE, "CombinerOutputNV can not do Dot Products when portion = GL_ALPHA" },
        { "dot product with a sum", output(GL_SPARE1_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_TRUE),
          GL_INVALID_OPERATION, "CombinerOutputNV can not do Dot Products when sumOutput is not discarded" },
    };
    crtest::expectErrors(cases);
    // The case with texture 2 as AB is the last one accepted. Each later case is refused and must
    // leave the stored output alone. Index 1 is the stage of GL_COMBINER1_NV.
    EXPECT_EQ(ctx->regcombiner.rgb[1].abOutput, static_cast<GLenum>(GL_TEXTURE2_ARB));
}

TEST_F(StateTest, CombinerInputsAndTheirQueries)
{
    const crtest::ErrorCase cases[] = {
        { "blue in the RGB portion", [] {
              // The message prints both values: 0x1907 is the RGB portion and 0x1905 the blue
              // usage. Blue is a single component, so it does not fit a portion that takes three.
              crStateCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_BLUE);
          },
          GL_INVALID_OPERATION,
          "Incompatible portion and componentUsage passed to CombinerInputNV: portion = 0x1907, componentUsage = 0x1905" },
        { "fog as alpha", [] {
              // Portion and usage agree here, so the check of the pair passes and the later rule
              // about fog is the one that refuses.
              crStateCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_FOG, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
          },
          GL_INVALID_OPERATION, "CombinerInputNV can not have input of GL_FOG if componentUsage is GL_ALPHA" },
        { "final G as RGB", [] { crStateFinalCombinerInputNV(GL_VARIABLE_G_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB); },
          GL_INVALID_OPERATION, "FinalCombinerInputNV can not have variable G when componentUsage is RGB or BLUE" },
        { "inside Begin/End", [] {
              // Combiner inputs may change between Begin and End, so this must leave no error. The
              // call closes its own Begin, because errorOf reads the error after the call has
              // returned.
              crStateBegin(GL_POINTS);
              // Stage 2 and variable C are used by no other case, so the queries below can only
              // find the values set here.
              crStateCombinerInputNV(GL_COMBINER2_NV, GL_RGB, GL_VARIABLE_C_NV, GL_SPARE1_NV, GL_SIGNED_NEGATE_NV, GL_RGB);
              crStateEnd();
          },
          GL_NO_ERROR, "" },
    };
    crtest::expectErrors(cases);
    GLint input = 0;
    // Reads back the register from the call made inside Begin/End, which shows that it was stored
    // and not merely let through.
    crStateGetCombinerInputParameterivNV(GL_COMBINER2_NV, GL_RGB, GL_VARIABLE_C_NV, GL_COMBINER_INPUT_NV, &input);
    EXPECT_EQ(input, GL_SPARE1_NV);
    GLfloat mapping = 0;
    crStateGetCombinerInputParameterfvNV(GL_COMBINER2_NV, GL_RGB, GL_VARIABLE_C_NV, GL_COMBINER_MAPPING_NV, &mapping);
    // The float form returns the enum converted to a float, not a scaled value.
    EXPECT_EQ(mapping, static_cast<GLfloat>(GL_SIGNED_NEGATE_NV));

    // A bad portion is reported and answered with 0; the output queries write nothing.
    std::string message;
    // input still holds GL_SPARE1_NV from the query above, so the 0 found afterwards must have
    // been written by the refused query.
    EXPECT_EQ(errorOf([&] {
                  crStateGetCombinerInputParameterivNV(GL_COMBINER2_NV, GL_FOG, GL_VARIABLE_C_NV, GL_COMBINER_INPUT_NV,
                                                       &input);
              },
                      &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glGetCombinerInputParameterivNV(portion=0xb60)");
    EXPECT_EQ(input, 0);
    // Any value other than a plausible answer would do; it has to survive the output query.
    GLint untouched = 42;
    crStateGetCombinerOutputParameterivNV(GL_COMBINER0_NV, GL_RGB, GL_COMBINER_SCALE_NV, &untouched);
    EXPECT_EQ(untouched, 42);
}

} // namespace regcombiner_test
