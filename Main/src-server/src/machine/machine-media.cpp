// Machine: the media side of its attachments. Which registry an attached medium joins, how the
// back references of media follow a commit or a discard of the attachment list, and the
// deletion of the differencing images the machine made for itself when a change is discarded.
#include "machine-data.h"

#include "machine-session.h"

#include <server/medium/medium-lock-list-map.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <algorithm>

void Machine::addMediumToRegistry(Medium *aMedium, std::list<com::Guid> &llRegistries, com::Guid *puuid)
{
    com::Guid const uuid = mData->pMachineConfigFile && mData->pMachineConfigFile->supportsMachineMediaRegistry()
                               ? mData->mUuid
                               : mParent->getGlobalRegistryId();
    AutoCaller mediumCaller(aMedium);
    if (FAILED(mediumCaller.rc()))
        return;
    util::AutoWriteLock mlock(aMedium);
    // A disk that the global registry only kept because no machine had it moves here.
    bool const fLeftGlobal = aMedium->leaveGlobalRegistryFor(uuid);
    if (aMedium->addRegistry(uuid, fLeftGlobal /*fRecurse*/))
        Quillstone::addGuidToListUniquely(llRegistries, uuid);
    if (fLeftGlobal)
        Quillstone::addGuidToListUniquely(llRegistries, mParent->getGlobalRegistryId());
    if (puuid)
        *puuid = uuid;
}

void Machine::dropUncommittedAttachment(MediumAttachment *aAttachment)
{
    ComObjPtr<MediumAttachment> const pHeld(aAttachment); // the lock map's key may be its last reference
    mSession->mLockedMedia.Remove(pHeld); // unlocks its list
    if (ComObjPtr<Medium> const pMedium = serverMedium(pHeld->getMedium());
        pMedium && pHeld->getType() == DeviceType_HardDisk)
        pMedium->removeBackReference(mData->mUuid);
    pHeld->uninit();
}

void Machine::commitMedia(bool fOnline)
{
    if (!mMediaData.isBackedUp())
        return;
    std::list<ComObjPtr<MediumAttachment>> llOld = mMediaData.backedUpData()->mAttachments;
    MediumLockListMap *pLocked = fOnline ? &mSession->mLockedMedia : nullptr;
    // The locks a running VM holds on a disk end with its committed detach (a settings save of
    // the session, an online snapshot's), not only with the VM: the disk is free at once.
    MediumLockListMap *const pSessionLocks = isSessionMachine() && mSession ? &mSession->mLockedMedia : nullptr;
    bool fUnlocked = false;

    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        pAtt->commit();
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (pAtt->isImplicit())
        {
            pAtt->setImplicit(false);
            // The running VM now writes the new image; its parent is only read.
            if (pLocked && pMedium && pAtt->getType() == DeviceType_HardDisk)
            {
                ComObjPtr<Medium> const pParent = pMedium->getParent();
                MediumLockList *pList = nullptr;
                // An online snapshot's image is in the list already (written, its parent read): a
                // second entry for it would fail the relock and leave the running VM's media unlocked.
                if (pParent && SUCCEEDED(pLocked->Get(pAtt, pList))
                    && std::none_of(pList->GetBegin(), pList->GetEnd(),
                                    [&](const MediumLock &rLock) { return rLock.GetMedium() == pMedium; }))
                {
                    util::AutoWriteLock parentLock(pParent);
                    if (!fUnlocked)
                    {
                        pLocked->Unlock();
                        fUnlocked = true;
                    }
                    pList->Update(pParent, false /*aLockWrite*/);
                    pList->Append(pMedium, true /*aLockWrite*/);
                }
            }
        }
        else if (pMedium)
        {
            // The medium stays attached: it keeps its back reference.
            auto const it = std::find_if(llOld.begin(), llOld.end(), [&](const ComObjPtr<MediumAttachment> &p) {
                return static_cast<IMedium *>(p->getMedium()) == static_cast<IMedium *>(pAtt->getMedium());
            });
            if (it != llOld.end())
                llOld.erase(it);
        }
    }

    // Hard disks that were detached leave the machine now; removable media did so at once.
    for (const ComObjPtr<MediumAttachment> &pOld : llOld)
    {
        if (pOld->getType() != DeviceType_HardDisk)
            continue;
        if (ComObjPtr<Medium> const pMedium = serverMedium(pOld->getMedium()))
        {
            pMedium->removeBackReference(mData->mUuid);
            if (pSessionLocks)
                pSessionLocks->Remove(pOld); // unlocks its list; none for a machine that does not run
        }
    }
    // A disk hot-plugged since the backup and hot-unplugged again (its attach never saved) is in
    // neither list: its lock, its user and the attachment end with this commit as well.
    if (pSessionLocks)
        for (const ComObjPtr<MediumAttachment> &pKey : pSessionLocks->Keys())
        {
            const auto &llNow = mMediaData->mAttachments;
            const auto &llBefore = mMediaData.backedUpData()->mAttachments;
            if (std::find(llNow.begin(), llNow.end(), pKey) != llNow.end()
                || std::find(llBefore.begin(), llBefore.end(), pKey) != llBefore.end())
                continue;
            dropUncommittedAttachment(pKey);
        }
    if (fUnlocked)
        pLocked->Lock();

    // Attachments that were removed go with the backup.
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData.backedUpData()->mAttachments)
        if (std::find(mMediaData->mAttachments.begin(), mMediaData->mAttachments.end(), pAtt)
            == mMediaData->mAttachments.end())
            pAtt->uninit();
    if (isSessionMachine())
        mMediaData.commitCopy();
    else
        mMediaData.commit();
}

