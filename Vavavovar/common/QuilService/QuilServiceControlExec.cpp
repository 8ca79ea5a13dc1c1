// The guest-control worker's side of process execution: the handlers of the start, input and
// output messages, the per-process records, and the process list with its look-up, input,
// output and termination operations.
//
// An output request waits in its buffer's queue (QuilServiceCtrlOutputQueue) until there is
// something to answer it with, so that the worker goes on fetching starts and input at once (a
// process that waits for its input before it writes would otherwise never get it). Requests of
// one buffer are answered in the order they came, each with what the buffer holds then: two of
// them in flight never see each other's bytes. Whoever may have given a request its answer
// serves the queue: the worker as a request comes, the process thread as it adds output or ends
// the buffer, the sub-service's stop; no thread waits for output.
//
// A process's node goes once its thread ended and its output was taken: the worker frees it
// between messages (nothing of it stays open), and keeps only its PID for a while, so that a
// later output request for it gets an empty answer at once and input finds it ended. A PID the
// system gave again names the newest process that has it; an older one of that PID whose output
// was never taken goes then, since nobody can ask for it.
#include "QuilServiceControlInternal.h"

#include <QuilService/GuestControlMessages.h>
#include <QuilService/QuilService.h>
#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>

#include <rt/cmdline.h>
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>
#include <rt/thread.h>
#include <rt/types.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

using namespace GuestControlMessages;

namespace {

RTCRITSECTION g_CtrlListCritSect;
bool g_fCtrlListInit = false;
QuilServiceCtrlThread *g_pCtrlHead = nullptr;
QuilServiceCtrlThread *g_pCtrlTail = nullptr;
/** Set by the sub-service's stop: output requests no longer wait. */
std::atomic<bool> g_fCtrlReadersStop{false};
/** The PIDs of the processes freed last (under the list lock), oldest first: input for one of
 *  them finds the process ended, an output request gets an empty answer. */
std::deque<uint32_t> g_CtrlEndedPids;
constexpr size_t kcCtrlEndedPidsKept = 4096;

/** Whether a process of that PID ended and was freed (under the list lock). */
bool endedAndFreed(uint32_t uPID)
{
    return uPID && std::find(g_CtrlEndedPids.rbegin(), g_CtrlEndedPids.rend(), uPID) != g_CtrlEndedPids.rend();
}

/** Wipes a buffer that held a password and frees it. */
struct WipedBuffer
{
    explicit WipedBuffer(size_t cb) : pb(new (std::nothrow) char[cb]()), cb(cb) {}
    ~WipedBuffer()
    {
        if (pb)
            RTMemWipeThoroughly(pb, cb, 3);
        delete[] pb;
    }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;
    char *pb;
    size_t cb;
};

/** The unread bytes of the buffer, and whether it still takes output (*pfEnabled). */
uint32_t unreadBytes(QuilServicePipeBuf *pBuf, bool *pfEnabled)
{
    *pfEnabled = false;
    if (RT_FAILURE(RTCritSectEnter(&pBuf->CritSect)))
        return 0;
    uint32_t const cb = pBuf->cbSize - pBuf->cbOffset;
    *pfEnabled = pBuf->fEnabled;
    RTCritSectLeave(&pBuf->CritSect);
    return cb;
}

/** The queue of one of the process's output buffers. */
QuilServiceCtrlOutputQueue &queueOf(QuilServiceCtrlExecData *pData, QuilServicePipeBuf *pBuf)
{
    return pData->outputQueues[pBuf == &pData->stdErr ? 1 : 0];
}

} // namespace

int QuilServiceControlExecListInit()
{
    g_pCtrlHead = g_pCtrlTail = nullptr;
    g_CtrlEndedPids.clear();
    g_fCtrlReadersStop = false;
    int const rc = RTCritSectInit(&g_CtrlListCritSect);
    g_fCtrlListInit = RT_SUCCESS(rc);
    return rc;
}

bool QuilServiceControlExecListInitialised()
{
    return g_fCtrlListInit;
}

