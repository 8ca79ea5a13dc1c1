// Machine: building the settings record from the live data, deciding whether the settings file
// must be written, and moving the folder and file after a rename.
//
// Linux notes:
// - Paths are joined with '/'.
// - A name becomes a folder or file name through machineNameForFile ('/' and "."/".." made
//   '_'), so a rename cannot leave the machine's parent folder; the record keeps the name.
//   Names that share that form (e.g. "a/b" and "a_b") rename neither folder nor file.
// - Folder and file renames never replace an existing target.
// - A new settings file is not created empty ahead of its first save: the save writes it
//   whole (temporary file, then rename), so that a crash in between never leaves an empty
//   file that would block creating the machine again.
#include "machine-data.h"

#include "machine-session.h"

#include <main/guest-property-flags.h>
#include <server/machine/machine-file-name.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>
#include <server/snapshot/snapshot.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>

#include <functional>

/** What prepareSettingsLocation moved for a rename, so that a save that fails puts it back. */
struct Machine::SettingsMove
{
    bool fMoved = false;
    com::Utf8Str strOldFile, strOldFileRelative, strNewFile, strOldDir, strNewDir;
    /** The file as the folder's rename left it (its old name in the new folder). */
    com::Utf8Str strMovedFile;
    bool fDirRenamed = false, fFileRenamed = false;
    /** The paths that followed the folder (saved states; media, through the remembered rename). */
    bool fPathsMoved = false, fMediaMoved = false;
    /** The other machines whose registries name media in the folder (a linked clone's images). */
    Quillstone::GuidList llOtherRegistries;
    std::shared_ptr<OperationRecord> pRecord;
    /** Folders made for a first settings file, flushed into their parents after its write. */
    std::vector<com::Utf8Str> llNewFolders;
};

void Machine::setSettingsFileFull(const com::Utf8Str &strFull)
{
    mData->m_strConfigFileFull = strFull;
    // A session's machine shares the data of the registered machine, which the index holds.
    Machine *const pListed = isSessionMachine() ? static_cast<Machine *>(static_cast<SessionMachine *>(this)->mPeer) : this;
    if (pListed)
        mParent->machineSettingsFileMoved(pListed, strFull);
}

void Machine::undoSettingsMove(SettingsMove &rMove)
{
    if (!rMove.fMoved)
        return;
    // Back under the old names, the previous version first: the settings file's new copy never
    // came, and the rename did not take.
    if (rMove.fFileRenamed)
    {
        RTFileRename(com::Utf8StrFmt("%s-prev", rMove.strNewFile.c_str()).c_str(),
                     com::Utf8StrFmt("%s-prev", rMove.strMovedFile.c_str()).c_str(), 0);
        RTFileRename(rMove.strNewFile.c_str(), rMove.strMovedFile.c_str(), 0);
    }
    if (rMove.fDirRenamed)
        RTPathRename(rMove.strNewDir.c_str(), rMove.strOldDir.c_str(), 0);
    setSettingsFileFull(rMove.strOldFile);
    mData->m_strConfigFile = rMove.strOldFileRelative;
    if (rMove.fMediaMoved)
    {
        // The media the save moved with the folder move back with it.
        mParent->rememberMachineRename(rMove.strNewDir, rMove.strOldDir);
        mParent->applyMachineRenames();
    }
    if (rMove.fPathsMoved)
    {
        com::Utf8Str &strStateFile = mSSData->strStateFilePath;
        if (strStateFile.isNotEmpty() && RTPathStartsWith(strStateFile.c_str(), rMove.strNewDir.c_str()))
            strStateFile = com::Utf8StrFmt("%s%s", rMove.strOldDir.c_str(), strStateFile.c_str() + rMove.strNewDir.length());
        if (mData->mFirstSnapshot)
            mData->mFirstSnapshot->rebaseStateFilePaths(rMove.strNewDir, rMove.strOldDir);
    }
    if (rMove.pRecord)
        rMove.pRecord->remove();
    rMove = SettingsMove();
}

