// UISettingsDialogGlobal: the global preferences: the settings not tied to one machine, the
// API's system properties and the GUI's own settings, on the pages General, Input, Update,
// Language, Network, Extensions and Proxy. It always edits everything (the offline dialog type)
// and opens on the first page. A save whose system-property call or page failed is reported, and its GUI settings are
// then not stored.
#pragma once

#include <settings/UISettingsDialog.h>

/** The ids of the global pages; 4 is never offered here. */
enum GlobalSettingsPageId : int
{
    GlobalSettingsPageId_General = 0,
    GlobalSettingsPageId_Input = 1,
    GlobalSettingsPageId_Update = 2,
    GlobalSettingsPageId_Language = 3,
    GlobalSettingsPageId_USB = 4,
    GlobalSettingsPageId_Network = 5,
    GlobalSettingsPageId_Extension = 6,
    GlobalSettingsPageId_Proxy = 7,
};

class UISettingsDialogGlobal : public UISettingsDialog
{
    Q_OBJECT

public:
    explicit UISettingsDialogGlobal(QWidget *pParent = nullptr);

protected:
    void retranslateUi() override;
    void loadPages() override;
    void savePages() override;
    QString dialogTitle() const override;

private:
    /** Whether the page of that id is offered (the USB page is not). */
    static bool pageAvailable(int iId);
};

/** Makes the manager's Preferences action open this dialog, and a dropped pack file install. */
void installGlobalSettingsDialog();
