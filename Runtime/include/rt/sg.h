// Scatter-gather buffers: an array of memory segments walked as one byte stream. The segments
// stay the caller's; the buffer only keeps a position in them.
#pragma once

#include <rt/types.h>

struct RTSGSEG
{
    void *pvSeg;
    size_t cbSeg;
};
using RTSGSEGMENT = RTSGSEG;
using PRTSGSEG = RTSGSEG *;
using PCRTSGSEG = const RTSGSEG *;

struct RTSGBUF
{
    PCRTSGSEG paSegs;
    uint32_t cSegs;
    uint32_t idxSeg;       ///< cSegs when the stream is exhausted
    void *pvSegCur;        ///< null when exhausted
    size_t cbSegLeft;      ///< 0 when exhausted
    bool fReportedBig;     ///< a segment above the size limit was reported for this buffer
};
using RTSGBUFFER = RTSGBUF;
using PRTSGBUF = RTSGBUF *;
using PCRTSGBUF = const RTSGBUF *;

void RTSgBufInit(PRTSGBUF pSgBuf, PCRTSGSEG paSegs, size_t cSegs) noexcept;
void RTSgBufReset(PRTSGBUF pSgBuf) noexcept;
void RTSgBufClone(PRTSGBUF pSgBufNew, PCRTSGBUF pSgBufOld) noexcept;
size_t RTSgBufCopy(PRTSGBUF pSgBufDst, PRTSGBUF pSgBufSrc, size_t cbCopy) noexcept;
/** Compares on clones: neither buffer moves. */
int RTSgBufCmp(PCRTSGBUF pSgBuf1, PCRTSGBUF pSgBuf2, size_t cbCmp) noexcept;
/** With fAdvance the buffers move past the compared pieces; poffDiff gets the first difference. */
int RTSgBufCmpEx(PRTSGBUF pSgBuf1, PRTSGBUF pSgBuf2, size_t cbCmp, size_t *poffDiff, bool fAdvance) noexcept;
size_t RTSgBufSet(PRTSGBUF pSgBuf, uint8_t ubFill, size_t cbSet) noexcept;
size_t RTSgBufCopyToBuf(PRTSGBUF pSgBuf, void *pvBuf, size_t cbCopy) noexcept;
size_t RTSgBufCopyFromBuf(PRTSGBUF pSgBuf, const void *pvBuf, size_t cbCopy) noexcept;
size_t RTSgBufAdvance(PRTSGBUF pSgBuf, size_t cbAdvance) noexcept;
/**
 * Describes the next cbData bytes as segments. With paSeg the buffer advances and at most
 * *pcSeg entries are filled; without it the buffer stays and *pcSeg receives the count needed.
 */
size_t RTSgBufSegArrayCreate(PRTSGBUF pSgBuf, PRTSGSEG paSeg, unsigned *pcSeg, size_t cbData) noexcept;
