// Processes on Linux: fork and execve, waitpid and pidfds, SIGKILL.
//
// Linux notes:
// - The child gets exactly the standard handles redirected for it (dup2 in the child, with
//   O_NONBLOCK cleared on them; that flag belongs to the open file shared with the parent);
//   every other descriptor from 3 up is closed on exec. No inheritance flag of the caller's
//   handles is changed, so concurrent creations cannot hand each other's handles on. A nil
//   handle in a redirection record gives the child /dev/null there.
// - The child starts with the default SIGPIPE action and an empty signal mask.
// - A program that cannot be started is the creation's status: a name without '/' that does
//   not exist is VERR_PATH_NOT_FOUND, a path VERR_FILE_NOT_FOUND. The name is used as given
//   (relative to the working directory); PATH is not searched.
// - Children without a returned id, and detached ones, are started through an intermediate
//   process that ends at once, so nobody has to reap them; detached children also get a new
//   session (setsid), away from the caller's terminal.
// - There is no process table: the kernel keeps a child's exit status until it is waited for.
//   A process that is not the caller's child is waited for through a pidfd; its exit status
//   cannot be read, so such a wait reports iStatus -1 and RTPROCEXITREASON_ABEND.
// - Exit codes are 8 bits; a child ended by a signal reports RTPROCEXITREASON_SIGNAL with the
//   signal number in iStatus.
// - RTProcTerminate sends SIGKILL: a process that is gone is success, one the caller may not
//   signal VERR_ACCESS_DENIED.
// - Another user is logged on through the logon provider (PAM) and the child takes the user's
//   ids and groups; starting a process as another user needs root (else VERR_PERMISSION_DENIED).
//   RTPROCCREATE_F_SERVICE needs a user name; there are no process tokens to search for.
//   RTPROCCREATE_F_HIDDEN has nothing to hide.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/pipe.h>
#include <rt/process.h>
#include <rt/socket.h>

#include "fdwait.h"
#include "process-logon.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

/** Everything the child needs, prepared before the fork. */
struct ChildSetup
{
    const char *pszExec;
    char *const *papszArgv;
    char *const *papszEnv;
    int afdStd[3];          ///< the source for 0-2, or -1 to keep the caller's
    int fdErrPipe;          ///< close-on-exec; receives errno when the start fails
    int fdMax;              ///< for the close-on-exec loop when close_range is missing
    bool fDetached;
    bool fSwitchUser;
    uid_t uid;
    gid_t gid;
    gid_t *paGroups;
    int cGroups;
};

/** The child's side: async-signal-safe calls only. */
[[noreturn]] void childStart(const ChildSetup &S) noexcept
{
    struct sigaction Dfl = {};
    Dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &Dfl, nullptr);
    sigset_t Empty;
    sigemptyset(&Empty);
    sigprocmask(SIG_SETMASK, &Empty, nullptr);

    int afd[3] = { S.afdStd[0], S.afdStd[1], S.afdStd[2] };
    // Move sources that sit in 0-2 out of the way first: a dup2 into one slot must not
    // overwrite the source of another (and standard input may have been closed).
    for (int i = 0; i < 3; i++)
        if (afd[i] >= 0 && afd[i] <= 2)
        {
            int const fdMoved = fcntl(afd[i], F_DUPFD_CLOEXEC, 3);
            if (fdMoved < 0)
                goto l_failed;
            for (int j = i + 1; j < 3; j++)
                if (afd[j] == afd[i])
                    afd[j] = fdMoved;
            afd[i] = fdMoved;
        }
    for (int i = 0; i < 3; i++)
        if (afd[i] >= 0)
        {
            if (dup2(afd[i], i) < 0)
                goto l_failed;
            int const fFlags = fcntl(i, F_GETFL);
            if (fFlags >= 0 && (fFlags & O_NONBLOCK))
                fcntl(i, F_SETFL, fFlags & ~O_NONBLOCK);
        }
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < S.fdMax; fd++)
            fcntl(fd, F_SETFD, FD_CLOEXEC);

    if (S.fSwitchUser)
    {
        if (setgroups(static_cast<size_t>(S.cGroups), S.paGroups) != 0 || setgid(S.gid) != 0 || setuid(S.uid) != 0)
            goto l_failed;
    }
    execve(S.pszExec, S.papszArgv, S.papszEnv);

