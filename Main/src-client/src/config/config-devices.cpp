// The builder's second section: "Devices" with the devices every machine has, those the
// chipset and the guest call for, the keyboard, mouse and display chains that lead to the
// console's objects, the time offset, and the firmware with its boot order.
#include "config-builder.h"
#include "config-error.h"
#include "config-nodes.h"
#include "config-shared-ops.h"
#include "bus-assignment-manager.h"

#include <client/display.h>
#include <client/keyboard.h>
#include <client/mouse.h>

#include <glue/bstr.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>
#include <rt/strtonum.h>

namespace {

/** The boot device text of a boot order entry; null for a type that cannot boot. */
const char *configBootDevice(DeviceType enmType)
{
    switch (enmType)
    {
        case DeviceType_Null: return "NONE";
        case DeviceType_Floppy: return "FLOPPY";
        case DeviceType_DVD: return "DVD";
        case DeviceType_HardDisk: return "IDE";
        case DeviceType_Network: return "LAN";
        default: return nullptr;
    }
}

/** An EFI extra-data number; its default when the value is empty. */
uint32_t configEfiNumber(const com::Utf8Str &rStrValue, uint32_t uDefault)
{
    return rStrValue.isEmpty() ? uDefault : RTStrToUInt32(rStrValue.c_str());
}

} // namespace

int ConfigBuilder::getExtraData(const char *pszKey, com::Utf8Str &rStrValue)
{
    com::Bstr bstrValue;
    QUILC_CFG_READ(m_Pre.pMachine->GetExtraData(com::Bstr(pszKey).raw(), bstrValue.asOutParam()));
    rStrValue = com::Utf8Str(bstrValue);
    return VINF_SUCCESS;
}

int ConfigBuilder::placePciDevice(const char *pszName, CFGMNODE *pInst)
{
    return FAILED(m_Pre.pBusMgr->assignPciDevice(pszName, pInst)) ? VERR_GENERAL_FAILURE : VINF_SUCCESS;
}

