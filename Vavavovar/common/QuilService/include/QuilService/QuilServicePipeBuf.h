// The pipe buffer between a guest process's standard handle and the host's requests: a growing
// byte array with a read offset under its own lock, an event for a waiting reader and a
// notification pipe that wakes the process thread's poll loop: for standard input when the host
// sent data, for an output buffer when the host's read made room in a full one.
#pragma once

#include <rt/critsect.h>
#include <rt/handle.h>
#include <rt/semevent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

/** A pipe buffer; zero-initialised it is in the empty state, which destruction accepts. */
struct QuilServicePipeBuf
{
    uint8_t *pbData;
    uint32_t cbAllocated;
    uint32_t cbSize;
    uint32_t cbOffset;
    RTCRITSECTION CritSect;
    bool fEnabled;
    bool fNeedNotification;
    bool fPendingClose;
    RTPIPEHANDLE hNotificationPipeW;
    RTPIPEHANDLE hNotificationPipeR;
    RTSEMEVENT hEventSem;
    /** Readers in the event wait, and whether destruction has begun (it wakes them first). */
    std::atomic<uint32_t> cWaiters;
    std::atomic<bool> fDestroying;
};

/**
 * The unread bytes an output buffer holds before the process thread stops reading the child's
 * pipe (one read more may pass it); the child then blocks on its writes, as on any full pipe,
 * until the host's reads make room. A started process is outside input: it must not grow the
 * service without bound.
 */
inline constexpr uint32_t kcbQuilServicePipeBufMax = 1024 * 1024;

int QuilServicePipeBufInit(QuilServicePipeBuf *pBuf, bool fNeedNotificationPipe);
/** Whether the unread bytes are below kcbQuilServicePipeBufMax. */
bool QuilServicePipeBufHasRoom(QuilServicePipeBuf *pBuf);
/** Takes bytes for the host; a read that makes room in a full buffer writes the notification. */
int QuilServicePipeBufRead(QuilServicePipeBuf *pBuf, uint8_t *pbBuffer, uint32_t cbBuffer, uint32_t *pcbToRead);
/**
 * Copies from the start offset without consuming. A copy that would fill the destination takes
 * one byte less, so that the terminator in the last byte never hides a byte reported copied.
 */
int QuilServicePipeBufPeek(QuilServicePipeBuf *pBuf, uint8_t *pbBuffer, uint32_t cbBuffer, uint32_t cbOffset,
                           uint32_t *pcbRead, uint32_t *pcbLeft);
int QuilServicePipeBufWriteToBuf(QuilServicePipeBuf *pBuf, const uint8_t *pbData, uint32_t cbData, bool fPendingClose,
                                 uint32_t *pcbWritten);
/** Writes what the buffer holds to the pipe; *pfDone (when given) says, in the same step, that
 *  nothing is left and the input ends, so that the pipe may close: asked for apart, a last block
 *  taken between the two answers would be thought written and lost with the pipe. */
int QuilServicePipeBufWriteToPipe(QuilServicePipeBuf *pBuf, RTPIPEHANDLE hPipe, uint32_t *pcbWritten,
                                  uint32_t *pcbLeft, bool *pfDone = nullptr);
bool QuilServicePipeBufIsEnabled(QuilServicePipeBuf *pBuf);
/** Wakes the process thread's poll loop through the buffer's notification pipe (an output
 *  buffer's: a request of the host's waits for its bytes). */
void QuilServicePipeBufNotify(QuilServicePipeBuf *pBuf);
bool QuilServicePipeBufIsClosing(QuilServicePipeBuf *pBuf);
int QuilServicePipeBufSetStatus(QuilServicePipeBuf *pBuf, bool fEnabled);
/** Disables the buffer and closes its notification pipe: nobody polls it any more. What it
 *  holds stays readable; a later notification is a no-op. */
void QuilServicePipeBufEnd(QuilServicePipeBuf *pBuf);
/** The bytes not read yet. */
uint32_t QuilServicePipeBufUnread(QuilServicePipeBuf *pBuf);
/** Waits for the event (RT_INDEFINITE_WAIT: no limit); VERR_TIMEOUT, or VERR_SEM_DESTROYED once
 *  destruction began. */
int QuilServicePipeBufWaitForEvent(QuilServicePipeBuf *pBuf, uint32_t cMsTimeout);
int QuilServicePipeBufDestroy(QuilServicePipeBuf *pBuf);
