// Medium::Task: construction with the callers a task holds, the library's progress callback,
// and the two ways of running a task (a thread of its own, or the caller's thread).
#include "medium-task.h"

#include <glue/auto-lock.h>
#include <glue/error-info.h>

#include <rt/err.h>

#include <atomic>

namespace {

std::atomic<int> g_vrcFailNextThread{VINF_SUCCESS};

} // namespace

Medium::Task::Task(Medium *aMedium, Progress *aProgress)
    : mMedium(aMedium), mMediumCaller(aMedium), mRC(aMedium ? mMediumCaller.rc() : E_FAIL), mProgress(aProgress)
{
    if (FAILED(mRC))
        return;
    mRoot = aMedium->m->pRoot;
    mRootCaller = std::make_unique<AutoCaller>(mRoot);
    mRC = mRootCaller->rc();
    if (FAILED(mRC))
        return;
    mVDIfCallsProgress.cbSize = sizeof(VDINTERFACEPROGRESS);
    mVDIfCallsProgress.enmInterface = VDINTERFACETYPE_PROGRESS;
    mVDIfCallsProgress.pfnProgress = reportProgress;
    int const vrc = VDInterfaceAdd(&mVDIfProgress, "Medium::Task::vdInterfaceProgress", VDINTERFACETYPE_PROGRESS,
                                   &mVDIfCallsProgress, static_cast<Progress *>(mProgress), &mVDOperationIfaces);
    if (RT_FAILURE(vrc))
        mRC = E_FAIL;
}

Medium::Task::~Task() = default;

int Medium::Task::reportProgress(void *pvUser, unsigned uPercent) noexcept
{
    auto *pProgress = static_cast<Progress *>(pvUser);
    if (!pProgress)
        return VINF_SUCCESS;
    HRESULT const hrc = pProgress->SetCurrentOperationProgress(uPercent * 99 / 100);
    if (hrc == E_FAIL) // cancelled or completed
        return VERR_CANCELLED;
    if (FAILED(hrc))
        return VERR_INVALID_STATE;
    return VINF_SUCCESS;
}

int Medium::Task::threadMain(RTTHREAD hThread, void *pvUser) noexcept
{
    auto *pTask = static_cast<Task *>(pvUser);
    if (!pTask)
        return E_INVALIDARG;
    pTask->mThread = hThread;
    HRESULT const hrc = pTask->handler();
    ComObjPtr<Progress> const pProgress = pTask->isAsync() ? pTask->mProgress : ComObjPtr<Progress>();
    {
        // The task goes first, unlocking its lock list: a client that sees the progress
        // complete finds the media unlocked. The handler's error stays the thread's.
        com::ErrorInfoKeeper eik;
        delete pTask;
    }
    if (pProgress)
        pProgress->notifyComplete(hrc);
    return hrc;
}

void Medium::testFailNextTaskThread(int vrc) noexcept
{
    g_vrcFailNextThread = vrc;
}

HRESULT Medium::startTask(Task *pTask)
{
    int vrc = g_vrcFailNextThread.exchange(VINF_SUCCESS);
    if (RT_SUCCESS(vrc))
        vrc = RTThreadCreate(nullptr, Task::threadMain, pTask, 0, RTTHREADTYPE_USER_BELOW_NORMAL, 0, "Medium::Task");
    if (RT_FAILURE(vrc))
    {
        delete pTask;
        return setError(E_FAIL, "Could not create Medium::Task thread (%Rrc)\n", vrc);
    }
    return S_OK;
}

HRESULT Medium::runTaskNow(Task *pTask, Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    pTask->mpllRegistriesThatNeedSaving = pllRegistriesThatNeedSaving;
    pTask->mThread = NIL_RTTHREAD;
    HRESULT const hrc = pTask->handler();
    delete pTask;
    return hrc;
}

MediumTaskStreamIfaces::MediumTaskStreamIfaces(VDINTERFACE *pMediumIfaces, VDINTERFACEIO *pIoCallbacks,
                                               void *pvIoUser, HRESULT &rRC)
    : mpIfaces(pMediumIfaces)
{
    // The record goes in front of the list head copied here: the medium's own list stays as it is.
    if (pIoCallbacks && SUCCEEDED(rRC)
        && RT_FAILURE(VDInterfaceAdd(&mVDIfIO, "Medium::vdInterfaceIO", VDINTERFACETYPE_IO, pIoCallbacks, pvIoUser,
                                     &mpIfaces)))
        rRC = E_FAIL;
}

HRESULT newMediumTaskProgress(ComObjPtr<Progress> &rpProgress, Quillstone *pRoot, IMedium *pInitiator,
                              const com::Utf8Str &strDescription, bool fCancelable)
{
    HRESULT const hrc = rpProgress.createObject();
    if (FAILED(hrc))
        return hrc;
    com::Bstr const bstr(strDescription);
    return rpProgress->init(pRoot, pInitiator, bstr.raw(), fCancelable ? TRUE : FALSE, 1, 1, bstr.raw(), 1);
}
