// Decoders of the shading-language packets. They exist in the guest's own order only: a
// swapped message that carries one stops at it (the guest ends the process before sending it).
#include "cr_protocol.h"

#include "unpack_core.h"

#include <string.h>

namespace {

using crunpack::asInt;
using ShaderIn = crunpack::Native;

/** Bytes of the zero-ended name at p, zero included, when it ends before limit; 0 otherwise. */
uint64_t shaderNameBytes(const unsigned char *p, const unsigned char *limit)
{
    // Without this test a limit before p would give a negative difference, which the cast to
    // size_t below would turn into a huge search range.
    if (limit <= p)
        return 0;
    const void *z = memchr(p, 0, static_cast<size_t>(limit - p));
    // The zero is counted, so "abc" gives 4 and an empty name gives 1. That leaves 0 free to mean
    // that no terminator was found.
    return z ? static_cast<uint64_t>(static_cast<const unsigned char *>(z) - p) + 1 : 0;
}

// The smallest packet is 16 fixed bytes plus the terminator of an empty name, hence 17. The name
// is handed on as a pointer into the packet with no length, so the terminator must be proved to
// lie inside it first.
uint32_t decodeBindAttribLocation(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (cb < 17 || !shaderNameBytes(d + 16, d + cb))
        return 0;
    if (t.BindAttribLocation)
        t.BindAttribLocation(ShaderIn::u32(d + 8), ShaderIn::u32(d + 12), reinterpret_cast<const GLchar *>(d + 16));
    return static_cast<uint32_t>(cb);
}

/**
 * shader, count, the lengths flag, the local lengths, the caller's lengths when flagged, the
 * strings. A string the guest measured goes to GL as zero-ended (length -1), and must end in
 * its zero inside the packet; one with a caller's length goes as exactly that many bytes.
 */
uint32_t decodeShaderSource(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (cb < 20)
        return 0;
    uint32_t const count = ShaderIn::u32(d + 12);
    bool const fLengths = ShaderIn::u32(d + 16) != 0;
    // Each table has one 32-bit word per string, and the second is there only when the flag is
    // set. With two strings and the flag set, the tables take 16 bytes and the first string starts
    // at byte 36.
    uint64_t const cbTables = 4 * uint64_t(count) * (fLengths ? 2 : 1);
    // Tested before the vectors are created, so count is bounded by the words the packet really
    // holds and a false count cannot cause a large allocation.
    if (count > INT32_MAX / 8 || 20 + cbTables > cb)
        return 0;
    std::vector<const GLchar *> strings(count);
    std::vector<GLint> lengths(count);
    const unsigned char *p = d + 20 + cbTables;
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t const cbString = ShaderIn::u32(d + 20 + 4 * uint64_t(i));
        // Only the sign of the caller's length matters. A negative one means zero-ended, as in
        // glShaderSource, and counts as measured; otherwise the byte count still comes from the
        // local table. For local lengths 5 and 4 with caller's lengths 5 and -1, GL is given 5 and
        // -1.
        bool const fMeasured = !fLengths || asInt(ShaderIn::u32(d + 20 + 4 * (uint64_t(count) + i))) < 0;
        // The order of the tests matters: the string must be known to fit in what is left, and not
        // to be empty, before its last byte is looked at. An empty string is accepted only with a
        // caller's length, as a measured one holds at least its zero.
        if (cbString > static_cast<uint64_t>(d + cb - p) || cbString > INT32_MAX
            || (fMeasured && (!cbString || p[cbString - 1] != 0)))
            return 0;
        // The pointer refers to the packet itself, not to a copy, so it is good only as long as
        // the packet's memory is.
        strings[i] = reinterpret_cast<const GLchar *>(p);
        lengths[i] = fMeasured ? -1 : asInt(cbString);
        // The strings lie end to end without padding, so each one's start depends on the lengths
        // of all before it.
        p += cbString;
    }
    if (t.ShaderSource)
        t.ShaderSource(ShaderIn::u32(d + 8), asInt(count), strings.data(), lengths.data());
    return static_cast<uint32_t>(cb);
}

