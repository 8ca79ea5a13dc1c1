// Deleting a snapshot: DeleteSnapshot checks the call and starts the "DeleteSnapshot" thread.
// Its handler plans how each hard disk of the snapshot leaves its chain, deletes the snapshot's
// saved state unless something else still uses it, carries the merges out (the images a running
// VM holds through its console) and takes the node out of the tree. A failure before the first
// merge undoes the plans. A merge that has begun is never undone: a backward merge writes into
// the image the snapshot itself reads, so the snapshot goes once one has begun, and the merge is
// finished on the files (at once where no process writes them any more, else at the next start,
// from the deletion's record). Either way the machine ends in the state it had and the settings
// files that changed are saved.
#include <server/snapshot/snapshot-task.h>

#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include <server/medium/image-parent.h>
#include <server/medium/merge-finish.h>
#include <server/root/operation-record.h>
#include <server/snapshot/snapshot-delete-record.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"
#include "snapshot-disk-merge.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/thread.h>

#include <memory>

namespace {

/** The snapshot id an argument names; null for no, empty or unparsable text. */
com::Guid snapshotIdArgument(BSTR aId)
{
    return aId ? com::Guid(aId) : com::Guid();
}

/** A disk's share of the deletion's progress: its size in MiB. */
ULONG mergeWeightOf(uint64_t cbSize)
{
    return static_cast<ULONG>(cbSize / (1024 * 1024));
}

/** The drive of the list that holds the medium, or null. */
ComObjPtr<MediumAttachment> attachmentHoldingMedium(const std::list<ComObjPtr<MediumAttachment>> &llAttachments,
                                                   Medium *pMedium)
{
    for (const ComObjPtr<MediumAttachment> &pAtt : llAttachments)
        if (serverMedium(pAtt->getMedium()) == pMedium)
            return pAtt;
    return ComObjPtr<MediumAttachment>();
}

} // namespace

std::vector<std::pair<ComObjPtr<MediumAttachment>, ComObjPtr<Medium>>> SessionMachine::disksLeavingWith(Snapshot *aSnapshot)
{
    std::vector<std::pair<ComObjPtr<MediumAttachment>, ComObjPtr<Medium>>> llDisks;
    for (const ComObjPtr<MediumAttachment> &pAtt : aSnapshot->snapshotMachine()->mMediaData->mAttachments)
    {
        util::AutoReadLock attLock(pAtt);
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (pAtt->getType() != DeviceType_HardDisk || !pMedium)
            continue;
        util::AutoReadLock mediumLock(pMedium);
        if (leavesChainOnSnapshotDeletion(pMedium->getType()))
            llDisks.emplace_back(pAtt, pMedium);
    }
    return llDisks;
}

void SessionMachine::DeleteSnapshotTask::handler()
{
    pMachine->deleteSnapshotHandler(*this);
}

