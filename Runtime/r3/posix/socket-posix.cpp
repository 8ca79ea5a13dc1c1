// Sockets on Linux descriptors.
//
// Linux notes:
// - Every socket the runtime makes or accepts is close-on-exec; sends use MSG_NOSIGNAL, so a
//   peer that went away gives a status, never SIGPIPE.
// - Non-blocking operations use MSG_DONTWAIT per call instead of switching the socket's mode;
//   blocking operations wait with poll(2) when the socket itself is non-blocking.
// - Readiness waits use poll(2), never select(2), so descriptors of 1024 and up work; the
//   32-bit descriptor check has nothing to guard. The "error" event is POLLERR, POLLHUP or
//   POLLPRI.
// - Poll sets watch the descriptor directly: there is no event object to create and no events
//   to keep from one round for the next (poll(2) is level-triggered).
// - Addresses are resolved with getaddrinfo(3) for IPv4; an IPv6 literal is
//   VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED, a name that does not resolve VERR_NET_HOST_NOT_FOUND.
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/mempool.h>
#include <rt/socket.h>

#include "fdwait.h"
#include "socket-internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

// Wraps socket descriptors in reference-counted handles and runs reads, writes, address queries
// and poll arming on them. A public call usually checks the handle and its reference through
// beginUse, validates its arguments, then takes the socket with a SocketUse before the system
// call. The user count cUsers is the shared state: an operation moves it from 0 to 1, and a poll
// set keeps it above 0 while armed, so a second operation gets VERR_CONCURRENT_ACCESS instead of
// waiting. Failures come back as statuses converted from errno, which must happen before another
// call can change errno. Creation and accept both end in wrapNative, and the descriptor is closed
// in closeSocket.
inline constexpr uint32_t RTSOCKET_MAGIC = UINT32_C(0x19210912);
// Stored when the last reference goes, so a stale handle whose memory still holds this value fails
// the magic check.
inline constexpr uint32_t RTSOCKET_MAGIC_DEAD = UINT32_C(0x20060326);

// The object behind a handle. It lives in the default memory pool, which keeps the reference
// count, so that count is not a field here.
struct RTSOCKETINT
{
    // RTSOCKET_MAGIC while the handle is usable. It stays so after RTSocketClose if other
    // references remain.
    std::atomic<uint32_t> u32Magic;
    std::atomic<uint32_t> cUsers;             ///< 1 while an operation runs; poll entries that armed it
    // The owned descriptor, or -1 once closeSocket has taken it out.
    int hNative;
    // Set by the first close, so a later close or the final release does not close the descriptor
    // number again after the system may have reused it.
    std::atomic<bool> fClosed;
    std::atomic<RTPOLLSETHANDLE> hPollSet;    ///< the set whose round armed the socket
};

namespace {

// Upper limit for one system call, so a larger buffer goes in pieces. If each send takes all it is
// offered, a write of 0xC0000000 bytes needs three calls of 0x3FFFFFFF and a fourth for the last
// 3.
constexpr size_t g_cbMaxIo = 0x3FFFFFFF;

// Returns null for a bad pointer or a wrong magic. It takes no reference, so the caller must hold
// one for as long as it uses the result.
RTSOCKETINT *socketFromHandle(RTSOCKETHANDLE hSocket) noexcept
{
    if (!RT_VALID_PTR(hSocket) || hSocket->u32Magic.load(std::memory_order_relaxed) != RTSOCKET_MAGIC)
        return nullptr;
    return hSocket;
}

bool holdsReference(RTSOCKETINT *pThis) noexcept
{
    // UINT32_MAX is the pool's failure value, not a count, so it is ruled out before the count is
    // compared.
    uint32_t const cRefs = RTMemPoolRefCount(pThis);
    return cRefs != UINT32_MAX && cRefs >= 1;
}

/** Holds the socket for one operation. */
class SocketUse
{
public:
    explicit SocketUse(RTSOCKETINT *pThis) noexcept : m_pThis(pThis)
    {
        uint32_t cExpected = 0;
        // Acquire pairs with the release store in the destructor, so the new holder sees what the
        // previous one wrote. The exchange does not wait: if the count is not 0, the use is simply
        // not held and the caller must check held().
        m_fHeld = pThis->cUsers.compare_exchange_strong(cExpected, 1, std::memory_order_acquire);
    }
    ~SocketUse()
    {
        // A use that failed to take the socket must leave the count alone, or it would free the
        // socket under the operation or poll set that holds it.
        if (m_fHeld)
            m_pThis->cUsers.store(0, std::memory_order_release);
    }
    // A copy would store 0 a second time, possibly after another operation had taken the socket.
    SocketUse(const SocketUse &) = delete;
    SocketUse &operator=(const SocketUse &) = delete;
    bool held() const noexcept { return m_fHeld; }

private:
    RTSOCKETINT *m_pThis;
    bool m_fHeld;
};

/** Validates the handle, checks the reference and takes the socket; the status when that fails. */
int beginUse(RTSOCKETHANDLE hSocket, RTSOCKETINT *&pThis) noexcept
{
    pThis = socketFromHandle(hSocket);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!holdsReference(pThis))
        return VERR_CALLER_NO_REFERENCE;
    // The user count is untouched at this point. Callers that need the socket to themselves build
    // a SocketUse next, after checking their arguments.
    return VINF_SUCCESS;
}

