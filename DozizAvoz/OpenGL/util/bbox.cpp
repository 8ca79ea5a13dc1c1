// Bounding boxes through 4x4 matrices, rectangle union and warping a point.
#include "cr_bbox.h"
#include "cr_error.h"

namespace {

// A point before the division by w, which is what the near-plane test needs.
struct Clip
{
    double x, y, z, w;
};

Clip transform(const CRMatrix *m, double x, double y, double z)
{
    // The matrix is stored by columns, so the translation is in elements 12 to 14. The sums are
    // made in double and then rounded to float.
    const float *v = m->m;
    return { static_cast<float>(v[0] * x + v[4] * y + v[8] * z + v[12]),
             static_cast<float>(v[1] * x + v[5] * y + v[9] * z + v[13]),
             static_cast<float>(v[2] * x + v[6] * y + v[10] * z + v[14]),
             static_cast<float>(v[3] * x + v[7] * y + v[11] * z + v[15]) };
}

struct Box
{
    // The box starts inside out, so that the first point replaces both ends. If no point is
    // included it stays that way, with min above max.
    float min[3] = { 3.4028235e38f, 3.4028235e38f, 3.4028235e38f };
    float max[3] = { -3.4028235e38f, -3.4028235e38f, -3.4028235e38f };

    void include(double x, double y, double z)
    {
        double const p[3] = { x, y, z };
        for (int i = 0; i < 3; i++)
        {
            if (p[i] < min[i])
                min[i] = static_cast<float>(p[i]);
            // Not an else branch: the first point has to set the minimum and the maximum.
            if (p[i] > max[i])
                max[i] = static_cast<float>(p[i]);
        }
    }
};

// Lets a caller pass null for a bound it does not want.
void store(float *p, float v)
{
    if (p)
        *p = v;
}

} // namespace

extern "C" void crTransformBBox(float xmin, float ymin, float zmin, float xmax, float ymax, float zmax,
                                const CRMatrix *m, float *out_xmin, float *out_ymin, float *out_zmin,
                                float *out_xmax, float *out_ymax, float *out_zmax)
{
    Clip c[8];
    // The bits of i choose the corner: bit 0 is x, bit 1 y, bit 2 z. Corner 5 is xmax, ymin, zmax.
    for (int i = 0; i < 8; i++)
        c[i] = transform(m, i & 1 ? xmax : xmin, i & 2 ? ymax : ymin, i & 4 ? zmax : zmin);

    Box box;
    for (int i = 0; i < 8; i++)
    {
        if (c[i].z >= -c[i].w)
        {
            box.include(c[i].x / c[i].w, c[i].y / c[i].w, c[i].z / c[i].w);
            continue;
        }
        // Behind the near plane: where its edges cross the plane counts instead.
        for (int bit = 1; bit < 8; bit <<= 1)
        {
            // Flipping one bit gives the corner at the other end of an edge, so the loop visits
            // three edges.
            Clip const &k = c[i ^ bit];
            double const s = c[i].w + c[i].z;
            double const sk = k.w + k.z;
            if (s - sk == 0)
                continue;
            // The fraction of the edge at which z + w becomes 0. With s = -1 and sk = 3 it is -1 /
            // -4 = 0.25. If both ends are behind, as with -1 and -3, t is outside 0 to 1 and the
            // edge is skipped.
            double const t = s / (s - sk);
            if (t < 0 || t > 1)
                continue;
            double const w = c[i].w + t * (k.w - c[i].w);
            double const x = c[i].x + t * (k.x - c[i].x);
            double const y = c[i].y + t * (k.y - c[i].y);
            // On the near plane z equals -w, so z / w is -1.
            box.include(x / w, y / w, -1);
        }
    }
    store(out_xmin, box.min[0]);
    store(out_ymin, box.min[1]);
    store(out_zmin, box.min[2]);
    store(out_xmax, box.max[0]);
    store(out_ymax, box.max[1]);
    store(out_zmax, box.max[2]);
}

extern "C" void crProjectBBox(const CRMatrix *a, const CRMatrix *b, float *xmin, float *ymin, float *zmin,
                              float *xmax, float *ymax, float *zmax)
{
    CRMatrix m;
    crMatrixMultiply(&m, b, a);
    // The bounds are passed by value before being overwritten, so the same pointers serve as input
    // and output; none may be null here.
    crTransformBBox(*xmin, *ymin, *zmin, *xmax, *ymax, *zmax, &m, xmin, ymin, zmin, xmax, ymax, zmax);
}

extern "C" void crRectiUnion(CRrecti *result, const CRrecti *a, const CRrecti *b)
{
    // Empty rectangles get no special treatment: 0,0,0,0 joined with 10,10,20,20 gives 0,0,20,20.
    result->x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    result->y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    result->x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    result->y2 = a->y2 > b->y2 ? a->y2 : b->y2;
}

extern "C" void crWarpPoint(const float *align, const float *point, float *result)
{
    float const x = point[0];
    float const y = point[1];
    // A 3x3 matrix stored by rows is applied to (x, y, 1). Everything is computed before result is
    // written, so result may be the same array as point.
    float const X = align[0] * x + align[1] * y + align[2];
    float const Y = align[3] * x + align[4] * y + align[5];
    float const W = align[6] * x + align[7] * y + align[8];
    if (W == 0)
        crError("Crud in alignment matrix --> w == 0. bleh!");
    result[0] = X / W;
    result[1] = Y / W;
}
