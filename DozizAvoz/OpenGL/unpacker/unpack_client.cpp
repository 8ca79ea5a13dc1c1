// Decoders of the client-array packets: the pointer packets, the element draws and the
// locked-array packet.
#include "cr_protocol.h"

#include "unpack_core.h"

namespace {

using crunpack::asInt;
using crunpack::Reader;

/** size, type, stride, pointer. */
template <class I>
uint32_t decodeSizedPointer(const unsigned char *data, uint64_t cbLeft,
                            void (*entry)(GLint, GLenum, GLsizei, const void *))
{
    // The eight bytes before the reader hold the length word, checked here, and a word this
    // decoder does not read. Four 4-byte fields follow, so 8 + 4 * 4 = 24. Any other length is
    // refused before a field is touched.
    if (!crunpack::fixedLength<I>(data, cbLeft, 24))
        return 0;
    Reader<I> r{ data + 8 };
    // The first three fields go into locals because C++ does not fix the order in which call
    // arguments are evaluated. With a single read left inside the call below, the reader advances
    // in packet order.
    GLint const size = r.i32();
    GLenum const type = r.u32();
    GLsizei const stride = r.i32();
    // A null entry skips the call, but the packet still counts as decoded: 24 is returned, since 0
    // would mark it as malformed.
    if (entry)
        entry(size, type, stride, crunpack::offsetPointer(r.u32()));
    return 24;
}

/** type (or format), stride, pointer. */
template <class I>
uint32_t decodeTypedPointer(const unsigned char *data, uint64_t cbLeft, void (*entry)(GLenum, GLsizei, const void *))
{
    // One field fewer than the sized form: 8 + 3 * 4 = 20.
    if (!crunpack::fixedLength<I>(data, cbLeft, 20))
        return 0;
    Reader<I> r{ data + 8 };
    GLenum const type = r.u32();
    GLsizei const stride = r.i32();
    if (entry)
        entry(type, stride, crunpack::offsetPointer(r.u32()));
    return 20;
}

template <class I>
uint32_t decodeVertexPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeSizedPointer<I>(d, cb, t.VertexPointer);
}

template <class I>
uint32_t decodeColorPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeSizedPointer<I>(d, cb, t.ColorPointer);
}

template <class I>
uint32_t decodeSecondaryColorPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeSizedPointer<I>(d, cb, t.SecondaryColorPointerEXT);
}

template <class I>
uint32_t decodeTexCoordPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeSizedPointer<I>(d, cb, t.TexCoordPointer);
}

template <class I>
uint32_t decodeNormalPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeTypedPointer<I>(d, cb, t.NormalPointer);
}

template <class I>
uint32_t decodeIndexPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeTypedPointer<I>(d, cb, t.IndexPointer);
}

template <class I>
uint32_t decodeFogCoordPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeTypedPointer<I>(d, cb, t.FogCoordPointerEXT);
}

template <class I>
uint32_t decodeInterleavedArrays(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeTypedPointer<I>(d, cb, t.InterleavedArrays);
}

template <class I>
uint32_t decodeEdgeFlagPointer(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!crunpack::fixedLength<I>(d, cb, 16))
        return 0;
    // These reads use fixed offsets and move no reader, so they may share one argument list in any
    // evaluation order. The stride is at 8 and the pointer word at 12.
    if (t.EdgeFlagPointer)
        t.EdgeFlagPointer(asInt(I::u32(d + 8)), crunpack::offsetPointer(I::u32(d + 12)));
    return 16;
}

/** The normalized flag is the single byte at 20; the three after it carry nothing. */
template <class I>
uint32_t decodeVertexAttribPointerARB(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    if (!crunpack::fixedLength<I>(d, cb, 32))
        return 0;
    // Fixed offsets again, because the flag is one byte and a Reader would step over it as a whole
    // word. The byte needs no swapping, and any nonzero value becomes GL_TRUE, so 1 and 255 mean
    // the same to the entry.
    if (t.VertexAttribPointerARB)
        t.VertexAttribPointerARB(I::u32(d + 8), asInt(I::u32(d + 12)), I::u32(d + 16), d[20] ? GL_TRUE : GL_FALSE,
                                 asInt(I::u32(d + 24)), crunpack::offsetPointer(I::u32(d + 28)));
    return 32;
}

