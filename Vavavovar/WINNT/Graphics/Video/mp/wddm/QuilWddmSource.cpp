// Video present sources: which allocation a source shows and which shadow it keeps, publishing
// a source's surface to the host (mode registers for the first source, view and screen
// information), its place on the desktop, and the emulated scan line.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVdma.h>
#include <quilwddm/QuilWddmMisc.h>

#include <quilvideo/QuilVideoDisplay.h>

#include <QuilDev/QLVA.h>

#include <algorithm>
#include <cstring>

namespace {

QuilMpDevExt *sourceDevExt(HANDLE h)
{
    return static_cast<QuilMpDevExt *>(h);
}

// Compares only what shapes the picture. The source number is left out on purpose of the
// comparison, since quilWddmAssignShadow overwrites it in the source's copy.
bool sameSurface(const QUILWDDM_SURFACE_DESC &a, const QUILWDDM_SURFACE_DESC &b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format && a.bpp == b.bpp && a.pitch == b.pitch;
}

// Carries the view from quilWddmPublishSource to fillView. It lives on the caller's stack, so it
// is valid just for the duration of the send call.
struct ViewFill
{
    uint32_t iView;
    uint32_t offView;
    uint32_t cbView;
};

// Writes a single entry and ignores the count, which fits because its one caller asks for exactly
// one view.
int fillView(void *pvData, QLVAINFOVIEW *paViews, uint32_t)
{
    auto *p = static_cast<ViewFill *>(pvData);
    paViews[0] = QLVAINFOVIEW{p->iView, p->offView, p->cbView, p->cbView};
    return VINF_SUCCESS;
}

/** Position refresh and id check shared by the address and visibility calls. */
NTSTATUS sourceFor(QuilMpDevExt *pDevExt, uint32_t iSource, QuilWddmSource **ppSource)
{
    // This bound is the array's size, while the next check uses the number of sources in use. The
    // refresh therefore also runs for a slot that is then rejected. Its status is ignored: with
    // unreadable registry values the last known position stays.
    if (iSource < QUIL_VIDEO_MAX_SOURCES)
    {
        QuilWddmSource &src = pDevExt->aSources[iSource];
        quilWddmRegGetDisplayPosition(pDevExt, iSource, &src.xPos, &src.yPos);
    }
    if (iSource >= pDevExt->cSources)
    {
        quilWddmLog(__func__, "invalid VidPnSourceId (%d), should be smaller than (%d)", int(iSource),
                    int(pDevExt->cSources));
        return STATUS_INVALID_PARAMETER;
    }
    *ppSource = &pDevExt->aSources[iSource];
    return STATUS_SUCCESS;
}

} // namespace

// Makes pAlloc the shadow of the source and copies its surface description there. A null pAlloc
// just detaches the old shadow and leaves the description as it was.
void quilWddmAssignShadow(QuilMpDevExt *, QuilWddmSource *pSource, QuilWddmAllocation *pAlloc, uint32_t iSource) noexcept
{
    if (pSource->pShadowAllocation == pAlloc)
        return;
    if (QuilWddmAllocation *pOld = pSource->pShadowAllocation)
    {
        // The outgoing shadow must stop claiming this source, since submission decides from
        // bAssigned and VidPnSourceId whether a blit's target belongs to one.
        pOld->bVisible = pOld->bAssigned = false;
        pOld->VidPnSourceId = ~0u;
    }
    pSource->pShadowAllocation = pAlloc;
    if (pAlloc)
    {
        pAlloc->VidPnSourceId = iSource;
        pAlloc->bAssigned = true;
        // Compared before the description is overwritten. A changed layout invalidates the offset,
        // because a new 1280x1024 shadow at the old offset would otherwise look unmoved to
        // quilWddmUpdateLocation and not be published.
        if (!sameSurface(pAlloc->SurfDesc, pSource->SurfDesc))
            pSource->offVram = QUILWDDM_OFFSET_NONE;
        pSource->SurfDesc = pAlloc->SurfDesc;
        // A shadow's own description names no source; the host's screen is this one.
        pSource->SurfDesc.VidPnSourceId = iSource;
    }
}

