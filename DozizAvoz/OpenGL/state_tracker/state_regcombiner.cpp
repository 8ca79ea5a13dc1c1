// Register combiners: the general stages, the final combiner and the constant colours, checked
// as the extensions require. These setters accept calls inside Begin/End and run no flush.
#include "state_internal.h"

#include <initializer_list>

namespace {

// The dirty vectors are shared by all contexts; each context owns a bit in them.
CRRegCombinerBits &rcBits()
{
    return crstate::g_stateBits->regcombiner;
}

/** The stage index, or -1 when stage - GL_COMBINER0_NV is not below the general-combiner limit. */
int rcStage(const CRContext *g, GLenum stage)
{
    // Unsigned subtraction: GL_COMBINER0_NV + 2 gives 2, and a stage below GL_COMBINER0_NV wraps
    // to a huge number that the range test rejects.
    GLuint const i = stage - GL_COMBINER0_NV;
    // The second test keeps the index inside the stage arrays even if the reported limit is larger
    // than they are.
    if (i >= static_cast<GLuint>(g->limits.maxGeneralCombiners) || i >= CR_MAX_GENERAL_COMBINERS)
        return -1;
    return static_cast<int>(i);
}

bool rcTextureRegister(const CRContext *g, GLenum reg)
{
    // The same wrap-around covers enums below GL_TEXTURE0_ARB. With four units, GL_TEXTURE3_ARB
    // passes and GL_TEXTURE4_ARB does not.
    return reg - GL_TEXTURE0_ARB < static_cast<GLuint>(g->limits.maxTextureUnits);
}

// Accepts the inputs that general stages and the final combiner have in common. The final
// combiner's two extra inputs are tested by its own setter.
bool rcInputValid(const CRContext *g, GLenum input)
{
    switch (input)
    {
        case GL_ZERO:
        case GL_CONSTANT_COLOR0_NV:
        case GL_CONSTANT_COLOR1_NV:
        case GL_FOG:
        case GL_PRIMARY_COLOR_NV:
        case GL_SECONDARY_COLOR_NV:
        case GL_SPARE0_NV:
        case GL_SPARE1_NV:
            return true;
        default:
            return rcTextureRegister(g, input);
    }
}

bool rcMappingValid(GLenum mapping)
{
    // The eight mapping enums are consecutive, so two comparisons cover them.
    return mapping >= GL_UNSIGNED_IDENTITY_NV && mapping <= GL_SIGNED_NEGATE_NV;
}

// Zero, fog and the constant colours are missing because a stage can only read them; discard
// appears only as an output.
bool rcOutputValid(const CRContext *g, GLenum output)
{
    switch (output)
    {
        case GL_DISCARD_NV:
        case GL_PRIMARY_COLOR_NV:
        case GL_SECONDARY_COLOR_NV:
        case GL_SPARE0_NV:
        case GL_SPARE1_NV:
            return true;
        default:
            return rcTextureRegister(g, output);
    }
}

// The defaults make a stage pass the primary colour through. B is zero with inverted mapping,
// which reads as 1, and C * D is 0, so A * B + C * D equals the primary colour and lands in spare
// 0.
void rcInitPortion(CRRegCombinerPortion &p, GLenum usage)
{
    p.a = GL_PRIMARY_COLOR_NV;
    p.b = p.c = p.d = GL_ZERO;
    p.aMapping = GL_UNSIGNED_IDENTITY_NV;
    p.bMapping = GL_UNSIGNED_INVERT_NV;
    p.cMapping = p.dMapping = GL_UNSIGNED_IDENTITY_NV;
    // The caller gives GL_RGB for the colour half of a stage and GL_ALPHA for the alpha half.
    p.aPortion = p.bPortion = p.cPortion = p.dPortion = usage;
    p.scale = GL_NONE;
    p.bias = GL_NONE;
    p.abOutput = p.cdOutput = GL_DISCARD_NV;
    p.sumOutput = GL_SPARE0_NV;
    p.abDotProduct = p.cdDotProduct = p.muxSum = GL_FALSE;
}

void rcSet4(GLfloat *dst, const GLfloat *src)
{
    for (int i = 0; i < 4; i++)
        dst[i] = src[i];
}

} // namespace

