// Medium: compacting the image file and changing the logical size, which share their request
// (a write-locked chain and a progress) and their handler's shape.
#include "medium-task.h"

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>

// Queues compaction or resizing of a medium as an asynchronous task and later carries it out on
// the opened image chain. Both public calls meet in one starter, which locks the chain, makes the
// progress and hands both to a task. When the task runs, its handler passes the lock list to a
// shared routine that opens the chain in list order and changes its last image. The list stays
// with the task, so the chain is still locked while the storage work runs.
HRESULT Medium::Compact(IProgress **aProgress)
{
    return startCompactOrResize(false, 0, aProgress);
}

HRESULT Medium::Resize(LONG64 aLogicalSize, IProgress **aProgress)
{
    // A negative size would reach the library as an enormous unsigned one.
    if (aLogicalSize < 0)
        return setError(E_INVALIDARG, "The medium size argument (%lld) is negative", aLogicalSize);
    // Zero passes the check above, and any value that gets here keeps its number when it is later
    // cast to uint64_t.
    return startCompactOrResize(true, aLogicalSize, aProgress);
}

HRESULT Medium::startCompactOrResize(bool fResize, LONG64 aLogicalSize, IProgress **aProgress)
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
        // The tree lock comes before the medium's own lock, the same order as elsewhere; reversing
        // it here could deadlock against those paths.
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoWriteLock alock(this);
        // Until release() hands the list to a task, this pointer frees it on each early return
        // below.
        auto pList = std::make_unique<MediumLockList>();
        hrc = createMediumLockList(true, true, nullptr, *pList);
        if (FAILED(hrc))
            return hrc;
        hrc = pList->Lock();
        if (FAILED(hrc))
            return setError(hrc, "Failed to lock media when compacting '%s'", m->strLocationFull.c_str());
        hrc = newMediumTaskProgress(pProgress, m->pRoot, static_cast<IMedium *>(this),
                                    com::Utf8StrFmt("Compacting medium '%s'", m->strLocationFull.c_str()), true);
        if (FAILED(hrc))
            return hrc;
        if (fResize)
            pTask = newMediumTask<ResizeTask>(hrc, this, pProgress, static_cast<uint64_t>(aLogicalSize),
                                              pList.release());
        else
            pTask = newMediumTask<CompactTask>(hrc, this, pProgress, pList.release());
        if (!pTask)
            return hrc;
    }
    // Started only after the block above has dropped both locks, since the handler write-locks
    // this medium itself.
    hrc = startTask(pTask);
    if (FAILED(hrc))
        return hrc;
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Medium::taskCompactHandler(CompactTask &task)
{
    return compactOrResizeChain(*task.mpMediumLockList.get(), false, 0, task.mVDOperationIfaces);
}

HRESULT Medium::taskResizeHandler(ResizeTask &task)
{
    return compactOrResizeChain(*task.mpMediumLockList.get(), true, task.mSize, task.mVDOperationIfaces);
}

// Neither operation changes the medium's state or its stored sizes: RefreshState reads them.
HRESULT Medium::compactOrResizeChain(MediumLockList &rList, bool fResize, uint64_t cbNewSize,
                                     VDINTERFACE *pOperationIfs)
{
    MediumTaskDisk disk;
    com::Utf8Str strLocation;
    {
        util::AutoWriteLock alock(this);
        int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
        if (RT_FAILURE(vrc))
            return reportAssertion(nullptr, __FILE__, __LINE__,
                                   fResize ? "Medium::taskResizeHandler" : "Medium::taskCompactHandler",
                                   com::Utf8StrFmt("%Rrc", vrc).c_str());
        // The chain is state-locked by the list: its names stay as they are.
        for (auto it = rList.GetBegin(); it != rList.GetEnd(); ++it)
        {
            Medium *pMedium = it->GetMedium();
            // Just the last image is opened writable. In a chain of three, the first two open
            // read-only and the third normally, matching VD_LAST_IMAGE in the compaction below.
            bool const fLast = std::next(it) == rList.GetEnd();
            vrc = VDOpen(disk.pDisk, pMedium->m->strFormat.c_str(), pMedium->m->strLocationFull.c_str(),
                         fLast ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY, pMedium->m->vdImageIfaces);
            if (RT_FAILURE(vrc))
                return setError(QUIL_E_FILE_ERROR, "Could not open the medium storage unit '%s'%s",
                                pMedium->m->strLocationFull.c_str(), formatLibraryError(vrc).c_str());
        }
        // Copied under the lock because the error messages below are built after it is released.
        strLocation = m->strLocationFull;
    }

    VDGEOMETRY const geo{0, 0, 0};
    // Runs without the object lock, so a long operation doesn't block other callers of this
    // medium. The new size is used for resizing only; compaction passes 0.
    int const vrc = fResize ? VDResize(disk.pDisk, cbNewSize, &geo, &geo, pOperationIfs)
                            : VDCompact(disk.pDisk, VD_LAST_IMAGE, pOperationIfs);
    // The two specific codes must be tested before RT_FAILURE, which matches them too and would
    // turn both into a plain file error.
    if (vrc == VERR_NOT_SUPPORTED)
        return setError(QUIL_E_NOT_SUPPORTED, "Compacting is not yet supported for medium '%s'", strLocation.c_str());
    if (vrc == VERR_NOT_IMPLEMENTED)
        return setError(E_NOTIMPL, "Compacting is not implemented, medium '%s'", strLocation.c_str());
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not compact medium '%s'%s", strLocation.c_str(),
                        formatLibraryError(vrc).c_str());
    return S_OK;
}
