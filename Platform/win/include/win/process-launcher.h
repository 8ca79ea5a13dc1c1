// Starting a program as a child process, plainly or elevated (with administrator rights, after
// the user agreed). The child is known by a process descriptor, so its end can be waited for
// together with other descriptors, and it is reaped by whoever ends up holding it.
#pragma once

#include <rt/process.h>

#include <memory>
#include <string>
#include <vector>

namespace win {

class ChildProcess
{
public:
    /**
     * Starts pszExec with the argument vector (element 0 is the name the child sees) and the
     * default environment. fThroughPrompt: the elevation prompt runs in the child before the
     * program does (see launchStatus).
     */
    static int start(const char *pszExec, const std::vector<std::string> &args, bool fThroughPrompt,
                     std::unique_ptr<ChildProcess> &pChild) noexcept;

    /** Ends a child that still runs (when it may be signalled) and reaps it. */
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    RTPROCESS pid() const noexcept { return m_pid; }
    /** Readable once the process has ended; -1 once it was reaped or handed on. */
    int endHandle() const noexcept { return m_fdPid; }
    /**
     * Waits up to cMillies for the end and reaps the process: VINF_SUCCESS with its status,
     * VERR_TIMEOUT while it runs, VERR_WRONG_ORDER once reaped or handed on.
     */
    int wait(uint32_t cMillies, RTPROCSTATUS *pStatus) noexcept;
    /**
     * What the launch came to, for a process that ended with rStatus before it did its work:
     * through the prompt, exit code 126 is VERR_CANCELLED (the user dismissed it) and 127
     * VERR_PERMISSION_DENIED (not authorised, or the program could not run); otherwise the
     * program ran: VINF_SUCCESS.
     */
    int launchStatus(const RTPROCSTATUS &rStatus) const noexcept;
    /** Kills the process; a child that took another user's rights refuses (VERR_PERMISSION_DENIED). */
    int terminate() noexcept;
    /** Hands the process on to a caller who reaps it: its id, or NIL_RTPROCESS once reaped. */
    RTPROCESS detach() noexcept;

private:
    ChildProcess(RTPROCESS pid, int fdPid, bool fThroughPrompt) noexcept
        : m_pid(pid), m_fdPid(fdPid), m_fThroughPrompt(fThroughPrompt)
    {
    }

    RTPROCESS m_pid;
    int m_fdPid;
    bool const m_fThroughPrompt;
};

/** Starts programs as children; the API server takes one from a settable slot, tests put fakes there. */
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    /** Starts pszProgram (an absolute path) with the arguments after argument 0. */
    virtual int launch(const char *pszProgram, const std::vector<std::string> &args, bool fElevated,
                       std::unique_ptr<ChildProcess> &pChild) = 0;
};

/** The real launcher: plain children, and elevated ones through "pkexec" unless already root. */
class ElevatingLauncher final : public ProcessLauncher
{
public:
    /** VERR_PATH_IS_RELATIVE for an elevated launch of a relative path; no "pkexec": its start's status. */
    int launch(const char *pszProgram, const std::vector<std::string> &args, bool fElevated,
               std::unique_ptr<ChildProcess> &pChild) override;

    /** The program started and the argument vector, as a caller of the given rights launches. */
    static std::vector<std::string> commandLine(const char *pszProgram, const std::vector<std::string> &args,
                                                bool fElevated, bool fRoot, std::string &strExec);
};

/** The one real launcher of the process. */
ProcessLauncher &defaultProcessLauncher() noexcept;

} // namespace win
