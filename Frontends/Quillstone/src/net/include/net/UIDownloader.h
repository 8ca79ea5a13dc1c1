// UIDownloader: the pattern of the GUI's file downloads. A first request takes only the answer's
// header (its size for the user's question, and the redirects on the way); once the user agreed,
// the published "SHA256SUMS" of the file's folder is read, and the file is then streamed into a
// temporary file beside its target, which takes the target's name only when its SHA-256 is the
// published one. The downloader deletes itself (never inside one of its own slots) when it ends.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QHttpResponseHeader;
class QIHttp;
class QWidget;

class UIDownloader : public QObject
{
    Q_OBJECT

public:
    /** Redirects followed in one download at most. */
    static constexpr int kMaxRedirects = 10;
    /** The largest checksum list read. */
    static constexpr int kMaxChecksumListSize = 64 * 1024;

    virtual void setSourceUrl(const QString &strSource) { m_source = QUrl(strSource); }
    virtual QString sourceUrl() const { return m_source.toString(); }
    virtual void setTargetPath(const QString &strTarget) { m_strTarget = strTarget; }
    virtual QString targetPath() const { return m_strTarget; }
    virtual void beginDownload() = 0;

    /** The client of the request under way; null between requests. */
    QIHttp *http() const { return m_pHttp; }

    /** The folder choice after a failed save: a folder, or null when the user cancelled. Tests replace it. */
    using FolderChooser = std::function<QString(const QString &strDir, QWidget *pParent, const QString &strCaption)>;
    static void setFolderChooser(FolderChooser chooser);

signals:
    void sigDownloadProcess(int iDone, int iTotal);

public slots:
    /** The caller's start. */
    void start() { beginDownload(); }

protected slots:
    virtual void acknowledgeStart();
    virtual void acknowledgeProcess(const QHttpResponseHeader &response);
    virtual void acknowledgeFinished(bool fError);
    virtual void checksumStart();
    virtual void checksumFinished(bool fError);
    virtual void downloadStart();
    virtual void downloadProcess(int iDone, int iTotal);
    virtual void downloadFinished(bool fError);
    virtual void cancelDownloading();
    virtual void abortDownload(const QString &strReason);
    virtual void suicide();

protected:
    UIDownloader();
    ~UIDownloader() override;

    virtual bool confirmStart() = 0;
    virtual void showNetworkError(const QString &strReason) = 0;
    /** Tells the user that the target cannot be written; the folder choice follows. */
    virtual void showSaveError() = 0;
    virtual QString folderCaption() const = 0;
    virtual QWidget *parentWidget() const = 0;
    /** The file is in place under its target path and matched its checksum. */
    virtual void downloadSaved() = 0;

    /** The new client of the next request, with the proxy and the source's host. */
    void prepareRequest(const QUrl &url);
    /** The client's "location" after a redirect, resolved against the URL; false (reason given) when it cannot be followed. */
    bool followRedirect(QUrl &url, QString &strReason);
    /** Opens the temporary file of the target, asking for another folder while it cannot be written. */
    bool openTarget();
    bool isBodyPhase() const { return m_enmPhase == Phase::Body; }

    static QString checksumMismatchText();

private:
    enum class Phase { Header, Checksum, Body, Ended };
    class Writer;

    QUrl m_source;
    QString m_strTarget;
    QIHttp *m_pHttp = nullptr;
    Phase m_enmPhase = Phase::Header;
    int m_cRedirects = 0;
    QUrl m_checksumUrl;
    QByteArray m_expectedDigest;
    std::unique_ptr<Writer> m_pWriter;
};
