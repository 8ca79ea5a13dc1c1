// 4x4 single-precision matrices, column-major.
#include "cr_matrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Builds, combines and applies 4x4 matrices that hold row r, column c at m[c * 4 + r], so a
// translation sits in m[12] to m[14]. Translate, scale, rotate, frustum and ortho multiply onto
// the right of the matrix passed in: it must already hold a value, and the newest transform acts
// first on a point. Rotation and both projections go through multiplyBy, while translation and
// scaling update the affected columns directly.
const CRMatrix kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

/** m = m x x */
void multiplyBy(CRMatrix *m, const CRMatrix &x)
{
    crMatrixMultiply(m, m, &x);
}

} // namespace

extern "C" void crMatrixInit(CRMatrix *m)
{
    *m = kIdentity;
}

extern "C" void crMatrixInitFromString(CRMatrix *m, const char *s)
{
    const char *pszFormat = s[0] == '['
        ? "[ %f, %f, %f, %f,  %f, %f, %f, %f,  %f, %f, %f, %f,  %f, %f, %f, %f ]"
        : "%f, %f, %f, %f,  %f, %f, %f, %f,  %f, %f, %f, %f,  %f, %f, %f, %f";
    float *v = m->m;
    int const n = sscanf(s, pszFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                         &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
    // sscanf may have stored some values before it stopped, so 15 good numbers still end as the
    // identity, not as a mix. Text with a space before '[' takes the format without brackets,
    // reads nothing and gives the identity too.
    if (n < 16)
        crMatrixInit(m);
}

extern "C" void crMatrixInitFromFloats(CRMatrix *m, const float *v)
{
    memcpy(m->m, v, sizeof(m->m));
}

extern "C" void crMatrixInitFromDoubles(CRMatrix *m, const double *v)
{
    for (int i = 0; i < 16; i++)
        m->m[i] = static_cast<float>(v[i]);
}

extern "C" void crMatrixGetFloats(float *values, const CRMatrix *m)
{
    memcpy(values, m->m, sizeof(m->m));
}

extern "C" void crMatrixCopy(CRMatrix *dest, const CRMatrix *src)
{
    memcpy(dest, src, sizeof(CRMatrix));
}

extern "C" void crMatrixPrint(const char *msg, const CRMatrix *m)
{
    printf("%s\n", msg);
    for (int r = 0; r < 4; r++)
        printf("  %f %f %f %f\n", m->m[r], m->m[r + 4], m->m[r + 8], m->m[r + 12]);
}

extern "C" int crMatrixIsEqual(const CRMatrix *m, const CRMatrix *n)
{
    // Compares bytes without a tolerance: 0.0 and -0.0 differ, and a rounding error in one element
    // is enough.
    return memcmp(m, n, sizeof(CRMatrix)) == 0;
}

extern "C" int crMatrixIsIdentity(const CRMatrix *m)
{
    return crMatrixIsEqual(m, &kIdentity);
}

extern "C" int crMatrixIsOrthographic(const CRMatrix *m)
{
    // On an identity matrix crMatrixOrtho leaves m[15] at 1, while crMatrixFrustum leaves 0, its
    // last row being 0, 0, -1, 0.
    return m->m[15] != 0.0f;
}

extern "C" void crMatrixMultiply(CRMatrix *p, const CRMatrix *a, const CRMatrix *b)
{
    // The product is built aside because p may be a or b, as in multiplyBy; writing to p at once
    // would change factors still to be read.
    CRMatrix result;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            result.m[c * 4 + r] = a->m[r] * b->m[c * 4] + a->m[4 + r] * b->m[c * 4 + 1]
                                + a->m[8 + r] * b->m[c * 4 + 2] + a->m[12 + r] * b->m[c * 4 + 3];
    *p = result;
}

extern "C" void crMatrixTransformPointf(const CRMatrix *m, float *p)
{
    float const x = p[0], y = p[1], z = p[2], w = p[3];
    for (int i = 0; i < 4; i++)
        p[i] = m->m[i] * x + m->m[i + 4] * y + m->m[i + 8] * z + m->m[i + 12] * w;
}

extern "C" void crMatrixTransformPointd(const CRMatrix *m, double *p)
{
    double const x = p[0], y = p[1], z = p[2], w = p[3];
    for (int i = 0; i < 4; i++)
        p[i] = m->m[i] * x + m->m[i + 4] * y + m->m[i + 8] * z + m->m[i + 12] * w;
}

extern "C" void crMatrixTranspose(CRMatrix *t, const CRMatrix *m)
{
    CRMatrix result;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            result.m[r * 4 + c] = m->m[c * 4 + r];
    *t = result;
}

extern "C" void crMatrixInvertTranspose(CRMatrix *inv, const CRMatrix *m)
{
    // cofactor(r, c) from the 3x3 minor without row r and column c, with the alternating sign
    auto at = [m](int r, int c) { return m->m[c * 4 + r]; };
    float cof[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
        {
            int rows[3], cols[3];
            for (int i = 0, j = 0; i < 4; i++)
                if (i != r)
                    rows[j++] = i;
            for (int i = 0, j = 0; i < 4; i++)
                if (i != c)
                    cols[j++] = i;
            float const minor =
                  at(rows[0], cols[0]) * (at(rows[1], cols[1]) * at(rows[2], cols[2]) - at(rows[1], cols[2]) * at(rows[2], cols[1]))
                - at(rows[0], cols[1]) * (at(rows[1], cols[0]) * at(rows[2], cols[2]) - at(rows[1], cols[2]) * at(rows[2], cols[0]))
                + at(rows[0], cols[2]) * (at(rows[1], cols[0]) * at(rows[2], cols[1]) - at(rows[1], cols[1]) * at(rows[2], cols[0]));
            cof[r][c] = (r + c) % 2 ? -minor : minor;
        }
    // Expansion along row 0. The matrix must be invertible, since det is the divisor below.
    float const det = at(0, 0) * cof[0][0] + at(0, 1) * cof[0][1] + at(0, 2) * cof[0][2] + at(0, 3) * cof[0][3];
    float const recip = 1.0f / det;
    CRMatrix result;
    // Cofactors divided by det in their own places, without swapping r and c, give the transpose
    // of the inverse. A diagonal of 2, 4, 1, 1 has det 8 and becomes 0.5, 0.25, 1, 1.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            result.m[c * 4 + r] = cof[r][c] * recip;
    *inv = result;
}

extern "C" void crMatrixTranslate(CRMatrix *m, float x, float y, float z)
{
    // Only the last column changes in m x T. On the identity, (1, 2, 3) puts 1, 2, 3 into m[12] to
    // m[14]; row 3 is included because a projection has values there.
    for (int i = 0; i < 4; i++)
        m->m[12 + i] += x * m->m[i] + y * m->m[4 + i] + z * m->m[8 + i];
}

extern "C" void crMatrixScale(CRMatrix *m, float x, float y, float z)
{
    for (int i = 0; i < 4; i++)
    {
        m->m[i] *= x;
        m->m[4 + i] *= y;
        m->m[8 + i] *= z;
    }
}

extern "C" void crMatrixRotate(CRMatrix *m, float angle, float x, float y, float z)
{
    float const len = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    // A zero axis has no direction, so m stays as it was.
    if (len == 0.0f)
        return;
    if (len != 1.0f)
    {
        x /= len;
        y /= len;
        z /= len;
    }
    // The angle is in degrees. 90 about z gives s = 1 and c near 0, so column 0 becomes about (0,
    // 1, 0, 0): the x axis turns onto y.
    double const rad = angle * 3.141592653589793 / 180.0;
    float const s = static_cast<float>(std::sin(rad));
    float const c = static_cast<float>(std::cos(rad));
    float const t = 1.0f - c;
    CRMatrix const r = {{
        c + x * x * t,     x * y * t + z * s, x * z * t - y * s, 0,
        x * y * t - z * s, c + y * y * t,     y * z * t + x * s, 0,
        x * z * t + y * s, y * z * t - x * s, c + z * z * t,     0,
        0,                 0,                 0,                 1,
    }};
    multiplyBy(m, r);
}

extern "C" void crMatrixFrustum(CRMatrix *m, float left, float right, float bottom, float top, float zNear, float zFar)
{
    CRMatrix f = {};
    f.m[0] = 2 * zNear / (right - left);
    f.m[5] = 2 * zNear / (top - bottom);
    f.m[8] = (right + left) / (right - left);
    f.m[9] = (top + bottom) / (top - bottom);
    f.m[10] = (-zNear - zFar) / (zFar - zNear);
    f.m[11] = -1;
    // Together with m[10] this maps z = -zNear to -1 and z = -zFar to 1 after division by w. For
    // near 1 and far 3, m[10] is -2 and m[14] is -3, so z = -3 gives 6 - 3 = 3 with w = 3.
    f.m[14] = zNear * (2 * zFar) / (zNear - zFar);
    multiplyBy(m, f);
}

extern "C" void crMatrixOrtho(CRMatrix *m, float left, float right, float bottom, float top, float zNear, float zFar)
{
    CRMatrix o = {};
    o.m[0] = 2 / (right - left);
    o.m[5] = 2 / (top - bottom);
    o.m[10] = -2 / (zFar - zNear);
    o.m[12] = -(right + left) / (right - left);
    o.m[13] = -(top + bottom) / (top - bottom);
    o.m[14] = -(zFar + zNear) / (zFar - zNear);
    o.m[15] = 1;
    multiplyBy(m, o);
}
