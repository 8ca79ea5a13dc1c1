// The data groups of a machine: identity and state (Data), the saved-state file (SSData), the
// user settings (UserData), the hardware settings (HWData) and the medium attachments
// (MediaData). A session machine shares them with its machine; a snapshot machine shares the
// first and the user settings.
#pragma once

#include <server/machine/machine.h>

#include <server/hardware/audio-adapter.h>
#include <server/hardware/bandwidth-control.h>
#include <server/hardware/bios-settings.h>
#include <server/hardware/medium-attachment.h>
#include <server/hardware/network-adapter.h>
#include <server/hardware/qrde-server.h>
#include <server/hardware/serial-port.h>
#include <server/hardware/storage-controller.h>
#include <server/usb/usb-controller.h>
#include <server/root/operation-record.h>
#include <server/snapshot/snapshot.h>

#include <main/shared-folder.h>

#include <com/rpc/channel.h>

#include <glue/error-info.h>
#include <settings/machine-config-file.h>

#include <rt/semevent.h>
#include <rt/time.h>

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

/** An unregistration for a Delete, until the Delete takes its record (Data::pPendingDelete). */
struct PendingUnregistration
{
    std::mutex lock;
    /** Null once the Delete took it or the machine is being registered again. */
    std::unique_ptr<OperationRecord> pRecord;
    com::Utf8Str strSettingsFile;
    com::Guid id;
    Quillstone *pRoot = nullptr;
    /** The client that unregistered the machine ended before its Delete: registered again. */
    bool fRegisteredAgain = false;
};

/** The watch of the connection of the client that made that unregistration. */
struct UnregisteringCallerWatch
{
    com::rpc::PeerGoneWatch *pWatch = nullptr;
    std::weak_ptr<PendingUnregistration> pPending;

    UnregisteringCallerWatch() = default;
    UnregisteringCallerWatch(const UnregisteringCallerWatch &) = delete;
    UnregisteringCallerWatch &operator=(const UnregisteringCallerWatch &) = delete;
    ~UnregisteringCallerWatch() { forget(); }
    /** Once this returns the watch's function neither runs nor will run. */
    void forget() noexcept
    {
        com::rpc::forgetPeerGone(pWatch);
        pWatch = nullptr;
        pPending.reset();
    }
};

struct Machine::Data
{
    Data();
    ~Data();
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;

    com::Guid mUuid;
    bool mRegistered = false;
    com::Utf8Str m_strConfigFile;
    com::Utf8Str m_strConfigFileFull;
    /**
     * m_strConfigFile as the global registry names it, under a lock of its own: the global
     * file's save reads it for every machine, which the machine's own lock makes slow with
     * thousands of machines.
     */
    std::mutex registryPathLock;
    com::Utf8Str strRegistryPath;
    /** A rename's record until the global file holds strRegistryPath (under registryPathLock). */
    std::shared_ptr<OperationRecord> pRenameRecord;
    /**
     * A rename whose folder held media of other machines' registries: its record, held back
     * from pRenameRecord until those registries are saved (under the machine's lock).
     */
    std::shared_ptr<OperationRecord> pRenameRecordOfRegistries;
    std::list<com::Guid> llRenameRegistries;
    /** Takes m_strConfigFile over into strRegistryPath; a rename's record goes with the path. */
    void publishRegistryPath(std::shared_ptr<OperationRecord> pRecord = nullptr)
    {
        std::lock_guard guard(registryPathLock);
        strRegistryPath = m_strConfigFile;
        if (pRecord)
            pRenameRecord = std::move(pRecord);
    }
    std::unique_ptr<settings::MachineConfigFile> pMachineConfigFile;
    /**
     * The file names hard disks another registry holds (they moved to a linked clone's
     * registry while this machine was not registered, or a server ended as they moved): its
     * registration, or the start that read it, writes it again.
     */
    bool fFileNamesOthersMedia = false;
    uint32_t flModifications = 0;
    bool mAccessible = false;
    com::ErrorInfo mAccessError;
    MachineState mMachineState = MachineState_PoweredOff;
    RTTIMEVALUE mLastStateChange{0};
    uint32_t mMachineStateDeps = 0;
    /** Created on the first wait for dependencies. */
    RTSEMEVENTMULTI mMachineStateDepsSem = NIL_RTSEMEVENTMULTI;
    uint32_t mMachineStateChangePending = 0;
    bool mCurrentStateModified = true;
    bool mGuestPropertiesModified = false;
    /** The root of the snapshot tree and the current snapshot; null without snapshots. */
    ComObjPtr<Snapshot> mFirstSnapshot;
    ComObjPtr<Snapshot> mCurrentSnapshot;
    /** Saved-state files Unregister collected for Delete (absolute paths, in memory only). */
    std::list<com::Utf8Str> llFilesToDelete;
    /** Hard disks Unregister kept back because other machines' disks build on them, for Delete to name. */
    std::list<ComPtr<IMedium>> llMediaKept;
    /**
     * A registration under way, or a save of the machine before its first registration, wrote
     * the settings file first: a registration that fails takes it away again, with the folders
     * made for it (deepest first, each only while empty).
     */
    bool fFileMadeForRegister = false;
    std::vector<com::Utf8Str> llFoldersMadeForRegister;
    /** The registration's record of that file and those folders, until it is saved or undone. */
    std::shared_ptr<OperationRecord> pRegisterRecord;
    /**
     * An unregistration that handed media back for a Delete: its record names the machine's
     * settings file, so that a start after a server that ended before the Delete began
     * registers the machine again. Delete writes its files into the same record; a machine
     * let go without a Delete removes it, unless the client that unregistered it ended first:
     * then the machine is registered again (callerWatch).
     */
    std::shared_ptr<PendingUnregistration> pPendingDelete;
    UnregisteringCallerWatch callerWatch; // after it: forgotten first
    /**
     * A clone's record, once the clone wrote this target's settings file: until the target is
     * registered, a start after a server that ended registers the whole clone. A target let go
     * unregistered removes it (the clone stays, as its caller left it).
     */
    std::unique_ptr<OperationRecord> pCloneRecord;
};