// A new primary starts invisible until DxgkDdiSetVidPnSourceVisibility turns it on. Unlike a
// replaced shadow, the old primary keeps its source number and loses just the two flags.
void quilWddmAssignPrimary(QuilWddmSource *pSource, QuilWddmAllocation *pAlloc, uint32_t iSource) noexcept
{
    if (pSource->pPrimaryAllocation == pAlloc)
        return;
    if (QuilWddmAllocation *pOld = pSource->pPrimaryAllocation)
        pOld->bVisible = pOld->bAssigned = false;
    pSource->pPrimaryAllocation = pAlloc;
    if (pAlloc)
    {
        pAlloc->VidPnSourceId = iSource;
        pAlloc->bAssigned = true;
        pAlloc->bVisible = false;
    }
}

// Called for each shadow blit, it talks to the host only when the shadow has moved or its offset
// was invalidated.
void quilWddmUpdateLocation(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, uint32_t, uint32_t SegmentId,
                            uint64_t offVram) noexcept
{
    // While a resource is the primary, the shadow is not what the source shows, so its location
    // must not be published.
    if (pSource->pPrimaryAllocation && pSource->pPrimaryAllocation->enmType == QUILWDDM_ALLOC_RESOURCE)
        return;
    if (offVram == pSource->offVram)
        return;
    pSource->offVram = offVram;
    if (QuilWddmAllocation *pShadow = pSource->pShadowAllocation)
    {
        // Stored before publishing, because quilWddmPublishSource reads the offset and segment
        // from the shadow and not from its arguments.
        pShadow->offVram = offVram;
        pShadow->SegmentId = SegmentId;
    }
    quilWddmPublishSource(pDevExt, pSource);
}

void quilWddmSendScreenInfo(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, const QUILWDDM_SURFACE_DESC *pDesc) noexcept
{
    QuilHGSMIProcessDisplayInfo(&pDevExt->HGSMI.guestCtx, pDesc->VidPnSourceId, pSource->xPos, pSource->yPos, 0,
                                pDesc->pitch, pDesc->width, pDesc->height, uint16_t(pDesc->bpp), 1);
}

// Announces the shadow's surface to the host: mode registers for the first source, then the view,
// then the screen. Without a shadow that has a segment and an offset nothing is sent.
NTSTATUS quilWddmPublishSource(QuilMpDevExt *pDevExt, QuilWddmSource *pSource) noexcept
{
    QuilWddmAllocation *pShadow = pSource->pShadowAllocation;
    if (!pShadow || !pShadow->SegmentId || pShadow->offVram == QUILWDDM_OFFSET_NONE)
        return STATUS_INVALID_PARAMETER;
    const QUILWDDM_SURFACE_DESC &d = pShadow->SurfDesc;
    uint64_t const off = pShadow->offVram;
    if (pSource == &pDevExt->aSources[0])
    {
        // Bytes per line rounded up to a multiple of four: 1366 pixels at 24 bits take 4098 bytes
        // and become 4100.
        uint32_t const cbPitch = (((d.width * d.bpp + 7) / 8) + 3) & ~3u;
        uint32_t const cBytes = (d.bpp + 7) / 8;
        uint32_t const x = cbPitch ? (d.bpp == 4 ? uint32_t(off % cbPitch) * 2 : uint32_t(off % cbPitch) / std::max(cBytes, 1u)) : 0;
        uint32_t const y = cbPitch ? uint32_t(off / cbPitch) : 0;
        QuilVideoSetModeRegisters(uint16_t(d.width), uint16_t(d.height), uint16_t(d.width), uint16_t(d.bpp), 0,
                                  uint16_t(x), uint16_t(y));
    }
    // Each source gets an equal share of the visible memory: 128 MB and two sources give views of
    // 64 MB. No sources give 0 instead of a division by zero.
    uint32_t const cbView = pDevExt->cSources ? pDevExt->cbVisibleVram / pDevExt->cSources : 0;
    ViewFill fill{pShadow->VidPnSourceId, uint32_t(off), cbView};
    QuilHGSMISendViewInfo(&pDevExt->HGSMI.guestCtx, 1, fillView, &fill);
    quilWddmSendScreenInfo(pDevExt, pSource, &pSource->SurfDesc);
    return STATUS_SUCCESS;
}

