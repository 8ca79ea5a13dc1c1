// The pages of the clone machine wizard; each publishes its choices as wizard fields of the
// same names as its Qt properties.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizardPage.h>

// The wizard has one page for the name and the MAC addresses and one for the states to copy, both
// built on a base that finds the wizard they belong to. Choices live in the widgets themselves,
// and the properties read them from there. The last page shown starts the cloning from its
// validatePage().
class QCheckBox;
class QILabel;
class QLineEdit;
class QRadioButton;
class UICloneVMWizard;

class UICloneVMWizardPage : public QIWizardPage
{
    Q_OBJECT

protected:
    UICloneVMWizard *cloneWizard() const;
};

class UICloneVMWizardPage1 : public UICloneVMWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString cloneName READ cloneName WRITE setCloneName)
    Q_PROPERTY(bool reinitMACs READ isReinitMACsChecked)

public:
    explicit UICloneVMWizardPage1(const QString &strOriginalName);

    QString cloneName() const;
    void setCloneName(const QString &strName);
    bool isReinitMACsChecked() const;

protected:
    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    void retranslateUi() override;

private slots:
    void sltNameEditorTextChanged(const QString &strText);

private:
    // Source of the suggested name, and the one name isComplete() refuses.
    QString m_strOriginalName;
    QILabel *m_pLabel;
    QILabel *m_pLabel2;
    QLineEdit *m_pNameEditor;
    QCheckBox *mReinitMACsCheckBox;
};

class UICloneVMWizardPage2 : public UICloneVMWizardPage
{
    Q_OBJECT
    Q_PROPERTY(KCloneMode cloneMode READ cloneMode WRITE setCloneMode)

public:
    explicit UICloneVMWizardPage2(bool fShowChildStates);

    KCloneMode cloneMode() const;
    void setCloneMode(KCloneMode enmCloneMode);

protected:
    void initializePage() override;
    bool validatePage() override;
    void retranslateUi() override;

private:
    // Decides whether the introduction mentions the child states; the constructor hides the
    // matching button by the same value.
    bool m_fShowChildStates;
    QILabel *m_pLabel;
    QRadioButton *m_pMachineRadio;
    QRadioButton *m_pMachineAndChildsRadio;
    QRadioButton *m_pAllRadio;
};
