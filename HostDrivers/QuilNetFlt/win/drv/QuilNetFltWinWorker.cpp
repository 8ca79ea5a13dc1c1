// The driver's one worker thread, which runs at passive level what must not run in the caller's
// context, and the job on it that connects to the support driver: tried at load and then every
// second until the support driver is there.
#include "QuilNetFltWin.h"

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

struct NETFLTWORKER
{
    LIST_ENTRY Queue;
    KSPIN_LOCK QueueLock;
    KEVENT StopEvent;                      ///< notification: asks the thread to finish
    KEVENT WakeEvent;                      ///< synchronization: a job was queued
    PVOID pThread;                         ///< the referenced thread object, null when none
};

/** The support-connection job with its state. */
struct NETFLTSUPPORTJOB
{
    NETFLTJOB Job;
    bool fStarted;
    bool fStop;                            ///< atomic
    int rc;                                ///< atomic
    KEVENT Finished;                       ///< notification: the job has ended with rc
    KEVENT StopWake;                       ///< notification: cuts the retry wait short
};

NETFLTWORKER g_QuilNetFltWinWorker;
NETFLTSUPPORTJOB g_QuilNetFltWinSupportJob;
bool g_fQuilNetFltWinSupportReady;         // atomic
uint32_t g_cQuilNetFltWinDelays;           // atomic

/** One retry period of the support connection, in milliseconds. */
constexpr uint32_t kcMsSupportRetry = 1000;

void quilNetFltWinWorkerThread(PVOID) noexcept
{
    NETFLTWORKER &w = g_QuilNetFltWinWorker;
    bool fFinish = false;
    while (!fFinish)
    {
        PVOID apvObjects[2] = {&w.StopEvent, &w.WakeEvent};
        NTSTATUS rc = KeWaitForMultipleObjects(2, apvObjects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (rc != STATUS_WAIT_0 + 1)
            fFinish = true;                // stopping, or the wait failed: one more pass
        while (PLIST_ENTRY pEntry = ExInterlockedRemoveHeadList(&w.Queue, &w.QueueLock))
        {
            auto *pJob = CONTAINING_RECORD(pEntry, NETFLTJOB, Link);
            bool const fUseDoneEvent = pJob->fUseDoneEvent;   // the routine may free or requeue it
            pJob->pfnRoutine(pJob->pvContext);
            if (fUseDoneEvent)
                KeSetEvent(&pJob->DoneEvent, 1, FALSE);
        }
    }
}

void quilNetFltWinSupportAttempt(void *pvContext) noexcept
{
    auto *pJob = static_cast<NETFLTSUPPORTJOB *>(pvContext);
    int rc = VINF_ALREADY_INITIALIZED;
    if (!quilNetFltWinSupportReady())
    {
        rc = quilNetFltOpenSupport(&g_QuilNetFltGlobals);
        if (RT_SUCCESS(rc))
        {
            __atomic_store_n(&pJob->rc, rc, __ATOMIC_RELEASE);
            __atomic_store_n(&g_fQuilNetFltWinSupportReady, true, __ATOMIC_RELEASE);
        }
        else if (__atomic_load_n(&pJob->fStop, __ATOMIC_ACQUIRE))
            rc = VERR_INTERRUPTED;
        else
        {
            quilNetFltWinDelay(kcMsSupportRetry, &pJob->StopWake);
            if (!__atomic_load_n(&pJob->fStop, __ATOMIC_ACQUIRE))
            {
                quilNetFltWinQueueJob(&pJob->Job);
                return;
            }
            rc = VERR_INTERRUPTED;
        }
    }
    __atomic_store_n(&pJob->rc, rc, __ATOMIC_RELEASE);
    KeSetEvent(&pJob->Finished, IO_NO_INCREMENT, FALSE);
}

} // namespace

void quilNetFltWinQueueJob(PNETFLTJOB pJob) noexcept
{
    NETFLTWORKER &w = g_QuilNetFltWinWorker;
    ExInterlockedInsertTailList(&w.Queue, &pJob->Link, &w.QueueLock);
    KeSetEvent(&w.WakeEvent, 1, FALSE);
}

