// Decoders of the NV and ARB program packets and of the four-component attribute vectors.
// Texts and names are exactly len bytes; a packet sent whole as a huge message may be longer
// than its fields by its rounding, so the fields, not the length, say what is read.
#include "cr_protocol.h"

#include "unpack_core.h"

namespace {

using crunpack::asInt;
using crunpack::Reader;

/** Whether cbNeeded bytes lie inside the packet of cb bytes. */
bool programHolds(uint64_t cb, uint64_t cbNeeded)
{
    // Both sides are 64-bit, so a caller can add a 32-bit length from the packet to its fixed size
    // without wrapping.
    return cbNeeded <= cb;
}

// The target is at byte 8, the id at 12 and the four floats fill bytes 16 to 32, which gives the
// minimum tested first.
template <class I>
uint32_t decodeExecuteProgram(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!programHolds(cb, 32))
        return 0;
    std::vector<GLfloat> const params = crunpack::readValues<I, GLfloat>(d + 16, 4);
    if (t.ExecuteProgramNV)
        t.ExecuteProgramNV(I::u32(d + 8), I::u32(d + 12), params.data());
    return static_cast<uint32_t>(cb);
}

/** LoadProgramNV and ProgramStringARB: two words, len, the len bytes of the text. */
template <class I>
uint32_t decodeProgramText(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!programHolds(cb, 20))
        return 0;
    uint32_t const len = I::u32(d + 16);
    // The length goes on as a signed GLsizei, so a value above INT32_MAX would arrive negative. It
    // can be read at all only because the test above has shown that bytes 16 to 19 are there. A
    // text of 100 bytes needs a packet of at least 120.
    if (len > INT32_MAX || !programHolds(cb, 20 + uint64_t(len)))
        return 0;
    // Both packets have the same layout and share this decoder, so the subopcode at byte 4 decides
    // which entry receives the text. The text is passed as a pointer into the packet together with
    // its length, with no terminating zero required.
    if (I::u32(d + 4) == CR_LOADPROGRAMNV_SUBOPCODE)
    {
        if (t.LoadProgramNV)
            t.LoadProgramNV(I::u32(d + 8), I::u32(d + 12), asInt(len), d + 20);
    }
    else if (t.ProgramStringARB)
        t.ProgramStringARB(I::u32(d + 8), I::u32(d + 12), asInt(len), d + 20);
    return static_cast<uint32_t>(cb);
}

// Shared by the float and double packets: id at byte 8, name length at 12, four values of T from
// 16, then the name. The fixed part is 32 bytes for GLfloat and 48 for GLdouble, so a 5-byte name
// needs 37 or 53 bytes.
template <class I, class T>
uint32_t decodeNamedParameter(const unsigned char *d, uint64_t cb,
                              void (*entry)(GLuint, GLsizei, const GLubyte *, T, T, T, T))
{
    uint32_t const cbFixed = 16 + 4 * sizeof(T);
    if (!programHolds(cb, cbFixed))
        return 0;
    uint32_t const len = I::u32(d + 12);
    if (len > INT32_MAX || !programHolds(cb, cbFixed + uint64_t(len)))
        return 0;
    Reader<I> r{ d + 16 };
    // Each declarator is finished before the next starts, so the values are read in packet order.
    // Read inside the call below, they could come in another order. After the fourth, r.p stands
    // at the first byte of the name.
    T const x = r.template value<T>(), y = r.template value<T>(), z = r.template value<T>(), w = r.template value<T>();
    if (entry)
        entry(I::u32(d + 8), asInt(len), r.p, x, y, z, w);
    return static_cast<uint32_t>(cb);
}

template <class I>
uint32_t decodeNamedParameter4f(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeNamedParameter<I, GLfloat>(d, cb, t.ProgramNamedParameter4fNV);
}

template <class I>
uint32_t decodeNamedParameter4d(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeNamedParameter<I, GLdouble>(d, cb, t.ProgramNamedParameter4dNV);
}

