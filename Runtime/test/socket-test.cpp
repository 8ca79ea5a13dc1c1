// Sockets over loopback: echo through a poll set, peer close, non-blocking and scatter-gather
// writes, references, addresses and bad input.
#include <rt/err.h>
#include <rt/poll.h>
#include <rt/socket.h>

#include "../r3/posix/socket-internal.h"
#include "sync-test-util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

/** A connected loopback pair: the server's accepted end and the client. */
struct LoopbackPair
{
    // The destructor closes both handles, so a test that has given one up must set it back to nil.
    RTSOCKETHANDLE hServer = NIL_RTSOCKETHANDLE;
    RTSOCKETHANDLE hClient = NIL_RTSOCKETHANDLE;
    // Builds the connection in one thread. Failures are recorded with EXPECT because the ASSERT
    // macros return from the function, which a constructor does not allow.
    LoopbackPair()
    {
        RTSOCKETHANDLE hListen;
        EXPECT_EQ(rtSocketCreate(&hListen, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
        sockaddr_in Sin = {};
        Sin.sin_family = AF_INET;
        Sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one; the local address is then read
        // back to learn it.
        EXPECT_EQ(rtSocketBind(hListen, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin)), VINF_SUCCESS);
        EXPECT_EQ(rtSocketListen(hListen, 1), VINF_SUCCESS);
        RTNETADDRVALUE Addr;
        EXPECT_EQ(RTSocketGetLocalAddress(hListen, &Addr), VINF_SUCCESS);
        EXPECT_NE(Addr.uPort, 0u);
        // uPort is in host byte order, while the socket address wants network order.
        Sin.sin_port = htons(static_cast<uint16_t>(Addr.uPort));
        EXPECT_EQ(rtSocketCreate(&hClient, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
        // The connect can finish before the accept, since the kernel completes the handshake for a
        // listening socket and queues the connection. No second thread is needed.
        EXPECT_EQ(rtSocketConnect(hClient, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin)), VINF_SUCCESS);
        EXPECT_EQ(rtSocketAccept(hListen, &hServer, nullptr, nullptr), VINF_SUCCESS);
        // The accepted connection does not depend on the listening socket.
        EXPECT_EQ(RTSocketClose(hListen), VINF_SUCCESS);
    }
    ~LoopbackPair()
    {
        RTSocketClose(hServer);
        RTSocketClose(hClient);
    }
};

TEST(Socket, EchoThroughAPollSet)
{
    LoopbackPair P;
    RTPOLLSETHANDLE hSet;
    ASSERT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
    // The ids tell the ends apart below: 1 is the server, 2 the client.
    ASSERT_EQ(RTPollSetAddSocket(hSet, P.hServer, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 1), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAddSocket(hSet, P.hClient, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 2), VINF_SUCCESS);

    std::string const strMsg(100000, 'q');
    // At 8192 bytes a read the echo takes at least 13 rounds. This thread starts reading after the
    // write has returned, so the socket buffers must take the whole message.
    ASSERT_EQ(RTSocketWrite(P.hClient, strMsg.data(), strMsg.size()), VINF_SUCCESS);
    std::string strEcho;
    std::vector<char> Buf(8192);
    // Whichever end is readable is served: the server sends back what it got, the client collects
    // it. The loop ends when the client has as many bytes as were sent.
    while (strEcho.size() < strMsg.size())
    {
        uint32_t fEvents = 0, id = 0;
        ASSERT_EQ(RTPoll(hSet, 10000, &fEvents, &id), VINF_SUCCESS);
        // An exact match, so an error bit next to the read bit fails the test too.
        ASSERT_EQ(fEvents, RTPOLL_EVT_READ);
        size_t cb = 0;
        if (id == 1)
        {
            ASSERT_EQ(RTSocketReadNB(P.hServer, Buf.data(), Buf.size(), &cb), VINF_SUCCESS);
            ASSERT_EQ(RTSocketWrite(P.hServer, Buf.data(), cb), VINF_SUCCESS);
        }
        else
        {
            ASSERT_EQ(RTSocketRead(P.hClient, Buf.data(), Buf.size(), &cb), VINF_SUCCESS);
            strEcho.append(Buf.data(), cb);
        }
    }
    EXPECT_EQ(strEcho, strMsg);

    // The peer's close: the poll reports the entry; a read with a count gets 0 bytes, without
    // one VERR_NET_SHUTDOWN.
    ASSERT_EQ(RTSocketShutdown(P.hClient, false, true), VINF_SUCCESS);
    uint32_t fEvents = 0, id = 0;
    ASSERT_EQ(RTPoll(hSet, 10000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(RTPollSetDestroy(hSet), VINF_SUCCESS);
    // Starts at a value the read cannot leave behind unnoticed: the 0 below must have been written
    // by the call.
    size_t cb = 99;
    EXPECT_EQ(RTSocketRead(P.hServer, Buf.data(), Buf.size(), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTSocketRead(P.hServer, Buf.data(), Buf.size(), nullptr), VERR_NET_SHUTDOWN);
}

TEST(Socket, NonBlockingAndScatterGatherWrites)
{
    LoopbackPair P;
    char ab[64];
    size_t cb = 99;
    // Having no data yet is an informational status here, not an error.
    EXPECT_EQ(RTSocketReadNB(P.hServer, ab, sizeof(ab), &cb), VINF_TRY_AGAIN);
    // The 99 shows that a timeout also writes the events, as 0.
    uint32_t fEvents = 99;
    EXPECT_EQ(RTSocketSelectOneEx(P.hServer, RTPOLL_EVT_READ, &fEvents, 0), VERR_TIMEOUT);
    EXPECT_EQ(fEvents, 0u);
    EXPECT_EQ(RTSocketSelectOne(P.hServer, 0), VERR_TIMEOUT);

    // Segments go out in order; the list form too.
    char sz1[] = "scatter-", sz2[] = "gather";
    // The lengths leave out the terminators, so no zero bytes get into the stream.
    RTSGSEG aSegs[2] = { { sz1, 8 }, { sz2, 6 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 2);
    ASSERT_EQ(RTSocketSgWrite(P.hClient, &SgBuf), VINF_SUCCESS);
    // Each pair is passed as a const void pointer and a size_t; a plain 2 would be an int.
    ASSERT_EQ(RTSocketSgWriteL(P.hClient, 2, static_cast<const void *>("+l"), size_t(2),
                               static_cast<const void *>("ist"), size_t(3)), VINF_SUCCESS);
    // The blocking write left the position at the start, so ten bytes on is "ther" within
    // "gather", the 4 bytes counted below.
    RTSgBufAdvance(&SgBuf, 10);   // the non-blocking form sends from the position
    ASSERT_EQ(RTSocketSgWriteNB(P.hClient, &SgBuf, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(RTSocketSelectOneEx(P.hServer, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE, &fEvents, 1000), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE);
    // 14 bytes from the segments, 5 from the list and 4 from the non-blocking write make 23.
    // Without a count the read has to deliver them all.
    ASSERT_EQ(RTSocketRead(P.hServer, ab, 23, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, 23), "scatter-gather+listther");

    // Fill the send side until nothing fits: plain NB is VINF_TRY_AGAIN, scatter-gather VERR_TRY_AGAIN.
    std::vector<char> Chunk(65536, 'f');
    int rc;
    // The server reads nothing during this loop, so the buffers fill up. A partial write counts as
    // progress and the loop goes on.
    do
        rc = RTSocketWriteNB(P.hClient, Chunk.data(), Chunk.size(), &cb);
    while (rc == VINF_SUCCESS && cb > 0);
    EXPECT_EQ(rc, VINF_TRY_AGAIN);
    EXPECT_EQ(cb, 0u);
    // Puts all 14 bytes back in front of the position, so that the refused write has something to
    // send.
    RTSgBufReset(&SgBuf);
    EXPECT_EQ(RTSocketSgWriteNB(P.hClient, &SgBuf, &cb), VERR_TRY_AGAIN);
}

TEST(SyncSocket, OneOperationAtATime)
{
    LoopbackPair P;
    // Tells that the thread runs, not that it is inside the read yet; the probing loop below finds
    // that out.
    std::atomic<bool> fStarted{false};
    TestThread Reader([&] {
        char ch;
        fStarted = true;
        // The main thread's probes below hold the socket for a moment each; the blocking read
        // may meet one and is then tried again.
        int rcRead;
        while ((rcRead = RTSocketRead(P.hServer, &ch, 1, nullptr)) == VERR_CONCURRENT_ACCESS)
            RTThreadSleep(1);
        return rcRead;
    });
    ASSERT_TRUE(waitUntil([&] { return fStarted.load(); }));
    char ch;
    size_t cb;
    int rc = VINF_SUCCESS;
    // Up to 200 probes 5 ms apart give the reader about a second to enter its read. Until then a
    // probe finds no data and returns at once.
    for (int i = 0; i < 200 && rc != VERR_CONCURRENT_ACCESS; i++)
    {
        rc = RTSocketReadNB(P.hServer, &ch, 1, &cb);
        RTThreadSleep(5);
    }
    EXPECT_EQ(rc, VERR_CONCURRENT_ACCESS);
    // The reader is blocked until a byte arrives, so this write has to come before the join.
    ASSERT_EQ(RTSocketWrite(P.hClient, "z", 1), VINF_SUCCESS);
    EXPECT_EQ(Reader.join(), VINF_SUCCESS);
}

TEST(Socket, ReferencesAndClose)
{
    LoopbackPair P;
    // The result is the new count: the creator's reference and this one.
    EXPECT_EQ(RTSocketRetain(P.hClient), 2u);
    int const fd = static_cast<int>(RTSocketToNative(P.hClient));
    // A new socket is closed on exec by default; allowing inheritance clears that flag.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(RTSocketSetInheritance(P.hClient, true), VINF_SUCCESS);
    EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The close shuts the socket; the second reference only goes away.
    EXPECT_EQ(RTSocketClose(P.hClient), VINF_SUCCESS);
    // The remaining reference keeps the handle valid after the close, so it can still be asked and
    // answers -1.
    EXPECT_EQ(RTSocketToNative(P.hClient), -1);
    EXPECT_EQ(RTSocketRelease(P.hClient), 0u);
    // The last reference is gone, and the destructor must not close that handle again.
    P.hClient = NIL_RTSOCKETHANDLE;
    EXPECT_EQ(RTSocketRelease(NIL_RTSOCKETHANDLE), 0u);
}

TEST(Socket, AddressesAndBadInput)
{
    RTNETADDRVALUE Addr;
    // Port 0 is refused even though the address itself is good.
    EXPECT_EQ(RTSocketParseInetAddress("127.0.0.1", 0, &Addr), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSocketParseInetAddress("127.0.0.1", 80, &Addr), VINF_SUCCESS);
    EXPECT_EQ(Addr.enmType, RTNETADDRTYPE_IPV4);
    EXPECT_EQ(Addr.uPort, 80u);
    // The address bytes are in network order. It takes memcmp, as a string compare would stop at
    // the zero bytes.
    EXPECT_EQ(std::memcmp(Addr.au8Addr, "\x7f\0\0\x01", 4), 0);
    ASSERT_EQ(RTSocketParseInetAddress("localhost", 8080, &Addr), VINF_SUCCESS);
    EXPECT_EQ(Addr.au8Addr[0], 127);
    EXPECT_EQ(RTSocketParseInetAddress("::1", 80, &Addr), VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED);

    LoopbackPair P;
    char ab[4];
    size_t cb;
    uint32_t fEvents;
    // A read of zero bytes is refused rather than reported as 0 bytes, which would look like the
    // peer's close.
    EXPECT_EQ(RTSocketRead(P.hServer, ab, 0, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketReadNB(P.hServer, ab, 0, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketShutdown(P.hServer, false, false), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketSelectOneEx(P.hServer, 8, &fEvents, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketSgWrite(P.hServer, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketSgWriteL(P.hServer, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketFromNative(reinterpret_cast<RTSOCKETHANDLE *>(ab), -1), VERR_INVALID_PARAMETER);
    RTNETADDRVALUE Peer;
    EXPECT_EQ(RTSocketGetPeerAddress(P.hServer, &Peer), VINF_SUCCESS);
    EXPECT_EQ(Peer.au8Addr[0], 127);

    // A closed socket is live memory with the dead magic; a foreign one has another magic.
    for (uint32_t uMagic : { UINT32_C(0x20060326), UINT32_C(0x12345678) })
    {
        // The first word holds the magic and the rest is zero, so a call has to turn the handle
        // down by that word before using any other field.
        uint32_t au32[16] = { uMagic };
        auto hBad = reinterpret_cast<RTSOCKETHANDLE>(au32);
        EXPECT_EQ(RTSocketRead(hBad, ab, 1, &cb), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSocketWrite(hBad, ab, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSocketClose(hBad), VERR_INVALID_HANDLE);
        // Here UINT32_MAX marks a bad handle; 0 is what releasing the last reference or nil gives.
        EXPECT_EQ(RTSocketRetain(hBad), UINT32_MAX);
        EXPECT_EQ(RTSocketRelease(hBad), UINT32_MAX);
        EXPECT_EQ(RTSocketToNative(hBad), -1);
        RTPOLLSETHANDLE hSet;
        ASSERT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
        EXPECT_EQ(RTPollSetAddSocket(hSet, hBad, RTPOLL_EVT_READ, 1), VERR_INVALID_HANDLE);
        // The refused socket must not leave an entry behind.
        EXPECT_EQ(RTPollSetGetCount(hSet), 0u);
        RTPollSetDestroy(hSet);
        // A refused call leaves the memory behind the handle unchanged.
        EXPECT_EQ(au32[0], uMagic);
    }
}

} // namespace
