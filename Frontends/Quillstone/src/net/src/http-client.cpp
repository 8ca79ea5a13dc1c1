// The GUI's HTTP client: one request per connection ("Connection: close"), the answer read as
// it arrives (Content-Length, chunked or up to the end of the connection). The body is taken up
// one event-loop turn after the header was announced, so that a caller that only wanted the
// header (and posts abort() from the header signal) ends the request there.
#include <net/QIHttp.h>

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkProxy>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <limits>

namespace {

std::atomic<int> g_cTimeoutMs{20000};

/** A chunk-size line: 16 hex digits and extensions fit many times over; a longer one is no answer. */
constexpr int kMaxChunkSizeLine = 1024;
/** The response header, and the trailer of a chunked body. */
constexpr int kMaxHeaderSize = 64 * 1024;

int clampedInt(qint64 cb)
{
    return cb > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(cb);
}

} // namespace

QString QHttpHeader::value(const QString &strKey) const
{
    for (const auto &entry : m_values)
        if (entry.first.compare(strKey, Qt::CaseInsensitive) == 0)
            return entry.second;
    return QString();
}

bool QHttpHeader::hasKey(const QString &strKey) const
{
    for (const auto &entry : m_values)
        if (entry.first.compare(strKey, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void QHttpHeader::setValue(const QString &strKey, const QString &strValue)
{
    for (int i = m_values.size() - 1; i >= 0; --i)
        if (m_values.at(i).first.compare(strKey, Qt::CaseInsensitive) == 0)
            m_values.removeAt(i);
    m_values.append({strKey, strValue});
}

void QIHttp::setTimeoutIntervalForTests(int cMs)
{
    g_cTimeoutMs = cMs;
}

int QIHttp::timeoutInterval()
{
    return g_cTimeoutMs;
}

QIHttp::QIHttp(QObject *pParent)
    : QObject(pParent)
    , m_pTimer(new QTimer(this))
{
    m_pTimer->setSingleShot(true);
    m_pTimer->setInterval(g_cTimeoutMs);
    connect(m_pTimer, &QTimer::timeout, this, &QIHttp::timeouted);
    /* Every piece of data starts the window anew. */
    connect(this, &QIHttp::dataReadProgress, m_pTimer, QOverload<>::of(&QTimer::start));
    connect(this, &QIHttp::dataSendProgress, m_pTimer, QOverload<>::of(&QTimer::start));
    connect(this, &QIHttp::done, m_pTimer, &QTimer::stop);
    connect(this, &QIHttp::responseHeaderReceived, this, &QIHttp::processResponseHeader);
    connect(this, &QIHttp::done, this, &QIHttp::processDone);
}

QIHttp::~QIHttp()
{
    dropSocket();
}

void QIHttp::setHost(const QString &strHost, quint16 uPort)
{
    setHost(strHost, ConnectionModeHttp, uPort);
}

void QIHttp::setHost(const QString &strHost, ConnectionMode enmMode, quint16 uPort)
{
    m_strHost = strHost;
    m_enmMode = enmMode;
    m_uPort = uPort ? uPort : (enmMode == ConnectionModeHttps ? 443 : 80);
}

void QIHttp::setProxy(const QString &strHost, int iPort, const QString &strUser, const QString &strPassword)
{
    m_strProxyHost = strHost;
    m_iProxyPort = iPort;
    m_strProxyUser = strUser;
    m_strProxyPassword = strPassword;
}

void QIHttp::request(const QHttpRequestHeader &header)
{
    m_pTimer->start();
    start(header, nullptr);
}

void QIHttp::get(const QString &strPath, QIODevice *pTo)
{
    m_pTimer->start();
    start(QHttpRequestHeader(QStringLiteral("GET"), strPath), pTo);
}

QByteArray QIHttp::readAll()
{
    QByteArray data;
    data.swap(m_body);
    return data;
}

void QIHttp::setMaxBodySize(qint64 cbMax)
{
    m_cbMaxBody = cbMax;
}

QString QIHttp::bodyTooLongText() const
{
    return tr("The answer is longer than %1 bytes").arg(m_cbMaxBody);
}

void QIHttp::start(const QHttpRequestHeader &header, QIODevice *pTo)
{
    dropSocket();
    m_in.clear();
    m_body.clear();
    m_pTo = pTo;
    m_lastResponse = QHttpResponseHeader();
    m_enmError = NoError;
    m_strErrorDetail.clear();
    m_fHeadRequest = header.method().compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
    m_fBodyScheduled = false;
    m_fPeerClosed = false;
    m_cbDone = 0;
    m_iStatusCode = 0;
    m_iErrorCode = 0;

    const bool fTls = m_enmMode == ConnectionModeHttps;
    const bool fViaProxy = !m_strProxyHost.isEmpty();
    QHttpRequestHeader out = header;
    if (!out.hasKey(QStringLiteral("Host")))
    {
        const bool fDefaultPort = m_uPort == (fTls ? 443 : 80);
        out.setValue(QStringLiteral("Host"), fDefaultPort ? m_strHost : QString("%1:%2").arg(m_strHost).arg(m_uPort));
    }
    out.setValue(QStringLiteral("Connection"), QStringLiteral("close"));
    /* Over TLS the proxy only carries the tunnel and is given the credentials there. */
    if (fViaProxy && !fTls && !m_strProxyUser.isEmpty())
        out.setValue(QStringLiteral("Proxy-Authorization"),
                     QStringLiteral("Basic ") + QString::fromLatin1(
                         QString("%1:%2").arg(m_strProxyUser, m_strProxyPassword).toUtf8().toBase64()));
    m_request = QString("%1 %2 HTTP/%3.%4\r\n")
                    .arg(out.method(), out.path())
                    .arg(out.majorVersion())
                    .arg(out.minorVersion())
                    .toUtf8();
    for (const auto &entry : out.values())
        m_request += entry.first.toUtf8() + ": " + entry.second.toUtf8() + "\r\n";
    m_request += "\r\n";

    if (fTls)
    {
        auto *pSsl = new QSslSocket(this);
        m_pSocket = pSsl;
        connect(pSsl, &QSslSocket::encrypted, this, &QIHttp::connected);
        connect(pSsl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError> &errors) {
                    if (!errors.isEmpty())
                        m_strErrorDetail = errors.first().errorString();
                });
        pSsl->setProxy(fViaProxy ? QNetworkProxy(QNetworkProxy::HttpProxy, m_strProxyHost, quint16(m_iProxyPort),
                                                 m_strProxyUser, m_strProxyPassword)
                                 : QNetworkProxy(QNetworkProxy::NoProxy));
    }
    else
    {
        m_pSocket = new QTcpSocket(this);
        m_pSocket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        connect(m_pSocket, &QTcpSocket::connected, this, &QIHttp::connected);
    }
    connect(m_pSocket, &QTcpSocket::readyRead, this, &QIHttp::readMore);
    connect(m_pSocket, &QTcpSocket::errorOccurred, this, &QIHttp::socketError);
    connect(m_pSocket, &QTcpSocket::bytesWritten, this, [this](qint64 cb) {
        if (m_enmState != State::Sending)
            return;
        m_cbDone += cb;
        emit dataSendProgress(clampedInt(m_cbDone), clampedInt(m_request.size()));
        if (m_cbDone >= m_request.size())
        {
            m_cbDone = 0;
            m_enmState = State::ReadingHeader;
        }
    });
    m_enmState = State::Connecting;
    if (fTls)
        static_cast<QSslSocket *>(m_pSocket)->connectToHostEncrypted(m_strHost, m_uPort);
    else if (fViaProxy)
        m_pSocket->connectToHost(m_strProxyHost, quint16(m_iProxyPort));
    else
        m_pSocket->connectToHost(m_strHost, m_uPort);
}

void QIHttp::connected()
{
    if (m_enmState != State::Connecting)
        return;
    m_enmState = State::Sending;
    m_cbDone = 0;
    m_pSocket->write(m_request);
}

void QIHttp::readMore()
{
    if (!m_pSocket)
        return;
    m_in += m_pSocket->readAll();
    if (m_enmState == State::Sending)
        m_enmState = State::ReadingHeader; /* an answer before the request was all written */
    if (m_enmState == State::ReadingHeader)
        parseHeader();
    else if (m_enmState == State::ReadingBody && !m_fBodyScheduled)
        parseBody();
}

void QIHttp::parseHeader()
{
    for (;;)
    {
        const int iEnd = m_in.indexOf("\r\n\r\n");
        if (iEnd < 0)
        {
            if (m_in.size() > kMaxHeaderSize)
                finish(InvalidResponseHeader);
            return;
        }
        const QList<QByteArray> lines = m_in.left(iEnd).split('\n');
        m_in.remove(0, iEnd + 4);
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        bool fOk = false;
        const int iStatus = status.value(1).toInt(&fOk);
        if (status.size() < 2 || !status.first().startsWith("HTTP/1.") || !fOk || iStatus < 100 || iStatus > 999)
        {
            finish(InvalidResponseHeader);
            return;
        }
        QHttpResponseHeader response(iStatus, QString::fromUtf8(lines.first().trimmed().split(' ').mid(2).join(' ')));
        for (int i = 1; i < lines.size(); ++i)
        {
            const QByteArray line = lines.at(i).trimmed();
            const int iColon = line.indexOf(':');
            if (iColon <= 0)
            {
                finish(InvalidResponseHeader);
                return;
            }
            response.addValue(QString::fromLatin1(line.left(iColon).trimmed()),
                              QString::fromUtf8(line.mid(iColon + 1).trimmed()));
        }
        if (iStatus >= 100 && iStatus < 200)
            continue; /* an interim answer: the real one follows */

        m_lastResponse = response;
        m_fChunked = response.value(QStringLiteral("transfer-encoding")).contains(QLatin1String("chunked"),
                                                                                   Qt::CaseInsensitive);
        m_cbExpected = -1;
        if (m_fHeadRequest || iStatus == 204 || iStatus == 304)
            m_cbExpected = 0;
        else if (!m_fChunked && response.hasContentLength())
        {
            bool fLength = false;
            m_cbExpected = response.value(QStringLiteral("content-length")).trimmed().toLongLong(&fLength);
            if (!fLength || m_cbExpected < 0)
            {
                finish(WrongContentLength);
                return;
            }
        }
        if (!m_pTo && m_cbExpected > m_cbMaxBody)
        {
            finish(UnknownError, bodyTooLongText());
            return;
        }
        m_cbChunkLeft = -1;
        m_cbDone = 0;
        m_enmState = State::ReadingBody;
        m_fBodyScheduled = true;
        QPointer<QIHttp> pSelf(this);
        emit responseHeaderReceived(response);
        if (!pSelf || m_enmState != State::ReadingBody)
            return;
        QMetaObject::invokeMethod(this, [this] {
            if (m_enmState != State::ReadingBody || !m_fBodyScheduled)
                return;
            m_fBodyScheduled = false;
            if (m_lastResponse.statusCode() == 401)
                finish(AuthenticationRequiredError);
            else if (m_lastResponse.statusCode() == 407)
                finish(ProxyAuthenticationRequiredError);
            else
                parseBody();
        }, Qt::QueuedConnection);
        return;
    }
}

void QIHttp::deliver(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    if (m_pTo)
    {
        if (m_pTo->write(data) != data.size())
        {
            finish(UnknownError, m_pTo->errorString());
            return;
        }
    }
    else if (m_body.size() + qint64(data.size()) > m_cbMaxBody)
    {
        finish(UnknownError, bodyTooLongText());
        return;
    }
    else
        m_body += data;
    m_cbDone += data.size();
    emit dataReadProgress(clampedInt(m_cbDone), clampedInt(m_cbExpected > 0 ? m_cbExpected : 0));
}

void QIHttp::parseBody()
{
    QPointer<QIHttp> pSelf(this);
    if (!m_fChunked)
    {
        QByteArray piece;
        if (m_cbExpected >= 0)
        {
            piece = m_in.left(int(qMin<qint64>(m_cbExpected - m_cbDone, m_in.size())));
            m_in.remove(0, piece.size());
        }
        else
            piece.swap(m_in);
        deliver(piece);
        if (!pSelf || m_enmState != State::ReadingBody)
            return;
        if (m_cbExpected >= 0 && m_cbDone >= m_cbExpected)
            bodyComplete();
        else if (peerClosed())
            m_cbExpected < 0 ? bodyComplete() : finish(WrongContentLength);
        return;
    }
    for (;;)
    {
        if (m_cbChunkLeft < 0)
        {
            const int iEol = m_in.indexOf("\r\n");
            if (iEol > kMaxChunkSizeLine || (iEol < 0 && m_in.size() > kMaxChunkSizeLine))
            {
                finish(InvalidResponseHeader);
                return;
            }
            if (iEol < 0)
                break;
            bool fOk = false;
            const qint64 cbChunk = m_in.left(iEol).split(';').first().trimmed().toLongLong(&fOk, 16);
            if (!fOk || cbChunk < 0)
            {
                finish(InvalidResponseHeader);
                return;
            }
            m_in.remove(0, iEol + 2);
            if (cbChunk == 0)
            {
                /* The trailer ends with an empty line; nothing of it is kept. */
                if (!m_in.contains("\r\n"))
                {
                    m_cbChunkLeft = -2;
                    break;
                }
                bodyComplete();
                return;
            }
            m_cbChunkLeft = cbChunk;
        }
        if (m_cbChunkLeft == -2)
        {
            if (m_in.contains("\r\n"))
                bodyComplete();
            else if (m_in.size() > kMaxHeaderSize)
                finish(InvalidResponseHeader);
            return;
        }
        const QByteArray piece = m_in.left(int(qMin<qint64>(m_cbChunkLeft, m_in.size())));
        m_in.remove(0, piece.size());
        m_cbChunkLeft -= piece.size();
        deliver(piece);
        if (!pSelf || m_enmState != State::ReadingBody)
            return;
        if (m_cbChunkLeft > 0)
            break;
        if (m_in.size() < 2)
        {
            m_cbChunkLeft = 0;
            break;
        }
        m_in.remove(0, 2); /* the chunk's line end */
        m_cbChunkLeft = -1;
    }
    if (m_cbChunkLeft == 0 && m_in.size() >= 2)
    {
        m_in.remove(0, 2);
        m_cbChunkLeft = -1;
        parseBody();
        return;
    }
    if (peerClosed())
        finish(UnexpectedClose);
}

bool QIHttp::peerClosed() const
{
    return m_fPeerClosed || !m_pSocket || m_pSocket->state() == QAbstractSocket::UnconnectedState;
}

void QIHttp::bodyComplete()
{
    finish(NoError);
}

void QIHttp::socketError()
{
    if (!m_pSocket || m_enmState == State::Idle || m_enmState == State::Finished)
        return;
    const QAbstractSocket::SocketError enmError = m_pSocket->error();
    if (enmError == QAbstractSocket::RemoteHostClosedError)
    {
        m_fPeerClosed = true;
        m_in += m_pSocket->readAll();
        if (m_enmState == State::ReadingBody)
        {
            /* A body up to the end of the connection is complete now; the others say so themselves. */
            if (!m_fBodyScheduled)
                parseBody();
            return;
        }
        if (m_enmState == State::ReadingHeader || m_enmState == State::Sending)
        {
            parseHeader();
            if (m_enmState == State::ReadingHeader || m_enmState == State::Sending)
                finish(UnexpectedClose);
            return;
        }
        finish(UnexpectedClose);
        return;
    }
    switch (enmError)
    {
        case QAbstractSocket::HostNotFoundError:
            finish(HostNotFound);
            break;
        case QAbstractSocket::ConnectionRefusedError:
            finish(ConnectionRefused);
            break;
        case QAbstractSocket::ProxyAuthenticationRequiredError:
            finish(ProxyAuthenticationRequiredError);
            break;
        default:
            finish(UnknownError, m_strErrorDetail.isEmpty() ? m_pSocket->errorString() : m_strErrorDetail);
            break;
    }
}

void QIHttp::finish(Error enmError, const QString &strDetail)
{
    if (m_enmState == State::Idle || m_enmState == State::Finished)
        return;
    m_enmState = State::Finished;
    m_enmError = enmError;
    if (!strDetail.isEmpty())
        m_strErrorDetail = strDetail;
    dropSocket();
    emit done(enmError != NoError);
}

void QIHttp::dropSocket()
{
    if (!m_pSocket)
        return;
    QTcpSocket *pSocket = m_pSocket;
    m_pSocket = nullptr;
    pSocket->disconnect(this);
    pSocket->abort();
    pSocket->deleteLater();
}

void QIHttp::abort()
{
    finish(Aborted);
}

QString QIHttp::transportErrorString() const
{
    switch (m_enmError)
    {
        case NoError:
            return tr("Unknown error");
        case UnknownError:
            return m_strErrorDetail.isEmpty() ? tr("Unknown error") : m_strErrorDetail;
        case HostNotFound:
            return tr("Host %1 not found").arg(m_strProxyHost.isEmpty() ? m_strHost : m_strProxyHost);
        case ConnectionRefused:
            return tr("Connection refused");
        case UnexpectedClose:
            return tr("Connection closed unexpectedly");
        case InvalidResponseHeader:
            return tr("Invalid HTTP response header");
        case WrongContentLength:
            return tr("Wrong content length");
        case Aborted:
            return tr("Request aborted");
        case AuthenticationRequiredError:
            return tr("Authentication required");
        case ProxyAuthenticationRequiredError:
            return tr("Proxy authentication required");
        default:
            return tr("Unknown error");
    }
}

void QIHttp::timeouted()
{
    m_iErrorCode = TimeoutError;
    QTimer::singleShot(0, this, &QIHttp::abort);
}

void QIHttp::processResponseHeader(const QHttpResponseHeader &aResponse)
{
    m_iStatusCode = aResponse.statusCode();
    switch (m_iStatusCode)
    {
        case 301:
            m_iErrorCode = MovedPermanentlyError;
            QTimer::singleShot(0, this, &QIHttp::abort);
            break;
        case 302:
            m_iErrorCode = MovedTemporarilyError;
            QTimer::singleShot(0, this, &QIHttp::abort);
            break;
        case 404:
            m_iErrorCode = PageNotFoundError;
            QTimer::singleShot(0, this, &QIHttp::abort);
            break;
        default:
            m_iErrorCode = m_enmError;
            break;
    }
}

void QIHttp::processDone(bool aError)
{
    if (m_iErrorCode == NoError)
        m_iErrorCode = m_enmError;
    emit allIsDone(aError);
}

QString QIHttp::errorString() const
{
    switch (m_iErrorCode)
    {
        case TimeoutError:
            return tr("Connection timed out");
        case PageNotFoundError:
            return tr("Could not locate the file on the server (response: %1)").arg(m_iStatusCode);
        case MovedPermanentlyError:
        case MovedTemporarilyError:
            return QString();
        default:
            return transportErrorString();
    }
}
