// Overlays on host video acceleration: host surfaces for the overlay's allocations, the overlay
// record sent on every update, flips, and each source's list of overlays whose destination
// rectangles the source's spinlock guards.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmDmaOp.h>

#include <algorithm>
#include <cstring>

namespace {


// Copies the edges one to one, so right and bottom keep the meaning they have in the driver's
// rectangle: a width is right minus left on both sides.
QuilVhwaRect toVhwa(const QuilWddmRect &r)
{
    return QuilVhwaRect{r.left, r.top, r.right, r.bottom};
}

// Stands in for a dirty rectangle when user mode says the content changed but not where. A 640 x
// 480 surface gives {0, 0, 640, 480}.
QuilVhwaRect wholeSurface(const QuilWddmAllocation *pAlloc)
{
    return QuilVhwaRect{0, 0, int32_t(pAlloc->SurfDesc.width), int32_t(pAlloc->SurfDesc.height)};
}

/** Destroys the host surfaces of the first c allocations; the status of the last step. */
int destroySurfaces(QuilMpDevExt *pDevExt, QuilWddmAllocation *const *papAllocs, uint32_t c, uint32_t iSource)
{
    int rc = VINF_SUCCESS;
    // Goes on after a failed step so that the remaining surfaces are still destroyed. With c = 0,
    // as when the very first surface could not be created, nothing is called and the result is
    // VINF_SUCCESS.
    for (uint32_t i = 0; i < c; i++)
        rc = quilVhwaSurfaceDestroy(pDevExt, papAllocs[i], iSource);
    return rc;
}

} // namespace

// Gives the bounding box of both rectangles. An empty one is neutral rather than a point to
// include, which lets a caller start from {0, 0, 0, 0}: joined with {100, 50, 200, 150} that
// yields {100, 50, 200, 150}, not a box stretched to the origin.
QuilWddmRect quilWddmRectUnion(const QuilWddmRect &a, const QuilWddmRect &b) noexcept
{
    if (quilWddmRectIsEmpty(a))
        return b;
    if (quilWddmRectIsEmpty(b))
        return a;
    return QuilWddmRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                        std::max(a.bottom, b.bottom)};
}

// The overlap is the larger of the left and top edges and the smaller of the right and bottom
// ones. {0, 0, 10, 10} and {20, 0, 30, 10} give left 20 and right 10, so there is none. pOut is
// written only when the result is true; it may be one of the inputs, since the result is built in
// a local first.
bool quilWddmRectIntersect(const QuilWddmRect &a, const QuilWddmRect &b, QuilWddmRect *pOut) noexcept
{
    QuilWddmRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
    if (quilWddmRectIsEmpty(r))
        return false;
    *pOut = r;
    return true;
}

int quilVhwaOverlayCreate(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilVhwaOverlayDesc *pDesc,
                          QuilVhwaOverlay *pOverlay) noexcept
{
    // Takes a user on the source. It is held for the overlay's lifetime, so the failure paths
    // below have to give it back.
    int rc = quilVhwaSourceEnable(pDevExt, iSource);
    if (RT_FAILURE(rc))
        return rc;
    for (uint32_t i = 0; i < pDesc->cAllocations; i++)
    {
        rc = quilVhwaSurfaceCreate(pDevExt, pDesc->papAllocations[i], 0, pDesc->cAllocations - 1, QUILVHWA_SURFCAPS_OVERLAY,
                                   iSource);
        if (RT_FAILURE(rc))
        {
            // Passing i limits the undo to the surfaces made before the failing one: if the third
            // fails, i is 2 and surfaces 0 and 1 go.
            destroySurfaces(pDevExt, pDesc->papAllocations, i, iSource);
            quilVhwaSourceRelease(pDevExt, iSource);
            return rc;
        }
    }
    // Clearing the record leaves DstRect empty until the first update stores one, so a walk of the
    // list in between adds nothing to the source's bounds.
    memset(pOverlay, 0, sizeof(*pOverlay));
    pOverlay->VidPnSourceId = iSource;
    pOverlay->cAllocations = pDesc->cAllocations;
    // The array is kept by pointer, not copied. It must outlive the overlay, because
    // quilVhwaOverlayDestroy walks it to destroy the surfaces.
    pOverlay->papAllocations = pDesc->papAllocations;
    pOverlay->pCurrentAlloc = pDesc->Info.pAllocation;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    {
        QuilWddmSpinLockGuard guard(&src.AllocationLock);
        // The record is linked only once its fields are set, and the count changes under the same
        // lock as the list so that the two agree.
        InsertTailList(&src.OverlayList, &pOverlay->ListEntry);
        src.cOverlays++;
    }
    QuilWddmRect const Rect = pDesc->Info.DstRect;
    quilWddmBltShadowToPrimary(pDevExt, iSource, &Rect);
    rc = quilVhwaOverlayUpdate(pDevExt, pOverlay, &pDesc->Info, quilWddmRectIsEmpty(Rect) ? nullptr : &Rect);
    // After this the record is already off the list, so the caller must not destroy it again.
    if (RT_FAILURE(rc))
        quilVhwaOverlayDestroy(pDevExt, pOverlay);   // drops the source's user
    return rc;
}

