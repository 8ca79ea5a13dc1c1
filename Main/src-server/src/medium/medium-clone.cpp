// Medium: copying what a medium shows (its chain flattened) into a new or an existing medium,
// optionally as a differencing image of a given parent, and the target half that importing
// shares with cloning. A copy into a new image file is recorded (an operation record of a
// "medium-create") from before the file is made until the registry that names it is saved: a
// server that ends during it leaves the next start to remove the half copy.
#include "medium-task.h"

#include <server/medium/medium-format.h>
#include <server/root/operation-record.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/path.h>

#include <memory>

HRESULT Medium::CloneTo(IMedium *aTarget, ULONG aVariant, IMedium *aParent, IProgress **aProgress)
{
    static const char s_szFunction[] = "Medium::CloneTo";
    HRESULT hrc = argumentNotNullCheck(aTarget, "aTarget");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    if (aTarget == static_cast<IMedium *>(this))
    {
        reportAssertion("aTarget != this", __FILE__, __LINE__, s_szFunction);
        return E_INVALIDARG;
    }
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Only this server's own media can take part: another process's object is not one of ours.
    ComObjPtr<Medium> pTarget = dynamic_cast<Medium *>(aTarget);
    if (pTarget.isNull())
        return argumentConditionCheck(false, "aTarget", "a medium of this server");
    ComObjPtr<Medium> pParent;
    if (aParent)
    {
        pParent = dynamic_cast<Medium *>(aParent);
        if (pParent.isNull())
            return argumentConditionCheck(false, "aParent", "a medium of this server");
    }
    AutoCaller targetCaller(pTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();
    AutoCaller parentCaller(pParent);
    if (FAILED(parentCaller.rc()))
        return parentCaller.rc();

    ComObjPtr<Progress> pProgress;
    Task *pTask = nullptr;
    {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoMultiWriteLock3 alock(this, pTarget, pParent);
        if (pTarget->m->state != MediumState_NotCreated && pTarget->m->state != MediumState_Created)
            return pTarget->reportStateError();

        auto pSourceList = std::make_unique<MediumLockList>();
        hrc = createMediumLockList(true, false, nullptr, *pSourceList);
        if (FAILED(hrc))
            return hrc;
        auto pTargetList = std::make_unique<MediumLockList>();
        hrc = pTarget->createMediumLockList(true, true, pParent, *pTargetList);
        if (FAILED(hrc))
            return hrc;
        hrc = pSourceList->Lock();
        if (FAILED(hrc))
            return sourceLockError(hrc);
        hrc = pTargetList->Lock();
        if (FAILED(hrc))
            return setError(hrc, "Failed to lock target media '%s'", pTarget->m->strLocationFull.c_str());

        hrc = newMediumTaskProgress(pProgress, m->pRoot, static_cast<IMedium *>(this),
                                    com::Utf8StrFmt("Creating clone medium '%s'", pTarget->m->strLocationFull.c_str()),
                                    true);
        if (FAILED(hrc))
            return hrc;
        pTask = newMediumTask<CloneTask>(hrc, this, pProgress, pTarget, aVariant, pParent, pSourceList.release(),
                                         pTargetList.release());
        if (!pTask)
            return hrc;
        if (pTarget->m->state == MediumState_NotCreated)
            pTarget->m->state = MediumState_Creating;
    }
    hrc = startTask(pTask);
    if (FAILED(hrc))
    {
        // The task never ran: nothing else will take the target out of Creating.
        util::AutoWriteLock alock(pTarget);
        if (pTarget->m->state == MediumState_Creating)
            pTarget->m->state = MediumState_NotCreated;
        return hrc;
    }
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::taskCloneHandler(CloneTask &task)
{
    static const char s_szFunction[] = "Medium::taskCloneHandler";
    ComObjPtr<Medium> const pTarget = task.mTarget;
    ComObjPtr<Medium> const pParent = task.mParent;
    bool fCreating = false, fGeneratedUuid = false, fHadRegistry = false;
    com::Utf8Str strTargetLocation;
    uint64_t fTargetCaps = 0;
    MediumTaskDisk source;
    HRESULT hrc = S_OK;
    {
        util::AutoMultiWriteLock3 alock(this, pTarget, pParent);
        fCreating = pTarget->m->state == MediumState_Creating;
        fHadRegistry = !pTarget->m->llRegistryIDs.empty();
        if (pTarget->m->id.isEmpty())
        {
            pTarget->m->id = newMediumId();
            fGeneratedUuid = true;
        }
        hrc = openSourceChain(&source.pDisk, *task.mpSourceMediumLockList.get(), s_szFunction);
        strTargetLocation = pTarget->m->strLocationFull;
        fTargetCaps = pTarget->m->formatObj->getCapabilities();
    }
    // The new file is named by a registry only once the copy saved it; until then a record names
    // it (never a file that is there already: a copy onto it fails and leaves it alone).
    std::unique_ptr<OperationRecord> pRecord;
    if (SUCCEEDED(hrc) && fCreating && task.isAsync() && (fTargetCaps & MediumFormatCapabilities_File)
        && !RTPathExistsEx(strTargetLocation.c_str(), RTPATH_F_ON_LINK))
    {
        pRecord = std::make_unique<OperationRecord>(m->pRoot->homeFolder(), "medium-create");
        pRecord->addFileAndPlace(strTargetLocation);
        pRecord->writeWhereItCan();
    }
    if (SUCCEEDED(hrc) && (fTargetCaps & MediumFormatCapabilities_File))
        hrc = Quillstone::ensureFilePathExists(strTargetLocation);

    hrc = pTarget->copyIntoThis(hrc, source.pDisk, *task.mpTargetMediumLockList.get(), pParent, task.mVariant,
                                fCreating, fGeneratedUuid, task.mVDOperationIfaces);
    VDDestroy(source.pDisk); // closed before its chain is unlocked below
    source.pDisk = nullptr;

    HRESULT const hrcCopy = hrc;
    hrc = saveRegistriesAfterCopy(task, hrc, pTarget);
    if (fCreating && SUCCEEDED(hrcCopy) && FAILED(hrc) && task.isAsync())
        pTarget->forgetUnsavedCreation(!fHadRegistry, fGeneratedUuid);

    // The source chain is free for others at once; the target's stays locked until the task goes.
    task.mpSourceMediumLockList.get()->Clear();
    return hrc;
}

HRESULT Medium::openSourceChain(VDISK **ppDisk, MediumLockList &rList, const char *pszFunction)
{
    int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), ppDisk);
    if (RT_FAILURE(vrc))
        return reportAssertion(nullptr, __FILE__, __LINE__, pszFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
    // The chain is state-locked by the list: its names stay as they are.
    for (auto it = rList.GetBegin(); it != rList.GetEnd(); ++it)
    {
        Medium *pMedium = it->GetMedium();
        util::AutoReadLock mediumLock(pMedium);
        vrc = VDOpen(*ppDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                     VD_OPEN_FLAGS_READONLY, pMedium->m->vdImageIfaces);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                            pMedium->m->strLocationFull.c_str(), formatLibraryError(vrc).c_str());
    }
    return S_OK;
}