/** Waits for a blocking operation on a non-blocking socket. */
int waitReady(int fd, short fEvents) noexcept
{
    pollfd Fd = { fd, fEvents, 0 };
    // The returned events are dropped. An error or hang-up ends the wait too, and the caller's
    // repeated recv or send then reports it.
    return rtFdWait(&Fd, 1, RT_INDEFINITE_WAIT, false);
}

void addrFromSockAddr(const sockaddr_in &Sin, PRTNETADDRVALUE pAddr) noexcept
{
    // Clears the address bytes that an IPv4 address does not fill.
    std::memset(pAddr, 0, sizeof(*pAddr));
    std::memcpy(pAddr->au8Addr, &Sin.sin_addr, 4);
    pAddr->enmType = RTNETADDRTYPE_IPV4;
    pAddr->uPort = ntohs(Sin.sin_port);
}

int addrFromStorage(const sockaddr_storage &Storage, socklen_t cbAddr, PRTNETADDRVALUE pAddr) noexcept
{
    // The length is checked as well as the family, because the cast below is valid only if the
    // system really stored a whole sockaddr_in.
    if (cbAddr != sizeof(sockaddr_in) || Storage.ss_family != AF_INET)
        return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
    addrFromSockAddr(reinterpret_cast<const sockaddr_in &>(Storage), pAddr);
    return VINF_SUCCESS;
}

// Closes the descriptor at most once. fDestroy is for the holder of the last reference and also
// kills the magic; without it the handle stays valid for the other holders, whose system calls
// then run on descriptor -1.
int closeSocket(RTSOCKETINT *pThis, bool fDestroy) noexcept
{
    if (fDestroy)
        pThis->u32Magic.store(RTSOCKET_MAGIC_DEAD);
    // The exchange lets exactly one caller go on to close; later ones get success.
    if (pThis->fClosed.exchange(true))
        return VINF_SUCCESS;
    int rc = VINF_SUCCESS;
    int const fd = pThis->hNative;
    pThis->hNative = -1;
    // Linux has already released the descriptor when close reports EINTR, so this counts as
    // success. Trying again could close a descriptor another thread has just opened.
    if (fd >= 0 && close(fd) < 0 && errno != EINTR)
        rc = rtFdErrnoStatus();
    return rc;
}

// Makes a handle that owns fd. On failure fd stays open and still belongs to the caller, which is
// why rtSocketCreate and rtSocketAccept close it themselves.
int wrapNative(RTSOCKETHANDLE *phSocket, int fd) noexcept
{
    // The zeroed memory gives the starting state: no users and not closed.
    auto *pThis = static_cast<RTSOCKETINT *>(RTMemPoolAllocZ(RTMEMPOOL_DEFAULT, sizeof(RTSOCKETINT)));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->hNative = fd;
    // Stored after the descriptor, so the object does not pass the magic check before it is filled
    // in.
    pThis->u32Magic.store(RTSOCKET_MAGIC, std::memory_order_release);
    *phSocket = pThis;
    return VINF_SUCCESS;
}

// Shared by the local and peer queries. It does not take the user count, so an address can be read
// while another operation is blocked on the socket.
int getAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr, bool fPeer) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pAddr))
        return VERR_INVALID_POINTER;
    sockaddr_storage Storage;
    socklen_t cbAddr = sizeof(Storage);
    int const iRet = fPeer ? getpeername(pThis->hNative, reinterpret_cast<sockaddr *>(&Storage), &cbAddr)
                           : getsockname(pThis->hNative, reinterpret_cast<sockaddr *>(&Storage), &cbAddr);
    if (iRet < 0)
        return rtFdErrnoStatus();
    // Addresses other than IPv4 give VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED and leave *pAddr
    // unwritten.
    return addrFromStorage(Storage, cbAddr, pAddr);
}

/** One sendmsg of the iovecs; the count sent, or -1 with errno. */
ssize_t sendIov(int fd, iovec *paIov, size_t cIov, int fFlags) noexcept
{
    msghdr Msg = {};
    Msg.msg_iov = paIov;
    Msg.msg_iovlen = cIov;
    ssize_t cbSent;
    do
        cbSent = sendmsg(fd, &Msg, fFlags | MSG_NOSIGNAL);
    while (cbSent < 0 && errno == EINTR);
    return cbSent;
}

