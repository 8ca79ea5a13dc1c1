// The BoundsInfoCR packet body, shared by its encoders and by crPackAppendBoundedBuffer.
#pragma once

#include "cr_pack.h"

namespace crpack {

/**
 * Writes one BoundsInfoCR packet at data_current: total, the four bounds, the opcode count,
 * round4(len) - len bytes 0xFF and the payload, which is copied as it is (it was packed in
 * the context's own byte order). The caller has made room; the mutex is recursive.
 */
template <class Order>
void packBoundsInfo(CRPackContext *pc, const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    crLockMutex(&pc->mutex);
    uint32_t const cbPadded = (static_cast<uint32_t>(len) + 3) & ~3u;
    uint32_t const cbTotal = cbPadded + 24;
    unsigned char *data = pc->buffer.data_current;
    Order::u32(data, cbTotal);
    for (int i = 0; i < 4; i++)
        Order::u32(data + 4 + 4 * i, static_cast<uint32_t>(bounds[i]));
    Order::u32(data + 20, static_cast<uint32_t>(num_opcodes));
    memset(data + 24, 0xFF, cbPadded - static_cast<uint32_t>(len));
    memcpy(data + 24 + cbPadded - static_cast<uint32_t>(len), payload, static_cast<size_t>(len));
    pc->buffer.data_current += cbTotal;
    *pc->buffer.opcode_current-- = CR_BOUNDSINFOCR_OPCODE;
    crUnlockMutex(&pc->mutex);
}

} // namespace crpack
