// Lighting: ranges of the setters, transforms of positions and directions, integer queries and
// materials inside Begin/End.
#include "state-fixture.h"

#include <functional>

namespace lighting_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, LightingSettersCheckTheirRanges)
{
    const crtest::ErrorCase cases[] = {
        { "shininess 150", [] { crStateMaterialf(GL_FRONT, GL_SHININESS, 150); }, GL_NO_ERROR, "" },
        { "shininess 181", [] { crStateMaterialf(GL_FRONT, GL_SHININESS, 181); }, GL_INVALID_VALUE,
          "glMaterialfv: param out of range: 181.000000" },
        { "cutoff 180", [] { crStateLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 180); }, GL_NO_ERROR, "" },
        { "cutoff 90.5", [] { crStateLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 90.5f); }, GL_INVALID_VALUE,
          "glLight: spot cutoff out of range: 90.500000" },
        { "cutoff 179", [] { crStateLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 179); }, GL_INVALID_VALUE,
          "glLight: spot cutoff out of range: 179.000000" },
        { "exponent 180", [] { crStateLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 180); }, GL_NO_ERROR, "" },
        { "linear attenuation", [] { crStateLighti(GL_LIGHT1, GL_LINEAR_ATTENUATION, -1); }, GL_INVALID_VALUE,
          "glLight: linear Attenuation negative: -1.000000" },
        { "light 8", [] { crStateLightf(GL_LIGHT0 + 8, GL_SPOT_CUTOFF, 10); }, GL_INVALID_ENUM,
          "glLight: invalid light specified: 0x4008" },
        { "material face", [] { crStateMaterialf(GL_FRONT_LEFT, GL_SHININESS, 1); }, GL_INVALID_ENUM,
          "glMaterialfv: bad face: 0x400" },
        { "query both faces", [] {
              GLfloat v[4];
              crStateGetMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, v);
          },
          GL_INVALID_ENUM, "glGetMaterialfv: bad face: 0x408" },
        { "shade model", [] { crStateShadeModel(GL_LINE); }, GL_INVALID_ENUM, "ShadeModel: Bogus mode 0x1b01" },
        { "colour material", [] { crStateColorMaterial(GL_FRONT, GL_SHININESS); }, GL_INVALID_ENUM,
          "ColorMaterial: Bogus mode &d" },
        { "colour control", [] { crStateLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL_EXT, 7); }, GL_INVALID_ENUM,
          "LightModel: Invalid param for LIGHT_MODEL_COLOR_CONTROL: 0x7" },
        { "one value for a position", [] { crStateLightf(GL_LIGHT0, GL_POSITION, 1); }, GL_INVALID_ENUM,
          "glLight: invalid pname: 0x1203" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->lighting.shininess[0], 150.0f);
    EXPECT_EQ(ctx->lighting.light[1].spotCutoff, 180.0f);

    GLint const indexes[3] = { 2, 3, 4 };
    crStateMaterialiv(GL_FRONT, GL_COLOR_INDEXES, indexes);
    GLint out[3];
    crStateGetMaterialiv(GL_FRONT, GL_COLOR_INDEXES, out);
    EXPECT_EQ(out[0] * 100 + out[1] * 10 + out[2], 234);
}

TEST_F(StateTest, PositionsAndDirectionsFollowTheModelview)
{
    GLfloat const at[4] = { 1, 2, 3, 1 };
    crStateLightfv(GL_LIGHT2, GL_POSITION, at);
    const CRLight &l2 = ctx->lighting.light[2];
    EXPECT_EQ(crtest::floats(l2.position, 4), "1, 2, 3, 1");
    EXPECT_EQ(crtest::floats(l2.objPosition, 4), "1, 2, 3, 1");

    crStatePushMatrix();
    crStateTranslatef(10, 0, 0);
    crStateLightfv(GL_LIGHT2, GL_POSITION, at);
    crStatePopMatrix();
    EXPECT_EQ(crtest::floats(l2.position, 4), "11, 2, 3, 1");
    EXPECT_EQ(crtest::floats(l2.objPosition, 4), "1, 2, 3, 1");

    // A positional light gives the direction a w that points it back at the light.
    GLfloat const positional[4] = { 0, 0, 2, 2 };
    GLfloat const down[3] = { 0, 0, -1 };
    crStateLightfv(GL_LIGHT3, GL_POSITION, positional);
    crStateLightfv(GL_LIGHT3, GL_SPOT_DIRECTION, down);
    EXPECT_EQ(crtest::floats(ctx->lighting.light[3].spotDirection, 4), "0, 0, -1, 1");
    GLint dir[3];
    crStateGetLightiv(GL_LIGHT3, GL_SPOT_DIRECTION, dir);
    EXPECT_EQ(dir[2], -1);
}

TEST_F(StateTest, IntegerQueriesScaleColours)
{
    GLint diffuse[4] = {};
    crStateGetLightiv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    for (GLint c : diffuse)
        EXPECT_EQ(c, 2147483647);
    crStateGetLightiv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    EXPECT_EQ(diffuse[0], 0);
    EXPECT_EQ(diffuse[3], 2147483647);

    GLint const half[4] = { 1073741824, 0, 0, 1073741824 };
    crStateLightModeliv(GL_LIGHT_MODEL_AMBIENT, half);
    EXPECT_EQ(crtest::floats(ctx->lighting.lightModelAmbient, 4), "0.5, 0, 0, 0.5");
    crStateLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    EXPECT_TRUE(ctx->lighting.lightModelTwoSide);
}

TEST_F(StateTest, MaterialsInsideBeginEndAreStoredWithoutAFlush)
{
    static int s_flushes;
    s_flushes = 0;
    crStateFlushFunc([](void *) { s_flushes++; });
    crStateBegin(GL_TRIANGLES);
    GLfloat const red[4] = { 1, 0, 0, 1 };
    crStateMaterialfv(GL_BACK, GL_AMBIENT_AND_DIFFUSE, red);
    crStateShadeModel(GL_FLAT); // refused inside
    crStateEnd();
    EXPECT_EQ(s_flushes, 0);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(ctx->lighting.shadeModel, static_cast<GLenum>(GL_SMOOTH));
    GLfloat out[4];
    crStateGetMaterialfv(GL_BACK, GL_DIFFUSE, out);
    EXPECT_EQ(crtest::floats(out, 4), "1, 0, 0, 1");
    crStateGetMaterialfv(GL_FRONT, GL_DIFFUSE, out);
    EXPECT_EQ(crtest::floats(out, 4), "0.8, 0.8, 0.8, 1");
    crStateShadeModel(GL_FLAT);
    EXPECT_EQ(s_flushes, 1);

    // Turning colour material off keeps the tracked colour in the material.
    crStateEnable(GL_COLOR_MATERIAL);
    crStateColor4f(0, 1, 0, 1);
    crStateColorMaterialRecover();
    crStateGetMaterialfv(GL_FRONT, GL_AMBIENT, out);
    EXPECT_EQ(crtest::floats(out, 4), "0, 1, 0, 1");
    crStateDisable(GL_COLOR_MATERIAL);
}

} // namespace lighting_test
