// Fence reporting: commands finish at submission, in the worker or when the host completes
// them, but the display port hears of them per node in the order they were submitted.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilWddmFence.h>

#include <nt/ex.h>

#include <cstring>

namespace {

// Keeps fence reports in submission order on each node and gives finished commands back to their
// owners. quilDdiCommandQueue links a command on its node; quilDdiCommandComplete reports it at
// once when it is at the head, or marks it and leaves it until the ones before it are done.
// Reported commands that completed move to DpcCmdQueue, whose callbacks quilDdiRunDeferredList
// runs later. The queues, the last completed fence and bNotifyDxDpc are shared with the interrupt
// routine, so completion has to run under the interrupt's synchronisation, which the Sync and Now
// variants take themselves.
void freeBareCommand(QuilMpDevExt *, QuilDdiCommand *pCmd, void *)
{
    ExFreePoolWithTag(pCmd, QUILWDDM_POOL_TAG);
}

/** Reports and, for a completed one, hands the command to the deferred-work list. A bare fence
 *  command goes there whatever its kind: its routine is the only one that frees it. */
void reportCommand(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, uint32_t enmComplType)
{
    // The fence is reported before the command goes on the deferred list, since its callback there
    // may free it.
    quilDdiReportFence(pDevExt, pCmd->u32NodeOrdinal, pCmd->u32FenceId, enmComplType);
    if (enmComplType == DXGK_INTERRUPT_DMA_COMPLETED || pCmd->pfnComplete == freeBareCommand)
        InsertTailList(&pDevExt->DpcCmdQueue, &pCmd->QueueEntry);
}

} // namespace

// Has to run before the other queue functions: a list head that does not point at itself is not an
// empty list, and IsListEmpty or InsertTailList on it would follow bad links.
void quilDdiQueuesInit(QuilMpDevExt *pDevExt) noexcept
{
    for (QuilDdiCmdQueue &q : pDevExt->aNodes)
    {
        q.cQueuedCmds = 0;
        InitializeListHead(&q.CmdQueue);
        q.u32LastCompletedFence = 0;
    }
    InitializeListHead(&pDevExt->DpcCmdQueue);
    pDevExt->bNotifyDxDpc = false;
}

// Leaves the command unlinked and in the created state. enmComplType gets a real value later, and
// only if the completion has to wait in the node's queue.
void quilDdiCommandInit(QuilDdiCommand *pCmd, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                        PFNQUILDDICMDCOMPLETE pfnComplete, void *pvComplete) noexcept
{
    pCmd->QueueEntry.Flink = pCmd->QueueEntry.Blink = nullptr;
    pCmd->enmState = QUILDDICMD_STATE_CREATED;
    pCmd->u32NodeOrdinal = u32NodeOrdinal;
    pCmd->u32FenceId = u32FenceId;
    pCmd->enmComplType = 0;
    pCmd->pfnComplete = pfnComplete;
    pCmd->pvComplete = pvComplete;
}

// Translates the completion type into the display port's notification and sends it at once,
// without looking at the queue; keeping the order is up to the callers. A type outside the three
// cases returns before the callback, so nothing is sent.
void quilDdiReportFence(QuilMpDevExt *pDevExt, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                        uint32_t enmComplType) noexcept
{
    DXGKARGCB_NOTIFY_INTERRUPT_DATA Notify;
    memset(&Notify, 0, sizeof(Notify));
    // The modulo keeps the array access in range, while the notification carries the ordinal as it
    // was given.
    QuilDdiCmdQueue &q = pDevExt->aNodes[u32NodeOrdinal % QUILWDDM_NUM_NODES];
    switch (enmComplType)
    {
        case DXGK_INTERRUPT_DMA_COMPLETED:
            Notify.InterruptType = DXGK_INTERRUPT_DMA_COMPLETED;
            Notify.DmaCompleted.SubmissionFenceId = u32FenceId;
            Notify.DmaCompleted.NodeOrdinal = u32NodeOrdinal;
            // Only a completed fence moves this value. A preemption reports it below as the last
            // fence done, so with 7 completed and 8 preempted the notification carries 8 and 7.
            q.u32LastCompletedFence = u32FenceId;
            break;
        case DXGK_INTERRUPT_DMA_PREEMPTED:
            Notify.InterruptType = DXGK_INTERRUPT_DMA_PREEMPTED;
            Notify.DmaPreempted.PreemptionFenceId = u32FenceId;
            Notify.DmaPreempted.LastCompletedFenceId = q.u32LastCompletedFence;
            Notify.DmaPreempted.NodeOrdinal = u32NodeOrdinal;
            break;
        case DXGK_INTERRUPT_DMA_FAULTED:
            Notify.InterruptType = DXGK_INTERRUPT_DMA_FAULTED;
            Notify.DmaFaulted.FaultedFenceId = u32FenceId;
            Notify.DmaFaulted.Status = STATUS_UNSUCCESSFUL;
            Notify.DmaFaulted.NodeOrdinal = u32NodeOrdinal;
            break;
        default:
            return;
    }
    pDevExt->DxgkInterface.DxgkCbNotifyInterrupt(pDevExt->DxgkInterface.DeviceHandle, &Notify);
}

