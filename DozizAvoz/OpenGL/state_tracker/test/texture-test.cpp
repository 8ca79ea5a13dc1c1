// Texture objects and units, parameters, environment, generation and image levels, through the
// tracker's entry points.
#include "state-fixture.h"

#include <functional>

namespace texture_test {

using crtest::errorOf;
using crtest::StateTest;

CRTextureUnit &unit(CRContext *ctx, int u)
{
    return ctx->texture.unit[u];
}

TEST_F(StateTest, BindingNamesCreatesObjectsOfOneDimension)
{
    crStateBindTexture(GL_TEXTURE_2D, 5);
    CRTextureObject *obj = unit(ctx, 0).currentTexture2D;
    ASSERT_EQ(obj->id, 5u);
    EXPECT_EQ(obj->target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_TRUE(crStateIsTexture(5));

    // A rectangle binding of a 2D object is allowed and keeps the object 2D.
    crStateBindTexture(GL_TEXTURE_RECTANGLE_NV, 5);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(unit(ctx, 0).currentTextureRect, obj);
    EXPECT_EQ(obj->target, static_cast<GLenum>(GL_TEXTURE_2D));

    std::string message;
    setenv("CR_DEBUG", "1", 1);
    std::string const warned = crtest::captureStderr([] { crStateBindTexture(GL_TEXTURE_3D, 5); });
    unsetenv("CR_DEBUG");
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_NE(warned.find("GL_INVALID_OPERATION: Attempt to bind a texture of different dimensions"), std::string::npos);
    EXPECT_NE(warned.find("You called glBindTexture with a target of 0x806f, but the texture you wanted was target "
                          "0xde1 [1D: de0 2D: de1 3D: 806f cube: 8513]"),
              std::string::npos)
        << warned;
    EXPECT_EQ(unit(ctx, 0).currentTexture3D, &ctx->texture.base3D);

    // Name 0 follows the extension flags; named objects do not.
    ctx->extensions.ARB_texture_cube_map = GL_FALSE;
    EXPECT_EQ(errorOf([] { crStateBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, crtest::format("Invalid target passed to glBindTexture: %d", GL_TEXTURE_CUBE_MAP_ARB));
    crStateBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 9);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(unit(ctx, 0).currentTextureCubeMap->id, 9u);
}

TEST_F(StateTest, NewObjectsHoldLuminanceLevelsUpToTheHighestLevel)
{
    EXPECT_EQ(ctx->texture.maxLevel, 13);
    EXPECT_EQ(ctx->texture.max3DLevel, 9);
    EXPECT_EQ(ctx->texture.maxCubeMapLevel, 12);
    EXPECT_EQ(ctx->texture.maxRectLevel, 12);

    crStateBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 3);
    CRTextureObject *obj = crStateTextureGet(GL_TEXTURE_CUBE_MAP_ARB, 3);
    ASSERT_NE(obj, nullptr);
    for (int face = 0; face < 6; face++)
    {
        ASSERT_NE(obj->level[face], nullptr);
        for (int k = 0; k < CR_MAX_MIPMAP_LEVELS; k++)
        {
            const CRTextureImage &tl = obj->level[face][k];
            bool const fSet = k <= 13;
            EXPECT_EQ(tl.internalFormat, fSet ? 1 : 0) << face << "/" << k;
            EXPECT_EQ(tl.format, fSet ? static_cast<GLenum>(GL_RGBA) : 0u) << face << "/" << k;
            EXPECT_EQ(tl.type, fSet ? static_cast<GLenum>(GL_UNSIGNED_BYTE) : 0u) << face << "/" << k;
            EXPECT_EQ(tl.componentSizes ? tl.componentSizes->luminanceBits : 0, fSet ? 8 : 0) << face << "/" << k;
        }
    }
    EXPECT_EQ(obj->minFilter, static_cast<GLenum>(GL_NEAREST_MIPMAP_LINEAR));
    EXPECT_EQ(obj->maxLevel, 1000);
    EXPECT_EQ(obj->hwid, 0u);
}

TEST_F(StateTest, DeletingATextureRebindsEveryUnitOfTheContextAndDetachesIt)
{
    crStateActiveTextureARB(GL_TEXTURE0_ARB + 3);
    crStateBindTexture(GL_TEXTURE_2D, 4);
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 1);
    crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT2_EXT, GL_TEXTURE_2D, 4, 0);
    EXPECT_EQ(ctx->framebufferobject.drawFB->color[2].name, 4u);

