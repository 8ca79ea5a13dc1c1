// The unit of one medium attachment below its storage controller's instance node: the LUN
// node, the port's non-rotational flag, the SCSI transport where the bus needs it and the
// medium chain; which attachment sits on which LUN; the warnings for disks a FAT file system
// cannot hold. At run time the unit's old drivers go first and the new ones are attached.
//
// Linux notes:
// - The file system a disk image lies on is asked of the kernel (statfs); FAT is the type whose
//   size limit the warnings are about, whatever the host calls its other file systems.
#include "config-error.h"
#include "config-shared-ops.h"

#include <client/console.h>

#include "../console-log.h"

#include <glue/bstr.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/vm.h>

#include <rt/err.h>
#include <rt/fs.h>

#include <atomic>
#include <cstring>

namespace {

/** The file-system type query of the FAT checks; tests put their own in its place. */
std::atomic<int (*)(const char *, RTFSTYPE *)> g_pfnAttachmentFsTypeQuery{nullptr};

int attachmentFsType(const char *pszPath, RTFSTYPE *penmType)
{
    auto const pfnQuery = g_pfnAttachmentFsTypeQuery.load();
    if (pfnQuery)
        return pfnQuery(pszPath, penmType);
    return RTFsQueryType(pszPath, penmType);
}

/** FAT(32) cannot hold files of 4 GiB and more. */
constexpr uint64_t kcbFatFileLimit = UINT64_C(1) << 32;

/** The controller's configuration node that carries a unit's non-rotational flag, or null. */
com::Utf8Str attachmentPortNode(const char *pcszDevice, unsigned uLun)
{
    static const char *const s_apszIdeUnits[] = {"PrimaryMaster", "PrimarySlave", "SecondaryMaster",
                                                 "SecondarySlave"};
    if (!std::strcmp(pcszDevice, "piix3ide"))
        return uLun < std::size(s_apszIdeUnits) ? com::Utf8Str(s_apszIdeUnits[uLun]) : com::Utf8Str();
    if (!std::strcmp(pcszDevice, "ahci"))
        return com::Utf8StrFmt("Port%u", uLun);
    return com::Utf8Str();
}

} // namespace

void Console::setFsTypeQueryForTests(int (*pfnQuery)(const char *pszPath, RTFSTYPE *penmType))
{
    g_pfnAttachmentFsTypeQuery.store(pfnQuery);
}

