// Viewport state: the viewport rectangle, the depth range and the scissor box.
#pragma once

#include "state/cr_statetypes.h"

struct CRViewportState
{
    GLint viewportX, viewportY;
    GLint viewportW, viewportH;
    /** Clamped to [0, 1]. */
    GLclampd nearClip, farClip;
    /** Set by every accepted glViewport; nothing reads it. */
    GLboolean viewportValid;
    GLboolean scissorTest;
    GLint scissorX, scissorY;
    GLint scissorW, scissorH;
    /** Set by every accepted glScissor; nothing reads it. */
    GLboolean scissorValid;
};

struct CRViewportBits
{
    CRBitVector dirty;
    CRBitVector v_dims;
    CRBitVector s_dims;
    CRBitVector enable;
    CRBitVector depth;
};

extern "C" {

void crStateViewportInit(CRContext *ctx);
void crStateViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void crStateDepthRange(GLclampd znear, GLclampd zfar);
void crStateScissor(GLint x, GLint y, GLsizei width, GLsizei height);
/** Normalised device coordinates to window coordinates, in place. */
void crStateViewportApply(const CRViewportState *v, GLfloat *p);

void crStateViewportDiff(CRViewportBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateViewportSwitch(CRViewportBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