// An unchanged position sends nothing. Without a shadow the position is just stored and goes out
// with the next publish.
void quilWddmSetPosition(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, int32_t x, int32_t y) noexcept
{
    if (pSource->xPos == x && pSource->yPos == y)
        return;
    pSource->xPos = x;
    pSource->yPos = y;
    if (pSource->pShadowAllocation)
        quilWddmSendScreenInfo(pDevExt, pSource, &pSource->pShadowAllocation->SurfDesc);
}

// Records where the primary lies without telling the host. A null allocation handle keeps the
// current primary and updates its address alone.
NTSTATUS DxgkDdiSetVidPnSourceAddress(HANDLE hAdapter, const DXGKARG_SETVIDPNSOURCEADDRESS *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = sourceDevExt(hAdapter);
    QuilWddmSource *pSource = nullptr;
    NTSTATUS rc = sourceFor(pDevExt, pArgs->VidPnSourceId, &pSource);
    if (rc != STATUS_SUCCESS)
        return rc;
    if (auto *pAlloc = static_cast<QuilWddmAllocation *>(pArgs->hAllocation))
        quilWddmAssignPrimary(pSource, pAlloc, pArgs->VidPnSourceId);
    QuilWddmAllocation *pShown = pSource->pPrimaryAllocation;
    if (!pShown)
    {
        quilWddmLog(__func__, "no allocation data available!!");
        return STATUS_INVALID_PARAMETER;
    }
    pShown->SegmentId = pArgs->PrimarySegment;
    pShown->offVram = uint64_t(pArgs->PrimaryAddress.QuadPart);
    // Forgetting the offset makes the next shadow location count as new once the source goes back
    // to showing a shadow.
    if (pShown->enmType == QUILWDDM_ALLOC_RESOURCE && pShown->bVisible)
        pSource->offVram = QUILWDDM_OFFSET_NONE;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiSetVidPnSourceVisibility(HANDLE hAdapter, const DXGKARG_SETVIDPNSOURCEVISIBILITY *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = sourceDevExt(hAdapter);
    QuilWddmSource *pSource = nullptr;
    NTSTATUS rc = sourceFor(pDevExt, pArgs->VidPnSourceId, &pSource);
    if (rc != STATUS_SUCCESS)
        return rc;
    QuilWddmAllocation *pShown = pSource->pPrimaryAllocation;
    bool const fVisible = pArgs->Visible != 0;
    // Without a primary, or with no change, there is nothing to do, and that is a success to the
    // caller.
    if (!pShown || pShown->bVisible == fVisible)
        return STATUS_SUCCESS;
    pShown->bVisible = fVisible;
    if (!fVisible)
    {
        if (pDevExt->Vdma.fEnabled)
            quilVdmaFlush(pDevExt, &pDevExt->Vdma);
    }
    else if (pShown->enmType == QUILWDDM_ALLOC_RESOURCE)
        pSource->offVram = QUILWDDM_OFFSET_NONE;
    return STATUS_SUCCESS;
}

// No real beam is read: each call moves the target's stored line on by one, so a caller polling
// for vertical blank gets there after enough calls.
NTSTATUS DxgkDdiGetScanLine(HANDLE hAdapter, DXGKARG_GETSCANLINE *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = sourceDevExt(hAdapter);
    if (pArgs->VidPnTargetId >= QUIL_VIDEO_MAX_SOURCES)
        return STATUS_INVALID_PARAMETER;
    auto &s = pDevExt->aScanLines[pArgs->VidPnTargetId];
    // No timing is set for this target, so it reports permanent blank and a poller does not wait
    // forever.
    if (!s.cTotalHeight)
    {
        pArgs->ScanLine = 0;
        pArgs->InVerticalBlank = TRUE;
        return STATUS_SUCCESS;
    }
    uint32_t const uLine = s.uCurLine;
    pArgs->ScanLine = uLine;
    pArgs->InVerticalBlank = uLine == 0 || uLine > s.cActiveHeight;
    s.uCurLine = uLine + 1 >= s.cTotalHeight ? 0 : uLine + 1;
    return STATUS_SUCCESS;
}
