// The "Exec" thread of one guest process: its own guest-control connection, the environment,
// the pipes of the child's standard handles, the start, the poll loop that moves input and
// output, the time limit and the kill sequence, and the status reports to the host.
//
// Linux notes:
// - The child gets exactly its three pipe ends; the runtime's creation leaves every other
//   descriptor closed on exec. A program name without '/' is looked up on PATH before the
//   start; one that is not found goes to the creation as it is, which reports the failure.
// - %NAME% in the program path is expanded from the service's environment; an unknown name
//   stays as written.
// - A start as a named user is the runtime's creation with its user-logon flag (a logon through
//   the system's authentication, which needs root); its refusals come back in the Error report.
// - "sysprep" keeps its rule; the program is not there, so the start reports Error.
// - Requesting termination is the runtime's termination (SIGKILL).
// - The child's pipes hold a megabyte where the system lets them (its own default is 64 KiB):
//   input and output then cross in blocks of the host's size, not a wake-up of the child and of
//   this thread for every 64 KiB.
#include "QuilServiceControlInternal.h"

#include <QuilService/GuestControlMessages.h>
#include <QuilService/QuilService.h>
#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>

#include <rt/cmdline.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/pipe.h>
#include <rt/poll.h>
#include <rt/process.h>
#include <rt/string.h>
#include <rt/time.h>
#include <rt/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace GuestControlMessages;

void (*g_pfnQuilServiceCtrlCreateHook)(const char *pszExec, uint32_t fFlags, const char *pszUser) = nullptr;

namespace {

/** Process threads that hold a connection of their own. */
std::atomic<uint32_t> g_cCtrlConnectedThreads{0};

} // namespace

uint32_t QuilServiceControlExecConnectedThreads()
{
    return g_cCtrlConnectedThreads;
}

