// The pipe buffer.
#include <QuilService/QuilServicePipeBuf.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/pipe.h>
#include <rt/thread.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kcbStep = 65536;
/** What one write to the child's pipe offers at most (the pipe takes what it has room for). */
constexpr uint32_t kcbPipeWriteMax = 1024 * 1024;
constexpr char kchNotification = 'i';

bool lockInitialised(const QuilServicePipeBuf *pBuf)
{
    return pBuf->CritSect.u32Magic == RTCRITSECT_MAGIC;
}

/** Writes the notification byte; true when it went out. */
bool notify(QuilServicePipeBuf *pBuf)
{
    size_t cbWritten = 0;
    return RT_SUCCESS(RTPipeWrite(pBuf->hNotificationPipeW, &kchNotification, 1, &cbWritten)) && cbWritten == 1;
}

template <class F>
bool readFlag(QuilServicePipeBuf *pBuf, F f)
{
    if (!pBuf || !lockInitialised(pBuf) || RT_FAILURE(RTCritSectEnter(&pBuf->CritSect)))
        return false;
    bool const fValue = f();
    RTCritSectLeave(&pBuf->CritSect);
    return fValue;
}

} // namespace

int QuilServicePipeBufInit(QuilServicePipeBuf *pBuf, bool fNeedNotificationPipe)
{
    if (!pBuf)
        return VERR_INVALID_POINTER;
    pBuf->pbData = static_cast<uint8_t *>(RTMemAlloc(kcbStep));
    if (!pBuf->pbData)
        return VERR_NO_MEMORY;
    pBuf->cbAllocated = kcbStep;
    pBuf->cbSize = 0;
    pBuf->cbOffset = 0;
    pBuf->fEnabled = true;
    pBuf->fPendingClose = false;
    pBuf->fNeedNotification = fNeedNotificationPipe;
    pBuf->hNotificationPipeR = pBuf->hNotificationPipeW = NIL_RTPIPEHANDLE;
    pBuf->cWaiters = 0;
    pBuf->fDestroying = false;
    int rc = RTSemEventCreate(&pBuf->hEventSem);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTCritSectInit(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (fNeedNotificationPipe)
    {
        rc = RTPipeCreate(&pBuf->hNotificationPipeR, &pBuf->hNotificationPipeW, 0);
        if (RT_FAILURE(rc))
        {
            RTCritSectDelete(&pBuf->CritSect);
            RTSemEventDestroy(pBuf->hEventSem);
            pBuf->hEventSem = NIL_RTSEMEVENT;
        }
    }
    return rc;
}

int QuilServicePipeBufRead(QuilServicePipeBuf *pBuf, uint8_t *pbBuffer, uint32_t cbBuffer, uint32_t *pcbToRead)
{
    if (!pBuf || !pbBuffer || !pcbToRead)
        return VERR_INVALID_POINTER;
    if (!cbBuffer || !*pcbToRead)
        return VERR_INVALID_PARAMETER;
    int rc = RTCritSectEnter(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const cbUnread = pBuf->cbSize - pBuf->cbOffset;
    uint32_t const cb = std::min({cbBuffer, *pcbToRead, cbUnread});
    std::memcpy(pbBuffer, pBuf->pbData + pBuf->cbOffset, cb);
    pBuf->cbOffset += cb;
    if (cb)
        rc = RTSemEventSignal(pBuf->hEventSem);
    // The process thread stopped reading the child when this buffer filled: it reads again now.
    if (cbUnread >= kcbQuilServicePipeBufMax && cbUnread - cb < kcbQuilServicePipeBufMax
        && pBuf->hNotificationPipeW != NIL_RTPIPEHANDLE)
        notify(pBuf);
    *pcbToRead = cb;
    RTCritSectLeave(&pBuf->CritSect);
    return rc;
}

bool QuilServicePipeBufHasRoom(QuilServicePipeBuf *pBuf)
{
    return readFlag(pBuf, [pBuf] { return pBuf->cbSize - pBuf->cbOffset < kcbQuilServicePipeBufMax; });
}

int QuilServicePipeBufPeek(QuilServicePipeBuf *pBuf, uint8_t *pbBuffer, uint32_t cbBuffer, uint32_t cbOffset,
                           uint32_t *pcbRead, uint32_t *pcbLeft)
{
    if (!pBuf || !pbBuffer)
        return VERR_INVALID_POINTER;
    if (!cbBuffer)
        return VERR_INVALID_PARAMETER;
    int const rc = RTCritSectEnter(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const offStart = std::min(cbOffset, pBuf->cbSize);
    // One byte of the destination stays for the terminator.
    uint32_t const cb = std::min(cbBuffer - 1, pBuf->cbSize - offStart);
    std::memcpy(pbBuffer, pBuf->pbData + offStart, cb);
    if (cb)
        pbBuffer[cbBuffer - 1] = 0;
    if (pcbRead)
        *pcbRead = cb;
    if (pcbLeft)
        *pcbLeft = pBuf->cbSize - cb - offStart;
    RTCritSectLeave(&pBuf->CritSect);
    return rc;
}

int QuilServicePipeBufWriteToBuf(QuilServicePipeBuf *pBuf, const uint8_t *pbData, uint32_t cbData, bool fPendingClose,
                                 uint32_t *pcbWritten)
{
    if (!pBuf || !pbData)
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (!pBuf->fEnabled)
    {
        RTCritSectLeave(&pBuf->CritSect);
        return VERR_BAD_PIPE;
    }
    if (pBuf->cbSize == pBuf->cbOffset)
        pBuf->cbSize = pBuf->cbOffset = 0;
    if (uint64_t{pBuf->cbSize} + cbData > pBuf->cbAllocated)
    {
        if (pBuf->cbOffset)
        {
            // Compact before growing: the unread bytes move to the front.
            uint32_t const cbUnread = pBuf->cbSize - pBuf->cbOffset;
            std::memmove(pBuf->pbData, pBuf->pbData + pBuf->cbOffset, cbUnread);
            pBuf->cbSize = cbUnread;
            pBuf->cbOffset = 0;
        }
        uint64_t const cbWanted = uint64_t{pBuf->cbSize} + cbData;
        if (cbWanted > pBuf->cbAllocated)
        {
            uint64_t const cbNew = (cbWanted + kcbStep - 1) / kcbStep * kcbStep;
            if (cbNew > UINT32_MAX)
                rc = VERR_BUFFER_OVERFLOW;
            else if (void *pvNew = RTMemRealloc(pBuf->pbData, static_cast<size_t>(cbNew)))
            {
                pBuf->pbData = static_cast<uint8_t *>(pvNew);
                pBuf->cbAllocated = static_cast<uint32_t>(cbNew);
            }
            else
                rc = VERR_NO_MEMORY;
        }
        if (RT_SUCCESS(rc) && uint64_t{pBuf->cbSize} + cbData > pBuf->cbAllocated)
            rc = VERR_BUFFER_OVERFLOW;
    }
    if (RT_SUCCESS(rc))
    {
        std::memcpy(pBuf->pbData + pBuf->cbSize, pbData, cbData);
        pBuf->cbSize += cbData;
        if (fPendingClose)
            pBuf->fPendingClose = true;
        if (pBuf->fNeedNotification)
            pBuf->fNeedNotification = !notify(pBuf);
        if (pcbWritten)
            *pcbWritten = cbData;
        rc = RTSemEventSignal(pBuf->hEventSem);
    }
    RTCritSectLeave(&pBuf->CritSect);
    return rc;
}

int QuilServicePipeBufWriteToPipe(QuilServicePipeBuf *pBuf, RTPIPEHANDLE hPipe, uint32_t *pcbWritten, uint32_t *pcbLeft,
                                  bool *pfDone)
{
    if (!pBuf || !pcbWritten || !pcbLeft)
        return VERR_INVALID_POINTER;
    if (pfDone)
        *pfDone = false;
    int rc = RTCritSectEnter(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    *pcbLeft = pBuf->cbSize - pBuf->cbOffset;
    if (!pBuf->fEnabled || !*pcbLeft)
    {
        *pcbWritten = 0;
        pBuf->fNeedNotification = pBuf->fEnabled;
        if (pfDone)
            *pfDone = !*pcbLeft && pBuf->fPendingClose;
        RTCritSectLeave(&pBuf->CritSect);
        return VINF_SUCCESS;
    }
    size_t cbWritten = 0;
    rc = RTPipeWrite(hPipe, pBuf->pbData + pBuf->cbOffset, std::min(*pcbLeft, kcbPipeWriteMax), &cbWritten);
    if (RT_FAILURE(rc))
    {
        *pcbWritten = 0;
        pBuf->fEnabled = false;
    }
    else
    {
        pBuf->fNeedNotification = true;
        if (rc != VINF_TRY_AGAIN)
            pBuf->cbOffset += static_cast<uint32_t>(cbWritten);
        *pcbWritten = static_cast<uint32_t>(cbWritten);
        // The process thread comes back for the rest of a closing buffer at once. Not when the
        // pipe was full: its writability is watched then, and a notification of its own would
        // bring the thread straight back to the full pipe, round and round, and keep it from
        // ever reading the child's output (which the child may wait on before it reads more).
        if (pBuf->fPendingClose && pBuf->cbSize > pBuf->cbOffset && rc != VINF_TRY_AGAIN)
            pBuf->fNeedNotification = !notify(pBuf);
        *pcbLeft = pBuf->cbSize - pBuf->cbOffset;
        if (pfDone)
            *pfDone = !*pcbLeft && pBuf->fPendingClose;
    }
    RTCritSectLeave(&pBuf->CritSect);
    return rc;
}

void QuilServicePipeBufNotify(QuilServicePipeBuf *pBuf)
{
    // Under the lock, as every notification: the buffer's end closes the pipe under it.
    if (!pBuf || !lockInitialised(pBuf) || RT_FAILURE(RTCritSectEnter(&pBuf->CritSect)))
        return;
    if (pBuf->hNotificationPipeW != NIL_RTPIPEHANDLE)
        notify(pBuf);
    RTCritSectLeave(&pBuf->CritSect);
}

bool QuilServicePipeBufIsEnabled(QuilServicePipeBuf *pBuf)
{
    return readFlag(pBuf, [pBuf] { return pBuf->fEnabled; });
}

bool QuilServicePipeBufIsClosing(QuilServicePipeBuf *pBuf)
{
    return readFlag(pBuf, [pBuf] { return pBuf->fPendingClose; });
}

int QuilServicePipeBufSetStatus(QuilServicePipeBuf *pBuf, bool fEnabled)
{
    if (!pBuf)
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pBuf->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pBuf->fEnabled = fEnabled;
    rc = RTSemEventSignal(pBuf->hEventSem);
    RTCritSectLeave(&pBuf->CritSect);
    return rc;
}

void QuilServicePipeBufEnd(QuilServicePipeBuf *pBuf)
{
    if (!pBuf || !lockInitialised(pBuf) || RT_FAILURE(RTCritSectEnter(&pBuf->CritSect)))
        return;
    pBuf->fEnabled = false;
    pBuf->fNeedNotification = false;
    // Whoever notifies does so under the lock: closed here, a notification finds no pipe.
    RTPipeClose(pBuf->hNotificationPipeW);
    RTPipeClose(pBuf->hNotificationPipeR);
    pBuf->hNotificationPipeW = pBuf->hNotificationPipeR = NIL_RTPIPEHANDLE;
    RTSemEventSignal(pBuf->hEventSem);
    RTCritSectLeave(&pBuf->CritSect);
}

uint32_t QuilServicePipeBufUnread(QuilServicePipeBuf *pBuf)
{
    if (!pBuf || !lockInitialised(pBuf) || RT_FAILURE(RTCritSectEnter(&pBuf->CritSect)))
        return 0;
    uint32_t const cb = pBuf->cbSize - pBuf->cbOffset;
    RTCritSectLeave(&pBuf->CritSect);
    return cb;
}

int QuilServicePipeBufWaitForEvent(QuilServicePipeBuf *pBuf, uint32_t cMsTimeout)
{
    if (!pBuf)
        return VERR_INVALID_POINTER;
    pBuf->cWaiters++;
    int const rc = pBuf->fDestroying ? VERR_SEM_DESTROYED : RTSemEventWait(pBuf->hEventSem, cMsTimeout);
    bool const fDestroying = pBuf->fDestroying;
    pBuf->cWaiters--;
    return fDestroying ? VERR_SEM_DESTROYED : rc;
}

int QuilServicePipeBufDestroy(QuilServicePipeBuf *pBuf)
{
    if (!pBuf)
        return VERR_INVALID_POINTER;
    // A reader still in the event wait is woken and gone before the event goes.
    if (pBuf->hEventSem != NIL_RTSEMEVENT)
    {
        pBuf->fDestroying = true;
        while (pBuf->cWaiters.load())
        {
            RTSemEventSignal(pBuf->hEventSem);
            RTThreadSleep(1);
        }
    }
    RTMemFree(pBuf->pbData);
    pBuf->pbData = nullptr;
    pBuf->cbAllocated = pBuf->cbSize = pBuf->cbOffset = 0;
    if (pBuf->hNotificationPipeW != NIL_RTPIPEHANDLE && pBuf->hNotificationPipeW)
        RTPipeClose(pBuf->hNotificationPipeW);
    if (pBuf->hNotificationPipeR != NIL_RTPIPEHANDLE && pBuf->hNotificationPipeR)
        RTPipeClose(pBuf->hNotificationPipeR);
    pBuf->hNotificationPipeW = pBuf->hNotificationPipeR = NIL_RTPIPEHANDLE;
    int rc = VINF_SUCCESS;
    if (lockInitialised(pBuf))
        rc = RTCritSectDelete(&pBuf->CritSect);
    if (pBuf->hEventSem != NIL_RTSEMEVENT)
    {
        rc = RTSemEventDestroy(pBuf->hEventSem);
        pBuf->hEventSem = NIL_RTSEMEVENT;
    }
    return rc;
}
