// Decoders of the texture packets: images (whose byte-swapped forms have shorter headers),
// compressed images, parameters, name lists and the two queries.
#include "unpack_core.h"

#include <string.h>

namespace {

using crunpack::Reader;

// Marks a dimension that a call does not have. It cannot be mistaken for an index, since a packet
// has at most ten fields.
constexpr uint8_t kNoField = 0xFF;

/** Where an image call keeps its dimensions, format and type among its header fields. */
struct TexImageLayout
{
    // The count of 32-bit fields between the length word and the flag. It must not exceed 10, the
    // size of ImagePacket::f.
    uint8_t cFields;
    uint8_t iWidth, iHeight, iDepth, iFormat, iType;
    // Sub-image packets lose their no-image flag in the byte-swapped form and never carry a name
    // in place of pixels.
    bool fSubImage;
};

// The numbers follow the order of the GL call's arguments. For the 2D image these are target 0,
// level 1, internal format 2, width 3, height 4, border 5, format 6 and type 7, eight fields in
// all.
constexpr TexImageLayout kTexImage1DLayout = { 7, 3, kNoField, kNoField, 5, 6, false };
constexpr TexImageLayout kTexImage2DLayout = { 8, 3, 4, kNoField, 6, 7, false };
constexpr TexImageLayout kTexImage3DLayout = { 9, 3, 4, 5, 7, 8, false };
// The offsets stand before the sizes in sub-image calls, one per dimension, so the width moves
// from index 3 to 4 to 5 as dimensions are added. There is no border field.
constexpr TexImageLayout kTexSubImage1DLayout = { 6, 3, kNoField, kNoField, 4, 5, true };
constexpr TexImageLayout kTexSubImage2DLayout = { 8, 4, 5, kNoField, 6, 7, true };
constexpr TexImageLayout kTexSubImage3DLayout = { 10, 5, 6, 7, 8, 9, true };

// Filled by readTexImage or readCompressed and then spread over the arguments of the entry. When
// those return 0 its contents must not be used, as they may be partly or wholly unset.
struct ImagePacket
{
    // Raw words in packet order. Only as many as the call has fields are written; the rest stay
    // uninitialized.
    uint32_t f[10];
    // Either a place in the packet or what offsetPointer makes of the pixel word, so it must not
    // be kept longer than the packet.
    const void *pixels;

