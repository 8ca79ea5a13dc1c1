// Evaluators: the nine 1D and nine 2D maps with a private copy of their control points, their
// enables, the automatic normal and the two map grids.
#pragma once

#include "state/cr_statetypes.h"

/** Targets per dimension: GL_MAP1_COLOR_4 + i and GL_MAP2_COLOR_4 + i. */
#define GLEVAL_TOT 9
/** The highest order a map accepts. */
#define CR_MAX_EVAL_ORDER 30

struct CREvaluator1D
{
    GLfloat u1, u2;
    GLfloat du;
    GLint order;
    /** order x k floats, point j at j x k (owned; may be null). */
    GLfloat *coeff;
};

struct CREvaluator2D
{
    GLfloat u1, u2, v1, v2;
    GLfloat du, dv;
    GLint uorder, vorder;
    /** uorder x vorder x k floats, point (a, b) at (a x vorder + b) x k (owned; may be null). */
    GLfloat *coeff;
};

struct CREvaluatorState
{
    GLboolean enable1D[GLEVAL_TOT];
    GLboolean enable2D[GLEVAL_TOT];
    GLboolean enableAttrib1D[CR_MAX_VERTEX_ATTRIBS];
    GLboolean enableAttrib2D[CR_MAX_VERTEX_ATTRIBS];
    GLboolean autoNormal;
    CREvaluator1D eval1D[GLEVAL_TOT];
    CREvaluator2D eval2D[GLEVAL_TOT];
    GLint un1D;
    GLfloat u11D, u21D;
    GLint un2D, vn2D;
    GLfloat u12D, u22D, v12D, v22D;
};

struct CREvaluatorBits
{
    CRBitVector eval1D[GLEVAL_TOT];
    CRBitVector eval2D[GLEVAL_TOT];
    CRBitVector enable;
    CRBitVector enable1D[GLEVAL_TOT];
    CRBitVector enable2D[GLEVAL_TOT];
    CRBitVector grid1D;
    CRBitVector grid2D;
    CRBitVector dirty;
};

extern "C" {

void crStateEvaluatorInit(CRContext *ctx);
void crStateEvaluatorDestroy(CRContext *ctx);
void crStateMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points);
void crStateMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points);
void crStateMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
                  GLint vstride, GLint vorder, const GLfloat *points);
void crStateMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1, GLdouble v2,
                  GLint vstride, GLint vorder, const GLdouble *points);
void crStateMapGrid1f(GLint un, GLfloat u1, GLfloat u2);
void crStateMapGrid1d(GLint un, GLdouble u1, GLdouble u2);
void crStateMapGrid2f(GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2);
void crStateMapGrid2d(GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1, GLdouble v2);
void crStateGetMapdv(GLenum target, GLenum query, GLdouble *v);
void crStateGetMapfv(GLenum target, GLenum query, GLfloat *v);
void crStateGetMapiv(GLenum target, GLenum query, GLint *v);
void crStateEvaluatorDiff(CREvaluatorBits *e, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateEvaluatorSwitch(CREvaluatorBits *e, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
