// Machine: the server's record of one virtual machine and its IMachine: the three ways it is
// made (a new machine, a settings file with or without a registry id, a settings record), its
// data groups and hardware objects, the registered and accessible marks, its state and state
// dependencies, its entry in the global registry, and the load, save, commit and rollback of
// its settings. The members of IMachine not listed here answer E_NOTIMPL until they are built.
#pragma once

#include <main/quillstone-base.h>
#include <server/session/session-watch.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <main/backupable.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class AudioAdapter;
class BandwidthControl;
class BIOSSettings;
class GuestOSType;
class Medium;
namespace util {
class AutoWriteLock;
class AutoWriteLockBase;
}
class MediumAttachment;
class NetworkAdapter;
class OperationRecord;
class ParallelPort;
class ProgressProxy;
class QRDEServer;
class Quillstone;
class SerialPort;
class SessionMachine;
class SharedFolder;
class Snapshot;
class SnapshotMachine;
class StorageController;
class USBController;
struct MachineSession;
class PerformanceCollector;
namespace pm {
class GuestStatsSource;
}
namespace settings {
class MachineConfigFile;
struct Hardware;
struct MachineRegistryEntry;
struct MachineUserData;
struct Snapshot;
struct Storage;
struct StorageController;
} // namespace settings

class Machine : public QuillstoneBase, public quilapifake::IMachineNotImpl, public WatchedMachine
{
public:
    QUIL_API_OBJECT(Machine, IMachine)
    LockingClass getLockingClass() const override { return LockingClass::MachineObject; }

    /** Flags of saveSettings. */
    enum
    {
        SaveS_ResetCurStateModified = 1,
        SaveS_InformCallbacksAnyway = 2,
        SaveS_Force = 4,
        /** Written for the media registry it holds, for another machine's operation. */
        SaveS_ForRegistry = 8,
    };

    /** What a caller relies on while it holds a state dependency. */
    enum StateDependency
    {
        AnyStateDep = 0,
        MutableStateDep = 1,
        MutableOrSavedStateDep = 2,
    };

