// The kernel contexts of the driver's devices, the process's registry of them with the event the
// kernel signals, and the region callbacks the 3D client driver of the process takes by name:
// each call hands out one record the kernel queued for one of the process's contexts.
//
// Linux notes:
// - The process ends through g_pfnQuilDispExit (the platform's immediate exit), which tests of
//   the library replace to see the exit status instead.
#include "QuilDispD3D.h"

#include <QuilDev/DispIfEscape.h>

#include <rt/log.h>
#include <rt/mem.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

void (*g_pfnQuilDispExit)(int iStatus) = _exit;

namespace {

constexpr HRESULT kWaitTimeout = 0x102;
constexpr uint32_t kcbFirstBuffer = 4000;
constexpr uint32_t kcbGrowth = 4096;
constexpr uint32_t kcbLargeBuffer = 0xFFFFA0;
constexpr uint32_t kcbHeader = sizeof(QUILDISPIFESCAPE_NOTIFICATIONS);
/** Where a record keeps its size, the address of its context record and its payload. */
constexpr uint32_t koffRecordSize = 8;
constexpr uint32_t koffRecordContext = 16;
constexpr uint32_t koffRecordPayload = 24;

/** What the region callbacks keep between calls; one thread calls them. */
struct RegionQuery
{
    uint8_t *pbBuffer;
    uint32_t cbBuffer;
    uint8_t *pbNext;
    uint32_t cbUnread;
} g_Query;

/** What pfnGetRegions hands out. */
struct RegionsOut
{
    uint64_t hContext;
    void *pvPayload;
};

uint32_t u32At(const uint8_t *pb, uint32_t off) noexcept
{
    uint32_t u;
    memcpy(&u, pb + off, sizeof(u));
    return u;
}

/** Asks the kernel for the queued records until some came, the event stayed quiet for the time
 *  or the wait failed. */
HRESULT waitForRecords(uint8_t *pbBuffer, uint32_t cbBuffer, uint32_t cMillis) noexcept
{
    if (cbBuffer < kcbHeader)
        return E_INVALIDARG;
    for (;;)
    {
        bool fAsked = false;
        HRESULT hr = S_OK;
        if (g_UmdContexts.fPending)
        {
            uint32_t const uCode = QUILESC_GETNOTIFICATIONS;
            memcpy(pbBuffer, &uCode, sizeof(uCode));
            RTCritSectEnter(&g_UmdContexts.Lock);
            if (!RTListIsEmpty(&g_UmdContexts.List))
            {
                UmdContext *pCtx = RTListGetFirst(&g_UmdContexts.List, UmdContext, Node);
                UmdDevice *pDevice = pCtx->pDevice;
                D3DDDICB_ESCAPE Esc{pDevice->hRtDevice, 0, pbBuffer, cbBuffer, pCtx->Create.hContext};
                hr = pDevice->RtCallbacks.pfnEscapeCb(pDevice->pAdapter->hRtAdapter, &Esc);
                fAsked = true;
            }
            RTCritSectLeave(&g_UmdContexts.Lock);
            if (FAILED(hr))
            {
                RTLogBackdoorPrintf("QuilDispD3D: the notification escape failed, hr (%d)\n", hr);
                g_pfnQuilDispExit(1);
                return hr;   // only when the exit function returns
            }
            if (fAsked && (u32At(pbBuffer, 8) || u32At(pbBuffer, 16)))
                return S_OK;
            g_UmdContexts.fPending = false;
        }
        int rc = RTSemEventWait(g_UmdContexts.hEvent, cMillis);
        if (RT_SUCCESS(rc))
            g_UmdContexts.fPending = true;
        else if (rc == VERR_TIMEOUT)
            return kWaitTimeout;
        else
            return E_FAIL;
    }
}

/** The window of a swap chain of the context's device named by its record's address, or null. */
HWND windowOf(UmdContext *pCtx, uint64_t u64Record) noexcept
{
    UmdSwapchain *pSc;
    RTListForEach(&pCtx->pDevice->SwapchainList, pSc, UmdSwapchain, Node)
        if (uint64_t(uintptr_t(pSc)) == u64Record)
            return pSc->hWnd;
    return nullptr;
}

/** What a record's address field names: the context handle of a registered context record, or
 *  the window of a registered context's swap chain (the kernel's region records name the swap
 *  chain the driver reported, and the 3D client driver applies them to that window); 0 for an
 *  address the registry lacks. */
uint64_t handleOf(uint64_t u64Record) noexcept
{
    uint64_t h = 0;
    RTCritSectEnter(&g_UmdContexts.Lock);
    UmdContext *pCtx;
    RTListForEach(&g_UmdContexts.List, pCtx, UmdContext, Node)
    {
        if (uint64_t(uintptr_t(pCtx)) == u64Record)
        {
            h = uint64_t(uintptr_t(pCtx->Create.hContext));
            break;
        }
        if (HWND hWnd = windowOf(pCtx, u64Record))
        {
            h = uint64_t(uintptr_t(hWnd));
            break;
        }
    }
    RTCritSectLeave(&g_UmdContexts.Lock);
    return h;
}

/** Hands out the next unread record. */
int32_t takeRecord(RegionsOut *pOut) noexcept
{
    uint8_t *pb = g_Query.pbNext;
    uint32_t const cb = std::min(u32At(pb, koffRecordSize), g_Query.cbUnread);
    uint64_t u64Record;
    memcpy(&u64Record, pb + koffRecordContext, sizeof(u64Record));
    // A record too short for its own header ends the answer.
    g_Query.cbUnread = cb < koffRecordPayload ? 0 : g_Query.cbUnread - cb;
    g_Query.pbNext = pb + cb;
    pOut->hContext = handleOf(u64Record);
    pOut->pvPayload = pb + koffRecordPayload;
    return S_OK;
}

int32_t enableEvents() noexcept
{
    g_Query = RegionQuery{};
    return 0;
}

int32_t disableEvents() noexcept
{
    RTMemFree(g_Query.pbBuffer);
    g_Query = RegionQuery{};
    return 0;
}

int32_t getRegions(RegionsOut *pOut, uint32_t cMillis) noexcept
{
    if (g_Query.cbUnread)
        return takeRecord(pOut);
    if (!g_Query.pbBuffer)
    {
        g_Query.pbBuffer = static_cast<uint8_t *>(RTMemAlloc(kcbFirstBuffer));
        if (!g_Query.pbBuffer)
            return E_OUTOFMEMORY;
        g_Query.cbBuffer = kcbFirstBuffer;
    }
    for (;;)
    {
        HRESULT hr = waitForRecords(g_Query.pbBuffer, g_Query.cbBuffer, cMillis);
        if (hr != S_OK)
            return hr;
        uint32_t const cbReturned = std::min(u32At(g_Query.pbBuffer, 8), g_Query.cbBuffer - kcbHeader);
        if (cbReturned)
        {
            g_Query.cbUnread = cbReturned;
            g_Query.pbNext = g_Query.pbBuffer + kcbHeader;
            return takeRecord(pOut);
        }
        // Too small for the first record: room for it (and for all queued when that is modest).
        uint32_t const cbTotal = u32At(g_Query.pbBuffer, 12), cbFirst = u32At(g_Query.pbBuffer, 16);
        uint64_t cbNew = std::max<uint64_t>(uint64_t(g_Query.cbBuffer) + kcbGrowth, cbFirst);
        if (cbNew < kcbLargeBuffer)
            cbNew = std::max<uint64_t>(cbNew, std::min<uint64_t>(cbTotal, kcbLargeBuffer));
        RTMemFree(g_Query.pbBuffer);
        g_Query = RegionQuery{};
        if (cbNew > UINT32_MAX)
            return E_OUTOFMEMORY;
        g_Query.pbBuffer = static_cast<uint8_t *>(RTMemAlloc(size_t(cbNew)));
        if (!g_Query.pbBuffer)
            return E_OUTOFMEMORY;
        g_Query.cbBuffer = uint32_t(cbNew);
    }
}

/** Returns once no inquiry holds the registry. */
int32_t waitForInquiries() noexcept
{
    RTCritSectEnter(&g_UmdContexts.Lock);
    RTCritSectLeave(&g_UmdContexts.Lock);
    return 0;
}

} // namespace

