// SessionMachine: the machine as the client of a write lock sees it. It shares the data and the
// object lock of the machine it mirrors (its peer) and adds IInternalMachineControl, through
// which the VM process reports to the server. Ends with the session: normally after
// OnSessionEnd and the release of the session's IPC mutex, abnormally when the client dies,
// unexpectedly when the server or the machine goes first.
#pragma once

#include <server/machine/machine.h>

#include <main/progress.h>

#include <rt/types.h>

#include <list>
#include <span>
#include <utility>
#include <vector>

class HostUSBDevice;
class MediumLockList;
class Snapshot;
struct SnapshotDiskMergePlan;

class SessionMachine : public Machine, public quilapifake::IInternalMachineControlNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override;
    const char *getComponentName() const override { return "SessionMachine"; }
    /** The peer's lock: one lock for both objects. */
    util::LockHandle *lockHandle() const override;

    enum UninitReason
    {
        UninitReason_Unexpected = 0,
        UninitReason_Abnormal = 1,
        UninitReason_Normal = 2,
    };

    /** Mirrors aMachine, whose write lock the caller holds; creates the session's IPC mutex. */
    HRESULT init(Machine *aMachine);
    void uninit() override { uninit(UninitReason_Unexpected); }
    void uninit(UninitReason aReason);

    bool isSessionMachine() const override { return true; }
    HRESULT setMachineState(MachineState aMachineState) override;
    // WatchedMachine
    bool checkForClientEnd() override;

    /** The IPC mutex's name: the settings file path with backslashes made slashes. */
    const com::Utf8Str &ipcSemName() const noexcept { return mIPCSemName; }

    // IInternalMachineControl
    HRESULT SetRemoveSavedStateFile(BOOL aRemove) override;
    HRESULT UpdateState(MachineState aState) override;
    HRESULT GetIPCId(BSTR *aId) override;
    HRESULT OnSessionEnd(ISession *aSession, IProgress **aProgress) override;
    HRESULT BeginPowerUp(IProgress *aProgress) override;
    HRESULT EndPowerUp(LONG aResult) override;
    HRESULT BeginPoweringDown(IProgress **aProgress) override;
    HRESULT EndPoweringDown(LONG aResult, BSTR aErrMsg) override;
    HRESULT BeginSavingState(IProgress **aProgress, BSTR *aStateFilePath) override;
    HRESULT EndSavingState(LONG aResult, BSTR aErrMsg) override;
    HRESULT AdoptSavedState(BSTR aSavedStateFile) override;
    HRESULT PullGuestProperties(SAFEARRAY **aNames, SAFEARRAY **aValues, SAFEARRAY **aTimestamps,
                                SAFEARRAY **aFlags) override;
    HRESULT PushGuestProperty(BSTR aName, BSTR aValue, LONG64 aTimestamp, BSTR aFlags) override;

    // Snapshots: taking one (src/snapshot/snapshot-take.cpp), restoring one
    // (src/snapshot/snapshot-restore.cpp), deleting one (src/snapshot/snapshot-delete.cpp, each
    // disk's merge planned in src/snapshot/snapshot-merge-plan.cpp, the running VM's disks merged
    // by its console through src/snapshot/snapshot-online-merge.cpp) and the snapshot tasks'
    // thread (src/snapshot/snapshot-task.cpp).
    HRESULT BeginTakingSnapshot(IConsole *aInitiator, BSTR aName, BSTR aDescription, IProgress *aConsoleProgress,
                                BOOL aOnline, BSTR *aStateFilePath) override;
    HRESULT EndTakingSnapshot(BOOL aSuccess) override;
    HRESULT RestoreSnapshot(IConsole *aInitiator, ISnapshot *aSnapshot, MachineState *aMachineState,
                            IProgress **aProgress) override;
    HRESULT DeleteSnapshot(IConsole *aInitiator, BSTR aStartId, BSTR aEndId, BOOL aDeleteAllChildren,
                           MachineState *aMachineState, IProgress **aProgress) override;
    /**
     * The console has merged a running VM's images: the media tree, the registry, the drive's
     * lock list and (backward, nothing to reparent) the drive follow the files. Called while the
     * deletion waits in onlineMergeMedium; takes no machine lock but to find the lock list.
     */
    HRESULT FinishOnlineMergeMedium(IMediumAttachment *aMediumAttachment, IMedium *aSource, IMedium *aTarget,
                                    BOOL aMergeForward, IMedium *aParentForTarget,
                                    SAFEARRAY *aChildrenToReparent) override;
    /**
     * Has the session's console merge aSource into aTarget in the running VM, at their positions
     * in the drive's lock list; blocks until the console, having called FinishOnlineMergeMedium,
     * returns its result. Called with no lock held. *pfNeedsMachineSaveSettings (when given)
     * becomes true once the console was asked.
     */
    /**
     * The files are merged, but the VM process ended before its finishing call (or the server
     * finished the merge on the files after a failure): the media tree and the drive follow the
     * files as that call would have (a backward merge's children get the target's id in their
     * headers, which the VM had open for reading only). Nothing when the call came or the source
     * is gone already.
     */
    void followOnlineMergeWithoutVm(SnapshotDiskMergePlan &aPlan);
    /**
     * Whether the session's VM process has ended, its files closed: after a call that its end
     * cut short (hrcCall a transport failure) waited for up to 30 s, else asked once. False for
     * a process the server does not know.
     */
    bool vmProcessHasEnded(HRESULT hrcCall);
    /** Finishes the plan's merge on the files (mergefinish::onFiles); a runtime status. */
    int finishSnapshotDiskMergeOnFiles(const SnapshotDiskMergePlan &aPlan);
    /** Takes the images a merge consumed out of the VM's lock list and the registry (into rllToUninit). */
    void dropMergedFromLockList(MediumLockList &rList, Medium *pSource, Medium *pTarget, bool fForward,
                                std::vector<ComObjPtr<Medium>> &rllToUninit);
    HRESULT onlineMergeMedium(const ComObjPtr<MediumAttachment> &aMediumAttachment, const ComObjPtr<Medium> &aSource,
                              const ComObjPtr<Medium> &aTarget, bool fMergeForward,
                              const ComObjPtr<Medium> &aParentForTarget,
                              const std::vector<ComObjPtr<Medium>> &aChildrenToReparent,
                              MediumLockList *aMediumLockList, IProgress *aProgress,
                              bool *pfNeedsMachineSaveSettings);
    /** The work of a snapshot operation on a thread of its own
     *  (server/snapshot/snapshot-task.h). */
    struct SnapshotTask;
    struct RestoreSnapshotTask;
    struct DeleteSnapshotTask;
    /** The thread of every snapshot task: runs its handler, then deletes it; VERR_INVALID_POINTER without one. */
    static int snapshotTaskThread(RTTHREAD hThreadSelf, void *pvUser);

    /** The guest ejected a medium (src/machine/machine-device-flags.cpp). */
    HRESULT EjectMedium(IMediumAttachment *aAttachment, IMediumAttachment **aNewAttachment) override;
    // Media locks of a starting VM: src/machine/machine-media-lock.cpp.
    HRESULT LockMedia() override;
    HRESULT UnlockMedia() override;
    /** One lock list per attachment, locked (Starting, Restoring or TeleportingIn only). */
    HRESULT lockMedia();
    void unlockMedia();
    // USB (src/session/session-machine-usb.cpp): the VM process's requests, and the proxy service's
    // questions and notices.
    HRESULT RunUSBDeviceFilters(IUSBDevice *aDevice, BOOL *aMatched, ULONG *aMaskedInterfaces) override;
    HRESULT CaptureUSBDevice(BSTR aId) override;
    HRESULT DetachUSBDevice(BSTR aId, BOOL aDone) override;
    HRESULT AutoCaptureUSBDevices() override;
    HRESULT DetachAllUSBDevices(BOOL aDone) override;
    /** Whether an online machine's active filters take the device; their masked interfaces in *aMaskedIfs. */
    bool hasMatchingUSBFilter(HostUSBDevice *aDevice, ULONG *aMaskedIfs);
    /** The client's OnUSBDeviceAttach, with no lock of this machine held; E_FAIL without a client. */
    HRESULT onUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedIfs);
    /** The client's OnUSBDeviceDetach (the device's UUID as text), likewise. */
    HRESULT onUSBDeviceDetach(CBSTR aId, IQuillstoneErrorInfo *aError);

    // Change hooks
    HRESULT onNetworkAdapterChange(INetworkAdapter *aAdapter, BOOL aChangeAdapter) override;
    HRESULT onSerialPortChange(ISerialPort *aPort) override;
    HRESULT onParallelPortChange(IParallelPort *aPort) override;
    HRESULT onBandwidthGroupChange(IBandwidthGroup *aGroup) override;
    HRESULT onQRDEServerChange(BOOL aRestart) override;
    HRESULT onUSBControllerChange() override;
    HRESULT onStorageControllerChange() override;
    HRESULT onStorageDeviceChange(IMediumAttachment *aAttachment, BOOL aRemove) override;
    HRESULT onMediumChange(IMediumAttachment *aAttachment, BOOL aForce) override;
    HRESULT onCPUChange(ULONG aCpu, BOOL aRemove) override;
    HRESULT onCPUExecutionCapChange(ULONG aExecutionCap) override;
    HRESULT onSharedFolderChange() override;
    HRESULT onNATRedirectRuleChange(ULONG aSlot, BOOL aRemove, CBSTR aName, NATProtocol aProto, CBSTR aHostIp,
                                    uint16_t aHostPort, CBSTR aGuestIp, uint16_t aGuestPort) override;

    /**
     * Deletes a saved-state file that neither the machine nor a snapshot other than
     * aSnapshotToIgnore uses any more, and only inside the machine's folders. The caller holds
     * the write lock.
     */
    void deleteStateFileIfNotInUse(const com::Utf8Str &strStateFile, Snapshot *aSnapshotToIgnore);
    /** Whether the machine or a snapshot other than aSnapshotToIgnore uses the saved-state file. The caller holds the lock. */
    bool isStateFileInUse(const com::Utf8Str &strStateFile, Snapshot *aSnapshotToIgnore);
    /** Passes the machine state to the write-locking client (after a snapshot operation's change). */
    HRESULT reportStateToClient();
    /**
     * Ends a state save: a failed one deletes its file unless the settings name it already (then
     * the save stands); completes the save's progress with the outcome. The caller holds the
     * write lock.
     */
    HRESULT finishSavingState(HRESULT aRc, const com::Utf8Str &aErrMsg);

