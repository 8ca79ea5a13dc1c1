// The builder's third section: one device instance per storage controller, with its settings,
// its place on the PCI bus, the status driver that brings its lights to the console, and the
// unit of each medium attachment.
//
// The console's 60 storage light slots are divided by bus kind: floppy 0-1, IDE 2-5, SATA
// 6-35, SCSI 36-51 (LsiLogic and BusLogic share them), SAS 52-59.
#include "config-builder.h"
#include "config-error.h"
#include "bus-assignment-manager.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>

#include <rt/err.h>

namespace {

/** What a controller type needs; indexed by its StorageControllerType value. */
struct StorageKind
{
    const char *pszPciName; ///< null: not a PCI device
    unsigned iFirstSlot;    ///< its bus kind's first light slot
    unsigned iLastLun;      ///< of the status driver; AHCI: the port count's
};
constexpr StorageKind g_aStorageKinds[] = {
    {nullptr, 0, 0},             // Null
    {"lsilogic", 36, 15},        // LsiLogic
    {"buslogic", 36, 15},        // BusLogic
    {"ahci", 6, 0},              // IntelAhci
    {"piix3ide", 2, 3},          // PIIX3
    {"piix3ide", 2, 3},          // PIIX4
    {"piix3ide", 2, 3},          // ICH6
    {nullptr, 0, 1},             // I82078
    {"lsilogicsas", 52, 7},      // LsiLogicSas
};

/** The SATA slots: an AHCI controller cannot have more ports than lights. */
constexpr ULONG kcAhciPortsMax = 30;

bool configIsIde(StorageControllerType enmType)
{
    return enmType == StorageControllerType_PIIX3 || enmType == StorageControllerType_PIIX4
        || enmType == StorageControllerType_ICH6;
}

} // namespace

