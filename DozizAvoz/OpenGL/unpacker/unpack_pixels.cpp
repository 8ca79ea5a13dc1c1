// Decoders of the pixel-transfer packets: DrawPixels and Bitmap with their images, the
// ReadPixels request with its pack parameters, ZPixCR and GetTexImage.
#include "unpack_core.h"

namespace {

using crunpack::asInt;
using crunpack::Reader;

// Six 32-bit fields follow the length word, so the fixed part is 4 + 6 x 4 = 28 bytes and the
// image lies behind it. A return of 0 refuses the packet; any other value is the number of bytes
// it took.
template <class I>
uint32_t decodeDrawPixels(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 28);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    GLint const width = r.i32();
    GLint const height = r.i32();
    GLenum const format = r.u32();
    GLenum const type = r.u32();
    bool const fNoImage = r.u32() != 0;
    uint32_t const word = r.u32();
    bool fBad = false;
    // With the flag set, the word itself becomes the pixels argument as an offset and no image
    // bytes are looked at. Otherwise the image starts at r.p, just past the six fields, and has
    // the cb - 28 bytes behind them to lie in.
    const void *pixels = fNoImage ? crunpack::offsetPointer(word)
                                  : crunpack::imageArgument(r.p, cb - 28,
                                                            crunpack::replayImageBytes(format, type, width, height, 1),
                                                            fBad);
    if (fBad)
        return 0;
    // An empty table entry skips the call but still consumes the packet, so it is not mistaken for
    // a refused one.
    if (t.DrawPixels)
        t.DrawPixels(width, height, format, type, pixels);
    return cb;
}

// Eight 32-bit fields follow the length word, so the image starts at byte 4 + 8 x 4 = 36. The
// packet names no format or type; the image size is worked out as GL_COLOR_INDEX with GL_BITMAP.
template <class I>
uint32_t decodeBitmap(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 36);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    GLint const width = r.i32();
    GLint const height = r.i32();
    GLfloat const xorig = r.f32();
    GLfloat const yorig = r.f32();
    GLfloat const xmove = r.f32();
    GLfloat const ymove = r.f32();
    bool const fNoImage = r.u32() != 0;
    uint32_t const word = r.u32();
    bool fBad = false;
    const void *bitmap = fNoImage ? crunpack::offsetPointer(word)
                                  : crunpack::imageArgument(r.p, cb - 36,
                                                            crunpack::replayImageBytes(GL_COLOR_INDEX, GL_BITMAP, width,
                                                                                       height, 1),
                                                            fBad);
    if (fBad)
        return 0;
    if (t.Bitmap)
        t.Bitmap(width, height, xorig, yorig, xmove, ymove, static_cast<const GLubyte *>(bitmap));
    return cb;
}

/** Fixed 56 bytes without a length word. */
template <class I>
uint32_t decodeReadPixels(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    if (cbLeft < 56)
        return 0;
    Reader<I> r{ data };
    // Twelve words take 48 bytes and the pointer read after them takes 8, which makes up the 56.
    GLint v[12];
    for (GLint &value : v)
        value = r.i32();
    if (t.ReadPixels)
        t.ReadPixels(v[0], v[1], v[2], v[3], static_cast<GLenum>(v[4]), static_cast<GLenum>(v[5]), v[6], v[7], v[8],
                     v[9], v[10], v[11], r.ptr());
    return 56;
}

template <class I>
uint32_t decodeZPix(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 40);
    if (!cb)
        return 0;
    Reader<I> r{ data + 8 };
    uint32_t f[6];
    for (uint32_t &field : f)
        field = r.u32();
    uint32_t const length = r.u32();
    // The sum is made in 64 bits, so a length near UINT32_MAX cannot wrap round and pass. The
    // payload starts at byte 36, after seven words read from byte 8.
    if (uint64_t(length) + 40 > cb)
        return 0;
    if (t.ZPixCR)
        t.ZPixCR(asInt(f[0]), asInt(f[1]), f[2], f[3], f[4], asInt(f[5]), asInt(length), r.p);
    return cb;
}

template <class I>
uint32_t decodeGetTexImage(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    if (!crunpack::fixedLength<I>(data, cbLeft, 40))
        return 0;
    Reader<I> r{ data + 8 };
    GLenum const target = r.u32();
    GLint const level = r.i32();
    GLenum const format = r.u32();
    GLenum const type = r.u32();
    // Read into a local first: the evaluation order of call arguments is unspecified, so two
    // r.ptr() calls in one list could exchange the two pointers.
    uint64_t const pixels = r.ptr();
    if (t.GetTexImage)
        t.GetTexImage(target, level, format, type, pixels, r.ptr());
    return 40;
}

constexpr crunpack::CoreDecoder s_aPixelDecoders[] = {
    CR_UNPACK_MAIN(CR_DRAWPIXELS_OPCODE, decodeDrawPixels),
    CR_UNPACK_MAIN(CR_BITMAP_OPCODE, decodeBitmap),
    CR_UNPACK_MAIN(CR_READPIXELS_OPCODE, decodeReadPixels),
    CR_UNPACK_EXTENDED(CR_ZPIXCR_SUBOPCODE, decodeZPix),
    CR_UNPACK_EXTENDED(CR_GETTEXIMAGE_SUBOPCODE, decodeGetTexImage),
};

} // namespace

// The span takes its length from the array, so a new row above needs no count changed here.
const std::span<const crunpack::CoreDecoder> crunpack::g_pixelDecoders = s_aPixelDecoders;
