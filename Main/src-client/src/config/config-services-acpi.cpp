// The builder's last section: the optional host-guest services (shared clipboard and 3D) with
// their first host calls, the guest property and guest control services, and the ACPI device
// with its host driver and one driver per attached CPU.
#include "config-builder.h"
#include "config-error.h"
#include "config-nodes.h"
#include "bus-assignment-manager.h"

#include <client/console.h>
#include <client/guest.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <glue/bstr.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

namespace {

HGCMServiceParameter servicesU32Parm(uint32_t u32)
{
    HGCMServiceParameter parm{};
    parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    parm.u.uint32 = u32;
    return parm;
}

HGCMServiceParameter servicesPtrParm(void *pv, uint32_t cb)
{
    HGCMServiceParameter parm{};
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.addr = pv;
    parm.u.pointer.size = cb;
    return parm;
}

/** The clipboard mode's log line and the value the service takes for it. */
uint32_t servicesClipboardMode(ClipboardMode enmMode, const char **ppszLog)
{
    switch (enmMode)
    {
        case ClipboardMode_HostToGuest: *ppszLog = "QuilSharedClipboard mode: Host to Guest\n"; return 1;
        case ClipboardMode_GuestToHost: *ppszLog = "QuilSharedClipboard mode: Guest to Host\n"; return 2;
        case ClipboardMode_Bidirectional: *ppszLog = "QuilSharedClipboard mode: Bidirectional\n"; return 3;
        default: *ppszLog = "QuilSharedClipboard mode: Off\n"; return 0;
    }
}

} // namespace

int configGuestControlService(Console *pConsole)
{
    if (!pConsole)
        return VERR_GENERAL_FAILURE;
    ComPtr<IConsole> const pHold(pConsole); // the console stays for the duration
    VMMDev *pVMMDev = pConsole->getVMMDev();
    int const vrc = pVMMDev ? pVMMDev->hgcmHostLoad("QuilGuestControlSvc", "QuilGuestControlSvc") : VERR_INVALID_STATE;
    if (RT_FAILURE(vrc))
    {
        quilcLogRel("QuilGuestControlSvc is not available. rc = %Rrc\n", vrc);
        return VINF_SUCCESS;
    }
    // The integration device's glue keeps the handle only to give it back before the manager
    // shuts down: the manager would not free it otherwise.
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    int const vrcReg = HGCMHostRegisterServiceExtension(&hExtension, "QuilGuestControlSvc",
                                                         Guest::guestCtrlExtension, pConsole->getGuest());
    if (RT_SUCCESS(vrcReg))
        pVMMDev->keepExtension(hExtension);
    return vrcReg;
}

int ConfigBuilder::configServicesAndAcpi(CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    VMMDev *pVMMDev = m_pConsole->mpVMMDev.get();

    // The shared clipboard and 3D are optional: a machine runs without them.
    ClipboardMode enmClipboard = ClipboardMode_Disabled;
    QUILC_CFG_READ(pMachine->get_ClipboardMode(&enmClipboard));
    if (enmClipboard != ClipboardMode_Disabled)
    {
        int const vrc = pVMMDev ? pVMMDev->hgcmHostLoad("QuilSharedClipboard", "QuilSharedClipboard")
                                : VERR_INVALID_STATE;
        if (RT_FAILURE(vrc))
            quilcLogRel("QuilSharedClipboard is not available. rc = %Rrc\n", vrc);
        else
        {
            const char *pszLog = nullptr;
            HGCMServiceParameter parm = servicesU32Parm(servicesClipboardMode(enmClipboard, &pszLog));
            quilcLogRel("%s", pszLog);
            pVMMDev->hgcmHostCall("QuilSharedClipboard", 1, 1, &parm);
            parm = servicesU32Parm(m_pConsole->useHostClipboard() ? 0 : 1);
            pVMMDev->hgcmHostCall("QuilSharedClipboard", 2, 1, &parm);
        }
    }
    BOOL fAccelerate3D = FALSE;
    QUILC_CFG_READ(pMachine->get_Accelerate3DEnabled(&fAccelerate3D));
    if (fAccelerate3D)
    {
        int const vrc = pVMMDev ? pVMMDev->hgcmHostLoad("QuilSharedCrOpenGL", "QuilSharedCrOpenGL")
                                : VERR_INVALID_STATE;
        if (RT_FAILURE(vrc))
            quilcLogRel("Failed to load Shared OpenGL service %Rrc\n", vrc);
        else
        {
            quilcLogRel("Shared crOpenGL service loaded.\n");
            IConsole *pIConsole = m_pConsole;
            HGCMServiceParameter parm = servicesPtrParm(pIConsole, sizeof(pIConsole));
            pVMMDev->hgcmHostCall("QuilSharedCrOpenGL", 1, 1, &parm);
            parm = servicesPtrParm(m_pVM, sizeof(m_pVM));
            pVMMDev->hgcmHostCall("QuilSharedCrOpenGL", 7, 1, &parm);
        }
    }

    // Guest properties: the builder does not act on the set-up's result.
    configGuestPropertyService(m_pConsole);
    // A failed registration of the guest control extension fails the build; a missing service does not.
    if (int const vrc = configGuestControlService(m_pConsole); RT_FAILURE(vrc))
        return vrc;

    return configAcpi(pDevices);
}