void QuilServiceControlExecWakeReaders()
{
    g_fCtrlReadersStop = true;
    if (!g_fCtrlListInit)
        return;
    // Under the list lock: the worker frees ended nodes as it runs. Nobody who serves a queue
    // waits for that lock.
    RTCritSectEnter(&g_CtrlListCritSect);
    for (QuilServiceCtrlThread *p = g_pCtrlHead; p; p = p->pNext)
        if (QuilServiceCtrlExecData *pData = p->pExecData)
        {
            QuilServiceControlExecServeOutput(pData, &pData->stdOut);
            QuilServiceControlExecServeOutput(pData, &pData->stdErr);
        }
    RTCritSectLeave(&g_CtrlListCritSect);
}

void QuilServiceControlExecServeOutput(QuilServiceCtrlExecData *pData, QuilServicePipeBuf *pBuf, bool fOnlyWhole)
{
    QuilServiceCtrlOutputQueue &queue = queueOf(pData, pBuf);
    std::unique_lock<std::mutex> lock(queue.lock);
    while (!queue.fAnswering && !queue.waiting.empty())
    {
        // What comes into the buffer, its end and the stop each serve the queue again after
        // they happened: a request left waiting here is not forgotten.
        bool fEnabled = false;
        uint32_t const cbUnread = unreadBytes(pBuf, &fEnabled);
        if (fEnabled && !g_fCtrlReadersStop && (!cbUnread || (fOnlyWhole && cbUnread < kcbMaxOutput)))
            return;
        QuilServiceCtrlOutputRequest const req = queue.waiting.front();
        queue.waiting.pop_front();
        queue.fAnswering = true;
        lock.unlock();
        uint32_t cbRead = std::min(cbUnread, kcbMaxOutput);
        int rc = VINF_SUCCESS;
        if (cbRead)
        {
            try
            {
                queue.answer.resize(cbRead);
                rc = QuilServicePipeBufRead(pBuf, queue.answer.data(), cbRead, &cbRead);
            }
            catch (const std::bad_alloc &)
            {
                rc = VERR_NO_MEMORY;
            }
        }
        if (RT_SUCCESS(rc))
            rc = QuglR3GuestCtrlExecSendOut(req.idClient, req.uContextID, req.uPID, req.uHandleID, req.uFlags,
                                            cbRead ? queue.answer.data() : nullptr, cbRead);
        if (RT_FAILURE(rc))
            QuilServiceError("ControlExec: Output request (PID %u) could not be answered with its %u bytes: %Rrc\n",
                             req.uPID, cbRead, rc);
        else
            QuilServiceVerbose(3, "ControlExec: Output request (PID %u) answered with %u bytes\n", req.uPID, cbRead);
        lock.lock();
        queue.fAnswering = false;
        // The answer bytes of a buffer that ended go with it.
        if (!fEnabled)
            std::vector<uint8_t>().swap(queue.answer);
    }
}

QuilServiceCtrlThread *QuilServiceControlExecFindProcess(uint32_t uPID)
{
    // The newest first: an earlier process of a PID the system gave again is not the one meant.
    for (QuilServiceCtrlThread *p = g_pCtrlTail; p; p = p->pPrev)
        if (p->fStarted && p->enmType == kQuilServiceCtrlThreadExec && p->pExecData && p->pExecData->uPID == uPID)
            return p;
    return nullptr;
}

namespace {

/** Nothing of the process's output is left to take, and no request for it is being answered. */
bool outputTaken(QuilServiceCtrlExecData *pData)
{
    for (QuilServicePipeBuf *pBuf : {&pData->stdOut, &pData->stdErr})
    {
        QuilServiceCtrlOutputQueue &queue = queueOf(pData, pBuf);
        std::lock_guard<std::mutex> lock(queue.lock);
        if (queue.fAnswering || !queue.waiting.empty() || QuilServicePipeBufUnread(pBuf))
            return false;
    }
    return true;
}

/** The bytes the process's buffers still hold (its output not taken, input its child never read). */
uint64_t heldBytes(QuilServiceCtrlExecData *pData)
{
    return uint64_t{QuilServicePipeBufUnread(&pData->stdOut)} + QuilServicePipeBufUnread(&pData->stdErr)
         + QuilServicePipeBufUnread(&pData->stdIn);
}

/** No output request of the process waits or is being answered. */
bool outputIdle(QuilServiceCtrlExecData *pData)
{
    for (QuilServiceCtrlOutputQueue &queue : pData->outputQueues)
    {
        std::lock_guard<std::mutex> lock(queue.lock);
        if (queue.fAnswering || !queue.waiting.empty())
            return false;
    }
    return true;
}

/** A later node holds the node's PID: output requests for it reach that one. */
bool pidGivenAgain(const QuilServiceCtrlThread *pNode)
{
    uint32_t const uPID = pNode->pExecData ? pNode->pExecData->uPID.load() : 0;
    if (!uPID)
        return false;
    for (const QuilServiceCtrlThread *p = pNode->pNext; p; p = p->pNext)
        if (p->pExecData && p->pExecData->uPID == uPID)
            return true;
    return false;
}

} // namespace

