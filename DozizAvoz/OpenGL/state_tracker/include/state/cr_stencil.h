// Stencil state: the test, its function and operations, the clear value and the write mask.
#pragma once

#include "state/cr_statetypes.h"

// Pairs a context's stencil settings with the dirty vectors that track them. The vectors follow
// the GL calls, so function, reference and mask share one, as do the three operations.
struct CRStencilState
{
    GLboolean stencilTest;
    GLenum func;
    // GL applies it to both ref and the stored value: ref 5 equals stored 6 under mask 4.
    GLuint mask;
    GLint ref;
    GLenum fail;
    GLenum passDepthFail;
    GLenum passDepthPass;
    GLint clearValue;
    // Limits which bits are written, clears included; the test does not use it.
    GLuint writeMask;
};

struct CRStencilBits
{
    CRBitVector dirty;
    CRBitVector enable;
    CRBitVector func;
    CRBitVector op;
    CRBitVector clearValue;
    CRBitVector writeMask;
};

extern "C" {

void crStateStencilInit(CRContext *ctx);
void crStateStencilFunc(GLenum func, GLint ref, GLuint mask);
void crStateStencilOp(GLenum fail, GLenum zfail, GLenum zpass);
void crStateClearStencil(GLint s);
void crStateStencilMask(GLuint mask);

void crStateStencilDiff(CRStencilBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateStencilSwitch(CRStencilBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
