// Multisample state: the four multisample enables and the sample coverage.
#pragma once

#include "state/cr_statetypes.h"

// Pairs a context's multisample settings with the dirty vectors that track them. Each enable has
// its own vector, so toggling one need not resend the others.
struct CRMultisampleState
{
    GLboolean enabled;
    GLboolean sampleAlphaToCoverage;
    GLboolean sampleAlphaToOne;
    GLboolean sampleCoverage;
    GLfloat sampleCoverageValue;
    GLboolean sampleCoverageInvert;
};

struct CRMultisampleBits
{
    CRBitVector dirty;
    CRBitVector enable;
    CRBitVector sampleAlphaToCoverage;
    CRBitVector sampleAlphaToOne;
    CRBitVector sampleCoverage;
    // sampleCoverageInvert has no vector of its own; glSampleCoverageARB sets value and invert in
    // one call, so they travel together.
    CRBitVector sampleCoverageValue;
};

extern "C" {

void crStateMultisampleInit(CRContext *ctx);
void crStateSampleCoverageARB(GLclampf value, GLboolean invert);

void crStateMultisampleDiff(CRMultisampleBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateMultisampleSwitch(CRMultisampleBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
