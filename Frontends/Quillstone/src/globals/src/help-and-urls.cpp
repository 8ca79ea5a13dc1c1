// Where the help file, the user's documents and the branding file are, opening a URL with the
// desktop's handler while the GUI keeps running, and the daily new-version notifier.
//
// Linux notes:
// - The documents folder is the desktop's ("XDG") documents folder, else "Documents" in the
//   home folder, else the home folder.
// - A text without a URL scheme is opened as a local file.
#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <messages/QuilProblemReporter.h>

#include <rt/path.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

/** The event that carries the outcome of an open request back to the GUI thread. */
constexpr QEvent::Type kServiceEventType = static_cast<QEvent::Type>(1000);

/** One day, the interval of the new-version notifier. */
constexpr int kNewVersionCheckIntervalMs = 86400000;

class ServiceEvent : public QEvent
{
public:
    explicit ServiceEvent(bool fResult) : QEvent(kServiceEventType), m_fResult(fResult) {}
    bool result() const { return m_fResult; }

private:
    bool m_fResult;
};

/** The GUI thread's wait: a nested loop that ends with the request's outcome. */
class ServiceClient : public QEventLoop
{
public:
    bool result() const { return m_fResult; }

protected:
    bool event(QEvent *pEvent) override
    {
        if (pEvent->type() != kServiceEventType)
            return false;
        m_fResult = static_cast<ServiceEvent *>(pEvent)->result();
        pEvent->accept();
        quit();
        return true;
    }

private:
    bool m_fResult = false;
};

/** Asks the desktop to open the URL, which may take a while, away from the GUI thread. */
class ServiceServer : public QThread
{
public:
    ServiceServer(ServiceClient &client, const QString &strUrl) : m_client(client), m_strUrl(strUrl) {}

protected:
    void run() override
    {
        QUrl url(m_strUrl);
        if (url.scheme().isEmpty())
            url = QUrl::fromLocalFile(m_strUrl);
        QCoreApplication::postEvent(&m_client, new ServiceEvent(QDesktopServices::openUrl(url)));
    }

private:
    ServiceClient &m_client;
    const QString &m_strUrl;
};

/** The folder's canonical path, cleaned; empty when it does not exist. */
QString existingCanonicalFolder(const QString &strPath)
{
    QDir const dir(strPath);
    return !strPath.isEmpty() && dir.exists() ? QDir::cleanPath(dir.canonicalPath()) : QString();
}

} // namespace

QString QuilGlobal::helpFilePath()
{
    char szDocs[4100];
    szDocs[0] = '\0';
    RTPathAppDocs(szDocs, sizeof(szDocs)); /* a folder that cannot be told leaves a bare file name */
    QString const strDocs = QString::fromUtf8(szDocs);
    QString const strName = QStringLiteral("Quillstone");
    QString const strSuffix = QStringLiteral("chm");
    QString const strLocalized = QStringLiteral("%1/%2_%3.%4")
                                     .arg(strDocs, strName, QLocale(currentLanguageId()).name(), strSuffix);
    if (QFile::exists(strLocalized))
        return strLocalized;
    return QStringLiteral("%1/%2.%4").arg(strDocs, strName, strSuffix);
}

QString QuilGlobal::documentsPath()
{
    QString strPath = existingCanonicalFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (strPath.isEmpty())
        strPath = existingCanonicalFolder(QDir::homePath() + QLatin1String("/Documents"));
    return strPath.isEmpty() ? QDir::homePath() : strPath;
}

bool QuilGlobal::brandingIsActive(bool fForce)
{
    if (fForce)
        return true;
    if (m_strBrandingConfigFilePath.isEmpty())
        m_strBrandingConfigFilePath =
            QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1String("/custom/custom.ini");
    return QFile::exists(m_strBrandingConfigFilePath);
}

QString QuilGlobal::brandingGetKey(const QString &strKey)
{
    if (!brandingIsActive())
        return QString();
    QSettings const settings(m_strBrandingConfigFilePath, QSettings::IniFormat);
    return settings.value(strKey).toString();
}

bool QuilGlobal::openURL(const QString &aURL)
{
    /* Each call has its own loop and thread: a call made from an event of the wait is fine. */
    ServiceClient client;
    ServiceServer server(client, aURL);
    server.start(QThread::InheritPriority);
    client.exec();
    server.wait();
    if (!client.result())
        msgCenter().cannotOpenURL(aURL);
    return client.result();
}

namespace {

QuilGlobal::UpdateDialogFactory &updateDialogFactory()
{
    static QuilGlobal::UpdateDialogFactory s_factory;
    return s_factory;
}

} // namespace

void QuilGlobal::setUpdateDialogFactory(UpdateDialogFactory factory)
{
    updateDialogFactory() = std::move(factory);
}

void QuilGlobal::showUpdateDialog(bool aForce)
{
    /* Every call arms the next check, a day later. */
    QTimer *pTimer = new QTimer(this);
    pTimer->setSingleShot(true);
    connect(pTimer, &QTimer::timeout, this, &QuilGlobal::perDayNewVersionNotifier);
    connect(pTimer, &QTimer::timeout, pTimer, &QObject::deleteLater);
    pTimer->start(kNewVersionCheckIntervalMs);

    const UpdateDialogFactory &factory = updateDialogFactory();
    if (!factory.create || !factory.isNecessary)
        return;
    if (!aForce && !factory.isNecessary())
        return;
    if (m_pUpdateDlg)
    {
        /* The check's dialog stays hidden: a running check is left alone. */
        if (QWidget *pDialog = qobject_cast<QWidget *>(m_pUpdateDlgWidget.data()); pDialog && !pDialog->isHidden())
        {
            pDialog->setWindowState(pDialog->windowState() & ~Qt::WindowMinimized);
            pDialog->raise();
            pDialog->activateWindow();
        }
        return;
    }
    /* Another GUI process that runs a check vetoes the write. */
    CQuillstone root = quillstone();
    root.SetExtraData(QuilDefs::GUI_UpdateDlgWinID, mainWindowIdText());
    if (!root.succeeded())
        return;
    QWidget *pDialog = factory.create(&m_pUpdateDlg, aForce);
    if (!pDialog)
        return;
    m_pUpdateDlgWidget = pDialog;
    pDialog->setAttribute(Qt::WA_DeleteOnClose);
    QMetaObject::invokeMethod(pDialog, "search");
}
