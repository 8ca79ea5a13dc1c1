// The listener of a local server: the single-instance lock, the endpoint and the accept loop.
//
// Linux notes:
// - One server per home folder: flock on "<home>/QuilSVC.lock" (a regular file of ours; any
//   other kind of file there is refused with its reason in the release log), taken before
//   binding and held until the process ends; a stale socket file is removed only by the lock's holder.
//   While it listens, the lock file holds the endpoint's path, for clients whose environment
//   names another endpoint folder; once its class objects are served, the server removes the
//   socket files of other homes' servers that were killed (removeOtherDeadEndpoints).
// - Every accepted peer must be of our user (SO_PEERCRED); others get E_ACCESSDENIED in the
//   greeting and are disconnected.
// - A process out of descriptors or memory cannot accept: the loop notes it once in the
//   release log, waits a moment and goes on accepting, so that clients are served again as
//   soon as descriptors are free. Only closing the listener ends the loop.
// - At most kcMaxConnections accepted connections are open at a time; a peer beyond them gets
//   RPC_S_SERVER_TOO_BUSY in the greeting. A peer that sends no request within a few seconds
//   of its greeting is disconnected (see Connection::kcSecGreeting).
#include "local-server.h"

#include "connection.h"
#include "endpoint-hello.h"

#include <com/rpc/channel.h>
#include <com/rpc/endpoint.h>
#include <com/user-home.h>

#include <rt/log.h>
#include <rt/err.h>
#include <rt/path.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace com::rpc {

namespace {

/** The most connections the listener keeps open at once. */
constexpr unsigned kcMaxConnections = 256;
/** The pause after an accept the process could not afford (descriptors, memory). */
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);

std::mutex g_lock;
int g_fdInstanceLock = -1;
/** The listening socket while an accept loop serves it; the loop closes it when it ends. */
int g_fdListener = -1;
std::string g_strPath;

void sendHello(int fd, HRESULT hrc) noexcept
{
    EndpointHello const hello = {kEndpointHelloMagic, kEndpointHelloVersion, hrc};
    // A short greeting fits any socket buffer; a peer that is gone simply misses it.
    (void)::send(fd, &hello, sizeof(hello), MSG_NOSIGNAL);
}

/**
 * One release-log line per burst of the same trouble, not one per attempt: a burst ends once
 * the trouble has not come back for a few seconds.
 */
class TroubleNote
{
public:
    template <class... Args>
    void note(const char *pszFormat, Args... args) noexcept
    {
        auto const tsNow = std::chrono::steady_clock::now();
        if (!m_fNoted || tsNow - m_tsLast >= kQuietGap)
            RTLogRelPrintf(pszFormat, args...);
        m_fNoted = true;
        m_tsLast = tsNow;
    }

private:
    static constexpr auto kQuietGap = std::chrono::seconds(5);
    bool m_fNoted = false;
    std::chrono::steady_clock::time_point m_tsLast;
};

/** Ends the loop's listener: forgotten if still current, then closed. */
void closeListener(int fdListener) noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fdListener == fdListener)
        g_fdListener = -1;
    ::close(fdListener);
}

void acceptLoop(int fdListener) noexcept
{
    TroubleNote acceptTrouble, busyTrouble;
    for (;;)
    {
        int fd = ::accept4(fdListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            int const iErr = errno;
            if (iErr == EINTR || iErr == ECONNABORTED)
                continue;
            // Shut down by stopListening (or no listener at all): the loop is over.
            if (iErr == EINVAL || iErr == EBADF || iErr == ENOTSOCK)
                break;
            acceptTrouble.note("COM transport: cannot accept clients for now (%s); retrying\n", std::strerror(iErr));
            std::this_thread::sleep_for(kAcceptBackOff);
            continue;
        }
        struct ucred cred = {};
        socklen_t cbCred = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) != 0 || cred.uid != ::geteuid())
        {
            RTLogRelPrintf("COM transport: refused a client of user %u (process %d)\n", static_cast<unsigned>(cred.uid),
                           static_cast<int>(cred.pid));
            sendHello(fd, E_ACCESSDENIED);
            ::close(fd);
            continue;
        }
        if (Connection::acceptedCount() >= kcMaxConnections)
        {
            busyTrouble.note("COM transport: refusing clients while %u connections are open (process %d first)\n",
                             kcMaxConnections, static_cast<int>(cred.pid));
            sendHello(fd, HRESULT_RPC_S_SERVER_TOO_BUSY);
            ::close(fd);
            continue;
        }
        sendHello(fd, S_OK);
        try
        {
            Connection::start(fd, true /*fAccepted*/);
        }
        catch (const std::exception &)
        {
            // No memory for it: the socket went with the failure, and the peer sees the end.
        }
    }
    closeListener(fdListener);
}

