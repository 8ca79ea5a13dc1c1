/*
 * Accepts loopback connections, reads one request from each and passes it to the handler
 * registered for its path. A new connection goes through incomingConnection, which picks a plain
 * or a TLS socket, to serve, which gathers bytes until header and body are complete. The request
 * is then recorded and answered, with a 404 if its path has no handler. All of it runs on the
 * event loop of the test's own thread, so a test has to keep that loop turning, which waitFor
 * does.
 */
#include "loopback-server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QUrl>

// The first field of that name wins, whatever its case. An absent field and an empty one both give
// an empty array; hasHeader tells them apart.
QByteArray RecordedRequest::header(const char *pszName) const
{
    for (const auto &field : headers)
        if (field.first.compare(pszName, Qt::CaseInsensitive) == 0)
            return field.second;
    return QByteArray();
}

bool RecordedRequest::hasHeader(const char *pszName) const
{
    for (const auto &field : headers)
        if (field.first.compare(pszName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray RecordedRequest::path() const
{
    return QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1();
}

LoopbackServer::LoopbackServer()
{
    // Port 0 lets the system choose a free one, so servers of tests running side by side do not
    // collide.
    listen(QHostAddress::LocalHost, 0);
}

// Call this before url() is used and before a client connects: the certificate decides both the
// scheme and the kind of socket.
void LoopbackServer::setTls(const QSslCertificate &cert, const QSslKey &key)
{
    m_cert = cert;
    m_key = key;
}

QString LoopbackServer::url(const QString &strPath) const
{
    return QString("%1://127.0.0.1:%2%3").arg(m_cert.isNull() ? "http" : "https").arg(port()).arg(strPath);
}

void LoopbackServer::reply(const QByteArray &path, int iStatus, const QByteArray &body,
                           const QList<QPair<QByteArray, QByteArray>> &fields, bool fChunked)
{
    // Everything is captured by value, since the handler runs after the caller's arguments are
    // gone and may run several times.
    on(path, [=](QTcpSocket *pSocket, const RecordedRequest &) { respond(pSocket, iStatus, body, fields, fChunked); });
}

void LoopbackServer::redirect(const QByteArray &path, const QByteArray &location, int iStatus)
{
    reply(path, iStatus, "moved", {{"Location", location}});
}

void LoopbackServer::respondHeader(QTcpSocket *pSocket, int iStatus, qint64 cbLength)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(iStatus) + " Scripted\r\nConnection: close\r\n";
    // With a negative length the field is left out, and the body then lasts until the connection
    // closes.
    if (cbLength >= 0)
        out += "Content-Length: " + QByteArray::number(cbLength) + "\r\n";
    out += "\r\n";
    pSocket->write(out);
}

void LoopbackServer::respond(QTcpSocket *pSocket, int iStatus, const QByteArray &body,
                             const QList<QPair<QByteArray, QByteArray>> &fields, bool fChunked)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(iStatus) + " Scripted\r\nConnection: close\r\n";
    for (const auto &field : fields)
        out += field.first + ": " + field.second + "\r\n";
    if (fChunked)
    {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // Small chunks make the client join many pieces: a body of 10 bytes goes out as sizes 7
        // and 3. An empty body has only the closing zero chunk.
        for (int i = 0; i < body.size(); i += 7)
        {
            const QByteArray piece = body.mid(i, 7);
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        out += "0\r\n\r\n";
    }
    else
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    pSocket->write(out);
    // Qt sends the bytes still waiting before it closes the socket.
    pSocket->disconnectFromHost();
}

QList<RecordedRequest> LoopbackServer::requestsOf(const QByteArray &path) const
{
    QList<RecordedRequest> list;
    for (const RecordedRequest &request : requests)
        if (request.path() == path)
            list << request;
    return list;
}

void LoopbackServer::incomingConnection(qintptr hSocket)
{
    if (m_cert.isNull())
    {
        auto *pSocket = new QTcpSocket(this);
        pSocket->setSocketDescriptor(hSocket);
        serve(pSocket);
        return;
    }
    auto *pSocket = new QSslSocket(this);
    pSocket->setSocketDescriptor(hSocket);
    pSocket->setLocalCertificate(m_cert);
    pSocket->setPrivateKey(m_key);
    serve(pSocket);
    // The handshake starts after certificate, key and signal handlers are in place. readyRead
    // brings decrypted data, so a client that rejects the certificate leaves no recorded request.
    pSocket->startServerEncryption();
}

void LoopbackServer::serve(QTcpSocket *pSocket)
{
    // Buffer and flag belong to one connection. They are shared pointers because the lambdas use
    // them after this method has returned.
    auto pBuffer = std::make_shared<QByteArray>();
    auto pDone = std::make_shared<bool>(false);
    connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
    // Counts a connection that ends after its request was recorded; one that ends earlier is left
    // out.
    connect(pSocket, &QTcpSocket::disconnected, this, [this, pDone] {
        if (*pDone)
            ++cClosedByPeer;
    });
    connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket, pBuffer, pDone] {
        *pBuffer += pSocket->readAll();
        // One request is served per connection; whatever arrives after it is ignored.
        if (*pDone)
            return;
        const int iEnd = pBuffer->indexOf("\r\n\r\n");
        if (iEnd < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = pBuffer->left(iEnd).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        for (int i = 1; i < lines.size(); ++i)
        {
            const QByteArray line = lines.at(i).trimmed();
            const int iColon = line.indexOf(':');
            request.headers.append({line.left(iColon).trimmed(), line.mid(iColon + 1).trimmed()});
        }
        // A missing Content-Length reads as 0. Until header, the 4 bytes of the blank line and the
        // body are all there, the method returns, and the next data parses the header afresh.
        const int cbBody = request.header("Content-Length").toInt();
        if (pBuffer->size() < iEnd + 4 + cbBody)
            return;
        request.body = pBuffer->mid(iEnd + 4);
        *pDone = true;
        // Recorded before the handler is looked up, so requests for unknown paths and stalled ones
        // are listed too.
        requests << request;
        auto it = m_handlers.find(request.path());
        if (it == m_handlers.end())
            respond(pSocket, 404, "not here");
        else
            it.value()(pSocket, request);
    });
}

bool waitFor(const std::function<bool()> &condition, int cMsTimeout)
{
    QDeadlineTimer deadline(cMsTimeout);
    while (!condition())
    {
        // The condition gets a last look, as it may have come true during the final turn of the
        // loop.
        if (deadline.hasExpired())
            return condition();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        // Carries out pending deleteLater calls here, so that a condition waiting for an object to
        // be gone can come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
