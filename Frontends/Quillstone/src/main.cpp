// The program Quillstone: the manager of virtual machines or, with "--startvm", the window of
// one running machine. The entry's work lives with the global object (src/globals), where the
// tests run it too; the dialogs the manager opens are plugged in here.
#include <globals/program-entry.h>

#include <settings/global/UISettingsDialogGlobal.h>

int main(int argc, char **argv, char **envp)
{
    installGlobalSettingsDialog();
    return QuillstoneMain(argc, argv, envp);
}