// Puts the whole group at its defaults and marks all of it for this context, so the next
// difference or switch looks at each part.
extern "C" void crStateRegCombinerInit(CRContext *ctx)
{
    CRRegCombinerState *r = &ctx->regcombiner;
    CRRegCombinerBits &rb = rcBits();
    *r = {};
    // Set after the block was zeroed, since the zeroing would otherwise turn the clamp off again.
    r->colorSumClamp = GL_TRUE;
    r->numGeneralCombiners = 1;
    // All stages get defaults, not just the one in use, so raising the number of combiners later
    // finds usable settings.
    for (int i = 0; i < CR_MAX_GENERAL_COMBINERS; i++)
    {
        rcInitPortion(r->rgb[i], GL_RGB);
        rcInitPortion(r->alpha[i], GL_ALPHA);
        // The bit is added to each vector, so marks of other contexts survive.
        for (CRBitVector *b : { &rb.regCombinerInput[i], &rb.regCombinerOutput[i], &rb.regCombinerStageColor0[i],
                                &rb.regCombinerStageColor1[i] })
            crBitOrIn(*b, ctx->bitID);
    }
    CRFinalCombinerState &f = r->final;
    // The final combiner computes A * B + (1 - A) * C + D. With fog alpha as A, the lit colour as
    // B and the fog colour as C, this is ordinary fog: a factor of 1 gives the plain colour, 0 the
    // fog colour. G takes the alpha from spare 0.
    f.a = GL_FOG;
    f.b = GL_SPARE0_PLUS_SECONDARY_COLOR_NV;
    f.c = GL_FOG;
    f.d = f.e = f.f = GL_ZERO;
    f.g = GL_SPARE0_NV;
    f.aMapping = f.bMapping = f.cMapping = f.dMapping = f.eMapping = f.fMapping = f.gMapping = GL_UNSIGNED_IDENTITY_NV;
    f.aPortion = GL_ALPHA;
    f.bPortion = f.cPortion = f.dPortion = f.ePortion = f.fPortion = GL_RGB;
    f.gPortion = GL_ALPHA;
    for (CRBitVector *b : { &rb.enable, &rb.regCombinerColor0, &rb.regCombinerColor1, &rb.regCombinerVars,
                            &rb.regCombinerFinalInput, &rb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

// The other CombinerParameter forms end up here. Colour names read four floats from params and the
// other names read one.
extern "C" void crStateCombinerParameterfvNV(GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    CRRegCombinerState &r = g->regcombiner;
    CRRegCombinerBits &rb = rcBits();
    switch (pname)
    {
        case GL_CONSTANT_COLOR0_NV:
            // Stored as given, without clamping to 0..1.
            rcSet4(r.constantColor0, params);
            crstate::markChanged(g, rb.regCombinerColor0, rb.dirty);
            return;
        case GL_CONSTANT_COLOR1_NV:
            rcSet4(r.constantColor1, params);
            crstate::markChanged(g, rb.regCombinerColor1, rb.dirty);
            return;
        case GL_NUM_GENERAL_COMBINERS_NV:
            // The range is tested before truncation. With a limit of 8, 0.5 and 8.5 are refused,
            // while 2.9 passes and becomes 2.
            if (params[0] < 1.0f || params[0] > static_cast<GLfloat>(g->limits.maxGeneralCombiners))
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "CombinerParameter passed invalid NUM_GENERAL_COMBINERS param: %d",
                              crstate::truncateToInt(params[0]));
                return;
            }
            r.numGeneralCombiners = crstate::truncateToInt(params[0]);
            crstate::markChanged(g, rb.regCombinerVars, rb.dirty);
            return;
        case GL_COLOR_SUM_CLAMP_NV:
            // Truncated before it becomes a boolean, so 0.5 counts as false.
            r.colorSumClamp = static_cast<GLboolean>(crstate::truncateToInt(params[0]));
            crstate::markChanged(g, rb.regCombinerVars, rb.dirty);
            return;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerParameter passed bogus pname: 0x%x", pname);
            return;
    }
}

// Converts to floats and leaves checking and marking to the float form. A bogus name is therefore
// reported there.
extern "C" void crStateCombinerParameterivNV(GLenum pname, const GLint *params)
{
    GLfloat f[4] = {};
    // Colours are scaled so that 255 becomes 1.0 and 51 becomes 0.2. Other names take one value
    // unscaled, and only params[0] is read for them because the caller may have passed a single
    // integer.
    if (pname == GL_CONSTANT_COLOR0_NV || pname == GL_CONSTANT_COLOR1_NV)
        for (int i = 0; i < 4; i++)
            f[i] = static_cast<GLfloat>(params[i]) / 255.0f;
    else
        f[0] = static_cast<GLfloat>(params[0]);
    crStateCombinerParameterfvNV(pname, f);
}

extern "C" void crStateCombinerParameterfNV(GLenum pname, GLfloat param)
{
    // Colours must be refused before the call below, which would read four floats from the address
    // of a single one.
    if (pname == GL_CONSTANT_COLOR0_NV || pname == GL_CONSTANT_COLOR1_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid pname (CONSTANT_COLOR%d) passed to CombinerParameterfNV: 0x%x",
                      pname == GL_CONSTANT_COLOR0_NV ? 0 : 1, pname);
        return;
    }
    crStateCombinerParameterfvNV(pname, &param);
}