l_failed:
    int const iErr = errno;
    ssize_t cbIgnored = write(S.fdErrPipe, &iErr, sizeof(iErr));
    (void)cbIgnored;
    _exit(127);
}

/** The native descriptor of a redirection record: -1 keeps the caller's, -2 means /dev/null. */
int redirectSource(PCRTHANDLE pHandle, int *pfd) noexcept
{
    *pfd = -1;
    if (!pHandle)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pHandle))
        return VERR_INVALID_POINTER;
    intptr_t hNative;
    switch (pHandle->enmType)
    {
        case RTHANDLETYPE_FILE:
            if (pHandle->u.hFile == NIL_RTFILEHANDLE)
                return *pfd = -2, VINF_SUCCESS;
            hNative = RTFileToNative(pHandle->u.hFile);
            break;
        case RTHANDLETYPE_PIPE:
            if (pHandle->u.hPipe == NIL_RTPIPEHANDLE)
                return *pfd = -2, VINF_SUCCESS;
            hNative = RTPipeToNative(pHandle->u.hPipe);
            break;
        case RTHANDLETYPE_SOCKET:
            if (pHandle->u.hSocket == NIL_RTSOCKETHANDLE)
                return *pfd = -2, VINF_SUCCESS;
            hNative = RTSocketToNative(pHandle->u.hSocket);
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }
    if (hNative < 0 || hNative > INT_MAX)
        return VERR_INVALID_HANDLE;
    *pfd = static_cast<int>(hNative);
    return VINF_SUCCESS;
}

/** The user's variables that the given environment lacks. */
int addUserEnv(RTENV hEnv, const RTPROCLOGONUSER &User) noexcept
{
    const char *const apszVars[][2] = {
        { "HOME", User.szHome }, { "USER", User.szName }, { "LOGNAME", User.szName }, { "SHELL", User.szShell },
    };
    for (auto const &Var : apszVars)
        if (!RTEnvExistEx(hEnv, Var[0]))
        {
            int const rc = RTEnvSetEx(hEnv, Var[0], Var[1]);
            if (RT_FAILURE(rc))
                return rc;
        }
    return VINF_SUCCESS;
}

int statusFromExecErrno(int iErr, const char *pszExec) noexcept
{
    if (iErr == ENOENT)
        return std::strchr(pszExec, '/') ? VERR_FILE_NOT_FOUND : VERR_PATH_NOT_FOUND;
    return RTErrConvertFromErrno(static_cast<unsigned>(iErr));
}

/** Moves a descriptor above the standard ones (close-on-exec). */
int aboveStd(int fd) noexcept
{
    if (fd > 2)
        return fd;
    int const fdNew = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return fdNew;
}

pid_t waitpidNoEintr(pid_t pid, int *piStatus, int fOptions) noexcept
{
    pid_t r;
    do
        r = waitpid(pid, piStatus, fOptions);
    while (r < 0 && errno == EINTR);
    return r;
}

bool isValidPid(RTPROCESSID Process) noexcept
{
    // 0 and all-ones (and anything above INT_MAX) would name process groups or every process.
    return Process != 0 && Process <= static_cast<RTPROCESSID>(INT_MAX);
}

int waitNonChild(pid_t pid, uint32_t fFlags, PRTPROCSTATUS pProcStatus) noexcept
{
    int const fdPid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fdPid < 0)
        return errno == ESRCH || errno == EINVAL ? VERR_PROCESS_NOT_FOUND : rtFdErrnoStatus();
    pollfd Fd = { fdPid, POLLIN, 0 };
    int rc = rtFdWait(&Fd, 1, fFlags == RTPROCWAIT_FLAGS_NOBLOCK ? 0 : RT_INDEFINITE_WAIT, false);
    close(fdPid);
    if (rc == VERR_TIMEOUT)
        return VERR_PROCESS_RUNNING;
    if (RT_SUCCESS(rc) && pProcStatus)
    {
        pProcStatus->iStatus = -1;
        pProcStatus->enmReason = RTPROCEXITREASON_ABEND;
    }
    return rc;
}

} // namespace

