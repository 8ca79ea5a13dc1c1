// The machine settings' General page.
#include <settings/machine/UIMachineSettingsGeneral.h>

#include "general-form.h"

#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <QFileInfo>
#include <QRegExpValidator>
#include <QUuid>

// Edits a machine's name, guest type, snapshot folder, clipboard mode, mini toolbar options and
// description through a cached record. loadToCache fills the record from the machine,
// fetchFromCache shows it, storeToCache collects the edits and saveFromCache writes them if
// something changed. Clipboard items are created empty and then named by retranslateUi, with the
// mode's number as the index throughout. validatePage tries a new name against the server's rules
// and the folders on disk before it can be saved. The dialog type decides what can be edited and
// what is written.
UIMachineSettingsGeneral::UIMachineSettingsGeneral()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsGeneral>())
{
    m_pUi->setupUi(this);
    m_pUi->mPsSnapshot->setMode(QuilPathChooser::Folder);
    m_pUi->mLeName->setValidator(new QRegExpValidator(QRegExp(".+"), this));
    for (int i = KClipboardMode_Disabled; i <= KClipboardMode_Bidirectional; ++i)
        m_pUi->mCbClipboard->addItem(QString());
    retranslateUi();
}

UIMachineSettingsGeneral::~UIMachineSettingsGeneral() = default;

// Read straight from the selector, so it reflects the current choice even before storeToCache has
// run.
CGuestOSType UIMachineSettingsGeneral::selectedOSType() const
{
    return m_pUi->mOSTypeSelector->type();
}

bool UIMachineSettingsGeneral::isSelectedType64Bit() const
{
    return m_pUi->mOSTypeSelector->type().GetIs64Bit() != 0;
}

bool UIMachineSettingsGeneral::isSelectedTypeWindows() const
{
    return m_pUi->mOSTypeSelector->type().GetFamilyId() == "Windows";
}

// Builds a new record from the machine and makes it the initial data, against which saveFromCache
// detects changes. The widgets stay untouched until fetchFromCache.
void UIMachineSettingsGeneral::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    cache.clear();

    /* A missing key reads as an empty value: media remembered, tool bar shown, at the bottom. */
    UIDataSettingsMachineGeneral record;
    record.machineName = m_editedMachine.GetName();
    record.osTypeId = m_editedMachine.GetOSTypeId();
    // Comparing with the non-default word is what makes a missing key fall to the default: "" is
    // not "no", so the option is on, and "" is not "top", so the bar is at the bottom.
    record.rememberMediaChanges = m_editedMachine.GetExtraData(QuilDefs::GUI_SaveMountedAtRuntime) != "no";
    record.miniToolBarShown = m_editedMachine.GetExtraData(QuilDefs::GUI_ShowMiniToolBar) != "no";
    record.miniToolBarOnTop = m_editedMachine.GetExtraData(QuilDefs::GUI_MiniToolBarAlignment) == "top";
    record.snapshotFolder = m_editedMachine.GetSnapshotFolder();
    // The folder that holds the settings file, for example /vms/Old for /vms/Old/Old.xml. It
    // serves as the home of the snapshot path and as the machine's folder in validatePage.
    record.settingsFolder = QFileInfo(m_editedMachine.GetSettingsFilePath()).absolutePath();
    record.clipboardMode = m_editedMachine.GetClipboardMode();
    record.description = m_editedMachine.GetDescription();
    cache.setInitialData(record);

    packToVariant(data);
}

void UIMachineSettingsGeneral::fetchFromCache()
{
    const UIDataSettingsMachineGeneral &record = cache.initialData();
    m_pUi->mLeName->setText(record.machineName);
    m_pUi->mOSTypeSelector->setType(QuilGlobal::instance().vmGuestOSType(record.osTypeId));
    m_pUi->mCbSaveMounted->setChecked(record.rememberMediaChanges);
    m_pUi->mCbShowToolBar->setChecked(record.miniToolBarShown);
    m_pUi->mCbToolBarAlignment->setChecked(record.miniToolBarOnTop);
    m_pUi->mPsSnapshot->setPath(record.snapshotFolder, true);
    m_pUi->mPsSnapshot->setHomeDir(record.settingsFolder);
    // Works without a lookup because the items were added in the order of the modes, starting at
    // index 0.
    m_pUi->mCbClipboard->setCurrentIndex(record.clipboardMode);
    m_pUi->mTeDescription->setPlainText(record.description);

    // Must follow the checkboxes: setting mCbShowToolBar can enable the alignment box through the
    // form's connection, and this call puts the state right for the dialog type.
    adjustToDialogType();
    if (validator)
        validator->revalidate();
}

