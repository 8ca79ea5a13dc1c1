// Medium: deleting the storage (and the registration) of a medium, and resetting a
// differencing medium to an empty image on top of its unchanged parent.
#include "medium-task.h"

#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>

HRESULT Medium::DeleteStorage(IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<Progress> pProgress;
    Quillstone::GuidList llRegistriesThatNeedSaving;
    // The medium leaves its registry, whose settings files are saved before its file goes: a
    // server that ends in between leaves a file that nothing names, never a name of none.
    HRESULT hrcSave = S_OK;
    HRESULT const hrcDelete = deleteStorage(&pProgress, false, &llRegistriesThatNeedSaving, &hrcSave);
    if (FAILED(hrcDelete))
        return hrcDelete;
    if (FAILED(hrcSave))
        return hrcSave;
    pProgress.queryInterfaceTo(aProgress);
    return hrcDelete != S_OK ? hrcDelete : hrcSave;
}

HRESULT Medium::deleteStorage(ComObjPtr<Progress> *aProgress, bool aWait,
                              Quillstone::GuidList *pllRegistriesThatNeedSaving, HRESULT *phrcSavedFirst)
{
    if (!aProgress && !aWait)
        return reportAssertion("aProgress || aWait", __FILE__, __LINE__, "Medium::deleteStorage");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<Progress> pProgress;
    Task *pTask = nullptr;
    ComObjPtr<Medium> pParentBefore;
    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        hrc = [&]() -> HRESULT {
            if (!(m->formatObj->getCapabilities()
                  & (MediumFormatCapabilities_CreateFixed | MediumFormatCapabilities_CreateDynamic)))
                return setError(QUIL_E_NOT_SUPPORTED, "Medium format '%s' does not support storage deletion",
                                m->strFormat.c_str());
            switch (m->state)
            {
                case MediumState_Created:
                case MediumState_Inaccessible:
                case MediumState_Deleting: break;
                default: return reportStateError();
            }
            if (!m->backRefs.empty())
            {
                com::Utf8Str strIds;
                for (BackRef const &rRef : m->backRefs)
                {
                    if (strIds.isNotEmpty())
                        strIds.append(", ");
                    strIds.append(rRef.machineId.toString());
                }
                return setError(QUIL_E_OBJECT_IN_USE,
                                "Cannot delete storage: medium '%s' is still attached to the following %d virtual "
                                "machine(s): %s",
                                m->strLocationFull.c_str(), static_cast<int>(m->backRefs.size()), strIds.c_str());
            }
            HRESULT hrc2 = checkCanClose();
            if (FAILED(hrc2))
                return hrc2;
            if (m->state != MediumState_Deleting)
            {
                hrc2 = markForDeletion();
                if (FAILED(hrc2))
                    return hrc2;
            }
            auto pList = std::make_unique<MediumLockList>();
            hrc2 = createMediumLockList(true, true, nullptr, *pList);
            if (SUCCEEDED(hrc2))
            {
                hrc2 = pList->Lock();
                if (FAILED(hrc2))
                    return setError(hrc2, "Failed to lock media when deleting '%s'", m->strLocationFull.c_str());
            }
            if (FAILED(hrc2))
                return hrc2;
            pParentBefore = m->pParent;
            hrc2 = unregisterFromRegistry(pllRegistriesThatNeedSaving);
            if (FAILED(hrc2))
                return hrc2;
            if (aProgress && !aProgress->isNull())
                pProgress = *aProgress;
            else if (aProgress)
            {
                hrc2 = newMediumTaskProgress(pProgress, m->pRoot, static_cast<IMedium *>(this),
                                       com::Utf8StrFmt("Deleting medium storage unit '%s'", m->strLocationFull.c_str()), false);
                if (FAILED(hrc2))
                    return hrc2;
            }
            pTask = newMediumTask<DeleteTask>(hrc2, this, pProgress, pList.release());
            return hrc2;
        }();
    }
    if (phrcSavedFirst && pllRegistriesThatNeedSaving && !pllRegistriesThatNeedSaving->empty())
    {
        ErrorPreserveScope errorScope;
        // A machine that leaves beside this (a linked clone's holder deleted at the same time)
        // keeps its file as it was: the medium leaves that registry with it.
        *phrcSavedFirst = m->pRoot->saveRegistries(*pllRegistriesThatNeedSaving, true /*fPassOverMachinesLeaving*/);
        if (SUCCEEDED(hrc) && FAILED(*phrcSavedFirst))
        {
            // A registry whose file could not be written names the medium still: its file
            // stays, and the medium is listed again as before.
            delete pTask; // its media lock list unlocks the chain
            pTask = nullptr;
            util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
            util::AutoWriteLock alock(this);
            ErrorPreserveScope errorScope;
            registerAgain(pParentBefore);
            hrc = *phrcSavedFirst;
        }
    }
    if (SUCCEEDED(hrc))
    {
        hrc = aWait ? runTaskNow(pTask, nullptr) : startTask(pTask);
        if (SUCCEEDED(hrc) && aProgress)
            *aProgress = pProgress;
    }
    if (FAILED(hrc))
    {
        util::AutoWriteLock alock(this);
        if (m->state == MediumState_Deleting)
        {
            ErrorPreserveScope errorScope;
            unmarkForDeletion();
        }
    }
    return hrc;
}

