// Anonymous pipes on Linux pipe descriptors.
//
// Linux notes:
// - A pipe is a pipe2() pair; there are no pipe names. The parent's ends are non-blocking
//   and close-on-exec unless the creation flags ask for inheritance.
// - Writes report the bytes the system took: a non-blocking write never reports data as
//   written that is still waiting to be written, so a reader that goes away later cannot
//   lose it silently. There is no bounce buffer and no write pending in the background.
// - Writing to a pipe whose reader is gone gives VERR_BROKEN_PIPE whatever the process does
//   with SIGPIPE: the signal is blocked around the write and the one it raised is taken back.
// - Waiting for a pipe is poll(2); there are no zero-byte reads to start or cancel.
// - RTPipeFromNative accepts pipes and FIFOs; the descriptor's access mode must fit the end
//   (else VERR_ACCESS_DENIED) and it is made non-blocking.
// - RTPipeFlush has no buffers to flush; it only reports a broken pipe.
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/mem.h>

#include "fdwait.h"
#include "pipe-internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

inline constexpr uint32_t RTPIPE_MAGIC = UINT32_C(0x19570528);
inline constexpr uint32_t RTPIPE_MAGIC_DEAD = ~RTPIPE_MAGIC;

struct RTPIPEINTERNAL
{
    std::atomic<uint32_t> u32Magic;
    int fd;
    bool fRead;
    bool fBrokenPipe;            ///< the other end is known to be gone; guarded by CritSect
    uint32_t cUsers;             ///< operations and poll rounds holding the pipe; guarded by CritSect
    RTPOLLSETHANDLE hPollSet;    ///< the set whose round holds the pipe; guarded by CritSect
    RTCRITSECTION CritSect;
};

