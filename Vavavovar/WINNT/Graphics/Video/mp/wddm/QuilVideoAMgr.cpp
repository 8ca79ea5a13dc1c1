// The video memory allocation manager (see QuilVideoAMgr.h).
#include "QuilVideoAMgr.h"
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVdma.h>
#include <quilwddm/QuilWddmFence.h>

#include <QuilDev/VideoPorts.h>

#include <nt/ob.h>

#include <cstring>

namespace {

// The unit of the bitmap: one bit stands for one page, and buffer sizes are rounded up to it.
constexpr uint32_t kcbPage = 4096;
// Bit 3 of a process's submission entry. Submitting turns it into bit 0 of the VDMA entry, which
// is the one completion tests.
constexpr uint32_t kfNoSignal = 0x8;

// Holds the mutex for a scope, so early returns and breaks release it too. A fast mutex is not
// recursive: code inside such a scope must not call a function here that takes the same mutex.
class FastMutexGuard
{
public:
    explicit FastMutexGuard(PFAST_MUTEX p) noexcept : m_p(p) { ExAcquireFastMutex(m_p); }
    ~FastMutexGuard() { ExReleaseFastMutex(m_p); }
    FastMutexGuard(const FastMutexGuard &) = delete;
    FastMutexGuard &operator=(const FastMutexGuard &) = delete;

private:
    PFAST_MUTEX m_p;
};

/** Drops the references an unsent or completed submission holds. */
void releaseEntries(QuilVdma3DEntry *paEntries, uint32_t c)
{
    // pvGuest carries the kernel pointer of the buffer's record, stored when the entry was built.
    // Each entry owns one reference, so a buffer named twice is released twice.
    for (uint32_t i = 0; i < c; i++)
        quilVideoAMgrCtxAllocRelease(reinterpret_cast<QuilVideoAMgrCtxAlloc *>(uintptr_t(paEntries[i].pvGuest)));
}

// Runs when the command is done, with the descriptor as its context. Behind the descriptor lie the
// 3D body and then the entries, in the same layout the submission wrote.
void completeSubmission(QuilMpDevExt *pDevExt, QuilDdiCommand *, void *pvContext)
{
    auto *pDr = static_cast<QuilVdmaCBufDr *>(pvContext);
    auto *pBody = reinterpret_cast<QuilVdma3DBody *>(pDr + 1);
    auto *paEntries = reinterpret_cast<QuilVdma3DEntry *>(pBody + 1);
    for (uint32_t i = 0; i < pBody->cEntries; i++)
    {
        auto *pAlloc = reinterpret_cast<QuilVideoAMgrCtxAlloc *>(uintptr_t(paEntries[i].pvGuest));
        if (!(paEntries[i].fFlags & 1))
            quilWddmSignalSynch(pAlloc->enmSynchType, pAlloc->pvSynchObject);
    }
    // References go only after the signalling loop. Once one is dropped, a waiting destroy may
    // dereference the synchronisation object and free the record.
    releaseEntries(paEntries, pBody->cEntries);
    quilVdmaCBufDrFree(&pDevExt->Vdma, pDr);
}

/** Undoes a mapped context allocation: the process's view and the object. */
void unmapCtxAlloc(QuilVideoAMgrCtxAlloc *p)
{
    // Either part may be missing: a failed mapping leaves pvUm null, and synch type 0 has no
    // object. The VRAM pages and the record itself are left to the caller.
    if (p->pvUm)
    {
        const DXGKRNL_INTERFACE &If = p->pContext->pMgr->pDevExt->DxgkInterface;
        If.DxgkCbUnmapMemory(If.DeviceHandle, p->pvUm);
    }
    if (p->pvSynchObject)
        ObDereferenceObject(p->pvSynchObject);
}

} // namespace