void quilDdiCommandQueue(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd) noexcept
{
    uint32_t const enmOld = pCmd->enmState;
    pCmd->enmState = QUILDDICMD_STATE_QUEUED;
    if (enmOld >= 3)
        return;
    QuilDdiCmdQueue &q = pDevExt->aNodes[pCmd->u32NodeOrdinal % QUILWDDM_NUM_NODES];
    // The counter follows the list: each insertion on a node's queue adds one and each removal
    // takes one.
    __atomic_add_fetch(&q.cQueuedCmds, 1, __ATOMIC_ACQ_REL);
    InsertTailList(&q.CmdQueue, &pCmd->QueueEntry);
}

// Returns true when at least this command's fence was reported, which tells the caller to have
// bNotifyDxDpc set and a deferred call queued. Example: fences 5 and 6 are queued and 6 finishes
// first, so it is only marked and the result is false; when 5 finishes, 5 and then 6 are reported
// and the result is true.
bool quilDdiCommandComplete(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, uint32_t enmComplType) noexcept
{
    // A command without a fence has no place in the node's order: it goes straight to the deferred
    // list, and false says that no fence was reported.
    if (pCmd->enmState == QUILDDICMD_STATE_NOTFENCED)
    {
        InsertTailList(&pDevExt->DpcCmdQueue, &pCmd->QueueEntry);
        return false;
    }
    QuilDdiCmdQueue &q = pDevExt->aNodes[pCmd->u32NodeOrdinal % QUILWDDM_NUM_NODES];
    uint32_t const enmOld = pCmd->enmState;
    pCmd->enmState = QUILDDICMD_STATE_COMPLETED;
    if (enmOld == QUILDDICMD_STATE_QUEUED)
    {
        // Not at the head, so an earlier command is still running. The entry stays linked, now in
        // the completed state, and the loop below picks it up later.
        if (q.CmdQueue.Flink != &pCmd->QueueEntry)
        {
            pCmd->enmComplType = enmComplType;   // reported once the ones before it are
            return false;
        }
        RemoveEntryList(&pCmd->QueueEntry);
        __atomic_sub_fetch(&q.cQueuedCmds, 1, __ATOMIC_ACQ_REL);
    }
    else if (!IsListEmpty(&q.CmdQueue))
    {
        __atomic_add_fetch(&q.cQueuedCmds, 1, __ATOMIC_ACQ_REL);
        InsertTailList(&q.CmdQueue, &pCmd->QueueEntry);
        pCmd->enmComplType = enmComplType;
        return false;
    }
    reportCommand(pDevExt, pCmd, enmComplType);
    // Reporting the head may release finished commands behind it. The loop stops at the first one
    // still running, which keeps the order.
    while (!IsListEmpty(&q.CmdQueue))
    {
        auto *pNext = CONTAINING_RECORD(q.CmdQueue.Flink, QuilDdiCommand, QueueEntry);
        if (pNext->enmState != QUILDDICMD_STATE_COMPLETED)
            break;
        // Unlinked before the report, because reportCommand may link the same QueueEntry into the
        // deferred list.
        RemoveEntryList(&pNext->QueueEntry);
        __atomic_sub_fetch(&q.cQueuedCmds, 1, __ATOMIC_ACQ_REL);
        reportCommand(pDevExt, pNext, pNext->enmComplType);
    }
    return true;
}

// For callers outside the interrupt routine: the completion runs in a synchronised callback, as
// the interrupt routine works on the same lists. The returned status is that of the
// synchronisation, not whether a fence was reported.
NTSTATUS quilDdiCommandCompleteSync(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, uint32_t enmComplType) noexcept
{
    struct Ctx
    {
        QuilMpDevExt *pDevExt;
        QuilDdiCommand *pCmd;
        uint32_t enmComplType;
    } ctx{pDevExt, pCmd, enmComplType};
    BOOLEAN fReported = FALSE;
    NTSTATUS rc = pDevExt->DxgkInterface.DxgkCbSynchronizeExecution(
        pDevExt->DxgkInterface.DeviceHandle,
        [](PVOID pv) -> BOOLEAN {
            auto *p = static_cast<Ctx *>(pv);
            bool const f = quilDdiCommandComplete(p->pDevExt, p->pCmd, p->enmComplType);
            // Set within the same synchronised call as the report, so the deferred routine cannot
            // take the flag between the two.
            if (f)
                p->pDevExt->bNotifyDxDpc = true;
            return f;
        },
        &ctx, 0, &fReported);
    if (rc == STATUS_SUCCESS && fReported)
        pDevExt->DxgkInterface.DxgkCbQueueDpc(pDevExt->DxgkInterface.DeviceHandle);
    return rc;
}

