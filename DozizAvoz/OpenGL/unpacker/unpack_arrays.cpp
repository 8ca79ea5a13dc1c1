// Decoders of the packets that carry an array sized by the arguments: CallLists, the
// evaluator maps and the pixel maps. The arrays reach their entries in the host's order.
#include "cr_protocol.h"

#include "unpack_core.h"

#include <algorithm>

namespace {

using crunpack::asInt;
using crunpack::Reader;

/** The names as the entry takes them: 2- and 4-byte names in the host's order. */
template <class I>
uint32_t decodeCallLists(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, 12);
    if (!cb)
        return 0;
    GLint const n = asInt(I::u32(data + 4));
    GLenum const type = I::u32(data + 8);
    // A bad type or a negative count: GL refuses the call and reads no name.
    int const cbName = crCallListsTypeSize(type);
    uint64_t const cNames = n > 0 && cbName > 0 ? static_cast<uint64_t>(n) : 0;
    if (12 + cNames * (cbName > 0 ? cbName : 0) > cb)
        return 0;
    std::vector<unsigned char> names(data + 12, data + 12 + cNames * (cbName > 0 ? cbName : 0));
    for (uint64_t k = 0; k < cNames && (cbName == 2 || cbName == 4); k++)
    {
        unsigned char *p = names.data() + k * static_cast<uint64_t>(cbName);
        if (cbName == 2)
        {
            uint16_t const v = I::u16(p);
            memcpy(p, &v, 2);
        }
        else
        {
            uint32_t const v = I::u32(p);
            memcpy(p, &v, 4);
        }
    }
    if (t.CallLists)
        t.CallLists(n, type, names.data());
    return cb;
}

/**
 * Values a replay reads from a map, at most: the points of the last row and column, whose k
 * components GL bounds by the strides. 0 when GL refuses the map (orders or strides below 1).
 */
uint64_t mapValuesRead(GLint ustride, GLint uorder, GLint vstride, GLint vorder)
{
    if (ustride < 1 || uorder < 1 || vstride < 1 || vorder < 1)
        return 0;
    return uint64_t(uorder - 1) * uint64_t(ustride) + uint64_t(vorder - 1) * uint64_t(vstride)
           + uint64_t(std::min(ustride, vstride));
}

/** The dense points behind a map header; empty and fBad when the packet is short. */
template <class I, class T>
std::vector<T> mapPoints(const unsigned char *points, uint32_t cbPoints, uint64_t cRead, bool &fBad)
{
    uint64_t const cValues = cbPoints / sizeof(T);
    if (cRead > cValues)
    {
        fBad = true;
        return {};
    }
    return crunpack::readValues<I, T>(points, cValues);
}

template <class I, class T>
uint32_t decodeMap1(const unsigned char *data, uint64_t cbLeft,
                    void (*entry)(GLenum, T, T, GLint, GLint, const T *))
{
    uint32_t const cbHeader = 4 + 12 + 2 * sizeof(T);
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    GLenum const target = r.u32();
    T const u1 = r.template value<T>();
    T const u2 = r.template value<T>();
    GLint const stride = r.i32();
    GLint const order = r.i32();
    bool fBad = false;
    std::vector<T> const points = mapPoints<I, T>(r.p, cb - cbHeader, mapValuesRead(stride, order, stride, 1), fBad);
    if (fBad)
        return 0;
    if (entry)
        entry(target, u1, u2, stride, order, points.data());
    return cb;
}

template <class I, class T>
uint32_t decodeMap2(const unsigned char *data, uint64_t cbLeft,
                    void (*entry)(GLenum, T, T, GLint, GLint, T, T, GLint, GLint, const T *))
{
    uint32_t const cbHeader = 4 + 20 + 4 * sizeof(T);
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    GLenum const target = r.u32();
    T const u1 = r.template value<T>();
    T const u2 = r.template value<T>();
    GLint const ustride = r.i32();
    GLint const uorder = r.i32();
    T const v1 = r.template value<T>();
    T const v2 = r.template value<T>();
    GLint const vstride = r.i32();
    GLint const vorder = r.i32();
    bool fBad = false;
    std::vector<T> const points = mapPoints<I, T>(r.p, cb - cbHeader, mapValuesRead(ustride, uorder, vstride, vorder),
                                                  fBad);
    if (fBad)
        return 0;
    if (entry)
        entry(target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points.data());
    return cb;
}

template <class I>
uint32_t decodeMap1d(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMap1<I>(data, cbLeft, t.Map1d);
}

template <class I>
uint32_t decodeMap1f(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMap1<I>(data, cbLeft, t.Map1f);
}

template <class I>
uint32_t decodeMap2d(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMap2<I>(data, cbLeft, t.Map2d);
}

template <class I>
uint32_t decodeMap2f(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodeMap2<I>(data, cbLeft, t.Map2f);
}

/**
 * map, mapsize, then (plain form) the no-data flag and the offset, then the values. Without
 * values the entry gets the offset into the bound unpack buffer.
 */
template <class I, class T>
uint32_t decodePixelMap(const unsigned char *data, uint64_t cbLeft, void (*entry)(GLenum, GLsizei, const T *))
{
    uint32_t const cbHeader = I::kSwap ? 12 : 20;
    uint32_t const cb = crunpack::lengthWord<I>(data, cbLeft, cbHeader);
    if (!cb)
        return 0;
    Reader<I> r{ data + 4 };
    GLenum const map = r.u32();
    GLint const mapsize = r.i32();
    bool const fNoData = !I::kSwap && r.u32() != 0;
    uint32_t const offset = I::kSwap ? 0 : r.u32();
    uint64_t const cValues = mapsize > 0 ? static_cast<uint64_t>(mapsize) : 0;
    if (!fNoData && cbHeader + cValues * sizeof(T) > cb)
        return 0;
    std::vector<T> const values = fNoData ? std::vector<T>() : crunpack::readValues<I, T>(r.p, cValues);
    if (entry)
        entry(map, mapsize, fNoData ? static_cast<const T *>(crunpack::offsetPointer(offset)) : values.data());
    return cb;
}

template <class I>
uint32_t decodePixelMapfv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePixelMap<I>(data, cbLeft, t.PixelMapfv);
}

template <class I>
uint32_t decodePixelMapuiv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePixelMap<I>(data, cbLeft, t.PixelMapuiv);
}

template <class I>
uint32_t decodePixelMapusv(const unsigned char *data, uint64_t cbLeft, const CRUnpackCoreTable &t)
{
    return decodePixelMap<I>(data, cbLeft, t.PixelMapusv);
}

constexpr crunpack::CoreDecoder s_aArrayDecoders[] = {
    CR_UNPACK_MAIN(CR_CALLLISTS_OPCODE, decodeCallLists),
    CR_UNPACK_MAIN(CR_MAP1D_OPCODE, decodeMap1d),
    CR_UNPACK_MAIN(CR_MAP1F_OPCODE, decodeMap1f),
    CR_UNPACK_MAIN(CR_MAP2D_OPCODE, decodeMap2d),
    CR_UNPACK_MAIN(CR_MAP2F_OPCODE, decodeMap2f),
    CR_UNPACK_MAIN(CR_PIXELMAPFV_OPCODE, decodePixelMapfv),
    CR_UNPACK_MAIN(CR_PIXELMAPUIV_OPCODE, decodePixelMapuiv),
    CR_UNPACK_MAIN(CR_PIXELMAPUSV_OPCODE, decodePixelMapusv),
};

} // namespace

const std::span<const crunpack::CoreDecoder> crunpack::g_arrayDecoders = s_aArrayDecoders;
