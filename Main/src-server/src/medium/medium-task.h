// Medium::Task and its subclasses: one storage operation of a medium with what it needs, run on
// a thread of its own (completing its progress) or on the caller's thread.
#pragma once

#include "medium-data.h"

#include <server/medium/medium-format.h>
#include <server/medium/medium-lock.h>

#include <main/progress.h>

#include <ddu/vd.h>

#include <rt/thread.h>

class Medium::Task
{
public:
    /** Takes the medium's caller and the root's; rc() tells whether the task can run. */
    Task(Medium *aMedium, Progress *aProgress);
    virtual ~Task();
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    HRESULT rc() const noexcept { return mRC; }
    /** Whether the task runs on a thread of its own (and then saves its settings itself). */
    bool isAsync() const noexcept { return mThread != NIL_RTTHREAD; }
    virtual HRESULT handler() = 0;

    /** The library's progress callback: percent x 99 / 100, so that only completion shows 100. */
    static int reportProgress(void *pvUser, unsigned uPercent) noexcept;
    static int threadMain(RTTHREAD hThread, void *pvUser) noexcept;

    // Released in reverse order: root caller, root, progress, medium caller, medium.
    PVDINTERFACE mVDOperationIfaces = nullptr;
    Quillstone::GuidList *mpllRegistriesThatNeedSaving = nullptr;
    const ComObjPtr<Medium> mMedium;
    AutoCaller mMediumCaller;

protected:
    HRESULT mRC;

public:
    RTTHREAD mThread = NIL_RTTHREAD;
    const ComObjPtr<Progress> mProgress;

private:
    VDINTERFACE mVDIfProgress{};
    VDINTERFACEPROGRESS mVDIfCallsProgress{};
    ComObjPtr<Quillstone> mRoot;
    std::unique_ptr<AutoCaller> mRootCaller;
};

/** A new task of type T, or null with hrc set to why it cannot run (the task is then gone). */
template <class T, class... Args>
T *newMediumTask(HRESULT &hrc, Args &&...args)
{
    auto pTask = std::make_unique<T>(std::forward<Args>(args)...);
    hrc = pTask->rc();
    return SUCCEEDED(hrc) ? pTask.release() : nullptr;
}

/** A lock list that the task frees (unlocking it) unless its creator keeps it. */
class MediumTaskLockList
{
public:
    MediumTaskLockList(MediumLockList *pList, bool fKeep) : mpList(pList), mfKeep(fKeep) {}
    ~MediumTaskLockList()
    {
        if (!mfKeep)
            delete mpList;
    }
    MediumTaskLockList(const MediumTaskLockList &) = delete;
    MediumTaskLockList &operator=(const MediumTaskLockList &) = delete;
    MediumLockList *get() const noexcept { return mpList; }
    /** Whether the task frees the list; a task can take over a list its creator kept so far. */
    void setKeep(bool fKeep) noexcept { mfKeep = fKeep; }

private:
    MediumLockList *mpList;
    bool mfKeep;
};

class Medium::CreateBaseTask : public Medium::Task
{
public:
    CreateBaseTask(Medium *aMedium, Progress *aProgress, uint64_t aSize, ULONG aVariant)
        : Task(aMedium, aProgress), mSize(aSize), mVariant(aVariant)
    {
    }
    HRESULT handler() override { return mMedium->taskCreateBaseHandler(*this); }

    uint64_t mSize;
    ULONG mVariant;
};

class Medium::CreateDiffTask : public Medium::Task
{
public:
    CreateDiffTask(Medium *aMedium, Progress *aProgress, Medium *aTarget, ULONG aVariant, MediumLockList *aList,
                   bool fKeep = false)
        : Task(aMedium, aProgress), mpMediumLockList(aList, fKeep), mTarget(aTarget), mVariant(aVariant),
          mTargetCaller(aTarget)
    {
        if (!aTarget)
            mRC = E_FAIL;
        else if (SUCCEEDED(mRC))
            mRC = mTargetCaller.rc();
    }
    HRESULT handler() override { return mMedium->taskCreateDiffHandler(*this); }

    MediumTaskLockList mpMediumLockList;
    const ComObjPtr<Medium> mTarget;
    ULONG mVariant;

private:
    AutoCaller mTargetCaller;
};

