// TCP client and server on the runtime's sockets. The server waits for a connection and for
// its own shutdown at once (the listening socket and an event descriptor in one poll), so
// that another thread ends a listen without closing a descriptor under it.
//
// A client's close is graceful: it shuts its sending side and drops what still arrives until the
// peer closes, so that closing with unread data on the way does not reset the connection under
// a peer that is still writing.
//
// Linux notes:
// - The listening socket asks for address reuse, so that a port freed a moment ago (a
//   connection still in TIME_WAIT) can be listened on again at once.
// - A socket closed with unread received data sends a reset, which makes the peer's pending
//   and later writes fail (EPIPE or ECONNRESET); the drain before the close avoids that.
#include <rt/tcp.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/time.h>

#include "fdwait.h"
#include "socket-internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

struct RTTCPSERVER
{
    RTSOCKETHANDLE hListen = NIL_RTSOCKETHANDLE;
    int fdShutdown = -1; ///< eventfd: readable once the server is shut down
    std::atomic<bool> fShutdown{false};
    // A server of RTTcpServerCreate: its listening thread and what it serves with.
    RTTHREAD hThread = NIL_RTTHREAD;
    PFNRTTCPSERVE pfnServe = nullptr;
    void *pvUser = nullptr;
};

namespace {

/** How long a graceful close waits for the peer: without data, and in all. */
constexpr uint64_t kcMsCloseIdle = 2000;
constexpr uint64_t kcMsCloseMax = 30000;

int tcpServerThread(RTTHREAD, void *pvServer)
{
    auto *pServer = static_cast<RTTCPSERVER *>(pvServer);
    return RTTcpServerListen(pServer, pServer->pfnServe, pServer->pvUser);
}

int tcpSockAddr(const char *pszAddress, uint32_t uPort, sockaddr_in *pSin) noexcept
{
    std::memset(pSin, 0, sizeof(*pSin));
    pSin->sin_family = AF_INET;
    pSin->sin_port = htons(static_cast<uint16_t>(uPort));
    if (!pszAddress || !*pszAddress)
    {
        pSin->sin_addr.s_addr = htonl(INADDR_ANY);
        return VINF_SUCCESS;
    }
    RTNETADDRVALUE Addr;
    // The parser refuses port 0; the port is set above.
    int const rc = RTSocketParseInetAddress(pszAddress, 1, &Addr);
    if (RT_SUCCESS(rc))
        std::memcpy(&pSin->sin_addr, Addr.au8Addr, 4);
    return rc;
}

} // namespace

