// Medium: creating the storage of a new medium, as a base image of a given size or as a
// differencing image on top of an existing medium, and the handlers of both tasks; a new
// medium whose registry could not be saved is undone. A client's differencing image is named
// in a record while it is made, and a cancel that comes once it is made is refused.
#include "medium-task.h"

#include <server/root/operation-record.h>

#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>

#include <memory>

HRESULT Medium::CreateBaseStorage(LONG64 aLogicalSize, ULONG aVariant, IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    if (aLogicalSize < 0)
        return setError(E_INVALIDARG, "The medium size argument (%lld) is negative", aLogicalSize);
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<Progress> pProgress;
    Task *pTask = nullptr;
    {
        util::AutoWriteLock alock(this);
        aVariant &= ~static_cast<ULONG>(MediumVariant_Diff);
        uint64_t const fCaps = m->formatObj->getCapabilities();
        if (!(aVariant & MediumVariant_Fixed) && !(fCaps & MediumFormatCapabilities_CreateDynamic))
            return setError(QUIL_E_NOT_SUPPORTED, "Medium format '%s' does not support dynamic storage creation",
                            m->strFormat.c_str());
        if ((aVariant & MediumVariant_Fixed) && !(fCaps & MediumFormatCapabilities_CreateFixed))
            return setError(QUIL_E_NOT_SUPPORTED, "Medium format '%s' does not support fixed storage creation",
                            m->strFormat.c_str());
        if (m->state != MediumState_NotCreated)
            return reportStateError();

        hrc = newMediumTaskProgress(pProgress, m->pRoot, static_cast<IMedium *>(this),
                              com::Utf8StrFmt((aVariant & MediumVariant_Fixed)
                                                  ? "Creating fixed medium storage unit '%s'"
                                                  : "Creating dynamic medium storage unit '%s'",
                                              m->strLocationFull.c_str()),
                              true);
        if (FAILED(hrc))
            return hrc;
        pTask = newMediumTask<CreateBaseTask>(hrc, this, pProgress, static_cast<uint64_t>(aLogicalSize), aVariant);
        if (!pTask)
            return hrc;
        m->state = MediumState_Creating;
    }
    hrc = startTask(pTask);
    if (FAILED(hrc))
    {
        // Nothing will ever finish the creation: the medium can be created again.
        util::AutoWriteLock alock(this);
        m->state = MediumState_NotCreated;
        return hrc;
    }
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::taskCreateBaseHandler(CreateBaseTask &task)
{
    static const char s_szFunction[] = "Medium::taskCreateBaseHandler";
    bool fGeneratedUuid = false;
    com::Guid id;
    com::Utf8Str strFormat, strLocation;
    uint64_t fCaps = 0;
    MediumTaskDisk disk;
    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        if (m->id.isEmpty())
        {
            m->id = newMediumId();
            fGeneratedUuid = true;
        }
        id = m->id;
        strFormat = m->strFormat;
        strLocation = m->strLocationFull;
        fCaps = m->formatObj->getCapabilities();
        if (!(fCaps & (MediumFormatCapabilities_CreateFixed | MediumFormatCapabilities_CreateDynamic)))
            hrc = reportAssertion("CreateFixed || CreateDynamic", __FILE__, __LINE__, s_szFunction);
        else
        {
            int const vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
            if (RT_FAILURE(vrc))
                hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        }
    }

    uint64_t cbHost = 0, cbLogical = 0;
    ULONG fVariant = MediumVariant_Standard;
    if (SUCCEEDED(hrc) && (fCaps & MediumFormatCapabilities_File))
        hrc = Quillstone::ensureFilePathExists(strLocation);
    if (SUCCEEDED(hrc))
    {
        VDGEOMETRY const geo{0, 0, 0};
        int const vrc = VDCreateBase(disk.pDisk, strFormat.c_str(), strLocation.c_str(), task.mSize, task.mVariant,
                                     nullptr, &geo, &geo, &id.raw(), VD_OPEN_FLAGS_NORMAL, m->vdImageIfaces,
                                     task.mVDOperationIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not create the medium storage unit '%s'%s", strLocation.c_str(),
                           formatLibraryCause(vrc).c_str());
        else
        {
            cbHost = VDGetFileSize(disk.pDisk, 0);
            cbLogical = VDGetSize(disk.pDisk, 0);
            unsigned fImage = 0;
            if (RT_SUCCESS(VDGetImageFlags(disk.pDisk, 0, &fImage)))
                fVariant = fImage;
        }
    }
    VDDestroy(disk.pDisk);
    disk.pDisk = nullptr;
    if (SUCCEEDED(hrc))
        hrc = flushFolderOfNewImage(strLocation);

    if (SUCCEEDED(hrc))
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        hrc = m->pRoot->registerHardDisk(this, nullptr);
    }

    bool fJoinedGlobal = false;
    {
        util::AutoWriteLock alock(this);
        if (SUCCEEDED(hrc))
        {
            m->state = MediumState_Created;
            m->size = cbHost;
            m->logicalSize = cbLogical;
            m->variant = fVariant;
            fJoinedGlobal = joinGlobalRegistryIfNone();
        }
        else
        {
            m->state = MediumState_NotCreated;
            if (fGeneratedUuid) // a retry must not reuse it
                m->id = com::Guid();
        }
    }
    if (fJoinedGlobal)
    {
        hrc = saveRegistriesAfterCopy(task, hrc);
        if (FAILED(hrc) && task.isAsync())
            forgetUnsavedCreation(true /*fLeaveGlobalRegistry*/, fGeneratedUuid);
    }
    return hrc;
}

