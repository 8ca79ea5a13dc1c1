// The appliance export wizard: the wizard, the machine page, the file page and the settings
// page, whose Export writes the appliance.
#include "UIExportApplianceWzdPages.h"
#include "page-layout.h"

#include <wizards/UIExportApplianceWzd.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>

namespace {
/** How long an export runs before its progress dialog shows. */
constexpr int kExportProgressDelayMs = 300;
} // namespace

/* The wizard. */

UIExportApplianceWzd::UIExportApplianceWzd(QWidget *pParent, const QString &strSelectName)
    : QIWizard(pParent)
{
    // The applianceWidget property is declared with this type name, and Qt's property system looks
    // the type up by that name. It has to be registered before the field is read further down, or
    // the pointer could not travel in the field's QVariant.
    qRegisterMetaType<ExportAppliancePointer>("ExportAppliancePointer");
    addPage(new UIExportApplianceWzdPage1);
    addPage(new UIExportApplianceWzdPage3);
    // QWizard hands out the page id here. It is kept because sltCurrentIdChanged() compares
    // against it, so adding or reordering pages does not break the test for the settings page.
    m_iSettingsPageId = addPage(new UIExportApplianceWzdPage4);
    // The pages register their fields in their constructors, but the wizard learns of them in
    // addPage(), so a field cannot be set before its page is added. It is also set before the
    // sizing below, because page 1 reads the name in initializePage() to preselect the machine.
    setField("selectedVMName", strSelectName);

    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_ovf_export.png");

    connect(this, &QWizard::currentIdChanged, this, &UIExportApplianceWzd::sltCurrentIdChanged);
    /* Sizing the wizard may have made a page current already. */
    sltCurrentIdChanged(currentId());
    // The receiver is fetched through page 4's field, so this too depends on the pages having been
    // added. The button id that the signal carries is dropped, because CustomButton1 is the one
    // custom button this wizard turns on.
    connect(this, &QWizard::customButtonClicked, field("applianceWidget").value<ExportAppliancePointer>(),
            &QuilApplianceEditorWgt::restoreDefaults);
}

// Blocks until the wizard is closed. The result of exec() is not needed, because the export itself
// already ran inside the last page's validatePage().
void UIExportApplianceWzd::run(QWidget *pParent, const QString &strSelectName)
{
    UIExportApplianceWzd wizard(pParent, strSelectName);
    wizard.exec();
}

void UIExportApplianceWzd::retranslateUi()
{
    setWindowTitle(tr("Appliance Export Wizard"));
    setButtonText(QWizard::CustomButton1, tr("Restore Defaults"));
    // Pressing this button makes QWizard call validatePage() of the settings page, and that is
    // where the appliance is written.
    setButtonText(QWizard::FinishButton, tr("Export"));
}

void UIExportApplianceWzd::sltCurrentIdChanged(int iId)
{
    // Shows "Restore Defaults" on the settings page and hides it elsewhere. While no page is
    // current the id is -1, which matches no page, so the button stays hidden then as well.
    setOption(QWizard::HaveCustomButton1, iId == m_iSettingsPageId);
}

/* The machine list's items. */

VMListWidgetItems::VMListWidgetItems(const QPixmap &pixIcon, const QString &strText, const QString &strUuid,
                                     bool fInSaveState, QListWidget *pParent)
    : QListWidgetItem(pixIcon, strText, pParent)
    , m_strUuid(strUuid)
    , m_fInSaveState(fInSaveState)
{
}

// sortItems() orders the list through this operator, so the override is what makes the machine
// list ignore case.
bool VMListWidgetItems::operator<(const QListWidgetItem &other) const
{
    // A plain comparison would put capitals first: "Web" would come before "alpha". Lower-cased,
    // "alpha" comes before "web".
    return text().toLower() < other.text().toLower();
}

/* Page 1: the machines. */

