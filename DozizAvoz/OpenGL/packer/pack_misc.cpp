// VonnetParametervCR, a parameter list packed in place with an unrounded length, and
// DeleteQueriesARB.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"

namespace {

/** Bytes per value of an accepted type, 0 for a refused one. */
uint32_t elementSize(GLenum type)
{
    switch (type)
    {
        case 0x1400: case 0x1401: return 1;     // GL_BYTE, GL_UNSIGNED_BYTE
        case 0x1402: case 0x1403: return 2;     // GL_SHORT, GL_UNSIGNED_SHORT
        case 0x1404: case 0x1405: case 0x1406: return 4;   // GL_INT, GL_UNSIGNED_INT, GL_FLOAT
        default: return 0;
    }
}

template <class Order>
void packParameterv(GLenum target, GLenum type, GLsizei count, const GLvoid *values, const char *badType,
                    const char *badCount)
{
    uint32_t const cbElement = elementSize(type);
    if (!cbElement)
    {
        crPackReportError(__LINE__, __FILE__, 0x0500 /* GL_INVALID_ENUM */, badType);
        return;
    }
    // A negative count would make the packet shorter than its own header.
    uint64_t const cbPacket = 20 + static_cast<uint64_t>(count) * cbElement;
    if (count < 0 || cbPacket > UINT32_MAX)
    {
        crPackReportError(__LINE__, __FILE__, 0x0501 /* GL_INVALID_VALUE */, badCount);
        return;
    }
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, static_cast<uint32_t>(cbPacket),
                                             "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__, __LINE__);
    Order::u32(p, static_cast<uint32_t>(cbPacket));
    Order::u32(p + 4, CR_VONNETPARAMETERVCR_SUBOPCODE);
    Order::u32(p + 8, target);
    Order::u32(p + 12, type);
    Order::u32(p + 16, static_cast<uint32_t>(count));
    auto const *src = static_cast<const unsigned char *>(values);
    unsigned char *dst = p + 20;
    for (GLsizei i = 0; i < count; i++, src += cbElement, dst += cbElement)
    {
        if (cbElement == 1)
            *dst = *src;
        else if (cbElement == 2)
        {
            uint16_t v;
            memcpy(&v, src, 2);
            Order::u16(dst, v);
        }
        else
        {
            uint32_t v;
            memcpy(&v, src, 4);
            Order::u32(dst, v);
        }
    }
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackVonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values)
{
    packParameterv<crpack::Native>(target, type, count, values, "crPackVonnetParametervCR(bad type)",
                                   "crPackVonnetParametervCR(bad count)");
}

extern "C" void crPackVonnetParametervCRSWAP(GLenum target, GLenum type, GLsizei count, const GLvoid *values)
{
    packParameterv<crpack::Swapped>(target, type, count, values, "crPackVonnetParametervCRSWAP(bad type)",
                                    "crPackVonnetParametervCRSWAP(bad count)");
}

extern "C" void crPackDeleteQueriesARB(GLsizei n, const GLuint *ids)
{
    crpack::packNameList<crpack::Native>(CR_DELETEQUERIESARB_SUBOPCODE, n, ids, "crPackDeleteQueriesARB(negative n)");
}

extern "C" void crPackDeleteQueriesARBSWAP(GLsizei n, const GLuint *ids)
{
    crpack::packNameList<crpack::Swapped>(CR_DELETEQUERIESARB_SUBOPCODE, n, ids,
                                          "crPackDeleteQueriesARBSWAP(negative n)");
}