// num counts vectors of four, not single values. With num = 2 the packet needs 20 + 4 x 2 x 4 = 52
// bytes for GLfloat and 84 for GLdouble.
template <class I, class T>
uint32_t decodeProgramParameters(const unsigned char *d, uint64_t cb, void (*entry)(GLenum, GLuint, GLsizei, const T *))
{
    if (!programHolds(cb, 20))
        return 0;
    uint32_t const num = I::u32(d + 16);
    // This must precede readValues, which would otherwise read 4 x num values past the end of the
    // packet. The entry receives num itself, while the vector holds four times as many values.
    if (num > INT32_MAX / 4 || !programHolds(cb, 20 + 4 * uint64_t(num) * sizeof(T)))
        return 0;
    std::vector<T> const values = crunpack::readValues<I, T>(d + 20, 4 * uint64_t(num));
    if (entry)
        entry(I::u32(d + 8), I::u32(d + 12), asInt(num), values.data());
    return static_cast<uint32_t>(cb);
}

template <class I>
uint32_t decodeProgramParameters4f(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeProgramParameters<I, GLfloat>(d, cb, t.ProgramParameters4fvNV);
}

template <class I>
uint32_t decodeProgramParameters4d(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeProgramParameters<I, GLdouble>(d, cb, t.ProgramParameters4dvNV);
}

// The ids start at byte 12 and two 8-byte pointers follow them, hence the 28 + 4n. With n = 3 the
// pointers are at bytes 24 and 32 and the packet needs 40 bytes. The first test covers only the
// count, as the place of everything later depends on it.
template <class I>
uint32_t decodeAreProgramsResident(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!programHolds(cb, 12))
        return 0;
    uint32_t const n = I::u32(d + 8);
    if (n > INT32_MAX / 4 || !programHolds(cb, 28 + 4 * uint64_t(n)))
        return 0;
    std::vector<GLuint> const ids = crunpack::readValues<I, GLuint>(d + 12, n);
    const unsigned char *p = d + 12 + 4 * uint64_t(n);
    if (t.AreProgramsResidentNV)
        t.AreProgramsResidentNV(asInt(n), ids.data(), crunpack::ptr(p), crunpack::ptr(p + 8));
    return static_cast<uint32_t>(cb);
}

// The name sits between the fixed words and the two pointers, so its length moves them: a 5-byte
// name at byte 16 puts them at 21 and 29, and the packet must hold 37 bytes. The pointers
// therefore have no fixed alignment.
template <class I>
uint32_t decodeGetNamedParameter(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!programHolds(cb, 16))
        return 0;
    uint32_t const len = I::u32(d + 12);
    if (len > INT32_MAX || !programHolds(cb, 32 + uint64_t(len)))
        return 0;
    const unsigned char *p = d + 16 + len;
    // Two subopcodes lead here, and whatever is not the float one takes the double entry. Both
    // entries have the same signature because the results go to a pointer passed on as a number,
    // not as a typed array.
    auto entry = I::u32(d + 4) == CR_GETPROGRAMNAMEDPARAMETERFVNV_SUBOPCODE ? t.GetProgramNamedParameterfvNV
                                                                             : t.GetProgramNamedParameterdvNV;
    if (entry)
        entry(I::u32(d + 8), asInt(len), d + 16, crunpack::ptr(p), crunpack::ptr(p + 8));
    return static_cast<uint32_t>(cb);
}

/** index, then four values of T in the packet's order. */
template <class I, class T>
uint32_t decodeAttribVector(const unsigned char *d, uint64_t cbLeft, void (*entry)(GLuint, const T *))
{
    // These packets carry neither a length word nor a subopcode: the index is at byte 0 and the
    // size follows from T alone, 8 bytes for byte types, 12 for shorts and 20 for ints. That size
    // is returned, not cbLeft, which may cover further packets.
    constexpr uint32_t cb = 4 + 4 * sizeof(T);
    if (cbLeft < cb)
        return 0;
    T v[4];
    // Single bytes are copied as they lie and do not pass through the reader I; wider values need
    // it to be read in the order of the message.
    if constexpr (sizeof(T) == 1)
        memcpy(v, d + 4, 4);
    else
    {
        Reader<I> r{ d + 4 };
        for (T &x : v)
            x = r.template value<T>();
    }
    if (entry)
        entry(I::u32(d), v);
    return cb;
}

