// Taking a snapshot: the two calls through which the console of the session freezes the
// machine's settings and storage (BeginTakingSnapshot, then EndTakingSnapshot with the outcome),
// and the undoing of a snapshot that does not reach a successful end.
//
// Linux notes:
// - The saved-state file of an online snapshot is named from the UTC time in the snapshot folder
//   and joined to it with '/' (makeSavedStateFilePath).
#include <server/session/session-machine.h>

#include <server/medium/medium.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>
#include <server/snapshot/snapshot.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"
#include "root/settings-text.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/time.h>
#include <rt/uuid.h>

HRESULT SessionMachine::BeginTakingSnapshot(IConsole *aInitiator, BSTR aName, BSTR aDescription,
                                            IProgress *aConsoleProgress, BOOL aOnline, BSTR *aStateFilePath)
{
    // The name and the description go into the settings file; the progress is advanced for
    // every hard disk.
    HRESULT hrc = argumentNotNullCheck(aInitiator, "aInitiator");
    if (SUCCEEDED(hrc))
        hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aDescription), "aDescription", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aConsoleProgress, "aConsoleProgress");
    if (FAILED(hrc))
        return hrc;
    if (isInvalidPointer(aStateFilePath))
        return outPointerCheck(aStateFilePath, "aStateFilePath");
    *aStateFilePath = nullptr;

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    MachineState const enmState = getMachineStateNoLock();
    if (isOnlineOrTransient(enmState) && enmState != MachineState_Running && enmState != MachineState_Paused)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot take a snapshot of the machine while it is changing the state (machine state: %s)",
                        machineStateToString(enmState));
    if (mConsoleTask.lastState != MachineState_Null || mConsoleTask.snapshot)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot take a snapshot of the machine while another operation of its console is under way "
                        "(machine state: %s)",
                        machineStateToString(enmState));

    // The current state's unsaved changes are saved first; so is a client's unsaved rename of a
    // running machine (its name, description), as a deletion of the current snapshot saves what
    // is unsaved: a save asked for during the snapshot has nothing left to save, and the
    // snapshot's end never writes a change whose save its client was told failed.
    std::list<com::Guid> llRegistries;
    if (enmState != MachineState_Saved && (!aOnline || mUserData.isBackedUp()))
    {
        hrc = saveSettingsNoting(llRegistries);
        if (FAILED(hrc))
            return hrc;
    }

    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    com::Guid const idSnapshot(uuid);

    // An online snapshot gets a file of its own; an offline one of a Saved machine shares the
    // machine's.
    com::Utf8Str strStateFilePath;
    if (aOnline)
    {
        makeSavedStateFilePath(strStateFilePath);
        if (strStateFilePath.isEmpty())
            return E_FAIL;
    }
    else if (enmState == MachineState_Saved)
        strStateFilePath = getStateFilePathNoLock();
    if (strStateFilePath.isNotEmpty())
    {
        hrc = Quillstone::ensureFilePathExists(strStateFilePath);
        if (FAILED(hrc))
            return hrc;
    }

    ComObjPtr<SnapshotMachine> pSnapshotMachine;
    hrc = pSnapshotMachine.createObject();
    if (SUCCEEDED(hrc))
        hrc = pSnapshotMachine->init(this, idSnapshot, strStateFilePath); // a failed init tears itself down
    if (FAILED(hrc))
        return hrc;
    RTTIMEVALUE now;
    RTTimeNow(&now);
    ComObjPtr<Snapshot> pSnapshot;
    hrc = pSnapshot.createObject();
    if (SUCCEEDED(hrc))
        hrc = pSnapshot->init(mParent, idSnapshot, com::Utf8Str(aName), com::Utf8Str(aDescription), now,
                              pSnapshotMachine, mData->mCurrentSnapshot);
    if (FAILED(hrc))
    {
        pSnapshotMachine->uninit(); // its back references go with it
        return hrc;
    }

    // Until its end the settings files show the machine as it was: the snapshot and its images
    // are left out of every file written meanwhile, and the record names the files it makes,
    // which the next start deletes should a server end before the snapshot is whole.
    pSnapshot->setFileState(Snapshot::FileState::BeingTaken);
    auto const pRecord = std::make_shared<OperationRecord>(mParent->homeFolder(), "snapshot");
    pRecord->add("machine", mData->m_strConfigFileFull);
    if (aOnline)
        pRecord->addFileAndPlace(strStateFilePath);
    pRecord->writeWhereItCan();

    mConsoleTask.lastState = enmState;
    mConsoleTask.snapshot = pSnapshot;
    mConsoleTask.record = pRecord;
    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    MachineState const enmTaking =
        enmState == MachineState_Running ? MachineState_LiveSnapshotting : MachineState_Saving;
    setMachineState(enmTaking);

    hrc = createImplicitDiffs(aConsoleProgress, 1, aOnline != FALSE, &llRegistries, pRecord.get());
    if (FAILED(hrc))
    {
        // The images made so far are gone already; nothing was saved with them.
        com::ErrorInfoKeeper eik;
        if (getMachineStateNoLock() == enmTaking && enmTaking != enmState)
            setMachineState(enmState);
        std::list<com::Guid> llUnsaved;
        discardSnapshotUnderWay(llUnsaved);
        return hrc;
    }

    // This machine's file shows none of it yet; another file that the save of the current
    // state's settings above changed (the global one after a rename) is written now.
    llRegistries.remove(mData->mUuid);
    alock.release();
    hrc = mParent->saveRegistries(llRegistries);
    if (FAILED(hrc))
    {
        com::ErrorInfoKeeper eik;
        alock.acquire();
        if (mConsoleTask.snapshot != pSnapshot)
            return hrc; // the session ended meanwhile and took the snapshot with it
        if (getMachineStateNoLock() == enmTaking && enmTaking != enmState)
            setMachineState(enmState);
        std::list<com::Guid> llUndone;
        discardSnapshotUnderWay(llUndone);
        alock.release();
        mParent->saveRegistries(llUndone); // what the files held before, where they could be written
        return hrc;
    }
    if (aOnline)
        strStateFilePath.cloneTo(aStateFilePath);
    return S_OK;
}

