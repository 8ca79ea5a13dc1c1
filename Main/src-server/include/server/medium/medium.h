// Medium: a hard disk, DVD or floppy image, or a host drive, known to the server, and its
// IMedium: identity, location, format, state and the medium locks, the tree of differencing
// children, the registries (settings files) that list it, the machines that use it, the
// callbacks it hands to the disk image library, its settings record and closing. The members
// of IMedium not listed here answer E_NOTIMPL until the medium's remaining parts are built.
//
// Lock order: the root object's media tree lock before any medium's lock, a parent's lock
// before its child's.
#pragma once

#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <cstdarg>
#include <list>
#include <memory>
#include <vector>

namespace settings {
struct Medium;
}
class MediumFormat;
class MediumLockList;
class OperationRecord;
class Progress;
struct VDINTERFACE;
struct VDINTERFACEIO;
struct VDISK;
namespace util {
class AutoWriteLock;
class AutoWriteLockBase;
}

class Medium : public QuillstoneBase, public quilapifake::IMediumNotImpl
{
public:
    QUIL_API_OBJECT(Medium, IMedium)

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    enum HDDOpenMode
    {
        OpenReadWrite,
        OpenReadOnly,
    };

    /** One machine that uses the medium, in its current state and/or in snapshots. */
    struct BackRef
    {
        com::Guid machineId;
        bool fInCurState = false;
        std::list<com::Guid> llSnapshotIds;
    };

