// The VDMA command heap over a video memory range of its own: its control messages to the host
// (enable, disable, flush), command-buffer descriptors plain and tracked by the fence queues, and
// the worker thread the heap's creation starts.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilWddmDmaOp.h>
#include <quilwddm/QuilWddmFence.h>
#include <quilwddm/QuilWddmMisc.h>

#include <QuilDev/QLVA.h>

#include <nt/ex.h>
#include <nt/ob.h>

#include <cstring>

namespace {

constexpr uint32_t kcbVdmaAlign = 4096;

void vdmaWorker(void *pvContext)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvContext);
    QuilVdmaPipe *pPipe = &pDevExt->CmdPipe;
    if (quilVdmaPipeOpen(pPipe) == STATUS_SUCCESS)
    {
        LIST_ENTRY List;
        InitializeListHead(&List);
        while (quilVdmaPipeReceive(pPipe, &List) == STATUS_SUCCESS)
        {
            while (!IsListEmpty(&List))
            {
                auto *pCmd = CONTAINING_RECORD(RemoveHeadList(&List), QuilVdmaPipeCmd, ListEntry);
                switch (pCmd->enmType)
                {
                    case QUILVDMAPIPE_CMD_TYPE_DMACMD:
                        quilWddmDmaOpWorker(pDevExt, reinterpret_cast<QuilWddmDmaOp *>(pCmd));   // frees it
                        break;
                    case QUILVDMAPIPE_CMD_TYPE_VISIBLE_REGIONS:
                    default:
                        quilVdmaFreePipeEntry(pDevExt, pCmd);
                        break;
                }
            }
        }
    }
    quilVdmaPipeCloseAck(pPipe);
}

uint32_t vdmaPipeState(QuilVdmaPipe *pPipe)
{
    QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
    return pPipe->enmState;
}

/** Submits a prepared descriptor: its offset to the guest port, then the done-submit step. */
int vdmaSubmitPrepared(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, QuilSharedCommandHeader *pHdr)
{
    HGSMIOFFSET const off = quilSHGSMICommandOffset(&pInfo->CmdHeap, pHdr);
    if (off == HGSMIOFFSET_VOID)
    {
        quilSHGSMIReleaseLocked(&pInfo->CmdHeap, &pInfo->HeapLock, pHdr);
        return VERR_INVALID_PARAMETER;
    }
    quilWddmOutU32(pDevExt->HGSMI.guestCtx.port, off);
    quilSHGSMIDoneSubmitLocked(&pInfo->CmdHeap, &pInfo->HeapLock, pHdr);
    return VINF_SUCCESS;
}

} // namespace

int quilVdmaCreate(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, uint32_t offBuffer, uint32_t cbBuffer) noexcept
{
    memset(pInfo, 0, sizeof(*pInfo));
    KeInitializeSpinLock(&pInfo->HeapLock);
    if (!offBuffer || !cbBuffer || offBuffer % kcbVdmaAlign || cbBuffer % kcbVdmaAlign)
    {
        quilWddmLog(__func__, "invalid parameters: offBuffer(0x%x), cbBuffer(0x%x)", offBuffer, cbBuffer);
        return VERR_INVALID_PARAMETER;
    }
    void *pvBuffer = nullptr;
    int rc = QuilMapAdapterMemory(&pDevExt->HGSMI, &pvBuffer, offBuffer, cbBuffer);
    if (RT_FAILURE(rc))
    {
        quilWddmLog(__func__, "QuilMapAdapterMemory failed rc = 0x%x\n", unsigned(rc));
        return rc;
    }
    rc = HGSMIHeapSetup(&pInfo->CmdHeap, pvBuffer, cbBuffer, offBuffer, false);
    if (RT_FAILURE(rc))
    {
        quilWddmLog(__func__, "HGSMIHeapSetup failed rc = 0x%x", unsigned(rc));
        QuilUnmapAdapterMemory(&pDevExt->HGSMI, &pvBuffer);
        return rc;
    }
    quilVdmaPipeInit(&pDevExt->CmdPipe);
    if (quilWddmCreateSystemThread(&pDevExt->pWorkerThread, vdmaWorker, pDevExt) != STATUS_SUCCESS)
    {
        pDevExt->pWorkerThread = nullptr;
        HGSMIHeapDestroy(&pInfo->CmdHeap);
        QuilUnmapAdapterMemory(&pDevExt->HGSMI, &pvBuffer);
        return VERR_GENERAL_FAILURE;
    }
    // Sends fail until the worker has opened the pipe: the heap is ready once it has.
    while (vdmaPipeState(&pDevExt->CmdPipe) == QUILVDMAPIPE_STATE_CREATED)
        quilWddmDelay2ms();
    return VINF_SUCCESS;
}