void Machine::commitSettingsMove(SettingsMove &rMove, bool *pfNeedsGlobalSaveSettings)
{
    if (!rMove.fMoved)
        return;
    // The settings file holds the new name: from now on the global file may name its new path.
    // Where other registries name media that moved with the folder, the record stays until
    // they are saved too (saveRegistriesOfRename).
    if (rMove.llOtherRegistries.empty())
        mData->publishRegistryPath(rMove.pRecord);
    else
    {
        mData->publishRegistryPath();
        mData->pRenameRecordOfRegistries = rMove.pRecord;
        mData->llRenameRegistries = rMove.llOtherRegistries;
    }
    mParent->machineRegistryPathChanged();
    if (mData->mRegistered && pfNeedsGlobalSaveSettings)
        *pfNeedsGlobalSaveSettings = true;
    rMove = SettingsMove();
}

HRESULT Machine::saveRegistriesOfRename()
{
    std::shared_ptr<OperationRecord> pRecord;
    Quillstone::GuidList llRegistries;
    {
        util::AutoWriteLock alock(this);
        pRecord = std::move(mData->pRenameRecordOfRegistries);
        llRegistries.swap(mData->llRenameRegistries);
    }
    if (llRegistries.empty())
        return S_OK;
    HRESULT const hrc = mParent->saveRegistries(llRegistries);
    if (FAILED(hrc))
    {
        // The next start moves the paths in the registries the record names.
        if (pRecord)
            pRecord->keep();
        return hrc;
    }
    // The global file's next save, which names the new path, retires the record.
    if (pRecord)
    {
        std::lock_guard guard(mData->registryPathLock);
        mData->pRenameRecord = std::move(pRecord);
    }
    mParent->machineRegistryPathChanged();
    return S_OK;
}