namespace {

/** Frees a vector made by QuilServiceControlExecPrepareArgv. */
void freeArgv(char **papsz)
{
    for (char **pp = papsz; pp && *pp; pp++)
        RTStrFree(*pp);
    RTMemFree(papsz);
}

// Poll set IDs.
constexpr uint32_t kidPollStdInError = 0;
constexpr uint32_t kidPollStdInWritable = 1;
constexpr uint32_t kidPollStdInNotify = 2;
constexpr uint32_t kidPollStdOut = 3;
constexpr uint32_t kidPollStdErr = 4;
constexpr uint32_t kidPollStdOutNotify = 5;
constexpr uint32_t kidPollStdErrNotify = 6;

constexpr size_t kcbResolved = 4100;
/** What one read of the child's output takes at most. */
constexpr uint32_t kcbPipeRead = 256 * 1024;
/** The room asked for each of the child's pipes. */
constexpr int kcbChildPipe = 1024 * 1024;

/** The parent's pipe ends and buffers the poll handlers work on. */
struct ExecPipes
{
    RTPOLLSETHANDLE hPollSet;
    RTPIPEHANDLE *phStdInW;
    RTPIPEHANDLE *phStdOutR;
    RTPIPEHANDLE *phStdErrR;
    QuilServiceCtrlExecData *pData;
    /** Standard output's and error's pipe not watched while its buffer is full. */
    bool afParked[2];
};

int QuilServiceControlExecSetupPipe(int iHandle, PRTHANDLE phChild, RTPIPEHANDLE *phPipe)
{
    phChild->enmType = RTHANDLETYPE_PIPE;
    phChild->u.hPipe = NIL_RTPIPEHANDLE;
    *phPipe = NIL_RTPIPEHANDLE;
    RTPIPEHANDLE hRead = NIL_RTPIPEHANDLE, hWrite = NIL_RTPIPEHANDLE;
    int const rc = RTPipeCreate(&hRead, &hWrite, iHandle == 0 ? RTPIPE_C_INHERIT_READ : RTPIPE_C_INHERIT_WRITE);
    if (RT_FAILURE(rc))
        return rc;
    // Best effort: a system that allows less keeps its default.
    fcntl(static_cast<int>(RTPipeToNative(hRead)), F_SETPIPE_SZ, kcbChildPipe);
    phChild->u.hPipe = iHandle == 0 ? hRead : hWrite;
    *phPipe = iHandle == 0 ? hWrite : hRead;
    return rc;
}

/** %NAME% from the environment; an unknown name or a lone '%' stays as written. */
int expandEnvStrings(const char *pszIn, char *pszOut, size_t cbOut)
{
    std::string str;
    for (const char *psz = pszIn; *psz;)
    {
        const char *pszEnd = *psz == '%' ? std::strchr(psz + 1, '%') : nullptr;
        if (pszEnd && pszEnd > psz + 1)
        {
            std::string const name(psz + 1, pszEnd);
            if (const char *pszValue = RTEnvGet(name.c_str()))
            {
                str += pszValue;
                psz = pszEnd + 1;
                continue;
            }
        }
        str += *psz++;
    }
    return RTStrCopy(pszOut, cbOut, str.c_str());
}

/** A name without '/' as found on PATH (an executable regular file); else unchanged. */
int searchPath(char *pszPath, size_t cbPath)
{
    const char *pszPathVar = RTEnvGet("PATH");
    if (std::strchr(pszPath, '/') || !*pszPath || !pszPathVar)
        return VINF_SUCCESS;
    std::string const dirs = pszPathVar;
    size_t iStart = 0;
    for (;;)
    {
        size_t const iEnd = dirs.find(':', iStart);
        size_t const cchDir = (iEnd == std::string::npos ? dirs.size() : iEnd) - iStart;
        std::string candidate = cchDir ? dirs.substr(iStart, cchDir) : std::string(1, '.');
        candidate += '/';
        candidate += pszPath;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return RTStrCopy(pszPath, cbPath, candidate.c_str());
        if (iEnd == std::string::npos)
            return VINF_SUCCESS;
        iStart = iEnd + 1;
    }
}

int QuilServiceControlExecCreateProcess(const char *pszExec, const char *const *papszArgs, RTENV hEnv,
                                        uint32_t fFlags, PCRTHANDLE phStdIn, PCRTHANDLE phStdOut,
                                        PCRTHANDLE phStdErr, const char *pszAsUser, const char *pszPassword,
                                        RTPROCESSID *phProcess)
{
    int rc = VINF_SUCCESS;
    char szExecExp[kcbResolved];
    char **papszArgsExp = nullptr;
    uint32_t fProcCreate = 0;
    if (!strcasecmp(pszExec, "sysprep"))
    {
        // The platform has no such program below its system folder; the fixed path it is.
        rc = RTStrCopy(szExecExp, sizeof(szExecExp), "C:\\sysprep\\sysprep.exe");
        pszAsUser = nullptr;
        pszPassword = nullptr;
    }
    else
    {
        rc = QuilServiceControlExecResolveExecutable(std::strncmp(pszExec, "quil_", 5) == 0 ? "QuilService" : pszExec,
                                                     szExecExp, sizeof(szExecExp));
        if (fFlags)
        {
            if (fFlags & ExecuteProcessFlag_NoProfile)
                fProcCreate = RTPROCCREATE_F_NO_PROFILE;
            else if (fFlags & ExecuteProcessFlag_Hidden)
                fProcCreate = RTPROCCREATE_F_HIDDEN;
        }
        if (pszAsUser && *pszAsUser)
            fProcCreate |= RTPROCCREATE_F_SERVICE;
        else
            pszAsUser = nullptr;
        if (pszPassword && !*pszPassword)
            pszPassword = nullptr;
    }
    if (RT_SUCCESS(rc))
        rc = QuilServiceControlExecPrepareArgv(pszExec, papszArgs, &papszArgsExp);
    if (RT_SUCCESS(rc))
    {
        if (g_pfnQuilServiceCtrlCreateHook)
            g_pfnQuilServiceCtrlCreateHook(szExecExp, fProcCreate, pszAsUser);
        rc = RTProcCreateEx(szExecExp, papszArgsExp, hEnv, fProcCreate, phStdIn, phStdOut, phStdErr, pszAsUser,
                            pszPassword, phProcess);
    }
    freeArgv(papszArgsExp);
    return rc;
}

/** Closes the parent's standard-input end and stops watching it. */
int QuilServiceControlExecProcCloseStdIn(ExecPipes *pPipes)
{
    int rc = RTPollSetRemove(pPipes->hPollSet, kidPollStdInWritable);
    if (rc == VERR_POLL_HANDLE_ID_NOT_FOUND)
        rc = VINF_SUCCESS;
    if (*pPipes->phStdInW != NIL_RTPIPEHANDLE)
    {
        RTPipeClose(*pPipes->phStdInW);
        *pPipes->phStdInW = NIL_RTPIPEHANDLE;
        pPipes->pData->pipeStdInW = NIL_RTPIPEHANDLE;
    }
    QuilServicePipeBufSetStatus(&pPipes->pData->stdIn, false);
    int const rc2 = RTPollSetRemove(pPipes->hPollSet, kidPollStdInError);
    if (RT_FAILURE(rc2) && rc2 != VERR_POLL_HANDLE_ID_NOT_FOUND && RT_SUCCESS(rc))
        rc = rc2;
    return rc;
}

int QuilServiceControlExecProcWriteStdIn(ExecPipes *pPipes, uint32_t *pcbWritten, bool *pfClose)
{
    QuilServicePipeBuf *pBuf = &pPipes->pData->stdIn;
    uint32_t cbLeft = 0;
    *pcbWritten = 0;
    int const rc = QuilServicePipeBufWriteToPipe(pBuf, *pPipes->phStdInW, pcbWritten, &cbLeft, pfClose);
    // Nothing written and nothing left: writability is watched again after the next
    // notification. A pipe found full with bytes left stays watched, or those bytes would wait
    // for input the host may only send once it has the output they make.
    if (!*pcbWritten && !cbLeft && QuilServicePipeBufIsEnabled(pBuf))
        RTPollSetRemove(pPipes->hPollSet, kidPollStdInWritable);
    QuilServiceVerbose(3, "QuilServiceControlExecProcWriteStdIn: Written=%u, Left=%u, rc=%Rrc\n", *pcbWritten, cbLeft, rc);
    return rc;
}

int QuilServiceControlExecProcHandleStdInWritable(ExecPipes *pPipes, uint32_t fPollEvt)
{
    if (*pPipes->phStdInW == NIL_RTPIPEHANDLE)
        return VINF_SUCCESS;
    if (fPollEvt & RTPOLL_EVT_ERROR)
        return QuilServiceControlExecProcCloseStdIn(pPipes);
    uint32_t cbWritten = 0;
    bool fClose = false;
    int rc = QuilServiceControlExecProcWriteStdIn(pPipes, &cbWritten, &fClose);
    if (rc == VINF_TRY_AGAIN || rc == VERR_MORE_DATA)
        rc = VINF_SUCCESS;
    else if (rc == VERR_BAD_PIPE || rc == VERR_BROKEN_PIPE)
    {
        rc = RTPollSetRemove(pPipes->hPollSet, kidPollStdInWritable);
        if (rc == VERR_POLL_HANDLE_ID_NOT_FOUND)
            rc = VINF_SUCCESS;
    }
    if (RT_SUCCESS(rc) && fClose)
        rc = QuilServiceControlExecProcCloseStdIn(pPipes);
    return rc;
}

int QuilServiceControlExecProcHandleStdInNotify(ExecPipes *pPipes, uint32_t fPollEvt)
{
    uint8_t abBuf[8];
    size_t cbRead = 0;
    int const rc = RTPipeRead(pPipes->pData->stdIn.hNotificationPipeR, abBuf, sizeof(abBuf), &cbRead);
    if (RT_SUCCESS(rc) && *pPipes->phStdInW != NIL_RTPIPEHANDLE)
    {
        RTHANDLE h;
        if (RTPollSetQueryHandle(pPipes->hPollSet, kidPollStdInWritable, &h) == VERR_POLL_HANDLE_ID_NOT_FOUND)
            RTPollSetAddPipe(pPipes->hPollSet, *pPipes->phStdInW, RTPOLL_EVT_WRITE, kidPollStdInWritable);
    }
    return QuilServiceControlExecProcHandleStdInWritable(pPipes, fPollEvt & ~RTPOLL_EVT_ERROR);
}

int QuilServiceControlExecProcHandleOutput(ExecPipes *pPipes, uint32_t idPoll, uint32_t fPollEvt, uint8_t *pbBuf)
{
    RTPIPEHANDLE *phPipe = idPoll == kidPollStdOut ? pPipes->phStdOutR : pPipes->phStdErrR;
    QuilServicePipeBuf *pBuf = idPoll == kidPollStdOut ? &pPipes->pData->stdOut : &pPipes->pData->stdErr;
    int rc = VINF_SUCCESS;
    size_t cbRead = 0;
    int const rcRead = RTPipeRead(*phPipe, pbBuf, kcbPipeRead, &cbRead);
    if (RT_FAILURE(rcRead))
        fPollEvt |= RTPOLL_EVT_ERROR;
    else if (cbRead)
    {
        uint32_t cbWritten = 0;
        rc = QuilServicePipeBufWriteToBuf(pBuf, pbBuf, static_cast<uint32_t>(cbRead), false, &cbWritten);
        if (RT_SUCCESS(rc))
            fPollEvt &= RTPOLL_EVT_ERROR;
        // A request waiting for this output is answered from here, with no thread to wake, once
        // there is a whole answer; what is less goes when the child's output rests a moment (the
        // loop's quiet look) or ends.
        QuilServiceControlExecServeOutput(pPipes->pData, pBuf, true);
    }
    if (!(fPollEvt & RTPOLL_EVT_ERROR) && !QuilServicePipeBufHasRoom(pBuf))
    {
        // Full: the rest waits in the pipe (and the child on its writes) until the host reads.
        RTPollSetRemove(pPipes->hPollSet, idPoll);
        pPipes->afParked[idPoll - kidPollStdOut] = true;
    }
    else if (fPollEvt & RTPOLL_EVT_ERROR)
    {
        RTPollSetRemove(pPipes->hPollSet, idPoll);
        RTPipeClose(*phPipe);
        *phPipe = NIL_RTPIPEHANDLE;
    }
    return rc;
}

/** The host read from an output buffer: its pipe is watched again once there is room. */
int QuilServiceControlExecProcHandleOutputNotify(ExecPipes *pPipes, uint32_t idNotify)
{
    uint32_t const idPoll = idNotify == kidPollStdOutNotify ? kidPollStdOut : kidPollStdErr;
    QuilServicePipeBuf *pBuf = idPoll == kidPollStdOut ? &pPipes->pData->stdOut : &pPipes->pData->stdErr;
    uint8_t abBuf[8];
    size_t cbRead = 0;
    RTPipeRead(pBuf->hNotificationPipeR, abBuf, sizeof(abBuf), &cbRead);
    // A request came (or room): answered at once with a whole answer, else as output comes.
    QuilServiceControlExecServeOutput(pPipes->pData, pBuf, true);
    bool &fParked = pPipes->afParked[idPoll - kidPollStdOut];
    RTPIPEHANDLE const hPipe = idPoll == kidPollStdOut ? *pPipes->phStdOutR : *pPipes->phStdErrR;
    if (!fParked || !QuilServicePipeBufHasRoom(pBuf) || hPipe == NIL_RTPIPEHANDLE)
        return VINF_SUCCESS;
    fParked = false;
    return RTPollSetAddPipe(pPipes->hPollSet, hPipe, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, idPoll);
}

int reportStatus(QuilServiceCtrlThread *pThread, uint32_t uPID, uint32_t uStatus, uint32_t uFlags)
{
    return QuglR3GuestCtrlExecReportStatus(pThread->uClientID, pThread->uContextID, uPID, uStatus, uFlags, nullptr, 0);
}

/** The kill sequence: true when the process was seen to end. */
bool killSequence(RTPROCESSID uPID, RTPROCSTATUS *pStatus)
{
    for (int i = 1; i <= 10; i++)
    {
        QuilServiceVerbose(4, "ControlExec: Kill attempt %d/10: Waiting for process (PID=%u) exit ...\n", i, uPID);
        RTPROCSTATUS status{};
        if (RT_SUCCESS(RTProcWaitNoResume(uPID, RTPROCWAIT_FLAGS_NOBLOCK, &status)))
        {
            QuilServiceVerbose(4, "ControlExec: Kill attempt %d/10: Process (PID=%u) exited\n", i, uPID);
            *pStatus = status;
            return true;
        }
        if (i >= 6)
        {
            QuilServiceVerbose(4, "ControlExec: Kill attempt %d/10: Try to terminate (PID=%u) ...\n", i, uPID);
            RTProcTerminate(uPID);
        }
        RTThreadSleep(i <= 5 ? 500 : 2000);
    }
    QuilServiceVerbose(3, "ControlExec: Process (PID=%u) could not be killed\n", uPID);
    return false;
}

int QuilServiceControlExecProcLoop(QuilServiceCtrlThread *pThread, RTPROCESSID uPID, uint32_t cMsTimeout,
                                   ExecPipes *pPipes)
{
    QuilServiceCtrlExecData *pData = pThread->pExecData;
    uint64_t const msStart = RTTimeMilliTS();
    RTPROCSTATUS ProcessStatus = {254, RTPROCEXITREASON_ABEND};
    uint32_t const cMsPollBase = *pPipes->phStdInW != NIL_RTPIPEHANDLE ? 100 : 1000;
    bool fProcAlive = true;
    bool fTimedOut = false;
    bool fTermRequested = false;
    uint64_t msTermReq = 0;
    pData->uPID = uPID;
    QuilServiceVerbose(3, "ControlExec: Process started: PID=%u, CID=%u, User=%s\n", uPID, pThread->uContextID,
                       pData->pszUser);

    auto const requestTermination = [&]() {
        fTermRequested = true;
        msTermReq = RTTimeMilliTS();
        RTProcTerminate(uPID);
    };

    int rc = reportStatus(pThread, uPID, ExecuteProcessStatus_Started, 0);
    if (RT_FAILURE(rc))
    {
        QuilServiceVerbose(3, "ControlExec: Process (PID=%u) is still alive and not killed yet\n", uPID);
        requestTermination();
        RTThreadSleep(500);
        killSequence(uPID, &ProcessStatus);
        QuilServiceError("ControlExec: Process loop failed with rc=%Rrc\n", rc);
        return rc;
    }

    uint8_t *pbRead = static_cast<uint8_t *>(RTMemAlloc(kcbPipeRead));
    if (!pbRead)
        rc = VERR_NO_MEMORY;
    uint32_t cMsPollWait = 0;
    // The quiet wait after activity: short at first, doubled up to the base each time the pipes
    // stay quiet, so that a child that closed its pipes on its way out is seen to end soon.
    uint32_t cMsQuiet = 1;
    while (RT_SUCCESS(rc) && !pThread->fShutdown)
    {
        // The answers to the input blocks the worker handed over (it woke this thread for them).
        QuilServiceControlExecSendInputReports(pData, false);
        uint32_t fPollEvt = 0, idPoll = UINT32_MAX;
        uint32_t const cMsWaited = cMsPollWait;
        int const rcPoll = RTPollNoResume(pPipes->hPollSet, cMsPollWait, &fPollEvt, &idPoll);
        if (pThread->fShutdown)
            break;
        cMsPollWait = 0;
        if (RT_SUCCESS(rcPoll))
        {
            cMsQuiet = 1;
            QuilServiceVerbose(4, "ControlExec: RTPollNoResume idPollHnd=%u\n", idPoll);
            switch (idPoll)
            {
                case kidPollStdInError:
                    rc = QuilServiceControlExecProcCloseStdIn(pPipes);
                    break;
                case kidPollStdInWritable:
                    rc = QuilServiceControlExecProcHandleStdInWritable(pPipes, fPollEvt);
                    break;
                case kidPollStdInNotify:
                    rc = QuilServiceControlExecProcHandleStdInNotify(pPipes, fPollEvt);
                    break;
                case kidPollStdOut:
                case kidPollStdErr:
                    rc = QuilServiceControlExecProcHandleOutput(pPipes, idPoll, fPollEvt, pbRead);
                    break;
                case kidPollStdOutNotify:
                case kidPollStdErrNotify:
                    rc = QuilServiceControlExecProcHandleOutputNotify(pPipes, idPoll);
                    break;
                default:
                    break;
            }
            if (RT_FAILURE(rc) || rc == VINF_EOF)
                break;
            continue;
        }
        // Nothing to do on the pipes for a moment (a look that waited): a request waiting for a
        // whole answer gets what the child wrote so far. What became of the process? Output that
        // waits for the host's reads in a full buffer's pipe is still to come after the child's end.
        if (cMsWaited)
        {
            QuilServiceControlExecServeOutput(pData, &pData->stdOut);
            QuilServiceControlExecServeOutput(pData, &pData->stdErr);
        }
        bool const fParked = pPipes->afParked[0] || pPipes->afParked[1];
        if (!fProcAlive && !fParked)
            break;
        if (!fProcAlive)
        {
            cMsPollWait = cMsPollBase;
            continue;
        }
        RTPROCSTATUS status{};
        int const rcWait = RTProcWaitNoResume(uPID, RTPROCWAIT_FLAGS_NOBLOCK, &status);
        if (RT_SUCCESS(rcWait))
        {
            fProcAlive = false;
            ProcessStatus = status;
            continue;   // drain what the pipes still hold
        }
        if (rcWait == VERR_INTERRUPTED)
            continue;
        if (rcWait == VERR_PROCESS_NOT_FOUND)
        {
            fProcAlive = false;
            ProcessStatus = {255, RTPROCEXITREASON_ABEND};
            break;
        }
        uint32_t cMsRemaining = UINT32_MAX;
        if (cMsTimeout != UINT32_MAX)
        {
            uint64_t const msNow = RTTimeMilliTS();
            uint64_t const cMsElapsed = msNow - msStart;
            if (cMsElapsed < cMsTimeout)
                cMsRemaining = static_cast<uint32_t>(cMsTimeout - cMsElapsed);
            else
            {
                QuilServiceVerbose(3, "ControlExec: Process timed out (%ums elapsed > %ums timeout), killing ...",
                                   static_cast<uint32_t>(cMsElapsed), cMsTimeout);
                fTimedOut = true;
                if (!fTermRequested || msNow - msTermReq > 1000)
                {
                    requestTermination();
                    continue;
                }
                cMsRemaining = 10000;
            }
        }
        cMsPollWait = std::min(cMsRemaining, cMsQuiet);
        cMsQuiet = std::min(cMsQuiet * 2, cMsPollBase);
    }
    RTMemFree(pbRead);

    if (fProcAlive)
    {
        if (!fTermRequested)
        {
            QuilServiceVerbose(3, "ControlExec: Process (PID=%u) is still alive and not killed yet\n", uPID);
            requestTermination();
            RTThreadSleep(500);
        }
        if (killSequence(uPID, &ProcessStatus))
            fProcAlive = false;
    }
    if (RT_FAILURE(rc))
    {
        QuilServiceError("ControlExec: Process loop failed with rc=%Rrc\n", rc);
        return rc;
    }

    // The output requests still waiting get what is left, then empty answers, before the end's
    // status goes. The input buffer stays (disabled) with the node: the worker may be appending
    // to it right now.
    // Every input block taken is answered before the end is told.
    QuilServiceControlExecSendInputReports(pData, true);
    QuilServicePipeBufSetStatus(&pData->stdOut, false);
    QuilServicePipeBufSetStatus(&pData->stdErr, false);
    QuilServiceControlExecServeOutput(pData, &pData->stdOut);
    QuilServiceControlExecServeOutput(pData, &pData->stdErr);

    uint32_t uStatus = ExecuteProcessStatus_Undefined;
    uint32_t uFlags = 0;
    bool const fShutdown = pThread->fShutdown;
    if (fTimedOut && fTermRequested && !fProcAlive)
    {
        uStatus = ExecuteProcessStatus_TimedOutKilled;
        QuilServiceVerbose(3, "ControlExec: Process timed out and got killed\n");
    }
    else if (fTimedOut && fTermRequested && fProcAlive)
    {
        uStatus = ExecuteProcessStatus_TimedOutAbnormally;
        QuilServiceVerbose(3, "ControlExec: Process timed out and did *not* get killed\n");
    }
    else if (fShutdown && (fProcAlive || fTermRequested))
    {
        uStatus = ExecuteProcessStatus_Down;
        uFlags = pData->uFlags;
        QuilServiceVerbose(3, "ControlExec: Process got terminated because system/service is about to shutdown\n");
    }
    else if (fProcAlive)
        QuilServiceError("ControlExec: Process is alive when it should not!\n");
    else if (fTermRequested)
        QuilServiceError("ControlExec: Process has been killed when it should not!\n");
    else if (ProcessStatus.enmReason == RTPROCEXITREASON_NORMAL)
    {
        uStatus = ExecuteProcessStatus_TerminatedNormally;
        uFlags = static_cast<uint32_t>(ProcessStatus.iStatus);
        QuilServiceVerbose(3, "ControlExec: Process ended with RTPROCEXITREASON_NORMAL (%u)\n", uFlags);
    }
    else if (ProcessStatus.enmReason == RTPROCEXITREASON_SIGNAL)
    {
        uStatus = ExecuteProcessStatus_TerminatedSignal;
        uFlags = static_cast<uint32_t>(ProcessStatus.iStatus);
        QuilServiceVerbose(3, "ControlExec: Process ended with RTPROCEXITREASON_SIGNAL (%u)\n", uFlags);
    }
    else if (ProcessStatus.enmReason == RTPROCEXITREASON_ABEND)
    {
        uStatus = ExecuteProcessStatus_TerminatedAbnormally;
        uFlags = static_cast<uint32_t>(ProcessStatus.iStatus);
        QuilServiceVerbose(3, "ControlExec: Process ended with RTPROCEXITREASON_ABEND (%u)\n", uFlags);
    }
    else
        QuilServiceError("ControlExec: Process has reached an undefined status!\n");

    QuilServiceVerbose(3, "ControlExec: Process ended: PID=%u, CID=%u, Status=%u, Flags=%u\n", uPID,
                       pThread->uContextID, uStatus, uFlags);
    rc = reportStatus(pThread, uPID, uStatus, uFlags);
    QuilServiceVerbose(3, "ControlExec: Process loop ended with rc=%Rrc\n", rc);
    if (g_cQuilServiceVerbosity >= 5)
    {
        std::printf("StdOut of process (PID %u):\n", uPID);
        static uint8_t s_abChunk[65536];
        uint32_t offBuf = 0, cbRead = 0, cbLeft = 0;
        while (RT_SUCCESS(QuilServicePipeBufPeek(&pData->stdOut, s_abChunk, sizeof(s_abChunk), offBuf, &cbRead,
                                                 &cbLeft))
               && cbRead)
        {
            std::fwrite(s_abChunk, 1, cbRead, stdout);
            offBuf += cbRead;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return rc;
}

} // namespace

int QuilServiceControlExecResolveExecutable(const char *pszFileName, char *pszResolved, size_t cbResolved)
{
    char szPath[kcbResolved];
    const char *pszName = pszFileName;
    if (!strcasecmp(pszFileName, g_pszQuilServiceProgName ? g_pszQuilServiceProgName : "QuilService")
        || !strcasecmp(pszFileName, "QuilService"))
    {
        if (!RTProcGetExecutablePath(szPath, sizeof(szPath)))
            return VERR_FILE_NOT_FOUND;
        pszName = szPath;
    }
    int rc = expandEnvStrings(pszName, pszResolved, cbResolved);
    if (RT_SUCCESS(rc))
        rc = searchPath(pszResolved, cbResolved);
    return rc;
}

int QuilServiceControlExecPrepareArgv(const char *pszFileName, const char *const *papszArgs, char ***pppapszArgv)
{
    size_t cArgs = 0;
    while (papszArgs && papszArgs[cArgs])
        cArgs++;
    auto **papsz = static_cast<char **>(RTMemAllocZ(sizeof(char *) * (cArgs + 2)));
    if (!papsz)
        return VERR_NO_MEMORY;
    bool fOk = (papsz[0] = RTStrDup(pszFileName)) != nullptr;
    for (size_t i = 0; fOk && i < cArgs; i++)
        fOk = (papsz[i + 1] = RTStrDup(papszArgs[i])) != nullptr;
    if (!fOk)
    {
        freeArgv(papsz);
        return VERR_NO_MEMORY;
    }
    *pppapszArgv = papsz;
    return VINF_SUCCESS;
}

int QuilServiceControlExecThread(RTTHREAD hThreadSelf, void *pvUser)
{
    auto *pThread = static_cast<QuilServiceCtrlThread *>(pvUser);
    QuilServiceCtrlExecData *pData = pThread->pExecData;
    bool fSignalled = false;
    QuilServiceVerbose(3, "ControlExec: Thread of process \"%s\" started\n", pData->pszCmd);

    int rc = QuglR3GuestCtrlConnect(&pThread->uClientID);
    if (RT_FAILURE(rc))
    {
        // Without a connection of its own the thread cannot report: the worker does, and says
        // whether this is an error or the guest's limit.
        pThread->rcConnect = rc;
        RTThreadUserSignal(hThreadSelf);
        return rc;
    }
    g_cCtrlConnectedThreads++;

    RTENV hEnv = NIL_RTENV;
    RTHANDLE hStdIn{}, hStdOut{}, hStdErr{};
    RTPIPEHANDLE hStdInW = NIL_RTPIPEHANDLE, hStdOutR = NIL_RTPIPEHANDLE, hStdErrR = NIL_RTPIPEHANDLE;
    RTPOLLSETHANDLE hPollSet = NIL_RTPOLLSETHANDLE;
    RTPROCESSID uPID = NIL_RTPROCESS;
    hStdIn.u.hPipe = hStdOut.u.hPipe = hStdErr.u.hPipe = NIL_RTPIPEHANDLE;

    rc = RTEnvClone(&hEnv, RTENV_DEFAULT);
    for (uint32_t i = 0; RT_SUCCESS(rc) && i < pData->uNumEnvVars; i++)
        rc = RTEnvPutEx(hEnv, pData->papszEnv[i]);
    if (RT_SUCCESS(rc))
        rc = QuilServiceControlExecSetupPipe(0, &hStdIn, &hStdInW);
    if (RT_SUCCESS(rc))
        rc = QuilServiceControlExecSetupPipe(1, &hStdOut, &hStdOutR);
    if (RT_SUCCESS(rc))
        rc = QuilServiceControlExecSetupPipe(2, &hStdErr, &hStdErrR);
    if (RT_SUCCESS(rc))
        rc = RTPollSetCreate(&hPollSet);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, hStdInW, RTPOLL_EVT_ERROR, kidPollStdInError);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, hStdOutR, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, kidPollStdOut);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, hStdErrR, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, kidPollStdErr);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, hStdInW, RTPOLL_EVT_WRITE, kidPollStdInWritable);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, pData->stdIn.hNotificationPipeR, RTPOLL_EVT_READ, kidPollStdInNotify);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, pData->stdOut.hNotificationPipeR, RTPOLL_EVT_READ, kidPollStdOutNotify);
    if (RT_SUCCESS(rc))
        rc = RTPollSetAddPipe(hPollSet, pData->stdErr.hNotificationPipeR, RTPOLL_EVT_READ, kidPollStdErrNotify);
    if (RT_SUCCESS(rc))
    {
        pData->pipeStdInW = hStdInW;
        rc = QuilServiceControlExecCreateProcess(pData->pszCmd, pData->papszArgs, hEnv, pData->uFlags, &hStdIn,
                                                 &hStdOut, &hStdErr, pData->pszUser, pData->pszPassword, &uPID);
        // The password is needed for the start only.
        if (pData->pszPassword)
        {
            RTMemWipeThoroughly(pData->pszPassword, std::strlen(pData->pszPassword), 3);
            RTStrFree(pData->pszPassword);
            pData->pszPassword = nullptr;
        }
        if (RT_FAILURE(rc))
            QuilServiceError("ControlExec: Error starting process, rc=%Rrc\n", rc);
        int const rcSignal = RTThreadUserSignal(hThreadSelf);
        fSignalled = true;
        if (RT_FAILURE(rc) || RT_FAILURE(rcSignal))
        {
            int const rcReport = RT_FAILURE(rcSignal) ? rcSignal : rc;
            QuilServiceError("ControlExec: Could not start process '%s' (CID: %u)! Error: %Rrc\n", pData->pszCmd,
                             pThread->uContextID, rcReport);
            int const rc2 = reportStatus(pThread, 0, ExecuteProcessStatus_Error, static_cast<uint32_t>(rcReport));
            if (RT_FAILURE(rc2))
                QuilServiceError("ControlExec: Could not report process start error! Error: %Rrc (process error %Rrc)\n",
                                 rc2, rcReport);
            if (RT_SUCCESS(rc))
                rc = rcSignal;
        }
        else
        {
            RTHandleClose(&hStdIn);
            RTHandleClose(&hStdOut);
            RTHandleClose(&hStdErr);
            ExecPipes pipes{hPollSet, &hStdInW, &hStdOutR, &hStdErrR, pData, {false, false}};
            rc = QuilServiceControlExecProcLoop(pThread, uPID, pData->uTimLimitMS, &pipes);
            // However the loop ended, what the worker handed over is answered, and no more is.
            QuilServiceControlExecSendInputReports(pData, true);
        }
    }

    if (hPollSet != NIL_RTPOLLSETHANDLE)
        RTPollSetDestroy(hPollSet);
    RTHandleClose(&hStdIn);
    RTHandleClose(&hStdOut);
    RTHandleClose(&hStdErr);
    RTPipeClose(hStdInW);
    pData->pipeStdInW = NIL_RTPIPEHANDLE;
    RTPipeClose(hStdOutR);
    RTPipeClose(hStdErrR);
    if (hEnv != NIL_RTENV)
        RTEnvDestroy(hEnv);
    // The buffers' notification pipes woke this thread only: they go with it, also after a start
    // that failed. What the output buffers hold stays for the host, whose waiting requests are
    // answered now (the buffers ended).
    for (QuilServicePipeBuf *pBuf : {&pData->stdIn, &pData->stdOut, &pData->stdErr})
        QuilServicePipeBufEnd(pBuf);
    QuilServiceControlExecServeOutput(pData, &pData->stdOut);
    QuilServiceControlExecServeOutput(pData, &pData->stdErr);

    QuglR3GuestCtrlDisconnect(pThread->uClientID);
    g_cCtrlConnectedThreads--;
    QuilServiceVerbose(3, "ControlExec: Thread of process \"%s\" (PID: %u) ended with rc=%Rrc\n", pData->pszCmd,
                       pData->uPID.load(), rc);
    if (RT_FAILURE(rc) && !fSignalled)
        RTThreadUserSignal(hThreadSelf);
    return rc;
}
