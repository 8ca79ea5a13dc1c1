// Textures and texture images on the off-screen context: sizes, memory layout, the class the
// host's GL allows, the options, and pictures drawn and read back.
#include "overlay-test.h"
#include "yuv-colours.h"

#include <overlay/QuilVHWAOptions.h>
#include <overlay/QuilVHWAProgramCache.h>
#include <overlay/QuilVHWATextureImage.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

/** A block whose last byte is followed by an inaccessible page: reading past it crashes. */
class GuardedBlock
{
public:
    // Places the block so that its end, not its start, falls on a page boundary. With 4096-byte
    // pages and cb = 20000, the data takes five pages (20480 bytes) and the guard a sixth, so m_pb
    // lies 480 bytes into the mapping. Reads before the block land in that slack and do not crash.
    explicit GuardedBlock(size_t cb) : m_cb(cb)
    {
        size_t const cbPage = size_t(sysconf(_SC_PAGESIZE));
        m_cbMap = (cb + cbPage - 1) / cbPage * cbPage + cbPage;
        m_pvMap = mmap(nullptr, m_cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The last page loses all access, so the first byte after the block faults at once instead
        // of returning stray data.
        mprotect(static_cast<uint8_t *>(m_pvMap) + m_cbMap - cbPage, cbPage, PROT_NONE);
        m_pb = static_cast<uint8_t *>(m_pvMap) + m_cbMap - cbPage - cb;
    }
    // Unmapping needs the start and length of the whole mapping, which is why both are kept beside
    // m_pb.
    ~GuardedBlock() { munmap(m_pvMap, m_cbMap); }
    // The block owns its mapping; a copy would unmap the same range a second time.
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;

    uint8_t *data() const { return m_pb; }
    size_t size() const { return m_cb; }

private:
    size_t m_cb;
    size_t m_cbMap;
    void *m_pvMap;
    uint8_t *m_pb;
};

// Returns a reference to one shared object built on the first call: 32 bits per pixel, with red in
// the highest of the three colour bytes and blue in the lowest.
const QuilVHWAPixelFormat &rgb32()
{
    static const QuilVHWAPixelFormat s_format(32, 0xff0000, 0xff00, 0xff);
    return s_format;
}

class Textures : public testing::Test
{
protected:
    // The context comes from outside the fixture, so viewport, matrices and clear colour are set
    // again before each test instead of relying on what ran before.
    void SetUp() override
    {
        m_pContext = &sharedContext();
        call<void(GLAPIENTRY *)(GLint, GLint, GLsizei, GLsizei)>("glViewport", 0, 0, m_pContext->width(),
                                                                 m_pContext->height());
        call<void(GLAPIENTRY *)(GLenum)>("glMatrixMode", GL_PROJECTION);
        // glOrtho multiplies the current matrix, so the projection has to be the identity first.
        call<void(GLAPIENTRY *)()>("glLoadIdentity");
        // One unit equals one pixel and y = 0 is the bottom row, so a rectangle given to an image
        // covers the pixels with the same numbers in the read-back.
        call<void(GLAPIENTRY *)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble)>(
            "glOrtho", 0.0, double(m_pContext->width()), 0.0, double(m_pContext->height()), -1.0, 1.0);
        call<void(GLAPIENTRY *)(GLenum)>("glMatrixMode", GL_MODELVIEW);
        call<void(GLAPIENTRY *)()>("glLoadIdentity");
        // Clears to zero in all four channels, which lets a test recognise an untouched pixel by
        // the value 0.
        call<void(GLAPIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor", 0.0f, 0.0f, 0.0f, 0.0f);
        call<void(GLAPIENTRY *)(GLbitfield)>("glClear", GL_COLOR_BUFFER_BIT);
        /* As the overlay's shared GL widget does: fixed-function drawing of rectangle textures. */
        call<void(GLAPIENTRY *)(GLenum)>("glEnable", GL_TEXTURE_RECTANGLE);
    }

