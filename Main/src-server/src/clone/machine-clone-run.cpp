// Machine cloning: the run on the "MachineClone" thread. It copies or links every planned hard
// disk, registers the copies, copies the saved-state files, loads the rewritten record into the
// target and writes the target's settings file; after a failure it deletes what it created.
//
// Linux notes:
// - Paths are joined with '/'.
// - Disk names made from the target's name go through the machine file-name rule, so that a
//   name holding '/' or ".." cannot place a copy outside the target's folder.
#include "machine-clone.h"

#include <server/machine/machine-file-name.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>

#include "machine/machine-data.h"

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>
#include <rt/uuid.h>

#include <xml/xml.h>

#include <algorithm>
#include <memory>

struct MachineCloneVM::RunState
{
    std::unique_ptr<settings::MachineConfigFile> pTrgCfg;
    com::Utf8Str strOldName;
    com::Utf8Str strTrgFolder;
    com::Utf8Str strSrcSnapshotFolder;
    com::Utf8Str strTrgSnapshotFolder;
    bool fKeepNames = false;
    int cDisks = 0; ///< images named "<target>-disk<N>" so far
    /** Source image id (text) to its image in the target. */
    std::map<std::string, ComObjPtr<Medium>> mapNewMedia;
    std::vector<ComObjPtr<Medium>> llNewMedia;
    /** Linked images that join another machine's registry: left out of it until the target's file is written. */
    std::vector<ComObjPtr<Medium>> llShownWithTarget;
    std::vector<com::Utf8Str> llNewFiles;
    Quillstone::GuidList llRegistriesToSave;
    /**
     * The files and folders the run makes, named before each is made: the next start removes
     * what a server that ended during the clone left of it, or registers the target when the
     * clone is whole (its settings file written, its linked images in their registries).
     */
    std::unique_ptr<OperationRecord> pRecord;
};

namespace {

/** The text of a Bstr as the id map keys it. */
std::string cloneIdKey(const com::Bstr &bstrId)
{
    return com::Utf8Str(bstrId).c_str();
}

} // namespace

int MachineCloneVM::copyProgressCallback(unsigned uPercentage, void *pvUser)
{
    IProgress *const pProgress = static_cast<IProgress *>(pvUser);
    BOOL fCanceled = FALSE;
    if (FAILED(pProgress->get_Canceled(&fCanceled)))
        return VERR_GENERAL_FAILURE;
    if (fCanceled)
        return VERR_CANCELLED;
    if (FAILED(pProgress->SetCurrentOperationProgress(uPercentage)))
        return VERR_GENERAL_FAILURE;
    return VINF_SUCCESS;
}

com::Utf8Str MachineCloneVM::targetImageName(RunState &rState, const CloneMediumItem &rItem,
                                             const com::Utf8Str &strName, const com::Guid &newId)
{
    if (rState.fKeepNames)
        return strName;
    com::Utf8Str strStem(strName);
    strStem.stripExt();
    com::Utf8Str const strExt(strName.c_str() + strStem.length()); // with its dot; empty without one
    com::Utf8Str strTest(rItem.strBaseName.isNotEmpty() ? rItem.strBaseName : strName);
    strTest.stripExt();
    com::Utf8Str const strTrgName = machineNameForFile(rState.pTrgCfg->userData.strName);
    if (strTest == rState.strOldName)
        return com::Utf8StrFmt("%s%s", strTrgName.c_str(), strExt.c_str());
    if (strTest.length() >= 2 && strTest.c_str()[0] == '{' && strTest.c_str()[strTest.length() - 1] == '}')
    {
        com::Utf8Str const strInner(strTest.c_str() + 1, strTest.length() - 2);
        if (com::Guid(strInner.c_str()).isNotEmpty())
            return com::Utf8StrFmt("%s%s", newId.toStringCurly().c_str(), strExt.c_str());
        return strName;
    }
    return com::Utf8StrFmt("%s-disk%d%s", strTrgName.c_str(), ++rState.cDisks, strExt.c_str());
}

HRESULT MachineCloneVM::refuseFileInTheWay(const com::Utf8Str &strFile, const char *pszWhat)
{
    // Someone else's file: the run's record must never name it, or a start after a kill deletes it.
    if (!RTPathExistsEx(strFile.c_str(), RTPATH_F_ON_LINK))
        return S_OK;
    return m_pCalled->setError(QUIL_E_FILE_ERROR, "%s '%s': a file of that name is in the way", pszWhat, strFile.c_str());
}

