// SnapshotMachine: made from a session machine when a snapshot is taken, or from a snapshot
// record when the machine's settings file is loaded; torn down with its snapshot.
#include <server/snapshot/snapshot-machine.h>

#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <algorithm>

// Builds the frozen copy of a machine that a snapshot keeps, and takes it down again. Both init
// paths go through shareWithPeer, which links the object to its machine: identity and user data
// are shared with that machine, while hardware, media, controllers and saved state get records of
// their own. One path then copies these from a live session, the other loads them from settings
// records. Attached media carry a back reference made of the machine id and the snapshot id, which
// uninit takes off while the shared data is still there.
SnapshotMachine::SnapshotMachine() = default;
SnapshotMachine::~SnapshotMachine() = default;

// While a peer is set, locking this object locks the machine itself, so one lock covers both. Once
// uninit has cleared mPeer, the object falls back to its own handle.
util::LockHandle *SnapshotMachine::lockHandle() const
{
    return mPeer ? mPeer->lockHandle() : Machine::lockHandle();
}

// Must come before anything that reads mData or fills the allocated records, so both init methods
// call it early.
void SnapshotMachine::shareWithPeer(Machine *aPeer)
{
    mPeer = aPeer;
    mParent = aPeer->mParent;
    mSession = aPeer->mSession; // read through IMachine like the machine's
    mData.share(aPeer->mData);
    mUserData.share(aPeer->mUserData);
    mHWData.allocate();
    mMediaData.allocate();
    mStorageControllers.allocate();
    mSSData.allocate();
}

// The steps that can fail, copying attachments and shared folders, come before any back reference
// is added, so a failed copy leaves no medium naming this snapshot.
HRESULT SnapshotMachine::init(SessionMachine *aSessionMachine, const com::Guid &aSnapshotId,
                              const com::Utf8Str &aStateFilePath)
{
    if (!aSessionMachine || aSnapshotId.isEmpty())
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    // The session machine's records are read below without taking its lock here, so the caller
    // must already hold it for writing.
    if (!aSessionMachine->lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;

    mSnapshotId = aSnapshotId;
    Machine *pPeer = aSessionMachine->mPeer;
    shareWithPeer(pPeer);
    // Copies of the records. The attachments are copied too, as loading a snapshot makes them:
    // the session machine's own objects go on changing (a mounted disc) and end with its commit.
    *mHWData.data() = *aSessionMachine->mHWData.data();
    for (const ComObjPtr<MediumAttachment> &pFrom : aSessionMachine->mMediaData->mAttachments)
    {
        ComObjPtr<MediumAttachment> pCopy;
        pCopy.createObject();
        HRESULT const hrc = pCopy->initCopy(this, pFrom);
        if (FAILED(hrc))
            return hrc;
        mMediaData->mAttachments.push_back(pCopy);
    }
    mSSData->strStateFilePath = aStateFilePath;

    // The record copy above brought over the session machine's folder pointers. The loop variable
    // is a reference, so each entry is replaced in place by a copy belonging to this object.
    for (ComObjPtr<SharedFolder> &pFolder : mHWData->mSharedFolders)
    {
        ComObjPtr<SharedFolder> pCopy;
        pCopy.createObject();
        HRESULT const hrc = pCopy->initCopy(static_cast<Machine *>(this), pFolder);
        if (FAILED(hrc))
            return hrc;
        pFolder = pCopy;
    }
    // An attachment for which serverMedium gives null is skipped.
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        if (ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium()))
        {
            util::AutoWriteLock mlock(pMedium);
            pMedium->addBackReference(mData->mUuid, mSnapshotId); // as the session machine's, unchecked
        }
    for (const ComObjPtr<StorageController> &pFrom : *aSessionMachine->mStorageControllers.data())
    {
        ComObjPtr<StorageController> pCtl;
        pCtl.createObject();
        pCtl->initCopy(this, pFrom);
        mStorageControllers->push_back(pCtl);
    }

    // From here on the source is the peer machine, not the session machine that supplied the
    // hardware record, attachments and controllers.
    mBIOSSettings.createObject();
    mBIOSSettings->initCopy(this, pPeer->mBIOSSettings);
    mQRDEServer.createObject();
    mQRDEServer->initCopy(this, pPeer->mQRDEServer);
    mAudioAdapter.createObject();
    mAudioAdapter->initCopy(this, pPeer->mAudioAdapter);
    mUSBController.createObject();
    mUSBController->initCopy(this, pPeer->mUSBController);
    for (size_t slot = 0; slot < std::size(mNetworkAdapters); ++slot)
    {
        mNetworkAdapters[slot].createObject();
        mNetworkAdapters[slot]->initCopy(this, pPeer->mNetworkAdapters[slot]);
    }
    for (size_t slot = 0; slot < std::size(mSerialPorts); ++slot)
    {
        mSerialPorts[slot].createObject();
        mSerialPorts[slot]->initCopy(this, pPeer->mSerialPorts[slot]);
    }
    for (size_t slot = 0; slot < std::size(mParallelPorts); ++slot)
    {
        mParallelPorts[slot].createObject();
        mParallelPorts[slot]->initCopy(this, pPeer->mParallelPorts[slot]);
    }
    mBandwidthControl.createObject();
    mBandwidthControl->initCopy(this, pPeer->mBandwidthControl);

    autoInitScope.markSucceeded();
    return S_OK;
}