HRESULT SessionMachine::DeleteSnapshot(IConsole *aInitiator, BSTR aStartId, BSTR aEndId, BOOL aDeleteAllChildren,
                                       MachineState *aMachineState, IProgress **aProgress)
{
    com::Guid const idStart = snapshotIdArgument(aStartId);
    com::Guid const idEnd = snapshotIdArgument(aEndId);
    if (!aInitiator)
        return argumentNotNullCheck(aInitiator, "aInitiator");
    if (idStart.isEmpty())
        return setError(E_INVALIDARG, "Argument %s is NULL", "aStartId");
    if (idEnd.isEmpty())
        return setError(E_INVALIDARG, "Argument %s is NULL", "aEndId");
    if (isInvalidPointer(aMachineState))
        return outPointerCheck(aMachineState, "aMachineState");
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");
    if (aDeleteAllChildren || idStart != idEnd)
        return notImplemented("SessionMachine::DeleteSnapshot");

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmBefore = getMachineStateNoLock();
    bool const fOnline = enmBefore == MachineState_Running || enmBefore == MachineState_Paused;
    // The deleting states themselves count as transient: one deletion at a time.
    if (!fOnline && isOnlineOrTransient(enmBefore))
        return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s", machineStateToString(enmBefore));
    ComObjPtr<Snapshot> pSnapshot;
    HRESULT hrc = lookupSnapshotById(idStart, pSnapshot, true /*fSetError*/);
    if (FAILED(hrc))
        return hrc;

    ComObjPtr<Progress> pProgress;
    std::list<com::Guid> llRegistries;
    {
        util::AutoWriteLock snapshotLock(pSnapshot);
        ULONG const cChildren = pSnapshot->childCount();
        if (cChildren > 1)
            return setError(QUIL_E_INVALID_OBJECT_STATE,
                            "Snapshot '%s' of the machine '%s' cannot be deleted. because it has %d child snapshots, "
                            "which is more than the one snapshot allowed for deletion",
                            pSnapshot->name().c_str(), mUserData->s.strName.c_str(), static_cast<int>(cChildren));

        // The current state leaves the tree with the snapshot's settings around it: what it holds
        // unsaved is saved first.
        if (pSnapshot == mData->mCurrentSnapshot && mData->flModifications)
        {
            hrc = saveSettingsNoting(llRegistries);
            if (FAILED(hrc))
                return hrc;
        }

        ULONG cOperations = 1;
        ULONG ulTotalWeight = 1;
        if (pSnapshot->stateFile().isNotEmpty())
        {
            ++cOperations;
            ++ulTotalWeight;
        }
        for (const auto &[pAtt, pMedium] : disksLeavingWith(pSnapshot))
        {
            util::AutoReadLock mediumLock(pMedium);
            ++cOperations;
            ulTotalWeight += mergeWeightOf(pMedium->getSize());
        }
        hrc = pProgress.createObject();
        if (SUCCEEDED(hrc))
            hrc = pProgress->init(mParent, aInitiator,
                                  com::Bstr(com::Utf8StrFmt("Deleting snapshot '%s'", pSnapshot->name().c_str())).raw(),
                                  FALSE /*aCancelable*/, cOperations, ulTotalWeight, com::Bstr("Setting up").raw(), 1);
        if (FAILED(hrc))
            return hrc;
    }

    // The task remembers the state before the deleting one; the worker waits for this lock.
    auto pTask = std::make_unique<DeleteSnapshotTask>(this, pProgress, pSnapshot, fOnline);
    pTask->llRegistriesThatNeedSaving = std::move(llRegistries);
    MachineState const enmDeleting = enmBefore == MachineState_Running  ? MachineState_DeletingSnapshotOnline
                                   : enmBefore == MachineState_Paused ? MachineState_DeletingSnapshotPaused
                                                                      : MachineState_DeletingSnapshot;
    setMachineState(enmDeleting);
    if (!fOnline)
    {
        beginTaskAtRest();
        pTask->fCountedAtRest = true;
    }
    int const vrc = RTThreadCreate(nullptr, snapshotTaskThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                   "DeleteSnapshot");
    if (RT_FAILURE(vrc))
    {
        if (pTask->fCountedAtRest)
            --mSession->mcTasksAtRest;
        pTask.reset();
        setMachineState(enmBefore);
        pProgress->notifyComplete(E_FAIL); // registered with the root object: it must not stay open
        return E_FAIL;
    }
    pTask.release(); // the thread owns it now
    *aMachineState = enmDeleting;
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

void SessionMachine::deleteSnapshotHandler(DeleteSnapshotTask &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
    {
        aTask.pProgress->notifyComplete(E_FAIL, comIIDOf<IMachine>(), getComponentName(),
                                        "The session has been accidentally closed");
        return;
    }

    Snapshot *const pSnapshot = aTask.pSnapshot;
    com::Guid const idMachine = getId();
    com::Guid const idSnapshot = pSnapshot->id();
    std::list<com::Guid> llRegistries = aTask.llRegistriesThatNeedSaving;
    std::list<SnapshotDiskMergePlan> llPlans;

    // The record first: a start after a server that ended during the deletion finishes it from
    // there (server/snapshot/snapshot-delete-record.h). The saved state goes last, once the
    // file that shows no snapshot using it is written.
    OperationRecord record(mParent->homeFolder(), "snapshot-delete");
    com::Utf8Str strStateFileToDelete;
    HRESULT hrc = planSnapshotDeletion(aTask, llPlans);
    if (SUCCEEDED(hrc))
    {
        util::AutoWriteLock alock(this);
        com::Utf8Str const strStateFile = pSnapshot->stateFile();
        if (strStateFile.isNotEmpty())
        {
            aTask.pProgress->SetNextOperation(com::Bstr("Deleting the execution state").raw(), 1);
            // A snapshot taken of the machine while it was Saved shares its state file, and so
            // does the machine while it is Saved still: a file in use stays, and the record,
            // which the deletion keeps while a file it names is there, does not name it.
            if (!isStateFileInUse(strStateFile, pSnapshot))
                strStateFileToDelete = strStateFile;
        }
        hrc = writeDeletionRecord(record, pSnapshot, llPlans, strStateFileToDelete);
        Quillstone::addGuidToListUniquely(llRegistries, idMachine);
    }
    bool fMergesLeft = false;
    if (SUCCEEDED(hrc))
        hrc = mergeSnapshotDisks(aTask, llPlans, llRegistries, fMergesLeft);
    bool const fDeleted = SUCCEEDED(hrc) || fMergesLeft;
    {
        // The plans not carried out: a failure's, or the merges left to the next start, whose
        // images stay in the chain without the snapshot.
        com::ErrorInfoKeeper eik(SUCCEEDED(hrc) /*aIsNull*/);
        util::AutoWriteLock alock(this);
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        for (SnapshotDiskMergePlan &rPlan : llPlans)
            cancelSnapshotDiskMerge(rPlan);
        llPlans.clear();
    }
    if (fDeleted)
    {
        util::AutoWriteLock alock(this);
        pSnapshot->unlinkForDeletion();
        pSnapshot->uninit();
        Quillstone::addGuidToListUniquely(llRegistries, idMachine);
    }

    bool fUnsaved = false;
    {
        com::ErrorInfoKeeper eik(SUCCEEDED(hrc) /*aIsNull*/);
        util::AutoWriteLock alock(this);
        if (getMachineStateNoLock() != aTask.machineStateBackup)
            setMachineState(aTask.machineStateBackup);
        alock.release();
        reportStateToClient();
        // The snapshot is gone from the tree and the images from the disk: settings files that
        // still list them are the deletion's failure.
        HRESULT const hrcSave = mParent->saveRegistries(llRegistries);
        fUnsaved = fDeleted && FAILED(hrcSave);
        if (fUnsaved)
            hrc = hrcSave;
        // The saved state goes once no settings file on disk names it: one that could not be
        // written (a full disk) still does, and the record has the next start finish the
        // deletion in it and then remove the state.
        if (fDeleted && !fUnsaved && strStateFileToDelete.isNotEmpty())
        {
            alock.acquire();
            deleteStateFileIfNotInUse(strStateFileToDelete, nullptr);
        }
    }
    // A deletion that ended, either way, leaves nothing to finish; a file it could not delete,
    // a merge it left or a settings file that does not show it yet is the next start's.
    if (fMergesLeft || fUnsaved)
        record.keep();
    else if (!fDeleted || !record.keepWhileFilesExist())
        record.remove();
    aTask.pProgress->notifyComplete(hrc);
    if (fDeleted)
        mParent->onSnapshotDeleted(idMachine, idSnapshot);
}

HRESULT SessionMachine::writeDeletionRecord(OperationRecord &rRecord, Snapshot *aSnapshot,
                                            const std::list<SnapshotDiskMergePlan> &llPlans,
                                            const com::Utf8Str &strStateFileToDelete)
{
    rRecord.add("machine", mData->m_strConfigFileFull);
    rRecord.add("snapshot", aSnapshot->id().toString());
    rRecord.addFileAndPlace(strStateFileToDelete);
    // Other machines' registries that hold the images (a linked clone's are kept by the machine
    // it came from): the next start finishes the deletion there too.
    Quillstone::GuidList llHolders;
    for (const SnapshotDiskMergePlan &rPlan : llPlans)
        for (Medium *pMedium : {static_cast<Medium *>(rPlan.pHD), static_cast<Medium *>(rPlan.pSource), static_cast<Medium *>(rPlan.pTarget)})
            if (pMedium)
                pMedium->collectRegistryIds(llHolders);
    for (const auto &[idHolder, strHolderFile] : mParent->machineRegistryFiles(llHolders, getId()))
        rRecord.add("registry", strHolderFile);
    for (const SnapshotDiskMergePlan &rPlan : llPlans)
    {
        if (rPlan.lockList())
        {
            util::AutoReadLock sourceLock(rPlan.pSource);
            rRecord.addFileAndPlace(rPlan.pSource->getLocationFull());
            rRecord.add("merge", mergefinish::entry(rPlan.pSource->getId(), rPlan.pTarget->getId(),
                                                              rPlan.fMergeForward,
                                                              rPlan.pParentForTarget ? rPlan.pParentForTarget->getId()
                                                                                     : com::Guid()));
        }
        else if (rPlan.pHD->getParent())
        {
            // A differencing image nothing stands on: it is deleted.
            rRecord.addFileAndPlace(rPlan.pHD->getLocationFull());
            rRecord.add("drop", rPlan.pHD->getId().toString());
        }
    }
    int const vrc = rRecord.write();
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not write the record of the deletion of the snapshot '%s' (%Rrc)",
                        aSnapshot->name().c_str(), vrc);
    return S_OK;
}

