// The machine settings dialog.
#include <settings/machine/UIMachineSettingsAudio.h>
#include <settings/machine/UIMachineSettingsDisplay.h>
#include <settings/machine/UIMachineSettingsGeneral.h>
#include <settings/machine/UIMachineSettingsNetworkPage.h>
#include <settings/machine/UIMachineSettingsParallel.h>
#include <settings/machine/UIMachineSettingsSF.h>
#include <settings/machine/UIMachineSettingsSerial.h>
#include <settings/machine/UIMachineSettingsStorage.h>
#include <settings/machine/UIMachineSettingsSystem.h>
#include <settings/machine/UIMachineSettingsUSB.h>
#include <settings/machine/UISettingsDialogMachine.h>

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsData.h>
#include <settings/UISettingsSerializer.h>

#include <messages/QuilProblemReporter.h>

#include <globals/QuilGlobal.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <globals/extra-data-keys.h>

#include <QCoreApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>

#include <functional>

namespace {

/** One row of the page table; pages whose class is not part of the program yet have no factory. */
struct MachinePageRow
{
    MachineSettingsPageId id;
    const char *pszLink;
    const char *pszText;
    const char *pszIcon;      ///< big icon, "<name>_32px"; the disabled and small names follow it
    const char *pszSmallIcon; ///< small icon, "<name>_16px"
    int iParentId;
    std::function<UISettingsPage *()> create;
};

const QList<MachinePageRow> &machinePageRows()
{
    static const QList<MachinePageRow> s_rows = {
        {MachineSettingsPageId_General, "#general", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "General"), "machine",
         "machine", -1, [] { return new UIMachineSettingsGeneral; }},
        {MachineSettingsPageId_System, "#system", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "System"), "chipset",
         "chipset", -1, [] { return new UIMachineSettingsSystem; }},
        {MachineSettingsPageId_Display, "#display", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Display"), "qrdp",
         "qrdp", -1, [] { return new UIMachineSettingsDisplay; }},
        {MachineSettingsPageId_Storage, "#storage", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Storage"), "hd",
         "attachment", -1, [] { return new UIMachineSettingsStorage; }},
        {MachineSettingsPageId_Audio, "#audio", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Audio"), "sound", "sound",
         -1, [] { return new UIMachineSettingsAudio; }},
        {MachineSettingsPageId_Network, "#network", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Network"), "nw", "nw",
         -1, [] { return new UIMachineSettingsNetworkPage; }},
        {MachineSettingsPageId_Ports, "#ports", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Ports"), "serial_port",
         "serial_port", -1, nullptr},
        {MachineSettingsPageId_Serial, "#serialPorts", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Serial Ports"),
         "serial_port", "serial_port", MachineSettingsPageId_Ports, [] { return new UIMachineSettingsSerialPage; }},
        {MachineSettingsPageId_Parallel, "#parallelPorts", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Parallel Ports"),
         "parallel_port", "parallel_port", MachineSettingsPageId_Ports, [] { return new UIMachineSettingsParallelPage; }},
        {MachineSettingsPageId_USB, "#usb", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "USB"), "usb", "usb",
         MachineSettingsPageId_Ports, [] { return new UIMachineSettingsUSB(SettingsPageKind_Machine); }},
        {MachineSettingsPageId_SF, "#sfolders", QT_TRANSLATE_NOOP("UISettingsDialogMachine", "Shared Folders"),
         "shared_folder", "shared_folder", -1, [] { return new UIMachineSettingsSF; }},
    };
    return s_rows;
}

QString machinePageIcon(const char *pszName, const char *pszSize, bool fDisabled)
{
    return QString(":/%1%2_%3.png").arg(pszName, fDisabled ? "_disabled" : "", pszSize);
}

} // namespace

SettingsDialogType settingsDialogTypeForState(KMachineState enmState)
{
    switch (enmState)
    {
    case KMachineState_PoweredOff:
    case KMachineState_Teleported:
    case KMachineState_Aborted:
        return SettingsDialogType_Offline;
    case KMachineState_Saved:
        return SettingsDialogType_Saved;
    case KMachineState_Running:
    case KMachineState_Paused:
        return SettingsDialogType_Runtime;
    default:
        return SettingsDialogType_Wrong;
    }
}

