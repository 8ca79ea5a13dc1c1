// Decoders of the fixed-function state packets: values counted by parameter name, matrices,
// clip planes, the polygon stipple and the display-list markers.
#include "unpack_core.h"

namespace {

using crunpack::Reader;

/**
 * A counted packet: length, [sub-opcode], [light or face], pname and one to four 32-bit
 * values; the entry gets four values, the ones the packet does not carry zero.
 */
template <class I, class T>
uint32_t decodeCounted(const unsigned char *data, uint64_t cbLeft, bool fExtended, bool fLead, GLenum *pLead,
                       GLenum *pPname, std::vector<T> *pValues)
{
    // The length word and the pname are always there, which makes 8 bytes; the sub-opcode and the
    // lead add four each. A light packet has a 12-byte header, a fog packet one of 8.
    uint32_t const cbHeader = 8 + (fExtended ? 4 : 0) + (fLead ? 4 : 0);
    // At least one value must follow the header, so the minimum passed is four bytes more than it.
    // The unsigned subtractions below rely on that: a length under cbHeader would wrap to a huge
    // count.
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader + 4);
    // Whole values only, and no more than the four the entry's array holds. With a 12-byte header,
    // length 28 gives 16 / 4 = 4 values and passes, 30 leaves a remainder and 32 would be five
    // values, so both return 0.
    if (!cb || (cb - cbHeader) % 4 || (cb - cbHeader) / 4 > 4)
        return 0;
    // The reader starts behind the length word and any sub-opcode. It moves on with each read, so
    // the lead has to be taken before the pname, and r.p then stands at the first value.
    Reader<I> r{ data + 4 + (fExtended ? 4 : 0) };
    *pLead = fLead ? r.u32() : 0;
    *pPname = r.u32();
    *pValues = crunpack::readValues<I, T>(r.p, (cb - cbHeader) / 4, 4);
    return cb;
}

/** Light and material packets: a light or face before the pname. */
template <class I, class T>
uint32_t decodeLeadCounted(const unsigned char *data, uint64_t cbLeft, void (*entry)(GLenum, GLenum, const T *))
{
    // These stay unset when decodeCounted returns 0, because it leaves before writing them. That
    // is why cb is tested ahead of the entry.
    GLenum lead, pname;
    std::vector<T> values;
    uint32_t const cb = decodeCounted<I>(data, cbLeft, false, true, &lead, &pname, &values);
    // A table without this entry does not make the packet bad: the call is left out, but the
    // length is still returned.
    if (cb && entry)
        entry(lead, pname, values.data());
    return cb;
}

/** Light model and fog packets under a main opcode, point and combiner ones extended. */
template <class I, class T>
uint32_t decodePnameCounted(const unsigned char *data, uint64_t cbLeft, bool fExtended,
                            void (*entry)(GLenum, const T *))
{
    // The lead is there to satisfy decodeCounted, which sets it to 0 for these packets; it is not
    // passed on.
    GLenum lead, pname;
    std::vector<T> values;
    uint32_t const cb = decodeCounted<I>(data, cbLeft, fExtended, false, &lead, &pname, &values);
    if (cb && entry)
        entry(pname, values.data());
    return cb;
}

// The wrappers below differ in the table entry they pass and in the header flag. T is deduced from
// the entry's pointer type, so the entry alone decides how the value words are read.
template <class I>
uint32_t decodeLightfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeLeadCounted<I>(data, cbLeft, t.Lightfv);
}

template <class I>
uint32_t decodeLightiv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeLeadCounted<I>(data, cbLeft, t.Lightiv);
}

template <class I>
uint32_t decodeMaterialfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeLeadCounted<I>(data, cbLeft, t.Materialfv);
}

template <class I>
uint32_t decodeMaterialiv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeLeadCounted<I>(data, cbLeft, t.Materialiv);
}

template <class I>
uint32_t decodeLightModelfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, false, t.LightModelfv);
}

template <class I>
uint32_t decodeLightModeliv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, false, t.LightModeliv);
}

template <class I>
uint32_t decodeFogfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, false, t.Fogfv);
}

template <class I>
uint32_t decodeFogiv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, false, t.Fogiv);
}

// True here and in the next three wrappers says that a sub-opcode stands between the length and
// the pname, moving the pname from byte 4 to byte 8.
template <class I>
uint32_t decodePointParameterfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, true, t.PointParameterfvARB);
}

