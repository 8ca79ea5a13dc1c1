// Asynchronous file I/O on a small pool of threads per context, each doing pread and pwrite.
//
// Linux notes:
// - There is no limit on the requests in flight and no buffer alignment: the workers use the
//   page cache like any read or write.
// - A context starts its threads with its first submission; their number follows the work
//   offered, up to four.
#include <rt/err.h>
#include <rt/fileaio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kCtxMagic = 0x19960417;
constexpr uint32_t kReqMagic = 0x19830219;
constexpr unsigned kMaxWorkers = 4;

enum class ReqState
{
    Created,
    Prepared,
    Submitted, // in flight
    Completed, // done, held by its context until a wait hands it back
    Collected, // handed back to its owner
};

// A request its context still holds (in flight, or done and not yet handed back) cannot be
// prepared, submitted or destroyed: the context's lists point at it.
bool heldByContext(ReqState enmState) noexcept
{
    return enmState == ReqState::Submitted || enmState == ReqState::Completed;
}

} // namespace

struct RTFILEAIOREQINT
{
    uint32_t u32Magic = kReqMagic;
    std::atomic<ReqState> enmState{ReqState::Created};
    bool fWrite = false;
    int fd = -1;
    int64_t off = 0;
    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    void *pvUser = nullptr;
    int rc = VINF_SUCCESS;
    size_t cbDone = 0;
};

struct RTFILEAIOCTXINT
{
    uint32_t u32Magic = kCtxMagic;
    uint32_t cReqsMax = RTFILEAIO_UNLIMITED_REQS;
    std::mutex Mtx;
    std::condition_variable CvWork;
    std::condition_variable CvDone;
    std::deque<RTFILEAIOREQINT *> Queue;       // submitted, not yet taken by a worker
    std::deque<RTFILEAIOREQINT *> Completed;   // completed, not yet handed back
    size_t cInFlight = 0;                       // submitted and not completed
    unsigned cWaiters = 0;                      // threads in RTFileAioCtxWait
    size_t cWaitFor = 0;                        // completions the only waiting thread needs
    bool fStop = false;
    std::vector<std::thread> Workers;
};

namespace {

bool validCtx(RTFILEAIOCTX h) noexcept
{
    return h && h->u32Magic == kCtxMagic;
}

bool validReq(RTFILEAIOREQ h) noexcept
{
    return h && h->u32Magic == kReqMagic;
}

void perform(RTFILEAIOREQINT &Req) noexcept
{
    auto *pb = static_cast<uint8_t *>(Req.pvBuf);
    size_t cbDone = 0;
    int rc = VINF_SUCCESS;
    while (cbDone < Req.cbBuf)
    {
        ssize_t const cb = Req.fWrite ? pwrite(Req.fd, pb + cbDone, Req.cbBuf - cbDone, Req.off + int64_t(cbDone))
                                      : pread(Req.fd, pb + cbDone, Req.cbBuf - cbDone, Req.off + int64_t(cbDone));
        if (cb < 0)
        {
            if (errno == EINTR)
                continue;
            rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
            break;
        }
        if (cb == 0)
        {
            if (Req.fWrite)
                rc = VERR_DISK_FULL;
            break;
        }
        cbDone += size_t(cb);
    }
    Req.rc = rc;
    Req.cbDone = cbDone;
}

void workerLoop(RTFILEAIOCTXINT *pCtx) noexcept
{
    std::unique_lock Lock(pCtx->Mtx);
    for (;;)
    {
        pCtx->CvWork.wait(Lock, [pCtx] { return pCtx->fStop || !pCtx->Queue.empty(); });
        if (pCtx->Queue.empty())
            return;
        RTFILEAIOREQINT *pReq = pCtx->Queue.front();
        pCtx->Queue.pop_front();
        Lock.unlock();
        perform(*pReq);
        Lock.lock();
        pReq->enmState = ReqState::Completed;
        pCtx->cInFlight--;
        pCtx->Completed.push_back(pReq);
        // Wake the waiter only once it has what it waits for: a wake per request costs more
        // than the request itself.
        if (pCtx->cWaiters > 1 || (pCtx->cWaiters == 1 && pCtx->Completed.size() >= pCtx->cWaitFor))
            pCtx->CvDone.notify_all();
    }
}

int prepare(RTFILEAIOREQ hReq, RTFILEHANDLE hFile, int64_t off, void *pvBuf, size_t cb, void *pvUser, bool fWrite) noexcept
{
    if (!validReq(hReq))
        return VERR_INVALID_HANDLE;
    if (hFile > RTFILEHANDLE(INT32_MAX))
        return VERR_INVALID_HANDLE;
    if (off < 0 || (!pvBuf && cb))
        return VERR_INVALID_PARAMETER;
    if (heldByContext(hReq->enmState))
        return VERR_FILE_AIO_BUSY;
    hReq->fWrite = fWrite;
    hReq->fd = int(hFile);
    hReq->off = off;
    hReq->pvBuf = pvBuf;
    hReq->cbBuf = cb;
    hReq->pvUser = pvUser;
    hReq->rc = VINF_SUCCESS;
    hReq->cbDone = 0;
    hReq->enmState = ReqState::Prepared;
    return VINF_SUCCESS;
}

} // namespace

