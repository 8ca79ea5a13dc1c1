// Medium: merging a run of a differencing chain into one of its ends (forward into a descendant,
// backward into an ancestor), the merge task's handler with the tree surgery that follows, and
// rewriting the parent UUID stored in child images. A client's merge writes its record first: a
// server that ends during it leaves registries naming images the merge deleted, and the next
// start finishes the merge from the record (server/medium/merge-finish.h).
#include "medium-task.h"

#include <server/machine/machine.h>
#include <server/medium/merge-finish.h>
#include <server/root/operation-record.h>

#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>

namespace {

/** The library's open flags for a medium of a merge: read-only where the merge does not write. */
unsigned mergeOpenFlags(MediumState enmState, MediumType enmType)
{
    unsigned fOpen = enmState == MediumState_LockedRead || enmState == MediumState_Deleting ? VD_OPEN_FLAGS_READONLY
                                                                                            : VD_OPEN_FLAGS_NORMAL;
    if (enmType == MediumType_Shareable)
        fOpen |= VD_OPEN_FLAGS_SHAREABLE;
    return fOpen;
}

/**
 * The progress of a client's merge: the library's last report before the images change (100)
 * is the point from which a cancel is refused, so that a merge that goes on never ends as
 * cancelled and a cancel taken leaves every image as it was.
 */
int reportMergeProgress(void *pvUser, unsigned uPercent) noexcept
{
    int const vrc = Medium::Task::reportProgress(pvUser, uPercent);
    auto *pProgress = static_cast<Progress *>(pvUser);
    if (RT_SUCCESS(vrc) && uPercent >= 100 && pProgress && !pProgress->markNoReturn())
        return VERR_CANCELLED;
    return vrc;
}

/**
 * The record of a client's merge of pSource into pTarget: the merge, the settings files of the
 * registries that list the images, and the images the merge deletes (the run from the source
 * to the target's neighbour). The caller holds a caller of both.
 */
void describeMerge(OperationRecord &rRecord, Quillstone *pRoot, Medium *pSource, Medium *pTarget, bool fMergeForward,
                   Medium *pParentForTarget)
{
    Quillstone::GuidList llRegistries;
    pSource->collectRegistryIds(llRegistries);
    pTarget->collectRegistryIds(llRegistries);
    bool fInRegistry = false;
    for (const com::Guid &id : llRegistries)
    {
        ComObjPtr<Machine> pMachine;
        if (id == pRoot->getGlobalRegistryId())
            rRecord.add("registry", pRoot->settingsFilePath());
        else if (SUCCEEDED(pRoot->findMachine(id, false /*fPermitInaccessible*/, false /*aSetError*/, &pMachine)))
            rRecord.add("registry", pMachine->getSettingsFileFull());
        else
            continue;
        fInRegistry = true;
    }
    util::AutoReadLock treeLock(pRoot->getMediaTreeLockHandle());
    rRecord.add("merge", mergefinish::entry(pSource->getId(), pTarget->getId(), fMergeForward,
                                            pParentForTarget ? pParentForTarget->getId() : com::Guid()));
    // Images no settings file names are no start's to delete: without a registry the start cannot
    // tell a merged image from one still needed.
    if (!fInRegistry)
        return;
    if (fMergeForward)
        for (Medium *p = pTarget->getParent(); p; p = p->getParent())
        {
            rRecord.addFileAndPlace(p->getLocationFull());
            if (p == pSource)
                break;
        }
    else
        for (Medium *p = pSource; p && p != pTarget; p = p->getParent())
            rRecord.addFileAndPlace(p->getLocationFull());
}

} // namespace

