// The TCP client and server over loopback: serving and stopping, shutdown from another thread,
// the server on its own thread, the graceful close, a port in use, send coalescing and
// close-on-exec.
#include <rt/err.h>
#include <rt/tcp.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace tcptest {

/** Serves each connection by echoing one byte; the third connection stops the server. */
int echoServe(RTSOCKETHANDLE hSocket, void *pvUser)
{
    auto *pcServed = static_cast<std::atomic<int> *>(pvUser);
    char ch = 0;
    if (RT_SUCCESS(RTTcpRead(hSocket, &ch, 1, nullptr)))
        RTTcpWrite(hSocket, &ch, 1);
    return ++*pcServed == 3 ? VERR_TCP_SERVER_STOP : VINF_SUCCESS;
}

TEST(TcpServer, ServesOneConnectionAtATimeUntilAHandlerStops)
{
    PRTTCPSERVER pServer = nullptr;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", 0, &pServer), VINF_SUCCESS);
    uint32_t const uPort = RTTcpServerGetPort(pServer);
    ASSERT_NE(uPort, 0u);
    std::atomic<int> cServed{0};
    int rcListen = VINF_SUCCESS;
    std::thread Listener([&] { rcListen = RTTcpServerListen(pServer, echoServe, &cServed); });
    for (char ch : { 'a', 'b', 'c' })
    {
        RTSOCKETHANDLE hSocket;
        ASSERT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hSocket), VINF_SUCCESS);
        EXPECT_EQ(RTTcpSetSendCoalescing(hSocket, false), VINF_SUCCESS);
        int fNoDelay = 0;
        socklen_t cb = sizeof(fNoDelay);
        int const fd = static_cast<int>(RTSocketToNative(hSocket));
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fNoDelay, &cb);
        EXPECT_NE(fNoDelay, 0);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(RTTcpWrite(hSocket, &ch, 1), VINF_SUCCESS);
        char chBack = 0;
        EXPECT_EQ(RTTcpRead(hSocket, &chBack, 1, nullptr), VINF_SUCCESS);
        EXPECT_EQ(chBack, ch);
        RTNETADDRVALUE Peer;
        EXPECT_EQ(RTTcpGetPeerAddress(hSocket, &Peer), VINF_SUCCESS);
        EXPECT_EQ(Peer.uPort, uPort);
        EXPECT_EQ(RTTcpClientClose(hSocket), VINF_SUCCESS);
    }
    Listener.join();
    EXPECT_EQ(rcListen, VERR_TCP_SERVER_STOP);
    EXPECT_EQ(cServed.load(), 3);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(TcpServer, ShutdownFromAnotherThreadEndsTheListen)
{
    PRTTCPSERVER pServer = nullptr;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", 0, &pServer), VINF_SUCCESS);
    std::atomic<int> cServed{0};
    int rcListen = VINF_SUCCESS;
    std::thread Listener([&] { rcListen = RTTcpServerListen(pServer, echoServe, &cServed); });
    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);
    Listener.join();
    EXPECT_EQ(rcListen, VERR_TCP_SERVER_SHUTDOWN);
    // A listen after the shutdown ends at once, and a second shutdown is harmless.
    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerListen(pServer, echoServe, &cServed), VERR_TCP_SERVER_SHUTDOWN);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(TcpServer, PortInUseAndBadArguments)
{
    PRTTCPSERVER pFirst = nullptr;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", 0, &pFirst), VINF_SUCCESS);
    PRTTCPSERVER pSecond = nullptr;
    EXPECT_EQ(RTTcpServerCreateEx("127.0.0.1", RTTcpServerGetPort(pFirst), &pSecond), VERR_NET_ADDRESS_IN_USE);
    EXPECT_EQ(pSecond, nullptr);
    EXPECT_EQ(RTTcpServerCreateEx(nullptr, 65536, &pSecond), VERR_INVALID_PARAMETER);
    RTSOCKETHANDLE hSocket;
    EXPECT_EQ(RTTcpClientConnect("127.0.0.1", 0, &hSocket), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTcpClientConnect("", 80, &hSocket), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTcpServerDestroy(pFirst), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(nullptr), VINF_SUCCESS);
}