    /** Field k as the entry takes it: a GL enum (e) or a signed value (i). */
    GLenum e(int k) const { return f[k]; }
    // The same 32 bits seen as signed, which lets negative offsets and sizes reach the entry
    // unchanged.
    GLint i(int k) const { return static_cast<GLint>(f[k]); }
};

/**
 * The common part of an image packet: its fields, then, as the byte order has them, the
 * no-image flag and the pixel word, then the image. Returns the packet's length, 0 when bad.
 */
template <class I>
uint32_t readTexImage(const TexImageLayout &layout, const unsigned char *data, uint64_t cbLeft, ImagePacket &out)
{
    // The plain form has both flag and word. The swapped form has no word, and has the flag for
    // full images but not for sub-images.
    bool const fFlag = !I::kSwap || !layout.fSubImage;
    bool const fWord = !I::kSwap;
    // For a 2D image this gives 4 + 32 + 4 + 4 = 44 bytes plain and 40 swapped; for a 2D
    // sub-image, 44 plain and 36 swapped.
    uint32_t const cbHeader = 4 + 4 * layout.cFields + (fFlag ? 4 : 0) + (fWord ? 4 : 0);
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    for (uint8_t i = 0; i < layout.cFields; i++)
        out.f[i] = r.u32();
    // The test of fFlag comes first so that nothing is read when the packet has no flag; otherwise
    // the reader would swallow the first four bytes of the image. The word follows the flag, so
    // this order matters too.
    bool const fNoImage = fFlag && r.u32() != 0;
    uint32_t const word = fWord ? r.u32() : 0;
    if (fNoImage)
    {
        // No image bytes are looked for here. The swapped form has no word, so its offset is 0.
        out.pixels = crunpack::offsetPointer(word);
        return cb;
    }

    // What is left behind the header. It cannot wrap, because cbHeader was the minimum length
    // asked for above.
    uint64_t const cbAvailable = cb - cbHeader;
    GLenum const type = out.f[layout.iType];
    // Types 0 and 1 are not pixel types here but say that a name stands in the image's place. This
    // holds for 3D images in both byte orders and for 2D images in the plain one; 1D images and
    // sub-images always take the ordinary path.
    bool const fNamedForm = !layout.fSubImage && (type == 0 || type == 1)
                            && (layout.iDepth != kNoField || (layout.iHeight != kNoField && !I::kSwap));
    if (fNamedForm)
    {
        // A name, which must end inside the packet, and for type 1 the RGB pixels behind it.
        out.pixels = memchr(r.p, 0, cbAvailable) ? r.p : nullptr;
        return out.pixels ? cb : 0;
    }
    // A missing dimension counts as 1, so a 1D image of width 64 is measured as 64 x 1 x 1.
    auto const field = [&](uint8_t i) { return i == kNoField ? 1 : static_cast<GLint>(out.f[i]); };
    uint64_t const cbImage = crunpack::replayImageBytes(out.f[layout.iFormat], type, field(layout.iWidth),
                                                        field(layout.iHeight), field(layout.iDepth));
    // The verdict comes back in fBad and not in the pointer, so a packet is refused by its length
    // being 0, whatever pixels holds.
    bool fBad = false;
    out.pixels = crunpack::imageArgument(r.p, cbAvailable, cbImage, fBad);
    return fBad ? 0 : cb;
}

// The image decoders share one pattern: the layout tells readTexImage where to look, and the
// indexes in the call follow the packet's field order. A missing entry skips the call but still
// returns the length.
template <class I>
uint32_t decodeTexImage1D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexImage1DLayout, data, cbLeft, p);
    if (cb && t.TexImage1D)
        t.TexImage1D(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.e(5), p.e(6), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeTexImage2D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexImage2DLayout, data, cbLeft, p);
    if (cb && t.TexImage2D)
        t.TexImage2D(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.e(6), p.e(7), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeTexImage3D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexImage3DLayout, data, cbLeft, p);
    if (cb && t.TexImage3D)
        t.TexImage3D(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.i(6), p.e(7), p.e(8), p.pixels);
    return cb;
}

// The packet is laid out like that of the plain 3D image, so the layout is shared. The difference
// is in the call: this entry takes the internal format as an enum, the other as a signed value.
template <class I>
uint32_t decodeTexImage3DEXT(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexImage3DLayout, data, cbLeft, p);
    if (cb && t.TexImage3DEXT)
        t.TexImage3DEXT(p.e(0), p.i(1), p.e(2), p.i(3), p.i(4), p.i(5), p.i(6), p.e(7), p.e(8), p.pixels);
    return cb;
}

// From here on the third field is an offset and is passed as signed.
template <class I>
uint32_t decodeTexSubImage1D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexSubImage1DLayout, data, cbLeft, p);
    if (cb && t.TexSubImage1D)
        t.TexSubImage1D(p.e(0), p.i(1), p.i(2), p.i(3), p.e(4), p.e(5), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeTexSubImage2D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexSubImage2DLayout, data, cbLeft, p);
    if (cb && t.TexSubImage2D)
        t.TexSubImage2D(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.e(6), p.e(7), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeTexSubImage3D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readTexImage<I>(kTexSubImage3DLayout, data, cbLeft, p);
    if (cb && t.TexSubImage3D)
        t.TexSubImage3D(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.i(6), p.i(7), p.e(8), p.e(9), p.pixels);
    return cb;
}

/**
 * A compressed-image packet: sub-opcode, cFields fields ending with imageSize, the no-image
 * flag, the data word (plain form only) and the data.
 */