HRESULT Machine::prepareSettingsLocation(SettingsMove &rMove)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    bool const fSettingsFileIsNew = !mData->pMachineConfigFile->fileExists();

    settings::MachineUserData const *pOld = mUserData.backedUpData() ? &mUserData.backedUpData()->s : nullptr;
    if (mUserData->s.fNameSync && pOld && pOld->strName != mUserData->s.strName)
    {
        com::Utf8Str const strOldName = machineNameForFile(pOld->strName);
        com::Utf8Str const strNewName = machineNameForFile(mUserData->s.strName);
        com::Utf8Str const configFile = mData->m_strConfigFileFull;
        com::Utf8Str configDir(configFile);
        configDir.stripFilename();
        com::Utf8Str newConfigDir = configDir;
        if (com::Utf8Str(RTPathFilename(configDir.c_str()) ? RTPathFilename(configDir.c_str()) : "") == strOldName)
        {
            com::Utf8Str strParent(configDir);
            strParent.stripFilename();
            newConfigDir = com::Utf8StrFmt("%s/%s", strParent.c_str(), strNewName.c_str());
        }
        com::Utf8Str const newConfigFile = com::Utf8StrFmt("%s/%s.quil", newConfigDir.c_str(), strNewName.c_str());
        // The global file names the settings file by its path: until it holds the new one, a
        // record tells the next start where the folder and the file went, and the name the
        // file is to hold.
        std::shared_ptr<OperationRecord> pRecord;
        std::vector<std::pair<com::Guid, com::Utf8Str>> const llOthers =
            mData->mRegistered && !fSettingsFileIsNew && newConfigDir != configDir
                ? mParent->otherRegistriesOfMediaIn(configDir, mData->mUuid)
                : std::vector<std::pair<com::Guid, com::Utf8Str>>();
        if (mData->mRegistered && !fSettingsFileIsNew && newConfigFile != configFile)
        {
            pRecord = std::make_shared<OperationRecord>(mParent->homeFolder(), "rename");
            pRecord->add("uuid", mData->mUuid.toStringCurly());
            pRecord->add("from", configFile);
            pRecord->add("to", newConfigFile);
            pRecord->add("from-folder", configDir);
            pRecord->add("to-folder", newConfigDir);
            pRecord->add("name", mUserData->s.strName);
            // The registries that name media in the folder follow it: the next start moves
            // their paths where the server ended before they were saved.
            for (const auto &[idOther, strOtherFile] : llOthers)
            {
                pRecord->add("registry", strOtherFile);
                rMove.llOtherRegistries.push_back(idOther);
            }
            int const vrc = pRecord->write();
            if (RT_FAILURE(vrc))
                return setError(E_FAIL, "Could not write the record of the rename of '%s' (%Rrc)", configFile.c_str(), vrc);
        }
        rMove.fMoved = true;
        rMove.strOldFile = configFile;
        rMove.strOldFileRelative = mData->m_strConfigFile;
        rMove.strNewFile = newConfigFile;
        rMove.strOldDir = configDir;
        rMove.strNewDir = newConfigDir;
        rMove.strMovedFile = configFile;
        rMove.pRecord = pRecord;
        if (newConfigDir != configDir)
        {
            // Two names can share a folder name ("a/b" and "a_b"): then the folder stays.
            if (!fSettingsFileIsNew)
            {
                int vrc = RTPathRename(configDir.c_str(), newConfigDir.c_str(), 0);
                if (RT_FAILURE(vrc))
                {
                    HRESULT const hrc = setError(E_FAIL,
                                                 "Could not rename the directory '%s' to '%s' to save the settings file (%Rrc)",
                                                 configDir.c_str(), newConfigDir.c_str(), vrc);
                    undoSettingsMove(rMove);
                    return hrc;
                }
                rMove.fDirRenamed = true;
                // The folder's new name reaches the disk before the global file names it (a
                // power cut would leave that file naming a folder that is not there).
                vrc = RTDirFlushParent(newConfigDir.c_str());
                if (RT_FAILURE(vrc))
                {
                    HRESULT const hrc = setError(E_FAIL, "Could not flush the folder of the renamed directory '%s' (%Rrc)",
                                                 newConfigDir.c_str(), vrc);
                    undoSettingsMove(rMove);
                    return hrc;
                }
            }
        }
        if (newConfigFile != configFile)
        {
            com::Utf8Str const movedFile = com::Utf8StrFmt("%s/%s", newConfigDir.c_str(), RTPathFilename(configFile.c_str()));
            rMove.strMovedFile = movedFile;
            if (!fSettingsFileIsNew)
            {
                int const vrc = RTFileRename(movedFile.c_str(), newConfigFile.c_str(), 0);
                if (RT_FAILURE(vrc))
                {
                    HRESULT const hrc = setError(E_FAIL, "Could not rename the settings file '%s' to '%s' (%Rrc)",
                                                 movedFile.c_str(), newConfigFile.c_str(), vrc);
                    undoSettingsMove(rMove);
                    return hrc;
                }
                rMove.fFileRenamed = true;
                RTFileRename(com::Utf8StrFmt("%s-prev", movedFile.c_str()).c_str(),
                             com::Utf8StrFmt("%s-prev", newConfigFile.c_str()).c_str(), 0);
            }
        }
        setSettingsFileFull(newConfigFile);
        mParent->copyHomeBasedPath(newConfigFile, mData->m_strConfigFile);
        // The global file names the file by its path, also when only the file's name changed:
        // the new path is published once the file holds the new name (commitSettingsMove).
        if (mData->mRegistered && newConfigFile != configFile && newConfigDir != configDir)
        {
            mParent->rememberMachineRename(configDir, newConfigDir);
            rMove.fMediaMoved = true;
        }
        if (newConfigFile == configFile)
            rMove.fMoved = false; // nothing moved: only the name inside changes
        com::Utf8Str &strStateFile = mSSData->strStateFilePath;
        if (strStateFile.isNotEmpty() && RTPathStartsWith(strStateFile.c_str(), configDir.c_str()))
            strStateFile = com::Utf8StrFmt("%s%s", newConfigDir.c_str(), strStateFile.c_str() + configDir.length());
        if (mData->mFirstSnapshot)
            mData->mFirstSnapshot->rebaseStateFilePaths(configDir, newConfigDir);
        rMove.fPathsMoved = newConfigDir != configDir;
    }

    if (fSettingsFileIsNew)
    {
        com::Utf8Str strDir(mData->m_strConfigFileFull);
        strDir.stripFilename();
        if (!RTDirExists(strDir.c_str()))
        {
            // Flushed after the file's write: the folders and the file reach the disk together.
            int const vrc = Quillstone::createFoldersDurably(strDir, 0777, &rMove.llNewFolders);
            if (RT_FAILURE(vrc))
                return setError(E_FAIL, "Could not create a directory '%s' to save the settings file (%Rrc)",
                                strDir.c_str(), vrc);
        }
        // The file itself appears with its first content, by the settings writer's safe write
        // (mode 0600: settings files may hold passwords). Here it must not exist yet: a new
        // machine never takes over a file that appeared under its name meanwhile.
        if (RTPathExistsEx(mData->m_strConfigFileFull.c_str(), RTPATH_F_ON_LINK))
            return setError(E_FAIL, "Could not create the settings file '%s' (%Rrc)", mData->m_strConfigFileFull.c_str(),
                            VERR_ALREADY_EXISTS);
    }
    return S_OK;
}

