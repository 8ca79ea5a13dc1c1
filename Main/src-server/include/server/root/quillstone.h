// Quillstone: the root object of the API. One per server process; it owns the global
// settings, the registries, the singleton children and the "EventHandler" thread that fires
// the callback events.
#pragma once

#include <main/progress.h>
#include <main/quillstone-base.h>

#include <QuilAPI.h>

#include <com/dispatch-impl.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <server/root/operation-record.h>

#include <rt/process.h>
#include <rt/thread.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class DHCPServer;
class ExtPackManager;
class GuestOSType;
class Host;
class Machine;
class Medium;
class PerformanceCollector;
class SessionMachine;
class SVCHlpClient;
class SystemProperties;
struct WatchedMachine;
struct RegistrationBatch;
struct RegistrationSave;
namespace settings {
class MainConfigFile;
class PreparedWrite;
struct MediaRegistry;
struct Medium;
}
namespace win {
class ProcessLauncher;
}

/**
 * The work of a helper request, on the "SVCHelper" thread. Normal mode: the connected client,
 * the progress and the channel status, which it sets to report a channel failure. Clean-up mode
 * (all but aUser null): it only releases what aUser holds.
 */
using SvcHelperCallback = HRESULT (*)(SVCHlpClient *aClient, Progress *aProgress, void *aUser, int *aVrc);

class Quillstone : public QuillstoneBase, public com::DispatchImpl<IQuillstone>, public ProgressRegistry
{
public:
    QUIL_API_OBJECT(Quillstone, IQuillstone)
    LockingClass getLockingClass() const override { return LockingClass::RootObject; }

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    HRESULT init();
    void uninit() override;

    /** The number of root objects alive in the process (for the server's checks). */
    static int32_t liveObjects() noexcept;
    /** Uninitialises the process's root object, if one lives, though clients still hold it. */
    static void uninitForShutdown() noexcept;
    /**
     * Before uninitForShutdown: the running machines of open sessions are powered down through
     * their consoles, and their sessions waited for (a bounded time).
     */
    static void endSessionsForShutdown() noexcept;
    void endOpenSessions();
    /**
     * A machine clone counted from before its thread starts to its end: the stop's uninit
     * (uninitForShutdown) first waits for the clones under way, holding no lock they need, so
     * that each ends whole (or undone) before the registries go.
     */
    void beginClone();
    void endClone();

    /** Writes every record to the settings file; the caller holds the root object's write lock. */
    HRESULT saveSettings();