    /** A new machine; its settings file is written by its first save. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Utf8Str &strName,
                 GuestOSType *aOsType, const com::Guid &aId, bool fForceOverwrite);
    /**
     * A machine read from its settings file. With aId it is a machine of the registry: a file
     * that cannot be loaded leaves it registered but inaccessible (Limited) and the init
     * succeeds. Without aId a client opens the file, and a load error fails the init.
     * pPreRead (a machine of the registry only; taken over): the file as read already from the
     * machine's full path; without it the file is read here.
     */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Guid *aId,
                 settings::MachineConfigFile *pPreRead = nullptr);
    /** A machine built from a settings record, named aName, in the default machine folder. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strName, const settings::MachineConfigFile &rConfig);
    void uninit() override;

    /** Adds to a registration's record the folders and files the registration makes. */
    using RegistrationRecordFill = std::function<void(OperationRecord &)>;
    /**
     * The record of the registration, written with what the fill adds: the root object writes
     * one for the registrations under way at the same time, and removes it once they end.
     */
    using RegistrationRecordSource = std::function<std::shared_ptr<OperationRecord>(const RegistrationRecordFill &)>;
    /**
     * Writes the settings file of a machine about to be registered, if it has changes or no file
     * yet, without the root object's lock: the registrations of many clients write their files
     * side by side, and prepareRegister then has nothing left to write. A first file is named in
     * the record that fnRecord gives before anything of it is made.
     */
    HRESULT writeFileBeforeRegister(const RegistrationRecordSource &fnRecord);
    /** Called by the root object's registration with the root object's write lock held. */
    HRESULT prepareRegister();
    /**
     * Undoes prepareRegister's mark after a registration that could not be saved; a settings
     * file that the registration wrote first goes again, with the folders made for it.
     */
    void rollbackRegister();
    /** The registration is saved: the settings file it wrote is the machine's for good. */
    void commitRegister();
    /**
     * At the start, once every machine is read: a file that names hard disks another registry
     * holds (a server ended while they moved to a linked clone's registry, both files naming
     * them) is written again, so that it no longer names them, and a change of those disks
     * saved in the other file alone never leaves this one naming an image that went.
     */
    void writeAgainIfFileNamesOthersMedia();
    /**
     * Whether the machine holds the root object: not while the root object lists it (the
     * root object then outlives it), else yes.
     */
    void holdParentReference(bool fHold);
    /**
     * The machine's id and settings file as the global registry keeps them (also inaccessible);
     * the record of a rename whose new path the entry holds is handed to *ppRenameRecord, to go
     * once the global file holds it.
     */
    HRESULT fillRegistryEntry(settings::MachineRegistryEntry &rEntry,
                              std::shared_ptr<OperationRecord> *ppRenameRecord = nullptr);
    /**
     * Appends the files its settings file names as last read or written: the file itself, the
     * images of its media registry and the saved states of the machine and its snapshots, as
     * absolute paths; false when the machine could not read its file.
     */
    bool addFilesNamedOnDisk(std::vector<com::Utf8Str> &aFiles);
    /** Appends the files that settings record, read from or written to aSettingsFile, names (as above). */
    static void addFilesNamedBy(const settings::MachineConfigFile &aFile, const com::Utf8Str &aSettingsFile,
                                std::vector<com::Utf8Str> &aFiles);

    // Settings: save, commit, rollback (the caller holds the machine's write lock).
    /** Builds the record, writes the settings file when it changed or a flag says so, commits. */
    HRESULT saveSettings(bool *pfNeedsGlobalSaveSettings, int aFlags = 0);
    /** Writes the settings file as last written, with only its media registry brought up to date. */
    HRESULT saveMediaRegistryOnly();
    /** The save of a registration: a first file is noted, with the folders made for it. */
    HRESULT saveSettingsForRegister(const RegistrationRecordSource *pfnRecord = nullptr);
    /** The registration's record with what fnFill adds: the caller's (a batch's), or one of its own, written. */
    std::shared_ptr<OperationRecord> registrationRecord(const RegistrationRecordSource *pfnRecord,
                                                        const RegistrationRecordFill &fnFill);
    void commit();
    /** Puts the backups back; with fNotify the change hooks run with the lock left. */
    void rollback(bool fNotify);
    /** Takes a snapshot machine's settings as uncommitted changes. */
    void copyFrom(Machine *aThat);
    /** Ors fModified into the modification word; the caller holds the write lock. */
    void setModified(uint32_t fModified);
    /** A path relative to the settings folder made absolute; -1 without a settings file. */
    int calculateFullPath(const com::Utf8Str &strPath, com::Utf8Str &aResult);
    /** A path inside the settings folder made relative to it ("." for the folder itself). */
    void calculateRelativePath(const com::Utf8Str &strPath, com::Utf8Str &aResult);

    // State.
    /** Flags of saveStateSettings. */
    enum
    {
        StateSettings_CurStateModified = 0x20,
        StateSettings_StateFilePath = 0x40,
        StateSettings_StateTimeStamp = 0x80,
    };
    virtual HRESULT setMachineState(MachineState aMachineState);
    /** Writes only the state attributes of the settings file; unsaved setting changes stay out. */
    HRESULT saveStateSettings(int aFlags);
    HRESULT addStateDependency(StateDependency aDepType = AnyStateDep, MachineState *aState = nullptr,
                               BOOL *aRegistered = nullptr);
    void releaseStateDependency();
    /** The check alone; the caller holds the object lock. */
    HRESULT checkStateDependency(StateDependency aDepType);
    /** Waits, with the lock fully left, until no dependency is held; the caller holds the write lock. */
    void ensureNoStateDependencies();
    virtual bool isSnapshotMachine() const { return false; }
    virtual bool isSessionMachine() const { return false; }
    /**
     * A snapshot machine is frozen: what would change it, or its machine through it (a session,
     * a VM process, a medium, the registry), gets the mutable check's error. The caller holds
     * the lock.
     */
    HRESULT checkNotSnapshotMachine();

    /** Holds a state dependency of kind Dep for its scope. */
    template <StateDependency Dep>
    class AutoStateDependency
    {
    public:
        explicit AutoStateDependency(Machine *aThat) : mThat(aThat)
        {
            mRC = aThat->addStateDependency(Dep, &mMachineState, &mRegistered);
        }
        ~AutoStateDependency()
        {
            if (SUCCEEDED(mRC))
                mThat->releaseStateDependency();
        }
        AutoStateDependency(const AutoStateDependency &) = delete;
        AutoStateDependency &operator=(const AutoStateDependency &) = delete;
        HRESULT rc() const noexcept { return mRC; }
        MachineState machineState() const noexcept { return mMachineState; }

    private:
        Machine *mThat;
        HRESULT mRC = E_FAIL;
        MachineState mMachineState = MachineState_Null;
        BOOL mRegistered = FALSE;
    };

    // Change hooks of the hardware objects and setters; a session machine passes them on.
    virtual HRESULT onNetworkAdapterChange(INetworkAdapter *, BOOL) { return S_OK; }
    virtual HRESULT onSerialPortChange(ISerialPort *) { return S_OK; }
    virtual HRESULT onParallelPortChange(IParallelPort *) { return S_OK; }
    virtual HRESULT onBandwidthGroupChange(IBandwidthGroup *) { return S_OK; }
    virtual HRESULT onQRDEServerChange(BOOL) { return S_OK; }
    virtual HRESULT onUSBControllerChange() { return S_OK; }
    virtual HRESULT onStorageControllerChange() { return S_OK; }
    virtual HRESULT onSharedFolderChange() { return S_OK; }
    virtual HRESULT onCPUChange(ULONG /*aCpu*/, BOOL /*aRemove*/) { return S_OK; }
    virtual HRESULT onCPUExecutionCapChange(ULONG /*aExecutionCap*/) { return S_OK; }
    virtual HRESULT onNATRedirectRuleChange(ULONG /*aSlot*/, BOOL /*aRemove*/, CBSTR /*aName*/, NATProtocol /*aProto*/,
                                            CBSTR /*aHostIp*/, uint16_t /*aHostPort*/, CBSTR /*aGuestIp*/,
                                            uint16_t /*aGuestPort*/)
    {
        return S_OK;
    }

    /** Fixed after init; read by the registries under a caller. */
    const com::Guid &getId() const noexcept;
    /** A copy: a rename moves the file. */
    com::Utf8Str getSettingsFileFull();
    /** Calls fn with the settings file's path under the machine's lock: the file moves after. */
    void withSettingsFileFull(const std::function<void(const com::Utf8Str &)> &fn);
    /** The name from the user data; empty for an inaccessible machine. */
    com::Utf8Str getName();
    bool isAccessible();
    bool isRegistered();
    /** Whether the settings file sits in a folder named like it (without its extension). */
    bool isInOwnDir(com::Utf8Str *aSettingsDir = nullptr) const;
    Quillstone *getParent() const noexcept { return mParent; }
    BandwidthControl *getBandwidthControl() const noexcept { return mBandwidthControl; }
    ChipsetType getChipsetType();

    // IMachine
    HRESULT get_Parent(IQuillstone **aParent) override;
    HRESULT get_Accessible(BOOL *aAccessible) override;
    HRESULT get_AccessError(IQuillstoneErrorInfo **aAccessError) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT put_Name(BSTR aName) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT put_Description(BSTR aDescription) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_OSTypeId(BSTR *aOSTypeId) override;
    HRESULT put_OSTypeId(BSTR aOSTypeId) override;
    HRESULT get_MemorySize(ULONG *aMemorySize) override;
    HRESULT put_MemorySize(ULONG aMemorySize) override;
    HRESULT get_SnapshotFolder(BSTR *aSnapshotFolder) override;
    HRESULT put_SnapshotFolder(BSTR aSnapshotFolder) override;
    HRESULT get_SettingsFilePath(BSTR *aFilePath) override;
    HRESULT get_SettingsModified(BOOL *aModified) override;
    HRESULT get_State(MachineState *aState) override;
    HRESULT get_LastStateChange(LONG64 *aLastStateChange) override;
    HRESULT SaveSettings() override;
    HRESULT DiscardSettings() override;
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override;
    /** Starts a MachineCloneVM (src/machine-clone*.cpp) copying this machine into aTarget. */
    HRESULT CloneTo(IMachine *aTarget, CloneMode aMode, SAFEARRAY *aOptions, IProgress **aProgress) override;
    /**
     * Loads a settings record into this ready, unregistered machine as its file would be read,
     * with aId as the registry of the record's media; the caller holds the write lock.
     */
    HRESULT loadFromSettingsRecord(const settings::MachineConfigFile &rConfig, const com::Guid &aId);

    // Child objects, slots and storage lookups: src/machine/machine-children.cpp.
    HRESULT get_BIOSSettings(IBIOSSettings **aBIOSSettings) override;
    HRESULT get_AudioAdapter(IAudioAdapter **aAudioAdapter) override;
    /** Fails as the host's USB proxy check does (E_FAIL while the host has no proxy service). */
    HRESULT get_USBController(IUSBController **aUSBController) override;
    HRESULT get_QRDEServer(IQRDEServer **aQRDEServer) override;
    HRESULT get_BandwidthControl(IBandwidthControl **aBandwidthControl) override;
    HRESULT GetSerialPort(ULONG aSlot, ISerialPort **aPort) override;
    HRESULT GetParallelPort(ULONG aSlot, IParallelPort **aPort) override;
    HRESULT GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter) override;
    HRESULT get_StorageControllers(SAFEARRAY **aStorageControllers) override;
    HRESULT get_MediumAttachments(SAFEARRAY **aAttachments) override;
    HRESULT GetStorageControllerByName(BSTR aName, IStorageController **aStorageController) override;
    HRESULT GetStorageControllerByInstance(ULONG aInstance, IStorageController **aStorageController) override;
    HRESULT GetMediumAttachment(BSTR aName, LONG aControllerPort, LONG aDevice,
                                IMediumAttachment **aAttachment) override;
    HRESULT GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments) override;
    HRESULT GetMedium(BSTR aName, LONG aControllerPort, LONG aDevice, IMedium **aMedium) override;
    /**
     * The first controller named exactly aName; E_INVALIDARG for an empty name, 0x80BB0001 when
     * none (with its text only when fSetError). The caller holds the read lock.
     */
    HRESULT getStorageControllerByName(const com::Utf8Str &aName, ComObjPtr<StorageController> &aController,
                                       bool fSetError);
    /** The attachments on the controller named aName, in list order (none for an unknown name). */
    HRESULT getMediumAttachmentsOfController(CBSTR aName, std::list<ComObjPtr<MediumAttachment>> &aAttachments);

    // Guest properties: src/machine/machine-guest-properties.cpp.
    HRESULT GetGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags) override;
    HRESULT GetGuestPropertyValue(BSTR aProperty, BSTR *aValue) override;
    HRESULT GetGuestPropertyTimestamp(BSTR aProperty, LONG64 *aValue) override;
    HRESULT SetGuestProperty(BSTR aProperty, BSTR aValue, BSTR aFlags) override;
    HRESULT SetGuestPropertyValue(BSTR aProperty, BSTR aValue) override;
    HRESULT EnumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                     SAFEARRAY **aTimestamps, SAFEARRAY **aFlags) override;
    HRESULT get_GuestPropertyNotificationPatterns(BSTR *aPatterns) override;
    HRESULT put_GuestPropertyNotificationPatterns(BSTR aPatterns) override;

    // Saved state and logs: src/machine/machine-logs.cpp.
    HRESULT get_StateFilePath(BSTR *aStateFilePath) override;
    HRESULT get_LogFolder(BSTR *aLogFolder) override;
    HRESULT QueryLogFilename(ULONG aIdx, BSTR *aFilename) override;
    HRESULT ReadLog(ULONG aIdx, LONG64 aOffset, LONG64 aSize, SAFEARRAY **aData) override;
    /** The "Logs" folder beside the settings file; empty when the machine is gone. */
    com::Utf8Str logFolderPath();
    /** Log file aIdx in the log folder: "Quil.log", then "Quil.log.N". */
    com::Utf8Str logFilePath(ULONG aIdx);

    // The saved state's screen sizes and pictures: src/machine/machine-screenshots.cpp.
    HRESULT QuerySavedGuestSize(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight) override;
    HRESULT QuerySavedThumbnailSize(ULONG aScreenId, ULONG *aSize, ULONG *aWidth, ULONG *aHeight) override;
    HRESULT ReadSavedThumbnailToArray(ULONG aScreenId, BOOL aBGR, ULONG *aWidth, ULONG *aHeight,
                                      SAFEARRAY **aData) override;
    HRESULT ReadSavedThumbnailPNGToArray(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData) override;
    HRESULT QuerySavedScreenshotPNGSize(ULONG aScreenId, ULONG *aSize, ULONG *aWidth, ULONG *aHeight) override;
    HRESULT ReadSavedScreenshotPNGToArray(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData) override;

    // Shared folders (src/machine/machine-shared-folders.cpp), host PCI devices
    // (src/machine/machine-host-pci.cpp) and the snapshot lookups
    // (src/machine/machine-snapshot-lookup.cpp).
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override;
    HRESULT RemoveSharedFolder(BSTR aName) override;
    /** S_OK and the folder, or 0x80BB0001 (with its text only when fSetError); read lock held. */
    HRESULT lookupSharedFolder(const com::Utf8Str &aName, ComObjPtr<SharedFolder> &aFolder, bool fSetError);
    HRESULT get_PciDeviceAssignments(SAFEARRAY **aAssignments) override;
    HRESULT AttachHostPciDevice(LONG aHostAddress, LONG aDesiredGuestAddress, BOOL aTryToUnbind) override;
    HRESULT DetachHostPciDevice(LONG aHostAddress) override;
    HRESULT get_CurrentSnapshot(ISnapshot **aCurrentSnapshot) override;
    HRESULT get_SnapshotCount(ULONG *aSnapshotCount) override;
    HRESULT get_CurrentStateModified(BOOL *aCurrentStateModified) override;
    HRESULT FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot) override;
    /** The first snapshot for a null id; E_FAIL when none (with its text only when fSetError). */
    HRESULT lookupSnapshotById(const com::Guid &aId, ComObjPtr<Snapshot> &aSnapshot, bool fSetError);
    /** E_INVALIDARG for an empty name; 0x80BB0001 when none (with its text only when fSetError). */
    HRESULT lookupSnapshotByName(const com::Utf8Str &aName, ComObjPtr<Snapshot> &aSnapshot, bool fSetError);
    /** Fills the record's snapshot tree; the caller holds the write lock. */
    HRESULT saveAllSnapshots(settings::MachineConfigFile &rConfig);

    // Storage changes: src/machine/machine-storage.cpp (controllers, attach and detach),
    // src/machine/machine-device-flags.cpp (per-device flags, mounting).
    HRESULT AddStorageController(BSTR aName, StorageBus aConnectionType, IStorageController **aController) override;
    HRESULT RemoveStorageController(BSTR aName) override;
    HRESULT SetStorageControllerBootable(BSTR aName, BOOL aBootable) override;
    HRESULT AttachDevice(BSTR aName, LONG aControllerPort, LONG aDevice, DeviceType aType, IMedium *aMedium) override;
    HRESULT DetachDevice(BSTR aName, LONG aControllerPort, LONG aDevice) override;
    HRESULT PassthroughDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aPassthrough) override;
    HRESULT TemporaryEjectDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aTemporaryEject) override;
    HRESULT NonRotationalDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aNonRotational) override;
    HRESULT SetBandwidthGroupForDevice(BSTR aName, LONG aControllerPort, LONG aDevice,
                                       IBandwidthGroup *aBandwidthGroup) override;
    HRESULT MountMedium(BSTR aName, LONG aControllerPort, LONG aDevice, IMedium *aMedium, BOOL aForce) override;
    /** Hot-plug and medium-change hooks; a session machine tells the VM process. */
    virtual HRESULT onStorageDeviceChange(IMediumAttachment *, BOOL /*aRemove*/) { return S_OK; }
    virtual HRESULT onMediumChange(IMediumAttachment *, BOOL /*aForce*/) { return S_OK; }
    /**
     * Removes one attachment (the caller holds the write lock); aSnapshotId names the
     * snapshot whose machine it belongs to, null for the current state.
     */
    HRESULT detachDevice(MediumAttachment *aAttachment, util::AutoWriteLock &alock, const com::Guid *aSnapshotId,
                         std::list<com::Guid> *pllRegistriesThatNeedSaving);
    /**
     * AttachDevice of a read-only medium: reuses a differencing image of an attachment detached
     * before the commit (aMedium becomes it; a match of the very slot is put back and given in
     * aReattached), else makes a new implicit image with all locks left (SettingUp meanwhile).
     */
    HRESULT attachIndirect(ComObjPtr<Medium> &aMedium, const com::Bstr &aName, LONG aPort, LONG aDevice,
                           util::AutoWriteLockBase &alock, util::AutoWriteLock &treeLock,
                           ComObjPtr<MediumAttachment> &aReattached, std::list<com::Guid> &llRegistries,
                           bool &fIndirect, bool &fAssociate);
    /** The image of aBase that the nearest snapshot up from the current one used, or null. */
    ComObjPtr<Medium> imageUsedBySnapshots(Medium *aBase, const com::Bstr &aName, LONG aPort, LONG aDevice);
    /**
     * Whether the state counts as online for storage changes: Running to SettingUp, except the
     * fault-tolerance sync and online snapshot deletion states. The caller holds the lock.
     */
    bool isOnlineForStorageNoLock() const;
    /** The attachment at (controller name, port, device) of the list, or null. */
    static ComObjPtr<MediumAttachment> findAttachment(const std::list<ComObjPtr<MediumAttachment>> &aList,
                                                      const com::Bstr &aName, LONG aPort, LONG aDevice);
    /** Whether an attachment of the list holds aMedium. */
    static bool listHoldsMedium(const std::list<ComObjPtr<MediumAttachment>> &aList, IMedium *aMedium);

    // Media of the attachments: src/machine/machine-media.cpp (registries, commit, rollback) and
    // src/machine/machine-implicit-diffs.cpp (differencing images made for the machine).
    /**
     * Puts the medium into the registry this machine uses (its own, or the global one for an
     * old settings file); the id goes into llRegistries when it was added, and to *puuid.
     */
    void addMediumToRegistry(Medium *aMedium, std::list<com::Guid> &llRegistries, com::Guid *puuid);
    /** Makes the attachment changes final; removed hard disks lose their back reference. */
    void commitMedia(bool fOnline);
    /**
     * Ends a hard disk's attachment that is in neither attachment list (hot-plugged and
     * unplugged again, never committed): its running VM's lock, its user and the attachment.
     */
    void dropUncommittedAttachment(MediumAttachment *aAttachment);
    /**
     * Puts the attachments back; removable media follow their drives, implicit images go (the
     * registries that listed them join *pllRegistriesThatNeedSaving when given).
     */
    void rollbackMedia(std::list<com::Guid> *pllRegistriesThatNeedSaving = nullptr);
    /** Restores the backed-up attachments and deletes the implicit images (SettingUp meanwhile). */
    HRESULT deleteImplicitDiffs(std::list<com::Guid> *pllRegistriesThatNeedSaving);
    /**
     * A new implicit differencing image on every normal hard disk (long snapshot states only).
     * With aRecord each image is named in the operation's record before it is made, and its
     * registry leaves it out (Medium::setLeftOutOfRegistry) until the operation's end shows it
     * (showImplicitDiffs).
     */
    HRESULT createImplicitDiffs(IProgress *aProgress, ULONG aWeight, bool aOnline,
                                std::list<com::Guid> *pllRegistriesThatNeedSaving, OperationRecord *aRecord = nullptr);
    /**
     * The images createImplicitDiffs made with a record, as the attachments hold them, shown in
     * their registries again; the ids of the registries other than this machine's own go into
     * llOthers. With fOthersOnly only the images of other registries are shown.
     */
    void showImplicitDiffs(std::list<com::Guid> &llOthers, bool fOthersOnly);
    /**
     * Shows those of them that other machines' registries hold (a linked clone's chain) and
     * writes those registries, the images unattached there, with alock left meanwhile; the
     * machine's own file then shows the rest with the operation's end in one write.
     */
    HRESULT writeImplicitDiffsOfOtherRegistries(util::AutoWriteLockBase &alock, OperationRecord *pRecord = nullptr);
    /**
     * The error of a failed lock of the attached media (src/machine/machine-media-lock.cpp):
     * the machine's name, then the medium's own reason that the thread's error holds.
     */
    HRESULT setMediaLockError(HRESULT hrc);
    /** The same without a caller of the machine: for a session machine's teardown. */
    void rollbackMediaNoCaller(std::list<com::Guid> *pllRegistriesThatNeedSaving = nullptr);
    HRESULT deleteImplicitDiffsNoCaller(std::list<com::Guid> *pllRegistriesThatNeedSaving);

    // Unregistering and deleting: src/machine/machine-unregister.cpp,
    // src/machine/machine-delete.cpp.
    HRESULT Unregister(CleanupMode aCleanupMode, SAFEARRAY **aMedia) override;
    HRESULT Delete(SAFEARRAY *aMedia, IProgress **aProgress) override;

    // Exporting to an appliance: src/appliance/machine-export.cpp.
    HRESULT Export(IAppliance *aAppliance, BSTR aLocation, IVirtualSystemDescription **aDescription) override;
    /**
     * Copies the machine's current data (hardware, storage, snapshots) into the record; throws
     * a failure. The caller holds the write lock.
     */
    void fillSettingsRecord(settings::MachineConfigFile &rConfig) { saveMachineDataToSettings(rConfig); }
    /**
     * Detaches every attachment of the current state; the media the mode returns are appended
     * to aMedia. The caller holds the write lock.
     */
    HRESULT detachAllMedia(util::AutoWriteLock &alock, CleanupMode aCleanupMode, std::list<ComPtr<IMedium>> &aMedia);
    /**
     * Whether a saved-state file may be deleted by the server: only inside the machine's folder
     * or its snapshot folder. aFile is made absolute against the machine folder.
     */
    bool isDeletableStateFile(const com::Utf8Str &aStoredPath, com::Utf8Str &aFile);
    /** Appends the file to llFilesToDelete once, when isDeletableStateFile allows it. */
    void rememberStateFileToDelete(const com::Utf8Str &aStoredPath);
    /**
     * Moves the hard disks of aMedia that disks outside aMedia build on (a linked clone's chain,
     * say) to the end of aKept (once each): they are neither handed back nor deleted.
     */
    void setAsideMediaOthersBuildOn(std::list<ComPtr<IMedium>> &aMedia, std::list<ComPtr<IMedium>> &aKept);
    /**
     * Appends to aMedia (after their children) the parents of its hard disks that no machine
     * uses and that only disks of aMedia build on, so that whole chains go: the images only
     * the machine's disks build on, and those a machine deleted with its files kept for this one
     * (a linked clone's holder's), which would otherwise stay behind, named by no settings file.
     */
    void addParentsOnlyTheseBuildOn(std::list<ComPtr<IMedium>> &aMedia);
    /** The text that tells which of the media were kept and whose disks build on them. */
    com::Utf8Str keptMediaText(const std::list<ComPtr<IMedium>> &aKept);
    /** What Delete hands its "MachineDelete" thread; the worker runs there. */
    struct DeleteTask;
    HRESULT deleteWorker(DeleteTask &aTask);
    /**
     * After the deletion's own media: the parents of those it deleted that nothing needs any more
     * (kept by another machine's Unregister for these), deleted up their chain.
     */
    void deleteImagesLeftForThese(DeleteTask &aTask, const std::vector<ComObjPtr<Medium>> &aParents);
    /** The record of what the deletion removes, written before the first file goes. */
    void writeDeleteRecord(DeleteTask &aTask);
    /** The record of an unregistration whose media go to a Delete (Data::pPendingDelete). */
    void writeUnregistrationRecord(CleanupMode aCleanupMode);
    /**
     * That record, for the Delete; null without one. fRegisteredAgain: the client that
     * unregistered the machine ended first, and the machine is registered again.
     */
    std::unique_ptr<OperationRecord> takeUnregistrationRecord(bool &fRegisteredAgain);
    /** Watches the connection of the client whose call unregistered the machine for a Delete. */
    void watchUnregisteringCaller();
    /** The machine let go without its Delete: registered again where its unregistering client ended. */
    void letGoOfUnregistration() noexcept;

    // Sessions: src/session/session-machine.cpp (locking, the session machine),
    // src/session/vm-launch.cpp.
    HRESULT get_SessionState(SessionState *aSessionState) override;
    HRESULT get_SessionType(BSTR *aSessionType) override;
    HRESULT get_SessionPid(ULONG *aSessionPid) override;
    HRESULT LockMachine(ISession *aSession, LockType aLockType) override;
    HRESULT LaunchVMProcess(ISession *aSession, BSTR aType, BSTR aEnvironment, IProgress **aProgress) override;
    /**
     * Whether the session is Locked (or Unlocking, when aAllowClosing) with a session machine;
     * gives it, and when asked the direct control and the session's IPC mutex.
     */
    /** Whether a session machine exists for this machine (a write lock is held or ending). */
    bool hasSessionMachine();
    bool isSessionOpen(ComObjPtr<SessionMachine> &aMachine, ComPtr<IInternalSessionControl> *aControl,
                       std::shared_ptr<win::NamedMutex> *aIPCSem, bool aAllowClosing);
    /** A new saved-state file path: the snapshot folder and a name made from the UTC time. */
    void makeSavedStateFilePath(com::Utf8Str &strStateFilePath);

    /**
     * The metrics of aMachine's VM process aPid and of its guest (the guest statistics source
     * goes to mCollectorGuest of this object). Nothing without the machine's write lock on this
     * thread or without a collector.
     */
    void registerPerformanceMetrics(PerformanceCollector *aCollector, Machine *aMachine, RTPROCESS aPid);
    /** aMachine's published metrics go at once, its base metrics with the next sampling; the same conditions. */
    void unregisterPerformanceMetrics(PerformanceCollector *aCollector, Machine *aMachine);

    // WatchedMachine
    bool isSessionOpen(ComPtr<WatchedMachine> &aSessionMachine, std::shared_ptr<win::NamedMutex> &aMutex) override;
    bool isSessionSpawning(RTPROCESS &aPid) override;
    bool checkForClientEnd() override { return true; }
    bool checkForSpawnFailure(RTPROCESS aPid) override;

