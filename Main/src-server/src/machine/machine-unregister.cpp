// Machine: taking itself out of the root object's registry. By the cleanup mode it refuses
// while it has attachments, or detaches them all and hands the media back; the saved-state file
// of a saved machine is remembered for Delete.
//
// With snapshots the tree is taken apart, children before their parents, after the current
// state's media; the snapshots' saved-state files are remembered for Delete as well.
#include "machine-data.h"

#include "machine-session.h"

#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>

HRESULT Machine::detachAllMedia(util::AutoWriteLock &alock, CleanupMode aCleanupMode,
                                std::list<ComPtr<IMedium>> &aMedia)
{
    // A snapshot machine's media lose the back reference of its snapshot at once.
    com::Guid const *puuidSnapshot =
        isSnapshotMachine() ? &static_cast<SnapshotMachine *>(this)->getSnapshotId() : nullptr;
    // Detaching changes the list: walk a copy.
    std::list<ComObjPtr<MediumAttachment>> const llAttachments = mMediaData->mAttachments;
    for (const ComObjPtr<MediumAttachment> &pAtt : llAttachments)
    {
        ComObjPtr<Medium> pMedium(serverMedium(pAtt->getMedium()));
        if (pMedium
            && (aCleanupMode == CleanupMode_Full
                || (aCleanupMode == CleanupMode_DetachAllReturnHardDisksOnly && pAtt->getType() == DeviceType_HardDisk)))
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()))
                return mediumCaller.rc();
            // A disk that several snapshots used is handed back once, or Delete would fail on
            // its second deletion.
            if (std::find(aMedia.begin(), aMedia.end(), ComPtr<IMedium>(pMedium)) == aMedia.end())
                aMedia.push_back(ComPtr<IMedium>(pMedium));
            // A hard disk's parents that only it uses follow it, so that the whole chain goes.
            if (pAtt->getType() == DeviceType_HardDisk)
            {
                util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
                for (ComObjPtr<Medium> pParent = pMedium->getParent(); pParent; pParent = pParent->getParent())
                {
                    if (pParent->getChildren().size() != 1 || pParent->getUserMachineCount() != 0
                        || pParent->getType() != MediumType_Normal)
                        break;
                    if (std::find(aMedia.begin(), aMedia.end(), ComPtr<IMedium>(pParent)) == aMedia.end())
                        aMedia.push_back(ComPtr<IMedium>(pParent));
                }
            }
        }
        HRESULT const hrc = detachDevice(pAtt, alock, puuidSnapshot, nullptr);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

void Machine::rememberStateFileToDelete(const com::Utf8Str &aStoredPath)
{
    // Only a file in the machine's folders is remembered; a path leading elsewhere (an edited
    // settings file) is forgotten, as when the state is discarded.
    com::Utf8Str strFile;
    if (aStoredPath.isNotEmpty() && isDeletableStateFile(aStoredPath, strFile)
        && std::find(mData->llFilesToDelete.begin(), mData->llFilesToDelete.end(), strFile)
               == mData->llFilesToDelete.end())
        mData->llFilesToDelete.push_back(strFile);
}

HRESULT Machine::Unregister(CleanupMode aCleanupMode, SAFEARRAY **aMedia)
{
    AutoLimitedCaller autoCaller(this); // an inaccessible machine can be unregistered too
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (HRESULT const hrcFrozen = checkNotSnapshotMachine(); FAILED(hrcFrozen))
        return hrcFrozen;
    com::Guid const idMachine = mData->mUuid;
    // An inaccessible machine has no user data and no name.
    com::Utf8Str const strName = mUserData.isNull() ? com::Utf8Str() : mUserData->s.strName;

    if (mSession->mState != SessionState_Unlocked)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot unregister the machine '%s' while it is locked",
                        strName.c_str());
    ensureNoStateDependencies();

    if (!mData->mAccessible)
    {
        // The uninit waits for every caller to leave, this one included.
        alock.release();
        autoCaller.release();
        uninit();
        mParent->unregisterMachine(this, idMachine);
        if (aMedia)
            com::SafeIfaceArray<IMedium>(std::list<ComPtr<IMedium>>()).detachTo(aMedia); // nothing returned
        return S_OK;
    }

    if (mData->mFirstSnapshot && aCleanupMode == CleanupMode_UnregisterOnly)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot unregister the machine '%s' because it has %d snapshots",
                        strName.c_str(), static_cast<int>(mData->mFirstSnapshot->descendantCount() + 1));
    size_t const cAttachments = mMediaData->mAttachments.size();
    if (cAttachments && aCleanupMode == CleanupMode_UnregisterOnly)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot unregister the machine '%s' because it has %d media attachments",
                        strName.c_str(), static_cast<int>(cAttachments));

    if (mData->mMachineState == MachineState_Saved)
    {
        rememberStateFileToDelete(getStateFilePathNoLock());
        setStateFilePathNoLock(com::Utf8Str());
        mData->mMachineState = MachineState_PoweredOff; // no announcement: the machine leaves
    }

    std::list<ComPtr<IMedium>> llMedia;
    if (cAttachments)
        detachAllMedia(alock, aCleanupMode, llMedia); // its result does not stop the unregistering

    if (mData->mFirstSnapshot)
    {
        MachineState const enmOldState = mData->mMachineState;
        mData->mMachineState = MachineState_DeletingSnapshot; // set directly: nobody is told
        ComObjPtr<Snapshot> const pFirst = mData->mFirstSnapshot;
        std::list<com::Utf8Str> llFiles;
        pFirst->uninitTree(alock, aCleanupMode, llMedia, llFiles); // as above, not a reason to stop
        for (const com::Utf8Str &strFile : llFiles)
            rememberStateFileToDelete(strFile);
        mData->mMachineState = enmOldState;
    }

    // The detachments are final: the detached hard disks lose their back references and the
    // removed attachments end with the backup.
    commitMedia(false /*fOnline*/);

    mData->mRegistered = false;
    alock.release();

    if (aMedia)
        com::SafeIfaceArray<IMedium>(llMedia).detachTo(aMedia);
    mParent->unregisterMachine(this, idMachine); // its failures are the registry's own
    return S_OK;
}