int RTProcCreateEx(const char *pszExec, const char *const *papszArgs, RTENV hEnv, uint32_t fFlags,
                   PCRTHANDLE phStdIn, PCRTHANDLE phStdOut, PCRTHANDLE phStdErr, const char *pszAsUser,
                   const char *pszPassword, RTPROCESSID *phProcess) noexcept
{
    if (!RT_VALID_PTR(pszExec))
        return VERR_INVALID_POINTER;
    if (!*pszExec || (fFlags & ~RTPROCCREATE_F_VALID_MASK) || ((fFlags & RTPROCCREATE_F_DETACHED) && phProcess)
        || hEnv == NIL_RTENV || !RT_VALID_PTR(papszArgs) || (phProcess && !RT_VALID_PTR(phProcess)))
        return VERR_INVALID_PARAMETER;
    if (pszAsUser && !RT_VALID_PTR(pszAsUser))
        return VERR_INVALID_POINTER;
    if ((pszAsUser && !*pszAsUser) || (pszPassword && !pszAsUser))
        return VERR_INVALID_PARAMETER;
    if (pszPassword && !RT_VALID_PTR(pszPassword))
        return VERR_INVALID_POINTER;
    // A service logs a user on; without a name there is nobody to log on.
    if ((fFlags & RTPROCCREATE_F_SERVICE) && !pszAsUser)
        return VERR_INVALID_PARAMETER;

    ChildSetup S = {};
    S.pszExec = pszExec;
    S.papszArgv = const_cast<char *const *>(papszArgs);
    S.fDetached = (fFlags & RTPROCCREATE_F_DETACHED) != 0;
    PCRTHANDLE const apHandles[3] = { phStdIn, phStdOut, phStdErr };
    bool fNeedNull = false;
    for (int i = 0; i < 3; i++)
    {
        int const rc = redirectSource(apHandles[i], &S.afdStd[i]);
        if (RT_FAILURE(rc))
            return rc;
        fNeedNull |= S.afdStd[i] == -2;
    }

    // Another user: log on, check we may become them, and collect their groups.
    RTPROCLOGONUSER User = {};
    gid_t aGroups[256];
    if (pszAsUser)
    {
        int rc = rtProcLogonProvider()->logOn(pszAsUser, pszPassword ? pszPassword : "", &User);
        if (RT_FAILURE(rc))
            return rc;
        if (geteuid() != 0 && User.uid != geteuid())
            return VERR_PERMISSION_DENIED;
        S.cGroups = static_cast<int>(sizeof(aGroups) / sizeof(aGroups[0]));
        if (getgrouplist(User.szName, User.gid, aGroups, &S.cGroups) < 0)
        {
            aGroups[0] = User.gid;
            S.cGroups = 1;
        }
        S.fSwitchUser = User.uid != geteuid() || User.gid != getegid();
        S.uid = User.uid;
        S.gid = User.gid;
        S.paGroups = aGroups;
    }

    // The environment: the block asked for, plus what the user's profile supplies.
    RTENV hEnvChild = NIL_RTENV;
    if (pszAsUser && !(fFlags & RTPROCCREATE_F_NO_PROFILE))
    {
        int rc = RTEnvClone(&hEnvChild, hEnv);
        if (RT_SUCCESS(rc))
            rc = addUserEnv(hEnvChild, User);
        if (RT_FAILURE(rc))
        {
            RTEnvDestroy(hEnvChild);
            return rc;
        }
    }
    S.papszEnv = const_cast<char *const *>(RTEnvGetExecEnvP(hEnvChild != NIL_RTENV ? hEnvChild : hEnv));
    if (!S.papszEnv)
    {
        RTEnvDestroy(hEnvChild);
        return VERR_NO_MEMORY;
    }

    rlimit Limit;
    S.fdMax = getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < 65536 ? static_cast<int>(Limit.rlim_cur) : 65536;

    int rc = VINF_SUCCESS;
    int fdNull = -1;
    int aErrPipe[2] = { -1, -1 };
    if (fNeedNull)
    {
        fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fdNull < 0)
            rc = rtFdErrnoStatus();
        for (int &fd : S.afdStd)
            if (fd == -2)
                fd = fdNull;
    }
    if (RT_SUCCESS(rc) && pipe2(aErrPipe, O_CLOEXEC) < 0)
        rc = rtFdErrnoStatus();
    if (RT_SUCCESS(rc))
    {
        aErrPipe[1] = aboveStd(aErrPipe[1]);
        if (aErrPipe[1] < 0)
            rc = rtFdErrnoStatus();
    }
    S.fdErrPipe = aErrPipe[1];

    pid_t pid = -1;
    bool const fTracked = phProcess != nullptr;
    if (RT_SUCCESS(rc))
    {
        pid = fork();
        if (pid == 0)
        {
            if (!fTracked)
            {
                // Untracked or detached: an intermediate process that ends at once leaves the
                // real child to init, which reaps it.
                pid_t const pidChild = fork();
                if (pidChild != 0)
                    _exit(pidChild < 0 ? 127 : 0);
                if (S.fDetached)
                    setsid();
            }
            childStart(S);
        }
        if (pid < 0)
            rc = rtFdErrnoStatus();
    }
    if (aErrPipe[1] >= 0)
        close(aErrPipe[1]);
    if (fdNull >= 0)
        close(fdNull);
    RTEnvDestroy(hEnvChild);

    if (RT_SUCCESS(rc))
    {
        int iStatus;
        if (!fTracked)
            waitpidNoEintr(pid, &iStatus, 0);
        // The pipe closes without data once the program runs; a failed start sends errno.
        int iErr = 0;
        ssize_t cbRead;
        do
            cbRead = read(aErrPipe[0], &iErr, sizeof(iErr));
        while (cbRead < 0 && errno == EINTR);
        if (cbRead == static_cast<ssize_t>(sizeof(iErr)))
        {
            rc = statusFromExecErrno(iErr, pszExec);
            if (fTracked)
                waitpidNoEintr(pid, &iStatus, 0);
        }
        else if (!fTracked && (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0))
            rc = VERR_NO_MEMORY;   // the intermediate process could not fork
        else if (fTracked)
            *phProcess = static_cast<RTPROCESSID>(pid);
    }
    if (aErrPipe[0] >= 0)
        close(aErrPipe[0]);
    return rc;
}

