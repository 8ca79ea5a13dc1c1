// Display configuration messages on the channel: configuration queries, where the host area
// goes, the host context information, views, screens and the pointer shape.
#include <quilvideo/QuilVideoDisplay.h>

#include "QuilVideoInternal.h"

#include <QuilDev/HGSMI.h>

#include <rt/types.h>

#include <cstring>

// Works out where the shared areas lie in video memory and exchanges display configuration with
// the host. The base area takes the last QUIL_VIDEO_BASE_AREA_SIZE bytes, and the host area goes
// right below the base mapping once a query has given its size. The resulting offsets are what
// QuilHGSMISendHostCtxInfo reports. Messages go through quilVideoSendMessage, except the view
// information, whose buffer is filled by a callback that can fail. No state is kept here between
// calls.
void QuilHGSMIGetBaseMappingInfo(uint32_t cbVRAM, uint32_t *poffVRAMBaseMapping, uint32_t *pcbMapping,
                                 uint32_t *poffGuestHeap, uint32_t *pcbGuestHeap, uint32_t *poffHostFlags) noexcept
{
    // Null outputs are allowed and skipped. A pointer that is neither null nor valid ends the call
    // before any output is written.
    uint32_t *const apOut[] = {poffVRAMBaseMapping, pcbMapping, poffGuestHeap, pcbGuestHeap, poffHostFlags};
    for (uint32_t *p : apOut)
        if (p && !RT_VALID_PTR(p))
            return;
    // Same order as apOut. The guest heap begins at offset 0 of the mapping and ends where the
    // host flags begin, so one constant is both the heap's size and the flags' offset. cbVRAM must
    // be at least the base area's size or the subtraction wraps.
    uint32_t const auValues[] = {cbVRAM - QUIL_VIDEO_BASE_AREA_SIZE, QUIL_VIDEO_BASE_AREA_SIZE, 0,
                                 QUIL_VIDEO_HOST_FLAGS_OFFSET, QUIL_VIDEO_HOST_FLAGS_OFFSET};
    for (size_t i = 0; i < 5; i++)
        if (apOut[i])
            *apOut[i] = auValues[i];
}

int QuilQueryConfHGSMI(HGSMIGuestContext *pCtx, uint32_t u32Index, uint32_t *pulValue) noexcept
{
    // *pulValue is written only after a successful submission, so callers set their fallback
    // beforehand. A host that leaves the value alone yields the preset 0.
    return quilVideoSendMessage<QLVACONF32>(
        pCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_QUERY_CONF32, sizeof(QLVACONF32),
        [u32Index](QLVACONF32 *p) {
            p->u32Index = u32Index;
            p->u32Value = 0;
        },
        [pulValue](QLVACONF32 *p) { *pulValue = p->u32Value; });
}

void QuilHGSMIGetHostAreaMapping(HGSMIGuestContext *pCtx, uint32_t cbVRAM, uint32_t offVRAMBaseMapping,
                                 uint32_t *poffVRAMHostArea, uint32_t *pcbHostArea) noexcept
{
    if (!RT_VALID_PTR(poffVRAMHostArea) || !RT_VALID_PTR(pcbHostArea))
        return;
    uint32_t cbWanted = 0;
    QuilQueryConfHGSMI(pCtx, QLVA_QCI32_HOST_AREA_SIZE, &cbWanted);   // a failed query leaves 0
    if (!cbWanted)
    {
        *pcbHostArea = 0;
        *poffVRAMHostArea = offVRAMBaseMapping;
        return;
    }
    // The host area may take at most a quarter of video memory, less the base area when the
    // quarter is large enough to hold it. With 16 MiB the limit is 4 MiB minus the base area.
    uint32_t cbLimit = cbVRAM / 4;
    if (cbLimit >= QUIL_VIDEO_BASE_AREA_SIZE)
        cbLimit -= QUIL_VIDEO_BASE_AREA_SIZE;
    // Takes the smaller of wish and limit and rounds it up to whole 4096-byte pages: a wish of
    // 5000 below the limit becomes 9095 with the addend and 8192 after masking.
    uint32_t const cb = ((cbWanted < cbLimit ? cbWanted : cbLimit) + 4095) & ~uint32_t(4095);
    *pcbHostArea = cb;
    *poffVRAMHostArea = offVRAMBaseMapping - cb;
}

uint32_t QuilHGSMIGetMonitorCount(HGSMIGuestContext *pCtx) noexcept
{
    uint32_t cMonitors = 0;
    QuilQueryConfHGSMI(pCtx, QLVA_QCI32_MONITOR_COUNT, &cMonitors);
    // A failed query leaves 0, which like a count above 64 is taken as one monitor, so callers can
    // rely on 1 to 64.
    return cMonitors >= 1 && cMonitors <= 64 ? cMonitors : 1;
}