NTSTATUS quilVideoAMgrCreate(QuilMpDevExt *pDevExt, QuilVideoAMgr *pMgr, uint32_t offData, uint32_t cbData) noexcept
{
    memset(pMgr, 0, sizeof(*pMgr));
    // This only rules out ranges that could not hold a page; alignment can still leave none.
    // Offset 0x800 with size 0x1000 rounds to start 0x1000 and end 0x1000, which the test below
    // refuses.
    if (cbData < kcbPage)
        return STATUS_INVALID_PARAMETER;
    // Whole pages inside the range: the start rounded up, the end rounded down, so that no page
    // reaches into what follows the range.
    uint64_t const offStart = (uint64_t(offData) + kcbPage - 1) & ~uint64_t(kcbPage - 1);
    // Worked through: offset 0x1100 with size 0x3000 starts at 0x2000, ends at 0x4100 rounded down
    // to 0x4000, and so gives 0x2000 usable bytes, two pages.
    uint64_t const offEnd = (uint64_t(offData) + cbData) & ~uint64_t(kcbPage - 1);
    if (offEnd <= offStart)
        return STATUS_INVALID_PARAMETER;
    uint32_t const cbUsable = uint32_t(offEnd - offStart);
    ExInitializeFastMutex(&pMgr->Mutex);
    if (quilWddmHTableCreate(&pMgr->AllocTable, 64) != STATUS_SUCCESS)
        return STATUS_NO_MEMORY;
    if (quilWddmBitmapCreate(&pMgr->Bitmap, cbUsable / kcbPage) != STATUS_SUCCESS)
    {
        quilWddmHTableDestroy(&pMgr->AllocTable);
        return STATUS_NO_MEMORY;
    }
    void *pv = nullptr;
    // A null address counts as failure even if the call succeeds, because pvBase doubles as the
    // mark of a working manager. The table and bitmap are undone by hand here, since
    // quilVideoAMgrDestroy does nothing while pvBase is null.
    if (RT_FAILURE(QuilMapAdapterMemory(&pDevExt->HGSMI, &pv, uint32_t(offStart), cbUsable)) || !pv)
    {
        quilWddmBitmapDestroy(&pMgr->Bitmap);
        quilWddmHTableDestroy(&pMgr->AllocTable);
        return STATUS_UNSUCCESSFUL;
    }
    pMgr->pDevExt = pDevExt;
    pMgr->pvBase = static_cast<uint8_t *>(pv);
    pMgr->offData = uint32_t(offStart);
    pMgr->cbData = cbUsable;
    return STATUS_SUCCESS;
}

void quilVideoAMgrDestroy(QuilMpDevExt *pDevExt, QuilVideoAMgr *pMgr) noexcept
{
    // Makes a second call, or one after a failed create, harmless: pvBase is set only on success
    // and cleared at the end.
    if (!pMgr->pvBase)
        return;
    void *pv = pMgr->pvBase;
    QuilUnmapAdapterMemory(&pDevExt->HGSMI, &pv);
    quilWddmBitmapDestroy(&pMgr->Bitmap);
    quilWddmHTableDestroy(&pMgr->AllocTable);
    pMgr->pvBase = nullptr;
}

