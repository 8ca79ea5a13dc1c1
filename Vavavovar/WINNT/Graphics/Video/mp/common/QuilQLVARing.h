// The ring arithmetic both writers share: the header at enable, beginning a record, appending
// bytes in pieces that leave the threshold free for the host, and ending a record. The host
// reads concurrently: the guest only advances the free offset, the free index and the slot
// counts, the host only the data offset and the first index.
#pragma once

#include <quilvideo/QuilQLVA.h>

/** Asks the host to drain the ring; the host has done so when it returns. */
using PFNQUILQLVAFLUSH = void (*)(void *pvFlush);

/** How a write ended. */
enum class QuilQLVAWriteResult
{
    Done,
    NoRing,     ///< no ring, no record begun, or the record already overflowed
    Overflow,   ///< the ring stayed too full: the record is flagged overflowed
};

/** Zeroes the header and sets the threshold and the data area's size (ring size - 288). */
void quilQLVARingInit(QLVABuffer *pQLVA, uint32_t cbBuffer) noexcept;
bool quilQLVARingBegin(QLVABufferContext *pCtx, PFNQUILQLVAFLUSH pfnFlush, void *pvFlush) noexcept;
QuilQLVAWriteResult quilQLVARingWrite(QLVABufferContext *pCtx, const void *pv, uint32_t cb, PFNQUILQLVAFLUSH pfnFlush,
                                      void *pvFlush) noexcept;
void quilQLVARingEnd(QLVABufferContext *pCtx) noexcept;
