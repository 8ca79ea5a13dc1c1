// The pages of the first-run wizard.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizardPage.h>

class QGroupBox;
class QILabel;
class QIToolButton;
class QTextEdit;
class QuilMediaComboBox;

class UIFirstRunWzdPage1 : public QIWizardPage
{
    Q_OBJECT

public:
    UIFirstRunWzdPage1();
    void setBootHardDisk(bool fBootHardDisk);

protected:
    void initializePage() override;
    void retranslateUi() override;

private:
    // Of each Var1/Var2 pair one label is visible: Var1 when a boot hard disk is attached, Var2
    // when not. The other pages follow the same pattern.
    QILabel *m_pPage1Text1Var1;
    QILabel *m_pPage1Text1Var2;
};

class UIFirstRunWzdPage2 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource)
    Q_PROPERTY(QString id READ id WRITE setId)

public:
    UIFirstRunWzdPage2();
    // Called by the wizard after construction, as the media selector has no machine or type until
    // then.
    void init(const CMachine &machine, bool fBootHardDisk);

    QString source() const { return m_strSource; }
    void setSource(const QString &strSource) { m_strSource = strSource; }
    QString id() const { return m_strId; }
    void setId(const QString &strId) { m_strId = strId; }

protected:
    void initializePage() override;
    bool isComplete() const override;
    void retranslateUi() override;

private slots:
    void sltMediumChanged();
    void sltOpenVirtualMediaManager();

private:
    // Copies of the selector's current text and id, refreshed by sltMediumChanged() and read
    // elsewhere through the fields "source" and "id".
    QString m_strSource;
    QString m_strId;
    QILabel *m_pPage2Text1Var1;
    QILabel *m_pPage2Text1Var2;
    QGroupBox *m_pCntSource;
    QuilMediaComboBox *m_pMediaSelector;
    QIToolButton *m_pSelectMediaButton;
};

class UIFirstRunWzdPage3 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMachine machine READ machine WRITE setMachine)

public:
    UIFirstRunWzdPage3();
    void setBootHardDisk(bool fBootHardDisk);

    CMachine machine() const { return m_machine; }
    void setMachine(const CMachine &machine) { m_machine = machine; }

protected:
    void initializePage() override;
    // QWizardPage's own version would reset the page's registered fields on Back, and the machine
    // is such a field. The empty override keeps it, since the wizard sets it just once.
    void cleanupPage() override {}
    bool validatePage() override;
    void retranslateUi() override;

private:
    // Mounts the chosen medium and reports a failure; false keeps the wizard open.
    bool mountMedium();

    CMachine m_machine;
    QILabel *m_pPage3Text1Var1;
    QILabel *m_pPage3Text1Var2;
    QTextEdit *m_pSummaryText;
    QILabel *m_pPage3Text2Var1;
    QILabel *m_pPage3Text2Var2;
};