extern "C" void crStateCombinerParameteriNV(GLenum pname, GLint param)
{
    // Same reason as in the float form: one value cannot supply a colour of four.
    if (pname == GL_CONSTANT_COLOR0_NV || pname == GL_CONSTANT_COLOR1_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid pname (CONSTANT_COLOR%d) passed to CombinerParameteriNV: 0x%x",
                      pname == GL_CONSTANT_COLOR0_NV ? 0 : 1, pname);
        return;
    }
    GLfloat const f = static_cast<GLfloat>(param);
    crStateCombinerParameterfvNV(pname, &f);
}

// Sets one input variable of one stage. The order of the checks decides which error a call with
// several bad arguments reports, and nothing is stored until all of them have passed.
extern "C" void crStateCombinerInputNV(GLenum stage, GLenum portion, GLenum variable, GLenum input, GLenum mapping,
                                       GLenum componentUsage)
{
    CRContext *g = crstate::currentContext();
    int const i = rcStage(g, stage);
    if (i < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus stage: 0x%x", stage);
        return;
    }
    if (!rcInputValid(g, input))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus input: 0x%x", input);
        return;
    }
    if (!rcMappingValid(mapping))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus mapping: 0x%x", mapping);
        return;
    }
    // The colour half cannot read blue alone, and the alpha half cannot read three components. An
    // unknown usage slips through here and is caught by the enum test further down.
    if ((componentUsage == GL_BLUE && portion == GL_RGB) || (componentUsage == GL_RGB && portion == GL_ALPHA))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION,
                      "Incompatible portion and componentUsage passed to CombinerInputNV: portion = 0x%x, "
                      "componentUsage = 0x%x",
                      portion, componentUsage);
        return;
    }
    // Fog alpha is available to the final combiner only, so general stages may read just the fog
    // colour.
    if (componentUsage == GL_ALPHA && input == GL_FOG)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "CombinerInputNV can not have input of GL_FOG if componentUsage is GL_ALPHA");
        return;
    }
    if (componentUsage != GL_ALPHA && componentUsage != GL_BLUE && componentUsage != GL_RGB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus componentUsage: 0x%x", componentUsage);
        return;
    }
    // Needed before the choice below, which would treat anything other than GL_RGB as the alpha
    // half.
    if (portion != GL_RGB && portion != GL_ALPHA)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus portion: 0x%x", portion);
        return;
    }
    CRRegCombinerPortion &p = portion == GL_RGB ? g->regcombiner.rgb[i] : g->regcombiner.alpha[i];
    // Pointers to the three fields of the chosen variable let the store be written once. The
    // default case returns, so they are set whenever the store is reached.
    GLenum *in, *map, *usage;
    switch (variable)
    {
        case GL_VARIABLE_A_NV: in = &p.a, map = &p.aMapping, usage = &p.aPortion; break;
        case GL_VARIABLE_B_NV: in = &p.b, map = &p.bMapping, usage = &p.bPortion; break;
        case GL_VARIABLE_C_NV: in = &p.c, map = &p.cMapping, usage = &p.cPortion; break;
        case GL_VARIABLE_D_NV: in = &p.d, map = &p.dMapping, usage = &p.dPortion; break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerInputNV passed bogus variable: 0x%x", variable);
            return;
    }
    *in = input;
    *map = mapping;
    *usage = componentUsage;
    // Only this stage's input vector is marked, so its outputs and colours are not sent again on
    // its account.
    crstate::markChanged(g, rcBits().regCombinerInput[i], rcBits().dirty);
}