int RTTcpClientConnect(const char *pszAddress, uint32_t uPort, RTSOCKETHANDLE *phSocket) noexcept
{
    if (!RT_VALID_PTR(phSocket) || !RT_VALID_PTR(pszAddress))
        return VERR_INVALID_POINTER;
    if (uPort == 0 || uPort > 65535 || !*pszAddress)
        return VERR_INVALID_PARAMETER;
    *phSocket = NIL_RTSOCKETHANDLE;
    sockaddr_in Sin;
    int rc = tcpSockAddr(pszAddress, uPort, &Sin);
    if (RT_FAILURE(rc))
        return rc;
    RTSOCKETHANDLE hSocket;
    rc = rtSocketCreate(&hSocket, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtSocketConnect(hSocket, reinterpret_cast<const sockaddr *>(&Sin), sizeof(Sin));
    if (RT_FAILURE(rc))
    {
        RTSocketClose(hSocket);
        return rc;
    }
    *phSocket = hSocket;
    return VINF_SUCCESS;
}

int RTTcpClientClose(RTSOCKETHANDLE hSocket) noexcept
{
    if (hSocket == NIL_RTSOCKETHANDLE)
        return VINF_SUCCESS;
    if (RT_SUCCESS(RTSocketShutdown(hSocket, false, true)))
    {
        uint64_t const msStart = RTTimeMilliTS();
        for (;;)
        {
            uint64_t const msElapsed = RTTimeMilliTS() - msStart;
            if (msElapsed >= kcMsCloseMax)
                break;
            uint32_t const cMsWait = static_cast<uint32_t>(std::min(kcMsCloseIdle, kcMsCloseMax - msElapsed));
            if (RTSocketSelectOne(hSocket, cMsWait) != VINF_SUCCESS)
                break;
            char abDrop[16384];
            size_t cbRead = 0;
            if (RT_FAILURE(RTSocketRead(hSocket, abDrop, sizeof(abDrop), &cbRead)) || !cbRead)
                break;
        }
    }
    return RTSocketClose(hSocket);
}

int RTTcpServerCreateEx(const char *pszAddress, uint32_t uPort, PRTTCPSERVER *ppServer) noexcept
{
    if (!RT_VALID_PTR(ppServer))
        return VERR_INVALID_POINTER;
    if (uPort > 65535)
        return VERR_INVALID_PARAMETER;
    *ppServer = nullptr;
    sockaddr_in Sin;
    int rc = tcpSockAddr(pszAddress, uPort, &Sin);
    if (RT_FAILURE(rc))
        return rc;

    auto *pServer = new (std::nothrow) RTTCPSERVER;
    if (!pServer)
        return VERR_NO_MEMORY;
    pServer->fdShutdown = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pServer->fdShutdown < 0)
    {
        rc = rtFdErrnoStatus();
        delete pServer;
        return rc;
    }
    rc = rtSocketCreate(&pServer->hListen, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (RT_SUCCESS(rc))
    {
        int const fOn = 1;
        rc = rtSocketSetOpt(pServer->hListen, SOL_SOCKET, SO_REUSEADDR, &fOn, sizeof(fOn));
    }
    if (RT_SUCCESS(rc))
        rc = rtSocketBind(pServer->hListen, reinterpret_cast<const sockaddr *>(&Sin), sizeof(Sin));
    if (RT_SUCCESS(rc))
        rc = rtSocketListen(pServer->hListen, 5);
    if (RT_SUCCESS(rc))
    {
        // Non-blocking, so that a connection reset between the poll and the accept cannot
        // leave the listener stuck in accept.
        int const fd = static_cast<int>(RTSocketToNative(pServer->hListen));
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
            rc = rtFdErrnoStatus();
    }
    if (RT_FAILURE(rc))
    {
        RTTcpServerDestroy(pServer);
        return rc;
    }
    *ppServer = pServer;
    return VINF_SUCCESS;
}

int RTTcpServerCreate(const char *pszAddress, uint32_t uPort, RTTHREADTYPE enmType, const char *pszThreadName,
                      PFNRTTCPSERVE pfnServe, void *pvUser, PRTTCPSERVER *ppServer) noexcept
{
    if (!RT_VALID_PTR(ppServer) || !pfnServe || !RT_VALID_PTR(pszThreadName))
        return VERR_INVALID_POINTER;
    *ppServer = nullptr;
    PRTTCPSERVER pServer = nullptr;
    int rc = RTTcpServerCreateEx(pszAddress, uPort, &pServer);
    if (RT_FAILURE(rc))
        return rc;
    pServer->pfnServe = pfnServe;
    pServer->pvUser = pvUser;
    rc = RTThreadCreate(&pServer->hThread, tcpServerThread, pServer, 0, enmType, RTTHREADFLAGS_WAITABLE,
                        pszThreadName);
    if (RT_FAILURE(rc))
    {
        pServer->hThread = NIL_RTTHREAD;
        RTTcpServerDestroy(pServer);
        return rc;
    }
    *ppServer = pServer;
    return VINF_SUCCESS;
}

uint32_t RTTcpServerGetPort(PRTTCPSERVER pServer) noexcept
{
    RTNETADDRVALUE Addr;
    if (!pServer || RT_FAILURE(RTSocketGetLocalAddress(pServer->hListen, &Addr)))
        return 0;
    return Addr.uPort;
}

int RTTcpServerListen(PRTTCPSERVER pServer, PFNRTTCPSERVE pfnServe, void *pvUser) noexcept
{
    if (!RT_VALID_PTR(pServer) || !pfnServe)
        return VERR_INVALID_POINTER;
    int const fdListen = static_cast<int>(RTSocketToNative(pServer->hListen));
    for (;;)
    {
        if (pServer->fShutdown.load())
            return VERR_TCP_SERVER_SHUTDOWN;
        pollfd aFds[2] = { { fdListen, POLLIN, 0 }, { pServer->fdShutdown, POLLIN, 0 } };
        int rc = rtFdWait(aFds, 2, RT_INDEFINITE_WAIT, false);
        if (RT_FAILURE(rc))
            return rc;
        if (pServer->fShutdown.load() || aFds[1].revents)
            return VERR_TCP_SERVER_SHUTDOWN;
        if (!aFds[0].revents)
            continue;
        RTSOCKETHANDLE hClient;
        rc = rtSocketAccept(pServer->hListen, &hClient, nullptr, nullptr);
        if (rc == VERR_TRY_AGAIN || rc == VERR_INTERRUPTED || rc == VERR_NET_CONNECTION_ABORTED)
            continue;
        if (RT_FAILURE(rc))
            return rc;
        rc = pfnServe(hClient, pvUser);
        RTSocketClose(hClient);
        if (rc == VERR_TCP_SERVER_STOP)
            return rc;
    }
}

int RTTcpServerShutdown(PRTTCPSERVER pServer) noexcept
{
    if (!RT_VALID_PTR(pServer))
        return VERR_INVALID_POINTER;
    if (!pServer->fShutdown.exchange(true))
    {
        uint64_t const u64One = 1;
        if (write(pServer->fdShutdown, &u64One, sizeof(u64One)) < 0)
            return rtFdErrnoStatus();
    }
    return VINF_SUCCESS;
}

int RTTcpServerDestroy(PRTTCPSERVER pServer) noexcept
{
    if (!pServer)
        return VINF_SUCCESS;
    if (pServer->hThread != NIL_RTTHREAD)
    {
        RTTcpServerShutdown(pServer);
        int const rc = RTThreadWait(pServer->hThread, RT_INDEFINITE_WAIT, nullptr);
        if (RT_FAILURE(rc))
            return rc;
        pServer->hThread = NIL_RTTHREAD;
    }
    if (pServer->hListen != NIL_RTSOCKETHANDLE)
        RTSocketClose(pServer->hListen);
    if (pServer->fdShutdown >= 0)
        close(pServer->fdShutdown);
    delete pServer;
    return VINF_SUCCESS;
}

int RTTcpRead(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept
{
    return RTSocketRead(hSocket, pvBuffer, cbBuffer, pcbRead);
}

int RTTcpWrite(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer) noexcept
{
    return RTSocketWrite(hSocket, pvBuffer, cbBuffer);
}

int RTTcpSgWrite(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf) noexcept
{
    return RTSocketSgWrite(hSocket, pSgBuf);
}

int RTTcpSelectOne(RTSOCKETHANDLE hSocket, uint32_t cMillies) noexcept
{
    return RTSocketSelectOne(hSocket, cMillies);
}

int RTTcpSetSendCoalescing(RTSOCKETHANDLE hSocket, bool fEnable) noexcept
{
    int const fNoDelay = fEnable ? 0 : 1;
    return rtSocketSetOpt(hSocket, IPPROTO_TCP, TCP_NODELAY, &fNoDelay, sizeof(fNoDelay));
}

int RTTcpGetPeerAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept
{
    return RTSocketGetPeerAddress(hSocket, pAddr);
}