int RTFileAioGetLimits(PRTFILEAIOLIMITS pAioLimits) noexcept
{
    if (!pAioLimits)
        return VERR_INVALID_POINTER;
    pAioLimits->cReqsOutstandingMax = RTFILEAIO_UNLIMITED_REQS;
    pAioLimits->cbBufferAlignment = 0;
    return VINF_SUCCESS;
}

int RTFileAioCtxCreate(PRTFILEAIOCTX phAioCtx, uint32_t cAioReqsMax) noexcept
{
    if (!phAioCtx)
        return VERR_INVALID_POINTER;
    *phAioCtx = NIL_RTFILEAIOCTX;
    if (cAioReqsMax == 0)
        return VERR_INVALID_PARAMETER;
    auto *pCtx = new (std::nothrow) RTFILEAIOCTXINT;
    if (!pCtx)
        return VERR_NO_MEMORY;
    pCtx->cReqsMax = cAioReqsMax;
    *phAioCtx = pCtx;
    return VINF_SUCCESS;
}

int RTFileAioCtxDestroy(RTFILEAIOCTX hAioCtx) noexcept
{
    if (hAioCtx == NIL_RTFILEAIOCTX)
        return VINF_SUCCESS;
    if (!validCtx(hAioCtx))
        return VERR_INVALID_HANDLE;
    {
        std::lock_guard Lock(hAioCtx->Mtx);
        if (hAioCtx->cInFlight || !hAioCtx->Completed.empty())
            return VERR_FILE_AIO_BUSY;
        hAioCtx->fStop = true;
        hAioCtx->u32Magic = ~kCtxMagic;
    }
    hAioCtx->CvWork.notify_all();
    for (std::thread &Worker : hAioCtx->Workers)
        Worker.join();
    delete hAioCtx;
    return VINF_SUCCESS;
}

int RTFileAioCtxAssociateWithFile(RTFILEAIOCTX hAioCtx, RTFILEHANDLE hFile) noexcept
{
    if (!validCtx(hAioCtx))
        return VERR_INVALID_HANDLE;
    if (hFile > RTFILEHANDLE(INT32_MAX) || fcntl(int(hFile), F_GETFD) < 0)
        return VERR_INVALID_HANDLE;
    return VINF_SUCCESS;
}

int RTFileAioCtxSubmit(RTFILEAIOCTX hAioCtx, PRTFILEAIOREQ pahReqs, size_t cReqs) noexcept
{
    if (!validCtx(hAioCtx))
        return VERR_INVALID_HANDLE;
    if (!cReqs)
        return VINF_SUCCESS;
    if (!pahReqs)
        return VERR_INVALID_POINTER;
    for (size_t i = 0; i < cReqs; i++)
        if (!validReq(pahReqs[i]))
            return VERR_INVALID_HANDLE;

    std::lock_guard Lock(hAioCtx->Mtx);
    // The limit counts every request the context holds, done ones not yet handed back too.
    if (hAioCtx->cReqsMax != RTFILEAIO_UNLIMITED_REQS
        && hAioCtx->cInFlight + hAioCtx->Completed.size() + cReqs > hAioCtx->cReqsMax)
        return VERR_FILE_AIO_LIMIT_EXCEEDED;
    // Each request is taken from Prepared to Submitted in one step, so that one named twice in
    // the batch, or submitted by another thread meanwhile (to this context or another), is
    // refused instead of being queued twice. A refusal gives the batch's requests back.
    auto const fnGiveBack = [&](size_t cTaken) noexcept {
        for (size_t i = 0; i < cTaken; i++)
            pahReqs[i]->enmState = ReqState::Prepared;
    };
    for (size_t i = 0; i < cReqs; i++)
    {
        ReqState enmState = ReqState::Prepared;
        if (!pahReqs[i]->enmState.compare_exchange_strong(enmState, ReqState::Submitted))
        {
            fnGiveBack(i);
            return heldByContext(enmState) ? VERR_FILE_AIO_BUSY : VERR_FILE_AIO_NOT_PREPARED;
        }
    }
    size_t const cWanted = std::min<size_t>(kMaxWorkers, hAioCtx->cInFlight + cReqs);
    try
    {
        while (hAioCtx->Workers.size() < cWanted)
            hAioCtx->Workers.emplace_back(workerLoop, hAioCtx);
    }
    catch (...)
    {
        if (hAioCtx->Workers.empty())
        {
            fnGiveBack(cReqs);
            return VERR_FILE_AIO_INSUFFICIENT_RESSOURCES;
        }
    }
    for (size_t i = 0; i < cReqs; i++)
        hAioCtx->Queue.push_back(pahReqs[i]);
    hAioCtx->cInFlight += cReqs;
    hAioCtx->CvWork.notify_all();
    return VINF_SUCCESS;
}

