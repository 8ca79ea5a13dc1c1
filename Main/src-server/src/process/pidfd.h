// A descriptor that watches a process: readable once it has ended.
#pragma once

#include <rt/process.h>

#include <cstdint>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/** A close-on-exec process descriptor for pid, or -1 (no such process, or no valid pid). */
inline int openPidFd(RTPROCESS pid) noexcept
{
    if (pid == 0 || pid > static_cast<RTPROCESS>(INT32_MAX))
        return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}
