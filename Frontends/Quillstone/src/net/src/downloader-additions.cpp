// The CD image download of the VM window's install action.
#include <net/UIDownloaderAdditions.h>

#include <net/QIHttp.h>
#include <net/UIMiniProcessWidget.h>

#include <messages/QuilProblemReporter.h>
#include <widgets/QIMessageBox.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>

namespace {

// The single live downloader: create() sets it and the destructor clears it, so null means that
// none exists.
UIDownloaderAdditions *g_pAdditions = nullptr;

} // namespace

UIDownloaderAdditions *UIDownloaderAdditions::create()
{
    if (!g_pAdditions)
        g_pAdditions = new UIDownloaderAdditions;
    return g_pAdditions;
}

UIDownloaderAdditions *UIDownloaderAdditions::current()
{
    return g_pAdditions;
}

UIDownloaderAdditions::~UIDownloaderAdditions()
{
    // This runs before QObject emits destroyed(), so current() is already null when the progress
    // widget is closed.
    if (g_pAdditions == this)
        g_pAdditions = nullptr;
}

void UIDownloaderAdditions::setAction(QAction *pAction)
{
    m_pAction = pAction;
    if (m_pAction)
        m_pAction->setEnabled(false);
}

void UIDownloaderAdditions::beginDownload()
{
    acknowledgeStart();
}

// Widget and downloader are tied by signals alone: the cancel signal reaches cancelDownloading(),
// progress flows back, and the end of the downloader closes the widget.
UIMiniProcessWidgetAdditions *UIDownloaderAdditions::createProcessWidget(QWidget *pParent)
{
    auto *pWidget = new UIMiniProcessWidgetAdditions(sourceUrl(), pParent);
    connect(pWidget, &UIMiniProcessWidget::sigCancel, this, &UIDownloaderAdditions::cancelDownloading);
    connect(this, &UIDownloader::sigDownloadProcess, pWidget, &UIMiniProcessWidget::sltProcess);
    connect(this, &QObject::destroyed, pWidget, &QWidget::close);
    return pWidget;
}

bool UIDownloaderAdditions::confirmStart()
{
    // The size comes from the answer to the header request, so http() must still be that request's
    // client here.
    return msgCenter().confirmDownloadAdditions(sourceUrl(), ulong(http()->lastResponse().contentLength()));
}

void UIDownloaderAdditions::showNetworkError(const QString &strReason)
{
    msgCenter().cannotDownloadGuestAdditions(sourceUrl(), strReason);
}

void UIDownloaderAdditions::showSaveError()
{
    msgCenter().message(parentWidget(), QuilProblemReporter::Error,
                        QCoreApplication::translate("UIDownloaderAdditions",
                                                    "<p>Failed to save the downloaded file as <nobr><b>%1</b>.</nobr></p>")
                            .arg(QDir::toNativeSeparators(targetPath()).toHtmlEscaped()),
                        nullptr, QIMessageBox::Ok | QIMessageBox::Default | QIMessageBox::Escape);
}

QString UIDownloaderAdditions::folderCaption() const
{
    return QCoreApplication::translate("UIDownloaderAdditions", "Select folder to save Guest Software image to");
}

void UIDownloaderAdditions::downloadSaved()
{
    // The image is already saved at this point, so declining the mount only leaves out the signal.
    // The QString argument selects the signal over the inherited downloadFinished(bool) slot.
    if (msgCenter().confirmMountAdditions(sourceUrl(), QDir::toNativeSeparators(targetPath())))
        emit downloadFinished(targetPath());
}

void UIDownloaderAdditions::suicide()
{
    // The QPointer is null when the action was deleted during the download, for example together
    // with its window.
    if (m_pAction)
        m_pAction->setEnabled(true);
    // No member may be touched after this line.
    delete this;
}