int quilVdmaDestroy(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept
{
    int rc = VINF_SUCCESS;
    if (quilVdmaPipeClose(&pDevExt->CmdPipe) != STATUS_SUCCESS)
        rc = VERR_GENERAL_FAILURE;
    if (pDevExt->pWorkerThread)
    {
        if (KeWaitForSingleObject(pDevExt->pWorkerThread, Executive, KernelMode, FALSE, nullptr) != STATUS_SUCCESS)
            rc = VERR_GENERAL_FAILURE;
        ObDereferenceObject(pDevExt->pWorkerThread);
        pDevExt->pWorkerThread = nullptr;
    }
    if (quilVdmaPipeClose(&pDevExt->CmdPipe) != STATUS_SUCCESS)
        rc = VERR_GENERAL_FAILURE;
    if (pInfo->fEnabled)
        quilVdmaDisable(pDevExt, pInfo);
    void *pvBuffer = pInfo->CmdHeap.area.pu8Base;
    HGSMIHeapDestroy(&pInfo->CmdHeap);
    QuilUnmapAdapterMemory(&pDevExt->HGSMI, &pvBuffer);
    return rc;
}

int quilVdmaInformHost(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, uint32_t enmCtl) noexcept
{
    HGSMIHeap *pHeap = quilWddmCtlHeap(pDevExt);
    PKSPIN_LOCK pLock = &pDevExt->CtlHeapLock;
    auto *pCtl = static_cast<QuilVdmaCtl *>(
        quilSHGSMIAllocLocked(pHeap, pLock, sizeof(QuilVdmaCtl), HGSMI_CHANNEL_QLVA, QLVA_CMD_VDMA_CONTROL));
    if (!pCtl)
    {
        quilWddmLog(__func__, "HGSMIHeapAlloc failed");
        return VERR_OUT_OF_RESOURCES;
    }
    pCtl->enmCtl = enmCtl;
    pCtl->u32Offset = pInfo->CmdHeap.area.offBase;
    pCtl->i32Result = VERR_NOT_SUPPORTED;

    int rc;
    QuilSharedCommandHeader *pHdr = quilSHGSMICommandPrepareSync(pHeap, pCtl);
    if (!pHdr)
        rc = VERR_NO_MEMORY;   // no completion event: nothing is sent
    else
    {
        HGSMIOFFSET const off = quilSHGSMICommandOffset(pHeap, pHdr);
        if (off == HGSMIOFFSET_VOID)
        {
            quilSHGSMICommandCancelSync(pHeap, pHdr);
            rc = VERR_INVALID_PARAMETER;
        }
        else
        {
            quilWddmOutU32(pDevExt->HGSMI.guestCtx.port, off);
            rc = quilSHGSMICommandDoneSubmitSync(pHeap, pHdr);
            if (RT_SUCCESS(rc))
                rc = pCtl->i32Result;
        }
    }
    quilSHGSMIReleaseLocked(pHeap, pLock, QuilSHGSMICommandHeader(pCtl));
    return rc;
}

int quilVdmaEnable(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept
{
    if (pInfo->fEnabled)
        return VINF_ALREADY_INITIALIZED;
    int rc = quilVdmaInformHost(pDevExt, pInfo, QUILVDMA_CTL_TYPE_ENABLE);
    if (RT_SUCCESS(rc))
        pInfo->fEnabled = true;
    return rc;
}

int quilVdmaDisable(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept
{
    if (!pInfo->fEnabled)
        return VINF_ALREADY_INITIALIZED;
    pInfo->fEnabled = false;
    return quilVdmaInformHost(pDevExt, pInfo, QUILVDMA_CTL_TYPE_DISABLE);
}

int quilVdmaFlush(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept
{
    if (!pInfo->fEnabled)
        return VINF_ALREADY_INITIALIZED;
    return quilVdmaInformHost(pDevExt, pInfo, QUILVDMA_CTL_TYPE_FLUSH);
}

QuilVdmaCBufDr *quilVdmaCBufDrCreate(QuilVdmaInfo *pInfo, uint32_t cbTrailingData) noexcept
{
    uint32_t const cb = uint32_t(sizeof(QuilVdmaCBufDr)) + cbTrailingData;
    auto *pDr = cbTrailingData <= UINT32_MAX - sizeof(QuilVdmaCBufDr)
                    ? static_cast<QuilVdmaCBufDr *>(quilSHGSMIAllocLocked(&pInfo->CmdHeap, &pInfo->HeapLock, cb,
                                                                          HGSMI_CHANNEL_QLVA, QLVA_CMD_VDMA_BUFFER))
                    : nullptr;
    if (!pDr)
    {
        quilWddmLog(__func__, "QuilSHGSMICommandAlloc returned NULL");
        return nullptr;
    }
    memset(pDr, 0, cb);
    return pDr;
}

void quilVdmaCBufDrFree(QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept
{
    quilSHGSMIReleaseLocked(&pInfo->CmdHeap, &pInfo->HeapLock, QuilSHGSMICommandHeader(pDr));
}

int quilVdmaCBufDrSubmit(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept
{
    QuilSharedCommandHeader *pHdr =
        quilSHGSMICommandPrepareAsync(&pInfo->CmdHeap, pDr, nullptr, nullptr, QUIL_SHGSMI_FLAG_GH_ASYNCH_NOFORCE);
    return vdmaSubmitPrepared(pDevExt, pInfo, pHdr);
}

int quilVdmaCBufDrSubmitTracked(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept
{
    QuilSharedCommandHeader *pHdr = quilSHGSMICommandPrepareAsyncIrq(
        &pInfo->CmdHeap, pDr, quilDdiTrackedBufferIrqRoutine, pDevExt, QUIL_SHGSMI_FLAG_GH_ASYNCH_FORCE);
    int rc = vdmaSubmitPrepared(pDevExt, pInfo, pHdr);
    // Completed during the write: the fence was reported here, so the deferred call is asked for
    // here as the interrupt routine would.
    quilWddmQueueDpcIfNeeded(pDevExt);
    return rc;
}

QuilVdmaPipeCmd *quilVdmaAllocPipeEntry(QuilMpDevExt *, uint32_t enmType, uint32_t cbCmd) noexcept
{
    if (cbCmd < sizeof(QuilVdmaPipeCmd))
        return nullptr;
    auto *pCmd = static_cast<QuilVdmaPipeCmd *>(ExAllocatePoolWithTag(NonPagedPool, cbCmd, QUILWDDM_POOL_TAG));
    if (!pCmd)
        return nullptr;
    memset(pCmd, 0, cbCmd);
    pCmd->enmType = enmType;
    return pCmd;
}

void quilVdmaFreePipeEntry(QuilMpDevExt *, QuilVdmaPipeCmd *pCmd) noexcept
{
    ExFreePoolWithTag(pCmd, QUILWDDM_POOL_TAG);
}
