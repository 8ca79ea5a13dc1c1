// The capability probe against the off-screen context, made to look like poorer GLs.
#include "overlay-test.h"

#include <overlay/QuilGLCaps.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

/** A record of its own, probed in the given context. */
QuilGLCaps probe(OSMesaTestContext &context)
{
    QuilGLCaps caps;
    // The probe asks the context that is current, so this comes before initVHWA().
    context.makeCurrent();
    caps.initVHWA(&context);
    return caps;
}

// The version the context really reports, for tests that do not set one of their own; returned as
// a copy.
std::string realVersion(OSMesaTestContext &context)
{
    context.makeCurrent();
    auto const pfn = context.fn<const GLubyte *(GLAPIENTRY *)(GLenum)>("glGetString");
    return reinterpret_cast<const char *>(pfn(GL_VERSION));
}

} // namespace

TEST(GLCaps, ProbesTheFullContext)
{
    OSMesaTestContext context;
    std::string const strVersion = realVersion(context);
    // Capture starts before the probe, because the lines checked below are logged while it runs.
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);

    // The log puts a bare "0" before the string, so "2.1 Mesa" appears as "02.1 Mesa".
    EXPECT_TRUE(hasLine(log, "gl version string: 0" + strVersion + "\n"));
    char szVersion[32];
    // The parsed number is logged in hex, one byte each for major and minor above a low byte: 2.1
    // gives 0x20100.
    std::snprintf(szVersion, sizeof(szVersion), "gl version: 0x%x\n", unsigned(parseGLVersion(strVersion.c_str())));
    EXPECT_TRUE(hasLine(log, szVersion));
    for (const char *pszExt : QuilGLCaps::s_apszExtensions)
        EXPECT_TRUE(hasLine(log, std::string(pszExt) + ": 1\n")) << pszExt;
    EXPECT_TRUE(hasLine(log, "Max Tex Coords (8), Img Units (32)\n"));

    EXPECT_TRUE(caps.glInitialized && caps.vhwaInitialized);
    EXPECT_TRUE(caps.fragmentShaderSupported && caps.textureRectangleSupported && caps.textureNP2Supported
                && caps.pboSupported && caps.fboSupported);
    // The smaller of the two limits logged above, 8 coordinates and 32 image units.
    EXPECT_EQ(caps.multiTexUnits, 8);
    // The count is asserted, not just expected, so the entries are read only when all four are
    // there. Their order is part of the check.
    ASSERT_EQ(caps.fourccCount, 4u);
    EXPECT_EQ(caps.fourccs[0], QUIL_FOURCC_AYUV);
    EXPECT_EQ(caps.fourccs[1], QUIL_FOURCC_UYVY);
    EXPECT_EQ(caps.fourccs[2], QUIL_FOURCC_YUY2);
    EXPECT_EQ(caps.fourccs[3], QUIL_FOURCC_YV12);
    // The code's bytes lie in memory in reading order, which on a little-endian host means the
    // first letter is in the lowest byte.
    EXPECT_EQ(std::memcmp(&caps.fourccs[3], "YV12", 4), 0);
    EXPECT_NE(caps.functions.glUniform4f, nullptr);
    EXPECT_NE(caps.functions.glBindFramebuffer, nullptr);
    EXPECT_TRUE(caps.isVHWASupported());
    EXPECT_TRUE(hasLine(log, "2D is supported!\n"));

    /* Once per record: a second run logs nothing. */
    size_t const cLines = log.lines().size();
    // The copy carries the initialized flags with it, so initVHWA() finds its work done although
    // this is another object.
    QuilGLCaps again = caps;
    again.initVHWA(&context);
    EXPECT_EQ(log.lines().size(), cLines);
}

// The probe still counts as done here: glInitialized is set, while the version stays 0, the units
// stay at 1 and no feature or format is reported.
TEST(GLCaps, WithoutOpenGLTheRecordStaysEmpty)
{
    OSMesaTestContext context;
    context.setHasOpenGL(false);
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);
    EXPECT_TRUE(hasLine(log, "no gl support available\n"));
    EXPECT_TRUE(caps.glInitialized);
    EXPECT_EQ(caps.glVersion, 0);
    EXPECT_EQ(caps.multiTexUnits, 1);
    EXPECT_FALSE(caps.fragmentShaderSupported || caps.textureRectangleSupported || caps.textureNP2Supported
                 || caps.pboSupported || caps.fboSupported);
    EXPECT_EQ(caps.fourccCount, 0u);
    EXPECT_FALSE(caps.isVHWASupported());
    EXPECT_TRUE(hasLine(log, "2D not supported: gl version info not initialized properly\n"));

    /* The same with no context at all. */
    QuilGLCaps none;
    // A null context is accepted and ends in the same empty record.
    none.initVHWA(nullptr);
    EXPECT_EQ(none.glVersion, 0);
    EXPECT_EQ(none.fourccCount, 0u);
}

