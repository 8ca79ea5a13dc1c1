// The checks of a peer of the machine's sockets.
//
// Linux notes:
// - The host side's socket tells the host side from the machine's programs by the peer's
//   parents in /proc (the machine is their subreaper, so what they start stays below it). A
//   parent that is gone or going, or a pid reused meanwhile, makes the walk start again; the
//   peer itself is pinned by its pidfd (SO_PEERPIDFD, Linux 6.5) where the kernel gives one,
//   else by its start.
#include "machine-peer.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace guestmachine {
namespace {

/** The socket option that gives a peer's pidfd (older systems have none). */
constexpr int kSoPeerPidfd = 77;

/** A process's parent and start (in clock ticks since boot), from its /proc entry; false when
 *  it cannot be read (the process is gone). */
bool machineProcessParent(pid_t pid, pid_t *pParent, unsigned long long *pStart)
{
    int const fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char ab[1024];
    ssize_t const cb = read(fd, ab, sizeof(ab) - 1);
    close(fd);
    if (cb <= 0)
        return false;
    ab[cb] = '\0';
    // The parent is the fourth field and the start the twenty-second, after the name in
    // parentheses (which may hold any byte).
    const char *pszAfterName = nullptr;
    for (const char *pch = ab; (pch = std::strstr(pch, ") ")); pch++)
        pszAfterName = pch + 2;
    int pidParent = 0;
    if (!pszAfterName
        || std::sscanf(pszAfterName, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                       &pidParent, pStart) != 2)
        return false;
    *pParent = pidParent;
    return true;
}

/** Whether the process a pidfd names still runs (it and its pid are then still the same). */
bool machinePidfdRuns(int fdPid)
{
    return syscall(SYS_pidfd_send_signal, fdPid, 0, nullptr, 0) == 0;
}

} // namespace

pid_t MachinePeerPid(int fd)
{
    ucred cred{};
    socklen_t cb = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) != 0 || cred.pid <= 0)
        return -1;
    int fdPid = -1;
    cb = sizeof(fdPid);
    if (getsockopt(fd, SOL_SOCKET, kSoPeerPidfd, &fdPid, &cb) != 0)
        return cred.pid;   // no pidfd on this system: the pid the connection was made with
    bool const fRuns = machinePidfdRuns(fdPid);
    close(fdPid);
    return fRuns ? cred.pid : -1;
}

bool MachinePeerIsUs(int fd)
{
    ucred cred{};
    socklen_t cb = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0 && cred.uid == getuid();
}

/*
 * The peer's parents are read one by one while they may end; a parent that is gone or going (it
 * shows no parent: only pid 1 may), or whose pid is another's by now (it started after its
 * child), makes the walk start again from the peer (whose parent is the machine, or one of its
 * processes, once the gone one's children were handed up), a few times; the peer itself must
 * be the process that connected (its pidfd, taken with the connection, says it still runs).
 */
bool MachinePeerIsOurProgram(int fd)
{
    ucred cred{};
    socklen_t cb = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) != 0 || cred.pid <= 0)
        return true;
    int fdPid = -1;
    cb = sizeof(fdPid);
    if (getsockopt(fd, SOL_SOCKET, kSoPeerPidfd, &fdPid, &cb) != 0)
        fdPid = -1;
    struct PidfdCloser
    {
        int fd;
        ~PidfdCloser()
        {
            if (fd >= 0)
                close(fd);
        }
    } const closer{fdPid};
    pid_t const pidSelf = getpid();
    constexpr unsigned kcWalks = 16, kcMaxDepth = 4096;
    for (unsigned iWalk = 0; iWalk < kcWalks; iWalk++)
    {
        if (iWalk)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pid_t pid = cred.pid;
        unsigned long long startPeer = 0, startChild = ULLONG_MAX;
        bool fWhole = true;
        for (unsigned cDepth = 0; pid != pidSelf && pid > 1; cDepth++)
        {
            pid_t pidParent = 0;
            unsigned long long start = 0;
            if (!machineProcessParent(pid, &pidParent, &start))
            {
                if (pid == cred.pid)
                    return true;   // the peer gone (its descendants may hold the socket): refused
                fWhole = false;
                break;
            }
            if (pidParent <= 0 || start > startChild || cDepth >= kcMaxDepth)
            {
                fWhole = false;
                break;
            }
            if (pid == cred.pid)
                startPeer = start;
            startChild = start;
            pid = pidParent;
        }
        if (pid == pidSelf)
            return true;
        if (!fWhole)
            continue;
        // The top without us: none of ours, if the peer is still the process that connected.
        if (fdPid >= 0)
            return !machinePidfdRuns(fdPid);
        pid_t pidParent = 0;
        unsigned long long start = 0;
        return !machineProcessParent(cred.pid, &pidParent, &start) || start != startPeer;
    }
    return true;   // it cannot be told: refused
}

} // namespace guestmachine