UISettingsDialogMachine::UISettingsDialogMachine(QWidget *pParent, const QString &strMachineId,
                                                 const QString &strCategory, const QString &strControl)
    : UISettingsDialog(pParent)
    , m_strTargetMachineId(strMachineId)
{
    setWindowIcon(QIcon(":/settings_16px.png"));
    connect(&QuilGlobal::instance(), &QuilGlobal::mediumEnumFinished, this,
            &UISettingsDialogMachine::sltAllowResetFirstRunFlag);

    m_editMachine = QuilGlobal::instance().quillstone().FindMachine(m_strTargetMachineId);
    /* The state read now is the one later notifications are compared with. */
    m_lastMachineState = m_editMachine.GetState();
    setDialogType(settingsDialogTypeForState(m_lastMachineState));

    const QList<MachinePageRow> &rows = machinePageRows();
    for (const MachinePageRow &row : rows)
    {
        if (!pageAvailable(row.id))
            continue;
        if (!row.create)
        {
            /* A group without a page of its own (Ports) is listed once one of its pages is. */
            const bool fGroupShown = std::any_of(rows.cbegin(), rows.cend(), [&](const MachinePageRow &child) {
                return child.iParentId == row.id && child.create && pageAvailable(child.id);
            });
            if (fGroupShown)
                registerPage(machinePageIcon(row.pszIcon, "32px", false), machinePageIcon(row.pszIcon, "32px", true),
                             machinePageIcon(row.pszSmallIcon, "16px", false),
                             machinePageIcon(row.pszSmallIcon, "16px", true), row.id, row.pszLink, nullptr,
                             row.iParentId);
            continue;
        }
        UISettingsPage *pPage = row.create();
        if (auto *pSystem = qobject_cast<UIMachineSettingsSystem *>(pPage))
            connect(pSystem, &UIMachineSettingsSystem::tableChanged, this,
                    &UISettingsDialogMachine::sltResetFirstRunFlag);
        if (auto *pStorage = qobject_cast<UIMachineSettingsStorage *>(pPage))
            connect(pStorage, &UIMachineSettingsStorage::storageChanged, this,
                    &UISettingsDialogMachine::sltResetFirstRunFlag);
        registerPage(machinePageIcon(row.pszIcon, "32px", false), machinePageIcon(row.pszIcon, "32px", true),
                     machinePageIcon(row.pszSmallIcon, "16px", false), machinePageIcon(row.pszSmallIcon, "16px", true),
                     row.id, row.pszLink, pPage, row.iParentId);
        pPage->setDialogType(dialogType());
        pPage->setPageId(row.id);
    }

    retranslateUi();

    if (strCategory.isNull())
        m_pCategorySelector->selectCategoryById(MachineSettingsPageId_General);
    else
    {
        m_pCategorySelector->selectCategoryByLink(strCategory);
        if (!strControl.isNull())
            focusControl(strControl);
    }
}

UISettingsDialogMachine::~UISettingsDialogMachine()
{
    /* Closed while the pages were still loading: the load's session must not outlive the dialog. */
    if (m_editSession.hasInterface())
    {
        for (UISettingsSerializer *pSerializer : findChildren<UISettingsSerializer *>())
            pSerializer->wait();
        closeEditSession();
    }
}

void UISettingsDialogMachine::run(QWidget *pParent, const QString &strMachineId, const QString &strCategory,
                                  const QString &strControl)
{
    UISettingsDialogMachine dialog(pParent, strMachineId, strCategory, strControl);
    dialog.execute();
}