UIExportApplianceWzdPage1::UIExportApplianceWzdPage1()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage1Text1 = wizardLabel(this, "m_pPage1Text1");
    pLayout->addWidget(m_pPage1Text1);
    m_pVMSelector = new QListWidget(this);
    m_pVMSelector->setObjectName("m_pVMSelector");
    m_pVMSelector->setAlternatingRowColors(true);
    // Several machines can go into one appliance, which is why the name and id fields of this page
    // are lists.
    m_pVMSelector->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pLayout->addWidget(m_pVMSelector);

    // Filled once, at construction: a machine that is registered or locked while the wizard is
    // open does not change the list.
    populateVMSelectorItems();

    // The page itself is the field's object and the third argument names one of its Q_PROPERTYs,
    // so the two strings must match the declarations in the class. field() calls the getter at the
    // time of the request, so no change signal has to be given.
    registerField("selectedVMName", this, "selectedVMName");
    registerField("machineNames", this, "machineNames");
    registerField("machineIDs", this, "machineIDs");
    connect(m_pVMSelector, &QListWidget::itemSelectionChanged, this, &UIExportApplianceWzdPage1::sltSelectedVMChanged);
}

// Adds one row per registered machine. Accessible machines show their own name and OS icon, while
// the others have to make do with what can be told from the settings file's path. Rows that cannot
// be exported are still listed, but without any item flags.
void UIExportApplianceWzdPage1::populateVMSelectorItems()
{
    const QuilGlobal &global = QuilGlobal::instance();
    for (const CMachine &machine : global.quillstone().GetMachines())
    {
        QPixmap pixIcon;
        QString strName, strUuid;
        bool fInSaveState = false;
        // Stays false for an inaccessible machine, and for an accessible one whose session is not
        // unlocked, for example because it is running. Such rows cannot be selected, so their ids,
        // which may be empty, do not get into machineIDs.
        bool fEnabled = false;
        if (machine.GetAccessible())
        {
            pixIcon = global.vmGuestOSTypeIcon(machine.GetOSTypeId());
            strName = machine.GetName();
            strUuid = machine.GetId();
            fEnabled = machine.GetSessionState() == KSessionState_Unlocked;
            fInSaveState = machine.GetState() == KMachineState_Saved;
        }
        else
        {
            // An inaccessible machine is shown under its settings file's name. With a known
            // machine extension the last extension is cut off; any other name is shown whole, so
            // that the user can still recognise the file.
            const QFileInfo fi(machine.GetSettingsFilePath());
            strName = QuilGlobal::hasAllowedExtension(fi.completeSuffix(), gMachineFileExtensions())
                          ? fi.completeBaseName()
                          : fi.fileName();
            pixIcon = QPixmap(":/os_other.png");
        }
        // Scaling a null pixmap makes Qt print a warning, so a machine without an icon keeps the
        // null one.
        if (!pixIcon.isNull())
            pixIcon = pixIcon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Passing the list as the parent both inserts the item and makes the list its owner.
        auto *pItem = new VMListWidgetItems(pixIcon, strName, strUuid, fInSaveState, m_pVMSelector);
        if (!fEnabled)
            pItem->setFlags(Qt::ItemFlags());
    }
    // Sorted after the loop, when all the items are in place; the order comes from
    // VMListWidgetItems::operator<.
    m_pVMSelector->sortItems(Qt::AscendingOrder);
}

void UIExportApplianceWzdPage1::retranslateUi()
{
    setTitle(tr("Welcome to the Appliance Export Wizard!"));
    m_pPage1Text1->setText(
        tr("<p>This wizard will guide you through the process of exporting an appliance.</p><p>%1</p><p>Please select "
           "the virtual machines that should be added to the appliance. You can select more than one. Please note that "
           "these machines have to be turned off before they can be exported.</p>")
            .arg(standardHelpText()));
}

