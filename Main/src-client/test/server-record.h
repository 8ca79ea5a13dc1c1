// What the server doubles answer and what they saw: a new machine's settings, the host's and
// the root's answers, the calls made, the failures a test asks for, and waits for calls that
// worker threads make.
#pragma once

#include "wait-guard.h"

#include <QuilAPI.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** A medium: an image (with its parent) or a host drive. */
struct MediumRecord
{
    std::string strLocation;
    std::string strFormat = "QDI";
    BOOL fHostDrive = FALSE;
    MediumType enmType = MediumType_Normal;
    MediumState enmState = MediumState_Created; ///< what RefreshState finds
    LONG64 cbLogical = 0;
    ULONG fFormatCaps = MediumFormatCapabilities_File;
    BOOL fAutoReset = FALSE;
    std::vector<std::pair<std::string, std::string>> properties;
    std::shared_ptr<MediumRecord> pParent;
};

/** A medium attachment of a storage controller; no medium: an empty drive. */
struct AttachmentRecord
{
    LONG lPort = 0;
    LONG lDevice = 0;
    DeviceType enmType = DeviceType_HardDisk;
    BOOL fPassthrough = FALSE;
    BOOL fNonRotational = FALSE;
    std::string strBwGroup; ///< empty: none
    std::shared_ptr<MediumRecord> pMedium;
    std::string strController; ///< empty: the controller that lists it
};

struct StorageControllerRecord
{
    std::string strName;
    StorageControllerType enmType = StorageControllerType_PIIX3;
    StorageBus enmBus = StorageBus_IDE;
    ULONG uInstance = 0;
    BOOL fUseHostIOCache = TRUE;
    BOOL fBootable = TRUE;
    ULONG cPorts = 2;
    std::array<LONG, 4> aEmulationPorts = {0, 1, 2, 3};
    std::vector<AttachmentRecord> attachments;
};

/** A network adapter with its NAT engine. */
struct NetworkAdapterRecord
{
    BOOL fEnabled = FALSE;
    NetworkAdapterType enmType = NetworkAdapterType_Am79C973;
    std::string strMac = "080027000000";
    BOOL fCableConnected = TRUE;
    ULONG uLineSpeed = 0;
    ULONG uBootPriority = 0;
    NetworkAttachmentType enmAttachment = NetworkAttachmentType_NAT;
    NetworkAdapterPromiscModePolicy enmPolicy = NetworkAdapterPromiscModePolicy_Deny;
    BOOL fTrace = FALSE;
    std::string strTraceFile;
    std::string strBridged, strHostOnly, strInternal, strGenericDriver;
    std::vector<std::pair<std::string, std::string>> properties; ///< of a generic driver
    // The NAT engine
    std::string strNatNetwork, strHostIp, strTftpPrefix, strTftpBootFile, strTftpNextServer;
    std::array<ULONG, 5> aNatSettings = {}; ///< MTU, socket send, socket receive, TCP send, TCP receive
    BOOL fDnsPassDomain = TRUE, fDnsProxy = FALSE, fDnsUseHostResolver = FALSE;
    ULONG uAliasMode = 0;
    std::vector<std::string> redirects;
};

/** A serial (fServer, enmMode used) or parallel port. */
struct PortRecord
{
    BOOL fEnabled = FALSE;
    ULONG uIoBase = 0x3f8;
    ULONG uIrq = 4;
    PortMode enmMode = PortMode_Disconnected;
    BOOL fServer = FALSE;
    std::string strPath;
};

/** A host network interface: its type and whether it can be found at all. */
struct HostInterfaceRecord
{
    std::string strName;
    HostNetworkInterfaceType enmType = HostNetworkInterfaceType_Bridged;
};

/** A shared folder of the machine. */
struct SharedFolderRecord
{
    std::string strName;
    std::string strHostPath;
    BOOL fWritable = TRUE;
    BOOL fAutoMount = FALSE;
};

/** A guest property the machine keeps (PullGuestProperties; a null text is given as nullopt). */
struct GuestPropertyRecord
{
    std::optional<std::string> strName;
    std::optional<std::string> strValue;
    LONG64 i64Timestamp = 0;
    std::optional<std::string> strFlags;
};

