// Machine: differencing images it makes for itself. An attached read-only disk gets one of its
// own (or an image of it detached before the commit is reused), and the long snapshot states put
// one on top of every normal hard disk. The images stay implicit until the commit; a discard
// deletes them (src/machine-media.cpp). The machine's drives show the new images all at once: the
// lock is left while each image is made, and a reader meanwhile sees the drives as they were.
//
// Linux notes:
// - The image's location is the snapshot folder followed by '/', the separator of this host; the
//   media code names the file after the new image's UUID.
#include "machine-data.h"

#include "machine-session.h"

#include <server/medium/medium-lock-list-map.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>

#include <algorithm>

HRESULT Machine::attachIndirect(ComObjPtr<Medium> &aMedium, const com::Bstr &aName, LONG aPort, LONG aDevice,
                                util::AutoWriteLockBase &alock, util::AutoWriteLock &treeLock,
                                ComObjPtr<MediumAttachment> &aReattached, std::list<com::Guid> &llRegistries,
                                bool &fIndirect, bool &fAssociate)
{
    // A base image: an image of it that an attachment detached before the commit had is used
    // again, the youngest first; else the new image goes on the image the nearest snapshot used.
    if (!aMedium->getParent() && mMediaData.isBackedUp())
    {
        ComObjPtr<MediumAttachment> pFound;
        uint32_t uFoundLevel = 0;
        for (const ComObjPtr<MediumAttachment> &pOld : mMediaData.backedUpData()->mAttachments)
        {
            ComObjPtr<Medium> const pOldMedium = serverMedium(pOld->getMedium());
            if (!pOldMedium)
                continue;
            uint32_t uLevel = 0;
            if (pOldMedium->getBase(&uLevel) != aMedium)
                continue;
            if (listHoldsMedium(mMediaData->mAttachments, pOldMedium))
                continue;
            if (pOld->isAt(aName, aPort, aDevice))
            {
                mMediaData->mAttachments.push_back(pOld);
                aReattached = pOld;
                return S_OK;
            }
            if (!pFound || uLevel > uFoundLevel)
            {
                pFound = pOld;
                uFoundLevel = uLevel;
            }
        }
        if (pFound)
        {
            aMedium = serverMedium(pFound->getMedium());
            fIndirect = false;
            fAssociate = false;
            return S_OK;
        }
    }

    if (!aMedium->getParent() && mData->mCurrentSnapshot)
    {
        treeLock.release(); // the snapshots' locks come before the media tree's
        if (ComObjPtr<Medium> pUsed = imageUsedBySnapshots(aMedium, aName, aPort, aDevice))
            aMedium = pUsed;
        treeLock.acquire();
    }

    com::Utf8Str strFolder;
    calculateFullPath(mUserData->s.strSnapshotFolder, strFolder);

    com::Guid uuidRegistry;
    if (!aMedium->getFirstRegistryMachineId(uuidRegistry))
        addMediumToRegistry(aMedium, llRegistries, &uuidRegistry);

    ComObjPtr<Medium> pDiff;
    pDiff.createObject();
    HRESULT hrc = pDiff->init(mParent, aMedium->getPreferredDiffFormat(), strFolder + "/", uuidRegistry, &llRegistries);
    if (FAILED(hrc))
        return hrc;

    MediumLockList lockList;
    hrc = pDiff->createMediumLockList(true /*fFailIfInaccessible*/, true /*fMediumLockWrite*/, aMedium, lockList);
    if (SUCCEEDED(hrc))
    {
        hrc = lockList.Lock();
        if (FAILED(hrc))
            hrc = setError(hrc, "Could not lock medium when creating diff '%s'", pDiff->getLocationFull().c_str());
    }
    if (SUCCEEDED(hrc))
    {
        // Nothing may change the machine while every lock is left for the image to be written.
        MachineState const enmOldState = mData->mMachineState;
        setMachineState(MachineState_SettingUp);
        treeLock.release();
        alock.leave();
        Quillstone::GuidList llCreated;
        hrc = aMedium->createDiffStorage(pDiff, MediumVariant_Standard, &lockList, nullptr, true /*aWait*/, &llCreated);
        for (const com::Guid &id : llCreated)
            Quillstone::addGuidToListUniquely(llRegistries, id);
        alock.enter();
        treeLock.acquire();
        setMachineState(enmOldState);
    }
    lockList.Clear();
    if (FAILED(hrc))
        return hrc;
    aMedium = pDiff;
    return S_OK;
}