HRESULT Medium::MergeTo(IMedium *aTarget, IProgress **aProgress)
{
    HRESULT hrc = argumentNotNullCheck(aTarget, "aTarget");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    if (aTarget == static_cast<IMedium *>(this))
    {
        reportAssertion("aTarget != this", __FILE__, __LINE__, "Medium::MergeTo");
        return E_INVALIDARG;
    }
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Only this server's own media can be targets: another process's object is not one of ours.
    ComObjPtr<Medium> pTarget = dynamic_cast<Medium *>(aTarget);
    if (pTarget.isNull())
        return argumentConditionCheck(false, "aTarget", "a medium of this server");

    bool fMergeForward = false;
    ComObjPtr<Medium> pParentForTarget;
    MediaList llChildrenToReparent;
    MediumLockList *pMediumLockList = nullptr;
    hrc = prepareMerge(pTarget, nullptr, nullptr, true, fMergeForward, pParentForTarget, llChildrenToReparent,
                       pMediumLockList);
    if (FAILED(hrc))
        return hrc;
    // Before the first change: without the record the merge does not begin.
    auto const pRecord = std::make_shared<OperationRecord>(m->pRoot->homeFolder(), "medium-merge");
    describeMerge(*pRecord, m->pRoot, this, pTarget, fMergeForward, pParentForTarget);
    int const vrc = pRecord->write();
    if (RT_FAILURE(vrc))
    {
        hrc = setError(QUIL_E_FILE_ERROR, "Could not write the record of the merge of the medium '%s' (%Rrc)",
                       getLocationFull().c_str(), vrc);
        ErrorPreserveScope errorScope;
        cancelMerge(llChildrenToReparent, pMediumLockList);
        return hrc;
    }
    ComObjPtr<Progress> pProgress;
    hrc = runMerge(pTarget, fMergeForward, pParentForTarget, llChildrenToReparent, pMediumLockList, &pProgress, false,
                   nullptr, pRecord);
    if (FAILED(hrc))
    {
        ErrorPreserveScope errorScope;
        cancelMerge(llChildrenToReparent, pMediumLockList);
        return hrc;
    }
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::prepareMerge(const ComObjPtr<Medium> &pTarget, const com::Guid *aMachineId,
                             const com::Guid *aSnapshotId, bool fLockMedia, bool &fMergeForward,
                             ComObjPtr<Medium> &pParentForTarget, MediaList &aChildrenToReparent,
                             MediumLockList *&aMediumLockList)
{
    if (pTarget.isNull() || pTarget == this)
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller targetCaller(pTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();
    fMergeForward = false;
    pParentForTarget.setNull();
    aChildrenToReparent.clear();
    aMediumLockList = nullptr;

    // What this call changed, undone when it fails: deletion marks (plain or of locked media)
    // and the children's write locks.
    std::vector<std::pair<ComObjPtr<Medium>, bool>> llMarked;
    MediaList llChildrenLocked;
    auto pList = std::make_unique<MediumLockList>();

    util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
    HRESULT hrc = [&]() -> HRESULT {
        // Direction: the target among this medium's ancestors is backward, the other way forward.
        bool fBackward = false;
        for (Medium *p = m->pParent; p; p = p->m->pParent)
            if (p == pTarget)
                fBackward = true;
        if (!fBackward)
        {
            for (Medium *p = pTarget->m->pParent; p; p = p->m->pParent)
                if (p == this)
                    fMergeForward = true;
            if (!fMergeForward)
                return setError(QUIL_E_INVALID_OBJECT_STATE, "Media '%s' and '%s' are unrelated",
                                m->strLocationFull.c_str(), pTarget->m->strLocationFull.c_str());
        }

        HRESULT hrc2 = fMergeForward ? pTarget->createMediumLockList(true, true, nullptr, *pList)
                                     : createMediumLockList(true, false, nullptr, *pList);
        if (FAILED(hrc2))
            return hrc2;

        if (fLockMedia)
        {
            util::AutoReadLock alock(this);
            if (m->state != MediumState_Created)
                return reportStateError();
            util::AutoReadLock targetLock(pTarget);
            if (pTarget->m->state != MediumState_Created)
                return pTarget->reportStateError();
        }

        auto checkMergeEnd = [](Medium *pEnd, HRESULT hrcChildren) -> HRESULT {
            util::AutoReadLock alock(pEnd);
            if (pEnd->m->llChildren.size() > 1)
                return pEnd->setError(hrcChildren,
                                      "Medium '%s' involved in the merge operation has more than one child medium (%d)",
                                      pEnd->m->strLocationFull.c_str(), static_cast<int>(pEnd->m->llChildren.size()));
            if (pEnd->m->type == MediumType_Immutable)
                return pEnd->setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is immutable",
                                      pEnd->m->strLocationFull.c_str());
            if (pEnd->m->type == MediumType_MultiAttach)
                return pEnd->setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is multi-attach",
                                      pEnd->m->strLocationFull.c_str());
            return S_OK;
        };
        if (fMergeForward)
        {
            {
                util::AutoReadLock alock(this);
                if (m->llChildren.size() > 1)
                    return setError(QUIL_E_INVALID_OBJECT_STATE,
                                    "Medium '%s' involved in the merge operation has more than one child medium (%d)",
                                    m->strLocationFull.c_str(), static_cast<int>(m->llChildren.size()));
                if (!m->backRefs.empty())
                {
                    // Only the machine (and snapshot) that asks for the merge may use the source.
                    bool fAllowed = aMachineId && aMachineId->isNotEmpty() && m->backRefs.size() == 1
                                 && m->backRefs.front().machineId == *aMachineId;
                    if (fAllowed && !(aSnapshotId && aSnapshotId->isEmpty()))
                    {
                        com::Guid const idPassed = aSnapshotId ? *aSnapshotId : com::Guid();
                        fAllowed = getFirstUserSnapshotId() == idPassed;
                    }
                    if (!fAllowed)
                        return setError(QUIL_E_OBJECT_IN_USE, "Medium '%s' is attached to %d virtual machines",
                                        m->strLocationFull.c_str(), static_cast<int>(m->backRefs.size()));
                }
            }
            hrc2 = checkMergeEnd(this, QUIL_E_INVALID_OBJECT_STATE);
        }
        else
            hrc2 = checkMergeEnd(pTarget, QUIL_E_OBJECT_IN_USE);
        if (FAILED(hrc2))
            return hrc2;

        // The media strictly between the two ends.
        Medium *const pYounger = fMergeForward ? static_cast<Medium *>(pTarget) : this;
        Medium *const pOlder = fMergeForward ? this : static_cast<Medium *>(pTarget);
        MediaList llIntermediates;
        for (Medium *p = pYounger->m->pParent; p && p != pOlder; p = p->m->pParent)
        {
            util::AutoReadLock alock(p);
            if (p->m->llChildren.size() > 1)
                return p->setError(QUIL_E_OBJECT_IN_USE,
                                   "Medium '%s' involved in the merge operation has more than one child medium (%d)",
                                   p->m->strLocationFull.c_str(), static_cast<int>(p->m->llChildren.size()));
            if (!p->m->backRefs.empty())
                return p->setError(QUIL_E_OBJECT_IN_USE, "Medium '%s' is attached to %d virtual machines",
                                   p->m->strLocationFull.c_str(), static_cast<int>(p->m->backRefs.size()));
            llIntermediates.emplace_back(p);
        }

        {
            util::AutoWriteLock alock(this);
            if (m->state == MediumState_Created)
            {
                hrc2 = markForDeletion();
                if (FAILED(hrc2))
                    return hrc2;
                llMarked.emplace_back(this, false);
            }
            else if (fLockMedia)
                return reportStateError();
            else if ((m->state == MediumState_LockedRead || m->state == MediumState_LockedWrite)
                     && m->preLockState == MediumState_Created)
            {
                hrc2 = markLockedForDeletion();
                if (FAILED(hrc2))
                    return hrc2;
                llMarked.emplace_back(this, true);
            }
            else if (!((m->state == MediumState_LockedRead || m->state == MediumState_LockedWrite)
                       && m->preLockState == MediumState_Deleting))
                return reportStateError();
        }

        if (fMergeForward)
            pParentForTarget = m->pParent;
        else
        {
            MediaList const llChildren = m->llChildren;
            for (const ComObjPtr<Medium> &pChild : llChildren)
            {
                if (fLockMedia)
                {
                    hrc2 = pChild->LockWrite(nullptr);
                    if (FAILED(hrc2))
                        return hrc2;
                    llChildrenLocked.push_back(pChild);
                }
                aChildrenToReparent.push_back(pChild);
            }
        }

        for (const ComObjPtr<Medium> &p : llIntermediates)
        {
            util::AutoWriteLock alock(p);
            if (p->m->state != MediumState_Created)
                return p->reportStateError();
            hrc2 = p->markForDeletion();
            if (FAILED(hrc2))
                return hrc2;
            llMarked.emplace_back(p, false);
        }

        // Backward, the target is written: its entry (the only one before the source's) locks
        // for writing.
        if (!fMergeForward)
            for (auto it = pList->GetBegin(); it != pList->GetEnd() && std::next(it) != pList->GetEnd(); ++it)
                if (it->GetMedium() == pTarget)
                {
                    hrc2 = it->UpdateLock(true);
                    if (FAILED(hrc2))
                        return hrc2;
                }

        if (fLockMedia)
        {
            hrc2 = pList->Lock();
            if (FAILED(hrc2))
                return setError(hrc2, "Failed to lock media when merging to '%s'",
                                pTarget->m->strLocationFull.c_str());
        }
        return S_OK;
    }();

    if (FAILED(hrc))
    {
        // A refused plan leaves every medium as it found it.
        ErrorPreserveScope errorScope;
        pList.reset();
        for (auto &[pMedium, fLocked] : llMarked)
        {
            util::AutoWriteLock alock(pMedium);
            if (fLocked)
                pMedium->unmarkLockedForDeletion();
            else
                pMedium->unmarkForDeletion();
        }
        for (const ComObjPtr<Medium> &pChild : llChildrenLocked)
            pChild->UnlockWrite(nullptr);
        aChildrenToReparent.clear();
        pParentForTarget.setNull();
        return hrc;
    }
    aMediumLockList = pList.release();
    return S_OK;
}