// Reports a fence that has no command of its own. An idle node gets the report directly; on a busy
// one a small command is allocated to hold the fence's place behind the queued ones.
NTSTATUS quilDdiReportFenceNow(QuilMpDevExt *pDevExt, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                               uint32_t enmComplType) noexcept
{
    struct Ctx
    {
        QuilMpDevExt *pDevExt;
        uint32_t uNode, uFence, enmKind;
    } ctx{pDevExt, u32NodeOrdinal, u32FenceId, enmComplType};
    BOOLEAN fReported = FALSE;
    NTSTATUS rc = pDevExt->DxgkInterface.DxgkCbSynchronizeExecution(
        pDevExt->DxgkInterface.DeviceHandle,
        [](PVOID pv) -> BOOLEAN {
            auto *p = static_cast<Ctx *>(pv);
            // The test and the report share one synchronised call, so no completion from the
            // interrupt routine can come between them.
            if (!IsListEmpty(&p->pDevExt->aNodes[p->uNode % QUILWDDM_NUM_NODES].CmdQueue))
                return FALSE;
            quilDdiReportFence(p->pDevExt, p->uNode, p->uFence, p->enmKind);
            p->pDevExt->bNotifyDxDpc = true;
            return TRUE;
        },
        &ctx, 0, &fReported);
    if (rc != STATUS_SUCCESS)
        return rc;
    if (fReported)
    {
        pDevExt->DxgkInterface.DxgkCbQueueDpc(pDevExt->DxgkInterface.DeviceHandle);
        return STATUS_SUCCESS;
    }
    // Commands are queued on the node: a bare command reports the fence behind them.
    auto *pCmd = static_cast<QuilDdiCommand *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilDdiCommand), QUILWDDM_POOL_TAG));
    if (!pCmd)
        return STATUS_NO_MEMORY;
    quilDdiCommandInit(pCmd, u32NodeOrdinal, u32FenceId, freeBareCommand, nullptr);
    // If the node has drained since the first test, this reports at once, and reportCommand still
    // puts the bare command on the deferred list to be freed.
    rc = quilDdiCommandCompleteSync(pDevExt, pCmd, enmComplType);
    // On success the command belongs to the queue or the deferred list, and freeBareCommand
    // releases it; on failure it is released here.
    if (rc != STATUS_SUCCESS)
        ExFreePoolWithTag(pCmd, QUILWDDM_POOL_TAG);
    return rc;
}

// Completion routine for a tracked command buffer. It calls quilDdiCommandComplete directly,
// without the Sync variant, so it must already run under the interrupt's synchronisation.
void quilDdiTrackedBufferIrqRoutine(HGSMIHeap *, void *pvCmd, void *pvContext, PFNQUILSHGSMICMDCOMPLETION *ppfnFollow,
                                    void **ppvFollow) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvContext);
    auto *pDr = static_cast<QuilVdmaCBufDr *>(pvCmd);
    int32_t const rc = __atomic_load_n(&pDr->rc, __ATOMIC_ACQUIRE);
    // Zero or a positive result counts as completed, VERR_INTERRUPTED as preempted and any other
    // negative result as a fault.
    uint32_t const enmKind = rc >= 0 ? DXGK_INTERRUPT_DMA_COMPLETED
                           : rc == VERR_INTERRUPTED ? DXGK_INTERRUPT_DMA_PREEMPTED
                                                    : DXGK_INTERRUPT_DMA_FAULTED;
    if (quilDdiCommandComplete(pDevExt, quilVdmaCBufDrDdiCmd(pDr), enmKind))
        pDevExt->bNotifyDxDpc = true;
    *ppfnFollow = nullptr;
    *ppvFollow = nullptr;
}

// Runs the callbacks without synchronisation, so the list must be private to the caller, as the
// one the deferred routine fills is.
void quilDdiRunDeferredList(QuilMpDevExt *pDevExt, LIST_ENTRY *pList) noexcept
{
    while (!IsListEmpty(pList))
    {
        // Taken off the list before the callback, which may free the command and its links with
        // it.
        auto *pCmd = CONTAINING_RECORD(RemoveHeadList(pList), QuilDdiCommand, QueueEntry);
        if (pCmd->pfnComplete)
            pCmd->pfnComplete(pDevExt, pCmd, pCmd->pvComplete);
    }
}