    // Looks the GL function up by name and calls it through the pointer type given as Fn. The
    // arguments are deduced from the call and converted to Fn's parameter types, so Fn has to
    // match the real signature; the compiler cannot check that. A return value is dropped.
    template <class Fn, class... Args> void call(const char *pszName, Args... args)
    {
        m_pContext->fn<Fn>(pszName)(args...);
    }

    OSMesaTestContext *m_pContext = nullptr;
    // Images are given this cache's address. Locals of a test body are destroyed before the
    // fixture's members, so the cache outlives them; googletest builds a new fixture, and so a new
    // cache, for each test.
    QuilVHWAProgramCache m_cache;
};

} // namespace

// Walks from the least capable GL to the most capable. Without rectangle and non-power-of-two
// support, 100 × 50 has to grow to 128 × 64, the next powers of two.
TEST_F(Textures, TextureClassBySupport)
{
    QRect const rect(0, 0, 100, 50);
    // The third row asks for a pixel buffer object that the GL does not offer: the request must
    // fall back to the plain rectangle texture instead of failing.
    static const struct
    {
        bool fRect, fNP2, fPBO;
        uint32_t fFlags;
        int cx, cy;
        unsigned uTarget;
        bool fIsPBO;
    } s_aCases[] = {
        {false, false, false, 0, 128, 64, GL_TEXTURE_2D, false},
        {false, true, false, 0, 100, 50, GL_TEXTURE_2D, false},
        {true, true, false, QUIL_VHWA_IMAGE_PBO, 100, 50, GL_TEXTURE_RECTANGLE, false},
        {true, true, true, QUIL_VHWA_IMAGE_PBO, 100, 50, GL_TEXTURE_RECTANGLE, true},
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "rect " << c.fRect << ", np2 " << c.fNP2 << ", pbo " << c.fPBO);
        // Locals are destroyed in reverse order, so the texture created below goes while the three
        // flags are still in place.
        CapsFlag const rectFlag(&QuilGLCaps::textureRectangleSupported, c.fRect);
        CapsFlag const np2Flag(&QuilGLCaps::textureNP2Supported, c.fNP2);
        CapsFlag const pboFlag(&QuilGLCaps::pboSupported, c.fPBO);
        std::unique_ptr<QuilVHWATexture> pTexture(createTexture(rect, rgb32(), 0, c.fFlags));
        EXPECT_EQ(pTexture->texRect(), QRect(0, 0, c.cx, c.cy));
        EXPECT_EQ(pTexture->target(), c.uTarget);
        EXPECT_EQ(dynamic_cast<QuilVHWATextureNP2RectPBO *>(pTexture.get()) != nullptr, c.fIsPBO);
        // The pitch follows the surface, not the texture: 100 pixels of 4 bytes are 400, also in
        // the first case, where a texture row of 128 texels would be 512 bytes.
        EXPECT_EQ(pTexture->bytesPerLine(), 400u);
    }
}