HRESULT SessionMachine::planSnapshotDeletion(DeleteSnapshotTask &aTask, std::list<SnapshotDiskMergePlan> &llPlans)
{
    Snapshot *const pSnapshot = aTask.pSnapshot;
    util::AutoMultiWriteLock3 alock(lockHandle(), pSnapshot->lockHandle(), &mParent->getMediaTreeLockHandle());
    com::Guid const idMachine = mData->mUuid;
    com::Guid const idSnapshot = pSnapshot->id();
    for (const auto &[pAtt, pHD] : disksLeavingWith(pSnapshot))
    {
        // The running VM's drive at the same slot and its locks, which an online merge uses.
        ComObjPtr<MediumAttachment> pOnlineAtt;
        MediumLockList *pRunningList = nullptr;
        if (aTask.fDeleteOnline)
        {
            pOnlineAtt = findAttachment(mMediaData->mAttachments, pAtt->getControllerName(), pAtt->getPort(),
                                        pAtt->getDevice());
            if (pOnlineAtt && FAILED(mSession->mLockedMedia.Get(pOnlineAtt, pRunningList)))
                pRunningList = nullptr;
        }

        SnapshotDiskMergePlan &rPlan = llPlans.emplace_back();
        rPlan.pOnlineMediumAttachment = pOnlineAtt;
        HRESULT hrc = planSnapshotDiskMerge(pHD, idMachine, idSnapshot, pOnlineAtt && pRunningList, pRunningList,
                                            rPlan);
        if (FAILED(hrc))
        {
            llPlans.pop_back(); // a plan that fails leaves nothing to undo
            return hrc;
        }
        if (rPlan.lockList() && !rPlan.fMergeForward)
        {
            const Medium::MediaList &llChildren = pHD->getChildren();
            if (llChildren.size() != 1 || llChildren.front() != rPlan.pSource)
                return reportAssertion("pReplaceHD == pSource", __FILE__, __LINE__,
                                       "SessionMachine::deleteSnapshotHandler");
        }

        // The image that goes loses its user now; an undone plan gives it back.
        com::Guid idUserMachine, idUserSnapshot;
        {
            util::AutoReadLock sourceLock(rPlan.pSource);
            idUserMachine = rPlan.pSource->getFirstUserMachineId();
            idUserSnapshot = rPlan.pSource->getFirstUserSnapshotId();
        }
        if (idUserMachine.isNotEmpty())
        {
            rPlan.pSource->removeBackReference(idUserMachine, idUserSnapshot);
            rPlan.idMachine = idUserMachine;
            rPlan.idSnapshot = idUserSnapshot;
        }
    }
    return S_OK;
}

