// Difference and switch of the register-combiner group: enables, the two parameters, the
// constant colours, the eight general stages (always eight, whatever the context's limit or
// its number of active stages) and the final combiner.
#include "state_diff_pass.h"

namespace {

using crstate::DiffPass;

/** Where one variable's input, mapping and component usage sit in a record. */
template <class R>
struct RcVariable
{
    GLenum R::*input;
    GLenum R::*mapping;
    GLenum R::*usage;
};

using RcPortion = CRRegCombinerPortion;
using RcFinal = CRFinalCombinerState;

constexpr RcVariable<RcPortion> kRcGeneral[4] = {
    { &RcPortion::a, &RcPortion::aMapping, &RcPortion::aPortion },
    { &RcPortion::b, &RcPortion::bMapping, &RcPortion::bPortion },
    { &RcPortion::c, &RcPortion::cMapping, &RcPortion::cPortion },
    { &RcPortion::d, &RcPortion::dMapping, &RcPortion::dPortion },
};

constexpr RcVariable<RcFinal> kRcFinal[7] = {
    { &RcFinal::a, &RcFinal::aMapping, &RcFinal::aPortion }, { &RcFinal::b, &RcFinal::bMapping, &RcFinal::bPortion },
    { &RcFinal::c, &RcFinal::cMapping, &RcFinal::cPortion }, { &RcFinal::d, &RcFinal::dMapping, &RcFinal::dPortion },
    { &RcFinal::e, &RcFinal::eMapping, &RcFinal::ePortion }, { &RcFinal::f, &RcFinal::fMapping, &RcFinal::fPortion },
    { &RcFinal::g, &RcFinal::gMapping, &RcFinal::gPortion },
};

void rcInputs(DiffPass &p, GLenum stage, GLenum portion, RcPortion &from, const RcPortion &to)
{
    for (int v = 0; v < 4; v++)
    {
        const RcVariable<RcPortion> &var = kRcGeneral[v];
        p.item(from, to,
               [&] { p.gl().CombinerInputNV(stage, portion, GL_VARIABLE_A_NV + v, to.*var.input, to.*var.mapping, to.*var.usage); },
               var.input, var.mapping, var.usage);
    }
}

void rcOutput(DiffPass &p, GLenum stage, GLenum portion, RcPortion &from, const RcPortion &to)
{
    bool const fDiffers = from.abOutput != to.abOutput || from.cdOutput != to.cdOutput || from.sumOutput != to.sumOutput
                       || from.scale != to.scale || from.bias != to.bias || from.abDotProduct != to.abDotProduct
                       || from.cdDotProduct != to.cdDotProduct || from.muxSum != to.muxSum;
    // A difference takes the whole portion over, its inputs included.
    p.itemIf(fDiffers,
             [&] {
                 p.gl().CombinerOutputNV(stage, portion, to.abOutput, to.cdOutput, to.sumOutput, to.scale, to.bias,
                                         to.abDotProduct, to.cdDotProduct, to.muxSum);
             },
             [&] { from = to; });
}

void RegCombinerWalk(DiffPass &p, CRRegCombinerBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRRegCombinerState;
    S &from = fromCtx->regcombiner;
    const S &to = toCtx->regcombiner;
    p.block(b.enable, [&] {
        p.enable(from, to, GL_REGISTER_COMBINERS_NV, &S::enabled);
        p.enable(from, to, GL_PER_STAGE_CONSTANTS_NV, &S::perStageConstants);
    });
    p.block(b.regCombinerVars, [&] {
        p.item(from, to, [&] { p.gl().CombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, to.numGeneralCombiners); },
               &S::numGeneralCombiners);
        p.item(from, to, [&] { p.gl().CombinerParameteriNV(GL_COLOR_SUM_CLAMP_NV, to.colorSumClamp); }, &S::colorSumClamp);
    });
    p.block(b.regCombinerColor0, [&] {
        p.item(from, to, [&] { p.gl().CombinerParameterfvNV(GL_CONSTANT_COLOR0_NV, to.constantColor0); }, &S::constantColor0);
    });
    p.block(b.regCombinerColor1, [&] {
        p.item(from, to, [&] { p.gl().CombinerParameterfvNV(GL_CONSTANT_COLOR1_NV, to.constantColor1); }, &S::constantColor1);
    });
    for (int s = 0; s < CR_MAX_GENERAL_COMBINERS; s++)
    {
        GLenum const stage = GL_COMBINER0_NV + s;
        auto stageColour = [&](CRBitVector &v, GLfloat(&f)[4], const GLfloat(&t)[4], GLenum pname) {
            p.block(v, [&] {
                p.itemIf(crstate::valueDiffers(f, t), [&] { p.gl().CombinerStageParameterfvNV(stage, pname, t); },
                         [&] { crstate::copyValue(f, t); });
            });
        };
        stageColour(b.regCombinerStageColor0[s], from.stageConstantColor0[s], to.stageConstantColor0[s], GL_CONSTANT_COLOR0_NV);
        stageColour(b.regCombinerStageColor1[s], from.stageConstantColor1[s], to.stageConstantColor1[s], GL_CONSTANT_COLOR1_NV);
        p.block(b.regCombinerInput[s], [&] {
            rcInputs(p, stage, GL_RGB, from.rgb[s], to.rgb[s]);
            rcInputs(p, stage, GL_ALPHA, from.alpha[s], to.alpha[s]);
        });
        p.block(b.regCombinerOutput[s], [&] {
            rcOutput(p, stage, GL_RGB, from.rgb[s], to.rgb[s]);
            rcOutput(p, stage, GL_ALPHA, from.alpha[s], to.alpha[s]);
        });
    }
    p.block(b.regCombinerFinalInput, [&] {
        for (int v = 0; v < 7; v++)
        {
            const RcVariable<RcFinal> &var = kRcFinal[v];
            p.item(from.final, to.final,
                   [&] { p.gl().FinalCombinerInputNV(GL_VARIABLE_A_NV + v, to.final.*var.input, to.final.*var.mapping, to.final.*var.usage); },
                   var.input, var.mapping, var.usage);
        }
    });
}

} // namespace

CRSTATE_DIFF_PAIR(RegCombiner, CRRegCombinerBits)