HRESULT Medium::runMerge(const ComObjPtr<Medium> &pTarget, bool fMergeForward,
                         const ComObjPtr<Medium> &pParentForTarget, MediaList &aChildrenToReparent,
                         MediumLockList *aMediumLockList, ComObjPtr<Progress> *aProgress, bool aWait,
                         Quillstone::GuidList *pllRegistriesThatNeedSaving, std::shared_ptr<OperationRecord> pRecord)
{
    if (pTarget.isNull() || pTarget == this || !aMediumLockList || (!aProgress && !aWait))
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller targetCaller(pTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();

    ComObjPtr<Progress> pProgress;
    if (aProgress && !aProgress->isNull())
        pProgress = *aProgress;
    else
    {
        com::Utf8Str strSource, strTarget;
        {
            util::AutoReadLock alock(this);
            strSource = getName();
        }
        {
            util::AutoReadLock alock(pTarget);
            strTarget = pTarget->getName();
        }
        HRESULT const hrc = newMediumTaskProgress(
            pProgress, m->pRoot, static_cast<IMedium *>(this),
            com::Utf8StrFmt("Merging medium '%s' to '%s'", strSource.c_str(), strTarget.c_str()), true);
        if (FAILED(hrc))
            return hrc;
    }

    // The caller keeps the list until a started task takes it over (in its handler): a task
    // that cannot be built or started leaves the plan whole for the caller to cancel.
    HRESULT hrc;
    auto *pTask = newMediumTask<MergeTask>(hrc, this, pTarget, fMergeForward, pParentForTarget, aChildrenToReparent,
                                           pProgress, aMediumLockList, true);
    if (!pTask)
        return hrc;
    pTask->mpRecord = std::move(pRecord);
    hrc = aWait ? runTaskNow(pTask, pllRegistriesThatNeedSaving) : startTask(pTask);
    if (SUCCEEDED(hrc) && aProgress)
        *aProgress = pProgress;
    return hrc;
}

void Medium::cancelMerge(MediaList &aChildrenToReparent, MediumLockList *aMediumLockList)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || !aMediumLockList)
        return;
    ErrorPreserveScope errorScope;
    for (auto it = aMediumLockList->GetBegin(); it != aMediumLockList->GetEnd(); ++it)
    {
        const ComObjPtr<Medium> &pMedium = it->GetMedium();
        util::AutoWriteLock alock(pMedium);
        if (pMedium->m->state == MediumState_Deleting)
            pMedium->unmarkForDeletion();
    }
    delete aMediumLockList;
    // A child whose parent UUID the merge rewrote was unlocked then already.
    for (const ComObjPtr<Medium> &pChild : aChildrenToReparent)
    {
        util::AutoWriteLock alock(pChild);
        if (pChild->m->state == MediumState_LockedWrite)
            pChild->UnlockWrite(nullptr);
    }
}

