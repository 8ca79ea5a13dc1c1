// Request contexts, the library's worker threads and requests repeated on them.
#include "rx-internal.h"

#include <nt/ke.h>
#include <nt/ob.h>

#include <condition_variable>
#include <deque>
#include <functional>

namespace {

/** One worker thread with its queue (one per queue kind, so that work queued from a worker of
 *  one kind never waits behind the item that queued it). */
class RxWorker
{
public:
    void Start()
    {
        m_fStop = false;
        HANDLE h = nullptr;
        if (NT_SUCCESS(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Main, this)))
        {
            ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &m_pvThread, nullptr);
            ZwClose(h);
            // The process the thread runs in is what RxGetRDBSSProcess answers from now on.
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Cv.wait(lock, [this] { return m_pProcess != nullptr; });
        }
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_fStop = true;
        }
        m_Cv.notify_all();
        if (m_pvThread)
        {
            KeWaitForSingleObject(m_pvThread, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(m_pvThread);
            m_pvThread = nullptr;
        }
        m_pProcess = nullptr;
    }
    void Queue(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Items.push_back(std::move(fn));
        }
        m_Cv.notify_all();
    }
    PEPROCESS Process()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_pProcess;
    }

private:
    static void Main(PVOID pv) { static_cast<RxWorker *>(pv)->Run(); }
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_pProcess = PsGetCurrentProcess();
        m_Cv.notify_all();
        for (;;)
        {
            m_Cv.wait(lock, [this] { return m_fStop || !m_Items.empty(); });
            if (m_Items.empty())
                return;
            std::function<void()> fn = std::move(m_Items.front());
            m_Items.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Cv;
    std::deque<std::function<void()>> m_Items;
    bool m_fStop = false;
    PVOID m_pvThread = nullptr;
    PEPROCESS m_pProcess = nullptr;
};

RxWorker g_RxCritical;
RxWorker g_RxDelayed;

} // namespace

namespace rdbss {

void WorkersStart()
{
    g_RxCritical.Start();
    g_RxDelayed.Start();
}

void WorkersStop()
{
    g_RxCritical.Stop();
    g_RxDelayed.Stop();
}

void PostRequest(PRX_CONTEXT pCtx, NTSTATUS (*pfnCommon)(PRX_CONTEXT))
{
    IoMarkIrpPending(pCtx->CurrentIrp);
    g_RxCritical.Queue([pCtx, pfnCommon] {
        pCtx->Flags |= RX_CONTEXT_FLAG_WAIT | RX_CONTEXT_FLAG_IN_FSP;
        pCtx->PostRequest = FALSE;
        NTSTATUS rc = pfnCommon(pCtx);
        PIRP pIrp = pCtx->CurrentIrp;
        pIrp->IoStatus.Status = rc;
        pIrp->IoStatus.Information = NT_SUCCESS(rc) || rc == STATUS_BUFFER_TOO_SMALL || rc == STATUS_BUFFER_OVERFLOW
                                         ? pCtx->InformationToReturn : 0;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        RxDereferenceAndDeleteRxContext(pCtx);
    });
}

} // namespace rdbss

extern "C" {

PRX_CONTEXT RxCreateRxContext(PIRP Irp, PRDBSS_DEVICE_OBJECT RxDeviceObject, ULONG InitialContextFlags) noexcept
{
    auto *pCtx = new (std::nothrow) RX_CONTEXT{};
    if (!pCtx)
        return nullptr;
    pCtx->NodeTypeCode = RDBSS_NTC_RX_CONTEXT;
    pCtx->NodeByteSize = sizeof(RX_CONTEXT);
    pCtx->ReferenceCount = 1;
    pCtx->RxDeviceObject = RxDeviceObject;
    pCtx->Flags = InitialContextFlags;
    pCtx->CurrentIrp = Irp;
    if (Irp)
    {
        pCtx->CurrentIrpSp = IoGetCurrentIrpStackLocation(Irp);
        pCtx->MajorFunction = pCtx->CurrentIrpSp->MajorFunction;
        pCtx->MinorFunction = pCtx->CurrentIrpSp->MinorFunction;
    }
    return pCtx;
}

void RxDereferenceAndDeleteRxContext(PRX_CONTEXT RxContext) noexcept
{
    if (RxContext && __atomic_sub_fetch(&RxContext->ReferenceCount, 1, __ATOMIC_ACQ_REL) == 0)
        delete RxContext;
}

NTSTATUS RxDispatchToWorkerThread(PRDBSS_DEVICE_OBJECT, WORK_QUEUE_TYPE WorkQueueType,
                                  PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext) noexcept
{
    if (!Routine)
        return STATUS_INVALID_PARAMETER;
    (WorkQueueType == CriticalWorkQueue ? g_RxCritical : g_RxDelayed).Queue([Routine, pContext] { Routine(pContext); });
    return STATUS_SUCCESS;
}

PEPROCESS RxGetRDBSSProcess() noexcept
{
    return g_RxCritical.Process();
}

} // extern "C"
