// Swapchains of 3D contexts, their allocations, the swapchain escape, and the region walk that
// posts visible and covered parts of each swapchain's window to its session.
#include "QuilWddmSwapchain.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilWddmDmaOp.h>

#include <QuilDev/DispIfEscape.h>

#include <algorithm>

#include <cstring>

uint32_t quilRectListClip(const QuilWddmRect &clip, const QuilWddmRect *paIn, uint32_t cIn, QuilWddmRect *paOut) noexcept
{
    uint32_t c = 0;
    for (uint32_t i = 0; i < cIn; i++)
        if (quilRectIntersect(clip, paIn[i], &paOut[c]))
            c++;
    return c;
}

bool quilRectListsIntersect(const QuilWddmRect *paA, uint32_t cA, const QuilWddmRect *paB, uint32_t cB) noexcept
{
    for (uint32_t i = 0; i < cA; i++)
        for (uint32_t j = 0; j < cB; j++)
            if (quilRectIntersect(paA[i], paB[j], nullptr))
                return true;
    return false;
}

bool quilRectListCovered(const QuilWddmRect *paA, uint32_t cA, const QuilWddmRect *paB, uint32_t cB) noexcept
{
    for (uint32_t j = 0; j < cB; j++)
    {
        bool fIn = false;
        for (uint32_t i = 0; i < cA && !fIn; i++)
            fIn = quilRectContains(paA[i], paB[j]);
        if (!fIn)
            return false;
    }
    return true;
}

namespace {

class MutexGuard
{
public:
    explicit MutexGuard(PKMUTEX p) noexcept : m_p(p) { KeWaitForSingleObject(m_p, Executive, KernelMode, FALSE, nullptr); }
    ~MutexGuard() { KeReleaseMutex(m_p, FALSE); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    PKMUTEX m_p;
};

QuilWddmSwapchain *swapchainCreate()
{
    auto *p = static_cast<QuilWddmSwapchain *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmSwapchain), QUILWDDM_POOL_TAG));
    if (!p)
        return nullptr;
    memset(p, 0, sizeof(*p));
    InitializeListHead(&p->AllocList);
    InitializeListHead(&p->DevExtListEntry);
    p->enmState = QUILWDDM_SWAPCHAIN_ACTIVE;
    p->cRefs = 1;
    return p;
}

bool swapchainRetain(QuilMpDevExt *pDevExt, QuilWddmSwapchain *p)
{
    QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
    if (p->enmState != QUILWDDM_SWAPCHAIN_ACTIVE)
        return false;
    __atomic_add_fetch(&p->cRefs, 1, __ATOMIC_ACQ_REL);
    return true;
}

void dropLastReported(QuilWddmSwapchain *p)
{
    if (p->pLastReported)
    {
        quilCmRecordRelease(p->pLastReported);
        p->pLastReported = nullptr;
    }
}

/** Unlinks every allocation (dropping the references they held); destroy marks it destroyed. */
void swapchainClear(QuilMpDevExt *pDevExt, QuilWddmSwapchain *p, bool fDestroy)
{
    uint32_t cDropped = 0;
    {
        QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
        while (!IsListEmpty(&p->AllocList))
        {
            auto *pAlloc = CONTAINING_RECORD(RemoveHeadList(&p->AllocList), QuilWddmAllocation, SwapchainEntry);
            pAlloc->pSwapchain = nullptr;
            cDropped++;
        }
        if (fDestroy)
            p->enmState = QUILWDDM_SWAPCHAIN_DESTROYED;
    }
    while (cDropped--)
        quilWddmSwapchainRelease(p);
}

/** Moves the allocation into p; the swapchain it left comes back with the reference the
 *  allocation held on it, or null. */
QuilWddmSwapchain *swapchainAddAllocation(QuilMpDevExt *pDevExt, QuilWddmSwapchain *p, QuilWddmAllocation *pAlloc)
{
    if (!swapchainRetain(pDevExt, p))
        return nullptr;
    QuilWddmSwapchain *pOld = nullptr;
    {
        QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
        if (pAlloc->pSwapchain)
        {
            RemoveEntryList(&pAlloc->SwapchainEntry);
            pOld = pAlloc->pSwapchain;
        }
        pAlloc->pSwapchain = p;
        InsertTailList(&p->AllocList, &pAlloc->SwapchainEntry);
    }
    return pOld;
}