template <class I>
uint32_t decodeVertexAttribPointerNV(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    // Five words after the first eight bytes: 8 + 5 * 4 = 28. This form has no normalized flag.
    if (!crunpack::fixedLength<I>(d, cb, 28))
        return 0;
    Reader<I> r{ d + 8 };
    GLuint const index = r.u32();
    GLint const size = r.i32();
    GLenum const type = r.u32();
    GLsizei const stride = r.i32();
    if (t.VertexAttribPointerNV)
        t.VertexAttribPointerNV(index, size, type, stride, crunpack::offsetPointer(r.u32()));
    return 28;
}

/**
 * The index list of an element draw, copied out of the message so that GL reads it aligned;
 * fBad when the packet is short or the list's type has no size. Lists travel unchanged, in the
 * guest's own order, in both kinds of message.
 */
std::vector<unsigned char> indexList(const unsigned char *list, uint64_t cbAvailable, GLsizei count, GLenum type,
                                     bool &fBad)
{
    // Zero marks a type that cannot index a draw, and the test below turns it into fBad.
    uint32_t const cbIndex = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    // The product is taken in 64 bits, where the largest count times 4 still fits. A negative
    // count turns into a huge value here, but the test below refuses it by its sign, whatever the
    // product is.
    uint64_t const cbList = static_cast<uint64_t>(count) * cbIndex;
    if (count < 0 || !cbIndex || cbList > cbAvailable)
    {
        fBad = true;
        return {};
    }
    // Six GL_UNSIGNED_SHORT indices copy 12 bytes; bytes left over in the packet are ignored. A
    // count of 0 is accepted and gives an empty list.
    return std::vector<unsigned char>(list, list + cbList);
}

/** mode, [start, end,] count, type, the offset word, the has-indices flag, the list. */
template <class I>
uint32_t decodeElementDraw(const unsigned char *d, uint64_t cbLeft, const CRUnpackCoreTable &t, bool fRange)
{
    // Eight leading bytes and five words make 28; the range form adds start and end for 36.
    // lengthWord guarantees at least this much, so cb - cbHeader below cannot wrap.
    uint32_t const cbHeader = fRange ? 36 : 28;
    uint32_t const cb = crunpack::lengthWord<I>(d, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ d + 8 };
    GLenum const mode = r.u32();
    // Only the range form carries these two words. Reading them in the plain form would shift
    // count, type and everything after them by eight bytes.
    GLuint const start = fRange ? r.u32() : 0;
    GLuint const end = fRange ? r.u32() : 0;
    GLsizei const count = r.i32();
    GLenum const type = r.u32();
    uint32_t const offset = r.u32();
    bool const fIndices = r.u32() != 0;
    bool fBad = false;
    // Count and type are checked only when a list is present. Without one they reach GL as they
    // came, and GL judges them itself.
    std::vector<unsigned char> const list = fIndices ? indexList(r.p, cb - cbHeader, count, type, fBad)
                                                     : std::vector<unsigned char>();
    if (fBad)
        return 0;
    // With a list, the pointer refers to the local copy, which lives until this function returns,
    // so the entry has to finish with the indices during the call. Without a list, the offset word
    // is used instead.
    const void *indices = fIndices ? static_cast<const void *>(list.data()) : crunpack::offsetPointer(offset);
    if (fRange && t.DrawRangeElements)
        t.DrawRangeElements(mode, start, end, count, type, indices);
    else if (!fRange && t.DrawElements)
        t.DrawElements(mode, count, type, indices);
    return cb;
}

template <class I>
uint32_t decodeDrawElements(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeElementDraw<I>(d, cb, t, false);
}

template <class I>
uint32_t decodeDrawRangeElements(const unsigned char *d, uint64_t cb, const CRUnpackCoreTable &t)
{
    return decodeElementDraw<I>(d, cb, t, true);
}

/**
 * first, count, n, then n blocks of an array index and count elements. Only the host knows the
 * element sizes that separate the blocks; a block it cannot size ends the packet as bad.
 */