// The surface holds 100 × 50 × 4 = 20000 bytes while the texture has room for 32768. Uploading the
// full texture size from the surface's memory would run into the guard page; the rest of the
// texture has to be zero instead.
TEST_F(Textures, PowerOfTwoTextureReadsOnlyTheSurface)
{
    CapsFlag const rectFlag(&QuilGLCaps::textureRectangleSupported, false);
    CapsFlag const np2Flag(&QuilGLCaps::textureNP2Supported, false);
    // The fixture enables rectangle textures; this test works on GL_TEXTURE_2D, so it switches
    // that on itself and off again at the end.
    call<void(GLAPIENTRY *)(GLenum)>("glEnable", GL_TEXTURE_2D);

    GuardedBlock block(100 * 50 * 4);
    // The values run from 1 to 251 and are never 0, so surface data cannot be mistaken for the
    // zero border. As 251 does not divide the 400-byte pitch, neighbouring rows differ too: row 0
    // starts with 1, row 1 with 400 % 251 + 1 = 150.
    for (size_t i = 0; i < block.size(); ++i)
        block.data()[i] = uint8_t(i % 251 + 1);
    QuilVHWATexture texture(QRect(0, 0, 100, 50), rgb32(), 400, GL_NEAREST);
    texture.init(block.data());

    // Prefilled with a non-zero value, so a zero found below must have come from the texture and
    // not from an untouched buffer.
    std::vector<uint8_t> abTexels(128 * 64 * 4, 0xcc);
    // Reads whichever texture is bound to the target, so no other texture may be bound between
    // init and this call.
    call<void(GLAPIENTRY *)(GLenum, GLint, GLenum, GLenum, void *)>("glGetTexImage", GL_TEXTURE_2D, 0, GL_BGRA,
                                                                    GL_UNSIGNED_BYTE, abTexels.data());
    // Rows here are 128 texels long, whereas rows in the block are 100 pixels long; the two index
    // calculations must not be mixed.
    auto const texel = [&](int x, int y) { return &abTexels[(size_t(y) * 128 + size_t(x)) * 4]; };
    EXPECT_EQ(texel(0, 0)[0], block.data()[0]);
    // The last pixel of the surface: byte (49 * 100 + 99) * 4 + 2 = 19998 of 20000. It shows that
    // the upload reaches the end of the block without crossing it.
    EXPECT_EQ(texel(99, 49)[2], block.data()[(49 * 100 + 99) * 4 + 2]);
    /* Outside the surface: zero. */
    EXPECT_EQ(texel(100, 0)[0], 0);
    // The far corner of the texture, then the first row below the surface; with the check at x =
    // 100 they cover the border on the right, in the corner and below.
    EXPECT_EQ(texel(127, 63)[1], 0);
    EXPECT_EQ(texel(5, 50)[2], 0);

    /* Coordinates are normalised by the texture's size. */
    texture.texCoord(100, 50);
    // GL returns four values for the current texture coordinates, so the array needs four elements
    // although two are compared. Both come to 0.78125 here.
    GLfloat aCoords[4] = {};
    call<void(GLAPIENTRY *)(GLenum, GLfloat *)>("glGetFloatv", GL_CURRENT_TEXTURE_COORDS, aCoords);
    EXPECT_FLOAT_EQ(aCoords[0], 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(aCoords[1], 50.0f / 64.0f);
    // The checks above are EXPECT, which do not leave the test, so this line is reached after a
    // failed check as well.
    call<void(GLAPIENTRY *)(GLenum)>("glDisable", GL_TEXTURE_2D);
}

// The luma plane is 64 × 32 bytes, but its texture is 16 texels wide: a row of 64 bytes over 16
// texels makes 4 bytes per texel. Each chroma plane has half the width and height, 32 × 16 bytes,
// and so a texture of 8 × 16 texels.
TEST_F(Textures, YV12PlanesFollowEachOther)
{
    std::unique_ptr<QuilVHWATextureImage> pImage(
        createTextureImage(QRect(0, 0, 64, 32), QuilVHWAPixelFormat(QUIL_FOURCC_YV12), &m_cache, 0));
    // Stops here on a mismatch, because the lines below index textures 0 to 2.
    ASSERT_EQ(pImage->textureCount(), 3);
    EXPECT_EQ(pImage->texture(0)->texRect(), QRect(0, 0, 16, 32));
    EXPECT_EQ(pImage->texture(0)->bytesPerLine(), 64u);
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ(pImage->texture(i)->texRect(), QRect(0, 0, 8, 16));
        EXPECT_EQ(pImage->texture(i)->bytesPerLine(), 32u);
    }
    EXPECT_EQ(pImage->memorySize(), 2048u + 512u + 512u);

    // The block is exactly as large as the image says it needs, so a plane placed or sized wrongly
    // would read into the guard page.
    GuardedBlock block(pImage->memorySize());
    pImage->init(block.data());
    EXPECT_EQ(pImage->texture(0)->address(), block.data());
    EXPECT_EQ(pImage->texture(1)->address(), block.data() + 2048);
    // The third plane starts after luma and the first chroma plane: 2048 + 512 = 2560.
    EXPECT_EQ(pImage->texture(2)->address(), block.data() + 2560);
    // The full and the partial update compare no pixels; they pass if neither reads beyond the
    // block.
    pImage->update(nullptr);
    QRect const dirty(8, 4, 16, 8);
    pImage->update(&dirty);
}

