// The Devices menu of the machine logic: the CD/DVD and floppy menus, rebuilt from the machine's
// attachments each time they are about to show, the mounting of a chosen, host or recent medium
// with its forced retry, the USB menu with attaching and detaching, and the remote display switch.
#include <machinewindow/UIMachineLogic.h>

#include <machinewindow/UIMachineMenuTargets.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/StorageSlot.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

void registerMenuTargetTypes()
{
    static bool const s_fRegistered = [] {
        qRegisterMetaType<MediumTarget>("MediumTarget");
        qRegisterMetaType<RecentMediumTarget>("RecentMediumTarget");
        qRegisterMetaType<USBTarget>("USBTarget");
        return true;
    }();
    (void)s_fRegistered;
}

namespace {

QString storageText(const char *pszText)
{
    return QCoreApplication::translate("UIMachineSettingsStorage", pszText);
}

QString logicText(const char *pszText)
{
    return QCoreApplication::translate("UIMachineLogic", pszText);
}

QString busIcon(KStorageBus enmBus)
{
    switch (enmBus)
    {
        case KStorageBus_IDE: return QStringLiteral(":/ide_16px.png");
        case KStorageBus_SATA: return QStringLiteral(":/sata_16px.png");
        case KStorageBus_SCSI: return QStringLiteral(":/scsi_16px.png");
        case KStorageBus_Floppy: return QStringLiteral(":/floppy_16px.png");
        default: return QString();
    }
}

/** The id of the attachment's medium; empty for an empty slot. */
QString mediumIdOf(const CMediumAttachment &attachment)
{
    CMedium const medium = attachment.GetMedium();
    return !medium.hasInterface() ? QString() : medium.GetId();
}

QString mediumLocationOf(const CMediumAttachment &attachment)
{
    CMedium const medium = attachment.GetMedium();
    return !medium.hasInterface() ? QString() : medium.GetLocation();
}

bool isSameSlot(const CMediumAttachment &a, const CMediumAttachment &b)
{
    return a.GetController() == b.GetController() && a.GetPort() == b.GetPort() && a.GetDevice() == b.GetDevice();
}

} // namespace

void UIMachineLogic::updateStorageMenuCounts()
{
    int cDVD = 0, cFloppy = 0;
    for (const CMediumAttachment &attachment : session().GetMachine().GetMediumAttachments())
    {
        if (attachment.GetType() == KDeviceType_DVD)
            ++cDVD;
        else if (attachment.GetType() == KDeviceType_Floppy)
            ++cFloppy;
    }
    UIAction *pDVD = actionsPool()->action(UIActionIndex_MenuOpticalDevices);
    UIAction *pFloppy = actionsPool()->action(UIActionIndex_MenuFloppyDevices);
    pDVD->setData(cDVD);
    pDVD->setVisible(cDVD > 0);
    pFloppy->setData(cFloppy);
    pFloppy->setVisible(cFloppy > 0);
}