// Sets where one half of a stage writes its results and how they are scaled. All checks run before
// the first field is stored, so a refused call leaves the old output setup whole.
extern "C" void crStateCombinerOutputNV(GLenum stage, GLenum portion, GLenum abOutput, GLenum cdOutput,
                                        GLenum sumOutput, GLenum scale, GLenum bias, GLboolean abDotProduct,
                                        GLboolean cdDotProduct, GLboolean muxSum)
{
    CRContext *g = crstate::currentContext();
    int const i = rcStage(g, stage);
    if (i < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerOutputNV passed bogus stage: 0x%x", stage);
        return;
    }
    if (!rcOutputValid(g, abOutput))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerOutputNV passed bogus abOutput: 0x%x", abOutput);
        return;
    }
    if (!rcOutputValid(g, cdOutput))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerOutputNV passed bogus cdOutput: 0x%x", cdOutput);
        return;
    }
    // Only the first two texture registers take a sum.
    switch (sumOutput)
    {
        case GL_TEXTURE0_ARB:
        case GL_TEXTURE1_ARB:
        case GL_PRIMARY_COLOR_NV:
        case GL_SECONDARY_COLOR_NV:
        case GL_SPARE0_NV:
        case GL_SPARE1_NV:
        case GL_DISCARD_NV:
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerOutputNV passed bogus sumOutput: 0x%x", sumOutput);
            return;
    }
    // These are named enum values, yet a bad one is reported as an invalid operation, as is a bad
    // bias.
    if (scale != GL_NONE && scale != GL_SCALE_BY_TWO_NV && scale != GL_SCALE_BY_FOUR_NV
        && scale != GL_SCALE_BY_ONE_HALF_NV)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "CombinerOutputNV passed bogus scale: 0x%x", scale);
        return;
    }
    if (bias != GL_NONE && bias != GL_BIAS_BY_NEGATIVE_ONE_HALF_NV)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "CombinerOutputNV passed bogus bias: 0x%x", bias);
        return;
    }
    // The bias of -1/2 therefore combines only with no scale or with a scale by two.
    if (bias == GL_BIAS_BY_NEGATIVE_ONE_HALF_NV && (scale == GL_SCALE_BY_ONE_HALF_NV || scale == GL_SCALE_BY_FOUR_NV))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "CombinerOutputNV can't accept bias of -1/2 if scale is by 1/2 or 4");
        return;
    }
    // Two results may not go to the same register. Spare 0 for both AB and CD is refused, but all
    // three may be discarded together. If AB is discarded, only CD and the sum are compared.
    if ((abOutput != GL_DISCARD_NV && (abOutput == cdOutput || abOutput == sumOutput))
        || (cdOutput != GL_DISCARD_NV && cdOutput == sumOutput))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION,
                      "CombinerOutputNV register output names must be unique unless discarded: abOutput = 0x%x, "
                      "cdOutput = 0x%x, sumOutput = 0x%x",
                      abOutput, cdOutput, sumOutput);
        return;
    }
    // A dot product needs three components, which the alpha half lacks. It also leaves no AB + CD
    // sum to store, so the sum must be discarded.
    if (abDotProduct || cdDotProduct)
    {
        if (portion == GL_ALPHA)
        {
            CRSTATE_ERROR(GL_INVALID_VALUE, "CombinerOutputNV can not do Dot Products when portion = GL_ALPHA");
            return;
        }
        if (sumOutput != GL_DISCARD_NV)
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "CombinerOutputNV can not do Dot Products when sumOutput is not discarded");
            return;
        }
    }
    // Checked late, so an unknown portion is reported only when the register, scale and bias
    // arguments were acceptable.
    if (portion != GL_RGB && portion != GL_ALPHA)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerOutputNV passed bogus portion: 0x%x", portion);
        return;
    }
    CRRegCombinerPortion &p = portion == GL_RGB ? g->regcombiner.rgb[i] : g->regcombiner.alpha[i];
    p.abOutput = abOutput;
    p.cdOutput = cdOutput;
    p.sumOutput = sumOutput;
    p.scale = scale;
    p.bias = bias;
    p.abDotProduct = abDotProduct;
    p.cdDotProduct = cdDotProduct;
    p.muxSum = muxSum;
    crstate::markChanged(g, rcBits().regCombinerOutput[i], rcBits().dirty);
}

