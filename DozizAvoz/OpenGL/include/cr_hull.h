// An axis-aligned box inside the convex hull of a set of 2D points.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** points holds n (x, y) pairs; box receives x low, y low, x high, y high. */
void crHullInteriorBox(const double *points, int npoints, double *bbox);

#ifdef __cplusplus
}
#endif
