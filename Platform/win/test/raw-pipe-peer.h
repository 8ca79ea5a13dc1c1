// Peers of the helper's pipe that skip its checks, as any other process on the machine could:
// plain sockets on the pipe's abstract name, in this process or in a forked one.
#pragma once

#include <win/fd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

/** A pipe name no other test uses (without the "\\.\pipe\" prefix). */
inline std::string testPipeName(const char *pszTag)
{
    static std::atomic<unsigned> s_cNames{0};
    return std::string("Quillstone\\test\\") + pszTag + "-" + std::to_string(::getpid()) + "-"
         + std::to_string(s_cNames++);
}

/** The full name of the pipe called strName. */
inline std::string fullPipeName(const std::string &strName)
{
    return "\\\\.\\pipe\\" + strName;
}

/** The abstract socket address of a full pipe name. */
inline socklen_t rawPipeAddress(const std::string &strFullName, sockaddr_un &rAddr)
{
    rAddr = {};
    rAddr.sun_family = AF_UNIX;
    std::memcpy(&rAddr.sun_path[1], strFullName.data(), strFullName.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strFullName.size());
}

/** A socket connected to the pipe, or -1. */
inline int rawPipeConnect(const std::string &strFullName)
{
    sockaddr_un addr;
    socklen_t const cbAddr = rawPipeAddress(strFullName, addr);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), cbAddr) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/**
 * Forks a process that opens the pipe and then reads from it: it exits with 0 when the pipe
 * was closed on it before any byte came (it was refused), 1 when it got a byte, 2 when it could
 * not connect. Returns once it is connected: its id, or -1.
 */
inline pid_t forkPipeIntruder(const std::string &strFullName)
{
    sockaddr_un addr;
    socklen_t const cbAddr = rawPipeAddress(strFullName, addr);
    int afdSync[2];
    if (::pipe2(afdSync, O_CLOEXEC) != 0)
        return -1;
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        // Only calls that are safe in the child of a threaded process.
        int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char chConnected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), cbAddr) == 0;
        if (::write(afdSync[1], &chConnected, 1) != 1 || !chConnected)
            ::_exit(2);
        char ch;
        ::_exit(::read(fd, &ch, 1) == 0 ? 0 : 1);
    }
    ::close(afdSync[1]);
    char chConnected = 0;
    bool const fConnected = pid > 0 && ::read(afdSync[0], &chConnected, 1) == 1 && chConnected;
    ::close(afdSync[0]);
    if (pid > 0 && !fConnected)
        ::waitpid(pid, nullptr, 0);
    return fConnected ? pid : -1;
}