    // For the server's other objects; valid while the root object is ready.
    SystemProperties *getSystemProperties() const noexcept;
    Host *host() const noexcept;
    PerformanceCollector *performanceCollector() const noexcept;
    ExtPackManager *getExtPackManager() const noexcept;
    const com::Utf8Str &homeFolder() const noexcept;
    const com::Utf8Str &settingsFilePath() const noexcept;
    /**
     * Whether an operation that an earlier server left unfinished holds the machine of that
     * settings file back from loading, and why (the machine's access error meanwhile).
     */
    bool isMachineHeldByUnfinishedOperation(const com::Utf8Str &aSettingsFile, com::Utf8Str &aWhy);
    /**
     * Tries again to finish what holds the machine of that settings file back; the records it
     * finished, whose left files go once the machine is read (removeWhatRecordsLeft).
     */
    std::vector<OperationRecord::Entries> finishOperationsHoldingMachine(const com::Utf8Str &aSettingsFile);
    /**
     * Reads at once the other machines held back for a VM process that has ended since (their
     * registries may hold the images of the machine of that settings file: a linked clone's).
     */
    void tryMachinesHeldByEndedVms(const com::Utf8Str &aExcept);
    /**
     * Removes what the records of ended servers' operations name and no settings file names,
     * the empty folders they name, and each record once that is done.
     */
    void removeWhatRecordsLeft(const std::vector<OperationRecord::Entries> &records);
    const com::Guid &getGlobalRegistryId() const noexcept;
    void getDefaultMachineFolder(com::Utf8Str &aFolder) const;
    void getDefaultHardDiskFormat(com::Utf8Str &aFormat) const;
    /** aPath made absolute against the home folder; a runtime status, aFull untouched on failure. */
    int calculateFullPath(const com::Utf8Str &aPath, com::Utf8Str &aFull);
    HRESULT findGuestOSType(const com::Utf8Str &aId, ComObjPtr<GuestOSType> &aType);
    /** Whether aId is a guest OS type's id as it stands (no case folding, no old ids, no error). */
    bool isGuestOSTypeId(const com::Utf8Str &aId);
    GuestOSType *getUnknownOSType();
    /** aSource with a home-folder prefix spelt as the home folder is stored. */
    void copyHomeBasedPath(const com::Utf8Str &aSource, com::Utf8Str &aTarget);
    /** Creates the folder that is to hold aFile (with its parents). */
    static HRESULT ensureFilePathExists(const com::Utf8Str &aFile);
    /**
     * Creates the folder and the missing folders above it, each flushed into the one above, so
     * that a file named once it and its folder were flushed is found after a power cut. A
     * runtime status. With pllUnflushed, the folders made are only listed there (outermost
     * first), for flushFoldersMade once the new file in the folder is flushed too: the folders
     * then reach the disk with the file, in one step of the file system's journal.
     */
    static int createFoldersDurably(const com::Utf8Str &aFolder, uint32_t fMode,
                                    std::vector<com::Utf8Str> *pllUnflushed = nullptr);
    /** Flushes each folder listed by createFoldersDurably into the one above. A runtime status. */
    static int flushFoldersMade(const std::vector<com::Utf8Str> &llFolders);
    /** Adds a DHCP server (E_INVALIDARG for a network name in use); a failed save undoes it. */
    HRESULT registerDHCPServer(DHCPServer *aDHCPServer, bool aSaveRegistry);
    /** Takes a DHCP server out of the list; a failed save puts it back. */
    HRESULT unregisterDHCPServer(DHCPServer *aDHCPServer, bool aSaveRegistry);
    /** Wakes the client watcher so that it looks at the sessions again. */
    void updateClientWatcher();
    /** A session's process has ended or is about to: the client watcher reaps it when it ends. */
    void reapSessionProcess(RTPROCESS aPid);
    void addProcessToReap(RTPROCESS aPid) { reapSessionProcess(aPid); }
    /** The machines the client watcher looks at, in list order. */
    void getWatchedMachines(std::vector<ComPtr<WatchedMachine>> &aMachines);
    /** Added to what getWatchedMachines gives (the watcher's tests watch doubles this way). */
    void setWatchedMachines(std::vector<ComPtr<WatchedMachine>> aMachines);
    /** The session machines of the open sessions (not those closing), with their direct controls. */
    void getOpenedMachines(std::vector<ComObjPtr<SessionMachine>> &aMachines,
                           std::vector<ComPtr<IInternalSessionControl>> *aControls = nullptr);
    /**
     * Starts a helper copy of the server program (elevated when aPrivileged) on a thread
     * "SVCHelper" that runs aFunc against it and completes aProgress with the outcome; aFunc
     * runs exactly once after a successful start. E_POINTER without aFunc or aProgress.
     */
    HRESULT startSVCHelperClient(bool aPrivileged, SvcHelperCallback aFunc, void *aUser, Progress *aProgress);
    /** What starts the helpers; null puts the real launcher back (tests set fakes). */
    static void setSVCHelperLauncher(win::ProcessLauncher *aLauncher) noexcept;
    /** Turns the exception being handled into an API error (E_FAIL). */
    static HRESULT handleUnexpectedExceptions(const char *pszFile, int iLine, const char *pszFunction);