template <class I>
uint32_t readCompressed(uint8_t cFields, const unsigned char *data, uint64_t cbLeft, ImagePacket &out)
{
    // For a 2D image with its 7 fields this is 8 + 28 + 4 + 4 = 44 bytes plain and 40 swapped.
    // Unlike the sub-images above, compressed ones keep the flag in both byte orders.
    uint32_t const cbHeader = 8 + 4 * cFields + 4 + (I::kSwap ? 0 : 4);
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ data + 8 };
    // cFields must be between 1 and 10: the fields go into the ten-word array, and the last one is
    // read back as the image size.
    for (uint8_t k = 0; k < cFields; k++)
        out.f[k] = r.u32();
    bool const fNoImage = r.u32() != 0;
    uint32_t const word = I::kSwap ? 0 : r.u32();
    GLint const imageSize = static_cast<GLint>(out.f[cFields - 1]);
    bool fBad = false;
    // A negative imageSize counts as zero bytes when the data is measured, but the field itself is
    // untouched, so the entry still receives the negative value.
    out.pixels = fNoImage ? crunpack::offsetPointer(word)
                          : crunpack::imageArgument(r.p, cb - cbHeader, imageSize > 0 ? imageSize : 0, fBad);
    return fBad ? 0 : cb;
}

// The count passed to readCompressed must equal the number of arguments before the pixels, with
// imageSize last; one too few would take the size from the wrong field and the flag from the size.
template <class I>
uint32_t decodeCompressedTexImage1D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(6, data, cbLeft, p);
    if (cb && t.CompressedTexImage1DARB)
        t.CompressedTexImage1DARB(p.e(0), p.i(1), p.e(2), p.i(3), p.i(4), p.i(5), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeCompressedTexImage2D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(7, data, cbLeft, p);
    if (cb && t.CompressedTexImage2DARB)
        t.CompressedTexImage2DARB(p.e(0), p.i(1), p.e(2), p.i(3), p.i(4), p.i(5), p.i(6), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeCompressedTexImage3D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(8, data, cbLeft, p);
    if (cb && t.CompressedTexImage3DARB)
        t.CompressedTexImage3DARB(p.e(0), p.i(1), p.e(2), p.i(3), p.i(4), p.i(5), p.i(6), p.i(7), p.pixels);
    return cb;
}

// Six fields as in the full 1D image, but an offset takes the third place and the format the
// fifth, hence the different signed and enum picks.
template <class I>
uint32_t decodeCompressedTexSubImage1D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(6, data, cbLeft, p);
    if (cb && t.CompressedTexSubImage1DARB)
        t.CompressedTexSubImage1DARB(p.e(0), p.i(1), p.i(2), p.i(3), p.e(4), p.i(5), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeCompressedTexSubImage2D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(8, data, cbLeft, p);
    if (cb && t.CompressedTexSubImage2DARB)
        t.CompressedTexSubImage2DARB(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.e(6), p.i(7), p.pixels);
    return cb;
}

template <class I>
uint32_t decodeCompressedTexSubImage3D(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    ImagePacket p;
    uint32_t const cb = readCompressed<I>(10, data, cbLeft, p);
    if (cb && t.CompressedTexSubImage3DARB)
        t.CompressedTexSubImage3DARB(p.e(0), p.i(1), p.i(2), p.i(3), p.i(4), p.i(5), p.i(6),
                                     p.i(7), p.e(8), p.i(9), p.pixels);
    return cb;
}

/**
 * A parameter packet (length, target, pname, one to four values of T) and its entry; the
 * entry gets four values, the ones the packet does not carry zero.
 */
template <class I, class T>
uint32_t decodeTexParameterPacket(const unsigned char *data, uint64_t cbLeft,
                                  void (*entry)(GLenum, GLenum, const T *))
{
    // The 12 bytes are length, target and pname. The minimum asks for one whole value, so the
    // subtractions below cannot wrap.
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 12 + sizeof(T));
    // The size of T decides the count: 28 bytes are four floats, while doubles need 44 for four. A
    // length of 24 is three floats but leaves half a double over, and is refused for those.
    if (!cb || (cb - 12) % sizeof(T) || (cb - 12) / sizeof(T) > 4)
        return 0;
    if (entry)
    {
        // The values are copied because the doubles of a packet start at byte 12, which need not
        // suit their alignment, and because the entry is to see four of them.
        std::vector<T> const values = crunpack::readValues<I, T>(data + 12, (cb - 12) / sizeof(T), 4);
        entry(I::u32(data + 4), I::u32(data + 8), values.data());
    }
    return cb;
}

