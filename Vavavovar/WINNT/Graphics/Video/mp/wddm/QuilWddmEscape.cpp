// The miniport's driver-private escapes: window regions to the integration device, a no-op,
// mode invalidation, 3D notifications, debug text, the screen layout, swapchains and the
// allocation manager's buffers.
#include "QuilVideoAMgr.h"
#include "QuilWddmMp.h"
#include "QuilWddmSwapchain.h"
#include "QuilWddmInternal.h"

#include <qugl/QuglReq.h>

#include <QuilDev/DispIfEscape.h>
#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <cstring>

namespace {

NTSTATUS setVisibleRegion(const uint8_t *pb, uint32_t cb)
{
    auto const *pRgn = reinterpret_cast<const QUILDISPIFESCAPE_REGION *>(pb);
    uint32_t const cRects = cb >= sizeof(QUILDISPIFESCAPE_REGION) ? pRgn->cRects : 0;
    uint32_t const cbRects = cb >= QUILDISPIFESCAPE_REGION_RECTS ? cb - QUILDISPIFESCAPE_REGION_RECTS : 0;
    if (cb < QUILDISPIFESCAPE_REGION_RECTS || cbRects < sizeof(VMMDevRect) || cbRects % sizeof(VMMDevRect)
        || uint64_t(cRects) * sizeof(VMMDevRect) != cbRects)
    {
        quilWddmLog("DxgkDdiEscape", "QUILESC_SETVISIBLEREGION: incorrect buffer size (%d), reported count (%d)", int(cb),
                    int(cRects));
        return STATUS_INVALID_PARAMETER;
    }
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, uint32_t(sizeof(VMMDevReqVisibleRegion) + cbRects), VMMREQ_VISIBLE_REGION_SET);
    if (RT_FAILURE(rc))
    {
        quilWddmLog("DxgkDdiEscape", "QuglGRAlloc failed rc (%d)", rc);
        return STATUS_UNSUCCESSFUL;
    }
    auto *pReq = reinterpret_cast<VMMDevReqVisibleRegion *>(pHdr);
    pReq->cRects = cRects;
    memcpy(VMMDevVisibleRegionRects(pReq), pb + QUILDISPIFESCAPE_REGION_RECTS, cbRects);
    rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    if (RT_FAILURE(rc))
    {
        quilWddmLog("DxgkDdiEscape", "QuglGRPerform failed rc (%d)", rc);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS setScreenLayout(QuilMpDevExt *pDevExt, const uint8_t *pb, uint32_t cb)
{
    if (cb < sizeof(QUILDISPIFESCAPE_SCREENLAYOUT))
    {
        quilWddmLog("DxgkDdiEscape",
                    "QUILESC_SCREENLAYOUT: incorrect buffer size (%d) < sizeof (QUILDISPIFESCAPE_SCREENLAYOUT) (%d)",
                    int(cb), int(sizeof(QUILDISPIFESCAPE_SCREENLAYOUT)));
        return STATUS_INVALID_PARAMETER;
    }
    // A count beyond what the payload holds is cut to the entries present. The process may
    // rewrite its request during the call: the count is copied once, and only the copy is used.
    uint32_t cScreens = 0;
    memcpy(&cScreens, pb + offsetof(QUILDISPIFESCAPE_SCREENLAYOUT, cScreens), sizeof(cScreens));
    uint32_t const cPresent = (cb - offsetof(QUILDISPIFESCAPE_SCREENLAYOUT, aScreens)) / sizeof(QUILDISPIFESCAPE_SCREENENTRY);
    uint32_t const c = cScreens < cPresent ? cScreens : cPresent;
    for (uint32_t i = 0; i < c; i++)
    {
        QUILDISPIFESCAPE_SCREENENTRY e;
        memcpy(&e, pb + offsetof(QUILDISPIFESCAPE_SCREENLAYOUT, aScreens) + i * sizeof(e), sizeof(e));
        if (e.iSource < pDevExt->cSources)
            quilWddmSetPosition(pDevExt, &pDevExt->aSources[e.iSource], e.x, e.y);
    }
    return STATUS_SUCCESS;
}

NTSTATUS allocMgrEscape(QuilMpDevExt *pDevExt, QuilWddmContext *pCtx, uint32_t uCode, uint8_t *pb, uint32_t cb)
{
    // The process may rewrite its request during the call: the count is read once.
    uint32_t cEntries = 0;
    memcpy(&cEntries, pb + offsetof(QUILESCAPE_HDR, u32Cmd), sizeof(cEntries));
    switch (uCode)
    {
        case QUILESC_MAPALLOC:
            if (cb != sizeof(QUILESC_HGBUF_ALLOC_DATA))
                return STATUS_BUFFER_TOO_SMALL;
            break;
        case QUILESC_UNMAPALLOC:
            if (cb != sizeof(QUILESC_HGBUF_FREE_DATA))
                return STATUS_BUFFER_TOO_SMALL;
            break;
        default:
            if (cb < sizeof(QUILESCAPE_HDR) + sizeof(QuilVideoAMgrSubmitEntry)
                || uint64_t(cb) != sizeof(QUILESCAPE_HDR) + uint64_t(cEntries) * sizeof(QuilVideoAMgrSubmitEntry))
                return STATUS_BUFFER_TOO_SMALL;
            break;
    }
    if (!pCtx || !pCtx->pAllocMgrCtx)
        return STATUS_NOT_SUPPORTED;
    QuilVideoAMgrCtx *pMgrCtx = pCtx->pAllocMgrCtx;
    switch (uCode)
    {
        case QUILESC_MAPALLOC:
        {
            QuilVideoAMgrBufDesc Desc;
            memcpy(&Desc, pb + sizeof(QUILESCAPE_HDR), sizeof(Desc));
            NTSTATUS rc = quilVideoAMgrCtxAllocCreate(pMgrCtx, &Desc);
            if (rc == STATUS_SUCCESS)
                memcpy(pb + sizeof(QUILESCAPE_HDR), &Desc, sizeof(Desc));
            return rc;
        }
        case QUILESC_UNMAPALLOC:
            return quilVideoAMgrCtxAllocDestroy(pMgrCtx, reinterpret_cast<const QUILESC_HGBUF_FREE_DATA *>(pb)->hAlloc);
        default:
            return quilVideoAMgrCtxAllocSubmit(pDevExt, pMgrCtx, cEntries,
                                               reinterpret_cast<const QuilVideoAMgrSubmitEntry *>(pb + sizeof(QUILESCAPE_HDR)));
    }
}

} // namespace

NTSTATUS DxgkDdiEscape(HANDLE hAdapter, const DXGKARG_ESCAPE *pEscape) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    uint32_t const cb = pEscape->PrivateDriverDataSize;
    if (cb < sizeof(QUILESCAPE_HDR) || !pEscape->pPrivateDriverData)
    {
        quilWddmLog(__func__, "pEscape->PrivateDriverDataSize(%d) < (%d)", int(cb), int(sizeof(QUILESCAPE_HDR)));
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto *pb = static_cast<uint8_t *>(pEscape->pPrivateDriverData);
    uint32_t const uCode = reinterpret_cast<const QUILESCAPE_HDR *>(pb)->escapeCode;
    auto *pCtx = static_cast<QuilWddmContext *>(pEscape->hContext);
    switch (uCode)
    {
        case QUILESC_SETVISIBLEREGION:
            return setVisibleRegion(pb, cb);
        case QUILESC_NOOP:
            return STATUS_SUCCESS;
        case QUILESC_INVALIDATE_MODES:
            quilWddmInvalidateModes();
            return STATUS_SUCCESS;
        case QUILESC_GETNOTIFICATIONS:
            if (!pCtx)
                return cb < sizeof(QUILDISPIFESCAPE_NOTIFICATIONS) ? STATUS_BUFFER_TOO_SMALL : STATUS_INVALID_PARAMETER;
            return quilCmReadRecords(&pCtx->CmContext, pb, cb);
        case QUILESC_DBGPRINT:
            // The text ends at its zero or the buffer's end, whatever the process writes meanwhile.
            if (cb > 9)
                RTLogBackdoorPrintf("%.*s", int(cb - sizeof(QUILESCAPE_HDR) - 1),
                                    reinterpret_cast<const char *>(pb + sizeof(QUILESCAPE_HDR)));
            return STATUS_SUCCESS;
        case QUILESC_SCREENLAYOUT:
            return setScreenLayout(pDevExt, pb, cb);
        case QUILESC_SWAPCHAININFO:
            if (!pCtx)
                return STATUS_INVALID_PARAMETER;
            return quilWddmSwapchainSet(pDevExt, pCtx, pb, cb);
        case QUILESC_MAPALLOC:
        case QUILESC_UNMAPALLOC:
        case QUILESC_SUBMITALLOCS:
            return allocMgrEscape(pDevExt, pCtx, uCode, pb, cb);
        default:
            quilWddmLog(__func__, "unsupported escape code (0x%x)", uCode);
            return STATUS_NOT_SUPPORTED;
    }
}