HRESULT Medium::removeStorageUnit()
{
    MediumTaskDisk disk;
    com::Utf8Str strFormat, strLocation;
    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        int const vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, "Medium::removeStorageUnit",
                                  com::Utf8StrFmt("%Rrc", vrc).c_str());
        strFormat = m->strFormat;
        strLocation = m->strLocationFull;
    }
    if (SUCCEEDED(hrc))
    {
        int vrc = VDOpen(disk.pDisk, strFormat.c_str(), strLocation.c_str(),
                         VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO, m->vdImageIfaces);
        if (RT_SUCCESS(vrc))
            vrc = VDClose(disk.pDisk, true);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not delete the medium storage unit '%s'%s", strLocation.c_str(),
                           formatLibraryError(vrc).c_str());
    }
    VDDestroy(disk.pDisk);
    disk.pDisk = nullptr;
    return hrc;
}

HRESULT Medium::taskDeleteHandler(DeleteTask &)
{
    HRESULT const hrc = removeStorageUnit();

    // Whatever happened, the storage may be partly gone: the medium is not created any more.
    util::AutoWriteLock alock(this);
    m->state = MediumState_NotCreated;
    m->id = com::Guid();
    return hrc;
}

HRESULT Medium::Reset(IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<Progress> pProgress;
    Task *pTask = nullptr;
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        if (m->pParent.isNull())
            return setError(QUIL_E_NOT_SUPPORTED, "Medium type of '%s' is not differencing",
                            m->strLocationFull.c_str());
        hrc = checkCanClose();
        if (FAILED(hrc))
            return hrc;
        auto pList = std::make_unique<MediumLockList>();
        hrc = createMediumLockList(true, true, nullptr, *pList);
        if (FAILED(hrc))
            return hrc;
        hrc = pList->Lock();
        if (FAILED(hrc))
            return setError(hrc, "Failed to lock media when resetting '%s'", m->strLocationFull.c_str());
        hrc = newMediumTaskProgress(pProgress, m->pRoot, static_cast<IMedium *>(this),
                              com::Utf8StrFmt("Resetting differencing medium '%s'", m->strLocationFull.c_str()), false);
        if (FAILED(hrc))
            return hrc;
        pTask = newMediumTask<ResetTask>(hrc, this, pProgress, pList.release());
        if (!pTask)
            return hrc;
    }
    hrc = startTask(pTask);
    if (FAILED(hrc))
        return hrc;
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::taskResetHandler(ResetTask &task)
{
    static const char s_szFunction[] = "Medium::taskResetHandler";
    MediumTaskDisk disk;
    com::Guid id, idParent;
    com::Utf8Str strFormat, strLocation, strParentFormat, strParentLocation;
    HRESULT hrc = S_OK;
    {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        int const vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        id = m->id;
        strFormat = m->strFormat;
        strLocation = m->strLocationFull;
        if (m->pParent)
        {
            idParent = m->pParent->m->id;
            strParentFormat = m->pParent->m->strFormat;
            strParentLocation = m->pParent->m->strLocationFull;
        }
    }

    // The chain up to this medium, read-only; the chain stays state-locked meanwhile.
    MediumLockList *pList = task.mpMediumLockList.get();
    for (auto it = pList->GetBegin(); SUCCEEDED(hrc) && it != pList->GetEnd(); ++it)
    {
        Medium *pMedium = it->GetMedium();
        int const vrc = VDOpen(disk.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                               VD_OPEN_FLAGS_READONLY, pMedium->m->vdImageIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                           pMedium->m->strLocationFull.c_str(), formatLibraryError(vrc).c_str());
        if (pMedium == this)
            break;
    }
    if (SUCCEEDED(hrc))
    {
        int const vrc = VDClose(disk.pDisk, true);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not delete the medium storage unit '%s'%s", strLocation.c_str(),
                           formatLibraryError(vrc).c_str());
    }
    if (SUCCEEDED(hrc))
    {
        int const vrc = VDOpen(disk.pDisk, strParentFormat.c_str(), strParentLocation.c_str(),
                               VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO, m->vdImageIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                           strParentLocation.c_str(), formatLibraryError(vrc).c_str());
    }
    uint64_t cbHost = 0, cbLogical = 0;
    ULONG fVariant = MediumVariant_Standard;
    if (SUCCEEDED(hrc))
    {
        // The old variant is not kept: the new image is a plain differencing one.
        int const vrc = VDCreateDiff(disk.pDisk, strFormat.c_str(), strLocation.c_str(), VD_IMAGE_FLAGS_NONE, nullptr,
                                     &id.raw(), &idParent.raw(), VD_OPEN_FLAGS_NORMAL, m->vdImageIfaces,
                                     task.mVDOperationIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not create the differencing medium storage unit '%s'%s",
                           strLocation.c_str(), formatLibraryCause(vrc).c_str());
        else
        {
            cbHost = VDGetFileSize(disk.pDisk, VD_LAST_IMAGE);
            cbLogical = VDGetSize(disk.pDisk, VD_LAST_IMAGE);
            unsigned fImage = 0;
            if (RT_SUCCESS(VDGetImageFlags(disk.pDisk, 0, &fImage)))
                fVariant = fImage;
        }
    }
    VDDestroy(disk.pDisk);
    disk.pDisk = nullptr;
    if (SUCCEEDED(hrc))
        hrc = flushFolderOfNewImage(strLocation);

    // The lock list, freed with the task, gives the medium's write lock back.
    util::AutoWriteLock alock(this);
    m->size = cbHost;
    m->logicalSize = cbLogical;
    m->variant = fVariant;
    return hrc;
}