void UIMachineSettingsGeneral::storeToCache()
{
    // Copies the initial record first, so that settingsFolder, which has no field to edit, is
    // carried along unchanged.
    UIDataSettingsMachineGeneral record = cache.initialData();
    record.machineName = m_pUi->mLeName->text();
    record.osTypeId = m_pUi->mOSTypeSelector->type().GetId();
    record.rememberMediaChanges = m_pUi->mCbSaveMounted->isChecked();
    record.miniToolBarShown = m_pUi->mCbShowToolBar->isChecked();
    record.miniToolBarOnTop = m_pUi->mCbToolBarAlignment->isChecked();
    record.snapshotFolder = m_pUi->mPsSnapshot->path();
    record.clipboardMode = m_pUi->mCbClipboard->currentIndex();
    const QString strDescription = m_pUi->mTeDescription->toPlainText();
    // An emptied description is handed on as a null string and not as an empty one.
    record.description = strDescription.isEmpty() ? QString() : strDescription;
    cache.setCurrentData(record);
}

// Writes in two groups: what may change whenever the dialog type is valid, then what needs an
// offline machine. If the record equals the initial one, the machine is just packed again.
void UIMachineSettingsGeneral::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (cache.isChanged())
    {
        const UIDataSettingsMachineGeneral &record = cache.currentData();
        const bool fOffline = dialogType() == SettingsDialogType_Offline;
        if (isDialogTypeValid())
        {
            m_editedMachine.SetClipboardMode(KClipboardMode(record.clipboardMode));
            checkCall(m_editedMachine, "SetClipboardMode");
            // Written as an explicit word in both cases, so once a change is saved the setting no
            // longer depends on the default for a missing key. The two toolbar keys below work the
            // same way.
            m_editedMachine.SetExtraData(QuilDefs::GUI_SaveMountedAtRuntime, record.rememberMediaChanges ? "yes" : "no");
            checkCall(m_editedMachine, "SetExtraData");
            m_editedMachine.SetExtraData(QuilDefs::GUI_ShowMiniToolBar, record.miniToolBarShown ? "yes" : "no");
            checkCall(m_editedMachine, "SetExtraData");
            m_editedMachine.SetExtraData(QuilDefs::GUI_MiniToolBarAlignment, record.miniToolBarOnTop ? "top" : "bottom");
            checkCall(m_editedMachine, "SetExtraData");
            m_editedMachine.SetDescription(record.description);
            checkCall(m_editedMachine, "SetDescription");
        }
        // Type, snapshot folder and name are the fields that adjustToDialogType enables for an
        // offline machine.
        if (fOffline)
        {
            m_editedMachine.SetOSTypeId(record.osTypeId);
            checkCall(m_editedMachine, "SetOSTypeId");
            /* Only a folder the user changed: a machine with snapshots refuses any change. */
            if (record.snapshotFolder != cache.initialData().snapshotFolder)
            {
                m_editedMachine.SetSnapshotFolder(record.snapshotFolder);
                checkCall(m_editedMachine, "SetSnapshotFolder");
            }
            /* The name last: renaming moves the machine's files. */
            m_editedMachine.SetName(record.machineName);
            checkCall(m_editedMachine, "SetName");
        }
    }
    packToVariant(data);
}

void UIMachineSettingsGeneral::attachValidator(QIWidgetValidator *pValidator)
{
    // Kept for fetchFromCache, which revalidates after loading and copes with a page that has no
    // validator yet.
    validator = pValidator;
    connect(m_pUi->mOSTypeSelector, &QuilOSTypeSelectorWidget::osTypeChanged, validator, &QIWidgetValidator::revalidate);
}

