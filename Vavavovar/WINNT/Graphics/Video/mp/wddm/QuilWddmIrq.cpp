// The interrupt routine collects buffers the host completed into the adapter's three completion
// lists; the deferred routine takes the lists and the deferred-work list under the interrupt's
// synchronisation and runs them. Also the services table over the display port's callbacks.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmFence.h>
#include <quilwddm/QuilWddmIrq.h>

#include <QuilDev/QLVA.h>
#include <QuilDev/VideoPorts.h>

#include <nt/hal.h>

#include <cstring>

namespace {

// Moves completed host work from interrupt level to the deferred routine. The interrupt routine
// reads buffer offsets from the guest port, sorts them into local lists by heap and channel
// information, joins those to the adapter's lists and queues the deferred call. The deferred
// routine takes the lists, the deferred commands and the notify flag in one synchronised step,
// then does the completion work outside it. The small adapters between the two wrap the display
// port's callbacks and port access as the services table. quilWddmInitDevExt has to run before the
// lists are used.
bool inHeap(const HGSMIHeap *pHeap, HGSMIOFFSET off)
{
    // A heap without a handle matches nothing. Comparing the distance from the base with the size
    // avoids adding base and size, which could wrap.
    return pHeap->u.hPtr && off >= pHeap->area.offBase && off - pHeap->area.offBase < pHeap->area.cbArea;
}

// Zero stands for no flags while the shared flags are not set up. The acquire load keeps later
// reads from moving ahead of it.
uint32_t hostFlags(QuilMpDevExt *pDevExt)
{
    volatile HGSMIHostFlags *p = pDevExt->HGSMI.hostCtx.pfHostFlags;
    return p ? __atomic_load_n(&p->u32HostFlags, __ATOMIC_ACQUIRE) : 0;
}

/** One completed guest buffer: into the local list its channel information names. */
void collectBuffer(QuilMpDevExt *pDevExt, HGSMIOFFSET off, QuilWddmLinkList *pVhwa, QuilWddmLinkList *pCtl,
                   QuilWddmLinkList *pDma)
{
    HGSMIHeap *pHeap;
    QuilWddmLinkList *pList;
    // The heap decides the list as well, since the deferred routine completes the control and DMA
    // lists each against its own heap. An offset in neither heap is dropped.
    if (inHeap(&pDevExt->Vdma.CmdHeap, off))
    {
        pHeap = &pDevExt->Vdma.CmdHeap;
        pList = pDma;
    }
    else if (inHeap(&pDevExt->HGSMI.guestCtx.heapCtx, off))
    {
        pHeap = &pDevExt->HGSMI.guestCtx.heapCtx;
        pList = pCtl;
    }
    else
        return;
    auto *pHeader = static_cast<HGSMIBufferHeader *>(HGSMIOffsetToPointer(&pHeap->area, off));
    // The command data starts directly behind the buffer header.
    void *pvData = pHeader + 1;
    switch (pHeader->u16ChannelInfo)
    {
        case QLVA_CMD_VHWA:
            // Linked through a field inside the command itself, so nothing has to be allocated at
            // interrupt level.
            quilWddmLinkListPut(pVhwa, &static_cast<QuilVhwaCommand *>(pvData)->u64CompletionLink);
            break;
        case QLVA_CMD_VDMA_CONTROL:
        case QLVA_CMD_VDMA_BUFFER:
            quilSHGSMICompleteFromIrq(pHeap, static_cast<QuilSharedCommandHeader *>(pvData), true, pList);
            break;
        default:
            break;
    }
}

bool mapMemory(void *pvUser, uint64_t uPhys, uint32_t cb, void **ppv)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvUser);
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = int64_t(uPhys);
    return pDevExt->DxgkInterface.DxgkCbMapMemory(pDevExt->DxgkInterface.DeviceHandle, pa, cb, FALSE, FALSE,
                                                  MmNonCached, ppv) == STATUS_SUCCESS;
}

void unmapMemory(void *pvUser, void *pv)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvUser);
    pDevExt->DxgkInterface.DxgkCbUnmapMemory(pDevExt->DxgkInterface.DeviceHandle, pv);
}