HRESULT Machine::saveSettings(bool *pfNeedsGlobalSaveSettings, int aFlags)
{
    if (pfNeedsGlobalSaveSettings)
        *pfNeedsGlobalSaveSettings = false;
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    // While the session's console takes a snapshot, the session's drives are between two states
    // (the images made for it are in no file yet, the old ones kept for an undoing): a save then
    // (extra data written through the session) writes the machine's committed records, the
    // drives as the snapshot found them, and commits nothing of the session's.
    if (isSessionMachine())
    {
        auto *const pSessionMachine = static_cast<SessionMachine *>(this);
        const ComObjPtr<Snapshot> &pTaking = pSessionMachine->mConsoleTask.snapshot;
        if (pTaking && pTaking->fileState() == Snapshot::FileState::BeingTaken && pSessionMachine->mPeer)
            return pSessionMachine->mPeer->saveSettings(pfNeedsGlobalSaveSettings, aFlags);
    }
    ensureNoStateDependencies();
    if (isSnapshotMachine() || !mData->mAccessible)
        return E_FAIL;
    // A save for the registry this machine holds (a linked clone renamed) while it restores a
    // snapshot: its settings in memory are half the snapshot's, its saved state let go until the
    // restore's own save. The file keeps what was last written; only its registry follows.
    if ((aFlags & SaveS_ForRegistry) && mData->mMachineState == MachineState_RestoringSnapshot)
        return saveMediaRegistryOnly();
    // A rename moves the folder and the file first; a write that fails puts them back.
    SettingsMove move;
    bool const fFirstFile = !mData->mRegistered && !isSessionMachine() && !mData->pMachineConfigFile->fileExists();
    HRESULT hrc = prepareSettingsLocation(move);
    if (FAILED(hrc))
    {
        undoSettingsMove(move);
        return hrc;
    }

    bool fNeedsWrite = false;
    std::unique_ptr<settings::MachineConfigFile> pNew;
    try
    {
        pNew = std::make_unique<settings::MachineConfigFile>(nullptr);
        pNew->adoptBaseData(*mData->pMachineConfigFile);
        saveMachineDataToSettings(*pNew);
        if (aFlags & SaveS_ResetCurStateModified)
        {
            mData->mCurrentStateModified = false;
            fNeedsWrite = true;
        }
        else if ((aFlags & SaveS_Force) || mData->mCurrentStateModified)
            fNeedsWrite = true;
        else
        {
            fNeedsWrite = !(*pNew == *mData->pMachineConfigFile);
            mData->mCurrentStateModified = fNeedsWrite;
        }
        pNew->fCurrentStateModified = mData->mCurrentStateModified;
        if (fNeedsWrite)
            pNew->write(mData->m_strConfigFileFull);
        if (int const vrc = Quillstone::flushFoldersMade(move.llNewFolders); RT_FAILURE(vrc))
        {
            // The new file goes again: its folder may not be found after a power cut.
            RTFileDelete(mData->m_strConfigFileFull.c_str());
            throw setError(E_FAIL, "Could not flush the directory '%s' of the settings file (%Rrc)",
                           move.llNewFolders.front().c_str(), vrc);
        }
        mData->pMachineConfigFile = std::move(pNew);
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveSettings");
    }
    if (SUCCEEDED(hrc) && fFirstFile && mData->pMachineConfigFile->fileExists())
    {
        // A new machine's first file (the new-machine wizard saves before it registers): a
        // registration that fails takes it away again with the folders made for it.
        mData->fFileMadeForRegister = true;
        mData->llFoldersMadeForRegister.assign(move.llNewFolders.rbegin(), move.llNewFolders.rend());
    }
    if (FAILED(hrc))
        undoSettingsMove(move);
    else
        commitSettingsMove(move, pfNeedsGlobalSaveSettings);
    if (SUCCEEDED(hrc))
    {
        commit();
        // The flags are shared with a session machine: while one exists they mark its unsaved
        // changes, which a save of this machine (its media registry) must not make forgettable.
        if (isSessionMachine() || !mSession || !mSession->mMachine)
            mData->flModifications = 0;
    }
    if ((fNeedsWrite || (aFlags & SaveS_InformCallbacksAnyway)) && isSessionMachine())
        mParent->onMachineDataChange(mData->mUuid, FALSE);
    return hrc;
}

