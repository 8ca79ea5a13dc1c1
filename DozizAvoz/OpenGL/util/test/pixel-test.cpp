// Pixel sizes, copies between pixel-store layouts, format conversion, bitmaps and TGA dumps.
#include "cr_gl.h"
#include "cr_pixeldata.h"

#include "fresh-process.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls crtest::useFreshProcesses() ahead of each test body, so that it is in force before the
// first EXPECT_EXIT or CR_EXPECT_FRESH of a test.
class CrPixel : public testing::Test
{
protected:
    void SetUp() override { crtest::useFreshProcesses(); }
};

// Builds a pixel-store state from the four layout values. The rest of the structure is
// value-initialised, so swapBytes and lsbFirst start at zero, and a test that needs one of them
// sets it on the returned copy. As in OpenGL, a rowLength of 0 stands for the width of the copy.
CRPixelStoreState packing(int alignment, int rowLength = 0, int skipRows = 0, int skipPixels = 0)
{
    CRPixelStoreState s{};
    s.alignment = alignment;
    s.rowLength = rowLength;
    s.skipRows = skipRows;
    s.skipPixels = skipPixels;
    return s;
}

TEST_F(CrPixel, SizesOfPixelsAndImages)
{
    struct Case
    {
        GLenum format, type;
        int size;
    };
    // Unpacked types cost components times type size: three floats make 12 bytes, luminance and
    // alpha as shorts make 4. A packed type holds the whole pixel in one value, which is why its
    // size does not depend on the format.
    const Case cases[] = {
        { GL_RGBA, GL_UNSIGNED_BYTE, 4 },
        { GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4 },
        { GL_LUMINANCE, GL_UNSIGNED_BYTE_3_3_2, 1 },   // packed types ignore the format
        { GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2 },
        { GL_DEPTH_COMPONENT, GL_UNSIGNED_INT_24_8, 4 },
        { GL_RGB, GL_FLOAT, 12 },
        { GL_SLUMINANCE8_ALPHA8, GL_SHORT, 4 },
        { GL_ABGR_EXT, GL_UNSIGNED_BYTE, 4 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(crPixelSize(c.format, c.type), c.size) << std::hex << c.format << " " << c.type;

    // A bitmap pixel is smaller than a byte, so its size is reported as 0 without a warning. The
    // unknown type and unknown format below also give 0 but must be named on stderr, so a caller
    // cannot tell the cases apart by the return value alone.
    EXPECT_EQ(crtest::captureStderr([] { EXPECT_EQ(crPixelSize(GL_RGBA, GL_BITMAP), 0); }), "");
    EXPECT_EQ(crtest::captureStderr([] { EXPECT_EQ(crPixelSize(GL_RGBA, GL_DOUBLE), 0); }),
              "OpenGL Warning: Unknown pixel type in crPixelSize: type:0x140a(fmt:0x1908)\n");
    EXPECT_EQ(crtest::captureStderr([] { EXPECT_EQ(crPixelSize(0x1234, GL_FLOAT), 0); }),
              "OpenGL Warning: Unknown pixel format in crPixelSize: type:0x1406(fmt:0x1234)\n");

    EXPECT_EQ(crImageSize(GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 10, 10), 800u);
    EXPECT_EQ(crImageSize(GL_DEPTH_COMPONENT, GL_FLOAT, 10, 10), 400u);
    // Bitmap rows are rounded up to whole bytes: 9 pixels need 2 bytes, and 3 rows make 6. The
    // texture form multiplies that by its depth of 2.
    EXPECT_EQ(crImageSize(GL_COLOR_INDEX, GL_BITMAP, 9, 3), 6u);
    EXPECT_EQ(crTextureSize(GL_COLOR_INDEX, GL_BITMAP, 9, 3, 2), 12u);
    // Images are measured tightly packed. Two RGB pixels are 6 bytes, times 3 rows and 4 layers is
    // 72; rows padded to 4 bytes would have given 96.
    EXPECT_EQ(crTextureSize(GL_RGB, GL_UNSIGNED_BYTE, 2, 3, 4), 72u);
}

TEST_F(CrPixel, SameFormatCopiesHonourStridesSkipsAndAlignment)
{
    // Three RGB pixels a row, alignment 4: source rows are 12 bytes apart, the tight
    // destination's 9.
    alignas(8) uint8_t src[24];
    for (int i = 0; i < 24; i++)
        src[i] = static_cast<uint8_t>(i);
    CRPixelStoreState const aligned = packing(4);
    alignas(8) uint8_t dst[18] = {};
    // A null state for the destination means tightly packed rows. The copy has to step over source
    // bytes 9 to 11, the padding of the first row, so the second destination row begins with the
    // value 12.
    crPixelCopy2D(3, 2, dst, GL_RGB, GL_UNSIGNED_BYTE, nullptr, src, GL_RGB, GL_UNSIGNED_BYTE, &aligned);
    for (int i = 0; i < 9; i++)
    {
        EXPECT_EQ(dst[i], i);
        EXPECT_EQ(dst[9 + i], 12 + i);
    }

    // Row length 4, one row and one pixel skipped on the source; the destination keeps
    // 2-byte-aligned rows of 2 RGB pixels (6 bytes, already even) with one skipped row.
    alignas(8) uint8_t src2[3 * 4 * 3];
    for (size_t i = 0; i < sizeof(src2); i++)
        src2[i] = static_cast<uint8_t>(i);
    // A source row is 4 pixels of 3 bytes, 12 in all. One skipped row and one skipped pixel put
    // the first byte read at 12 + 3 = 15 and the second row at 27; since each byte holds its own
    // index, these numbers appear directly in the expected data.
    CRPixelStoreState const srcState = packing(1, 4, 1, 1);
    CRPixelStoreState const dstState = packing(2, 0, 1, 0);
    alignas(8) uint8_t dst2[18];
    // The filler makes the skipped destination row visible: its 6 bytes must still be 0xEE after
    // the copy.
    memset(dst2, 0xEE, sizeof(dst2));
    crPixelCopy2D(2, 2, dst2, GL_RGB, GL_UNSIGNED_BYTE, &dstState, src2, GL_RGB, GL_UNSIGNED_BYTE, &srcState);
    const uint8_t expected[18] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                   15, 16, 17, 18, 19, 20,
                                   27, 28, 29, 30, 31, 32 };
    EXPECT_EQ(memcmp(dst2, expected, sizeof(expected)), 0);

    // An alignment that glPixelStore would refuse (0) rounds nothing.
    CRPixelStoreState const zero = packing(0);
    uint8_t dst3[9] = {};
    crPixelCopy2D(3, 1, dst3, GL_RGB, GL_UNSIGNED_BYTE, &zero, src, GL_RGB, GL_UNSIGNED_BYTE, &zero);
    EXPECT_EQ(memcmp(dst3, src, 9), 0);

    // One RGBA pixel through the 1D form, and bitmaps row by row in whole bytes.
    const uint8_t px[4] = { 1, 2, 3, 4 };
    uint8_t out[4] = {};
    crPixelCopy1D(out, GL_RGBA, GL_UNSIGNED_BYTE, px, GL_RGBA, GL_UNSIGNED_BYTE, 1, nullptr);
    EXPECT_EQ(memcmp(out, px, 4), 0);
    const uint8_t bits[6] = { 0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3 };
    // A row length of 24 bits sets the source rows 3 bytes apart, while 10 pixels occupy only 2
    // bytes. The third byte of each row, 0xA3 and 0xB3, is therefore left out, and 0xA2 is copied
    // whole although only two of its bits belong to the image.
    CRPixelStoreState const bitRows = packing(1, 24);
    uint8_t bitsOut[4] = {};
    crPixelCopy2D(10, 2, bitsOut, GL_COLOR_INDEX, GL_BITMAP, nullptr, bits, GL_COLOR_INDEX, GL_BITMAP, &bitRows);
    const uint8_t bitsExpected[4] = { 0xA1, 0xA2, 0xB1, 0xB2 };
    EXPECT_EQ(memcmp(bitsOut, bitsExpected, 4), 0);
}

/** Copies one pixel of src (srcBytes bytes) and returns the destination's bytes. */
std::vector<uint8_t> convertOne(const void *src, GLenum srcFormat, GLenum srcType, const CRPixelStoreState *srcState,
                                GLenum dstFormat, GLenum dstType)
{
    // The result is sized by crPixelSize, so the destination must be a combination it knows.
    // GL_DOUBLE or GL_BITMAP would give an empty buffer for the copy to write into.
    std::vector<uint8_t> dst(static_cast<size_t>(crPixelSize(dstFormat, dstType)));
    crPixelCopy2D(1, 1, dst.data(), dstFormat, dstType, nullptr, src, srcFormat, srcType, srcState);
    return dst;
}

// Reads the index-th T out of raw bytes. The index counts elements, not bytes, and is not checked
// against the size of the vector. Copying with memcpy avoids the alignment and aliasing trouble of
// casting the byte pointer.
template <typename T>
T as(const std::vector<uint8_t> &bytes, size_t index = 0)
{
    T v;
    memcpy(&v, bytes.data() + index * sizeof(T), sizeof(T));
    return v;
}

TEST_F(CrPixel, ConversionsGoThroughFloatRows)
{
    // RGBA to BGRA swaps red and blue; truncation may bring a byte back one lower.
    const uint8_t rgba[4] = { 200, 10, 30, 255 };
    auto bgra = convertOne(rgba, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_BGRA, GL_UNSIGNED_BYTE);
    EXPECT_TRUE(bgra[2] == 200 || bgra[2] == 199) << int(bgra[2]);
    EXPECT_EQ(bgra[0], 30);
    EXPECT_EQ(bgra[3], 255);

    const uint8_t lum = 255;
    // Luminance spreads to red, green and blue, and the alpha that the source lacks is filled with
    // 1. Full luminance therefore gives four times 1.0.
    auto f = convertOne(&lum, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr, GL_RGBA, GL_FLOAT);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(as<float>(f, static_cast<size_t>(c)), 1.0f);

    const float ones[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    EXPECT_EQ(as<uint16_t>(convertOne(ones, GL_RGBA, GL_FLOAT, nullptr, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4)), 0xFFFF);

    // GL_SHORT is scaled by 1/32768 (not 1/32767): 16384 is exactly one half.
    const int16_t half = 16384;
    EXPECT_EQ(as<float>(convertOne(&half, GL_RED, GL_SHORT, nullptr, GL_RED, GL_FLOAT)), 0.5f);
    // A byte-swapped source: 0x0100 stored reversed reads as 1, i.e. 1/65535.
    const uint16_t swapped = 0x0100;
    // The source state only needs byte swapping on top of a plain layout. Without the swap the
    // value would read as 256/65535.
    CRPixelStoreState swap = packing(1);
    swap.swapBytes = 1;
    EXPECT_FLOAT_EQ(as<float>(convertOne(&swapped, GL_LUMINANCE, GL_UNSIGNED_SHORT, &swap, GL_LUMINANCE, GL_FLOAT)),
                    1.0f / 65535.0f);

    // Packed layouts: the first component sits in the top bits, in the bottom ones for _REV.
    const float rgbaF[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
    // Red fills the top five bits, 0xF800, and alpha is the lowest bit, which adds 1. In the
    // reversed layout below alpha moves to bit 15, 0x8000, and red to the low five bits, 0x001F.
    EXPECT_EQ(as<uint16_t>(convertOne(rgbaF, GL_RGBA, GL_FLOAT, nullptr, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1)), 0xF801);
    EXPECT_EQ(as<uint16_t>(convertOne(rgbaF, GL_RGBA, GL_FLOAT, nullptr, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV)), 0x801F);
    // The same four floats are read as BGRA here, so the leading 1.0 is blue. The reversed RGBA
    // layout keeps red in the lowest byte, which puts blue in bits 16 to 23 and alpha in bits 24
    // to 31.
    EXPECT_EQ(as<uint32_t>(convertOne(rgbaF, GL_BGRA, GL_FLOAT, nullptr, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV)), 0xFFFF0000u);
    // Green owns bits 5 to 10. All six are set, so 63/63 becomes 1.0 and then 255.
    const uint16_t rgb565 = 0x07E0;   // pure green
    auto g = convertOne(&rgb565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, nullptr, GL_RGB, GL_UNSIGNED_BYTE);
    EXPECT_EQ(g, (std::vector<uint8_t>{ 0, 255, 0 }));

    // sRGB: mid grey decodes to about 0.214 and encodes back.
    const uint8_t grey[3] = { 128, 128, 128 };
    auto lin = convertOne(grey, GL_SRGB8, GL_UNSIGNED_BYTE, nullptr, GL_RGB, GL_FLOAT);
    EXPECT_NEAR(as<float>(lin), 0.2158f, 1e-3);
    // The linear floats just produced are the input of the way back. Since the result is a byte
    // again, one step of difference either way is accepted.
    auto back = convertOne(lin.data(), GL_RGB, GL_FLOAT, nullptr, GL_SRGB8, GL_UNSIGNED_BYTE);
    EXPECT_NEAR(back[0], 128, 1);

    // Out of range products saturate: 1.0 as GL_SHORT is the largest short, -2.0 the smallest.
    const float big[2] = { 1.0f, -2.0f };
    // With a scale of 32768, 1.0 would become 32768, one more than a short can hold, and -2.0
    // would become -65536. Both must be clamped, because wrapping would turn the first one
    // negative.
    auto shorts = convertOne(big, GL_LUMINANCE_ALPHA, GL_FLOAT, nullptr, GL_LUMINANCE_ALPHA, GL_SHORT);
    EXPECT_EQ(as<int16_t>(shorts, 0), 32767);
    EXPECT_EQ(as<int16_t>(shorts, 1), -32768);
}

TEST_F(CrPixel, DoubleRowsAdvanceByTheirOwnSize)
{
    // crPixelSize knows no GL_DOUBLE, but a conversion of several rows must still step over
    // each source row.
    const double src[2][2] = { { 0.25, 0.5 }, { 0.75, 1.0 } };
    float dst[4] = {};
    // If the row step were taken from the 0 that crPixelSize returns for GL_DOUBLE, the second row
    // would read the first one again and dst[3] would be 0.5. The inputs are exact in both double
    // and float, so plain equality is enough.
    crPixelCopy2D(2, 2, dst, GL_RED, GL_FLOAT, nullptr, src, GL_RED, GL_DOUBLE, nullptr);
    EXPECT_EQ(dst[0], 0.25f);
    EXPECT_EQ(dst[3], 1.0f);
}

TEST_F(CrPixel, UnsupportedCopiesAreFatal)
{
    uint8_t buf[16] = {};
    // The bit order is refused even though both sides have the same format and type, so an
    // equal-format copy does not bypass the check. Each statement runs in a child process, as the
    // failure ends it with status 1.
    EXPECT_EXIT({
        CRPixelStoreState lsb = packing(1);
        lsb.lsbFirst = 1;
        crPixelCopy2D(1, 1, buf, GL_RGBA, GL_UNSIGNED_BYTE, &lsb, buf, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }, testing::ExitedWithCode(1), "^OpenGL Error: Sorry, no lsbfirst for you\n$");
    // GL_ABGR_EXT has a size in crPixelSize, but that does not make it convertible: it is refused
    // as the source of a conversion.
    EXPECT_EXIT(crPixelCopy2D(1, 1, buf, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, buf, GL_ABGR_EXT, GL_UNSIGNED_BYTE, nullptr),
                testing::ExitedWithCode(1), "unexpected source format in get_row in pixel.c");
    // The packed 5-6-5 type has a size for any format, yet writing it from luminance is refused.
    EXPECT_EXIT(crPixelCopy2D(1, 1, buf, GL_LUMINANCE, GL_UNSIGNED_SHORT_5_6_5, nullptr, buf, GL_RGBA, GL_UNSIGNED_BYTE, nullptr),
                testing::ExitedWithCode(1), "unexpected type in put_row in pixel.c");
    // Bitmaps do not take part in format conversion: a bitmap source demands a bitmap destination.
    EXPECT_EXIT(crPixelCopy2D(1, 1, buf, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, buf, GL_COLOR_INDEX, GL_BITMAP, nullptr),
                testing::ExitedWithCode(1), "Assertion failed: dstType == GL_BITMAP");
}

TEST_F(CrPixel, BitmapCopyUnpacksBitsMostSignificantFirst)
{
    // 10 pixels with 3 skipped take source bits 3 to 12.
    const uint8_t src[2] = { 0b00010110, 0b11101000 };
    CRPixelStoreState unpack = packing(1, 0, 0, 3);
    // Starting from all ones shows that the unused bits of the last byte are cleared. Bits 3 to 10
    // of the source give 10110111; bits 11 and 12 give 01, followed by six zeros.
    uint8_t dst[2] = { 0xFF, 0xFF };
    crBitmapCopy(10, 1, dst, src, &unpack);
    EXPECT_EQ(dst[0], 0b10110111);
    EXPECT_EQ(dst[1], 0b01000000);

    // Least significant bit first, alignment 4 and one skipped row.
    const uint8_t rows[8] = { 0, 0, 0, 0, 0b00000101, 0, 0, 0 };
    // A row of 3 bits takes one byte, rounded up to 4 by the alignment, so skipping one row leads
    // to rows[4]. Read from its lowest bit upwards, 00000101 yields 1, 0, 1, which the output
    // stores from the top bit down.
    unpack = packing(4, 0, 1, 0);
    unpack.lsbFirst = 1;
    uint8_t one = 0;
    crBitmapCopy(3, 1, &one, rows, &unpack);
    EXPECT_EQ(one, 0b10100000);

    unpack = packing(3, 0, 1, 0);
    EXPECT_EXIT(crBitmapCopy(3, 1, &one, rows, &unpack), testing::ExitedWithCode(1),
                "Invalid unpack alignment in crBitmapCopy");
}

TEST_F(CrPixel, ThreeDimensionalCopyMovesTheSmallerImage)
{
    uint8_t src[24];
    for (int i = 0; i < 24; i++)
        src[i] = static_cast<uint8_t>(i + 1);
    uint8_t dst[24] = {};
    std::string const warnings = crtest::captureStderr([&] {
        // No conversion happens here. The destination would need 8 pixels of 3 bytes, 24, but the
        // source holds only 8 shorts, 16 bytes, and the smaller amount is copied unchanged.
        crPixelCopy3D(2, 2, 2, dst, GL_RGB, GL_UNSIGNED_BYTE, nullptr, src, GL_LUMINANCE, GL_UNSIGNED_SHORT, nullptr);
    });
    EXPECT_EQ(warnings, "OpenGL Warning: crPixelCopy3D:  simply crMemcpy'ing from srcPtr to dstPtr\n"
                        "OpenGL Warning: crPixelCopy3D: formats don't match!\n"
                        "OpenGL Warning: crPixelCopy3D: formats don't match!\n");
    EXPECT_EQ(memcmp(dst, src, 16), 0);   // 2x2x2 luminance shorts: 16 bytes
    // The first byte past the source's 16 is still zero, so the copy did not run on to the
    // destination's size.
    EXPECT_EQ(dst[16], 0);
}

TEST_F(CrPixel, TgaDumpsWriteHeaderAndDataAndCountOnlyRealImages)
{
    // A fresh process starts the file numbering at 0 and keeps the change of directory away from
    // the other tests. The dump of width 0 uses up no number, so the 2x1 image becomes tex0.tga.
    // Its 26 bytes are the 18 of the header and two 4-byte pixels; the header holds width 2,
    // height 1 and 32 bits per pixel in little-endian order.
    CR_EXPECT_FRESH({
        char szDir[] = "/tmp/crutil-tga-XXXXXX";
        crtest::check(mkdtemp(szDir) != nullptr && chdir(szDir) == 0, "temporary folder");
        const uint8_t data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        crDumpTGA(0, 5, data);
        crDumpTGA(2, 1, data);
        std::string const file = crtest::readFile("tex0.tga");
        const uint8_t header[18] = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8 };
        crtest::check(file.size() == 26, "26 bytes in tex0.tga");
        crtest::check(memcmp(file.data(), header, 18) == 0, "TGA header");
        crtest::check(memcmp(file.data() + 18, data, 8) == 0, "TGA data");
        crDumpTGA(1, 1, data);
        crtest::check(crtest::readFile("tex1.tga").size() == 22, "second dump is tex1.tga");
        unlink("tex0.tga");
        unlink("tex1.tga");
        crtest::check(chdir("/") == 0 && rmdir(szDir) == 0, "clean up");
    });
    EXPECT_EXIT(crDumpNamedTGA("/nonexistent-dir/x.tga", 1, 1, "abcd"), testing::ExitedWithCode(1),
                "can't create /nonexistent-dir/x.tga!");
}

} // namespace