// Returns false with a reason when the name cannot be used, and true with an optional note
// otherwise. The name checks go from the server's rule to the UUID form to a clash of folders, and
// the first that fails ends the validation.
bool UIMachineSettingsGeneral::validatePage(QString &strWarning, QString &)
{
    /* What the server refuses as a name, which only the offline dialog writes: its one rule for
       a machine's name (blanks, control characters, a length its files do not allow), asked as
       the wizards ask it, with its reason. An empty field is the field validator's. */
    if (dialogType() == SettingsDialogType_Offline && !m_pUi->mLeName->text().isEmpty())
    {
        const QString strName = m_pUi->mLeName->text();
        CQuillstone root = QuilGlobal::instance().quillstone();
        // The composed path is not used; the call is made for its success or error alone.
        root.ComposeMachineFilename(strName, QString());
        if (!root.succeeded())
        {
            QString strWhy = root.errorInfo().text().trimmed();
            // Ensures that the sentence closes with a period whether or not the server's text had
            // one: "Bad name" becomes "Bad name.".
            if (!strWhy.endsWith('.'))
                strWhy += '.';
            strWarning = tr("the name of the machine is refused: %1").arg(strWhy.toHtmlEscaped());
            return false;
        }
        // QUuid yields null for text that is no UUID, so an ordinary name passes. Blanks around
        // the name are trimmed, so they do not hide a UUID.
        if (!QUuid(strName.trimmed()).isNull())
        {
            strWarning = tr("<b>%1</b> is a UUID, which cannot be the name of a machine.")
                             .arg(strName.trimmed().toHtmlEscaped());
            return false;
        }
        /* A machine whose folder bears its name takes the new name's folder: one that is there
           already is refused at the save. */
        const UIDataSettingsMachineGeneral &initial = cache.initialData();
        // An unchanged name is skipped, because its folder exists already: it is the machine's
        // own.
        if (strName != initial.machineName && !initial.settingsFolder.isEmpty())
        {
            // One level above the machine's folder. From /vms/Old it is /vms, and the new name New
            // would lead to /vms/New.
            const QString strParent = QFileInfo(initial.settingsFolder).absolutePath();
            // Lets the server turn a name into a folder, so its own handling of special characters
            // applies. It captures root by reference, so root.succeeded() reports on the latest
            // call.
            const auto folderFor = [&](const QString &strFor) {
                return QFileInfo(root.ComposeMachineFilename(strFor, strParent)).absolutePath();
            };
            const QString strNewFolder = folderFor(strName);
            // The order matters: succeeded() must be asked before folderFor runs again for the old
            // name and replaces the result. The old name's folder has to equal the present one,
            // otherwise the machine's folder does not bear its name and no clash is reported. Two
            // names that lead to the same folder are no clash either.
            if (root.succeeded() && strNewFolder != initial.settingsFolder
                && folderFor(initial.machineName) == initial.settingsFolder && QFileInfo::exists(strNewFolder))
            {
                strWarning = tr("a folder named <b>%1</b> already exists in <b><nobr>%2</nobr></b>, where the "
                                "machine's folder would take its new name.")
                                 .arg(QFileInfo(strNewFolder).fileName().toHtmlEscaped(), strParent.toHtmlEscaped());
                return false;
            }
        }
    }
    // A note and no refusal: the text is set and the page still passes.
    if (isSelectedType64Bit() && !systemHwVirtOn)
        strWarning = tr("you have selected a 64-bit guest OS type for this VM. As such guests require hardware "
                        "virtualization (VT-x/AMD-V), this feature will be enabled automatically.");
    return true;
}

void UIMachineSettingsGeneral::chainTabOrderAfter(QWidget *pWidget)
{
    UISettingsPageMachine::chainTabOrderAfter(pWidget);
    // Chained in the visual order across the three tabs, starting from the widget the caller ended
    // with.
    machineform::chainTabOrder({pWidget, m_pUi->mTwGeneral->focusProxy(), m_pUi->mLeName, m_pUi->mOSTypeSelector,
                                m_pUi->mPsSnapshot, m_pUi->mCbClipboard, m_pUi->mCbSaveMounted,
                                m_pUi->mCbShowToolBar, m_pUi->mCbToolBarAlignment, m_pUi->mTeDescription});
}

void UIMachineSettingsGeneral::retranslateUi()
{
    m_pUi->retranslateUi(this);
    m_pUi->mPsSnapshot->setWhatsThis(tr("Displays the path where snapshots of this virtual machine will be stored. "
                                        "Be aware that snapshots can take quite a lot of disk space."));
    // Runs over the same range as the constructor's loop, so each index has an item waiting for
    // its text.
    for (int i = KClipboardMode_Disabled; i <= KClipboardMode_Bidirectional; ++i)
        m_pUi->mCbClipboard->setItemText(i, QuilGlobal::instance().toString(KClipboardMode(i)));
}

// Sets the enabled state from the dialog type in the same two groups that saveFromCache writes, so
// the two have to be changed together.
void UIMachineSettingsGeneral::adjustToDialogType()
{
    const bool fOffline = dialogType() == SettingsDialogType_Offline;
    const bool fValid = isDialogTypeValid();
    machineform::setAllEnabled(
        {m_pUi->mLbName, m_pUi->mLeName, m_pUi->mOSTypeSelector, m_pUi->mLbSnapshot, m_pUi->mPsSnapshot}, fOffline);
    machineform::setAllEnabled({m_pUi->mLbClipboard, m_pUi->mCbClipboard, m_pUi->mLbMedia, m_pUi->mCbSaveMounted,
                                m_pUi->mLbToolBar, m_pUi->mCbShowToolBar},
                               fValid);
    // Depends on two conditions, and the form's connection knows the second alone. Both are
    // combined here, so a checked toolbar box does not leave the alignment editable in a dialog
    // that cannot save it.
    m_pUi->mCbToolBarAlignment->setEnabled(fValid && m_pUi->mCbShowToolBar->isChecked());
}