// Turns a variable argument list into a temporary segment array and hands it to the matching
// scatter/gather write. pcbWritten is used only in the non-blocking case; the blocking callers
// pass null.
int sgWriteList(RTSOCKETHANDLE hSocket, size_t cSegs, size_t *pcbWritten, va_list va, bool fNonBlocking) noexcept
{
    // The segment count is 32 bits wide in the write loops, so a larger one is refused here.
    if (cSegs == 0 || cSegs > UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    auto *paSegs = static_cast<RTSGSEG *>(RTMemTmpAlloc(cSegs * sizeof(RTSGSEG)));
    if (!paSegs)
        return VERR_NO_TMP_MEMORY;
    for (size_t i = 0; i < cSegs; i++)
    {
        // Arguments come in pairs, pointer first. The length is read as a size_t, so a caller must
        // pass that type and not a plain int constant.
        paSegs[i].pvSeg = const_cast<void *>(va_arg(va, const void *));
        paSegs[i].cbSeg = va_arg(va, size_t);
    }
    RTSGBUF SgBuf;
    // The non-blocking write starts at the buffer's current position, so the position fields must
    // be set up and not just the segment array.
    RTSgBufInit(&SgBuf, paSegs, cSegs);
    int const rc = fNonBlocking ? RTSocketSgWriteNB(hSocket, &SgBuf, pcbWritten) : RTSocketSgWrite(hSocket, &SgBuf);
    RTMemTmpFree(paSegs);
    return rc;
}

} // namespace

int RTSocketFromNative(RTSOCKETHANDLE *phSocket, intptr_t hNative) noexcept
{
    // The range is checked before the cast to int. On a 64-bit system 0x100000003 would otherwise
    // become descriptor 3.
    if (hNative < 0 || hNative > INT_MAX)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(phSocket))
        return VERR_INVALID_POINTER;
    // The handle owns the descriptor from here on, but only on success. Its close-on-exec flag is
    // left as it was.
    return wrapNative(phSocket, static_cast<int>(hNative));
}

intptr_t RTSocketToNative(RTSOCKETHANDLE hSocket) noexcept
{
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    // The handle keeps ownership, so the caller must not close the result. A bad handle and a
    // closed socket both give -1.
    return pThis ? pThis->hNative : -1;
}

uint32_t RTSocketRetain(RTSOCKETHANDLE hSocket) noexcept
{
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    return pThis ? RTMemPoolRetain(pThis) : UINT32_MAX;
}

// Drops one reference and closes the descriptor only with the last one, whereas RTSocketClose
// closes it at once whatever the count. A nil handle gives 0, an invalid one UINT32_MAX.
uint32_t RTSocketRelease(RTSOCKETHANDLE hSocket) noexcept
{
    if (hSocket == NIL_RTSOCKETHANDLE)
        return 0;
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    if (!pThis)
        return UINT32_MAX;
    // The close has to come first, since the object may be gone once the pool has dropped the last
    // reference.
    if (RTMemPoolRefCount(pThis) == 1)
        closeSocket(pThis, true);
    return RTMemPoolRelease(RTMEMPOOL_DEFAULT, pThis);
}

// Closes the descriptor now and drops the caller's reference. With two references the first close
// leaves the object alive with hNative at -1; the other holder's close or release then finds
// fClosed set and just frees it.
int RTSocketClose(RTSOCKETHANDLE hSocket) noexcept
{
    if (hSocket == NIL_RTSOCKETHANDLE)
        return VINF_SUCCESS;
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    uint32_t const cRefs = RTMemPoolRefCount(pThis);
    if (cRefs == UINT32_MAX)
        return VERR_GENERAL_FAILURE;
    int const rc = closeSocket(pThis, cRefs == 1);
    RTMemPoolRelease(RTMEMPOOL_DEFAULT, pThis);
    return rc;
}

int RTSocketSetInheritance(RTSOCKETHANDLE hSocket, bool fInheritable) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    // The current flags are read first, so that changing FD_CLOEXEC keeps the others.
    int const fFlags = fcntl(pThis->hNative, F_GETFD);
    if (fFlags < 0)
        return rtFdErrnoStatus();
    int const fNew = fInheritable ? fFlags & ~FD_CLOEXEC : fFlags | FD_CLOEXEC;
    if (fcntl(pThis->hNative, F_SETFD, fNew) < 0)
        return rtFdErrnoStatus();
    return VINF_SUCCESS;
}