int ConfigBuilder::configDevices(CFGMNODE *pRoot, CFGMNODE **ppDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    bool const fIch9 = m_Pre.enmChipsetType == ChipsetType_ICH9;
    CFGMNODE *pDevices = nullptr, *pCfg = nullptr, *pInst = nullptr, *pNode = nullptr;
    cfgInsertNode(pRoot, "Devices", &pDevices);
    *ppDevices = pDevices;

    configDeviceInstance(pDevices, "pcarch", true, &pCfg);

    // The guest's clock runs this far from the host's, in nanoseconds (negative: behind).
    LONG64 cMsTimeOffset = 0;
    QUILC_CFG_READ(m_Pre.pBiosSettings->get_TimeOffset(&cMsTimeOffset));
    cfgInsertNode(pRoot, "TM", &pNode);
    cfgInsertInteger(pNode, "UTCOffset", static_cast<uint64_t>(cMsTimeOffset) * UINT64_C(1000000));

    configDeviceInstance(pDevices, "8237A", true, nullptr);

    // The PCI host bridge; ICH9 adds two PCI-to-PCI bridges and any passed-through functions.
    configDeviceInstance(pDevices, fIch9 ? "ich9pci" : "pci", true, &pCfg);
    cfgInsertInteger(pCfg, "IOAPIC", m_Pre.fIOAPIC ? 1 : 0);
    if (fIch9)
    {
        m_Found.uHbcPciAddress = 0x1e0000;
        m_Found.uIocPciAddress = 0x1f0000;
        cfgInsertInteger(pCfg, "McfgBase", m_Pre.uMcfgBase);
        cfgInsertInteger(pCfg, "McfgLength", m_Pre.cbMcfgLength);
        CFGMNODE *pBridges = nullptr;
        cfgInsertNode(pDevices, "ich9pcibridge", &pBridges);
        for (const char *pszInstance : {"0", "1"})
        {
            cfgInsertNode(pBridges, pszInstance, &pInst);
            cfgInsertInteger(pInst, "Trusted", 1);
            if (int const vrc = placePciDevice("ich9pcibridge", pInst); RT_FAILURE(vrc))
                return vrc;
        }
        if (RT_FAILURE(m_pConsole->attachRawPciDevices(m_pVM, m_Pre.pBusMgr, pDevices)))
            return VERR_GENERAL_FAILURE;
    }
    else
    {
        m_Found.uHbcPciAddress = 0;
        m_Found.uIocPciAddress = 0x10000;
    }

    BOOL fHpetEnabled = FALSE;
    QUILC_CFG_READ(pMachine->get_HpetEnabled(&fHpetEnabled));
    m_Found.fHpet = fHpetEnabled || m_Pre.fOsXGuest || fIch9;
    m_Found.fSmc = m_Pre.fOsXGuest;
    m_Found.fShowRtc = m_Pre.fOsXGuest || fIch9;
    if (m_Found.fHpet)
    {
        configDeviceInstance(pDevices, "hpet", true, &pCfg);
        cfgInsertInteger(pCfg, "ICH9", fIch9 ? 1 : 0);
    }
    if (m_Found.fSmc)
        configDeviceInstance(pDevices, "smc", true, &pCfg);
    if (m_Pre.fOsXGuest || fIch9)
    {
        pInst = configDeviceInstance(pDevices, "lpc", false, nullptr);
        if (int const vrc = placePciDevice("lpc", pInst); RT_FAILURE(vrc))
            return vrc;
        cfgInsertInteger(pInst, "Trusted", 1);
    }

    if (int const vrc = configInputChains(pDevices); RT_FAILURE(vrc))
        return vrc;
    configDeviceInstance(pDevices, "i8254", false, &pCfg);
    configDeviceInstance(pDevices, "i8259", true, &pCfg);
    configDeviceInstance(pDevices, "apic", true, &pCfg);
    cfgInsertInteger(pCfg, "IOAPIC", m_Pre.fIOAPIC ? 1 : 0);
    cfgInsertInteger(pCfg, "NumCPUs", m_Pre.cCpus);
    if (m_Pre.fIOAPIC)
    {
        configDeviceInstance(pDevices, "ioapic", true, &pCfg);
        cfgInsertInteger(pCfg, "NumCPUs", m_Pre.cCpus);
    }
    BOOL fRTCUseUTC = FALSE;
    QUILC_CFG_READ(pMachine->get_RTCUseUTC(&fRTCUseUTC));
    configDeviceInstance(pDevices, "mc146818", false, &pCfg);
    cfgInsertInteger(pCfg, "UseUTC", fRTCUseUTC ? 1 : 0);

    if (int const vrc = configVga(pDevices); RT_FAILURE(vrc))
        return vrc;

    FirmwareType enmFirmwareType = FirmwareType_BIOS;
    QUILC_CFG_READ(pMachine->get_FirmwareType(&enmFirmwareType));
    if (enmFirmwareType >= FirmwareType_EFI && enmFirmwareType <= FirmwareType_EFIDUAL)
        return configEfi(pDevices, enmFirmwareType);
    return configBios(pDevices);
}

int ConfigBuilder::configInputChains(CFGMNODE *pDevices)
{
    // The queues decouple the device from the console's keyboard and mouse objects, which the
    // drivers below find through "Object".
    CFGMNODE *pCfg = nullptr;
    CFGMNODE *pInst = configDeviceInstance(pDevices, "pckbd", true, &pCfg);
    CFGMNODE *pLun = configDriver(pInst, "LUN#0", "KeyboardQueue", &pCfg);
    cfgInsertInteger(pCfg, "QueueSize", 64);
    configDriver(pLun, "AttachedDriver", "MainKeyboard", &pCfg);
    cfgInsertInteger(pCfg, "Object", reinterpret_cast<uintptr_t>(static_cast<DriverLinkTarget *>(m_pConsole->mKeyboard)));
    pLun = configDriver(pInst, "LUN#1", "MouseQueue", &pCfg);
    cfgInsertInteger(pCfg, "QueueSize", 128);
    configDriver(pLun, "AttachedDriver", "MainMouse", &pCfg);
    cfgInsertInteger(pCfg, "Object", reinterpret_cast<uintptr_t>(static_cast<DriverLinkTarget *>(m_pConsole->mMouse)));
    return VINF_SUCCESS;
}