void QuilServiceControlExecReapEnded()
{
    if (!g_fCtrlListInit)
        return;
    std::vector<QuilServiceCtrlThread *> gone;
    RTCritSectEnter(&g_CtrlListCritSect);
    // What the ended processes whose output nobody took hold, together: past the bound the
    // oldest of them go first, as if their output had been taken.
    uint64_t cbEndedHeld = 0;
    for (QuilServiceCtrlThread *p = g_pCtrlHead; p; p = p->pNext)
    {
        // Waited for at once or not at all: a thread that still runs is looked at next time.
        if (!p->fJoined && RT_SUCCESS(RTThreadWait(p->Thread, 0, nullptr)))
            p->fJoined = true;
        if (p->fJoined && p->pExecData)
            cbEndedHeld += heldBytes(p->pExecData);
    }
    for (QuilServiceCtrlThread *p = g_pCtrlHead, *pNext = nullptr; p; p = pNext)
    {
        pNext = p->pNext;
        if (!p->fJoined)
            continue;
        if (p->pExecData && !outputTaken(p->pExecData) && !pidGivenAgain(p))
        {
            if (cbEndedHeld <= kcbQuilServiceCtrlEndedHeldMax || !outputIdle(p->pExecData))
                continue;
            QuilServiceVerbose(3, "ControlExec: The output of ended process PID %u that was not taken goes (the "
                               "ended processes hold too much)\n", p->pExecData->uPID.load());
        }
        if (p->pExecData)
            cbEndedHeld -= std::min(cbEndedHeld, heldBytes(p->pExecData));
        (p->pPrev ? p->pPrev->pNext : g_pCtrlHead) = p->pNext;
        (p->pNext ? p->pNext->pPrev : g_pCtrlTail) = p->pPrev;
        try
        {
            if (uint32_t const uPID = p->pExecData ? p->pExecData->uPID.load() : 0)
            {
                if (g_CtrlEndedPids.size() >= kcCtrlEndedPidsKept)
                    g_CtrlEndedPids.pop_front();
                g_CtrlEndedPids.push_back(uPID);
            }
            gone.push_back(p);
        }
        catch (const std::bad_alloc &)
        {
            QuilServiceControlExecFreeData(p->pExecData);
            delete p;
        }
    }
    RTCritSectLeave(&g_CtrlListCritSect);
    // Unlisted, nobody reaches them any more.
    for (QuilServiceCtrlThread *p : gone)
    {
        QuilServiceControlExecFreeData(p->pExecData);
        delete p;
    }
}

int QuilServiceControlExecWriteInput(uint32_t uPID, bool fPendingClose, const void *pvBuf, uint32_t cbSize,
                                     uint32_t *pcbWritten, QuilServiceCtrlInputReport *pReport, bool *pfQueued)
{
    if (pfQueued)
        *pfQueued = false;
    RTCritSectEnter(&g_CtrlListCritSect);
    int rc = endedAndFreed(uPID) ? VERR_BAD_PIPE : VERR_NOT_FOUND;
    if (QuilServiceCtrlThread *pNode = QuilServiceControlExecFindProcess(uPID))
    {
        QuilServiceCtrlExecData *pData = pNode->pExecData;
        // The block and its answer go in one step against the thread's end (which takes the same
        // lock to close the input and the answers): a block it took is answered before its end.
        std::unique_lock<std::mutex> lock(pData->inputReports.lock);
        // Blocks whose answers wait for the child to read are as many as the service holds for
        // a process: a further block is taken none of (an empty one adds nothing and goes in).
        // Its answer goes at once, from the caller.
        bool const fRefused = pReport && pfQueued && cbSize
                           && pData->inputReports.waiting.size() >= kcQuilServiceCtrlInputHeld;
        if (!QuilServicePipeBufIsEnabled(&pData->stdIn))
            rc = VERR_BAD_PIPE;
        else if (fRefused)
        {
            *pcbWritten = 0;
            rc = VINF_SUCCESS;
        }
        else
            rc = QuilServicePipeBufWriteToBuf(&pData->stdIn, static_cast<const uint8_t *>(pvBuf), cbSize, fPendingClose,
                                              pcbWritten);
        if (RT_SUCCESS(rc) && !fRefused && pReport && pfQueued && !pData->inputReports.fClosed)
        {
            pReport->cbWritten = *pcbWritten;
            try
            {
                pData->inputReports.waiting.push_back(*pReport);
                *pfQueued = true;
            }
            catch (const std::bad_alloc &)
            {
            }
        }
        lock.unlock();
        if (pfQueued && *pfQueued)
            QuilServicePipeBufNotify(&pData->stdIn);
    }
    RTCritSectLeave(&g_CtrlListCritSect);
    return rc;
}

