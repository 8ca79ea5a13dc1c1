// The additions installation of the Devices menu: the CD image from the private data folder or
// the program's own "additions" folder, else a registered image of this version, else (when the
// user agrees) a download into the home folder; the session model mounts what was found.
//
// Linux notes:
// - The private data folder and the program folder are both the folder of the program, so an
//   image there wins over the one in its "additions" sub-folder.
#include <machinewindow/UIMachineLogic.h>

#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIMessageBox.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <rt/path.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void UIMachineLogic::sltInstallGuestAdditions()
{
    if (!isMachineWindowsCreated())
        return;

    char szAppPrivPath[4100];
    int const rc = RTPathAppPrivateNoArch(szAppPrivPath, sizeof(szAppPrivPath));
    QString const strSrc1 = RT_SUCCESS(rc) ? QString::fromUtf8(szAppPrivPath) + QStringLiteral("/QuilGuestAdditions.iso")
                                           : QString();
    QString const strSrc2 = QCoreApplication::applicationDirPath() + QStringLiteral("/additions/QuilGuestAdditions.iso");
    for (const QString &strSrc : {strSrc1, strSrc2})
        if (!strSrc.isEmpty() && QFile::exists(strSrc))
        {
            uisession()->sltInstallGuestAdditionsFrom(strSrc);
            return;
        }

    CQuillstone const root = QuilGlobal::instance().quillstone();
    QString const strVersion = root.GetVersion().remove(QStringLiteral("_Nox"));
    QString const strName = QStringLiteral("QuilGuestAdditions_%1.iso").arg(strVersion);
    QByteArray const nameUtf8 = strName.toUtf8();
    for (const CMedium &image : root.GetDVDImages())
    {
        QString const strLocation = image.GetLocation();
        if (RTPathCompare(QFileInfo(strLocation).fileName().toUtf8().constData(), nameUtf8.constData()) == 0)
        {
            uisession()->sltInstallGuestAdditionsFrom(strLocation);
            return;
        }
    }

    if (QuilProblemReporter::instance().cannotFindGuestAdditions(QDir::toNativeSeparators(strSrc1),
                                                                 QDir::toNativeSeparators(strSrc2)) != QIMessageBox::Yes)
        return;

    /* The site's folder for the version, over HTTPS; what is done with the file is the downloader's. */
    QString const strSource = QStringLiteral("%1/quillstone/%2/%3").arg(QuilProblemReporter::downloadSite(), strVersion,
                                                                         strName);
    QString const strTarget = QDir(root.GetHomeFolder()).absoluteFilePath(strName);
    const auto &create = machineDialogs().additionsDownloader;
    UIMachineWindow *pMain = mainMachineWindow();
    QObject *pDownloader = create ? create(pMain ? pMain->machineWindow() : nullptr, strSource, strTarget,
                                           actionsPool()->action(UIActionIndex_PerformInstallGuestTools))
                                  : nullptr;
    if (!pDownloader)
        return;
    connect(pDownloader, SIGNAL(downloadFinished(QString)), uisession(), SLOT(sltInstallGuestAdditionsFrom(QString)));
    emit sigDownloaderAdditionsCreated();
    QMetaObject::invokeMethod(pDownloader, "start");
}