bool UISettingsDialogMachine::pageAvailable(int iId) const
{
    if (!m_editMachine.hasInterface())
        return false;
    switch (iId)
    {
    case MachineSettingsPageId_Serial:
        return pageAvailable(MachineSettingsPageId_Ports);
    case MachineSettingsPageId_Parallel:
        return false;
    case MachineSettingsPageId_USB:
    {
        if (!pageAvailable(MachineSettingsPageId_Ports))
            return false;
        CMachine machine = m_editMachine;
        const CUSBController controller = machine.GetUSBController();
        if (!machine.succeeded() && controller.hasInterface() && controller.GetEnabled())
            msgCenter().cannotAccessUSB(COMCallResult(machine));
        return controller.hasInterface() && controller.GetProxyAvailable();
    }
    default:
        return true;
    }
}

void UISettingsDialogMachine::retranslateUi()
{
    for (int iId : {MachineSettingsPageId_Network, MachineSettingsPageId_Serial, MachineSettingsPageId_Parallel})
        if (QWidget *pPage = m_pCategorySelector->categoryPage(iId))
        {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(pPage, &event);
        }

    UISettingsDialog::retranslateUi();
    setWindowTitle(dialogTitle());
    for (const MachinePageRow &row : machinePageRows())
        m_pCategorySelector->setCategoryText(row.id, QCoreApplication::translate("UISettingsDialogMachine", row.pszText));
    m_pCategorySelector->polishSelector();
}

QString UISettingsDialogMachine::dialogTitle() const
{
    const CMachine machine = QuilGlobal::instance().quillstone().FindMachine(m_strTargetMachineId);
    if (!machine.hasInterface())
        return QString();
    return tr("%1 - %2").arg(machine.GetName(), settingsTitleSuffix());
}

void UISettingsDialogMachine::loadPages()
{
    if (m_editSession.hasInterface())
        return;
    UISettingsDialog::loadPages();
    UIQuillstoneEventHandler::instance()->disconnect(this);

    if (!openEditSession(true))
        return;

    UISettingsDataMachine carried(m_editMachine, m_editConsole);
    auto *pSerializer = new UISettingsSerializer(this, QVariant(UISettingsDataMachine::metaTypeId(), &carried),
                                                 UISettingsSerializer::Load);
    connect(pSerializer, &QObject::destroyed, this, &UISettingsDialogMachine::sltMarkLoaded);
    connect(pSerializer, &UISettingsSerializer::sigNotifyAboutPagesProcessed, this,
            &UISettingsDialogMachine::sltSetFirstRunFlag);
    pSerializer->adoptPages(m_pCategorySelector->categoryPages());
    pSerializer->promotePage(m_pCategorySelector->currentCategoryId());
    pSerializer->start();
    pSerializer->waitForPage(m_pCategorySelector->currentCategoryId());
}

void UISettingsDialogMachine::sltMarkLoaded()
{
    UISettingsDialog::sltMarkLoaded();
    closeEditSession();
    listenToMachineEvents();
}

void UISettingsDialogMachine::listenToMachineEvents()
{
    UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
    connect(pHandler, &UIQuillstoneEventHandler::sigMachineStateChange, this,
            &UISettingsDialogMachine::sltMachineStateChanged, Qt::UniqueConnection);
    connect(pHandler, &UIQuillstoneEventHandler::sigMachineDataChange, this,
            &UISettingsDialogMachine::sltMachineDataChanged, Qt::UniqueConnection);
}

