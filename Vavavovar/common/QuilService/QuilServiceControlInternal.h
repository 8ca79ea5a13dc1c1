// The guest-control sub-service's records shared by its worker, its message handlers and the
// process threads: one node per started process, the process's data, and the process list.
#pragma once

#include <QuilService/QuilServicePipeBuf.h>

#include <rt/handle.h>
#include <rt/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

/** An output request of the host's, as fetched; its answer goes on the client it came on. */
struct QuilServiceCtrlOutputRequest
{
    uint32_t idClient, uContextID, uPID, uHandleID, uFlags;
};

/**
 * The host's output requests for one output buffer of a process that are not answered yet,
 * oldest first. They are answered in that order, one at a time, each with what the buffer holds
 * then (up to an answer's most): by the process thread (the worker wakes it as a request comes,
 * and it answers as it adds output, once it has read what the child's pipe held or has a whole
 * answer, and as it ends the buffer), by the worker once the process thread is done with the
 * buffer, or by the sub-service's stop. The worker so never waits for an answer to go: it
 * fetches the host's next request meanwhile.
 */
struct QuilServiceCtrlOutputQueue
{
    std::mutex lock;
    std::deque<QuilServiceCtrlOutputRequest> waiting;
    /** One is being read and sent: the others wait behind it. */
    bool fAnswering = false;
    /** The bytes of the answer being sent (only its sender touches them). */
    std::vector<uint8_t> answer;
};

/** The guest's answer to a block of the host's input, as the host gets it. */
struct QuilServiceCtrlInputReport
{
    uint32_t idClient, uContextID, uPID, uStatus, fFlags, cbWritten;
};

/**
 * The answers to input blocks the process took, which its thread sends in their order (the
 * worker wakes it) while the worker fetches the host's next block; once the thread is done
 * (fClosed) the worker sends its answers itself. The thread sends those it holds before the
 * process's end, so the host hears of every block the process took before it hears of its end.
 */
struct QuilServiceCtrlInputReports
{
    /** Oldest first; an answer waits while the service holds more than
     *  kcbQuilServiceCtrlInputAhead of its block and those before it. */
    std::mutex lock;
    std::deque<QuilServiceCtrlInputReport> waiting;
    bool fClosed = false;
};

/** The input bytes the service holds for a process, beyond what its child's pipe took, before
 *  the answer to a block waits for the child to read. */
inline constexpr uint32_t kcbQuilServiceCtrlInputAhead = 1024 * 1024;
/** The blocks of a process whose answers wait so: a further block is taken none of. */
inline constexpr size_t kcQuilServiceCtrlInputHeld = 2;
/** What the ended processes whose output was not taken hold in all (their output, the input
 *  their children never read) before the oldest of them go. */
inline constexpr uint64_t kcbQuilServiceCtrlEndedHeldMax = 64ull * 1024 * 1024;

/** The process data of a node. */
struct QuilServiceCtrlExecData
{
    /** Written by the process thread, read by the worker's look-ups. */
    std::atomic<uint32_t> uPID;
    char *pszCmd;
    uint32_t uFlags;
    char **papszArgs;
    uint32_t uNumArgs;
    char **papszEnv;
    uint32_t uNumEnvVars;
    char *pszUser;
    /** Wiped and freed by the process thread once the start was tried. */
    char *pszPassword;
    /** 0xFFFFFFFF: none. */
    uint32_t uTimLimitMS;
    RTPIPEHANDLE pipeStdInW;
    QuilServicePipeBuf stdIn;
    QuilServicePipeBuf stdOut;
    QuilServicePipeBuf stdErr;
    /** The output requests of standard output (0) and standard error (1). */
    QuilServiceCtrlOutputQueue outputQueues[2];
    QuilServiceCtrlInputReports inputReports;
};

/** The parameters of a start message, as fetched. */
struct QuilServiceCtrlStartParms
{
    uint32_t uContextID;
    const char *pszCmd;
    uint32_t uFlags;
    const char *pszArgs;
    uint32_t uNumArgs;
    const char *pszEnv;
    uint32_t cbEnv;
    uint32_t uNumEnvVars;
    const char *pszUser;
    const char *pszPassword;
    uint32_t uTimeLimitMS;
};

inline constexpr uint32_t kQuilServiceCtrlThreadExec = 1;