protected:
    Machine();
    ~Machine() override;

    MachineState getMachineStateNoLock() const;
    /** The saved-state file as stored (relative to the machine folder or absolute); empty when none. */
    com::Utf8Str getStateFilePathNoLock() const;
    void setStateFilePathNoLock(const com::Utf8Str &aPath);
    /** Starts the VM process for aType and records the launch; the caller made aProgress. */
    HRESULT launchVMProcess(IInternalSessionControl *aControl, const com::Utf8Str &strType,
                            const com::Utf8Str &strEnvironment, ProgressProxy *aProgress);
    // The forms the session machine uses with the shared lock held, also while the machine ends.
    void storeMachineState(MachineState aMachineState);
    /**
     * Writes the settings file with the state values aFlags names. A failed write leaves the
     * settings record as it was (a later write never carries what this one did not); where the
     * file itself could not be written, *pvrc (if given) gets the runtime status.
     */
    HRESULT writeStateSettings(int aFlags, int *pvrc = nullptr);
    /** Tears the session machine down (Aborted first when the machine runs); at the machine's end. */
    void uninitSession();

    /** The session record, shared with the session machine. */
    std::shared_ptr<MachineSession> mSession;
    /** A session machine's guest statistics source, owned by the collector; null when none. */
    pm::GuestStatsSource *mCollectorGuest = nullptr;