void MachineCloneVM::noteNewFile(RunState &rState, const com::Utf8Str &strFile)
{
    if (!rState.pRecord)
        return;
    rState.pRecord->addFileAndPlace(strFile);
    rState.pRecord->writeWhereItCan();
}

HRESULT MachineCloneVM::createDiffHelper(const ComObjPtr<Medium> &pParent, const com::Utf8Str &strSnapshotFolder,
                                         std::vector<ComObjPtr<Medium>> &rNewMedia, ComObjPtr<Medium> &rpDiff,
                                         RunState *pState)
{
    try
    {
        com::Bstr bstrParentId;
        HRESULT hrc = pParent->get_Id(bstrParentId.asOutParam());
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Medium> pDiff;
        hrc = pDiff.createObject();
        if (SUCCEEDED(hrc))
            hrc = pDiff->init(m_pCalled->getParent(), pParent->getPreferredDiffFormat(),
                              com::Utf8StrFmt("%s%c", strSnapshotFolder.c_str(), '/'), com::Guid(), nullptr);
        if (SUCCEEDED(hrc) && pState)
        {
            noteNewFile(*pState, pDiff->getLocationFull());
            // The source's registry names it only with the clone's end (assignRegistries).
            util::AutoWriteLock treeLock(m_pCalled->getParent()->getMediaTreeLockHandle());
            pDiff->setLeftOutOfRegistry(true);
        }
        if (FAILED(hrc))
            return hrc;
        {
            MediumLockList lockList;
            hrc = pDiff->createMediumLockList(true /*fFailIfInaccessible*/, true /*fMediumLockWrite*/, pParent,
                                              lockList);
            if (SUCCEEDED(hrc))
                hrc = lockList.Lock();
            // The caller saves the registries; a task saving them now would wait for the source's lock.
            Quillstone::GuidList llIgnored;
            if (SUCCEEDED(hrc))
                hrc = pParent->createDiffStorage(pDiff, MediumVariant_Standard, &lockList, nullptr, true /*aWait*/,
                                                 &llIgnored);
        }
        if (FAILED(hrc))
            return hrc;
        rNewMedia.push_back(pDiff);
        rpDiff = pDiff;
        return S_OK;
    }
    catch (...)
    {
        return Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "MachineCloneVM::createDiffHelper");
    }
}