namespace {

RTPIPEINTERNAL *pipeFromHandle(RTPIPEHANDLE hPipe) noexcept
{
    if (!RT_VALID_PTR(hPipe) || hPipe->u32Magic.load(std::memory_order_relaxed) != RTPIPE_MAGIC)
        return nullptr;
    return hPipe;
}

/** Holds the pipe for one operation: users must be 0. */
class PipeUse
{
public:
    explicit PipeUse(RTPIPEINTERNAL *pThis) noexcept : m_pThis(pThis)
    {
        RTCritSectEnter(&pThis->CritSect);
        if (pThis->cUsers == 0)
        {
            pThis->cUsers = 1;
            m_fHeld = true;
        }
        RTCritSectLeave(&pThis->CritSect);
    }
    ~PipeUse()
    {
        if (!m_fHeld)
            return;
        RTCritSectEnter(&m_pThis->CritSect);
        m_pThis->cUsers = 0;
        RTCritSectLeave(&m_pThis->CritSect);
    }
    PipeUse(const PipeUse &) = delete;
    PipeUse &operator=(const PipeUse &) = delete;
    bool held() const noexcept { return m_fHeld; }

private:
    RTPIPEINTERNAL *m_pThis;
    bool m_fHeld = false;
};

void markBroken(RTPIPEINTERNAL *pThis) noexcept
{
    RTCritSectEnter(&pThis->CritSect);
    pThis->fBrokenPipe = true;
    RTCritSectLeave(&pThis->CritSect);
}

/** Applies the broken mark when the status says so. */
int noteStatus(RTPIPEINTERNAL *pThis, int rc) noexcept
{
    if (rc == VERR_BROKEN_PIPE)
        markBroken(pThis);
    return rc;
}

/** write(2) that turns a gone reader into EPIPE without the process seeing SIGPIPE. */
ssize_t writeNoSigPipe(int fd, const void *pvBuf, size_t cb) noexcept
{
    sigset_t SigPipe, OldMask, Pending;
    sigemptyset(&SigPipe);
    sigaddset(&SigPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &SigPipe, &OldMask);
    sigpending(&Pending);
    bool const fWasPending = sigismember(&Pending, SIGPIPE);

    ssize_t const cbWritten = write(fd, pvBuf, cb);
    int const iErr = errno;
    if (cbWritten < 0 && iErr == EPIPE && !fWasPending)
    {
        timespec const Zero = {};
        while (sigtimedwait(&SigPipe, nullptr, &Zero) < 0 && errno == EINTR)
        { }
    }
    pthread_sigmask(SIG_SETMASK, &OldMask, nullptr);
    errno = iErr;
    return cbWritten;
}

/** Bytes a read end holds now; 0 when that cannot be told. */
size_t bytesWaiting(int fd) noexcept
{
    int cb = 0;
    if (ioctl(fd, FIONREAD, &cb) < 0 || cb < 0)
        return 0;
    return static_cast<size_t>(cb);
}

int allocPipe(RTPIPEINTERNAL **ppThis, int fd, bool fRead) noexcept
{
    auto *pThis = static_cast<RTPIPEINTERNAL *>(RTMemAllocZ(sizeof(RTPIPEINTERNAL)));
    if (!pThis)
        return VERR_NO_MEMORY;
    int const rc = RTCritSectInit(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    pThis->fd = fd;
    pThis->fRead = fRead;
    pThis->hPollSet = NIL_RTPOLLSETHANDLE;
    pThis->u32Magic.store(RTPIPE_MAGIC, std::memory_order_release);
    *ppThis = pThis;
    return VINF_SUCCESS;
}

void freePipe(RTPIPEINTERNAL *pThis) noexcept
{
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
}

int setCloseOnExec(int fd, bool fCloseOnExec) noexcept
{
    int const fFlags = fcntl(fd, F_GETFD);
    if (fFlags < 0)
        return rtFdErrnoStatus();
    int const fNew = fCloseOnExec ? fFlags | FD_CLOEXEC : fFlags & ~FD_CLOEXEC;
    if (fNew != fFlags && fcntl(fd, F_SETFD, fNew) < 0)
        return rtFdErrnoStatus();
    return VINF_SUCCESS;
}

/** The events of a poll entry of the end. */
uint32_t eventsFromPoll(RTPIPEINTERNAL *pThis, uint32_t fEvents, short fRevents) noexcept
{
    if (pThis->fBrokenPipe)
        return RTPOLL_EVT_ERROR;
    if (pThis->fRead)
    {
        if ((fRevents & POLLIN) && (fEvents & RTPOLL_EVT_READ))
            return RTPOLL_EVT_READ;
        // A hang-up is an error only once nothing is left to read.
        if ((fRevents & (POLLHUP | POLLERR)) && bytesWaiting(pThis->fd) == 0)
        {
            pThis->fBrokenPipe = true;
            return RTPOLL_EVT_ERROR;
        }
        return 0;
    }
    if (fRevents & POLLERR)
    {
        pThis->fBrokenPipe = true;
        return RTPOLL_EVT_ERROR;
    }
    return (fRevents & POLLOUT) && (fEvents & RTPOLL_EVT_WRITE) ? RTPOLL_EVT_WRITE : 0;
}

short pollEventsFor(RTPIPEINTERNAL *pThis, uint32_t fEvents) noexcept
{
    if (pThis->fRead)
        return fEvents & RTPOLL_EVT_READ ? POLLIN : 0;
    return fEvents & RTPOLL_EVT_WRITE ? POLLOUT : 0;
}

} // namespace

int RTPipeCreate(RTPIPEHANDLE *phPipeRead, RTPIPEHANDLE *phPipeWrite, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(phPipeRead) || !RT_VALID_PTR(phPipeWrite))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTPIPE_C_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    int aFds[2];
    if (pipe2(aFds, O_CLOEXEC | O_NONBLOCK) < 0)
        return rtFdErrnoStatus();
    int rc = VINF_SUCCESS;
    if (fFlags & RTPIPE_C_INHERIT_READ)
        rc = setCloseOnExec(aFds[0], false);
    if (RT_SUCCESS(rc) && (fFlags & RTPIPE_C_INHERIT_WRITE))
        rc = setCloseOnExec(aFds[1], false);

