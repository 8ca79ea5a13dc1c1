// Children started plainly or elevated.
//
// Linux notes:
// - Elevation is "pkexec" (/usr/bin/pkexec) with the absolute program path and the arguments:
//   the polkit agent asks the user, and pkexec then runs the program as root in its own
//   process, so the child's process id stays the program's. A caller that is root already
//   starts a plain child.
// - The prompt runs in the child rather than in the caller: its outcome shows as the child's
//   exit code (126 dismissed, 127 not authorised or not runnable), which launchStatus turns
//   into the statuses of a refused or failed elevation.
// - A child is known by a pidfd, which a wait can watch together with other descriptors and
//   which never names a reused process id.
#include <win/process-launcher.h>

#include <rt/err.h>

#include <cerrno>
#include <csignal>
#include <new>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace win {

namespace {

constexpr const char *kPkexecPath = "/usr/bin/pkexec";

int openChildPidFd(RTPROCESS pid) noexcept
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); // close-on-exec
}

} // namespace

int ChildProcess::start(const char *pszExec, const std::vector<std::string> &args, bool fThroughPrompt,
                        std::unique_ptr<ChildProcess> &pChild) noexcept
{
    pChild.reset();
    if (!pszExec || args.empty())
        return VERR_INVALID_PARAMETER;
    std::vector<const char *> argv;
    try
    {
        argv.reserve(args.size() + 1);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    for (std::string const &rArg : args)
        argv.push_back(rArg.c_str());
    argv.push_back(nullptr);

    RTPROCESS pid = NIL_RTPROCESS;
    int rc = RTProcCreate(pszExec, argv.data(), RTENV_DEFAULT, 0, &pid);
    if (RT_FAILURE(rc))
        return rc;
    // Our child stays unreaped until we wait for it, so its id cannot have gone to another process.
    int const fdPid = openChildPidFd(pid);
    if (fdPid < 0)
        rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    else
    {
        pChild.reset(new (std::nothrow) ChildProcess(pid, fdPid, fThroughPrompt));
        if (pChild)
            return VINF_SUCCESS;
        ::close(fdPid);
        rc = VERR_NO_MEMORY;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, nullptr);
    return rc;
}

ChildProcess::~ChildProcess()
{
    if (m_fdPid < 0)
        return;
    if (RT_SUCCESS(terminate()))
        wait(RT_INDEFINITE_WAIT, nullptr);
    else
        detach(); // left to end on its own
}

int ChildProcess::wait(uint32_t cMillies, RTPROCSTATUS *pStatus) noexcept
{
    if (m_fdPid < 0)
        return VERR_WRONG_ORDER;
    pollfd fdEnd = {m_fdPid, POLLIN, 0};
    for (;;)
    {
        int const cReady = ::poll(&fdEnd, 1, cMillies == RT_INDEFINITE_WAIT ? -1 : static_cast<int>(cMillies));
        if (cReady > 0)
            break;
        if (cReady == 0)
            return VERR_TIMEOUT;
        if (errno != EINTR)
            return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    }
    siginfo_t info = {};
    while (::waitid(P_PIDFD, static_cast<id_t>(m_fdPid), &info, WEXITED) != 0)
        if (errno != EINTR)
            return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (pStatus)
    {
        pStatus->enmReason = info.si_code == CLD_EXITED ? RTPROCEXITREASON_NORMAL : RTPROCEXITREASON_SIGNAL;
        pStatus->iStatus = info.si_status;
    }
    ::close(m_fdPid);
    m_fdPid = -1;
    m_pid = NIL_RTPROCESS;
    return VINF_SUCCESS;
}

int ChildProcess::launchStatus(const RTPROCSTATUS &rStatus) const noexcept
{
    if (!m_fThroughPrompt || rStatus.enmReason != RTPROCEXITREASON_NORMAL)
        return VINF_SUCCESS;
    if (rStatus.iStatus == 126)
        return VERR_CANCELLED;
    if (rStatus.iStatus == 127)
        return VERR_PERMISSION_DENIED;
    return VINF_SUCCESS;
}

int ChildProcess::terminate() noexcept
{
    if (m_fdPid < 0)
        return VERR_WRONG_ORDER;
    if (::syscall(SYS_pidfd_send_signal, m_fdPid, SIGKILL, nullptr, 0) == 0 || errno == ESRCH)
        return VINF_SUCCESS;
    return errno == EPERM ? VERR_PERMISSION_DENIED : RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

RTPROCESS ChildProcess::detach() noexcept
{
    if (m_fdPid < 0)
        return NIL_RTPROCESS;
    ::close(m_fdPid);
    m_fdPid = -1;
    RTPROCESS const pid = m_pid;
    m_pid = NIL_RTPROCESS;
    return pid;
}

std::vector<std::string> ElevatingLauncher::commandLine(const char *pszProgram, const std::vector<std::string> &args,
                                                        bool fElevated, bool fRoot, std::string &strExec)
{
    std::vector<std::string> argv;
    if (fElevated && !fRoot)
    {
        strExec = kPkexecPath;
        argv.emplace_back("pkexec");
    }
    else
        strExec = pszProgram;
    argv.emplace_back(pszProgram);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int ElevatingLauncher::launch(const char *pszProgram, const std::vector<std::string> &args, bool fElevated,
                              std::unique_ptr<ChildProcess> &pChild)
{
    pChild.reset();
    if (!pszProgram || !*pszProgram)
        return VERR_INVALID_PARAMETER;
    // pkexec runs only absolute paths, and a root process must never look a program up.
    if (fElevated && pszProgram[0] != '/')
        return VERR_PATH_IS_RELATIVE;
    bool const fRoot = ::geteuid() == 0;
    try
    {
        std::string strExec;
        std::vector<std::string> const argv = commandLine(pszProgram, args, fElevated, fRoot, strExec);
        return ChildProcess::start(strExec.c_str(), argv, fElevated && !fRoot, pChild);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

ProcessLauncher &defaultProcessLauncher() noexcept
{
    static ElevatingLauncher s_launcher;
    return s_launcher;
}

} // namespace win