HRESULT takeInstanceLock(const char *pszHome) noexcept
{
    if (g_fdInstanceLock >= 0)
        return S_OK;
    std::string const strLock = instanceLockPath(pszHome);
    if (strLock.size() >= RTPATH_MAX)
        return E_INVALIDARG;
    // Whatever is there, the open never waits (a FIFO would, for a peer), and only a regular
    // file of ours is a lock: the reason otherwise goes to the release log.
    std::string const strWhy = whyInstanceLockUnusable(pszHome);
    if (!strWhy.empty())
    {
        RTLogRelPrintf("COM transport: cannot listen: %s\n", strWhy.c_str());
        return E_ACCESSDENIED;
    }
    int fd = ::open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return E_ACCESSDENIED;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
        {
            ::close(fd);
            return E_FAIL;
        }
    g_fdInstanceLock = fd;
    return S_OK;
}

/** Names the endpoint in the instance lock file (an empty path: none). */
void recordEndpoint(const std::string &strPath) noexcept
{
    if (g_fdInstanceLock < 0 || ::ftruncate(g_fdInstanceLock, 0) != 0 || strPath.empty())
        return;
    (void)::pwrite(g_fdInstanceLock, strPath.data(), strPath.size(), 0);
}

} // namespace

HRESULT startListening() noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fdListener >= 0)
        return S_OK;
    char szHome[RTPATH_MAX];
    if (RT_FAILURE(userHomeFolder(szHome, sizeof(szHome))))
        return E_FAIL;
    HRESULT hrc = takeInstanceLock(szHome);
    if (FAILED(hrc))
        return hrc;
    std::string strPath, strWhy;
    hrc = endpointPath(szHome, strPath, &strWhy);
    if (FAILED(hrc))
    {
        if (!strWhy.empty())
            RTLogRelPrintf("COM transport: cannot listen: %s\n", strWhy.c_str());
        return hrc;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strPath.copy(addr.sun_path, strPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    // We hold the instance lock: whatever socket file is there is a dead server's.
    ::unlink(strPath.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0)
    {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    try
    {
        std::thread([fd] { acceptLoop(fd); }).detach();
        g_strPath = strPath;
    }
    catch (const std::exception &)
    {
        ::close(fd);
        ::unlink(strPath.c_str());
        return E_OUTOFMEMORY;
    }
    g_fdListener = fd;
    recordEndpoint(strPath);
    nameEndpointHome(strPath, szHome);
    return S_OK;
}

void removeOtherDeadEndpoints() noexcept
{
    std::string strKeep;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_fdListener < 0)
            return;
        try
        {
            strKeep = g_strPath;
        }
        catch (const std::bad_alloc &)
        {
            return;
        }
    }
    removeDeadEndpoints(strKeep);
}

void stopListening() noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fdListener < 0)
        return;
    ::unlink(g_strPath.c_str());
    forgetEndpointHome(g_strPath);
    recordEndpoint(std::string());
    // Ends the accept loop, which closes the socket; until then its number stays taken, so
    // this never reaches a descriptor of someone else.
    ::shutdown(g_fdListener, SHUT_RDWR);
    g_fdListener = -1;
}

} // namespace com::rpc
