// Processes: starting programs with redirected standard handles, an environment and optionally
// as another user; waiting for them and terminating them; the process's own identity.
#pragma once

#include <rt/env.h>
#include <rt/handle.h>

/** A process id; nil is all ones. */
using RTPROCESSID = uint32_t;
using RTPROCESS = RTPROCESSID;
inline constexpr RTPROCESSID NIL_RTPROCESS = UINT32_MAX;

/** Detached from the parent's session and terminal; cannot be waited for, so no id is returned. */
inline constexpr uint32_t RTPROCCREATE_F_DETACHED = 0x1;
/** Accepted; there are no windows to hide. */
inline constexpr uint32_t RTPROCCREATE_F_HIDDEN = 0x2;
/** The caller is a service; needs a user name. */
inline constexpr uint32_t RTPROCCREATE_F_SERVICE = 0x4;
/** The other user's profile (their environment variables) is not added. */
inline constexpr uint32_t RTPROCCREATE_F_NO_PROFILE = 0x10;
inline constexpr uint32_t RTPROCCREATE_F_VALID_MASK = 0x1F;

inline constexpr uint32_t RTPROCEXITREASON_NORMAL = 1;
inline constexpr uint32_t RTPROCEXITREASON_ABEND = 2;
inline constexpr uint32_t RTPROCEXITREASON_SIGNAL = 3;

struct RTPROCSTATUS
{
    int32_t iStatus;      ///< the exit code, or the signal number for RTPROCEXITREASON_SIGNAL
    uint32_t enmReason;   ///< RTPROCEXITREASON_*
};
using RTPROCEXITSTATUS = RTPROCSTATUS;
using PRTPROCSTATUS = RTPROCSTATUS *;

inline constexpr uint32_t RTPROCWAIT_FLAGS_BLOCK = 0;
inline constexpr uint32_t RTPROCWAIT_FLAGS_NOBLOCK = 1;

/**
 * Starts pszExec with the argument vector (element 0 is the name the child sees) and the
 * environment. Null standard-handle records keep the caller's; the child gets exactly the
 * handles redirected here. A program that cannot be started is the creation's status.
 */
int RTProcCreateEx(const char *pszExec, const char *const *papszArgs, RTENV hEnv, uint32_t fFlags,
                   PCRTHANDLE phStdIn, PCRTHANDLE phStdOut, PCRTHANDLE phStdErr, const char *pszAsUser,
                   const char *pszPassword, RTPROCESSID *phProcess) noexcept;
int RTProcCreate(const char *pszExec, const char *const *papszArgs, RTENV hEnv, uint32_t fFlags,
                 RTPROCESSID *phProcess) noexcept;
/**
 * Waits for a process. A child's exit code or signal is reported; for a process that is not
 * the caller's child only the end is seen (iStatus -1, RTPROCEXITREASON_ABEND).
 */
int RTProcWait(RTPROCESSID Process, uint32_t fFlags, PRTPROCSTATUS pProcStatus) noexcept;
int RTProcWaitNoResume(RTPROCESSID Process, uint32_t fFlags, PRTPROCSTATUS pProcStatus) noexcept;
/** Kills the process; one that is gone already is success. */
int RTProcTerminate(RTPROCESSID Process) noexcept;
/** The process id of the caller (cached; a forked child learns its own). */
RTPROCESSID RTProcSelf() noexcept;
/**
 * Copies the program's full path, as the runtime's initialisation recorded it, into the buffer.
 * Returns the buffer; nil before initialisation or when the path and its terminator do not fit.
 */
char *RTProcGetExecutablePath(char *pszExecPath, size_t cbExecPath) noexcept;
/** The file-name part of the program's path; an empty string before initialisation. */
const char *RTProcShortName() noexcept;
/** The CPUs the process may run on (the first 64), or 0xFFFFFFFF when that cannot be told. */
uint64_t RTProcGetAffinityMask() noexcept;
