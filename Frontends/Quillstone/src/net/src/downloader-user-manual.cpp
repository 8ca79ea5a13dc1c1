// The user manual download of the help menu, from its sources in turn.
#include <net/UIDownloaderUserManual.h>

#include <net/QIHttp.h>
#include <net/UIMiniProcessWidget.h>

#include <messages/QuilProblemReporter.h>

#include <QCoreApplication>
#include <QDir>

namespace {

UIDownloaderUserManual *g_pUserManual = nullptr;

} // namespace

UIDownloaderUserManual *UIDownloaderUserManual::create()
{
    if (!g_pUserManual)
        g_pUserManual = new UIDownloaderUserManual;
    return g_pUserManual;
}

UIDownloaderUserManual *UIDownloaderUserManual::current()
{
    return g_pUserManual;
}

UIDownloaderUserManual::~UIDownloaderUserManual()
{
    if (g_pUserManual == this)
        g_pUserManual = nullptr;
}

void UIDownloaderUserManual::setSourceUrl(const QString &strSource)
{
    // Drops every source queued so far. The URL held by the base class stays as it was until
    // beginDownload() takes the first entry.
    m_sources = QStringList(strSource);
}

void UIDownloaderUserManual::beginDownload()
{
    if (m_sources.isEmpty())
        return;
    // Taking the entry off the list means that it is tried once. The base setter is named
    // explicitly because the override would replace the sources still waiting: with A, B and C
    // queued, the first call uses A and leaves B and C.
    UIDownloader::setSourceUrl(m_sources.takeFirst());
    // Announced before the request starts, so a connected progress widget already knows the source
    // in use.
    emit sigSourceChanged(sourceUrl());
    acknowledgeStart();
}

void UIDownloaderUserManual::acknowledgeFinished(bool fError)
{
    const int iCode = http()->errorCode();
    // A network error with sources left moves on to the next one without a message. An abort, the
    // failure of the last source and a success all go to the base handler.
    if (iCode != QIHttp::NoError && iCode != QIHttp::Aborted && !m_sources.isEmpty())
    {
        // Cuts the failed client's signals to this object, so that nothing it still emits is taken
        // for the next request's answer.
        http()->disconnect(this);
        beginDownload();
        return;
    }
    UIDownloader::acknowledgeFinished(fError);
}

UIMiniProcessWidgetUserManual *UIDownloaderUserManual::createProcessWidget(QWidget *pParent)
{
    auto *pWidget = new UIMiniProcessWidgetUserManual(pParent);
    connect(pWidget, &UIMiniProcessWidget::sigCancel, this, &UIDownloaderUserManual::cancelDownloading);
    // The source can change during the download, so the widget is told by signal instead of at
    // construction.
    connect(this, &UIDownloaderUserManual::sigSourceChanged, pWidget, &UIMiniProcessWidgetUserManual::sltSetSource);
    connect(this, &UIDownloader::sigDownloadProcess, pWidget, &UIMiniProcessWidget::sltProcess);
    connect(this, &QObject::destroyed, pWidget, &QWidget::close);
    return pWidget;
}

bool UIDownloaderUserManual::confirmStart()
{
    return msgCenter().confirmUserManualDownload(sourceUrl(), ulong(http()->lastResponse().contentLength()));
}

void UIDownloaderUserManual::showNetworkError(const QString &strReason)
{
    msgCenter().cannotDownloadUserManual(sourceUrl(), strReason);
}

void UIDownloaderUserManual::showSaveError()
{
    msgCenter().cannotSaveUserManual(sourceUrl(), QDir::toNativeSeparators(targetPath()));
}

QString UIDownloaderUserManual::folderCaption() const
{
    return QCoreApplication::translate("UIDownloaderUserManual", "Select folder to save User Manual to");
}

void UIDownloaderUserManual::downloadSaved()
{
    msgCenter().notifyAboutUserManualSaved(sourceUrl(), QDir::toNativeSeparators(targetPath()));
    emit sigDownloadFinished(targetPath());
}

void UIDownloaderUserManual::suicide()
{
    // The destructor clears the global pointer, so the next create() starts with a new object and
    // an empty source list.
    delete this;
}

void installUserManualDownloader()
{
    msgCenter().setUserManualDownloader(
        {[] { return UIDownloaderUserManual::current() != nullptr; },
         [](const QStringList &sources, const QString &strTarget, QWidget *pParent) -> QObject * {
             // The sources are appended with addSource(), as setSourceUrl() would keep only the
             // last one. Nothing is requested until the returned object is started.
             UIDownloaderUserManual *pDownloader = UIDownloaderUserManual::create();
             for (const QString &strSource : sources)
                 pDownloader->addSource(strSource);
             pDownloader->setTargetPath(strTarget);
             pDownloader->setParentWidget(pParent);
             return pDownloader;
         }});
}
