// The download pattern: header phase, the user's question, the checksum list, the body streamed
// into a temporary file and hashed on the way, and the rename once the digest matched.
#include <net/UIDownloader.h>

#include <net/QIHttp.h>
#include <net/checksum-list.h>
#include <net/server-address.h>

#include <globals/QuilGlobal.h>
#include <widgets/QIFileDialog.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

namespace {

UIDownloader::FolderChooser &folderChooser()
{
    static UIDownloader::FolderChooser s_chooser;
    return s_chooser;
}

} // namespace

/** The temporary file of the target, with the digest of what went into it. */
class UIDownloader::Writer : public QIODevice
{
public:
    explicit Writer(const QString &strTarget) : m_file(strTarget), m_hash(QCryptographicHash::Sha256) {}
    bool openTarget()
    {
        /* Never write the target itself: it is replaced only by a checked file. */
        m_file.setDirectWriteFallback(false);
        return m_file.open(QIODevice::WriteOnly) && open(QIODevice::WriteOnly);
    }
    QByteArray digest() const { return m_hash.result(); }
    bool commit()
    {
        close();
        return m_file.commit();
    }
    void discard()
    {
        close();
        m_file.cancelWriting();
    }
    QString fileErrorString() const { return m_file.errorString(); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *pData, qint64 cb) override
    {
        const qint64 cbWritten = m_file.write(pData, cb);
        if (cbWritten != cb)
        {
            setErrorString(m_file.errorString());
            return -1;
        }
        m_hash.addData(pData, int(cb));
        return cb;
    }

private:
    QSaveFile m_file;
    QCryptographicHash m_hash;
};

UIDownloader::UIDownloader() = default;

UIDownloader::~UIDownloader()
{
    if (m_pWriter)
        m_pWriter->discard();
}

void UIDownloader::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

QString UIDownloader::checksumMismatchText()
{
    return QCoreApplication::translate("UIDownloader", "The downloaded file does not match its published checksum.");
}

void UIDownloader::prepareRequest(const QUrl &url)
{
    /* The previous client may be delivering the signal that brought us here. */
    if (m_pHttp)
    {
        m_pHttp->disconnect(this);
        m_pHttp->deleteLater();
    }
    m_pHttp = new QIHttp(this);
    quilnet::setProxyOf(*m_pHttp);
    quilnet::setHostOf(*m_pHttp, url);
}

bool UIDownloader::followRedirect(QUrl &url, QString &strReason)
{
    if (++m_cRedirects > kMaxRedirects)
    {
        strReason = QCoreApplication::translate("UIDownloader", "The server redirected the download too many times.");
        return false;
    }
    const QUrl next = url.resolved(QUrl(m_pHttp->lastResponse().value(QStringLiteral("location")).trimmed()));
    const QString strScheme = next.scheme();
    const bool fWeb = strScheme == QLatin1String("http") || strScheme == QLatin1String("https");
    if (!next.isValid() || !fWeb || next.host().isEmpty()
        || (url.scheme() == QLatin1String("https") && strScheme != QLatin1String("https")))
    {
        strReason = QCoreApplication::translate("UIDownloader",
                                                "The server redirected the download to an address that is not "
                                                "allowed: %1").arg(next.toString());
        return false;
    }
    url = next;
    return true;
}

void UIDownloader::acknowledgeStart()
{
    m_enmPhase = Phase::Header;
    prepareRequest(m_source);
    connect(m_pHttp, &QIHttp::responseHeaderReceived, this, &UIDownloader::acknowledgeProcess);
    connect(m_pHttp, &QIHttp::allIsDone, this, &UIDownloader::acknowledgeFinished);
    m_pHttp->get(QString::fromLatin1(m_source.toEncoded()));
}

void UIDownloader::acknowledgeProcess(const QHttpResponseHeader &)
{
    /* The header is all this request wants. */
    QTimer::singleShot(0, m_pHttp, &QIHttp::abort);
}

void UIDownloader::acknowledgeFinished(bool)
{
    m_pHttp->disconnect(this);
    switch (m_pHttp->errorCode())
    {
        case QIHttp::NoError:
        case QIHttp::Aborted:
            if (confirmStart())
                QTimer::singleShot(0, this, &UIDownloader::checksumStart);
            else
                QTimer::singleShot(0, this, &UIDownloader::suicide);
            break;
        case QIHttp::MovedPermanentlyError:
        case QIHttp::MovedTemporarilyError:
        {
            QString strReason;
            if (followRedirect(m_source, strReason))
                QTimer::singleShot(0, this, &UIDownloader::acknowledgeStart);
            else
                abortDownload(strReason);
            break;
        }
        default:
            abortDownload(m_pHttp->errorString());
            break;
    }
}

