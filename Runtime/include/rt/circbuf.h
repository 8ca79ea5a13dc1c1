// A ring buffer for one producer and one consumer on two threads, without a lock.
//
// The producer asks for a block to write into (AcquireWriteBlock), fills it and commits what
// it wrote (ReleaseWriteBlock); the consumer does the same on the other side. A block is one
// contiguous piece of memory, so at the buffer's end an acquire hands out less than asked
// and the next acquire the rest. What the producer committed is visible to the consumer, bytes
// included, once its acquire sees it.
#pragma once

#include <rt/types.h>

struct RTCIRCBUF;
using PRTCIRCBUF = RTCIRCBUF *;

/** A buffer of cbSize (> 0) bytes, empty. VERR_INVALID_PARAMETER for 0, VERR_NO_MEMORY. */
int RTCircBufCreate(PRTCIRCBUF *ppBuf, size_t cbSize) noexcept;
/** Frees the buffer; null is ignored. Neither side may use it any longer. */
void RTCircBufDestroy(PRTCIRCBUF pBuf) noexcept;
/** Empties the buffer; only while neither side uses it. */
void RTCircBufReset(PRTCIRCBUF pBuf) noexcept;

size_t RTCircBufSize(PRTCIRCBUF pBuf) noexcept;
/** Bytes the producer can still write; exact for the producer, a lower bound for others. */
size_t RTCircBufFree(PRTCIRCBUF pBuf) noexcept;
/** Bytes the consumer can read; exact for the consumer, a lower bound for others. */
size_t RTCircBufUsed(PRTCIRCBUF pBuf) noexcept;

/**
 * The consumer's next block of committed bytes: at most cbReqSize, never across the buffer's
 * end. *pcbSize is 0 (and *ppvStart null) when nothing is there.
 */
void RTCircBufAcquireReadBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) noexcept;
/** Gives the first cbSize bytes of the acquired block back to the producer. */
void RTCircBufReleaseReadBlock(PRTCIRCBUF pBuf, size_t cbSize) noexcept;
/** The producer's next free block: at most cbReqSize, never across the buffer's end. */
void RTCircBufAcquireWriteBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) noexcept;
/** Commits the first cbSize bytes of the acquired block to the consumer. */
void RTCircBufReleaseWriteBlock(PRTCIRCBUF pBuf, size_t cbSize) noexcept;