void Medium::forgetUnsavedCreation(bool fLeaveGlobalRegistry, bool fGeneratedUuid)
{
    ErrorPreserveScope errorScope;
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        if (m->state != MediumState_Created || !m->backRefs.empty() || !m->llChildren.empty())
            return;
        m->pRoot->unregisterHardDisk(this, nullptr);
        if (m->pParent)
            detachFromParent();
        if (fLeaveGlobalRegistry)
            removeRegistry(m->pRoot->getGlobalRegistryId(), false /*fRecurse*/);
        m->state = MediumState_Creating; // no one's to lock while its files go
    }
    removeStorageUnit();
    util::AutoWriteLock alock(this);
    m->state = MediumState_NotCreated;
    m->size = m->logicalSize = 0;
    m->autoReset = false;
    if (fGeneratedUuid) // a retry must not reuse it
        m->id = com::Guid();
}

HRESULT Medium::flushFolderOfNewImage(const com::Utf8Str &strLocation)
{
    if (!RTFileExists(strLocation.c_str()))
        return S_OK; // no file of its own
    int const vrc = RTDirFlushParent(strLocation.c_str());
    if (RT_SUCCESS(vrc))
        return S_OK;
    return setError(QUIL_E_FILE_ERROR, "Could not flush the folder of the new medium storage unit '%s' (%Rrc)",
                    strLocation.c_str(), vrc);
}

