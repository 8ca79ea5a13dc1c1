// Helpers of the encoders whose packets go through crPackAlloc.
#pragma once

#include "cr_opcodes.h"
#include "cr_pack.h"

namespace crpack {

/**
 * Whether a payload of cbPayload bytes can travel: its packet length must fit the 32-bit
 * length word, with the huge message's header room in front of it.
 */
inline bool payloadFits(uint64_t cbPayload)
{
    return ((cbPayload + 7) & ~uint64_t(3)) + 16 <= UINT32_MAX;
}

/** Ends a crPackAlloc packet of the extended opcode. */
inline void finishAlloc(unsigned char *payload)
{
    crHugePacket(CR_EXTENDED_OPCODE, payload);
    crPackFree(payload);
}

/**
 * The name-list packets (sub-opcode, n, the n names). A null list sends nothing; a negative
 * or oversized count is refused, since its 32-bit length would not cover the names.
 */
template <class Order>
void packNameList(uint32_t subOpcode, GLsizei n, const GLuint *names, const char *refusal)
{
    if (!names)
        return;
    if (n < 0 || !payloadFits(8 + 4 * static_cast<uint64_t>(n)))
    {
        crPackReportError(__LINE__, __FILE__, 0x0501 /* GL_INVALID_VALUE */, refusal);
        return;
    }
    auto *p = static_cast<unsigned char *>(crPackAlloc(8 + 4 * static_cast<unsigned int>(n)));
    Order::u32(p, subOpcode);
    Order::u32(p + 4, static_cast<uint32_t>(n));
    for (GLsizei i = 0; i < n; i++)
        Order::u32(p + 8 + 4 * i, names[i]);
    finishAlloc(p);
}

} // namespace crpack
