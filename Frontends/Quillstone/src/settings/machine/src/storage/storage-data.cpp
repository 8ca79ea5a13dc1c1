// The Storage page's data side: the cache load on the serializer thread, the tree built from
// it and read back on the GUI thread, the save (removals first, then creations and updates)
// and the page's validation.
#include <settings/machine/UIMachineSettingsStorage.h>

#include <settings/machine/StorageModel.h>

#include "storage-form.h"
#include "storage-media.h"

#include <messages/QuilProblemReporter.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>

#include <widgets/QIWidgetValidator.h>

#include <QHash>

namespace {

using StorageController = UIDataSettingsMachineStorageController;
using StorageAttachment = UIDataSettingsMachineStorageAttachment;

/** A CD/DVD or floppy drive keeps its place and is remounted; anything else is attached anew. */
bool isRemountable(KDeviceType enmType)
{
    return enmType == KDeviceType_Floppy || enmType == KDeviceType_DVD;
}

/** An attachment that changed its kind or slot, or a changed hard disk, is detached and attached anew. */
bool needsReattaching(const UISettingsCacheMachineStorageAttachment &att)
{
    const StorageAttachment &initial = att.initialData();
    const StorageAttachment &current = att.currentData();
    return current.deviceType != initial.deviceType || current.device != initial.device ||
           current.port != initial.port || !isRemountable(current.deviceType);
}

/** A controller that changed its name or bus is removed and created anew. */
bool needsRecreating(const UISettingsCacheMachineStorageController &ctrl)
{
    return ctrl.currentData().bus != ctrl.initialData().bus || ctrl.currentData().name != ctrl.initialData().name;
}

} // namespace

void UIMachineSettingsStorage::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();
    m_strSettingsFilePath = m_editedMachine.GetSettingsFilePath();
    m_strOSTypeId = m_editedMachine.GetOSTypeId();

    const QVector<CStorageController> controllers = m_editedMachine.GetStorageControllers();
    for (int i = 0; i < controllers.size(); ++i)
    {
        const CStorageController &controller = controllers.at(i);
        UISettingsCacheMachineStorageController &ctrlCache = m_cache.child(i);
        if (controller.hasInterface())
        {
            StorageController ctrl;
            ctrl.name = controller.GetName();
            ctrl.bus = controller.GetBus();
            ctrl.controllerType = controller.GetControllerType();
            ctrl.portCount = controller.GetPortCount();
            ctrl.useHostIoCache = controller.GetUseHostIOCache();
            const QVector<CMediumAttachment> attachments = m_editedMachine.GetMediumAttachmentsOfController(ctrl.name);
            for (int j = 0; j < attachments.size(); ++j)
            {
                const CMediumAttachment &attachment = attachments.at(j);
                UISettingsCacheMachineStorageAttachment &attCache = ctrlCache.child(j);
                if (!attachment.hasInterface())
                    continue;
                StorageAttachment att;
                att.deviceType = attachment.GetType();
                att.port = attachment.GetPort();
                att.device = attachment.GetDevice();
                att.passthrough = attachment.GetPassthrough();
                att.tempEject = attachment.GetTemporaryEject();
                att.nonRotational = attachment.GetNonRotational();
                att.mediumId = m_pMedia->idOf(attachment.GetMedium());
                attCache.setInitialData(att);
            }
            ctrlCache.setInitialData(ctrl);
        }
    }
    packToVariant(data);
}