template <class I>
uint32_t decodeLockArrays(const unsigned char *d, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // The fixed part is eight bytes plus first, count and the number of arrays, 20 in all. The
    // blocks may have any length, so only this minimum is checked here.
    uint32_t const cb = crunpack::lengthWord<I>(d, cbLeft, 20);
    if (!cb)
        return 0;
    Reader<I> r{ d + 8 };
    GLint const first = r.i32();
    GLsizei const count = r.i32();
    uint32_t const cArrays = r.u32();
    if (count < 0 || cArrays > CR_UNPACK_CLIENT_ARRAYS)
        return 0;
    // The walk is bounded by the packet's own length, not by cbLeft, so a block cannot run into
    // bytes that lie behind the packet.
    const unsigned char *const end = d + cb;
    for (uint32_t k = 0; k < cArrays; k++)
    {
        if (end - r.p < 4)
            return 0;
        GLint const index = r.i32();
        // Without ClientArrayElementSize the end of a block cannot be found, so a packet with at
        // least one array fails. A packet with none never gets here and still reaches
        // LockArraysEXT.
        if (index < 0 || index >= static_cast<GLint>(CR_UNPACK_CLIENT_ARRAYS) || !t.ClientArrayElementSize)
            return 0;
        GLint const cbElement = t.ClientArrayElementSize(index);
        // For 100 elements of 12 bytes the block is 1200 bytes, and with its index word the reader
        // moves 1204. A size of zero or less counts as 0 in the product and is refused on the next
        // line.
        uint64_t const cbBlock = static_cast<uint64_t>(count) * static_cast<uint64_t>(cbElement > 0 ? cbElement : 0);
        if (cbElement <= 0 || cbBlock > static_cast<uint64_t>(end - r.p))
            return 0;
        // The elements are passed in place, without a copy or a change of byte order, so the
        // pointer is good only while the message is and may be unaligned.
        if (t.LockedArray)
            t.LockedArray(index, first, count, r.p);
        r.p += cbBlock;
    }
    // The lock comes last, after each block has been handed to LockedArray, so the arrays are
    // delivered before the entry that locks them runs.
    if (t.LockArraysEXT)
        t.LockArraysEXT(first, count);
    return cb;
}

// Row order does not matter, since buildCoreTables files each row under its code. A sub-opcode
// must not appear twice, here or in another list of extended rows.
constexpr crunpack::CoreDecoder s_aClientDecoders[] = {
    CR_UNPACK_EXTENDED(CR_VERTEXPOINTER_SUBOPCODE, decodeVertexPointer),
    CR_UNPACK_EXTENDED(CR_COLORPOINTER_SUBOPCODE, decodeColorPointer),
    CR_UNPACK_EXTENDED(CR_SECONDARYCOLORPOINTEREXT_SUBOPCODE, decodeSecondaryColorPointer),
    CR_UNPACK_EXTENDED(CR_TEXCOORDPOINTER_SUBOPCODE, decodeTexCoordPointer),
    CR_UNPACK_EXTENDED(CR_NORMALPOINTER_SUBOPCODE, decodeNormalPointer),
    CR_UNPACK_EXTENDED(CR_INDEXPOINTER_SUBOPCODE, decodeIndexPointer),
    CR_UNPACK_EXTENDED(CR_FOGCOORDPOINTEREXT_SUBOPCODE, decodeFogCoordPointer),
    CR_UNPACK_EXTENDED(CR_INTERLEAVEDARRAYS_SUBOPCODE, decodeInterleavedArrays),
    CR_UNPACK_EXTENDED(CR_EDGEFLAGPOINTER_SUBOPCODE, decodeEdgeFlagPointer),
    CR_UNPACK_EXTENDED(CR_VERTEXATTRIBPOINTERARB_SUBOPCODE, decodeVertexAttribPointerARB),
    CR_UNPACK_EXTENDED(CR_VERTEXATTRIBPOINTERNV_SUBOPCODE, decodeVertexAttribPointerNV),
    CR_UNPACK_EXTENDED(CR_DRAWELEMENTS_SUBOPCODE, decodeDrawElements),
    CR_UNPACK_EXTENDED(CR_DRAWRANGEELEMENTS_SUBOPCODE, decodeDrawRangeElements),
    CR_UNPACK_EXTENDED(CR_LOCKARRAYSEXT_SUBOPCODE, decodeLockArrays),
};

} // namespace

// The lookup keeps pointers to these rows, so the array behind the span must have static storage.
const std::span<const crunpack::CoreDecoder> crunpack::g_clientDecoders = s_aClientDecoders;
