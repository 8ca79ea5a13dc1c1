// The widgets that show and edit an appliance's virtual system descriptions: the common base
// (the tree of the descriptions, the MAC check box and the warnings pane), the export widget
// that creates the appliance an export fills, and the import widget that reads an appliance
// file, lists its licences and runs the import.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QPair>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QTextEdit;
class QTreeView;
class VirtualSystemModel;
class VirtualSystemSortProxyModel;

class QuilApplianceEditorWgt : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    explicit QuilApplianceEditorWgt(QWidget *pParent = nullptr);
    ~QuilApplianceEditorWgt() override;

    bool isValid() const { return m_pAppliance != nullptr; }
    CAppliance *appliance() const { return m_pAppliance; }

    /** Loads the guest limits of the spin box editors once per process. */
    static void initSystemSettings();
    static int minGuestRAM;
    static int maxGuestRAM;
    static int minGuestCPUCount;
    static int maxGuestCPUCount;

public slots:
    void restoreDefaults();

protected:
    void retranslateUi() override;
    /** Shows the held appliance's descriptions through the proxy, and its warnings. */
    void populateWith(VirtualSystemSortProxyModel *pProxy);
    /** Replaces the held appliance (null: none). */
    void setAppliance(CAppliance *pAppliance);

    CAppliance *m_pAppliance = nullptr;
    VirtualSystemModel *m_pModel = nullptr;
    QTreeView *mTvSettings;
    QCheckBox *mReinitMACsCheckBox;
    QWidget *mWarningWidget;
    QLabel *label;
    QTextEdit *mWarningTextEdit;
};

class QuilExportApplianceWgt : public QuilApplianceEditorWgt
{
    Q_OBJECT

public:
    explicit QuilExportApplianceWgt(QWidget *pParent = nullptr);

    /** Drops the appliance held with its edits and creates a new empty one. */
    CAppliance *createAppliance();
    void populate();
    void prepareExport();
};

class QuilImportApplianceWgt : public QuilApplianceEditorWgt
{
    Q_OBJECT

public:
    explicit QuilImportApplianceWgt(QWidget *pParent = nullptr);

    /** Reads and interprets the file and shows it; false (reported, unless the path is empty)
        leaves the widget without an appliance. */
    bool setFile(const QString &strPath);
    void prepareImport();
    /** (virtual system name, licence text) of each system that carries a licence, in order. */
    QList<QPair<QString, QString>> licenseAgreements() const;
    /** Runs the import with its progress; true only on success, false silently when cancelled. */
    bool importAppliance();
};

typedef QPointer<QuilExportApplianceWgt> ExportAppliancePointer;
typedef QPointer<QuilImportApplianceWgt> ImportAppliancePointer;
Q_DECLARE_METATYPE(ExportAppliancePointer)
Q_DECLARE_METATYPE(ImportAppliancePointer)