    // Callback events. The queued ones are fired in posting order by the "EventHandler" thread.
    void onExtraDataChange(const com::Guid &aMachineId, CBSTR aKey, CBSTR aValue);
    /** Fired at once; false when a listener refused (its first reason into aReason). */
    bool onExtraDataCanChange(const com::Guid &aMachineId, CBSTR aKey, CBSTR aValue, com::Bstr &aReason);
    void onMachineStateChange(const com::Guid &aMachineId, MachineState aState);
    void onMachineDataChange(const com::Guid &aMachineId, BOOL aTemporary);
    void onMachineRegistered(const com::Guid &aMachineId, BOOL aRegistered);
    void onSessionStateChange(const com::Guid &aMachineId, SessionState aState);
    void onSnapshotTaken(const com::Guid &aMachineId, const com::Guid &aSnapshotId);
    void onSnapshotDeleted(const com::Guid &aMachineId, const com::Guid &aSnapshotId);
    void onSnapshotChange(const com::Guid &aMachineId, const com::Guid &aSnapshotId);
    void onGuestPropertyChange(const com::Guid &aMachineId, CBSTR aName, CBSTR aValue, CBSTR aFlags);
    /** Fired at once on the caller's thread, without waiting for listeners. */
    void onNATRedirect(const com::Guid &aMachineId, ULONG aSlot, bool aRemove, CBSTR aName, NATProtocol aProto,
                       CBSTR aHostIp, uint16_t aHostPort, CBSTR aGuestIp, uint16_t aGuestPort);

    // The machine registry.
    HRESULT registerMachine(Machine *aMachine);
    /**
     * The root object's side of a machine's unregistering (the machine detached itself). The
     * media that left the machine's registry for none, with no machine using them, are handed
     * to *pllLeft when asked (base media; their trees go with them).
     */
    HRESULT unregisterMachine(Machine *pMachine, const com::Guid &aId, std::vector<ComObjPtr<Medium>> *pllLeft = nullptr);
    /**
     * Before a machine unregisters: the disks of its registry that other machines use move to
     * those machines' registries, whose files are saved. When one cannot be saved, the disks go
     * back and the failure is returned, so that the machine can stay: the disks are never left
     * in no file that the next start reads. The caller holds no machine's lock.
     */
    HRESULT handOverMediaOthersUse(const com::Guid &aId);
    /** A registered machine by id; QUIL_E_OBJECT_NOT_FOUND, with a text only when asked. */
    HRESULT findMachine(const com::Guid &aId, bool fPermitInaccessible, bool aSetError, ComObjPtr<Machine> *aMachine);