void UIMachineLogic::sltPrepareStorageMenu()
{
    auto *pMenu = qobject_cast<QMenu *>(sender());
    if (!pMenu)
        return;
    pMenu->clear();
    QAction *pOpticalMenu = actionsPool()->action(UIActionIndex_MenuOpticalDevices);
    QAction *pFloppyMenu = actionsPool()->action(UIActionIndex_MenuFloppyDevices);
    QuilDefs::MediumType enmKind;
    QAction *pMenuAction;
    if (pMenu == pOpticalMenu->menu())
        enmKind = QuilDefs::MediumType_DVD, pMenuAction = pOpticalMenu;
    else if (pMenu == pFloppyMenu->menu())
        enmKind = QuilDefs::MediumType_Floppy, pMenuAction = pFloppyMenu;
    else
        return;
    bool const fDVD = enmKind == QuilDefs::MediumType_DVD;
    KDeviceType const enmDeviceType = QuilGlobal::toDeviceType(enmKind);
    int const cSlots = pMenuAction->data().toInt();

    QuilGlobal &global = QuilGlobal::instance();
    CMachine machine = session().GetMachine();
    QVector<CMediumAttachment> const attachments = machine.GetMediumAttachments();
    CHost const host = global.quillstone().GetHost();
    QVector<CMedium> const hostDrives = fDVD ? host.GetDVDDrives() : host.GetFloppyDrives();
    QStringList const recentList =
        global.quillstone().GetExtraData(fDVD ? QStringLiteral("GUI/RecentListCD") : QStringLiteral("GUI/RecentListFD"))
            .split(';', Qt::KeepEmptyParts);

    for (const CMediumAttachment &attachment : attachments)
    {
        CStorageController const controller = machine.GetStorageControllerByName(attachment.GetController());
        if (!controller.hasInterface() || attachment.GetType() != enmDeviceType)
            continue;
        QString const strName = controller.GetName();
        int32_t const iPort = attachment.GetPort(), iDevice = attachment.GetDevice();
        QString const strCurrentId = mediumIdOf(attachment);
        QString const strCurrentLocation = mediumLocationOf(attachment);
        /* What the machine's other slots hold. */
        QStringList otherIds, otherLocations;
        for (const CMediumAttachment &other : attachments)
            if (!isSameSlot(other, attachment))
            {
                otherIds << mediumIdOf(other);
                otherLocations << mediumLocationOf(other);
            }

        QMenu *pTarget = pMenu;
        if (cSlots > 1)
        {
            KStorageBus const enmBus = controller.GetBus();
            pTarget = pMenu->addMenu(QStringLiteral("%1 (%2)").arg(strName,
                                                                   global.toString(StorageSlot(enmBus, iPort, iDevice))));
            if (QString const strIcon = busIcon(enmBus); !strIcon.isEmpty())
                pTarget->setIcon(QIcon(strIcon));
        }

        QAction *pChoose = pTarget->addAction(QIcon(QStringLiteral(":/select_file_16px.png")), QString());
        pChoose->setData(QVariant::fromValue(MediumTarget(strName, iPort, iDevice, enmKind)));
        connect(pChoose, &QAction::triggered, this, &UIMachineLogic::sltMountStorageMedium);

        for (const CMedium &drive : hostDrives)
        {
            QString const strDriveId = drive.GetId();
            if (otherIds.contains(strDriveId))
                continue;
            QAction *pDrive = pTarget->addAction(QuilMedium(drive, enmKind).name());
            pDrive->setCheckable(true);
            pDrive->setChecked(strDriveId == strCurrentId);
            pDrive->setData(QVariant::fromValue(MediumTarget(strName, iPort, iDevice, strDriveId)));
            connect(pDrive, &QAction::triggered, this, &UIMachineLogic::sltMountStorageMedium);
        }

        for (const QString &strRecent : recentList)
        {
            QString const strPath = QDir::toNativeSeparators(strRecent);
            if (!QFile::exists(strPath) || otherLocations.contains(strPath))
                continue;
            QAction *pImage = pTarget->addAction(QFileInfo(strPath).fileName());
            pImage->setCheckable(true);
            pImage->setChecked(!strCurrentId.isEmpty() && strCurrentLocation == strPath);
            pImage->setData(QVariant::fromValue(RecentMediumTarget(strName, iPort, iDevice, strPath, enmKind)));
            connect(pImage, &QAction::triggered, this, &UIMachineLogic::sltMountRecentStorageMedium);
        }

        pTarget->addSeparator();
        QAction *pUnmount = pTarget->addAction(storageText("Remove disk from virtual drive"));
        pUnmount->setEnabled(!strCurrentId.isEmpty());
        pUnmount->setData(QVariant::fromValue(MediumTarget(strName, iPort, iDevice)));
        pUnmount->setIcon(fDVD ? UIIconPool::iconSet(QStringLiteral(":/cd_unmount_16px.png"),
                                                     QStringLiteral(":/cd_unmount_dis_16px.png"))
                               : UIIconPool::iconSet(QStringLiteral(":/fd_unmount_16px.png"),
                                                     QStringLiteral(":/fd_unmount_dis_16px.png")));
        connect(pUnmount, &QAction::triggered, this, &UIMachineLogic::sltMountStorageMedium);

        pChoose->setText(fDVD ? storageText("Choose a virtual CD/DVD disk file...")
                              : storageText("Choose a virtual floppy disk file..."));
    }

    if (cSlots == 0)
    {
        QAction *pEmpty = pMenu->addAction(UIIconPool::iconSet(QStringLiteral(":/delete_16px.png"),
                                                               QStringLiteral(":/delete_dis_16px.png")),
                                           fDVD ? logicText("No CD/DVD Devices Attached")
                                                : logicText("No Floppy Devices Attached"));
        pEmpty->setToolTip(fDVD ? logicText("No CD/DVD devices attached to that VM")
                                : logicText("No floppy devices attached to that VM"));
        pEmpty->setEnabled(false);
    }
}

namespace {

/**
 * Mounts the medium with the id (empty: ejects) in the slot; a refused mount offers a forced
 * retry. After success the settings are saved unless the machine keeps run-time mounts unsaved.
 */
void mountInSlot(CMachine &machine, const QString &strName, int32_t iPort, int32_t iDevice, const QString &strCurrentId,
                 const QString &strNewId, bool fSave)
{
    QuilGlobal &global = QuilGlobal::instance();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    QuilMedium const newMedium = global.findMedium(strNewId);
    bool const fMount = !strNewId.isEmpty();
    /* An id the media list does not know would read as the empty medium and eject instead. */
    if (fMount && newMedium.isNull())
        return;
    machine.MountMedium(strName, iPort, iDevice, newMedium.medium(), FALSE);
    if (!machine.succeeded())
    {
        QuilMedium const reported = fMount ? newMedium : global.findMedium(strCurrentId);
        if (reporter.cannotRemountMedium(nullptr, machine, reported, fMount, true) != 1)
            return;
        machine.MountMedium(strName, iPort, iDevice, newMedium.medium(), TRUE);
        if (!machine.succeeded())
        {
            reporter.cannotRemountMedium(nullptr, machine, reported, fMount, false);
            return;
        }
    }
    if (!fSave)
        return;
    machine.SaveSettings();
    if (!machine.succeeded())
        reporter.cannotSaveMachineSettings(machine);
}

} // namespace