int RTSocketParseInetAddress(const char *pszAddress, unsigned uPort, PRTNETADDRVALUE pAddr) noexcept
{
    if (uPort == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszAddress) || !RT_VALID_PTR(pAddr))
        return VERR_INVALID_POINTER;
    in6_addr Ipv6;
    // IPv6 literals are caught before the lookup, so they get their own status and not whatever an
    // IPv4-only lookup of such a string returns.
    if (inet_pton(AF_INET6, pszAddress, &Ipv6) == 1)
        return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;

    addrinfo Hints = {};
    Hints.ai_family = AF_INET;
    // Without a socket type the resolver would list each address once per type. Only the first
    // result is used.
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *pResult = nullptr;
    int const iErr = getaddrinfo(pszAddress, nullptr, &Hints, &pResult);
    if (iErr != 0)
    {
        switch (iErr)
        {
            case EAI_MEMORY: return VERR_NO_MEMORY;
            case EAI_AGAIN: return VERR_TRY_AGAIN;
            // EAI_SYSTEM means the cause is in errno, so it is converted at once.
            case EAI_SYSTEM: return rtFdErrnoStatus();
            case EAI_FAMILY: return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
            default: return VERR_NET_HOST_NOT_FOUND;
        }
    }
    int rc = VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
    if (pResult && pResult->ai_family == AF_INET && pResult->ai_addrlen == sizeof(sockaddr_in))
    {
        addrFromSockAddr(*reinterpret_cast<const sockaddr_in *>(pResult->ai_addr), pAddr);
        // No service was passed to the lookup, so the resolved port is 0 and the caller's replaces
        // it.
        pAddr->uPort = uPort;
        rc = VINF_SUCCESS;
    }
    freeaddrinfo(pResult);
    return rc;
}

// pcbRead selects the mode. With it, the call returns after the first bytes that arrive, and 0
// bytes means the peer closed. Without it, the whole buffer must fill: for 10 bytes arriving as 4
// and 6 it loops twice, and a close after the 4 gives VERR_NET_SHUTDOWN.
int RTSocketRead(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (cbBuffer == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvBuffer) || (pcbRead && !RT_VALID_PTR(pcbRead)))
        return VERR_INVALID_POINTER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;

    size_t cbDone = 0;
    for (;;)
    {
        size_t const cbThis = cbBuffer - cbDone < g_cbMaxIo ? cbBuffer - cbDone : g_cbMaxIo;
        ssize_t const cbRead = recv(pThis->hNative, static_cast<uint8_t *>(pvBuffer) + cbDone, cbThis, 0);
        if (cbRead > 0)
        {
            if (pcbRead)
            {
                *pcbRead = static_cast<size_t>(cbRead);
                return VINF_SUCCESS;
            }
            cbDone += static_cast<size_t>(cbRead);
            if (cbDone == cbBuffer)
                return VINF_SUCCESS;
        }
        else if (cbRead == 0)
        {
            // An orderly close by the peer.
            if (pcbRead)
            {
                *pcbRead = 0;
                return VINF_SUCCESS;
            }
            return VERR_NET_SHUTDOWN;
        }
        else if (errno == EAGAIN)
        {
            // EAGAIN here means that the socket itself is non-blocking or has a receive timeout.
            // The call waits for data and then tries again.
            rc = waitReady(pThis->hNative, POLLIN);
            if (RT_FAILURE(rc))
                return rc;
        }
        else if (errno != EINTR)
            return rtFdErrnoStatus();
    }
}

// Receives once and reports the sender. For a datagram socket, what does not fit the buffer is
// discarded by the system.
int RTSocketReadFrom(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead,
                     PRTNETADDRVALUE pSrcAddr) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (cbBuffer == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvBuffer) || !RT_VALID_PTR(pcbRead) || (pSrcAddr && !RT_VALID_PTR(pSrcAddr)))
        return VERR_INVALID_POINTER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    *pcbRead = 0;
    for (;;)
    {
        sockaddr_storage Storage;
        socklen_t cbAddr = sizeof(Storage);
        ssize_t const cbRead = recvfrom(pThis->hNative, pvBuffer, cbBuffer < g_cbMaxIo ? cbBuffer : g_cbMaxIo, 0,
                                        reinterpret_cast<sockaddr *>(&Storage), &cbAddr);
        if (cbRead > 0)
        {
            *pcbRead = static_cast<size_t>(cbRead);
            // The count is already stored, so it stays valid even if the sender's address cannot
            // be converted.
            return pSrcAddr ? addrFromStorage(Storage, cbAddr, pSrcAddr) : VINF_SUCCESS;
        }
        // An empty datagram or an orderly close: success with a count of 0, and *pSrcAddr is not
        // written.
        if (cbRead == 0)
            return VINF_SUCCESS;
        if (errno == EAGAIN)
        {
            rc = waitReady(pThis->hNative, POLLIN);
            if (RT_FAILURE(rc))
                return rc;
        }
        else if (errno != EINTR)
            return rtFdErrnoStatus();
    }
}