/** Out of the context's table and the device's list (the caller holds the swapchain mutex): the
 *  session hears that the window's swapchain is gone, and the swapchain lets go of its context. A
 *  reference the worker still holds may outlive the context (a device destroyed meanwhile), so
 *  nothing after this reaches the context. */
void swapchainDetach(QuilWddmSwapchain *p)
{
    QuilWddmContext *pCtx = p->pContext;
    quilWddmHTableRemove(&pCtx->Swapchains, p->hSwapchainKm);
    RemoveEntryList(&p->DevExtListEntry);
    InitializeListHead(&p->DevExtListEntry);
    dropLastReported(p);
    if (pCtx->CmContext.pSession)
        if (auto *pRgn = static_cast<QuilWddmRegionPayload *>(
                quilCmRecordAlloc(&pCtx->CmContext, offsetof(QuilWddmRegionPayload, aRects))))
        {
            pRgn->u64UmInfo = p->u64UmInfo;
            pRgn->fFlags = QUILWDDM_REGION_F_DESTROYED;
            pRgn->cRects = 0;
            quilCmRecordSubmit(pRgn, offsetof(QuilWddmRegionPayload, aRects));
        }
    p->hSwapchainKm = 0;
    p->pContext = nullptr;
    quilWddmSwapchainRelease(p);
}

void swapchainDestroy(QuilMpDevExt *pDevExt, QuilWddmSwapchain *p)
{
    swapchainClear(pDevExt, p, true);
    quilWddmSwapchainRelease(p);
}

/** Gives back the reference an allocation held on the swapchain it left for pNew: a swapchain
 *  of a context left without allocations goes as a removal does (the caller holds the swapchain
 *  mutex), so that a process cannot fill its context's table with empty ones. */
void swapchainLeft(QuilMpDevExt *pDevExt, QuilWddmSwapchain *pOld, QuilWddmSwapchain *pNew)
{
    bool fEmptied;
    {
        QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
        fEmptied = pOld != pNew && IsListEmpty(&pOld->AllocList) && pOld->enmState == QUILWDDM_SWAPCHAIN_ACTIVE
                && pOld->hSwapchainKm && pOld->pContext;
    }
    if (!fEmptied)
    {
        quilWddmSwapchainRelease(pOld);
        return;
    }
    swapchainDetach(pOld);
    swapchainDestroy(pDevExt, pOld);   // with the allocation's reference
}

/** Builds a region payload for the context of pSwapchain; null on allocation failure. */
QuilWddmRegionPayload *regionAlloc(QuilWddmSwapchain *p, uint32_t cRects)
{
    uint32_t const cb = uint32_t(offsetof(QuilWddmRegionPayload, aRects) + sizeof(QuilWddmRect) * cRects);
    return static_cast<QuilWddmRegionPayload *>(quilCmRecordAlloc(&p->pContext->CmContext, cb));
}

uint32_t regionSize(uint32_t cRects)
{
    return uint32_t(offsetof(QuilWddmRegionPayload, aRects) + sizeof(QuilWddmRect) * cRects);
}

void moveRect(QuilWddmRect *p, int32_t dx, int32_t dy)
{
    p->left += dx;
    p->right += dx;
    p->top += dy;
    p->bottom += dy;
}

/** The worker's part of a blit to a visible primary or a flip: the update at the source's desktop
 *  position, for every swapchain (from a shadow) or for the swapchain of what was drawn. */