    CRTextureBits &tb = bits().texture;
    crBitClear(tb.current[0], ctx->negBitID);
    crBitClear(tb.current[3], ctx->negBitID);
    GLuint const names[] = { 0, 4, 77 };
    crStateDeleteTextures(3, names);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(unit(ctx, 3).currentTexture2D, &ctx->texture.base2D);
    EXPECT_FALSE(crStateIsTexture(4));
    // The active unit's vector is marked, not the rebound unit's.
    EXPECT_TRUE(crBitTest(tb.current[0], ctx->negBitID));
    EXPECT_FALSE(crBitTest(tb.current[3], ctx->negBitID));

    const CRFramebufferAttachmentPoint &ap = ctx->framebufferobject.drawFB->color[2];
    EXPECT_EQ(ap.type, 0u);
    EXPECT_EQ(ap.name, 0u);
    EXPECT_EQ(ap.face, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB));
}

TEST_F(StateTest, NamesUnitsAndHostIds)
{
    GLuint names[3] = { 11, 12, 13 };
    crStateGenTextures(0, names);
    EXPECT_EQ(names[0], 11u);
    crStateGenTextures(3, names);
    EXPECT_EQ(names[2], names[0] + 2);
    EXPECT_FALSE(crStateIsTexture(names[0])); // reserved, not yet an object

    EXPECT_EQ(crStateTextureHWIDtoID(7), 7u);
    crStateBindTexture(GL_TEXTURE_1D, 30);
    crStateTextureGet(GL_TEXTURE_1D, 30)->hwid = 7;
    EXPECT_EQ(crStateTextureHWIDtoID(7), 30u);
    EXPECT_EQ(crStateGetTextureHWID(30), 7u);
    EXPECT_EQ(crStateGetTextureHWID(31), 0u);

    std::string message;
    EXPECT_EQ(errorOf([] { crStateActiveTextureARB(GL_TEXTURE0_ARB + 8); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, crtest::format("Bad texture unit passed to crStateActiveTexture: %d (max is 8)",
                                      GL_TEXTURE0_ARB + 8));
    EXPECT_EQ(ctx->texture.curTextureUnit, 0u);
    crStateClientActiveTextureARB(GL_TEXTURE0_ARB + 7);
    EXPECT_EQ(ctx->client.curClientTextureUnit, 7);
    EXPECT_EQ(errorOf([] { crStateGenTextures(-1, nullptr); }, &message), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "Negative n passed to glGenTextures: -1");
}

TEST_F(StateTest, TextureParametersFollowTheirRulesAndFlags)
{
    crStateBindTexture(GL_TEXTURE_2D, 2);
    CRTextureObject *obj = crStateTextureGet(GL_TEXTURE_2D, 2);
    struct Case
    {
        const char *what;
        std::function<void()> call;
        GLenum error;
        const char *message;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        { "anisotropy limited", [] { crStateTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f); },
          GL_NO_ERROR, "", [&] { return obj->maxAnisotropy == 8.0f; } },
        { "anisotropy below 1", [] { crStateTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 0.5f); },
          GL_INVALID_VALUE,
          "TexParameterfv: GL_TEXTURE_MAX_ANISOTROPY_EXT called with parameter less than 1: 0.500000",
          [&] { return obj->maxAnisotropy == 8.0f; } },
        { "negative base level", [] { crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, -1); },
          GL_INVALID_ENUM, "TexParameterfv: GL_TEXTURE_BASE_LEVEL invalid param: 0xffffffff",
          [&] { return obj->baseLevel == 0; } },
        { "bad min filter", [] { crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_REPEAT); },
          GL_INVALID_ENUM, "TexParamterfv: GL_TEXTURE_MIN_FILTER invalid param: 10497",
          [&] { return obj->minFilter == GL_NEAREST_MIPMAP_LINEAR; } },
        { "bad target", [] { crStateTexParameteri(GL_TEXTURE_ENV, GL_TEXTURE_MIN_FILTER, GL_LINEAR); },
          GL_INVALID_ENUM, "TexParamterfv(invalid target=0x2300)", [] { return true; } },
        { "compare fail value is not an integer pname",
          [] {
              GLint const one = 1;
              crStateTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FAIL_VALUE_ARB, &one);
          },
          GL_INVALID_ENUM,
          "TexParamteriv: Invalid pname: 32959", [] { return true; } },
        { "one value cannot be a border colour",
          [] { crStateTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, 1.0f); }, GL_INVALID_ENUM,
          "glTexParameter: GL_TEXTURE_BORDER_COLOR takes four values", [] { return true; } },
        { "border colour from integers",
          [] {
              GLint const c[4] = { INT32_MAX, 0, -1073741824, 1073741824 };
              crStateTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, c);
          },
          GL_NO_ERROR, "", [&] { return obj->borderColor[2] == -0.5f && obj->borderColor[3] == 0.5f; } },
    };
    for (const Case &c : cases)
    {
        std::string message;
        EXPECT_EQ(errorOf(c.call, &message), c.error) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_TRUE(c.holds()) << c.what;
    }

    GLint border[4];
    crStateGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    EXPECT_EQ(border[0], 2147483647);
    EXPECT_EQ(border[2], -1073741824);

    // Clamp to edge needs no flag at all.
    ctx->extensions.ARB_texture_border_clamp = GL_FALSE;
    ctx->extensions.ARB_texture_mirrored_repeat = GL_FALSE;
    crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(obj->wrapS, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(errorOf([] { crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT_ARB); }),
              static_cast<GLenum>(GL_INVALID_ENUM));

    // With both shadow flags the shadow rule wins: GL_LESS is ignored, yet the object is marked.
    crBitClear(obj->dirty, ctx->negBitID);
    crStateTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, GL_LESS);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(obj->compareFunc, static_cast<GLenum>(GL_LEQUAL));
    EXPECT_TRUE(crBitTest(obj->dirty, ctx->negBitID));

    // A face changes the bound cube map; a proxy target the proxy object.
    crStateTexParameteri(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    EXPECT_EQ(ctx->texture.baseCubeMap.magFilter, static_cast<GLenum>(GL_NEAREST));
    crStateTexParameteri(GL_PROXY_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    EXPECT_EQ(ctx->texture.proxy2D.magFilter, static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(obj->magFilter, static_cast<GLenum>(GL_LINEAR));
}

TEST_F(StateTest, LevelQueriesCheckTheLevelFirst)
{
    GLint value = 99;
    for (GLint level : { -1, 14, 20 })
    {
        std::string message;
        EXPECT_EQ(errorOf([&] { crStateGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &value); },
                          &message),
                  static_cast<GLenum>(GL_INVALID_VALUE));
        EXPECT_EQ(message, crtest::format("glGetTexLevelParameteriv: Invalid level: %d", level));
    }
    EXPECT_EQ(value, 99);
    crStateGetTexLevelParameteriv(GL_TEXTURE_2D, 13, GL_TEXTURE_LUMINANCE_SIZE, &value);
    EXPECT_EQ(value, 8);
    std::string message;
    EXPECT_EQ(errorOf([&] { crStateGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_ARB, 0, GL_TEXTURE_WIDTH, &value); },
                      &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "GetTexLevelParameteriv: invalid target: 0x8513");
}

TEST_F(StateTest, EnvironmentClampsColoursAndChecksCombineValues)
{
    GLfloat const color[4] = { 1.5f, -0.5f, 0.25f, 1.0f };
    crStateTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
    const CRTextureUnit &u = unit(ctx, 0);
    EXPECT_EQ(crtest::floats(u.envColor, 4), "1, 0, 0.25, 1");
    GLint ints[4];
    crStateGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, ints);
    EXPECT_EQ(ints[0], 2147483647);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(ints[2], 536870912);
    EXPECT_EQ(ints[3], 2147483647);

    const crtest::ErrorCase cases[] = {
        { "scale 3", [] { crStateTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 3.0f); }, GL_INVALID_VALUE, "glTexEnvfv" },
        { "scale 4", [] { crStateTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 4.0f); }, GL_NO_ERROR, "" },
        { "mode", [] { crStateTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 2.5f); }, GL_INVALID_ENUM,
          "glTexEnvfv: invalid param: 2.500000" },
        { "operand alpha", [] { crStateTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_COLOR); },
          GL_INVALID_ENUM, "glTexEnvfv(param=0x300)" },
        { "target", [] { crStateTexEnvi(GL_TEXTURE_2D, GL_TEXTURE_ENV_MODE, GL_ADD); }, GL_INVALID_ENUM,
          "glTexEnvfv: target != GL_TEXTURE_ENV: 3553" },
        { "lod bias", [] { crStateTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, -1.5f); },
          GL_NO_ERROR, "" },
        { "one value cannot be a colour", [] { crStateTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, 1.0f); },
          GL_INVALID_ENUM, "glTexEnv: GL_TEXTURE_ENV_COLOR takes four values" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(u.combineScaleRGB, 4.0f);
    EXPECT_EQ(u.lodBias, -1.5f);

    // A unit as a source needs the crossbar flag and enough units.
    ctx->extensions.ARB_texture_env_crossbar = GL_FALSE;
    EXPECT_EQ(errorOf([] { crStateTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE0_ARB + 2); }),
              static_cast<GLenum>(GL_INVALID_ENUM));
    ctx->extensions.ARB_texture_env_crossbar = GL_TRUE;
    crStateTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE0_ARB + 2);
    EXPECT_EQ(u.combineSourceRGB[1], static_cast<GLenum>(GL_TEXTURE0_ARB + 2));
    ctx->limits.maxTextureUnits = 2;
    EXPECT_EQ(errorOf([] { crStateTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE0_ARB + 2); }),
              static_cast<GLenum>(GL_INVALID_ENUM));
    ctx->limits.maxTextureUnits = 8;
}

