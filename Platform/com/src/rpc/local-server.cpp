// The listener of a local server: the single-instance lock, the endpoint and the accept loop.
//
// Linux notes:
// - One server per home folder: flock on "<home>/QuilSVC.lock", taken before binding and
//   held until the process ends; a stale socket file is removed only by the lock's holder.
// - Every accepted peer must be of our user (SO_PEERCRED); others get E_ACCESSDENIED in the
//   greeting and are disconnected.
#include "local-server.h"

#include "endpoint-hello.h"

#include <com/rpc/channel.h>
#include <com/rpc/endpoint.h>
#include <com/user-home.h>

#include <rt/log.h>
#include <rt/err.h>
#include <rt/path.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace com::rpc {

namespace {

std::mutex g_lock;
int g_fdInstanceLock = -1;
int g_fdListener = -1;
std::string g_strPath;

void sendHello(int fd, HRESULT hrc) noexcept
{
    EndpointHello const hello = {kEndpointHelloMagic, kEndpointHelloVersion, hrc};
    // A short greeting fits any socket buffer; a peer that is gone simply misses it.
    (void)::send(fd, &hello, sizeof(hello), MSG_NOSIGNAL);
}

void acceptLoop(int fdListener) noexcept
{
    for (;;)
    {
        int fd = ::accept4(fdListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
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
        sendHello(fd, S_OK);
        openChannel(fd);
    }
    ::close(fdListener);
}

HRESULT takeInstanceLock(const char *pszHome) noexcept
{
    if (g_fdInstanceLock >= 0)
        return S_OK;
    char szLock[RTPATH_MAX];
    if (RT_FAILURE(RTPathJoin(szLock, sizeof(szLock), pszHome, "QuilSVC.lock")))
        return E_INVALIDARG;
    int fd = ::open(szLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return E_ACCESSDENIED;
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
        {
            ::close(fd);
            return E_FAIL;
        }
    g_fdInstanceLock = fd;
    return S_OK;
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
    std::string strPath;
    hrc = endpointPath(szHome, strPath);
    if (FAILED(hrc))
        return hrc;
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
    return S_OK;
}

void stopListening() noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fdListener < 0)
        return;
    ::unlink(g_strPath.c_str());
    // Ends the accept loop, which closes the socket.
    ::shutdown(g_fdListener, SHUT_RDWR);
    g_fdListener = -1;
}

} // namespace com::rpc