int ConfigBuilder::configAcpi(CFGMNODE *pDevices)
{
    BOOL fAcpi = FALSE;
    QUILC_CFG_READ(m_Pre.pBiosSettings->get_ACPIEnabled(&fAcpi));
    if (!fAcpi)
        return VINF_SUCCESS;
    BOOL fCpuHotPlug = FALSE;
    QUILC_CFG_READ(m_Pre.pMachine->get_CPUHotPlugEnabled(&fCpuHotPlug));

    CFGMNODE *pCfg = nullptr;
    CFGMNODE *pInst = configDeviceInstance(pDevices, "acpi", true, &pCfg);
    if (FAILED(m_Pre.pBusMgr->assignPciDevice("acpi", pInst)))
        return VERR_GENERAL_FAILURE;
    cfgInsertInteger(pCfg, "RamSize", m_Pre.cbRam);
    cfgInsertInteger(pCfg, "RamHoleSize", m_Pre.cbRamHole);
    cfgInsertInteger(pCfg, "NumCPUs", m_Pre.cCpus);
    cfgInsertInteger(pCfg, "IOAPIC", m_Pre.fIOAPIC ? 1 : 0);
    cfgInsertInteger(pCfg, "FdcEnabled", m_Found.fFdcEnabled ? 1 : 0);
    cfgInsertInteger(pCfg, "HpetEnabled", m_Found.fHpet ? 1 : 0);
    cfgInsertInteger(pCfg, "SmcEnabled", m_Found.fSmc ? 1 : 0);
    cfgInsertInteger(pCfg, "ShowRtc", m_Found.fShowRtc ? 1 : 0);
    if (m_Pre.fOsXGuest && !m_Found.bootNics.empty())
    {
        PciFunctionAddress const &rNic = m_Found.bootNics.front().PciAddress;
        cfgInsertInteger(pCfg, "NicPciAddress", static_cast<uint64_t>(rNic.device) * 65536 + rNic.function);
    }
    PciFunctionAddress hdaAddress;
    if (m_Pre.fOsXGuest && m_Found.fAudioEnabled && m_Pre.pBusMgr->findPciAddress("hda", 0, hdaAddress))
        cfgInsertInteger(pCfg, "AudioPciAddress", static_cast<uint64_t>(hdaAddress.device) * 65536 + hdaAddress.function);
    cfgInsertInteger(pCfg, "IocPciAddress", m_Found.uIocPciAddress);
    if (m_Pre.enmChipsetType == ChipsetType_ICH9)
    {
        cfgInsertInteger(pCfg, "McfgBase", m_Pre.uMcfgBase);
        cfgInsertInteger(pCfg, "McfgLength", m_Pre.cbMcfgLength);
    }
    cfgInsertInteger(pCfg, "HostBusPciAddress", m_Found.uHbcPciAddress);
    cfgInsertInteger(pCfg, "ShowCpu", m_Pre.fOsXGuest || m_Pre.cCpus > 1 || m_Pre.fIOAPIC ? 1 : 0);
    cfgInsertInteger(pCfg, "CpuHotPlug", fCpuHotPlug ? 1 : 0);
    cfgInsertInteger(pCfg, "Serial0IoPortBase", m_Found.auSerialIoBase[0]);
    cfgInsertInteger(pCfg, "Serial0Irq", m_Found.auSerialIrq[0]);
    cfgInsertInteger(pCfg, "Serial1IoPortBase", m_Found.auSerialIoBase[1]);
    cfgInsertInteger(pCfg, "Serial1Irq", m_Found.auSerialIrq[1]);

    configDriver(pInst, "LUN#0", "ACPIHost", &pCfg);
    for (ULONG iCpu = 1; iCpu < m_Pre.cCpus; iCpu++)
    {
        BOOL fAttached = TRUE;
        if (fCpuHotPlug)
            QUILC_CFG_READ(m_Pre.pMachine->GetCPUStatus(iCpu, &fAttached));
        if (fAttached)
            configDriver(pInst, com::Utf8StrFmt("LUN#%u", iCpu).c_str(), "ACPICpu", &pCfg);
    }
    return VINF_SUCCESS;
}
