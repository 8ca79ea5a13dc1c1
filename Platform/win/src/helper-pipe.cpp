// The privileged helper's pipe.
//
// Linux notes:
// - The pipe is a Unix stream socket in the abstract namespace whose address is the full pipe
//   name byte for byte ("\\.\pipe\..."): no file is left behind, and the name goes with the
//   creator's last descriptor. An address holds at most 107 bytes, so a longer name fails with
//   VERR_FILENAME_TOO_LONG.
// - An abstract name carries no permissions, and the helper's command line, which every user
//   can read, shows it. So the creating end admits only the process it started (by the peer's
//   credentials: that process id, and its own user or, for an elevated child, user 0), and the
//   opening end only talks to the process it expects as the creator (the helper: its parent).
// - The first-instance rule is the socket's bind: a name in use fails with EADDRINUSE. After
//   its one peer the creating end stops listening, so nobody can open the pipe any more.
// - Waiting for the peer ends when the peer's process has ended, and after a time limit.
// - Writes never raise SIGPIPE: a closed peer is VERR_BROKEN_PIPE. A read fills its whole
//   buffer unless the peer closed first, since a value may arrive in pieces.
#include <win/helper-pipe.h>

#include <win/fd.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace win {

namespace {

int helperPipeErrno() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

/** The pipe's abstract socket address. */
int helperPipeAddress(const char *pszFullName, sockaddr_un &rAddr, socklen_t &rcbAddr) noexcept
{
    if (!pszFullName)
        return VERR_INVALID_POINTER;
    size_t const cchName = std::strlen(pszFullName);
    if (!cchName)
        return VERR_INVALID_PARAMETER;
    static_assert(sizeof(rAddr.sun_path) == kcchHelperPipeNameMax + 1);
    if (cchName > kcchHelperPipeNameMax)
        return VERR_FILENAME_TOO_LONG;
    rAddr = {};
    rAddr.sun_family = AF_UNIX;
    std::memcpy(&rAddr.sun_path[1], pszFullName, cchName); // sun_path[0] is the abstract mark
    rcbAddr = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + cchName);
    return VINF_SUCCESS;
}

/** A new socket with the pipe's address, to bind or to connect. */
int helperPipeSocket(const char *pszFullName, int fFlags, sockaddr_un &rAddr, socklen_t &rcbAddr, Fd &rFd) noexcept
{
    int const rc = helperPipeAddress(pszFullName, rAddr, rcbAddr);
    if (RT_FAILURE(rc))
        return rc;
    rFd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | fFlags, 0));
    return rFd.get() >= 0 ? VINF_SUCCESS : helperPipeErrno();
}

bool helperPipePeerCred(int fd, ucred &rCred) noexcept
{
    socklen_t cbCred = sizeof(rCred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &rCred, &cbCred) == 0;
}

} // namespace

int createHelperPipe(const char *pszFullName, int *pfdListener) noexcept
{
    if (!pfdListener)
        return VERR_INVALID_POINTER;
    sockaddr_un addr;
    socklen_t cbAddr = 0;
    Fd fd;
    // Not blocking: accepting after a poll must not hang on a peer that went away meanwhile.
    int const rc = helperPipeSocket(pszFullName, SOCK_NONBLOCK, addr, cbAddr, fd);
    if (RT_FAILURE(rc))
        return rc;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), cbAddr) != 0
        || ::listen(fd.get(), 8) != 0)
        return helperPipeErrno();
    *pfdListener = fd.release();
    return VINF_SUCCESS;
}

