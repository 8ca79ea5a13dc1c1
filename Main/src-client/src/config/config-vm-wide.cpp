// The preamble of a build and its first section: the VM-wide values at the root of the tree,
// the CPU settings and overrides (CPUM), memory (MM), hardware virtualization (HWVirtExt) and
// the monitor's module, block cache and disk bandwidth groups (PDM).
//
// Linux notes:
// - The block cache size and the bandwidth groups' rates are 64-bit byte counts, so 4096 MB
//   (per second) and more are written whole instead of wrapping.
#include "config-builder.h"
#include "config-error.h"
#include "bus-assignment-manager.h"

#include "../console-log.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>

#include <rt/err.h>

namespace {

constexpr uint64_t kcbOneMeg = UINT64_C(0x100000);
constexpr uint64_t kcbFourGig = UINT64_C(0x100000000);

/** The guests whose interrupt controller accesses are patched (32-bit ones only). */
bool configWantsTprPatching(const com::Utf8Str &strOsTypeId)
{
    for (const char *pszOsType : {"WindowsNT4", "Windows2000", "WindowsXP", "Windows2003"})
        if (strOsTypeId == pszOsType)
            return true;
    return false;
}

} // namespace

int ConfigBuilder::readPreamble()
{
    m_Pre.pMachine = m_pConsole->mSessionMachine;
    IMachine *pMachine = m_Pre.pMachine;
    QUILC_CFG_READ(pMachine->get_Parent(m_Pre.pRoot.asOutParam()));
    QUILC_CFG_READ(m_Pre.pRoot->get_Host(m_Pre.pHost.asOutParam()));
    QUILC_CFG_READ(pMachine->get_BIOSSettings(m_Pre.pBiosSettings.asOutParam()));

    com::Bstr bstrHardwareUuid;
    QUILC_CFG_READ(pMachine->get_HardwareUUID(bstrHardwareUuid.asOutParam()));
    int const vrc = RTUuidFromUtf16(&m_Pre.HardwareUuid, bstrHardwareUuid.raw());
    if (RT_FAILURE(vrc))
        return vrc;

    ULONG cMbRam = 0;
    QUILC_CFG_READ(pMachine->get_MemorySize(&cMbRam));
    m_Pre.cbRam = cMbRam * kcbOneMeg;
    QUILC_CFG_READ(pMachine->get_ChipsetType(&m_Pre.enmChipsetType));
    // With ICH9 the hole below 4 GiB also holds the MCFG area.
    bool const fIch9 = m_Pre.enmChipsetType == ChipsetType_ICH9;
    m_Pre.cbMcfgLength = fIch9 ? UINT64_C(0x4000000) : 0;
    m_Pre.cbRamHole = UINT64_C(0x20000000) + m_Pre.cbMcfgLength;
    m_Pre.uMcfgBase = fIch9 ? kcbFourGig - m_Pre.cbRamHole : 0;
    // The bus manager lives in the console from here on, so that it outlives the build (the
    // console lists its assignments while the VM runs); one of an earlier VM goes.
    if (m_pConsole->mBusAssignments)
        m_pConsole->mBusAssignments->release();
    m_pConsole->mBusAssignments = BusAssignmentManager::createInstance(m_Pre.enmChipsetType);
    m_Pre.pBusMgr = m_pConsole->mBusAssignments;

    QUILC_CFG_READ(pMachine->get_CPUCount(&m_Pre.cCpus));
    QUILC_CFG_READ(pMachine->get_CPUExecutionCap(&m_Pre.ulCpuExecutionCap));
    QUILC_CFG_READ(pMachine->get_OSTypeId(m_Pre.bstrOsTypeId.asOutParam()));
    QUILC_CFG_READ(m_Pre.pBiosSettings->get_IOAPICEnabled(&m_Pre.fIOAPIC));
    QUILC_CFG_READ(m_Pre.pRoot->GetGuestOSType(m_Pre.bstrOsTypeId.raw(), m_Pre.pGuestOSType.asOutParam()));
    com::Bstr bstrFamilyId;
    QUILC_CFG_READ(m_Pre.pGuestOSType->get_FamilyId(bstrFamilyId.asOutParam()));
    m_Pre.fOsXGuest = bstrFamilyId == com::Bstr("MacOS");
    m_Pre.pVMMDev = m_pConsole->mpVMMDev.get();
    return VINF_SUCCESS;
}

