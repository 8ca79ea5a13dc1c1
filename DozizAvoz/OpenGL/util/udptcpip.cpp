// The udptcpip transport: the tcpip stream for reliable messages plus a UDP socket for messages
// sent unreliably (barfed). A datagram carries the count of stream messages sent before it, so
// the receiver delivers it in stream order.
//
// Linux notes:
// - Datagrams are read without waiting (MSG_DONTWAIT) rather than with the platform's 0x100
//   flag: a socket found ready once is looked at again after a held-back datagram was delivered.
// - A second early datagram while one is already held back is dropped with the "dropping"
//   warning: only one can wait, and the one already waiting is needed first.
// - A held-back datagram's buffer header records the message length (4 less than received),
//   so that freeing it gives back exactly the credits its delivery took.
#include "cr_error.h"
#include "cr_mem.h"
#include "tcpip-transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/** Traffic counters for the debug reports. */
struct UdpStats
{
    uint32_t safeBytes;
    uint32_t safeReported;
    uint32_t barfBytes;
    uint32_t barfReported;
    uint32_t barfCount;
    uint32_t classCount[8];
};
UdpStats g_stats;
// Lower bounds of the size classes; the last class has no upper bound.
const uint32_t g_classBounds[8] = { 0, 10, 50, 100, 500, 1000, 5000, 10000 };

void countSafe(uint32_t len)
{
    if (g_stats.safeBytes + len < g_stats.safeBytes)
        return;
    g_stats.safeBytes += len;
    if (g_stats.safeBytes - g_stats.safeReported > 100000)
    {
        crDebug("%dKo safe", static_cast<int>(g_stats.safeBytes / 1024));
        g_stats.safeReported = g_stats.safeBytes;
    }
}

void countBarfed(uint32_t len)
{
    if (len && g_stats.barfBytes + len >= g_stats.barfBytes)
        g_stats.barfBytes += len;
    g_stats.barfCount++;
    int cls = 0;
    while (cls < 7 && len > g_classBounds[cls + 1])
        cls++;
    g_stats.classCount[cls]++;
    if (g_stats.barfBytes - g_stats.barfReported <= 0x400000)
        return;
    g_stats.barfReported = g_stats.barfBytes;
    crDebug("send traffic: %d%sMo barfed %dKo safe", static_cast<int>(g_stats.barfBytes >> 20),
            g_stats.barfBytes ? "" : ".0", static_cast<int>(g_stats.safeBytes / 1024));
    if (!g_stats.barfCount)
        return;
    for (int i = 0; i < 8; i++)
        fprintf(stderr, "%u:%u%s%% ", g_classBounds[i],
                g_stats.classCount[i] * 100 / g_stats.barfCount, g_stats.classCount[i] ? "" : ".0");
    fprintf(stderr, "\n");
}

void udpSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (!conn || conn->type == CR_NO_CONNECTION)
        return;
    countSafe(len);
    conn->udp_send_seq++;
    uint32_t const lenWord = conn->swap ? crNetSwap32(len) : len;
    if (!bufp)
    {
        if (__tcpip_write_exact(conn->tcp_socket, &lenWord, sizeof(lenWord)) <= 0
            || __tcpip_write_exact(conn->tcp_socket, start, len) <= 0)
            crTCPIPDeadConnection(conn);
        return;
    }
    CRNetBufferHeader *udptcpip_buffer = crNetBufferHeader(*bufp);
    CRASSERT(udptcpip_buffer->magic == CR_TCPIP_BUFFER_MAGIC);
    auto *pbLen = static_cast<uint8_t *>(const_cast<void *>(start)) - sizeof(lenWord);
    memcpy(pbLen, &lenWord, sizeof(lenWord));
    if (__tcpip_write_exact(conn->tcp_socket, pbLen, len + sizeof(lenWord)) < 0)
        crTCPIPDeadConnection(conn);
    crLockMutex(&cr_tcpip.mutex);
    crBufferPoolPush(cr_tcpip.bufpool, udptcpip_buffer, conn->buffer_size);
    crUnlockMutex(&cr_tcpip.mutex);
    *bufp = nullptr;
}

void udpBarf(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (!bufp)
    {
        crDebug("writing safely %d bytes because from user memory", len);
        udpSend(conn, bufp, start, len);
        return;
    }
    if (len > conn->mtu)
    {
        crDebug("writing safely %d bytes because that is too much for MTU %d", len, conn->mtu);
        udpSend(conn, bufp, start, len);
        return;
    }
    countBarfed(len);
    CRNetBufferHeader *udptcpip_buffer = crNetBufferHeader(*bufp);
    CRASSERT(udptcpip_buffer->magic == CR_TCPIP_BUFFER_MAGIC);
    // The stream position goes into the four bytes in front of the message.
    uint32_t const seq = conn->swap ? crNetSwap32(conn->udp_send_seq) : conn->udp_send_seq;
    auto *pbPacket = static_cast<uint8_t *>(const_cast<void *>(start)) - sizeof(seq);
    memcpy(pbPacket, &seq, sizeof(seq));
    uint32_t const cbPacket = len + sizeof(seq);
    if (cbPacket > conn->mtu + sizeof(seq))
        crWarning("crUDPIPWriteExact(%d): too big a packet for mtu %d, dropping !", cbPacket, conn->mtu);
    else if (sendto(conn->udp_socket, pbPacket, cbPacket, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&conn->remoteaddr),
                    sizeof(conn->remoteaddr)) < 0)
        crWarning("crUDPIPWriteExact(%d): %s", cbPacket, crTCPIPErrorString(errno));
    crLockMutex(&cr_tcpip.mutex);
    crBufferPoolPush(cr_tcpip.bufpool, udptcpip_buffer, conn->buffer_size);
    crUnlockMutex(&cr_tcpip.mutex);
    *bufp = nullptr;
}