    // The media registry. The register and unregister calls expect lockMedia write-locked
    // (registerImage takes it itself); a list, when given, collects the registries to save.
    using GuidList = std::list<com::Guid>;
    util::RWLockHandle &getMediaTreeLockHandle();
    HRESULT registerHardDisk(Medium *pMedium, GuidList *pllRegistriesToSave);
    HRESULT unregisterHardDisk(Medium *pMedium, GuidList *pllRegistriesToSave);
    HRESULT registerImage(Medium *pMedium, DeviceType argType, GuidList *pllRegistriesToSave);
    HRESULT unregisterImage(Medium *pMedium, DeviceType argType, GuidList *pllRegistriesToSave);
    /** Loads a registry's media; *pfHeldElsewhere is set when it names a hard disk another registry holds. */
    HRESULT initMedia(const com::Guid &uuidRegistry, const settings::MediaRegistry &mediaRegistry,
                      const com::Utf8Str &strMachineFolder, bool *pfHeldElsewhere = nullptr);
    /** Rebuilds the records of one registry from the live media; throws a result code. */
    void saveMediaRegistry(settings::MediaRegistry &mediaRegistry, const com::Guid &uuidRegistry,
                           const com::Utf8Str &strMachineFolder);
    /**
     * Saves the settings files of those registries. With fPassOverMachinesLeaving (a medium that
     * leaves them), a machine that is unregistering or unregistered is passed over: its file is
     * never written from what is left of it, and the medium leaves its registry with it.
     */
    HRESULT saveRegistries(const GuidList &llRegistriesThatNeedSaving, bool fPassOverMachinesLeaving = false);
    static void addGuidToListUniquely(GuidList &llRegistryIDs, const com::Guid &aId);
    void rememberMachineRename(const com::Utf8Str &strOldFolder, const com::Utf8Str &strNewFolder);
    /** Moves the media under the folders remembered renamed now, not at the next registry save. */
    void applyMachineRenames();
    /**
     * The machines other than idOwn whose registries name media in strFolder (a linked clone's
     * images lie in its folder, kept in the registry of the machine it was cloned from), with
     * their settings files.
     */
    std::vector<std::pair<com::Guid, com::Utf8Str>> otherRegistriesOfMediaIn(const com::Utf8Str &strFolder,
                                                                             const com::Guid &idOwn);
    /** The machines of those registries other than idOwn and the global one, with their settings files. */
    std::vector<std::pair<com::Guid, com::Utf8Str>> machineRegistryFiles(const GuidList &llIds, const com::Guid &idOwn);
    /** A registered machine's settings file has another path: the next global save reads all again. */
    void machineRegistryPathChanged() noexcept;
    /** A machine's settings file is now this one (under the machine's write lock). */
    void machineSettingsFileMoved(Machine *pMachine, const com::Utf8Str &strFull);
    /** Closes the media of the machine's own registry, children before their parents. */
    HRESULT unregisterMachineMedia(const com::Guid &uuidMachine);
    /**
     * Takes the media an unregistered machine left (unregisterMachine's list) out of the
     * registry, so that a machine registered later may bring the same ids and locations: a tree
     * that holds a medium an Unregister handed back (this one's or another machine's before,
     * Medium::isHandedBack) stays usable for its deletion or close, and a registry that names
     * its base again takes it back (initMedia); the others are closed.
     */
    void letGoOfMachineMedia(const std::vector<ComObjPtr<Medium>> &aLeft);
    /**
     * A hard disk that letGoOfMachineMedia took out of the registry and that its caller keeps
     * after all (a chosen disk an import's roll-back keeps): registered again, with the disks
     * made on it, in the global registry, which is saved.
     */
    void keepLeftMediumRegistered(Medium *pMedium);
    /**
     * A machine unregistered for a Delete whose caller ended before it: registered again from
     * its settings file, as the next start would. The unregistration's record goes once the
     * global file holds the machine; short of that it stays for the next start.
     */
    void registerAgainAfterItsCaller(const com::Utf8Str &aSettingsFile, const com::Guid &aId,
                                     std::unique_ptr<OperationRecord> pRecord);

    // Medium lookups: a miss is QUIL_E_OBJECT_NOT_FOUND, with a text only when asked.
    HRESULT findHardDiskById(const com::Guid &aId, bool aSetError, ComObjPtr<Medium> *aHardDisk);
    HRESULT findHardDiskByLocation(const com::Utf8Str &strLocation, bool aSetError, ComObjPtr<Medium> *aHardDisk);
    HRESULT findImage(DeviceType aType, const com::Guid *aId, const com::Utf8Str &aLocation, bool aSetError,
                      ComObjPtr<Medium> *aImage);
    HRESULT findHostDriveOrImage(DeviceType aType, const com::Guid &aId, bool fRefresh, bool aSetError,
                                 ComObjPtr<Medium> &aMedium);
    /** Describes a registered medium with this id or location (empty: none); S_OK also then. */
    HRESULT checkMediaForConflicts(const com::Guid &aId, const com::Utf8Str &aLocation, com::Utf8Str &aConflict,
                                   bool &fIdentical);

    class CallbackEvent;
    /** Queues the event for the "EventHandler" thread; takes ownership. */
    HRESULT postEvent(CallbackEvent *aEvent);
    /**
     * Runs the work on the "EventHandler" thread, after the events queued before it (for a
     * watch of the transport, which may not call into it); dropped once the root object goes.
     */
    void runOnEventThread(std::function<void()> fnWork);

