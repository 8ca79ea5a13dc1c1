// The help entry points: the product web site, the about window and the user manual, with the
// offer to download the manual when there is no copy of it and a download site of the user's own
// is set (the built-in site publishes none, so without one the user is told so instead).
//
// Linux notes:
// - The user manual is opened with the desktop's handler for its file type instead of the
//   HTML Help control; when that fails nothing is shown, as when the control cannot be loaded.
#include <messages/QuilProblemReporter.h>

#include <messages/product-sites.h>

#include <widgets/QuilAboutDlg.h>

#include <globals/QuilGlobal.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

void QuilProblemReporter::showHelpWebDialog()
{
    QuilGlobal::instance().openURL(QStringLiteral(QUIL_PRODUCT_SITE));
}

void QuilProblemReporter::showHelpAboutDialog()
{
    QuilGlobal &global = QuilGlobal::instance();
    const CQuillstone root = global.quillstone();
    const QString strRevision = QString::number(root.GetRevision());
    const QString strVersion = global.brandingIsActive()
        ? QString("%1 r%2 - %3").arg(root.GetVersion(), strRevision, global.brandingGetKey("Name"))
        : QString("%1 r%2").arg(root.GetVersion(), strRevision);
    // Shown without a modal loop; the window deletes itself when it closes.
    (new QuilAboutDlg(shownMainWindow(), strVersion))->show();
}

QStringList QuilProblemReporter::userManualSources(const QString &strVersion, const QString &strFileName)
{
    const QString strSite = downloadSite();
    return {QString("%1/quillstone/%2/%3").arg(strSite, QString(strVersion).remove("_Nox"), strFileName),
            QString("%1/quillstone/%2").arg(strSite, strFileName)};
}

QString QuilProblemReporter::downloadSite()
{
    const QString strSite = qEnvironmentVariable("QUIL_DOWNLOAD_URL");
    return strSite.isEmpty() ? QStringLiteral(QUIL_DOWNLOAD_SITE) : strSite;
}

void QuilProblemReporter::showHelpHelpDialog()
{
    const QString strManual = QuilGlobal::helpFilePath();
    const QString strFileName = QFileInfo(strManual).fileName();
    const CQuillstone root = QuilGlobal::instance().quillstone();
    const QString strCopy = QFileInfo(QDir(root.GetHomeFolder()), strFileName).absoluteFilePath();

    if (QFileInfo::exists(strManual))
        sltShowUserManual(strManual);
    else if (QFileInfo::exists(strCopy))
        sltShowUserManual(strCopy);
    else if (qEnvironmentVariableIsEmpty("QUIL_DOWNLOAD_URL"))
        cannotShowUserManual(strManual); /* the built-in site has no manual: a download could only fail */
    else if (!(m_userManualDownloader.isRunning && m_userManualDownloader.isRunning())
             && cannotFindUserManual(strManual) && m_userManualDownloader.create)
    {
        QObject *pDownloader = m_userManualDownloader.create(userManualSources(root.GetVersion(), strFileName),
                                                             strCopy, shownMainWindow());
        if (!pDownloader)
            return;
        connect(pDownloader, SIGNAL(sigDownloadFinished(QString)), this, SLOT(sltShowUserManual(QString)));
        emit sigDownloaderUserManualCreated();
        QMetaObject::invokeMethod(pDownloader, "start");
    }
}

void QuilProblemReporter::sltShowUserManual(const QString &strLocation)
{
    // A path, never a URL: the text cannot make the desktop open anything else.
    QDesktopServices::openUrl(QUrl::fromLocalFile(strLocation));
}
