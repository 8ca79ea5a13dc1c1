// The display-list markers NewList and EndList, CallLists, and the polygon stipple.
#include "cr_mem.h"
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"
#include "pack_image.h"

namespace {

/** NewList marks the buffer as holding a list definition, and one that has not ended yet. */
template <class Order>
void packNewList(GLuint list, GLenum mode)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 16, "crPackCanHoldOpcode( pc, 1, (16) )", __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(16);
    w.u32(CR_NEWLIST_SUBOPCODE);
    w.u32(list);
    w.u32(mode);
    *pc->buffer.opcode_current-- = CR_EXTENDED_OPCODE;
    pc->buffer.has_list = 1;
    pc->buffer.in_list = 1;
    crUnlockMutex(&pc->mutex);
}

template <class Order>
void packEndList()
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 8, "crPackCanHoldOpcode( pc, 1, (8) )", __FILE__, __LINE__);
    Order::u32(p, 8);
    Order::u32(p + 4, CR_ENDLIST_SUBOPCODE);
    *pc->buffer.opcode_current-- = CR_EXTENDED_OPCODE;
    pc->buffer.in_list = 0;
    crUnlockMutex(&pc->mutex);
}

/**
 * n names of the type's size. The product is taken in 64 bits: a negative one is the type
 * refusal of the call, one the length word cannot cover a refused count.
 */
template <class Order>
void packCallLists(GLsizei n, GLenum type, const GLvoid *lists)
{
    int64_t const cbName = crCallListsTypeSize(type);
    int64_t const cbNames = static_cast<int64_t>(n) * cbName;
    if (cbNames < 0)
        return crPackReportError(__LINE__, __FILE__, GL_INVALID_ENUM, "crPackCallLists(bad type)");
    if (!crpack::payloadFits(8 + static_cast<uint64_t>(cbNames)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackCallLists", Order::kSwap, "bad n");
    auto *payload = static_cast<unsigned char *>(crPackAlloc(8 + static_cast<unsigned int>(cbNames)));
    Order::u32(payload, static_cast<uint32_t>(n));
    Order::u32(payload + 4, type);
    unsigned char *names = payload + 8;
    if (cbName == 2)
        crpack::copyValues<Order>(names, static_cast<const uint16_t *>(lists), static_cast<uint64_t>(n));
    else if (cbName == 4)
        crpack::copyValues<Order>(names, static_cast<const uint32_t *>(lists), static_cast<uint64_t>(n));
    else
        crMemcpy(names, lists, static_cast<unsigned int>(cbNames));   // single bytes and GL_3_BYTES
    crpack::finishAlloc(payload, CR_CALLLISTS_OPCODE);
}

/** The 32 x 32 mask itself, or its offset into the bound unpack buffer. */
template <class Order>
void packPolygonStipple(const GLubyte *mask)
{
    bool const fFromBuffer = crpack::unpackBufferBound();
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = fFromBuffer
                           ? crpack::reserve<true>(pc, 8, "crPackCanHoldOpcode( pc, 1, (8) )", __FILE__, __LINE__)
                           : crpack::reserve<true>(pc, 132, "crPackCanHoldOpcode( pc, 1, (132) )", __FILE__, __LINE__);
    Order::u32(p, fFromBuffer ? 1 : 0);
    if (fFromBuffer)
        Order::u32(p + 4, crpack::pointerWord(mask));
    else
        crMemcpy(p + 4, mask, 128);
    crpack::finish(pc, CR_POLYGONSTIPPLE_OPCODE);
}

} // namespace

extern "C" void crPackNewList(GLuint list, GLenum mode)
{
    packNewList<crpack::Native>(list, mode);
}

extern "C" void crPackNewListSWAP(GLuint list, GLenum mode)
{
    packNewList<crpack::Swapped>(list, mode);
}

extern "C" void crPackEndList(void)
{
    packEndList<crpack::Native>();
}

extern "C" void crPackEndListSWAP(void)
{
    packEndList<crpack::Swapped>();
}

extern "C" void crPackCallLists(GLsizei n, GLenum type, const GLvoid *lists)
{
    packCallLists<crpack::Native>(n, type, lists);
}

extern "C" void crPackCallListsSWAP(GLsizei n, GLenum type, const GLvoid *lists)
{
    packCallLists<crpack::Swapped>(n, type, lists);
}

extern "C" void crPackPolygonStipple(const GLubyte *mask)
{
    packPolygonStipple<crpack::Native>(mask);
}

extern "C" void crPackPolygonStippleSWAP(const GLubyte *mask)
{
    packPolygonStipple<crpack::Swapped>(mask);
}