/** The settings the builder and the power path read. */
struct MachineSettingsRecord
{
    ULONG cCpus = 1;
    ULONG cMbRam = 1024;
    ULONG ulCpuExecutionCap = 100;
    ULONG cMbBalloon = 0;
    BOOL fPageFusion = FALSE;
    ULONG cMbIoCache = 5;
    ChipsetType enmChipset = ChipsetType_PIIX3;
    std::string strOsTypeId = "WindowsXP";
    std::string strHardwareUuid = "6f3a6c5e-0c84-4a69-9b5e-3f5a1d0c2b7e";
    BOOL fIOAPIC = TRUE;
    BOOL fPXEDebug = FALSE;
    std::map<HWVirtExPropertyType, BOOL> hwVirt = {
        {HWVirtExPropertyType_Enabled, TRUE},      {HWVirtExPropertyType_Exclusive, TRUE},
        {HWVirtExPropertyType_VPID, TRUE},         {HWVirtExPropertyType_NestedPaging, TRUE},
        {HWVirtExPropertyType_LargePages, FALSE},  {HWVirtExPropertyType_Force, FALSE},
    };
    std::map<CPUPropertyType, BOOL> cpu = {{CPUPropertyType_PAE, FALSE}, {CPUPropertyType_Synthetic, FALSE}};
    std::map<ULONG, std::array<ULONG, 4>> cpuidLeaves; ///< overridden leaves: eax, ebx, ecx, edx
    struct BandwidthGroup
    {
        std::string strName;
        BandwidthGroupType enmType;
        ULONG cMbPerSec;
    };
    std::vector<BandwidthGroup> bandwidthGroups;
    BOOL fTeleporterEnabled = FALSE;
    ULONG uTeleporterPort = 0; ///< under the record's lock: the target writes it while it waits
    std::vector<ULONG> teleporterPortsWritten;
    std::string strTeleporterAddress = "127.0.0.1";
    std::string strTeleporterPassword;
    FaultToleranceState enmFaultToleranceState = FaultToleranceState_Inactive;
    std::string strStateFilePath;
    std::string strLogFolder;
    bool fHasSnapshot = false;
    BOOL fSnapshotOnline = FALSE;
    std::vector<bool> hardDisksAutoReset; ///< one hard disk attachment each
    bool fListControllerAttachments = false; ///< MediumAttachments also lists the controllers' ones
    // Platform devices, firmware and storage
    BOOL fHpetEnabled = FALSE;
    BOOL fRTCUseUTC = FALSE;
    ULONG cMbVRam = 12;
    ULONG cMonitors = 1;
    FirmwareType enmFirmware = FirmwareType_BIOS;
    std::array<DeviceType, 4> aBootOrder = {DeviceType_Floppy, DeviceType_DVD, DeviceType_HardDisk, DeviceType_Null};
    LONG64 cMsTimeOffset = 0;
    BOOL fLogoFadeIn = TRUE;
    BOOL fLogoFadeOut = TRUE;
    ULONG cMsLogoDisplay = 0;
    std::optional<std::string> strLogoImagePath; ///< none: a null path
    BIOSBootMenuMode enmBootMenu = BIOSBootMenuMode_MessageAndMenu;
    BOOL fIoCacheEnabled = TRUE;
    std::string strSnapshotFolder;
    std::vector<StorageControllerRecord> storageControllers;
    /** Host PCI functions passed through: name, host and guest address (long forms). */
    struct PciAssignment
    {
        std::string strName;
        LONG lHost;
        LONG lGuest;
    };
    std::vector<PciAssignment> pciAssignments;
    /** Extra data of the machine and of the root object, each in the order of its keys. */
    std::vector<std::pair<std::string, std::string>> extraData;
    std::map<std::string, std::string> guestProperties;   ///< what GetGuestProperty answers
    std::vector<std::pair<std::string, std::string>> globalExtraData;
    // The guest OS types the root knows: family and 64-bit flag.
    std::map<std::string, std::pair<std::string, BOOL>> guestOSTypes = {
        {"WindowsXP", {"Windows", FALSE}},  {"WindowsNT4", {"Windows", FALSE}}, {"Windows7_64", {"Windows", TRUE}},
        {"MacOS", {"MacOS", FALSE}},        {"Other", {"Other", FALSE}},
    };
    BOOL fHostLongMode = TRUE;
    ULONG cMbHostRam = 16384;
    ULONG cMbHostRamAvailable = 8192;
    ULONG cLogHistory = 3;
    std::string strQrdePorts = "3389";
    /** The remote display's other properties, its server module's pack and authentication library. */
    std::map<std::string, std::string> qrdeProperties;
    std::string strQrdeExtPack;
    std::string strAuthLibrary;
    // Network cards, ports, integration device, audio, USB, services and ACPI
    std::array<NetworkAdapterRecord, 8> adapters;
    std::array<PortRecord, 2> serialPorts;
    std::array<PortRecord, 2> parallelPorts;
    std::string strHardwareVersion = "2";
    BOOL fAudioEnabled = FALSE;
    AudioControllerType enmAudioController = AudioControllerType_AC97;
    AudioDriverType enmAudioDriver = AudioDriverType_Null;
    bool fHasUsbController = true;
    BOOL fOhci = FALSE;
    BOOL fEhci = FALSE;
    PointingHidType enmPointing = PointingHidType_PS2Mouse;
    KeyboardHidType enmKeyboard = KeyboardHidType_PS2Keyboard;
    ClipboardMode enmClipboard = ClipboardMode_Bidirectional;
    BOOL fAccelerate3D = FALSE;
    BOOL fAcpi = TRUE;
    BOOL fCpuHotPlug = FALSE;
    std::vector<ULONG> detachedCpus;
    std::string strHomeFolder = "/home/quil/.Quillstone";
    std::vector<HostInterfaceRecord> hostInterfaces;
    // Shared folders, guest properties and the remote display's logon settings
    std::vector<SharedFolderRecord> sharedFolders;
    std::vector<GuestPropertyRecord> storedGuestProperties; ///< what PullGuestProperties gives
    size_t cGuestPropertyValues = SIZE_MAX; ///< the values PullGuestProperties gives (SIZE_MAX: as many as names)
    BOOL fQrdeEnabled = TRUE;
    AuthType enmAuthType = AuthType_Null;
    ULONG cMsAuthTimeout = 0;
    BOOL fAllowMultiConnection = TRUE;
    BOOL fReuseSingleConnection = FALSE;
    /** DHCP servers by network name, with their Enabled flag. */
    std::map<std::string, BOOL> dhcpServers;
    /** What the DHCP servers were started with: network, trunk and trunk type. */
    std::vector<std::array<std::string, 3>> dhcpStarts;
};

