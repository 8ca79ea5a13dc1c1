// The tcpip transport: every message framed by a 32-bit length word on a TCP stream.
//
// Linux notes:
// - Sockets are opened close-on-exec (accept4 for accepted ones) and sends use MSG_NOSIGNAL, so
//   a peer that went away kills the connection instead of the process.
// - The poller uses ppoll with a 500 microsecond timeout instead of select: there is no limit
//   of 64 sockets, every connection is polled.
// - crTCPIPErrorString takes errno values: ECONNRESET and ECONNREFUSED have the short texts,
//   the others strerror's. Its buffer is per thread.
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_string.h"
#include "tcpip-transport.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CRTCPIPTransport cr_tcpip;

namespace {

constexpr int kMaxListeningPorts = 100;

struct ListeningSocket
{
    unsigned short port;
    int sock;
};
ListeningSocket g_listening[kMaxListeningPorts];
int g_numListening;

void (*g_pfnOpenCallback)(int mode, int sock);
void (*g_pfnCloseCallback)(int mode, int sock);

void notifyOpened(int sock)
{
    if (g_pfnOpenCallback)
        g_pfnOpenCallback(1, sock);
}

/** Buffer sizes, address reuse and no delay; a failed option is warned about, the rest set. */
void tuneSocket(int sock)
{
    int value = 65536;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value)))
        crWarning("setsockopt( SO_SNDBUF=%d ) : %s", value, crTCPIPErrorString(errno));
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)))
        crWarning("setsockopt( SO_RCVBUF=%d ) : %s", value, crTCPIPErrorString(errno));
    value = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)))
        crWarning("setsockopt( SO_REUSEADDR=%d ) : %s", value, crTCPIPErrorString(errno));
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)))
        crWarning("setsockopt( TCP_NODELAY=%d ) : %s", value, crTCPIPErrorString(errno));
}

/** The listening socket for port, created on first use. */
int listeningSocket(unsigned short port)
{
    for (int i = 0; i < g_numListening; i++)
        if (g_listening[i].port == port)
            return g_listening[i].sock;

    int const sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        crError("Couldn't create socket: %s", crTCPIPErrorString(errno));
    tuneSocket(sock);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)))
        crError("Couldn't bind to socket (port=%d): %s", port, crTCPIPErrorString(errno));
    if (listen(sock, 100))
        crError("Couldn't listen on socket: %s", crTCPIPErrorString(errno));
    if (g_numListening >= kMaxListeningPorts)
        crError("Fatal error in tcpip layer: too many listening ports/sockets");
    g_listening[g_numListening++] = { port, sock };
    return sock;
}

/** The peer's host name up to its first dot, else its dotted address. */
char *peerName(const sockaddr_in &addr)
{
    char szName[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&addr), sizeof(addr), szName, sizeof(szName),
                    nullptr, 0, NI_NAMEREQD) == 0)
    {
        if (char *pszDot = strchr(szName, '.'))
            *pszDot = '\0';
        return crStrdup(szName);
    }
    char szAddr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof(szAddr));
    return crStrdup(szAddr);
}

void tcpipSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (!conn || conn->type == CR_NO_CONNECTION)
        return;
    uint32_t const lenWord = conn->swap ? crNetSwap32(len) : len;
    if (!bufp)
    {
        if (__tcpip_write_exact(conn->tcp_socket, &lenWord, sizeof(lenWord)) <= 0)
        {
            crTCPIPDeadConnection(conn);
            return;
        }
        if (__tcpip_write_exact(conn->tcp_socket, start, len) <= 0)
            crTCPIPDeadConnection(conn);
        return;
    }
    CRNetBufferHeader *tcpip_buffer = crNetBufferHeader(*bufp);
    CRASSERT(tcpip_buffer->magic == CR_TCPIP_BUFFER_MAGIC);
    // The length word goes into the four bytes in front of the message: one write.
    auto *pbLen = static_cast<uint8_t *>(const_cast<void *>(start)) - sizeof(lenWord);
    memcpy(pbLen, &lenWord, sizeof(lenWord));
    if (__tcpip_write_exact(conn->tcp_socket, pbLen, len + sizeof(lenWord)) <= 0)
        crTCPIPDeadConnection(conn);
    crLockMutex(&cr_tcpip.mutex);
    crBufferPoolPush(cr_tcpip.bufpool, tcpip_buffer, tcpip_buffer->allocated);
    crUnlockMutex(&cr_tcpip.mutex);
    *bufp = nullptr;
}

