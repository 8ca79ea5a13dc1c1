// The pixel formats of overlay surfaces (RGB by bit count and masks, or a FOURCC video format)
// with what GL needs to upload them, and the colour key of a surface.
#pragma once

#include <cstdint>

/** One colour channel of a format: the run of mask bits, its range, shift and width. */
struct QuilVHWAColorChannel
{
    uint32_t mask = 0;
    uint32_t range = 0;
    uint32_t shift = 32;
    uint32_t width = 0;

    QuilVHWAColorChannel() = default;
    /** From a mask: its lowest run of set bits (higher, separate bits are dropped). */
    explicit QuilVHWAColorChannel(uint32_t fMask) noexcept;
    /** The channel of a pixel value as a fraction of its range. */
    float colorf(uint32_t uPixel) const noexcept
    {
        return range ? float((uPixel & mask) >> shift) / float(range) : 0.0f;
    }
};

struct QuilVHWAPixelFormat
{
    uint32_t internalFormat = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t fourcc = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t bitsPerPixelTex = 0;
    uint32_t widthCompression = 1;
    uint32_t heightCompression = 1;
    QuilVHWAColorChannel r, g, b, a;

    QuilVHWAPixelFormat() = default;
    /** An RGB format of the bit count and masks (1 and 8 bits ignore the masks). */
    QuilVHWAPixelFormat(uint32_t cBits, uint32_t fRedMask, uint32_t fGreenMask, uint32_t fBlueMask) noexcept;
    /** A FOURCC format; invalid for an unknown code. */
    explicit QuilVHWAPixelFormat(uint32_t uFourcc) noexcept;

    bool isValid() const noexcept { return bitsPerPixel != 0; }
    /** Bytes per line of w pixels: rounded up to 8 for YV12, else to 4. */
    uint32_t pitch(uint32_t cWidth) const noexcept;
};

/** A colour key; drawing uses the lower value. */
struct QuilVHWAKeyRange
{
    uint32_t upper = 0;
    uint32_t lower = 0;

    bool operator==(const QuilVHWAKeyRange &other) const noexcept = default;
};