// A version that cannot be parsed and one that cannot be read both end as version 0, and with
// version 0 no shader support or format is reported.
TEST(GLCaps, UnusableVersionStrings)
{
    OSMesaTestContext context;
    context.setVersion("x.1");
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);
    // The logged "0" followed by "x.1" reads like a hex number, but it is the prefix and the raw
    // string.
    EXPECT_TRUE(hasLine(log, "gl version string: 0x.1\n"));
    EXPECT_EQ(caps.glVersion, 0);
    EXPECT_FALSE(caps.fragmentShaderSupported);
    EXPECT_EQ(caps.fourccCount, 0u);

    OSMesaTestContext noString;
    // With no way to ask for the version, the probe reports the context as one that could not be
    // made current.
    noString.hideFunction("glGetString");
    ReleaseLogCapture log2;
    EXPECT_EQ(probe(noString).glVersion, 0);
    EXPECT_TRUE(hasLine(log2, "failed to make the context current, treating as unsupported\n"));
}

TEST(GLCaps, WithoutRectangleTexturesThereIsNo2D)
{
    OSMesaTestContext context;
    context.setVersion("2.1 Mesa");
    // Part of a name is enough: this one call hides both the ARB and the NV extension, as the two
    // log lines below show.
    context.hideExtensions("texture_rectangle");
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);
    EXPECT_EQ(caps.glVersion, 0x20100);
    EXPECT_TRUE(hasLine(log, "GL_ARB_texture_rectangle: 0\n"));
    EXPECT_TRUE(hasLine(log, "GL_NV_texture_rectangle: 0\n"));
    // Shaders and at least two units are still there, so the empty format list and the refusal
    // come from the missing rectangle textures alone.
    EXPECT_TRUE(caps.fragmentShaderSupported);
    EXPECT_GE(caps.multiTexUnits, 2);
    EXPECT_FALSE(caps.textureRectangleSupported);
    EXPECT_EQ(caps.fourccCount, 0u);
    EXPECT_FALSE(caps.isVHWASupported());
    EXPECT_TRUE(hasLine(log, "2D not supported: texture rectangle unsupported\n"));
}

TEST(GLCaps, AGroupWithAMissingFunctionIsUnsupported)
{
    /* Shaders: glUniform4f under none of its three names. */
    OSMesaTestContext context;
    // All three names must go, since the lookup falls back from the plain name to ARB and then to
    // EXT.
    for (const char *psz : {"glUniform4f", "glUniform4fARB", "glUniform4fEXT"})
        context.hideFunction(psz);
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);
    // Each failed name logs its own line, so a group that fails leaves three of them.
    for (const char *psz : {"glUniform4f", "glUniform4fARB", "glUniform4fEXT"})
        EXPECT_TRUE(hasLine(log, std::string("ERROR: '") + psz + "' function not found\n")) << psz;
    EXPECT_FALSE(caps.fragmentShaderSupported);
    EXPECT_EQ(caps.fourccCount, 0u);
    EXPECT_FALSE(caps.isVHWASupported());
    EXPECT_TRUE(hasLine(log, "2D not supported: fragment shader unsupported\n"));

    /* A function found only under its EXT name: two messages, and the group stands. */
    OSMesaTestContext extOnly;
    extOnly.hideFunction("glUniform1i");
    extOnly.hideFunction("glUniform1iARB");
    ReleaseLogCapture log2;
    // One name that resolves is enough for the function, so the errors logged on the way do not
    // mean that the group failed.
    EXPECT_TRUE(probe(extOnly).fragmentShaderSupported);
    EXPECT_TRUE(hasLine(log2, "ERROR: 'glUniform1i' function not found\n"));
    EXPECT_TRUE(hasLine(log2, "ERROR: 'glUniform1iARB' function not found\n"));

    /* Pixel-buffer and framebuffer objects are looked up by one name each. */
    OSMesaTestContext objects;
    objects.hideFunction("glMapBufferARB");
    objects.hideFunction("glBindFramebufferEXT");
    ReleaseLogCapture log3;
    QuilGLCaps const caps3 = probe(objects);
    EXPECT_TRUE(hasLine(log3, "ERROR: 'glMapBufferARB' function is not found\n"));
    EXPECT_TRUE(hasLine(log3, "ERROR: 'glBindFramebufferEXT' function is not found\n"));
    EXPECT_FALSE(caps3.pboSupported);
    EXPECT_FALSE(caps3.fboSupported);
    // 2D does not depend on either object type: the record refuses both and still supports it.
    EXPECT_TRUE(caps3.isVHWASupported());
}