void UIMachineSettingsStorage::fetchFromCache()
{
    m_fFillingTree = true;
    m_pModel->clearControllers();
    for (int i = 0; i < m_cache.childCount(); ++i)
    {
        const UISettingsCacheMachineStorageController &ctrlCache = m_cache.child(i);
        const StorageController &ctrl = ctrlCache.initialData();
        const QModelIndex controllerIndex = m_pModel->insertController(ctrl.name, ctrl.bus, ctrl.controllerType);
        if (!controllerIndex.isValid())
            continue;
        const QUuid controllerId(controllerIndex.data(StorageModel::ItemIdRole).toString());
        m_pModel->setData(controllerIndex, uint(ctrl.portCount), StorageModel::ControllerPortCountRole);
        m_pModel->setData(controllerIndex, ctrl.useHostIoCache, StorageModel::ControllerHostIoCacheRole);
        for (int j = 0; j < ctrlCache.childCount(); ++j)
        {
            const StorageAttachment att = ctrlCache.child(j).initialData();
            const QModelIndex index = m_pModel->insertAttachment(controllerId, att.deviceType, att.mediumId);
            if (!index.isValid())
                continue;
            m_pModel->setData(index, QVariant::fromValue(StorageSlot(ctrl.bus, att.port, att.device)),
                              StorageModel::AttachmentSlotRole);
            m_pModel->setData(index, att.passthrough, StorageModel::AttachmentPassthroughRole);
            m_pModel->setData(index, att.tempEject, StorageModel::AttachmentTempEjectRole);
            m_pModel->setData(index, att.nonRotational, StorageModel::AttachmentNonRotationalRole);
        }
    }
    m_fFillingTree = false;
    const QModelIndex root = m_pModel->rootIndex();
    m_pUi->mTwStorageTree->setCurrentIndex(m_pModel->rowCount(root) > 0 ? m_pModel->index(0, 0, root) : root);
    getInformation();
    updateActionsState();
    adjustToDialogType();
    revalidate();
}

void UIMachineSettingsStorage::storeToCache()
{
    const QModelIndex root = m_pModel->rootIndex();
    for (int i = 0; i < m_pModel->rowCount(root); ++i)
    {
        const QModelIndex controllerIndex = m_pModel->index(i, 0, root);
        UISettingsCacheMachineStorageController &ctrlCache = m_cache.child(i);
        StorageController ctrl;
        ctrl.name = controllerIndex.data(StorageModel::ControllerNameRole).toString();
        ctrl.bus = controllerIndex.data(StorageModel::ControllerBusRole).value<KStorageBus>();
        ctrl.controllerType = controllerIndex.data(StorageModel::ControllerTypeRole).value<KStorageControllerType>();
        ctrl.portCount = controllerIndex.data(StorageModel::ControllerPortCountRole).toUInt();
        ctrl.useHostIoCache = controllerIndex.data(StorageModel::ControllerHostIoCacheRole).toBool();
        for (int j = 0; j < m_pModel->rowCount(controllerIndex); ++j)
        {
            const QModelIndex index = m_pModel->index(j, 0, controllerIndex);
            const StorageSlot slot = index.data(StorageModel::AttachmentSlotRole).value<StorageSlot>();
            StorageAttachment att;
            att.deviceType = index.data(StorageModel::AttachmentDeviceTypeRole).value<KDeviceType>();
            att.port = slot.port;
            att.device = slot.device;
            att.passthrough = index.data(StorageModel::AttachmentPassthroughRole).toBool();
            att.tempEject = index.data(StorageModel::AttachmentTempEjectRole).toBool();
            att.nonRotational = index.data(StorageModel::AttachmentNonRotationalRole).toBool();
            att.mediumId = index.data(StorageModel::AttachmentMediumIdRole).toString();
            ctrlCache.child(j).setCurrentData(att);
        }
        ctrlCache.setCurrentData(ctrl);
    }
}

void UIMachineSettingsStorage::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    setFailed(!applyStorageChanges());
    packToVariant(data);
}

bool UIMachineSettingsStorage::isMachineUsable() const
{
    return m_editedMachine.succeeded();
}

