// Planning how one hard disk of a snapshot being deleted leaves its chain, and undoing a plan
// that is not carried out. The image the snapshot froze merges forward into its only child, or,
// as a base image, takes its only child's data; without a child it is deleted or, as a base
// image, kept. When a running VM holds the images, the merge's locks are taken over by the VM's
// own lock list of the drive, and its console merges them.
#include <server/session/session-machine.h>

#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include "snapshot-disk-merge.h"

#include <glue/auto-lock.h>
#include <glue/error-info.h>

#include <memory>
#include <vector>

namespace {

/** Each entry's mode: true for a write lock. */
std::vector<bool> lockModesOf(MediumLockList &rList)
{
    std::vector<bool> afWrite;
    for (auto it = rList.GetBegin(); it != rList.GetEnd(); ++it)
        afWrite.push_back(it->GetLockRequest());
    return afWrite;
}

/** What a running VM's chain holds between merges: its images read, the one it writes last. */
std::vector<bool> runningChainModes(MediumLockList &rList)
{
    std::vector<bool> afWrite(rList.GetSize(), false);
    if (!afWrite.empty())
        afWrite.back() = true;
    return afWrite;
}

/**
 * Puts a running VM's lock list back in the given modes after a live merge that does not
 * happen: no medium of it stays marked for deletion, now or for when its lock goes.
 */
void restoreRunningLocks(MediumLockList &rList, const std::vector<bool> &afWrite)
{
    // Media without a mark refuse to lose one: not the caller's error.
    com::ErrorInfoKeeper eik;
    size_t i = 0;
    for (auto it = rList.GetBegin(); it != rList.GetEnd(); ++it, ++i)
    {
        const ComObjPtr<Medium> &pMedium = it->GetMedium();
        {
            util::AutoWriteLock alock(pMedium);
            if (pMedium->getState() == MediumState_Deleting)
                pMedium->unmarkForDeletion();
            else
                pMedium->unmarkLockedForDeletion();
        }
        it->UpdateLock(i < afWrite.size() && afWrite[i]);
    }
}

/**
 * Undoes a live merge's preparation that could not take over the running VM's locks: the
 * children this plan locked, the source's marks (also when another list holds it) and the
 * running list's modes as they were.
 */
void abandonLiveMerge(SnapshotDiskMergePlan &aPlan, std::unique_ptr<MediumLockList> pNewList,
                      MediumLockList &rRunning, const std::vector<bool> &afRunningModes,
                      const Medium::MediaList &llOwnLocked)
{
    com::ErrorInfoKeeper eik;
    for (const ComObjPtr<Medium> &pChild : llOwnLocked)
        pChild->UnlockWrite(nullptr);
    Medium::MediaList llNoneLocked; // the preparation locked no child
    aPlan.pSource->cancelMerge(llNoneLocked, pNewList.release());
    {
        util::AutoWriteLock alock(aPlan.pSource);
        MediumState const enmState = aPlan.pSource->getState();
        if (enmState == MediumState_LockedRead || enmState == MediumState_LockedWrite)
            aPlan.pSource->unmarkLockedForDeletion();
    }
    restoreRunningLocks(rRunning, afRunningModes);
    aPlan.llChildrenToReparent.clear();
    aPlan.pParentForTarget.setNull();
}

} // namespace

