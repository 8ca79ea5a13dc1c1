// The HTTP client against the loopback server: the request on the wire, the three kinds of
// body, the client's own errors (not found, moved, timed out) and the transport's.
#include "net-gui-fixture.h"

#include <net/QIHttp.h>

#include <QBuffer>
#include <QSignalSpy>

namespace {

// Every test drives its client through fetch, except the refused connection, which needs a port
// that m_server does not listen on.
class HttpClientTest : public NetGuiTest
{
protected:
    /** Runs a GET of the server's path to its end; the result of allIsDone. */
    bool fetch(QIHttp &http, const QString &strPath, QIODevice *pTo = nullptr)
    {
        const QUrl url(m_server.url(strPath));
        // The server's port is ephemeral, so host and port are taken from its URL, while get is
        // still given the complete URL.
        http.setHost(url.host(), quint16(url.port()));
        // The spy is attached before get starts, so a signal sent early in the request is not
        // missed.
        QSignalSpy done(&http, &QIHttp::allIsDone);
        http.get(url.toString(), pTo);
        EXPECT_TRUE(waitFor([&] { return done.count() > 0; }));
        EXPECT_EQ(done.count(), 1);
        // True means that the request failed. After a wait that ran out, value(0) yields an empty
        // list and then an invalid variant, so the result is false instead of an out-of-range
        // access.
        return done.value(0).value(0).toBool();
    }
};

TEST_F(HttpClientTest, ContentLengthChunkedAndCloseDelimitedBodiesAreRead)
{
    QByteArray body;
    // The repeating alphabet makes a lost, doubled or misplaced piece show in the comparison. In
    // the chunked reply the 3000 bytes travel as 428 chunks of 7 bytes and a last one of 4.
    for (int i = 0; i < 3000; ++i)
        body += char('a' + i % 26);
    m_server.reply("/length", 200, body);
    m_server.reply("/chunked", 200, body, {}, true);
    // Neither a length nor a chunked coding is announced here, so only the end of the connection
    // tells the client that the body is complete.
    m_server.on("/close", [&](QTcpSocket *pSocket, const RecordedRequest &) {
        pSocket->write("HTTP/1.1 200 OK\r\n\r\n" + body);
        pSocket->disconnectFromHost();
    });
    for (const char *pszPath : {"/length", "/chunked", "/close"})
    {
        QIHttp http;
        QSignalSpy progress(&http, &QIHttp::dataReadProgress);
        EXPECT_FALSE(fetch(http, pszPath)) << pszPath;
        EXPECT_EQ(http.errorCode(), 0) << pszPath;
        EXPECT_EQ(http.readAll(), body) << pszPath;
        ASSERT_FALSE(progress.isEmpty()) << pszPath;
        // The last progress value counts body bytes alone: 3000 for each transfer, without the
        // chunk size lines or the header.
        EXPECT_EQ(progress.last().value(0).toInt(), body.size()) << pszPath;
    }
    /* Into a device, as the downloads take it. */
    QIHttp http;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(fetch(http, "/chunked", &buffer));
    EXPECT_EQ(buffer.data(), body);
    // What went to the device is not kept in memory as well.
    EXPECT_TRUE(http.readAll().isEmpty());

    /* The request: the complete URL as its target, HTTP/1.1, the host with its port. */
    const RecordedRequest request = m_server.requests.last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, m_server.url("/chunked").toLatin1());
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + QByteArray::number(m_server.port()));
    EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
}