int ConfigBuilder::configVga(CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    IBIOSSettings *pBios = m_Pre.pBiosSettings;
    CFGMNODE *pInst = configDeviceInstance(pDevices, "vga", true, nullptr);
    if (int const vrc = placePciDevice("vga", pInst); RT_FAILURE(vrc))
        return vrc;
    CFGMNODE *pCfg = nullptr;
    cfgInsertNode(pInst, "Config", &pCfg);

    ULONG cMbVRam = 0, cMonitors = 0, cMsLogo = 0;
    BOOL fFadeIn = FALSE, fFadeOut = FALSE;
    QUILC_CFG_READ(pMachine->get_VRAMSize(&cMbVRam));
    cfgInsertInteger(pCfg, "VRamSize", uint64_t(cMbVRam) * UINT64_C(0x100000));
    QUILC_CFG_READ(pMachine->get_MonitorCount(&cMonitors));
    cfgInsertInteger(pCfg, "MonitorCount", cMonitors);
    QUILC_CFG_READ(pBios->get_LogoFadeIn(&fFadeIn));
    cfgInsertInteger(pCfg, "FadeIn", fFadeIn ? 1 : 0);
    QUILC_CFG_READ(pBios->get_LogoFadeOut(&fFadeOut));
    cfgInsertInteger(pCfg, "FadeOut", fFadeOut ? 1 : 0);
    QUILC_CFG_READ(pBios->get_LogoDisplayTime(&cMsLogo));
    cfgInsertInteger(pCfg, "LogoTime", cMsLogo);
    com::Bstr bstrLogo;
    QUILC_CFG_READ(pBios->get_LogoImagePath(bstrLogo.asOutParam()));
    cfgInsertString(pCfg, "LogoFile", bstrLogo); // a null path is the empty string
    BIOSBootMenuMode enmMenu = BIOSBootMenuMode_MessageAndMenu;
    QUILC_CFG_READ(pBios->get_BootMenuMode(&enmMenu));
    cfgInsertInteger(pCfg, "ShowBootMenu", enmMenu == BIOSBootMenuMode_Disabled ? 0
                                           : enmMenu == BIOSBootMenuMode_MenuOnly ? 1
                                                                                  : 2);

    // Custom video modes: the first unset one ends the list.
    unsigned cModes = 0;
    for (unsigned iMode = 1; iMode <= 16; iMode++)
    {
        com::Utf8StrFmt const strKey("CustomVideoMode%u", iMode);
        com::Utf8Str strMode;
        if (int const vrc = getExtraData(strKey.c_str(), strMode); RT_FAILURE(vrc))
            return vrc;
        if (strMode.isEmpty())
            break;
        cfgInsertString(pCfg, strKey.c_str(), strMode);
        cModes++;
    }
    cfgInsertInteger(pCfg, "CustomVideoModes", cModes);

    ULONG cLinesReduction = 0;
    if (IFramebuffer *pFramebuffer = m_pConsole->mDisplay->getFramebuffer())
        QUILC_CFG_READ(pFramebuffer->get_HeightReduction(&cLinesReduction));
    cfgInsertInteger(pCfg, "HeightReduction", cLinesReduction);

    // The display's driver finds the display object through "Object".
    configDriver(pInst, "LUN#0", "MainDisplay", &pCfg);
    cfgInsertInteger(pCfg, "Object", reinterpret_cast<uintptr_t>(static_cast<DriverLinkTarget *>(m_pConsole->mDisplay)));
    return VINF_SUCCESS;
}