public:
    // The data groups, defined in the server's private machine-data.h.
    struct Data;
    struct SSData;
    struct UserData;
    struct HWData;
    struct MediaData;
    using StorageControllerList = std::list<ComObjPtr<StorageController>>;

private:
    friend class MachineCloneVM;
    friend class SessionMachine;
    friend class Snapshot;
    friend class SnapshotMachine;
    HRESULT initImpl(Quillstone *aParent, const com::Utf8Str &strConfigFile);
    HRESULT tryCreateMachineConfigFile(bool fForceOverwrite);
    HRESULT initDataAndChildObjects();
    /** The hardware objects with their defaults. */
    void initChildObjects();
    /** Tears the snapshot tree down (a plain machine's end). */
    void uninitSnapshotTree();
    void uninitDataAndChildObjects();
    HRESULT registeredInit(settings::MachineConfigFile *pPreRead = nullptr);
    HRESULT setSnapshotFolder(const com::Utf8Str &strFolder);
    /** The checks and lookup GetMediumAttachment and GetMedium share (machine-children.cpp). */
    template <class T, class Fn>
    HRESULT answerAttachmentAt(BSTR aName, LONG aControllerPort, LONG aDevice, T **ppOut, const char *pszOutName,
                               Fn &&fnAnswer);
    /** The shape the per-device flag members share (machine-device-flags.cpp). */
    template <class Fn>
    HRESULT changeDeviceFlag(BSTR aName, LONG aControllerPort, LONG aDevice, bool fAllowedOnline, Fn &&fnChange);

    // The saved pictures (machine-screenshots.cpp).
    struct SavedPicture;
    /** The saved-state path, taken under the read lock; the caller holds a caller of the machine. */
    com::Utf8Str savedStateFileForReading();
    /**
     * The picture of block type uType for screen 0 (E_NOTIMPL for others), read without the lock;
     * a failure gets the error text pszError with the runtime status.
     */
    HRESULT readSavedPicture(ULONG aScreenId, uint32_t uType, const char *pszError, SavedPicture &rPicture);
    /** The size queries: their argument checks, then the picture. */
    HRESULT querySavedPictureSize(ULONG aScreenId, uint32_t uType, ULONG *aSize, ULONG *aWidth, ULONG *aHeight);
    /** The array readers: their argument checks, then the picture and its size. */
    HRESULT readSavedPictureForArray(ULONG aScreenId, uint32_t uType, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData,
                                     SavedPicture &rPicture);

    // Guest properties of the machine's own copy and of a running VM (machine-guest-properties.cpp).
    HRESULT getGuestPropertyFromVM(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags);
    HRESULT getGuestPropertyFromService(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags);
    HRESULT setGuestPropertyToVM(BSTR aName, BSTR aValue, BSTR aFlags);
    HRESULT setGuestPropertyToService(BSTR aName, BSTR aValue, BSTR aFlags);
    HRESULT enumerateGuestPropertiesOnVM(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                         SAFEARRAY **aTimestamps, SAFEARRAY **aFlags);
    HRESULT enumerateGuestPropertiesInService(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                              SAFEARRAY **aTimestamps, SAFEARRAY **aFlags);
    /** Queues the change event when the name passes the notification patterns; lock held or not. */
    void announceGuestPropertyChange(CBSTR aName, CBSTR aValue, CBSTR aFlags);

    // Loading (machine-load.cpp).
    HRESULT loadMachineDataFromSettings(const settings::MachineConfigFile &rConfig, const com::Guid *puuidRegistry);
    HRESULT loadHardware(const settings::Hardware &rData);
    /** A snapshot record and its children; the current snapshot is the one with aCurrentId. */
    HRESULT loadSnapshot(const settings::Snapshot &rData, const com::Guid &aCurrentId, Snapshot *aParent);
    HRESULT loadStorageControllers(const settings::Storage &rData, const com::Guid *puuidRegistry,
                                   const com::Guid *puuidSnapshot = nullptr);
    /** Why the current state cannot use this disk directly, or S_OK (its load checks). */
    HRESULT checkDirectHardDisk(Medium *aDisk, const com::Guid *puuidSnapshot);
    HRESULT loadStorageDevices(StorageController *aController, const settings::StorageController &rData,
                               const com::Guid *puuidRegistry, const com::Guid *puuidSnapshot);

    // Saving (machine-save.cpp).
    struct SettingsMove;
    /** Moves the folder and the file after a rename (noted in rMove); the new path is published by commitSettingsMove. */
    HRESULT prepareSettingsLocation(SettingsMove &rMove);
    /** A save that failed after prepareSettingsLocation: folder, file and paths back under the old name. */
    void undoSettingsMove(SettingsMove &rMove);
    /** Sets the settings file's path (under the write lock) and has the registry's index follow it. */
    void setSettingsFileFull(const com::Utf8Str &strFull);
    /** A save that wrote the file under its new name: the global file may name it now. */
    void commitSettingsMove(SettingsMove &rMove, bool *pfNeedsGlobalSaveSettings);
    /** Saves the other registries a committed rename moved media of (its folder's); lock not held. */
    HRESULT saveRegistriesOfRename();
    /** After the machine's own save (its result hrcSave; lock not held): the registries of a rename,
     *  then the global file where the save asked for it. */
    HRESULT saveWhatTheFileNamesElsewhere(HRESULT hrcSave, bool fNeedsGlobalSave);
    /** After a rename whose registries or global file could not be saved: the old name back, folder and file. */
    void renameBackAfterFailedSave(const com::Utf8Str &strOldName);
    void saveMachineDataToSettings(settings::MachineConfigFile &rConfig);
    HRESULT saveHardware(settings::Hardware &rData);
    HRESULT saveStorageControllers(settings::Storage &rData);
    HRESULT saveStorageDevices(StorageController *aController, settings::StorageController &rData);