void udpAccept(CRConnection *conn, const char *hostname, unsigned short port)
{
    crTCPIPAccept(conn, hostname, port);

    conn->udp_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (conn->udp_socket < 0 || bind(conn->udp_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)))
    {
        crWarning("Couldn't bind socket: %s", crTCPIPErrorString(errno));
        if (conn->udp_socket >= 0)
            crCloseSocket(conn->udp_socket);
        conn->udp_socket = -1;
    }
    sockaddr_storage local{};
    socklen_t cbLocal = sizeof(local);
    if (getsockname(conn->udp_socket, reinterpret_cast<sockaddr *>(&local), &cbLocal))
        crError("Couldn't get our local UDP port: %s", crTCPIPErrorString(errno));
    uint16_t udpPort;   // network order, as it goes on the stream
    if (local.ss_family == AF_INET)
        udpPort = reinterpret_cast<const sockaddr_in *>(&local)->sin_port;
    else if (local.ss_family == AF_INET6)
        udpPort = reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port;
    else
        crError("Unknown address family: %d", local.ss_family);
    if (__tcpip_write_exact(conn->tcp_socket, &udpPort, sizeof(udpPort)) <= 0)
        crTCPIPDeadConnection(conn);
}

int udpDoConnect(CRConnection *conn)
{
    if (!crTCPIPDoConnect(conn))
        return 0;
    uint16_t udpPort;
    if (__tcpip_read_exact(conn->tcp_socket, &udpPort, sizeof(udpPort)) <= 0)
    {
        crTCPIPDeadConnection(conn);
        return 0;
    }
    crDebug("Server's UDP port is %d", ntohs(udpPort));
    sockaddr_in addr{};
    if (!crTCPIPResolve(conn->hostname, ntohs(udpPort), &addr))
        return 0;
    conn->remoteaddr = addr;
    conn->udp_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (conn->udp_socket < 0 || connect(conn->udp_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)))
        crWarning("Couldn't connect UDP socket : %s", crTCPIPErrorString(errno));
    return 1;
}

void udpDoDisconnect(CRConnection *conn)
{
    if (conn->udp_socket > 0)
        crCloseSocket(conn->udp_socket);
    conn->udp_socket = 0;
    if (conn->udp_pending)
    {
        crTCPIPReleaseBuffer(conn, reinterpret_cast<CRNetBufferHeader *>(conn->udp_pending));
        conn->udp_pending = nullptr;
    }
    crTCPIPDoDisconnect(conn);
}

/** Credits, statistics, byte order, then dispatch and keep or reclaim. */
void deliver(CRConnection *conn, CRNetBufferHeader *buf, uint32_t len)
{
    conn->recv_credits -= static_cast<int32_t>(len);
    conn->total_bytes_recv += len;
    auto *msg = reinterpret_cast<CRMessage *>(buf + 1);
    if (conn->swap)
    {
        msg->header.type = static_cast<CRMessageType>(crNetSwap32(msg->header.type));
        msg->header.conn_id = crNetSwap32(msg->header.conn_id);
    }
    crNetDeliver(cr_tcpip.recv_list, conn, msg, len);
}

/** The stream position a datagram was sent at (the word in front of its payload). */
uint32_t datagramSeq(const CRConnection *conn, const CRNetBufferHeader *buf)
{
    uint32_t seq;
    memcpy(&seq, reinterpret_cast<const uint8_t *>(buf + 1) - sizeof(seq), sizeof(seq));
    return conn->swap ? crNetSwap32(seq) : seq;
}

/** Delivers the held-back datagram while it is the next in stream order. */
void deliverPending(CRConnection *conn)
{
    while (conn->type == CR_UDPTCPIP && conn->udp_pending)
    {
        auto *buf = reinterpret_cast<CRNetBufferHeader *>(conn->udp_pending);
        uint32_t const seq = datagramSeq(conn, buf);
        if (seq != conn->udp_recv_seq)
        {
            if (static_cast<int32_t>(seq - conn->udp_recv_seq) < 0)
                crError("%u is older than %u ?!", seq, conn->udp_recv_seq);
            return;
        }
        conn->udp_pending = nullptr;
        deliver(conn, buf, static_cast<uint32_t>(conn->udp_pending_len));
    }
}

