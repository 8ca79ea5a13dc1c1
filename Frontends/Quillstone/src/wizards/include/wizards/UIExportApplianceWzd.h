// UIExportApplianceWzd: exports registered machines into an appliance: the machines, the target
// file with its format and manifest options, then the appliance's settings; "Export" writes it.
#pragma once

#include <widgets/QIWizard.h>

class UIExportApplianceWzd : public QIWizard
{
    Q_OBJECT

public:
    /** The machine of that name is preselected (empty: none). */
    UIExportApplianceWzd(QWidget *pParent, const QString &strSelectName);

    /** Runs the wizard modally for the manager's export command. */
    static void run(QWidget *pParent, const QString &strSelectName);

protected:
    void retranslateUi() override;

private slots:
    void sltCurrentIdChanged(int iId);

private:
    int m_iSettingsPageId = -1;
};