HRESULT SessionMachine::planSnapshotDiskMerge(const ComObjPtr<Medium> &aHD, const com::Guid &aMachineId,
                                              const com::Guid &aSnapshotId, bool aOnlineMergePossible,
                                              MediumLockList *aVMMALockList, SnapshotDiskMergePlan &aPlan)
{
    util::AutoWriteLock alock(aHD);
    if (!leavesChainOnSnapshotDeletion(aHD->getType()))
        return E_FAIL;
    aPlan.pHD = aHD;
    aPlan.pLockList.reset();
    aPlan.pRunningLockList = nullptr;
    aPlan.fNeedsOnlineMerge = false;

    Medium::MediaList const llChildren = aHD->getChildren();
    if (llChildren.empty())
    {
        // Nothing was written on top of it: a differencing image goes, a base image stays.
        aPlan.pSource = aPlan.pTarget = aHD;
        return aHD->getParent() ? aHD->markForDeletion() : aHD->LockWrite(nullptr);
    }
    if (llChildren.size() > 1)
        return setError(E_FAIL, "Hard disk '%s' has more than one child hard disk (%d)",
                        aHD->getLocationFull().c_str(), static_cast<int>(llChildren.size()));

    ComObjPtr<Medium> const pChild = llChildren.front();
    util::AutoWriteLock childLock(pChild);
    if (aHD->getParent())
    {
        aPlan.pSource = aHD;
        aPlan.pTarget = pChild;
    }
    else
    {
        com::Guid const idChildUser = pChild->getFirstUserMachineId();
        com::Guid const idUser = aHD->getFirstUserMachineId();
        if (idChildUser.isNotEmpty() && idUser.isNotEmpty() && idChildUser != idUser)
        {
            // Another machine's image stands on this base image: it stays as it is.
            aPlan.pSource = aPlan.pTarget = aHD;
            return aHD->LockWrite(nullptr);
        }
        aPlan.pSource = pChild;
        aPlan.pTarget = aHD;
    }

    MediumLockList *pPrepared = nullptr;
    HRESULT hrc = aPlan.pSource->prepareMerge(aPlan.pTarget, &aMachineId, &aSnapshotId,
                                              !aOnlineMergePossible /*fLockMedia*/, aPlan.fMergeForward,
                                              aPlan.pParentForTarget, aPlan.llChildrenToReparent, pPrepared);
    if (FAILED(hrc))
        return hrc;
    std::unique_ptr<MediumLockList> pNewList(pPrepared);
    if (!aOnlineMergePossible)
    {
        aPlan.pLockList = std::move(pNewList);
        return S_OK;
    }

    // A list that locks as it is holds images the VM does not use: they merge offline, their
    // children locked as an offline plan's are.
    HRESULT const hrcLock = pNewList->Lock();
    if (SUCCEEDED(hrcLock))
    {
        Medium::MediaList llOwnLocked;
        for (const ComObjPtr<Medium> &pReparented : aPlan.llChildrenToReparent)
        {
            hrc = pReparented->LockWrite(nullptr);
            if (FAILED(hrc))
            {
                com::ErrorInfoKeeper eik;
                for (const ComObjPtr<Medium> &pLocked : llOwnLocked)
                    pLocked->UnlockWrite(nullptr);
                Medium::MediaList llNoneLocked;
                aPlan.pSource->cancelMerge(llNoneLocked, pNewList.release());
                aPlan.llChildrenToReparent.clear();
                aPlan.pParentForTarget.setNull();
                return hrc;
            }
            llOwnLocked.push_back(pReparented);
        }
        aPlan.pLockList = std::move(pNewList);
        return S_OK;
    }

    // The VM holds them: its list of the drive must run, from its base, through the same media,
    // and takes each one's stronger mode.
    std::vector<bool> const afRunningModes = lockModesOf(*aVMMALockList);
    HRESULT hrcCombine = hrcLock;
    bool fCombined = true;
    auto itRunning = aVMMALockList->GetBegin();
    for (auto it = pNewList->GetBegin(); it != pNewList->GetEnd(); ++it, ++itRunning)
    {
        if (itRunning == aVMMALockList->GetEnd() || itRunning->GetMedium() != it->GetMedium())
        {
            fCombined = false;
            break;
        }
        HRESULT const hrcSwitch = itRunning->UpdateLock(itRunning->GetLockRequest() || it->GetLockRequest());
        if (FAILED(hrcSwitch))
        {
            hrcCombine = hrcSwitch;
            fCombined = false;
            break;
        }
    }
    if (!fCombined)
    {
        abandonLiveMerge(aPlan, std::move(pNewList), *aVMMALockList, afRunningModes, Medium::MediaList());
        // Another running machine on the same images (a linked clone) holds them as long as it runs.
        com::Utf8Str const strHolder = aHD->runningUserName(aMachineId);
        if (strHolder.isNotEmpty())
            return setError(hrcCombine,
                            "Failed to construct lock list for a live merge of hard disk '%s': the running machine '%s' "
                            "uses it too. Power off '%s' or save its state, then delete the snapshot again",
                            aHD->getLocationFull().c_str(), strHolder.c_str(), strHolder.c_str());
        return setError(hrcCombine, "Failed to construct lock list for a live merge of hard disk '%s'",
                        aHD->getLocationFull().c_str());
    }

    // The children move under the target: written through the VM's list where it holds them,
    // else under a lock of their own.
    Medium::MediaList llOwnLocked;
    for (const ComObjPtr<Medium> &pReparented : aPlan.llChildrenToReparent)
    {
        MediumState enmState;
        {
            util::AutoReadLock childStateLock(pReparented);
            enmState = pReparented->getState();
        }
        if (enmState != MediumState_Created && SUCCEEDED(aVMMALockList->Update(pReparented, true)))
            continue;
        hrc = pReparented->LockWrite(nullptr);
        if (FAILED(hrc))
        {
            abandonLiveMerge(aPlan, std::move(pNewList), *aVMMALockList, afRunningModes, llOwnLocked);
            return hrc;
        }
        llOwnLocked.push_back(pReparented);
    }

    hrc = aVMMALockList->Lock();
    if (FAILED(hrc))
    {
        abandonLiveMerge(aPlan, std::move(pNewList), *aVMMALockList, afRunningModes, llOwnLocked);
        return setError(hrc, "Cannot lock hard disk '%s' for a live merge", aHD->getLocationFull().c_str());
    }
    aPlan.pRunningLockList = aVMMALockList;
    aPlan.fNeedsOnlineMerge = true;
    return S_OK; // the new list goes; it holds no locks
}

void SessionMachine::cancelSnapshotDiskMerge(SnapshotDiskMergePlan &aPlan)
{
    if (!aPlan.lockList())
    {
        util::AutoMultiWriteLock2 alock(&mParent->getMediaTreeLockHandle(), aPlan.pHD->lockHandle());
        if (aPlan.pHD->getParent())
            aPlan.pHD->unmarkForDeletion();
        else
            aPlan.pHD->UnlockWrite(nullptr);
    }
    else if (aPlan.fNeedsOnlineMerge)
    {
        // The preparation's own part, with nothing of the VM's list in it; then the VM's list
        // as the VM needs it.
        aPlan.pSource->cancelMerge(aPlan.llChildrenToReparent, std::make_unique<MediumLockList>().release());
        restoreRunningLocks(*aPlan.pRunningLockList, runningChainModes(*aPlan.pRunningLockList));
    }
    else
        aPlan.pSource->cancelMerge(aPlan.llChildrenToReparent, aPlan.pLockList.release());
    if (aPlan.idMachine.isNotEmpty())
        aPlan.pSource->addBackReference(aPlan.idMachine, aPlan.idSnapshot);
}