// The flags 11 and 15 differ in the bit of value 4 alone. That bit, a video format and framebuffer
// support together give the converting image; the last two rows each lack one of the three.
TEST_F(Textures, ImageClassByFlags)
{
    QRect const rect(0, 0, 16, 4);
    QuilVHWAPixelFormat const uyvy(QUIL_FOURCC_UYVY);
    static const struct
    {
        bool fVideo;
        uint32_t fFlags;
        bool fFBO;
        bool fIsFBO;
        int iFilter;
    } s_aCases[] = {
        /* "StretchLinear" off: drawn directly, nearest. */
        {true, 11, true, false, GL_NEAREST},
        /* on, with framebuffer objects: converted, and the RGB picture stretched linearly. */
        {true, 15, true, true, GL_LINEAR},
        {true, 15, false, false, GL_NEAREST},
        {false, 15, true, false, GL_LINEAR},
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "video " << c.fVideo << ", flags " << c.fFlags << ", fbo " << c.fFBO);
        CapsFlag const fboFlag(&QuilGLCaps::fboSupported, c.fFBO);
        std::unique_ptr<QuilVHWATextureImage> pImage(
            createTextureImage(rect, c.fVideo ? uyvy : rgb32(), &m_cache, c.fFlags));
        // The factory returns the base type, so the cast is what reveals the class. The filter
        // that matters is that of the image finally drawn: the inner one when there is a
        // conversion, otherwise the image itself.
        auto *pFBO = dynamic_cast<QuilVHWATextureImageFBO<QuilVHWATextureImage> *>(pImage.get());
        ASSERT_EQ(pFBO != nullptr, c.fIsFBO);
        QuilVHWATextureImage &drawn = pFBO ? pFBO->inner() : *pImage;
        EXPECT_EQ(drawn.texture(0)->filter(), c.iFilter);
        if (pFBO)
        {
            // The video texture is sampled without smoothing; the linear filter belongs to the
            // converted 32-bit picture in inner(). The pixel buffer class is likewise expected for
            // the inner texture and not for the video texture.
            EXPECT_EQ(pFBO->texture(0)->filter(), GL_NEAREST);
            EXPECT_EQ(dynamic_cast<QuilVHWATextureNP2RectPBO *>(pFBO->texture(0)), nullptr);
            EXPECT_NE(dynamic_cast<QuilVHWATextureNP2RectPBO *>(pFBO->inner().texture(0)), nullptr);
            EXPECT_EQ(pFBO->inner().pixelFormat().bitsPerPixel, 32u);
        }
    }
}

// A missing key leaves the default, which is every format and linear stretching on. The value is
// compared with regard to case: "Off" in the third row does not switch StretchLinear off, while
// "off" for YV12 removes that format. Formats that remain keep their order.
TEST(VHWAOptions, FromExtraData)
{
    using Keys = std::map<std::string, QString>;
    static const struct
    {
        Keys keys;
        std::vector<uint32_t> fourccs;
        bool fStretchLinear;
    } s_aCases[] = {
        {Keys{}, {QUIL_FOURCC_AYUV, QUIL_FOURCC_UYVY, QUIL_FOURCC_YUY2, QUIL_FOURCC_YV12}, true},
        {Keys{{"GUI/Accelerate2D/StretchLinear", "off"}},
         {QUIL_FOURCC_AYUV, QUIL_FOURCC_UYVY, QUIL_FOURCC_YUY2, QUIL_FOURCC_YV12}, false},
        {Keys{{"GUI/Accelerate2D/StretchLinear", "Off"}, {"GUI/Accelerate2D/PixformatYV12", "off"}},
         {QUIL_FOURCC_AYUV, QUIL_FOURCC_UYVY, QUIL_FOURCC_YUY2}, true},
        {Keys{{"GUI/Accelerate2D/PixformatAYUV", "off"}, {"GUI/Accelerate2D/PixformatYUY2", "off"},
              {"GUI/Accelerate2D/PixformatUYVY", "on"}},
         {QUIL_FOURCC_UYVY, QUIL_FOURCC_YV12}, true},
    };
    for (const auto &c : s_aCases)
    {
        QuilVHWAOptions options;
        options.init([&c](const char *pszKey) {
            // The map's keys are std::string, so the lookup compares the text of pszKey and not
            // its address. A key that is absent yields a null QString.
            auto const it = c.keys.find(pszKey);
            return it == c.keys.end() ? QString() : it->second;
        });
        // Copying pointer and count into a vector lets one comparison cover length, contents and
        // order.
        std::vector<uint32_t> const fourccs(options.fourccList(), options.fourccList() + options.fourccListSize());
        EXPECT_EQ(fourccs, c.fourccs);
        EXPECT_EQ(options.isStretchLinearEnabled(), c.fStretchLinear);
    }
}

