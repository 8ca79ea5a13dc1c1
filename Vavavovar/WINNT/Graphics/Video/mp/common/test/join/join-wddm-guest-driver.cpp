// The display-driver-model join's guest image: the integration device and the guest driver
// image (the miniport's host queries go through it), the miniport image loaded by the simulated
// kernel and started by the display kernel's harness, the harness behind the platform graphics
// library's thunks, and the display kernel's sequences for an invalidation, a mode change with
// its first frame, and a pointer shape.
#include "join-visible-region.h"
#include "join-wddm-guest.h"

#include <dxgk/harness.h>
#include <dxgk/thunk-backend.h>
#include <guestdev/display-thunk.h>
#include <guestdev/integration-device.h>

#include <QuilDev/Requests.h>

#include <nt/sim.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
int EnumDisplayDevicesW(const char16_t *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEW *pDevice, uint32_t fFlags);
void *CreateDCW(const char16_t *pszDriver, const char16_t *pszDevice, const char16_t *pszOutput, const void *pInitData);
int DeleteDC(void *hDc);
QUILNTSTATUS D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData);
QUILNTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData);
QUILNTSTATUS D3DKMTInvalidateActiveVidPn(const D3DKMT_INVALIDATEACTIVEVIDPN *pData);
QUILNTSTATUS D3DKMTEscape(const D3DKMT_ESCAPE *pData);
}

namespace {

constexpr char16_t kwszHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";

struct JoinWddmState
{
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    PDRIVER_OBJECT pGuestDriver = nullptr;
    PDEVICE_OBJECT pGuestPdo = nullptr;
    PDRIVER_OBJECT pMiniport = nullptr;
    std::unique_ptr<dxgksim::Harness> pHarness;
    std::unique_ptr<dxgksim::ThunkBackend> pBackend;
    void *hDc = nullptr;
    uint32_t hAdapter = 0;
    HANDLE hDevice = nullptr, hContext = nullptr;
    std::vector<std::unique_ptr<dxgksim::HarnessAllocation>> allocs;
};
JoinWddmState *g_pJoinWddm = nullptr;

void joinWddmStop();

int32_t joinWddmStart(const char *pszGuestImage, const char *pszMiniportImage)
{
    g_pJoinWddm = new JoinWddmState;
    JoinWddmState &s = *g_pJoinWddm;
    s.pDev = std::make_unique<guestdev::IntegrationDevice>();
    s.pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 0, 0);
    NTSTATUS rc;
    s.pGuestDriver = ntsim::LoadDriver(pszGuestImage, u"\\Driver\\QuilGuest", &rc);
    if (rc != STATUS_SUCCESS)
        return rc;
    ntsim::RegisterHardwareId(kwszHardwareId, s.pGuestDriver);
    s.pGuestPdo = ntsim::PnpCreateDevice(kwszHardwareId, &rc);
    if (rc != STATUS_SUCCESS)
        return rc;
    rc = ntsim::PnpStart(s.pGuestPdo, s.pDev->Resources(), s.pDev->Resources());
    if (rc != STATUS_SUCCESS)
        return rc;

    s.pMiniport = ntsim::LoadDriver(pszMiniportImage, u"\\Driver\\QuilVideoWddm", &rc);
    if (rc != STATUS_SUCCESS)
        return rc;
    const DRIVER_INITIALIZATION_DATA *pDdi = dxgksim::RegisteredDriver(s.pMiniport);
    if (!pDdi)
        return STATUS_UNSUCCESSFUL;
    s.pHarness = std::make_unique<dxgksim::Harness>(*pDdi);
    rc = s.pHarness->AddAndStart();
    if (rc != STATUS_SUCCESS)
        return rc;
    rc = s.pHarness->CreateDevice(&s.hDevice);
    if (rc == STATUS_SUCCESS)
        rc = s.pHarness->CreateContext(s.hDevice, 0, 1, nullptr, 0, &s.hContext);
    if (rc != STATUS_SUCCESS)
        return rc;