void QuilServiceControlExecSendInputReports(QuilServiceCtrlExecData *pData, bool fClose)
{
    std::deque<QuilServiceCtrlInputReport> reports;
    {
        std::lock_guard<std::mutex> lock(pData->inputReports.lock);
        std::deque<QuilServiceCtrlInputReport> &waiting = pData->inputReports.waiting;
        if (fClose)
            reports.swap(waiting);
        else
        {
            // A block is answered once what the service holds of it and the blocks before it,
            // beyond what the child's pipe took, is within the bound: the host's next block
            // then waits for the child (the later blocks' bytes are in the buffer too).
            uint64_t cbLater = 0;
            for (const QuilServiceCtrlInputReport &r : waiting)
                cbLater += r.cbWritten;
            uint32_t const cbUnread = QuilServicePipeBufUnread(&pData->stdIn);
            while (!waiting.empty())
            {
                cbLater -= waiting.front().cbWritten;
                if (cbUnread > cbLater && cbUnread - cbLater > kcbQuilServiceCtrlInputAhead
                    && QuilServicePipeBufIsEnabled(&pData->stdIn))
                    break;
                reports.push_back(waiting.front());
                waiting.pop_front();
            }
        }
        if (fClose)
        {
            // No block is taken from now on, so none is answered after the end.
            QuilServicePipeBufSetStatus(&pData->stdIn, false);
            pData->inputReports.fClosed = true;
        }
    }
    for (const QuilServiceCtrlInputReport &r : reports)
    {
        int const rc = QuglR3GuestCtrlExecReportStatusIn(r.idClient, r.uContextID, r.uPID, r.uStatus, r.fFlags,
                                                         r.cbWritten);
        if (RT_FAILURE(rc))
            QuilServiceError("ControlExec: The answer to an input block (PID %u) could not be sent: %Rrc\n", r.uPID, rc);
    }
}

void QuilServiceControlExecFreeData(QuilServiceCtrlExecData *pData)
{
    if (!pData)
        return;
    RTStrFree(pData->pszCmd);
    RTGetOptArgvFree(pData->papszArgs);
    if (pData->papszEnv)
        for (uint32_t i = 0; i < pData->uNumEnvVars; i++)
            RTStrFree(pData->papszEnv[i]);
    RTMemFree(pData->papszEnv);
    RTStrFree(pData->pszUser);
    if (pData->pszPassword)
    {
        RTMemWipeThoroughly(pData->pszPassword, std::strlen(pData->pszPassword), 3);
        RTStrFree(pData->pszPassword);
    }
    QuilServicePipeBufDestroy(&pData->stdIn);
    QuilServicePipeBufDestroy(&pData->stdOut);
    QuilServicePipeBufDestroy(&pData->stdErr);
    delete pData;
}

