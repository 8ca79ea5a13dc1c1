// The PNG encoder and the scaler: sizes with and without the limit, pictures that decode to
// exactly what was encoded, the averaging rule, and the failures that hand out no buffer.
#include "display-png-internal.h"
#include "picture-test-support.h"

#include <main/display-png.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using picturetest::colourBytes;
using picturetest::decodePNG;
using picturetest::makeTestCard;

struct Encoded
{
    int rc = VERR_INTERNAL_ERROR;
    std::unique_ptr<uint8_t, decltype(&RTMemFree)> pPNG{nullptr, RTMemFree};
    uint32_t cb = 0;
    uint32_t cx = 0;
    uint32_t cy = 0;
};

Encoded encode(const std::vector<uint8_t> &bitmap, uint32_t cx, uint32_t cy, bool fLimit)
{
    Encoded e;
    uint8_t *pu8 = nullptr;
    e.rc = DisplayMakePNG(bitmap.data(), cx, cy, &pu8, &e.cb, &e.cx, &e.cy, fLimit);
    e.pPNG.reset(pu8);
    return e;
}

/** The picture with every pixel doubled in both directions. */
std::vector<uint8_t> doubled(const std::vector<uint8_t> &bitmap, uint32_t cx, uint32_t cy)
{
    std::vector<uint8_t> out(bitmap.size() * 4);
    for (uint32_t y = 0; y < cy * 2; y++)
        for (uint32_t x = 0; x < cx * 2; x++)
            std::memcpy(out.data() + (size_t(y) * cx * 2 + x) * 4, bitmap.data() + (size_t(y / 2) * cx + x / 2) * 4, 4);
    return out;
}

TEST(DisplayMakePNG, SizesWithAndWithoutTheLimit)
{
    struct Case
    {
        uint32_t cx, cy;
        bool fLimit;
        uint32_t cxPNG, cyPNG;
    };
    // At 1,024 the scaler runs but keeps the size; just below it does not run.
    for (Case const &c : {Case{1024, 768, true, 1024, 768}, Case{1023, 1023, true, 1023, 1023},
                          Case{2048, 1536, true, 1024, 768}, Case{1000, 2000, true, 512, 1024},
                          Case{2048, 1536, false, 2048, 1536}, Case{1, 1, false, 1, 1}, Case{1, 1, true, 1, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << (c.fLimit ? " limited" : ""));
        std::vector<uint8_t> const card = makeTestCard(c.cx, c.cy);
        Encoded const e = encode(card, c.cx, c.cy, c.fLimit);
        ASSERT_EQ(e.rc, VINF_SUCCESS);
        EXPECT_EQ(e.cx, c.cxPNG);
        EXPECT_EQ(e.cy, c.cyPNG);
        picturetest::DecodedPNG const png = decodePNG(e.pPNG.get(), e.cb);
        ASSERT_TRUE(png.fOk);
        EXPECT_EQ(png.cx, c.cxPNG);
        EXPECT_EQ(png.cy, c.cyPNG);
        if (c.cxPNG == c.cx && c.cyPNG == c.cy)
        {
            EXPECT_TRUE(png.bgr == colourBytes(card)); // the fourth byte dropped, nothing else lost
        }
    }
}

TEST(DisplayMakePNG, HalvingAPictureOfDoubledPixelsGivesThePictureBack)
{
    std::vector<uint8_t> const card = makeTestCard(1024, 768);
    Encoded const e = encode(doubled(card, 1024, 768), 2048, 1536, true);
    ASSERT_EQ(e.rc, VINF_SUCCESS);
    picturetest::DecodedPNG const png = decodePNG(e.pPNG.get(), e.cb);
    ASSERT_TRUE(png.fOk);
    EXPECT_TRUE(png.bgr == colourBytes(card));
}

TEST(DisplayMakePNG, FailuresHandOutNoBuffer)
{
    std::vector<uint8_t> const card = makeTestCard(64, 48);
    uint8_t *pu8 = nullptr;
    uint32_t cb = 0, cx = 0, cy = 0;
    // The library refuses a picture without pixels.
    EXPECT_EQ(DisplayMakePNG(card.data(), 0, 48, &pu8, &cb, &cx, &cy, false), VERR_GENERAL_FAILURE);
    EXPECT_EQ(pu8, nullptr);
    // Scaled to 1,024 × 0 by the limit.
    std::vector<uint8_t> const line(4096 * 4);
    EXPECT_EQ(DisplayMakePNG(line.data(), 4096, 1, &pu8, &cb, &cx, &cy, true), VERR_GENERAL_FAILURE);
    EXPECT_EQ(pu8, nullptr);
    // Output past the cap: the cap is checked when the buffer grows (past its first 8 KiB
    // here), and the partial file is dropped.
    std::vector<uint8_t> noise(256 * 256 * 4);
    uint32_t uSeed = 1;
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 24);
    EXPECT_EQ(displayMakePNGLimited(noise.data(), 256, 256, &pu8, &cb, &cx, &cy, false, 10000), VERR_TOO_MUCH_DATA);
    EXPECT_EQ(pu8, nullptr);
    ASSERT_EQ(displayMakePNGLimited(noise.data(), 256, 256, &pu8, &cb, &cx, &cy, false, 400000), VINF_SUCCESS);
    EXPECT_GT(cb, 10000u);
    RTMemFree(pu8);
}

