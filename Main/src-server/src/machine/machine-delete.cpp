// Machine: deleting an unregistered machine's files on a "MachineDelete" thread: the media the
// caller passes back, the remembered saved-state files, the settings file with the writer's
// leftovers, the logs, and the machine's folders when nothing else is left in them. The
// caller follows the work through a progress object.
//
// Hard disks that disks of other machines build on are not deleted (Unregister kept them back
// already, or the caller passed them): the rest of the deletion goes on, and the progress's
// last operation names them with the machines that need them.
#include "machine-data.h"

#include <server/root/operation-record.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>
#include <main/progress.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/utf8.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <xml/xml.h>

#include <algorithm>
#include <memory>
#include <vector>

struct Machine::DeleteTask
{
    ComObjPtr<Machine> pMachine;
    std::vector<ComPtr<IMedium>> llMedia;
    /** Hard disks that stay because other machines' disks build on them. */
    std::list<ComPtr<IMedium>> llMediaKept;
    std::list<com::Utf8Str> llFilesToDelete;
    ComObjPtr<Progress> pProgress;
    /** Every file and folder the deletion removes, for a start after a server that ended during it. */
    std::unique_ptr<OperationRecord> pRecord;
};

namespace {

/** The description of the operation that follows a deleted file. */
com::Bstr nextOperationText(std::list<com::Utf8Str>::const_iterator it, std::list<com::Utf8Str>::const_iterator end)
{
    if (it == end)
        return com::Bstr("Cleaning up machine directory");
    return com::Bstr(com::Utf8StrFmt("Deleting '%s'", it->c_str()));
}

int deleteThread(RTTHREAD /*hThreadSelf*/, void *pvUser)
{
    std::unique_ptr<Machine::DeleteTask> pTask(static_cast<Machine::DeleteTask *>(pvUser));
    HRESULT hrc = pTask->pMachine->deleteWorker(*pTask);
    // A cancel ends the worker at its next step without a text of its own: the caller is told.
    BOOL fCanceled = FALSE;
    if (FAILED(hrc) && SUCCEEDED(pTask->pProgress->get_Canceled(&fCanceled)) && fCanceled)
        hrc = pTask->pMachine->setError(E_FAIL, "The deletion of the machine '%s' and its files was cancelled",
                                        pTask->pMachine->getName().c_str());
    // Ended either way, the record goes with it: what a cancel or a failure kept is the user's
    // again (a record outlives a deletion only where its server ended during it).
    pTask->pRecord.reset();
    pTask->pProgress->notifyComplete(hrc); // a failure carries the error this thread set
    return VINF_SUCCESS;
}

} // namespace

