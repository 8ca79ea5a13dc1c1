// Pixel sizes and pixel copies: same-layout copies are plain memory copies; everything else goes
// row by row through a row of float RGBA.
//
// Linux notes:
// - Written components outside the type's range saturate to it (and NaN writes 0): a float to
//   integer conversion out of range has no defined result here, so the bits that survive are
//   chosen rather than left to the compiler. In range, products are truncated as before.
// - A pixel-store alignment of 1 or less rounds nothing; any larger value rounds to its own
//   multiple, so a state that glPixelStore would have refused cannot divide by zero.
#include "cr_error.h"
#include "cr_gl.h"
#include "cr_mem.h"
#include "cr_pixeldata.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const CRPixelStoreState g_defaultPacking = { 0, 0, 0, 1, 0, 0, 0, 0 };

/** Bytes of one component of the element types; 0 for any other type. */
int componentSizeOrZero(GLenum type)
{
    switch (type)
    {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
            return 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            return 4;
        case GL_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

/** Bytes of one element of type; fatal for types without elements. */
int sizeOfType(GLenum type)
{
    int const cb = componentSizeOrZero(type);
    if (!cb && type != GL_BITMAP)
        crError("Unknown pixel type in crSizeOfType: 0x%x", type);
    return cb;
}

bool isSrgb(GLenum format)
{
    switch (format)
    {
        case GL_SRGB:
        case GL_SRGB8:
        case GL_SRGB_ALPHA:
        case GL_SRGB8_ALPHA8:
        case GL_SLUMINANCE_ALPHA:
        case GL_SLUMINANCE8_ALPHA8:
        case GL_SLUMINANCE:
        case GL_SLUMINANCE8:
            return true;
        default:
            return false;
    }
}

// ---- packed types --------------------------------------------------------------------------

/** One packed type: its size and, for each component in format order, shift and bit count. */
struct PackedLayout
{
    GLenum type;
    int bytes;
    int components;
    int shift[4];
    int bits[4];
};

const PackedLayout g_packedLayouts[] = {
    { GL_UNSIGNED_BYTE_3_3_2, 1, 3, { 5, 2, 0, 0 }, { 3, 3, 2, 0 } },
    { GL_UNSIGNED_BYTE_2_3_3_REV, 1, 3, { 0, 3, 6, 0 }, { 3, 3, 2, 0 } },
    { GL_UNSIGNED_SHORT_5_6_5, 2, 3, { 11, 5, 0, 0 }, { 5, 6, 5, 0 } },
    { GL_UNSIGNED_SHORT_5_6_5_REV, 2, 3, { 0, 5, 11, 0 }, { 5, 6, 5, 0 } },
    { GL_UNSIGNED_SHORT_4_4_4_4, 2, 4, { 12, 8, 4, 0 }, { 4, 4, 4, 4 } },
    { GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 4, { 0, 4, 8, 12 }, { 4, 4, 4, 4 } },
    { GL_UNSIGNED_SHORT_5_5_5_1, 2, 4, { 11, 6, 1, 0 }, { 5, 5, 5, 1 } },
    { GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, 4, { 0, 5, 10, 15 }, { 5, 5, 5, 1 } },
    { GL_UNSIGNED_INT_8_8_8_8, 4, 4, { 24, 16, 8, 0 }, { 8, 8, 8, 8 } },
    { GL_UNSIGNED_INT_8_8_8_8_REV, 4, 4, { 0, 8, 16, 24 }, { 8, 8, 8, 8 } },
    { GL_UNSIGNED_INT_10_10_10_2, 4, 4, { 22, 12, 2, 0 }, { 10, 10, 10, 2 } },
    { GL_UNSIGNED_INT_2_10_10_10_REV, 4, 4, { 0, 10, 20, 30 }, { 10, 10, 10, 2 } },
};

const PackedLayout *findPacked(GLenum type)
{
    for (const PackedLayout &layout : g_packedLayouts)
        if (layout.type == type)
            return &layout;
    return nullptr;
}

uint32_t loadPacked(const uint8_t *p, int bytes)
{
    switch (bytes)
    {
        case 1:
            return *p;
        case 2:
        {
            uint16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        default:
        {
            uint32_t v;
            memcpy(&v, p, 4);
            return v;
        }
    }
}

void storePacked(uint8_t *p, int bytes, uint32_t v)
{
    if (bytes == 1)
        *p = static_cast<uint8_t>(v);
    else if (bytes == 2)
    {
        auto const v16 = static_cast<uint16_t>(v);
        memcpy(p, &v16, 2);
    }
    else
        memcpy(p, &v, 4);
}

// ---- scalar elements -----------------------------------------------------------------------

template <typename T>
T loadAs(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

/** The element at index i of a row of type, unscaled. */
double loadElement(const uint8_t *row, GLenum type, int i)
{
    switch (type)
    {
        case GL_BYTE: return loadAs<int8_t>(row + i);
        case GL_UNSIGNED_BYTE: return row[i];
        case GL_SHORT: return loadAs<int16_t>(row + 2 * i);
        case GL_UNSIGNED_SHORT: return loadAs<uint16_t>(row + 2 * i);
        case GL_INT: return loadAs<int32_t>(row + 4 * i);
        case GL_UNSIGNED_INT: return loadAs<uint32_t>(row + 4 * i);
        case GL_FLOAT: return loadAs<float>(row + 4 * i);
        case GL_DOUBLE: return loadAs<double>(row + 8 * i);
        default: crError("unexpected type in get_row in pixel.c");
    }
}

/** Normalises an element of type to float (GL_SHORT by 2^-15, GL_UNSIGNED_INT by 2^-32). */
float normalise(double v, GLenum type)
{
    switch (type)
    {
        case GL_BYTE: return static_cast<float>(v) * (1.0f / 127.0f);
        case GL_UNSIGNED_BYTE: return static_cast<float>(v) * (1.0f / 255.0f);
        case GL_SHORT: return static_cast<float>(v) * (1.0f / 32768.0f);
        case GL_UNSIGNED_SHORT: return static_cast<float>(v) * (1.0f / 65535.0f);
        case GL_INT: return static_cast<float>(v * (1.0 / 2147483647.0));
        case GL_UNSIGNED_INT: return static_cast<float>(v * (1.0 / 4294967296.0));
        default: return static_cast<float>(v);
    }
}

/** Truncates toward zero into [lo, hi]; NaN gives 0 (see the Linux notes). */
int64_t truncSaturate(double v, double lo, double hi)
{
    if (std::isnan(v))
        return 0;
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return static_cast<int64_t>(v);
}

/** Stores value at index i of a row of type; scaled when scale is set, truncated toward zero. */
void storeElement(uint8_t *row, GLenum type, int i, float value, bool scale)
{
    double const v = value;
    switch (type)
    {
        case GL_BYTE:
        {
            auto const e = static_cast<int8_t>(truncSaturate(scale ? v * 127.0 : v, INT8_MIN, INT8_MAX));
            memcpy(row + i, &e, 1);
            break;
        }
        case GL_UNSIGNED_BYTE:
            row[i] = static_cast<uint8_t>(truncSaturate(scale ? v * 255.0 : v, 0, UINT8_MAX));
            break;
        case GL_SHORT:
        {
            auto const e = static_cast<int16_t>(truncSaturate(scale ? v * 32768.0 : v, INT16_MIN, INT16_MAX));
            memcpy(row + 2 * i, &e, 2);
            break;
        }
        case GL_UNSIGNED_SHORT:
        {
            auto const e = static_cast<uint16_t>(truncSaturate(scale ? v * 65535.0 : v, 0, UINT16_MAX));
            memcpy(row + 2 * i, &e, 2);
            break;
        }
        case GL_INT:
        {
            auto const e = static_cast<int32_t>(truncSaturate(scale ? v * 2147483647.0 : v, INT32_MIN, INT32_MAX));
            memcpy(row + 4 * i, &e, 4);
            break;
        }
        case GL_UNSIGNED_INT:
        {
            auto const e = static_cast<uint32_t>(truncSaturate(scale ? v * 4294967295.0 : v, 0, UINT32_MAX));
            memcpy(row + 4 * i, &e, 4);
            break;
        }
        case GL_FLOAT:
            memcpy(row + 4 * i, &value, 4);
            break;
        case GL_DOUBLE:
            memcpy(row + 8 * i, &v, 8);
            break;
        default:
            crError("unexpected type in put_row in pixel.c");
    }
}

// ---- format descriptions -------------------------------------------------------------------

enum FormatKind
{
    kIndex,         // one unscaled float per pixel
    kDepth,         // one normalised float per pixel
    kSingle,        // one element into one RGBA component, (0, 0, 0, 1) otherwise
    kLuminance,
    kLuminanceAlpha,
    kIntensity,
    kRGB,           // three elements in format order (packed 3-component types too)
    kRGBA,          // four elements in format order (packed 4-component types too)
};

struct FormatInfo
{
    FormatKind kind;
    int component[4];   // RGBA index of the format's n-th element
};

bool describeFormat(GLenum format, FormatInfo *pInfo)
{
    switch (format)
    {
        case GL_COLOR_INDEX:
        case GL_STENCIL_INDEX: *pInfo = { kIndex, { 0 } }; return true;
        case GL_DEPTH_COMPONENT: *pInfo = { kDepth, { 0 } }; return true;
        case GL_RED: *pInfo = { kSingle, { 0 } }; return true;
        case GL_GREEN: *pInfo = { kSingle, { 1 } }; return true;
        case GL_BLUE: *pInfo = { kSingle, { 2 } }; return true;
        case GL_ALPHA: *pInfo = { kSingle, { 3 } }; return true;
        case GL_LUMINANCE:
        case GL_SLUMINANCE:
        case GL_SLUMINANCE8: *pInfo = { kLuminance, { 0 } }; return true;
        case GL_LUMINANCE_ALPHA:
        case GL_SLUMINANCE_ALPHA:
        case GL_SLUMINANCE8_ALPHA8: *pInfo = { kLuminanceAlpha, { 0, 3 } }; return true;
        case GL_INTENSITY: *pInfo = { kIntensity, { 0 } }; return true;
        case GL_RGB:
        case GL_SRGB:
        case GL_SRGB8: *pInfo = { kRGB, { 0, 1, 2 } }; return true;
        case GL_BGR: *pInfo = { kRGB, { 2, 1, 0 } }; return true;
        case GL_RGBA:
        case GL_SRGB_ALPHA:
        case GL_SRGB8_ALPHA8: *pInfo = { kRGBA, { 0, 1, 2, 3 } }; return true;
        case GL_BGRA: *pInfo = { kRGBA, { 2, 1, 0, 3 } }; return true;
        default: return false;
    }
}

/** A packed type that a format of kind accepts, else null. */
const PackedLayout *packedFor(FormatKind kind, GLenum type)
{
    const PackedLayout *layout = findPacked(type);
    if (!layout)
        return nullptr;
    if ((kind == kRGB && layout->components == 3) || (kind == kRGBA && layout->components == 4))
        return layout;
    return nullptr;
}

float srgbToLinear(float c)
{
    if (std::isnan(c))
        return 0.0f;
    if (c <= 0.04045f)
        return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float c)
{
    if (std::isnan(c) || c < 0.0f)
        return 0.0f;
    if (c > 1.0f)
        return 1.0f;
    if (c < 0.0031308f)
        return c * 12.92f;
    return 1.055f * std::pow(c, 0.41666f) - 0.055f;
}

/** Reads width pixels of (format, type) into rgba (four floats a pixel; one for index and depth). */
void getRow(const uint8_t *src, GLenum format, GLenum type, int width, float *rgba)
{
    FormatInfo info;
    if (!describeFormat(format, &info))
        crError("unexpected source format in get_row in pixel.c");

    if (const PackedLayout *layout = findPacked(type))
    {
        layout = packedFor(info.kind, type);
        if (!layout)
            crError("unexpected type in get_row in pixel.c");
        for (int i = 0; i < width; i++)
        {
            uint32_t const v = loadPacked(src + i * layout->bytes, layout->bytes);
            float *px = rgba + 4 * i;
            px[3] = 1.0f;
            for (int c = 0; c < layout->components; c++)
            {
                uint32_t const max = (1u << layout->bits[c]) - 1;
                px[info.component[c]] = static_cast<float>((v >> layout->shift[c]) & max) / static_cast<float>(max);
            }
        }
    }
    else
    {
        // Index values keep their magnitude; every other element is normalised.
        bool const fScale = info.kind != kIndex;
        auto element = [&](int idx) {
            double const v = loadElement(src, type, idx);
            return fScale ? normalise(v, type) : static_cast<float>(v);
        };
        for (int i = 0; i < width; i++)
        {
            float *px = rgba + 4 * i;
            switch (info.kind)
            {
                case kIndex:
                case kDepth:
                    rgba[i] = element(i);
                    break;
                case kSingle:
                    px[0] = px[1] = px[2] = 0.0f;
                    px[3] = 1.0f;
                    px[info.component[0]] = element(i);
                    break;
                case kLuminance:
                    px[0] = px[1] = px[2] = element(i);
                    px[3] = 1.0f;
                    break;
                case kLuminanceAlpha:
                    px[0] = px[1] = px[2] = element(2 * i);
                    px[3] = element(2 * i + 1);
                    break;
                case kIntensity:
                    px[0] = px[1] = px[2] = px[3] = element(i);
                    break;
                case kRGB:
                    for (int c = 0; c < 3; c++)
                        px[info.component[c]] = element(3 * i + c);
                    px[3] = 1.0f;
                    break;
                case kRGBA:
                    for (int c = 0; c < 4; c++)
                        px[info.component[c]] = element(4 * i + c);
                    break;
            }
        }
    }

    if (isSrgb(format))
        for (int i = 0; i < width; i++)
            for (int c = 0; c < 3; c++)
                rgba[4 * i + c] = srgbToLinear(rgba[4 * i + c]);
}

/** Writes width pixels of rgba as (format, type); sRGB formats convert rgba in place first. */
void putRow(uint8_t *dst, GLenum format, GLenum type, int width, float *rgba)
{
    FormatInfo info;
    if (!describeFormat(format, &info))
        crError("unexpected dest type in put_row in pixel.c");

    if (isSrgb(format))
        for (int i = 0; i < width; i++)
            for (int c = 0; c < 3; c++)
                rgba[4 * i + c] = linearToSrgb(rgba[4 * i + c]);

    if (findPacked(type))
    {
        const PackedLayout *layout = packedFor(info.kind, type);
        if (!layout)
            crError("unexpected type in put_row in pixel.c");
        for (int i = 0; i < width; i++)
        {
            const float *px = rgba + 4 * i;
            uint32_t v = 0;
            for (int c = 0; c < layout->components; c++)
            {
                uint32_t const max = (1u << layout->bits[c]) - 1;
                auto const field = static_cast<uint32_t>(truncSaturate(static_cast<double>(px[info.component[c]]) * max, 0, max));
                v |= field << layout->shift[c];
            }
            storePacked(dst + i * layout->bytes, layout->bytes, v);
        }
        return;
    }

    bool const fScale = info.kind != kIndex;
    for (int i = 0; i < width; i++)
    {
        const float *px = rgba + 4 * i;
        switch (info.kind)
        {
            case kIndex:
            case kDepth:
                storeElement(dst, type, i, rgba[i], fScale);
                break;
            case kSingle:
                storeElement(dst, type, i, px[info.component[0]], true);
                break;
            case kLuminance:
            case kIntensity:
                // Luminance is taken as red, unweighted.
                storeElement(dst, type, i, px[0], true);
                break;
            case kLuminanceAlpha:
                storeElement(dst, type, 2 * i, px[0], true);
                storeElement(dst, type, 2 * i + 1, px[3], true);
                break;
            case kRGB:
                for (int c = 0; c < 3; c++)
                    storeElement(dst, type, 3 * i + c, px[info.component[c]], true);
                break;
            case kRGBA:
                for (int c = 0; c < 4; c++)
                    storeElement(dst, type, 4 * i + c, px[info.component[c]], true);
                break;
        }
    }
}

/** Reverses every element of cb bytes of elementSize (2 or 4; other sizes stay as they are). */
void swapElements(uint8_t *p, unsigned int cb, int elementSize)
{
    if (elementSize == 2)
        for (unsigned int off = 0; off + 2 <= cb; off += 2)
            std::swap(p[off], p[off + 1]);
    else if (elementSize == 4)
        for (unsigned int off = 0; off + 4 <= cb; off += 4)
        {
            std::swap(p[off], p[off + 3]);
            std::swap(p[off + 1], p[off + 2]);
        }
}

/** One side of a 2D copy: where its first pixel is and how far apart its rows are. */
struct Side
{
    uintptr_t address;
    int bytesPerPixel;
    unsigned int bytesPerRow;
    unsigned int stride;
};

/** crPixelSize, except that GL_DOUBLE pixels, which the copy accepts, have their real size. */
int copyPixelSize(GLenum format, GLenum type)
{
    if (type == GL_DOUBLE)
        return 2 * crPixelSize(format, GL_FLOAT);
    return crPixelSize(format, type);
}

Side describeSide(uintptr_t address, GLenum format, GLenum type, int width, const CRPixelStoreState *packing)
{
    Side side;
    side.address = address;
    // GL_DOUBLE rows need their real size: with crPixelSize's 0 every row would be read from
    // (or written to) the first one.
    side.bytesPerPixel = copyPixelSize(format, type);
    side.bytesPerRow = static_cast<unsigned int>(width * side.bytesPerPixel);
    side.stride = packing->rowLength > 0 ? static_cast<unsigned int>(packing->rowLength * side.bytesPerPixel)
                                         : side.bytesPerRow;
    if (packing->alignment > 1)
    {
        // The data address itself is aligned too, not only the stride.
        auto const a = static_cast<unsigned int>(packing->alignment);
        side.address = (side.address + a - 1) / a * a;
        side.stride = (side.stride + a - 1) / a * a;
    }
    return side;
}

void applySkips(Side *side, const CRPixelStoreState *packing)
{
    side->address += static_cast<uintptr_t>(static_cast<intptr_t>(side->stride) * packing->skipRows
                                            + static_cast<intptr_t>(side->bytesPerPixel) * packing->skipPixels);
}

unsigned int bitmapRowBytes(int width)
{
    return static_cast<unsigned int>((width + 7) / 8);
}

} // namespace

extern "C" int crComponentSize(GLenum type)
{
    return type == GL_BITMAP ? 0 : componentSizeOrZero(type);
}

extern "C" int crPixelSize(GLenum format, GLenum type)
{
    if (const PackedLayout *layout = findPacked(type))
        return layout->bytes;
    int cbElement;
    switch (type)
    {
        case GL_UNSIGNED_INT_24_8:
            return 4;
        case GL_BITMAP:
            return 0;
        case GL_BYTE:
        case GL_UNSIGNED_BYTE:
            cbElement = 1;
            break;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
            cbElement = 2;
            break;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            cbElement = 4;
            break;
        default:
            crWarning("Unknown pixel type in crPixelSize: type:0x%x(fmt:0x%x)", type, format);
            return 0;
    }
    switch (format)
    {
        case GL_COLOR_INDEX:
        case GL_STENCIL_INDEX:
        case GL_DEPTH_COMPONENT:
        case GL_RED:
        case GL_GREEN:
        case GL_BLUE:
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_INTENSITY:
        case GL_SLUMINANCE:
        case GL_SLUMINANCE8:
            return cbElement;
        case GL_LUMINANCE_ALPHA:
        case GL_SLUMINANCE_ALPHA:
        case GL_SLUMINANCE8_ALPHA8:
            return 2 * cbElement;
        case GL_RGB:
        case GL_BGR:
        case GL_SRGB:
        case GL_SRGB8:
            return 3 * cbElement;
        case GL_RGBA:
        case GL_BGRA:
        case GL_SRGB_ALPHA:
        case GL_SRGB8_ALPHA8:
        case GL_ABGR_EXT:
            return 4 * cbElement;
        default:
            crWarning("Unknown pixel format in crPixelSize: type:0x%x(fmt:0x%x)", type, format);
            return 0;
    }
}

extern "C" unsigned int crImageSize(GLenum format, GLenum type, int width, int height)
{
    if (type == GL_BITMAP)
        return bitmapRowBytes(width) * static_cast<unsigned int>(height);
    auto const cb = static_cast<unsigned int>(crPixelSize(format, type) * width * height);
    // Depth replies may carry any of the wider forms: leave room for them.
    if (format == GL_DEPTH_COMPONENT && type != GL_FLOAT)
        return 4 * cb;
    return cb;
}

extern "C" unsigned int crTextureSize(GLenum format, GLenum type, int width, int height, int depth)
{
    if (type == GL_BITMAP)
        return bitmapRowBytes(width) * static_cast<unsigned int>(height * depth);
    return static_cast<unsigned int>(crPixelSize(format, type) * width * height * depth);
}

extern "C" void crPixelCopy2D(int width, int height,
                              void *dstPtr, GLenum dstFormat, GLenum dstType, const CRPixelStoreState *dstPacking,
                              const void *srcPtr, GLenum srcFormat, GLenum srcType, const CRPixelStoreState *srcPacking)
{
    if (!srcPacking)
        srcPacking = &g_defaultPacking;
    if (!dstPacking)
        dstPacking = &g_defaultPacking;

    if (srcType == GL_BITMAP)
    {
        CRASSERT(dstType == GL_BITMAP);
        // Bitmap rows are copied as whole bytes: skips, alignment and bit order do not apply.
        unsigned int const cbRow = bitmapRowBytes(width);
        unsigned int const cbSrcStride = srcPacking->rowLength > 0 ? bitmapRowBytes(srcPacking->rowLength) : cbRow;
        auto *pbDst = static_cast<uint8_t *>(dstPtr);
        auto *pbSrc = static_cast<const uint8_t *>(srcPtr);
        for (int y = 0; y < height; y++)
        {
            crMemcpy(pbDst, pbSrc, cbRow);
            pbDst += cbRow;
            pbSrc += cbSrcStride;
        }
        return;
    }
    CRASSERT(dstType != GL_BITMAP);

    Side src = describeSide(reinterpret_cast<uintptr_t>(srcPtr), srcFormat, srcType, width, srcPacking);
    Side dst = describeSide(reinterpret_cast<uintptr_t>(dstPtr), dstFormat, dstType, width, dstPacking);
    if (srcPacking->lsbFirst || dstPacking->lsbFirst)
        crError("Sorry, no lsbfirst for you");
    applySkips(&src, srcPacking);
    applySkips(&dst, dstPacking);

    if (srcFormat == dstFormat && srcType == dstType)
    {
        CRASSERT(src.bytesPerRow == dst.bytesPerRow);
        auto *pbSrc = reinterpret_cast<const uint8_t *>(src.address);
        auto *pbDst = reinterpret_cast<uint8_t *>(dst.address);
        if (src.stride == src.bytesPerRow && dst.stride == dst.bytesPerRow)
        {
            crMemcpy(pbDst, pbSrc, src.bytesPerRow * static_cast<unsigned int>(height));
            return;
        }
        for (int y = 0; y < height; y++)
        {
            crMemcpy(pbDst, pbSrc, src.bytesPerRow);
            pbSrc += src.stride;
            pbDst += dst.stride;
        }
        return;
    }

    // One float row and, for a byte-swapped source, one scratch row for the whole copy.
    auto *rgba = static_cast<float *>(crCalloc(static_cast<unsigned int>(width) * 4 * sizeof(float)));
    crDebug("Converting texture format");
    uint8_t *pbScratch = nullptr;
    int cbSrcElement = 0;
    if (srcPacking->swapBytes)
    {
        cbSrcElement = sizeOfType(srcType);
        pbScratch = static_cast<uint8_t *>(crAlloc(src.bytesPerRow));
    }
    int const cbDstElement = dstPacking->swapBytes ? sizeOfType(dstType) : 0;

    auto *pbSrc = reinterpret_cast<const uint8_t *>(src.address);
    auto *pbDst = reinterpret_cast<uint8_t *>(dst.address);
    for (int y = 0; y < height; y++)
    {
        const uint8_t *pbIn = pbSrc;
        if (pbScratch)
        {
            crMemcpy(pbScratch, pbSrc, src.bytesPerRow);
            swapElements(pbScratch, src.bytesPerRow, cbSrcElement);
            pbIn = pbScratch;
        }
        getRow(pbIn, srcFormat, srcType, width, rgba);
        putRow(pbDst, dstFormat, dstType, width, rgba);
        if (cbDstElement)
            swapElements(pbDst, dst.bytesPerRow, cbDstElement);
        pbSrc += src.stride;
        pbDst += dst.stride;
    }
    crFree(pbScratch);
    crFree(rgba);
}

extern "C" void crPixelCopy1D(void *dstPtr, GLenum dstFormat, GLenum dstType,
                              const void *srcPtr, GLenum srcFormat, GLenum srcType,
                              int width, const CRPixelStoreState *srcPacking)
{
    crPixelCopy2D(width, 1, dstPtr, dstFormat, dstType, nullptr, srcPtr, srcFormat, srcType, srcPacking);
}

extern "C" void crPixelCopy3D(int width, int height, int depth,
                              void *dstPtr, GLenum dstFormat, GLenum dstType, const CRPixelStoreState *dstPacking,
                              const void *srcPtr, GLenum srcFormat, GLenum srcType, const CRPixelStoreState *srcPacking)
{
    (void)dstPacking;
    (void)srcPacking;
    crWarning("crPixelCopy3D:  simply crMemcpy'ing from srcPtr to dstPtr");
    if (dstFormat != srcFormat)
        crWarning("crPixelCopy3D: formats don't match!");
    if (dstType != srcType)
        crWarning("crPixelCopy3D: formats don't match!");

    auto sizeOf = [&](GLenum format, GLenum type) {
        if (type == GL_BITMAP)
            return static_cast<unsigned int>(height) * bitmapRowBytes(width) * static_cast<unsigned int>(depth);
        return static_cast<unsigned int>(width * crPixelSize(format, type) * height * depth);
    };
    unsigned int const cbSrc = sizeOf(srcFormat, srcType);
    unsigned int const cbDst = sizeOf(dstFormat, dstType);
    crMemcpy(dstPtr, srcPtr, cbSrc < cbDst ? cbSrc : cbDst);
}

extern "C" void crBitmapCopy(int width, int height, unsigned char *dstPtr, const unsigned char *srcPtr,
                             const CRPixelStoreState *unpack)
{
    unsigned int const cbDstRow = bitmapRowBytes(width);
    if (!unpack->lsbFirst && (unpack->rowLength == 0 || unpack->rowLength == width)
        && unpack->skipRows == 0 && unpack->skipPixels == 0 && unpack->alignment == 1)
    {
        crMemcpy(dstPtr, srcPtr, cbDstRow * static_cast<unsigned int>(height));
        return;
    }

    int const n = unpack->rowLength > 0 ? unpack->rowLength : width;
    int cbSrcRow;
    switch (unpack->alignment)
    {
        case 1: cbSrcRow = (n + 7) / 8; break;
        case 2: cbSrcRow = ((n + 15) / 8) & ~1; break;
        case 4: cbSrcRow = ((n + 31) / 8) & ~3; break;
        case 8: cbSrcRow = ((n + 63) / 8) & ~7; break;
        default: crError("Invalid unpack alignment in crBitmapCopy");
    }

    const unsigned char *pbSrcRow = srcPtr + static_cast<ptrdiff_t>(unpack->skipRows) * cbSrcRow;
    for (int y = 0; y < height; y++)
    {
        unsigned char *pbDstRow = dstPtr + static_cast<size_t>(y) * cbDstRow;
        crMemZero(pbDstRow, cbDstRow);
        for (int j = 0; j < width; j++)
        {
            int const b = j + unpack->skipPixels;
            unsigned int const mask = unpack->lsbFirst ? 1u << (b % 8) : 0x80u >> (b % 8);
            if (pbSrcRow[b / 8] & mask)
                pbDstRow[j / 8] |= static_cast<unsigned char>(0x80u >> (j % 8));
        }
        pbSrcRow += cbSrcRow;
    }
}

extern "C" void crDumpNamedTGA(const char *filename, int width, int height, const void *data)
{
    FILE *pFile = fopen(filename, "wb");
    if (!pFile)
        crError("can't create %s!", filename);
    uint8_t header[18] = {};
    header[2] = 2;      // uncompressed true colour
    header[12] = static_cast<uint8_t>(width & 0xFF);
    header[13] = static_cast<uint8_t>((width >> 8) & 0xFF);
    header[14] = static_cast<uint8_t>(height & 0xFF);
    header[15] = static_cast<uint8_t>((height >> 8) & 0xFF);
    header[16] = 32;    // bits per pixel
    header[17] = 8;     // 8 attribute bits
    size_t const cPixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool const fWritten = fwrite(header, 1, sizeof(header), pFile) == sizeof(header)
                          && fwrite(data, 4, cPixels, pFile) == cPixels;
    if (fclose(pFile) != 0 || !fWritten)
        crWarning("can't write %s!", filename);
}

extern "C" void crDumpTGA(int width, int height, const void *data)
{
    // Unsynchronised: two threads dumping at once may reuse a number.
    static int s_counter = 0;
    if (!width || !height)
        return;
    char szName[64];
    snprintf(szName, sizeof(szName), "tex%i.tga", s_counter++);
    crDumpNamedTGA(szName, width, height, data);
}