void UIDownloader::checksumStart()
{
    if (m_enmPhase == Phase::Header)
        m_checksumUrl = m_source.resolved(QUrl(QStringLiteral("SHA256SUMS")));
    m_enmPhase = Phase::Checksum;
    prepareRequest(m_checksumUrl);
    m_pHttp->setMaxBodySize(kMaxChecksumListSize);
    connect(m_pHttp, &QIHttp::allIsDone, this, &UIDownloader::checksumFinished);
    m_pHttp->get(QString::fromLatin1(m_checksumUrl.toEncoded()));
}

void UIDownloader::checksumFinished(bool fError)
{
    m_pHttp->disconnect(this);
    const int iCode = m_pHttp->errorCode();
    if (iCode == QIHttp::MovedPermanentlyError || iCode == QIHttp::MovedTemporarilyError)
    {
        QString strReason;
        if (followRedirect(m_checksumUrl, strReason))
            QTimer::singleShot(0, this, &UIDownloader::checksumStart);
        else
            abortDownload(strReason);
        return;
    }
    /* A list that is not there, too long or not answered as found leaves the file unchecked: no download. */
    const QByteArray list = m_pHttp->readAll();
    if (fError && iCode != QIHttp::PageNotFoundError && iCode != QIHttp::Aborted)
    {
        abortDownload(m_pHttp->errorString());
        return;
    }
    const QString strName = QFileInfo(m_source.path()).fileName();
    m_expectedDigest = fError || m_pHttp->statusCode() != 200 || list.size() > kMaxChecksumListSize
                         ? QByteArray()
                         : quilnet::sha256FromList(list, strName);
    if (m_expectedDigest.isEmpty())
    {
        abortDownload(checksumMismatchText());
        return;
    }
    if (openTarget())
        QTimer::singleShot(0, this, &UIDownloader::downloadStart);
}

bool UIDownloader::openTarget()
{
    for (;;)
    {
        auto pWriter = std::make_unique<Writer>(m_strTarget);
        if (pWriter->openTarget())
        {
            m_pWriter = std::move(pWriter);
            return true;
        }
        showSaveError();
        const QString strDir = QFileInfo(m_strTarget).absolutePath();
        const FolderChooser &chooser = folderChooser();
        const QString strFolder = chooser ? chooser(strDir, parentWidget(), folderCaption())
                                          : QIFileDialog::getExistingDirectory(strDir, parentWidget(), folderCaption());
        if (strFolder.isEmpty())
        {
            QTimer::singleShot(0, this, &UIDownloader::suicide);
            return false;
        }
        m_strTarget = QDir(strFolder).absoluteFilePath(QFileInfo(m_strTarget).fileName());
    }
}

void UIDownloader::downloadStart()
{
    m_enmPhase = Phase::Body;
    prepareRequest(m_source);
    connect(m_pHttp, &QIHttp::dataReadProgress, this, &UIDownloader::downloadProcess);
    connect(m_pHttp, &QIHttp::allIsDone, this, &UIDownloader::downloadFinished);
    m_pHttp->get(QString::fromLatin1(m_source.toEncoded()), m_pWriter.get());
}

void UIDownloader::downloadProcess(int iDone, int iTotal)
{
    emit sigDownloadProcess(iDone, iTotal);
}

void UIDownloader::downloadFinished(bool fError)
{
    m_pHttp->disconnect(this);
    m_enmPhase = Phase::Ended;
    if (!fError && m_pHttp->statusCode() / 100 != 2)
        fError = true;
    if (fError)
    {
        m_pWriter->discard();
        m_pWriter.reset();
        if (m_pHttp->errorCode() == QIHttp::Aborted)
            abortDownload(QCoreApplication::translate("UIDownloader", "The download process has been canceled by the user."));
        else if (m_pHttp->errorCode() == QIHttp::NoError)
            abortDownload(checksumMismatchText());
        else
            abortDownload(m_pHttp->errorString());
        return;
    }
    std::unique_ptr<Writer> pWriter = std::move(m_pWriter);
    if (pWriter->digest() != m_expectedDigest)
    {
        pWriter->discard();
        abortDownload(checksumMismatchText());
        return;
    }
    if (!pWriter->commit())
    {
        abortDownload(pWriter->fileErrorString());
        return;
    }
    downloadSaved();
    QTimer::singleShot(0, this, &UIDownloader::suicide);
}

void UIDownloader::cancelDownloading()
{
    /* A running transfer ends as cancelled by the user; before it there is nothing to say. */
    if (m_enmPhase == Phase::Body && m_pHttp)
        m_pHttp->abort();
    else
        QTimer::singleShot(0, this, &UIDownloader::suicide);
}

void UIDownloader::abortDownload(const QString &strReason)
{
    m_enmPhase = Phase::Ended;
    showNetworkError(strReason);
    QTimer::singleShot(0, this, &UIDownloader::suicide);
}

void UIDownloader::suicide()
{
    delete this;
}