    // ProgressRegistry
    HRESULT addProgress(IProgress *aProgress) override;
    HRESULT removeProgress(const com::Guid &aId) override;
    IUnknown *registryOwner() override;

    // IQuillstone
    HRESULT get_Version(BSTR *aVersion) override;
    HRESULT get_Revision(ULONG *aRevision) override;
    HRESULT get_PackageType(BSTR *aPackageType) override;
    HRESULT get_APIVersion(BSTR *aAPIVersion) override;
    HRESULT get_HomeFolder(BSTR *aHomeFolder) override;
    HRESULT get_SettingsFilePath(BSTR *aSettingsFilePath) override;
    HRESULT get_Host(IHost **aHost) override;
    HRESULT get_SystemProperties(ISystemProperties **aSystemProperties) override;
    HRESULT get_Machines(SAFEARRAY **aMachines) override;
    HRESULT get_HardDisks(SAFEARRAY **aHardDisks) override;
    HRESULT get_DVDImages(SAFEARRAY **aDVDImages) override;
    HRESULT get_FloppyImages(SAFEARRAY **aFloppyImages) override;
    HRESULT get_ProgressOperations(SAFEARRAY **aOperations) override;
    HRESULT get_GuestOSTypes(SAFEARRAY **aGuestOSTypes) override;
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override;
    HRESULT get_PerformanceCollector(IPerformanceCollector **aPerformanceCollector) override;
    HRESULT get_DHCPServers(SAFEARRAY **aDHCPServers) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;
    HRESULT get_ExtensionPackManager(IExtPackManager **aExtensionPackManager) override;
    HRESULT get_InternalNetworks(SAFEARRAY **aInternalNetworks) override;
    HRESULT get_GenericNetworkDrivers(SAFEARRAY **aGenericNetworkDrivers) override;
    HRESULT ComposeMachineFilename(BSTR aName, BSTR aBaseFolder, BSTR *aFile) override;
    HRESULT CreateMachine(BSTR aSettingsFile, BSTR aName, BSTR aOSTypeId, BSTR aId, BOOL aForceOverwrite,
                          IMachine **aMachine) override;
    HRESULT OpenMachine(BSTR aSettingsFile, IMachine **aMachine) override;
    HRESULT RegisterMachine(IMachine *aMachine) override;
    HRESULT FindMachine(BSTR aNameOrId, IMachine **aMachine) override;
    HRESULT CreateAppliance(IAppliance **aAppliance) override;
    HRESULT CreateHardDisk(BSTR aFormat, BSTR aLocation, IMedium **aMedium) override;
    HRESULT OpenMedium(BSTR aLocation, DeviceType aDeviceType, AccessMode aAccessMode, BOOL aForceNewUuid,
                       IMedium **aMedium) override;
    HRESULT FindMedium(BSTR aLocation, DeviceType aType, IMedium **aMedium) override;
    HRESULT GetGuestOSType(BSTR aId, IGuestOSType **aType) override;
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override;
    HRESULT RemoveSharedFolder(BSTR aName) override;
    HRESULT GetExtraDataKeys(SAFEARRAY **aValue) override;
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;
    HRESULT CreateDHCPServer(BSTR aName, IDHCPServer **aServer) override;
    HRESULT FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer) override;
    HRESULT RemoveDHCPServer(IDHCPServer *aServer) override;
    HRESULT CheckFirmwarePresent(FirmwareType aFirmwareType, BSTR aVersion, BSTR *aUrl, BSTR *aFile,
                                 BOOL *aResult) override;


protected:
    Quillstone();
    ~Quillstone() override;