    // The tray's view of the display: the primary adapter, opened through the thunks.
    s.pBackend = std::make_unique<dxgksim::ThunkBackend>(*s.pHarness);
    guestdev::DisplaySetPrimary(true);
    guestdev::DisplaySetBackend(s.pBackend->Record());
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    if (!EnumDisplayDevicesW(nullptr, 0, &dd, 0) || !(dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
        return STATUS_UNSUCCESSFUL;
    s.hDc = CreateDCW(nullptr, dd.DeviceName, nullptr, nullptr);
    D3DKMT_OPENADAPTERFROMHDC open{};
    open.hDc = s.hDc;
    rc = D3DKMTOpenAdapterFromHdc(&open);
    s.hAdapter = open.hAdapter;
    return rc;
}

int32_t joinWddmInvalidate(uint32_t iSource, uint32_t cx, uint32_t cy, uint32_t cBits)
{
    struct
    {
        uint32_t cDisplays;
        uint32_t au32[4];
    } const req{1, {iSource, cx, cy, cBits}};
    D3DKMT_INVALIDATEACTIVEVIDPN inv{g_pJoinWddm->hAdapter, &req, sizeof(req)};
    return D3DKMTInvalidateActiveVidPn(&inv);
}

dxgksim::HarnessAllocation *joinWddmAllocate(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA &a, NTSTATUS *prc)
{
    JoinWddmState &s = *g_pJoinWddm;
    auto p = std::make_unique<dxgksim::HarnessAllocation>();
    *prc = s.pHarness->CreateStandardAllocation(&a, p.get());
    if (*prc == STATUS_SUCCESS && !p->SegmentId)
        *prc = STATUS_NO_MEMORY;   // no room left in the segment
    s.allocs.push_back(std::move(p));
    return s.allocs.back().get();
}

int32_t joinWddmSetMode(uint32_t cx, uint32_t cy)
{
    JoinWddmState &s = *g_pJoinWddm;
    constexpr uint32_t kA8R8G8B8 = 21;
    NTSTATUS rc;
    D3DKMDT_SHAREDPRIMARYSURFACEDATA prim{cx, cy, kA8R8G8B8, 60, 1, 0};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    a.pCreateSharedPrimarySurfaceData = &prim;
    dxgksim::HarnessAllocation *pPrimary = joinWddmAllocate(a, &rc);
    if (rc != STATUS_SUCCESS)
        return rc;
    D3DKMDT_SHADOWSURFACEDATA shadow{cx, cy, kA8R8G8B8, 0};
    a = DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
    a.pCreateShadowSurfaceData = &shadow;
    dxgksim::HarnessAllocation *pShadow = joinWddmAllocate(a, &rc);
    if (rc != STATUS_SUCCESS)
        return rc;

    rc = s.pHarness->SetSourceMode(0, cx, cy, kA8R8G8B8, pPrimary);
    if (rc == STATUS_SUCCESS)
        rc = s.pHarness->SetSourceAddress(0, pPrimary);
    if (rc == STATUS_SUCCESS)
        rc = s.pHarness->SetSourceVisibility(0, true);
    if (rc != STATUS_SUCCESS)
        return rc;

    // The desktop's first frame: the shadow presented to the primary.
    DXGKARG_PRESENT blt{};
    blt.Flags = DXGK_PRESENT_FLAG_BLT;
    blt.SrcRect = blt.DstRect = D3DKMT_RECT{0, 0, int32_t(cx), int32_t(cy)};
    blt.SubRectCnt = 1;
    blt.pDstSubRects = &blt.DstRect;
    std::vector<dxgksim::HarnessCommand> passes;
    rc = s.pHarness->Present(s.hContext, blt, pShadow, pPrimary, &passes);
    for (size_t i = 0; i < passes.size() && rc == STATUS_SUCCESS; i++)
        rc = s.pHarness->PatchAndSubmit(s.hContext, &passes[i]);
    return rc;
}

int32_t joinWddmPointerShape(uint32_t cx, uint32_t cy, uint32_t xHot, uint32_t yHot, const uint32_t *pu32Pixels)
{
    DXGKARG_SETPOINTERSHAPE shape{};
    shape.Flags = DXGK_POINTERFLAG_COLOR;
    shape.Width = cx;
    shape.Height = cy;
    shape.Pitch = cx * 4;
    shape.pPixels = pu32Pixels;
    shape.XHot = xHot;
    shape.YHot = yHot;
    NTSTATUS rc = g_pJoinWddm->pHarness->SetPointerShape(shape);
    if (rc == STATUS_SUCCESS)
        rc = g_pJoinWddm->pHarness->SetPointerPosition(0, 0, 0, true);
    return rc;
}

int32_t joinWddmEscape(void *pvRecord, uint32_t cbRecord, uint32_t fFlags)
{
    D3DKMT_ESCAPE escape{};
    escape.hAdapter = g_pJoinWddm->hAdapter;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags = fFlags;
    escape.pPrivateDriverData = pvRecord;
    escape.PrivateDriverDataSize = cbRecord;
    return D3DKMTEscape(&escape);
}

uint32_t joinWddmTakeVisibleRegion(int32_t *pai32, uint32_t cMax)
{
    auto const regions = videojoin::TakeVisibleRegions(*g_pJoinWddm->pDev);
    if (regions.empty())
        return ~0u;
    std::vector<int32_t> const &last = regions.back();
    memcpy(pai32, last.data(), std::min<size_t>(last.size(), size_t(cMax) * 4) * sizeof(int32_t));
    return uint32_t(last.size() / 4);
}

void joinWddmStop()
{
    if (!g_pJoinWddm)
        return;
    JoinWddmState &s = *g_pJoinWddm;
    if (s.hAdapter)
    {
        D3DKMT_CLOSEADAPTER close{s.hAdapter};
        D3DKMTCloseAdapter(&close);
    }
    if (s.hDc)
        DeleteDC(s.hDc);
    guestdev::DisplaySetBackend(nullptr);
    guestdev::DisplaySetPrimary(false);
    s.pBackend.reset();
    if (s.pHarness)
    {
        std::vector<dxgksim::HarnessAllocation *> v;
        for (auto &p : s.allocs)
            if (p->hAllocation)
                v.push_back(p.get());
        if (!v.empty())
            s.pHarness->DestroyAllocations(v);
        if (s.hContext)
            s.pHarness->DestroyContext(s.hContext);
        if (s.hDevice)
            s.pHarness->DestroyDevice(s.hDevice);
        s.pHarness->StopAndRemove();
        s.pHarness.reset();
    }
    if (s.pMiniport)
        ntsim::UnloadDriver(s.pMiniport);
    if (s.pGuestPdo)
        ntsim::PnpRemove(s.pGuestPdo, false);
    if (s.pGuestDriver)
        ntsim::UnloadDriver(s.pGuestDriver);
    s.pDev.reset();
    delete g_pJoinWddm;
    g_pJoinWddm = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QuilVideoJoinWddmGuest QuilVideoJoinWddmGuestTable = {
    joinWddmStart, joinWddmInvalidate, joinWddmSetMode, joinWddmPointerShape, joinWddmStop, joinWddmEscape,
    joinWddmTakeVisibleRegion};
