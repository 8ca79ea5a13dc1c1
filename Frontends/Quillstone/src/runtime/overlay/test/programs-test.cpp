// The program cache: which source parts make which program, the uniforms, and the key colour.
#include "overlay-test.h"

#include <overlay/QuilVHWAProgramCache.h>
#include <overlay/QuilVHWATextureImage.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each test makes its own cache, so none sees programs built by another, while all of them share
// one GL context.
class Programs : public testing::Test
{
protected:
    // sharedContext() also makes the context current, which the GL calls of the tests need.
    void SetUp() override { m_pContext = &sharedContext(); }

    OSMesaTestContext *m_pContext = nullptr;
};

// Lists the parts of the first shader only, in the order the program holds them; the comparison
// below is therefore sensitive to order.
std::vector<std::string> partNames(const QuilVHWAGlProgram &program)
{
    std::vector<std::string> names;
    for (const QuilVHWAShaderPart *pPart : program.shaders().at(0).parts)
        names.push_back(pPart->resource());
    return names;
}

} // namespace

// The rows show how the type number selects parts. Type 4 has colour conversion without a key; 5 =
// 4 + 1 adds ckeyDst; 13 = 5 + 8 drops that part again and ends in a NoDiscard main. YV12 takes
// variants of its own, ckeyDst2 and mainOverlayNoDiscard2.
TEST_F(Programs, PartsOfEachProgramType)
{
    using V = std::vector<std::string>;
    static const struct
    {
        uint32_t uType, uFourcc;
        V parts;
    } s_aCases[] = {
        {1, 0, V{":/cconvBGR.c", ":/ckeyDst.c", ":/mainOverlay.c"}},
        {9, 0, V{":/cconvBGR.c", ":/mainOverlayNoDiscard.c"}},
        {4, QUIL_FOURCC_UYVY, V{":/cconvApplyAYUV.c", ":/cconvUYVY.c", ":/mainOverlayNoCKey.c"}},
        {4, QUIL_FOURCC_AYUV, V{":/cconvApplyAYUV.c", ":/cconvAYUV.c", ":/mainOverlayNoCKey.c"}},
        {5, QUIL_FOURCC_YUY2, V{":/cconvApplyAYUV.c", ":/ckeyDst.c", ":/cconvYUY2.c", ":/mainOverlay.c"}},
        {5, QUIL_FOURCC_YV12, V{":/cconvApplyAYUV.c", ":/ckeyDst2.c", ":/cconvYV12.c", ":/mainOverlay.c"}},
        {13, QUIL_FOURCC_UYVY, V{":/cconvApplyAYUV.c", ":/cconvUYVY.c", ":/mainOverlayNoDiscard.c"}},
        {13, QUIL_FOURCC_YV12, V{":/cconvApplyAYUV.c", ":/cconvYV12.c", ":/mainOverlayNoDiscard2.c"}},
    };
    // One cache serves all rows, so the three type 13 and type 5 style entries must be told apart
    // by FOURCC as well as by type.
    QuilVHWAProgramCache cache;
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.uType << ", FOURCC 0x" << std::hex << c.uFourcc);
        QuilVHWAGlProgramVHWA *pProgram = cache.get(c.uType, c.uFourcc, true);
        // Has to be an ASSERT, as the next lines dereference the pointer.
        ASSERT_NE(pProgram, nullptr);
        EXPECT_EQ(partNames(*pProgram), c.parts);
        EXPECT_EQ(pProgram->type(), c.uType);
        /* Every combination compiles and links on this GL. */
        EXPECT_TRUE(pProgram->isInitialized());
    }
    EXPECT_EQ(cache.part(QuilVHWAProgramCache::PartSplitBGRA).resource(), std::string(":/splitBGRA.c"));
}