// Returns success only when all bytes were handed to the system. On failure the caller does not
// learn how many went out. An empty write succeeds without a system call.
int RTSocketWrite(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (cbBuffer && !RT_VALID_PTR(pvBuffer))
        return VERR_INVALID_POINTER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    size_t cbDone = 0;
    while (cbDone < cbBuffer)
    {
        size_t const cbThis = cbBuffer - cbDone < g_cbMaxIo ? cbBuffer - cbDone : g_cbMaxIo;
        ssize_t const cbSent = send(pThis->hNative, static_cast<const uint8_t *>(pvBuffer) + cbDone, cbThis, MSG_NOSIGNAL);
        if (cbSent >= 0)
            cbDone += static_cast<size_t>(cbSent);
        else if (errno == EAGAIN)
        {
            rc = waitReady(pThis->hNative, POLLOUT);
            if (RT_FAILURE(rc))
                return rc;
        }
        else if (errno != EINTR)
            return rtFdErrnoStatus();
    }
    return VINF_SUCCESS;
}

// Sends the buffer with a single successful sendto, because a datagram cannot be continued by a
// second call. Unlike RTSocketWrite, a length of 0 still calls the system. A null pDstAddr uses
// the connected peer.
int RTSocketWriteTo(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDRVALUE pDstAddr) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if ((cbBuffer && !RT_VALID_PTR(pvBuffer)) || (pDstAddr && !RT_VALID_PTR(pDstAddr)))
        return VERR_INVALID_POINTER;
    sockaddr_in Sin = {};
    if (pDstAddr)
    {
        if (pDstAddr->enmType != RTNETADDRTYPE_IPV4)
            return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
        Sin.sin_family = AF_INET;
        Sin.sin_port = htons(static_cast<uint16_t>(pDstAddr->uPort));
        std::memcpy(&Sin.sin_addr, pDstAddr->au8Addr, 4);
    }
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    size_t const cbThis = cbBuffer < g_cbMaxIo ? cbBuffer : g_cbMaxIo;
    for (;;)
    {
        ssize_t const cbSent = sendto(pThis->hNative, pvBuffer, cbThis, MSG_NOSIGNAL,
                                      pDstAddr ? reinterpret_cast<const sockaddr *>(&Sin) : nullptr,
                                      pDstAddr ? sizeof(Sin) : 0);
        // Bytes left over, whether through the g_cbMaxIo limit or a short send, are reported as
        // VERR_TOO_MUCH_DATA and are not sent later.
        if (cbSent >= 0)
            return static_cast<size_t>(cbSent) < cbBuffer ? VERR_TOO_MUCH_DATA : VINF_SUCCESS;
        if (errno == EAGAIN)
        {
            rc = waitReady(pThis->hNative, POLLOUT);
            if (RT_FAILURE(rc))
                return rc;
        }
        else if (errno != EINTR)
            return rtFdErrnoStatus();
    }
}

// Takes what is there now. A count of 0 is ambiguous by itself: VINF_TRY_AGAIN means no data yet,
// VINF_SUCCESS means the peer closed.
int RTSocketReadNB(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (cbBuffer == 0 || !RT_VALID_PTR(pcbRead))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvBuffer))
        return VERR_INVALID_POINTER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    *pcbRead = 0;
    ssize_t cbRead;
    do
        cbRead = recv(pThis->hNative, pvBuffer, cbBuffer < g_cbMaxIo ? cbBuffer : g_cbMaxIo, MSG_DONTWAIT);
    while (cbRead < 0 && errno == EINTR);
    if (cbRead >= 0)
    {
        *pcbRead = static_cast<size_t>(cbRead);
        return VINF_SUCCESS;
    }
    return errno == EAGAIN ? VINF_TRY_AGAIN : rtFdErrnoStatus();
}

int RTSocketWriteNB(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pcbWritten))
        return VERR_INVALID_PARAMETER;
    if (cbBuffer && !RT_VALID_PTR(pvBuffer))
        return VERR_INVALID_POINTER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    *pcbWritten = 0;
    ssize_t cbSent;
    do
        cbSent = send(pThis->hNative, pvBuffer, cbBuffer < g_cbMaxIo ? cbBuffer : g_cbMaxIo, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (cbSent < 0 && errno == EINTR);
    if (cbSent >= 0)
    {
        *pcbWritten = static_cast<size_t>(cbSent);
        return VINF_SUCCESS;
    }
    // VINF_TRY_AGAIN is not a failure status, so callers must look at it or at the zero count to
    // see that nothing was sent.
    return errno == EAGAIN ? VINF_TRY_AGAIN : rtFdErrnoStatus();
}

