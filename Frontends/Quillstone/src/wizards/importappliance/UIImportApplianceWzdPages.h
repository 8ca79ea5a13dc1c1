// The pages of the appliance import wizard and the licence viewer its Import shows for every
// virtual system that carries a licence.
#pragma once

#include <appliance/QuilApplianceEditorWgt.h>
#include <widgets/QIDialog.h>
#include <widgets/QIWizardPage.h>

class QDialogButtonBox;
class QILabel;
class QLabel;
class QPushButton;
class QTextEdit;
class QuilEmptyFileSelector;

class UIImportApplianceWzdPage1 : public QIWizardPage
{
    Q_OBJECT

public:
    UIImportApplianceWzdPage1();

protected:
    void retranslateUi() override;
    void initializePage() override { retranslateUi(); }
    bool validatePage() override;
    bool isComplete() const override;

private:
    QILabel *m_pPage1Text1;
    QuilEmptyFileSelector *m_pFileSelector;
    /** Set whenever the selector's path changes; cleared by a successful read. */
    bool m_fModified = false;
};

class UIImportApplianceWzdPage2 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(ImportAppliancePointer applianceWidget READ applianceWidget)

public:
    UIImportApplianceWzdPage2();

    ImportAppliancePointer applianceWidget() const { return m_pSettingsCnt; }

protected:
    void retranslateUi() override;
    bool validatePage() override;

private:
    bool importAppliance();

    QILabel *m_pPage2Text1;
    QuilImportApplianceWgt *m_pSettingsCnt;
};

class UIImportLicenseViewer : public QIDialog
{
    Q_OBJECT

public:
    explicit UIImportLicenseViewer(QWidget *pParent = nullptr);

    void setContents(const QString &strName, const QString &strText);

protected:
    void retranslateUi();
    void changeEvent(QEvent *pEvent) override;

private slots:
    void sltPrint();
    void sltSave();

private:
    QString m_strName;
    QLabel *m_pCaption;
    QTextEdit *m_pLicenseText;
    QDialogButtonBox *m_pButtonBox;
    QPushButton *m_pPrintButton;
    QPushButton *m_pSaveButton;
    QString m_strText;
};