protected:
    SessionMachine() = default;
    ~SessionMachine() override;

private:
    friend class Machine;
    friend class SnapshotMachine;
    /**
     * The state a session's end leaves (the caller holds a caller): Aborted where the VM was
     * running the machine or between two of its states, Saved again where it had not finished
     * reading its saved state, the state before an offline snapshot nobody will finish; a
     * machine at rest, or one a server task holds, keeps its state.
     */
    void settleStateForSessionEnd();
    /** Whether a server task runs on the machine at rest (the caller holds the lock). */
    bool serverTaskUnderWay();
    /** A snapshot task on the machine at rest begins (the caller holds the write lock) or ends. */
    void beginTaskAtRest();
    void endTaskAtRest();
    /** Makes the machine's controller list follow this one's after a commit. */
    void commitControllersToPeer();
    /** Ends the hardware objects and lets go of the machine's data groups. */
    void releaseSharedData();
    /**
     * Forgets the machine's saved-state path; the file is deleted when removing is allowed, it
     * lies in the machine's folders and no snapshot uses it (deleteStateFileIfNotInUse).
     */
    void deleteSavedState();
    /** Deletes the file (absolute or relative to the machine folder) if it lies in the machine's folders. */
    void deleteStateFileInMachineFolders(const com::Utf8Str &strStored);
    /** Whether a stop must save the settings: pushed changes, or properties that end with the run. */
    bool needsGuestPropertySave();

    /**
     * Undoes the snapshot under way (the caller holds the write lock): its images go, its node is
     * torn down, its saved-state file is deleted unless something else uses it, and the media it
     * held are the current state's again. The registries to save afterwards join llRegistries.
     */
    void discardSnapshotUnderWay(std::list<com::Guid> &llRegistries);
    /** The media of aSnapshot's attachments that the current state also holds get their current-state mark back. */
    void reclaimCurrentStateReferences(Snapshot *aSnapshot);
    /** The restore itself, on the "RestoreSnap" thread; completes the task's progress. */
    void restoreSnapshotHandler(RestoreSnapshotTask &aTask);
    /**
     * The restore's changes up to the saved settings, with the write lock held (left while the
     * images are made); the images of the discarded state to delete go to llImagesToDelete.
     */
    /** Writes the record of the snapshot's deletion as planned (server/snapshot/snapshot-delete-record.h). */
    HRESULT writeDeletionRecord(OperationRecord &rRecord, Snapshot *aSnapshot,
                                const std::list<SnapshotDiskMergePlan> &llPlans, const com::Utf8Str &strStateFileToDelete);
    HRESULT restoreSnapshotSettings(RestoreSnapshotTask &aTask, util::AutoWriteLock &alock,
                                    std::list<com::Guid> &llRegistries, std::vector<ComObjPtr<Medium>> &llImagesToDelete,
                                    OperationRecord &rRecord);
    /**
     * Saves the settings with saveSettings' flags; when the file moved, the global registry joins
     * llRegistries. The caller holds the write lock.
     */
    HRESULT saveSettingsNoting(std::list<com::Guid> &llRegistries, int aFlags = 0);
    /** The hard disks of the snapshot's drives that leave their chains with it, in drive order. */
    static std::vector<std::pair<ComObjPtr<MediumAttachment>, ComObjPtr<Medium>>> disksLeavingWith(Snapshot *aSnapshot);
    /** The deletion itself, on the "DeleteSnapshot" thread; completes the task's progress. */
    void deleteSnapshotHandler(DeleteSnapshotTask &aTask);
    /**
     * The deletion's planning pass under the machine, snapshot and media tree locks: a plan for
     * every hard disk that leaves the chain, in attachment order, each appended as soon as it
     * holds locks or marks, so that a failure undoes it.
     */
    HRESULT planSnapshotDeletion(DeleteSnapshotTask &aTask, std::list<SnapshotDiskMergePlan> &llPlans);
    /**
     * The merge pass, without the machine lock while a merge runs: each plan carried out, the
     * snapshot's drives and the next state's following it, and taken off the list. A merge that
     * fails is finished on the files where no process writes them any more; one that cannot be,
     * or a failure once a disk has left the snapshot, leaves the plans not carried out to the
     * next start (rfMergesLeft, and the failure returned): the snapshot still goes, their images
     * stay in the chain until then.
     */
    HRESULT mergeSnapshotDisks(DeleteSnapshotTask &aTask, std::list<SnapshotDiskMergePlan> &llPlans,
                               std::list<com::Guid> &llRegistries, bool &rfMergesLeft);
    /**
     * Plans how aHD leaves its chain. With aOnlineMergePossible, the merge locks are combined with
     * aVMMALockList, the running VM's list of the same drive, when the VM holds the images; on
     * failure the running list is left as it was. The caller holds the machine, snapshot and
     * media tree write locks.
     */
    HRESULT planSnapshotDiskMerge(const ComObjPtr<Medium> &aHD, const com::Guid &aMachineId,
                                  const com::Guid &aSnapshotId, bool aOnlineMergePossible,
                                  MediumLockList *aVMMALockList, SnapshotDiskMergePlan &aPlan);
    /** Undoes a plan not carried out: marks, locks and the source's user come back. */
    void cancelSnapshotDiskMerge(SnapshotDiskMergePlan &aPlan);

    /**
     * The save's state file is whole (the VM process reported Saved): the settings file names it
     * and the machine is Saved. Where the settings cannot be written the machine stays Saving, as
     * it was, and the error names the machine and the cause. The caller holds the write lock.
     */
    HRESULT recordSavedState();
    /**
     * The VM read the machine's saved state and leaves Restoring (the machine is to run from it):
     * the settings file stops naming that file, then the file goes, named meanwhile in a record
     * for a start after a server that ended between the two. Where the settings cannot be
     * written nothing changes, the machine keeps its file, and the error names the machine and
     * the cause. The caller holds the write lock.
     */
    HRESULT handOverSavedState();

    /** Calls fn with the direct control, outside the lock; S_OK without a client. */
    template <class Fn>
    HRESULT forwardToClient(Fn fn);

    /** The console operation in progress: a power-down, a state save or a snapshot being taken. */
    struct ConsoleTask
    {
        MachineState lastState = MachineState_Null;
        ComObjPtr<Progress> progress;
        /** The snapshot between BeginTakingSnapshot and EndTakingSnapshot. */
        ComObjPtr<Snapshot> snapshot;
        /** The snapshot's record: its new images and saved state. */
        std::shared_ptr<OperationRecord> record;
        com::Utf8Str stateFilePath;
        /** The settings file names stateFilePath: the save is on disk. */
        bool fStateFileNamed = false;
    };

    ComObjPtr<Machine> mPeer;
    ConsoleTask mConsoleTask;
    BOOL mRemoveSavedState = FALSE;
    std::shared_ptr<win::NamedMutex> mIPCSem;
    com::Utf8Str mIPCSemName;
};