struct Machine::SSData
{
    /** Absolute; empty without a saved state. */
    com::Utf8Str strStateFilePath;
};

struct Machine::UserData
{
    settings::MachineUserData s;
};

struct Machine::HWData
{
    struct CpuIdLeaf
    {
        uint32_t ulId = UINT32_MAX; ///< UINT32_MAX: an empty slot
        uint32_t ulEax = 0;
        uint32_t ulEbx = 0;
        uint32_t ulEcx = 0;
        uint32_t ulEdx = 0;
    };
    struct GuestProperty
    {
        com::Utf8Str strName;
        com::Utf8Str strValue;
        uint64_t mTimestamp = 0;
        uint32_t mFlags = 0;
    };

    com::Bstr mHWVersion{"2"};
    com::Guid mHardwareUUID;
    ULONG mMemorySize = 128;
    ULONG mMemoryBalloonSize = 0;
    BOOL mPageFusionEnabled = FALSE;
    ULONG mVRAMSize = 8;
    ULONG mMonitorCount = 1;
    BOOL mHWVirtExEnabled = TRUE;
    BOOL mHWVirtExExclusive = FALSE;
    BOOL mHWVirtExNestedPagingEnabled = TRUE;
    BOOL mHWVirtExLargePagesEnabled = TRUE;
    BOOL mHWVirtExVPIDEnabled = TRUE;
    BOOL mHWVirtExForceEnabled = FALSE;
    BOOL mAccelerate2DVideoEnabled = FALSE;
    BOOL mPAEEnabled = TRUE;
    BOOL mSyntheticCpu = FALSE;
    ULONG mCPUCount = 1;
    BOOL mCPUHotPlugEnabled = FALSE;
    ULONG mCpuExecutionCap = 100;
    BOOL mAccelerate3DEnabled = FALSE;
    BOOL mHpetEnabled = FALSE;
    std::array<BOOL, 32> mCPUAttached{};
    std::array<CpuIdLeaf, 10> mCpuIdStdLeafs{};
    std::array<CpuIdLeaf, 10> mCpuIdExtLeafs{};
    std::array<DeviceType, 4> mBootOrder{DeviceType_Floppy, DeviceType_DVD, DeviceType_HardDisk, DeviceType_Null};
    std::list<ComObjPtr<SharedFolder>> mSharedFolders;
    ClipboardMode mClipboardMode = ClipboardMode_Bidirectional;
    std::list<GuestProperty> mGuestProperties;
    com::Utf8Str mGuestPropertyNotificationPatterns;
    FirmwareType mFirmwareType = FirmwareType_BIOS;
    KeyboardHidType mKeyboardHidType = KeyboardHidType_PS2Keyboard;
    PointingHidType mPointingHidType = PointingHidType_PS2Mouse;
    ChipsetType mChipsetType = ChipsetType_PIIX3;
    BOOL mIoCacheEnabled = TRUE;
    ULONG mIoCacheSize = 5;
    /** Host PCI devices stay records until their attachment objects exist. */
    settings::HostPciDeviceAttachmentList mPciDeviceAssignments;
};

struct Machine::MediaData
{
    std::list<ComObjPtr<MediumAttachment>> mAttachments;
};
