// The enumeration texts of the current language and their reverse lookups. A table only
// gains entries: retranslation sets each listed value again and removes nothing.
#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>

#include "media-state.h"

#include <QIcon>

namespace {

template <class Enum>
Enum keyOf(const QHash<int32_t, QString> &table, const QString &strText, Enum enmDefault)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.value() == strText)
            return Enum(it.key());
    return enmDefault;
}

} // namespace

void QuilGlobal::retranslateUi()
{
    const char *pszComment = "MachineState";
    m_machineStates[KMachineState_PoweredOff] = tr("Powered Off", pszComment);
    m_machineStates[KMachineState_Saved] = tr("Saved", pszComment);
    m_machineStates[KMachineState_Teleported] = tr("Teleported", pszComment);
    m_machineStates[KMachineState_Aborted] = tr("Aborted", pszComment);
    m_machineStates[KMachineState_Running] = tr("Running", pszComment);
    m_machineStates[KMachineState_Paused] = tr("Paused", pszComment);
    m_machineStates[KMachineState_Stuck] = tr("Guru Meditation", pszComment);
    m_machineStates[KMachineState_Teleporting] = tr("Teleporting", pszComment);
    m_machineStates[KMachineState_LiveSnapshotting] = tr("Taking Live Snapshot", pszComment);
    m_machineStates[KMachineState_Starting] = tr("Starting", pszComment);
    m_machineStates[KMachineState_Stopping] = tr("Stopping", pszComment);
    m_machineStates[KMachineState_Saving] = tr("Saving", pszComment);
    m_machineStates[KMachineState_Restoring] = tr("Restoring", pszComment);
    m_machineStates[KMachineState_TeleportingPausedVM] = tr("Teleporting Paused VM", pszComment);
    m_machineStates[KMachineState_TeleportingIn] = tr("Teleporting", pszComment);
    m_machineStates[KMachineState_FaultTolerantSyncing] = tr("Fault Tolerant Syncing", pszComment);
    m_machineStates[KMachineState_DeletingSnapshotOnline] = tr("Deleting Snapshot", pszComment);
    m_machineStates[KMachineState_DeletingSnapshotPaused] = tr("Deleting Snapshot", pszComment);
    m_machineStates[KMachineState_RestoringSnapshot] = tr("Restoring Snapshot", pszComment);
    m_machineStates[KMachineState_DeletingSnapshot] = tr("Deleting Snapshot", pszComment);
    m_machineStates[KMachineState_SettingUp] = tr("Setting Up", pszComment);

    pszComment = "SessionState";
    m_sessionStates[KSessionState_Unlocked] = tr("Unlocked", pszComment);
    m_sessionStates[KSessionState_Locked] = tr("Locked", pszComment);
    m_sessionStates[KSessionState_Spawning] = tr("Spawning", pszComment);
    m_sessionStates[KSessionState_Unlocking] = tr("Unlocking", pszComment);

    pszComment = "DeviceType";
    m_deviceTypes[KDeviceType_Null] = tr("None", pszComment);
    m_deviceTypes[KDeviceType_Floppy] = tr("Floppy", pszComment);
    m_deviceTypes[KDeviceType_DVD] = tr("CD/DVD-ROM", pszComment);
    m_deviceTypes[KDeviceType_HardDisk] = tr("Hard Disk", pszComment);
    m_deviceTypes[KDeviceType_Network] = tr("Network", pszComment);
    m_deviceTypes[KDeviceType_USB] = tr("USB", pszComment);
    m_deviceTypes[KDeviceType_SharedFolder] = tr("Shared Folder", pszComment);

    pszComment = "StorageBus";
    m_storageBuses[KStorageBus_IDE] = tr("IDE", pszComment);
    m_storageBuses[KStorageBus_SATA] = tr("SATA", pszComment);
    m_storageBuses[KStorageBus_SCSI] = tr("SCSI", pszComment);
    m_storageBuses[KStorageBus_Floppy] = tr("Floppy", pszComment);
    m_storageBuses[KStorageBus_SAS] = tr("SAS", pszComment);

    pszComment = "New Storage UI : Slot Name";
    m_slotNames[0] = tr("IDE Primary Master", pszComment);
    m_slotNames[1] = tr("IDE Primary Slave", pszComment);
    m_slotNames[2] = tr("IDE Secondary Master", pszComment);
    m_slotNames[3] = tr("IDE Secondary Slave", pszComment);
    m_slotNames[4] = tr("SATA Port %1", pszComment);
    m_slotNames[5] = tr("SCSI Port %1", pszComment);
    m_slotNames[6] = tr("SAS Port %1", pszComment);
    m_slotNames[7] = tr("Floppy Device %1", pszComment);

    pszComment = "DiskType";
    m_mediumTypes[KMediumType_Normal] = tr("Normal", pszComment);
    m_mediumTypes[KMediumType_Immutable] = tr("Immutable", pszComment);
    m_mediumTypes[KMediumType_Writethrough] = tr("Writethrough", pszComment);
    m_mediumTypes[KMediumType_Shareable] = tr("Shareable", pszComment);
    m_mediumTypes[KMediumType_Readonly] = tr("Readonly", pszComment);
    m_mediumTypes[KMediumType_MultiAttach] = tr("Multi-attach", pszComment);
    m_strDiffDisk = tr("Differencing", pszComment);

    pszComment = "AuthType";
    m_authTypes[KAuthType_Null] = tr("Null", pszComment);
    m_authTypes[KAuthType_External] = tr("External", pszComment);
    m_authTypes[KAuthType_Guest] = tr("Guest", pszComment);

    pszComment = "PortMode";
    m_portModes[KPortMode_Disconnected] = tr("Disconnected", pszComment);
    m_portModes[KPortMode_HostPipe] = tr("Host Pipe", pszComment);
    m_portModes[KPortMode_HostDevice] = tr("Host Device", pszComment);
    m_portModes[KPortMode_RawFile] = tr("Raw File", pszComment);

    pszComment = "USBFilterActionType";
    m_usbFilterActions[KUSBDeviceFilterAction_Ignore] = tr("Ignore", pszComment);
    m_usbFilterActions[KUSBDeviceFilterAction_Hold] = tr("Hold", pszComment);

    pszComment = "AudioDriverType";
    m_audioDrivers[KAudioDriverType_Null] = tr("Null Audio Driver", pszComment);
    m_audioDrivers[KAudioDriverType_WinMM] = tr("Windows Multimedia", pszComment);
    m_audioDrivers[KAudioDriverType_OSS] = tr("OSS Audio Driver", pszComment);
    m_audioDrivers[KAudioDriverType_ALSA] = tr("ALSA Audio Driver", pszComment);
    m_audioDrivers[KAudioDriverType_DirectSound] = tr("Windows DirectSound", pszComment);
    m_audioDrivers[KAudioDriverType_CoreAudio] = tr("CoreAudio", pszComment);
    m_audioDrivers[KAudioDriverType_Pulse] = tr("PulseAudio", pszComment);
    m_audioDrivers[KAudioDriverType_OtherHostAudio] = tr("Other Host Audio Driver", pszComment);

    pszComment = "AudioControllerType";
    m_audioControllers[KAudioControllerType_AC97] = tr("ICH AC97", pszComment);
    m_audioControllers[KAudioControllerType_SB16] = tr("SoundBlaster 16", pszComment);
    m_audioControllers[KAudioControllerType_HDA] = tr("Intel HD Audio", pszComment);

    pszComment = "NetworkAdapterType";
    m_networkAdapterTypes[KNetworkAdapterType_Am79C970A] = tr("PCnet-PCI II (Am79C970A)", pszComment);
    m_networkAdapterTypes[KNetworkAdapterType_Am79C973] = tr("PCnet-FAST III (Am79C973)", pszComment);
    m_networkAdapterTypes[KNetworkAdapterType_I82540EM] = tr("Intel PRO/1000 MT Desktop (82540EM)", pszComment);
    m_networkAdapterTypes[KNetworkAdapterType_I82543GC] = tr("Intel PRO/1000 T Server (82543GC)", pszComment);
    m_networkAdapterTypes[KNetworkAdapterType_I82545EM] = tr("Intel PRO/1000 MT Server (82545EM)", pszComment);
    m_networkAdapterTypes[KNetworkAdapterType_Virtio] = tr("Paravirtualized Network (virtio-net)", pszComment);

    pszComment = "NetworkAttachmentType";
    m_networkAttachmentTypes[KNetworkAttachmentType_Null] = tr("Not attached", pszComment);
    m_networkAttachmentTypes[KNetworkAttachmentType_NAT] = tr("NAT", pszComment);
    m_networkAttachmentTypes[KNetworkAttachmentType_Bridged] = tr("Bridged Adapter", pszComment);
    m_networkAttachmentTypes[KNetworkAttachmentType_Internal] = tr("Internal Network", pszComment);
    m_networkAttachmentTypes[KNetworkAttachmentType_HostOnly] = tr("Host-only Adapter", pszComment);
    m_networkAttachmentTypes[KNetworkAttachmentType_Generic] = tr("Generic Driver", pszComment);

    pszComment = "NetworkAdapterPromiscModePolicyType";
    m_promiscPolicies[KNetworkAdapterPromiscModePolicy_Deny] = tr("Deny", pszComment);
    m_promiscPolicies[KNetworkAdapterPromiscModePolicy_AllowNetwork] = tr("Allow VMs", pszComment);
    m_promiscPolicies[KNetworkAdapterPromiscModePolicy_AllowAll] = tr("Allow All", pszComment);

    pszComment = "NATProtocolType";
    m_natProtocols[KNATProtocol_UDP] = tr("UDP", pszComment);
    m_natProtocols[KNATProtocol_TCP] = tr("TCP", pszComment);

    pszComment = "ClipboardType";
    m_clipboardModes[KClipboardMode_Disabled] = tr("Disabled", pszComment);
    m_clipboardModes[KClipboardMode_HostToGuest] = tr("Host To Guest", pszComment);
    m_clipboardModes[KClipboardMode_GuestToHost] = tr("Guest To Host", pszComment);
    m_clipboardModes[KClipboardMode_Bidirectional] = tr("Bidirectional", pszComment);

    pszComment = "StorageControllerType";
    m_controllerTypes[KStorageControllerType_LsiLogic] = tr("Lsilogic", pszComment);
    m_controllerTypes[KStorageControllerType_BusLogic] = tr("BusLogic", pszComment);
    m_controllerTypes[KStorageControllerType_IntelAhci] = tr("AHCI", pszComment);
    m_controllerTypes[KStorageControllerType_PIIX3] = tr("PIIX3", pszComment);
    m_controllerTypes[KStorageControllerType_PIIX4] = tr("PIIX4", pszComment);
    m_controllerTypes[KStorageControllerType_ICH6] = tr("ICH6", pszComment);
    m_controllerTypes[KStorageControllerType_I82078] = tr("I82078", pszComment);
    m_controllerTypes[KStorageControllerType_LsiLogicSas] = tr("LsiLogic SAS", pszComment);

    pszComment = "USBDeviceState";
    m_usbDeviceStates[KUSBDeviceState_NotSupported] = tr("Not supported", pszComment);
    m_usbDeviceStates[KUSBDeviceState_Unavailable] = tr("Unavailable", pszComment);
    m_usbDeviceStates[KUSBDeviceState_Busy] = tr("Busy", pszComment);
    m_usbDeviceStates[KUSBDeviceState_Available] = tr("Available", pszComment);
    m_usbDeviceStates[KUSBDeviceState_Held] = tr("Held", pszComment);
    m_usbDeviceStates[KUSBDeviceState_Captured] = tr("Captured", pszComment);

    pszComment = "ChipsetType";
    m_chipsetTypes[KChipsetType_PIIX3] = tr("PIIX3", pszComment);
    m_chipsetTypes[KChipsetType_ICH9] = tr("ICH9", pszComment);

    m_strUserDefinedPort = tr("User-defined", "serial port");

    m_warningIcon = UIIconPool::defaultIcon(UIIconPool::MessageBoxWarningIcon).pixmap(16, 16);
    m_errorIcon = UIIconPool::defaultIcon(UIIconPool::MessageBoxCriticalIcon).pixmap(16, 16);

    /* The media's texts follow the language, in place and without signals. */
    if (m_pMedia)
        for (QuilMedium &medium : m_pMedia->list)
            medium.refresh();
}

KAuthType QuilGlobal::authTypeFromText(const QString &strText) const
{
    return keyOf(m_authTypes, strText, KAuthType_Null);
}

KPortMode QuilGlobal::portModeFromText(const QString &strText) const
{
    return keyOf(m_portModes, strText, KPortMode_Disconnected);
}

KUSBDeviceFilterAction QuilGlobal::usbFilterActionFromText(const QString &strText) const
{
    return keyOf(m_usbFilterActions, strText, KUSBDeviceFilterAction_Null);
}

KAudioDriverType QuilGlobal::audioDriverFromText(const QString &strText) const
{
    return keyOf(m_audioDrivers, strText, KAudioDriverType_Null);
}

KAudioControllerType QuilGlobal::audioControllerFromText(const QString &strText) const
{
    return keyOf(m_audioControllers, strText, KAudioControllerType_AC97);
}

KStorageControllerType QuilGlobal::controllerTypeFromText(const QString &strText) const
{
    return keyOf(m_controllerTypes, strText, KStorageControllerType_Null);
}