/** Reads one datagram and delivers it, holds it back or drops it by its position. */
void readDatagram(CRConnection *conn)
{
    CRNetBufferHeader *buf = crNetBufferHeader(crTCPIPAlloc(conn));
    // The sequence number lands in the last word of the header, the message in the payload.
    auto *seq = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(buf + 1) - sizeof(uint32_t));
    ssize_t const len = recv(conn->udp_socket, seq, buf->allocated + sizeof(*seq), MSG_DONTWAIT);
    if (len < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    {
        crTCPIPReleaseBuffer(conn, buf);
        return;
    }
    CRASSERT(len > 0);
    CRASSERT((unsigned int)len <= buf->allocated + sizeof(*seq));
    if (len < static_cast<ssize_t>(sizeof(*seq)))
    {
        crWarning("too short a UDP packet : %d", static_cast<int>(len));
        crTCPIPReleaseBuffer(conn, buf);
        return;
    }
    uint32_t const cbMsg = static_cast<uint32_t>(len) - sizeof(*seq);
    buf->len = cbMsg;
    uint32_t const position = datagramSeq(conn, buf);
    if (position == conn->udp_recv_seq)
        deliver(conn, buf, cbMsg);
    else if (static_cast<int32_t>(position - conn->udp_recv_seq) < 0 || conn->udp_pending)
    {
        crWarning("%u is older than %u, dropping", position, conn->udp_recv_seq);
        crTCPIPReleaseBuffer(conn, buf);
    }
    else
    {
        conn->udp_pending = reinterpret_cast<uint8_t *>(buf);
        conn->udp_pending_len = static_cast<int32_t>(cbMsg);
    }
}

/** Reads one stream message and delivers it; the stream position advances. */
void readStreamMessage(CRConnection *conn)
{
    uint32_t len;
    if (!crTCPIPReadLength(conn, &len))
        return;
    CRNetBufferHeader *buf = crTCPIPReceiveBuffer(conn, len);
    if (__tcpip_read_exact(conn->tcp_socket, buf + 1, len) <= 0)
    {
        crWarning("Bad juju: %d %d", buf->allocated, len);
        crTCPIPReleaseBuffer(conn, buf);
        crTCPIPDeadConnection(conn);
        return;
    }
    deliver(conn, buf, len);
    conn->udp_recv_seq++;
}

} // namespace

void crUDPTCPIPInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl)
{
    crTCPIPInit(rfl, cfl);
}

void crUDPTCPIPConnection(CRConnection *conn)
{
    crTCPIPConnection(conn);
    conn->mtu -= 4;     // room for the sequence number
    conn->type = CR_UDPTCPIP;
    conn->Send = udpSend;
    conn->Barf = udpBarf;
    conn->SendExact = nullptr;
    conn->Recv = nullptr;
    conn->Accept = udpAccept;
    conn->Connect = udpDoConnect;
    conn->Disconnect = udpDoDisconnect;
    conn->udp_send_seq = 0;
    conn->udp_recv_seq = 0;
    conn->udp_pending = nullptr;
    conn->udp_pending_len = 0;
}

int crUDPTCPIPRecv(void)
{
    crLockMutex(&cr_tcpip.recvmutex);
    int const cConns = cr_tcpip.num_conns;
    auto *fds = static_cast<pollfd *>(crAlloc(static_cast<unsigned int>(sizeof(pollfd) * 2 * (cConns ? cConns : 1))));
    int cFds = 0;
    for (int i = 0; i < cConns; i++)
    {
        CRConnection *conn = cr_tcpip.conns[i];
        if (!conn || conn->type != CR_UDPTCPIP || conn->recv_credits <= 0)
            continue;
        fds[cFds++] = { conn->tcp_socket, POLLIN, 0 };
        fds[cFds++] = { conn->udp_socket, POLLIN, 0 };
    }
    if (!cFds || crTCPIPPoll(fds, cFds) == 0)
    {
        crFree(fds);
        crUnlockMutex(&cr_tcpip.recvmutex);
        return 0;
    }

    auto isReady = [&](int sock) {
        for (int f = 0; f < cFds; f++)
            if (fds[f].fd == sock)
                return fds[f].revents != 0;
        return false;
    };
    for (int i = 0; i < cr_tcpip.num_conns; i++)
    {
        CRConnection *conn = cr_tcpip.conns[i];
        if (!conn || conn->type != CR_UDPTCPIP)
            continue;
        deliverPending(conn);
        if (conn->type == CR_UDPTCPIP && conn->udp_socket > 0 && isReady(conn->udp_socket))
            readDatagram(conn);
        if (conn->type == CR_UDPTCPIP && isReady(conn->tcp_socket))
        {
            readStreamMessage(conn);
            deliverPending(conn);
        }
    }
    crFree(fds);
    crUnlockMutex(&cr_tcpip.recvmutex);
    return 1;
}