TEST_F(Programs, CachedOncePerTypeAndFourcc)
{
    QuilVHWAProgramCache cache;
    // With false as the last argument the cache only looks up: nothing was built yet, so the
    // answer is null. The same call finds the program once a call with true has made it.
    EXPECT_EQ(cache.get(5, QUIL_FOURCC_UYVY, false), nullptr);
    QuilVHWAGlProgramVHWA *pProgram = cache.get(5, QUIL_FOURCC_UYVY, true);
    EXPECT_EQ(cache.get(5, QUIL_FOURCC_UYVY, true), pProgram);
    EXPECT_EQ(cache.get(5, QUIL_FOURCC_UYVY, false), pProgram);
    EXPECT_NE(cache.get(5, QUIL_FOURCC_YUY2, true), pProgram);
    // get() has already initialised the program, so a second init() reports that and does no harm
    // to the cached one.
    EXPECT_EQ(pProgram->init(), VINF_ALREADY_INITIALIZED);

    // GL sets uniforms on the program in use, hence start() before the colours.
    pProgram->start();
    EXPECT_EQ(pProgram->setDestinationColor(1.0f, 0.0f, 0.5f), VINF_SUCCESS);
    // The program remembers the last colour: an equal one is reported as already set, and a change
    // in a single component, 0.5 to 0.25, counts as new.
    EXPECT_EQ(pProgram->setDestinationColor(1.0f, 0.0f, 0.5f), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(pProgram->setDestinationColor(1.0f, 0.0f, 0.25f), VINF_SUCCESS);
    pProgram->stop();
}

// The destination texture comes after the source planes: unit 1 for a packed format, but unit 3
// for YV12, where V and U take units 1 and 2.
TEST_F(Programs, TextureUnits)
{
    QuilVHWAProgramCache cache;
    QuilVHWAGlProgramVHWA *pPacked = cache.get(5, QUIL_FOURCC_UYVY, true);
    EXPECT_EQ(pPacked->srcTextureUnit(), 0);
    EXPECT_EQ(pPacked->dstTextureUnit(), 1);
    QuilVHWAGlProgramVHWA *pPlanar = cache.get(5, QUIL_FOURCC_YV12, true);
    EXPECT_EQ(pPlanar->vTextureUnit(), 1);
    EXPECT_EQ(pPlanar->uTextureUnit(), 2);
    EXPECT_EQ(pPlanar->dstTextureUnit(), 3);
}

TEST_F(Programs, AProgramMissingAUniformHasNoGLName)
{
    /* A source-key program needs "uSrcClr", which no source part declares. */
    QuilVHWAProgramCache cache;
    // A failed build still yields an object rather than null, so callers have to ask
    // isInitialized().
    QuilVHWAGlProgramVHWA *pProgram = cache.get(2, 0, true);
    ASSERT_NE(pProgram, nullptr);
    EXPECT_FALSE(pProgram->isInitialized());
    EXPECT_EQ(pProgram->setDestinationColor(1.0f, 1.0f, 1.0f), VERR_GENERAL_FAILURE);
    /* Kept in the cache, and drawing with it selects no program. */
    EXPECT_EQ(cache.get(2, 0, true), pProgram);
    pProgram->start();
    // Starts at -1 so that the 0 expected below must have come from GL.
    GLint iCurrent = -1;
    m_pContext->fn<void(GLAPIENTRY *)(GLenum, GLint *)>("glGetIntegerv")(GL_CURRENT_PROGRAM, &iCurrent);
    EXPECT_EQ(iCurrent, 0);
}

TEST_F(Programs, KeyColourFromTheDestinationFormat)
{
    // Declared before the images, which are given its address, so it is destroyed after them.
    QuilVHWAProgramCache cache;
    QRect const rect(0, 0, 8, 2);
    // Sized for 8 x 2 pixels: 64 bytes at 4 bytes per pixel for the primary, 32 bytes at 2 per
    // pixel for UYVY.
    std::vector<uint8_t> abPrimary(8 * 2 * 4), abOverlay(8 * 2 * 2);
    QuilVHWATextureImage primary(rect, QuilVHWAPixelFormat(32, 0xff0000, 0xff00, 0xff), &cache, 0);
    QuilVHWATextureImage overlay(rect, QuilVHWAPixelFormat(QUIL_FOURCC_UYVY), &cache, 0);
    primary.init(abPrimary.data());
    overlay.init(abOverlay.data());
    QuilVHWAKeyRange const key = {0, 0xff00ff};
    // A UYVY overlay with a destination key needs both conversion and key test, which is why type
    // 5 is expected below.
    EXPECT_EQ(overlay.setDisplay(&primary, rect, rect, &key, nullptr, false), VINF_SUCCESS);
    QuilVHWAGlProgramVHWA *pProgram = overlay.currentProgram();
    ASSERT_NE(pProgram, nullptr);
    EXPECT_EQ(pProgram->type(), 5u);

    GLfloat aColor[4] = {-1, -1, -1, -1};
    auto const pfnGetUniform = m_pContext->fn<void(GLAPIENTRY *)(GLuint, GLint, GLfloat *)>("glGetUniformfv");
    pfnGetUniform(pProgram->program(), pProgram->dstColorLocation(), aColor);
    // Each 8-bit channel is divided by 256, not 255: 0xff becomes 0.99609375. The key 0xff00ff
    // thus gives that value for red and blue, and 0 for green.
    EXPECT_FLOAT_EQ(aColor[0], 255.0f / 256.0f);
    EXPECT_FLOAT_EQ(aColor[1], 0.0f);
    EXPECT_FLOAT_EQ(aColor[2], 255.0f / 256.0f);
    EXPECT_FLOAT_EQ(aColor[3], 0.0f);
    // Succeeds as "already set" only if setDisplay() left exactly this colour in the program.
    EXPECT_EQ(pProgram->setDestinationColor(255.0f / 256.0f, 0.0f, 255.0f / 256.0f), VINF_ALREADY_INITIALIZED);

    /* Only the key value changed: the list stays, the uniform follows. */
    unsigned const uList = overlay.displayList();
    QuilVHWAKeyRange const green = {0, 0x00ff00};
    EXPECT_EQ(overlay.setDisplay(&primary, rect, rect, &green, nullptr, false), VINF_SUCCESS);
    EXPECT_EQ(overlay.displayList(), uList);
    pfnGetUniform(pProgram->program(), pProgram->dstColorLocation(), aColor);
    EXPECT_FLOAT_EQ(aColor[0], 0.0f);
    EXPECT_FLOAT_EQ(aColor[1], 255.0f / 256.0f);
    /* Another target rectangle: a new list. */
    EXPECT_EQ(overlay.setDisplay(&primary, QRect(0, 0, 4, 2), rect, &green, nullptr, false), VINF_SUCCESS);
    // Only a non-zero name is checked, since GL may hand out the name of a deleted list again.
    EXPECT_NE(overlay.displayList(), 0u);

    /* An RGB overlay without destination key draws without a program. */
    QuilVHWATextureImage plain(rect, QuilVHWAPixelFormat(32, 0xff0000, 0xff00, 0xff), &cache, 0);
    plain.init(abPrimary.data());
    EXPECT_EQ(plain.setDisplay(&primary, rect, rect, nullptr, nullptr, false), VINF_SUCCESS);
    EXPECT_EQ(plain.currentProgram(), nullptr);
}
