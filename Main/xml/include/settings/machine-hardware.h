// Hardware records of the machine settings file ("Hardware" under a machine or a snapshot).
// Equality compares every field.
#pragma once

#include <settings/machine-network.h>

#include <map>

namespace settings {

struct Cpu
{
    uint32_t ulId = UINT32_MAX;

    bool operator==(const Cpu &rThat) const = default;
};
using CpuList = std::list<Cpu>;

struct CpuIdLeaf
{
    uint32_t ulId = UINT32_MAX;
    uint32_t ulEax = 0;
    uint32_t ulEbx = 0;
    uint32_t ulEcx = 0;
    uint32_t ulEdx = 0;

    bool operator==(const CpuIdLeaf &rThat) const = default;
};
using CpuIdLeafsList = std::list<CpuIdLeaf>;

/** Zero-based boot position to device. */
using BootOrderMap = std::map<uint32_t, DeviceType>;

struct BIOSSettings
{
    bool fACPIEnabled = true;
    bool fIOAPICEnabled = false;
    bool fLogoFadeIn = true;
    bool fLogoFadeOut = true;
    uint32_t ulLogoDisplayTime = 0;
    com::Utf8Str strLogoImagePath;
    BIOSBootMenuMode biosBootMenuMode = BIOSBootMenuMode_MessageAndMenu;
    bool fPXEDebugEnabled = false;
    int64_t llTimeOffset = 0;

    bool operator==(const BIOSSettings &rThat) const = default;
};

struct Hardware
{
    Hardware();

    com::Utf8Str strVersion = "1";
    com::Guid uuid;
    bool fHardwareVirt = true;
    bool fHardwareVirtExclusive = false;
    bool fNestedPaging = true;
    bool fLargePages = true;
    bool fVPID = true;
    bool fHardwareVirtForce = false;
    bool fSyntheticCpu = false;
    bool fPAE = true;
    uint32_t cCPUs = 1;
    bool fCpuHotPlug = false;
    CpuList llCpus;
    bool fHPETEnabled = false;
    uint32_t ulCpuExecutionCap = 100;
    CpuIdLeafsList llCpuIdLeafs;
    /** UINT32_MAX until read: a file without a memory size is refused. */
    uint32_t ulMemorySizeMB = UINT32_MAX;
    BootOrderMap mapBootOrder;
    uint32_t ulVRAMSizeMB = 8;
    uint32_t cMonitors = 1;
    bool fAccelerate3D = false;
    bool fAccelerate2DVideo = false;
    FirmwareType firmwareType = FirmwareType_BIOS;
    PointingHidType pointingHidType = PointingHidType_PS2Mouse;
    KeyboardHidType keyboardHidType = KeyboardHidType_PS2Keyboard;
    ChipsetType chipsetType = ChipsetType_PIIX3;
    BIOSSettings biosSettings;
    NetworkAdaptersList llNetworkAdapters;
    bool fPageFusionEnabled = false;

    bool operator==(const Hardware &rThat) const = default;
};

} // namespace settings