namespace {

/** A video surface of 8 × 2 pixels whose even pixels have luma 81 and odd ones 145. */
struct Sample
{
    uint32_t uFourcc;
    std::vector<uint8_t> abMemory;
};

// Both sizes must stay even: sample() writes pixels in pairs, and YV12 halves width and height for
// its chroma planes, here to 4 × 1.
constexpr int s_cx = 8, s_cy = 2;
// With u = 90 and v = 240, luma 81 converts to 0xff0000 and luma 145 to 0xff494b. The two differ
// clearly in green and blue, so swapped luma samples show up in the picture.
constexpr int s_aLuma[2] = {81, 145};
constexpr int s_u = 90, s_v = 240;

// Builds the surface two pixels at a time. The sizes come to 32 bytes for UYVY and YUY2, 64 for
// AYUV and 16 + 4 + 4 = 24 for YV12, whose loop writes the luma plane alone.
Sample sample(uint32_t uFourcc)
{
    std::vector<uint8_t> ab;
    for (int y = 0; y < s_cy; ++y)
        for (int x = 0; x < s_cx; x += 2)
            switch (uFourcc)
            {
                // The braces need byte values; they accept these ints because they are constexpr
                // and fit into 8 bits.
                case QUIL_FOURCC_UYVY: ab.insert(ab.end(), {s_u, s_aLuma[0], s_v, s_aLuma[1]}); break;
                case QUIL_FOURCC_YUY2: ab.insert(ab.end(), {s_aLuma[0], s_u, s_aLuma[1], s_v}); break;
                case QUIL_FOURCC_AYUV:
                    ab.insert(ab.end(), {0, s_aLuma[0], s_u, s_v, 0, s_aLuma[1], s_u, s_v});
                    break;
                case QUIL_FOURCC_YV12: ab.insert(ab.end(), {s_aLuma[0], s_aLuma[1]}); break;
            }
    if (uFourcc == QUIL_FOURCC_YV12) /* then the V plane and the U plane, 4 × 1 each */
    {
        ab.insert(ab.end(), 4, uint8_t(s_v));
        ab.insert(ab.end(), 4, uint8_t(s_u));
    }
    return {uFourcc, ab};
}

const char *name(uint32_t uFourcc)
{
    // The copy fills four bytes, and the fifth stays zero because static storage starts zeroed;
    // that ends the string. Each call overwrites the buffer, so the result has to be used before
    // the next one.
    static char s_sz[5];
    std::memcpy(s_sz, &uFourcc, 4);
    return s_sz;
}

} // namespace

