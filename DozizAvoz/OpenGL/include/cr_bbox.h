// Bounding boxes through 4x4 matrices, rectangle union and warping a point by a 3x3 matrix.
#pragma once

#include "cr_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRrecti
{
    int x1, y1, x2, y2;
} CRrecti;

/**
 * The box of the eight corners transformed by m and divided by w; corners behind the near
 * plane contribute the points where their edges cross it. Null outputs are skipped.
 */
void crTransformBBox(float xmin, float ymin, float zmin, float xmax, float ymax, float zmax,
                     const CRMatrix *m, float *out_xmin, float *out_ymin, float *out_zmin,
                     float *out_xmax, float *out_ymax, float *out_zmax);
/** crTransformBBox with b x a, in place. */
void crProjectBBox(const CRMatrix *a, const CRMatrix *b, float *xmin, float *ymin, float *zmin,
                   float *xmax, float *ymax, float *zmax);
void crRectiUnion(CRrecti *result, const CRrecti *a, const CRrecti *b);
/** out = (X / W, Y / W) of align x (x, y, 1); W of 0 is fatal. */
void crWarpPoint(const float *align, const float *point, float *result);

#ifdef __cplusplus
}
#endif