void UIExportApplianceWzdPage1::initializePage()
{
    retranslateUi();
    // The match is on the whole text. If several machines share the name, the first one in list
    // order is taken; if none has it, nothing is preselected and the Next button stays disabled
    // until the user picks a machine.
    const QList<QListWidgetItem *> items = m_pVMSelector->findItems(m_strSelectedVMName, Qt::MatchExactly);
    /* A machine that cannot be selected stays unselected. */
    if (!items.isEmpty() && (items.first()->flags() & Qt::ItemIsSelectable))
        m_pVMSelector->setCurrentItem(items.first());
}

// Rebuilds both lists from the selection at every change. They are filled in the same pass, so
// entry i of the names and entry i of the ids belong to the same machine.
void UIExportApplianceWzdPage1::sltSelectedVMChanged()
{
    m_machineNames.clear();
    m_machineIDs.clear();
    for (QListWidgetItem *pItem : m_pVMSelector->selectedItems())
    {
        m_machineNames << pItem->text();
        // The cast needs no check, because populateVMSelectorItems() is the one place that adds
        // rows and it creates no other item type.
        m_machineIDs << static_cast<VMListWidgetItems *>(pItem)->machineId();
    }
    // Sent after the lists are up to date, as QWizard answers it by asking isComplete() again.
    emit completeChanged();
}

bool UIExportApplianceWzdPage1::isComplete() const
{
    return !m_pVMSelector->selectedItems().isEmpty();
}

bool UIExportApplianceWzdPage1::validatePage()
{
    // Collects the selected machines that are in a saved state. With none of them the export goes
    // on without a question; otherwise the user is asked once for the whole list, and a refusal
    // keeps the wizard on this page.
    QStringList savedNames;
    for (QListWidgetItem *pItem : m_pVMSelector->selectedItems())
        if (static_cast<VMListWidgetItems *>(pItem)->inSavedState())
            savedNames << pItem->text();
    return savedNames.isEmpty() || msgCenter().confirmExportMachinesInSaveState(savedNames, this);
}

/* Page 3: the target file. */

UIExportApplianceWzdPage3::UIExportApplianceWzdPage3()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage4Text1 = wizardLabel(this, "m_pPage4Text1");
    pLayout->addWidget(m_pPage4Text1);
    auto *pGrid = new QGridLayout;
    m_pTxFile = new QLabel(this);
    m_pTxFile->setObjectName("m_pTxFile");
    m_pTxFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pFileSelector = new QuilEmptyFileSelector(this);
    m_pFileSelector->setObjectName("m_pFileSelector");
    m_pTxFile->setBuddy(m_pFileSelector);
    pGrid->addWidget(m_pTxFile, 0, 0);
    pGrid->addWidget(m_pFileSelector, 0, 1);
    pLayout->addLayout(pGrid);
    m_pSelectOVF09 = new QCheckBox(this);
    m_pSelectOVF09->setObjectName("m_pSelectOVF09");
    pLayout->addWidget(m_pSelectOVF09);
    m_pSelectManifest = new QCheckBox(this);
    m_pSelectManifest->setObjectName("m_pSelectManifest");
    pLayout->addWidget(m_pSelectManifest);
    pLayout->addStretch();

    m_pFileSelector->setMode(QuilPathChooser::SaveFile);
    m_pFileSelector->setEditable(true);
    m_pFileSelector->setButtonPosition(1);
    m_pFileSelector->setDefaultSaveExtension("ova");

    // These fields are read back on the settings page: the path when the machines are added to the
    // appliance and again when it is written, the two check boxes when it is written.
    registerField("path", this, "path");
    registerField("OVF09Selected", this, "OVF09Selected");
    registerField("manifestSelected", this, "manifestSelected");
    // Makes the wizard ask isComplete() again whenever the path changes, so the Next button
    // follows the file extension.
    connect(m_pFileSelector, &QuilEmptyFileSelector::pathChanged, this, &QWizardPage::completeChanged);
}

// This getter and the accessors after it work directly on the widgets. The page keeps no copy of
// its own, so a field read returns what the user sees at that moment.
QString UIExportApplianceWzdPage3::path() const
{
    return m_pFileSelector->path();
}