void tcpipWriteExact(CRConnection *conn, const void *buf, uint32_t len)
{
    if (__tcpip_write_exact(conn->tcp_socket, buf, len) <= 0)
        crTCPIPDeadConnection(conn);
}

void tcpipReadExact(CRConnection *conn, void *buf, uint32_t len)
{
    if (__tcpip_read_exact(conn->tcp_socket, buf, len) <= 0)
        crTCPIPDeadConnection(conn);
}

/** Releases a buffer that failed to fill and kills the connection. */
void failedRead(CRConnection *conn, CRNetBufferHeader *buf)
{
    crTCPIPReleaseBuffer(conn, buf);
    crTCPIPDeadConnection(conn);
}

} // namespace

int __tcpip_read_exact(int sock, void *buf, unsigned int len)
{
    if (sock == 0)
        return 1;
    auto *pb = static_cast<uint8_t *>(buf);
    while (len > 0)
    {
        ssize_t const cb = recv(sock, pb, len, 0);
        if (cb == 0)
            return 0;
        if (cb < 0)
        {
            int const err = errno;
            if (err == EINTR)
            {
                crWarning("__tcpip_read_exact(TCPIP): caught an EINTR, looping for more data");
                continue;
            }
            if (err == EFAULT)
                crWarning("EFAULT");
            else if (err == EINVAL)
                crWarning("EINVAL");
            crWarning("Bad bad bad socket error: %s", crTCPIPErrorString(err));
            return -1;
        }
        pb += cb;
        len -= static_cast<unsigned int>(cb);
    }
    return 1;
}

int __tcpip_write_exact(int sock, const void *buf, unsigned int len)
{
    if (sock == 0)
        return 1;
    auto *pb = static_cast<const uint8_t *>(buf);
    while (len > 0)
    {
        ssize_t const cb = send(sock, pb, len, MSG_NOSIGNAL);
        if (cb < 0)
        {
            int const err = errno;
            if (err == EINTR)
            {
                crWarning("__tcpip_write_exact(TCPIP): caught an EINTR, continuing");
                continue;
            }
            return -err;
        }
        pb += cb;
        len -= static_cast<unsigned int>(cb);
    }
    return 1;
}

void crTCPIPDeadConnection(CRConnection *conn)
{
    crDebug("Dead connection (sock=%d, host=%s), removing from pool", conn->tcp_socket,
            conn->hostname ? conn->hostname : "");
    conn->Disconnect(conn);
}

extern "C" void crRegisterSocketCallback(int mode, void (*cb)(int mode, int socket))
{
    if (mode == 1)
        g_pfnOpenCallback = cb;
    else if (mode == 2)
        g_pfnCloseCallback = cb;
    else
        crError("Invalid crRegisterSocketCallbac mode=%d", mode);
}

extern "C" void crCloseSocket(int sock)
{
    if (sock == 0)
        return;
    if (g_pfnCloseCallback)
        g_pfnCloseCallback(2, sock);
    if (close(sock))
        crWarning("crCloseSocket( sock=%d ): %s", sock, crTCPIPErrorString(errno));
}