HRESULT Medium::taskMergeHandler(MergeTask &task)
{
    static const char s_szFunction[] = "Medium::taskMergeHandler";
    const ComObjPtr<Medium> &pTarget = task.mTarget;
    Quillstone *const pRoot = m->pRoot; // this medium may be uninitialised before the saving
    MediumLockList *const pList = task.mpMediumLockList.get();
    if (task.isAsync())
        task.mpMediumLockList.setKeep(false);

    HRESULT hrc = S_OK;
    com::Utf8Str strSource, strTarget;
    {
        util::AutoReadLock alock(this);
        strSource = m->strLocationFull;
    }
    {
        util::AutoReadLock alock(pTarget);
        strTarget = pTarget->m->strLocationFull;
    }
    MediaList llChildrenLocked = task.mChildrenToReparent;
    {
        MediumTaskDisk disk;
        int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        unsigned uSourceIdx = ~0U, uTargetIdx = ~0U, uIdx = 0;
        for (auto it = pList->GetBegin(); SUCCEEDED(hrc) && RT_SUCCESS(vrc) && it != pList->GetEnd(); ++it, ++uIdx)
        {
            Medium *pMedium = it->GetMedium();
            util::AutoReadLock alock(pMedium);
            if (pMedium == this)
                uSourceIdx = uIdx;
            else if (pMedium == pTarget)
                uTargetIdx = uIdx;
            vrc = VDOpen(disk.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                         mergeOpenFlags(pMedium->m->state, pMedium->m->type), pMedium->m->vdImageIfaces);
        }
        if (SUCCEEDED(hrc) && RT_SUCCESS(vrc))
        {
            if (uSourceIdx == ~0U || uTargetIdx == ~0U)
                hrc = reportAssertion("uSourceIdx != ~0U && uTargetIdx != ~0U", __FILE__, __LINE__, s_szFunction);
            else
            {
                // A client's merge refuses a cancel once its data is merged (reportMergeProgress);
                // the server's own merges report to their callers' progress as before.
                VDINTERFACEPROGRESS progressCalls{sizeof(VDINTERFACEPROGRESS), VDINTERFACETYPE_PROGRESS,
                                                  reportMergeProgress};
                VDINTERFACE progressIf{};
                PVDINTERFACE pOperationIfs = task.mVDOperationIfaces;
                if (task.isAsync() && task.mProgress)
                {
                    pOperationIfs = nullptr;
                    vrc = VDInterfaceAdd(&progressIf, "Medium::merge progress", VDINTERFACETYPE_PROGRESS, &progressCalls,
                                         static_cast<Progress *>(task.mProgress), &pOperationIfs);
                }
                if (RT_SUCCESS(vrc))
                    vrc = VDMerge(disk.pDisk, uSourceIdx, uTargetIdx, pOperationIfs);
            }
        }
        // Backward, the children of the source now lie on the target: their files say so.
        if (SUCCEEDED(hrc) && RT_SUCCESS(vrc) && !task.mfMergeForward)
        {
            com::Guid idTarget;
            {
                util::AutoReadLock alock(pTarget);
                idTarget = pTarget->m->id;
            }
            for (auto it = llChildrenLocked.begin(); RT_SUCCESS(vrc) && it != llChildrenLocked.end();)
            {
                Medium *pChild = *it;
                vrc = VDOpen(disk.pDisk, pChild->m->strFormat.c_str(), pChild->m->strLocationFull.c_str(),
                             VD_OPEN_FLAGS_INFO, pChild->m->vdImageIfaces);
                if (RT_SUCCESS(vrc))
                    vrc = VDSetParentUuid(disk.pDisk, VD_LAST_IMAGE, &idTarget.raw());
                if (RT_SUCCESS(vrc))
                    vrc = VDClose(disk.pDisk, false);
                if (RT_FAILURE(vrc))
                    break;
                pChild->UnlockWrite(nullptr);
                it = llChildrenLocked.erase(it);
            }
        }
        if (SUCCEEDED(hrc) && RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not merge the medium '%s' to '%s'%s", strSource.c_str(),
                           strTarget.c_str(), formatLibraryError(vrc).c_str());
    }

    if (SUCCEEDED(hrc))
    {
        util::AutoWriteLock treeLock(pRoot->getMediaTreeLockHandle());
        if (task.mfMergeForward)
        {
            // The target takes the source's place in the tree; its registration follows it
            // (a base is listed among the root's hard disks).
            pRoot->unregisterHardDisk(pTarget, nullptr);
            pTarget->detachFromParent();
            pTarget->m->pParent = task.mParentForTarget;
            if (task.mParentForTarget)
            {
                task.mParentForTarget->m->llChildren.push_back(pTarget);
                detachFromParent();
            }
            pRoot->registerHardDisk(pTarget, nullptr);
        }
        else
        {
            {
                util::AutoWriteLock targetLock(pTarget);
                if (!pTarget->m->llChildren.empty())
                    pTarget->m->llChildren.front()->detachFromParent();
            }
            if (!task.mChildrenToReparent.empty())
            {
                util::AutoWriteLock alock(this);
                for (const ComObjPtr<Medium> &pChild : task.mChildrenToReparent)
                {
                    util::AutoWriteLock childLock(pChild);
                    pChild->detachFromParent();
                    pChild->setParent(pTarget);
                }
            }
        }

        // The merged media leave the registry and the tree (no links stay to hold them), then go.
        MediaList llUninit;
        for (auto it = pList->GetBegin(); it != pList->GetEnd();)
        {
            ComObjPtr<Medium> const pMedium = it->GetMedium();
            MediumState enmState;
            {
                util::AutoReadLock alock(pMedium);
                enmState = pMedium->m->state;
            }
            if (pMedium == pTarget || enmState == MediumState_LockedRead)
            {
                ++it;
                continue;
            }
            pRoot->unregisterHardDisk(pMedium, nullptr);
            if (pMedium->m->pParent)
                pMedium->detachFromParent();
            if (pMedium == this)
                task.mMediumCaller.release();
            pList->RemoveAt(it);
            if (pMedium != this || task.isAsync())
                llUninit.push_back(pMedium);
        }
        treeLock.release();
        for (const ComObjPtr<Medium> &pMedium : llUninit)
            pMedium->uninit();
    }

    if (task.isAsync())
    {
        Quillstone::GuidList llRegistries;
        if (SUCCEEDED(hrc))
        {
            pTarget->collectRegistryIds(llRegistries);
            // A failure (or a warning after plain success) becomes the result, earlier errors
            // staying chained with it.
            HRESULT const hrcSave = pRoot->saveRegistries(llRegistries);
            if (FAILED(hrcSave) || (hrc == S_OK && hrcSave != S_OK))
                hrc = hrcSave;
        }
        else
        {
            ErrorPreserveScope errorScope;
            // cancelMerge frees the list: the task must not free it again.
            task.mpMediumLockList.setKeep(true);
            cancelMerge(llChildrenLocked, pList);
        }
    }
    else if (SUCCEEDED(hrc) && task.mpllRegistriesThatNeedSaving)
        pTarget->collectRegistryIds(*task.mpllRegistriesThatNeedSaving);
    return hrc;
}