void UIExportApplianceWzdPage3::setPath(const QString &strPath)
{
    m_pFileSelector->setPath(strPath);
}

bool UIExportApplianceWzdPage3::isOVF09Selected() const
{
    return m_pSelectOVF09->isChecked();
}

void UIExportApplianceWzdPage3::setOVF09Selected(bool fSelected)
{
    m_pSelectOVF09->setChecked(fSelected);
}

bool UIExportApplianceWzdPage3::isManifestSelected() const
{
    return m_pSelectManifest->isChecked();
}

void UIExportApplianceWzdPage3::setManifestSelected(bool fSelected)
{
    m_pSelectManifest->setChecked(fSelected);
}

void UIExportApplianceWzdPage3::retranslateUi()
{
    setTitle(tr("Appliance Export Settings"));
    // initializePage() uses this name for its suggestion, so it must call retranslateUi() before
    // it builds the file name.
    m_strDefaultApplianceName = tr("Appliance");
    m_pTxFile->setText(tr("&File:"));
    m_pFileSelector->setFileDialogTitle(tr("Select a file to export into"));
    m_pFileSelector->setFileFilters(tr("Open Virtualization Format Archive (%1)").arg("*.ova") + ";;" +
                                    tr("Open Virtualization Format (%1)").arg("*.ovf"));
    m_pSelectOVF09->setText(tr("&Write legacy OVF 0.9"));
    m_pSelectOVF09->setToolTip(
        tr("Write in legacy OVF 0.9 format for compatibility with other virtualization products."));
    m_pSelectManifest->setText(tr("Write &Manifest file"));
    m_pSelectManifest->setToolTip(tr("Create a Manifest file for automatic data integrity checks on import."));
}

void UIExportApplianceWzdPage3::initializePage()
{
    retranslateUi();
    m_pPage4Text1->setText(
        tr("Please choose a filename to export the OVF/OVA to. If you use an <i>ova</i> file name extension, then all "
           "the files will be combined into one Open Virtualization Format Archive. If you use an <i>ovf</i> extension, "
           "several files will be written separately. Other extensions are not allowed."));
    m_pSelectOVF09->setVisible(true);
    m_pFileSelector->setChooseButtonVisible(true);
    m_pFileSelector->setFocus();

    QString strName;
    if (!m_pFileSelector->path().isEmpty())
        strName = QFileInfo(m_pFileSelector->path()).fileName();
    else
    {
        // With no path yet, a name is suggested from the selection: the single machine "Web" gives
        // "Web.ova", while "Web" and "Mail" together give the translated default, "Appliance.ova"
        // in English.
        const QStringList names = field("machineNames").toStringList();
        strName = (names.size() == 1 ? names.first() : m_strDefaultApplianceName) + ".ova";
    }
    m_pFileSelector->setPath(QDir::toNativeSeparators(QString("%1/%2").arg(QuilGlobal::documentsPath(), strName)));
}

bool UIExportApplianceWzdPage3::isComplete() const
{
    // Lower-casing the path first makes the test ignore case, so "Web.OVA" is judged like
    // "web.ova". The lower-cased text is used for this test alone; the path field keeps the user's
    // spelling.
    return QuilGlobal::hasAllowedExtension(m_pFileSelector->path().toLower(), gApplianceFileExtensions());
}

/* Page 4: the appliance's settings, and the export. */

UIExportApplianceWzdPage4::UIExportApplianceWzdPage4()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage2Text1 = wizardLabel(this, "m_pPage2Text1");
    pLayout->addWidget(m_pPage2Text1);
    m_pSettingsCnt = new QuilExportApplianceWgt(this);
    m_pSettingsCnt->setObjectName("m_pSettingsCnt");
    m_pSettingsCnt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pLayout->addWidget(m_pSettingsCnt);

    // The property has no setter, so this field is read-only. The wizard uses it to connect
    // "Restore Defaults", and exportAppliance() to reach the settings widget.
    registerField("applianceWidget", this, "applianceWidget");
}

