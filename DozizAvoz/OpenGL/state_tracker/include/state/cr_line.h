// Line state: smoothing, width and stipple.
#pragma once

#include "state/cr_statetypes.h"

// Pairs a context's line values with the dirty vectors that track them. Smoothing and stippling
// share the one enable vector, so marking either marks both.
struct CRLineState
{
    GLboolean lineSmooth;
    GLboolean lineStipple;
    GLfloat width;
    // Read from bit 0 upwards, each bit covering repeat fragments: 0x00FF with repeat 2 draws 16,
    // then skips 16.
    GLushort pattern;
    /** Clamped to [1, 256]. */
    GLint repeat;
};

struct CRLineBits
{
    CRBitVector enable;
    CRBitVector width;
    CRBitVector stipple;
    CRBitVector dirty;
};

extern "C" {

void crStateLineInit(CRContext *ctx);
void crStateLineWidth(GLfloat width);
void crStateLineStipple(GLint factor, GLushort pattern);

void crStateLineDiff(CRLineBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateLineSwitch(CRLineBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