// Runs each of the four formats through three sets of flags and expects the same picture every
// time, so the way the pixels are uploaded or converted must not change the colours.
TEST_F(Textures, VideoFormatsConvertToBT601)
{
    QRect const rect(0, 0, s_cx, s_cy);
    for (uint32_t uFourcc : {QUIL_FOURCC_UYVY, QUIL_FOURCC_YUY2, QUIL_FOURCC_AYUV, QUIL_FOURCC_YV12})
        for (uint32_t fFlags : {0u, unsigned(QUIL_VHWA_IMAGE_PBO), 15u})
        {
            SCOPED_TRACE(testing::Message() << name(uFourcc) << ", flags " << fFlags);
            // Declared before the image and so destroyed after it: the image is given a pointer to
            // this memory.
            Sample s = sample(uFourcc);
            std::unique_ptr<QuilVHWATextureImage> pImage(
                createTextureImage(rect, QuilVHWAPixelFormat(uFourcc), &m_cache, fFlags));
            // Checked before init, since the image would otherwise work on a vector smaller than
            // it expects.
            ASSERT_EQ(pImage->memorySize(), s.abMemory.size());
            // Without the clear, the picture of the previous combination would still be there and
            // could hide one that draws nothing.
            call<void(GLAPIENTRY *)(GLbitfield)>("glClear", GL_COLOR_BUFFER_BIT);
            pImage->init(s.abMemory.data());
            ASSERT_EQ(pImage->setDisplay(nullptr, rect, rect, nullptr, nullptr, false), 0);
            pImage->update(nullptr);
            pImage->draw();
            // The luma alternates by column, so x % 2 selects the expected one; near allows a
            // difference of 2 per channel.
            for (int y = 0; y < s_cy; ++y)
                for (int x = 0; x < s_cx; ++x)
                    EXPECT_PRED2(near, m_pContext->pixel(x, y), expectedRgb(s_aLuma[x % 2], s_u, s_v))
                        << "pixel " << x << "," << y;
            /* Nothing is drawn outside the target. */
            EXPECT_EQ(m_pContext->pixel(s_cx, 0), 0u);
        }
}

// Draws the same scene in two ways and expects one result: video on columns 0 to 3, where the
// primary has the key colour, and the primary's green on columns 4 to 7.
TEST_F(Textures, DestinationKeyShowsTheOverlayOnlyOnKeyPixels)
{
    QRect const rect(0, 0, s_cx, s_cy);
    /* The primary: key colour on the left half, green on the right. */
    std::vector<uint32_t> aPrimary(s_cx * s_cy);
    for (int i = 0; i < s_cx * s_cy; ++i)
        aPrimary[size_t(i)] = i % s_cx < s_cx / 2 ? 0xff00ff : 0x00ff00;
    // Declared outside the loop, so it outlives each overlay that is given its address.
    QuilVHWATextureImage primary(rect, rgb32(), &m_cache, 0);
    primary.init(reinterpret_cast<uint8_t *>(aPrimary.data()));
    ASSERT_EQ(primary.setDisplay(nullptr, rect, rect, nullptr, nullptr, false), 0);
    // A plain RGB image without a key needs no shader program; the overlay further down, with YUV
    // data and a key, must have one.
    EXPECT_EQ(primary.currentProgram(), nullptr);
    // As a plain number, green (0x00ff00) lies between these two values, yet the picture below
    // requires that it does not count as key colour.
    QuilVHWAKeyRange const key = {0, 0xff00ff};

    for (uint32_t uFourcc : {QUIL_FOURCC_UYVY, QUIL_FOURCC_YV12})
        for (bool fCovers : {false, true})
        {
            SCOPED_TRACE(testing::Message() << name(uFourcc) << (fCovers ? ", covering" : ""));
            Sample s = sample(uFourcc);
            QuilVHWATextureImage overlay(rect, QuilVHWAPixelFormat(uFourcc), &m_cache, 0);
            overlay.init(s.abMemory.data());
            call<void(GLAPIENTRY *)(GLbitfield)>("glClear", GL_COLOR_BUFFER_BIT);
            /* A covering overlay draws the primary's pixels itself. */
            if (!fCovers)
                primary.draw();
            // In the covering case nothing has been drawn since the clear, so the green half can
            // come from the overlay's own drawing alone.
            ASSERT_EQ(overlay.setDisplay(&primary, rect, rect, &key, nullptr, fCovers), 0);
            ASSERT_NE(overlay.currentProgram(), nullptr);
            EXPECT_TRUE(overlay.currentProgram()->isInitialized());
            // No update call precedes this, so init must already have brought the pixels into the
            // texture.
            overlay.draw();
            for (int y = 0; y < s_cy; ++y)
                for (int x = 0; x < s_cx; ++x)
                    EXPECT_PRED2(near, m_pContext->pixel(x, y),
                                 x < s_cx / 2 ? expectedRgb(s_aLuma[x % 2], s_u, s_v) : 0x00ff00u)
                        << "pixel " << x << "," << y;
        }
}