HRESULT quilDispContextCreate(UmdDevice *pDevice) noexcept
{
    UmdContext &ctx = pDevice->DefaultContext;
    bool const f3D = quilDispIs3D(pDevice->pAdapter);
    ctx.pDevice = pDevice;
    ctx.Create = D3DDDICB_CREATECONTEXT{};
    ctx.Create.NodeOrdinal = f3D ? 0 : 1;
    ctx.Create.EngineAffinity = f3D ? 1 : 0;
    ctx.Info.u32IfVersion = pDevice->uIfVersion;
    ctx.Info.enmType = f3D ? QUILWDDM_CONTEXT_3D : QUILWDDM_CONTEXT_PLAIN;
    ctx.Info.hUmEvent = uint64_t(uintptr_t(g_UmdContexts.hEvent));
    ctx.Info.u64UmInfo = uint64_t(uintptr_t(&ctx));
    ctx.Create.pPrivateDriverData = &ctx.Info;
    ctx.Create.PrivateDriverDataSize = sizeof(ctx.Info);
    HRESULT hr = pDevice->RtCallbacks.pfnCreateContextCb(pDevice->hRtDevice, &ctx.Create);
    if (FAILED(hr))
    {
        RTLogBackdoorPrintf("QuilDispD3D: pfnCreateContextCb failed, hr (%d)\n", hr);
        g_pfnQuilDispExit(1);
        return hr;   // only when the exit function returns
    }
    ctx.Create.pPrivateDriverData = nullptr;
    ctx.Create.PrivateDriverDataSize = 0;
    RTCritSectEnter(&g_UmdContexts.Lock);
    RTListAppend(&g_UmdContexts.List, &ctx.Node);
    RTCritSectLeave(&g_UmdContexts.Lock);
    pDevice->pvCmdBuffer = ctx.Create.pCommandBuffer;
    pDevice->cbCmdBuffer = ctx.Create.CommandBufferSize;
    return S_OK;
}