TEST_F(HttpClientTest, NotFoundAndRedirectsAreTheClientsOwnErrors)
{
    m_server.reply("/gone", 404, "no such page");
    m_server.redirect("/moved", "/elsewhere", 301);
    m_server.redirect("/found", "http://x.test/there", 302);
    m_server.reply("/error", 500, "broken");
    struct Row
    {
        const char *pszPath;
        bool fError;
        int iCode;
        int iStatus;
        QString strText;
    };
    // A 500 is not an error of the client: allIsDone reports success and the code stays 0, so a
    // caller has to look at statusCode. The redirects are errors with an empty text, and 301 and
    // 302 have codes of their own.
    for (const Row &row : {Row{"/gone", true, 11, 404, "Could not locate the file on the server (response: 404)"},
                           Row{"/moved", true, 12, 301, ""},
                           Row{"/found", true, 13, 302, ""},
                           Row{"/error", false, 0, 500, "Unknown error"}})
    {
        QIHttp http;
        EXPECT_EQ(fetch(http, row.pszPath), row.fError) << row.pszPath;
        EXPECT_EQ(http.errorCode(), row.iCode) << row.pszPath;
        EXPECT_EQ(http.statusCode(), row.iStatus) << row.pszPath;
        EXPECT_EQ(http.errorString(), row.strText) << row.pszPath;
    }
    QIHttp http;
    fetch(http, "/found");
    // The header stays readable after the failure, so a caller can follow the redirect itself. The
    // server sends the field as "Location" and it is found under the lower-case name.
    EXPECT_EQ(http.lastResponse().value("location"), "http://x.test/there");
}

TEST_F(HttpClientTest, AStalledAnswerTimesOutAndASlowOneIsNeverCut)
{
    /* The header, then nothing: the window ends the request. */
    m_server.on("/stall", [](QTcpSocket *pSocket, const RecordedRequest &) {
        // The header promises 100 bytes, three follow and the socket stays open, so neither the
        // length nor a close can end the request.
        LoopbackServer::respondHeader(pSocket, 200, 100);
        pSocket->write("abc");
    });
    // The interval is static and so holds for clients created later too; the fixture's TearDown
    // sets it back to 20000.
    QIHttp::setTimeoutIntervalForTests(300);
    {
        QIHttp http;
        EXPECT_TRUE(fetch(http, "/stall"));
        EXPECT_EQ(http.errorCode(), QIHttp::TimeoutError);
        EXPECT_EQ(http.errorString(), "Connection timed out");
    }

    /* A byte every 20 ms, for longer than the window once it is much longer than that. */
    QIHttp::setTimeoutIntervalForTests(15000);
    m_server.on("/slow", [](QTcpSocket *pSocket, const RecordedRequest &) {
        LoopbackServer::respondHeader(pSocket, 200, 40);
        // The timer is a child of the socket, which serve() deletes once it is disconnected, so no
        // tick can reach a deleted socket.
        auto *pTimer = new QTimer(pSocket);
        QObject::connect(pTimer, &QTimer::timeout, pSocket, [pSocket, pTimer, c = 0]() mutable {
            pSocket->write("x");
            // The fortieth byte completes the announced length. The timer stops first, so that
            // nothing is written to a closing socket.
            if (++c == 40)
            {
                pTimer->stop();
                pSocket->disconnectFromHost();
            }
        });
        pTimer->start(20);
    });
    QIHttp http;
    EXPECT_FALSE(fetch(http, "/slow"));
    EXPECT_EQ(http.errorCode(), 0);
    EXPECT_EQ(http.readAll(), QByteArray(40, 'x'));
}