    /**
     * A medium whose storage is yet to be created; a format that creates no storage gives an
     * Inaccessible medium registered at once.
     */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &aFormat, const com::Utf8Str &aLocation,
                 const com::Guid &uuidMachineRegistry, Quillstone::GuidList *pllRegistriesThatNeedSaving);
    /** An existing image a client opens; its format is detected from the storage. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &aLocation, HDDOpenMode enOpenMode, bool fForceNewUuid,
                 DeviceType aDeviceType);
    /** A host drive; its UUID follows from its location. */
    HRESULT init(Quillstone *aParent, DeviceType aDeviceType, const com::Utf8Str &aLocation,
                 const com::Utf8Str &aDescription);
    /**
     * A medium of a registry record, Inaccessible until checked; a hard disk's children are made
     * and registered with it. Relative locations are taken from strMachineFolder, else from the
     * home folder.
     */
    HRESULT init(Quillstone *aParent, Medium *aParentMedium, DeviceType aDeviceType,
                 const com::Guid &uuidMachineRegistry, const settings::Medium &rData,
                 const com::Utf8Str &strMachineFolder);
    /** Takes the subtree down with it, unless the medium is being deleted. */
    void uninit() override;

    // Links and fields; no caller registration. The media tree lock guards parent and children.
    const ComObjPtr<Medium> &getParent() const noexcept;
    const std::vector<ComObjPtr<Medium>> &getChildren() const noexcept;
    const com::Guid &getId() const noexcept;
    MediumState getState() const noexcept;
    ULONG getVariant() const noexcept;
    bool isHostDrive() const noexcept;
    const com::Utf8Str &getLocationFull() const noexcept;
    const com::Utf8Str &getFormat() const noexcept;
    const ComObjPtr<MediumFormat> &getMediumFormat() const noexcept;
    uint64_t getSize() const noexcept;
    DeviceType getDeviceType() const noexcept;
    MediumType getType() const noexcept;

    /** Links the medium below pParent (appended to its children); the old parent keeps it. */
    void setParent(const ComObjPtr<Medium> &pParent);
    void detachFromParent();
    /** The base of the chain and, when asked, how many levels up it lies. */
    ComObjPtr<Medium> getBase(uint32_t *aLevel = nullptr);
    com::Utf8Str getName();
    bool isFileBased();
    com::Utf8Str getPreferredDiffFormat();
    HRESULT updatePath(const com::Utf8Str &strOldPath, const com::Utf8Str &strNewPath);
    void setId(const com::Guid &id);

    // Library disk types of the device types.
    unsigned convertDeviceType();
    DeviceType convertToDeviceType(unsigned enmType);

    // Medium locks and deletion marks; the caller holds the medium's write lock for the marks.
    HRESULT markForDeletion();
    HRESULT unmarkForDeletion();
    HRESULT markLockedForDeletion();
    HRESULT unmarkLockedForDeletion();
    /** Reports why the current state refuses the operation (QUIL_E_INVALID_OBJECT_STATE). */
    HRESULT reportStateError();
    /**
     * The name of a running machine other than idExcept that uses this medium or an image made
     * on it in its current state, or empty. The caller holds the media tree lock.
     */
    com::Utf8Str runningUserName(const com::Guid &idExcept = com::Guid());
    /** hrc with "Failed to lock source media", naming the running machine that holds it. */
    HRESULT sourceLockError(HRESULT hrc);

    // Registries.
    bool addRegistry(const com::Guid &aId, bool fRecurse);
    bool removeRegistry(const com::Guid &aId, bool fRecurse);
    /**
     * A new base hard disk that no registry holds joins the global one, so that the server
     * keeps it across restarts until a machine's registry takes it; true when it joined. The
     * caller holds the medium's write lock and saves the global registry.
     */
    bool joinGlobalRegistryIfNone();
    /**
     * Before the machine aMachineId adds its registry: a hard disk that only the global registry
     * holds, and that no other machine uses, leaves it (with its children) so that it can join
     * the machine's; true when it left. The caller holds the medium's write lock.
     */
    bool leaveGlobalRegistryFor(const com::Guid &aMachineId);
    bool isInRegistry(const com::Guid &aId);
    bool getFirstRegistryMachineId(com::Guid &uuid) const;
    /**
     * An image made for an operation whose settings file does not name it yet (a snapshot
     * being taken or restored, a clone): the registries leave it (with what is made on it) out
     * until the operation writes the settings that attach it. The caller holds the media tree
     * lock.
     */
    void setLeftOutOfRegistry(bool fLeftOut);
    bool isLeftOutOfRegistry() const noexcept;
    /**
     * Handed back by a machine's Unregister for the caller's Delete or Close: another machine
     * that leaves never closes a tree holding it. Attached again, it is a machine's once more.
     */
    void setHandedBack(bool fHandedBack) noexcept;
    bool isHandedBack() const noexcept;
    /**
     * Kept back by a machine's Unregister for its deletion, because disks of other machines build
     * on it (a linked clone's source's image): the last of those deleted may take it.
     */
    void setKeptForOthers() noexcept;
    /**
     * Whether a hard disk kept for others is needed by nothing any more: of no registry, no user
     * and nothing made on it, and handed to no caller (the linked clone's images that built on
     * it went since, and the machine that kept it is gone too). The caller holds the media tree
     * lock. When it is, it is the caller's to delete and no longer kept for others: of deletions
     * that end at the same time only one takes it (setKeptForOthers gives it back).
     */
    bool takeIfNeededByNothing();
    void collectRegistryIds(Quillstone::GuidList &llRegistryIDs);

    // Users.
    HRESULT addBackReference(const com::Guid &aMachineId, const com::Guid &aSnapshotId = com::Guid());
    HRESULT removeBackReference(const com::Guid &aMachineId, const com::Guid &aSnapshotId = com::Guid());
    size_t getUserMachineCount() const;
    com::Guid getFirstUserMachineId() const;
    /** The first machine using the medium or, depth first, one of its descendants; idExcept's uses do not count. */
    com::Guid findAnyUserMachineId(const com::Guid &idExcept = com::Guid());
    com::Guid getFirstUserSnapshotId() const;
    /** Whether the medium must not be written directly (a differencing image is needed). */
    bool isReadOnly();

    // Closing.
    HRESULT close(Quillstone::GuidList *pllRegistriesThatNeedSaving, AutoCaller &autoCaller);
    HRESULT checkCanClose();
    HRESULT unregisterFromRegistry(Quillstone::GuidList *pllRegistriesThatNeedSaving);
    /** Undoes unregisterFromRegistry: the medium is listed again under its parent of before. */
    HRESULT registerAgain(const ComObjPtr<Medium> &pParent);

    /**
     * Fills the empty list with the chain up from this medium (base first, this medium last and
     * write-locked when asked; a to-be parent continues a medium without parent). An inaccessible
     * medium ends the list below it, or with fFailIfInaccessible gives E_FAIL with its last
     * access error. The list is not locked.
     */
    HRESULT createMediumLockList(bool fFailIfInaccessible, bool fMediumLockWrite, Medium *pToBeParent,
                                 MediumLockList &mediumLockList);

    /**
     * Creates the target's storage as a differencing image of this medium, which is LockedRead;
     * pMediumLockList is the target's chain (this medium as its to-be parent), unlocked here.
     * With aWait the task runs on the calling thread, leaves aProgress uncompleted and replaces
     * *pllRegistriesThatNeedSaving with the registries to save; the list stays the caller's.
     * Else the task is started and a new progress is handed back through aProgress when that
     * points to none; the list then belongs to this call, also when it fails.
     */
    HRESULT createDiffStorage(ComObjPtr<Medium> &aTarget, ULONG aVariant, MediumLockList *pMediumLockList,
                              ComObjPtr<Progress> *aProgress, bool aWait,
                              Quillstone::GuidList *pllRegistriesThatNeedSaving);
    /**
     * Deletes the storage and the registration; with aWait on the calling thread. The registries
     * that listed the medium are added to *pllRegistriesThatNeedSaving for the caller to save;
     * with phrcSavedFirst they are saved here before the file goes, with that result.
     */
    HRESULT deleteStorage(ComObjPtr<Progress> *aProgress, bool aWait,
                          Quillstone::GuidList *pllRegistriesThatNeedSaving, HRESULT *phrcSavedFirst = nullptr);
    // Merging a run of a differencing chain into one of its ends, in three steps that snapshot
    // deletion also drives one by one: plan and lock, run, or undo a plan not carried out.
    using MediaList = std::vector<ComObjPtr<Medium>>;
    /**
     * Plans the merge of this medium into pTarget. Null ids mean none. On failure every mark
     * and lock this call took is undone and aMediumLockList is null.
     */
    HRESULT prepareMerge(const ComObjPtr<Medium> &pTarget, const com::Guid *aMachineId, const com::Guid *aSnapshotId,
                         bool fLockMedia, bool &fMergeForward, ComObjPtr<Medium> &pParentForTarget,
                         MediaList &aChildrenToReparent, MediumLockList *&aMediumLockList);
    /**
     * Runs a planned merge, with aWait on the calling thread (leaving this medium to the caller to
     * uninitialise and adding the target's registries to *pllRegistriesThatNeedSaving). When the
     * call fails the plan stays the caller's to cancel; a started task owns the lock list, and
     * the merge's record (pRecord), which goes with the task once its registries are written.
     */
    HRESULT runMerge(const ComObjPtr<Medium> &pTarget, bool fMergeForward, const ComObjPtr<Medium> &pParentForTarget,
                     MediaList &aChildrenToReparent, MediumLockList *aMediumLockList,
                     ComObjPtr<Progress> *aProgress, bool aWait, Quillstone::GuidList *pllRegistriesThatNeedSaving,
                     std::shared_ptr<OperationRecord> pRecord = nullptr);
    /** Undoes a plan: deletion marks, the lock list (freed) and the children's write locks. */
    void cancelMerge(MediaList &aChildrenToReparent, MediumLockList *aMediumLockList);
    /** Stores this medium's UUID as the parent UUID of the children and releases their write locks. */
    HRESULT fixParentUuidOfChildren(MediaList &aChildrenToReparent);
    /**
     * Writes what the medium shows into a new image through the caller's I/O table (plain files
     * without one) on a task thread; the progress, the caller's, gets the outcome.
     */
    HRESULT exportImage(const char *aFilename, const ComObjPtr<MediumFormat> &aFormat, ULONG aVariant,
                        VDINTERFACEIO *aVDImageIOCallbacks, void *aVDImageIOUser,
                        const ComObjPtr<Progress> &aProgress);
    /**
     * Copies an image read through the caller's I/O table into this medium, creating it (under
     * aParent, when given) while it is NotCreated; on a task thread, like exportImage. An image
     * whose disk is larger than aMaxSize bytes is refused before anything is written.
     */
    HRESULT importImage(const char *aFilename, const ComObjPtr<MediumFormat> &aFormat, ULONG aVariant,
                        VDINTERFACEIO *aVDImageIOCallbacks, void *aVDImageIOUser, const ComObjPtr<Medium> &aParent,
                        const ComObjPtr<Progress> &aProgress, uint64_t aMaxSize = UINT64_MAX);
    /** Tests only: the next task thread start fails with vrc (0: starts again). */
    static void testFailNextTaskThread(int vrc) noexcept;

    /** Fills the medium's record with its children nested. */
    HRESULT saveSettings(settings::Medium &rData, const com::Utf8Str &strHardDiskFolder);

    // What the library gets: the interface lists, and the text its error reports left.
    VDINTERFACE *diskInterfaces() const noexcept;
    VDINTERFACE *imageInterfaces() const noexcept;
    /** The suffix of an error text ending in "%s": the collected reports, or the status. */
    com::Utf8Str formatLibraryError(int vrc);
    /**
     * Flushes the folder of an image file just made (a file-backed one), so that a settings
     * file names it only once its name is on the disk.
     */
    HRESULT flushFolderOfNewImage(const com::Utf8Str &strLocation);
    /**
     * formatLibraryError for the texts of an image that could not be made or written (a new
     * image, a copy, an export): the status comes first, " (VERR_DISK_FULL)", then what the
     * library said.
     */
    com::Utf8Str formatLibraryCause(int vrc);

    // IMedium
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_State(MediumState *aState) override;
    HRESULT get_Variant(ULONG *aVariant) override;
    HRESULT get_Size(LONG64 *aSize) override;
    HRESULT put_Description(BSTR aDescription) override;
    HRESULT put_Location(BSTR aLocation) override;
    HRESULT get_Location(BSTR *aLocation) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_DeviceType(DeviceType *aDeviceType) override;
    HRESULT get_HostDrive(BOOL *aHostDrive) override;
    HRESULT get_Format(BSTR *aFormat) override;
    HRESULT get_MediumFormat(IMediumFormat **aMediumFormat) override;
    HRESULT get_Type(MediumType *aType) override;
    HRESULT put_Type(MediumType aType) override;
    HRESULT get_AllowedTypes(SAFEARRAY **aAllowedTypes) override;
    HRESULT get_Parent(IMedium **aParent) override;
    HRESULT get_Children(SAFEARRAY **aChildren) override;
    HRESULT get_Base(IMedium **aBase) override;
    HRESULT get_ReadOnly(BOOL *aReadOnly) override;
    HRESULT get_LogicalSize(LONG64 *aLogicalSize) override;
    HRESULT get_AutoReset(BOOL *aAutoReset) override;
    HRESULT put_AutoReset(BOOL aAutoReset) override;
    HRESULT get_LastAccessError(BSTR *aLastAccessError) override;
    HRESULT get_MachineIds(SAFEARRAY **aMachineIds) override;
    HRESULT SetIDs(BOOL aSetImageId, BSTR aImageId, BOOL aSetParentId, BSTR aParentId) override;
    HRESULT RefreshState(MediumState *aState) override;
    HRESULT GetSnapshotIds(BSTR aMachineId, SAFEARRAY **aSnapshotIds) override;
    HRESULT LockRead(MediumState *aState) override;
    HRESULT UnlockRead(MediumState *aState) override;
    HRESULT LockWrite(MediumState *aState) override;
    HRESULT UnlockWrite(MediumState *aState) override;
    HRESULT Close() override;
    HRESULT GetProperty(BSTR aName, BSTR *aValue) override;
    HRESULT SetProperty(BSTR aName, BSTR aValue) override;
    HRESULT GetProperties(BSTR aNames, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues) override;
    HRESULT SetProperties(SAFEARRAY *aNames, SAFEARRAY *aValues) override;
    HRESULT CreateBaseStorage(LONG64 aLogicalSize, ULONG aVariant, IProgress **aProgress) override;
    HRESULT DeleteStorage(IProgress **aProgress) override;
    HRESULT CreateDiffStorage(IMedium *aTarget, ULONG aVariant, IProgress **aProgress) override;
    HRESULT CloneTo(IMedium *aTarget, ULONG aVariant, IMedium *aParent, IProgress **aProgress) override;
    HRESULT Compact(IProgress **aProgress) override;
    HRESULT Resize(LONG64 aLogicalSize, IProgress **aProgress) override;
    HRESULT Reset(IProgress **aProgress) override;
    HRESULT MergeTo(IMedium *aTarget, IProgress **aProgress) override;

    // Storage operations run as tasks, on a thread of their own or on the caller's.
    class Task;
    class CreateBaseTask;
    class CreateDiffTask;
    class CompactTask;
    class ResizeTask;
    class ResetTask;
    class DeleteTask;
    class MergeTask;
    class CloneTask;
    class ExportTask;
    class ImportTask;