    RTPIPEINTERNAL *pRead = nullptr;
    RTPIPEINTERNAL *pWrite = nullptr;
    if (RT_SUCCESS(rc))
        rc = allocPipe(&pRead, aFds[0], true);
    if (RT_SUCCESS(rc))
    {
        rc = allocPipe(&pWrite, aFds[1], false);
        if (RT_FAILURE(rc))
            freePipe(pRead);
    }
    if (RT_FAILURE(rc))
    {
        close(aFds[0]);
        close(aFds[1]);
        return rc;
    }
    *phPipeRead = pRead;
    *phPipeWrite = pWrite;
    return VINF_SUCCESS;
}

int RTPipeClose(RTPIPEHANDLE hPipe) noexcept
{
    if (hPipe == NIL_RTPIPEHANDLE)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hPipe))
        return VERR_INVALID_PARAMETER;
    uint32_t uMagic = RTPIPE_MAGIC;
    if (!hPipe->u32Magic.compare_exchange_strong(uMagic, RTPIPE_MAGIC_DEAD))
        return VERR_INVALID_HANDLE;
    int rc = VINF_SUCCESS;
    if (close(hPipe->fd) < 0 && errno != EINTR)
        rc = rtFdErrnoStatus();
    hPipe->fd = -1;
    freePipe(hPipe);
    return rc;
}

int RTPipeFromNative(RTPIPEHANDLE *phPipe, intptr_t hNativePipe, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(phPipe))
        return VERR_INVALID_POINTER;
    uint32_t const fDir = fFlags & (RTPIPE_N_READ | RTPIPE_N_WRITE);
    if ((fFlags & ~(RTPIPE_N_READ | RTPIPE_N_WRITE | RTPIPE_N_INHERIT)) || (fDir != RTPIPE_N_READ && fDir != RTPIPE_N_WRITE))
        return VERR_INVALID_PARAMETER;
    if (hNativePipe < 0 || hNativePipe > INT_MAX)
        return VERR_INVALID_HANDLE;
    int const fd = static_cast<int>(hNativePipe);
    struct stat St;
    if (fstat(fd, &St) < 0)
        return rtFdErrnoStatus();
    if (!S_ISFIFO(St.st_mode))
        return VERR_INVALID_HANDLE;
    int const fStatus = fcntl(fd, F_GETFL);
    if (fStatus < 0)
        return rtFdErrnoStatus();
    int const fAccess = fStatus & O_ACCMODE;
    bool const fRead = fDir == RTPIPE_N_READ;
    if (fAccess != O_RDWR && fAccess != (fRead ? O_RDONLY : O_WRONLY))
        return VERR_ACCESS_DENIED;

    RTPIPEINTERNAL *pThis;
    int rc = allocPipe(&pThis, fd, fRead);
    if (RT_FAILURE(rc))
        return rc;
    rc = setCloseOnExec(fd, !(fFlags & RTPIPE_N_INHERIT));
    if (RT_SUCCESS(rc) && !(fStatus & O_NONBLOCK) && fcntl(fd, F_SETFL, fStatus | O_NONBLOCK) < 0)
        rc = rtFdErrnoStatus();
    if (RT_FAILURE(rc))
    {
        freePipe(pThis);
        return rc;
    }
    *phPipe = pThis;
    return VINF_SUCCESS;
}

intptr_t RTPipeToNative(RTPIPEHANDLE hPipe) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    return pThis ? pThis->fd : -1;
}

