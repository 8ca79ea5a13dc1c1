// QIHttp: the GUI's HTTP/1.1 client, one request at a time over one connection, with a time-out
// that every piece of data restarts and a few errors of its own for the answers the callers
// treat apart (not found, moved). The request target is the complete URL; a proxy is spoken
// to directly in that form, with Basic credentials when it is given a user.
//
// An "https" host is spoken to over TLS with the system's trusted certificates and host-name
// checks; "http" in the clear. The answer's body is kept for readAll(), or written to an
// output device as it arrives.
#pragma once

#include <net/QHttpHeader.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

class QIODevice;
class QTcpSocket;
class QTimer;

class QIHttp : public QObject
{
    Q_OBJECT

public:
    enum ConnectionMode
    {
        ConnectionModeHttp = 0,
        ConnectionModeHttps = 1,
    };

    /** The errors of a request: 0 to 9 of the transport and the protocol, 10 to 13 the client's own. */
    enum Error
    {
        NoError = 0,
        UnknownError = 1,
        HostNotFound = 2,
        ConnectionRefused = 3,
        UnexpectedClose = 4,
        InvalidResponseHeader = 5,
        WrongContentLength = 6,
        Aborted = 7,
        AuthenticationRequiredError = 8,
        ProxyAuthenticationRequiredError = 9,
        TimeoutError = 10,
        PageNotFoundError = 11,
        MovedPermanentlyError = 12,
        MovedTemporarilyError = 13,
    };

    explicit QIHttp(QObject *pParent = nullptr);
    ~QIHttp() override;

    /** The host of the next requests; port 0 is the mode's default (80 or 443). */
    void setHost(const QString &strHost, quint16 uPort = 80);
    void setHost(const QString &strHost, ConnectionMode enmMode, quint16 uPort = 0);
    /** An HTTP proxy for the next requests; an empty host speaks to the server itself. */
    void setProxy(const QString &strHost, int iPort, const QString &strUser = QString(),
                  const QString &strPassword = QString());

    /** Sends the header without a body; the time-out runs. */
    void request(const QHttpRequestHeader &header);
    /** Sends a GET of the path (the complete URL); the body goes to pTo when given, else stays for readAll(). */
    void get(const QString &strPath, QIODevice *pTo = nullptr);

    /** The default of setMaxBodySize: a short answer of a service, a checksum list. */
    static constexpr qint64 kDefaultMaxBodySize = 64 * 1024;
    /**
     * The most a body kept for readAll() may hold: a longer answer ends the request with
     * UnknownError (a body written to an output device has no such limit).
     */
    void setMaxBodySize(qint64 cbMax);

    /** The body read so far, taken out of the client. */
    QByteArray readAll();
    qint64 bytesAvailable() const { return m_body.size(); }
    QHttpResponseHeader lastResponse() const { return m_lastResponse; }
    /** The transport's and the protocol's error of the last request (0 to 9). */
    Error error() const { return m_enmError; }
    /** The text of error(). */
    QString transportErrorString() const;

    /** The error of the last request, the client's own included. */
    int errorCode() const { return m_iErrorCode; }
    /** The text of errorCode(): empty for the two redirects. */
    QString errorString() const;
    int statusCode() const { return m_iStatusCode; }

    /** The time-out of every client made afterwards (20,000 ms); for tests. */
    static void setTimeoutIntervalForTests(int cMs);
    static int timeoutInterval();

signals:
    void responseHeaderReceived(const QHttpResponseHeader &resp);
    void dataReadProgress(int iDone, int iTotal);
    void dataSendProgress(int iDone, int iTotal);
    void done(bool fError);
    /** The request has ended; fError as done() reported it. */
    void allIsDone(bool aError);

public slots:
    /** Ends the request in progress as aborted; nothing happens without one. */
    void abort();

private slots:
    void timeouted();
    void processResponseHeader(const QHttpResponseHeader &aResponse);
    void processDone(bool aError);

private:
    enum class State { Idle, Connecting, Sending, ReadingHeader, ReadingBody, Finished };

    void start(const QHttpRequestHeader &header, QIODevice *pTo);
    void connected();
    void readMore();
    void parseHeader();
    void parseBody();
    void deliver(const QByteArray &data);
    void bodyComplete();
    bool peerClosed() const;
    void socketError();
    void finish(Error enmError, const QString &strDetail = QString());
    void dropSocket();
    QString bodyTooLongText() const;

    QString m_strHost;
    quint16 m_uPort = 80;
    ConnectionMode m_enmMode = ConnectionModeHttp;
    QString m_strProxyHost;
    int m_iProxyPort = 0;
    QString m_strProxyUser;
    QString m_strProxyPassword;

    QTcpSocket *m_pSocket = nullptr;
    QByteArray m_request;
    QByteArray m_in;
    QByteArray m_body;
    QPointer<QIODevice> m_pTo;
    State m_enmState = State::Idle;
    bool m_fHeadRequest = false;
    bool m_fBodyScheduled = false;
    bool m_fPeerClosed = false;
    bool m_fChunked = false;
    qint64 m_cbExpected = -1; ///< the Content-Length, -1: to the end of the connection
    qint64 m_cbChunkLeft = -1;
    qint64 m_cbDone = 0;
    qint64 m_cbMaxBody = kDefaultMaxBodySize;
    QHttpResponseHeader m_lastResponse;
    Error m_enmError = NoError;
    QString m_strErrorDetail;

    QTimer *m_pTimer = nullptr;
    int m_iStatusCode = 0;
    int m_iErrorCode = 0;
};