HRESULT Medium::saveRegistriesAfterCopy(Task &task, HRESULT hrc, Medium *pTarget)
{
    Quillstone::GuidList llRegistriesThatNeedSaving;
    collectRegistryIds(llRegistriesThatNeedSaving);
    if (pTarget && pTarget != this)
        pTarget->collectRegistryIds(llRegistriesThatNeedSaving); // a new copy in the global registry
    if (!task.isAsync())
    {
        if (task.mpllRegistriesThatNeedSaving)
            for (const com::Guid &id : llRegistriesThatNeedSaving)
                Quillstone::addGuidToListUniquely(*task.mpllRegistriesThatNeedSaving, id);
        return hrc;
    }
    HRESULT const hrcSave = m->pRoot->saveRegistries(llRegistriesThatNeedSaving);
    if (FAILED(hrcSave) || (hrc == S_OK && hrcSave != S_OK))
        return hrcSave;
    return hrc;
}

HRESULT Medium::copyIntoThis(HRESULT hrc, VDISK *pSource, MediumLockList &rTargetList,
                             const ComObjPtr<Medium> &pParent, ULONG aVariant, bool fCreating, bool fGeneratedUuid,
                             VDINTERFACE *pOperationIfs)
{
    static const char s_szFunction[] = "Medium::copyIntoThis";
    MediumTaskDisk target;
    com::Utf8Str strFormat, strLocation;
    com::Guid id;
    if (SUCCEEDED(hrc))
    {
        util::AutoReadLock alock(this);
        strFormat = m->strFormat;
        strLocation = m->strLocationFull;
        id = m->id;
        int const vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &target.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
    }
    // The chain below a new image, or the existing image itself, which the copy then overwrites.
    for (auto it = rTargetList.GetBegin(); SUCCEEDED(hrc) && it != rTargetList.GetEnd(); ++it)
    {
        Medium *pMedium = it->GetMedium();
        if (fCreating && pMedium == this)
            continue;
        util::AutoReadLock mediumLock(pMedium);
        unsigned fOpen = pMedium->m->state == MediumState_LockedWrite ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY;
        if (pMedium->m->type == MediumType_Shareable)
            fOpen |= VD_OPEN_FLAGS_SHAREABLE;
        int const vrc = VDOpen(target.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(), fOpen,
                               pMedium->m->vdImageIfaces);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                           pMedium->m->strLocationFull.c_str(), formatLibraryError(vrc).c_str());
    }

    uint64_t cbHost = 0, cbLogical = 0;
    ULONG fVariant = MediumVariant_Standard;
    if (SUCCEEDED(hrc))
    {
        int const vrc = VDCopy(pSource, VD_LAST_IMAGE, target.pDisk, strFormat.c_str(),
                               fCreating ? strLocation.c_str() : nullptr, false, 0, aVariant, &id.raw(),
                               VD_OPEN_FLAGS_NORMAL, nullptr, m->vdImageIfaces, pOperationIfs);
        if (RT_FAILURE(vrc))
            hrc = setError(QUIL_E_FILE_ERROR, "Could not create the clone medium '%s'%s", strLocation.c_str(),
                           formatLibraryCause(vrc).c_str());
        else
        {
            cbHost = VDGetFileSize(target.pDisk, VD_LAST_IMAGE);
            cbLogical = VDGetSize(target.pDisk, VD_LAST_IMAGE);
            unsigned fImage = 0;
            if (RT_SUCCESS(VDGetImageFlags(target.pDisk, 0, &fImage)))
                fVariant = fImage;
        }
    }
    VDDestroy(target.pDisk);
    target.pDisk = nullptr;
    if (SUCCEEDED(hrc) && fCreating)
        hrc = flushFolderOfNewImage(strLocation);

    if (SUCCEEDED(hrc) && fCreating)
    {
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        if (pParent)
            setParent(pParent);
        hrc = m->pRoot->registerHardDisk(this, nullptr);
        if (FAILED(hrc) && pParent)
            detachFromParent();
    }

    if (fCreating)
    {
        util::AutoWriteLock alock(this);
        if (SUCCEEDED(hrc))
        {
            // A copy made without a machine is kept by the global registry until one takes it.
            joinGlobalRegistryIfNone();
            m->state = MediumState_Created;
            m->size = cbHost;
            m->logicalSize = cbLogical;
            m->variant = fVariant;
        }
        else
        {
            m->state = MediumState_NotCreated;
            if (fGeneratedUuid) // a retry must not reuse it
                m->id = com::Guid();
        }
    }
    return hrc;
}
