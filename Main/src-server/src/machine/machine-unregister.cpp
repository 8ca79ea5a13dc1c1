// Machine: taking itself out of the root object's registry. By the cleanup mode it refuses
// while it has attachments, or detaches them all and hands the media back; the saved-state file
// of a saved machine is remembered for Delete.
//
// With snapshots the tree is taken apart, children before their parents, after the current
// state's media; the snapshots' saved-state files are remembered for Delete as well.
//
// The media of the machine's own registry that no other machine uses leave the server's
// registry with it (the media handed back, by this unregister or by another machine's before,
// stay usable for Delete and Close), so that the machine's folder, moved by hand, registers
// again.
//
// The disks of the machine's registry that another machine uses (a linked clone's holder's
// disks, when the clone took them over) move to that machine's registry first, whose file is
// saved before anything else changes: when it cannot be, the machine stays registered.
//
// A hard disk that disks of other machines build on (the base and snapshot images a linked
// clone's chain starts from) is neither handed back nor deleted: Delete could not delete it,
// and the other machine needs it. The disks kept back are remembered, and Delete's progress
// names them with the machines that need them.
//
// A client that ends between the unregistration for a Delete and the Delete (a manager killed
// during its "Delete all files") leaves the machine with all its files: it is registered again
// (Quillstone::registerAgainAfterItsCaller), as the next start would after a server that ended
// there. The transport tells of the end of the client's connection, or the machine is let go by
// the end of that connection; a machine a client lets go while it lives stays unregistered.
#include "machine-data.h"

#include "machine-session.h"

#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <com/rpc/channel.h>

#include <rt/log.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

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
            // A hard disk's parents that only it uses follow once every attachment is gone
            // (addParentsOnlyTheseBuildOn).
            // Marked before it loses this machine as its user: a machine that leaves beside this
            // one never closes it (letGoOfMachineMedia).
            if (std::find(aMedia.begin(), aMedia.end(), ComPtr<IMedium>(pMedium)) == aMedia.end())
            {
                aMedia.push_back(ComPtr<IMedium>(pMedium));
                pMedium->setHandedBack(true);
            }
        }
        HRESULT const hrc = detachDevice(pAtt, alock, puuidSnapshot, nullptr);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

namespace {

/**
 * The registration again, for the event thread. One that does not run (the server ends first)
 * keeps the record, for the next start to do it.
 */
struct RegisterAgainJob
{
    std::shared_ptr<PendingUnregistration> pPending;
    bool fRan = false;

    ~RegisterAgainJob()
    {
        std::lock_guard guard(pPending->lock);
        if (!fRan && pPending->pRecord)
            pPending->pRecord->keep();
    }
    void run()
    {
        fRan = true;
        std::unique_ptr<OperationRecord> pRecord;
        {
            std::lock_guard guard(pPending->lock);
            if (!pPending->pRecord)
                return; // its Delete took it first
            pRecord = std::move(pPending->pRecord);
            pPending->fRegisteredAgain = true;
        }
        pPending->pRoot->registerAgainAfterItsCaller(pPending->strSettingsFile, pPending->id, std::move(pRecord));
    }
};

/** Registers the machine again on the event thread, unless its Delete took the record first. */
void registerAgainLater(const std::shared_ptr<PendingUnregistration> &pPending)
{
    auto const pJob = std::make_shared<RegisterAgainJob>();
    pJob->pPending = pPending;
    pPending->pRoot->runOnEventThread([pJob] { pJob->run(); });
}

/** The watch's function, on a thread of the transport: the end of the unregistering client. */
void onUnregisteringCallerGone(void *pvUser)
{
    if (std::shared_ptr<PendingUnregistration> const pPending =
            static_cast<UnregisteringCallerWatch *>(pvUser)->pPending.lock())
        registerAgainLater(pPending);
}

/** Whether a descendant of the medium is not listed. The caller holds the media tree lock. */
bool hasDescendantOutside(Medium *pMedium, const std::set<const IMedium *> &aListed)
{
    for (const ComObjPtr<Medium> &pChild : pMedium->getChildren())
        if (!aListed.count(static_cast<IMedium *>(pChild)) || hasDescendantOutside(pChild, aListed))
            return true;
    return false;
}

/** The first users of the medium's descendants, each once. The caller holds the media tree lock. */
void collectUsersBelow(Medium *pMedium, std::vector<com::Guid> &aIds)
{
    for (const ComObjPtr<Medium> &pChild : pMedium->getChildren())
    {
        com::Guid const id = pChild->getFirstUserMachineId();
        if (id.isNotEmpty() && std::find(aIds.begin(), aIds.end(), id) == aIds.end())
            aIds.push_back(id);
        collectUsersBelow(pChild, aIds);
    }
}

} // namespace