int RTProcCreate(const char *pszExec, const char *const *papszArgs, RTENV hEnv, uint32_t fFlags,
                 RTPROCESSID *phProcess) noexcept
{
    return RTProcCreateEx(pszExec, papszArgs, hEnv, fFlags, nullptr, nullptr, nullptr, nullptr, nullptr, phProcess);
}

int RTProcWait(RTPROCESSID Process, uint32_t fFlags, PRTPROCSTATUS pProcStatus) noexcept
{
    if (fFlags > RTPROCWAIT_FLAGS_NOBLOCK)
        return VERR_INVALID_PARAMETER;
    if (pProcStatus && !RT_VALID_PTR(pProcStatus))
        return VERR_INVALID_POINTER;
    if (!isValidPid(Process))
        return VERR_PROCESS_NOT_FOUND;
    pid_t const pid = static_cast<pid_t>(Process);
    int iStatus = 0;
    pid_t const r = waitpidNoEintr(pid, &iStatus, fFlags == RTPROCWAIT_FLAGS_NOBLOCK ? WNOHANG : 0);
    if (r == 0)
        return VERR_PROCESS_RUNNING;
    if (r < 0)
        return errno == ECHILD ? waitNonChild(pid, fFlags, pProcStatus) : rtFdErrnoStatus();
    if (pProcStatus)
    {
        if (WIFSIGNALED(iStatus))
        {
            pProcStatus->iStatus = WTERMSIG(iStatus);
            pProcStatus->enmReason = RTPROCEXITREASON_SIGNAL;
        }
        else
        {
            pProcStatus->iStatus = WEXITSTATUS(iStatus);
            pProcStatus->enmReason = RTPROCEXITREASON_NORMAL;
        }
    }
    return VINF_SUCCESS;
}

int RTProcWaitNoResume(RTPROCESSID Process, uint32_t fFlags, PRTPROCSTATUS pProcStatus) noexcept
{
    return RTProcWait(Process, fFlags, pProcStatus);
}

int RTProcTerminate(RTPROCESSID Process) noexcept
{
    if (!isValidPid(Process))
        return VINF_SUCCESS;   // no process has that id
    if (kill(static_cast<pid_t>(Process), SIGKILL) == 0 || errno == ESRCH)
        return VINF_SUCCESS;
    return errno == EPERM ? VERR_ACCESS_DENIED : rtFdErrnoStatus();
}

uint64_t RTProcGetAffinityMask() noexcept
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof(Set), &Set) != 0)
        return UINT64_C(0xFFFFFFFF);
    uint64_t fMask = 0;
    for (unsigned i = 0; i < 64; i++)
        if (CPU_ISSET(i, &Set))
            fMask |= UINT64_C(1) << i;
    return fMask;
}
