// The program's downloads, plugged into the VM window, the manager window and the message service.
#include <net/install-downloads.h>

#include <net/UIDownloaderAdditions.h>
#include <net/UIDownloaderUserManual.h>
#include <net/UIMiniProcessWidget.h>

#include <machinewindow/UIMachineDialogs.h>
#include <manager/UIManagerDialogs.h>

// The functions set here capture nothing and look up the current downloader on each call, so they
// stay valid after a download has ended and its object is gone.
void installDownloads()
{
    UIMachineDialogs &machine = machineDialogs();
    machine.additionsDownloader = [](QWidget *pParent, const QString &strSource, const QString &strTarget,
                                     QAction *pAction) -> QObject * {
        /* One download of the image at a time; the action is disabled while it lives. */
        if (UIDownloaderAdditions::current())
            return nullptr;
        // No downloader exists at this point, so create() makes a new one. It is handed back set
        // up but not started, while setAction() already disables the action here.
        UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::create();
        pDownloader->setSourceUrl(strSource);
        pDownloader->setTargetPath(strTarget);
        pDownloader->setAction(pAction);
        pDownloader->setParentWidget(pParent);
        return pDownloader;
    };
    machine.additionsProgress = [](QWidget *pParent) -> QWidget * {
        UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::current();
        return pDownloader ? pDownloader->createProcessWidget(pParent) : nullptr;
    };
    // Gives a live download another window as its parent widget; without a download nothing
    // happens.
    machine.adoptAdditionsDownload = [](QWidget *pWindow) {
        if (UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::current())
            pDownloader->setParentWidget(pWindow);
    };
    // Both windows share this function; each call makes a separate widget, all fed by the same
    // downloader.
    const auto userManualProgress = [](QWidget *pParent) -> QWidget * {
        UIDownloaderUserManual *pDownloader = UIDownloaderUserManual::current();
        return pDownloader ? pDownloader->createProcessWidget(pParent) : nullptr;
    };
    machine.userManualProgress = userManualProgress;
    managerDialogs().userManualProgress = userManualProgress;
    installUserManualDownloader();
}