int connectHelperPipe(int fdListener, const char *pszFullName, const HelperPipePeer &rPeer, int *pfdPipe) noexcept
{
    if (!pfdPipe)
        return VERR_INVALID_POINTER;
    uint64_t const msStart = RTTimeMilliTS();
    for (;;)
    {
        // Connections waiting already come first, also one that came just before its process ended.
        Fd fdConn(::accept4(fdListener, nullptr, nullptr, SOCK_CLOEXEC));
        if (fdConn.get() >= 0)
        {
            ucred cred = {};
            if (!helperPipePeerCred(fdConn.get(), cred))
                return helperPipeErrno();
            if (static_cast<uint32_t>(cred.pid) == rPeer.pid
                && (cred.uid == ::geteuid() || (rPeer.fRootAllowed && cred.uid == 0)))
            {
                *pfdPipe = fdConn.release();
                return VINF_SUCCESS;
            }
            RTLogRelPrintf("Helper pipe '%s': refused process %d of user %u (expected process %u)\n",
                           pszFullName ? pszFullName : "", static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid),
                           rPeer.pid);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return helperPipeErrno();

        int cMsWait = -1;
        if (rPeer.cMsTimeout != RT_INDEFINITE_WAIT)
        {
            uint64_t const cMsGone = RTTimeMilliTS() - msStart;
            if (cMsGone >= rPeer.cMsTimeout)
                return VERR_TIMEOUT;
            cMsWait = static_cast<int>(std::min<uint64_t>(rPeer.cMsTimeout - cMsGone, INT_MAX));
        }
        pollfd aFds[2] = {{fdListener, POLLIN, 0}, {rPeer.fdEnded, POLLIN, 0}};
        int const cReady = ::poll(aFds, rPeer.fdEnded >= 0 ? 2 : 1, cMsWait);
        if (cReady < 0 && errno != EINTR)
            return helperPipeErrno();
        if (cReady > 0 && !(aFds[0].revents & POLLIN) && rPeer.fdEnded >= 0 && aFds[1].revents)
            return VERR_BROKEN_PIPE;
        if (cReady > 0 && (aFds[0].revents & (POLLERR | POLLNVAL)))
            return VERR_INVALID_HANDLE;
    }
}

int openHelperPipe(const char *pszFullName, uint32_t pidCreator, int *pfdPipe) noexcept
{
    if (!pfdPipe)
        return VERR_INVALID_POINTER;
    sockaddr_un addr;
    socklen_t cbAddr = 0;
    Fd fd;
    int const rc = helperPipeSocket(pszFullName, 0, addr, cbAddr, fd);
    if (RT_FAILURE(rc))
        return rc;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), cbAddr) != 0)
        return helperPipeErrno();
    // The credentials are those of the process that made the pipe, as it stood then.
    ucred cred = {};
    if (!helperPipePeerCred(fd.get(), cred))
        return helperPipeErrno();
    if (static_cast<uint32_t>(cred.pid) != pidCreator)
        return VERR_ACCESS_DENIED;
    *pfdPipe = fd.release();
    return VINF_SUCCESS;
}

int readHelperPipe(int fdPipe, void *pv, size_t cb, size_t *pcbRead) noexcept
{
    size_t cbDone = 0;
    int rc = VINF_SUCCESS;
    while (cbDone < cb)
    {
        ssize_t const cbNow = ::recv(fdPipe, static_cast<char *>(pv) + cbDone, cb - cbDone, 0);
        if (cbNow > 0)
            cbDone += static_cast<size_t>(cbNow);
        else if (cbNow == 0)
        {
            if (!cbDone)
                rc = VERR_BROKEN_PIPE;
            break;
        }
        else if (errno != EINTR)
        {
            rc = helperPipeErrno();
            break;
        }
    }
    if (pcbRead)
        *pcbRead = cbDone;
    return rc;
}

int writeHelperPipe(int fdPipe, const void *pv, size_t cb, size_t *pcbWritten) noexcept
{
    size_t cbDone = 0;
    int rc = VINF_SUCCESS;
    while (cbDone < cb)
    {
        ssize_t const cbNow = ::send(fdPipe, static_cast<const char *>(pv) + cbDone, cb - cbDone, MSG_NOSIGNAL);
        if (cbNow >= 0)
            cbDone += static_cast<size_t>(cbNow);
        else if (errno != EINTR)
        {
            rc = helperPipeErrno();
            break;
        }
    }
    if (pcbWritten)
        *pcbWritten = cbDone;
    return rc;
}

} // namespace win
