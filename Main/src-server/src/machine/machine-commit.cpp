// Machine: keeping or throwing away the changes of its data groups and hardware objects, taking
// over a snapshot machine's settings, the paths relative to the settings folder, and the
// IMachine calls that save or discard.
#include "machine-data.h"

#include <server/session/session-machine.h>

#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <vector>

namespace {

/** Uninitialises the objects of aCurrent that aBackup does not hold (added since the last commit). */
template <class TList>
void uninitAdded(const TList &aCurrent, const TList *aBackup)
{
    for (const auto &p : aCurrent)
        if (!aBackup || std::find(aBackup->begin(), aBackup->end(), p) == aBackup->end())
            p->uninit();
}

} // namespace

void Machine::setModified(uint32_t fModified)
{
    mData->flModifications |= fModified;
}

void Machine::commit()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);

    // A session machine's changes go into the records it shares with its machine.
    bool const fSession = isSessionMachine();
    mUserData.commitCopy();
    if (fSession)
        mHWData.commitCopy();
    else
        mHWData.commit();
    commitMedia(false /*fOnline*/);

    // These objects change their one record only under their own locks, made on first use: one
    // without its lock has nothing to commit, and committing it would only make the lock (each
    // machine's load did so for all of them). The USB controller commits its filters too.
    auto const commitChanged = [](const auto &p) {
        if (p->hasObjectLock())
            p->commit();
    };
    commitChanged(mBIOSSettings);
    commitChanged(mQRDEServer);
    commitChanged(mAudioAdapter);
    mUSBController->commit();
    mBandwidthControl->commit();
    for (auto &p : mNetworkAdapters)
        commitChanged(p);
    for (auto &p : mSerialPorts)
        commitChanged(p);
    for (auto &p : mParallelPorts)
        commitChanged(p);

    if (mStorageControllers.isBackedUp())
    {
        for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.backedUpData())
            if (std::find(mStorageControllers->begin(), mStorageControllers->end(), pCtl) == mStorageControllers->end())
                pCtl->uninit();
        mStorageControllers.commit();
    }
    for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
        pCtl->commit();
    if (fSession)
        static_cast<SessionMachine *>(this)->commitControllersToPeer();
}

void Machine::rollback(bool fNotify)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    if (mHWData.isNull())
        return; // an inaccessible machine has nothing to roll back
    uint32_t const fModified = mData->flModifications;

    if (mStorageControllers.isBackedUp())
    {
        uninitAdded(*mStorageControllers.data(), mStorageControllers.backedUpData());
        mStorageControllers.rollback();
    }
    if (fModified & hardware::Modified_Storage)
        for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
            pCtl->rollback();

    mUserData.rollback();
    if (mHWData.isBackedUp())
    {
        uninitAdded(mHWData->mSharedFolders, &mHWData.backedUpData()->mSharedFolders);
        mHWData.rollback();
    }

    if (fModified & hardware::Modified_Storage)
        rollbackMedia();

    mBIOSSettings->rollback();
    if (fModified & hardware::Modified_QRDEServer)
        mQRDEServer->rollback();
    mAudioAdapter->rollback();
    if (fModified & hardware::Modified_USB)
        mUSBController->rollback();
    if (fModified & hardware::Modified_BandwidthControl)
        mBandwidthControl->rollback();

    std::vector<ComObjPtr<NetworkAdapter>> vecAdapters;
    std::vector<ComObjPtr<SerialPort>> vecSerial;
    std::vector<ComObjPtr<ParallelPort>> vecParallel;
    auto rollbackModified = [](auto &aObjects, auto &vecChanged) {
        for (auto &p : aObjects)
            if (p && p->isModified())
            {
                p->rollback();
                vecChanged.push_back(p);
            }
    };
    if (fModified & hardware::Modified_NetworkAdapters)
        rollbackModified(mNetworkAdapters, vecAdapters);
    if (fModified & hardware::Modified_SerialPorts)
        rollbackModified(mSerialPorts, vecSerial);
    if (fModified & hardware::Modified_ParallelPorts)
        rollbackModified(mParallelPorts, vecParallel);

    if (!fNotify)
        return;
    // The hooks of a session machine call into its client: not with the machine locked.
    ComObjPtr<Machine> pSelf(this);
    alock.leave();
    if (fModified & hardware::Modified_SharedFolders)
        onSharedFolderChange();
    if (fModified & hardware::Modified_QRDEServer)
        onQRDEServerChange(TRUE);
    if (fModified & hardware::Modified_USB)
        onUSBControllerChange();
    for (auto &p : vecAdapters)
        onNetworkAdapterChange(p, FALSE);
    for (auto &p : vecSerial)
        onSerialPortChange(p);
    for (auto &p : vecParallel)
        onParallelPortChange(p);
    if (fModified & hardware::Modified_Storage)
        onStorageControllerChange();
    alock.enter();
}

