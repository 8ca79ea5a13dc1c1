// The format version a machine settings file must declare for the features its current state
// uses, and the guest OS type ids of old files.
#include <settings/guest-os-ids.h>
#include <settings/machine-config-file.h>

#include <algorithm>

namespace settings {

namespace {

/** Whether the property map holds a name that is not among the given ones. */
template <size_t N>
bool hasPropertyOtherThan(const StringsMap &rMap, const char *const (&apcszKnown)[N])
{
    const size_t cKnown = static_cast<size_t>(std::count_if(apcszKnown, apcszKnown + N, [&](const char *pcsz) {
        return rMap.count(pcsz) != 0;
    }));
    return rMap.size() != cKnown;
}

bool natDiffersFromDefaults(const NAT &rNat)
{
    // The bind address and the NAT network were kept by older versions already.
    return rNat.u32Mtu || rNat.u32SockRcv || rNat.u32SockSnd || rNat.u32TcpRcv || rNat.u32TcpSnd
        || !rNat.fDNSPassDomain || rNat.fDNSProxy || rNat.fDNSUseHostResolver || rNat.fAliasLog
        || rNat.fAliasProxyOnly || rNat.fAliasUseSamePorts || rNat.strTFTPPrefix.isNotEmpty()
        || rNat.strTFTPBootFile.isNotEmpty() || rNat.strTFTPNextServer.isNotEmpty() || !rNat.llRules.empty();
}

/** Controllers per kind: more than one of a kind needs 1.11. */
enum ControllerKind
{
    Kind_IDE,
    Kind_SATA,
    Kind_SAS,
    Kind_Floppy,
    Kind_LsiLogic,
    Kind_OtherScsi,
    Kind_Count
};

ControllerKind controllerKind(const StorageController &rCtl) noexcept
{
    switch (rCtl.storageBus)
    {
        case StorageBus_IDE: return Kind_IDE;
        case StorageBus_SATA: return Kind_SATA;
        case StorageBus_SAS: return Kind_SAS;
        case StorageBus_Floppy: return Kind_Floppy;
        default:
            return rCtl.controllerType == StorageControllerType_LsiLogic ? Kind_LsiLogic : Kind_OtherScsi;
    }
}

} // namespace

void MachineConfigFile::convertLegacyOsType(com::Utf8Str &rstrOsType)
{
    for (const guestos::LegacyOsId &rId : guestos::g_aLegacyOsIds)
        if (rstrOsType == rId.pcszOld)
        {
            rstrOsType = rId.pcszNew;
            return;
        }
}

void MachineConfigFile::raiseVersionForFeatures()
{
    SettingsVersion &rVer = m.enmVersion;
    auto raiseTo = [&rVer](SettingsVersion enmVer) {
        if (rVer < enmVer)
            rVer = enmVer;
    };
    const Hardware &rHw = hardwareMachine;

    if (rVer < SettingsVersion_v1_12 && !rHw.pciAttachments.empty())
        raiseTo(SettingsVersion_v1_12);

    if (rVer < SettingsVersion_v1_12)
        for (const NetworkAdapter &rNic : rHw.llNetworkAdapters)
            if (rNic.enmPromiscModePolicy != NetworkAdapterPromiscModePolicy_Deny
                || rNic.mode == NetworkAttachmentType_Generic || rNic.strGenericDriver.isNotEmpty()
                || !rNic.genericProperties.empty())
            {
                raiseTo(SettingsVersion_v1_12);
                break;
            }

    // The fault-tolerance password counts too: the element is written for it alone, and a file
    // below 1.11 would otherwise lose it.
    if (rVer < SettingsVersion_v1_11
        && (rHw.audioAdapter.controllerType == AudioControllerType_HDA || rHw.ulCpuExecutionCap != 100
            || userData.enmFaultToleranceState != FaultToleranceState_Inactive || userData.uFaultTolerancePort
            || userData.uFaultToleranceInterval || userData.strFaultToleranceAddress.isNotEmpty()
            || userData.strFaultTolerancePassword.isNotEmpty() || !mediaRegistry.hardDisks.empty()
            || !mediaRegistry.dvdImages.empty() || !mediaRegistry.floppyImages.empty()
            || rHw.qrdeSettings.strQRDEExtPack.isNotEmpty() || rHw.qrdeSettings.strAuthLibrary.isNotEmpty()
            || userData.strOsType == guestos::g_pcszMakerIdNeedingV1_11 || !rHw.ioSettings.llBandwidthGroups.empty()
            || rHw.chipsetType == ChipsetType_ICH9))
        raiseTo(SettingsVersion_v1_11);

    static const char *const s_apcszTcpProperties[] = {"TCP/Ports", "TCP/Address"};
    static const char *const s_apcszV1_10Properties[] = {"TCP/Ports", "TCP/Address", "VideoChannel/Enabled",
                                                         "VideoChannel/Quality"};
    if (rVer < SettingsVersion_v1_10 && hasPropertyOtherThan(rHw.qrdeSettings.mapProperties, s_apcszTcpProperties))
        raiseTo(SettingsVersion_v1_10);
    if (rVer < SettingsVersion_v1_11 && hasPropertyOtherThan(rHw.qrdeSettings.mapProperties, s_apcszV1_10Properties))
        raiseTo(SettingsVersion_v1_11);

    if (rVer < SettingsVersion_v1_11)
    {
        unsigned acControllers[Kind_Count] = {};
        unsigned cDVDs = 0;
        unsigned cFloppies = 0;
        for (const StorageController &rCtl : storageMachine.llStorageControllers)
        {
            if (++acControllers[controllerKind(rCtl)] > 1)
            {
                raiseTo(SettingsVersion_v1_11);
                break;
            }
            bool fDone = false;
            for (const AttachedDevice &rDev : rCtl.llAttachedDevices)
            {
                if (rVer < SettingsVersion_v1_11 && rDev.strBwGroup.isNotEmpty())
                {
                    raiseTo(SettingsVersion_v1_11);
                    fDone = true;
                    break;
                }
                if (rVer < SettingsVersion_v1_10 && !rCtl.fUseHostIOCache)
                    raiseTo(SettingsVersion_v1_10);
                if (rVer < SettingsVersion_v1_9 && rCtl.ulInstance != 0)
                    raiseTo(SettingsVersion_v1_9);
                if (rVer < SettingsVersion_v1_9)
                {
                    // Older files keep one DVD drive, at this one place.
                    if (rDev.deviceType == DeviceType_DVD)
                    {
                        if (rCtl.storageBus != StorageBus_IDE || rDev.lPort != 1 || rDev.lDevice != 0)
                            raiseTo(SettingsVersion_v1_9);
                        cDVDs++;
                    }
                    else if (rDev.deviceType == DeviceType_Floppy)
                        cFloppies++;
                }
            }
            if (fDone || rVer >= SettingsVersion_v1_11)
                break;
        }
        if (rVer < SettingsVersion_v1_9 && (cDVDs != 1 || cFloppies > 1))
            raiseTo(SettingsVersion_v1_9);
    }

    if (rVer < SettingsVersion_v1_10
        && (!rHw.ioSettings.fIOCacheEnabled || rHw.ioSettings.ulIOCacheSize != 5 || rHw.fPageFusionEnabled
            || userData.fRTCUseUTC || rHw.fCpuHotPlug || rHw.pointingHidType != PointingHidType_PS2Mouse
            || rHw.keyboardHidType != KeyboardHidType_PS2Keyboard || rHw.fHPETEnabled))
        raiseTo(SettingsVersion_v1_10);

    if (rVer < SettingsVersion_v1_11)
        for (const NetworkAdapter &rNic : rHw.llNetworkAdapters)
        {
            if (rVer < SettingsVersion_v1_12 && rNic.strBandwidthGroup.isNotEmpty())
            {
                raiseTo(SettingsVersion_v1_12);
                break;
            }
            if (rVer >= SettingsVersion_v1_10)
                continue;
            if (rNic.fEnabled && rNic.mode == NetworkAttachmentType_NAT && natDiffersFromDefaults(rNic.nat))
                raiseTo(SettingsVersion_v1_10);
            else if (rNic.fEnabled && rNic.ulBootPriority != 0)
                raiseTo(SettingsVersion_v1_10);
        }

    if (rVer < SettingsVersion_v1_9
        && (rHw.firmwareType != FirmwareType_BIOS || rHw.fHardwareVirtExclusive || userData.fTeleporterEnabled
            || userData.uTeleporterPort || userData.strTeleporterAddress.isNotEmpty()
            || userData.strTeleporterPassword.isNotEmpty() || rHw.uuid.isNotEmpty()))
        raiseTo(SettingsVersion_v1_9);

    if (rVer < SettingsVersion_v1_8 && rHw.fAccelerate2DVideo)
        raiseTo(SettingsVersion_v1_8);

    if (rVer < SettingsVersion_v1_4 && rHw.strVersion != "1")
        raiseTo(SettingsVersion_v1_4);
}

} // namespace settings