// Sends all segments from the first one on, whatever the buffer's current position, and does not
// move that position.
int RTSocketSgWrite(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf) noexcept
{
    RTSOCKETINT *pThis;
    int rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pSgBuf) || pSgBuf->cSegs == 0)
        return VERR_INVALID_PARAMETER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    // A private copy of the segments is needed, because the loop below changes bases and lengths
    // after a short send.
    auto *paIov = static_cast<iovec *>(RTMemTmpAlloc(pSgBuf->cSegs * sizeof(iovec)));
    if (!paIov)
        return VERR_NO_TMP_MEMORY;
    for (uint32_t i = 0; i < pSgBuf->cSegs; i++)
    {
        paIov[i].iov_base = pSgBuf->paSegs[i].pvSeg;
        paIov[i].iov_len = pSgBuf->paSegs[i].cbSeg;
    }
    // Blocking: what a short send left is sent again until everything went.
    iovec *pIov = paIov;
    size_t cIov = pSgBuf->cSegs;
    while (cIov)
    {
        // The system refuses more than IOV_MAX entries in one call, so longer lists go in several
        // rounds.
        ssize_t cbSent = sendIov(pThis->hNative, pIov, cIov < IOV_MAX ? cIov : IOV_MAX, 0);
        if (cbSent < 0)
        {
            if (errno == EAGAIN && RT_SUCCESS(rc = waitReady(pThis->hNative, POLLOUT)))
                continue;
            if (errno != EAGAIN)
                rc = rtFdErrnoStatus();
            break;
        }
        // Drops the segments that went out whole. With lengths 5, 0 and 7 and 8 bytes sent, 5
        // leaves 3, the empty one is passed, and the third continues at offset 3 with 4 bytes
        // left. The >= also retires empty segments after a send of 0, so the outer loop ends.
        while (cIov && static_cast<size_t>(cbSent) >= pIov->iov_len)
        {
            cbSent -= static_cast<ssize_t>(pIov->iov_len);
            pIov++;
            cIov--;
        }
        if (cIov)
        {
            pIov->iov_base = static_cast<uint8_t *>(pIov->iov_base) + cbSent;
            pIov->iov_len -= static_cast<size_t>(cbSent);
        }
    }
    RTMemTmpFree(paIov);
    return rc;
}

// Sends once from the buffer's current position. The position is not moved, so the caller must
// advance it by *pcbWritten before calling again.
int RTSocketSgWriteNB(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pSgBuf) || pSgBuf->cSegs == 0 || !RT_VALID_PTR(pcbWritten))
        return VERR_INVALID_PARAMETER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    *pcbWritten = 0;
    // Counts the current segment and those after it: 5 segments at index 2 give 3. A position past
    // the end still gives 1, so entry 0 below has room.
    uint32_t const cIov = pSgBuf->idxSeg < pSgBuf->cSegs ? pSgBuf->cSegs - pSgBuf->idxSeg : 1;
    auto *paIov = static_cast<iovec *>(RTMemTmpAlloc(cIov * sizeof(iovec)));
    if (!paIov)
        return VERR_NO_TMP_MEMORY;
    // The current segment may be partly consumed, so its remaining pointer and length are used and
    // not the entry in paSegs.
    paIov[0].iov_base = pSgBuf->pvSegCur;
    paIov[0].iov_len = pSgBuf->cbSegLeft;
    for (uint32_t i = 1; i < cIov; i++)
    {
        paIov[i].iov_base = pSgBuf->paSegs[pSgBuf->idxSeg + i].pvSeg;
        paIov[i].iov_len = pSgBuf->paSegs[pSgBuf->idxSeg + i].cbSeg;
    }
    ssize_t const cbSent = sendIov(pThis->hNative, paIov, cIov < IOV_MAX ? cIov : IOV_MAX, MSG_DONTWAIT);
    // Saved before the free, which may change errno.
    int const iErr = errno;
    RTMemTmpFree(paIov);
    if (cbSent >= 0)
    {
        *pcbWritten = static_cast<size_t>(cbSent);
        return VINF_SUCCESS;
    }
    // Unlike RTSocketWriteNB, a full send buffer stays a failure here.
    return iErr == EAGAIN ? VERR_TRY_AGAIN : RTErrConvertFromErrno(static_cast<unsigned>(iErr));
}

int RTSocketSgWriteL(RTSOCKETHANDLE hSocket, size_t cSegs, ...) noexcept
{
    va_list va;
    va_start(va, cSegs);
    int const rc = sgWriteList(hSocket, cSegs, nullptr, va, false);
    va_end(va);
    return rc;
}

int RTSocketSgWriteLV(RTSOCKETHANDLE hSocket, size_t cSegs, va_list va) noexcept
{
    va_list vaCopy;
    // Works on a copy, so the caller's va_list is not consumed. RTSocketSgWriteLVNB does the same.
    va_copy(vaCopy, va);
    int const rc = sgWriteList(hSocket, cSegs, nullptr, vaCopy, false);
    va_end(vaCopy);
    return rc;
}

int RTSocketSgWriteLNB(RTSOCKETHANDLE hSocket, size_t cSegs, size_t *pcbWritten, ...) noexcept
{
    va_list va;
    va_start(va, pcbWritten);
    int const rc = sgWriteList(hSocket, cSegs, pcbWritten, va, true);
    va_end(va);
    return rc;
}