void UISettingsDialogMachine::savePages()
{
    /* A load still holds its session: OK while the pages load saves nothing. */
    if (m_editSession.hasInterface())
        return;
    UISettingsDialog::savePages();
    UIQuillstoneEventHandler::instance()->disconnect(this);

    /* Offline the machine is locked for writing; a saved or running machine is shared with its process.
       A session the server refused has been reported: the dialog stays with its edits. */
    if (!openEditSession(dialogType() != SettingsDialogType_Offline))
    {
        if (dialogType() != SettingsDialogType_Wrong)
            refuseSave();
        return;
    }

    UISettingsDataMachine carried(m_editMachine, m_editConsole);
    auto *pSerializer = new UISettingsSerializer(this, QVariant(UISettingsDataMachine::metaTypeId(), &carried),
                                                 UISettingsSerializer::Save);
    pSerializer->adoptPages(m_pCategorySelector->categoryPages());
    pSerializer->start();
    pSerializer->waitForAllPages();
    const UISettingsDataMachine saved = pSerializer->carrier().value<UISettingsDataMachine>();
    m_editMachine = saved.machine;

    /* The first failed call of the save is reported, even when later calls on the same wrapper
       succeeded. A save is whole or nothing: after a failed call the session's changes are
       discarded, so no part of the edits reaches the settings file. */
    UISettingsSaveFailure failure = saved.failure;
    if (m_editMachine.hasInterface() && failure.isNull() && !FAILED(m_editMachine.lastResult()))
        finishSave(failure);
    /* A refused save keeps the dialog open with its edits, which the next OK saves again. */
    if (!m_editMachine.hasInterface())
    {
        msgCenter().cannotSaveMachineSettings(m_editMachine, this);
        refuseSave();
    }
    else
    {
        /* A failed getter leaves only the wrapper's last result. */
        failure.check(m_editMachine, "IMachine");
        if (!failure.isNull())
        {
            const CMachine reported = failure.reportOn(m_editMachine);
            m_editMachine.DiscardSettings();
            msgCenter().cannotSaveMachineSettings(reported, this);
            refuseSave();
        }
    }

    sltMarkSaved();
}

void UISettingsDialogMachine::refuseSave()
{
    markSaveRefused();
    /* The dialog is shown again: the machine's changes are followed as after the load. */
    listenToMachineEvents();
}

void UISettingsDialogMachine::finishSave(UISettingsSaveFailure &failure)
{
    auto *pGeneral = qobject_cast<UIMachineSettingsGeneral *>(
        m_pCategorySelector->categoryPage(MachineSettingsPageId_General));
    auto *pSystem = qobject_cast<UIMachineSettingsSystem *>(m_pCategorySelector->categoryPage(MachineSettingsPageId_System));
    auto *pDisplay = qobject_cast<UIMachineSettingsDisplay *>(
        m_pCategorySelector->categoryPage(MachineSettingsPageId_Display));

    if (pGeneral && pSystem && pGeneral->isSelectedType64Bit() && !pSystem->hwVirtChecked())
    {
        m_editMachine.SetHWVirtExProperty(KHWVirtExPropertyType_Enabled, true);
        failure.check(m_editMachine, "SetHWVirtExProperty");
    }
    if (pGeneral && !pGeneral->isSelectedTypeWindows() && pDisplay && pDisplay->is2DVideoAccelerationChecked())
    {
        m_editMachine.SetAccelerate2DVideoEnabled(false);
        failure.check(m_editMachine, "SetAccelerate2DVideoEnabled");
    }
    if (pSystem && pSystem->usbTabletChecked())
    {
        CUSBController controller = m_editMachine.GetUSBController();
        if (controller.hasInterface())
        {
            controller.SetEnabled(true);
            failure.check(controller, "SetEnabled");
        }
    }
    if (m_fFirstRunResetPending)
    {
        m_editMachine.SetExtraData(QuilDefs::GUI_FirstRun, QString(""));
        failure.check(m_editMachine, "SetExtraData");
    }
    if (!failure.isNull())
        return; /* the caller discards the changes */
    m_editMachine.SaveSettings();
    failure.check(m_editMachine, "SaveSettings");
}

void UISettingsDialogMachine::sltMarkSaved()
{
    UISettingsDialog::sltMarkSaved();
    closeEditSession();
}

void UISettingsDialogMachine::sltMachineStateChanged(QString strMachineId, KMachineState machineState)
{
    if (strMachineId != m_strTargetMachineId || machineState == m_lastMachineState)
        return;
    m_lastMachineState = machineState;
    const SettingsDialogType oldType = dialogType();
    const SettingsDialogType newType = settingsDialogTypeForState(machineState);
    if (newType == oldType)
        return;
    setDialogType(newType);
    if (hasChangedPages() && oldType == SettingsDialogType_Offline)
        msgCenter().warnAboutStateChange(this);
}