/** The tasks that carry only a lock list (and a size). */
class Medium::CompactTask : public Medium::Task
{
public:
    CompactTask(Medium *aMedium, Progress *aProgress, MediumLockList *aList, bool fKeep = false)
        : Task(aMedium, aProgress), mpMediumLockList(aList, fKeep)
    {
        if (!aList)
            mRC = E_FAIL;
    }
    HRESULT handler() override { return mMedium->taskCompactHandler(*this); }

    MediumTaskLockList mpMediumLockList;
};

class Medium::ResizeTask : public Medium::Task
{
public:
    ResizeTask(Medium *aMedium, Progress *aProgress, uint64_t aSize, MediumLockList *aList, bool fKeep = false)
        : Task(aMedium, aProgress), mSize(aSize), mpMediumLockList(aList, fKeep)
    {
        if (!aList)
            mRC = E_FAIL;
    }
    HRESULT handler() override { return mMedium->taskResizeHandler(*this); }

    uint64_t mSize;
    MediumTaskLockList mpMediumLockList;
};

class Medium::ResetTask : public Medium::Task
{
public:
    ResetTask(Medium *aMedium, Progress *aProgress, MediumLockList *aList, bool fKeep = false)
        : Task(aMedium, aProgress), mpMediumLockList(aList, fKeep)
    {
    }
    HRESULT handler() override { return mMedium->taskResetHandler(*this); }

    MediumTaskLockList mpMediumLockList;
};

class Medium::DeleteTask : public Medium::Task
{
public:
    DeleteTask(Medium *aMedium, Progress *aProgress, MediumLockList *aList, bool fKeep = false)
        : Task(aMedium, aProgress), mpMediumLockList(aList, fKeep)
    {
    }
    HRESULT handler() override { return mMedium->taskDeleteHandler(*this); }

    MediumTaskLockList mpMediumLockList;
};

class Medium::MergeTask : public Medium::Task
{
public:
    MergeTask(Medium *aMedium, Medium *aTarget, bool fMergeForward, Medium *aParentForTarget,
              const MediaList &aChildrenToReparent, Progress *aProgress, MediumLockList *aList, bool fKeep = false)
        : Task(aMedium, aProgress), mTarget(aTarget), mfMergeForward(fMergeForward),
          mParentForTarget(aParentForTarget), mChildrenToReparent(aChildrenToReparent),
          mpMediumLockList(aList, fKeep), mTargetCaller(aTarget), mParentForTargetCaller(aParentForTarget)
    {
        if (!aList)
            mRC = E_FAIL;
        for (const ComObjPtr<Medium> &pChild : mChildrenToReparent)
        {
            auto pCaller = std::make_unique<AutoCaller>(pChild);
            if (FAILED(pCaller->rc()) && SUCCEEDED(mRC))
                mRC = E_FAIL;
            mChildrenCallers.push_back(std::move(pCaller));
        }
    }
    HRESULT handler() override { return mMedium->taskMergeHandler(*this); }

    const ComObjPtr<Medium> mTarget;
    bool mfMergeForward;
    const ComObjPtr<Medium> mParentForTarget;
    MediaList mChildrenToReparent;
    MediumTaskLockList mpMediumLockList;
    /** A client's merge's record: removed with the task, after the registries are written. */
    std::shared_ptr<OperationRecord> mpRecord;

private:
    AutoCaller mTargetCaller;
    AutoCaller mParentForTargetCaller;
    std::vector<std::unique_ptr<AutoCaller>> mChildrenCallers;
};

class Medium::CloneTask : public Medium::Task
{
public:
    CloneTask(Medium *aMedium, Progress *aProgress, Medium *aTarget, ULONG aVariant, Medium *aParent,
              MediumLockList *aSourceList, MediumLockList *aTargetList, bool fKeepSource = false,
              bool fKeepTarget = false)
        : Task(aMedium, aProgress), mTarget(aTarget), mParent(aParent), mpSourceMediumLockList(aSourceList, fKeepSource),
          mpTargetMediumLockList(aTargetList, fKeepTarget), mVariant(aVariant), mTargetCaller(aTarget),
          mParentCaller(aParent)
    {
        if (!aTarget)
            mRC = E_FAIL;
        else if (SUCCEEDED(mRC))
        {
            mRC = mTargetCaller.rc();
            if (SUCCEEDED(mRC))
                mRC = mParentCaller.rc();
            if (SUCCEEDED(mRC) && (!aSourceList || !aTargetList))
                mRC = E_FAIL;
        }
    }
    HRESULT handler() override { return mMedium->taskCloneHandler(*this); }