void UIExportApplianceWzdPage4::retranslateUi()
{
    setTitle(tr("Appliance Export Settings"));
    m_pPage2Text1->setText(tr("Here you can change additional configuration values of the selected virtual machines. "
                              "You can modify most of the properties shown by double-clicking on the items."));
}

// QWizard calls this each time the user arrives with Next, so after going back and changing the
// machines or the path the settings are prepared again.
void UIExportApplianceWzdPage4::initializePage()
{
    retranslateUi();
    prepareSettingsWidget();
}

// Lets each selected machine add its description to the appliance and then has the widget show the
// result. Failures are reported here; the return value just says whether all the machines made it
// in.
bool UIExportApplianceWzdPage4::prepareSettingsWidget()
{
    QuilProblemReporter &reporter = msgCenter();
    CAppliance *pAppliance = m_pSettingsCnt->createAppliance();
    const QString strPath = field("path").toString();
    if (!pAppliance || !pAppliance->hasInterface())
    {
        reporter.cannotExportAppliance(pAppliance, this, strPath);
        return false;
    }
    const CQuillstone root = QuilGlobal::instance().quillstone();
    bool fMachineMissing = false;
    for (const QString &strId : field("machineIDs").toStringList())
    {
        const CMachine machine = root.FindMachine(strId);
        // A lookup can fail with an error or return an object without an interface, and both count
        // as a missing machine. The loop then stops, but what was collected so far is still shown.
        // With ids A, B and C and B missing, A is listed, C is not tried, and the error is
        // reported after populate().
        if (!root.succeeded() || !machine.hasInterface())
        {
            fMachineMissing = true;
            break;
        }
        const CVirtualSystemDescription desc = machine.Export(*pAppliance, strPath);
        // Unlike a missing machine, a failed export returns at once, before populate() is called.
        if (!machine.succeeded())
        {
            reporter.cannotExportAppliance(machine, pAppliance, this, strPath);
            return false;
        }
        // Every exported machine gets an empty entry for each of these six types. They have to be
        // added before populate(), which hands the descriptions to the editor.
        for (KVirtualSystemDescriptionType enmType :
             {KVirtualSystemDescriptionType_Product, KVirtualSystemDescriptionType_ProductUrl,
              KVirtualSystemDescriptionType_Vendor, KVirtualSystemDescriptionType_VendorUrl,
              KVirtualSystemDescriptionType_Version, KVirtualSystemDescriptionType_License})
            desc.AddDescription(enmType, QString(""), QString(""));
    }
    m_pSettingsCnt->populate();
    if (fMachineMissing)
    {
        reporter.cannotExportAppliance(pAppliance, this, strPath);
        return false;
    }
    return true;
}

// exportAppliance() has many early returns; wrapping it here makes sure that endProcessing()
// follows startProcessing() on each of them. A false result keeps the wizard open on this page, so
// the user can change something and try again.
bool UIExportApplianceWzdPage4::validatePage()
{
    startProcessing();
    const bool fResult = exportAppliance();
    endProcessing();
    return fResult;
}

bool UIExportApplianceWzdPage4::runFileCheck(CProgress &progress)
{
    QuilProblemReporter &reporter = msgCenter();
    reporter.showModalProgressDialog(progress, tr("Checking files ..."), QString(), this, false, 2000);
    // Tested before the failure check, so that a cancel by the user ends quietly and is not
    // reported as an error.
    if (progress.hasInterface() && progress.GetCanceled())
        return false;
    // Three things count as failure: no progress object, a failed call on it, and an operation
    // that ran but ended with a nonzero result code.
    if (!progress.hasInterface() || !progress.succeeded() || progress.GetResultCode() != 0)
    {
        reporter.cannotCheckFiles(progress, this);
        return false;
    }
    return true;
}

