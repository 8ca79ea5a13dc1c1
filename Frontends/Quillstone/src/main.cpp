// The program Quillstone: the manager of virtual machines or, with "--startvm", the window of
// one running machine. The entry's work lives with the global object (src/globals), where the
// tests run it too; the dialogs the manager opens and the VM window are plugged in here.
#include <globals/program-entry.h>
#include <machinewindow/UIMachine.h>
#include <machinewindow/UIMachineDialogs.h>
#include <manager/QuilVMLogViewer.h>
#include <manager/UIManagerDialogs.h>
#include <manager/desktop/QuilTakeSnapshotDlg.h>
#include <medium/QuilMediaManagerDlg.h>
#include <net/QuilUpdateDlg.h>
#include <net/UIDownloaderAdditions.h>
#include <net/UIDownloaderUserManual.h>
#include <net/UIMiniProcessWidget.h>
#include <vminfo/QuilVMInformationDlg.h>

#include <settings/global/UISettingsDialogGlobal.h>
#include <settings/machine/UISettingsDialogMachine.h>
#include <wizards/UICloneVMWizard.h>
#include <wizards/UIExportApplianceWzd.h>
#include <wizards/UIImportApplianceWzd.h>
#include <wizards/UINewVMWzd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTextEdit>

/** The downloads of the CD image and the user manual, with their progress in the status bars. */
static void installDownloads()
{
    UIMachineDialogs &machine = machineDialogs();
    machine.additionsDownloader = [](QWidget *pParent, const QString &strSource, const QString &strTarget,
                                     QAction *pAction) -> QObject * {
        /* One download of the image at a time; the action is disabled while it lives. */
        if (UIDownloaderAdditions::current())
            return nullptr;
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
    machine.adoptAdditionsDownload = [](QWidget *pWindow) {
        if (UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::current())
            pDownloader->setParentWidget(pWindow);
    };
    const auto userManualProgress = [](QWidget *pParent) -> QWidget * {
        UIDownloaderUserManual *pDownloader = UIDownloaderUserManual::current();
        return pDownloader ? pDownloader->createProcessWidget(pParent) : nullptr;
    };
    machine.userManualProgress = userManualProgress;
    managerDialogs().userManualProgress = userManualProgress;
    installUserManualDownloader();
}

int main(int argc, char **argv, char **envp)
{
    installGlobalSettingsDialog();
    installVMWindow();
    installUpdateDialog();
    installDownloads();
    managerDialogs().machineSettings = &UISettingsDialogMachine::run;
    managerDialogs().newMachine = &UINewVMWzd::run;
    managerDialogs().cloneMachine = &UICloneVMWizard::run;
    managerDialogs().importAppliance = &UIImportApplianceWzd::run;
    managerDialogs().exportAppliance = &UIExportApplianceWzd::run;
    managerDialogs().mediaManager = [](QWidget *pCenter, bool fRefresh) {
        QuilMediaManagerDlg::showModeless(pCenter, fRefresh);
    };
    managerDialogs().logViewer = [](QWidget *pCenter, const CMachine &machine) {
        CMachine shown = machine;
        QuilVMLogViewer::createLogViewer(pCenter, shown);
    };
    machineDialogs().informationDialog = &QuilVMInformationDlg::createInformationDlg;
    machineDialogs().machineSettings = &UISettingsDialogMachine::run;
    machineDialogs().takeSnapshot = [](QWidget *pParent, const CMachine &machine, const QPixmap &icon,
                                       const QString &strProposedName, QString &strName, QString &strDescription) {
        QuilTakeSnapshotDlg dlg(pParent, machine);
        dlg.mLbIcon->setPixmap(icon);
        dlg.mLeName->setText(strProposedName);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        strName = dlg.mLeName->text().trimmed();
        strDescription = dlg.mTeDescription->toPlainText();
        return true;
    };
    return QuillstoneMain(argc, argv, envp);
}