void dmaOpPostRegions(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp)
{
    QuilWddmAllocation *pShown = pOp->enmCmd == QUILWDDM_DMAOP_BLT ? pOp->u.Blt.pDstAlloc
                               : pOp->enmCmd == QUILWDDM_DMAOP_FLIP ? pOp->u.Flip.pAlloc
                                                                     : nullptr;
    if (!pShown)
        return;
    int32_t dx = 0, dy = 0;
    if (pShown->VidPnSourceId < pDevExt->cSources)
    {
        dx = pDevExt->aSources[pShown->VidPnSourceId].xPos;
        dy = pDevExt->aSources[pShown->VidPnSourceId].yPos;
    }
    if (pOp->enmCmd == QUILWDDM_DMAOP_FLIP)
    {
        QuilWddmSwapchain *p = quilWddmSwapchainForAllocation(pDevExt, pShown);
        if (!p)
            return;
        QuilWddmRect const rc{dx, dy, dx + int32_t(pShown->SurfDesc.width), dy + int32_t(pShown->SurfDesc.height)};
        quilWddmPostRegions(pDevExt, p, rc, &rc, 1);
        quilWddmSwapchainRelease(p);
        return;
    }
    QuilWddmAllocation *pSrc = pOp->u.Blt.pSrcAlloc;
    if (!pSrc || !pShown->bVisible
        || (pShown->enmType != QUILWDDM_ALLOC_SHARED_PRIMARY && pShown->enmType != QUILWDDM_ALLOC_RESOURCE))
        return;
    QuilWddmSwapchain *pTarget = nullptr;
    if (pSrc->enmType == QUILWDDM_ALLOC_RESOURCE && (pSrc->fFlags & QUILWDDM_ALLOCFLAG_RENDERTARGET))
        pTarget = quilWddmSwapchainForAllocation(pDevExt, pSrc);
    else if (pSrc->enmType != QUILWDDM_ALLOC_SHADOW)
        return;
    QuilWddmRect rcWnd = pOp->u.Blt.DstRect;
    uint32_t const c = std::max(pOp->cRects, 1u);
    auto *paRects = static_cast<QuilWddmRect *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmRect) * c, QUILWDDM_POOL_TAG));
    if (paRects)
    {
        // Sub-rectangles are relative to the destination rectangle's origin.
        for (uint32_t i = 0; i < pOp->cRects; i++)
        {
            paRects[i] = pOp->paRects[i];
            moveRect(&paRects[i], rcWnd.left, rcWnd.top);
        }
        if (!pOp->cRects)
            paRects[0] = rcWnd;
        for (uint32_t i = 0; i < c; i++)
            moveRect(&paRects[i], dx, dy);
        moveRect(&rcWnd, dx, dy);
        quilWddmPostRegions(pDevExt, pTarget, rcWnd, paRects, c);
        ExFreePoolWithTag(paRects, QUILWDDM_POOL_TAG);
    }
    if (pTarget)
        quilWddmSwapchainRelease(pTarget);
}

} // namespace

void quilWddmSwapchainInit(QuilMpDevExt *pDevExt) noexcept
{
    pDevExt->pfnDmaOpPostRegions = dmaOpPostRegions;
    KeInitializeSpinLock(&pDevExt->SwapchainLock);
    KeInitializeMutex(&pDevExt->SwapchainMutex, 0);
    InitializeListHead(&pDevExt->SwapchainList);
    quilCmManagerInit(pDevExt);
}

void quilWddmSwapchainRelease(QuilWddmSwapchain *p) noexcept
{
    if (__atomic_sub_fetch(&p->cRefs, 1, __ATOMIC_ACQ_REL))
        return;
    // The last reference. The session heard of the swapchain's end when it left its context.
    dropLastReported(p);
    ExFreePoolWithTag(p, QUILWDDM_POOL_TAG);
}