NTSTATUS quilVideoAMgrAlloc(QuilVideoAMgr *pMgr, QuilVideoAMgrAlloc *pAlloc) noexcept
{
    // The sum is done in 64 bits so that a size near 4 GB cannot wrap to a small page count. 4097
    // bytes take 2 pages; 0 bytes take none and are refused.
    uint64_t const cPages = (uint64_t(pAlloc->cbData) + kcbPage - 1) / kcbPage;
    if (!cPages || cPages > pMgr->Bitmap.cBits)
        return STATUS_INSUFFICIENT_RESOURCES;
    FastMutexGuard lock(&pMgr->Mutex);
    int32_t const iPage = quilWddmBitmapAlloc(&pMgr->Bitmap, uint32_t(cPages));
    if (iPage < 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    pAlloc->offData = pMgr->offData + uint32_t(iPage) * kcbPage;
    pAlloc->hAlloc = quilWddmHTablePut(&pMgr->AllocTable, pAlloc);
    // A null handle means the table could not take the entry, so the pages just claimed go back
    // before the mutex is released.
    if (!pAlloc->hAlloc)
    {
        quilWddmBitmapFree(&pMgr->Bitmap, uint32_t(iPage), uint32_t(cPages));
        return STATUS_NO_MEMORY;
    }
    return STATUS_SUCCESS;
}

void quilVideoAMgrFree(QuilVideoAMgr *pMgr, QuilVideoAMgrAlloc *pAlloc) noexcept
{
    // Recomputes the page count from cbData, which must therefore be unchanged since
    // quilVideoAMgrAlloc; otherwise the wrong number of bits would be cleared.
    uint32_t const cPages = uint32_t((uint64_t(pAlloc->cbData) + kcbPage - 1) / kcbPage);
    FastMutexGuard lock(&pMgr->Mutex);
    quilWddmHTableRemove(&pMgr->AllocTable, pAlloc->hAlloc);
    quilWddmBitmapFree(&pMgr->Bitmap, (pAlloc->offData - pMgr->offData) / kcbPage, cPages);
}

NTSTATUS quilVideoAMgrCtxCreate(QuilVideoAMgr *pMgr, QuilVideoAMgrCtx *pCtx) noexcept
{
    memset(pCtx, 0, sizeof(*pCtx));
    // Refused with pMgr still null, which quilVideoAMgrCtxDestroy takes to mean that there is
    // nothing to undo.
    if (!pMgr->pvBase)
        return STATUS_NOT_SUPPORTED;
    pCtx->pMgr = pMgr;
    ExInitializeFastMutex(&pCtx->Mutex);
    return quilWddmHTableCreate(&pCtx->AllocTable, 32);
}

NTSTATUS quilVideoAMgrCtxDestroy(QuilVideoAMgrCtx *pCtx) noexcept
{
    if (!pCtx->pMgr)
        return STATUS_SUCCESS;
    NTSTATUS rcFirst = STATUS_SUCCESS;
    // Empties the table one handle at a time, starting a fresh iteration each round because the
    // destroy changes the table. The mutex is held only to pick the handle: the destroy takes it
    // again and may wait for the host.
    for (;;)
    {
        uint32_t hHandle = 0;
        {
            FastMutexGuard lock(&pCtx->Mutex);
            QuilWddmHTableIterator It;
            quilWddmHTableIterInit(&It, &pCtx->AllocTable);
            if (!quilWddmHTableIterNext(&It, &hHandle))
                break;
        }
        NTSTATUS rc = quilVideoAMgrCtxAllocDestroy(pCtx, hHandle);
        // A failure does not stop the loop; the first one is remembered and returned.
        if (rc != STATUS_SUCCESS && rcFirst == STATUS_SUCCESS)
            rcFirst = rc;
    }
    quilWddmHTableDestroy(&pCtx->AllocTable);
    pCtx->pMgr = nullptr;
    return rcFirst;
}

NTSTATUS quilVideoAMgrCtxAllocCreate(QuilVideoAMgrCtx *pCtx, QuilVideoAMgrBufDesc *pDesc) noexcept
{
    POBJECT_TYPE pType = nullptr;
    // The type is checked before anything is allocated. Type 0 leaves pType null, which later
    // skips the object reference altogether.
    switch (pDesc->enmSynchType)
    {
        case 0:
            break;
        case 1:
            pType = ExEventObjectType;
            break;
        case 2:
            pType = ExSemaphoreObjectType;
            break;
        default:
            quilWddmLog("quilVideoAMgrCtxAllocMap", "ERROR: invalid synch info type(%d)", int(pDesc->enmSynchType));
            return STATUS_INVALID_PARAMETER;
    }
    auto *p = static_cast<QuilVideoAMgrCtxAlloc *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilVideoAMgrCtxAlloc), QUILWDDM_POOL_TAG));
    if (!p)
        return STATUS_NO_MEMORY;
    memset(p, 0, sizeof(*p));
    p->pContext = pCtx;
    p->Alloc.cbData = pDesc->cbBuffer;
    QuilVideoAMgr *pMgr = pCtx->pMgr;
    NTSTATUS rc = quilVideoAMgrAlloc(pMgr, &p->Alloc);
    if (rc != STATUS_SUCCESS)
    {
        ExFreePoolWithTag(p, QUILWDDM_POOL_TAG);
        return rc;
    }
    if (pType)
    {
        // UserMode makes the handle subject to the caller's access rights, and pType rejects a
        // handle to another kind of object. The reference keeps the object alive even if the
        // process closes its handle before completion signals it.
        rc = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t(pDesc->hSynch)), EVENT_MODIFY_STATE, pType,
                                       UserMode, &p->pvSynchObject, nullptr);
        if (rc != STATUS_SUCCESS)
        {
            quilVideoAMgrFree(pMgr, &p->Alloc);
            ExFreePoolWithTag(p, QUILWDDM_POOL_TAG);
            return rc;
        }
        p->enmSynchType = pDesc->enmSynchType;
    }
    // The pages, mapped into the calling process uncached.
    PHYSICAL_ADDRESS Phys;
    // The buffer's offset counts from the start of VRAM, so adding the framebuffer's physical base
    // gives the address to map.
    Phys.QuadPart = int64_t(VBE_LFB_PHYSICAL_ADDRESS) + p->Alloc.offData;
    const DXGKRNL_INTERFACE &If = pMgr->pDevExt->DxgkInterface;
    rc = If.DxgkCbMapMemory(If.DeviceHandle, Phys, p->Alloc.cbData, FALSE, TRUE, MmNonCached, &p->pvUm);
    if (rc != STATUS_SUCCESS || !p->pvUm)
    {
        // Clearing the pointer keeps unmapCtxAlloc below from unmapping a view that was never
        // made.
        p->pvUm = nullptr;
        rc = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (rc == STATUS_SUCCESS)
    {
        // The owner's reference must be in place before the record enters the table, since another
        // thread could retain it by handle from then on.
        p->cRefs = 1;
        FastMutexGuard lock(&pCtx->Mutex);
        p->hSessionHandle = quilWddmHTablePut(&pCtx->AllocTable, p);
        if (!p->hSessionHandle)
            rc = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (rc != STATUS_SUCCESS)
    {
        unmapCtxAlloc(p);
        quilVideoAMgrFree(pMgr, &p->Alloc);
        ExFreePoolWithTag(p, QUILWDDM_POOL_TAG);
        return rc;
    }
    // The descriptor is written only on success; after a failure the caller's copy is as it was.
    pDesc->hAlloc = p->hSessionHandle;
    pDesc->cbBuffer = p->Alloc.cbData;
    pDesc->pvBuf = uint64_t(uintptr_t(p->pvUm));
    return STATUS_SUCCESS;
}

NTSTATUS quilVideoAMgrCtxAllocDestroy(QuilVideoAMgrCtx *pCtx, uint32_t hSessionHandle) noexcept
{
    QuilVideoAMgrCtxAlloc *p;
    {
        FastMutexGuard lock(&pCtx->Mutex);
        // Taking the handle out first means that only one caller can get the record and that no
        // new submission can find it. The wait for pending ones then happens outside the mutex, so
        // other buffers of the context stay usable.
        p = static_cast<QuilVideoAMgrCtxAlloc *>(quilWddmHTableRemove(&pCtx->AllocTable, hSessionHandle));
    }
    if (!p)
        return STATUS_INVALID_PARAMETER;
    KmWaitUntilEqual(&p->cRefs, 1);
    unmapCtxAlloc(p);
    quilVideoAMgrFree(pCtx->pMgr, &p->Alloc);
    ExFreePoolWithTag(p, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}

QuilVideoAMgrCtxAlloc *quilVideoAMgrCtxAllocRetain(QuilVideoAMgrCtx *pCtx, uint32_t hSessionHandle) noexcept
{
    // Lookup and increment share one hold of the mutex. Otherwise a destroy could remove and free
    // the record between the two.
    FastMutexGuard lock(&pCtx->Mutex);
    auto *p = static_cast<QuilVideoAMgrCtxAlloc *>(quilWddmHTableGet(&pCtx->AllocTable, hSessionHandle));
    if (p)
        __atomic_add_fetch(&p->cRefs, 1, __ATOMIC_ACQ_REL);
    return p;
}

void quilVideoAMgrCtxAllocRelease(QuilVideoAMgrCtxAlloc *pAlloc) noexcept
{
    // Never frees: the last reference belongs to the table, and quilVideoAMgrCtxAllocDestroy waits
    // for the count to return to 1. The caller must not touch the record afterwards.
    __atomic_sub_fetch(&pAlloc->cRefs, 1, __ATOMIC_ACQ_REL);
}

NTSTATUS quilVideoAMgrCtxAllocSubmit(QuilMpDevExt *pDevExt, QuilVideoAMgrCtx *pCtx, uint32_t cBuffers,
                                     const QuilVideoAMgrSubmitEntry *paBuffers) noexcept
{
    // Each buffer of a submission holds command heap space until the host is done: a process
    // gets no more of it per submission than the limit says.
    if (cBuffers > QUILESC_HGBUF_SUBMIT_MAX)
    {
        quilWddmLog(__func__, "%u buffers, more than a submission takes (%u)", unsigned(cBuffers),
                    unsigned(QUILESC_HGBUF_SUBMIT_MAX));
        return STATUS_INVALID_PARAMETER;
    }
    uint64_t const cbCmd = sizeof(QuilVdma3DBody) + uint64_t(sizeof(QuilVdma3DEntry)) * cBuffers;
    // cbBuf has 16 bits, so a command above 0xFFFF bytes is not created at all instead of having
    // its size cut.
    QuilVdmaCBufDr *pDr = cbCmd <= 0xFFFF ? quilVdmaCBufDrCreate(&pDevExt->Vdma, uint32_t(cbCmd)) : nullptr;
    if (!pDr)
    {
        quilWddmLog(__func__, "quilVdmaCBufDrCreate returned NULL");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pDr->fFlags = 2;
    pDr->cbBuf = uint16_t(cbCmd);
    pDr->rc = -12;
    auto *pBody = reinterpret_cast<QuilVdma3DBody *>(pDr + 1);
    pBody->enmType = QUILVDMA_CMD_3D;
    pBody->cEntries = cBuffers;
    auto *paEntries = reinterpret_cast<QuilVdma3DEntry *>(pBody + 1);
    for (uint32_t i = 0; i < cBuffers; i++)
    {
        // The process may rewrite its entries during the call: each is read once, into ours.
        QuilVideoAMgrSubmitEntry e;
        memcpy(&e, &paBuffers[i], sizeof(e));
        QuilVideoAMgrCtxAlloc *p = quilVideoAMgrCtxAllocRetain(pCtx, e.hAlloc);
        // A range outside the buffer would let the host read or write past it.
        if (p && (e.offData > p->Alloc.cbData || e.cbData > p->Alloc.cbData - e.offData))
        {
            // The offset is tested first, so the subtraction cannot wrap. In a buffer of 0x1000
            // bytes, offset 0xF00 with size 0x200 leaves only 0x100 and is refused.
            quilVideoAMgrCtxAllocRelease(p);
            p = nullptr;
        }
        if (!p)
        {
            // Entries before i hold references; entry i has none, either not found or just
            // released. Nothing has been submitted yet, so the descriptor is freed here too.
            releaseEntries(paEntries, i);
            quilVdmaCBufDrFree(&pDevExt->Vdma, pDr);
            return STATUS_INVALID_PARAMETER;
        }
        paEntries[i] = QuilVdma3DEntry{uint64_t(p->Alloc.offData) + e.offData, e.cbData,
                                       (e.fFlags & kfNoSignal) ? 1u : 0u, uint64_t(uintptr_t(p))};
    }
    QuilDdiCommand *pCmd = quilVdmaCBufDrDdiCmd(pDr);
    // The callback and its context are set before the submit, because completion may run before
    // that call returns.
    quilDdiCommandInit(pCmd, 0, 0, completeSubmission, pDr);
    pCmd->enmState = QUILDDICMD_STATE_NOTFENCED;
    if (RT_FAILURE(quilVdmaCBufDrSubmitTracked(pDevExt, &pDevExt->Vdma, pDr)))
    {
        // The failed submission gave the descriptor back already; only the references remain.
        releaseEntries(paEntries, cBuffers);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void quilWddmAllocMgrStart(QuilMpDevExt *pDevExt) noexcept
{
    // Buffers reach the host as VDMA commands, so a reserved range is of no use without VDMA. Each
    // way out of this function without success leaves pAllocMgr null, and the driver goes on
    // without the manager.
    if (!pDevExt->cbAllocMgr || !pDevExt->cbVdma)
        return;
    auto *pMgr = static_cast<QuilVideoAMgr *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilVideoAMgr), QUILWDDM_POOL_TAG));
    if (!pMgr)
        return;
    NTSTATUS rc = quilVideoAMgrCreate(pDevExt, pMgr, pDevExt->offAllocMgr, pDevExt->cbAllocMgr);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "quilVideoAMgrCreate failed Status(0x%x)", unsigned(rc));
        ExFreePoolWithTag(pMgr, QUILWDDM_POOL_TAG);
        return;
    }
    pDevExt->pAllocMgr = pMgr;
}

