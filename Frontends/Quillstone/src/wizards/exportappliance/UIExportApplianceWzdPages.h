// The pages of the appliance export wizard; each publishes its values as wizard fields of the
// same names as its Qt properties.
#pragma once

#include <appliance/QuilApplianceEditorWgt.h>
#include <widgets/QIWizardPage.h>

#include <QListWidgetItem>

class QCheckBox;
class QILabel;
class QLabel;
class QListWidget;
class QuilEmptyFileSelector;

/** A machine of the list: its id (empty when inaccessible) and whether it is in a saved state. */
class VMListWidgetItems : public QListWidgetItem
{
public:
    VMListWidgetItems(const QPixmap &pixIcon, const QString &strText, const QString &strUuid, bool fInSaveState,
                      QListWidget *pParent);
    /** Orders by the text, ignoring case. */
    bool operator<(const QListWidgetItem &other) const override;
    QString machineId() const { return m_strUuid; }
    bool inSavedState() const { return m_fInSaveState; }

private:
    QString m_strUuid;
    bool m_fInSaveState;
};

class UIExportApplianceWzdPage1 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString selectedVMName READ selectedVMName WRITE setSelectedVMName)
    Q_PROPERTY(QStringList machineNames READ machineNames WRITE setMachineNames)
    Q_PROPERTY(QStringList machineIDs READ machineIDs WRITE setMachineIDs)

public:
    UIExportApplianceWzdPage1();

    QString selectedVMName() const { return m_strSelectedVMName; }
    void setSelectedVMName(const QString &strName) { m_strSelectedVMName = strName; }
    QStringList machineNames() const { return m_machineNames; }
    void setMachineNames(const QStringList &names) { m_machineNames = names; }
    QStringList machineIDs() const { return m_machineIDs; }
    void setMachineIDs(const QStringList &ids) { m_machineIDs = ids; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override {}
    bool validatePage() override;
    bool isComplete() const override;

private slots:
    void sltSelectedVMChanged();

private:
    void populateVMSelectorItems();

    QString m_strSelectedVMName;
    QStringList m_machineNames;
    QStringList m_machineIDs;
    QILabel *m_pPage1Text1;
    QListWidget *m_pVMSelector;
};

class UIExportApplianceWzdPage3 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath)
    Q_PROPERTY(bool OVF09Selected READ isOVF09Selected WRITE setOVF09Selected)
    Q_PROPERTY(bool manifestSelected READ isManifestSelected WRITE setManifestSelected)

public:
    UIExportApplianceWzdPage3();

    QString path() const;
    void setPath(const QString &strPath);
    bool isOVF09Selected() const;
    void setOVF09Selected(bool fSelected);
    bool isManifestSelected() const;
    void setManifestSelected(bool fSelected);

protected:
    void retranslateUi() override;
    void initializePage() override;
    /** Going back keeps the path and the check boxes. */
    void cleanupPage() override {}
    bool isComplete() const override;

private:
    QString m_strDefaultApplianceName;
    QILabel *m_pPage4Text1;
    QLabel *m_pTxFile;
    QuilEmptyFileSelector *m_pFileSelector;
    QCheckBox *m_pSelectOVF09;
    QCheckBox *m_pSelectManifest;
};

class UIExportApplianceWzdPage4 : public QIWizardPage
{
    Q_OBJECT
    Q_PROPERTY(ExportAppliancePointer applianceWidget READ applianceWidget)

public:
    UIExportApplianceWzdPage4();

    ExportAppliancePointer applianceWidget() const { return m_pSettingsCnt; }

protected:
    void retranslateUi() override;
    void initializePage() override;
    void cleanupPage() override {}
    bool validatePage() override;

private:
    bool prepareSettingsWidget();
    bool exportAppliance();
    /** Reads the target folder behind the progress dialog; false when the user cancelled or
        the check failed (reported). */
    bool runFileCheck(CProgress &progress);

    QILabel *m_pPage2Text1;
    QuilExportApplianceWgt *m_pSettingsCnt;
};