HRESULT Console::convertBusPortDeviceToLun(StorageBus enmBus, LONG lPort, LONG lDevice, unsigned &ruLun)
{
    switch (enmBus)
    {
        case StorageBus_IDE:
        case StorageBus_Floppy:
            if (lPort < 0 || lPort > 1 || lDevice < 0 || lDevice > 1)
                return E_INVALIDARG;
            ruLun = static_cast<unsigned>(2 * lPort + lDevice);
            return S_OK;
        case StorageBus_SATA:
        case StorageBus_SCSI:
        case StorageBus_SAS:
            if (lPort < 0)
                return E_INVALIDARG;
            ruLun = static_cast<unsigned>(lPort);
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

int Console::configMediumAttachment(CFGMNODE *pCtlInst, const char *pcszDevice, unsigned uInstance,
                                    StorageBus enmBus, bool fUseHostIOCache, bool fBuiltinIoCache, bool fSetupMerge,
                                    unsigned uMergeSource, unsigned uMergeTarget, IMediumAttachment *pMediumAtt,
                                    MachineState aMachineState, HRESULT *phrc, bool fAttachDetach,
                                    bool fForceUnmount, bool fHotplug, VM *pVM, DeviceType *paLedDevType)
{
    LONG lDev = 0, lPort = 0;
    DeviceType enmType = DeviceType_Null;
    BOOL fNonRotational = FALSE;
    unsigned uLun = 0;
    if (FAILED(pMediumAtt->get_Device(&lDev)) || FAILED(pMediumAtt->get_Port(&lPort))
        || FAILED(pMediumAtt->get_Type(&enmType)) || FAILED(pMediumAtt->get_NonRotational(&fNonRotational))
        || FAILED(convertBusPortDeviceToLun(enmBus, lPort, lDev, uLun)))
        return VERR_GENERAL_FAILURE;
    UVM *pUVM = VMR3GetUVM(pVM);
    uint32_t const fTachFlags = fHotplug ? 0 : 1; // not a hot-plug: the device is told it stays

    try
    {
        CFGMNODE *pLunL0 = CFGMR3GetChildF(pCtlInst, "LUN#%u", uLun);
        if (pLunL0)
        {
            // Only a run-time change replaces a unit; at power-up one is an internal fault.
            if (!fAttachDetach)
                return VERR_INTERNAL_ERROR;
            if (enmType != DeviceType_HardDisk)
            {
                PPDMIBASE pBase = nullptr;
                int vrc = PDMR3QueryLun(pUVM, pcszDevice, uInstance, uLun, &pBase);
                if (RT_SUCCESS(vrc))
                {
                    auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID);
                    if (!pMount)
                        return VERR_INVALID_POINTER;
                    vrc = pMount->pfnUnmount(pMount, fForceUnmount, false /*fEject*/);
                    if (RT_FAILURE(vrc) && vrc != VERR_PDM_MEDIA_NOT_MOUNTED)
                        return vrc; // a medium the guest locked stays
                }
                // Without a LUN or a driver on it nothing is mounted; other failures pass.
            }
            int vrc = PDMR3DeviceDetach(pUVM, pcszDevice, uInstance, uLun, fTachFlags);
            if (RT_FAILURE(vrc) && vrc != VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN)
                return vrc;
            CFGMR3RemoveNode(pLunL0);
        }
        cfgInsertNode(pCtlInst, com::Utf8StrFmt("LUN#%u", uLun).c_str(), &pLunL0);

        if (CFGMNODE *pCtlCfg = CFGMR3GetChild(pCtlInst, "Config"))
        {
            com::Utf8Str const strPort = attachmentPortNode(pcszDevice, uLun);
            if (strPort.isNotEmpty())
            {
                CFGMNODE *pPortCfg = CFGMR3GetChild(pCtlCfg, strPort.c_str());
                if (!pPortCfg)
                    cfgInsertNode(pCtlCfg, strPort.c_str(), &pPortCfg);
                CFGMR3RemoveValue(pPortCfg, "NonRotationalMedium");
                cfgInsertInteger(pPortCfg, "NonRotationalMedium", fNonRotational ? 1 : 0);
            }
        }

        mAttachmentsByLun[com::Utf8StrFmt("%s/%u/LUN#%u", pcszDevice, uInstance, uLun)] = pMediumAtt;

        // SCSI and SAS units talk to the block driver through the SCSI transport.
        CFGMNODE *pChainNode = pLunL0;
        if (enmBus == StorageBus_SCSI || enmBus == StorageBus_SAS)
        {
            CFGMNODE *pCfg = nullptr;
            cfgInsertString(pLunL0, "Driver", "SCSI");
            cfgInsertNode(pLunL0, "Config", &pCfg);
            cfgInsertNode(pLunL0, "AttachedDriver", &pChainNode);
        }

        ComPtr<IMedium> pMedium;
        if (FAILED(pMediumAtt->get_Medium(pMedium.asOutParam())))
            return VERR_GENERAL_FAILURE;

        if (pMedium && enmType == DeviceType_HardDisk
            && (aMachineState == MachineState_Starting || aMachineState == MachineState_Restoring))
        {
            ComPtr<IMediumFormat> pFormat;
            ULONG fCaps = 0;
            if (FAILED(pMedium->get_MediumFormat(pFormat.asOutParam())) || !pFormat
                || FAILED(pFormat->get_Capabilities(&fCaps)))
                return VERR_GENERAL_FAILURE;
            if (fCaps & MediumFormatCapabilities_File)
            {
                com::Bstr bstrLocation, bstrSnapshotFolder;
                if (FAILED(pMedium->get_Location(bstrLocation.asOutParam()))
                    || FAILED(mSessionMachine->get_SnapshotFolder(bstrSnapshotFolder.asOutParam())))
                    return VERR_GENERAL_FAILURE;
                com::Utf8Str const strLocation(bstrLocation), strSnapshotFolder(bstrSnapshotFolder);
                RTFSTYPE enmFsTypeFile = RTFSTYPE_UNKNOWN, enmFsTypeSnap = RTFSTYPE_UNKNOWN;
                int const vrc = attachmentFsType(strLocation.c_str(), &enmFsTypeFile);
                if (RT_FAILURE(vrc))
                    return VMSetError(pVM, vrc, __FILE__, __LINE__, __func__,
                                      "Cannot access the medium '%s'", strLocation.c_str());
                if (RT_FAILURE(attachmentFsType(strSnapshotFolder.c_str(), &enmFsTypeSnap)))
                    enmFsTypeSnap = RTFSTYPE_UNKNOWN;
                if (!mfSnapshotFolderFsLogged)
                {
                    mfSnapshotFolderFsLogged = true;
                    quilcLogRel("File system of '%s' (snapshots) is %s\n", strSnapshotFolder.c_str(),
                                RTFsTypeName(enmFsTypeSnap));
                }
                quilcLogRel("File system of '%s' is %s\n", strLocation.c_str(), RTFsTypeName(enmFsTypeFile));
                LONG64 cbSize = 0;
                if (FAILED(pMedium->get_LogicalSize(&cbSize)))
                    return VERR_GENERAL_FAILURE;
                uint64_t const cbMedium = static_cast<uint64_t>(cbSize);
                com::Utf8Str strUnit;
                uint64_t const cUnits = diskSizeInUnits(cbMedium, strUnit);
                if (enmFsTypeFile == RTFSTYPE_FAT && cbMedium >= kcbFatFileLimit)
                    vmRuntimeErrorCallbackF(pVM, this, 0, "FatPartitionDetected",
                                            "The medium '%ls' has a logical size of %RU64%s but the file system the "
                                            "medium is located on seems to be FAT(32) which cannot handle files bigger "
                                            "than 4GB.\nWe strongly recommend to put all your virtual disk images and "
                                            "the snapshot folder onto an NTFS partition",
                                            bstrLocation.raw(), cUnits, strUnit.c_str());
                if (enmFsTypeSnap == RTFSTYPE_FAT && cbMedium >= kcbFatFileLimit && !mfSnapshotFolderFatWarned)
                {
                    vmRuntimeErrorCallbackF(pVM, this, 0, "FatPartitionDetected",
                                            "The snapshot folder of this VM '%ls' seems to be located on a FAT(32) "
                                            "file system. The logical size of the medium '%ls' (%RU64%s) is bigger "
                                            "than the maximum file size this file system can handle (4GB).\nWe "
                                            "strongly recommend to put all your virtual disk images and the snapshot "
                                            "folder onto an NTFS partition",
                                            bstrSnapshotFolder.raw(), bstrLocation.raw(), cUnits, strUnit.c_str());
                    mfSnapshotFolderFatWarned = true;
                }
            }
        }

        BOOL fPassthrough = FALSE;
        ComPtr<IBandwidthGroup> pBwGroup;
        com::Bstr bstrBwGroup;
        if (FAILED(pMediumAtt->get_Passthrough(&fPassthrough))
            || FAILED(pMediumAtt->get_BandwidthGroup(pBwGroup.asOutParam()))
            || (pBwGroup && FAILED(pBwGroup->get_Name(bstrBwGroup.asOutParam()))))
            return VERR_GENERAL_FAILURE;
        com::Utf8Str const strBwGroup(bstrBwGroup);

        int vrc = configMediumChain(pChainNode, fPassthrough != FALSE, enmType, fUseHostIOCache, fBuiltinIoCache,
                                    fSetupMerge, uMergeSource, uMergeTarget,
                                    strBwGroup.isEmpty() ? nullptr : strBwGroup.c_str(), pMedium, aMachineState, phrc);
        if (RT_FAILURE(vrc))
            return vrc;

        if (fAttachDetach)
        {
            vrc = PDMR3DeviceAttach(pUVM, pcszDevice, uInstance, uLun, fTachFlags, nullptr);
            if (RT_FAILURE(vrc))
                return vrc;
        }
        if (paLedDevType)
            std::atomic_ref<DeviceType>(paLedDevType[uLun]).store(enmType, std::memory_order_relaxed);
    }
    catch (const ConfigError &rError)
    {
        return rError.status();
    }
    return VINF_SUCCESS;
}
