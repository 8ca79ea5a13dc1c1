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
#include <net/install-downloads.h>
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

// Fills the function tables that managerDialogs() and machineDialogs() return and calls four
// install functions, then hands control to QuillstoneMain, whose result becomes the exit code. No
// dialog is made at this point: an entry does its work when it is called later through its table.
// Everything is therefore in place before QuillstoneMain is entered, and a new dialog has to be
// plugged in ahead of that call.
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
        // The machine arrives as a const reference; the local copy gives createLogViewer an object
        // that is not const.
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
        // On any result but Accepted, strName and strDescription keep what the caller had in them.
        if (dlg.exec() != QDialog::Accepted)
            return false;
        // Only the name is trimmed: "  Snap 1 " comes back as "Snap 1", and a name of blanks alone
        // comes back empty.
        strName = dlg.mLeName->text().trimmed();
        strDescription = dlg.mTeDescription->toPlainText();
        return true;
    };
    return QuillstoneMain(argc, argv, envp);
}