extern "C" const char *crTCPIPErrorString(int err)
{
    static thread_local char s_szError[512];
    if (err == ECONNRESET)
        return "connection reset";
    if (err == ECONNREFUSED)
        return "connection refused";
    char szSystem[512];
    const char *pszText = strerror_r(err, szSystem, sizeof(szSystem));
    if (pszText && *pszText)
        snprintf(s_szError, sizeof(s_szError), "%s", pszText);
    else
        snprintf(s_szError, sizeof(s_szError), "err=%d", err);
    size_t cch = strlen(s_szError);
    while (cch > 0 && isspace(static_cast<unsigned char>(s_szError[cch - 1])))
        s_szError[--cch] = '\0';
    return s_szError;
}

void crTCPIPInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl)
{
    cr_tcpip.recv_list = rfl;
    cr_tcpip.close_list = cfl;
    if (cr_tcpip.initialized)
        return;
    cr_tcpip.initialized = 1;
    cr_tcpip.num_conns = 0;
    cr_tcpip.conns = nullptr;
    cr_tcpip.server_sock = -1;
    crInitMutex(&cr_tcpip.mutex);
    crInitMutex(&cr_tcpip.recvmutex);
    cr_tcpip.bufpool = crBufferPoolInit(16);
}

namespace {

// The table of connections. crTCPIPRecv walks it under the receive lock, and a new connection
// can move it (threads that accept and connect at once add theirs at once): every change of
// it takes that lock too.
void forgetConnection(CRConnection *conn)
{
    crLockMutex(&cr_tcpip.recvmutex);
    if (conn->index >= 0 && conn->index < cr_tcpip.num_conns && cr_tcpip.conns[conn->index] == conn)
        cr_tcpip.conns[conn->index] = nullptr;
    crUnlockMutex(&cr_tcpip.recvmutex);
}

} // namespace

void crTCPIPConnection(CRConnection *conn)
{
    CRASSERT(cr_tcpip.initialized);
    conn->type = CR_TCPIP;
    conn->Alloc = crTCPIPAlloc;
    conn->Free = crTCPIPFree;
    conn->Send = tcpipSend;
    conn->Barf = nullptr;
    conn->SendExact = tcpipWriteExact;
    conn->Recv = tcpipReadExact;
    conn->ReceiveMessage = crTCPIPReceiveMessage;
    conn->ReclaimBuffer = [](CRConnection *c, CRMessage *msg) { crTCPIPFree(c, msg); };
    conn->HandleMessage = crTCPIPHandleNewMessage;
    conn->Accept = crTCPIPAccept;
    conn->Connect = crTCPIPDoConnect;
    conn->Disconnect = crTCPIPDoDisconnect;
    conn->sizeof_buffer_header = sizeof(CRNetBufferHeader);
    conn->actual_network = 1;

    crLockMutex(&cr_tcpip.recvmutex);
    int slot = 0;
    while (slot < cr_tcpip.num_conns && cr_tcpip.conns[slot])
        slot++;
    if (slot == cr_tcpip.num_conns)
    {
        crRealloc(reinterpret_cast<void **>(&cr_tcpip.conns),
                  static_cast<unsigned int>(sizeof(CRConnection *)) * static_cast<unsigned int>(cr_tcpip.num_conns + 1));
        cr_tcpip.num_conns++;
    }
    cr_tcpip.conns[slot] = conn;
    conn->index = slot;
    crUnlockMutex(&cr_tcpip.recvmutex);
}

CRConnection **crTCPIPDump(int *num)
{
    *num = cr_tcpip.num_conns;
    return cr_tcpip.conns;
}

void *crTCPIPAlloc(CRConnection *conn)
{
    crLockMutex(&cr_tcpip.mutex);
    auto *buf = static_cast<CRNetBufferHeader *>(crBufferPoolPop(cr_tcpip.bufpool, conn->buffer_size));
    crUnlockMutex(&cr_tcpip.mutex);
    if (!buf)
    {
        crDebug("Buffer pool %p was empty; allocated new %d byte buffer.", static_cast<void *>(cr_tcpip.bufpool),
                static_cast<int>(sizeof(CRNetBufferHeader) + conn->buffer_size));
        buf = static_cast<CRNetBufferHeader *>(crAlloc(sizeof(CRNetBufferHeader) + conn->buffer_size));
        *buf = { CR_TCPIP_BUFFER_MAGIC, kNetBufferPooled, 0, conn->buffer_size, 0 };
    }
    return buf + 1;
}