HRESULT quilDispContextDestroy(UmdDevice *pDevice) noexcept
{
    UmdContext &ctx = pDevice->DefaultContext;
    if (!ctx.Create.hContext)
        return S_OK;
    RTCritSectEnter(&g_UmdContexts.Lock);
    D3DDDICB_DESTROYCONTEXT Destroy{ctx.Create.hContext};
    HRESULT hr = pDevice->RtCallbacks.pfnDestroyContextCb(pDevice->hRtDevice, &Destroy);
    if (SUCCEEDED(hr))
    {
        RTListNodeRemove(&ctx.Node);
        ctx.Create.hContext = nullptr;
    }
    RTCritSectLeave(&g_UmdContexts.Lock);
    return hr;
}

/** The region and notification callbacks of the 3D client driver of this process; only
 *  version 11 is known. */
QUIL_DISP_EXPORT HRESULT QuilDispMpGetCallbacks(uint32_t u32Version, void *pCallbacks)
{
    if (u32Version != 11)
        return E_INVALIDARG;
    struct Table
    {
        int32_t (*pfnEnableEvents)();
        int32_t (*pfnDisableEvents)();
        int32_t (*pfnGetRegions)(RegionsOut *, uint32_t);
        int32_t (*pfnWaitForInquiries)();
    } const t{enableEvents, disableEvents, getRegions, waitForInquiries};
    memcpy(pCallbacks, &t, sizeof(t));
    return S_OK;
}