int QuilServiceControlExecThreadInitData(QuilServiceCtrlThread *pThread, const QuilServiceCtrlStartParms *pParms)
{
    auto *pData = new (std::nothrow) QuilServiceCtrlExecData{};
    if (!pData)
        return VERR_NO_MEMORY;
    pData->pipeStdInW = NIL_RTPIPEHANDLE;
    pThread->uContextID = pParms->uContextID;
    pThread->enmType = kQuilServiceCtrlThreadExec;
    pThread->pNext = pThread->pPrev = nullptr;
    pThread->fShutdown = false;
    pThread->fStarted = false;
    pThread->pExecData = pData;
    pThread->rcConnect = VINF_SUCCESS;
    pThread->fJoined = false;

    int rc = VINF_SUCCESS;
    pData->pszCmd = RTStrDup(pParms->pszCmd);
    pData->uFlags = pParms->uFlags;
    if (!pData->pszCmd)
        rc = VERR_NO_MEMORY;
    if (RT_SUCCESS(rc))
    {
        // The host quotes every argument for this splitter; a string that splits into another
        // number of arguments than the host counted would run something it did not ask for.
        int cArgs = 0;
        rc = RTGetOptArgvFromString(&pData->papszArgs, &cArgs, pParms->uNumArgs ? pParms->pszArgs : "", nullptr);
        if (RT_SUCCESS(rc) && static_cast<uint32_t>(cArgs) != pParms->uNumArgs)
        {
            QuilServiceError("ControlExec: The argument string holds %d arguments, the host sent %u\n", cArgs,
                             pParms->uNumArgs);
            rc = VERR_INVALID_PARAMETER;
        }
        pData->uNumArgs = RT_SUCCESS(rc) ? static_cast<uint32_t>(cArgs) : 0;
    }
    if (RT_SUCCESS(rc) && pParms->uNumEnvVars)
    {
        pData->papszEnv = static_cast<char **>(RTMemAllocZ(sizeof(char *) * pParms->uNumEnvVars));
        if (!pData->papszEnv)
            rc = VERR_NO_MEMORY;
        uint32_t cbConsumed = 0;
        while (RT_SUCCESS(rc) && pData->uNumEnvVars < pParms->uNumEnvVars && cbConsumed < pParms->cbEnv)
        {
            const char *psz = pParms->pszEnv + cbConsumed;
            size_t const cch = strnlen(psz, pParms->cbEnv - cbConsumed);
            char *pszVar = RTStrDupN(psz, cch);
            if (!pszVar)
                rc = VERR_NO_MEMORY;
            else
                pData->papszEnv[pData->uNumEnvVars++] = pszVar;
            cbConsumed += static_cast<uint32_t>(cch + 1);
        }
    }
    if (RT_SUCCESS(rc))
    {
        pData->pszUser = RTStrDup(pParms->pszUser);
        pData->pszPassword = RTStrDup(pParms->pszPassword);
        if (!pData->pszUser || !pData->pszPassword)
            rc = VERR_NO_MEMORY;
    }
    pData->uTimLimitMS = pParms->uTimeLimitMS == 0 || pParms->uTimeLimitMS == UINT32_MAX ? UINT32_MAX
                                                                                          : pParms->uTimeLimitMS;
    if (RT_SUCCESS(rc))
        rc = QuilServicePipeBufInit(&pData->stdOut, true);    // its notifications: room again
    if (RT_SUCCESS(rc))
        rc = QuilServicePipeBufInit(&pData->stdErr, true);
    if (RT_SUCCESS(rc))
        rc = QuilServicePipeBufInit(&pData->stdIn, true);
    if (RT_FAILURE(rc))
    {
        QuilServiceControlExecFreeData(pData);
        pThread->pExecData = nullptr;
    }
    return rc;
}

