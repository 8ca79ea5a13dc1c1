// The enumeration texts of the current language and their reverse lookups. A table only
// gains entries: retranslation sets each listed value again and removes nothing.
#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>

#include "media-state.h"

#include <QIcon>

#include <initializer_list>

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
    /* A value of an enumeration and its text in the source language; an enumeration's text
       table and the translation comment of its texts. */
    struct EnumText
    {
        int32_t iValue;
        const char *pszText;
    };
    struct EnumTexts
    {
        TextTable QuilGlobal::*pTable;
        const char *pszComment;
        std::initializer_list<EnumText> texts;
    };
    // One table per enumeration: its values' texts and the translation comment they share.
    static const EnumTexts s_aTables[] = {
        {&QuilGlobal::m_machineStates, "MachineState",
         {{KMachineState_PoweredOff, "Powered Off"}, {KMachineState_Saved, "Saved"},
          {KMachineState_Teleported, "Teleported"}, {KMachineState_Aborted, "Aborted"},
          {KMachineState_Running, "Running"}, {KMachineState_Paused, "Paused"},
          {KMachineState_Stuck, "Guru Meditation"}, {KMachineState_Teleporting, "Teleporting"},
          {KMachineState_LiveSnapshotting, "Taking Live Snapshot"}, {KMachineState_Starting, "Starting"},
          {KMachineState_Stopping, "Stopping"}, {KMachineState_Saving, "Saving"},
          {KMachineState_Restoring, "Restoring"}, {KMachineState_TeleportingPausedVM, "Teleporting Paused VM"},
          {KMachineState_TeleportingIn, "Teleporting"},
          {KMachineState_FaultTolerantSyncing, "Fault Tolerant Syncing"},
          {KMachineState_DeletingSnapshotOnline, "Deleting Snapshot"},
          {KMachineState_DeletingSnapshotPaused, "Deleting Snapshot"},
          {KMachineState_RestoringSnapshot, "Restoring Snapshot"},
          {KMachineState_DeletingSnapshot, "Deleting Snapshot"}, {KMachineState_SettingUp, "Setting Up"}}},
        {&QuilGlobal::m_sessionStates, "SessionState",
         {{KSessionState_Unlocked, "Unlocked"}, {KSessionState_Locked, "Locked"},
          {KSessionState_Spawning, "Spawning"}, {KSessionState_Unlocking, "Unlocking"}}},
        {&QuilGlobal::m_deviceTypes, "DeviceType",
         {{KDeviceType_Null, "None"}, {KDeviceType_Floppy, "Floppy"}, {KDeviceType_DVD, "CD/DVD-ROM"},
          {KDeviceType_HardDisk, "Hard Disk"}, {KDeviceType_Network, "Network"}, {KDeviceType_USB, "USB"},
          {KDeviceType_SharedFolder, "Shared Folder"}}},
        {&QuilGlobal::m_storageBuses, "StorageBus",
         {{KStorageBus_IDE, "IDE"}, {KStorageBus_SATA, "SATA"}, {KStorageBus_SCSI, "SCSI"},
          {KStorageBus_Floppy, "Floppy"}, {KStorageBus_SAS, "SAS"}}},
        {&QuilGlobal::m_slotNames, "New Storage UI : Slot Name",
         {{0, "IDE Primary Master"}, {1, "IDE Primary Slave"}, {2, "IDE Secondary Master"},
          {3, "IDE Secondary Slave"}, {4, "SATA Port %1"}, {5, "SCSI Port %1"}, {6, "SAS Port %1"},
          {7, "Floppy Device %1"}}},
        {&QuilGlobal::m_mediumTypes, "DiskType",
         {{KMediumType_Normal, "Normal"}, {KMediumType_Immutable, "Immutable"},
          {KMediumType_Writethrough, "Writethrough"}, {KMediumType_Shareable, "Shareable"},
          {KMediumType_Readonly, "Readonly"}, {KMediumType_MultiAttach, "Multi-attach"}}},
        {&QuilGlobal::m_authTypes, "AuthType",
         {{KAuthType_Null, "Null"}, {KAuthType_External, "External"}, {KAuthType_Guest, "Guest"}}},
        {&QuilGlobal::m_portModes, "PortMode",
         {{KPortMode_Disconnected, "Disconnected"}, {KPortMode_HostPipe, "Host Pipe"},
          {KPortMode_HostDevice, "Host Device"}, {KPortMode_RawFile, "Raw File"}}},
        {&QuilGlobal::m_usbFilterActions, "USBFilterActionType",
         {{KUSBDeviceFilterAction_Ignore, "Ignore"}, {KUSBDeviceFilterAction_Hold, "Hold"}}},
        {&QuilGlobal::m_audioDrivers, "AudioDriverType",
         {{KAudioDriverType_Null, "Null Audio Driver"}, {KAudioDriverType_WinMM, "Windows Multimedia"},
          {KAudioDriverType_OSS, "OSS Audio Driver"}, {KAudioDriverType_ALSA, "ALSA Audio Driver"},
          {KAudioDriverType_DirectSound, "Windows DirectSound"}, {KAudioDriverType_CoreAudio, "CoreAudio"},
          {KAudioDriverType_Pulse, "PulseAudio"}, {KAudioDriverType_OtherHostAudio, "Other Host Audio Driver"}}},
        {&QuilGlobal::m_audioControllers, "AudioControllerType",
         {{KAudioControllerType_AC97, "ICH AC97"}, {KAudioControllerType_SB16, "SoundBlaster 16"},
          {KAudioControllerType_HDA, "Intel HD Audio"}}},
        {&QuilGlobal::m_networkAdapterTypes, "NetworkAdapterType",
         {{KNetworkAdapterType_Am79C970A, "PCnet-PCI II (Am79C970A)"},
          {KNetworkAdapterType_Am79C973, "PCnet-FAST III (Am79C973)"},
          {KNetworkAdapterType_I82540EM, "Intel PRO/1000 MT Desktop (82540EM)"},
          {KNetworkAdapterType_I82543GC, "Intel PRO/1000 T Server (82543GC)"},
          {KNetworkAdapterType_I82545EM, "Intel PRO/1000 MT Server (82545EM)"},
          {KNetworkAdapterType_Virtio, "Paravirtualized Network (virtio-net)"}}},
        {&QuilGlobal::m_networkAttachmentTypes, "NetworkAttachmentType",
         {{KNetworkAttachmentType_Null, "Not attached"}, {KNetworkAttachmentType_NAT, "NAT"},
          {KNetworkAttachmentType_Bridged, "Bridged Adapter"}, {KNetworkAttachmentType_Internal, "Internal Network"},
          {KNetworkAttachmentType_HostOnly, "Host-only Adapter"}, {KNetworkAttachmentType_Generic, "Generic Driver"}}},
        {&QuilGlobal::m_promiscPolicies, "NetworkAdapterPromiscModePolicyType",
         {{KNetworkAdapterPromiscModePolicy_Deny, "Deny"},
          {KNetworkAdapterPromiscModePolicy_AllowNetwork, "Allow VMs"},
          {KNetworkAdapterPromiscModePolicy_AllowAll, "Allow All"}}},
        {&QuilGlobal::m_natProtocols, "NATProtocolType",
         {{KNATProtocol_UDP, "UDP"}, {KNATProtocol_TCP, "TCP"}}},
        {&QuilGlobal::m_clipboardModes, "ClipboardType",
         {{KClipboardMode_Disabled, "Disabled"}, {KClipboardMode_HostToGuest, "Host To Guest"},
          {KClipboardMode_GuestToHost, "Guest To Host"}, {KClipboardMode_Bidirectional, "Bidirectional"}}},
        {&QuilGlobal::m_controllerTypes, "StorageControllerType",
         {{KStorageControllerType_LsiLogic, "Lsilogic"}, {KStorageControllerType_BusLogic, "BusLogic"},
          {KStorageControllerType_IntelAhci, "AHCI"}, {KStorageControllerType_PIIX3, "PIIX3"},
          {KStorageControllerType_PIIX4, "PIIX4"}, {KStorageControllerType_ICH6, "ICH6"},
          {KStorageControllerType_I82078, "I82078"}, {KStorageControllerType_LsiLogicSas, "LsiLogic SAS"}}},
        {&QuilGlobal::m_usbDeviceStates, "USBDeviceState",
         {{KUSBDeviceState_NotSupported, "Not supported"}, {KUSBDeviceState_Unavailable, "Unavailable"},
          {KUSBDeviceState_Busy, "Busy"}, {KUSBDeviceState_Available, "Available"}, {KUSBDeviceState_Held, "Held"},
          {KUSBDeviceState_Captured, "Captured"}}},
        {&QuilGlobal::m_chipsetTypes, "ChipsetType",
         {{KChipsetType_PIIX3, "PIIX3"}, {KChipsetType_ICH9, "ICH9"}}},
    };
    for (const EnumTexts &table : s_aTables)
        for (const EnumText &text : table.texts)
            (this->*table.pTable)[text.iValue] = tr(text.pszText, table.pszComment);
    m_strDiffDisk = tr("Differencing", "DiskType");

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