// Adapts a bool callback to the display port's synchronised call. False means either that pfn
// returned false or that the synchronisation failed; callers cannot tell the two apart.
bool synchronize(void *pvUser, bool (*pfn)(void *), void *pvContext)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvUser);
    struct Call
    {
        bool (*pfn)(void *);
        void *pv;
    } call{pfn, pvContext};
    // Stays FALSE if the callback does not run.
    BOOLEAN fRet = FALSE;
    NTSTATUS rc = pDevExt->DxgkInterface.DxgkCbSynchronizeExecution(
        pDevExt->DxgkInterface.DeviceHandle,
        [](PVOID pv) -> BOOLEAN {
            auto *p = static_cast<Call *>(pv);
            return p->pfn(p->pv);
        },
        &call, 0, &fRet);
    return rc == STATUS_SUCCESS && fRet;
}

uint16_t readU16(void *, uint16_t uPort)
{
    // The port macros take the port number in the form of a pointer; it is not a memory address.
    return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(uPort)));
}
void writeU16(void *, uint16_t uPort, uint16_t u16)
{
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(uPort)), u16);
}
uint32_t readU32(void *, uint16_t uPort)
{
    return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(uPort)));
}
void writeU32(void *, uint16_t uPort, uint32_t u32)
{
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(uPort)), u32);
}

} // namespace

// Runs at interrupt level, so it only collects and leaves the completion work to the deferred
// routine. The result says whether the interrupt was ours.
BOOLEAN DxgkDdiInterruptRoutine(PVOID MiniportDeviceContext, ULONG) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(MiniportDeviceContext);
    if (!pDevExt->HGSMI.hostCtx.pfHostFlags)
        return FALSE;
    QuilWddmLinkList Vhwa, Ctl, Dma;
    quilWddmLinkListInit(&Vhwa);
    quilWddmLinkListInit(&Ctl);
    quilWddmLinkListInit(&Dma);
    uint32_t fFlags = hostFlags(pDevExt);
    // Taken from the first reading, because the loop replaces fFlags with newer values.
    bool const fOurs = fFlags & HGSMIHOSTFLAGS_IRQ;
    for (;;)
    {
        if (fFlags & HGSMIHOSTFLAGS_GCOMMAND_COMPLETED)
        {
            // One read gives one completed buffer's offset, so the flags are read again after each
            // until no completion is left.
            HGSMIOFFSET const off = quilWddmInU32(pDevExt->HGSMI.guestCtx.port);
            if (off != HGSMIOFFSET_VOID)
                collectBuffer(pDevExt, off, &Vhwa, &Ctl, &Dma);
            fFlags = hostFlags(pDevExt);
            continue;
        }
        if (!(fFlags & HGSMIHOSTFLAGS_COMMANDS_PENDING))
            break;
        fFlags = hostFlags(pDevExt);
        if (!(fFlags & HGSMIHOSTFLAGS_GCOMMAND_COMPLETED))
            break;   // host buffers are the host queue's business, not completions
    }
    bool fDpc = !quilWddmLinkListIsEmpty(&Vhwa) || !quilWddmLinkListIsEmpty(&Ctl) || !quilWddmLinkListIsEmpty(&Dma);
    quilWddmLinkListCat(&pDevExt->VhwaCmdList, &Vhwa);
    quilWddmLinkListCat(&pDevExt->CtlList, &Ctl);
    quilWddmLinkListCat(&pDevExt->DmaCmdList, &Dma);
    // Also queues the deferred call for work that did not come through the three lists, such as a
    // fence reported by quilDdiTrackedBufferIrqRoutine or a command it put on DpcCmdQueue.
    fDpc = fDpc || !IsListEmpty(&pDevExt->DpcCmdQueue) || pDevExt->bNotifyDxDpc;
    // Acknowledges the interrupt, and only if the IRQ flag was set on entry. The buffers have been
    // collected by then.
    if (fOurs)
        quilWddmOutU32(pDevExt->HGSMI.hostCtx.port, HGSMIOFFSET_VOID);
    if (fDpc && pDevExt->DxgkInterface.DxgkCbQueueDpc)
        pDevExt->DxgkInterface.DxgkCbQueueDpc(pDevExt->DxgkInterface.DeviceHandle);
    return fOurs;
}

