// Restoring a snapshot: RestoreSnapshot checks the call and starts the "RestoreSnap" thread,
// whose handler makes the snapshot's settings the machine's again, puts fresh differencing
// images on the snapshot's hard disks, takes over its saved state and deletes the images of
// the discarded state.
#include <server/snapshot/snapshot-task.h>

#include <server/medium/medium.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/thread.h>

#include <memory>
#include <vector>

namespace {

/** The server's snapshot aClaimed when it is a live node of the tree under pFirst, else null. */
ComObjPtr<Snapshot> snapshotOfTree(Snapshot *pFirst, ISnapshot *aClaimed)
{
    Snapshot *const pSnapshot = dynamic_cast<Snapshot *>(aClaimed);
    if (!pSnapshot || !pFirst)
        return ComObjPtr<Snapshot>();
    AutoCaller snapshotCaller(pSnapshot);
    if (FAILED(snapshotCaller.rc()))
        return ComObjPtr<Snapshot>();
    ComObjPtr<Snapshot> const pFound = pFirst->findById(pSnapshot->id());
    return pFound == pSnapshot ? pFound : ComObjPtr<Snapshot>();
}

} // namespace

void SessionMachine::RestoreSnapshotTask::handler()
{
    pMachine->restoreSnapshotHandler(*this);
}

HRESULT SessionMachine::RestoreSnapshot(IConsole *aInitiator, ISnapshot *aSnapshot, MachineState *aMachineState,
                                        IProgress **aProgress)
{
    if (!aInitiator)
        return argumentNotNullCheck(aInitiator, "aInitiator");
    if (!aSnapshot)
        return setError(E_POINTER, "Argument %s is NULL", "aSnapshot");
    if (isInvalidPointer(aMachineState))
        return outPointerCheck(aMachineState, "aMachineState");
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmBefore = getMachineStateNoLock();
    if (isOnlineOrTransient(enmBefore))
        return reportAssertion("!Global::IsOnlineOrTransient(mData->mMachineState)", __FILE__, __LINE__,
                               "SessionMachine::RestoreSnapshot");
    // Only a snapshot of this machine: another machine's images would be written by two machines.
    ComObjPtr<Snapshot> const pSnapshot = snapshotOfTree(mData->mFirstSnapshot, aSnapshot);
    if (!pSnapshot)
        return argumentConditionCheck(false, "aSnapshot", "a snapshot of this machine");

    ULONG cOperations = 1;
    com::Utf8Str strName;
    {
        util::AutoReadLock snapshotLock(pSnapshot);
        strName = pSnapshot->name();
        for (const ComObjPtr<MediumAttachment> &pAtt : pSnapshot->snapshotMachine()->mMediaData->mAttachments)
        {
            util::AutoReadLock attLock(pAtt);
            if (pAtt->getType() == DeviceType_HardDisk)
                ++cOperations;
        }
    }
    ComObjPtr<Progress> pProgress;
    HRESULT hrc = pProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pProgress->init(mParent, aInitiator,
                              com::Bstr(com::Utf8StrFmt("Restoring snapshot '%s'", strName.c_str())).raw(),
                              FALSE /*aCancelable*/, cOperations, cOperations,
                              com::Bstr("Restoring machine settings").raw(), 1);
    if (FAILED(hrc))
        return hrc;

    // The state is set before the worker can run: it waits for this lock and must find it.
    auto pTask = std::make_unique<RestoreSnapshotTask>(this, pProgress, pSnapshot);
    setMachineState(MachineState_RestoringSnapshot);
    beginTaskAtRest();
    pTask->fCountedAtRest = true;
    int const vrc = RTThreadCreate(nullptr, snapshotTaskThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                   "RestoreSnap");
    if (RT_FAILURE(vrc))
    {
        if (pTask->fCountedAtRest)
            --mSession->mcTasksAtRest;
        pTask.reset();
        setMachineState(enmBefore);
        hrc = reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "SessionMachine::RestoreSnapshot",
                              com::Utf8StrFmt("%Rra", vrc).c_str());
        pProgress->notifyComplete(hrc); // registered with the root object: it must not stay open
        return hrc;
    }
    pTask.release(); // the thread owns it now
    *aMachineState = MachineState_RestoringSnapshot;
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

