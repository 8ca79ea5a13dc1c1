// Element draws the host carries out from arrays it holds, their multi-draw loops, and the
// locked range of the client arrays shipped in one packet (compiled vertex arrays).
#include "cr_mem.h"
#include "cr_opcodes.h"
#include "cr_packfunctions.h"

#include "pack_alloc.h"
#include "pack_clientarrays.h"
#include "pack_image.h"

namespace {

// Encodes element draws and array locks into packets, with Order choosing native or swapped header
// words. A draw or lock is checked and sized in 64 bits first, then allocated, filled and passed
// to finishAlloc, so a refused call leaves no half-written packet. Multi-draws have no packet of
// their own and loop over single draws. A lock walks the tracker's arrays three times, to count,
// to check ranges and to copy, and all three passes must see the same array state.
template <class Order>
int elementsIndexSize(GLenum type)
{
    switch (type)
    {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        case GL_UNSIGNED_INT: return 4;
        default:
            crWarning(Order::kSwap ? "Unknown type 0x%x in crPackElementsIndexSizeSWAP"
                                   : "Unknown type 0x%x in crPackElementsIndexSize", type);
            return 0;
    }
}

/** start and end of DrawRangeElements; DrawElements has none. */
struct ElementRange
{
    // ElementRange{} leaves this false, which selects the shorter packet; start and end are then
    // not read.
    bool fPresent;
    GLuint start;
    GLuint end;
};

/**
 * One DrawElements or DrawRangeElements packet. Indices in a bound element buffer stay on the
 * host (the packet carries their offset); client indices travel in the packet.
 */
template <class Order>
void packElementDraw(GLenum mode, ElementRange range, GLsizei count, GLenum type, const GLvoid *indices)
{
    // This must come before the size test: with a bound element buffer the index size is 0, so any
    // count multiplies to 0 bytes and would pass.
    if (count < 0)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackDrawElements", Order::kSwap,
                              "negative count");
    uint32_t cbIndex;
    const CRBufferObject *elements = crpack::elementBuffer();
    // An object with id 0 counts as no buffer, and the indices are then read from client memory.
    if (elements && elements->id)
    {
        if (!elements->data)
        {
            crWarning(Order::kSwap ? "crPackDrawElements:SWAP trying to use bound but empty elements buffer, ignoring."
                                   : "crPackDrawElements: trying to use bound but empty elements buffer, ignoring.");
            return;
        }
        // Zero marks indices that stay on the host: no bytes are copied and the flag word becomes
        // 0. The type is not looked up on this path and travels as given.
        cbIndex = 0;
    }
    else if (!(cbIndex = static_cast<uint32_t>(elementsIndexSize<Order>(type))))
        return;
    uint64_t const cbIndices = static_cast<uint64_t>(count) * cbIndex;
    // Six words make 24 bytes: sub-opcode, mode, count, type, pointer word and flag. A range adds
    // two more. Six GL_UNSIGNED_SHORT client indices with a range thus need 32 + 12 = 44 bytes.
    uint32_t const cbHeader = range.fPresent ? 32 : 24;
    // The test must precede the narrowing to 32 bits below. A count of 2147483647 with
    // GL_UNSIGNED_INT needs 8589934588 index bytes, which together with the 24-byte header would
    // wrap to 20.
    if (!crpack::payloadFits(cbHeader + cbIndices))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackDrawElements", Order::kSwap,
                              "count too large");
    auto *p = static_cast<unsigned char *>(crPackAlloc(cbHeader + static_cast<unsigned int>(cbIndices)));
    crpack::Writer<Order> w{ p };
    w.u32(range.fPresent ? CR_DRAWRANGEELEMENTS_SUBOPCODE : CR_DRAWELEMENTS_SUBOPCODE);
    w.u32(mode);
    if (range.fPresent)
    {
        w.u32(range.start);
        w.u32(range.end);
    }
    w.u32(static_cast<uint32_t>(count));
    w.u32(type);
    w.u32(crpack::pointerWord(indices));
    w.u32(cbIndex ? 1 : 0);
    // Skipped for a zero count, and for a bound buffer, where indices is an offset and must not be
    // dereferenced.
    if (cbIndices)
        crMemcpy(w.p, indices, static_cast<unsigned int>(cbIndices));
    // Takes the start of the allocation, not w.p, which the writer has moved past the header.
    crpack::finishAlloc(p);
}

