// UIDownloaderUserManual: the one download of the user manual, tried from each of its sources
// in turn (silently, until the last one fails); the checked file is handed on with
// sigDownloadFinished(QString).
#pragma once

#include <net/UIDownloader.h>

#include <QPointer>
#include <QStringList>

class UIMiniProcessWidgetUserManual;

class UIDownloaderUserManual : public UIDownloader
{
    Q_OBJECT

public:
    static UIDownloaderUserManual *create();
    static UIDownloaderUserManual *current();

    /** The sources become this one alone. */
    void setSourceUrl(const QString &strSource) override;
    void addSource(const QString &strSource) { m_sources << strSource; }
    void setParentWidget(QWidget *pParent) { m_pParent = pParent; }
    QWidget *parentWidget() const override { return m_pParent; }
    void beginDownload() override;
    UIMiniProcessWidgetUserManual *createProcessWidget(QWidget *pParent);

signals:
    void sigSourceChanged(const QString &strSource);
    void sigDownloadFinished(const QString &strFile);

protected slots:
    void acknowledgeFinished(bool fError) override;
    void suicide() override;

private:
    UIDownloaderUserManual() = default;
    ~UIDownloaderUserManual() override;

    bool confirmStart() override;
    void showNetworkError(const QString &strReason) override;
    void showSaveError() override;
    QString folderCaption() const override;
    void downloadSaved() override;

    QPointer<QWidget> m_pParent;
    QStringList m_sources;
};

/** Gives the message service's download answer this downloader. */
void installUserManualDownloader();