// Takes the shared lists while the interrupt routine is held off and works on the local copies
// afterwards, so the time under synchronisation stays short.
void DxgkDdiDpcRoutine(PVOID MiniportDeviceContext) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(MiniportDeviceContext);
    struct Taken
    {
        QuilMpDevExt *pDevExt;
        QuilWddmLinkList Vhwa, Ctl, Dma;
        LIST_ENTRY Work;
        bool fNotify;
    } t{};
    t.pDevExt = pDevExt;
    // The zeroed structure is not enough here: an empty LIST_ENTRY has to point at itself.
    InitializeListHead(&t.Work);
    BOOLEAN fRet = FALSE;
    pDevExt->DxgkInterface.DxgkCbSynchronizeExecution(
        pDevExt->DxgkInterface.DeviceHandle,
        [](PVOID pv) -> BOOLEAN {
            auto *p = static_cast<Taken *>(pv);
            QuilMpDevExt *d = p->pDevExt;
            quilWddmLinkListCat(&p->Vhwa, &d->VhwaCmdList);
            quilWddmLinkListCat(&p->Ctl, &d->CtlList);
            quilWddmLinkListCat(&p->Dma, &d->DmaCmdList);
            // Entries are moved one by one in order, which leaves the adapter's list head valid
            // and empty.
            while (!IsListEmpty(&d->DpcCmdQueue))
                InsertTailList(&p->Work, RemoveHeadList(&d->DpcCmdQueue));
            p->fNotify = d->bNotifyDxDpc;
            // Cleared together with the read. A fence reported after this step sets the flag again
            // for the next deferred call.
            d->bNotifyDxDpc = false;
            return TRUE;
        },
        &t, 0, &fRet);
    // The callback is made outside the synchronised step, and before the completion lists are run.
    if (t.fNotify)
        pDevExt->DxgkInterface.DxgkCbNotifyDpc(pDevExt->DxgkInterface.DeviceHandle);
    quilSHGSMICompleteList(&pDevExt->HGSMI.guestCtx.heapCtx, &t.Ctl);
    quilSHGSMICompleteList(&pDevExt->Vdma.CmdHeap, &t.Dma);
    quilVhwaCompleteList(pDevExt, &t.Vhwa);
    quilDdiRunDeferredList(pDevExt, &t.Work);
}

// For code that completed commands outside the interrupt routine. Flag and list are read under
// synchronisation because the interrupt and deferred routines change them.
void quilWddmQueueDpcIfNeeded(QuilMpDevExt *pDevExt) noexcept
{
    bool const fNeeded = quilWddmSynchronized(
        [pDevExt] { return pDevExt->bNotifyDxDpc || !IsListEmpty(&pDevExt->DpcCmdQueue); });
    if (fNeeded)
        pDevExt->DxgkInterface.DxgkCbQueueDpc(pDevExt->DxgkInterface.DeviceHandle);
}

// The initialiser is positional, so the functions must stay in the order of the structure's
// fields. pDevExt comes first and returns to the adapters as pvUser.
void quilWddmSetupServices(QuilMpDevExt *pDevExt) noexcept
{
    pDevExt->Services = QuilVideoServices{pDevExt, mapMemory, unmapMemory, synchronize, readU16, writeU16, readU32, writeU32};
    QuilVideoSetServices(&pDevExt->Services);
}

// Puts the queues, lists and locks into their empty state. It has to come before interrupts and
// lock users, and running it again would drop whatever is still linked.
void quilWddmInitDevExt(QuilMpDevExt *pDevExt) noexcept
{
    quilDdiQueuesInit(pDevExt);
    quilWddmLinkListInit(&pDevExt->CtlList);
    quilWddmLinkListInit(&pDevExt->DmaCmdList);
    quilWddmLinkListInit(&pDevExt->VhwaCmdList);
    KeInitializeSpinLock(&pDevExt->CtlHeapLock);
    for (QuilWddmSource &src : pDevExt->aSources)
    {
        src.offVram = QUILWDDM_OFFSET_NONE;
        KeInitializeSpinLock(&src.AllocationLock);
        InitializeListHead(&src.OverlayList);
    }
}
