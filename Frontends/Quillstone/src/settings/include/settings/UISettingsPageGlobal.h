// UISettingsPageGlobal: the base of the global preferences pages. They edit the API's system
// properties and a copy of the GUI settings, both taken from the carrier (UISettingsDataGlobal).
#pragma once

#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>

class UISettingsPageGlobal : public UISettingsPage
{
    Q_OBJECT

public:
    /** A global page keeps no changes of its own: the dialog saves the settings copy as a whole. */
    bool isChanged() override { return false; }

    void unpackFromVariant(const QVariant &data);
    void packToVariant(QVariant &data) const;

protected:
    UISettingsPageGlobal();

    /** Notes a failed setter of this save in the carrier; true when the call succeeded. */
    bool checkCall(const COMBaseWithEI &wrapper, const QString &strCall) { return m_failure.check(wrapper, strCall); }

    CSystemProperties m_systemProperties;
    QuilGlobalSettings m_guiSettings;

private:
    UISettingsSaveFailure m_failure;
};