private:
    struct Data;
    HRESULT initChildren();
    /**
     * A tree letGoOfMachineMedia left, registered again whole; false when it is not left or
     * cannot be. lockMedia is write-locked.
     */
    bool registerLeftTreeAgain(Medium *pBase);
    /**
     * Before a registry's hard disk record is read: the tree an unregistered machine left with
     * that base (its id and location) is the registry's again, so that the media an Unregister
     * handed back from it stay the ones their Delete forgets in that registry; true when it
     * took one back. lockMedia is write-locked.
     */
    bool takeBackLeftTree(const settings::Medium &rData, const com::Guid &uuidRegistry,
                          const com::Utf8Str &strMachineFolder);
    /**
     * After a registry's hard disk tree was read whose base the server knows already (another
     * registry's, or a tree taken back): the media of the record the server does not know join
     * the known tree, and the record's objects go. Those of a tree taken back go as well: the
     * server held that tree whole meanwhile, so what the record names beyond it was deleted or
     * closed since. lockMedia is write-locked.
     */
    void settleKnownTree(Medium *pRecordBase, bool fTakenBack);
    /** Removes what imports that a server ended left behind (before the registries load). */
    void dropUnfinishedImports();
    /**
     * The settings files that operations a server ended left half-changed (a merge, a rename)
     * made to follow what is on disk, from the operations' records: before the registries load.
     */
    void finishUnfinishedOperationsBeforeLoad();
    /** Finishes a machine's rename in the global settings record; true when it changed it. */
    bool finishRename(const OperationRecord::Entries &rRecord);
    /** Takes the images an unfinished snapshot made out of the other machines' registries the record names. */
    void takeUnfinishedSnapshotOutOfRegistries(const OperationRecord::Entries &rRecord);
    /** Moves the media under the renamed folder in the other machines' registries the record names. */
    void followRenameInRegistries(const OperationRecord::Entries &rRecord, const std::string &strOldFolder,
                                  const std::string &strNewFolder);
    /**
     * Finishes a record in its machine's settings file before the machine loads: true when
     * done; else why not, and whether a VM process of the ended server holds the machine.
     */
    using MachineFinish = bool (Quillstone::*)(const OperationRecord::Entries &, com::Utf8Str &, bool &);
    /** The finisher of that operation's records, which hold their machine until done; null for the others. */
    static MachineFinish machineFinisherOf(const std::string &strOperation);
    /** Finishes a snapshot's deletion in its machine's settings file (a MachineFinish). */
    bool finishSnapshotDeletion(const OperationRecord::Entries &rRecord, com::Utf8Str &strWhyNot, bool &fVmHolds);
    /**
     * An online snapshot's or a save's record (a MachineFinish): done once no process of the
     * ended server holds the machine's session, whose VM may still write the state file it names.
     */
    bool finishOnceItsVmProcessEnded(const OperationRecord::Entries &rRecord, com::Utf8Str &strWhyNot, bool &fVmHolds);
    /**
     * A delete record that names no file yet is an unregistration whose Delete had not begun:
     * the machine is registered again in the global settings record; true when it changed it.
     */
    bool registerAgainBeforeItsDelete(const OperationRecord::Entries &rRecord);
    /**
     * A clone record whose target's settings file is whole, with the images its registry does
     * not hold named where they belong: the target is registered in the global settings
     * record; true when it changed it.
     */
    bool registerWholeClone(const OperationRecord::Entries &rRecord);
    /**
     * A rename finished at the start: the settings file at its new path gets the new name the
     * record holds; where it cannot (a full disk) folder and file go back under the old name.
     * False when they went back: the global settings record keeps the old path.
     */
    bool writeRenamedName(const OperationRecord::Entries &rRecord, const com::Utf8Str &strFile);
    /** Finishes a medium merge in the registries it names; true when it changed the global settings record. */
    bool finishMediumMerge(const OperationRecord::Entries &rRecord);
    /**
     * The files the operations' records name that no settings file names now are deleted, their
     * folders removed when empty, and the records with them: once the registries are loaded.
     * The machines held back wait for their records; a thread tries those a VM process holds.
     */
    void finishUnfinishedOperations();
    /** Removes the "-tmp" files that writes of settings files cut short left beside them. */
    void removeStraySettingsWrites();
    /** Tries again to finish what holds the machine of that settings file, once no VM process holds it. */
    void tryHeldMachine(const com::Utf8Str &aSettingsFile);
    HRESULT initMachines();
    /** Lists a machine in registration order and by id; the machine list's write lock is held. */
    void listMachineLocked(Machine *pMachine);
    /**
     * Takes a machine off both lists under the id it was listed by (it may be uninitialised
     * already); the machine list's write lock is held.
     */
    void unlistMachineLocked(Machine *pMachine, const com::Guid &aId);
    /**
     * Writes the global settings file for every registration listed so far (see registerMachine);
     * fPreparing: the caller is the one thread allowed to prepare a registrations' save, and
     * another may start once this one's document is built.
     */
    void saveListedRegistrations(bool fPreparing);
    /**
     * The record of a registration that writes a first settings file, written with what fnFill
     * adds: the registrations that arrive while one record is being written share the next one,
     * and the save of the global file that holds them all (rpBatch, which the caller hands on).
     */
    std::shared_ptr<OperationRecord> joinRegistrationBatch(const std::function<void(OperationRecord &)> &fnFill,
                                                           std::shared_ptr<RegistrationBatch> &rpBatch);
    /**
     * Lists the registration for a save of the global file (root object's write lock held): at
     * once, or with the rest of its batch once every registration of the batch is listed or gone.
     */
    void queueRegistrationSaveLocked(Machine *pMachine, const std::shared_ptr<RegistrationSave> &pSave,
                                     const std::shared_ptr<RegistrationBatch> &pBatch);
    /** A registration of the batch that failed before it was listed leaves it (no lock held). */
    void leaveRegistrationBatch(const std::shared_ptr<RegistrationBatch> &pBatch);
    /** The batch's registrations (none: those listed) go to the next save (root's write lock and registrationSaveLock held). */
    void queueBatchLocked(const std::shared_ptr<RegistrationBatch> &pBatch);
    /**
     * Once the save of those registrations ended: the records of their batches go (kept when a
     * failed one left a file it names behind), before any of their calls returns.
     */
    static void endRegistrationBatches(const std::vector<std::shared_ptr<RegistrationSave>> &saves, bool fSaved);
    /**
     * The first half of saveSettings, with the root object's write lock held: the records and the
     * document of the global file, numbered in the order they were built.
     */
    HRESULT prepareSave(settings::PreparedWrite &rPrepared, uint64_t &ridSave);
    /**
     * The second half, which needs no lock of the root object: writes the document unless one
     * built later was written already (it holds this one's content). The text is made first,
     * outside every lock; fnWriting runs next, once the writes of the documents built before this
     * one are done (at once when the text cannot be made).
     */
    HRESULT writePreparedSave(settings::PreparedWrite &rPrepared, uint64_t idSave,
                              const std::function<void()> &fnWriting = {});
    HRESULT registerMedium(Medium *pMedium, DeviceType enmType, GuidList *pllRegistriesToSave);
    HRESULT unregisterMedium(Medium *pMedium, DeviceType enmType, GuidList *pllRegistriesToSave);
    void uninitRegistries();
    void saveMachineRegistry();
    HRESULT initDHCPServers();
    void uninitDHCPServers();
    HRESULT saveDHCPServers(settings::MainConfigFile &aSettings);
    /** The names one attribute of the machines' adapters gives, sorted, each once. */
    HRESULT listNetworkNames(SAFEARRAY **aNames, HRESULT (INetworkAdapter::*pfnName)(BSTR *));
    HRESULT startEventHandler();
    void stopEventHandler();
    HRESULT startClientWatcher();
    void stopClientWatcher();
    static int clientWatcherThread(RTTHREAD hThreadSelf, void *pvUser);
    /** The "SVCHelper" thread of one request; it owns the request record pvUser. */
    static int svcHelperThreadMain(RTTHREAD hThreadSelf, void *pvUser);

    std::unique_ptr<Data> m;
};