bool UIMachineSettingsStorage::applyStorageChanges()
{
    if (!isMachineUsable())
        return false;
    if (!m_cache.isChanged())
        return true;

    for (int i = 0; i < m_cache.childCount(); ++i)
    {
        const UISettingsCacheMachineStorageController &ctrl = m_cache.child(i);
        if (ctrl.isRemoved() || (ctrl.isUpdated() && needsRecreating(ctrl)))
        {
            if (!applyControllerRemoval(ctrl))
                return false;
        }
        else if (ctrl.isUpdated())
        {
            for (int j = 0; j < ctrl.childCount(); ++j)
            {
                const UISettingsCacheMachineStorageAttachment &att = ctrl.child(j);
                if ((att.isRemoved() || (att.isUpdated() && needsReattaching(att))) &&
                    !applyAttachmentRemoval(ctrl, att))
                    return false;
            }
        }
    }

    for (int i = 0; i < m_cache.childCount(); ++i)
    {
        const UISettingsCacheMachineStorageController &ctrl = m_cache.child(i);
        if (ctrl.isCreated() || (ctrl.isUpdated() && needsRecreating(ctrl)))
        {
            if (!applyControllerCreation(ctrl))
                return false;
        }
        else if (ctrl.isUpdated() && !applyControllerUpdate(ctrl))
            return false;
    }
    return true;
}

bool UIMachineSettingsStorage::applyControllerRemoval(const UISettingsCacheMachineStorageController &ctrl)
{
    if (!isMachineUsable())
        return false;
    const QString strName = ctrl.initialData().name;
    const CStorageController controller = m_editedMachine.GetStorageControllerByName(strName);
    if (!checkCall(m_editedMachine, "GetStorageControllerByName"))
        return false;
    if (!controller.hasInterface())
        return true;
    for (int j = 0; j < ctrl.childCount(); ++j)
    {
        const UISettingsCacheMachineStorageAttachment &att = ctrl.child(j);
        /* An attachment made in the tree has nothing to detach. */
        if (att.initialData() == StorageAttachment())
            continue;
        if (!applyAttachmentRemoval(ctrl, att))
            return false;
    }
    m_editedMachine.RemoveStorageController(strName);
    return checkCall(m_editedMachine, "RemoveStorageController");
}

bool UIMachineSettingsStorage::applyAttachmentRemoval(const UISettingsCacheMachineStorageController &ctrl,
                                                      const UISettingsCacheMachineStorageAttachment &att)
{
    if (!isMachineUsable())
        return false;
    const QString strName = ctrl.initialData().name;
    const StorageAttachment &initial = att.initialData();
    const CMediumAttachment attachment = m_editedMachine.GetMediumAttachment(strName, initial.port, initial.device);
    if (!checkCall(m_editedMachine, "GetMediumAttachment"))
        return false;
    if (!attachment.hasInterface())
        return true;
    m_editedMachine.DetachDevice(strName, initial.port, initial.device);
    return checkCall(m_editedMachine, "DetachDevice");
}

void UIMachineSettingsStorage::applyControllerAttributes(CStorageController &controller,
                                                         const UIDataSettingsMachineStorageController &data)
{
    /* The controller's own results are not checked: the attachments go on regardless. */
    controller.SetControllerType(data.controllerType);
    controller.SetUseHostIOCache(data.useHostIoCache);
    if (data.bus == KStorageBus_SATA)
    {
        quint32 uCount = qMax(data.portCount, quint32(controller.GetMinPortCount()));
        uCount = qMin(uCount, quint32(controller.GetMaxPortCount()));
        controller.SetPortCount(uCount);
    }
}

bool UIMachineSettingsStorage::applyControllerCreation(const UISettingsCacheMachineStorageController &ctrl)
{
    if (!isMachineUsable())
        return false;
    const StorageController &data = ctrl.currentData();
    /* A controller of that name already there: the save cannot make a second one. */
    if (m_editedMachine.GetStorageControllerByName(data.name).hasInterface())
        return false;
    CStorageController controller = m_editedMachine.AddStorageController(data.name, data.bus);
    bool fResult = checkCall(m_editedMachine, "AddStorageController");
    if (!controller.hasInterface())
        return fResult;
    applyControllerAttributes(controller, data);
    for (int j = 0; j < ctrl.childCount() && fResult; ++j)
    {
        const UISettingsCacheMachineStorageAttachment &att = ctrl.child(j);
        if (!att.isRemoved())
            fResult = applyAttachmentCreation(ctrl, att);
    }
    return fResult;
}

