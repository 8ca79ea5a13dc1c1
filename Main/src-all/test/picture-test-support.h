// Screen pictures for tests and benchmarks: a test card of any size, and PNG files decoded
// with libpng's simplified reader (link PNG::PNG).
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace picturetest {

/**
 * A test card of cx × cy 32-bit pixels, bytes blue, green, red, 0: eight colour bars over the
 * top two thirds, a grey ramp with a fine pattern below. Its first pixel is 10 20 30 00, so
 * that a byte order shows in the first four bytes.
 */
inline std::vector<uint8_t> makeTestCard(uint32_t cx, uint32_t cy)
{
    static const uint8_t s_aBars[8][3] = {{0xC0, 0xC0, 0xC0}, {0x00, 0xC0, 0xC0}, {0xC0, 0xC0, 0x00},
                                          {0x00, 0xC0, 0x00}, {0xC0, 0x00, 0xC0}, {0x00, 0x00, 0xC0},
                                          {0xC0, 0x00, 0x00}, {0x10, 0x10, 0x10}};
    std::vector<uint8_t> card(size_t(cx) * cy * 4);
    for (uint32_t y = 0; y < cy; y++)
        for (uint32_t x = 0; x < cx; x++)
        {
            uint8_t *pb = card.data() + (size_t(y) * cx + x) * 4;
            if (y < cy * 2 / 3)
            {
                const uint8_t *pBar = s_aBars[size_t(x) * 8 / cx];
                pb[0] = pBar[0];
                pb[1] = pBar[1];
                pb[2] = pBar[2];
            }
            else
            {
                auto const uGrey = static_cast<uint8_t>(size_t(x) * 255 / (cx > 1 ? cx - 1 : 1));
                auto const uPattern = static_cast<uint8_t>((x ^ y) & 0x1f);
                pb[0] = static_cast<uint8_t>(uGrey ^ uPattern);
                pb[1] = uGrey;
                pb[2] = static_cast<uint8_t>(uGrey + uPattern);
            }
        }
    if (!card.empty())
    {
        card[0] = 0x10;
        card[1] = 0x20;
        card[2] = 0x30;
    }
    return card;
}

/** A decoded PNG: its size and three bytes per pixel, blue, green, red. */
struct DecodedPNG
{
    bool fOk = false;
    uint32_t cx = 0;
    uint32_t cy = 0;
    std::vector<uint8_t> bgr;
};

inline DecodedPNG decodePNG(const uint8_t *pb, size_t cb)
{
    DecodedPNG out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, pb, cb))
        return out;
    image.format = PNG_FORMAT_BGR;
    out.bgr.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bgr.data(), 0, nullptr))
    {
        png_image_free(&image);
        return out;
    }
    out.fOk = true;
    out.cx = image.width;
    out.cy = image.height;
    return out;
}

/** The blue, green and red bytes of a 32-bit bitmap: what its PNG must decode to. */
inline std::vector<uint8_t> colourBytes(const std::vector<uint8_t> &bitmap)
{
    // Through plain pointers: the tests build unoptimised and convert megapixels.
    std::vector<uint8_t> bgr(bitmap.size() / 4 * 3);
    const uint8_t *pbSrc = bitmap.data();
    uint8_t *pbDst = bgr.data();
    for (size_t i = 0; i < bitmap.size() / 4; i++, pbSrc += 4, pbDst += 3)
    {
        pbDst[0] = pbSrc[0];
        pbDst[1] = pbSrc[1];
        pbDst[2] = pbSrc[2];
    }
    return bgr;
}

} // namespace picturetest