int ConfigBuilder::configStorage(CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    com::SafeIfaceArray<IStorageController> aCtrls;
    QUILC_CFG_READ(pMachine->get_StorageControllers(aCtrls.outParam()));

    // The first controller of a type makes the device node, later ones add instances to it.
    CFGMNODE *apDevNodes[std::size(g_aStorageKinds)] = {};
    for (size_t iCtrl = 0; iCtrl < aCtrls.size(); iCtrl++)
    {
        IStorageController *pCtrl = aCtrls[iCtrl];
        StorageControllerType enmCtrlType = StorageControllerType_Null;
        StorageBus enmBus = StorageBus_Null;
        com::Bstr bstrName;
        ULONG uInstance = 0;
        BOOL fUseHostIOCache = FALSE, fBootable = FALSE;
        QUILC_CFG_READ(pCtrl->get_ControllerType(&enmCtrlType));
        QUILC_CFG_READ(pCtrl->get_Bus(&enmBus));
        QUILC_CFG_READ(pCtrl->get_Name(bstrName.asOutParam()));
        QUILC_CFG_READ(pCtrl->get_Instance(&uInstance));
        QUILC_CFG_READ(pCtrl->get_UseHostIOCache(&fUseHostIOCache));
        QUILC_CFG_READ(pCtrl->get_Bootable(&fBootable));

        // A type without a device or light slots, or more AHCI ports than lights, never gets a
        // node of its own: the build ends before it. So does an AHCI controller without ports,
        // whose last status LUN would wrap around.
        if (enmCtrlType <= StorageControllerType_Null || enmCtrlType > StorageControllerType_LsiLogicSas)
            return VERR_GENERAL_FAILURE;
        StorageKind const &rKind = g_aStorageKinds[enmCtrlType];
        unsigned iLastLun = rKind.iLastLun;
        ULONG cPorts = 0;
        if (enmCtrlType == StorageControllerType_IntelAhci)
        {
            QUILC_CFG_READ(pCtrl->get_PortCount(&cPorts));
            if (cPorts < 1 || cPorts > kcAhciPortsMax)
                return VERR_GENERAL_FAILURE;
            iLastLun = cPorts - 1;
        }
        const char *pszDevice = Console::storageControllerDeviceName(enmCtrlType);

        CFGMNODE *&rpDev = apDevNodes[enmCtrlType];
        if (!rpDev)
        {
            cfgInsertNode(pDevices, pszDevice, &rpDev);
            if (configIsIde(enmCtrlType))
                apDevNodes[StorageControllerType_PIIX3] = apDevNodes[StorageControllerType_PIIX4] =
                    apDevNodes[StorageControllerType_ICH6] = rpDev;
        }
        CFGMNODE *pCtlInst = nullptr, *pCfg = nullptr;
        cfgInsertNode(rpDev, com::Utf8StrFmt("%u", uInstance).c_str(), &pCtlInst);
        cfgInsertInteger(pCtlInst, "Trusted", 1);
        cfgInsertNode(pCtlInst, "Config", &pCfg);

        if (rKind.pszPciName)
            if (int const vrc = placePciDevice(rKind.pszPciName, pCtlInst); RT_FAILURE(vrc))
                return vrc;
        switch (enmCtrlType)
        {
            case StorageControllerType_LsiLogic:
            case StorageControllerType_BusLogic:
                cfgInsertInteger(pCfg, "Bootable", fBootable ? 1 : 0);
                break;
            case StorageControllerType_IntelAhci:
                cfgInsertInteger(pCfg, "PortCount", cPorts);
                cfgInsertInteger(pCfg, "Bootable", fBootable ? 1 : 0);
                // The firmware boots from the first AHCI controller only.
                if (!m_Pre.pBusMgr->hasPciDevice("ahci", 1))
                {
                    static const char *const s_apszEmulation[] = {"PrimaryMaster", "PrimarySlave",
                                                                  "SecondaryMaster", "SecondarySlave"};
                    static const char *const s_apszBiosLuns[] = {"SataPrimaryMasterLUN", "SataPrimarySlaveLUN",
                                                                 "SataSecondaryMasterLUN", "SataSecondarySlaveLUN"};
                    if (m_Found.pBiosCfg)
                        cfgInsertString(m_Found.pBiosCfg, "SataHardDiskDevice", "ahci");
                    for (LONG j = 0; j < 4; j++)
                    {
                        LONG lPort = 0;
                        QUILC_CFG_READ(pCtrl->GetIDEEmulationPort(j, &lPort));
                        uint64_t const u64Port = static_cast<uint64_t>(static_cast<int64_t>(lPort));
                        cfgInsertInteger(pCfg, s_apszEmulation[j], u64Port);
                        if (m_Found.pBiosCfg)
                            cfgInsertInteger(m_Found.pBiosCfg, s_apszBiosLuns[j], u64Port);
                    }
                }
                break;
            case StorageControllerType_PIIX3:
                cfgInsertString(pCfg, "Type", "PIIX3");
                break;
            case StorageControllerType_PIIX4:
                cfgInsertString(pCfg, "Type", "PIIX4");
                break;
            case StorageControllerType_ICH6:
                cfgInsertString(pCfg, "Type", "ICH6");
                break;
            case StorageControllerType_I82078:
                cfgInsertInteger(pCfg, "IRQ", 6);
                cfgInsertInteger(pCfg, "DMA", 2);
                cfgInsertInteger(pCfg, "MemMapped", 0);
                cfgInsertInteger(pCfg, "IOBase", 0x3f0);
                m_Found.fFdcEnabled = true;
                break;
            case StorageControllerType_LsiLogicSas:
                cfgInsertString(pCfg, "ControllerType", "SAS1068");
                cfgInsertInteger(pCfg, "Bootable", fBootable ? 1 : 0);
                break;
            default:
                return VERR_GENERAL_FAILURE;
        }

        m_pConsole->insertStatusDriver(pCtlInst, &m_pConsole->mStorageLeds[rKind.iFirstSlot], 0, iLastLun,
                                       &m_pConsole->mAttachmentsByLun, pszDevice, uInstance);

        com::SafeIfaceArray<IMediumAttachment> aAttachments;
        BOOL fBuiltinIoCache = FALSE;
        QUILC_CFG_READ(pMachine->GetMediumAttachmentsOfController(bstrName.raw(), aAttachments.outParam()));
        QUILC_CFG_READ(pMachine->get_IoCacheEnabled(&fBuiltinIoCache));
        for (size_t iAtt = 0; iAtt < aAttachments.size(); iAtt++)
        {
            // Each unit records its device type in the controller's light slots: a unit beyond
            // them (a port the controller does not have) ends the build before it is written.
            LONG lPort = 0, lDevice = 0;
            unsigned uLun = 0;
            QUILC_CFG_READ(aAttachments[iAtt]->get_Port(&lPort));
            QUILC_CFG_READ(aAttachments[iAtt]->get_Device(&lDevice));
            if (FAILED(Console::convertBusPortDeviceToLun(enmBus, lPort, lDevice, uLun)) || uLun > iLastLun)
                return VERR_GENERAL_FAILURE;
            int const vrc = m_pConsole->configMediumAttachment(
                pCtlInst, pszDevice, uInstance, enmBus, fUseHostIOCache != FALSE, fBuiltinIoCache != FALSE,
                false /*fSetupMerge*/, 0, 0, aAttachments[iAtt], m_pConsole->mMachineState, nullptr /*phrc*/,
                false /*fAttachDetach*/, false /*fForceUnmount*/, false /*fHotplug*/, m_pVM,
                &m_pConsole->mStorageDeviceTypes[rKind.iFirstSlot]);
            if (RT_FAILURE(vrc))
                return vrc;
        }
    }
    return VINF_SUCCESS;
}
