// UISettingsPageMachine: the base of the machine settings pages. They edit the machine of the
// dialog's session and see the console of a running machine, both taken from the carrier
// (UISettingsDataMachine).
#pragma once

#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>

class UISettingsPageMachine : public UISettingsPage
{
    Q_OBJECT

public:
    void unpackFromVariant(const QVariant &data);
    void packToVariant(QVariant &data) const;
    /** Offline, saved or runtime: the pages skip their work in a dialog of the wrong type. */
    bool isDialogTypeValid() const;

protected:
    UISettingsPageMachine();

    /** Notes a failed setter of this save in the carrier; true when the call succeeded. */
    bool checkCall(const COMBaseWithEI &wrapper, const QString &strCall) { return m_failure.check(wrapper, strCall); }

    CMachine m_editedMachine;
    CConsole m_machineConsole;

private:
    UISettingsSaveFailure m_failure;
};