TEST(DisplayMakePNG, OutputStopsAtOneGibibyteAndStaysFailed)
{
    // A buffer that claims to be nearly full: the block that would pass 1 GiB is refused before
    // anything is allocated, and later blocks are ignored.
    DisplayPNGOutput out;
    out.cbPNG = kDisplayPNGMaxOutput - 16;
    out.cbAllocated = out.cbPNG;
    uint8_t ab[32] = {};
    displayPNGAppend(&out, ab, 17);
    EXPECT_EQ(out.rc, VERR_TOO_MUCH_DATA);
    EXPECT_EQ(out.pu8PNG, nullptr);
    displayPNGAppend(&out, ab, 1);
    EXPECT_EQ(out.cbPNG, kDisplayPNGMaxOutput - 16);

    // Growth: the total rounded up to 4 KiB plus 4 KiB; blocks that fit are appended in place.
    DisplayPNGOutput grow;
    displayPNGAppend(&grow, ab, 10);
    EXPECT_EQ(grow.cbAllocated, 8192u);
    uint8_t *const pu8First = grow.pu8PNG;
    for (int i = 0; i < 100; i++)
        displayPNGAppend(&grow, ab, 32);
    EXPECT_EQ(grow.cbPNG, 3210u);
    EXPECT_EQ(grow.pu8PNG, pu8First);
    std::vector<uint8_t> big(8000);
    displayPNGAppend(&grow, big.data(), big.size());
    EXPECT_EQ(grow.cbAllocated, 12288u + 4096u);
    EXPECT_EQ(grow.rc, VINF_SUCCESS);
    RTMemFree(grow.pu8PNG);
}

TEST(DisplayScaleBitmap, AveragesTheCoveredArea)
{
    // 4 × 4 to 2 × 2: each destination pixel is the mean of its 2 × 2 block (rounded down), the
    // unused byte cleared.
    std::vector<uint8_t> src(4 * 4 * 4);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
        {
            uint8_t *pb = &src[(y * 4 + x) * 4];
            pb[0] = static_cast<uint8_t>(10 * (y * 4 + x));
            pb[1] = static_cast<uint8_t>(x == 3 && y == 3 ? 255 : 0);
            pb[2] = static_cast<uint8_t>(x + y);
            pb[3] = 0xFF;
        }
    std::vector<uint8_t> dst(2 * 2 * 4, 0xEE);
    DisplayScaleBitmap(dst.data(), 2, 2, src.data(), 16, 4, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{25, 0, 1, 0, 45, 0, 3, 0, 105, 0, 3, 0, 125, 63, 5, 0}));

    // 3 × 1 to 2 × 1: the middle pixel counts half into each, its neighbours wholly.
    std::vector<uint8_t> const line = {0, 0, 0, 0xFF, 90, 90, 90, 0xFF, 255, 255, 255, 0xFF};
    std::vector<uint8_t> two(8, 0xEE);
    DisplayScaleBitmap(two.data(), 2, 1, line.data(), 12, 3, 1);
    EXPECT_EQ(two, (std::vector<uint8_t>{30, 30, 30, 0, 200, 200, 200, 0}));

    // The source stride is the caller's: padding after each row is never read.
    std::vector<uint8_t> padded = {7, 8, 9, 0, 0xAA, 0xAA, 0xAA, 0xAA, 7, 8, 9, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    std::vector<uint8_t> one(4);
    DisplayScaleBitmap(one.data(), 1, 1, padded.data(), 8, 1, 2);
    EXPECT_EQ(one, (std::vector<uint8_t>{7, 8, 9, 0}));
}