HRESULT Machine::saveMediaRegistryOnly()
{
    if (!mData->pMachineConfigFile->supportsMachineMediaRegistry())
        return S_OK;
    try
    {
        auto pNew = std::make_unique<settings::MachineConfigFile>(*mData->pMachineConfigFile);
        com::Utf8Str strFolder(mData->m_strConfigFileFull);
        strFolder.stripFilename();
        mParent->saveMediaRegistry(pNew->mediaRegistry, mData->mUuid, strFolder);
        if (*pNew == *mData->pMachineConfigFile)
            return S_OK;
        pNew->write(mData->m_strConfigFileFull);
        mData->pMachineConfigFile = std::move(pNew);
        return S_OK;
    }
    catch (HRESULT hrcThrown)
    {
        return hrcThrown;
    }
    catch (...)
    {
        return Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveMediaRegistryOnly");
    }
}

void Machine::saveMachineDataToSettings(settings::MachineConfigFile &rConfig)
{
    if (&rConfig != mData->pMachineConfigFile.get())
        rConfig.mapExtraDataItems = mData->pMachineConfigFile->mapExtraDataItems;
    rConfig.uuid = mData->mUuid;
    rConfig.userData = mUserData->s;
    MachineState const enmState = mData->mMachineState;
    // A snapshot taken of a Saved machine (Saving) keeps the machine's saved state, as deleting
    // one does: a save while it is under way must not forget the file.
    bool const fKeepStateFile = enmState == MachineState_Saved || enmState == MachineState_Restoring
                             || ((enmState == MachineState_DeletingSnapshot
                                  || enmState == MachineState_DeletingSnapshotOnline
                                  || enmState == MachineState_DeletingSnapshotPaused
                                  || enmState == MachineState_Saving)
                                 && mSSData->strStateFilePath.isNotEmpty());
    if (fKeepStateFile)
        calculateRelativePath(mSSData->strStateFilePath, rConfig.strStateFile);
    else
        rConfig.strStateFile = com::Utf8Str();
    rConfig.timeLastStateChange = mData->mLastStateChange;
    rConfig.fAborted = enmState == MachineState_Aborted;

    HRESULT hrc = saveHardware(rConfig.hardwareMachine);
    if (FAILED(hrc))
        throw hrc;
    hrc = saveStorageControllers(rConfig.storageMachine);
    if (FAILED(hrc))
        throw hrc;
    if (rConfig.supportsMachineMediaRegistry())
    {
        com::Utf8Str strFolder(mData->m_strConfigFileFull);
        strFolder.stripFilename();
        mParent->saveMediaRegistry(rConfig.mediaRegistry, mData->mUuid, strFolder);
    }
    hrc = saveAllSnapshots(rConfig);
    if (FAILED(hrc))
        throw hrc;
}