void crTCPIPReleaseBuffer(CRConnection *conn, CRNetBufferHeader *tcpip_buffer)
{
    (void)conn;
    switch (tcpip_buffer->kind)
    {
        case kNetBufferPooled:
            crLockMutex(&cr_tcpip.mutex);
            crBufferPoolPush(cr_tcpip.bufpool, tcpip_buffer, tcpip_buffer->allocated);
            crUnlockMutex(&cr_tcpip.mutex);
            break;
        case kNetBufferHeap:
            crFree(tcpip_buffer);
            break;
        default:
            crError("Weird buffer kind trying to free in crTCPIPFree: %d", tcpip_buffer->kind);
    }
}

void crTCPIPFree(CRConnection *conn, void *buf)
{
    CRNetBufferHeader *tcpip_buffer = crNetBufferHeader(buf);
    CRASSERT(tcpip_buffer->magic == CR_TCPIP_BUFFER_MAGIC);
    conn->recv_credits += static_cast<int32_t>(tcpip_buffer->len);
    crTCPIPReleaseBuffer(conn, tcpip_buffer);
}

CRNetBufferHeader *crTCPIPReceiveBuffer(CRConnection *conn, uint32_t len)
{
    CRNetBufferHeader *buf;
    if (len <= conn->buffer_size)
        buf = crNetBufferHeader(crTCPIPAlloc(conn));
    else
    {
        buf = static_cast<CRNetBufferHeader *>(crAlloc(sizeof(CRNetBufferHeader) + len));
        *buf = { CR_TCPIP_BUFFER_MAGIC, kNetBufferHeap, 0, 0, 0 };
    }
    buf->len = len;
    return buf;
}

void crTCPIPHandleNewMessage(CRConnection *conn, CRMessage *msg, uint32_t len)
{
    // An assembled multi-part message lives in a block of its own size: it is released, not
    // pooled, when it is freed.
    *crNetBufferHeader(msg) = { CR_TCPIP_BUFFER_MAGIC, kNetBufferHeap, len, 0, 0 };
    crNetDeliver(cr_tcpip.recv_list, conn, msg, len);
}

bool crTCPIPReadLength(CRConnection *conn, uint32_t *pLen)
{
    if (__tcpip_read_exact(conn->tcp_socket, pLen, sizeof(*pLen)) <= 0)
    {
        crTCPIPDeadConnection(conn);
        return false;
    }
    uint32_t const len = conn->swap ? crNetSwap32(*pLen) : *pLen;
    CRASSERT(len > 0);
    *pLen = len;
    return true;
}