struct ServerRecord
{
    MachineState enmState = MachineState_PoweredOff;
    std::string strName = "Alpha";
    std::string strIpcId; ///< the session mutex's name; made unique per test
    MachineSettingsRecord settings;
    std::map<std::string, int> calls;
    std::map<std::string, HRESULT> failures; ///< member name to the result it fails with
    std::vector<HRESULT> endPowerUpResults;
    std::vector<std::pair<HRESULT, std::string>> endPoweringDownResults;
    std::vector<MachineState> stateUpdates; ///< what UpdateState was told, in order
    /** Runs in BeginPowerUp with the power-up's progress (a test may cancel it there). */
    std::function<void(IProgress *)> fnOnBeginPowerUp;
    /** The server's part in the USB calls of the machine control (unset: S_OK, no match). */
    std::function<HRESULT(BSTR)> fnCaptureUSBDevice;
    std::function<HRESULT(BSTR, BOOL)> fnDetachUSBDevice;
    std::function<BOOL(IUSBDevice *, ULONG *)> fnRunUSBDeviceFilters;
    std::vector<std::string> usbCalls; ///< "Capture <id>", "Detach <id> <done>"
    /** The saved-state and guest-property calls of the machine and its control, as lines:
     *  "BeginSavingState", "EndSavingState <hrc> <text>", "AdoptSavedState <file>",
     *  "SetRemoveSavedStateFile <0|1>", "PushGuestProperty <name>=<value> <flags>",
     *  "SetGuestProperty <name>=<value|(null)> <flags|(null)>". */
    std::vector<std::string> stateCalls;
    std::string strSavingStateFile; ///< the file BeginSavingState hands out
    /** Snapshots: the file BeginTakingSnapshot hands out (empty: one only for an online snapshot,
     *  named beside the saving state's), the state DeleteSnapshot and RestoreSnapshot answer, and
     *  what runs in BeginTakingSnapshot with the console's progress. The calls are state lines:
     *  "BeginTakingSnapshot <name> <online>", "EndTakingSnapshot <success>", "DeleteSnapshot
     *  <start> <end> <all>", "RestoreSnapshot", "FinishOnlineMergeMedium <forward>". */
    std::optional<std::string> strSnapshotStateFile;
    MachineState enmDeleteAnswer = MachineState_DeletingSnapshotOnline;
    std::function<void(IProgress *)> fnOnBeginTakingSnapshot;
    std::function<void()> fnOnFinishOnlineMergeMedium; ///< the registry update's part (the media records)

    void noteState(std::string strCall)
    {
        std::lock_guard<std::mutex> guard(lock);
        stateCalls.push_back(std::move(strCall));
        changed.notify_all();
    }
    std::vector<std::string> takeStateCalls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(stateCalls, {});
    }
    std::mutex lock;
    std::condition_variable changed;

    void noteUsb(std::string strCall)
    {
        std::lock_guard<std::mutex> guard(lock);
        usbCalls.push_back(std::move(strCall));
    }
    /** Runs at every counted call, on the caller's thread and outside the record's lock: a test
     *  may hold a thread there (set it before the calls begin). */
    std::function<void(const char *)> fnOnCall;

    /** Counts the call; its configured failure or S_OK. */
    HRESULT call(const char *pszMember)
    {
        if (fnOnCall)
            fnOnCall(pszMember);
        std::lock_guard<std::mutex> guard(lock);
        calls[pszMember]++;
        changed.notify_all();
        auto it = failures.find(pszMember);
        return it == failures.end() ? S_OK : it->second;
    }
    int count(const char *pszMember)
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls[pszMember];
    }
    void fail(const char *pszMember, HRESULT hrc)
    {
        std::lock_guard<std::mutex> guard(lock);
        failures[pszMember] = hrc;
    }
    /** Waits until the member was called cCalls times; false after the wait. */
    bool waitCount(const char *pszMember, int cCalls, std::chrono::milliseconds wait = kTestWaitGuard)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, wait, [&] { return calls[pszMember] >= cCalls; });
    }
};