/** location, count, [transpose,] count x cValues values of T. */
template <class T>
uint32_t decodeUniformArray(const unsigned char *d, uint64_t cb, uint32_t cValues, bool fMatrix,
                            void (*entry)(GLint, GLsizei, const T *),
                            void (*matrixEntry)(GLint, GLsizei, GLboolean, const T *))
{
    // A matrix packet has its one-byte transpose flag at byte 16, so its values start at the odd
    // offset 17. They are passed on from the vector, not from the packet, where they would be
    // misaligned.
    uint32_t const cbFixed = fMatrix ? 17 : 16;
    if (cb < cbFixed)
        return 0;
    uint32_t const count = ShaderIn::u32(d + 12);
    // With count limited to INT32_MAX and at most 16 four-byte values per element, the 64-bit
    // product cannot overflow. Two 2x3 matrices need 17 + 2 x 6 x 4 = 65 bytes.
    if (count > INT32_MAX || cbFixed + uint64_t(count) * cValues * sizeof(T) > cb)
        return 0;
    std::vector<T> const values = crunpack::readValues<ShaderIn, T>(d + cbFixed, uint64_t(count) * cValues);
    if (entry)
        entry(asInt(ShaderIn::u32(d + 8)), asInt(count), values.data());
    // The macros below pass nullptr for the entry that does not apply, so at most one of the two
    // calls runs. The flag at d[16] is thus read only for matrix packets, whose minimum size
    // covers it; any nonzero value counts as GL_TRUE.
    if (matrixEntry)
        matrixEntry(asInt(ShaderIn::u32(d + 8)), asInt(count), d[16] ? GL_TRUE : GL_FALSE, values.data());
    return static_cast<uint32_t>(cb);
}