QuilWddmSwapchain *quilWddmSwapchainForAllocation(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept
{
    QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
    QuilWddmSwapchain *p = pAlloc->pSwapchain;
    if (!p || p->enmState != QUILWDDM_SWAPCHAIN_ACTIVE)
        return nullptr;
    __atomic_add_fetch(&p->cRefs, 1, __ATOMIC_ACQ_REL);
    return p;
}

void quilWddmSwapchainRemoveAllocation(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept
{
    QuilWddmSwapchain *p;
    {
        QuilWddmSpinLockGuard guard(&pDevExt->SwapchainLock);
        p = pAlloc->pSwapchain;
        if (!p)
            return;
        RemoveEntryList(&pAlloc->SwapchainEntry);
        pAlloc->pSwapchain = nullptr;
    }
    quilWddmSwapchainRelease(p);
}

NTSTATUS quilWddmSwapchainTableInit(QuilWddmContext *pContext) noexcept
{
    return quilWddmHTableCreate(&pContext->Swapchains, 4);
}

void quilWddmSwapchainTableDestroy(QuilMpDevExt *pDevExt, QuilWddmContext *pContext) noexcept
{
    if (!pContext->Swapchains.paData)
        return;
    {
        MutexGuard lock(&pDevExt->SwapchainMutex);
        QuilWddmHTableIterator It;
        quilWddmHTableIterInit(&It, &pContext->Swapchains);
        while (auto *p = static_cast<QuilWddmSwapchain *>(quilWddmHTableIterNext(&It, nullptr)))
        {
            if (!swapchainRetain(pDevExt, p))
                continue;
            swapchainDetach(p);
            swapchainDestroy(pDevExt, p);
        }
    }
    quilWddmHTableDestroy(&pContext->Swapchains);
}

NTSTATUS quilWddmSwapchainSet(QuilMpDevExt *pDevExt, QuilWddmContext *pContext, void *pvRequest, uint32_t cbRequest) noexcept
{
    auto *pInfo = static_cast<QUILDISPIFESCAPE_SWAPCHAININFO *>(pvRequest);
    if (cbRequest < sizeof(*pInfo))
        return STATUS_INVALID_PARAMETER;
    // The process may rewrite its request during the call: each value is read once.
    uint32_t cAllocs;
    uint64_t u64UserValue;
    uint32_t hSwapchain;
    memcpy(&cAllocs, &pInfo->cAllocs, sizeof(cAllocs));
    memcpy(&u64UserValue, &pInfo->u64UserValue, sizeof(u64UserValue));
    memcpy(&hSwapchain, &pInfo->hSwapchain, sizeof(hSwapchain));
    if (cbRequest < sizeof(*pInfo) + uint64_t(cAllocs) * sizeof(uint32_t))
        return STATUS_INVALID_PARAMETER;
    if (!pContext->Swapchains.paData)
        return STATUS_INVALID_PARAMETER;
    QuilWddmAllocation **papAllocs = nullptr;
    if (cAllocs)
    {
        papAllocs = static_cast<QuilWddmAllocation **>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmAllocation *) * cAllocs, QUILWDDM_POOL_TAG));
        if (!papAllocs)
            return STATUS_NO_MEMORY;
        auto const *pahKm = reinterpret_cast<const uint32_t *>(pInfo + 1);
        for (uint32_t i = 0; i < cAllocs; i++)
        {
            DXGKARGCB_GETHANDLEDATA Get{reinterpret_cast<HANDLE>(uintptr_t(pahKm[i])), DXGK_HANDLE_ALLOCATION, 0};
            papAllocs[i] = static_cast<QuilWddmAllocation *>(pDevExt->DxgkInterface.DxgkCbGetHandleData(&Get));
            if (!papAllocs[i])
            {
                ExFreePoolWithTag(papAllocs, QUILWDDM_POOL_TAG);
                return STATUS_INVALID_PARAMETER;
            }
        }
    }
    NTSTATUS rc = STATUS_SUCCESS;
    QuilWddmSwapchain *p = nullptr;
    {
        MutexGuard lock(&pDevExt->SwapchainMutex);
        if (hSwapchain)
        {
            p = static_cast<QuilWddmSwapchain *>(quilWddmHTableGet(&pContext->Swapchains, hSwapchain));
            if (!p || p->pContext != pContext || !swapchainRetain(pDevExt, p))
                p = nullptr, rc = STATUS_INVALID_PARAMETER;
        }
        else if (!cAllocs)
            rc = STATUS_INVALID_PARAMETER;
        else if (!(p = swapchainCreate()))
            rc = STATUS_NO_MEMORY;
        else
        {
            // Attached with its creation reference; one more for this call.
            p->pContext = pContext;
            p->hSwapchainKm = quilWddmHTablePut(&pContext->Swapchains, p);
            if (!p->hSwapchainKm)
            {
                quilWddmSwapchainRelease(p);
                p = nullptr;
                rc = STATUS_NO_MEMORY;
            }
            else
            {
                InsertTailList(&pDevExt->SwapchainList, &p->DevExtListEntry);
                __atomic_add_fetch(&p->cRefs, 1, __ATOMIC_ACQ_REL);
            }
        }
        if (p)
        {
            p->ViewRect = QuilWddmRect{0, 0, 0, 0};
            dropLastReported(p);
            swapchainClear(pDevExt, p, false);
            if (cAllocs)
            {
                for (uint32_t i = 0; i < cAllocs; i++)
                    if (QuilWddmSwapchain *pOld = swapchainAddAllocation(pDevExt, p, papAllocs[i]))
                        swapchainLeft(pDevExt, pOld, p);
                p->u64UmInfo = u64UserValue;
            }
            else
                swapchainDetach(p);
        }
    }
    if (p)
    {
        if (cAllocs)
        {
            pInfo->hSwapchain = p->hSwapchainKm;
            quilWddmSwapchainRelease(p);
        }
        else
        {
            pInfo->hSwapchain = 0;
            swapchainDestroy(pDevExt, p);
        }
    }
    if (papAllocs)
        ExFreePoolWithTag(papAllocs, QUILWDDM_POOL_TAG);
    return rc;
}