HRESULT Medium::CreateDiffStorage(IMedium *aTarget, ULONG aVariant, IProgress **aProgress)
{
    HRESULT hrc = argumentNotNullCheck(aTarget, "aTarget");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Only this server's own media can be targets: another process's object is not one of ours.
    ComObjPtr<Medium> pTarget = dynamic_cast<Medium *>(aTarget);
    if (pTarget.isNull())
        return argumentConditionCheck(false, "aTarget", "a medium of this server");
    AutoCaller targetCaller(pTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();

    {
        util::AutoReadLock alock(this);
        char const *pszType = nullptr;
        switch (m->type)
        {
            case MediumType_Writethrough: pszType = "Writethrough"; break;
            case MediumType_Shareable: pszType = "Shareable"; break;
            case MediumType_Readonly: pszType = "Readonly"; break;
            default: break;
        }
        if (pszType)
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Medium type of '%s' is %s", m->strLocationFull.c_str(),
                            pszType);
    }

    // The chain below the new image is read-locked for the task's run (the task frees the list,
    // which lets it go), as for the differencing images the server makes itself.
    auto *pList = new MediumLockList;
    hrc = pTarget->createMediumLockList(true, true, this, *pList);
    if (SUCCEEDED(hrc))
    {
        hrc = pList->Lock();
        if (FAILED(hrc))
            hrc = setError(hrc, "Failed to lock media when creating '%s'", pTarget->getLocationFull().c_str());
    }
    if (FAILED(hrc))
    {
        delete pList;
        return hrc;
    }
    ComObjPtr<Progress> pProgress;
    // Without waiting, the list belongs to the call whatever its outcome.
    hrc = createDiffStorage(pTarget, aVariant, pList, &pProgress, false, nullptr);
    if (FAILED(hrc))
        return hrc;
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::createDiffStorage(ComObjPtr<Medium> &aTarget, ULONG aVariant, MediumLockList *pMediumLockList,
                                  ComObjPtr<Progress> *aProgress, bool aWait,
                                  Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    static const char s_szFunction[] = "Medium::createDiffStorage";
    // A started task owns the list; so does this call, on failure, when it would have started one.
    std::unique_ptr<MediumLockList> pListOwned(aWait ? nullptr : pMediumLockList);
    if (aTarget.isNull() || !pMediumLockList || (!aProgress && !aWait))
        return reportAssertion("aTarget && pMediumLockList && (aProgress || aWait)", __FILE__, __LINE__, s_szFunction);
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller targetCaller(aTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();

    ComObjPtr<Progress> pProgress;
    Task *pTask = nullptr;
    {
        util::AutoMultiWriteLock2 alock(this, aTarget);
        if (m->type == MediumType_Writethrough || m->type == MediumType_Shareable || m->type == MediumType_Readonly)
            return reportAssertion("type is not Writethrough, Shareable or Readonly", __FILE__, __LINE__,
                                   s_szFunction);
        if (m->state != MediumState_LockedRead)
            return reportAssertion("m->state == MediumState_LockedRead", __FILE__, __LINE__, s_szFunction);
        if (aTarget->m->state != MediumState_NotCreated)
        {
            HRESULT const hrc = aTarget->reportStateError();
            // The error information is the target's; it stands for this call as well.
            return hrc;
        }
        for (BackRef const &rRef : m->backRefs)
            if (rRef.fInCurState && rRef.llSnapshotIds.empty())
                return setError(QUIL_E_INVALID_OBJECT_STATE,
                                "Medium '%s' is attached to a virtual machine with UUID {%RTuuid}. No differencing "
                                "media based on it may be created until it is detached",
                                m->strLocationFull.c_str(), &rRef.machineId.raw());

        if (aProgress && !aProgress->isNull())
            pProgress = *aProgress;
        else if (aProgress)
        {
            HRESULT const hrc = newMediumTaskProgress(
                pProgress, m->pRoot, static_cast<IMedium *>(this),
                com::Utf8StrFmt("Creating differencing medium storage unit '%s'", aTarget->m->strLocationFull.c_str()),
                true);
            if (FAILED(hrc))
                return hrc;
        }
        HRESULT hrc;
        pTask = newMediumTask<CreateDiffTask>(hrc, this, pProgress, aTarget, aVariant, pMediumLockList, aWait);
        pListOwned.release(); // the task's now, gone with it when it cannot run
        if (!pTask)
            return hrc;
        m->numCreateDiffTasks++;
        aTarget->m->state = MediumState_Creating;
    }

    HRESULT hrc = aWait ? runTaskNow(pTask, pllRegistriesThatNeedSaving) : startTask(pTask);
    if (FAILED(hrc) && !aWait)
    {
        // The task never ran: nothing else will undo what the request did.
        util::AutoMultiWriteLock2 alock(this, aTarget);
        if (aTarget->m->state == MediumState_Creating)
            aTarget->m->state = MediumState_NotCreated;
        if (m->numCreateDiffTasks > 0)
            m->numCreateDiffTasks--;
        return hrc;
    }
    if (SUCCEEDED(hrc) && aProgress)
        *aProgress = pProgress;
    return hrc;
}

HRESULT Medium::taskCreateDiffHandler(CreateDiffTask &task)
{
    static const char s_szFunction[] = "Medium::taskCreateDiffHandler";
    ComObjPtr<Medium> const pTarget = task.mTarget;
    bool fGeneratedUuid = false;
    com::Guid idTarget, idParent;
    com::Utf8Str strTargetFormat, strTargetLocation;
    uint64_t fTargetCaps = 0;
    MediumTaskDisk disk;
    HRESULT hrc = S_OK;
    {
        util::AutoMultiWriteLock2 alock(this, pTarget);
        if (pTarget->m->id.isEmpty())
        {
            pTarget->m->id = newMediumId();
            fGeneratedUuid = true;
        }
        idTarget = pTarget->m->id;
        idParent = m->id;
        strTargetFormat = pTarget->m->strFormat;
        strTargetLocation = pTarget->m->strLocationFull;
        fTargetCaps = pTarget->m->formatObj->getCapabilities();
        if (!(fTargetCaps & MediumFormatCapabilities_CreateDynamic))
            hrc = reportAssertion("CreateDynamic", __FILE__, __LINE__, s_szFunction);
        else
        {
            int const vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
            if (RT_FAILURE(vrc))
                hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        }
    }

    // The chain below the new image, from the base; the target itself is being created.
    MediumLockList *pList = task.mpMediumLockList.get();
    for (auto it = pList->GetBegin(); SUCCEEDED(hrc) && it != pList->GetEnd(); ++it)
    {
        Medium *pMedium = it->GetMedium();
        util::AutoReadLock mediumLock(pMedium);
        if (pMedium->m->state == MediumState_Creating)
            continue;
        int const vrc = VDOpen(disk.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                               VD_OPEN_FLAGS_READONLY, pMedium->m->vdImageIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                           pMedium->m->strLocationFull.c_str(), formatLibraryError(vrc).c_str());
    }

    // A client's image is named only once the registry saved at the end names it: a server that
    // ends before leaves the file to the next start, which removes it unless a settings file
    // names it. The server's own callers record the images they make in their operations' records.
    std::unique_ptr<OperationRecord> pRecord;
    if (SUCCEEDED(hrc) && task.isAsync() && (fTargetCaps & MediumFormatCapabilities_File)
        && !RTPathExistsEx(strTargetLocation.c_str(), RTPATH_F_ON_LINK))
    {
        pRecord = std::make_unique<OperationRecord>(m->pRoot->homeFolder(), "medium-create");
        pRecord->addFileAndPlace(strTargetLocation);
        pRecord->writeWhereItCan();
    }
    if (SUCCEEDED(hrc) && (fTargetCaps & MediumFormatCapabilities_File))
        hrc = Quillstone::ensureFilePathExists(strTargetLocation);
    uint64_t cbHost = 0, cbLogical = 0;
    ULONG fVariant = MediumVariant_Standard;
    if (SUCCEEDED(hrc))
    {
        int vrc = VDCreateDiff(disk.pDisk, strTargetFormat.c_str(), strTargetLocation.c_str(),
                               task.mVariant | VD_IMAGE_FLAGS_DIFF, nullptr, &idTarget.raw(), &idParent.raw(),
                               VD_OPEN_FLAGS_NORMAL, pTarget->m->vdImageIfaces, task.mVDOperationIfaces);
        // From here on the image is made: a cancel that comes later is refused and the progress
        // ends done; one that came before takes the image away again, as one during its making does.
        if (RT_SUCCESS(vrc) && task.isAsync() && task.mProgress && !task.mProgress->markNoReturn())
        {
            VDClose(disk.pDisk, true /*fDelete*/);
            vrc = VERR_CANCELLED;
        }
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not create the differencing medium storage unit '%s'%s",
                           strTargetLocation.c_str(), formatLibraryCause(vrc).c_str());
        else
        {
            cbHost = VDGetFileSize(disk.pDisk, VD_LAST_IMAGE);
            cbLogical = VDGetSize(disk.pDisk, VD_LAST_IMAGE);
            // The base's flags, not the new image's: the next check reads the right ones.
            unsigned fImage = 0;
            if (RT_SUCCESS(VDGetImageFlags(disk.pDisk, 0, &fImage)))
                fVariant = fImage;
        }
    }
    VDDestroy(disk.pDisk);
    disk.pDisk = nullptr;
    if (SUCCEEDED(hrc))
        hrc = flushFolderOfNewImage(strTargetLocation);

    Quillstone::GuidList llRegistriesThatNeedSaving;
    if (SUCCEEDED(hrc))
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        // A client's new image joins the registry that holds its parent, saved below before the
        // progress ends; the server's own callers give theirs a registry and save it themselves.
        Medium *pBase = this;
        while (pBase->m->pParent)
            pBase = pBase->m->pParent;
        com::Guid idRegistry;
        if (task.isAsync() && pBase->getFirstRegistryMachineId(idRegistry))
        {
            util::AutoWriteLock targetLock(pTarget);
            pTarget->addRegistry(idRegistry, false /*fRecurse*/);
        }
        pTarget->setParent(this);
        pTarget->m->autoReset = pBase->m->type == MediumType_Immutable;
        // Still of no registry (a client's image on a parent the global registry holds, which
        // names no machine): it is kept where its parent is, whose file lists it among the
        // parent's children and is written below.
        if (pTarget->m->llRegistryIDs.empty() && !m->llRegistryIDs.empty())
            pTarget->m->llRegistryIDs.push_back(m->llRegistryIDs.front());
        hrc = m->pRoot->registerHardDisk(pTarget, &llRegistriesThatNeedSaving);
        if (FAILED(hrc))
            pTarget->detachFromParent();
    }

    {
        util::AutoMultiWriteLock2 alock(this, pTarget);
        if (SUCCEEDED(hrc))
        {
            pTarget->m->state = MediumState_Created;
            pTarget->m->size = cbHost;
            pTarget->m->logicalSize = cbLogical;
            pTarget->m->variant = fVariant;
        }
        else
        {
            pTarget->m->state = MediumState_NotCreated;
            pTarget->m->autoReset = false;
            if (fGeneratedUuid)
                pTarget->m->id = com::Guid();
        }
        m->numCreateDiffTasks--;
    }

    if (task.isAsync())
    {
        HRESULT const hrcSave = m->pRoot->saveRegistries(llRegistriesThatNeedSaving);
        if (FAILED(hrcSave) || (hrc == S_OK && hrcSave != S_OK))
            hrc = hrcSave;
        // No registry on disk may name the image yet: the record is left to the next start, which
        // keeps the image if a later save named it.
        if (FAILED(hrcSave) && pRecord)
            pRecord->keep();
    }
    else if (task.mpllRegistriesThatNeedSaving)
        *task.mpllRegistriesThatNeedSaving = llRegistriesThatNeedSaving;
    if (pRecord && FAILED(hrc))
        pRecord->keepWhileFilesExist();
    return hrc;
}