void Machine::rollbackMedia(std::list<com::Guid> *pllRegistriesThatNeedSaving)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    rollbackMediaNoCaller(pllRegistriesThatNeedSaving);
}

void Machine::rollbackMediaNoCaller(std::list<com::Guid> *pllRegistriesThatNeedSaving)
{
    util::AutoWriteLock alock(this);
    if (!mMediaData.isBackedUp())
        return;
    // A removable medium follows its drive back; hard disks are settled by deleteImplicitDiffs.
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        bool const fRemovable = pAtt->getType() != DeviceType_HardDisk;
        if (fRemovable)
            if (ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium()))
                pMedium->removeBackReference(mData->mUuid);
        pAtt->rollback();
        if (fRemovable)
            if (ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium()))
                pMedium->addBackReference(mData->mUuid);
    }
    deleteImplicitDiffsNoCaller(pllRegistriesThatNeedSaving);
}

HRESULT Machine::deleteImplicitDiffs(std::list<com::Guid> *pllRegistriesThatNeedSaving)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return deleteImplicitDiffsNoCaller(pllRegistriesThatNeedSaving);
}

HRESULT Machine::deleteImplicitDiffsNoCaller(std::list<com::Guid> *pllRegistriesThatNeedSaving)
{
    util::AutoWriteLock alock(this);
    if (!mMediaData.isBackedUp())
        return E_FAIL;

    const std::list<ComObjPtr<MediumAttachment>> &llOld = mMediaData.backedUpData()->mAttachments;
    std::list<ComObjPtr<MediumAttachment>> llImplicit;
    // The attachments whose running VM's lock lists go back to them from implicit ones.
    std::list<ComObjPtr<MediumAttachment>> llRelisted;
    MediumLockListMap *const pLocked = mSession ? &mSession->mLockedMedia : nullptr;
    bool fUnlocked = false;
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (!pMedium)
            continue;
        if (pAtt->isImplicit())
        {
            pMedium->removeBackReference(mData->mUuid);
            llImplicit.push_back(pAtt);
            // An online snapshot's image: the running VM's list lets go of it (a locked image
            // cannot be deleted) and returns to the attachment it replaced.
            MediumLockList *pList = nullptr;
            if (pLocked && SUCCEEDED(pLocked->Get(pAtt, pList)))
            {
                if (!fUnlocked)
                    pLocked->Unlock();
                fUnlocked = true;
                removeImageFromLockList(*pList, pMedium);
                ComObjPtr<MediumAttachment> const pOld =
                    findAttachment(llOld, pAtt->getControllerName(), pAtt->getPort(), pAtt->getDevice());
                if (pOld && SUCCEEDED(pLocked->ReplaceKey(pAtt, pOld)))
                    llRelisted.push_back(pOld);
                else
                    pLocked->Remove(pAtt);
            }
        }
        else if (!listHoldsMedium(llOld, pMedium))
            pMedium->removeBackReference(mData->mUuid);
    }

    if (fUnlocked)
        pLocked->Lock();

    // Attachments made since the backup go with it.
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        if (std::find(llOld.begin(), llOld.end(), pAtt) == llOld.end()
            && std::find(llImplicit.begin(), llImplicit.end(), pAtt) == llImplicit.end())
            pAtt->uninit();
    mMediaData.rollback();
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        pAtt->rollback();

    HRESULT hrcMulti = S_OK;
    if (!llImplicit.empty())
    {
        ErrorPreserveScope eps;
        MachineState const enmOldState = mData->mMachineState;
        bool const fLongState = enmOldState == MachineState_Saving || enmOldState == MachineState_LiveSnapshotting
                                || enmOldState == MachineState_RestoringSnapshot
                                || enmOldState == MachineState_DeletingSnapshot
                                || enmOldState == MachineState_DeletingSnapshotOnline
                                || enmOldState == MachineState_DeletingSnapshotPaused;
        if (!fLongState)
            setMachineState(MachineState_SettingUp);
        alock.leave();
        for (const ComObjPtr<MediumAttachment> &pAtt : llImplicit)
        {
            ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
            HRESULT const hrc = pMedium->deleteStorage(nullptr, true /*aWait*/, pllRegistriesThatNeedSaving);
            if (FAILED(hrc) ? SUCCEEDED(hrcMulti) : hrcMulti == S_OK)
                hrcMulti = hrc;
        }
        alock.enter();
        if (mData->mMachineState == MachineState_SettingUp)
            setMachineState(enmOldState);
        // With the images gone, the running VM writes its disks again.
        for (const ComObjPtr<MediumAttachment> &pOld : llRelisted)
        {
            MediumLockList *pList = nullptr;
            if (SUCCEEDED(pLocked->Get(pOld, pList)))
                pList->Update(serverMedium(pOld->getMedium()), true /*aLockWrite*/);
        }
        for (const ComObjPtr<MediumAttachment> &pAtt : llImplicit)
            pAtt->uninit();
    }
    return hrcMulti;
}
