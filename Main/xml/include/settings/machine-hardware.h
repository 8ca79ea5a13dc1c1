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

struct QRDESettings
{
    bool fEnabled = true;
    AuthType authType = AuthType_Null;
    uint32_t ulAuthTimeout = 5000;
    com::Utf8Str strAuthLibrary;
    bool fAllowMultiConnection = false;
    bool fReuseSingleConnection = false;
    com::Utf8Str strQRDEExtPack;
    StringsMap mapProperties;

    bool operator==(const QRDESettings &rThat) const = default;
};

struct USBController
{
    bool fEnabled = false;
    bool fEnabledEHCI = false;
    USBDeviceFiltersList llDeviceFilters;

    bool operator==(const USBController &rThat) const = default;
};

struct SerialPort
{
    uint32_t ulSlot = 0;
    bool fEnabled = false;
    uint32_t ulIOBase = 0x3f8;
    uint32_t ulIRQ = 4;
    PortMode portMode = PortMode_Disconnected;
    com::Utf8Str strPath;
    bool fServer = false;

    bool operator==(const SerialPort &rThat) const = default;
};
using SerialPortsList = std::list<SerialPort>;

struct ParallelPort
{
    uint32_t ulSlot = 0;
    bool fEnabled = false;
    uint32_t ulIOBase = 0x378;
    uint32_t ulIRQ = 4;
    com::Utf8Str strPath;

    bool operator==(const ParallelPort &rThat) const = default;
};
using ParallelPortsList = std::list<ParallelPort>;

struct AudioAdapter
{
    bool fEnabled = true;
    AudioControllerType controllerType = AudioControllerType_AC97;
    AudioDriverType driverType = AudioDriverType_Null;

    bool operator==(const AudioAdapter &rThat) const = default;
};

struct SharedFolder
{
    com::Utf8Str strName;
    com::Utf8Str strHostPath;
    bool fWritable = false;
    bool fAutoMount = false;

    bool operator==(const SharedFolder &rThat) const = default;
};
using SharedFoldersList = std::list<SharedFolder>;

struct GuestProperty
{
    com::Utf8Str strName;
    com::Utf8Str strValue;
    uint64_t timestamp = 0;
    com::Utf8Str strFlags;

    bool operator==(const GuestProperty &rThat) const = default;
};
using GuestPropertiesList = std::list<GuestProperty>;

struct BandwidthGroup
{
    com::Utf8Str strName;
    uint32_t cMaxMbPerSec = 0;
    BandwidthGroupType enmType = BandwidthGroupType_Null;

    bool operator==(const BandwidthGroup &rThat) const = default;
};
using BandwidthGroupList = std::list<BandwidthGroup>;

struct IOSettings
{
    bool fIOCacheEnabled = true;
    uint32_t ulIOCacheSize = 5;
    BandwidthGroupList llBandwidthGroups;

    bool operator==(const IOSettings &rThat) const = default;
};

struct HostPciDevice
{
    com::Utf8Str strDeviceName;
    uint32_t uHostAddress = 0;
    uint32_t uGuestAddress = 0;

    bool operator==(const HostPciDevice &rThat) const = default;
};
using HostPciDeviceAttachmentList = std::list<HostPciDevice>;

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
    QRDESettings qrdeSettings;
    BIOSSettings biosSettings;
    USBController usbController;
    NetworkAdaptersList llNetworkAdapters;
    SerialPortsList llSerialPorts;
    ParallelPortsList llParallelPorts;
    AudioAdapter audioAdapter;
    SharedFoldersList llSharedFolders;
    ClipboardMode clipboardMode = ClipboardMode_Bidirectional;
    uint32_t ulMemoryBalloonSize = 0;
    bool fPageFusionEnabled = false;
    GuestPropertiesList llGuestProperties;
    com::Utf8Str strNotificationPatterns;
    IOSettings ioSettings;
    HostPciDeviceAttachmentList pciAttachments;

    bool operator==(const Hardware &rThat) const = default;
};

} // namespace settings