void Machine::setAsideMediaOthersBuildOn(std::list<ComPtr<IMedium>> &aMedia, std::list<ComPtr<IMedium>> &aKept)
{
    std::set<const IMedium *> listed;
    for (const ComPtr<IMedium> &pMedium : aMedia)
        listed.insert(static_cast<IMedium *>(pMedium));
    util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
    for (auto it = aMedia.begin(); it != aMedia.end();)
    {
        ComObjPtr<Medium> const pMedium(serverMedium(*it));
        if (pMedium && pMedium->getDeviceType() == DeviceType_HardDisk && hasDescendantOutside(pMedium, listed))
        {
            RTLogRelPrintf("Machine '%s': kept the disk image '%s', which disks of other machines build on\n",
                           mUserData.isNull() ? "" : mUserData->s.strName.c_str(), pMedium->getLocationFull().c_str());
            pMedium->setHandedBack(false);
            pMedium->setKeptForOthers();
            if (std::find(aKept.begin(), aKept.end(), *it) == aKept.end())
                aKept.push_back(*it);
            it = aMedia.erase(it);
        }
        else
            ++it;
    }
}

void Machine::addParentsOnlyTheseBuildOn(std::list<ComPtr<IMedium>> &aMedia)
{
    std::set<const IMedium *> listed;
    for (const ComPtr<IMedium> &pMedium : aMedia)
        listed.insert(static_cast<IMedium *>(pMedium));
    util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
    // A parent is taken once every disk that builds on it is: the walk repeats until none is.
    for (bool fAdded = true; fAdded;)
    {
        fAdded = false;
        for (const ComPtr<IMedium> &p : std::list<ComPtr<IMedium>>(aMedia))
        {
            ComObjPtr<Medium> const pMedium(serverMedium(p));
            if (!pMedium || pMedium->getDeviceType() != DeviceType_HardDisk)
                continue;
            ComObjPtr<Medium> const pParent = pMedium->getParent();
            if (!pParent || listed.count(static_cast<IMedium *>(pParent)) || pParent->getUserMachineCount() != 0
                || pParent->getType() != MediumType_Normal || hasDescendantOutside(pParent, listed))
                continue;
            aMedia.push_back(ComPtr<IMedium>(pParent));
            pParent->setHandedBack(true);
            listed.insert(static_cast<IMedium *>(pParent));
            fAdded = true;
        }
    }
}