void SessionMachine::restoreSnapshotHandler(RestoreSnapshotTask &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
    {
        aTask.pProgress->notifyComplete(E_FAIL, comIIDOf<IMachine>(), getComponentName(),
                                        "The session has been accidentally closed");
        return;
    }

    std::list<com::Guid> llRegistries;
    std::vector<ComObjPtr<Medium>> llImagesToDelete;
    util::AutoWriteLock alock(this);
    // What a failure puts back beside the settings: the saved state, which stays on disk and
    // in the settings file until the restored state is saved, the current snapshot and the mark.
    com::Utf8Str const strOldStateFile = getStateFilePathNoLock();
    ComObjPtr<Snapshot> const pOldCurrent = mData->mCurrentSnapshot;
    bool const fOldModified = mData->mCurrentStateModified;
    com::Guid const idMachine = mData->mUuid;

    // The new images, the discarded ones and the discarded saved state: a start after a server
    // that ended during the restore deletes those that the settings file does not name.
    OperationRecord record(mParent->homeFolder(), "restore");
    record.add("machine", mData->m_strConfigFileFull);
    if (aTask.machineStateBackup == MachineState_Saved)
        record.addFileAndPlace(strOldStateFile);
    HRESULT hrc = restoreSnapshotSettings(aTask, alock, llRegistries, llImagesToDelete, record);
    if (SUCCEEDED(hrc))
    {
        // The discarded saved state, once nothing names it any more.
        if (aTask.machineStateBackup == MachineState_Saved)
            deleteStateFileIfNotInUse(strOldStateFile, nullptr);
    }
    else
    {
        com::ErrorInfoKeeper eik;
        {
            // The discarded images stay the machine's; the new ones are gone with the rollback.
            util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
            for (const ComObjPtr<Medium> &pImage : llImagesToDelete)
                pImage->setLeftOutOfRegistry(false);
        }
        rollback(false /*fNotify*/);
        llImagesToDelete.clear();
        setStateFilePathNoLock(strOldStateFile);
        mData->mCurrentSnapshot = pOldCurrent;
        mData->mCurrentStateModified = fOldModified;
        if (getMachineStateNoLock() != aTask.machineStateBackup)
            setMachineState(aTask.machineStateBackup);
    }
    alock.release();

    {
        // The console learns the state the restore ends in; never with the lock held.
        com::ErrorInfoKeeper eik(SUCCEEDED(hrc) /*aIsNull*/);
        reportStateToClient();
        // From here on nothing is rolled back: an image that cannot be deleted stays on disk.
        bool fLeft = false;
        for (const ComObjPtr<Medium> &pImage : llImagesToDelete)
        {
            com::Utf8Str const strFile = pImage->getLocationFull();
            if (SUCCEEDED(pImage->deleteStorage(nullptr, true /*aWait*/, &llRegistries)))
                pImage->uninit();
            fLeft |= RTFileExists(strFile.c_str());
        }
        mParent->saveRegistries(llRegistries);
        // What could not be deleted is the next start's.
        if (fLeft)
            record.keep();
    }
    aTask.pProgress->notifyComplete(hrc);
    if (SUCCEEDED(hrc))
        mParent->onSnapshotDeleted(idMachine, com::Guid());
}