int RTPipeRead(RTPIPEHANDLE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!pThis->fRead)
        return VERR_ACCESS_DENIED;
    if (!RT_VALID_PTR(pcbRead) || (cbToRead && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_POINTER;
    *pcbRead = 0;
    PipeUse Use(pThis);
    if (!Use.held())
        return VERR_WRONG_ORDER;
    if (cbToRead == 0)
        return VINF_SUCCESS;
    ssize_t cbRead;
    do
        cbRead = read(pThis->fd, pvBuf, cbToRead);
    while (cbRead < 0 && errno == EINTR);
    if (cbRead > 0)
    {
        *pcbRead = static_cast<size_t>(cbRead);
        return VINF_SUCCESS;
    }
    if (cbRead == 0)
        return noteStatus(pThis, VERR_BROKEN_PIPE);   // every writer is gone and nothing is left
    if (errno == EAGAIN)
        return VINF_TRY_AGAIN;
    return noteStatus(pThis, rtFdErrnoStatus());
}

int RTPipeReadBlocking(RTPIPEHANDLE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!pThis->fRead)
        return VERR_ACCESS_DENIED;
    if ((pcbRead && !RT_VALID_PTR(pcbRead)) || (cbToRead && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_POINTER;
    PipeUse Use(pThis);
    if (!Use.held())
        return VERR_WRONG_ORDER;

    size_t cbTotal = 0;
    int rc = VINF_SUCCESS;
    while (cbTotal < cbToRead)
    {
        ssize_t const cbRead = read(pThis->fd, static_cast<uint8_t *>(pvBuf) + cbTotal, cbToRead - cbTotal);
        if (cbRead > 0)
            cbTotal += static_cast<size_t>(cbRead);
        else if (cbRead == 0)
        {
            rc = VERR_BROKEN_PIPE;
            break;
        }
        else if (errno == EAGAIN)
        {
            pollfd Fd = { pThis->fd, POLLIN, 0 };
            rc = rtFdWait(&Fd, 1, RT_INDEFINITE_WAIT, false);
            if (RT_FAILURE(rc))
                break;
        }
        else if (errno != EINTR)
        {
            rc = rtFdErrnoStatus();
            break;
        }
    }
    noteStatus(pThis, rc);
    if (pcbRead)
    {
        *pcbRead = cbTotal;
        if (RT_FAILURE(rc) && cbTotal > 0 && rc != VERR_INVALID_POINTER)
            rc = VINF_SUCCESS;
    }
    return rc;
}

int RTPipeWrite(RTPIPEHANDLE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fRead)
        return VERR_ACCESS_DENIED;
    if (!RT_VALID_PTR(pcbWritten) || (cbToWrite && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_POINTER;
    *pcbWritten = 0;
    PipeUse Use(pThis);
    if (!Use.held())
        return VERR_WRONG_ORDER;
    if (cbToWrite == 0)
        return VINF_SUCCESS;
    ssize_t cbWritten;
    do
        cbWritten = writeNoSigPipe(pThis->fd, pvBuf, cbToWrite);
    while (cbWritten < 0 && errno == EINTR);
    if (cbWritten >= 0)
    {
        *pcbWritten = static_cast<size_t>(cbWritten);
        return VINF_SUCCESS;
    }
    if (errno == EAGAIN)
        return VINF_TRY_AGAIN;
    return noteStatus(pThis, errno == EPIPE ? VERR_BROKEN_PIPE : rtFdErrnoStatus());
}

int RTPipeWriteBlocking(RTPIPEHANDLE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fRead)
        return VERR_ACCESS_DENIED;
    if ((pcbWritten && !RT_VALID_PTR(pcbWritten)) || (cbToWrite && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_POINTER;
    PipeUse Use(pThis);
    if (!Use.held())
        return VERR_WRONG_ORDER;

    size_t cbTotal = 0;
    int rc = VINF_SUCCESS;
    while (cbTotal < cbToWrite)
    {
        ssize_t const cbWritten = writeNoSigPipe(pThis->fd, static_cast<const uint8_t *>(pvBuf) + cbTotal,
                                                 cbToWrite - cbTotal);
        if (cbWritten >= 0)
            cbTotal += static_cast<size_t>(cbWritten);
        else if (errno == EAGAIN)
        {
            pollfd Fd = { pThis->fd, POLLOUT, 0 };
            rc = rtFdWait(&Fd, 1, RT_INDEFINITE_WAIT, false);
            if (RT_FAILURE(rc))
                break;
        }
        else if (errno != EINTR)
        {
            rc = errno == EPIPE ? VERR_BROKEN_PIPE : rtFdErrnoStatus();
            break;
        }
    }
    noteStatus(pThis, rc);
    if (pcbWritten)
    {
        *pcbWritten = cbTotal;
        if (RT_FAILURE(rc) && cbTotal > 0 && rc != VERR_INVALID_POINTER)
            rc = VINF_SUCCESS;
    }
    return rc;
}

int RTPipeFlush(RTPIPEHANDLE hPipe) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fRead)
        return VERR_ACCESS_DENIED;
    pollfd Fd = { pThis->fd, 0, 0 };
    if (poll(&Fd, 1, 0) > 0 && (Fd.revents & POLLERR))
        return noteStatus(pThis, VERR_BROKEN_PIPE);
    return VINF_SUCCESS;
}

int RTPipeSelectOne(RTPIPEHANDLE hPipe, uint32_t cMillies) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    RTCritSectEnter(&pThis->CritSect);
    bool const fBroken = pThis->fBrokenPipe;
    RTCritSectLeave(&pThis->CritSect);
    if (fBroken)
        return VERR_BROKEN_PIPE;

    pollfd Fd = { pThis->fd, static_cast<short>(pThis->fRead ? POLLIN : POLLOUT), 0 };
    int rc = rtFdWait(&Fd, 1, cMillies, false);
    if (RT_FAILURE(rc))
        return rc;
    RTCritSectEnter(&pThis->CritSect);
    uint32_t const fEvents = eventsFromPoll(pThis, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE, Fd.revents);
    RTCritSectLeave(&pThis->CritSect);
    return fEvents & RTPOLL_EVT_ERROR ? VERR_BROKEN_PIPE : VINF_SUCCESS;
}

int rtPipePollNativeHandle(RTPIPEHANDLE hPipe, uint32_t fEvents, int *pfd) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if ((fEvents & (pThis->fRead ? RTPOLL_EVT_WRITE : RTPOLL_EVT_READ)))
        return VERR_INVALID_PARAMETER;
    *pfd = pThis->fd;
    return VINF_SUCCESS;
}