protected:
    Quillstone *mParent = nullptr;
    /**
     * Held while the root object does not list the machine (a client's new or opened machine),
     * so that the root object outlives it: the machine's uninit calls the root object.
     */
    ComPtr<IQuillstone> mParentRef;
    // A session machine shares these with its machine: it sees the very same records, and its
    // changes, backed up privately, reach the machine at its commit.
    Shareable<Data> mData;
    Shareable<SSData> mSSData;
    Backupable<UserData> mUserData;
    Backupable<HWData> mHWData;
    Backupable<MediaData> mMediaData;

    // Hardware objects: made with the data groups, gone while the machine is inaccessible.
    ComObjPtr<QRDEServer> mQRDEServer;
    ComObjPtr<SerialPort> mSerialPorts[2];
    ComObjPtr<ParallelPort> mParallelPorts[2];
    ComObjPtr<AudioAdapter> mAudioAdapter;
    ComObjPtr<USBController> mUSBController;
    ComObjPtr<BIOSSettings> mBIOSSettings;
    ComObjPtr<NetworkAdapter> mNetworkAdapters[8];
    ComObjPtr<BandwidthControl> mBandwidthControl;
    Backupable<StorageControllerList> mStorageControllers;

    // Hardware and CPU settings, boot order, CPUID, hot-plug, console window:
    // src/machine/machine-hardware-attributes.cpp.