TEST(GLCaps, OlderGLsUseTheARBNames)
{
    /* GL 1.1 with the multitexture extension: the ARB names, each by itself. */
    OSMesaTestContext context;
    // Version 1.1 parses to 0x10100, too old for multitexture and shaders in the core, so both
    // must come from extensions.
    context.setVersion("1.1 Mesa");
    context.hideFunction("glActiveTextureARB");
    ReleaseLogCapture log;
    QuilGLCaps const caps = probe(context);
    EXPECT_EQ(caps.glVersion, 0x10100);
    EXPECT_TRUE(hasLine(log, "ERROR: 'glActiveTextureARB' function is not found\n"));
    // Without glActiveTextureARB the unit count falls back to 1, and that alone refuses 2D below,
    // since shaders are found.
    EXPECT_EQ(caps.multiTexUnits, 1);
    /* Shaders from the ARB shader-object interface, without glIsShader and glIsProgram. */
    EXPECT_TRUE(caps.fragmentShaderSupported);
    EXPECT_NE(caps.functions.glCreateShader, nullptr);
    // These two stay null even when shaders are supported, so code using the function table must
    // not call them unchecked.
    EXPECT_EQ(caps.functions.glIsShader, nullptr);
    EXPECT_EQ(caps.functions.glIsProgram, nullptr);
    EXPECT_FALSE(caps.isVHWASupported());
    EXPECT_TRUE(hasLine(log, "2D not supported: multitexture unsupported\n"));

    OSMesaTestContext plain;
    plain.setVersion("1.1 Mesa");
    // With the extension itself hidden, glActiveTexture stays null and the count is 1 again; the
    // shader group goes the same way.
    plain.hideExtensions("GL_ARB_multitexture");
    plain.hideExtensions("GL_ARB_shader_objects");
    QuilGLCaps const caps2 = probe(plain);
    EXPECT_EQ(caps2.multiTexUnits, 1);
    EXPECT_EQ(caps2.functions.glActiveTexture, nullptr);
    EXPECT_FALSE(caps2.fragmentShaderSupported);
}

// Each row gives the two GL limits, the unit count expected from them and the number of formats.
// The count is the smaller limit: 8 and 16 give 8, as do 16 and 8. Four units are enough for all
// four formats, while 3 units or 1 leave three.
TEST(GLCaps, TextureUnitLimits)
{
    static const struct
    {
        GLint cCoords, cUnits;
        int32_t cExpected;
        uint32_t cFourccs;
    } s_aCases[] = {
        {8, 16, 8, 4},
        {16, 8, 8, 4},
        {1, 16, 1, 3},
        {3, 16, 3, 3},
        {4, 4, 4, 4},
    };
    for (const auto &c : s_aCases)
    {
        OSMesaTestContext context;
        context.setInteger(GL_MAX_TEXTURE_COORDS, c.cCoords);
        context.setInteger(GL_MAX_TEXTURE_IMAGE_UNITS, c.cUnits);
        ReleaseLogCapture log;
        QuilGLCaps const caps = probe(context);
        SCOPED_TRACE(testing::Message() << c.cCoords << " coordinates, " << c.cUnits << " units");
        EXPECT_EQ(caps.multiTexUnits, c.cExpected);
        // Compared with a condition, so the line must appear in the row with one unit and must be
        // absent from the others.
        EXPECT_EQ(hasLine(log, "Max Tex Coord or Img Units < 2 disabling MultiTex support\n"), c.cExpected == 1);
        /* With one unit the list still holds the packed formats; 2D as a whole is refused. */
        EXPECT_EQ(caps.fourccCount, c.cFourccs);
        // Two units are the least for 2D, so the row with 3 units is supported although its list
        // is one format short.
        EXPECT_EQ(caps.isVHWASupported(), c.cExpected >= 2);
    }
}
