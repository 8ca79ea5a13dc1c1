// The client-array pointer packets: fixed extended packets whose pointer is the low 32 bits
// of the application's, an offset into the host's bound array buffer.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"
#include "pack_image.h"

namespace {

/** The room condition a pointer packet reports when even an empty buffer cannot take it. */
constexpr const char *pointerRoomText(uint32_t cb)
{
    // Lengths 16, 20 and 24 are matched and everything else gets the text for 28, so a packet of a
    // new length needs its own case here.
    return cb == 16 ? "crPackCanHoldOpcode( pc, 1, (16) )"
         : cb == 20 ? "crPackCanHoldOpcode( pc, 1, (20) )"
         : cb == 24 ? "crPackCanHoldOpcode( pc, 1, (24) )" : "crPackCanHoldOpcode( pc, 1, (28) )";
}

/** One pointer packet: the length, the sub-opcode, then the 32-bit fields in order. */
template <class Order, uint32_t kLength, class... Fields>
void packPointerPacket(uint32_t subOpcode, Fields... fields)
{
    // The length word counts itself and the sub-opcode (8 bytes) plus 4 bytes per field, so four
    // fields need kLength 24. A field added without changing the length fails to build.
    static_assert(kLength == 8 + 4 * sizeof...(Fields));
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    // reserve leaves the context's mutex held and finish stores the opcode and releases it, so the
    // fields have to be written between the two calls.
    unsigned char *p = crpack::reserve<true>(pc, kLength, pointerRoomText(kLength), __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    // The writer advances 4 bytes per word, and the comma fold below runs left to right, so the
    // argument order is the wire order. The cast keeps the bits of negative values: a stride of -1
    // travels as 0xFFFFFFFF.
    w.u32(kLength);
    w.u32(subOpcode);
    (w.u32(static_cast<uint32_t>(fields)), ...);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

// Byte offsets in the 24-byte packet: length 0, sub-opcode 4, size 8, type 12, stride 16, pointer
// word 20.
template <class Order>
void packSizedPointer(uint32_t subOpcode, GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    packPointerPacket<Order, 24>(subOpcode, size, type, stride, crpack::pointerWord(pointer));
}

// The same layout without the size field, hence 20 bytes. InterleavedArrays also uses it and
// passes its format in the place of type.
template <class Order>
void packTypedPointer(uint32_t subOpcode, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    packPointerPacket<Order, 20>(subOpcode, type, stride, crpack::pointerWord(pointer));
}

/** The normalized flag is one byte; the three bytes after it are left as they are. */
template <class Order>
void packVertexAttribPointerARB(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                const GLvoid *pointer)
{
    // Written by hand because packPointerPacket can only emit 32-bit fields, and the normalized
    // flag takes a single byte.
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 32, "crPackCanHoldOpcode( pc, 1, (32) )", __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(32);
    w.u32(CR_VERTEXATTRIBPOINTERARB_SUBOPCODE);
    w.u32(index);
    w.u32(static_cast<uint32_t>(size));
    w.u32(type);
    // Five words have been written, so the writer stands at offset 20. The flag is stored
    // directly, since one byte has no byte order, and the writer is then moved to offset 24 so
    // that stride and the pointer word end the packet at 32.
    p[20] = normalized;
    w.p = p + 24;
    w.u32(static_cast<uint32_t>(stride));
    w.u32(crpack::pointerWord(pointer));
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

// Defines both byte-order entry points from one Body, which is expanded twice and picks up the
// local alias Order. A Body with a comma inside its template arguments, such as
// packPointerPacket<Order, 16>, must be wrapped in parentheses, because the preprocessor would
// otherwise split it into extra macro arguments.
#define CR_PACK_POINTER_PAIR(Name, Params, Body)                                                       \
    extern "C" void crPack##Name Params                                                                \
    {                                                                                                  \
        using Order = crpack::Native;                                                                  \
        Body;                                                                                          \
    }                                                                                                  \
    extern "C" void crPack##Name##SWAP Params                                                          \
    {                                                                                                  \
        using Order = crpack::Swapped;                                                                 \
        Body;                                                                                          \
    }

// For example, crPackVertexPointer(3, GL_FLOAT, 12, pointer) with a pointer value of 0x40 packs
// the words 24, CR_VERTEXPOINTER_SUBOPCODE, 3, GL_FLOAT, 12 and 0x40.
CR_PACK_POINTER_PAIR(VertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer),
                     packSizedPointer<Order>(CR_VERTEXPOINTER_SUBOPCODE, size, type, stride, pointer))
CR_PACK_POINTER_PAIR(ColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer),
                     packSizedPointer<Order>(CR_COLORPOINTER_SUBOPCODE, size, type, stride, pointer))
CR_PACK_POINTER_PAIR(SecondaryColorPointerEXT, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer),
                     packSizedPointer<Order>(CR_SECONDARYCOLORPOINTEREXT_SUBOPCODE, size, type, stride, pointer))
CR_PACK_POINTER_PAIR(TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer),
                     packSizedPointer<Order>(CR_TEXCOORDPOINTER_SUBOPCODE, size, type, stride, pointer))
CR_PACK_POINTER_PAIR(NormalPointer, (GLenum type, GLsizei stride, const GLvoid *pointer),
                     packTypedPointer<Order>(CR_NORMALPOINTER_SUBOPCODE, type, stride, pointer))
CR_PACK_POINTER_PAIR(IndexPointer, (GLenum type, GLsizei stride, const GLvoid *pointer),
                     packTypedPointer<Order>(CR_INDEXPOINTER_SUBOPCODE, type, stride, pointer))
CR_PACK_POINTER_PAIR(FogCoordPointerEXT, (GLenum type, GLsizei stride, const GLvoid *pointer),
                     packTypedPointer<Order>(CR_FOGCOORDPOINTEREXT_SUBOPCODE, type, stride, pointer))
CR_PACK_POINTER_PAIR(InterleavedArrays, (GLenum format, GLsizei stride, const GLvoid *pointer),
                     packTypedPointer<Order>(CR_INTERLEAVEDARRAYS_SUBOPCODE, format, stride, pointer))
CR_PACK_POINTER_PAIR(EdgeFlagPointer, (GLsizei stride, const GLvoid *pointer),
                     (packPointerPacket<Order, 16>(CR_EDGEFLAGPOINTER_SUBOPCODE, stride,
                                                   crpack::pointerWord(pointer))))
CR_PACK_POINTER_PAIR(VertexAttribPointerNV,
                     (GLuint index, GLint size, GLenum type, GLsizei stride, const GLvoid *pointer),
                     (packPointerPacket<Order, 28>(CR_VERTEXATTRIBPOINTERNV_SUBOPCODE, index, size, type, stride,
                                                   crpack::pointerWord(pointer))))
CR_PACK_POINTER_PAIR(VertexAttribPointerARB,
                     (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                      const GLvoid *pointer),
                     packVertexAttribPointerARB<Order>(index, size, type, normalized, stride, pointer))

#undef CR_PACK_POINTER_PAIR

// The host has no use for a guest address range: the call never leaves the guest.
extern "C" void crPackVertexArrayRangeNV(GLsizei, const GLvoid *)
{
    // Only warns: no context is read, no lock is taken and the buffer stays unchanged.
    crWarning("Unimplemented crPackVertexArrayRangeNV");
}

extern "C" void crPackVertexArrayRangeNVSWAP(GLsizei, const GLvoid *)
{
    crWarning("Unimplemented crPackVertexArrayRangeNVSWAP");
}