NTSTATUS quilWddmPostRegions(QuilMpDevExt *pDevExt, QuilWddmSwapchain *pTarget, const QuilWddmRect &rcWindow,
                             const QuilWddmRect *paRects, uint32_t cRects) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    MutexGuard lock(&pDevExt->SwapchainMutex);
    for (LIST_ENTRY *pEntry = pDevExt->SwapchainList.Flink; pEntry != &pDevExt->SwapchainList; pEntry = pEntry->Flink)
    {
        auto *p = CONTAINING_RECORD(pEntry, QuilWddmSwapchain, DevExtListEntry);
        if (!p->pContext || !p->pContext->CmContext.pSession)
            continue;
        // Built for this swapchain's context, so a payload is never reused across contexts.
        QuilWddmRegionPayload *pRgn = regionAlloc(p, cRects + 1);
        if (!pRgn)
        {
            rc = STATUS_NO_MEMORY;
            break;
        }
        auto const *pLast = static_cast<const QuilWddmRegionPayload *>(p->pLastReported);
        bool fPost = true;
        if (p == pTarget)
        {
            if (quilRectEqual(rcWindow, p->ViewRect))
            {
                pRgn->fFlags = QUILWDDM_REGION_F_VISIBLE;
                pRgn->cRects = cRects;
                memcpy(pRgn->aRects, paRects, sizeof(QuilWddmRect) * cRects);
                if (pLast && (pLast->fFlags & QUILWDDM_REGION_F_VISIBLE))
                {
                    // The last one's rectangles, its window rectangle not counted.
                    uint32_t const iFirst = (pLast->fFlags & QUILWDDM_REGION_F_WINDOW) ? 1 : 0;
                    fPost = !(pLast->cRects - iFirst == cRects
                              && !memcmp(&pLast->aRects[iFirst], paRects, sizeof(QuilWddmRect) * cRects));
                }
            }
            else
            {
                p->ViewRect = rcWindow;
                pRgn->fFlags = QUILWDDM_REGION_F_WINDOW | QUILWDDM_REGION_F_VISIBLE;
                pRgn->cRects = cRects + 1;
                pRgn->aRects[0] = rcWindow;
                memcpy(&pRgn->aRects[1], paRects, sizeof(QuilWddmRect) * cRects);
            }
        }
        else
        {
            pRgn->fFlags = QUILWDDM_REGION_F_OVERDRAWN;
            pRgn->cRects = quilRectListClip(p->ViewRect, paRects, cRects, pRgn->aRects);
            if (!pRgn->cRects)
                fPost = false;
            else if (pLast)
            {
                uint32_t const iFirst = (pLast->fFlags & QUILWDDM_REGION_F_WINDOW) ? 1 : 0;
                if (!(pLast->fFlags & QUILWDDM_REGION_F_VISIBLE))
                    fPost = !quilRectListCovered(pLast->aRects, pLast->cRects, pRgn->aRects, pRgn->cRects);
                else
                    fPost = quilRectListsIntersect(&pLast->aRects[iFirst], pLast->cRects - iFirst, pRgn->aRects,
                                                   pRgn->cRects);
            }
        }
        if (!fPost)
        {
            quilCmRecordRelease(pRgn);
            continue;
        }
        pRgn->u64UmInfo = p->u64UmInfo;
        dropLastReported(p);
        quilCmRecordRetain(pRgn);
        p->pLastReported = pRgn;
        quilCmRecordSubmit(pRgn, regionSize(pRgn->cRects));
    }
    return rc;
}