template <class I>
uint32_t decodePointParameteriv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, true, t.PointParameteriv);
}

template <class I>
uint32_t decodeCombinerParameterfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, true, t.CombinerParameterfvNV);
}

template <class I>
uint32_t decodeCombinerParameteriv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePnameCounted<I>(data, cbLeft, true, t.CombinerParameterivNV);
}

// Unlike the counted packets this one has a fixed size: 8 bytes of length and sub-opcode, stage
// and pname at 8 and 12, then four floats from 16, together 32.
template <class I>
uint32_t decodeCombinerStage(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    if (!crunpack::fixedLength<I>(data, cbLeft, 32))
        return 0;
    // The vector from readValues is a temporary that lives until the call ends, so the entry must
    // not keep the pointer. The matrix and clip-plane calls below work the same way.
    if (t.CombinerStageParameterfvNV)
        t.CombinerStageParameterfvNV(I::u32(data + 8), I::u32(data + 12),
                                     crunpack::readValues<I, GLfloat>(data + 16, 4).data());
    return 32;
}

/** A matrix of 16 values, under a main opcode or behind an extended header. */
template <class I, class T>
uint32_t decodeMatrix(const unsigned char *data, uint64_t cbLeft, bool fExtended, void (*entry)(const T *))
{
    // Sixteen floats take 64 bytes and sixteen doubles 128; the extended header brings these to 72
    // and 136.
    uint32_t const cb = 16 * sizeof(T) + (fExtended ? 8 : 0);
    // Under a main opcode the matrix starts at byte 0 with no length word, so the bytes left are
    // all there is to check. The extended form does have one and goes through fixedLength.
    if (fExtended ? !crunpack::fixedLength<I>(data, cbLeft, cb) : cbLeft < cb)
        return 0;
    if (entry)
        entry(crunpack::readValues<I, T>(data + (fExtended ? 8 : 0), 16).data());
    return cb;
}

template <class I>
uint32_t decodeLoadMatrixd(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, false, t.LoadMatrixd);
}

template <class I>
uint32_t decodeLoadMatrixf(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, false, t.LoadMatrixf);
}

template <class I>
uint32_t decodeMultMatrixd(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, false, t.MultMatrixd);
}

template <class I>
uint32_t decodeMultMatrixf(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, false, t.MultMatrixf);
}

// The transpose forms hand over the 16 values in packet order as well; nothing is transposed here,
// that is left to the entry.
template <class I>
uint32_t decodeLoadTransposeMatrixd(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, true, t.LoadTransposeMatrixdARB);
}

template <class I>
uint32_t decodeLoadTransposeMatrixf(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, true, t.LoadTransposeMatrixfARB);
}

template <class I>
uint32_t decodeMultTransposeMatrixd(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, true, t.MultTransposeMatrixdARB);
}

template <class I>
uint32_t decodeMultTransposeMatrixf(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMatrix<I>(data, cbLeft, true, t.MultTransposeMatrixfARB);
}

template <class I>
uint32_t decodeClipPlane(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // Four bytes for the plane and 4 * 8 for the equation make 36. There is no length word, and
    // the doubles start at byte 4, so they are copied out rather than used in place.
    if (cbLeft < 36)
        return 0;
    if (t.ClipPlane)
        t.ClipPlane(I::u32(data), crunpack::readValues<I, GLdouble>(data + 4, 4).data());
    return 36;
}

/** from_buffer 0: the mask follows (132 bytes); 1: its offset into the unpack buffer (8). */
template <class I>
uint32_t decodePolygonStipple(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // Both forms have at least 8 bytes, so the flag and a possible offset can be read before the
    // form is known.
    if (cbLeft < 8)
        return 0;
    uint32_t const fromBuffer = I::u32(data);
    // An inline mask is 32 rows of 32 bits, 128 bytes, behind the 4-byte flag. With 100 bytes left
    // the first check passes, but the test below refuses the inline form.
    uint32_t const cb = fromBuffer ? 8 : 132;
    if (fromBuffer > 1 || cb > cbLeft)
        return 0;
    // The inline mask is passed as a pointer into the packet itself, without a copy or any byte
    // swapping, so it is good only as long as the packet's memory is.
    if (t.PolygonStipple)
        t.PolygonStipple(fromBuffer ? static_cast<const GLubyte *>(crunpack::offsetPointer(I::u32(data + 4)))
                                    : data + 4);
    return cb;
}