int QuilServiceControlExecStartProcess(const QuilServiceCtrlStartParms *pParms)
{
    auto *pThread = new (std::nothrow) QuilServiceCtrlThread{};
    if (!pThread)
        return VERR_NO_MEMORY;
    int rc = QuilServiceControlExecThreadInitData(pThread, pParms);
    if (RT_FAILURE(rc))
    {
        delete pThread;
        return rc;
    }
    rc = RTThreadCreate(&pThread->Thread, QuilServiceControlExecThread, pThread, 0, RTTHREADTYPE_DEFAULT,
                        RTTHREADFLAGS_WAITABLE, "Exec");
    if (RT_FAILURE(rc))
    {
        QuilServiceError("ControlExec: RTThreadCreate failed, rc=%Rrc\n, pThread=%p\n", rc, pThread);
        QuilServiceControlExecFreeData(pThread->pExecData);
        delete pThread;
        return rc;
    }
    QuilServiceVerbose(4, "ControlExec: Waiting for thread to initialize ...\n");
    RTThreadUserWait(pThread->Thread, 60000);
    if (RT_FAILURE(pThread->rcConnect))
    {
        // While processes run, a connection refused means that every one of the guest's session
        // is taken (each process holds one): the start is refused at once, and the host may try
        // again once one of its processes ended. That refusal is no error of the guest's: its log
        // gets a line only when the connection failed for another reason.
        int const rcConnect = pThread->rcConnect;
        RTThreadWait(pThread->Thread, 60000, nullptr);
        QuilServiceControlExecFreeData(pThread->pExecData);
        delete pThread;
        if (rcConnect == VERR_TOO_MANY_OPEN_FILES || QuilServiceControlExecConnectedThreads() > 0)
        {
            QuilServiceVerbose(2, "ControlExec: Every connection of the session is taken (%Rrc): the start waits for "
                                  "room\n", rcConnect);
            return VERR_MAX_PROCS_REACHED;
        }
        QuilServiceError("ControlExec: Thread failed to connect to the guest control service, aborted! Error: %Rrc\n",
                         rcConnect);
        return rcConnect;
    }
    // Only the worker changes the list's shape until termination; the lock keeps the readers
    // of the stop path consistent.
    RTCritSectEnter(&g_CtrlListCritSect);
    pThread->fStarted = true;
    pThread->pPrev = g_pCtrlTail;
    if (g_pCtrlTail)
        g_pCtrlTail->pNext = pThread;
    else
        g_pCtrlHead = pThread;
    g_pCtrlTail = pThread;
    RTCritSectLeave(&g_CtrlListCritSect);
    return rc;
}

int QuilServiceControlExecHandleCmdStartProcess(uint32_t idClient, uint32_t cParms)
{
    if (cParms != kcExecStartParms)
        return VERR_INVALID_PARAMETER;
    char szCmd[kcbCmd], szArgs[kcbArgs], szUser[kcbUser];
    WipedBuffer password(kcbPassword);
    std::unique_ptr<char[]> pszEnv(new (std::nothrow) char[kcbEnv]);
    if (!pszEnv || !password.pb)
        return VERR_NO_MEMORY;
    QuilServiceCtrlStartParms parms{};
    uint32_t cbEnv = kcbEnv;
    int rc = QuglR3GuestCtrlExecGetHostCmdExec(idClient, cParms, &parms.uContextID, szCmd, sizeof(szCmd),
                                               &parms.uFlags, szArgs, sizeof(szArgs), &parms.uNumArgs, pszEnv.get(),
                                               &cbEnv, &parms.uNumEnvVars, szUser, sizeof(szUser), password.pb,
                                               kcbPassword, &parms.uTimeLimitMS);
    if (RT_FAILURE(rc))
    {
        QuilServiceError("ControlExec: Failed to retrieve exec start command! Error: %Rrc\n", rc);
        // A request too large for the buffers above still has its context: the host hears why
        // nothing starts rather than waiting for ever.
        if (parms.uContextID)
            QuglR3GuestCtrlExecReportStatus(idClient, parms.uContextID, 0, ExecuteProcessStatus_Error,
                                            static_cast<uint32_t>(rc), nullptr, 0);
    }
    else
    {
        // The fetch's strings are terminated by the host; make sure of it.
        szCmd[sizeof(szCmd) - 1] = szArgs[sizeof(szArgs) - 1] = szUser[sizeof(szUser) - 1] = '\0';
        password.pb[kcbPassword - 1] = '\0';
        parms.pszCmd = szCmd;
        parms.pszArgs = szArgs;
        parms.pszEnv = pszEnv.get();
        parms.cbEnv = cbEnv < kcbEnv ? cbEnv : kcbEnv;
        parms.pszUser = szUser;
        parms.pszPassword = password.pb;
        rc = QuilServiceControlExecStartProcess(&parms);
        // What fails before the process's thread runs is reported here; the thread reports the rest.
        if (RT_FAILURE(rc))
            QuglR3GuestCtrlExecReportStatus(idClient, parms.uContextID, 0, ExecuteProcessStatus_Error,
                                            static_cast<uint32_t>(rc), nullptr, 0);
    }
    QuilServiceVerbose(3, "ControlExec: QuilServiceControlExecHandleCmdStartProcess returned with %Rrc\n", rc);
    return rc;
}