bool UIMachineSettingsStorage::applyControllerUpdate(const UISettingsCacheMachineStorageController &ctrl)
{
    if (!isMachineUsable())
        return false;
    const StorageController &data = ctrl.currentData();
    CStorageController controller = m_editedMachine.GetStorageControllerByName(data.name);
    bool fResult = checkCall(m_editedMachine, "GetStorageControllerByName");
    if (!controller.hasInterface())
        return fResult;
    applyControllerAttributes(controller, data);
    for (int j = 0; j < ctrl.childCount() && fResult; ++j)
    {
        const UISettingsCacheMachineStorageAttachment &att = ctrl.child(j);
        if (att.isCreated() || (att.isUpdated() && needsReattaching(att)))
            fResult = applyAttachmentCreation(ctrl, att);
        else if (att.isUpdated())
            fResult = applyAttachmentUpdate(ctrl, att);
    }
    return fResult;
}

void UIMachineSettingsStorage::reportAttachFailure(const UIDataSettingsMachineStorageController &ctrl,
                                                   const UIDataSettingsMachineStorageAttachment &att,
                                                   const QString &strLocation)
{
    msgCenter().cannotAttachDevice(m_editedMachine, QuilGlobal::toMediumType(att.deviceType), strLocation,
                                   StorageSlot(ctrl.bus, att.port, att.device), this);
}

bool UIMachineSettingsStorage::applyAttachmentCreation(const UISettingsCacheMachineStorageController &ctrl,
                                                       const UISettingsCacheMachineStorageAttachment &att)
{
    if (!isMachineUsable())
        return false;
    const StorageController &controller = ctrl.currentData();
    const StorageAttachment &data = att.currentData();
    const StorageMediumEntry medium = m_pMedia->find(data.mediumId);
    /* The slot is taken: attaching there would fail or replace another device. */
    if (m_editedMachine.GetMediumAttachment(controller.name, data.port, data.device).hasInterface())
        return false;
    m_editedMachine.AttachDevice(controller.name, data.port, data.device, data.deviceType, medium.medium);
    if (!checkCall(m_editedMachine, "AttachDevice"))
    {
        reportAttachFailure(controller, data, medium.location);
        return false;
    }
    switch (data.deviceType)
    {
    case KDeviceType_DVD:
        m_editedMachine.PassthroughDevice(controller.name, data.port, data.device, data.passthrough);
        if (!checkCall(m_editedMachine, "PassthroughDevice"))
            return false;
        m_editedMachine.TemporaryEjectDevice(controller.name, data.port, data.device, data.tempEject);
        return checkCall(m_editedMachine, "TemporaryEjectDevice");
    case KDeviceType_HardDisk:
        m_editedMachine.NonRotationalDevice(controller.name, data.port, data.device, data.nonRotational);
        return checkCall(m_editedMachine, "NonRotationalDevice");
    default:
        return true;
    }
}