template <class I>
uint32_t decodeTexEnvfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexEnvfv);
}

template <class I>
uint32_t decodeTexEnviv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexEnviv);
}

// The one parameter packet with doubles; T follows from the entry's type, so the length rules
// change with it.
template <class I>
uint32_t decodeTexGendv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexGendv);
}

template <class I>
uint32_t decodeTexGenfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexGenfv);
}

template <class I>
uint32_t decodeTexGeniv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexGeniv);
}

template <class I>
uint32_t decodeTexParameterfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexParameterfv);
}

template <class I>
uint32_t decodeTexParameteriv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTexParameterPacket<I>(data, cbLeft, t.TexParameteriv);
}

/** n names, or n names and n priorities, behind the length word. */
template <class I>
uint32_t decodeTextureNames(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t, bool fPriorities)
{
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 8);
    if (!cb)
        return 0;
    uint32_t const n = I::u32(data + 4);
    // The sum is made in 64 bits: 0x20000000 names at 8 bytes each would wrap to 0 in 32 and pass.
    // Three names need 20 bytes, or 32 with priorities. Extra bytes behind them are accepted, and
    // n may be 0. The INT32_MAX limit keeps the cast to GLsizei from going negative.
    if (n > INT32_MAX || 8 + uint64_t(n) * (fPriorities ? 8 : 4) > cb)
        return 0;
    std::vector<GLuint> const names = crunpack::readValues<I, GLuint>(data + 8, n);
    if (!fPriorities && t.DeleteTextures)
        t.DeleteTextures(static_cast<GLsizei>(n), names.data());
    else if (fPriorities && t.PrioritizeTextures)
        t.PrioritizeTextures(static_cast<GLsizei>(n), names.data(),
                             crunpack::readValues<I, GLfloat>(data + 8 + 4 * size_t(n), n).data());
    return cb;
}

template <class I>
uint32_t decodeDeleteTextures(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTextureNames<I>(data, cbLeft, t, false);
}

template <class I>
uint32_t decodePrioritizeTextures(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeTextureNames<I>(data, cbLeft, t, true);
}

/** The byte-swapped packet carries the result pointer too. */
template <class I>
uint32_t decodeAreTexturesResident(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // Two 8-byte pointers in the plain form, three in the swapped one.
    uint32_t const cbPointers = I::kSwap ? 24 : 16;
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 12 + cbPointers);
    if (!cb)
        return 0;
    uint32_t const n = I::u32(data + 8);
    // Here the length must match exactly, since the place of the pointers depends on n. Two names
    // give 12 + 8 + 16 = 36 bytes plain and 44 swapped.
    if (n > INT32_MAX || 12 + 4 * uint64_t(n) + cbPointers != cb)
        return 0;
    std::vector<GLuint> const names = crunpack::readValues<I, GLuint>(data + 12, n);
    Reader<I> r{ data + 12 + 4 * size_t(n) };
    // These statements must keep the packet's order, as each ptr() moves the reader on; the result
    // pointer lies between the other two. They are passed on as 64-bit numbers and not followed
    // here.
    uint64_t const residences = r.ptr();
    uint64_t const result = I::kSwap ? r.ptr() : 0;
    uint64_t const writeback = r.ptr();
    if (t.AreTexturesResident)
        t.AreTexturesResident(static_cast<GLsizei>(n), names.data(), residences, result, writeback);
    return cb;
}