// The table parameter is called tab because t is a macro parameter here and would be replaced by
// the type letter. N serves both as part of the name and as the number of values per element.
#define CR_UNPACK_UNIFORM(N, t, T)                                                                     \
    uint32_t decodeUniform##N##t##v(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &tab) \
    {                                                                                                  \
        return decodeUniformArray<T>(d, cb, N, false, tab.Uniform##N##t##v, nullptr);                  \
    }
CR_UNPACK_UNIFORM(1, f, GLfloat)
CR_UNPACK_UNIFORM(2, f, GLfloat)
CR_UNPACK_UNIFORM(3, f, GLfloat)
CR_UNPACK_UNIFORM(4, f, GLfloat)
CR_UNPACK_UNIFORM(1, i, GLint)
CR_UNPACK_UNIFORM(2, i, GLint)
CR_UNPACK_UNIFORM(3, i, GLint)
CR_UNPACK_UNIFORM(4, i, GLint)
#undef CR_UNPACK_UNIFORM

#define CR_UNPACK_MATRIX(shape, n)                                                                     \
    uint32_t decodeUniformMatrix##shape##fv(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &tab) \
    {                                                                                                  \
        return decodeUniformArray<GLfloat>(d, cb, n, true, nullptr, tab.UniformMatrix##shape##fv);     \
    }
CR_UNPACK_MATRIX(2, 4)
CR_UNPACK_MATRIX(3, 9)
CR_UNPACK_MATRIX(4, 16)
CR_UNPACK_MATRIX(2x3, 6)
CR_UNPACK_MATRIX(3x2, 6)
CR_UNPACK_MATRIX(2x4, 8)
CR_UNPACK_MATRIX(4x2, 8)
CR_UNPACK_MATRIX(3x4, 12)
CR_UNPACK_MATRIX(4x3, 12)
#undef CR_UNPACK_MATRIX

uint32_t decodeDrawBuffers(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (cb < 12)
        return 0;
    uint32_t const n = ShaderIn::u32(d + 8);
    // The buffers start at byte 12, after the count, at four bytes each: n = 3 needs 24 bytes. n =
    // 0 passes and reaches the entry with an empty list.
    if (n > INT32_MAX / 4 || 12 + 4 * uint64_t(n) > cb)
        return 0;
    std::vector<GLenum> const bufs = crunpack::readValues<ShaderIn, GLenum>(d + 12, n);
    if (t.DrawBuffers)
        t.DrawBuffers(asInt(n), bufs.data());
    return static_cast<uint32_t>(cb);
}

// Three words from byte 8 and two 8-byte pointers at 20 and 28 end at byte 36. Only the two
// GetActive rows of the table lead here, so a subopcode other than the attribute one means the
// uniform query.
uint32_t decodeGetActive(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (cb < 36)
        return 0;
    auto entry = ShaderIn::u32(d + 4) == CR_GETACTIVEATTRIB_SUBOPCODE ? t.GetActiveAttrib : t.GetActiveUniform;
    if (entry)
        entry(ShaderIn::u32(d + 8), ShaderIn::u32(d + 12), asInt(ShaderIn::u32(d + 16)), crunpack::ptr(d + 20), crunpack::ptr(d + 28));
    return static_cast<uint32_t>(cb);
}

/** object, a size or count, where the host answers, the writeback flag. */
uint32_t decodeShaderQuery(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (cb < 32)
        return 0;
    void (*entry)(GLuint, GLsizei, uint64_t, uint64_t) = nullptr;
    // The entries share one signature, so a single call below serves all seven subopcodes. The
    // default takes the uniform locations query; a further subopcode routed here without its own
    // case would end up there as well.
    switch (ShaderIn::u32(d + 4))
    {
        case CR_GETATTACHEDOBJECTSARB_SUBOPCODE: entry = t.GetAttachedObjectsARB; break;
        case CR_GETATTACHEDSHADERS_SUBOPCODE: entry = t.GetAttachedShaders; break;
        case CR_GETINFOLOGARB_SUBOPCODE: entry = t.GetInfoLogARB; break;
        case CR_GETPROGRAMINFOLOG_SUBOPCODE: entry = t.GetProgramInfoLog; break;
        case CR_GETSHADERINFOLOG_SUBOPCODE: entry = t.GetShaderInfoLog; break;
        case CR_GETSHADERSOURCE_SUBOPCODE: entry = t.GetShaderSource; break;
        default: entry = t.GetUniformsLocations; break;
    }
    if (entry)
        entry(ShaderIn::u32(d + 8), asInt(ShaderIn::u32(d + 12)), crunpack::ptr(d + 16), crunpack::ptr(d + 24));
    return static_cast<uint32_t>(cb);
}

/** program, the zero-ended name, then the result and writeback pointers. */
uint32_t decodeGetLocation(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    // 12 bytes before the name, at least its terminator, and 16 for the two pointers make 29. This
    // also keeps the limit computed next beyond the start of the name.
    if (cb < 29)
        return 0;
    // The search stops 16 bytes before the end, so wherever the name ends, both pointers still fit
    // behind it. The name "pos" takes bytes 12 to 15, which puts the pointers at 16 and 24 in a
    // packet of at least 32 bytes.
    uint64_t const cbName = shaderNameBytes(d + 12, d + cb - 16);
    if (!cbName)
        return 0;
    const unsigned char *p = d + 12 + cbName;
    auto entry = ShaderIn::u32(d + 4) == CR_GETATTRIBLOCATION_SUBOPCODE ? t.GetAttribLocation : t.GetUniformLocation;
    if (entry)
        entry(ShaderIn::u32(d + 8), reinterpret_cast<const GLchar *>(d + 12), crunpack::ptr(p), crunpack::ptr(p + 8));
    return static_cast<uint32_t>(cb);
}

// Where several rows name one decoder, that decoder reads the subopcode again to choose its entry,
// so adding a row for it means extending its choice too.
constexpr crunpack::CoreDecoder s_aShaderDecoders[] = {
    CR_UNPACK_EXTENDED_NATIVE(CR_BINDATTRIBLOCATION_SUBOPCODE, decodeBindAttribLocation),
    CR_UNPACK_EXTENDED_NATIVE(CR_SHADERSOURCE_SUBOPCODE, decodeShaderSource),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM1FV_SUBOPCODE, decodeUniform1fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM2FV_SUBOPCODE, decodeUniform2fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM3FV_SUBOPCODE, decodeUniform3fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM4FV_SUBOPCODE, decodeUniform4fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM1IV_SUBOPCODE, decodeUniform1iv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM2IV_SUBOPCODE, decodeUniform2iv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM3IV_SUBOPCODE, decodeUniform3iv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORM4IV_SUBOPCODE, decodeUniform4iv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX2FV_SUBOPCODE, decodeUniformMatrix2fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX3FV_SUBOPCODE, decodeUniformMatrix3fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX4FV_SUBOPCODE, decodeUniformMatrix4fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX2X3FV_SUBOPCODE, decodeUniformMatrix2x3fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX3X2FV_SUBOPCODE, decodeUniformMatrix3x2fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX2X4FV_SUBOPCODE, decodeUniformMatrix2x4fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX4X2FV_SUBOPCODE, decodeUniformMatrix4x2fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX3X4FV_SUBOPCODE, decodeUniformMatrix3x4fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_UNIFORMMATRIX4X3FV_SUBOPCODE, decodeUniformMatrix4x3fv),
    CR_UNPACK_EXTENDED_NATIVE(CR_DRAWBUFFERS_SUBOPCODE, decodeDrawBuffers),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETACTIVEATTRIB_SUBOPCODE, decodeGetActive),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETACTIVEUNIFORM_SUBOPCODE, decodeGetActive),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETATTACHEDOBJECTSARB_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETATTACHEDSHADERS_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETINFOLOGARB_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETPROGRAMINFOLOG_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETSHADERINFOLOG_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETSHADERSOURCE_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETUNIFORMSLOCATIONS_SUBOPCODE, decodeShaderQuery),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETATTRIBLOCATION_SUBOPCODE, decodeGetLocation),
    CR_UNPACK_EXTENDED_NATIVE(CR_GETUNIFORMLOCATION_SUBOPCODE, decodeGetLocation),
};

} // namespace

const std::span<const crunpack::CoreDecoder> crunpack::g_shaderDecoders = s_aShaderDecoders;
