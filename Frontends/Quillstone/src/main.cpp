// The program Quillstone: the manager of virtual machines or, with "--startvm", the window of
// one running machine. The entry's work lives with the global object (src/globals), where the
// tests run it too; the dialogs the manager opens and the VM window are plugged in here.
#include <globals/program-entry.h>
#include <machinewindow/UIMachine.h>
#include <manager/UIManagerDialogs.h>
#include <medium/QuilMediaManagerDlg.h>

#include <settings/global/UISettingsDialogGlobal.h>
#include <settings/machine/UISettingsDialogMachine.h>
#include <wizards/UICloneVMWizard.h>
#include <wizards/UIExportApplianceWzd.h>
#include <wizards/UIImportApplianceWzd.h>
#include <wizards/UINewVMWzd.h>

int main(int argc, char **argv, char **envp)
{
    installGlobalSettingsDialog();
    installVMWindow();
    managerDialogs().machineSettings = &UISettingsDialogMachine::run;
    managerDialogs().newMachine = &UINewVMWzd::run;
    managerDialogs().cloneMachine = &UICloneVMWizard::run;
    managerDialogs().importAppliance = &UIImportApplianceWzd::run;
    managerDialogs().exportAppliance = &UIExportApplianceWzd::run;
    managerDialogs().mediaManager = [](QWidget *pCenter, bool fRefresh) {
        QuilMediaManagerDlg::showModeless(pCenter, fRefresh);
    };
    return QuillstoneMain(argc, argv, envp);
}