void Machine::copyFrom(Machine *aThat)
{
    if (!aThat || isSnapshotMachine() || !aThat->isSnapshotMachine())
        return;
    util::AutoWriteLock alock(this);
    if (hardware::isOnlineState(mData->mMachineState))
        return;
    mHWData.assignCopy(*aThat->mHWData.data());
    for (ComObjPtr<SharedFolder> &pFolder : mHWData->mSharedFolders)
    {
        ComObjPtr<SharedFolder> pCopy;
        pCopy.createObject();
        pCopy->initCopy(this, pFolder);
        pFolder = pCopy;
    }
    mBIOSSettings->copyFrom(aThat->mBIOSSettings);
    mQRDEServer->copyFrom(aThat->mQRDEServer);
    mAudioAdapter->copyFrom(aThat->mAudioAdapter);
    mUSBController->copyFrom(aThat->mUSBController);
    mBandwidthControl->copyFrom(aThat->mBandwidthControl);

    mStorageControllers.backup();
    mStorageControllers->clear();
    for (const ComObjPtr<StorageController> &pThatCtl : *aThat->mStorageControllers.data())
    {
        ComObjPtr<StorageController> pCtl;
        pCtl.createObject();
        pCtl->initCopy(this, pThatCtl);
        mStorageControllers->push_back(pCtl);
    }
    for (size_t i = 0; i < std::size(mNetworkAdapters); ++i)
        mNetworkAdapters[i]->copyFrom(aThat->mNetworkAdapters[i]);
    for (size_t i = 0; i < std::size(mSerialPorts); ++i)
        mSerialPorts[i]->copyFrom(aThat->mSerialPorts[i]);
    for (size_t i = 0; i < std::size(mParallelPorts); ++i)
        mParallelPorts[i]->copyFrom(aThat->mParallelPorts[i]);
}

int Machine::calculateFullPath(const com::Utf8Str &strPath, com::Utf8Str &aResult)
{
    util::AutoReadLock alock(this);
    if (mData->m_strConfigFileFull.isEmpty())
        return -1;
    com::Utf8Str strFolder(mData->m_strConfigFileFull);
    strFolder.stripFilename();
    char szFull[4100];
    int const vrc = RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull));
    if (RT_SUCCESS(vrc))
        aResult = szFull;
    return vrc;
}

void Machine::calculateRelativePath(const com::Utf8Str &strPath, com::Utf8Str &aResult)
{
    util::AutoReadLock alock(this);
    if (mData->m_strConfigFileFull.isEmpty())
        return;
    com::Utf8Str strFolder(mData->m_strConfigFileFull);
    strFolder.stripFilename();
    if (!RTPathStartsWith(strPath.c_str(), strFolder.c_str()))
    {
        aResult = strPath;
        return;
    }
    const char *pszRest = strPath.c_str() + strFolder.length();
    while (RTPATH_IS_SLASH(*pszRest))
        ++pszRest;
    aResult = *pszRest ? pszRest : ".";
}

HRESULT Machine::SaveSettings()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = checkStateDependency(MutableStateDep);
    // An operation that began meanwhile saved the session's changes first (an online snapshot
    // does, and a deletion of the current snapshot): they are in the file, and nothing is left
    // to save. The drives a snapshot under way changes are its own.
    uint32_t fUnsaved = mData->flModifications;
    if (isSessionMachine() && static_cast<SessionMachine *>(this)->mConsoleTask.snapshot)
        fUnsaved &= ~uint32_t(hardware::Modified_Storage);
    if (FAILED(hrc) && isSessionMachine() && !fUnsaved)
    {
        com::ErrorInfoKeeper eik;
        eik.forget();
        return S_OK;
    }
    if (FAILED(hrc))
        return hrc;
    if (mData->m_strConfigFileFull.isEmpty())
        return reportAssertion("!mData->m_strConfigFileFull.isEmpty()", __FILE__, __LINE__, "Machine::SaveSettings");
    bool fNeedsGlobalSave = false;
    com::Utf8Str const strOldFile = mData->m_strConfigFileFull;
    com::Utf8Str const strOldName = mUserData.backedUpData() ? mUserData.backedUpData()->s.strName : mUserData->s.strName;
    hrc = saveSettings(&fNeedsGlobalSave);
    bool const fRenamed = SUCCEEDED(hrc) && mData->m_strConfigFileFull != strOldFile;
    alock.release();
    hrc = saveWhatTheFileNamesElsewhere(hrc, fNeedsGlobalSave);
    if (FAILED(hrc) && fRenamed)
        renameBackAfterFailedSave(strOldName);
    return hrc;
}

HRESULT Machine::saveWhatTheFileNamesElsewhere(HRESULT hrcSave, bool fNeedsGlobalSave)
{
    HRESULT hrc = hrcSave;
    if (SUCCEEDED(hrc))
        hrc = saveRegistriesOfRename();
    if (SUCCEEDED(hrc) && fNeedsGlobalSave)
    {
        util::AutoWriteLock rootLock(mParent);
        hrc = mParent->saveSettings();
    }
    return hrc;
}

void Machine::renameBackAfterFailedSave(const com::Utf8Str &strOldName)
{
    // The machine's own file holds the new name, but a registry that names its media in the
    // folder (a linked clone's, held by its source) or the global file could not follow it (a
    // full disk): a rename reported failed leaves the old name, so it is renamed back the same
    // way, folder and file, the registries' paths following it in memory (on disk they never
    // left the old ones). Only where that too fails is the new name kept, with the record of
    // the rename for the next start.
    com::ErrorInfoKeeper eik;
    util::AutoWriteLock alock(this);
    mUserData.backup();
    mUserData->s.strName = strOldName;
    bool fNeedsGlobalSave = false;
    HRESULT hrc = saveSettings(&fNeedsGlobalSave);
    alock.release();
    hrc = saveWhatTheFileNamesElsewhere(hrc, fNeedsGlobalSave);
    RTLogRelPrintf("Machine '%s': renamed back after its rename could not be saved whole (%Rhrc)\n", strOldName.c_str(),
                   hrc);
}

HRESULT Machine::DiscardSettings()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    rollback(true /*fNotify*/);
    return S_OK;
}