TEST_F(HttpClientTest, AnAnswerKeptInMemoryEndsAtItsLimit)
{
    /* The header, then the same piece again and again for as long as the client listens. */
    const auto endless = [](const QByteArray &head, char ch) {
        // The head and the character are copied into the handler, because it runs long after this
        // call has returned.
        return [head, ch](QTcpSocket *pSocket, const RecordedRequest &) {
            pSocket->write(head);
            auto *pTimer = new QTimer(pSocket);
            QObject::connect(pTimer, &QTimer::timeout, pSocket, [pSocket, ch] {
                // At most about 1 MiB is left waiting in the socket. Without this check a client
                // that reads slowly would let the server's memory grow with each tick.
                if (pSocket->bytesToWrite() < 1024 * 1024)
                    pSocket->write(QByteArray(16 * 1024, ch));
            });
            pTimer->start(1);
        };
    };
    m_server.on("/close", endless("HTTP/1.1 200 OK\r\n\r\n", 'x'));
    // One chunk of 0x7fffffff (2147483647) bytes is announced and never finished, so the limit has
    // to act inside a chunk and not only at its end.
    m_server.on("/chunk", endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n", 'x'));
    // The size line is an endless row of digits without a line end. No body byte is ever reached,
    // hence the header error instead of the length error.
    m_server.on("/size-line", endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", '1'));
    m_server.on("/length", [](QTcpSocket *pSocket, const RecordedRequest &) {
        // 1 GiB is announced and no body byte is sent. The length error can therefore come only
        // from the Content-Length; a client that waited for data would report a time-out.
        LoopbackServer::respondHeader(pSocket, 200, 1024 * 1024 * 1024);
    });
    const QString strTooLong = "The answer is longer than 65536 bytes";
    struct Row
    {
        const char *pszPath;
        int iCode;
        QString strText;
    };
    for (const Row &row : {Row{"/close", QIHttp::UnknownError, strTooLong}, Row{"/chunk", QIHttp::UnknownError, strTooLong},
                           Row{"/length", QIHttp::UnknownError, strTooLong},
                           Row{"/size-line", QIHttp::InvalidResponseHeader, "Invalid HTTP response header"}})
    {
        QIHttp http;
        EXPECT_TRUE(fetch(http, row.pszPath)) << row.pszPath;
        EXPECT_EQ(http.errorCode(), row.iCode) << row.pszPath;
        EXPECT_EQ(http.errorString(), row.strText) << row.pszPath;
        EXPECT_LE(http.readAll().size(), QIHttp::kDefaultMaxBodySize) << row.pszPath;
    }

    /* A limit of the caller's own, up to its last byte; a device takes any length. */
    m_server.reply("/hundred", 200, QByteArray(100, 'h'));
    m_server.reply("/hundred-chunked", 200, QByteArray(100, 'h'), {}, true);
    for (const char *pszPath : {"/hundred", "/hundred-chunked"})
    {
        QIHttp http;
        // The limit is inclusive: 100 bytes pass at 100 and fail at 99. The second fetch uses the
        // same client, so a changed limit must apply to its next request.
        http.setMaxBodySize(100);
        EXPECT_FALSE(fetch(http, pszPath)) << pszPath;
        EXPECT_EQ(http.readAll(), QByteArray(100, 'h')) << pszPath;
        http.setMaxBodySize(99);
        EXPECT_TRUE(fetch(http, pszPath)) << pszPath;
        EXPECT_EQ(http.errorString(), "The answer is longer than 99 bytes") << pszPath;
    }
    // Three times the default limit, so a limit wrongly applied to a device would end this
    // download.
    const QByteArray big(QIHttp::kDefaultMaxBodySize * 3, 'b');
    m_server.reply("/big", 200, big, {}, true);
    QIHttp http;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(fetch(http, "/big", &buffer));
    EXPECT_EQ(buffer.data(), big);
}

TEST_F(HttpClientTest, AClosedPortIsRefusedAndAnAbortAfterTheHeaderIsAborted)
{
    // Listening and closing again yields a port number that was free a moment ago and now has no
    // listener.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 uPort = closed.serverPort();
    closed.close();
    {
        QIHttp http;
        http.setHost("127.0.0.1", uPort);
        QSignalSpy done(&http, &QIHttp::allIsDone);
        http.get(QString("http://127.0.0.1:%1/x").arg(uPort));
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
        EXPECT_TRUE(done.first().first().toBool());
        EXPECT_EQ(http.errorCode(), QIHttp::ConnectionRefused);
        EXPECT_EQ(http.errorString(), "Connection refused");
    }

    /* The header's signal posts the abort: the body is never taken, however short. */
    m_server.reply("/file", 200, "0123456789");
    QIHttp http;
    // A zero timer runs the abort from the event loop, after the code that emitted the signal has
    // returned, and not in the middle of the emission.
    QObject::connect(&http, &QIHttp::responseHeaderReceived, &http,
                     [&] { QTimer::singleShot(0, &http, &QIHttp::abort); });
    EXPECT_TRUE(fetch(http, "/file"));
    EXPECT_EQ(http.errorCode(), QIHttp::Aborted);
    // The parsed header outlives the abort, although the ten bytes it announces are not handed
    // out.
    EXPECT_EQ(http.lastResponse().contentLength(), 10u);
    EXPECT_TRUE(http.readAll().isEmpty());
}

} // namespace