template <class I>
uint32_t decodeGetCompressedTexImage(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // Length and sub-opcode, target and level, then two 8-byte pointers: 8 + 8 + 16 = 32.
    if (!crunpack::fixedLength<I>(data, cbLeft, 32))
        return 0;
    Reader<I> r{ data + 8 };
    GLenum const target = r.u32();
    GLint const level = r.i32();
    // Read in a statement of its own because the order in which call arguments are evaluated is
    // not fixed; with two ptr() calls in the list below, the pointers could change places.
    uint64_t const img = r.ptr();
    if (t.GetCompressedTexImageARB)
        t.GetCompressedTexImageARB(target, level, img, r.ptr());
    return 32;
}

// Main or extended must match the header its decoder skips: the compressed images and the two
// queries expect a sub-opcode at byte 4, the others have their first field there.
constexpr crunpack::CoreDecoder s_aTextureDecoders[] = {
    CR_UNPACK_MAIN(CR_TEXIMAGE1D_OPCODE, decodeTexImage1D),
    CR_UNPACK_MAIN(CR_TEXIMAGE2D_OPCODE, decodeTexImage2D),
    CR_UNPACK_MAIN(CR_TEXIMAGE3D_OPCODE, decodeTexImage3D),
    CR_UNPACK_MAIN(CR_TEXIMAGE3DEXT_OPCODE, decodeTexImage3DEXT),
    CR_UNPACK_MAIN(CR_TEXSUBIMAGE1D_OPCODE, decodeTexSubImage1D),
    CR_UNPACK_MAIN(CR_TEXSUBIMAGE2D_OPCODE, decodeTexSubImage2D),
    CR_UNPACK_MAIN(CR_TEXSUBIMAGE3D_OPCODE, decodeTexSubImage3D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXIMAGE1DARB_SUBOPCODE, decodeCompressedTexImage1D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXIMAGE2DARB_SUBOPCODE, decodeCompressedTexImage2D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXIMAGE3DARB_SUBOPCODE, decodeCompressedTexImage3D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXSUBIMAGE1DARB_SUBOPCODE, decodeCompressedTexSubImage1D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXSUBIMAGE2DARB_SUBOPCODE, decodeCompressedTexSubImage2D),
    CR_UNPACK_EXTENDED(CR_COMPRESSEDTEXSUBIMAGE3DARB_SUBOPCODE, decodeCompressedTexSubImage3D),
    CR_UNPACK_MAIN(CR_TEXENVFV_OPCODE, decodeTexEnvfv),
    CR_UNPACK_MAIN(CR_TEXENVIV_OPCODE, decodeTexEnviv),
    CR_UNPACK_MAIN(CR_TEXGENDV_OPCODE, decodeTexGendv),
    CR_UNPACK_MAIN(CR_TEXGENFV_OPCODE, decodeTexGenfv),
    CR_UNPACK_MAIN(CR_TEXGENIV_OPCODE, decodeTexGeniv),
    CR_UNPACK_MAIN(CR_TEXPARAMETERFV_OPCODE, decodeTexParameterfv),
    CR_UNPACK_MAIN(CR_TEXPARAMETERIV_OPCODE, decodeTexParameteriv),
    CR_UNPACK_MAIN(CR_DELETETEXTURES_OPCODE, decodeDeleteTextures),
    CR_UNPACK_MAIN(CR_PRIORITIZETEXTURES_OPCODE, decodePrioritizeTextures),
    CR_UNPACK_EXTENDED(CR_ARETEXTURESRESIDENT_SUBOPCODE, decodeAreTexturesResident),
    CR_UNPACK_EXTENDED(CR_GETCOMPRESSEDTEXIMAGEARB_SUBOPCODE, decodeGetCompressedTexImage),
};

} // namespace

// Gives the table, which is local to this namespace, a name other sources can use.
const std::span<const crunpack::CoreDecoder> crunpack::g_textureDecoders = s_aTextureDecoders;