template <class Order>
void packMultiDrawArrays(GLenum mode, GLint *first, GLsizei *count, GLsizei primcount)
{
    // Uses the public entry of the same byte order. Counts of zero or less are skipped without an
    // error report, so counts 3, 0, -1, 6 give two draws.
    auto *const drawArrays = Order::kSwap ? crPackDrawArraysSWAP : crPackDrawArrays;
    for (GLsizei i = 0; i < primcount; i++)
        if (count[i] > 0)
            drawArrays(mode, first[i], count[i]);
}

template <class Order>
void packMultiDrawElements(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices, GLsizei primcount)
{
    // Each indices[i] is treated as a client address or an offset by packElementDraw, which looks
    // up the element buffer again for every draw.
    for (GLsizei i = 0; i < primcount; i++)
        if (count[i] > 0)
            packElementDraw<Order>(mode, ElementRange{}, count[i], type, indices[i]);
}

/** The number of enabled arrays, and the sum of their element sizes. */
int lockCountArrays(const CRVertexArrays &arrays, uint64_t *pcbElements)
{
    int cArrays = 0;
    uint64_t cb = 0;
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
    {
        CRClientArray const &a = crpack::arrayByIndex(arrays, i);
        if (a.enabled)
        {
            cArrays++;
            cb += static_cast<uint32_t>(a.elementSize);
        }
    }
    *pcbElements = cb;
    return cArrays;
}

/**
 * Whether the locked range of every enabled array in a buffer object lies inside the object's
 * retained copy; elements there are taken from the copy, never through the offset.
 */
bool lockRangeInCopies(const CRVertexArrays &arrays, GLint first, GLsizei count)
{
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
    {
        CRClientArray const &a = crpack::arrayByIndex(arrays, i);
        crpack::ArraySource const src = crpack::arraySource(a);
        // Client memory has no known end to check against, and an array without a source is later
        // filled with zeros, so only copies are tested.
        if (!a.enabled || !src.copy)
            continue;
        auto const cbElement = static_cast<uint32_t>(a.elementSize);
        // The index is added unsigned so that wrapping is well defined. lockClientPointer forms it
        // in the same way, so the elements accepted here are exactly those it reads.
        for (GLsizei k = 0; k < count; k++)     // the 32-bit products may wrap: check each element
            if (!crpack::elementAt(src, a, static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(k)),
                                   cbElement))
                return false;
    }
    return true;
}

/**
 * Writes the block of one array at *pp: its index, then count elements packed without gaps.
 * An array whose elements cannot be read (an object without a copy, a null client pointer)
 * still fills its block, with zeros, so that the packet holds what its header counted.
 */
template <class Order>
void lockClientPointer(GLint first, GLsizei count, unsigned char **pp, int index, const CRVertexArrays &arrays)
{
    CRClientArray const &a = crpack::arrayByIndex(arrays, index);
    // A disabled array writes nothing, not even its index, which matches its absence from the
    // count in the header.
    if (!a.enabled)
        return;
    // This only warns; the block is still filled, from the retained copy or with zeros.
    if (a.buffer && a.buffer->id)
        crWarning(Order::kSwap ? "crPackLockClientPointerSWAP called when there's VBO enabled!"
                               : "crPackLockClientPointer called when there's VBO enabled!");
    unsigned char *p = *pp;
    Order::u32(p, static_cast<uint32_t>(index));
    p += 4;
    auto const cbElement = static_cast<uint32_t>(a.elementSize);
    crpack::ArraySource const src = crpack::arraySource(a);
    // The null source is handled first because elementAt would return null for it. Gapless client
    // arrays are copied in one go. Others go element by element: with stride 16, size 12 and first
    // 2, bytes from 32 and 48 land at 0 and 12. Copies also take this route, since their offsets
    // may wrap between elements. Element bytes are not swapped in either order.
    if (!src.base)
        memset(p, 0, static_cast<size_t>(count) * cbElement);
    else if (a.stride == a.elementSize && count && !src.copy)
        memcpy(p, crpack::elementAt(src, a, first, cbElement), static_cast<size_t>(count) * cbElement);
    else
        for (GLsizei k = 0; k < count; k++)
            memcpy(p + static_cast<size_t>(k) * cbElement,
                   crpack::elementAt(src, a, static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(k)),
                                     cbElement),
                   cbElement);
    *pp = p + static_cast<size_t>(count) * cbElement;
}

