// 4x4 single-precision matrices in column-major order (row r, column c at index 4c + r), the
// layout glLoadMatrixf takes. "Multiply m by X" replaces m with m x X.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRMatrix
{
    float m[16];
} CRMatrix;

void crMatrixInit(CRMatrix *m);
/** 16 numbers separated by commas, optionally in brackets; fewer give the identity. */
void crMatrixInitFromString(CRMatrix *m, const char *s);
void crMatrixInitFromFloats(CRMatrix *m, const float *v);
void crMatrixInitFromDoubles(CRMatrix *m, const double *v);
void crMatrixGetFloats(float *values, const CRMatrix *m);
void crMatrixCopy(CRMatrix *dest, const CRMatrix *src);
void crMatrixPrint(const char *msg, const CRMatrix *m);
/** Bitwise: -0 and +0 differ. */
int crMatrixIsEqual(const CRMatrix *m, const CRMatrix *n);
int crMatrixIsIdentity(const CRMatrix *m);
int crMatrixIsOrthographic(const CRMatrix *m);
/** p = a x b; p may be a or b. */
void crMatrixMultiply(CRMatrix *p, const CRMatrix *a, const CRMatrix *b);
void crMatrixTransformPointf(const CRMatrix *m, float *p);
void crMatrixTransformPointd(const CRMatrix *m, double *p);
void crMatrixTranspose(CRMatrix *t, const CRMatrix *m);
/** The transpose of the inverse; a singular matrix gives non-finite elements. */
void crMatrixInvertTranspose(CRMatrix *inv, const CRMatrix *m);
void crMatrixTranslate(CRMatrix *m, float x, float y, float z);
void crMatrixScale(CRMatrix *m, float x, float y, float z);
/** Angle in degrees; the axis is normalised, and an axis of length 0 changes nothing. */
void crMatrixRotate(CRMatrix *m, float angle, float x, float y, float z);
void crMatrixFrustum(CRMatrix *m, float left, float right, float bottom, float top, float zNear, float zFar);
void crMatrixOrtho(CRMatrix *m, float left, float right, float bottom, float top, float zNear, float zFar);

#ifdef __cplusplus
}
#endif