void crTCPIPReceiveMessage(CRConnection *conn)
{
    uint32_t len;
    if (!crTCPIPReadLength(conn, &len))
        return;

    CRNetBufferHeader *tcpip_buffer = crTCPIPReceiveBuffer(conn, len);
    auto *pbMsg = reinterpret_cast<uint8_t *>(tcpip_buffer + 1);
    // With a user buffer only the header is read first: gather data goes straight there.
    uint32_t cbFirst = len;
    if (conn->userbuf && conn->userbuf_len >= static_cast<int32_t>(sizeof(CRMessageHeader)) && len > sizeof(CRMessageHeader))
        cbFirst = sizeof(CRMessageHeader);
    if (__tcpip_read_exact(conn->tcp_socket, pbMsg, cbFirst) <= 0)
    {
        crWarning("Bad juju: %d %d on socket 0x%x", tcpip_buffer->allocated, cbFirst, conn->tcp_socket);
        failedRead(conn, tcpip_buffer);
        return;
    }
    conn->recv_credits -= static_cast<int32_t>(cbFirst);
    conn->total_bytes_recv += cbFirst;

    auto *msg = reinterpret_cast<CRMessage *>(pbMsg);
    if (conn->swap)
    {
        msg->header.type = static_cast<CRMessageType>(crNetSwap32(msg->header.type));
        msg->header.conn_id = crNetSwap32(msg->header.conn_id);
    }

    // What the buffer receives: the message without the gather data sent to the user buffer.
    uint32_t cbInBuffer = len;
    uint32_t cbHave = cbFirst;
    if (cbHave < len)
    {
        uint32_t cbConsumed = 0;
        if (msg->header.type == CR_MESSAGE_GATHER && len >= sizeof(CRMessageGather))
        {
            uint32_t gather[2];   // offset and length of the data for the user buffer
            if (__tcpip_read_exact(conn->tcp_socket, gather, sizeof(gather)) <= 0)
            {
                crWarning("Bad juju: %d %d", tcpip_buffer->allocated, static_cast<int>(sizeof(gather)));
                failedRead(conn, tcpip_buffer);
                return;
            }
            memcpy(pbMsg + cbHave, gather, sizeof(gather));
            cbHave += sizeof(gather);
            cbConsumed = sizeof(gather);
            uint64_t const end = static_cast<uint64_t>(gather[0]) + gather[1];
            if (end > static_cast<uint64_t>(conn->userbuf_len) || gather[1] > len - cbHave)
                crDebug("userbuf for Gather Message is too small!");
            else
            {
                if (__tcpip_read_exact(conn->tcp_socket, conn->userbuf + gather[0], gather[1]) <= 0)
                {
                    crWarning("Bad juju: %d %d", tcpip_buffer->allocated, gather[1]);
                    failedRead(conn, tcpip_buffer);
                    return;
                }
                cbConsumed += gather[1];
                cbInBuffer -= gather[1];
            }
        }
        if (cbHave < cbInBuffer)
        {
            if (__tcpip_read_exact(conn->tcp_socket, pbMsg + cbHave, cbInBuffer - cbHave) <= 0)
            {
                crWarning("Bad juju: %d %d", tcpip_buffer->allocated, cbInBuffer - cbHave);
                failedRead(conn, tcpip_buffer);
                return;
            }
            cbConsumed += cbInBuffer - cbHave;
        }
        conn->recv_credits -= static_cast<int32_t>(cbConsumed);
        conn->total_bytes_recv += cbConsumed;
    }

    crNetDeliver(cr_tcpip.recv_list, conn, msg, len);
}

int crTCPIPPoll(pollfd *fds, int cFds)
{
    timespec const timeout = { 0, 500 * 1000 };
    int rc;
    while ((rc = ppoll(fds, static_cast<nfds_t>(cFds), &timeout, nullptr)) < 0)
    {
        if (errno != EINTR)
            crError("select failed: %s", crTCPIPErrorString(errno));
        crWarning("select interrupted by an unblocked signal, trying again");
    }
    return rc;
}