HRESULT MachineCloneVM::copyOneImage(RunState &rState, const CloneMediumItem &rItem, util::AutoReadLock &srcLock,
                                     ComObjPtr<Medium> &rpNewParent)
{
    IMedium *const pSrc = rItem.pMedium;
    Quillstone *const pRoot = m_pCalled->getParent();
    com::Utf8Str strFormat;
    pRoot->getDefaultHardDiskFormat(strFormat);
    ULONG uVariant = MediumVariant_Standard;
    ComPtr<IMediumFormat> pFormat;
    ULONG fCaps = 0;
    HRESULT hrc = pSrc->get_MediumFormat(pFormat.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pFormat->get_Capabilities(&fCaps);
    if (SUCCEEDED(hrc) && (fCaps & MediumFormatCapabilities_File))
    {
        com::Bstr bstrFormat;
        hrc = pSrc->get_Format(bstrFormat.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pSrc->get_Variant(&uVariant);
        strFormat = com::Utf8Str(bstrFormat);
    }
    com::Bstr bstrName, bstrLocation;
    if (SUCCEEDED(hrc))
        hrc = pSrc->get_Name(bstrName.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pSrc->get_Location(bstrLocation.asOutParam());
    if (FAILED(hrc))
        return hrc;

    RTUUIDVALUE uuidNew;
    RTUuidCreate(&uuidNew);
    com::Guid const newId(uuidNew);
    com::Utf8Str const strTrgName = targetImageName(rState, rItem, com::Utf8Str(bstrName), newId);
    com::Utf8Str const strLocation(bstrLocation);
    com::Utf8Str strTrgFile = com::Utf8StrFmt("%s%c%s", rState.strTrgFolder.c_str(), '/', strTrgName.c_str());
    if (strLocation.isNotEmpty() && RTPathStartsWith(strLocation.c_str(), rState.strSrcSnapshotFolder.c_str())
        && (rState.fKeepNames || rItem.strBaseName.isEmpty()))
        strTrgFile = com::Utf8StrFmt("%s%c%s", rState.strTrgSnapshotFolder.c_str(), '/', strTrgName.c_str());

    ComObjPtr<Medium> pTrg;
    hrc = pTrg.createObject();
    if (SUCCEEDED(hrc))
        hrc = pTrg->init(pRoot, strFormat, strTrgFile, com::Guid(), nullptr);
    if (FAILED(hrc))
        return hrc;
    hrc = refuseFileInTheWay(pTrg->getLocationFull(), "Could not create the clone medium");
    if (FAILED(hrc))
        return hrc;
    noteNewFile(rState, pTrg->getLocationFull());
    pTrg->setId(newId);
    {
        // No settings file names the copy until the target's does (assignRegistries).
        util::AutoWriteLock treeLock(pRoot->getMediaTreeLockHandle());
        pTrg->setLeftOutOfRegistry(true);
    }

    srcLock.release();
    ComPtr<IProgress> pCloneProgress;
    hrc = pSrc->CloneTo(pTrg, uVariant, rpNewParent, pCloneProgress.asOutParam());
    if (SUCCEEDED(hrc))
    {
        // The copy writes into the target medium and folder that a failed clone removes.
        NestedTaskJoin const join(pCloneProgress);
        hrc = m_pProgress->WaitForAsyncProgressCompletion(pCloneProgress);
    }
    srcLock.acquire();
    LONG lResult = hrc;
    if (SUCCEEDED(hrc))
        hrc = pCloneProgress->get_ResultCode(&lResult);
    if (SUCCEEDED(hrc) && FAILED(lResult))
    {
        com::ProgressErrorInfo const info(pCloneProgress);
        hrc = m_pCalled->setError(lResult, "%s", com::Utf8Str(info.getText()).c_str());
    }
    if (FAILED(hrc))
        return hrc;

    rState.llNewMedia.push_back(pTrg);
    MediumType enmType = MediumType_Normal;
    hrc = pSrc->get_Type(&enmType);
    if (SUCCEEDED(hrc))
        hrc = pTrg->put_Type(enmType);
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock treeLock(pRoot->getMediaTreeLockHandle());
        hrc = pRoot->registerHardDisk(pTrg, nullptr);
    }
    if (FAILED(hrc))
        return hrc;
    rpNewParent = pTrg;
    return S_OK;
}

HRESULT MachineCloneVM::copyChains(RunState &rState, util::AutoReadLock &srcLock)
{
    for (const CloneMediumChain &rChain : m_llMedia)
    {
        ComObjPtr<Medium> pNewParent;
        for (auto it = rChain.llItems.rbegin(); it != rChain.llItems.rend(); ++it)
        {
            const CloneMediumItem &rItem = *it;
            com::Bstr bstrName, bstrId;
            HRESULT hrc = rItem.pMedium->get_Name(bstrName.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = m_pProgress->SetNextOperation(
                    com::Bstr(com::Utf8StrFmt("Cloning Disk '%s' ...", com::Utf8Str(bstrName).c_str())).raw(),
                    rItem.uWeight);
            if (SUCCEEDED(hrc))
                hrc = rItem.pMedium->get_Id(bstrId.asOutParam());
            if (FAILED(hrc))
                return hrc;
            std::string const strSrcId = cloneIdKey(bstrId);
            if (rChain.fLinked)
            {
                ComObjPtr<Medium> const pMedium = static_cast<Medium *>(static_cast<IMedium *>(rItem.pMedium));
                ComObjPtr<Medium> const pBase = pMedium->getBase();
                if (pBase->isReadOnly())
                {
                    ComObjPtr<Medium> pDiff;
                    hrc = createDiffHelper(pMedium, rState.strTrgSnapshotFolder, rState.llNewMedia, pDiff, &rState);
                    if (FAILED(hrc))
                        return hrc;
                    pNewParent = pDiff;
                }
                else
                {
                    rState.llNewMedia.push_back(pMedium);
                    pNewParent = pMedium;
                }
                rState.mapNewMedia[strSrcId] = pNewParent;
                continue;
            }
            auto const itDone = rState.mapNewMedia.find(strSrcId);
            if (itDone != rState.mapNewMedia.end())
            {
                pNewParent = itDone->second; // a parent shared with an earlier chain: copied once
                continue;
            }
            hrc = copyOneImage(rState, rItem, srcLock, pNewParent);
            if (FAILED(hrc))
                return hrc;
            rState.mapNewMedia[strSrcId] = pNewParent;
        }
        com::Bstr bstrOldId;
        HRESULT const hrc = rChain.llItems.front().pMedium->get_Id(bstrOldId.asOutParam());
        if (FAILED(hrc))
            return hrc;
        com::Bstr const bstrNewId = pNewParent->getId().toUtf16();
        replaceSnapshotMediumId(rState.pTrgCfg->llFirstSnapshot, bstrOldId, bstrNewId);
        replaceMediumId(rState.pTrgCfg->storageMachine.llStorageControllers, bstrOldId, bstrNewId);
    }
    return S_OK;
}

HRESULT MachineCloneVM::assignRegistries(RunState &rState)
{
    for (auto it = rState.llNewMedia.rbegin(); it != rState.llNewMedia.rend(); ++it)
    {
        const ComObjPtr<Medium> &pMedium = *it;
        AutoCaller mediumCaller(pMedium);
        if (FAILED(mediumCaller.rc()))
            return mediumCaller.rc();
        util::AutoWriteLock mediumLock(pMedium);
        com::Guid uuidRegistry = m_pTarget->mData->mUuid;
        if (hasOption(CloneOptions_Link))
        {
            // A linked image joins the registry that holds its parent, so that both are listed together.
            ComObjPtr<Medium> pParent;
            {
                util::AutoReadLock treeLock(m_pCalled->getParent()->getMediaTreeLockHandle());
                pParent = pMedium->getParent();
            }
            mediumLock.release();
            if (pParent)
            {
                AutoCaller parentCaller(pParent);
                if (FAILED(parentCaller.rc()))
                    return parentCaller.rc();
                util::AutoReadLock parentLock(pParent);
                com::Guid uuidFirst;
                if (pParent->getFirstRegistryMachineId(uuidFirst))
                {
                    uuidRegistry = uuidFirst;
                    Quillstone::addGuidToListUniquely(rState.llRegistriesToSave, uuidFirst);
                }
            }
            mediumLock.acquire();
        }
        // A copy made without a machine sits in the global registry until the target takes it.
        if (pMedium->leaveGlobalRegistryFor(uuidRegistry))
            Quillstone::addGuidToListUniquely(rState.llRegistriesToSave, m_pCalled->getParent()->getGlobalRegistryId());
        pMedium->addRegistry(uuidRegistry, false /*fRecurse*/);
        mediumLock.release();
        if (uuidRegistry != m_pTarget->mData->mUuid)
        {
            // Another machine's registry names the image only once the target's file does
            // (showWithTarget), and the record says which image that file must name for the
            // next start to take the clone as whole.
            rState.llShownWithTarget.push_back(pMedium);
            if (rState.pRecord)
            {
                rState.pRecord->add("image", pMedium->getId().toStringCurly());
                rState.pRecord->add("image-registry", registryFileOf(uuidRegistry));
                rState.pRecord->writeWhereItCan();
            }
            continue;
        }
        util::AutoWriteLock treeLock(m_pCalled->getParent()->getMediaTreeLockHandle());
        pMedium->setLeftOutOfRegistry(false);
    }
    return S_OK;
}

com::Utf8Str MachineCloneVM::registryFileOf(const com::Guid &uuidRegistry)
{
    Quillstone *const pRoot = m_pCalled->getParent();
    if (uuidRegistry == pRoot->getGlobalRegistryId())
        return pRoot->settingsFilePath();
    ComObjPtr<Machine> pOwner;
    if (FAILED(pRoot->findMachine(uuidRegistry, true /*fPermitInaccessible*/, false /*aSetError*/, &pOwner)))
        return com::Utf8Str();
    return pOwner->getSettingsFileFull();
}

void MachineCloneVM::showWithTarget(RunState &rState)
{
    util::AutoWriteLock treeLock(m_pCalled->getParent()->getMediaTreeLockHandle());
    for (const ComObjPtr<Medium> &pMedium : rState.llShownWithTarget)
        pMedium->setLeftOutOfRegistry(false);
    rState.llShownWithTarget.clear();
}

HRESULT MachineCloneVM::copyStateFiles(RunState &rState)
{
    if (m_llSaveStateFiles.empty())
        return S_OK;
    const char *const pszFolder = rState.strTrgSnapshotFolder.c_str();
    if (!RTDirExists(pszFolder))
    {
        int const vrc = RTDirCreateFullPath(pszFolder, 0777);
        if (RT_FAILURE(vrc))
            return m_pCalled->setError(QUIL_E_RUNTIME_ERROR, "Could not create snapshots folder '%s' (%Rrc)", pszFolder,
                                       vrc);
    }
    for (const CloneStateFileItem &rItem : m_llSaveStateFiles)
    {
        const char *const pszFile = RTPathFilename(rItem.strFile.c_str());
        com::Utf8Str const strTrg = com::Utf8StrFmt("%s%c%s", pszFolder, '/', pszFile);
        HRESULT const hrc = m_pProgress->SetNextOperation(
            com::Bstr(com::Utf8StrFmt("Copy save state file '%s' ...", pszFile)).raw(), rItem.uWeight);
        if (FAILED(hrc))
            return hrc;
        // One machine state of the target: a snapshot's saved state would have nothing naming it.
        if (m_mode == CloneMode_MachineState && rItem.snapshotUuid.isNotEmpty())
            continue;
        if (std::find(rState.llNewFiles.begin(), rState.llNewFiles.end(), strTrg) == rState.llNewFiles.end())
        {
            if (HRESULT const hrcInTheWay = refuseFileInTheWay(strTrg, "Could not copy the state file"); FAILED(hrcInTheWay))
                return hrcInTheWay;
            noteNewFile(rState, strTrg);
            int const vrc = RTFileCopyEx(rItem.strFile.c_str(), strTrg.c_str(), 0, copyProgressCallback,
                                         static_cast<IProgress *>(m_pProgress));
            if (RT_FAILURE(vrc))
            {
                // What the copy wrote is named by nothing: it goes with the failure.
                RTFileDelete(strTrg.c_str());
                return m_pCalled->setError(QUIL_E_RUNTIME_ERROR, "Could not copy state file '%s' to '%s' (%Rrc)",
                                           rItem.strFile.c_str(), strTrg.c_str(), vrc);
            }
            rState.llNewFiles.push_back(strTrg);
        }
        if (rItem.snapshotUuid.isEmpty())
            rState.pTrgCfg->strStateFile = strTrg;
        else
            setSnapshotStateFile(rState.pTrgCfg->llFirstSnapshot, rItem.snapshotUuid, strTrg);
    }
    return S_OK;
}

void MachineCloneVM::cleanUp(RunState &rState)
{
    // Errors of the clean-up are chained to the run's first one.
    ErrorPreserveScope preserve;
    for (const com::Utf8Str &strFile : rState.llNewFiles)
    {
        int const vrc = RTFileDelete(strFile.c_str());
        if (RT_FAILURE(vrc))
            m_pCalled->setError(QUIL_E_RUNTIME_ERROR, "Could not delete file '%s' (%Rrc)", strFile.c_str(), vrc);
    }
    for (auto it = rState.llNewMedia.rbegin(); it != rState.llNewMedia.rend(); ++it)
    {
        // An image a linked clone took over unchanged is the source's: its own checks refuse both.
        Quillstone::GuidList llIgnored;
        (*it)->deleteStorage(nullptr, true /*aWait*/, &llIgnored);
        (*it)->Close();
    }
    if (rState.strTrgSnapshotFolder.isNotEmpty())
        RTDirRemove(rState.strTrgSnapshotFolder.c_str());
    if (rState.strTrgFolder.isNotEmpty())
        RTDirRemove(rState.strTrgFolder.c_str());
    // What could not be deleted is the next start's.
    if (rState.pRecord)
        rState.pRecord->keepWhileFilesExist();
}

HRESULT MachineCloneVM::run()
{
    AutoCaller autoCaller(m_pCalled);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock srcLock(m_pCalled);
    util::AutoWriteLock trgLock(m_pTarget);
    RunState state;
    HRESULT hrc = S_OK;
    try
    {
        // A snapshot machine shares its machine's data: this is the owner's record as last read or written.
        state.pTrgCfg = std::make_unique<settings::MachineConfigFile>(*m_pSource->mData->pMachineConfigFile);
        prepareTargetRecord(*state.pTrgCfg, state.strOldName);
        state.strTrgFolder = m_pTarget->mData->m_strConfigFileFull;
        state.strTrgFolder.stripFilename();
        com::Bstr bstrSrcSnapshotFolder;
        hrc = m_pSource->get_SnapshotFolder(bstrSrcSnapshotFolder.asOutParam());
        if (FAILED(hrc))
            throw hrc;
        state.strSrcSnapshotFolder = com::Utf8Str(bstrSrcSnapshotFolder);
        // Without a snapshot folder of its own the images go beside the settings file: a location
        // with a doubled separator would be read back elsewhere once relative to that folder.
        state.strTrgSnapshotFolder = state.pTrgCfg->userData.strSnapshotFolder.isEmpty()
                                         ? state.strTrgFolder
                                         : com::Utf8StrFmt("%s%c%s", state.strTrgFolder.c_str(), '/',
                                                           state.pTrgCfg->userData.strSnapshotFolder.c_str());
        state.fKeepNames = hasOption(CloneOptions_KeepDiskNames);

        // The target's folders and settings file first: made by this run unless there already.
        state.pRecord = std::make_unique<OperationRecord>(m_pCalled->getParent()->homeFolder(), "clone");
        for (const com::Utf8Str *pFolder : {&state.strTrgFolder, &state.strTrgSnapshotFolder})
        {
            state.pRecord->addPlace(*pFolder);
            if (!RTDirExists(pFolder->c_str()))
                state.pRecord->addFolder(*pFolder);
        }
        // The target is what the record is about; its settings file is the run's (to register or
        // remove) only when the run writes it first.
        com::Utf8Str const &strTrgSettings = m_pTarget->mData->m_strConfigFileFull;
        if (!RTPathExistsEx(strTrgSettings.c_str(), RTPATH_F_ON_LINK))
            for (const char *pszSuffix : {"", xml::XmlFileWriter::s_pszTmpSuff, xml::XmlFileWriter::s_pszPrevSuff})
                state.pRecord->addFile(com::Utf8StrFmt("%s%s", strTrgSettings.c_str(), pszSuffix));
        state.pRecord->add("target", strTrgSettings);
        state.pRecord->add("target-uuid", m_pTarget->mData->mUuid.toStringCurly());
        noteNewFile(state, com::Utf8Str());

        hrc = copyChains(state, srcLock);
        if (SUCCEEDED(hrc))
            hrc = assignRegistries(state);
        if (SUCCEEDED(hrc))
            hrc = copyStateFiles(state);
        if (SUCCEEDED(hrc))
            hrc = m_pProgress->SetNextOperation(
                com::Bstr(com::Utf8StrFmt("Create Machine Clone '%s' ...", state.pTrgCfg->userData.strName.c_str()))
                    .raw(),
                1);
        // From here on the clone is made: a cancel that comes later does not undo it.
        if (SUCCEEDED(hrc) && !m_pProgress->markNoReturn())
            hrc = E_FAIL;
        if (SUCCEEDED(hrc))
            hrc = m_pTarget->checkStateDependency(Machine::MutableStateDep);
        if (SUCCEEDED(hrc))
            hrc = m_pTarget->loadFromSettingsRecord(*state.pTrgCfg, m_pTarget->mData->mUuid);
        if (SUCCEEDED(hrc))
            hrc = m_pTarget->SaveSettings();
        if (SUCCEEDED(hrc))
        {
            showWithTarget(state);
            // Until the target is registered the record stays with it: a start after a server
            // that ended before registers the whole clone.
            m_pTarget->mData->pCloneRecord = std::move(state.pRecord);
            trgLock.release();
            if (!state.llRegistriesToSave.empty())
            {
                srcLock.release();
                hrc = m_pCalled->getParent()->saveRegistries(state.llRegistriesToSave);
                srcLock.acquire();
            }
        }
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "MachineCloneVM::run");
    }
    if (FAILED(hrc))
    {
        showWithTarget(state); // for their deletion's own saves
        if (!state.pRecord)
        {
            util::AutoWriteLock trgLockAgain(m_pTarget);
            state.pRecord = std::move(m_pTarget->mData->pCloneRecord);
        }
        cleanUp(state);
    }
    return hrc;
}