protected:
    Medium();
    ~Medium() override;

private:
    struct Data;
    friend struct MediumLibraryCallbacks;

    HRESULT setFormat(const com::Utf8Str &aFormat);
    HRESULT setLocation(const com::Utf8Str &aLocation, const com::Utf8Str &aFormat = com::Utf8Str());
    /** Checks the storage: Created or Inaccessible with a reason. */
    HRESULT queryInfo(bool fSetImageId, bool fSetParentId);
    struct CheckFindings;
    void checkStorage(CheckFindings &found, const com::Utf8Str &strFormat, const com::Utf8Str &strLocation,
                      const ComObjPtr<MediumFormat> &pFormat, unsigned fOpen, bool fIsNew, bool fSetImageId,
                      bool fSetParentId, com::Guid &idMedium);
    HRESULT repairParentUuid(util::AutoWriteLock &alock, const com::Utf8Str &strFormat,
                             const com::Utf8Str &strLocation, unsigned fOpen);
    /** Waits, with the object lock left, while another thread checks the storage. */
    void waitForCheck(util::AutoWriteLock &alock);
    /** Why the type cannot change to aType, or S_OK; under the tree and medium write locks. */
    HRESULT checkTypeChange(MediumType aType);
    /** Saves the registries that list the medium, after releasing alock. */
    HRESULT saveRegistriesAfterChange(util::AutoWriteLockBase &alock);
    void uninitSubtree();
    void initLibraryInterfaces();

    /** Runs the task on a thread of its own, which then owns it; else deletes it. */
    HRESULT startTask(Task *pTask);
    /** Runs the task here and deletes it; its progress is never completed. */
    HRESULT runTaskNow(Task *pTask, Quillstone::GuidList *pllRegistriesThatNeedSaving);
    HRESULT taskCreateBaseHandler(CreateBaseTask &task);
    HRESULT taskCreateDiffHandler(CreateDiffTask &task);
    HRESULT taskDeleteHandler(DeleteTask &task);
    HRESULT taskResetHandler(ResetTask &task);
    HRESULT taskCompactHandler(CompactTask &task);
    HRESULT taskResizeHandler(ResizeTask &task);
    HRESULT taskMergeHandler(MergeTask &task);
    HRESULT taskCloneHandler(CloneTask &task);
    HRESULT taskExportHandler(ExportTask &task);
    HRESULT taskImportHandler(ImportTask &task);
    /** A new container of the medium's disk type with the list's media opened read-only. */
    HRESULT openSourceChain(VDISK **ppDisk, MediumLockList &rList, const char *pszFunction);
    /**
     * Saves the registries listing the medium after a copy (hands them to a synchronous run's
     * caller instead); a save failure, or a warning after plain success, replaces hrc.
     */
    HRESULT saveRegistriesAfterCopy(Task &task, HRESULT hrc, Medium *pTarget = nullptr);
    /**
     * The target half of a clone or import, on the medium that receives the data: opens its
     * chain, copies what the source container's top shows into it, links and registers a medium
     * being created and settles its state. hrc carries a failure of the caller's half.
     */
    HRESULT copyIntoThis(HRESULT hrc, VDISK *pSource, MediumLockList &rTargetList, const ComObjPtr<Medium> &pParent,
                         ULONG aVariant, bool fCreating, bool fGeneratedUuid, VDINTERFACE *pOperationIfs);
    /** Deletes the medium's storage unit (every file of its image). */
    HRESULT removeStorageUnit();
    /**
     * Undoes the creation of this medium when the registry it joined could not be saved (a
     * full disk, a settings file that cannot be written): it leaves the registry of media (and
     * its parent), its storage goes and it is NotCreated again, so that memory holds nothing
     * the files do not, and the caller may create it again. Kept when something took it
     * meanwhile (a machine, a child): the next save of that registry names it. The error
     * information of the failed save stays.
     */
    void forgetUnsavedCreation(bool fLeaveGlobalRegistry, bool fGeneratedUuid);
    /** Compaction and resizing share their request and their handler's shape. */
    HRESULT startCompactOrResize(bool fResize, LONG64 aLogicalSize, IProgress **aProgress);
    HRESULT compactOrResizeChain(MediumLockList &rList, bool fResize, uint64_t cbNewSize, VDINTERFACE *pOperationIfs);

    std::unique_ptr<Data> m;
};

/** The server's medium behind an interface pointer of this process (null for none). */
inline ComObjPtr<Medium> serverMedium(IMedium *aMedium)
{
    return ComObjPtr<Medium>(dynamic_cast<Medium *>(aMedium));
}