int crTCPIPRecv(void)
{
    crLockMutex(&cr_tcpip.recvmutex);
    int const cConns = cr_tcpip.num_conns;
    auto *fds = static_cast<pollfd *>(crAlloc(static_cast<unsigned int>(sizeof(pollfd) * (cConns ? cConns : 1))));
    int cFds = 0;
    for (int i = 0; i < cConns; i++)
    {
        CRConnection *conn = cr_tcpip.conns[i];
        if (!conn || conn->type == CR_NO_CONNECTION || conn->tcp_socket <= 0)
            continue;
        if (conn->recv_credits > 0 || conn->type != CR_TCPIP)
            fds[cFds++] = { conn->tcp_socket, POLLIN, 0 };
    }
    if (!cFds)
    {
        crFree(fds);
        crUnlockMutex(&cr_tcpip.recvmutex);
        return 0;
    }

    if (crTCPIPPoll(fds, cFds) == 0)
    {
        crFree(fds);
        crUnlockMutex(&cr_tcpip.recvmutex);
        return 0;
    }

    for (int f = 0; f < cFds; f++)
    {
        if (!fds[f].revents)
            continue;
        // Look the socket up again: a callback may have disconnected connections.
        for (int i = 0; i < cr_tcpip.num_conns; i++)
        {
            CRConnection *conn = cr_tcpip.conns[i];
            if (conn && conn->tcp_socket == fds[f].fd && conn->type == CR_TCPIP && !conn->skip_poll)
            {
                crTCPIPReceiveMessage(conn);
                break;
            }
        }
    }
    crFree(fds);
    crUnlockMutex(&cr_tcpip.recvmutex);
    return 1;
}

void crTCPIPAccept(CRConnection *conn, const char *hostname, unsigned short port)
{
    (void)hostname;
    int const listenSock = listeningSocket(port);
    cr_tcpip.server_sock = listenSock;
    if (conn->broker)
        crError("There shouldn't be any brokered connections in Quillstone");

    sockaddr_in addr{};
    socklen_t cbAddr = sizeof(addr);
    int sock;
    while ((sock = accept4(listenSock, reinterpret_cast<sockaddr *>(&addr), &cbAddr, SOCK_CLOEXEC)) < 0 && errno == EINTR)
        cbAddr = sizeof(addr);
    if (sock < 0)
        crError("Couldn't accept client: %s", crTCPIPErrorString(errno));
    conn->tcp_socket = sock;
    notifyOpened(sock);
    crFree(conn->hostname);
    conn->hostname = peerName(addr);
    crDebug("Accepted connection from \"%s\".", conn->hostname);
}

bool crTCPIPResolve(const char *name, unsigned short port, sockaddr_in *addr)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
    {
        crWarning("Unknown host: \"%s\"", name);
        return false;
    }
    memcpy(addr, res->ai_addr, sizeof(*addr));
    addr->sin_port = htons(port);
    freeaddrinfo(res);
    return true;
}

int crTCPIPDoConnect(CRConnection *conn)
{
    int const sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        crWarning("Couldn't create socket: %s", crTCPIPErrorString(errno));
        forgetConnection(conn);
        return 0;
    }
    conn->tcp_socket = sock;
    notifyOpened(sock);
    tuneSocket(sock);

    auto const port = static_cast<unsigned short>(conn->port);
    sockaddr_in addr{};
    bool fConnected = false;
    if (crTCPIPResolve(conn->hostname, port, &addr))
    {
        if (conn->broker)
            crError("There shouldn't be any brokered connections in Quillstone");
        for (;;)
        {
            if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
            {
                fConnected = true;
                break;
            }
            int const err = errno;
            if (err == EINTR)
            {
                crWarning("connection to %s:%d interrupted, trying again", conn->hostname, port);
                continue;
            }
            if (err == EADDRINUSE || err == ECONNREFUSED)
                crWarning("Connection refused to %s:%d, %s", conn->hostname, port, crTCPIPErrorString(err));
            else
                crWarning("Couldn't connect to %s:%d, %s", conn->hostname, port, crTCPIPErrorString(err));
            break;
        }
    }
    if (fConnected)
        return 1;
    crCloseSocket(sock);
    // The socket is gone: the disconnect that follows a failed connect must not close it again.
    conn->tcp_socket = 0;
    forgetConnection(conn);
    return 0;
}

void crTCPIPDoDisconnect(CRConnection *conn)
{
    if (conn->type == CR_NO_CONNECTION)
        return;
    crCloseSocket(conn->tcp_socket);
    crFree(conn->hostname);
    conn->hostname = nullptr;
    forgetConnection(conn);
    conn->tcp_socket = 0;
    conn->type = CR_NO_CONNECTION;
}
