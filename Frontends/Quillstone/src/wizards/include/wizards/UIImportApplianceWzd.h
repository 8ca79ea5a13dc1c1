// UIImportApplianceWzd: imports an appliance as new machines: the file (unless one is given),
// then the suggested settings of its virtual systems; "Import" asks for every licence and
// imports.
#pragma once

#include <widgets/QIWizard.h>

class UIImportApplianceWzd : public QIWizard
{
    Q_OBJECT

public:
    /** With a file name the file is read at once and the wizard starts on the settings page. */
    UIImportApplianceWzd(const QString &strFile, QWidget *pParent);

    /** Whether the settings page holds an appliance; a named file that could not be read leaves
        the wizard invalid, and it is not to be shown. */
    bool isValid() const;

    /** Runs the wizard modally for the manager (empty file: the user picks one). */
    static void run(QWidget *pParent, const QString &strFile);

protected:
    void retranslateUi() override;

private slots:
    void sltCurrentIdChanged(int iId);

private:
    int m_iSettingsPageId = -1;
};