int QuilHGSMISendHostCtxInfo(HGSMIGuestContext *pCtx, HGSMIOFFSET offVRAMFlagsLocation, uint32_t fCaps,
                             uint32_t offVRAMHostArea, uint32_t cbHostArea) noexcept
{
    auto const noRead = [](auto *) {};
    int rc = quilVideoSendMessage<HGSMIBufferLocation>(
        pCtx, HGSMI_CHANNEL_CONTROL, HGSMI_CC_HOST_FLAGS_LOCATION, sizeof(HGSMIBufferLocation),
        [offVRAMFlagsLocation](HGSMIBufferLocation *p) {
            p->offLocation = offVRAMFlagsLocation;
            p->cbLocation = sizeof(HGSMIHostFlags);
        },
        noRead);
    // The three messages go out in order and the first failure ends the sequence, so the host area
    // is not announced when an earlier step failed.
    if (RT_FAILURE(rc))
        return rc;
    // With no capabilities to report the message is left out, and a host that does not know it
    // cannot fail the call.
    if (fCaps)
    {
        // The status is what the host wrote back: a host that leaves the preset value fails.
        int rcHost = VERR_NOT_IMPLEMENTED;
        rc = quilVideoSendMessage<QLVACAPS>(
            pCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_REPORT_CAPS, sizeof(QLVACAPS),
            [fCaps](QLVACAPS *p) {
                p->rc = VERR_NOT_IMPLEMENTED;
                p->fCaps = fCaps;
            },
            [&rcHost](QLVACAPS *p) { rcHost = p->rc; });
        if (RT_SUCCESS(rc))
            rc = rcHost;
        if (RT_FAILURE(rc))
            return rc;
    }
    return quilVideoSendMessage<QLVAINFOHEAP>(
        pCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_HOST_AREA, sizeof(QLVAINFOHEAP),
        [=](QLVAINFOHEAP *p) {
            p->u32HeapOffset = offVRAMHostArea;
            p->u32HeapSize = cbHostArea;
        },
        noRead);
}

int QuilHGSMISendViewInfo(HGSMIGuestContext *pCtx, uint32_t cViews, PFNHGSMIFILLVIEWINFO pfnFill, void *pvData) noexcept
{
    // Guards the 32-bit multiplication below: a wrapped product would allocate a small buffer that
    // pfnFill then overruns with cViews entries.
    if (cViews > UINT32_MAX / sizeof(QLVAINFOVIEW))
        return VERR_NO_MEMORY;
    auto *paViews = static_cast<QLVAINFOVIEW *>(
        QuilHGSMIBufferAlloc(pCtx, cViews * uint32_t(sizeof(QLVAINFOVIEW)), HGSMI_CHANNEL_QLVA, QLVA_CMD_VIEW_INFO));
    if (!paViews)
        return VERR_NO_MEMORY;
    // The callback writes straight into the message buffer. If it fails nothing is submitted, but
    // the buffer is freed on both paths. Its own success status is returned unless the submission
    // fails.
    int rc = pfnFill(pvData, paViews, cViews);
    if (RT_SUCCESS(rc))
    {
        int rcSubmit = QuilHGSMIBufferSubmit(pCtx, paViews);
        if (RT_FAILURE(rcSubmit))
            rc = rcSubmit;
    }
    QuilHGSMIBufferFree(pCtx, paViews);
    return rc;
}

void QuilHGSMIProcessDisplayInfo(HGSMIGuestContext *pCtx, uint32_t cDisplay, int32_t cOriginX, int32_t cOriginY,
                                 uint32_t offStart, uint32_t cbPitch, uint32_t cWidth, uint32_t cHeight,
                                 uint16_t cBPP, uint16_t fFlags) noexcept
{
    // The status is dropped, so the caller is not told when no buffer was available or the
    // submission failed.
    quilVideoSendMessage<QLVAINFOSCREEN>(
        pCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_SCREEN_INFO, sizeof(QLVAINFOSCREEN),
        [=](QLVAINFOSCREEN *p) {
            p->u32ViewIndex = cDisplay;
            p->i32OriginX = cOriginX;
            p->i32OriginY = cOriginY;
            p->u32StartOffset = offStart;
            p->u32LineSize = cbPitch;
            p->u32Width = cWidth;
            p->u32Height = cHeight;
            p->u16BitsPerPixel = cBPP;
            p->u16Flags = fFlags;
        },
        [](QLVAINFOSCREEN *) {});
}

bool QuilHGSMIUpdatePointerShape(HGSMIGuestContext *pCtx, uint32_t fFlags, uint32_t cHotX, uint32_t cHotY,
                                 uint32_t cWidth, uint32_t cHeight, const uint8_t *pPixels, uint32_t cbLength) noexcept
{
    uint64_t cbPixels = 0;
    if (fFlags & QLVA_MOUSE_POINTER_SHAPE)
    {
        cbPixels = QLVAPointerShapeSize(cWidth, cHeight);
        // The caller must supply at least the full shape; bytes beyond cbPixels are ignored, since
        // only that many are copied.
        if (cbLength < cbPixels)
            return false;
        // Sending a new shape also shows the pointer, whether or not the caller asked for it.
        fFlags |= QLVA_MOUSE_POINTER_VISIBLE;
    }
    // cbPixels is held in 64 bits so that this test can run before the total is narrowed to the
    // 32-bit message size.
    if (cbPixels > UINT32_MAX - sizeof(QLVAMOUSEPOINTERSHAPE))
        return false;
    int32_t rcHost = VERR_GENERAL_FAILURE;
    int rc = quilVideoSendMessage<QLVAMOUSEPOINTERSHAPE>(
        pCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_POINTER_SHAPE, uint32_t(sizeof(QLVAMOUSEPOINTERSHAPE) + cbPixels),
        [&](QLVAMOUSEPOINTERSHAPE *p) {
            // Preset to success, unlike the enable and capability messages: a host that leaves the
            // field alone counts as having accepted the pointer.
            p->i32Result = VINF_SUCCESS;
            p->fu32Flags = fFlags;
            p->u32HotX = cHotX;
            p->u32HotY = cHotY;
            p->u32Width = cWidth;
            p->u32Height = cHeight;
            // Without the shape flag pPixels is never read and the message carries no pixel bytes,
            // which is enough to show or hide the pointer.
            if (fFlags & QLVA_MOUSE_POINTER_SHAPE)
                memcpy(p->au8Data, pPixels, size_t(cbPixels));
        },
        [&rcHost](QLVAMOUSEPOINTERSHAPE *p) { rcHost = p->i32Result; });
    return RT_SUCCESS(rc) && rcHost >= 0;
}