TEST(TcpServer, SelectOneTimesOutWithoutData)
{
    PRTTCPSERVER pServer = nullptr;
    ASSERT_EQ(RTTcpServerCreateEx("", 0, &pServer), VINF_SUCCESS);
    RTSOCKETHANDLE hSocket;
    ASSERT_EQ(RTTcpClientConnect("127.0.0.1", RTTcpServerGetPort(pServer), &hSocket), VINF_SUCCESS);
    EXPECT_EQ(RTTcpSelectOne(hSocket, 0), VERR_TIMEOUT);
    // The server goes first: the connection it never accepted is reset, so the close does
    // not wait for a peer that would never close.
    RTTcpServerDestroy(pServer);
    RTTcpClientClose(hSocket);
}

struct BulkState
{
    std::atomic<int> cWritesFailed{0};
    std::atomic<int> cServed{0};
};

/** Greets, waits for one byte, then sends 8 MiB in 4 KiB writes, counting failed writes. */
int bulkServe(RTSOCKETHANDLE hSocket, void *pvUser)
{
    auto *pState = static_cast<BulkState *>(pvUser);
    ++pState->cServed;
    char ch = 0;
    if (RT_FAILURE(RTTcpWrite(hSocket, "hi", 2)) || RT_FAILURE(RTTcpRead(hSocket, &ch, 1, nullptr)))
    {
        ++pState->cWritesFailed;
        return VERR_TCP_SERVER_STOP;
    }
    static const char s_abZero[4096] = {};
    for (unsigned i = 0; i < 2048; i++)
        if (RT_FAILURE(RTTcpWrite(hSocket, s_abZero, sizeof(s_abZero))))
        {
            ++pState->cWritesFailed;
            break;
        }
    return VERR_TCP_SERVER_STOP;
}

TEST(TcpServer, ThreadedServerAndGracefulCloseLetThePeerFinishWriting)
{
    // A client that closes right after its last write, while the server still sends: every
    // write of the server completes, and the routine's stop ends the server's thread.
    for (int iRun = 0; iRun < 5; iRun++)
    {
        BulkState State;
        PRTTCPSERVER pServer = nullptr;
        ASSERT_EQ(RTTcpServerCreate("127.0.0.1", 0, RTTHREADTYPE_DEFAULT, "tcp-bulk", bulkServe, &State, &pServer),
                  VINF_SUCCESS);
        RTSOCKETHANDLE hSocket;
        ASSERT_EQ(RTTcpClientConnect("localhost", RTTcpServerGetPort(pServer), &hSocket), VINF_SUCCESS);
        char abHi[2];
        EXPECT_EQ(RTTcpRead(hSocket, abHi, sizeof(abHi), nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTTcpWrite(hSocket, "x", 1), VINF_SUCCESS);
        EXPECT_EQ(RTTcpClientClose(hSocket), VINF_SUCCESS);
        EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
        EXPECT_EQ(State.cServed.load(), 1);
        ASSERT_EQ(State.cWritesFailed.load(), 0) << "run " << iRun;
    }
}

TEST(TcpServer, DestroyEndsAThreadedServerThatServedNothing)
{
    BulkState State;
    PRTTCPSERVER pServer = nullptr;
    ASSERT_EQ(RTTcpServerCreate("127.0.0.1", 0, RTTHREADTYPE_DEFAULT, "tcp-idle", bulkServe, &State, &pServer),
              VINF_SUCCESS);
    EXPECT_NE(RTTcpServerGetPort(pServer), 0u);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
    EXPECT_EQ(State.cServed.load(), 0);
    // A taken port fails the creation and leaves no thread behind.
    PRTTCPSERVER pFirst = nullptr;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", 0, &pFirst), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerCreate("127.0.0.1", RTTcpServerGetPort(pFirst), RTTHREADTYPE_DEFAULT, "tcp-taken", bulkServe,
                                &State, &pServer),
              VERR_NET_ADDRESS_IN_USE);
    EXPECT_EQ(pServer, nullptr);
    EXPECT_EQ(RTTcpServerDestroy(pFirst), VINF_SUCCESS);
}

} // namespace tcptest