HRESULT SessionMachine::EndTakingSnapshot(BOOL aSuccess)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    MachineState const enmState = getMachineStateNoLock();
    MachineState const enmLast = mConsoleTask.lastState;
    ComObjPtr<Snapshot> const pSnapshot = mConsoleTask.snapshot;
    if (aSuccess
        && ((enmState != MachineState_Saving && enmState != MachineState_LiveSnapshotting)
            || enmLast == MachineState_Null || !pSnapshot))
        return E_FAIL;
    if (!pSnapshot)
        return S_OK; // nothing to undo; a power-down's or a save's state stays as it is

    // A running machine's state is the console's to set again.
    if (enmState != enmLast && enmLast != MachineState_Running)
        setMachineState(enmLast);
    ComObjPtr<Snapshot> const pOldFirst = mData->mFirstSnapshot;
    ComObjPtr<Snapshot> const pOldCurrent = mData->mCurrentSnapshot;
    bool const fOldModified = mData->mCurrentStateModified;
    bool const fOnline = hardware::isOnlineState(enmLast);

    std::list<com::Guid> llRegistries;
    HRESULT hrc = S_OK;
    if (aSuccess)
    {
        // This machine's file shows the snapshot, its images and the new current state in one write.
        hrc = writeImplicitDiffsOfOtherRegistries(alock, mConsoleTask.record.get());
        if (mConsoleTask.snapshot != pSnapshot)
            return FAILED(hrc) ? hrc : E_FAIL; // the session ended meanwhile and took the snapshot with it
    }
    if (aSuccess && SUCCEEDED(hrc))
    {
        std::list<com::Guid> llNone;
        showImplicitDiffs(llNone, false /*fOthersOnly*/);
        pSnapshot->setFileState(Snapshot::FileState::Written);
        mData->mCurrentSnapshot = pSnapshot;
        if (!mData->mFirstSnapshot)
            mData->mFirstSnapshot = pSnapshot;
        hrc = saveSettingsNoting(llRegistries, SaveS_Force | (fOnline ? 0 : SaveS_ResetCurStateModified));
    }

    if (aSuccess && SUCCEEDED(hrc))
    {
        // The old images keep only the snapshot; what the current state still holds as it was
        // (a disc, a shared disk) is the current state's too.
        commitMedia(fOnline);
        reclaimCurrentStateReferences(pSnapshot);
        mConsoleTask.lastState = MachineState_Null;
        mConsoleTask.snapshot.setNull();
        mConsoleTask.record.reset(); // the settings file names what it made
        mParent->onSnapshotTaken(mData->mUuid, pSnapshot->id());
    }
    else
    {
        com::ErrorInfoKeeper eik(SUCCEEDED(hrc) /*aIsNull*/);
        pSnapshot->setFileState(Snapshot::FileState::BeingTaken);
        mData->mFirstSnapshot = pOldFirst;
        mData->mCurrentSnapshot = pOldCurrent;
        mData->mCurrentStateModified = fOldModified;
        discardSnapshotUnderWay(llRegistries);
    }
    alock.release();

    if (!llRegistries.empty())
    {
        com::ErrorInfoKeeper eik(SUCCEEDED(hrc) /*aIsNull*/);
        HRESULT const hrcSave = mParent->saveRegistries(llRegistries);
        if (SUCCEEDED(hrc))
            hrc = hrcSave;
    }
    return hrc;
}

void SessionMachine::discardSnapshotUnderWay(std::list<com::Guid> &llRegistries)
{
    ComObjPtr<Snapshot> const pSnapshot = mConsoleTask.snapshot;
    // The images made for the snapshot go and the attachments come back (nothing when the
    // images were never made or are gone already).
    rollbackMediaNoCaller(&llRegistries);
    if (pSnapshot)
    {
        // Recording the snapshot took the current state's mark off its media: the restored
        // attachments get it back before the snapshot's own references go.
        reclaimCurrentStateReferences(pSnapshot);
        com::Utf8Str const strStateFile = pSnapshot->stateFile();
        pSnapshot->uninit();
        deleteStateFileIfNotInUse(strStateFile, nullptr);
    }
    // What could not be deleted is left to the next start.
    if (mConsoleTask.record)
        mConsoleTask.record->keepWhileFilesExist();
    mConsoleTask.lastState = MachineState_Null;
    mConsoleTask.snapshot.setNull();
    mConsoleTask.record.reset();
}

void SessionMachine::reclaimCurrentStateReferences(Snapshot *aSnapshot)
{
    // A medium the current state holds with its mark set already refuses a second one.
    com::ErrorInfoKeeper eik;
    const std::list<ComObjPtr<MediumAttachment>> &llTaken = aSnapshot->snapshotMachine()->mMediaData->mAttachments;
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (pMedium && listHoldsMedium(llTaken, pMedium))
            pMedium->addBackReference(mData->mUuid);
    }
}