int ConfigBuilder::configVmWide(CFGMNODE *pRoot)
{
    IMachine *pMachine = m_Pre.pMachine;

    com::Bstr bstrName;
    QUILC_CFG_READ(pMachine->get_Name(bstrName.asOutParam()));
    cfgInsertString(pRoot, "Name", bstrName);
    cfgInsertBytes(pRoot, "UUID", &m_Pre.HardwareUuid, sizeof(m_Pre.HardwareUuid));
    cfgInsertInteger(pRoot, "RamSize", m_Pre.cbRam);
    cfgInsertInteger(pRoot, "RamHoleSize", m_Pre.cbRamHole);
    cfgInsertInteger(pRoot, "NumCPUs", m_Pre.cCpus);
    cfgInsertInteger(pRoot, "CpuExecutionCap", m_Pre.ulCpuExecutionCap);
    cfgInsertInteger(pRoot, "TimerMillies", 10);
    cfgInsertInteger(pRoot, "RawR3Enabled", 1);
    cfgInsertInteger(pRoot, "RawR0Enabled", 1);
    cfgInsertInteger(pRoot, "PATMEnabled", 1);
    cfgInsertInteger(pRoot, "CSAMEnabled", 1);
    BOOL fPageFusion = FALSE;
    QUILC_CFG_READ(pMachine->get_PageFusionEnabled(&fPageFusion));
    cfgInsertInteger(pRoot, "PageFusion", fPageFusion ? 1 : 0);
    ULONG cMbBalloon = 0;
    QUILC_CFG_READ(pMachine->get_MemoryBalloonSize(&cMbBalloon));
    cfgInsertInteger(pRoot, "MemBalloonSize", cMbBalloon);

    // CPUID overrides: leaves without one answer E_INVALIDARG and are left out.
    CFGMNODE *pCPUM = nullptr;
    cfgInsertNode(pRoot, "CPUM", &pCPUM);
    for (ULONG const uBase : {UINT32_C(0), UINT32_C(0x80000000)})
        for (ULONG uLeaf = uBase; uLeaf < uBase + 0xa; uLeaf++)
        {
            ULONG uEax = 0, uEbx = 0, uEcx = 0, uEdx = 0;
            HRESULT const hrc = pMachine->GetCPUIDLeaf(uLeaf, &uEax, &uEbx, &uEcx, &uEdx);
            if (hrc == E_INVALIDARG)
                continue;
            QUILC_CFG_READ(hrc);
            CFGMNODE *pLeaf = nullptr;
            cfgInsertNode(pCPUM, com::Utf8StrFmt("HostCPUID/%RX32", uLeaf).c_str(), &pLeaf);
            cfgInsertInteger(pLeaf, "eax", uEax);
            cfgInsertInteger(pLeaf, "ebx", uEbx);
            cfgInsertInteger(pLeaf, "ecx", uEcx);
            cfgInsertInteger(pLeaf, "edx", uEdx);
        }

    com::Utf8Str const strOsTypeId(m_Pre.bstrOsTypeId);
    if (strOsTypeId == "WindowsNT4")
    {
        quilcLogRel("Limiting CPUID leaf count for NT4 guests\n");
        cfgInsertInteger(pCPUM, "NT4LeafLimit", 1);
    }
    if (m_Pre.fOsXGuest)
    {
        quilcLogRel("Using MWAIT extensions\n");
        cfgInsertInteger(pCPUM, "MWaitExtensions", 1);
    }

    // More than one CPU needs hardware virtualization, whatever the settings say; so does RAM
    // that reaches beyond 4 GiB.
    BOOL fHWVirtExEnabled = FALSE;
    QUILC_CFG_READ(pMachine->GetHWVirtExProperty(HWVirtExPropertyType_Enabled, &fHWVirtExEnabled));
    if (m_Pre.cCpus > 1)
        fHWVirtExEnabled = TRUE;
    BOOL fHwVirtExtForced =
        fHWVirtExEnabled && (m_Pre.cbRam + m_Pre.cbRamHole > kcbFourGig || m_Pre.cCpus > 1) ? TRUE : FALSE;
    if (!fHwVirtExtForced)
        QUILC_CFG_READ(pMachine->GetHWVirtExProperty(HWVirtExPropertyType_Force, &fHwVirtExtForced));
    cfgInsertInteger(pRoot, "HwVirtExtForced", fHwVirtExtForced ? 1 : 0);

    CFGMNODE *pMM = nullptr;
    cfgInsertNode(pRoot, "MM", &pMM);
    cfgInsertInteger(pMM, "CanUseLargerHeap", m_Pre.enmChipsetType == ChipsetType_ICH9 ? 1 : 0);

    CFGMNODE *pHWVirtExt = nullptr;
    cfgInsertNode(pRoot, "HWVirtExt", &pHWVirtExt);
    if (fHWVirtExEnabled)
    {
        cfgInsertInteger(pHWVirtExt, "Enabled", 1);
        BOOL fLongModeHost = FALSE, fIs64Bit = FALSE;
        QUILC_CFG_READ(m_Pre.pHost->GetProcessorFeature(ProcessorFeature_LongMode, &fLongModeHost));
        QUILC_CFG_READ(m_Pre.pGuestOSType->get_Is64Bit(&fIs64Bit));
        m_Found.fIsGuest64Bit = fIs64Bit != FALSE;
        if (fLongModeHost && fIs64Bit)
            cfgInsertInteger(pHWVirtExt, "64bitEnabled", 1);
        if (!m_Found.fIsGuest64Bit && m_Pre.fIOAPIC && configWantsTprPatching(strOsTypeId))
            cfgInsertInteger(pHWVirtExt, "TPRPatchingEnabled", 1);
    }
    static const struct
    {
        HWVirtExPropertyType enmProperty;
        const char *pszKey;
    } s_aHwVirtKeys[] = {
        {HWVirtExPropertyType_Exclusive, "Exclusive"},
        {HWVirtExPropertyType_NestedPaging, "EnableNestedPaging"},
        {HWVirtExPropertyType_LargePages, "EnableLargePages"},
        {HWVirtExPropertyType_VPID, "EnableVPID"},
    };
    for (auto const &rKey : s_aHwVirtKeys)
    {
        BOOL fValue = FALSE;
        QUILC_CFG_READ(pMachine->GetHWVirtExProperty(rKey.enmProperty, &fValue));
        cfgInsertInteger(pHWVirtExt, rKey.pszKey, fValue ? 1 : 0);
    }

    BOOL fPAE = FALSE, fSynthetic = FALSE;
    QUILC_CFG_READ(pMachine->GetCPUProperty(CPUPropertyType_PAE, &fPAE));
    cfgInsertInteger(pRoot, "EnablePAE", fPAE ? 1 : 0);
    QUILC_CFG_READ(pMachine->GetCPUProperty(CPUPropertyType_Synthetic, &fSynthetic));
    cfgInsertInteger(pCPUM, "SyntheticCpu", fSynthetic ? 1 : 0);
    QUILC_CFG_READ(m_Pre.pBiosSettings->get_PXEDebugEnabled(&m_Found.fPXEDebug));

    // The monitor loads this library as its driver module by bare name.
    CFGMNODE *pPDM = nullptr, *pNode = nullptr, *pDrivers = nullptr, *pQuilC = nullptr;
    cfgInsertNode(pRoot, "PDM", &pPDM);
    cfgInsertNode(pPDM, "Devices", &pNode);
    cfgInsertNode(pPDM, "Drivers", &pDrivers);
    cfgInsertNode(pDrivers, "QuilC", &pQuilC);
    cfgInsertString(pQuilC, "Path", "QuilC");

    ULONG cMbIoCache = 0;
    QUILC_CFG_READ(pMachine->get_IoCacheSize(&cMbIoCache));
    CFGMNODE *pBlkCache = nullptr;
    cfgInsertNode(pPDM, "BlkCache", &pBlkCache);
    cfgInsertInteger(pBlkCache, "CacheSize", cMbIoCache * kcbOneMeg);

    // Disk bandwidth groups; the network ones belong to the network adapters.
    ComPtr<IBandwidthControl> pBwControl;
    QUILC_CFG_READ(pMachine->get_BandwidthControl(pBwControl.asOutParam()));
    com::SafeIfaceArray<IBandwidthGroup> aBwGroups;
    QUILC_CFG_READ(pBwControl->GetAllBandwidthGroups(aBwGroups.outParam()));
    CFGMNODE *pBwGroups = nullptr;
    cfgInsertNode(pPDM, "AsyncCompletion/File/BwGroups", &pBwGroups);
    for (size_t i = 0; i < aBwGroups.size(); i++)
    {
        com::Bstr bstrGroup;
        BandwidthGroupType enmType = BandwidthGroupType_Null;
        ULONG cMbPerSecMax = 0;
        QUILC_CFG_READ(aBwGroups[i]->get_Name(bstrGroup.asOutParam()));
        QUILC_CFG_READ(aBwGroups[i]->get_Type(&enmType));
        QUILC_CFG_READ(aBwGroups[i]->get_MaxMbPerSec(&cMbPerSecMax));
        if (enmType != BandwidthGroupType_Disk)
            continue;
        CFGMNODE *pBwGroup = nullptr;
        cfgInsertNode(pBwGroups, com::Utf8Str(bstrGroup).c_str(), &pBwGroup);
        cfgInsertInteger(pBwGroup, "Max", cMbPerSecMax * kcbOneMeg);
        cfgInsertInteger(pBwGroup, "Start", cMbPerSecMax * kcbOneMeg);
        cfgInsertInteger(pBwGroup, "Step", 0);
    }
    return VINF_SUCCESS;
}