// The child objects must exist before loadHardware runs, and storage is loaded only if that
// succeeds. On failure the error is returned with the scope not marked as succeeded.
HRESULT SnapshotMachine::init(Machine *aMachine, const settings::Hardware &rHardware, const settings::Storage &rStorage,
                              const com::Guid &aSnapshotId, const com::Utf8Str &aStateFilePath)
{
    if (!aMachine || aSnapshotId.isEmpty())
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mSnapshotId = aSnapshotId;
    shareWithPeer(aMachine);
    mSSData->strStateFilePath = aStateFilePath;
    initChildObjects();
    HRESULT hrc = loadHardware(rHardware);
    if (SUCCEEDED(hrc))
        hrc = loadStorageControllers(rStorage, nullptr /*puuidRegistry*/, &mSnapshotId);
    if (SUCCEEDED(hrc))
    {
        commit();
        autoInitScope.markSucceeded();
    }
    return hrc;
}

// The order matters: back references need mData for the machine id, and mPeer is cleared last
// because lockHandle depends on it while the children are being taken down.
void SnapshotMachine::uninit()
{
    AutoUninitScope autoUninitScope(this);
    // mData is null when init stopped before shareWithPeer, in which case there is nothing to
    // release.
    if (autoUninitScope.isUninitDone() || mData.isNull())
        return;
    if (!mMediaData.isNull())
    {
        // The media still attached lose this snapshot (detached ones lost it at once). Only
        // attachments made for this machine end here.
        std::list<ComObjPtr<MediumAttachment>> llAll = mMediaData->mAttachments;
        for (const ComObjPtr<MediumAttachment> &pAtt : llAll)
            if (ComObjPtr<Medium> const pMedium = serverMedium(pAtt->getMedium()))
            {
                // A medium that no longer accepts callers is passed over.
                AutoCaller mediumCaller(pMedium);
                if (mediumCaller.isOk())
                {
                    util::AutoWriteLock mlock(pMedium);
                    pMedium->removeBackReference(mData->mUuid, mSnapshotId);
                }
            }
        // Attachments found only in the backed-up record join after the back references are gone,
        // so they are just ended. With A and B current and B and C backed up, the list becomes A,
        // B, C, and B is not ended twice.
        if (mMediaData.isBackedUp())
            for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData.backedUpData()->mAttachments)
                if (std::find(llAll.begin(), llAll.end(), pAtt) == llAll.end())
                    llAll.push_back(pAtt);
        for (const ComObjPtr<MediumAttachment> &pAtt : llAll)
            if (pAtt->getParent() == this)
                pAtt->uninit();
        mMediaData.free();
    }
    uninitDataAndChildObjects();
    mData.free();
    mSession.reset();
    mParent = nullptr;
    mPeer = nullptr;
}

// Saves a changed snapshot through the machine's settings. The ids are copied under the lock
// because the announcement is made after it is released.
HRESULT SnapshotMachine::saveSnapshotChange(Snapshot *aSnapshot)
{
    HRESULT hrc = S_OK;
    bool fNeedsGlobalSaveSettings = false;
    com::Guid uuidMachine;
    com::Guid uuidSnapshot;
    {
        // Locking this object takes the peer's lock, which also covers the two mPeer calls below.
        util::AutoMultiWriteLock2 alock(this, aSnapshot);
        uuidMachine = mData->mUuid;
        uuidSnapshot = aSnapshot->id();
        mPeer->setModified(hardware::Modified_Snapshots);
        hrc = mPeer->saveSettings(&fNeedsGlobalSaveSettings, SaveS_Force);
    }
    // The global settings are written only if the machine's save succeeded and asked for it. The
    // inner scope has ended by now, so the root lock is not requested while the machine and
    // snapshot locks taken here are held.
    if (SUCCEEDED(hrc) && fNeedsGlobalSaveSettings)
    {
        util::AutoWriteLock rootLock(mParent);
        hrc = mParent->saveSettings();
    }
    // Announced whatever the save gave: the new text is in memory either way.
    mParent->onSnapshotChange(uuidMachine, uuidSnapshot);
    return hrc;
}
