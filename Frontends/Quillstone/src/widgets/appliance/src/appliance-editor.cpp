// The appliance editor widgets: the common tree with its MAC check box and warnings pane, the
// export widget and the import widget.
#include "ApplianceViewParts.h"

#include <appliance/QuilApplianceEditorWgt.h>
#include <appliance/VirtualSystemModel.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

// Until the limits are read, all four hold -1; initSystemSettings() fills them together, so
// testing this first one is enough to know about the rest.
int QuilApplianceEditorWgt::minGuestRAM = -1;
int QuilApplianceEditorWgt::maxGuestRAM = -1;
int QuilApplianceEditorWgt::minGuestCPUCount = -1;
int QuilApplianceEditorWgt::maxGuestCPUCount = -1;

/* The common base. */

QuilApplianceEditorWgt::QuilApplianceEditorWgt(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
{
    // The limits are loaded before a tree or an item exists, so an editor opened later finds them
    // set.
    initSystemSettings();

    resize(548, 411);
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    mTvSettings = new QTreeView(this);
    mTvSettings->setObjectName("mTvSettings");
    mTvSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pLayout->addWidget(mTvSettings);
    mReinitMACsCheckBox = new QCheckBox(this);
    mReinitMACsCheckBox->setObjectName("mReinitMACsCheckBox");
    pLayout->addWidget(mReinitMACsCheckBox);
    mWarningWidget = new QWidget(this);
    mWarningWidget->setObjectName("mWarningWidget");
    auto *pWarningLayout = new QVBoxLayout(mWarningWidget);
    pWarningLayout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(mWarningWidget);
    label->setObjectName("label");
    pWarningLayout->addWidget(label);
    mWarningTextEdit = new QTextEdit(mWarningWidget);
    mWarningTextEdit->setObjectName("mWarningTextEdit");
    mWarningTextEdit->setReadOnly(true);
    mWarningTextEdit->setMaximumHeight(107);
    mWarningTextEdit->setAutoFormatting(QTextEdit::AutoBulletList);
    pWarningLayout->addWidget(mWarningTextEdit);
    pLayout->addWidget(mWarningWidget);
    // The pane stays hidden until populateWith() finds at least one warning in the appliance.
    mWarningWidget->hide();

    mTvSettings->setRootIsDecorated(false);
    mTvSettings->setAlternatingRowColors(true);
    mTvSettings->setAllColumnsShowFocus(true);
    mTvSettings->header()->setStretchLastSection(true);
    mTvSettings->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    // Hidden for every subclass by default; the import constructor shows it again, as only
    // importAppliance() reads its state.
    mReinitMACsCheckBox->hide();
    // Has to come after the check box and the label are created, because it dereferences both.
    retranslateUi();
}

QuilApplianceEditorWgt::~QuilApplianceEditorWgt()
{
    // The appliance is a plain object that this widget owns. The model, proxies and delegates are
    // Qt children of the widget and go with it.
    delete m_pAppliance;
}

void QuilApplianceEditorWgt::initSystemSettings()
{
    if (minGuestRAM != -1)
        return;
    const CSystemProperties props = QuilGlobal::instance().quillstone().GetSystemProperties();
    minGuestRAM = int(props.GetMinGuestRAM());
    maxGuestRAM = int(props.GetMaxGuestRAM());
    minGuestCPUCount = int(props.GetMinGuestCPUCount());
    maxGuestCPUCount = int(props.GetMaxGuestCPUCount());
}

void QuilApplianceEditorWgt::retranslateUi()
{
    mReinitMACsCheckBox->setToolTip(
        tr("When checked a new unique MAC address will assigned to all configured network cards."));
    mReinitMACsCheckBox->setText(tr("&Reinitialize the MAC address of all network cards"));
    label->setText(tr("Warnings:"));
}

void QuilApplianceEditorWgt::restoreDefaults()
{
    // There is no model before the first populateWith(); the invalid index stands for the whole
    // tree.
    if (m_pModel)
        m_pModel->restoreDefaults(QModelIndex());
}

// Takes ownership. The previous appliance is deleted here, so pointers obtained earlier from
// appliance() are dead afterwards. The model and the tree are left as they are until the next
// populateWith().
void QuilApplianceEditorWgt::setAppliance(CAppliance *pAppliance)
{
    // Passing the pointer already held must not delete it, or the member would be left dangling.
    if (pAppliance != m_pAppliance)
        delete m_pAppliance;
    m_pAppliance = pAppliance;
}

// The appliance must not be null; populate() and setFile() make sure of that. The proxy needs a Qt
// parent, since the view does not take ownership of it.
void QuilApplianceEditorWgt::populateWith(VirtualSystemSortProxyModel *pProxy)
{
    /* The view lets go of the old proxy before its source goes. */
    auto *pOldProxy = qobject_cast<QSortFilterProxyModel *>(mTvSettings->model());
    mTvSettings->setModel(pProxy);
    // Detached first, so that the old proxy has no source left to react to when the model is
    // deleted on the next line. On the first call the view has no model and the cast gives null.
    if (pOldProxy)
        pOldProxy->setSourceModel(nullptr);
    delete m_pModel;
    m_pModel = new VirtualSystemModel(m_pAppliance->GetVirtualSystemDescriptions(), this);
    pProxy->setSourceModel(m_pModel);
    // Descending order belongs together with the reversed comparison in lessThan(); changing just
    // one of them turns the rows upside down.
    pProxy->sort(DescriptionSection, Qt::DescendingOrder);
    auto *pDelegate = new VirtualSystemDelegate(pProxy, this);
    mTvSettings->setModel(pProxy);
    mTvSettings->setItemDelegate(pDelegate);
    // Hiding and expanding come after the source is set, because the proxy has no columns or rows
    // before that. The original value stays in the model and is merely not displayed.
    mTvSettings->setColumnHidden(OriginalValueSection, true);
    mTvSettings->expandAll();

    mWarningTextEdit->clear();
    const QVector<QString> warnings = m_pAppliance->GetWarnings();
    for (const QString &strWarning : warnings)
        mWarningTextEdit->append("- " + strWarning);
    mWarningWidget->setVisible(!warnings.isEmpty());
}

/* The export widget. */

QuilExportApplianceWgt::QuilExportApplianceWgt(QWidget *pParent)
    : QuilApplianceEditorWgt(pParent)
{
}

CAppliance *QuilExportApplianceWgt::createAppliance()
{
    const CQuillstone root = QuilGlobal::instance().quillstone();
    // The new appliance replaces the one held, and the returned pointer stays owned by the widget:
    // it is valid until the next call or the widget's end.
    setAppliance(new CAppliance(root.CreateAppliance()));
    return m_pAppliance;
}

void QuilExportApplianceWgt::populate()
{
    if (m_pAppliance)
        populateWith(new ExportSortProxyModel(this));
}

void QuilExportApplianceWgt::prepareExport()
{
    // Writes through the source model rather than the proxy, so rows that the export filter hides
    // are written back too.
    if (m_pAppliance && m_pModel)
        m_pModel->putBack();
}

/* The import widget. */

QuilImportApplianceWgt::QuilImportApplianceWgt(QWidget *pParent)
    : QuilApplianceEditorWgt(pParent)
{
    mReinitMACsCheckBox->show();
}

bool QuilImportApplianceWgt::setFile(const QString &strPath)
{
    if (strPath.isEmpty())
        return false;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    const CQuillstone root = QuilGlobal::instance().quillstone();
    auto *pAppliance = new CAppliance(root.CreateAppliance());
    // Handed over before reading, so the previous appliance is already gone whether or not this
    // file can be read.
    setAppliance(pAppliance);
    CProgress progress;
    bool fRead = false;
    if (root.succeeded() && pAppliance->hasInterface())
    {
        progress = pAppliance->Read(strPath);
        // This tells only whether reading could be started; how it ended is known from the
        // progress result after the dialog.
        if (pAppliance->succeeded())
        {
            reporter.showModalProgressDialog(progress, tr("Reading Appliance ..."), QString(), this, false, 2000);
            if (progress.succeeded() && progress.GetResultCode() == 0)
            {
                // Interpreting needs the file contents, so it waits for a successful read. It
                // fills the descriptions and warnings that populateWith() fetches next.
                pAppliance->Interpret();
                fRead = pAppliance->succeeded();
            }
        }
    }
    if (fRead)
    {
        populateWith(new ImportSortProxyModel(this));
        return true;
    }
    // A progress object exists once reading was started, and its error details are then reported
    // as well. When creating the appliance or starting the read failed, the appliance alone
    // carries the error.
    if (progress.hasInterface())
        reporter.cannotImportAppliance(progress, pAppliance, this);
    else
        reporter.cannotImportAppliance(pAppliance, this);
    // Must follow the report, which still uses the appliance that is deleted here.
    setAppliance(nullptr);
    return false;
}

void QuilImportApplianceWgt::prepareImport()
{
    // Both are checked because a model from an earlier file can outlive its appliance when a later
    // setFile() fails.
    if (m_pAppliance && m_pModel)
        m_pModel->putBack();
}

QList<QPair<QString, QString>> QuilImportApplianceWgt::licenseAgreements() const
{
    QList<QPair<QString, QString>> list;
    if (!m_pAppliance)
        return list;
    for (const CVirtualSystemDescription &desc : m_pAppliance->GetVirtualSystemDescriptions())
    {
        const QVector<QString> licenses =
            desc.GetValuesByType(KVirtualSystemDescriptionType_License, KVirtualSystemDescriptionValueType_Original);
        // Systems without a licence are skipped, so positions in the result need not match those
        // of the descriptions: with licences on the first and third system, the list has two
        // entries.
        if (licenses.isEmpty())
            continue;
        const QVector<QString> names =
            desc.GetValuesByType(KVirtualSystemDescriptionType_Name, KVirtualSystemDescriptionValueType_Auto);
        // Only the first licence of a system is taken, and a system without a name gets an empty
        // one.
        list << qMakePair(names.value(0, QString("")), licenses.first());
    }
    return list;
}

bool QuilImportApplianceWgt::importAppliance()
{
    if (!m_pAppliance)
        return false;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    QVector<KImportOptions> options;
    // The option is the reverse of the check box: unchecked passes KeepAllMACs, checked passes an
    // empty list.
    if (!mReinitMACsCheckBox->isChecked())
        options << KImportOptions_KeepAllMACs;
    CProgress progress = m_pAppliance->ImportMachines(options);
    // Catches an import that could not be started; errors during the run are found through the
    // progress below.
    if (!m_pAppliance->succeeded())
    {
        reporter.cannotImportAppliance(m_pAppliance, this);
        return false;
    }
    reporter.showModalProgressDialog(progress, tr("Importing Appliance ..."), ":/progress_import_90px.png", this,
                                     true, 2000);
    // Asked before the result code, so that a cancelled run is not reported to the user as a
    // failed import.
    if (progress.GetCanceled())
        return false;
    if (progress.succeeded() && progress.GetResultCode() == 0)
        return true;
    reporter.cannotImportAppliance(progress, m_pAppliance, this);
    return false;
}