    const ComObjPtr<Medium> mTarget;
    const ComObjPtr<Medium> mParent;
    MediumTaskLockList mpSourceMediumLockList;
    MediumTaskLockList mpTargetMediumLockList;
    ULONG mVariant;

private:
    AutoCaller mTargetCaller;
    AutoCaller mParentCaller;
};

/**
 * The stream side of an export or import: the caller's I/O table in a record in front of a copy
 * of the medium's image list (the medium's own list unchanged), or that list alone without a table.
 */
class MediumTaskStreamIfaces
{
public:
    /** An I/O table the library refuses makes rRC E_FAIL. */
    MediumTaskStreamIfaces(VDINTERFACE *pMediumIfaces, VDINTERFACEIO *pIoCallbacks, void *pvIoUser, HRESULT &rRC);
    MediumTaskStreamIfaces(const MediumTaskStreamIfaces &) = delete;
    MediumTaskStreamIfaces &operator=(const MediumTaskStreamIfaces &) = delete;
    VDINTERFACE *get() const noexcept { return mpIfaces; }

private:
    VDINTERFACE *mpIfaces;
    VDINTERFACE mVDIfIO{};
};

class Medium::ExportTask : public Medium::Task
{
public:
    ExportTask(Medium *aMedium, Progress *aProgress, const char *aFilename, MediumFormat *aFormat, ULONG aVariant,
               VDINTERFACEIO *aIoCallbacks, void *aIoUser, MediumLockList *aSourceList, bool fKeep = false)
        : Task(aMedium, aProgress), mpSourceMediumLockList(aSourceList, fKeep), mFilename(aFilename),
          mFormat(aFormat), mVariant(aVariant),
          mVDImageIfaces(aMedium ? aMedium->imageInterfaces() : nullptr, aIoCallbacks, aIoUser, mRC)
    {
        if (SUCCEEDED(mRC) && !aSourceList)
            mRC = E_FAIL;
    }
    HRESULT handler() override { return mMedium->taskExportHandler(*this); }

    MediumTaskLockList mpSourceMediumLockList;
    const com::Utf8Str mFilename;
    const ComObjPtr<MediumFormat> mFormat;
    ULONG mVariant;
    MediumTaskStreamIfaces mVDImageIfaces;
};

class Medium::ImportTask : public Medium::Task
{
public:
    ImportTask(Medium *aMedium, Progress *aProgress, const char *aFilename, MediumFormat *aFormat, ULONG aVariant,
               VDINTERFACEIO *aIoCallbacks, void *aIoUser, Medium *aParent, MediumLockList *aTargetList,
               bool fKeep = false)
        : Task(aMedium, aProgress), mFilename(aFilename), mFormat(aFormat), mVariant(aVariant), mParent(aParent),
          mpTargetMediumLockList(aTargetList, fKeep), mParentCaller(aParent),
          mVDImageIfaces(aMedium ? aMedium->imageInterfaces() : nullptr, aIoCallbacks, aIoUser, mRC)
    {
        if (SUCCEEDED(mRC) && !aTargetList)
            mRC = E_FAIL;
        if (SUCCEEDED(mRC))
            mRC = mParentCaller.rc();
    }
    HRESULT handler() override { return mMedium->taskImportHandler(*this); }

    const com::Utf8Str mFilename;
    const ComObjPtr<MediumFormat> mFormat;
    ULONG mVariant;
    const ComObjPtr<Medium> mParent;
    MediumTaskLockList mpTargetMediumLockList;
    /** A source whose disk is larger is refused. */
    uint64_t mcbMaxSize = UINT64_MAX;

private:
    AutoCaller mParentCaller;

public:
    MediumTaskStreamIfaces mVDImageIfaces;
};

/** A new progress of one operation described like the whole, with the medium as initiator. */
HRESULT newMediumTaskProgress(ComObjPtr<Progress> &rpProgress, Quillstone *pRoot, IMedium *pInitiator,
                              const com::Utf8Str &strDescription, bool fCancelable);

/** Frees the library container on every path. */
struct MediumTaskDisk
{
    PVDISK pDisk = nullptr;
    MediumTaskDisk() = default;
    ~MediumTaskDisk() { VDDestroy(pDisk); }
    MediumTaskDisk(const MediumTaskDisk &) = delete;
    MediumTaskDisk &operator=(const MediumTaskDisk &) = delete;
};
