// Medium: copying a medium's content out to, and in from, an image that the disk image library
// reaches through the caller's I/O table (an archive member, say), on a task thread that reports
// through the caller's progress.
#include "medium-task.h"

#include <server/medium/medium-format.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>

HRESULT Medium::exportImage(const char *aFilename, const ComObjPtr<MediumFormat> &aFormat, ULONG aVariant,
                            VDINTERFACEIO *aVDImageIOCallbacks, void *aVDImageIOUser,
                            const ComObjPtr<Progress> &aProgress)
{
    if (!aFilename || aFormat.isNull() || aProgress.isNull())
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    Task *pTask = nullptr;
    {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        auto pSourceList = std::make_unique<MediumLockList>();
        HRESULT hrc = createMediumLockList(true, false, nullptr, *pSourceList);
        if (FAILED(hrc))
            return hrc;
        hrc = pSourceList->Lock();
        if (FAILED(hrc))
            return sourceLockError(hrc);
        pTask = newMediumTask<ExportTask>(hrc, this, aProgress, aFilename, aFormat, aVariant, aVDImageIOCallbacks,
                                          aVDImageIOUser, pSourceList.release());
        if (!pTask)
            return hrc;
    }
    return startTask(pTask);
}

HRESULT Medium::taskExportHandler(ExportTask &task)
{
    static const char s_szFunction[] = "Medium::taskExportHandler";
    MediumTaskDisk source, target;
    com::Utf8Str strFormat;
    uint64_t fCaps = 0;
    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        hrc = openSourceChain(&source.pDisk, *task.mpSourceMediumLockList.get(), s_szFunction);
        strFormat = task.mFormat->getId();
        fCaps = task.mFormat->getCapabilities();
    }
    if (SUCCEEDED(hrc) && (fCaps & MediumFormatCapabilities_File))
        hrc = Quillstone::ensureFilePathExists(task.mFilename);
    if (SUCCEEDED(hrc))
    {
        int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &target.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        else
        {
            // Written once, front to back: a stream cannot go back to patch what it wrote.
            vrc = VDCopy(source.pDisk, VD_LAST_IMAGE, target.pDisk, strFormat.c_str(), task.mFilename.c_str(), false,
                         0, task.mVariant, nullptr, VD_OPEN_FLAGS_SEQUENTIAL, nullptr, task.mVDImageIfaces.get(),
                         task.mVDOperationIfaces);
            if (RT_FAILURE(vrc))
                hrc = setError(QUIL_E_FILE_ERROR, "Could not write the exported disk image '%s'%s",
                               task.mFilename.c_str(), formatLibraryCause(vrc).c_str());
        }
    }
    VDDestroy(target.pDisk);
    target.pDisk = nullptr;
    VDDestroy(source.pDisk);
    source.pDisk = nullptr;
    task.mpSourceMediumLockList.get()->Clear();
    return hrc;
}

HRESULT Medium::importImage(const char *aFilename, const ComObjPtr<MediumFormat> &aFormat, ULONG aVariant,
                            VDINTERFACEIO *aVDImageIOCallbacks, void *aVDImageIOUser, const ComObjPtr<Medium> &aParent,
                            const ComObjPtr<Progress> &aProgress, uint64_t aMaxSize)
{
    if (!aFilename || aFormat.isNull() || aProgress.isNull())
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ImportTask *pTask = nullptr;
    {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoMultiWriteLock2 alock(this, aParent);
        if (m->state != MediumState_NotCreated && m->state != MediumState_Created)
            return reportStateError();
        auto pTargetList = std::make_unique<MediumLockList>();
        HRESULT hrc = createMediumLockList(true, true, aParent, *pTargetList);
        if (FAILED(hrc))
            return hrc;
        hrc = pTargetList->Lock();
        if (FAILED(hrc))
            return setError(hrc, "Failed to lock target media '%s'", m->strLocationFull.c_str());
        pTask = newMediumTask<ImportTask>(hrc, this, aProgress, aFilename, aFormat, aVariant, aVDImageIOCallbacks,
                                          aVDImageIOUser, aParent, pTargetList.release());
        if (!pTask)
            return hrc;
        pTask->mcbMaxSize = aMaxSize;
        if (m->state == MediumState_NotCreated)
            m->state = MediumState_Creating;
    }
    HRESULT const hrc = startTask(pTask);
    if (FAILED(hrc))
    {
        // The task never ran: nothing else will take the medium out of Creating.
        util::AutoWriteLock alock(this);
        if (m->state == MediumState_Creating)
            m->state = MediumState_NotCreated;
    }
    return hrc;
}

HRESULT Medium::taskImportHandler(ImportTask &task)
{
    static const char s_szFunction[] = "Medium::taskImportHandler";
    bool fCreating = false, fGeneratedUuid = false;
    com::Utf8Str strLocation;
    uint64_t fCaps = 0;
    MediumTaskDisk source;
    HRESULT hrc = S_OK;
    {
        util::AutoMultiWriteLock2 alock(this, task.mParent);
        fCreating = m->state == MediumState_Creating;
        if (m->id.isEmpty())
        {
            m->id = newMediumId();
            fGeneratedUuid = true;
        }
        int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &source.pDisk);
        if (RT_FAILURE(vrc))
            hrc = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        else
        {
            // Read once, front to back, like the stream it may be.
            vrc = VDOpen(source.pDisk, task.mFormat->getId().c_str(), task.mFilename.c_str(),
                         VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_SEQUENTIAL, task.mVDImageIfaces.get());
            if (RT_FAILURE(vrc))
                hrc = setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                               task.mFilename.c_str(), formatLibraryError(vrc).c_str());
            // The copy's target takes the size the image claims, whatever it holds.
            else if (uint64_t const cbSize = VDGetSize(source.pDisk, 0); cbSize > task.mcbMaxSize)
                hrc = setError(QUIL_E_FILE_ERROR,
                               "Could not import the medium storage unit '%s': its disk of %RU64 MB is larger than the %RU64 MB of the largest disk image Quillstone creates",
                               task.mFilename.c_str(), cbSize >> 20, task.mcbMaxSize >> 20);
        }
        strLocation = m->strLocationFull;
        // Whether a folder is needed follows the input format, which tells whether the copy
        // goes to files at all.
        fCaps = task.mFormat->getCapabilities();
    }
    if (SUCCEEDED(hrc) && (fCaps & MediumFormatCapabilities_File))
        hrc = Quillstone::ensureFilePathExists(strLocation);

    hrc = copyIntoThis(hrc, source.pDisk, *task.mpTargetMediumLockList.get(), task.mParent, task.mVariant, fCreating,
                       fGeneratedUuid, task.mVDOperationIfaces);
    VDDestroy(source.pDisk);
    source.pDisk = nullptr;

    hrc = saveRegistriesAfterCopy(task, hrc);
    task.mpTargetMediumLockList.get()->Clear();
    return hrc;
}