HRESULT Machine::saveHardware(settings::Hardware &rData)
{
    try
    {
        HWData &hw = *mHWData.data();
        if (hw.mHWVersion == "1" && mSSData->strStateFilePath.isEmpty())
            hw.mHWVersion = "2";
        rData.strVersion = hw.mHWVersion;
        rData.uuid = hw.mHardwareUUID;
        rData.fHardwareVirt = hw.mHWVirtExEnabled;
        rData.fHardwareVirtExclusive = hw.mHWVirtExExclusive;
        rData.fNestedPaging = hw.mHWVirtExNestedPagingEnabled;
        rData.fLargePages = hw.mHWVirtExLargePagesEnabled;
        rData.fVPID = hw.mHWVirtExVPIDEnabled;
        rData.fHardwareVirtForce = hw.mHWVirtExForceEnabled;
        rData.fPAE = hw.mPAEEnabled;
        rData.fSyntheticCpu = hw.mSyntheticCpu;
        rData.llCpuIdLeafs.clear();
        for (const auto *pTable : {&hw.mCpuIdStdLeafs, &hw.mCpuIdExtLeafs})
            for (const HWData::CpuIdLeaf &rLeaf : *pTable)
                if (rLeaf.ulId != UINT32_MAX)
                    rData.llCpuIdLeafs.push_back(
                        settings::CpuIdLeaf{rLeaf.ulId, rLeaf.ulEax, rLeaf.ulEbx, rLeaf.ulEcx, rLeaf.ulEdx});
        rData.cCPUs = hw.mCPUCount;
        rData.fCpuHotPlug = hw.mCPUHotPlugEnabled;
        rData.ulCpuExecutionCap = hw.mCpuExecutionCap;
        rData.llCpus.clear();
        if (hw.mCPUHotPlugEnabled)
            for (uint32_t idx = 0; idx < hw.mCPUCount && idx < hw.mCPUAttached.size(); ++idx)
                if (hw.mCPUAttached[idx])
                    rData.llCpus.push_back(settings::Cpu{idx});
        rData.ulMemorySizeMB = hw.mMemorySize;
        rData.fPageFusionEnabled = hw.mPageFusionEnabled;
        rData.firmwareType = hw.mFirmwareType;
        rData.pointingHidType = hw.mPointingHidType;
        rData.keyboardHidType = hw.mKeyboardHidType;
        rData.chipsetType = hw.mChipsetType;
        rData.fHPETEnabled = hw.mHpetEnabled;
        rData.mapBootOrder.clear();
        for (uint32_t i = 0; i < hw.mBootOrder.size(); ++i)
            rData.mapBootOrder[i] = hw.mBootOrder[i];
        rData.ulVRAMSizeMB = hw.mVRAMSize;
        rData.cMonitors = hw.mMonitorCount;
        rData.fAccelerate3D = hw.mAccelerate3DEnabled;
        rData.fAccelerate2DVideo = hw.mAccelerate2DVideoEnabled;

        HRESULT hrc = mQRDEServer->saveSettings(rData.qrdeSettings);
        if (SUCCEEDED(hrc))
            hrc = mBIOSSettings->saveSettings(rData.biosSettings);
        if (SUCCEEDED(hrc))
            hrc = mUSBController->saveSettings(rData.usbController);
        if (FAILED(hrc))
            throw hrc;
        rData.llNetworkAdapters.clear();
        for (ULONG slot = 0; slot < std::size(mNetworkAdapters); ++slot)
        {
            settings::NetworkAdapter nic;
            nic.ulSlot = slot;
            hrc = mNetworkAdapters[slot]->saveSettings(nic);
            if (FAILED(hrc))
                throw hrc;
            rData.llNetworkAdapters.push_back(std::move(nic));
        }
        rData.llSerialPorts.clear();
        for (ULONG slot = 0; slot < std::size(mSerialPorts); ++slot)
        {
            settings::SerialPort port;
            port.ulSlot = slot;
            hrc = mSerialPorts[slot]->saveSettings(port);
            if (FAILED(hrc))
                return hrc;
            rData.llSerialPorts.push_back(std::move(port));
        }
        rData.llParallelPorts.clear();
        for (ULONG slot = 0; slot < std::size(mParallelPorts); ++slot)
        {
            settings::ParallelPort port;
            port.ulSlot = slot;
            hrc = mParallelPorts[slot]->saveSettings(port);
            if (FAILED(hrc))
                return hrc;
            rData.llParallelPorts.push_back(std::move(port));
        }
        hrc = mAudioAdapter->saveSettings(rData.audioAdapter);
        if (FAILED(hrc))
            return hrc;
        rData.llSharedFolders.clear();
        for (const ComObjPtr<SharedFolder> &pFolder : hw.mSharedFolders)
            rData.llSharedFolders.push_back(settings::SharedFolder{pFolder->getName(), pFolder->getHostPath(),
                                                                   pFolder->isWritable(), pFolder->isAutoMounted()});
        rData.clipboardMode = hw.mClipboardMode;
        rData.ulMemoryBalloonSize = hw.mMemoryBalloonSize;
        rData.ioSettings.fIOCacheEnabled = hw.mIoCacheEnabled;
        rData.ioSettings.ulIOCacheSize = hw.mIoCacheSize;
        hrc = mBandwidthControl->saveSettings(rData.ioSettings);
        if (FAILED(hrc))
            throw hrc;
        rData.pciAttachments = hw.mPciDeviceAssignments;

        rData.llGuestProperties.clear();
        MachineState const enmState = mData->mMachineState;
        bool const fStopped = enmState == MachineState_PoweredOff || enmState == MachineState_Aborted
                           || enmState == MachineState_Teleported;
        for (const HWData::GuestProperty &rProp : hw.mGuestProperties)
        {
            if (fStopped && (rProp.mFlags & (guestProp::TRANSIENT | guestProp::TRANSRESET)))
                continue;
            char szFlags[guestProp::MAX_FLAGS_LEN + 1];
            guestProp::writeFlags(rProp.mFlags, szFlags);
            rData.llGuestProperties.push_back(
                settings::GuestProperty{rProp.strName, rProp.strValue, rProp.mTimestamp, com::Utf8Str(szFlags)});
        }
        rData.strNotificationPatterns = hw.mGuestPropertyNotificationPatterns;
        mData->mGuestPropertiesModified = false;
        return S_OK;
    }
    catch (std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Machine::saveStorageControllers(settings::Storage &rData)
{
    rData.llStorageControllers.clear();
    for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
    {
        settings::StorageController ctl;
        ctl.strName = pCtl->getName();
        ctl.controllerType = pCtl->getControllerType();
        ctl.storageBus = pCtl->getStorageBus();
        ctl.ulInstance = pCtl->getInstance();
        ctl.fBootable = pCtl->getBootable();
        ctl.ulPortCount = pCtl->getPortCount();
        ctl.fUseHostIOCache = pCtl->getUseHostIOCache() != FALSE;
        HRESULT hrc = S_OK;
        if (ctl.controllerType == StorageControllerType_IntelAhci)
        {
            LONG alPorts[4] = {};
            for (LONG i = 0; i < 4 && SUCCEEDED(hrc); ++i)
                hrc = pCtl->getIDEEmulationPort(i, &alPorts[i]);
            ctl.lIDE0MasterEmulationPort = alPorts[0];
            ctl.lIDE0SlaveEmulationPort = alPorts[1];
            ctl.lIDE1MasterEmulationPort = alPorts[2];
            ctl.lIDE1SlaveEmulationPort = alPorts[3];
        }
        if (SUCCEEDED(hrc))
            hrc = saveStorageDevices(pCtl, ctl);
        if (FAILED(hrc))
        {
            reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Machine::saveStorageControllers");
            return hrc;
        }
        rData.llStorageControllers.push_back(std::move(ctl));
    }
    return S_OK;
}

HRESULT Machine::saveStorageDevices(StorageController *aController, settings::StorageController &rData)
{
    rData.llAttachedDevices.clear();
    com::Bstr const bstrName(aController->getName());
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        if (pAtt->getControllerName() != bstrName)
            continue;
        settings::AttachedDevice dev;
        dev.deviceType = pAtt->getType();
        dev.lPort = pAtt->getPort();
        dev.lDevice = pAtt->getDevice();
        if (const ComPtr<IMedium> &pMedium = pAtt->getMedium())
        {
            BOOL fHostDrive = FALSE;
            HRESULT hrc = pMedium->get_HostDrive(&fHostDrive);
            if (SUCCEEDED(hrc) && fHostDrive)
            {
                com::Bstr bstrLocation;
                hrc = pMedium->get_Location(bstrLocation.asOutParam());
                dev.strHostDriveSrc = com::Utf8Str(bstrLocation);
            }
            else if (SUCCEEDED(hrc))
            {
                com::Bstr bstrId;
                hrc = pMedium->get_Id(bstrId.asOutParam());
                dev.uuid = com::Guid(bstrId);
            }
            if (FAILED(hrc))
                return hrc;
            dev.fPassThrough = pAtt->getPassthrough();
            dev.fTempEject = pAtt->getTempEject();
            dev.fNonRotational = pAtt->getNonRotational();
        }
        dev.strBwGroup = pAtt->getBandwidthGroup();
        rData.llAttachedDevices.push_back(std::move(dev));
    }
    return S_OK;
}

bool Machine::addFilesNamedOnDisk(std::vector<com::Utf8Str> &aFiles)
{
    util::AutoReadLock alock(this);
    if (!mData->mAccessible || !mData->pMachineConfigFile || mData->m_strConfigFileFull.isEmpty())
        return false;
    addFilesNamedBy(*mData->pMachineConfigFile, mData->m_strConfigFileFull, aFiles);
    return true;
}

void Machine::addFilesNamedBy(const settings::MachineConfigFile &aFile, const com::Utf8Str &aSettingsFile,
                              std::vector<com::Utf8Str> &aFiles)
{
    com::Utf8Str strFolder(aSettingsFile);
    strFolder.stripFilename();
    auto const fnAdd = [&](const com::Utf8Str &strPath) {
        char szFull[4100];
        if (strPath.isNotEmpty() && RT_SUCCESS(RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull))))
            aFiles.emplace_back(szFull);
    };
    fnAdd(aSettingsFile);
    std::function<void(const settings::MediaList &)> fnMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            fnAdd(rMedium.location);
            fnMedia(rMedium.children);
        }
    };
    for (const settings::MediaList *pList :
         {&aFile.mediaRegistry.hardDisks, &aFile.mediaRegistry.dvdImages, &aFile.mediaRegistry.floppyImages})
        fnMedia(*pList);
    fnAdd(aFile.strStateFile);
    std::function<void(const std::list<settings::Snapshot> &)> fnSnapshots = [&](const std::list<settings::Snapshot> &ll) {
        for (const settings::Snapshot &rSnapshot : ll)
        {
            fnAdd(rSnapshot.strStateFile);
            fnSnapshots(rSnapshot.llChildSnapshots);
        }
    };
    fnSnapshots(aFile.llFirstSnapshot);
}