void UISettingsDialogMachine::sltMachineDataChanged(QString strMachineId)
{
    if (strMachineId != m_strTargetMachineId)
        return;
    if (!hasChangedPages() || msgCenter().askAboutReloadingChangedSettings(this))
        loadPages();
}

void UISettingsDialogMachine::sltCategoryChanged(int cId)
{
    if (UISettingsSerializer *pSerializer = UISettingsSerializer::activeInstance())
        pSerializer->promotePage(cId);
    UISettingsDialog::sltCategoryChanged(cId);
}

void UISettingsDialogMachine::sltAllowResetFirstRunFlag()
{
    m_fFirstRunResetAllowed = true;
}

void UISettingsDialogMachine::sltSetFirstRunFlag()
{
    m_fFirstRunResetPending = false;
}

void UISettingsDialogMachine::sltResetFirstRunFlag()
{
    if (m_fFirstRunResetAllowed)
        m_fFirstRunResetPending = true;
}

void UISettingsDialogMachine::correlatePage(UISettingsPage *pPage)
{
    auto *pGeneral = qobject_cast<UIMachineSettingsGeneral *>(
        m_pCategorySelector->categoryPage(MachineSettingsPageId_General));
    auto *pSystem = qobject_cast<UIMachineSettingsSystem *>(m_pCategorySelector->categoryPage(MachineSettingsPageId_System));
    auto *pDisplay = qobject_cast<UIMachineSettingsDisplay *>(
        m_pCategorySelector->categoryPage(MachineSettingsPageId_Display));
    auto *pStorage = qobject_cast<UIMachineSettingsStorage *>(
        m_pCategorySelector->categoryPage(MachineSettingsPageId_Storage));
    auto *pUSB = qobject_cast<UIMachineSettingsUSB *>(m_pCategorySelector->categoryPage(MachineSettingsPageId_USB));
    if (pPage == pSystem && pUSB)
        pSystem->setUsbControllerOn(pUSB->isUSBEnabled());
    else if (pPage == pGeneral && pSystem)
        pGeneral->setSystemHwVirtOn(pSystem->hwVirtChecked());
    else if (pPage == pDisplay && pGeneral)
        pDisplay->setGuestOSType(pGeneral->selectedOSType());
    else if (pPage == pStorage && pSystem)
        pStorage->setChipsetType(KChipsetType(pSystem->selectedChipset()));
}

bool UISettingsDialogMachine::openEditSession(bool fExisting)
{
    if (dialogType() == SettingsDialogType_Wrong)
        return false;
    m_editSession = QuilGlobal::instance().openSession(m_strTargetMachineId, fExisting);
    if (!m_editSession.hasInterface())
        return false;
    m_editMachine = m_editSession.GetMachine();
    m_editConsole = dialogType() == SettingsDialogType_Offline ? CConsole() : m_editSession.GetConsole();
    return true;
}

void UISettingsDialogMachine::closeEditSession()
{
    if (!m_editSession.hasInterface())
        return;
    m_editSession.UnlockMachine();
    m_editSession = CSession();
    m_editMachine = CMachine();
    m_editConsole = CConsole();
}

void UISettingsDialogMachine::focusControl(const QString &strControl)
{
    QWidget *pPage = m_pPageStack->currentWidget();
    QWidget *pControl = pPage ? pPage->findChild<QWidget *>(strControl) : nullptr;
    if (!pControl)
        return;
    /* A tab widget's page sits two steps below it: under the tab widget's own stack. */
    QList<QWidget *> path = {pControl};
    for (QWidget *pWalked = pControl->parentWidget(); pWalked; pWalked = pWalked->parentWidget())
    {
        if (auto *pTabWidget = qobject_cast<QTabWidget *>(pWalked); pTabWidget && path.size() >= 2)
            pTabWidget->setCurrentWidget(path.at(path.size() - 2));
        path << pWalked;
    }
    pControl->setFocus(Qt::OtherFocusReason);
}
