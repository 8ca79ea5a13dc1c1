// Transform state: the matrix stacks, the user clip planes and the transform enables, with the
// point transforms that lighting and texture-coordinate generation use.
#pragma once

#include "state/cr_statetypes.h"

#include "cr_matrix.h"

/** Levels of each kind of stack: fixed numbers, not the context's limits. */
#define CR_MAX_MODELVIEW_STACK_DEPTH 32
#define CR_MAX_PROJECTION_STACK_DEPTH 32
#define CR_MAX_COLOR_STACK_DEPTH 2
#define CR_MAX_TEXTURE_STACK_DEPTH 10
#define CR_MAX_PROGRAM_MATRIX_STACK_DEPTH 4
#define CR_MAX_PROGRAM_MATRICES 8
#define CR_MAX_CLIP_PLANES 8

struct CRMatrixStack
{
    /** Always stack + depth. */
    CRMatrix *top;
    /** maxDepth levels, level 0 first (owned). */
    CRMatrix *stack;
    GLuint depth;
    GLuint maxDepth;
};

struct CRTransformState
{
    /** 8 planes in eye coordinates (owned). */
    GLdouble (*clipPlane)[4];
    /** 8 enables (owned). */
    GLboolean *clipEnable;
    GLenum matrixMode;
    CRMatrixStack modelViewStack;
    CRMatrixStack projectionStack;
    CRMatrixStack colorStack;
    /** Only the units below the context's texture-unit limit are set up. */
    CRMatrixStack textureStack[CR_MAX_TEXTURE_UNITS];
    CRMatrixStack programStack[CR_MAX_PROGRAM_MATRICES];
    CRMatrixStack *currentStack;
    GLboolean mvpValid;
    /** projection top x modelview top, while mvpValid. */
    CRMatrix mvpMatrix;
    GLboolean rescaleNormal;
    GLboolean rasterPosUnclipped;
    GLboolean normalize;
};

struct CRTransformBits
{
    CRBitVector dirty;
    /** The vector of the stack glMatrixMode selected. */
    CRBitVector *currentMatrix;
    CRBitVector matrixMode;
    CRBitVector modelViewMatrix;
    CRBitVector projectionMatrix;
    CRBitVector colorMatrix;
    CRBitVector textureMatrix;
    CRBitVector programMatrix;
    CRBitVector clipPlane;
    CRBitVector enable;
};

extern "C" {

void crStateInitMatrixStack(CRMatrixStack *stack, int maxDepth);
void crStateTransformInit(CRContext *ctx);
void crStateTransformDestroy(CRContext *ctx);

void crStateMatrixMode(GLenum mode);
void crStateLoadIdentity(void);
void crStateLoadMatrixf(const GLfloat *m);
void crStateLoadMatrixd(const GLdouble *m);
void crStateLoadMatrix(const CRMatrix *m);
void crStateMultMatrixf(const GLfloat *m);
void crStateMultMatrixd(const GLdouble *m);
void crStateLoadTransposeMatrixfARB(const GLfloat *m);
void crStateLoadTransposeMatrixdARB(const GLdouble *m);
void crStateMultTransposeMatrixfARB(const GLfloat *m);
void crStateMultTransposeMatrixdARB(const GLdouble *m);
void crStateTranslatef(GLfloat x, GLfloat y, GLfloat z);
void crStateTranslated(GLdouble x, GLdouble y, GLdouble z);
void crStateScalef(GLfloat x, GLfloat y, GLfloat z);
void crStateScaled(GLdouble x, GLdouble y, GLdouble z);
void crStateRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
void crStateRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z);
void crStateFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar);
void crStateOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar);
void crStatePushMatrix(void);
void crStatePopMatrix(void);
void crStateClipPlane(GLenum plane, const GLdouble *equation);
void crStateGetClipPlane(GLenum plane, GLdouble *equation);

void crStateTransformXformPointMatrixf(const CRMatrix *m, GLfloat *p);
void crStateTransformXformPointMatrixd(const CRMatrix *m, GLdouble *p);
void crStateTransformUpdateTransform(CRTransformState *t);
void crStateTransformXformPoint(CRTransformState *t, GLfloat *p);

void crStateTransformDiff(CRTransformBits *t, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateTransformSwitch(CRTransformBits *t, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