// The suffix is pasted into both the decoder's name and the table member it forwards to, so each
// row below needs a table entry of the same suffix. T must match that entry's pointer type, or the
// call does not compile.
#define CR_UNPACK_ATTRIB_VECTOR(suffix, T)                                                             \
    template <class I>                                                                                 \
    uint32_t decodeVertexAttrib##suffix(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t) \
    {                                                                                                  \
        return decodeAttribVector<I, T>(d, cb, t.VertexAttrib##suffix);                                \
    }
CR_UNPACK_ATTRIB_VECTOR(4NbvARB, GLbyte)
CR_UNPACK_ATTRIB_VECTOR(4NivARB, GLint)
CR_UNPACK_ATTRIB_VECTOR(4NsvARB, GLshort)
CR_UNPACK_ATTRIB_VECTOR(4NubvARB, GLubyte)
CR_UNPACK_ATTRIB_VECTOR(4NuivARB, GLuint)
CR_UNPACK_ATTRIB_VECTOR(4NusvARB, GLushort)
CR_UNPACK_ATTRIB_VECTOR(4bvARB, GLbyte)
CR_UNPACK_ATTRIB_VECTOR(4ivARB, GLint)
CR_UNPACK_ATTRIB_VECTOR(4ubvARB, GLubyte)
CR_UNPACK_ATTRIB_VECTOR(4uivARB, GLuint)
CR_UNPACK_ATTRIB_VECTOR(4usvARB, GLushort)
#undef CR_UNPACK_ATTRIB_VECTOR

constexpr crunpack::CoreDecoder s_aProgramDecoders[] = {
    CR_UNPACK_EXTENDED(CR_EXECUTEPROGRAMNV_SUBOPCODE, decodeExecuteProgram),
    CR_UNPACK_EXTENDED(CR_LOADPROGRAMNV_SUBOPCODE, decodeProgramText),
    CR_UNPACK_EXTENDED(CR_PROGRAMSTRINGARB_SUBOPCODE, decodeProgramText),
    CR_UNPACK_EXTENDED(CR_PROGRAMNAMEDPARAMETER4FNV_SUBOPCODE, decodeNamedParameter4f),
    CR_UNPACK_EXTENDED(CR_PROGRAMNAMEDPARAMETER4DNV_SUBOPCODE, decodeNamedParameter4d),
    CR_UNPACK_EXTENDED(CR_PROGRAMPARAMETERS4FVNV_SUBOPCODE, decodeProgramParameters4f),
    CR_UNPACK_EXTENDED(CR_PROGRAMPARAMETERS4DVNV_SUBOPCODE, decodeProgramParameters4d),
    CR_UNPACK_EXTENDED(CR_AREPROGRAMSRESIDENTNV_SUBOPCODE, decodeAreProgramsResident),
    CR_UNPACK_EXTENDED(CR_GETPROGRAMNAMEDPARAMETERFVNV_SUBOPCODE, decodeGetNamedParameter),
    CR_UNPACK_EXTENDED(CR_GETPROGRAMNAMEDPARAMETERDVNV_SUBOPCODE, decodeGetNamedParameter),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NBVARB_OPCODE, decodeVertexAttrib4NbvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NIVARB_OPCODE, decodeVertexAttrib4NivARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NSVARB_OPCODE, decodeVertexAttrib4NsvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NUBVARB_OPCODE, decodeVertexAttrib4NubvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NUIVARB_OPCODE, decodeVertexAttrib4NuivARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4NUSVARB_OPCODE, decodeVertexAttrib4NusvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4BVARB_OPCODE, decodeVertexAttrib4bvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4IVARB_OPCODE, decodeVertexAttrib4ivARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4UBVARB_OPCODE, decodeVertexAttrib4ubvARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4UIVARB_OPCODE, decodeVertexAttrib4uivARB),
    CR_UNPACK_MAIN(CR_VERTEXATTRIB4USVARB_OPCODE, decodeVertexAttrib4usvARB),
};

} // namespace

// The array has static storage, so the view stays valid for the whole run of the program.
const std::span<const crunpack::CoreDecoder> crunpack::g_programDecoders = s_aProgramDecoders;