HRESULT Machine::Delete(SAFEARRAY *aMedia, IProgress **aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    if (mData->mRegistered)
        return setError(QUIL_E_INVALID_VM_STATE, "Cannot delete settings of a registered machine");

    auto pTask = std::make_unique<DeleteTask>();
    pTask->pMachine = this;
    // The unregistration's record becomes the deletion's: from now on an end of the client that
    // unregistered the machine no longer registers it again.
    bool fRegisteredAgain = false;
    pTask->pRecord = takeUnregistrationRecord(fRegisteredAgain);
    if (fRegisteredAgain)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot delete the machine '%s': the client that unregistered it ended before its deletion, "
                        "and it is registered again",
                        getName().c_str());
    pTask->llFilesToDelete = mData->llFilesToDelete;
    pTask->llMedia.reserve(10);

    // An array that is not a one-dimensional array of media counts as empty.
    com::SafeIfaceArray<IMedium> sfaMedia(aMedia);
    std::list<ComPtr<IMedium>> llUnused;
    for (size_t i = 0; i < sfaMedia.size(); ++i)
    {
        IMedium *pMedium = sfaMedia[i];
        if (!pMedium)
            return setError(E_INVALIDARG, "The given medium pointer with index %d is invalid", static_cast<int>(i));
        com::SafeArray<BSTR> sfaIds;
        hrc = pMedium->get_MachineIds(sfaIds.outParam());
        if (FAILED(hrc))
            return hrc;
        if (sfaIds.size() == 0)
            llUnused.push_back(pMedium); // one that another machine still uses stays
    }
    pTask->llMediaKept = mData->llMediaKept;
    setAsideMediaOthersBuildOn(llUnused, pTask->llMediaKept);
    pTask->llMedia.assign(llUnused.begin(), llUnused.end());
    if (mData->pMachineConfigFile && mData->pMachineConfigFile->fileExists())
        pTask->llFilesToDelete.push_back(mData->m_strConfigFileFull);
    writeDeleteRecord(*pTask);

    // One more operation names the disks that stay.
    ULONG const cOperations = static_cast<ULONG>(pTask->llFilesToDelete.size() + pTask->llMedia.size() + 1
                                                 + (pTask->llMediaKept.empty() ? 0 : 1));
    // Without a file to name, the first operation is the clean-up it comes down to.
    com::Bstr const bstrFirst = nextOperationText(pTask->llFilesToDelete.cbegin(), pTask->llFilesToDelete.cend());
    hrc = pTask->pProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pTask->pProgress->init(mParent, static_cast<IMachine *>(this), com::Bstr("Deleting files").raw(),
                                     TRUE /*aCancelable*/, cOperations, cOperations, bstrFirst.raw(), 1);
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<Progress> pProgress = pTask->pProgress;
    alock.release();

    if (aProgress)
        pProgress.queryInterfaceTo(aProgress);
    // The runtime's default thread type serves: it has no separate type for main workers.
    int const vrc = RTThreadCreate(nullptr, deleteThread, pTask.get(), 0, RTTHREADTYPE_DEFAULT, 0, "MachineDelete");
    if (RT_FAILURE(vrc))
    {
        // The caller holds the progress already: it must not wait for ever.
        hrc = setError(E_FAIL, "Could not create MachineDelete thread (%Rrc)", vrc);
        pProgress->notifyComplete(hrc);
        return hrc;
    }
    pTask.release(); // the thread owns it now
    return S_OK;
}