public:
    HRESULT get_HardwareVersion(BSTR *aHardwareVersion) override;
    HRESULT put_HardwareVersion(BSTR aHardwareVersion) override;
    HRESULT get_HardwareUUID(BSTR *aUUID) override;
    HRESULT put_HardwareUUID(BSTR aUUID) override;
    HRESULT get_CPUCount(ULONG *aCPUCount) override;
    HRESULT put_CPUCount(ULONG aCPUCount) override;
    HRESULT get_CPUHotPlugEnabled(BOOL *aEnabled) override;
    HRESULT put_CPUHotPlugEnabled(BOOL aEnabled) override;
    HRESULT get_CPUExecutionCap(ULONG *aExecutionCap) override;
    HRESULT put_CPUExecutionCap(ULONG aExecutionCap) override;
    HRESULT get_MemoryBalloonSize(ULONG *aMemoryBalloonSize) override;
    HRESULT put_MemoryBalloonSize(ULONG aMemoryBalloonSize) override;
    HRESULT get_PageFusionEnabled(BOOL *aPageFusionEnabled) override;
    HRESULT put_PageFusionEnabled(BOOL aPageFusionEnabled) override;
    HRESULT get_VRAMSize(ULONG *aVRAMSize) override;
    HRESULT put_VRAMSize(ULONG aVRAMSize) override;
    HRESULT get_Accelerate3DEnabled(BOOL *aEnabled) override;
    HRESULT put_Accelerate3DEnabled(BOOL aEnabled) override;
    HRESULT get_Accelerate2DVideoEnabled(BOOL *aEnabled) override;
    HRESULT put_Accelerate2DVideoEnabled(BOOL aEnabled) override;
    HRESULT get_MonitorCount(ULONG *aMonitorCount) override;
    HRESULT put_MonitorCount(ULONG aMonitorCount) override;
    HRESULT get_FirmwareType(FirmwareType *aFirmwareType) override;
    HRESULT put_FirmwareType(FirmwareType aFirmwareType) override;
    HRESULT get_PointingHidType(PointingHidType *aPointingHidType) override;
    HRESULT put_PointingHidType(PointingHidType aPointingHidType) override;
    HRESULT get_KeyboardHidType(KeyboardHidType *aKeyboardHidType) override;
    HRESULT put_KeyboardHidType(KeyboardHidType aKeyboardHidType) override;
    HRESULT get_HpetEnabled(BOOL *aHpetEnabled) override;
    HRESULT put_HpetEnabled(BOOL aHpetEnabled) override;
    HRESULT get_ChipsetType(ChipsetType *aChipsetType) override;
    HRESULT put_ChipsetType(ChipsetType aChipsetType) override;
    HRESULT get_ClipboardMode(ClipboardMode *aClipboardMode) override;
    HRESULT put_ClipboardMode(ClipboardMode aClipboardMode) override;
    HRESULT get_TeleporterEnabled(BOOL *aEnabled) override;
    HRESULT put_TeleporterEnabled(BOOL aEnabled) override;
    HRESULT get_TeleporterPort(ULONG *aPort) override;
    HRESULT put_TeleporterPort(ULONG aPort) override;
    HRESULT get_TeleporterAddress(BSTR *aAddress) override;
    HRESULT put_TeleporterAddress(BSTR aAddress) override;
    HRESULT get_TeleporterPassword(BSTR *aPassword) override;
    HRESULT put_TeleporterPassword(BSTR aPassword) override;
    HRESULT get_FaultToleranceState(FaultToleranceState *aState) override;
    HRESULT put_FaultToleranceState(FaultToleranceState aState) override;
    HRESULT get_FaultTolerancePort(ULONG *aPort) override;
    HRESULT put_FaultTolerancePort(ULONG aPort) override;
    HRESULT get_FaultToleranceAddress(BSTR *aAddress) override;
    HRESULT put_FaultToleranceAddress(BSTR aAddress) override;
    HRESULT get_FaultTolerancePassword(BSTR *aPassword) override;
    HRESULT put_FaultTolerancePassword(BSTR aPassword) override;
    HRESULT get_FaultToleranceSyncInterval(ULONG *aInterval) override;
    HRESULT put_FaultToleranceSyncInterval(ULONG aInterval) override;
    HRESULT get_RTCUseUTC(BOOL *aEnabled) override;
    HRESULT put_RTCUseUTC(BOOL aEnabled) override;
    HRESULT get_IoCacheEnabled(BOOL *aEnabled) override;
    HRESULT put_IoCacheEnabled(BOOL aEnabled) override;
    HRESULT get_IoCacheSize(ULONG *aIoCacheSize) override;
    HRESULT put_IoCacheSize(ULONG aIoCacheSize) override;
    HRESULT SetBootOrder(ULONG aPosition, DeviceType aDevice) override;
    HRESULT GetBootOrder(ULONG aPosition, DeviceType *aDevice) override;
    HRESULT GetCPUProperty(CPUPropertyType aProperty, BOOL *aValue) override;
    HRESULT SetCPUProperty(CPUPropertyType aProperty, BOOL aValue) override;
    HRESULT GetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL *aValue) override;
    HRESULT SetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL aValue) override;
    HRESULT GetCPUIDLeaf(ULONG aId, ULONG *aValEax, ULONG *aValEbx, ULONG *aValEcx, ULONG *aValEdx) override;
    HRESULT SetCPUIDLeaf(ULONG aId, ULONG aValEax, ULONG aValEbx, ULONG aValEcx, ULONG aValEdx) override;
    HRESULT RemoveCPUIDLeaf(ULONG aId) override;
    HRESULT RemoveAllCPUIDLeaves() override;
    HRESULT HotPlugCPU(ULONG aCpu) override;
    HRESULT HotUnplugCPU(ULONG aCpu) override;
    HRESULT GetCPUStatus(ULONG aCpu, BOOL *aAttached) override;
    HRESULT CanShowConsoleWindow(BOOL *aCanShow) override;
    HRESULT ShowConsoleWindow(LONG64 *aWinId) override;
    // Extra data: src/machine/machine-extra-data.cpp.
    HRESULT GetExtraDataKeys(SAFEARRAY **aKeys) override;
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;

private:
    /** Whether TeleporterEnabled or RTCUseUTC may become aEnabled now; the caller holds the write lock. */
    HRESULT checkPowerOffSwitch(BOOL aEnabled);
    HRESULT putUserText(BSTR aText, const char *pszName, com::Utf8Str settings::MachineUserData::*pField);
    static BOOL HWData::*cpuPropertyField(CPUPropertyType aProperty) noexcept;
    static BOOL HWData::*hwVirtExPropertyField(HWVirtExPropertyType aProperty) noexcept;
    HRESULT getFlag(BOOL HWData::*pField, BOOL *aValue);
    HRESULT setFlag(BOOL HWData::*pField, BOOL aValue);
    /** Sets the leaf to the four registers of paRegs, or removes it when paRegs is null. */
    HRESULT changeCpuIdLeaf(ULONG aId, const ULONG *paRegs);
    /** Writes the settings while the machine runs; the caller holds the write lock. */
    void saveIfOnline();
    HRESULT askClientToShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId, HRESULT hrcNotLocked);
};