// Builds one complete overlay record from pInfo, submits it, then remembers the allocation, its
// offset and the destination. The early returns come before any of that is stored, so a refused
// update leaves the overlay as it was.
int quilVhwaOverlayUpdate(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay, const QuilVhwaOverlayInfo *pInfo,
                          const QuilWddmRect *pVisibleRect) noexcept
{
    if (pInfo->cbPrivateDriverData != sizeof(QuilWddmOverlayInfoPrivate) || !pInfo->pvPrivateDriverData || !pInfo->pAllocation)
        return VERR_INVALID_PARAMETER;
    QuilWddmOverlayInfoPrivate Priv;
    memcpy(&Priv, pInfo->pvPrivateDriverData, sizeof(Priv));
    uint32_t const iSource = pOverlay->VidPnSourceId;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    QuilWddmAllocation *pAlloc = pInfo->pAllocation;

    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iSource, QUIL_VHWA_OVERLAY_UPDATE, sizeof(QuilVhwaOverlayUpdate));
    if (!pCmd)
        return VERR_OUT_OF_RESOURCES;
    auto *pBody = static_cast<QuilVhwaOverlayUpdate *>(quilVhwaCommandBody(pCmd));
    // Zero means absent in this record: without a primary, a colour key or a rectangle, the
    // matching fields simply stay 0.
    memset(pBody, 0, sizeof(*pBody));
    if (QuilWddmAllocation *pPrimary = src.pPrimaryAllocation)
    {
        pBody->hDstSurf = pPrimary->hHostHandle;
        pBody->offDstSurface = pPrimary->offVram;
    }
    pBody->dstRect = toVhwa(pInfo->DstRect);
    pBody->hSrcSurf = pAlloc->hHostHandle;
    // Taken from the request, not from the allocation, whose own offVram is brought up to date
    // only after the submit.
    pBody->offSrcSurface = pInfo->offVram;
    pBody->srcRect = toVhwa(pInfo->SrcRect);
    pBody->flags = QUILVHWA_OVER_SHOW;
    if (Priv.fFlags & QUILWDDM_OVERLAY_F_CKEY_DST)
    {
        pBody->flags |= QUILVHWA_OVER_KEYDESTOVERRIDE;
        pBody->DstCK[0] = Priv.DstColorKeyLow;
        pBody->DstCK[1] = Priv.DstColorKeyHigh;
    }
    if (Priv.fFlags & QUILWDDM_OVERLAY_F_CKEY_SRC)
    {
        pBody->flags |= QUILVHWA_OVER_KEYSRCOVERRIDE;
        pBody->SrcCK[0] = Priv.SrcColorKeyLow;
        pBody->SrcCK[1] = Priv.SrcColorKeyHigh;
    }
    // Two flags decide the dirty area: VALID alone means the whole surface, VALID with RECT_VALID
    // means DirtyRect, and without VALID no area is reported.
    if (Priv.fDirtyRegionFlags & QUILWDDM_DIRTYREGION_F_VALID)
    {
        pBody->xFlags |= 1;
        pBody->xUpdatedSrcMemRect = Priv.fDirtyRegionFlags & QUILWDDM_DIRTYREGION_F_RECT_VALID ? toVhwa(Priv.DirtyRect)
                                                                                              : wholeSurface(pAlloc);
    }
    if (pVisibleRect)
    {
        pBody->xFlags |= 2;
        pBody->xVisibleRect = toVhwa(*pVisibleRect);
    }
    // The host's answer is not collected, so the success returned below means that the command was
    // submitted, not that the overlay is shown.
    quilVhwaCommandSubmitAsyncNoWait(pDevExt, pCmd);

    pAlloc->offVram = pInfo->offVram;
    pOverlay->pCurrentAlloc = pAlloc;
    // The lock is needed for the rectangle: the functions that read it take the same lock, so they
    // cannot see two old edges mixed with two new ones.
    QuilWddmSpinLockGuard guard(&src.AllocationLock);
    pOverlay->DstRect = pInfo->DstRect;
    return VINF_SUCCESS;
}