void UIMachineLogic::sltMountStorageMedium()
{
    auto *pAction = qobject_cast<QAction *>(sender());
    if (!pAction)
        return;
    MediumTarget const target = pAction->data().value<MediumTarget>();
    CMachine machine = session().GetMachine();
    CMediumAttachment const attachment = machine.GetMediumAttachment(target.name, target.port, target.device);
    QString const strCurrentId = mediumIdOf(attachment);

    QString strNewId;
    if (target.type != QuilDefs::MediumType_Invalid)
    {
        if (QWidget *pFocus = QApplication::focusWidget())
            pFocus->clearFocus();
        UIMachineWindow *pWindow = defaultMachineWindow();
        QString const strFolder = QFileInfo(machine.GetSettingsFilePath()).absolutePath();
        QString const strChosen = QuilGlobal::instance().openMediumWithFileOpenDialog(
            target.type, pWindow ? pWindow->machineWindow() : nullptr, strFolder, true);
        if (pWindow && pWindow->machineView())
            pWindow->machineView()->setFocus(Qt::OtherFocusReason);
        if (strChosen.isNull())
            return;
        strNewId = strChosen;
    }
    else if (!target.id.isEmpty())
        strNewId = target.id != strCurrentId ? target.id : QString();

    mountInSlot(machine, target.name, target.port, target.device, strCurrentId, strNewId,
                uisession()->isSaveMountedAtRuntime());
}

void UIMachineLogic::sltMountRecentStorageMedium()
{
    auto *pAction = qobject_cast<QAction *>(sender());
    if (!pAction)
        return;
    RecentMediumTarget const target = pAction->data().value<RecentMediumTarget>();
    QString const strOpenedId = QuilGlobal::instance().openMedium(target.type, target.location);
    if (strOpenedId.isEmpty())
        return;
    CMachine machine = session().GetMachine();
    CMediumAttachment const attachment = machine.GetMediumAttachment(target.name, target.port, target.device);
    QString const strCurrentId = mediumIdOf(attachment);
    /* The checked image ejects. */
    QString const strNewId = strOpenedId == strCurrentId ? QString() : strOpenedId;
    mountInSlot(machine, target.name, target.port, target.device, strCurrentId, strNewId,
                uisession()->isSaveMountedAtRuntime());
}

void UIMachineLogic::sltPrepareUSBMenu()
{
    auto *pMenu = qobject_cast<QMenu *>(sender());
    if (!pMenu)
        return;
    pMenu->clear();
    QuilGlobal &global = QuilGlobal::instance();
    QVector<CHostUSBDevice> const devices = global.quillstone().GetHost().GetUSBDevices();
    if (devices.isEmpty())
    {
        QAction *pEmpty = pMenu->addAction(UIIconPool::iconSet(QStringLiteral(":/delete_16px.png"),
                                                               QStringLiteral(":/delete_dis_16px.png")),
                                           logicText("No USB Devices Connected"));
        pEmpty->setToolTip(logicText("No supported devices connected to the host PC"));
        pEmpty->setEnabled(false);
        return;
    }
    CConsole const console = session().GetConsole();
    for (const CHostUSBDevice &hostDevice : devices)
    {
        CUSBDevice const device(hostDevice);
        QAction *pEntry = pMenu->addAction(global.details(device));
        pEntry->setCheckable(true);
        QString const strId = device.GetId();
        bool const fAttached = console.FindUSBDeviceById(strId).hasInterface();
        pEntry->setChecked(fAttached);
        pEntry->setEnabled(hostDevice.GetState() != KUSBDeviceState_Unavailable);
        pEntry->setData(QVariant::fromValue(USBTarget(!fAttached, strId)));
        pEntry->setToolTip(global.toolTip(device));
        connect(pEntry, &QAction::triggered, this, &UIMachineLogic::sltAttachUSBDevice);
    }
}

void UIMachineLogic::sltAttachUSBDevice()
{
    auto *pAction = qobject_cast<QAction *>(sender());
    if (!pAction)
        return;
    USBTarget const target = pAction->data().value<USBTarget>();
    CConsole console = session().GetConsole();
    QuilGlobal &global = QuilGlobal::instance();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    /* The name for a message comes from the console's device found before the call. */
    QString const strDevice = global.details(console.FindUSBDeviceById(target.id));
    if (target.attach)
    {
        console.AttachUSBDevice(target.id);
        if (!console.succeeded())
            reporter.cannotAttachUSBDevice(console, strDevice);
    }
    else
    {
        console.DetachUSBDevice(target.id);
        if (!console.succeeded())
            reporter.cannotDetachUSBDevice(console, strDevice);
    }
}

void UIMachineLogic::sltSwitchQrde(bool fOn)
{
    CQRDEServer server = session().GetMachine().GetQRDEServer();
    server.SetEnabled(fOn);
}