// Works in four steps: it collects the names that will be written, looks for them in the target
// folder, asks before replacing any, and then writes the appliance behind a progress dialog. Any
// false return leaves the wizard open.
bool UIExportApplianceWzdPage4::exportAppliance()
{
    QuilProblemReporter &reporter = msgCenter();
    ExportAppliancePointer pWidget = field("applianceWidget").value<ExportAppliancePointer>();
    // Has to come before the appliance is used, so that whatever it changes there is part of the
    // file list and of the export.
    pWidget->prepareExport();
    CAppliance *pAppliance = pWidget->appliance();
    if (!pAppliance)
        return false;
    const QString strPath = field("path").toString();
    const QFileInfo fi(strPath);

    /* The names the export will write into the target folder: an archive is one file. */
    QVector<QString> files;
    // Bare names, because the explorer below is opened on the folder. For "/data/My.Web.ovf" with
    // a manifest and a disk "disk1.vmdk" the list becomes "My.Web.ovf", "My.Web.mf", "disk1.vmdk";
    // for "/data/My.Web.ova" it is that one name.
    files << fi.fileName();
    if (fi.suffix().toLower() == "ovf")
    {
        /* The manifest is named after the descriptor without its extension. */
        if (field("manifestSelected").toBool())
            files << fi.completeBaseName() + ".mf";
        for (const CVirtualSystemDescription &desc : pAppliance->GetVirtualSystemDescriptions())
        {
            QVector<KVirtualSystemDescriptionType> types;
            QVector<QString> refs, origValues, configValues, extraValues;
            // The call fills five arrays at once. The disk images' file names are taken from
            // origValues; the other four are not needed here.
            desc.GetDescriptionByType(KVirtualSystemDescriptionType_HardDiskImage, types, refs, origValues,
                                      configValues, extraValues);
            for (const QString &strDisk : origValues)
                files << strDisk;
        }
    }

    CVFSExplorer explorer = pAppliance->CreateVFSExplorer(fi.path());
    // Update() reads the folder in the background and returns a progress object. Exists() must
    // wait for it, as it answers from what was read.
    CProgress progress = explorer.Update();
    if (explorer.succeeded() && !runFileCheck(progress))
        return false;
    const QVector<QString> existing = explorer.Exists(files);
    if (!reporter.confirmOverridingFiles(existing, this))
        return false;

    /* Files the user agreed to replace stay until the new package is whole: the server writes
     * it under temporary names and puts it in their place only then, so that a cancelled or
     * failed export leaves them as they were. */
    QString strFormat = field("OVF09Selected").toBool() ? "ovf-0.9" : "ovf-1.0";
    // With the legacy box checked and a file in the way the format becomes "ovf-0.9;replace"; with
    // neither it stays "ovf-1.0".
    if (!existing.isEmpty())
        strFormat += ";replace";
    progress = pAppliance->Write(strFormat, field("manifestSelected").toBool() ? TRUE : FALSE, strPath);
    // Tells whether the export could be started at all. Errors that occur while it runs show up in
    // the progress object and are handled at the end.
    if (!pAppliance->succeeded())
    {
        reporter.cannotExportAppliance(pAppliance, this, strPath);
        return false;
    }
    /* Shown at once: an export takes seconds, and its cancel is this dialog's (the wizard's buttons
       are disabled while it runs). */
    reporter.showModalProgressDialog(progress, tr("Exporting Appliance ..."), ":/progress_export_90px.png", this,
                                     true, kExportProgressDelayMs);
    /* A window closed by the user asked for the cancel and left at once: the export ends first. */
    if (progress.hasInterface() && !progress.GetCompleted())
        progress.WaitForCompletion(-1);
    // A cancelled export returns without a message, because the user asked for it; it has to be
    // told apart before the error report below.
    if (progress.hasInterface() && progress.GetCanceled())
        return false;
    if (progress.hasInterface() && progress.succeeded() && progress.GetResultCode() == 0)
        return true;
    // Reached when there is no progress object, a call on it failed, or the export ended with an
    // error code.
    reporter.cannotExportAppliance(progress, pAppliance, this, strPath);
    return false;
}