ComObjPtr<Medium> Machine::imageUsedBySnapshots(Medium *aBase, const com::Bstr &aName, LONG aPort, LONG aDevice)
{
    // From the current snapshot up: the first snapshot with an image of the base decides; in it
    // the image at the same slot wins, else the deepest one (the first of equal depth).
    for (ComObjPtr<Snapshot> pSnap = mData->mCurrentSnapshot; pSnap; pSnap = pSnap->parent())
    {
        util::AutoReadLock snapLock(pSnap);
        util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
        ComObjPtr<Medium> pFound;
        uint32_t uFoundLevel = 0;
        for (const ComObjPtr<MediumAttachment> &pAtt : pSnap->snapshotMachine()->mMediaData->mAttachments)
        {
            ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
            uint32_t uLevel = 0;
            if (!pMedium || pMedium->getBase(&uLevel) != aBase)
                continue;
            if (pAtt->isAt(aName, aPort, aDevice))
                return pMedium;
            if (!pFound || uLevel > uFoundLevel)
            {
                pFound = pMedium;
                uFoundLevel = uLevel;
            }
        }
        if (pFound)
            return pFound;
    }
    return ComObjPtr<Medium>();
}

HRESULT Machine::createImplicitDiffs(IProgress *aProgress, ULONG aWeight, bool aOnline,
                                     std::list<com::Guid> *pllRegistriesThatNeedSaving, OperationRecord *aRecord)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmState = mData->mMachineState;
    if (enmState != MachineState_Saving && enmState != MachineState_LiveSnapshotting
        && enmState != MachineState_RestoringSnapshot && enmState != MachineState_DeletingSnapshot)
        return E_FAIL;

    MediumLockListMap lockedMediaOffline;
    MediumLockListMap &rLocked = aOnline ? mSession->mLockedMedia : lockedMediaOffline;
    HRESULT hrc = S_OK;
    if (!aOnline)
    {
        // Everything is locked first, so that a disk used elsewhere is found before any image exists.
        for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        {
            ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
            if (pAtt->getType() != DeviceType_HardDisk || !pMedium)
                continue;
            auto pList = std::make_unique<MediumLockList>();
            hrc = pMedium->createMediumLockList(true, false, nullptr, *pList);
            if (FAILED(hrc))
                return hrc;
            hrc = rLocked.Insert(pAtt, std::move(pList));
            if (FAILED(hrc))
                return setError(hrc, "Collecting locking information for all attached media failed");
        }
        hrc = rLocked.Lock();
        if (FAILED(hrc))
            return setMediaLockError(hrc);
    }

    std::list<ComObjPtr<MediumAttachment>> const llAttachments = mMediaData->mAttachments;
    std::list<ComObjPtr<MediumAttachment>> llNew;
    for (const ComObjPtr<MediumAttachment> &pAtt : llAttachments)
    {
        if (pAtt->getType() != DeviceType_HardDisk)
        {
            llNew.push_back(pAtt);
            continue;
        }
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (!pMedium)
        {
            aProgress->SetNextOperation(com::Bstr("Skipping attachment without medium").raw(), aWeight);
            llNew.push_back(pAtt);
            continue;
        }
        com::Utf8Str const strBaseName = pMedium->getBase()->getName();
        if (pMedium->getType() != MediumType_Normal)
        {
            aProgress->SetNextOperation(
                com::Bstr(com::Utf8StrFmt("Skipping medium '%s'", strBaseName.c_str())).raw(), aWeight);
            llNew.push_back(pAtt);
            continue;
        }
        aProgress->SetNextOperation(
            com::Bstr(com::Utf8StrFmt("Creating differencing hard disk for '%s'", strBaseName.c_str())).raw(),
            aWeight);

        com::Utf8Str strFolder;
        calculateFullPath(mUserData->s.strSnapshotFolder, strFolder);
        com::Guid uuidRegistry;
        pMedium->getFirstRegistryMachineId(uuidRegistry);
        ComObjPtr<Medium> pDiff;
        pDiff.createObject();
        hrc = pDiff->init(mParent, pMedium->getPreferredDiffFormat(), strFolder + "/", uuidRegistry,
                          pllRegistriesThatNeedSaving);
        if (SUCCEEDED(hrc) && aRecord)
        {
            // Named in the record before the file exists, and in no settings file until the
            // operation's own end writes the settings that attach it.
            {
                util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
                pDiff->setLeftOutOfRegistry(true);
            }
            aRecord->addFileAndPlace(pDiff->getLocationFull());
            aRecord->writeWhereItCan();
        }
        MediumLockList *pList = nullptr;
        if (SUCCEEDED(hrc))
            hrc = rLocked.Get(pAtt, pList);
        if (SUCCEEDED(hrc) && aOnline)
            hrc = pList->Update(pMedium, false /*aLockWrite*/);
        if (SUCCEEDED(hrc))
        {
            Quillstone::GuidList llCreated;
            alock.leave();
            hrc = pMedium->createDiffStorage(pDiff, MediumVariant_Standard, pList, nullptr, true /*aWait*/, &llCreated);
            alock.enter();
            if (pllRegistriesThatNeedSaving)
                for (const com::Guid &id : llCreated)
                    Quillstone::addGuidToListUniquely(*pllRegistriesThatNeedSaving, id);
        }
        if (SUCCEEDED(hrc))
            hrc = rLocked.Unlock();
        if (SUCCEEDED(hrc))
            hrc = pList->Append(pDiff, true /*aLockWrite*/);
        if (SUCCEEDED(hrc))
            hrc = rLocked.Lock();
        if (SUCCEEDED(hrc))
            hrc = pDiff->addBackReference(mData->mUuid);
        ComObjPtr<MediumAttachment> pNew;
        if (SUCCEEDED(hrc))
        {
            pNew.createObject();
            hrc = pNew->init(this, pDiff, pAtt->getControllerName(), pAtt->getPort(), pAtt->getDevice(),
                             DeviceType_HardDisk, true /*aImplicit*/, false, false, false, pAtt->getBandwidthGroup());
        }
        if (SUCCEEDED(hrc))
            hrc = rLocked.ReplaceKey(pAtt, pNew);
        if (FAILED(hrc))
        {
            if (aOnline && pList)
            {
                // The running VM writes this disk again (no image was made, or it is not kept:
                // the images of the attachments replaced before are deleteImplicitDiffs' task).
                com::ErrorInfoKeeper eik;
                rLocked.Unlock();
                removeImageFromLockList(*pList, pDiff);
                pList->Update(pMedium, true /*aLockWrite*/);
                rLocked.Lock();
            }
            // The attachments not reached yet stay as they were.
            llNew.push_back(pAtt);
            for (auto it = std::find(llAttachments.begin(), llAttachments.end(), pAtt); ++it != llAttachments.end();)
                llNew.push_back(*it);
            break;
        }
        llNew.push_back(pNew);
    }
    mMediaData->mAttachments = std::move(llNew);

    if (!aOnline)
    {
        com::ErrorInfoKeeper eik;
        lockedMediaOffline.Clear();
    }
    if (FAILED(hrc))
    {
        ErrorPreserveScope eps;
        alock.release();
        deleteImplicitDiffs(pllRegistriesThatNeedSaving);
    }
    return hrc;
}

