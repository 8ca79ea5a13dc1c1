// Waiting for a child process of a test with a deadline: one that does not end in time is
// killed, so that a hanging program fails its test instead of the whole run.
#pragma once

#include "../support/wait-guard.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

/** The child's wait status once it ended (killed at the deadline when it had not). */
inline int waitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int iStatus = 0;
    pid_t rc = 0;
    while ((rc = waitpid(pid, &iStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (rc == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &iStatus, 0);
    }
    return iStatus;
}