/**
 * The scaler's rule written out pixel by pixel: every source pixel overlapping the covered
 * rectangle weighs its overlap in 1/256 pixel; the sums divided by the covered area.
 */
std::vector<uint8_t> scaledByTheRule(const std::vector<uint8_t> &src, uint32_t cxSrc, uint32_t cySrc, uint32_t cxDst,
                                     uint32_t cyDst)
{
    std::vector<uint8_t> dst(size_t(cxDst) * cyDst * 4);
    for (uint32_t y = 0; y < cyDst; y++)
        for (uint32_t x = 0; x < cxDst; x++)
        {
            uint64_t const y0 = uint64_t(y) * cySrc * 16 / cyDst, y1 = uint64_t(y + 1) * cySrc * 16 / cyDst;
            uint64_t const x0 = uint64_t(x) * cxSrc * 16 / cxDst, x1 = uint64_t(x + 1) * cxSrc * 16 / cxDst;
            uint64_t au[3] = {};
            for (uint64_t sy = 0; sy < cySrc; sy++)
                for (uint64_t sx = 0; sx < cxSrc; sx++)
                {
                    int64_t const h = int64_t(std::min(sy * 16 + 16, y1)) - int64_t(std::max(sy * 16, y0));
                    int64_t const w = int64_t(std::min(sx * 16 + 16, x1)) - int64_t(std::max(sx * 16, x0));
                    if (h > 0 && w > 0)
                        for (int i = 0; i < 3; i++)
                            au[i] += src[(sy * cxSrc + sx) * 4 + i] * uint64_t(h * w);
                }
            uint64_t const uArea = (y1 - y0) * (x1 - x0);
            for (int i = 0; i < 3; i++)
                dst[(size_t(y) * cxDst + x) * 4 + i] =
                    static_cast<uint8_t>(uArea ? std::min<uint64_t>(au[i] / uArea, 255) : 0);
        }
    return dst;
}

TEST(DisplayScaleBitmap, FollowsTheRuleForUnevenSizes)
{
    struct Case
    {
        uint32_t cxSrc, cySrc, cxDst, cyDst;
    };
    uint32_t uSeed = 7;
    for (Case const &c : {Case{37, 23, 10, 7}, Case{5, 3, 7, 4}, Case{100, 1, 3, 1}, Case{3, 50, 2, 49},
                          Case{2, 2, 40, 40}, Case{64, 48, 63, 47}})
    {
        SCOPED_TRACE(testing::Message() << c.cxSrc << "x" << c.cySrc << " to " << c.cxDst << "x" << c.cyDst);
        std::vector<uint8_t> src(size_t(c.cxSrc) * c.cySrc * 4);
        for (uint8_t &b : src)
            b = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 24);
        std::vector<uint8_t> dst(size_t(c.cxDst) * c.cyDst * 4, 0xEE);
        DisplayScaleBitmap(dst.data(), c.cxDst, c.cyDst, src.data(), size_t(c.cxSrc) * 4, c.cxSrc, c.cySrc);
        EXPECT_TRUE(dst == scaledByTheRule(src, c.cxSrc, c.cySrc, c.cxDst, c.cyDst));
    }

    // A column over a million rows tall: sums beyond 32 bits, still exact. Half the rows 255,
    // half 0, averages to 127 (127.5 rounded down).
    uint32_t const cyTall = 1100000;
    std::vector<uint8_t> tall(size_t(cyTall) * 4);
    for (uint32_t y = 0; y < cyTall / 2; y++)
        std::fill_n(&tall[size_t(y) * 4], 3, 255);
    std::vector<uint8_t> one(4, 0xEE);
    DisplayScaleBitmap(one.data(), 1, 1, tall.data(), 4, 1, cyTall);
    EXPECT_EQ(one, (std::vector<uint8_t>{127, 127, 127, 0}));
}

} // namespace
