// A TCP server and its client in one process over loopback: a fixed line exchange, a client
// that leaves without saying goodbye, and a client that closes while the server still sends
// 20 MiB, which the graceful close must let the server finish.
#include <rt/err.h>
#include <rt/tcp.h>
#include <rt/test.h>

#include <cstring>

namespace {

RTTEST g_hTest;

constexpr const char *kpszHost = "localhost";
/** Each server takes a port the system picks, read back for its client: runs at once never meet. */
constexpr uint32_t kuAnyPort = 0;

// The checks of the serve routines: a failed one records the call or condition as written and
// ends the routine, which stops the server.
#define SERVER_CHECK_RC(expr, rcExpected) \
    do { \
        if (!RTTestCheckRc(NIL_RTTEST, __LINE__, #expr, (expr), (rcExpected))) \
            return VERR_TCP_SERVER_STOP; \
    } while (0)
#define SERVER_CHECK(expr) \
    do { \
        if (!RTTestCheck(NIL_RTTEST, __LINE__, #expr, !!(expr))) \
            return VERR_TCP_SERVER_STOP; \
    } while (0)

/** The client's read of one line into its zeroed buffer, compared with the expected text. */
bool clientRead(RTSOCKETHANDLE hSocket, const char *pszExpected, unsigned uLine, const char *pszReadText,
                const char *pszCmpText)
{
    char szBuf[512];
    std::memset(szBuf, 0, sizeof(szBuf));
    return RTTestCheckRc(NIL_RTTEST, uLine, pszReadText, RTTcpRead(hSocket, szBuf, std::strlen(pszExpected), NULL),
                         VINF_SUCCESS)
        && RTTestCheck(NIL_RTTEST, uLine, pszCmpText, std::strcmp(szBuf, pszExpected) == 0);
}
#define CLIENT_READ(szExpected) \
    clientRead(hSocket, szExpected, __LINE__, "RTTcpRead(hSocket, szBuf, sizeof(" #szExpected ") - 1, NULL)", \
               "strcmp(szBuf, " #szExpected ") == 0")

/** The line exchange and its goodbye. */
int test1Server(RTSOCKETHANDLE hSocket, void *pvUser)
{
    RTTestSetDefault(g_hTest, nullptr);
    char szBuf[512];
    SERVER_CHECK(pvUser == NULL);

    SERVER_CHECK_RC(RTTcpWrite(hSocket, "hello\n", sizeof("hello\n") - 1), VINF_SUCCESS);
    std::memset(szBuf, 0, sizeof(szBuf));
    SERVER_CHECK_RC(RTTcpRead(hSocket, szBuf, sizeof("dude!\n") - 1, NULL), VINF_SUCCESS);
    SERVER_CHECK(strcmp(szBuf, "dude!\n") == 0);
    std::memset(szBuf, 0, sizeof(szBuf));
    SERVER_CHECK_RC(RTTcpRead(hSocket, szBuf, sizeof("byebye\n") - 1, NULL), VINF_SUCCESS);
    SERVER_CHECK(strcmp(szBuf, "byebye\n") == 0);
    SERVER_CHECK_RC(RTTcpWrite(hSocket, "bye\n", sizeof("bye\n") - 1), VINF_SUCCESS);
    return VERR_TCP_SERVER_STOP;
}

/** The client leaves after "dude!": the next read sees the connection shut down. */
int test2Server(RTSOCKETHANDLE hSocket, void *pvUser)
{
    RTTestSetDefault(g_hTest, nullptr);
    (void)pvUser;
    char szBuf[512];
    SERVER_CHECK_RC(RTTcpWrite(hSocket, "hello\n", sizeof("hello\n") - 1), VINF_SUCCESS);
    std::memset(szBuf, 0, sizeof(szBuf));
    SERVER_CHECK_RC(RTTcpRead(hSocket, szBuf, sizeof("dude!\n") - 1, NULL), VINF_SUCCESS);
    SERVER_CHECK(strcmp(szBuf, "dude!\n") == 0);
    std::memset(szBuf, 0, sizeof(szBuf));
    SERVER_CHECK_RC(RTTcpRead(hSocket, szBuf, sizeof("byebye\n") - 1, NULL), VERR_NET_SHUTDOWN);
    return VERR_TCP_SERVER_STOP;
}

/** After "dude!" the server sends 20 MiB of zeros while the client closes. */
int test3Server(RTSOCKETHANDLE hSocket, void *pvUser)
{
    RTTestSetDefault(g_hTest, nullptr);
    (void)pvUser;
    char szBuf[4096];
    SERVER_CHECK_RC(RTTcpWrite(hSocket, "hello\n", sizeof("hello\n") - 1), VINF_SUCCESS);
    std::memset(szBuf, 0, sizeof(szBuf));
    SERVER_CHECK_RC(RTTcpRead(hSocket, szBuf, sizeof("dude!\n") - 1, NULL), VINF_SUCCESS);
    SERVER_CHECK(strcmp(szBuf, "dude!\n") == 0);
    std::memset(szBuf, 0, sizeof(szBuf));
    for (uint32_t cbSent = 0; cbSent < 20 * 1024 * 1024; cbSent += sizeof(szBuf))
        SERVER_CHECK_RC(RTTcpWrite(hSocket, szBuf, sizeof(szBuf)), VINF_SUCCESS);
    return VERR_TCP_SERVER_STOP;
}

void test1()
{
    RTTestISub("Simple server-client setup");
    PRTTCPSERVER pServer;
    if (!RTTESTI_CHECK_RC(RTTcpServerCreate(kpszHost, kuAnyPort, RTTHREADTYPE_DEFAULT, "server-1", test1Server, NULL, &pServer),
                          VINF_SUCCESS))
        return;

    RTSOCKETHANDLE hSocket = NIL_RTSOCKETHANDLE;
    if (RTTESTI_CHECK_RC(RTTcpClientConnect(kpszHost, RTTcpServerGetPort(pServer), &hSocket), VINF_SUCCESS))
    {
        do
        {
            if (!CLIENT_READ("hello\n"))
                break;
            if (!RTTESTI_CHECK_RC(RTTcpWrite(hSocket, "dude!\n", sizeof("dude!\n") - 1), VINF_SUCCESS))
                break;
            if (!RTTESTI_CHECK_RC(RTTcpWrite(hSocket, "byebye\n", sizeof("byebye\n") - 1), VINF_SUCCESS))
                break;
            CLIENT_READ("bye\n");
        } while (0);
        RTTESTI_CHECK_RC(RTTcpClientClose(hSocket), VINF_SUCCESS);
    }
    RTTESTI_CHECK_RC(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

/** The client of the second and third sub-tests: greeting, "dude!", and an immediate close. */
void runRudeClient(PFNRTTCPSERVE pfnServe)
{
    PRTTCPSERVER pServer;
    if (!RTTESTI_CHECK_RC(RTTcpServerCreate(kpszHost, kuAnyPort, RTTHREADTYPE_DEFAULT, "server-2", pfnServe, NULL, &pServer),
                          VINF_SUCCESS))
        return;

    RTSOCKETHANDLE hSocket = NIL_RTSOCKETHANDLE;
    if (RTTESTI_CHECK_RC(RTTcpClientConnect(kpszHost, RTTcpServerGetPort(pServer), &hSocket), VINF_SUCCESS))
    {
        if (CLIENT_READ("hello\n"))
            RTTESTI_CHECK_RC(RTTcpWrite(hSocket, "dude!\n", sizeof("dude!\n") - 1), VINF_SUCCESS);
        RTTESTI_CHECK_RC(RTTcpClientClose(hSocket), VINF_SUCCESS);
    }
    RTTESTI_CHECK_RC(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

void test2()
{
    RTTestISub("Rude client");
    runRudeClient(test2Server);
}

void test3()
{
    RTTestISub("Graceful disconnect");
    uint32_t const cErrorsAtStart = RTTestIErrorCount();
    for (unsigned i = 0; i < 100 && RTTestIErrorCount() == cErrorsAtStart; i++)
        runRudeClient(test3Server);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-tcp-1", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    test1();
    test2();
    test3();

    return RTTestSummaryAndDestroy(g_hTest);
}