int quilVhwaOverlayFlip(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay, QuilWddmAllocation *pTarget,
                        uint64_t offTarget, const void *pvPrivate, uint32_t cbPrivate) noexcept
{
    if (cbPrivate != sizeof(QuilWddmOverlayFlipPrivate) || !pvPrivate || !pTarget)
        return VERR_INVALID_PARAMETER;
    QuilWddmOverlayFlipPrivate Priv;
    memcpy(&Priv, pvPrivate, sizeof(Priv));
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, pOverlay->VidPnSourceId, QUIL_VHWA_SURFACE_FLIP,
                                                  sizeof(QuilVhwaSurfaceFlip));
    if (!pCmd)
        return VERR_OUT_OF_RESOURCES;
    auto *pBody = static_cast<QuilVhwaSurfaceFlip *>(quilVhwaCommandBody(pCmd));
    memset(pBody, 0, sizeof(*pBody));
    pBody->hTargSurf = pTarget->hHostHandle;
    pBody->offTargSurface = offTarget;
    // An overlay without a current allocation flips from nothing: handle and offset stay 0.
    if (QuilWddmAllocation *pCur = pOverlay->pCurrentAlloc)
    {
        pBody->hCurrSurf = pCur->hHostHandle;
        pBody->offCurrSurface = pCur->offVram;
    }
    if (Priv.fDirtyRegionFlags & QUILWDDM_DIRTYREGION_F_VALID)
    {
        pBody->xUpdatedTargMemValid = 1;
        pBody->xUpdatedTargMemRect = Priv.fDirtyRegionFlags & QUILWDDM_DIRTYREGION_F_RECT_VALID ? toVhwa(Priv.DirtyRect)
                                                                                               : wholeSurface(pTarget);
    }
    quilVhwaCommandSubmitAsyncNoWait(pDevExt, pCmd);
    // Stored after the body is filled. If the target is already the current allocation, the body
    // must still carry its old offset as the current one.
    pTarget->offVram = offTarget;
    pOverlay->pCurrentAlloc = pTarget;
    return VINF_SUCCESS;
}

int quilVhwaOverlayDestroy(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay) noexcept
{
    uint32_t const iSource = pOverlay->VidPnSourceId;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    {
        // Unlinking comes first, so no walk of the list can reach the record while its surfaces go
        // away. The lock is dropped again before the host calls.
        QuilWddmSpinLockGuard guard(&src.AllocationLock);
        RemoveEntryList(&pOverlay->ListEntry);
        src.cOverlays--;
    }
    int rc = destroySurfaces(pDevExt, pOverlay->papAllocations, pOverlay->cAllocations, iSource);
    if (RT_FAILURE(rc))
        return rc;
    quilVhwaSourceRelease(pDevExt, iSource);
    return VINF_SUCCESS;
}

// Returns a copy made while the lock is held, so its four edges belong to one update.
QuilWddmRect quilVhwaOverlayGetDestRect(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay) noexcept
{
    QuilWddmSpinLockGuard guard(&pDevExt->aSources[pOverlay->VidPnSourceId].AllocationLock);
    return pOverlay->DstRect;
}

QuilWddmRect quilVhwaSourceOverlayBounds(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept
{
    QuilWddmRect r{0, 0, 0, 0};
    QuilWddmSource &src = pDevExt->aSources[iSource];
    QuilWddmSpinLockGuard guard(&src.AllocationLock);
    // The list is circular, with the head inside the source: reaching the head again ends the
    // walk, and an empty list ends it at once, leaving the empty rectangle.
    for (LIST_ENTRY *p = src.OverlayList.Flink; p != &src.OverlayList; p = p->Flink)
        r = quilWddmRectUnion(r, CONTAINING_RECORD(p, QuilVhwaOverlay, ListEntry)->DstRect);
    return r;
}

// Copies at most cMax rectangles in list order and returns how many were written. A result equal
// to cMax may mean that more overlays exist; with cMax = 0 paRects is not touched.
uint32_t quilVhwaSourceOverlayRects(QuilMpDevExt *pDevExt, uint32_t iSource, QuilWddmRect *paRects, uint32_t cMax) noexcept
{
    uint32_t c = 0;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    QuilWddmSpinLockGuard guard(&src.AllocationLock);
    for (LIST_ENTRY *p = src.OverlayList.Flink; p != &src.OverlayList && c < cMax; p = p->Flink)
        paRects[c++] = CONTAINING_RECORD(p, QuilVhwaOverlay, ListEntry)->DstRect;
    return c;
}

// Looks at the counter without taking the lock, so the answer is a snapshot that may change once
// it is returned.
bool quilVhwaSourceHasNoOverlay(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept
{
    return !pDevExt->aSources[iSource].cOverlays;
}