int RTSocketSgWriteLVNB(RTSOCKETHANDLE hSocket, size_t cSegs, size_t *pcbWritten, va_list va) noexcept
{
    va_list vaCopy;
    va_copy(vaCopy, va);
    int const rc = sgWriteList(hSocket, cSegs, pcbWritten, vaCopy, true);
    va_end(vaCopy);
    return rc;
}

int RTSocketSelectOne(RTSOCKETHANDLE hSocket, uint32_t cMillies) noexcept
{
    uint32_t fEvents;
    // The events are dropped, so success says that the socket is readable or has an error, not
    // which; the next read tells.
    return RTSocketSelectOneEx(hSocket, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, &fEvents, cMillies);
}

// Waits for the wanted events without taking the user count, so it can run while another operation
// holds the socket. *pfEvents is cleared before the handle is checked and so reads 0 on the later
// failures.
int RTSocketSelectOneEx(RTSOCKETHANDLE hSocket, uint32_t fEvents, uint32_t *pfEvents, uint32_t cMillies) noexcept
{
    if ((fEvents & ~RTPOLL_EVT_VALID_MASK) || !RT_VALID_PTR(pfEvents))
        return VERR_INVALID_PARAMETER;
    *pfEvents = 0;
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    short fPoll = 0;
    if (fEvents & RTPOLL_EVT_READ)
        fPoll |= POLLIN;
    if (fEvents & RTPOLL_EVT_WRITE)
        fPoll |= POLLOUT;
    // poll reports POLLERR and POLLHUP without being asked; only POLLPRI has to be requested.
    if (fEvents & RTPOLL_EVT_ERROR)
        fPoll |= POLLPRI;
    pollfd Fd = { pThis->hNative, fPoll, 0 };
    int const rcWait = rtFdWait(&Fd, 1, cMillies, false);
    if (RT_FAILURE(rcWait))
        return rcWait;
    // A hang-up counts as readable because a read would then return at once. If both read and
    // error were asked for, POLLHUP sets both.
    if ((fEvents & RTPOLL_EVT_READ) && (Fd.revents & (POLLIN | POLLHUP)))
        *pfEvents |= RTPOLL_EVT_READ;
    if ((fEvents & RTPOLL_EVT_WRITE) && (Fd.revents & POLLOUT))
        *pfEvents |= RTPOLL_EVT_WRITE;
    if ((fEvents & RTPOLL_EVT_ERROR) && (Fd.revents & (POLLERR | POLLHUP | POLLPRI)))
        *pfEvents |= RTPOLL_EVT_ERROR;
    return VINF_SUCCESS;
}

// Ends one or both directions but keeps the descriptor open. It needs the socket to itself, so it
// returns VERR_CONCURRENT_ACCESS while another thread is blocked in a read.
int RTSocketShutdown(RTSOCKETHANDLE hSocket, bool fRead, bool fWrite) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (!fRead && !fWrite)
        return VERR_INVALID_PARAMETER;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    int const iHow = fRead && fWrite ? SHUT_RDWR : fRead ? SHUT_RD : SHUT_WR;
    return shutdown(pThis->hNative, iHow) < 0 ? rtFdErrnoStatus() : VINF_SUCCESS;
}

int RTSocketGetLocalAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept
{
    return getAddress(hSocket, pAddr, false);
}

int RTSocketGetPeerAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept
{
    return getAddress(hSocket, pAddr, true);
}

int rtSocketCreate(RTSOCKETHANDLE *phSocket, int iDomain, int iType, int iProtocol) noexcept
{
    if (!RT_VALID_PTR(phSocket))
        return VERR_INVALID_POINTER;
    // The flag is set in the same call, so no child process started in between can inherit the
    // descriptor.
    int const fd = socket(iDomain, iType | SOCK_CLOEXEC, iProtocol);
    if (fd < 0)
        return rtFdErrnoStatus();
    int const rc = wrapNative(phSocket, fd);
    if (RT_FAILURE(rc))
        close(fd);
    return rc;
}

namespace {

/** Runs one system call on the held socket; its failure converted. */
template<typename Fn>
int withSocket(RTSOCKETHANDLE hSocket, Fn &&fnCall) noexcept
{
    RTSOCKETINT *pThis;
    int const rc = beginUse(hSocket, pThis);
    if (RT_FAILURE(rc))
        return rc;
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    // The status is worked out before Use is destroyed, so errno is converted while the socket is
    // still held.
    return fnCall(pThis->hNative) < 0 ? rtFdErrnoStatus() : VINF_SUCCESS;
}

} // namespace

int rtSocketBind(RTSOCKETHANDLE hSocket, const sockaddr *pAddr, socklen_t cbAddr) noexcept
{
    return withSocket(hSocket, [&](int fd) { return bind(fd, pAddr, cbAddr); });
}

int rtSocketListen(RTSOCKETHANDLE hSocket, int cMaxPending) noexcept
{
    return withSocket(hSocket, [&](int fd) { return listen(fd, cMaxPending); });
}