uint32_t rtPipePollArm(RTPIPEHANDLE hPipe, RTPOLLSETHANDLE hPollSet, uint32_t fEvents, pollfd *pPollFd) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return UINT32_MAX;
    uint32_t fRet = 0;
    RTCritSectEnter(&pThis->CritSect);
    if (pThis->cUsers != 0 && pThis->hPollSet != hPollSet)
        fRet = UINT32_MAX;
    else if (pThis->fBrokenPipe)
        fRet = RTPOLL_EVT_ERROR;
    else
    {
        pThis->cUsers++;
        pThis->hPollSet = hPollSet;
        pPollFd->fd = pThis->fd;
        pPollFd->events = pollEventsFor(pThis, fEvents);
        pPollFd->revents = 0;
    }
    RTCritSectLeave(&pThis->CritSect);
    return fRet;
}

uint32_t rtPipePollDisarm(RTPIPEHANDLE hPipe, uint32_t fEvents, const pollfd *pPollFd) noexcept
{
    RTPIPEINTERNAL *pThis = pipeFromHandle(hPipe);
    if (!pThis)
        return 0;
    RTCritSectEnter(&pThis->CritSect);
    uint32_t const fRet = eventsFromPoll(pThis, fEvents, pPollFd->revents);
    if (pThis->cUsers > 0 && --pThis->cUsers == 0)
        pThis->hPollSet = NIL_RTPOLLSETHANDLE;
    RTCritSectLeave(&pThis->CritSect);
    return fRet;
}
