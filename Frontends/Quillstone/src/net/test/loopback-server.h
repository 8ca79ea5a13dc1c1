// A loopback HTTP server for the network tests: it listens on an ephemeral port of 127.0.0.1,
// records every request it reads and answers each from the handler of its path (scripted
// replies, stalls and slow bodies). With a certificate it speaks TLS.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

struct RecordedRequest
{
    QByteArray method;
    QByteArray target;  ///< as sent: the complete URL
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const char *pszName) const;
    bool hasHeader(const char *pszName) const;
    /** The path of the target, absolute or origin form. */
    QByteArray path() const;
};

class LoopbackServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(QTcpSocket *pSocket, const RecordedRequest &request)>;

    LoopbackServer();
    /** Speaks TLS with that certificate and key. */
    void setTls(const QSslCertificate &cert, const QSslKey &key);

    quint16 port() const { return serverPort(); }
    QString url(const QString &strPath) const;
    /** The handler of a path (the query ignored); unknown paths answer 404. */
    void on(const QByteArray &path, Handler handler) { m_handlers[path] = std::move(handler); }
    /** Answers the path with that status, body and fields, as one piece or in chunks. */
    void reply(const QByteArray &path, int iStatus, const QByteArray &body = QByteArray(),
               const QList<QPair<QByteArray, QByteArray>> &fields = {}, bool fChunked = false);
    void redirect(const QByteArray &path, const QByteArray &location, int iStatus = 302);

    static void respond(QTcpSocket *pSocket, int iStatus, const QByteArray &body,
                        const QList<QPair<QByteArray, QByteArray>> &fields = {}, bool fChunked = false);
    /** The header of a body that follows in pieces (Content-Length when cbLength >= 0). */
    static void respondHeader(QTcpSocket *pSocket, int iStatus, qint64 cbLength);

    QList<RecordedRequest> requests;
    /** The requests of a path, in order. */
    QList<RecordedRequest> requestsOf(const QByteArray &path) const;
    int cClosedByPeer = 0;

protected:
    void incomingConnection(qintptr hSocket) override;

private:
    void serve(QTcpSocket *pSocket);

    QMap<QByteArray, Handler> m_handlers;
    QSslCertificate m_cert;
    QSslKey m_key;
};

/** Polls the event loop until the condition holds or 60 s passed; the condition's last value. */
bool waitFor(const std::function<bool()> &condition, int cMsTimeout = 60000);