int QuilServiceControlExecHandleCmdSetInput(uint32_t idClient, uint32_t cParms, uint32_t cbMaxBufSize,
                                            bool fUnannounced, bool *pfFetched, bool *pfFull)
{
    if (pfFetched)
        *pfFetched = false;
    if (pfFull)
        *pfFull = false;
    if (!cbMaxBufSize || (cbMaxBufSize & (cbMaxBufSize - 1)))
        return VERR_INVALID_PARAMETER;
    // The block's room is kept for the next: a megabyte taken from the system and given back for
    // every block cost more than the block's copy.
    thread_local std::unique_ptr<uint8_t[]> t_pabBuffer;
    thread_local uint32_t t_cbBuffer = 0;
    if (t_cbBuffer != cbMaxBufSize)
    {
        t_pabBuffer.reset(new (std::nothrow) uint8_t[cbMaxBufSize]);
        t_cbBuffer = t_pabBuffer ? cbMaxBufSize : 0;
    }
    uint8_t *const pabBuffer = t_pabBuffer.get();
    if (!pabBuffer)
        return VERR_NO_MEMORY;
    uint32_t uContextID = 0, uPID = 0, uFlags = 0, cbSize = 0, cbWritten = 0;
    int rc = QuglR3GuestCtrlExecGetHostCmdInput(idClient, cParms, &uContextID, &uPID, &uFlags, pabBuffer,
                                                cbMaxBufSize, &cbSize);
    // A fetch the guest only guessed at: the host leaves whatever it did not hand over (another
    // message, a block too large) for the peek, which then answers for it as usual.
    if (fUnannounced && RT_FAILURE(rc))
        return VINF_SUCCESS;
    if (pfFetched)
        *pfFetched = true;
    if (pfFull)
        *pfFull = RT_SUCCESS(rc) && cbSize == cbMaxBufSize && !(uFlags & ProcessInputFlag_EndOfFile);
    // A block the process took is answered by its thread (handed over with the block), so that
    // the next one is fetched at once; any other answer goes from here.
    QuilServiceCtrlInputReport handedOver{idClient, uContextID, uPID, ProcessInputStatus_Written, 0, 0};
    bool fHandedOver = false;
    if (RT_FAILURE(rc))
        QuilServiceError("ControlExec: Failed to retrieve exec input command! Error: %Rrc\n", rc);
    else if (cbSize > cbMaxBufSize)
    {
        QuilServiceError("ControlExec: Maximum input buffer size is too small! cbSize=%u, cbMaxBufSize=%u\n", cbSize,
                         cbMaxBufSize);
        rc = VERR_INVALID_PARAMETER;
    }
    else
    {
        bool const fPendingClose = (uFlags & ProcessInputFlag_EndOfFile) != 0;
        if (fPendingClose)
            QuilServiceVerbose(4, "ControlExec: Got last input block (PID %u) of size %u ...\n", uPID, cbSize);
        rc = QuilServiceControlExecWriteInput(uPID, fPendingClose, pabBuffer, cbSize, &cbWritten, &handedOver,
                                              &fHandedOver);
        QuilServiceVerbose(4, "ControlExec: Written input (PID %u): rc=%Rrc, uFlags=0x%x, fPendingClose=%d, cbSize=%u, cbWritten=%u\n",
                           uPID, rc, uFlags, fPendingClose, cbSize, cbWritten);
    }

    uint32_t uStatus = ProcessInputStatus_Undefined;
    uint32_t fReportFlags = uFlags;
    if (RT_SUCCESS(rc))
    {
        uStatus = ProcessInputStatus_Written;
        fReportFlags = 0;
    }
    else if (rc == VERR_BAD_PIPE)
        uStatus = ProcessInputStatus_Terminated;
    else if (rc == VERR_BUFFER_OVERFLOW)
        uStatus = ProcessInputStatus_Overflow;
    else
    {
        uStatus = ProcessInputStatus_Error;
        fReportFlags = static_cast<uint32_t>(rc);
    }
    QuilServiceVerbose(3, "ControlExec: Input processed (PID %u), Status=%u, Flags=0x%x, cbWritten=%u\n", uPID, uStatus,
                       fReportFlags, cbWritten);
    rc = fHandedOver ? VINF_SUCCESS
                     : QuglR3GuestCtrlExecReportStatusIn(idClient, uContextID, uPID, uStatus, fReportFlags, cbWritten);
    QuilServiceVerbose(3, "ControlExec: QuilServiceControlExecHandleCmdSetInput returned with %Rrc\n", rc);
    return rc;
}