HRESULT Medium::fixParentUuidOfChildren(MediaList &aChildrenToReparent)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The chain from the base to this medium, read-only beneath the children. It is only walked:
    // the children's holders keep it locked.
    MediumLockList list;
    HRESULT hrc = createMediumLockList(true, false, nullptr, list);
    if (FAILED(hrc))
        return hrc;
    com::Guid id;
    com::Utf8Str strLocation;
    {
        util::AutoReadLock alock(this);
        id = m->id;
        strLocation = m->strLocationFull;
    }
    MediumTaskDisk disk;
    int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
    if (RT_FAILURE(vrc))
        return reportAssertion(nullptr, __FILE__, __LINE__, "Medium::fixParentUuidOfChildren",
                               com::Utf8StrFmt("%Rrc", vrc).c_str());
    for (auto it = list.GetBegin(); RT_SUCCESS(vrc) && it != list.GetEnd(); ++it)
    {
        Medium *pMedium = it->GetMedium();
        util::AutoReadLock alock(pMedium);
        vrc = VDOpen(disk.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                     VD_OPEN_FLAGS_READONLY, pMedium->m->vdImageIfaces);
    }
    for (auto it = aChildrenToReparent.begin(); RT_SUCCESS(vrc) && it != aChildrenToReparent.end(); ++it)
    {
        Medium *pChild = *it;
        vrc = VDOpen(disk.pDisk, pChild->m->strFormat.c_str(), pChild->m->strLocationFull.c_str(), VD_OPEN_FLAGS_INFO,
                     pChild->m->vdImageIfaces);
        if (RT_SUCCESS(vrc))
            vrc = VDSetParentUuid(disk.pDisk, VD_LAST_IMAGE, &id.raw());
        if (RT_SUCCESS(vrc))
            vrc = VDClose(disk.pDisk, false);
        if (RT_SUCCESS(vrc))
            pChild->UnlockWrite(nullptr);
    }
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not update medium UUID references to parent '%s' (%s)", strLocation.c_str(),
                        formatLibraryError(vrc).c_str());
    return S_OK;
}
