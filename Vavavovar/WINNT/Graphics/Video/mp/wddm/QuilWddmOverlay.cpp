// The platform's overlay callbacks over the host's overlay support: create, update (and bring
// the covered part of the shadow into the shown surface), flip, destroy.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmDmaOp.h>

#include <nt/ex.h>

#include <cstring>

namespace {

// The record behind the platform's overlay handle. It keeps the device extension because update,
// flip and destroy receive nothing but hOverlay.
struct QuilWddmOverlay
{
    QuilVhwaOverlay Core;
    QuilMpDevExt *pDevExt;
    // Backs the list that Desc.papAllocations points to. Being in the pool record and not on the
    // stack, it remains valid after create returns.
    QuilWddmAllocation *apAllocations[1];
};

// Translates the platform's description for both create and update. The private driver data is
// passed on by pointer, so the result must not outlive the structure it was made from.
QuilVhwaOverlayInfo overlayInfo(const DXGK_OVERLAYINFO &in)
{
    QuilVhwaOverlayInfo info{};
    info.pAllocation = static_cast<QuilWddmAllocation *>(in.hAllocation);
    info.offVram = uint64_t(in.PhysicalAddress.QuadPart);
    info.DstRect = QuilWddmRect{in.DstRect.left, in.DstRect.top, in.DstRect.right, in.DstRect.bottom};
    info.SrcRect = QuilWddmRect{in.SrcRect.left, in.SrcRect.top, in.SrcRect.right, in.SrcRect.bottom};
    info.pvPrivateDriverData = in.pPrivateDriverData;
    info.cbPrivateDriverData = in.PrivateDriverDataSize;
    return info;
}

} // namespace

NTSTATUS DxgkDdiCreateOverlay(HANDLE hAdapter, DXGKARG_CREATEOVERLAY *pArgs) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    // Checked before anything is allocated, so this exit has nothing to undo. With two sources,
    // ids 0 and 1 pass and 2 is refused.
    if (pArgs->VidPnSourceId >= pDevExt->cSources)
        return STATUS_INVALID_PARAMETER;
    auto *pOverlay = static_cast<QuilWddmOverlay *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmOverlay), QUILWDDM_POOL_TAG));
    if (!pOverlay)
        return STATUS_NO_MEMORY;
    // Pool memory arrives with arbitrary contents, so Core is cleared before the overlay layer
    // sees it.
    memset(pOverlay, 0, sizeof(*pOverlay));
    pOverlay->pDevExt = pDevExt;
    QuilVhwaOverlayDesc Desc{};
    Desc.Info = overlayInfo(pArgs->OverlayInfo);
    pOverlay->apAllocations[0] = Desc.Info.pAllocation;
    Desc.cAllocations = 1;
    Desc.papAllocations = pOverlay->apAllocations;
    // The null test comes first and short-circuits, so the host is not asked for an overlay
    // without a surface. Both failures free the record here, as the platform gets no handle to
    // destroy.
    if (!Desc.Info.pAllocation
        || RT_FAILURE(quilVhwaOverlayCreate(pDevExt, pArgs->VidPnSourceId, &Desc, &pOverlay->Core)))
    {
        ExFreePoolWithTag(pOverlay, QUILWDDM_POOL_TAG);
        return STATUS_UNSUCCESSFUL;
    }
    // From here on the record belongs to the handle and lives until DxgkDdiDestroyOverlay frees
    // it.
    pArgs->hOverlay = pOverlay;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiUpdateOverlay(HANDLE hOverlay, const DXGKARG_UPDATEOVERLAY *pArgs) noexcept
{
    auto *pOverlay = static_cast<QuilWddmOverlay *>(hOverlay);
    QuilVhwaOverlayInfo const info = overlayInfo(pArgs->OverlayInfo);
    if (RT_FAILURE(quilVhwaOverlayUpdate(pOverlay->pDevExt, &pOverlay->Core, &info, nullptr)))
        return STATUS_UNSUCCESSFUL;
    // Read back from the overlay after the update succeeded, so the rectangle copied from the
    // shadow is the one the overlay now holds. A failed update returns earlier and copies nothing.
    QuilWddmRect const r = quilVhwaOverlayGetDestRect(pOverlay->pDevExt, &pOverlay->Core);
    quilWddmBltShadowToPrimary(pOverlay->pDevExt, pOverlay->Core.VidPnSourceId, &r);
    return STATUS_SUCCESS;
}

// Passes on a new surface, its video memory address and private data, but no rectangles. Unlike an
// update, it copies nothing from the shadow.
NTSTATUS DxgkDdiFlipOverlay(HANDLE hOverlay, const DXGKARG_FLIPOVERLAY *pArgs) noexcept
{
    auto *pOverlay = static_cast<QuilWddmOverlay *>(hOverlay);
    if (RT_FAILURE(quilVhwaOverlayFlip(pOverlay->pDevExt, &pOverlay->Core, static_cast<QuilWddmAllocation *>(pArgs->hSource),
                                       uint64_t(pArgs->SrcPhysicalAddress.QuadPart), pArgs->pPrivateDriverData,
                                       pArgs->PrivateDriverDataSize)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyOverlay(HANDLE hOverlay) noexcept
{
    auto *pOverlay = static_cast<QuilWddmOverlay *>(hOverlay);
    // The record is freed only after the overlay layer has let go of Core, which lies inside it.
    // If that fails, the memory stays allocated and hOverlay still points to a live record.
    if (RT_FAILURE(quilVhwaOverlayDestroy(pOverlay->pDevExt, &pOverlay->Core)))
        return STATUS_UNSUCCESSFUL;
    ExFreePoolWithTag(pOverlay, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}