void quilNetFltWinQueueJobAndWait(void (*pfnRoutine)(void *pvContext), void *pvContext) noexcept
{
    NETFLTJOB Job;
    memset(&Job, 0, sizeof(Job));
    Job.pfnRoutine = pfnRoutine;
    Job.pvContext = pvContext;
    Job.fUseDoneEvent = true;
    KeInitializeEvent(&Job.DoneEvent, NotificationEvent, FALSE);
    quilNetFltWinQueueJob(&Job);
    KeWaitForSingleObject(&Job.DoneEvent, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS quilNetFltWinStartWorker() noexcept
{
    NETFLTWORKER &w = g_QuilNetFltWinWorker;
    memset(&w, 0, sizeof(w));
    KeInitializeEvent(&w.StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&w.WakeEvent, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&w.QueueLock);
    InitializeListHead(&w.Queue);
    OBJECT_ATTRIBUTES Attr;
    InitializeObjectAttributes(&Attr, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE hThread = nullptr;
    NTSTATUS rc = PsCreateSystemThread(&hThread, THREAD_ALL_ACCESS, &Attr, nullptr, nullptr,
                                       quilNetFltWinWorkerThread, nullptr);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = ObReferenceObjectByHandle(hThread, THREAD_ALL_ACCESS, nullptr, KernelMode, &w.pThread, nullptr);
    ZwClose(hThread);
    if (!NT_SUCCESS(rc))
        w.pThread = nullptr;
    return rc;
}

void quilNetFltWinStopWorker() noexcept
{
    NETFLTWORKER &w = g_QuilNetFltWinWorker;
    if (!w.pThread)
        return;
    KeSetEvent(&w.StopEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(w.pThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(w.pThread);
    w.pThread = nullptr;
}

void quilNetFltWinStartSupport() noexcept
{
    NETFLTSUPPORTJOB &j = g_QuilNetFltWinSupportJob;
    memset(&j, 0, sizeof(j));
    KeInitializeEvent(&j.Finished, NotificationEvent, FALSE);
    KeInitializeEvent(&j.StopWake, NotificationEvent, FALSE);
    j.Job.pfnRoutine = quilNetFltWinSupportAttempt;
    j.Job.pvContext = &j;
    j.fStarted = true;
    quilNetFltWinQueueJob(&j.Job);
}

int quilNetFltWinStopSupport() noexcept
{
    NETFLTSUPPORTJOB &j = g_QuilNetFltWinSupportJob;
    if (j.fStarted)
    {
        __atomic_store_n(&j.fStop, true, __ATOMIC_RELEASE);
        KeSetEvent(&j.StopWake, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&j.Finished, Executive, KernelMode, FALSE, nullptr);
        j.fStarted = false;
    }
    if (!quilNetFltWinSupportReady())
        return VINF_SUCCESS;
    int rc = quilNetFltTryCloseSupport(&g_QuilNetFltGlobals);
    if (RT_SUCCESS(rc))
        __atomic_store_n(&g_fQuilNetFltWinSupportReady, false, __ATOMIC_RELEASE);
    return rc;
}

bool quilNetFltWinSupportReady() noexcept
{
    return __atomic_load_n(&g_fQuilNetFltWinSupportReady, __ATOMIC_ACQUIRE);
}

void quilNetFltWinDelay(uint32_t cMillies, PKEVENT pWake) noexcept
{
    // A kernel timer rather than a thread sleep: a stop can end the wait early.
    KTIMER Timer;
    KeInitializeTimer(&Timer);
    LARGE_INTEGER Due;
    Due.QuadPart = -int64_t(cMillies) * 10000;
    KeSetTimer(&Timer, Due, nullptr);
    __atomic_add_fetch(&g_cQuilNetFltWinDelays, 1, __ATOMIC_ACQ_REL);
    PVOID apvObjects[2] = {&Timer, pWake};
    KeWaitForMultipleObjects(pWake ? 2 : 1, apvObjects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    KeCancelTimer(&Timer);
}

int quilNetFltWinSupportJobStatus() noexcept
{
    return __atomic_load_n(&g_QuilNetFltWinSupportJob.rc, __ATOMIC_ACQUIRE);
}

uint32_t quilNetFltWinDelaysBegun() noexcept
{
    return __atomic_load_n(&g_cQuilNetFltWinDelays, __ATOMIC_ACQUIRE);
}
