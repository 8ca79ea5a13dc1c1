// The pages of the new machine wizard. Each publishes its choices as wizard fields of the same
// name as its Qt properties; the summary page reads them all and makes the machine.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizardPage.h>

#include <QStringList>

class QGroupBox;
class QILabel;
class QILineEdit;
class QIToolButton;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTextEdit;
class QVBoxLayout;
class QuilGuestRAMSlider;
class QuilMediaComboBox;
class QuilOSTypeSelectorWidget;

class UINewVMWzdPage1 : public QIWizardPage
{
    Q_OBJECT

public:
    UINewVMWzdPage1();

protected:
    void retranslateUi() override;
    void initializePage() override;

private:
    QILabel *m_pPage1Text1;
};

class UINewVMWzdPage2 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString machineFolder READ machineFolder WRITE setMachineFolder)

public:
    UINewVMWzdPage2();

    QString machineFolder() const { return m_strMachineFolder; }
    void setMachineFolder(const QString &strFolder) { m_strMachineFolder = strFolder; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    /** Only with a name that holds more than blanks. */
    bool isComplete() const override;

private slots:
    void sltNameChanged(const QString &strNewText);
    void sltOsTypeChanged();

private:
    /** Removes the folders the last pass created, deepest first, each only while empty. */
    bool cleanupMachineFolder();
    bool createMachineFolder();

    QString m_strMachineFolder;
    /** The folders mkpath made for m_strMachineFolder, deepest first; nothing else is removed. */
    QStringList m_createdFolders;
    QILabel *m_pPage2Text1;
    QGroupBox *m_pNameEditorCnt;
    QLineEdit *m_pNameEditor;
    QGroupBox *m_pTypeSelectorCnt;
    QuilOSTypeSelectorWidget *m_pTypeSelector;
};

class UINewVMWzdPage3 : public QIWizardPage
{
    Q_OBJECT

public:
    UINewVMWzdPage3();

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

private slots:
    void ramSliderValueChanged(int iValue);
    void ramEditorTextChanged(const QString &strText);
    /** The memory field takes the keyboard while the page is the wizard's current one. */
    void focusRamEditor();

private:
    QILabel *m_pPage3Text1;
    QILabel *m_pPage3Text2;
    QGroupBox *m_pMemoryCnt;
    QuilGuestRAMSlider *m_pRamSlider;
    QILineEdit *m_pRamEditor;
    QLabel *m_pRamUnits;
    QLabel *m_pRamMin;
    QLabel *m_pRamMax;
    /** The guest OS type whose recommended memory the page last proposed. */
    QString m_strProposedTypeId;
};

class UINewVMWzdPage4 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMedium hardDisk READ hardDisk WRITE setHardDisk)
    Q_PROPERTY(QString hardDiskId READ hardDiskId WRITE setHardDiskId)
    Q_PROPERTY(QString hardDiskName READ hardDiskName WRITE setHardDiskName)
    Q_PROPERTY(QString hardDiskLocation READ hardDiskLocation WRITE setHardDiskLocation)

public:
    UINewVMWzdPage4();

    CMedium hardDisk() const { return m_hardDisk; }
    void setHardDisk(const CMedium &hardDisk) { m_hardDisk = hardDisk; }
    QString hardDiskId() const { return m_strHardDiskId; }
    void setHardDiskId(const QString &strId) { m_strHardDiskId = strId; }
    QString hardDiskName() const { return m_strHardDiskName; }
    void setHardDiskName(const QString &strName) { m_strHardDiskName = strName; }
    QString hardDiskLocation() const { return m_strHardDiskLocation; }
    void setHardDiskLocation(const QString &strLocation) { m_strHardDiskLocation = strLocation; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    bool isComplete() const override;

private slots:
    void ensureNewHardDiskDeleted();
    void hardDiskSourceChanged();
    void getWithFileOpenDialog();

private:
    bool getWithNewHardDiskWizard();

    CMedium m_hardDisk;
    QString m_strHardDiskId;
    QString m_strHardDiskName;
    QString m_strHardDiskLocation;
    QILabel *m_pPage4Text1;
    QILabel *m_pPage4Text2;
    QGroupBox *m_pBootHDCnt;
    QRadioButton *m_pDiskCreate;
    QRadioButton *m_pDiskPresent;
    QuilMediaComboBox *m_pDiskSelector;
    QIToolButton *m_pVMMButton;
};

class UINewVMWzdPage5 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(CMachine machine READ machine WRITE setMachine)

public:
    UINewVMWzdPage5();

    CMachine machine() const { return m_machine; }
    void setMachine(const CMachine &machine) { m_machine = machine; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    bool validatePage() override;

private:
    bool constructMachine();
    QString nextControllerName(KStorageBus enmBus);

    CMachine m_machine;
    int m_iIDECount = 0;
    int m_iSATACount = 0;
    int m_iSCSICount = 0;
    int m_iFloppyCount = 0;
    int m_iSASCount = 0;
    QILabel *m_pPage5Text1;
    QTextEdit *m_pSummaryText;
    QILabel *m_pPage5Text2;
};