TEST_F(StateTest, GenerationPlanesAndModes)
{
    GLdouble const plane[4] = { 1, 0, 0, 0 };
    crStateTexGendv(GL_S, GL_EYE_PLANE, plane);
    GLfloat out[4];
    crStateGetTexGenfv(GL_S, GL_EYE_PLANE, out);
    EXPECT_EQ(crtest::floats(out, 4), "1, 0, 0, 0");

    // An eye plane is taken through the inverse transpose of the modelview matrix.
    crStatePushMatrix();
    crStateTranslatef(2, 0, 0);
    crStateTexGendv(GL_T, GL_EYE_PLANE, plane);
    crStatePopMatrix();
    crStateGetTexGenfv(GL_T, GL_EYE_PLANE, out);
    EXPECT_EQ(crtest::floats(out, 4), "1, 0, 0, -2");

    ctx->extensions.ARB_texture_cube_map = GL_FALSE;
    std::string message;
    EXPECT_EQ(errorOf([] { crStateTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glTexGen called with bad param: 34066.000000");
    EXPECT_EQ(errorOf([] { crStateTexGeni(GL_S, GL_EYE_PLANE, 1); }, &message), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glTexGen called with bogus pname: 9474");
    GLint mode = 0;
    EXPECT_EQ(errorOf([&] { crStateGetTexGeniv(0x1234, GL_TEXTURE_GEN_MODE, &mode); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glGetTexGeniv called with bogus coord: 4660");
    crStateTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    crStateGetTexGeniv(GL_Q, GL_TEXTURE_GEN_MODE, &mode);
    EXPECT_EQ(mode, GL_OBJECT_LINEAR);
}

TEST_F(StateTest, ImageChecksRefuseOrResetTheProxy)
{
    ctx->extensions.ARB_texture_non_power_of_two = GL_FALSE;
    CRTextureObject &proxy2D = ctx->texture.proxy2D;

    crStateTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(proxy2D.level[0][0].width, 64);
    EXPECT_EQ(proxy2D.level[0][0].height, 32);
    EXPECT_EQ(proxy2D.level[0][0].internalFormat, GL_RGBA);
    EXPECT_EQ(proxy2D.level[0][0].bytes, 0);

    EXPECT_EQ(errorOf([] {
                  crStateTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, 3, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
              }),
              static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(proxy2D.level[0][0].width, 0);
    EXPECT_EQ(proxy2D.level[0][0].internalFormat, 1);

    const crtest::ErrorCase cases[] = {
        { "1D call on a 2D proxy",
          [] { crStateTexImage1D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_ENUM, "glTexImage(invalid target=0x8064)" },
        { "rectangle border",
          [] { crStateTexImage2D(GL_TEXTURE_RECTANGLE_NV, 0, GL_RGBA, 6, 6, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_VALUE, "glTexImage2D(border=1)" },
        { "cube face not square",
          [] {
              crStateTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB, 0, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                nullptr);
          },
          GL_INVALID_VALUE, "glTexImage2D(width=64, height=32)" },
        { "level", [] { crStateTexImage2D(GL_TEXTURE_2D, 14, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_VALUE, "glTexImage2D(level=14)" },
        { "3D sizes",
          [] { crStateTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, 4, 4, 1024, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_VALUE, "glTexImage3D(width=4, height=4, depth=1024)" },
        { "width 0 is a size",
          [] { crStateTexImage1D(GL_TEXTURE_1D, 0, GL_ALPHA, 0, 0, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr); },
          GL_NO_ERROR, "" },
        { "sub-image before the border",
          [] { crStateTexSubImage2D(GL_TEXTURE_2D, 0, -1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_VALUE, "glTexSubImage2D(xoffset=-1 + width=1 > 0)" },
        { "sub-image offset and width beyond the integers",
          [] { crStateTexSubImage1D(GL_TEXTURE_1D, 0, 2147483647, 2, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr); },
          GL_INVALID_VALUE, "glTexSubImage1D(xoffset=2147483647 + width=2 > 0)" },
        { "read-back type",
          [] { crStateGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, nullptr); }, GL_INVALID_ENUM,
          "glGetTexImage called with bogus type: 32821" },
        { "compressed read-back of a plain level",
          [] { crStateGetCompressedTexImageARB(GL_TEXTURE_2D, 0, nullptr); }, GL_INVALID_OPERATION,
          "glGetCompressedTexImage(not a compressed texture)" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->texture.proxy1D.level[0][0].width, 0); // reset by the refused 1D call

    ctx->extensions.ARB_texture_cube_map = GL_FALSE;
    std::string message;
    EXPECT_EQ(errorOf([] {
                  crStateTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                       nullptr);
              },
                      &message),
              static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "glTexSubImage2D(target or level)");
}

TEST_F(StateTest, ImagesRecordLevelsAndDeriveMipmaps)
{
    crStateBindTexture(GL_TEXTURE_2D, 6);
    CRTextureObject *obj = crStateTextureGet(GL_TEXTURE_2D, 6);
    crStateTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    crStateTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const CRTextureImage *levels = obj->level[0];
    EXPECT_EQ(levels[0].bytes, 64 * 16 * 3);
    EXPECT_EQ(levels[0].bytesPerPixel, 3);
    EXPECT_TRUE(levels[0].generateMipmap);
    const int sizes[][2] = { { 64, 16 }, { 32, 8 }, { 16, 4 }, { 8, 2 }, { 4, 1 }, { 2, 1 }, { 1, 1 }, { 0, 0 } };
    for (int i = 1; i < 8; i++)
    {
        EXPECT_EQ(levels[i].width, sizes[i][0]) << i;
        EXPECT_EQ(levels[i].height, sizes[i][1]) << i;
        EXPECT_EQ(levels[i].internalFormat, i < 7 ? GL_RGB : 1) << i;
    }
    GLint blueBits = 0;
    crStateGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_BLUE_SIZE, &blueBits);
    EXPECT_EQ(blueBits, 8);

    // A new base image of another size resets every other level's format.
    crStateTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_FALSE);
    crStateTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 8, 8, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(levels[2].internalFormat, 1);
    EXPECT_EQ(levels[2].width, 16); // sizes stay
    EXPECT_EQ(obj->level[5][2].internalFormat, 1);

    // Read-backs go to the difference table; without one nothing is asked.
    crStateGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    installRecorder();
    crStateCompressedTexImage2DARB(GL_TEXTURE_2D, 1, GL_COMPRESSED_RGBA_ARB, 4, 4, 0, 16, nullptr);
    crStateGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    crStateGetCompressedTexImageARB(GL_TEXTURE_2D, 1, nullptr);
    std::string const warned = crtest::captureStderr([] {
        crStateGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    });
    EXPECT_NE(warned.find("glGetTexImage cannot decompress a compressed texture!"), std::string::npos);
    EXPECT_EQ(crtest::takeRecorded(), (std::vector<std::string>{ "GetTexImage(0xde1, 0, 0x1907, 0x1401)",
                                                                 "GetCompressedTexImageARB(0xde1, 1)" }));
    EXPECT_EQ(levels[1].bytes, 16);
    EXPECT_TRUE(levels[1].compressed);
}

} // namespace texture_test