// Sets one of the seven inputs A to G of the final combiner. There is no stage or portion here:
// this combiner exists once, and its state is one structure.
extern "C" void crStateFinalCombinerInputNV(GLenum variable, GLenum input, GLenum mapping, GLenum componentUsage)
{
    CRContext *g = crstate::currentContext();
    // The product E * F and the sum of spare 0 and secondary colour exist only at this point of
    // the pipeline, which is why rcInputValid does not know them.
    if (!rcInputValid(g, input) && input != GL_E_TIMES_F_NV && input != GL_SPARE0_PLUS_SECONDARY_COLOR_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "FinalCombinerInputNV passed bogus input: 0x%x", input);
        return;
    }
    if (!rcMappingValid(mapping))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "FinalCombinerInputNV passed bogus mapping: 0x%x", mapping);
        return;
    }
    if (componentUsage != GL_ALPHA && componentUsage != GL_BLUE && componentUsage != GL_RGB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "FinalCombinerInputNV passed bogus componentUsage: 0x%x", componentUsage);
        return;
    }
    // Both of these computed inputs carry colour only, so there is no alpha to read from them.
    if (componentUsage == GL_ALPHA && (input == GL_E_TIMES_F_NV || input == GL_SPARE0_PLUS_SECONDARY_COLOR_NV))
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION,
                      "FinalCombinerInputNV does not allow componentUsage of ALPHA when input is E_TIMES_F or "
                      "SPARE0_PLUS_SECONDARY_COLOR");
        return;
    }
    CRFinalCombinerState &f = g->regcombiner.final;
    GLenum *in, *map, *usage;
    switch (variable)
    {
        case GL_VARIABLE_A_NV: in = &f.a, map = &f.aMapping, usage = &f.aPortion; break;
        case GL_VARIABLE_B_NV: in = &f.b, map = &f.bMapping, usage = &f.bPortion; break;
        case GL_VARIABLE_C_NV: in = &f.c, map = &f.cMapping, usage = &f.cPortion; break;
        case GL_VARIABLE_D_NV: in = &f.d, map = &f.dMapping, usage = &f.dPortion; break;
        case GL_VARIABLE_E_NV: in = &f.e, map = &f.eMapping, usage = &f.ePortion; break;
        case GL_VARIABLE_F_NV: in = &f.f, map = &f.fMapping, usage = &f.fPortion; break;
        case GL_VARIABLE_G_NV:
            // G alone supplies the alpha of the result, so it has to be an alpha value.
            if (componentUsage != GL_ALPHA)
            {
                CRSTATE_ERROR(GL_INVALID_OPERATION,
                              "FinalCombinerInputNV can not have variable G when componentUsage is RGB or BLUE");
                return;
            }
            in = &f.g, map = &f.gMapping, usage = &f.gPortion;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "FinalCombinerInputNV passed bogus variable: 0x%x", variable);
            return;
    }
    *in = input;
    *map = mapping;
    *usage = componentUsage;
    // One vector covers all seven inputs, so changing any of them makes the whole final setup
    // pending.
    crstate::markChanged(g, rcBits().regCombinerFinalInput, rcBits().dirty);
}

// Sets constant colours kept per stage, apart from the two shared ones that CombinerParameter
// sets. Each has its own vector for each stage, so changing one colour leaves the other stages
// unmarked.
extern "C" void crStateCombinerStageParameterfvNV(GLenum stage, GLenum pname, const GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    int const i = rcStage(g, stage);
    if (i < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerStageParameterfvNV passed bogus stage: 0x%x", stage);
        return;
    }
    CRRegCombinerBits &rb = rcBits();
    switch (pname)
    {
        case GL_CONSTANT_COLOR0_NV:
            rcSet4(g->regcombiner.stageConstantColor0[i], params);
            crstate::markChanged(g, rb.regCombinerStageColor0[i], rb.dirty);
            return;
        case GL_CONSTANT_COLOR1_NV:
            rcSet4(g->regcombiner.stageConstantColor1[i], params);
            crstate::markChanged(g, rb.regCombinerStageColor1[i], rb.dirty);
            return;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "CombinerStageParameter passed bogus pname: 0x%x", pname);
            return;
    }
}