template <class Order>
void packLockArrays(GLint first, GLsizei count)
{
    const CRContext *ctx = crpack::trackerContext();
    CRASSERT(ctx);
    CRVertexArrays const &arrays = ctx->client.array;
    if (count < 0)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackLockArraysEXT", Order::kSwap,
                              "negative count");
    uint64_t cbElements;
    int const cArrays = lockCountArrays(arrays, &cbElements);
    // Four header words, one index word per array, then the elements. Ten elements of two arrays
    // sized 12 and 4 take 16 + 8 + 160 = 184 bytes. Saturation keeps an overflow huge, so it
    // cannot wrap to a small size that passes the next test.
    uint64_t const cbPayload = crpack::addSaturated(crpack::mulSaturated(static_cast<uint64_t>(count), cbElements),
                                                    16 + 4 * static_cast<uint64_t>(cArrays));
    if (!crpack::payloadFits(cbPayload))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackLockArraysEXT", Order::kSwap,
                              "count too large");
    // Must run before the copy, because lockClientPointer has no way to fail and would hand memcpy
    // a null source.
    if (!lockRangeInCopies(arrays, first, count))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, "crPackLockArraysEXT", Order::kSwap,
                              "range beyond a buffer's data");
    auto *p = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbPayload)));
    crpack::Writer<Order> w{ p };
    w.u32(CR_LOCKARRAYSEXT_SUBOPCODE);
    w.u32(static_cast<uint32_t>(first));
    w.u32(static_cast<uint32_t>(count));
    w.u32(static_cast<uint32_t>(cArrays));
    unsigned char *cursor = w.p;
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
        lockClientPointer<Order>(first, count, &cursor, i, arrays);
    // Holds because the counting and copying passes skip the same arrays, and unreadable ones
    // still fill their whole block.
    CRASSERT(cursor == p + cbPayload);
    crpack::finishAlloc(p);
}

} // namespace

// An unknown type gives 0 after a warning, so a caller has to treat 0 as a refusal and not as a
// size.
extern "C" int crPackElementsIndexSize(GLenum type)
{
    return elementsIndexSize<crpack::Native>(type);
}

extern "C" int crPackElementsIndexSizeSWAP(GLenum type)
{
    return elementsIndexSize<crpack::Swapped>(type);
}

extern "C" void crPackDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices)
{
    packElementDraw<crpack::Native>(mode, ElementRange{}, count, type, indices);
}

extern "C" void crPackDrawElementsSWAP(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices)
{
    packElementDraw<crpack::Swapped>(mode, ElementRange{}, count, type, indices);
}

extern "C" void crPackDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                        const GLvoid *indices)
{
    packElementDraw<crpack::Native>(mode, ElementRange{ true, start, end }, count, type, indices);
}

extern "C" void crPackDrawRangeElementsSWAP(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                            const GLvoid *indices)
{
    packElementDraw<crpack::Swapped>(mode, ElementRange{ true, start, end }, count, type, indices);
}

extern "C" void crPackMultiDrawArraysEXT(GLenum mode, GLint *first, GLsizei *count, GLsizei primcount)
{
    packMultiDrawArrays<crpack::Native>(mode, first, count, primcount);
}

extern "C" void crPackMultiDrawArraysEXTSWAP(GLenum mode, GLint *first, GLsizei *count, GLsizei primcount)
{
    packMultiDrawArrays<crpack::Swapped>(mode, first, count, primcount);
}

extern "C" void crPackMultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                           GLsizei primcount)
{
    packMultiDrawElements<crpack::Native>(mode, count, type, indices, primcount);
}

extern "C" void crPackMultiDrawElementsEXTSWAP(GLenum mode, const GLsizei *count, GLenum type,
                                               const GLvoid **indices, GLsizei primcount)
{
    packMultiDrawElements<crpack::Swapped>(mode, count, type, indices, primcount);
}

extern "C" void crPackLockArraysEXT(GLint first, GLsizei count)
{
    packLockArrays<crpack::Native>(first, count);
}

extern "C" void crPackLockArraysEXTSWAP(GLint first, GLsizei count)
{
    packLockArrays<crpack::Swapped>(first, count);
}