HRESULT SessionMachine::mergeSnapshotDisks(DeleteSnapshotTask &aTask, std::list<SnapshotDiskMergePlan> &llPlans,
                                           std::list<com::Guid> &llRegistries, bool &rfMergesLeft)
{
    Snapshot *const pSnapshot = aTask.pSnapshot;
    com::Guid const idMachine = getId();
    com::Guid const idSnapshot = pSnapshot->id();
    // Once a disk has left the snapshot, the snapshot goes whatever follows.
    bool fDiskLeft = false;
    while (!llPlans.empty())
    {
        SnapshotDiskMergePlan &rPlan = llPlans.front();
        {
            com::Utf8Str strName;
            uint64_t cbSize;
            {
                util::AutoReadLock mediumLock(rPlan.pHD);
                strName = rPlan.pHD->getName();
                cbSize = rPlan.pHD->getSize();
            }
            aTask.pProgress->SetNextOperation(
                com::Bstr(com::Utf8StrFmt("Merging differencing image '%s'", strName.c_str())).raw(),
                mergeWeightOf(cbSize));
        }

        bool const fMerged = rPlan.lockList() != nullptr;
        bool fNeedsSourceUninit = false;
        if (!fMerged)
        {
            bool fDelete;
            {
                util::AutoMultiWriteLock2 alock(&mParent->getMediaTreeLockHandle(), rPlan.pHD->lockHandle());
                fDelete = !rPlan.pHD->getParent().isNull();
                if (!fDelete)
                    rPlan.pHD->UnlockWrite(nullptr); // a base image stays; so did nothing else
            }
            if (fDelete)
            {
                ComObjPtr<Progress> pProgress = aTask.pProgress;
                HRESULT const hrc = rPlan.pHD->deleteStorage(&pProgress, true /*aWait*/, &llRegistries);
                if (FAILED(hrc))
                {
                    rfMergesLeft = fDiskLeft;
                    return hrc;
                }
                fNeedsSourceUninit = true;
            }
        }
        else
        {
            com::Utf8Str strSourceFile;
            bool fSourceIsFile;
            {
                util::AutoReadLock sourceLock(rPlan.pSource);
                strSourceFile = rPlan.pSource->getLocationFull();
                fSourceIsFile = rPlan.pSource->isFileBased();
            }
            HRESULT hrc;
            if (rPlan.fNeedsOnlineMerge)
                hrc = onlineMergeMedium(rPlan.pOnlineMediumAttachment, rPlan.pSource, rPlan.pTarget,
                                        rPlan.fMergeForward, rPlan.pParentForTarget, rPlan.llChildrenToReparent,
                                        rPlan.pRunningLockList, aTask.pProgress, nullptr);
            else
            {
                ComObjPtr<Progress> pProgress = aTask.pProgress;
                hrc = rPlan.pSource->runMerge(rPlan.pTarget, rPlan.fMergeForward, rPlan.pParentForTarget,
                                              rPlan.llChildrenToReparent, rPlan.pLockList.get(), &pProgress,
                                              true /*aWait*/, &llRegistries);
            }
            if (FAILED(hrc))
            {
                // The merge may have written into its target, which a backward merge's snapshot
                // reads: it is finished, never undone. Where no process writes the images any
                // more (an offline merge, a VM process that ended) that happens now on the files;
                // else the images stay in the chain, without the snapshot, and the deletion's
                // record has the next start finish them.
                com::ErrorInfoKeeper eikMerge;
                RTLogRelPrintf("Snapshot deletion: the merge of '%s' failed (%Rhrc): it is finished from the files\n",
                               strSourceFile.c_str(), hrc);
                if (fSourceIsFile && RTFileExists(strSourceFile.c_str())
                    && (!rPlan.fNeedsOnlineMerge || vmProcessHasEnded(hrc)))
                    finishSnapshotDiskMergeOnFiles(rPlan);
                if (!fSourceIsFile || RTFileExists(strSourceFile.c_str()))
                {
                    RTLogRelPrintf("Snapshot deletion: '%s' stays in the chain until the next start finishes its merge\n",
                                   strSourceFile.c_str());
                    rfMergesLeft = true;
                    return hrc;
                }
                // The files are merged (by the VM process before it ended, or here): the tree
                // follows them, as the merge's own end would have.
                followOnlineMergeWithoutVm(rPlan);
                fNeedsSourceUninit = true;
                eikMerge.forget();
            }
            rPlan.pTarget->collectRegistryIds(llRegistries);
            if (!rPlan.fNeedsOnlineMerge)
            {
                fNeedsSourceUninit = true;
                rPlan.pLockList.reset();
            }
        }

        {
            util::AutoWriteLock alock(this);
            // The snapshot no longer holds the image that left the chain; after a backward merge
            // that is the base image, which now shows the next state.
            SnapshotMachine *const pSnapshotMachine = pSnapshot->snapshotMachine();
            bool const fBackward = fMerged && !rPlan.fMergeForward;
            Medium *const pLeft = fBackward ? rPlan.pTarget : rPlan.pSource;
            std::list<ComObjPtr<MediumAttachment>> &llAttachments = pSnapshotMachine->mMediaData->mAttachments;
            if (ComObjPtr<MediumAttachment> const pAtt = attachmentHoldingMedium(llAttachments, pLeft))
            {
                llAttachments.remove(pAtt);
                if (pAtt->getParent() == pSnapshotMachine)
                    pAtt->uninit();
            }
            if (fBackward)
            {
                rPlan.pTarget->removeBackReference(idMachine, idSnapshot);
                // The next state (the child snapshot, else the current one) takes the base image
                // in place of the image merged into it. A child snapshot that lost the disk with
                // an earlier merge that failed half-way holds nothing: then the current state does.
                ComObjPtr<Snapshot> const pChild = pSnapshot->firstChild();
                Machine *pOwner = pChild ? static_cast<Machine *>(pChild->snapshotMachine()) : this;
                com::Guid idOwnerSnapshot = pChild ? pChild->id() : com::Guid();
                ComObjPtr<MediumAttachment> pNext = attachmentHoldingMedium(pOwner->mMediaData->mAttachments, rPlan.pSource);
                if (!pNext && pChild)
                {
                    pOwner = this;
                    idOwnerSnapshot = com::Guid();
                    pNext = attachmentHoldingMedium(mMediaData->mAttachments, rPlan.pSource);
                }
                if (pNext)
                    switchMergedMedium(pNext, rPlan.pTarget);
                // Online, the console's finishing call has moved the running drive already.
                if (pNext || (rPlan.fNeedsOnlineMerge && rPlan.llChildrenToReparent.empty()))
                    rPlan.pTarget->addBackReference(idMachine, idOwnerSnapshot);
            }
            Quillstone::addGuidToListUniquely(llRegistries, idMachine);
        }
        if (fNeedsSourceUninit)
            rPlan.pSource->uninit();
        llPlans.pop_front();
        fDiskLeft = true;
    }
    return S_OK;
}
