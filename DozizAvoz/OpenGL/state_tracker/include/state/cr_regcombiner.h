// Register combiners: the general combiner stages (RGB and alpha portions), the final combiner,
// the constant colours and the per-stage constant colours.
#pragma once

#include "state/cr_statetypes.h"

/** General combiner stages every context has. */
#define CR_MAX_GENERAL_COMBINERS 8

// Mirrors the register combiner pipeline, in which numbered general stages feed one final stage.
// Each general stage has an RGB and an alpha portion of the same shape, held in two parallel
// arrays under the same stage index. Dirty vectors are kept per stage rather than per portion, so
// a change to either portion marks both.
struct CRRegCombinerPortion
{
    GLenum a, b, c, d;
    // Applied to an input before it is used: GL_UNSIGNED_INVERT_NV turns 0.25 into 0.75, and
    // GL_EXPAND_NORMAL_NV turns 0.75 into 0.5.
    GLenum aMapping, bMapping, cMapping, dMapping;
    GLenum aPortion, bPortion, cPortion, dPortion;
    GLenum scale;
    // GL adds the bias before it scales: 0.75 with a bias of minus one half and a scale of two
    // gives 0.5.
    GLenum bias;
    // Destination registers of A*B, C*D and their sum; GL_DISCARD_NV drops a result.
    GLenum abOutput;
    GLenum cdOutput;
    GLenum sumOutput;
    // GL allows dot products in the RGB portion only, and sumOutput must then be GL_DISCARD_NV.
    GLboolean abDotProduct;
    GLboolean cdDotProduct;
    GLboolean muxSum;
};

// GL computes A*B + (1-A)*C + D for the colour, E*F as an extra product, and takes alpha from G.
// With A 0.25, B 0.8, C 0.4 and D 0.1 the colour is 0.6.
struct CRFinalCombinerState
{
    GLenum a, b, c, d, e, f, g;
    GLenum aMapping, bMapping, cMapping, dMapping, eMapping, fMapping, gMapping;
    GLenum aPortion, bPortion, cPortion, dPortion, ePortion, fPortion, gPortion;
};

struct CRRegCombinerState
{
    GLboolean enabled;
    // When on, GL reads each stage's own constant colours in place of the shared pair.
    GLboolean perStageConstants;
    GLfloat constantColor0[4];
    GLfloat constantColor1[4];
    GLfloat stageConstantColor0[CR_MAX_GENERAL_COMBINERS][4];
    GLfloat stageConstantColor1[CR_MAX_GENERAL_COMBINERS][4];
    GLboolean colorSumClamp;
    // GL runs stages 0 to this count less one; the settings of later stages are kept but have no
    // effect.
    GLint numGeneralCombiners;
    CRRegCombinerPortion rgb[CR_MAX_GENERAL_COMBINERS];
    CRRegCombinerPortion alpha[CR_MAX_GENERAL_COMBINERS];
    CRFinalCombinerState final;
};

struct CRRegCombinerBits
{
    CRBitVector dirty;
    CRBitVector enable;
    CRBitVector regCombinerVars;
    CRBitVector regCombinerColor0;
    CRBitVector regCombinerColor1;
    CRBitVector regCombinerStageColor0[CR_MAX_GENERAL_COMBINERS];
    CRBitVector regCombinerStageColor1[CR_MAX_GENERAL_COMBINERS];
    // Covers all eight inputs of a stage, A to D of both portions.
    CRBitVector regCombinerInput[CR_MAX_GENERAL_COMBINERS];
    CRBitVector regCombinerOutput[CR_MAX_GENERAL_COMBINERS];
    CRBitVector regCombinerFinalInput;
};

extern "C" {

void crStateRegCombinerInit(CRContext *ctx);
void crStateCombinerParameterfvNV(GLenum pname, const GLfloat *params);
void crStateCombinerParameterivNV(GLenum pname, const GLint *params);
void crStateCombinerParameterfNV(GLenum pname, GLfloat param);
void crStateCombinerParameteriNV(GLenum pname, GLint param);
// stage is an enum, not an index: GL_COMBINER2_NV is GL_COMBINER0_NV + 2 and means array entry 2.
void crStateCombinerInputNV(GLenum stage, GLenum portion, GLenum variable, GLenum input, GLenum mapping,
                            GLenum componentUsage);
void crStateCombinerOutputNV(GLenum stage, GLenum portion, GLenum abOutput, GLenum cdOutput, GLenum sumOutput,
                             GLenum scale, GLenum bias, GLboolean abDotProduct, GLboolean cdDotProduct,
                             GLboolean muxSum);
void crStateFinalCombinerInputNV(GLenum variable, GLenum input, GLenum mapping, GLenum componentUsage);
void crStateCombinerStageParameterfvNV(GLenum stage, GLenum pname, const GLfloat *params);
void crStateGetCombinerStageParameterfvNV(GLenum stage, GLenum pname, GLfloat *params);
void crStateGetCombinerInputParameterivNV(GLenum stage, GLenum portion, GLenum variable, GLenum pname,
                                          GLint *params);
void crStateGetCombinerInputParameterfvNV(GLenum stage, GLenum portion, GLenum variable, GLenum pname,
                                          GLfloat *params);
void crStateGetCombinerOutputParameterfvNV(GLenum stage, GLenum portion, GLenum pname, GLfloat *params);
void crStateGetCombinerOutputParameterivNV(GLenum stage, GLenum portion, GLenum pname, GLint *params);
void crStateGetFinalCombinerInputParameterfvNV(GLenum variable, GLenum pname, GLfloat *params);
void crStateGetFinalCombinerInputParameterivNV(GLenum variable, GLenum pname, GLint *params);

void crStateRegCombinerDiff(CRRegCombinerBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateRegCombinerSwitch(CRRegCombinerBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
