// What the hand-written decoders share: their table rows, a reader of consecutive fields,
// value arrays converted to the host's order, and the checks that keep a replay inside the
// message.
#pragma once

#include "cr_unpack_table.h"

#include <span>
#include <vector>

namespace crunpack {

/**
 * A hand-written decoder: reads the packet at data, of which cbLeft bytes remain in the
 * message (for an extended packet exactly its length), calls its entry and returns the bytes
 * the packet takes; 0 for a malformed packet.
 */
using CoreDecode = uint32_t (*)(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t);

struct CoreDecoder
{
    bool fExtended;             /**< code is a sub-opcode of the extended opcode */
    uint32_t code;
    CoreDecode decode[2];       /**< by byte order: 0 native, 1 swapped */
};

/** The row of a main opcode or of a sub-opcode, for a decoder template over the byte order. */
#define CR_UNPACK_MAIN(opcode, fn) \
    crunpack::CoreDecoder{ false, opcode, { fn<crunpack::Native>, fn<crunpack::Swapped> } }
#define CR_UNPACK_EXTENDED(sub, fn) \
    crunpack::CoreDecoder{ true, sub, { fn<crunpack::Native>, fn<crunpack::Swapped> } }
/** A sub-opcode whose packet has no byte-swapped form: a swapped message cannot carry it. */
#define CR_UNPACK_EXTENDED_NATIVE(sub, fn) crunpack::CoreDecoder{ true, sub, { fn, nullptr } }

extern const std::span<const CoreDecoder> g_textureDecoders;
extern const std::span<const CoreDecoder> g_pixelDecoders;
extern const std::span<const CoreDecoder> g_stateDecoders;
extern const std::span<const CoreDecoder> g_arrayDecoders;
extern const std::span<const CoreDecoder> g_clientDecoders;
extern const std::span<const CoreDecoder> g_programDecoders;
extern const std::span<const CoreDecoder> g_shaderDecoders;

/** The hand-written decoder of a main opcode or a sub-opcode, or null. */
const CoreDecoder *findCoreDecoder(bool fExtended, uint32_t code);

/** Consecutive fields of a packet in one byte order. */
template <class I>
struct Reader
{
    const unsigned char *p;

    uint32_t u32() { uint32_t v = I::u32(p); p += 4; return v; }
    GLint i32() { return static_cast<GLint>(u32()); }
    GLfloat f32() { GLfloat v = I::f32(p); p += 4; return v; }
    GLdouble f64() { GLdouble v = I::f64(p); p += 8; return v; }
    uint64_t ptr() { uint64_t v = crunpack::ptr(p); p += 8; return v; }
    template <class T>
    T value()
    {
        if constexpr (sizeof(T) == 8)
            return f64();
        else if constexpr (sizeof(T) == 2)
        {
            uint16_t const v = I::u16(p);
            p += 2;
            return static_cast<T>(v);
        }
        else
        {
            uint32_t const u = u32();
            T v;
            memcpy(&v, &u, 4);
            return v;
        }
    }
};

/** count values of T (2, 4 or 8 bytes) from the packet, in the host's order. */
template <class I, class T>
std::vector<T> readValues(const unsigned char *p, uint64_t count, size_t cMin = 0)
{
    std::vector<T> out(count > cMin ? count : cMin);
    Reader<I> r{ p };
    for (uint64_t i = 0; i < count; i++)
        out[i] = r.template value<T>();
    return out;
}

/**
 * The length word of a packet that must take at least cbMin bytes and no more than remain;
 * 0 when it breaks either bound.
 */
template <class I>
uint32_t lengthWord(const unsigned char *data, uint64_t cbLeft, uint32_t cbMin)
{
    if (cbLeft < 4)
        return 0;
    uint32_t const cb = I::u32(data);
    return cb >= cbMin && cb <= cbLeft ? cb : 0;
}

/** Whether an extended packet of cbLeft bytes is the fixed cb bytes its length word must say. */
template <class I>
bool fixedLength(const unsigned char *data, uint64_t cbLeft, uint32_t cb)
{
    return cbLeft == cb && I::u32(data) == cb;
}

/** A 32-bit field of a packet that holds a signed GL value. */
inline GLint asInt(uint32_t v)
{
    return static_cast<GLint>(v);
}

/** A 32-bit guest word that names an offset into a bound buffer object, as a pointer. */
inline const void *offsetPointer(uint32_t word)
{
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(word));
}

/** What a replay of an image reads: unknown for a format or type the decoder cannot size. */
constexpr uint64_t kUnknownSize = UINT64_MAX;

/**
 * Bytes a GL reads for width x height x depth pixels with unpack alignment 1; 0 for a negative
 * dimension (GL refuses it and reads nothing), kUnknownSize for an unknown format or type.
 */
uint64_t replayImageBytes(GLenum format, GLenum type, GLint width, GLint height, GLint depth);

/**
 * The image argument of a replay: the cbAvailable bytes at image when they hold the cbNeeded
 * the replay reads, null when that size is unknown (GL refuses such a call); fBad when the
 * packet is too short.
 */
inline const void *imageArgument(const unsigned char *image, uint64_t cbAvailable, uint64_t cbNeeded, bool &fBad)
{
    if (cbNeeded == kUnknownSize)
        return nullptr;
    if (cbNeeded > cbAvailable)
    {
        fBad = true;
        return nullptr;
    }
    return image;
}

} // namespace crunpack
