// Matrices, bounding boxes, the hull's interior box and point warping.
#include "cr_bbox.h"
#include "cr_hull.h"
#include "cr_matrix.h"

#include "fresh-process.h"

#include <cmath>

namespace {

CRMatrix translation(float x, float y, float z)
{
    CRMatrix m;
    crMatrixInit(&m);
    crMatrixTranslate(&m, x, y, z);
    return m;
}

TEST(CrMatrix, RotationNormalisesItsAxis)
{
    CRMatrix m;
    crMatrixInit(&m);
    crMatrixRotate(&m, 90, 0, 0, 2);
    float p[4] = { 1, 0, 0, 1 };
    crMatrixTransformPointf(&m, p);
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);
    EXPECT_NEAR(p[2], 0, 1e-6);
    EXPECT_NEAR(p[3], 1, 1e-6);

    crMatrixInit(&m);
    crMatrixRotate(&m, 45, 0, 0, 0);
    EXPECT_TRUE(crMatrixIsIdentity(&m));
}

TEST(CrMatrix, MultiplyInPlaceAndTransformsApplyRightmostFirst)
{
    CRMatrix a = translation(1, 2, 3);
    crMatrixScale(&a, 2, 2, 2);
    CRMatrix const b = translation(-1, 0, 5);
    CRMatrix p;
    crMatrixMultiply(&p, &a, &b);
    CRMatrix inPlace = a;
    crMatrixMultiply(&inPlace, &inPlace, &b);
    EXPECT_TRUE(crMatrixIsEqual(&p, &inPlace));

    // translate(1,2,3) x scale(2) x translate(-1,0,5) maps the origin to (1-2, 2, 3+10).
    double v[4] = { 0, 0, 0, 1 };
    crMatrixTransformPointd(&p, v);
    EXPECT_DOUBLE_EQ(v[0], -1);
    EXPECT_DOUBLE_EQ(v[1], 2);
    EXPECT_DOUBLE_EQ(v[2], 13);
}

TEST(CrMatrix, InvertTransposeAndBitwiseEquality)
{
    CRMatrix m = translation(4, 5, 6);
    crMatrixScale(&m, 2, 4, 8);
    CRMatrix it;
    crMatrixInvertTranspose(&it, &m);
    CRMatrix inv;
    crMatrixTranspose(&inv, &it);
    CRMatrix prod;
    crMatrixMultiply(&prod, &m, &inv);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(prod.m[i], i % 5 == 0 ? 1 : 0, 1e-6) << i;

    CRMatrix z1 = {}, z2 = {};
    z2.m[3] = -0.0f;
    EXPECT_FALSE(crMatrixIsEqual(&z1, &z2)) << "-0 and +0 differ";
    EXPECT_FALSE(crMatrixIsOrthographic(&z1));
}

TEST(CrMatrix, ProjectionsMatchTheirDefinitions)
{
    CRMatrix m;
    crMatrixInit(&m);
    crMatrixOrtho(&m, 0, 2, 0, 4, -1, 1);
    float const ortho[16] = { 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1 };
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(m.m[i], ortho[i]) << i;

    crMatrixInit(&m);
    crMatrixFrustum(&m, -1, 1, -1, 1, 1, 3);
    float const frustum[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0 };
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(m.m[i], frustum[i]) << i;
    EXPECT_FALSE(crMatrixIsOrthographic(&m));
}

TEST(CrMatrix, InitFromStringNeedsSixteenNumbers)
{
    CRMatrix m;
    crMatrixInitFromString(&m, "[ 1, 2, 3, 4,  5, 6, 7, 8,  9, 10, 11, 12,  13, 14, 15, 16 ]");
    EXPECT_EQ(m.m[0], 1);
    EXPECT_EQ(m.m[15], 16);
    crMatrixInitFromString(&m, "2, 0, 0, 0,  0, 2, 0, 0,  0, 0, 2, 0,  0, 0, 0, 2");
    EXPECT_EQ(m.m[10], 2);
    crMatrixInitFromString(&m, "1, 2, 3, 4,  5, 6, 7, 8,  9, 10, 11, 12,  13, 14, 15");
    EXPECT_TRUE(crMatrixIsIdentity(&m));
}

TEST(CrBBox, TransformsCornersAndClipsAtTheNearPlane)
{
    CRMatrix id;
    crMatrixInit(&id);
    float out[6];
    crTransformBBox(-0.5f, -1, -1, 0.5f, 1, 0.25f, &id, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    float const same[6] = { -0.5f, -1, -1, 0.5f, 1, 0.25f };
    for (int i = 0; i < 6; i++)
        EXPECT_FLOAT_EQ(out[i], same[i]) << i;

    // z from -3 to 0 under the identity: the corners at z = -3 lie behind the near plane
    // (z < -w); their edges cross it at z = -1.
    crTransformBBox(0, 0, -3, 1, 1, 0, &id, &out[0], &out[1], &out[2], &out[3], &out[4], nullptr);
    EXPECT_FLOAT_EQ(out[2], -1);
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[3], 1);

    // crProjectBBox multiplies b x a: a translation then a scale.
    CRMatrix a = translation(1, 0, 0);
    CRMatrix b;
    crMatrixInit(&b);
    crMatrixScale(&b, 0.5f, 1, 1);
    float xmin = 0, ymin = 0, zmin = 0, xmax = 1, ymax = 1, zmax = 0;
    crProjectBBox(&a, &b, &xmin, &ymin, &zmin, &xmax, &ymax, &zmax);
    EXPECT_FLOAT_EQ(xmin, 0.5f);
    EXPECT_FLOAT_EQ(xmax, 1.0f);
}

TEST(CrBBox, RectangleUnionAndWarp)
{
    CRrecti const a = { 0, 5, 10, 7 }, b = { -2, 6, 3, 9 };
    CRrecti u;
    crRectiUnion(&u, &a, &b);
    EXPECT_EQ(u.x1, -2);
    EXPECT_EQ(u.y1, 5);
    EXPECT_EQ(u.x2, 10);
    EXPECT_EQ(u.y2, 9);

    float const identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    float const in[2] = { 3, -4 };
    float out[2];
    crWarpPoint(identity, in, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], -4);
    float const halving[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 2 };
    crWarpPoint(halving, in, out);
    EXPECT_EQ(out[0], 1.5f);

    crtest::useFreshProcesses();
    float const flat[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 0 };
    EXPECT_EXIT(crWarpPoint(flat, in, out), testing::ExitedWithCode(1),
                "OpenGL Error: Crud in alignment matrix --> w == 0. bleh!");
}

TEST(CrHull, InteriorBoxOfConvexShapes)
{
    struct Case
    {
        const char *name;
        std::vector<double> points;
        double box[4];
        double tolerance;
    };
    Case const cases[] = {
        { "unit square", { 0, 0, 1, 0, 1, 1, 0, 1 }, { 0, 0, 1, 1 }, 1e-6 },
        // An interior point does not change the hull.
        { "square with centre", { 0, 0, 0.5, 0.5, 1, 0, 1, 1, 0, 1 }, { 0, 0, 1, 1 }, 1e-6 },
        // A diamond: the box lies inside, between the diagonals' crossings.
        { "diamond", { 0, -1, 1, 0, 0, 1, -1, 0 }, { -0.5, -0.5, 0.5, 0.5 }, 0.02 },
    };
    for (const Case &c : cases)
    {
        double box[4];
        crHullInteriorBox(c.points.data(), static_cast<int>(c.points.size() / 2), box);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(box[i], c.box[i], c.tolerance) << c.name << " " << i;
    }
}

} // namespace
