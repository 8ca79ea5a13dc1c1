// Blits, colour fills and flips in the guest's view of video memory. Rectangles and the
// allocations' extents are checked against the mapping before a byte is copied.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmDmaOp.h>
#include <quilwddm/QuilWddmFence.h>

#include <nt/ex.h>

#include <algorithm>
#include <cstring>

namespace {

/** The allocation's rows lie inside its own size and inside the video memory mapping. */
bool allocInVram(const QuilMpDevExt *pDevExt, const QuilWddmAllocation *pAlloc)
{
    uint64_t const cb = uint64_t(pAlloc->SurfDesc.pitch) * pAlloc->SurfDesc.height;
    return pDevExt->pvVisibleVram && pAlloc->offVram != QUILWDDM_OFFSET_NONE && pAlloc->offVram <= pDevExt->cbVisibleVram
        && cb <= pAlloc->SurfDesc.cbSize && cb <= pDevExt->cbVisibleVram - pAlloc->offVram;
}

/** The rectangle lies inside the allocation and a row of it inside the pitch. */
bool rectInAlloc(const QuilWddmRect &r, const QuilWddmAllocation *pAlloc)
{
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom
        && uint32_t(r.right) <= pAlloc->SurfDesc.width && uint32_t(r.bottom) <= pAlloc->SurfDesc.height
        && (uint64_t(pAlloc->SurfDesc.bpp) * uint32_t(r.right) + 7) / 8 <= pAlloc->SurfDesc.pitch;
}

uint8_t *vramOf(QuilMpDevExt *pDevExt, const QuilWddmAllocation *pAlloc)
{
    return static_cast<uint8_t *>(pDevExt->pvVisibleVram) + pAlloc->offVram;
}

QuilWddmRect offsetRect(const QuilWddmRect &r, int32_t dx, int32_t dy)
{
    return QuilWddmRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

/** The union of an operation's sub-rectangles in destination coordinates. */
QuilWddmRect bltUnion(const QuilWddmDmaOp *pOp)
{
    QuilWddmRect const &Dst = pOp->u.Blt.DstRect;
    if (!pOp->cRects)
        return Dst;
    QuilWddmRect r{0, 0, 0, 0};
    for (uint32_t i = 0; i < pOp->cRects; i++)
        r = quilWddmRectUnion(r, offsetRect(pOp->paRects[i], Dst.left, Dst.top));
    return r;
}

/** Blits the parts of the operation's sub-rectangles inside the source's overlays. */
NTSTATUS bltClippedToOverlays(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp, uint32_t iSource)
{
    if (iSource >= QUIL_VIDEO_MAX_SOURCES)
        return STATUS_SUCCESS;
    QuilWddmRect const Bounds = quilVhwaSourceOverlayBounds(pDevExt, iSource);
    QuilWddmRect const &Src = pOp->u.Blt.SrcRect, &Dst = pOp->u.Blt.DstRect;
    if (Src.right - Src.left != Dst.right - Dst.left || Src.bottom - Src.top != Dst.bottom - Dst.top)
        return STATUS_INVALID_PARAMETER;
    QuilWddmRect const Whole{0, 0, Dst.right - Dst.left, Dst.bottom - Dst.top};
    uint32_t const c = pOp->cRects ? pOp->cRects : 1;
    for (uint32_t i = 0; i < c; i++)
    {
        QuilWddmRect const Rel = pOp->cRects ? pOp->paRects[i] : Whole;
        QuilWddmRect Clipped;
        if (!quilWddmRectIntersect(offsetRect(Rel, Dst.left, Dst.top), Bounds, &Clipped))
            continue;
        QuilWddmRect const D = Clipped;
        QuilWddmRect const S = offsetRect(Clipped, Src.left - Dst.left, Src.top - Dst.top);
        NTSTATUS rc = quilWddmBltRect(pDevExt, pOp->u.Blt.pSrcAlloc, &S, pOp->u.Blt.pDstAlloc, &D);
        if (rc != STATUS_SUCCESS)
            return rc;
    }
    return STATUS_SUCCESS;
}

bool isVisibleTarget(const QuilWddmAllocation *p)
{
    return p && (p->enmType == QUILWDDM_ALLOC_SHARED_PRIMARY || p->enmType == QUILWDDM_ALLOC_RESOURCE) && p->bVisible;
}

} // namespace

QuilWddmDmaOp *quilWddmDmaOpAlloc(QuilMpDevExt *pDevExt, uint32_t enmCmd, uint32_t cRects, uint32_t u32NodeOrdinal,
                                  uint32_t u32FenceId) noexcept
{
    if (cRects > (UINT32_MAX - sizeof(QuilWddmDmaOp)) / sizeof(QuilWddmRect))
        return nullptr;
    uint32_t const cb = uint32_t(sizeof(QuilWddmDmaOp) + cRects * sizeof(QuilWddmRect));
    auto *pOp = reinterpret_cast<QuilWddmDmaOp *>(quilVdmaAllocPipeEntry(pDevExt, QUILVDMAPIPE_CMD_TYPE_DMACMD, cb));
    if (!pOp)
        return nullptr;
    quilDdiCommandInit(&pOp->DdiCmd, u32NodeOrdinal, u32FenceId, nullptr, nullptr);
    pOp->enmCmd = enmCmd;
    pOp->cRects = cRects;
    pOp->paRects = reinterpret_cast<QuilWddmRect *>(pOp + 1);
    return pOp;
}

void quilWddmDmaOpFree(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept
{
    quilVdmaFreePipeEntry(pDevExt, &pOp->Hdr);
}

NTSTATUS quilWddmBltRect(QuilMpDevExt *pDevExt, QuilWddmAllocation *pSrcAlloc, const QuilWddmRect *pSrcRect,
                         QuilWddmAllocation *pDstAlloc, const QuilWddmRect *pDstRect) noexcept
{
    uint32_t const cx = uint32_t(pDstRect->right - pDstRect->left), cy = uint32_t(pDstRect->bottom - pDstRect->top);
    if (pSrcAlloc->SurfDesc.format != pDstAlloc->SurfDesc.format
        || pSrcRect->right - pSrcRect->left != pDstRect->right - pDstRect->left
        || pSrcRect->bottom - pSrcRect->top != pDstRect->bottom - pDstRect->top
        || pSrcAlloc->offVram == QUILWDDM_OFFSET_NONE || pDstAlloc->offVram == QUILWDDM_OFFSET_NONE)
        return STATUS_INVALID_PARAMETER;
    // Nothing outside the two allocations or the mapping is read or written.
    if (!allocInVram(pDevExt, pSrcAlloc) || !allocInVram(pDevExt, pDstAlloc) || !rectInAlloc(*pSrcRect, pSrcAlloc)
        || !rectInAlloc(*pDstRect, pDstAlloc))
        return STATUS_INVALID_PARAMETER;
    uint8_t *pbSrc = vramOf(pDevExt, pSrcAlloc), *pbDst = vramOf(pDevExt, pDstAlloc);
    uint32_t const cbSrcPitch = pSrcAlloc->SurfDesc.pitch, cbDstPitch = pDstAlloc->SurfDesc.pitch;
    if (pSrcAlloc->SurfDesc.width == cx && pDstAlloc->SurfDesc.width == cx && cbSrcPitch == cbDstPitch)
    {
        memmove(pbDst + size_t(pDstRect->top) * cbDstPitch, pbSrc + size_t(pSrcRect->top) * cbSrcPitch,
                size_t(cbDstPitch) * cy);
        return STATUS_SUCCESS;
    }
    // Each side's row with that side's own bits per pixel, as its rectangle was checked; a row
    // carries what both sides hold.
    auto rowBytes = [cx](uint64_t cBits, int32_t left) {
        return (cBits * cx + 7) / 8 + (cBits * uint32_t(left) + 7) / 8 - (cBits * uint32_t(left)) / 8;
    };
    uint64_t const cSrcBits = pSrcAlloc->SurfDesc.bpp, cDstBits = pDstAlloc->SurfDesc.bpp;
    uint64_t const cbRow = std::min(rowBytes(cSrcBits, pSrcRect->left), rowBytes(cDstBits, pDstRect->left));
    uint8_t *pbS = pbSrc + size_t(pSrcRect->top) * cbSrcPitch + (cSrcBits * uint32_t(pSrcRect->left)) / 8;
    uint8_t *pbD = pbDst + size_t(pDstRect->top) * cbDstPitch + (cDstBits * uint32_t(pDstRect->left)) / 8;
    for (uint32_t y = 0; y < cy; y++, pbS += cbSrcPitch, pbD += cbDstPitch)
        memmove(pbD, pbS, size_t(cbRow));
    return STATUS_SUCCESS;
}

NTSTATUS quilWddmBltRects(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept
{
    QuilWddmRect const &Src = pOp->u.Blt.SrcRect, &Dst = pOp->u.Blt.DstRect;
    if (Src.right - Src.left != Dst.right - Dst.left || Src.bottom - Src.top != Dst.bottom - Dst.top)
        return STATUS_INVALID_PARAMETER;
    if (!pOp->cRects)
        return quilWddmBltRect(pDevExt, pOp->u.Blt.pSrcAlloc, &Src, pOp->u.Blt.pDstAlloc, &Dst);
    for (uint32_t i = 0; i < pOp->cRects; i++)
    {
        QuilWddmRect const S = offsetRect(pOp->paRects[i], Src.left, Src.top);
        QuilWddmRect const D = offsetRect(pOp->paRects[i], Dst.left, Dst.top);
        NTSTATUS rc = quilWddmBltRect(pDevExt, pOp->u.Blt.pSrcAlloc, &S, pOp->u.Blt.pDstAlloc, &D);
        if (rc != STATUS_SUCCESS)
            return rc;
    }
    return STATUS_SUCCESS;
}

NTSTATUS quilWddmBltShadowToPrimary(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilWddmRect *pRect) noexcept
{
    if (iSource >= QUIL_VIDEO_MAX_SOURCES)
        return STATUS_INVALID_PARAMETER;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    QuilWddmAllocation *pPrimary = src.pPrimaryAllocation, *pShadow = src.pShadowAllocation;
    if (!pPrimary || !pShadow || pPrimary->offVram == QUILWDDM_OFFSET_NONE || pShadow->offVram == QUILWDDM_OFFSET_NONE)
        return STATUS_INVALID_PARAMETER;
    return quilWddmBltRect(pDevExt, pShadow, pRect, pPrimary, pRect);
}

void quilWddmReportDirtyRect(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilWddmRect *pRect) noexcept
{
    if (iSource >= QUIL_VIDEO_MAX_SOURCES)
        return;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    QuilWddmSpinLockGuard guard(pDevExt->fRingUpdateLock ? &src.AllocationLock : nullptr);
    if (!quilHwBufferBeginUpdate(&pDevExt->HGSMI, &src.Qlva))
        return;
    QuilQLVARect const Rect{pRect->left, pRect->top, pRect->right, pRect->bottom};
    quilQLVAReportDirtyRect(&pDevExt->HGSMI, &src.Qlva, &Rect);
    quilHwBufferEndUpdate(&pDevExt->HGSMI, &src.Qlva);
}

NTSTATUS quilWddmColorFill(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept
{
    QuilWddmAllocation *pDst = pOp->u.Fill.pDstAlloc;
    if (!pDevExt->pvVisibleVram || !pDst || pDst->offVram == QUILWDDM_OFFSET_NONE || pDst->SurfDesc.bpp != 32
        || !allocInVram(pDevExt, pDst))
        return STATUS_UNSUCCESSFUL;
    for (uint32_t i = 0; i < pOp->cRects; i++)
        if (!rectInAlloc(pOp->paRects[i], pDst))
            return STATUS_UNSUCCESSFUL;   // checked before a pixel is written

    uint8_t *pb = vramOf(pDevExt, pDst);
    uint32_t const cbPitch = pDst->SurfDesc.pitch, u32Color = pOp->u.Fill.Color;
    QuilWddmRect Union{0, 0, 0, 0};
    for (uint32_t i = 0; i < pOp->cRects; i++)
    {
        QuilWddmRect const &r = pOp->paRects[i];
        size_t const cPixels = size_t(r.right - r.left);
        for (int32_t y = r.top; y < r.bottom; y++)
            std::fill_n(reinterpret_cast<uint32_t *>(pb + size_t(y) * cbPitch) + r.left, cPixels, u32Color);
        Union = quilWddmRectUnion(Union, r);
    }
    bool const fOnePixel = Union.right - Union.left == 1 && Union.bottom - Union.top == 1;
    if (pDst->enmType == QUILWDDM_ALLOC_SHARED_PRIMARY && pDst->bVisible && pDst->VidPnSourceId < pDevExt->cSources
        && !quilWddmRectIsEmpty(Union) && !fOnePixel)
        quilWddmReportDirtyRect(pDevExt, pDst->VidPnSourceId, &Union);
    return STATUS_SUCCESS;
}

NTSTATUS quilWddmDmaOpProcess(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    bool fMore = false;
    switch (pOp->enmCmd)
    {
        case QUILWDDM_DMAOP_BLT:
        {
            QuilWddmAllocation *pSrc = pOp->u.Blt.pSrcAlloc, *pDst = pOp->u.Blt.pDstAlloc;
            if (!pSrc || !pDst)
            {
                rc = STATUS_INVALID_PARAMETER;
                break;
            }
            if (isVisibleTarget(pDst))
            {
                if (pSrc->enmType == QUILWDDM_ALLOC_SHADOW && (pOp->fFlags & QUILWDDM_DMAOP_F_HOST_UPDATE))
                {
                    QuilWddmRect const Union = bltUnion(pOp);
                    rc = bltClippedToOverlays(pDevExt, pOp, pDst->VidPnSourceId);
                    if (pDst->VidPnSourceId < pDevExt->cSources && !quilWddmRectIsEmpty(Union))
                        quilWddmReportDirtyRect(pDevExt, pDst->VidPnSourceId, &Union);
                }
                if (pOp->fFlags & QUILWDDM_DMAOP_F_3D_CONTEXTS)
                {
                    quilWddmAllocationRetain(pSrc);
                    quilWddmAllocationRetain(pDst);
                    fMore = true;
                }
            }
            else if (pDst->enmType == QUILWDDM_ALLOC_SHADOW && (pOp->fFlags & QUILWDDM_DMAOP_F_HOST_UPDATE))
                rc = bltClippedToOverlays(pDevExt, pOp, pDst->VidPnSourceId);
            break;
        }
        case QUILWDDM_DMAOP_COLORFILL:
            rc = quilWddmColorFill(pDevExt, pOp);
            break;
        case QUILWDDM_DMAOP_FLIP:
            if ((pOp->fFlags & QUILWDDM_DMAOP_F_3D_CONTEXTS) && pOp->u.Flip.pAlloc)
            {
                quilWddmAllocationRetain(pOp->u.Flip.pAlloc);
                fMore = true;
            }
            break;
        default:
            break;
    }
    // The fence is reported whatever the outcome, behind the node's queued commands.
    quilDdiReportFenceNow(pDevExt, pOp->DdiCmd.u32NodeOrdinal, pOp->DdiCmd.u32FenceId, DXGK_INTERRUPT_DMA_COMPLETED);
    if (fMore)
        return STATUS_MORE_PROCESSING_REQUIRED;
    quilWddmDmaOpFree(pDevExt, pOp);
    return rc;
}

NTSTATUS quilWddmDmaOpSubmit(QuilMpDevExt *pDevExt, QuilVdmaPipeCmd *pCmd) noexcept
{
    if (pCmd->enmType == QUILVDMAPIPE_CMD_TYPE_DMACMD)
    {
        NTSTATUS rc = quilWddmDmaOpProcess(pDevExt, reinterpret_cast<QuilWddmDmaOp *>(pCmd));
        if (rc != STATUS_MORE_PROCESSING_REQUIRED)
            return rc;
    }
    return quilVdmaPipeSend(&pDevExt->CmdPipe, pCmd);
}

void quilWddmDmaOpWorker(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept
{
    // Posting visible regions to the 3D windows' swapchains belongs to the notification code;
    // what stays here is giving back what the operation held.
    if (pDevExt->pfnDmaOpPostRegions && (pOp->fFlags & QUILWDDM_DMAOP_F_3D_CONTEXTS))
        pDevExt->pfnDmaOpPostRegions(pDevExt, pOp);
    switch (pOp->enmCmd)
    {
        case QUILWDDM_DMAOP_BLT:
            if (pOp->u.Blt.pSrcAlloc)
                quilWddmAllocationRelease(pOp->u.Blt.pSrcAlloc);
            if (pOp->u.Blt.pDstAlloc)
                quilWddmAllocationRelease(pOp->u.Blt.pDstAlloc);
            break;
        case QUILWDDM_DMAOP_FLIP:
            if (pOp->u.Flip.pAlloc)
                quilWddmAllocationRelease(pOp->u.Flip.pAlloc);
            break;
        default:
            break;
    }
    quilWddmDmaOpFree(pDevExt, pOp);
}

uint32_t quilWddmAllocationRetain(QuilWddmAllocation *pAlloc) noexcept
{
    return __atomic_add_fetch(&pAlloc->cRefs, 1, __ATOMIC_ACQ_REL);
}

uint32_t quilWddmAllocationRelease(QuilWddmAllocation *pAlloc) noexcept
{
    return __atomic_sub_fetch(&pAlloc->cRefs, 1, __ATOMIC_ACQ_REL);
}