namespace {

/**
 * The folders a deleted image may leave empty, outermost first: its own, and the machine folder
 * above a snapshot folder. They are those of a machine deleted before, which kept the images for
 * this one (a linked clone's holder's).
 */
std::vector<com::Utf8Str> foldersLeftEmptyBy(const com::Utf8Str &strImage)
{
    std::vector<com::Utf8Str> llFolders; // outermost first
    com::Utf8Str strFolder(strImage);
    strFolder.stripFilename();
    if (strFolder.isEmpty())
        return llFolders;
    if (RTStrCmp(RTPathFilename(strFolder.c_str()), "Snapshots") == 0)
    {
        com::Utf8Str strMachineFolder(strFolder);
        strMachineFolder.stripFilename();
        if (strMachineFolder.isNotEmpty())
            llFolders.push_back(strMachineFolder);
    }
    llFolders.push_back(strFolder);
    return llFolders;
}

/** Removes those folders, innermost first, as long as they are empty. */
void removeFoldersLeftEmpty(const com::Utf8Str &strImage)
{
    std::vector<com::Utf8Str> const llFolders = foldersLeftEmptyBy(strImage);
    for (auto it = llFolders.rbegin(); it != llFolders.rend(); ++it)
        if (RT_FAILURE(RTDirRemove(it->c_str())))
            return;
}

/** Deletes the medium's storage and waits for it, within the deletion's progress: a failure with its text. */
HRESULT deleteStorageWithin(Machine *pMachine, IMedium *pMedium, Progress *pProgress)
{
    ComPtr<IProgress> pMediumProgress;
    HRESULT hrc = pMedium->DeleteStorage(pMediumProgress.asOutParam());
    // Another task holds the medium for a while (a deletion beside this one reads the chain it
    // builds on): its storage goes once that task lets it go, unless the deletion is cancelled.
    uint64_t const msEnd = RTTimeMilliTS() + 10000;
    while (hrc == QUIL_E_INVALID_OBJECT_STATE && RTTimeMilliTS() < msEnd)
    {
        MediumState enmState = MediumState_NotCreated;
        BOOL fCanceled = FALSE;
        if (FAILED(pMedium->get_State(&enmState))
            || (enmState != MediumState_LockedRead && enmState != MediumState_LockedWrite)
            || (SUCCEEDED(pProgress->get_Canceled(&fCanceled)) && fCanceled))
            break;
        RTThreadSleep(20);
        hrc = pMedium->DeleteStorage(pMediumProgress.asOutParam());
    }
    if (SUCCEEDED(hrc))
    {
        NestedTaskJoin const join(pMediumProgress);
        hrc = pProgress->WaitForAsyncProgressCompletion(pMediumProgress);
    }
    LONG lResult = S_OK;
    if (SUCCEEDED(hrc))
        hrc = pMediumProgress->get_ResultCode(&lResult);
    if (FAILED(hrc) || SUCCEEDED(lResult))
        return hrc;
    com::Bstr bstrText;
    ComPtr<IQuillstoneErrorInfo> pInfo;
    if (SUCCEEDED(pMediumProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    return pMachine->setError(lResult, "%ls", bstrText.raw());
}

} // namespace

void Machine::writeDeleteRecord(DeleteTask &aTask)
{
    // Unregistered, the machine's files are named by no settings file the next start reads:
    // everything the deletion is to remove is written down before the first file goes. The
    // unregistration's record, when there is one, becomes this one as it is written again:
    // from then on a start deletes the files instead of registering the machine again.
    bool const fNewRecord = !aTask.pRecord;
    if (fNewRecord)
        aTask.pRecord = std::make_unique<OperationRecord>(mParent->homeFolder(), "delete");
    OperationRecord &rRecord = *aTask.pRecord;
    // The machine it is about, whose settings file tells a start its folders.
    if (fNewRecord)
    {
        rRecord.add("unregistered", mData->m_strConfigFileFull);
        rRecord.add("uuid", mData->mUuid.toStringCurly());
    }
    com::Utf8Str strOwnDir, strSnapshotFolder;
    bool const fOwnDir = isInOwnDir(&strOwnDir);
    if (fOwnDir)
    {
        rRecord.addPlace(strOwnDir);
        rRecord.addFolder(strOwnDir);
    }
    if (RT_SUCCESS(calculateFullPath(mUserData->s.strSnapshotFolder, strSnapshotFolder)))
    {
        rRecord.addPlace(strSnapshotFolder);
        rRecord.addFolder(strSnapshotFolder);
    }
    for (const ComPtr<IMedium> &pMedium : aTask.llMedia)
    {
        com::Bstr bstrLocation;
        if (FAILED(pMedium->get_Location(bstrLocation.asOutParam())))
            continue;
        com::Utf8Str const strImage(bstrLocation);
        rRecord.addFileAndPlace(strImage);
        // The folders removeFoldersLeftEmpty takes, for a start that finishes the delete.
        for (const com::Utf8Str &strFolder : foldersLeftEmptyBy(strImage))
        {
            rRecord.addPlace(strFolder);
            rRecord.addFolder(strFolder);
        }
    }
    for (const com::Utf8Str &strFile : aTask.llFilesToDelete)
        rRecord.addFileAndPlace(strFile);
    if (mData->pMachineConfigFile && mData->pMachineConfigFile->fileExists())
    {
        com::Utf8Str const &strConfig = mData->m_strConfigFileFull;
        for (const char *pszSuffix : {xml::XmlFileWriter::s_pszTmpSuff, xml::XmlFileWriter::s_pszPrevSuff})
            rRecord.addFileAndPlace(com::Utf8StrFmt("%s%s", strConfig.c_str(), pszSuffix));
        com::Utf8Str strSettingsFolder(strConfig);
        strSettingsFolder.stripFilename();
        com::Utf8StrFmt const strLogFolder("%s/Logs", strSettingsFolder.c_str());
        rRecord.addPlace(strLogFolder);
        rRecord.addFolder(strLogFolder);
        ULONG cLogHistory = 3;
        ComPtr<ISystemProperties> pSystemProperties;
        if (SUCCEEDED(mParent->get_SystemProperties(pSystemProperties.asOutParam())) && pSystemProperties)
            pSystemProperties->get_LogHistoryCount(&cLogHistory);
        for (const char *pszName : {"Quil.log", "Quil.png"})
        {
            rRecord.addFile(com::Utf8StrFmt("%s/%s", strLogFolder.c_str(), pszName));
            for (ULONG i = 1; i <= cLogHistory; ++i)
                rRecord.addFile(com::Utf8StrFmt("%s/%s.%u", strLogFolder.c_str(), pszName, static_cast<unsigned>(i)));
        }
    }
    if (rRecord.isWritten() && RT_FAILURE(rRecord.write()))
    {
        // The unregistration's record must not bring back a machine whose files go.
        rRecord.remove();
        RTLogRelPrintf("Quillstone: could not write the record of a delete: a server that ends during it leaves "
                       "its files behind\n");
    }
    else if (!rRecord.isWritten())
        rRecord.writeWhereItCan();
}

void Machine::deleteImagesLeftForThese(DeleteTask &aTask, const std::vector<ComObjPtr<Medium>> &aParents)
{
    // The images another machine's Unregister kept for these (a linked clone's source deleted
    // beside it, both unregistered before either deletion ended) go with the last of them: up
    // the chain, as long as nothing else needs an image. One that another deletion takes
    // meanwhile, or that cannot go, stays, and so do those it stands on: the deletion that took
    // an image goes on with its parent (two that end at the same time never both take one, or
    // each would leave the rest to the other).
    for (ComObjPtr<Medium> pMedium : aParents)
        while (pMedium && std::find_if(aTask.llMedia.begin(), aTask.llMedia.end(), [&](const ComPtr<IMedium> &p) {
                              return static_cast<IMedium *>(p) == static_cast<IMedium *>(pMedium);
                          }) == aTask.llMedia.end())
        {
            ComObjPtr<Medium> pParent;
            {
                util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
                if (!pMedium->takeIfNeededByNothing())
                    break;
                pParent = pMedium->getParent();
            }
            com::Utf8Str const strImage = pMedium->getLocationFull();
            // Written down first, for a start after a server that ends during it.
            if (aTask.pRecord && aTask.pRecord->isWritten())
            {
                aTask.pRecord->addFileAndPlace(strImage);
                for (const com::Utf8Str &strFolder : foldersLeftEmptyBy(strImage))
                {
                    aTask.pRecord->addPlace(strFolder);
                    aTask.pRecord->addFolder(strFolder);
                }
                if (RT_FAILURE(aTask.pRecord->write()))
                {
                    pMedium->setKeptForOthers();
                    break;
                }
            }
            ErrorPreserveScope const errorScope;
            if (FAILED(deleteStorageWithin(this, pMedium, aTask.pProgress)))
            {
                pMedium->setKeptForOthers();
                RTLogRelPrintf("Machine '%s': the disk image '%s', which nothing needs any more, stays\n",
                               getName().c_str(), strImage.c_str());
                break;
            }
            RTLogRelPrintf("Machine '%s': deleted the disk image '%s', which was kept for its disks\n",
                           getName().c_str(), strImage.c_str());
            removeFoldersLeftEmpty(strImage);
            pMedium = pParent;
        }
}

HRESULT Machine::deleteWorker(DeleteTask &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    ULONG cLogHistory = 3;
    ComPtr<ISystemProperties> pSystemProperties;
    HRESULT hrc = mParent->get_SystemProperties(pSystemProperties.asOutParam());
    if (SUCCEEDED(hrc) && pSystemProperties)
        hrc = pSystemProperties->get_LogHistoryCount(&cLogHistory);
    if (FAILED(hrc))
        return hrc;

    // SettingUp while the media go, with the lock left; the previous state comes back on every
    // way out, also when a medium cannot be deleted.
    com::Utf8Str strKept;
    MachineState const enmOldState = mData->mMachineState;
    setMachineState(MachineState_SettingUp);
    alock.release();
    {
        struct RestoreState
        {
            Machine *pThis;
            MachineState enmState;
            ~RestoreState() { pThis->setMachineState(enmState); }
        } restore{this, enmOldState};

        if (!aTask.llMediaKept.empty())
            strKept = keptMediaText(aTask.llMediaKept);
        std::vector<ComObjPtr<Medium>> llParents;
        for (const ComPtr<IMedium> &pMedium : aTask.llMedia)
        {
            com::Bstr bstrLocation;
            hrc = pMedium->get_Location(bstrLocation.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = aTask.pProgress->SetNextOperation(
                    com::Bstr(com::Utf8StrFmt("Deleting '%ls'", bstrLocation.raw())).raw(), 1);
            if (SUCCEEDED(hrc))
            {
                util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
                ComObjPtr<Medium> const pServerMedium = serverMedium(pMedium);
                if (pServerMedium && pServerMedium->getParent())
                    llParents.push_back(pServerMedium->getParent());
            }
            if (SUCCEEDED(hrc))
                hrc = deleteStorageWithin(this, pMedium, aTask.pProgress);
            if (FAILED(hrc))
                return hrc;
            removeFoldersLeftEmpty(com::Utf8Str(bstrLocation));
        }
        deleteImagesLeftForThese(aTask, llParents);
    }
    alock.acquire();

    for (auto it = aTask.llFilesToDelete.cbegin(); it != aTask.llFilesToDelete.cend();)
    {
        int const vrc = RTFileDelete(it->c_str());
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_RUNTIME_ERROR, "Could not delete file '%s' (%Rrc)", it->c_str(), vrc);
        ++it;
        hrc = aTask.pProgress->SetNextOperation(nextOperationText(it, aTask.llFilesToDelete.cend()).raw(), 1);
        if (FAILED(hrc))
            return hrc; // canceled
    }

    if (mData->pMachineConfigFile && mData->pMachineConfigFile->fileExists())
    {
        // Every removal below may fail: what the user left in a folder keeps it.
        com::Utf8Str const &strConfig = mData->m_strConfigFileFull;
        RTFileDelete(com::Utf8StrFmt("%s%s", strConfig.c_str(), xml::XmlFileWriter::s_pszTmpSuff).c_str());
        RTFileDelete(com::Utf8StrFmt("%s%s", strConfig.c_str(), xml::XmlFileWriter::s_pszPrevSuff).c_str());

        com::Utf8Str strSettingsFolder(strConfig);
        strSettingsFolder.stripFilename();
        com::Utf8StrFmt const strLogFolder("%s%cLogs", strSettingsFolder.c_str(), '/');
        if (RTDirExists(strLogFolder.c_str()))
        {
            for (const char *pszName : {"Quil.log", "Quil.png"})
                RTFileDelete(com::Utf8StrFmt("%s%c%s", strLogFolder.c_str(), '/', pszName).c_str());
            for (ULONG i = cLogHistory; i > 0; --i)
                for (const char *pszName : {"Quil.log", "Quil.png"})
                    RTFileDelete(com::Utf8StrFmt("%s%c%s.%u", strLogFolder.c_str(), '/', pszName,
                                                 static_cast<unsigned>(i))
                                     .c_str());
        }

        // Every file is gone: from here on the record names only the folders. A start that
        // finds the machine's folder missing keeps a record that still names files (the folder
        // may be back later, with them), and finishes one that names only folders (the delete
        // removed it). Where it cannot be written (a full home) the one before stays.
        if (aTask.pRecord && aTask.pRecord->isWritten())
        {
            aTask.pRecord->forgetFiles();
            (void)aTask.pRecord->write();
        }
        RTDirRemove(strLogFolder.c_str());

        com::Utf8Str strSnapshotFolder;
        if (RT_SUCCESS(calculateFullPath(mUserData->s.strSnapshotFolder, strSnapshotFolder))
            && RTDirExists(strSnapshotFolder.c_str()))
            RTDirRemove(strSnapshotFolder.c_str());

        com::Utf8Str strOwnDir;
        if (isInOwnDir(&strOwnDir))
            RTDirRemove(strOwnDir.c_str());
    }
    // The work is done: a cancel that comes now changes nothing of it.
    aTask.pProgress->markNoReturn();
    if (strKept.isNotEmpty())
        aTask.pProgress->SetNextOperation(com::Bstr(strKept).raw(), 1);
    return S_OK;
}
