// How the packer reads the client arrays of the state tracker: elements in client memory or
// in the retained copy of a buffer object, never through an offset, never past the copy.
#pragma once

#include "cr_glstate.h"
#include "cr_pack.h"
#include "cr_pixeldata.h"

#include <stdint.h>

namespace crpack {

/** Where the elements of an array come from. */
struct ArraySource
{
    /** Element 0's address (client memory or inside the copy); null when nothing can be read. */
    const unsigned char *base;
    /** The retained copy the elements must stay inside, or null for client memory. */
    const unsigned char *copy;
    uint64_t cbCopy;
    int32_t stride;
};

/**
 * The source of an array: a pointer into the retained copy of its buffer object, or the client
 * pointer. An object without a copy, or a null client pointer, leaves nothing to read: such an
 * address is an offset or a small number, and is never read through.
 */
inline ArraySource arraySource(const CRClientArray &a)
{
    uintptr_t const pointer = reinterpret_cast<uintptr_t>(a.pointer);
    if (a.buffer && a.buffer->data)
    {
        auto const *copy = static_cast<const unsigned char *>(a.buffer->data);
        return { copy, copy, a.buffer->size, a.stride };
    }
    if ((a.buffer && a.buffer->id) || !pointer)
        return { nullptr, nullptr, 0, a.stride };
    return { static_cast<const unsigned char *>(a.pointer), nullptr, 0, a.stride };
}

/**
 * Element k of an array: k x stride as a signed 32-bit product, widened and added to the
 * pointer; inside a copy its low 32 bits are the offset. Null when cbRead bytes of the element
 * would leave the copy.
 */
inline const unsigned char *elementAt(const ArraySource &src, const CRClientArray &a, int32_t k, uint32_t cbRead)
{
    auto const step = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(k) * static_cast<uint32_t>(src.stride)));
    uintptr_t const address = reinterpret_cast<uintptr_t>(a.pointer) + static_cast<uintptr_t>(step);
    if (!src.copy)
        return src.base ? reinterpret_cast<const unsigned char *>(address) : nullptr;
    uint64_t const offset = static_cast<uint32_t>(address);
    if (offset + cbRead > src.cbCopy)
        return nullptr;
    return src.copy + offset;
}

/** The array of an array index: 0 vertex, 1 colour, 2 fog, 3 secondary colour, 4 edge flag,
 *  5 index, 6 normal, 7 to 14 texture units, 15 to 30 generic attributes. */
inline const CRClientArray &arrayByIndex(const CRVertexArrays &v, int index)
{
    static constexpr CRClientArray CRVertexArrays::*s_apFixed[] = {
        &CRVertexArrays::v, &CRVertexArrays::c, &CRVertexArrays::f, &CRVertexArrays::s,
        &CRVertexArrays::e, &CRVertexArrays::i, &CRVertexArrays::n,
    };
    if (index < 7)
        return v.*s_apFixed[index];
    return index < 15 ? v.t[index - 7] : v.a[index - 15];
}

/** The state tracker's current context, whose element buffer and program flag the packer reads. */
inline const CRContext *trackerContext()
{
    return crStateGetCurrent();
}

/** The retained copy of the bound element buffer, or null (none bound, or no copy). */
inline const CRBufferObject *elementBuffer()
{
    const CRContext *ctx = trackerContext();
    return ctx ? ctx->bufferobject.elementsBuffer : nullptr;
}

} // namespace crpack