// Copies a stage colour out to the caller, four floats at a time. On a bad stage or name an error
// is raised and params keeps its contents.
extern "C" void crStateGetCombinerStageParameterfvNV(GLenum stage, GLenum pname, GLfloat *params)
{
    CRContext *g = crstate::currentContext();
    int const i = rcStage(g, stage);
    if (i < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetCombinerStageParameterfvNV passed bogus stage: 0x%x", stage);
        return;
    }
    switch (pname)
    {
        case GL_CONSTANT_COLOR0_NV: rcSet4(params, g->regcombiner.stageConstantColor0[i]); return;
        case GL_CONSTANT_COLOR1_NV: rcSet4(params, g->regcombiner.stageConstantColor1[i]); return;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "GetCombinerStageParameter passed bogus pname: 0x%x", pname);
            return;
    }
}

// Reads back what CombinerInputNV stored. Unlike the setters it is refused inside Begin/End.
extern "C" void crStateGetCombinerInputParameterivNV(GLenum stage, GLenum portion, GLenum variable, GLenum pname,
                                                     GLint *params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetCombinerParameterivNV called in begin/end"))
        return;
    GLuint const i = stage - GL_COMBINER0_NV;
    // Only the array size is tested, not the context's limit, so a stage past that limit but
    // inside the arrays can still be read.
    if (i >= CR_MAX_GENERAL_COMBINERS)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetCombinerInputParameterivNV(stage=0x%x)", stage);
        return;
    }
    // The enums for A to D are consecutive, which this range test and the index computed below
    // both depend on.
    if (variable < GL_VARIABLE_A_NV || variable > GL_VARIABLE_D_NV)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetCombinerInputParameterivNV(variable=0x%x)", variable);
        return;
    }
    GLenum answers[3] = { 0, 0, 0 };
    if (portion == GL_RGB || portion == GL_ALPHA)
    {
        const CRRegCombinerPortion &p = portion == GL_RGB ? g->regcombiner.rgb[i] : g->regcombiner.alpha[i];
        // The arrays are in the order A, B, C, D. For GL_VARIABLE_C_NV the index is 2, which picks
        // p.c, p.cMapping and p.cPortion.
        const GLenum inputs[4] = { p.a, p.b, p.c, p.d };
        const GLenum maps[4] = { p.aMapping, p.bMapping, p.cMapping, p.dMapping };
        const GLenum usages[4] = { p.aPortion, p.bPortion, p.cPortion, p.dPortion };
        GLuint const v = variable - GL_VARIABLE_A_NV;
        answers[0] = inputs[v];
        answers[1] = maps[v];
        answers[2] = usages[v];
    }
    else // reported, and answered with zeros
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetCombinerInputParameterivNV(portion=0x%x)", portion);
    // With a bad portion the answer is one of the zeros, written after the error was raised. With
    // a bad name nothing is written.
    switch (pname)
    {
        case GL_COMBINER_INPUT_NV: *params = static_cast<GLint>(answers[0]); return;
        case GL_COMBINER_MAPPING_NV: *params = static_cast<GLint>(answers[1]); return;
        case GL_COMBINER_COMPONENT_USAGE_NV: *params = static_cast<GLint>(answers[2]); return;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "glGetCombinerInputParameterivNV(pname=0x%x)", pname);
            return;
    }
}

extern "C" void crStateGetCombinerInputParameterfvNV(GLenum stage, GLenum portion, GLenum variable, GLenum pname,
                                                     GLfloat *params)
{
    // Starts at zero because the integer form may return without writing. A failed query therefore
    // gives 0.0 here, while the integer form leaves the caller's value as it was.
    GLint value = 0;
    crStateGetCombinerInputParameterivNV(stage, portion, variable, pname, &value);
    *params = static_cast<GLfloat>(value);
}

// The output and final-combiner queries are not answered locally: they leave the buffer alone.
extern "C" void crStateGetCombinerOutputParameterfvNV(GLenum, GLenum, GLenum, GLfloat *)
{
}

extern "C" void crStateGetCombinerOutputParameterivNV(GLenum, GLenum, GLenum, GLint *)
{
}

extern "C" void crStateGetFinalCombinerInputParameterfvNV(GLenum, GLenum, GLfloat *)
{
}

extern "C" void crStateGetFinalCombinerInputParameterivNV(GLenum, GLenum, GLint *)
{
}