int RTFileAioCtxWait(RTFILEAIOCTX hAioCtx, size_t cMinReqs, uint32_t cMillies, PRTFILEAIOREQ pahReqs, size_t cReqs,
                     uint32_t *pcReqs) noexcept
{
    if (pcReqs)
        *pcReqs = 0;
    if (!validCtx(hAioCtx))
        return VERR_INVALID_HANDLE;
    if (!pahReqs || !pcReqs)
        return VERR_INVALID_POINTER;
    if (cReqs == 0 || cMinReqs > cReqs)
        return VERR_INVALID_PARAMETER;

    std::unique_lock Lock(hAioCtx->Mtx);
    if (hAioCtx->cInFlight + hAioCtx->Completed.size() < std::max<size_t>(cMinReqs, 1))
        return VERR_FILE_AIO_NO_REQUEST;
    auto const fEnough = [&] { return hAioCtx->Completed.size() >= cMinReqs; };
    int rc = VINF_SUCCESS;
    hAioCtx->cWaiters++;
    hAioCtx->cWaitFor = std::max<size_t>(cMinReqs, 1);
    if (cMillies == RT_INDEFINITE_WAIT)
        hAioCtx->CvDone.wait(Lock, fEnough);
    else if (!hAioCtx->CvDone.wait_for(Lock, std::chrono::milliseconds(cMillies), fEnough))
        rc = VERR_TIMEOUT;
    hAioCtx->cWaiters--;
    size_t const cOut = std::min(cReqs, hAioCtx->Completed.size());
    for (size_t i = 0; i < cOut; i++)
    {
        pahReqs[i] = hAioCtx->Completed.front();
        pahReqs[i]->enmState = ReqState::Collected;
        hAioCtx->Completed.pop_front();
    }
    *pcReqs = static_cast<uint32_t>(cOut);
    return rc;
}

int RTFileAioReqCreate(PRTFILEAIOREQ phReq) noexcept
{
    if (!phReq)
        return VERR_INVALID_POINTER;
    *phReq = new (std::nothrow) RTFILEAIOREQINT;
    return *phReq ? VINF_SUCCESS : VERR_NO_MEMORY;
}

int RTFileAioReqDestroy(RTFILEAIOREQ hReq) noexcept
{
    if (hReq == NIL_RTFILEAIOREQ)
        return VINF_SUCCESS;
    if (!validReq(hReq))
        return VERR_INVALID_HANDLE;
    if (heldByContext(hReq->enmState))
        return VERR_FILE_AIO_BUSY;
    hReq->u32Magic = ~kReqMagic;
    delete hReq;
    return VINF_SUCCESS;
}

int RTFileAioReqPrepareRead(RTFILEAIOREQ hReq, RTFILEHANDLE hFile, int64_t off, void *pvBuf, size_t cbRead,
                            void *pvUser) noexcept
{
    return prepare(hReq, hFile, off, pvBuf, cbRead, pvUser, false);
}

int RTFileAioReqPrepareWrite(RTFILEAIOREQ hReq, RTFILEHANDLE hFile, int64_t off, const void *pvBuf, size_t cbWrite,
                             void *pvUser) noexcept
{
    // The buffer is only read from.
    return prepare(hReq, hFile, off, const_cast<void *>(pvBuf), cbWrite, pvUser, true);
}

void *RTFileAioReqGetUser(RTFILEAIOREQ hReq) noexcept
{
    return validReq(hReq) ? hReq->pvUser : nullptr;
}

int RTFileAioReqGetRC(RTFILEAIOREQ hReq, size_t *pcbTransfered) noexcept
{
    if (!validReq(hReq))
        return VERR_INVALID_HANDLE;
    if (hReq->enmState == ReqState::Submitted)
        return VERR_FILE_AIO_IN_PROGRESS;
    if (hReq->enmState != ReqState::Completed && hReq->enmState != ReqState::Collected)
        return VERR_FILE_AIO_NOT_SUBMITTED;
    if (pcbTransfered)
        *pcbTransfered = hReq->cbDone;
    return hReq->rc;
}