void quilWddmAllocMgrStop(QuilMpDevExt *pDevExt) noexcept
{
    if (!pDevExt->pAllocMgr)
        return;
    quilVideoAMgrDestroy(pDevExt, pDevExt->pAllocMgr);
    ExFreePoolWithTag(pDevExt->pAllocMgr, QUILWDDM_POOL_TAG);
    pDevExt->pAllocMgr = nullptr;
}

QuilVideoAMgrCtx *quilWddmAllocMgrCtxCreate(QuilMpDevExt *pDevExt) noexcept
{
    // Null is a normal answer here, and quilWddmAllocMgrCtxDestroy accepts it back.
    if (!pDevExt->pAllocMgr)
        return nullptr;
    auto *pCtx = static_cast<QuilVideoAMgrCtx *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilVideoAMgrCtx), QUILWDDM_POOL_TAG));
    if (pCtx && quilVideoAMgrCtxCreate(pDevExt->pAllocMgr, pCtx) != STATUS_SUCCESS)
    {
        ExFreePoolWithTag(pCtx, QUILWDDM_POOL_TAG);
        pCtx = nullptr;
    }
    return pCtx;
}

void quilWddmAllocMgrCtxDestroy(QuilVideoAMgrCtx *pCtx) noexcept
{
    if (!pCtx)
        return;
    quilVideoAMgrCtxDestroy(pCtx);
    ExFreePoolWithTag(pCtx, QUILWDDM_POOL_TAG);
}
