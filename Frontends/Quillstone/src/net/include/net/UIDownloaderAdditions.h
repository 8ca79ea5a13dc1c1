// UIDownloaderAdditions: the one download of the guest software CD image. It keeps the VM
// window's install action disabled while it lives and, once the checked image is saved, offers
// to mount it (downloadFinished(QString) with the saved file).
#pragma once

#include <net/UIDownloader.h>

#include <QPointer>

class QAction;
class UIMiniProcessWidgetAdditions;

class UIDownloaderAdditions : public UIDownloader
{
    Q_OBJECT

public:
    static UIDownloaderAdditions *create();
    static UIDownloaderAdditions *current();

    /** Keeps the action and disables it at once; it is enabled again when the download ends. */
    void setAction(QAction *pAction);
    void setParentWidget(QWidget *pParent) { m_pParent = pParent; }
    QWidget *parentWidget() const override { return m_pParent; }
    void beginDownload() override;
    UIMiniProcessWidgetAdditions *createProcessWidget(QWidget *pParent);

signals:
    void downloadFinished(const QString &strFile);

protected slots:
    void suicide() override;

protected:
    using UIDownloader::downloadFinished;

private:
    UIDownloaderAdditions() = default;
    ~UIDownloaderAdditions() override;

    bool confirmStart() override;
    void showNetworkError(const QString &strReason) override;
    void showSaveError() override;
    QString folderCaption() const override;
    void downloadSaved() override;

    QPointer<QAction> m_pAction;
    QPointer<QWidget> m_pParent;
};