int ConfigBuilder::configBios(CFGMNODE *pDevices)
{
    CFGMNODE *pCfg = nullptr, *pNetBoot = nullptr;
    configDeviceInstance(pDevices, "pcbios", true, &pCfg);
    cfgInsertInteger(pCfg, "RamSize", m_Pre.cbRam);
    cfgInsertInteger(pCfg, "RamHoleSize", m_Pre.cbRamHole);
    cfgInsertInteger(pCfg, "NumCPUs", m_Pre.cCpus);
    cfgInsertString(pCfg, "HardDiskDevice", "piix3ide");
    cfgInsertString(pCfg, "FloppyDevice", "i82078");
    cfgInsertInteger(pCfg, "IOAPIC", m_Pre.fIOAPIC ? 1 : 0);
    cfgInsertInteger(pCfg, "PXEDebug", m_Found.fPXEDebug ? 1 : 0);
    cfgInsertBytes(pCfg, "UUID", &m_Pre.HardwareUuid, sizeof(m_Pre.HardwareUuid));
    cfgInsertNode(pCfg, "NetBoot", &pNetBoot);
    cfgInsertInteger(pCfg, "McfgBase", m_Pre.uMcfgBase);
    cfgInsertInteger(pCfg, "McfgLength", m_Pre.cbMcfgLength);
    m_Found.pBiosCfg = pCfg;
    m_Found.pNetBootCfg = pNetBoot;

    for (ULONG uPosition = 1; uPosition <= 4; uPosition++)
    {
        DeviceType enmType = DeviceType_Null;
        QUILC_CFG_READ(m_Pre.pMachine->GetBootOrder(uPosition, &enmType));
        const char *pszDevice = configBootDevice(enmType);
        if (!pszDevice)
            return VMSetError(m_pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                              "Invalid boot device '%d'", static_cast<int>(enmType));
        char szKey[] = "BootDeviceX";
        szKey[sizeof(szKey) - 2] = static_cast<char>('0' + uPosition - 1);
        cfgInsertString(pCfg, szKey, pszDevice);
    }
    return VINF_SUCCESS;
}

int ConfigBuilder::configEfi(CFGMNODE *pDevices, FirmwareType enmFirmwareType)
{
    // Plain EFI follows the guest: 64-bit only with hardware virtualization and a 64-bit guest.
    if (enmFirmwareType == FirmwareType_EFI)
        enmFirmwareType = m_Found.fIsGuest64Bit ? FirmwareType_EFI64 : FirmwareType_EFI32;
    com::Utf8Str strEfiRom;
    if (int const vrc = findEfiFirmwareFile(m_Pre.pRoot, enmFirmwareType, strEfiRom); RT_FAILURE(vrc))
        return vrc;
    com::Utf8Str strBootArgs, strDeviceProps, strGopMode, strUgaHorizontal, strUgaVertical;
    for (auto const &[pszKey, pStr] : {std::pair{"QuilInternal2/EfiBootArgs", &strBootArgs},
                                       std::pair{"QuilInternal2/EfiDeviceProps", &strDeviceProps},
                                       std::pair{"QuilInternal2/EfiGopMode", &strGopMode},
                                       std::pair{"QuilInternal2/EfiUgaHorizontalResolution", &strUgaHorizontal},
                                       std::pair{"QuilInternal2/EfiUgaVerticalResolution", &strUgaVertical}})
        if (int const vrc = getExtraData(pszKey, *pStr); RT_FAILURE(vrc))
            return vrc;

    CFGMNODE *pCfg = nullptr;
    configDeviceInstance(pDevices, "efi", true, &pCfg);
    cfgInsertInteger(pCfg, "RamSize", m_Pre.cbRam);
    cfgInsertInteger(pCfg, "RamHoleSize", m_Pre.cbRamHole);
    cfgInsertInteger(pCfg, "NumCPUs", m_Pre.cCpus);
    cfgInsertString(pCfg, "EfiRom", strEfiRom);
    cfgInsertString(pCfg, "BootArgs", strBootArgs);
    cfgInsertString(pCfg, "DeviceProps", strDeviceProps);
    cfgInsertInteger(pCfg, "IOAPIC", m_Pre.fIOAPIC ? 1 : 0);
    cfgInsertBytes(pCfg, "UUID", &m_Pre.HardwareUuid, sizeof(m_Pre.HardwareUuid));
    cfgInsertInteger(pCfg, "64BitEntry", enmFirmwareType == FirmwareType_EFI64 ? 1 : 0);
    cfgInsertInteger(pCfg, "GopMode", configEfiNumber(strGopMode, UINT32_MAX));
    cfgInsertInteger(pCfg, "UgaHorizontalResolution", configEfiNumber(strUgaHorizontal, 0));
    cfgInsertInteger(pCfg, "UgaVerticalResolution", configEfiNumber(strUgaVertical, 0));
    if (m_Pre.fOsXGuest)
    {
        cfgInsertInteger(pCfg, "DmiUseHostInfo", 1);
        cfgInsertInteger(pCfg, "DmiExposeMemoryTable", 1);
    }
    return VINF_SUCCESS;
}