HRESULT SessionMachine::restoreSnapshotSettings(RestoreSnapshotTask &aTask, util::AutoWriteLock &alock,
                                                std::list<com::Guid> &llRegistries,
                                                std::vector<ComObjPtr<Medium>> &llImagesToDelete,
                                                OperationRecord &rRecord)
{
    if (mData->flModifications)
        rollback(false /*fNotify*/);
    if (aTask.machineStateBackup == MachineState_Saved)
        setStateFilePathNoLock(com::Utf8Str()); // in memory only: the file is deleted once this is saved

    Snapshot *const pSnapshot = aTask.pSnapshot;
    util::AutoReadLock snapshotLock(pSnapshot);
    RTTIMEVALUE const timeStamp = pSnapshot->timeStamp();
    ComObjPtr<SnapshotMachine> pSnapshotMachine = pSnapshot->snapshotMachine();
    copyFrom(pSnapshotMachine);

    // The snapshot's attachments, as copies of this machine's own. What keeps its medium as it
    // is (a disc, a hard disk that is not normal) makes that medium the current state's.
    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    const std::list<ComObjPtr<MediumAttachment>> &llDiscarded = mMediaData.backedUpData()->mAttachments;
    mMediaData->mAttachments.clear();
    for (const ComObjPtr<MediumAttachment> &pFrom : pSnapshotMachine->mMediaData->mAttachments)
    {
        ComObjPtr<MediumAttachment> pCopy;
        HRESULT hrc = pCopy.createObject();
        if (SUCCEEDED(hrc))
            hrc = pCopy->initCopy(this, pFrom);
        if (FAILED(hrc))
            return hrc;
        mMediaData->mAttachments.push_back(pCopy);
        ComObjPtr<Medium> const pMedium = serverMedium(pCopy->getMedium());
        bool const fGetsImage = pCopy->getType() == DeviceType_HardDisk && pMedium
                             && pMedium->getType() == MediumType_Normal;
        if (pMedium && !fGetsImage && !listHoldsMedium(llDiscarded, pMedium))
            pMedium->addBackReference(mData->mUuid);
    }

    snapshotLock.release();
    alock.leave();
    HRESULT hrc = createImplicitDiffs(aTask.pProgress, 1, false /*aOnline*/, &llRegistries, &rRecord);
    alock.enter();
    if (FAILED(hrc))
        return hrc;
    // This machine's file shows the new images with the restored state in one write.
    hrc = writeImplicitDiffsOfOtherRegistries(alock, &rRecord);
    if (FAILED(hrc))
        return hrc;
    std::list<com::Guid> llNone;
    showImplicitDiffs(llNone, false /*fOthersOnly*/);
    snapshotLock.acquire();

    // The saved state is shared with the snapshot, not copied.
    com::Utf8Str const strSnapshotStateFile = pSnapshot->stateFile();
    if (strSnapshotStateFile.isNotEmpty())
        setStateFilePathNoLock(strSnapshotStateFile);
    mData->mCurrentSnapshot = pSnapshot;
    snapshotLock.release();
    pSnapshotMachine.setNull();

    // The images that held the discarded state: differencing images nothing was made from. They
    // leave the machine with the commit of the save below, which a failure does not reach.
    std::vector<ComObjPtr<Medium>> llDroppedRemovable;
    {
        util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
        for (const ComObjPtr<MediumAttachment> &pAtt : llDiscarded)
        {
            ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
            if (!pMedium)
                continue;
            if (pAtt->getType() != DeviceType_HardDisk)
            {
                if (!listHoldsMedium(mMediaData->mAttachments, pMedium))
                    llDroppedRemovable.push_back(pMedium);
            }
            else if (pMedium->getParent() && pMedium->getChildren().empty()
                     && !listHoldsMedium(mMediaData->mAttachments, pMedium))
                llImagesToDelete.push_back(pMedium);
        }
    }
    // They are deleted once the settings file no longer names them: it is written without them.
    for (const ComObjPtr<Medium> &pImage : llImagesToDelete)
        rRecord.addFileAndPlace(pImage->getLocationFull());
    rRecord.writeWhereItCan();
    {
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        for (const ComObjPtr<Medium> &pImage : llImagesToDelete)
            pImage->setLeftOutOfRegistry(true);
    }

    setMachineState(getStateFilePathNoLock().isNotEmpty() ? MachineState_Saved : MachineState_PoweredOff);
    mData->mLastStateChange = timeStamp;

    bool fNeedsGlobalSave = false;
    hrc = saveSettings(&fNeedsGlobalSave, SaveS_ResetCurStateModified);
    if (FAILED(hrc))
        return hrc;
    Quillstone::addGuidToListUniquely(llRegistries, mParent->getGlobalRegistryId());
    // Removable media follow their drives at once; the discarded drives are gone now.
    for (const ComObjPtr<Medium> &pMedium : llDroppedRemovable)
        pMedium->removeBackReference(mData->mUuid);
    return S_OK;
}