/** One started process: a node of the process list. */
struct QuilServiceCtrlThread
{
    QuilServiceCtrlThread *pNext;
    QuilServiceCtrlThread *pPrev;
    RTTHREAD Thread;
    std::atomic<bool> fShutdown;
    bool fStarted;
    uint32_t uClientID;
    uint32_t uContextID;
    uint32_t enmType;
    QuilServiceCtrlExecData *pExecData;
    /** The thread's connection failed with this before it signalled: it started nothing. */
    int rcConnect;
    /** The thread ended and was waited for (only the worker looks). */
    bool fJoined;
};

/** Process threads holding a connection of their own (QuilServiceControlThread.cpp). */
uint32_t QuilServiceControlExecConnectedThreads();

// The list (QuilServiceControlExec.cpp).
int QuilServiceControlExecListInit();
bool QuilServiceControlExecListInitialised();
/** Answers every output request waiting for a process's output with what there is (the
 *  sub-service stops); later requests are answered at once. */
void QuilServiceControlExecWakeReaders();
void QuilServiceControlExecDestroyThreads();
/** Frees the processes that ended and whose output was taken (or can no longer be asked for: a
 *  later process has their PID). The worker calls it between messages. */
void QuilServiceControlExecReapEnded();

// Message handlers (QuilServiceControlExec.cpp).
int QuilServiceControlExecHandleCmdStartProcess(uint32_t idClient, uint32_t cParms);
/** An input message: its block to the process and the answer. With fUnannounced it is fetched
 *  without a peek before it, as the front message may be: when that is no input block (or
 *  nothing is queued) nothing is taken nor answered and *pfFetched stays false. *pfFull says
 *  whether the block filled what the guest takes and more is to come (a stream's next block is
 *  then most likely queued already). */
int QuilServiceControlExecHandleCmdSetInput(uint32_t idClient, uint32_t cParms, uint32_t cbMaxBufSize,
                                            bool fUnannounced = false, bool *pfFetched = nullptr,
                                            bool *pfFull = nullptr);
int QuilServiceControlExecHandleCmdGetOutput(uint32_t idClient, uint32_t cParms);

// List operations.
int QuilServiceControlExecStartProcess(const QuilServiceCtrlStartParms *pParms);
QuilServiceCtrlThread *QuilServiceControlExecFindProcess(uint32_t uPID);
/** Writes a block into the process's input; with pReport, a block taken is answered by the
 *  process's thread with the report (*pfQueued set) unless the thread is done with its answers,
 *  where the caller answers it. */
int QuilServiceControlExecWriteInput(uint32_t uPID, bool fPendingClose, const void *pvBuf, uint32_t cbSize,
                                     uint32_t *pcbWritten, QuilServiceCtrlInputReport *pReport = nullptr,
                                     bool *pfQueued = nullptr);
/** Sends the answers the process's thread holds; with fClose the input takes no more blocks and
 *  the thread is done with the answers. */
void QuilServiceControlExecSendInputReports(QuilServiceCtrlExecData *pData, bool fClose);
/** Answers the buffer's waiting output requests in their order while there is something to
 *  answer with (bytes, the buffer's end, the stop): whoever may have made that so calls it.
 *  With fOnlyWhole (more of the child's output is on its way) a request is answered only with a
 *  whole answer's bytes, or at the buffer's end or the stop. */
void QuilServiceControlExecServeOutput(QuilServiceCtrlExecData *pData, QuilServicePipeBuf *pBuf,
                                       bool fOnlyWhole = false);
int QuilServiceControlExecThreadInitData(QuilServiceCtrlThread *pThread, const QuilServiceCtrlStartParms *pParms);
void QuilServiceControlExecFreeData(QuilServiceCtrlExecData *pData);

// The process thread (QuilServiceControlThread.cpp).
int QuilServiceControlExecThread(RTTHREAD hThreadSelf, void *pvUser);
int QuilServiceControlExecPrepareArgv(const char *pszFileName, const char *const *papszArgs, char ***pppapszArgv);
int QuilServiceControlExecResolveExecutable(const char *pszFileName, char *pszResolved, size_t cbResolved);

/** A test build's record of every process creation: path, flags, user; null: none. */
extern void (*g_pfnQuilServiceCtrlCreateHook)(const char *pszExec, uint32_t fFlags, const char *pszUser);