// Waits for a connection while holding the listening socket. pAddr and pcbAddr go straight to the
// system: *pcbAddr carries the buffer's size in and the address length out.
int rtSocketAccept(RTSOCKETHANDLE hSocket, RTSOCKETHANDLE *phClient, sockaddr *pAddr, socklen_t *pcbAddr) noexcept
{
    if (!RT_VALID_PTR(phClient))
        return VERR_INVALID_POINTER;
    int fdClient = -1;
    int rc = withSocket(hSocket, [&](int fd) {
        do
            fdClient = accept4(fd, pAddr, pcbAddr, SOCK_CLOEXEC);
        while (fdClient < 0 && errno == EINTR);
        // withSocket gives back only a status, so the descriptor leaves the lambda through the
        // captured fdClient.
        return fdClient;
    });
    if (RT_SUCCESS(rc))
    {
        rc = wrapNative(phClient, fdClient);
        // No handle owns the accepted connection at this point, so it must be closed here or it
        // would leak.
        if (RT_FAILURE(rc))
            close(fdClient);
    }
    return rc;
}

int rtSocketConnect(RTSOCKETHANDLE hSocket, const sockaddr *pAddr, socklen_t cbAddr) noexcept
{
    // Called once and not repeated. On a non-blocking socket, a connection still in progress comes
    // back as its converted errno.
    return withSocket(hSocket, [&](int fd) { return connect(fd, pAddr, cbAddr); });
}

int rtSocketSetOpt(RTSOCKETHANDLE hSocket, int iLevel, int iOption, const void *pvValue, socklen_t cbValue) noexcept
{
    return withSocket(hSocket, [&](int fd) { return setsockopt(fd, iLevel, iOption, pvValue, cbValue); });
}

int rtSocketPollNativeHandle(RTSOCKETHANDLE hSocket, uint32_t fEvents, int *pfd) noexcept
{
    (void)fEvents;
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Held just long enough to read the descriptor. It also fails while a poll set has the socket
    // armed, since that keeps the count above 0.
    SocketUse Use(pThis);
    if (!Use.held())
        return VERR_CONCURRENT_ACCESS;
    *pfd = pThis->hNative;
    return VINF_SUCCESS;
}

// Claims the socket for one poll entry and fills in its pollfd. Until the matching disarm, reads
// and writes on the socket return VERR_CONCURRENT_ACCESS.
uint32_t rtSocketPollArm(RTSOCKETHANDLE hSocket, RTPOLLSETHANDLE hPollSet, uint32_t fEvents, pollfd *pPollFd) noexcept
{
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    if (!pThis)
        return UINT32_MAX;
    uint32_t cExpected = 0;
    // The first entry takes the count from 0 to 1 and records its set; further entries of the same
    // set add to it, so two entries make 2. A running operation also holds the count at 1, but
    // with no set recorded, so arming fails.
    if (pThis->cUsers.compare_exchange_strong(cExpected, 1, std::memory_order_acquire))
        pThis->hPollSet.store(hPollSet);
    else if (pThis->hPollSet.load() == hPollSet)
        pThis->cUsers.fetch_add(1);
    else
        return UINT32_MAX;
    pPollFd->fd = pThis->hNative;
    pPollFd->events = static_cast<short>((fEvents & RTPOLL_EVT_READ ? POLLIN : 0)
                                         | (fEvents & RTPOLL_EVT_WRITE ? POLLOUT : 0));
    pPollFd->revents = 0;
    return 0;
}

// Gives back one successful arm and translates what poll reported into the wanted events. It must
// run exactly once per arm: an extra call at 0 would wrap the count to 0xFFFFFFFF, and the socket
// could no longer be taken.
uint32_t rtSocketPollDisarm(RTSOCKETHANDLE hSocket, uint32_t fEvents, const pollfd *pPollFd) noexcept
{
    RTSOCKETINT *pThis = socketFromHandle(hSocket);
    if (!pThis)
        return 0;
    uint32_t fRet = 0;
    if ((fEvents & RTPOLL_EVT_READ) && (pPollFd->revents & POLLIN))
        fRet |= RTPOLL_EVT_READ;
    if ((fEvents & RTPOLL_EVT_WRITE) && (pPollFd->revents & POLLOUT))
        fRet |= RTPOLL_EVT_WRITE;
    if ((fEvents & RTPOLL_EVT_ERROR) && (pPollFd->revents & (POLLERR | POLLHUP)))
        fRet |= RTPOLL_EVT_ERROR;
    if (pThis->cUsers.load() == 1)
    {
        // The set is cleared before the count drops to 0. The other way round, this store could
        // wipe out the set of a new arm, and a leftover set could join the count of a running
        // operation.
        pThis->hPollSet.store(NIL_RTPOLLSETHANDLE);
        pThis->cUsers.store(0, std::memory_order_release);
    }
    else
        pThis->cUsers.fetch_sub(1);
    return fRet;
}