template <class I>
uint32_t decodeNewList(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // Length, sub-opcode, list name and mode, four bytes each.
    if (!crunpack::fixedLength<I>(data, cbLeft, 16))
        return 0;
    if (t.NewList)
        t.NewList(I::u32(data + 8), I::u32(data + 12));
    return 16;
}

template <class I>
uint32_t decodeEndList(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    // The marker has no arguments; the packet is nothing but its length and sub-opcode.
    if (!crunpack::fixedLength<I>(data, cbLeft, 8))
        return 0;
    if (t.EndList)
        t.EndList();
    return 8;
}

// Each row's macro must agree with the layout its decoder assumes. Extended decoders look for
// their fields from byte 8, main ones from byte 4 or 0, so changing the kind of a row without its
// decoder would shift every field.
constexpr crunpack::CoreDecoder s_aStateDecoders[] = {
    CR_UNPACK_MAIN(CR_LIGHTFV_OPCODE, decodeLightfv),
    CR_UNPACK_MAIN(CR_LIGHTIV_OPCODE, decodeLightiv),
    CR_UNPACK_MAIN(CR_LIGHTMODELFV_OPCODE, decodeLightModelfv),
    CR_UNPACK_MAIN(CR_LIGHTMODELIV_OPCODE, decodeLightModeliv),
    CR_UNPACK_MAIN(CR_MATERIALFV_OPCODE, decodeMaterialfv),
    CR_UNPACK_MAIN(CR_MATERIALIV_OPCODE, decodeMaterialiv),
    CR_UNPACK_MAIN(CR_FOGFV_OPCODE, decodeFogfv),
    CR_UNPACK_MAIN(CR_FOGIV_OPCODE, decodeFogiv),
    CR_UNPACK_EXTENDED(CR_POINTPARAMETERFVARB_SUBOPCODE, decodePointParameterfv),
    CR_UNPACK_EXTENDED(CR_POINTPARAMETERIV_SUBOPCODE, decodePointParameteriv),
    CR_UNPACK_EXTENDED(CR_COMBINERPARAMETERFVNV_SUBOPCODE, decodeCombinerParameterfv),
    CR_UNPACK_EXTENDED(CR_COMBINERPARAMETERIVNV_SUBOPCODE, decodeCombinerParameteriv),
    CR_UNPACK_EXTENDED(CR_COMBINERSTAGEPARAMETERFVNV_SUBOPCODE, decodeCombinerStage),
    CR_UNPACK_MAIN(CR_LOADMATRIXD_OPCODE, decodeLoadMatrixd),
    CR_UNPACK_MAIN(CR_LOADMATRIXF_OPCODE, decodeLoadMatrixf),
    CR_UNPACK_MAIN(CR_MULTMATRIXD_OPCODE, decodeMultMatrixd),
    CR_UNPACK_MAIN(CR_MULTMATRIXF_OPCODE, decodeMultMatrixf),
    CR_UNPACK_EXTENDED(CR_LOADTRANSPOSEMATRIXDARB_SUBOPCODE, decodeLoadTransposeMatrixd),
    CR_UNPACK_EXTENDED(CR_LOADTRANSPOSEMATRIXFARB_SUBOPCODE, decodeLoadTransposeMatrixf),
    CR_UNPACK_EXTENDED(CR_MULTTRANSPOSEMATRIXDARB_SUBOPCODE, decodeMultTransposeMatrixd),
    CR_UNPACK_EXTENDED(CR_MULTTRANSPOSEMATRIXFARB_SUBOPCODE, decodeMultTransposeMatrixf),
    CR_UNPACK_MAIN(CR_CLIPPLANE_OPCODE, decodeClipPlane),
    CR_UNPACK_MAIN(CR_POLYGONSTIPPLE_OPCODE, decodePolygonStipple),
    CR_UNPACK_EXTENDED(CR_NEWLIST_SUBOPCODE, decodeNewList),
    CR_UNPACK_EXTENDED(CR_ENDLIST_SUBOPCODE, decodeEndList),
};

} // namespace

// The span takes its size from the array, so a row added above is included without a count to
// update.
const std::span<const crunpack::CoreDecoder> crunpack::g_stateDecoders = s_aStateDecoders;