int QuilServiceControlExecHandleCmdGetOutput(uint32_t idClient, uint32_t cParms)
{
    QuilServiceCtrlOutputRequest req{idClient, 0, 0, 0, 0};
    int rc = QuglR3GuestCtrlExecGetHostCmdOutput(idClient, cParms, &req.uContextID, &req.uPID, &req.uHandleID,
                                                 &req.uFlags);
    if (RT_FAILURE(rc))
        QuilServiceError("ControlExec: Failed to retrieve exec output command! Error: %Rrc\n", rc);
    else
    {
        RTCritSectEnter(&g_CtrlListCritSect);
        QuilServiceCtrlThread *pNode = QuilServiceControlExecFindProcess(req.uPID);
        // Nodes are freed by this thread only (between messages) and by the list's destruction,
        // after the worker ended.
        QuilServiceCtrlExecData *pData = pNode ? pNode->pExecData : nullptr;
        bool const fEnded = !pData && endedAndFreed(req.uPID);
        RTCritSectLeave(&g_CtrlListCritSect);
        if (fEnded)   // its output was all taken: nothing more, said at once
            rc = QuglR3GuestCtrlExecSendOut(req.idClient, req.uContextID, req.uPID, req.uHandleID, req.uFlags,
                                            nullptr, 0);
        else if (!pData)
            rc = VERR_NOT_FOUND;   // no answer for a process nobody knows
        else
        {
            // Behind the requests before it. The process thread answers it (woken for it) while
            // the buffer is its; one it is done with is answered here, with what is left.
            QuilServicePipeBuf *pBuf = req.uHandleID == 2 ? &pData->stdErr : &pData->stdOut;
            try
            {
                std::lock_guard<std::mutex> lock(queueOf(pData, pBuf).lock);
                queueOf(pData, pBuf).waiting.push_back(req);
            }
            catch (const std::bad_alloc &)
            {
                rc = VERR_NO_MEMORY;
            }
            bool fEnabled = false;
            if (RT_SUCCESS(rc))
                unreadBytes(pBuf, &fEnabled);
            if (RT_SUCCESS(rc) && fEnabled && !g_fCtrlReadersStop)
                QuilServicePipeBufNotify(pBuf);
            else if (RT_SUCCESS(rc))
                QuilServiceControlExecServeOutput(pData, pBuf);
        }
    }
    QuilServiceVerbose(3, "ControlExec: QuilServiceControlExecHandleCmdGetOutput returned with %Rrc\n", rc);
    return rc;
}

void QuilServiceControlExecDestroyThreads()
{
    if (!g_fCtrlListInit)
        return;
    // What still waits for output is answered first.
    QuilServiceControlExecWakeReaders();
    RTCritSectEnter(&g_CtrlListCritSect);
    for (QuilServiceCtrlThread *p = g_pCtrlHead; p; p = p->pNext)
        p->fShutdown.exchange(true);
    for (QuilServiceCtrlThread *p = g_pCtrlHead; p; p = p->pNext)
    {
        int const rc2 = p->fJoined ? VINF_SUCCESS : RTThreadWait(p->Thread, 30000, nullptr);
        if (RT_FAILURE(rc2))
            QuilServiceError("Control: Thread failed to stop; rc2=%Rrc\n", rc2);
        if (p->enmType == kQuilServiceCtrlThreadExec)
        {
            QuilServiceControlExecFreeData(p->pExecData);
            p->pExecData = nullptr;
        }
    }
    while (QuilServiceCtrlThread *p = g_pCtrlHead)
    {
        g_pCtrlHead = p->pNext;
        delete p;
    }
    g_pCtrlTail = nullptr;
    RTCritSectLeave(&g_CtrlListCritSect);
    RTCritSectDelete(&g_CtrlListCritSect);
    g_fCtrlListInit = false;
}