void Machine::showImplicitDiffs(std::list<com::Guid> &llOthers, bool fOthersOnly)
{
    util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium());
        if (!pMedium || !pMedium->isLeftOutOfRegistry())
            continue;
        com::Guid idRegistry;
        bool const fOther = pMedium->getFirstRegistryMachineId(idRegistry) && idRegistry != mData->mUuid;
        if (fOther)
            Quillstone::addGuidToListUniquely(llOthers, idRegistry);
        if (fOther || !fOthersOnly)
            pMedium->setLeftOutOfRegistry(false);
    }
}

HRESULT Machine::writeImplicitDiffsOfOtherRegistries(util::AutoWriteLockBase &alock, OperationRecord *pRecord)
{
    std::list<com::Guid> llOthers;
    showImplicitDiffs(llOthers, true /*fOthersOnly*/);
    if (llOthers.empty())
        return S_OK;
    // The operation's record names those registries first: a server that ends before this
    // machine's file shows the new images has the next start take them out of them again.
    if (pRecord && pRecord->isWritten())
    {
        for (const auto &[idOther, strOtherFile] : mParent->machineRegistryFiles(llOthers, mData->mUuid))
            pRecord->add("registry", strOtherFile);
        int const vrc = pRecord->write();
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Could not write the record of the operation on '%s' (%Rrc)",
                            mData->m_strConfigFileFull.c_str(), vrc);
    }
    alock.leave();
    HRESULT const hrc = mParent->saveRegistries(llOthers);
    alock.enter();
    return hrc;
}