com::Utf8Str Machine::keptMediaText(const std::list<ComPtr<IMedium>> &aKept)
{
    // The users are found under the media tree lock, their names without it.
    std::vector<std::pair<com::Utf8Str, std::vector<com::Guid>>> kept;
    {
        util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
        for (const ComPtr<IMedium> &p : aKept)
        {
            ComObjPtr<Medium> const pMedium(serverMedium(p));
            if (!pMedium)
                continue;
            kept.emplace_back(pMedium->getLocationFull(), std::vector<com::Guid>());
            collectUsersBelow(pMedium, kept.back().second);
        }
    }
    com::Utf8Str strList;
    for (const auto &[strLocation, ids] : kept)
    {
        com::Utf8Str strUsers;
        for (const com::Guid &id : ids)
        {
            ComObjPtr<Machine> pUser;
            com::Bstr bstrName;
            if (FAILED(mParent->findMachine(id, true /*fPermitInaccessible*/, false /*aSetError*/, &pUser))
                || FAILED(pUser->get_Name(bstrName.asOutParam())))
                continue;
            strUsers.append(strUsers.isEmpty() ? "" : ", ").append(com::Utf8StrFmt("'%ls'", bstrName.raw()));
        }
        strList.append(strList.isEmpty() ? "" : ", ")
            .append(com::Utf8StrFmt("'%s' (%s)", strLocation.c_str(),
                                    strUsers.isEmpty() ? "disk images of no machine" : strUsers.c_str()));
    }
    if (kept.size() == 1)
        return com::Utf8StrFmt("Kept the disk image that disks of other machines build on: %s", strList.c_str());
    return com::Utf8StrFmt("Kept %u disk images that disks of other machines build on: %s", unsigned(kept.size()),
                           strList.c_str());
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

void Machine::writeUnregistrationRecord(CleanupMode aCleanupMode)
{
    // The media handed back are for a Delete (the manager's "Delete all files"), whose record
    // is written only when it begins: until then, a server that ends leaves the machine's files
    // that no registry names. This record, on disk before the global file lets the machine go,
    // tells the next start to register it again.
    mData->callerWatch.forget();
    mData->pPendingDelete.reset();
    if ((aCleanupMode != CleanupMode_DetachAllReturnHardDisksOnly && aCleanupMode != CleanupMode_Full)
        || !mData->pMachineConfigFile || !mData->pMachineConfigFile->fileExists())
        return;
    auto const pPending = std::make_shared<PendingUnregistration>();
    pPending->pRecord = std::make_unique<OperationRecord>(mParent->homeFolder(), "delete");
    pPending->pRecord->add("unregistered", mData->m_strConfigFileFull);
    pPending->pRecord->add("uuid", mData->mUuid.toStringCurly());
    pPending->pRecord->writeWhereItCan();
    pPending->strSettingsFile = mData->m_strConfigFileFull;
    pPending->id = mData->mUuid;
    pPending->pRoot = mParent;
    mData->pPendingDelete = pPending;
}

void Machine::watchUnregisteringCaller()
{
    // Watched once the machine is out of the registry: a client that ended already (during its
    // call) is heard at once, and the machine can be registered again.
    util::AutoWriteLock alock(this);
    if (!mData->pPendingDelete || mData->callerWatch.pWatch || mData->mRegistered)
        return;
    {
        std::lock_guard guard(mData->pPendingDelete->lock);
        if (!mData->pPendingDelete->pRecord || !mData->pPendingDelete->pRecord->isWritten())
            return;
    }
    mData->callerWatch.pPending = mData->pPendingDelete;
    mData->callerWatch.pWatch = com::rpc::watchCallerGone(onUnregisteringCallerGone, &mData->callerWatch);
}

std::unique_ptr<OperationRecord> Machine::takeUnregistrationRecord(bool &fRegisteredAgain)
{
    fRegisteredAgain = false;
    mData->callerWatch.forget();
    std::shared_ptr<PendingUnregistration> const pPending = std::move(mData->pPendingDelete);
    if (!pPending)
        return nullptr;
    std::lock_guard guard(pPending->lock);
    fRegisteredAgain = pPending->fRegisteredAgain;
    return std::move(pPending->pRecord);
}

void Machine::letGoOfUnregistration() noexcept
{
    // Let go by the end of the connection of the client that unregistered it (its references
    // dropped with it): that client ended before its Delete.
    if (isSessionMachine() || isSnapshotMachine())
        return; // the data is the machine's
    if (mData->pPendingDelete && mData->callerWatch.pWatch && com::rpc::isPeerGone(mData->callerWatch.pWatch))
        registerAgainLater(mData->pPendingDelete);
    mData->callerWatch.forget();
    mData->pPendingDelete.reset();
}

HRESULT Machine::Unregister(CleanupMode aCleanupMode, SAFEARRAY **aMedia)
{
    AutoLimitedCaller autoCaller(this); // an inaccessible machine can be unregistered too
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    switch (aCleanupMode)
    {
        case CleanupMode_UnregisterOnly:
        case CleanupMode_DetachAllReturnNone:
        case CleanupMode_DetachAllReturnHardDisksOnly:
        case CleanupMode_Full: break;
        default: return setError(E_INVALIDARG, "Invalid cleanup mode: %d", static_cast<int>(aCleanupMode));
    }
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

    // The disks of its registry that other machines use go to their registries first, which
    // are saved with the machine still here: one that cannot be saved leaves it registered.
    alock.release();
    HRESULT const hrcHandOver = mParent->handOverMediaOthersUse(idMachine);
    alock.acquire();
    if (FAILED(hrcHandOver))
        return hrcHandOver;
    if (mSession->mState != SessionState_Unlocked)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot unregister the machine '%s' while it is locked",
                        strName.c_str());

    writeUnregistrationRecord(aCleanupMode);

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
    mData->llMediaKept.clear();
    if (aCleanupMode == CleanupMode_DetachAllReturnHardDisksOnly || aCleanupMode == CleanupMode_Full)
        addParentsOnlyTheseBuildOn(llMedia);
    setAsideMediaOthersBuildOn(llMedia, mData->llMediaKept);

    mData->mRegistered = false;
    alock.release();

    if (aMedia)
        com::SafeIfaceArray<IMedium>(llMedia).detachTo(aMedia);
    // The media of its own registry leave with it: the registry forgets them (a copy of its
    // folder may bring them back), the caller keeps what it was handed for Delete or Close.
    std::vector<ComObjPtr<Medium>> llLeft;
    mParent->unregisterMachine(this, idMachine, &llLeft); // its failures are the registry's own
    mParent->letGoOfMachineMedia(llLeft);
    // A client that ends before its Delete leaves the machine to be registered again.
    watchUnregisteringCaller();
    return S_OK;
}