bool UIMachineSettingsStorage::applyAttachmentUpdate(const UISettingsCacheMachineStorageController &ctrl,
                                                     const UISettingsCacheMachineStorageAttachment &att)
{
    if (!isMachineUsable())
        return false;
    const StorageController &controller = ctrl.currentData();
    const StorageAttachment &data = att.currentData();
    const StorageMediumEntry medium = m_pMedia->find(data.mediumId);
    const CMediumAttachment attachment = m_editedMachine.GetMediumAttachment(controller.name, data.port, data.device);
    const bool fResult = checkCall(m_editedMachine, "GetMediumAttachment");
    if (!attachment.hasInterface())
        return fResult;
    m_editedMachine.MountMedium(controller.name, data.port, data.device, medium.medium, true);
    if (!checkCall(m_editedMachine, "MountMedium"))
    {
        reportAttachFailure(controller, data, medium.location);
        return false;
    }
    if (data.deviceType != KDeviceType_DVD)
        return true;
    if (dialogType() == SettingsDialogType_Offline)
    {
        m_editedMachine.PassthroughDevice(controller.name, data.port, data.device, data.passthrough);
        if (!checkCall(m_editedMachine, "PassthroughDevice"))
            return false;
    }
    m_editedMachine.TemporaryEjectDevice(controller.name, data.port, data.device, data.tempEject);
    return checkCall(m_editedMachine, "TemporaryEjectDevice");
}

bool UIMachineSettingsStorage::validatePage(QString &strWarning, QString &)
{
    const QuilGlobal &global = QuilGlobal::instance();
    const QModelIndex root = m_pModel->rootIndex();
    QHash<QString, int> names;             ///< name -> first position
    QHash<QString, QString> attachedMedia; ///< medium id -> slot text of its first attachment
    for (int i = 0; i < m_pModel->rowCount(root); ++i)
    {
        const QModelIndex controllerIndex = m_pModel->index(i, 0, root);
        const QString strName = controllerIndex.data(StorageModel::ControllerNameRole).toString();
        if (strName.isEmpty())
        {
            strWarning = tr("no name specified for controller at position <b>%1</b>.").arg(i + 1);
            return false;
        }
        if (names.contains(strName))
        {
            strWarning = tr("controller at position <b>%1</b> uses the name that is already used by controller at "
                            "position <b>%2</b>.")
                             .arg(i + 1)
                             .arg(names.value(strName));
            return false;
        }
        names.insert(strName, i + 1);
        for (int j = 0; j < m_pModel->rowCount(controllerIndex); ++j)
        {
            const QModelIndex index = m_pModel->index(j, 0, controllerIndex);
            const QString strSlot = QString("%1 (%2)").arg(
                strName, global.toString(index.data(StorageModel::AttachmentSlotRole).value<StorageSlot>()));
            const QString strId = index.data(StorageModel::AttachmentMediumIdRole).toString();
            const bool fReal = !global.findMedium(strId).isNull();
            if (!fReal && index.data(StorageModel::AttachmentDeviceTypeRole).value<KDeviceType>() == KDeviceType_HardDisk)
            {
                strWarning = tr("no hard disk is selected for <i>%1</i>.").arg(strSlot);
                return false;
            }
            if (!fReal)
                continue;
            if (attachedMedia.contains(strId))
            {
                strWarning = tr("<i>%1</i> uses a medium that is already attached to <i>%2</i>.")
                                 .arg(strSlot, attachedMedia.value(strId));
                return false;
            }
            attachedMedia.insert(strId, strSlot);
        }
    }

    const QMap<KStorageBus, int> counts = m_pModel->controllerCounts();
    const QMap<KStorageBus, int> maximums = m_pModel->maxControllerCounts();
    QStringList excesses;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    {
        const int cMax = maximums.value(it.key());
        if (it.value() <= cMax)
            continue;
        const QString strLimit = cMax == 1 ? tr("at most one supported", "controller")
                                           : tr("up to %1 supported", "controllers").arg(cMax);
        excesses << QString("%1 (%2)").arg(QString("<b>%1</b>").arg(global.toString(it.key())), strLimit);
    }
    if (!excesses.isEmpty())
    {
        strWarning = tr("you are currently using more storage controllers than a %1 chipset supports. Please change "
                        "the chipset type on the System settings page or reduce the number of the following storage "
                        "controllers on the Storage settings page: %2.")
                         .arg(global.toString(m_pModel->chipsetType()), excesses.join(", "));
        return false;
    }
    return true;
}
