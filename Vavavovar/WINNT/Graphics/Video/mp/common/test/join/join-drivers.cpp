// The real guest video drivers in the join: the display-driver-model miniport through the kernel
// stand-in's harness, and the older-model miniport with its display driver through the video port
// and display engine stand-ins, each with the guest library image on the integration device.
#include "join-drivers.h"

#include "QuilDisp.h"
#include "guest-test-image.h"
#include "join-visible-region.h"

#include <QuilDev/R3Requests.h>

#include <dispeng/sim.h>
#include <dxgk/harness.h>
#include <guestdev/graphics-device.h>
#include <guestdev/guest-port.h>
#include <guestdev/integration-device.h>
#include <videoport/sim.h>

#include <nt/sim.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace videojoin {

namespace {

/** The kernel on real time (the miniports' polls and waits), the integration device with the
 *  guest library image started on it, and the graphics device over the caller's video memory. */
struct JoinKernel
{
    // The simulated kernel comes first because the guest library driver is loaded into it, and the
    // integration device exists before that driver starts on it. The video memory stays the
    // caller's and must outlive this object.
    JoinKernel(uint8_t *pbVRAM, uint32_t cbVRAM)
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        pIntegration = std::make_unique<guestdev::IntegrationDevice>();
        pIntegration->SetMouse(0x2, 0, 0);   // the host wants absolute positions: pointer requests work
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *pIntegration, &pGuestDriver, &pGuestPdo);
        guestdev::GraphicsConfig gcfg;
        gcfg.pbVRAM = pbVRAM;
        gcfg.cbVRAM = cbVRAM;
        gcfg.cbHostAreaWanted = 0x10000;
        pDevice = std::make_unique<guestdev::GraphicsDevice>(gcfg);
    }

    /** Takes down what is left, newest first, and stops the kernel; its checks. */
    std::vector<std::string> Stop()
    {
        // Stop is reached twice when a caller stops the drivers and then destroys them. The second
        // call must neither tear down again nor report anything.
        if (fStopped)
            return {};
        fStopped = true;
        // The guest driver goes before the integration device it runs on, and the kernel goes
        // after both. Failures are collected last so that those found while stopping are included.
        GuestTestImageStop(pGuestDriver, pGuestPdo);
        pDevice.reset();
        pIntegration.reset();
        ntsim::Stop();
        return ntsim::TakeFailures();
    }

    std::unique_ptr<guestdev::IntegrationDevice> pIntegration;
    PDRIVER_OBJECT pGuestDriver = nullptr;
    PDEVICE_OBJECT pGuestPdo = nullptr;
    std::unique_ptr<guestdev::GraphicsDevice> pDevice;
    bool fStopped = false;
};

// The result is false in every case, so a step can leave with "return fail(...)". A null pErr just
// drops the text.
bool fail(std::string *pErr, const std::string &s)
{
    if (pErr)
        *pErr = s;
    return false;
}

// The code is printed in hexadecimal with its prefix, so 87 after "find adapter" reads "find
// adapter: 0x57". Longer texts are cut to fit the buffer.
std::string status(const char *pszWhat, long rc)
{
    char sz[96];
    snprintf(sz, sizeof(sz), "%s: %#lx", pszWhat, rc);
    return sz;
}

} // namespace

/*
 * The display-driver-model miniport.
 */

struct WddmJoinDriver::Impl
{
    Impl(uint8_t *pbVRAM, uint32_t cbVRAM) : kernel(pbVRAM, cbVRAM) {}

    // Each allocation is held by its own pointer, so the address handed out stays valid when the
    // list grows. On failure nothing is kept and *ppOut is left as it was.
    bool create(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA &a, dxgksim::HarnessAllocation **ppOut, std::string *pErr)
    {
        auto p = std::make_unique<dxgksim::HarnessAllocation>();
        NTSTATUS const rc = pHarness->CreateStandardAllocation(&a, p.get());
        if (rc != STATUS_SUCCESS)
            return fail(pErr, status("standard allocation", rc));
        *ppOut = p.get();
        aAllocs.push_back(std::move(p));
        return true;
    }

    // One present may be split into several passes, each patched and submitted in turn. The count
    // grows only when all of them went in, because PresentFrame later waits for that many
    // notifications.
    bool presentAndSubmit(const DXGKARG_PRESENT &args, dxgksim::HarnessAllocation *pSrc,
                          dxgksim::HarnessAllocation *pDst, std::string *pErr)
    {
        std::vector<dxgksim::HarnessCommand> passes;
        NTSTATUS rc = pHarness->Present(hContext, args, pSrc, pDst, &passes);
        if (rc != STATUS_SUCCESS)
            return fail(pErr, status("present", rc));
        for (dxgksim::HarnessCommand &pass : passes)
            if ((rc = pHarness->PatchAndSubmit(hContext, &pass)) != STATUS_SUCCESS)
                return fail(pErr, status("patch and submit", rc));
        cSubmitted += passes.size();
        return true;
    }

    // Declared first and so destroyed last, after the harness and the allocations that depend on
    // it.
    JoinKernel kernel;
    PDRIVER_OBJECT pDriver = nullptr;
    std::unique_ptr<dxgksim::Harness> pHarness;
    bool fStarted = false;
    HANDLE hDevice = nullptr;
    HANDLE hContext = nullptr;
    std::vector<std::unique_ptr<dxgksim::HarnessAllocation>> aAllocs;
    // Runs on over all presents of this driver and is not reset for each frame, to match the total
    // that is waited for.
    size_t cSubmitted = 0;
};

WddmJoinDriver::WddmJoinDriver(uint8_t *pbVRAM, uint32_t cbVRAM) : m_pImpl(std::make_unique<Impl>(pbVRAM, cbVRAM)) {}

// Problems found here are dropped; a test that wants them calls Stop itself beforehand.
WddmJoinDriver::~WddmJoinDriver()
{
    Stop();
}

// Borrowed from the kernel part, and null once Stop has run.
guestdev::GraphicsDevice *WddmJoinDriver::Device() const
{
    return m_pImpl->kernel.pDevice.get();
}

// A failed step returns at once and leaves the earlier ones standing; Stop looks at what exists
// and takes down just that.
bool WddmJoinDriver::Start(std::string *pErr)
{
    Impl &s = *m_pImpl;
    NTSTATUS rc;
    s.pDriver = ntsim::LoadDriver(QUIL_WDDM_IMAGE, u"\\Driver\\QuilVideoWddm", &rc);
    if (!s.pDriver)
        return fail(pErr, status("load", rc));
    const DRIVER_INITIALIZATION_DATA *pDdi = dxgksim::RegisteredDriver(s.pDriver);
    if (!pDdi)
        return fail(pErr, "the image registered nothing");
    s.pHarness = std::make_unique<dxgksim::Harness>(*pDdi);
    if ((rc = s.pHarness->AddAndStart()) != STATUS_SUCCESS)
        return fail(pErr, status("start", rc));
    s.fStarted = true;
    if ((rc = s.pHarness->CreateDevice(&s.hDevice)) != STATUS_SUCCESS)
        return fail(pErr, status("device", rc));
    if ((rc = s.pHarness->CreateContext(s.hDevice, 0, 1, nullptr, 0, &s.hContext)) != STATUS_SUCCESS)
        return fail(pErr, status("context", rc));
    return true;
}

// The shadow gets a pattern and is presented whole to the primary, then two fills change the
// shadow and only their rectangles are presented again. Every change is made in *pWant too, which
// ends as the picture the primary should hold. The fill rectangles need cx of at least 100 and cy
// of at least 68, and pWant must not be null.
bool WddmJoinDriver::PresentFrame(uint32_t cx, uint32_t cy, Picture *pWant, std::string *pErr)
{
    Impl &s = *m_pImpl;
    constexpr UINT kFormatA8R8G8B8 = 21;
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primary{cx, cy, kFormatA8R8G8B8, 60, 1, 0};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    a.pCreateSharedPrimarySurfaceData = &primary;
    dxgksim::HarnessAllocation *pPrimary = nullptr, *pShadow = nullptr;
    if (!s.create(a, &pPrimary, pErr))
        return false;
    D3DKMDT_SHADOWSURFACEDATA shadow{cx, cy, kFormatA8R8G8B8, 0};
    // Cleared before reuse so that the primary's data pointer does not stay in the shadow's
    // request.
    a = DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
    a.pCreateShadowSurfaceData = &shadow;
    if (!s.create(a, &pShadow, pErr))
        return false;
    guestdev::GraphicsDevice &dev = *s.kernel.pDevice;
    // The pattern is written straight into video memory below, so the shadow must lie in segment 1
    // and end inside it. At 1024 x 768 it takes 3,145,728 bytes; the sum is made in 64 bits so
    // that it cannot wrap.
    if (pShadow->SegmentId != 1 || pShadow->offSegment + uint64_t(cx) * cy * 4 > dev.VRAMSize())
        return fail(pErr, "the shadow did not fit the video memory segment");
    NTSTATUS rc;
    if ((rc = s.pHarness->SetSourceAddress(0, pPrimary)) != STATUS_SUCCESS)
        return fail(pErr, status("source address", rc));
    if ((rc = s.pHarness->SetSourceVisibility(0, true)) != STATUS_SUCCESS)
        return fail(pErr, status("source visibility", rc));

    // A pattern in the shadow, presented with dirty rectangles covering all of it.
    pWant->cx = cx, pWant->cy = cy;
    pWant->au32.assign(size_t(cx) * cy, 0);
    // The processor writes the shadow directly, with rows packed at cx * 4 bytes. Position goes
    // into each value, so a shifted or swapped row shows up: pixel (500, 300) is 0xDAC ^ 0x25800 ^
    // 0x400000 = 0x4255AC.
    auto *pu32 = reinterpret_cast<uint32_t *>(dev.VRAM() + pShadow->offSegment);
    for (uint32_t y = 0; y < cy; y++)
        for (uint32_t x = 0; x < cx; x++)
            pu32[size_t(y) * cx + x] = pWant->au32[size_t(y) * cx + x] = (x * 7) ^ (y << 9) ^ 0x00400000;
    std::vector<D3DKMT_RECT> aRects;
    // Strips of 64 rows, 12 of them for a height of 768. The minimum cuts the last one when the
    // height is no multiple of 64: at 600 it covers rows 576 to 599.
    for (uint32_t y = 0; y < cy; y += 64)
        aRects.push_back(D3DKMT_RECT{0, LONG(y), LONG(cx), LONG(std::min(cy, y + 64))});
    DXGKARG_PRESENT blt{};
    blt.Flags = DXGK_PRESENT_FLAG_BLT;
    blt.SrcRect = blt.DstRect = D3DKMT_RECT{0, 0, LONG(cx), LONG(cy)};
    blt.SubRectCnt = UINT(aRects.size());
    blt.pDstSubRects = aRects.data();
    if (!s.presentAndSubmit(blt, pShadow, pPrimary, pErr))
        return false;

    // Two colour fills of the shadow, then their present.
    std::vector<D3DKMT_RECT> const aFill = {{0, 0, 100, 10}, {LONG(cx) - 100, LONG(cy) - 68, LONG(cx), LONG(cy)}};
    // A fill has no source, and its destination is the shadow, so the primary does not change
    // until the next blit. At 1024 x 768 the second rectangle covers x 924 to 1023 and y 700 to
    // 767.
    DXGKARG_PRESENT fill{};
    fill.Flags = DXGK_PRESENT_FLAG_COLORFILL;
    fill.Color = 0xFF336699;
    fill.SubRectCnt = UINT(aFill.size());
    fill.pDstSubRects = aFill.data();
    if (!s.presentAndSubmit(fill, nullptr, pShadow, pErr))
        return false;
    for (const D3DKMT_RECT &r : aFill)
        for (LONG y = r.top; y < r.bottom; y++)
            for (LONG x = r.left; x < r.right; x++)
                pWant->au32[size_t(y) * cx + size_t(x)] = 0xFF336699;
    // The rest of blt is reused. Only the filled parts are copied this time, so the remaining
    // pixels of the primary must already be right from the first present.
    blt.SubRectCnt = UINT(aFill.size());
    blt.pDstSubRects = aFill.data();
    if (!s.presentAndSubmit(blt, pShadow, pPrimary, pErr))
        return false;
    // Waits for the passes of all three presents together; until then the copies may still be
    // under way.
    if (!s.pHarness->Kernel().WaitForNotifications(s.cSubmitted))
        return fail(pErr, "the fences did not come");
    // With the fences in, what is left in the rings is worked off before the caller compares
    // pictures.
    dev.DrainRings();
    return true;
}

// Takes things down in the reverse order of Start and goes on after a failure, so one call reports
// every problem. Handles and pointers are cleared on the way, which makes a second call find
// nothing to do.
std::vector<std::string> WddmJoinDriver::Stop()
{
    Impl &s = *m_pImpl;
    std::vector<std::string> aProblems;
    if (s.pHarness)
    {
        std::vector<dxgksim::HarnessAllocation *> v;
        for (auto &p : s.aAllocs)
            v.push_back(p.get());
        if (!v.empty() && s.pHarness->DestroyAllocations(v) != STATUS_SUCCESS)
            aProblems.push_back("destroying the allocations failed");
        // Must follow the destroy call, since v holds plain pointers to these objects.
        s.aAllocs.clear();
        if (s.hContext && s.pHarness->DestroyContext(s.hContext) != STATUS_SUCCESS)
            aProblems.push_back("destroying the context failed");
        if (s.hDevice && s.pHarness->DestroyDevice(s.hDevice) != STATUS_SUCCESS)
            aProblems.push_back("destroying the device failed");
        s.hContext = s.hDevice = nullptr;
        s.pHarness.reset();   // stops and removes a started adapter
    }
    // Only after the harness is gone, because its adapter still calls into the driver image.
    if (s.pDriver)
    {
        if (ntsim::UnloadDriver(s.pDriver) != STATUS_SUCCESS)
            aProblems.push_back("unloading the miniport failed");
        s.pDriver = nullptr;
    }
    for (std::string &p : s.kernel.Stop())
        aProblems.push_back("kernel check: " + p);
    return aProblems;
}

/*
 * The older-model miniport and display driver.
 */

namespace {

using PFN_SetPointerShape = ULONG (*)(SURFOBJ *, SURFOBJ *, SURFOBJ *, XLATEOBJ *, LONG, LONG, LONG, LONG, RECTL *,
                                      FLONG);
using PFN_AssertMode = BOOL (*)(DHPDEV, BOOL);
using PFN_Escape = ULONG (*)(SURFOBJ *, ULONG, ULONG, PVOID, ULONG, PVOID);

} // namespace

struct XpdmJoinDrivers::Impl
{
    Impl(uint8_t *pbVRAM, uint32_t cbVRAM) : kernel(pbVRAM, cbVRAM) {}

    JoinKernel kernel;
    PDRIVER_OBJECT pMiniport = nullptr;
    std::unique_ptr<vpsim::Adapter> pAdapter;
    // Tells Stop whether the adapter was found and so needs its hardware reset.
    bool fFound = false;
    void *pvDisp = nullptr;
    std::unique_ptr<dispsim::Engine> pEngine;
    // Belongs to the engine. It is null whenever no surface is enabled, and the other methods test
    // it for that.
    DispPdev *pDev = nullptr;   ///< the display driver's device, for its frame buffer
    uint32_t cx = 0, cy = 0, cBits = 0;   ///< the mode the device was enabled at
    std::unique_ptr<ntsim::Process> pProcess;   ///< the guest programs' process, once opened

    /** A device and its surface at the mode. */
    bool enableAt(uint32_t cxNew, uint32_t cyNew, uint32_t cBitsNew, std::string *pErr)
    {
        // The device is created first and its surface second. If the surface fails, the device is
        // disabled again and pDev cleared, so a failure leaves no half-enabled device. The mode
        // fields change only on success.
        pDev = static_cast<DispPdev *>(pEngine->EnablePDEV(dispsim::MiniportHandle(pAdapter.get()), cxNew, cyNew, cBitsNew));
        if (!pDev)
            return fail(pErr, "DrvEnablePDEV failed");
        if (!pEngine->EnableSurface())
        {
            pEngine->Disable();
            pDev = nullptr;
            return fail(pErr, "DrvEnableSurface failed");
        }
        cx = cxNew, cy = cyNew, cBits = cBitsNew;
        return true;
    }
};

XpdmJoinDrivers::XpdmJoinDrivers(uint8_t *pbVRAM, uint32_t cbVRAM) : m_pImpl(std::make_unique<Impl>(pbVRAM, cbVRAM))
{
}

XpdmJoinDrivers::~XpdmJoinDrivers()
{
    Stop();
}

guestdev::GraphicsDevice *XpdmJoinDrivers::Device() const
{
    return m_pImpl->kernel.pDevice.get();
}

// Brings the pieces up from the bottom: miniport, adapter, display driver image, engine, then the
// device at the mode. After a failure the finished steps stay for Stop to undo.
bool XpdmJoinDrivers::Enable(uint32_t cx, uint32_t cy, uint32_t cBits, std::string *pErr)
{
    Impl &s = *m_pImpl;
    NTSTATUS rc;
    s.pMiniport = ntsim::LoadDriver(QUIL_VIDEO_IMAGE, u"\\Driver\\QuilVideo", &rc);
    if (!s.pMiniport)
        return fail(pErr, status("load", rc));
    s.pAdapter = std::make_unique<vpsim::Adapter>(s.pMiniport);
    VP_STATUS const vrc = s.pAdapter->FindAdapter();
    if (vrc != NO_ERROR)
        return fail(pErr, status("find adapter", long(vrc)));
    // Set before Initialize, so that Stop resets the hardware even when initialising fails.
    s.fFound = true;
    if (!s.pAdapter->Initialize())
        return fail(pErr, "initialise failed");
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a drawing call;
    // RTLD_LOCAL keeps the driver's symbols from being used to resolve those of libraries loaded
    // later.
    s.pvDisp = dlopen(QUIL_DISP_IMAGE, RTLD_NOW | RTLD_LOCAL);
    if (!s.pvDisp)
        return fail(pErr, dlerror());
    // This is the one entry looked up by name; the driver's other functions are reached through
    // the engine by their index.
    auto pfn = reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(s.pvDisp, "DrvEnableDriver"));
    if (!pfn)
        return fail(pErr, "no DrvEnableDriver");
    s.pEngine = std::make_unique<dispsim::Engine>(pfn);
    if (!s.pEngine->EnableDriver())
        return fail(pErr, "DrvEnableDriver failed");
    return s.enableAt(cx, cy, cBits, pErr);
}

// The old device is gone before the new one is tried, so a refused mode means enabling the old one
// afresh. The result is false even when that works; with both refused, pDev stays null.
bool XpdmJoinDrivers::SwitchMode(uint32_t cx, uint32_t cy, uint32_t cBits, std::string *pErr)
{
    Impl &s = *m_pImpl;
    if (!s.pDev)
        return fail(pErr, "no display driver device");
    if (!s.pEngine->Fn<PFN_AssertMode>(INDEX_DrvAssertMode)(s.pDev, FALSE))
        return fail(pErr, "DrvAssertMode failed");
    // Copied first, as a successful enable overwrites these fields.
    uint32_t const cxOld = s.cx, cyOld = s.cy, cBitsOld = s.cBits;
    s.pEngine->Disable();
    s.pDev = nullptr;
    if (s.enableAt(cx, cy, cBits, pErr))
        return true;
    std::string errOld;
    // The old mode is tried before pErr is looked at, so it comes back even for a caller that
    // wants no text. Its own error goes to a separate string, which keeps the first failure at the
    // front of the message.
    if (!s.enableAt(cxOld, cyOld, cBitsOld, &errOld) && pErr)
        *pErr += "; the old mode failed too: " + errOld;
    return false;
}

uint32_t XpdmJoinDrivers::Escape(uint32_t iEscape, const void *pvIn, uint32_t cbIn)
{
    Impl &s = *m_pImpl;
    // Zero also stands for "no device", so a caller cannot tell that from a driver that answers
    // zero.
    if (!s.pDev)
        return 0;
    return s.pEngine->Fn<PFN_Escape>(INDEX_DrvEscape)(s.pEngine->Screen(), iEscape, cbIn, const_cast<void *>(pvIn), 0,
                                                      nullptr);
}

std::vector<std::vector<int32_t>> XpdmJoinDrivers::TakeVisibleRegions()
{
    // Work still queued in the miniport has to run before the integration device is asked what it
    // received.
    Flush();
    return videojoin::TakeVisibleRegions(*m_pImpl->kernel.pIntegration);
}

// Needs a successful Enable, as do the copy and line calls below: the engine does not exist before
// it.
bool XpdmJoinDrivers::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t uColour)
{
    return m_pImpl->pEngine->FillRect(RECTL{left, top, right, bottom}, uColour);
}

bool XpdmJoinDrivers::CopyRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xSrc, int32_t ySrc)
{
    return m_pImpl->pEngine->CopyRect(RECTL{left, top, right, bottom}, POINTL{xSrc, ySrc});
}

bool XpdmJoinDrivers::LineTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t uColour)
{
    // Both ends of the line are pixels to draw, while the right and bottom edges of a rectangle
    // are outside it. A line from (5, 5) to (5, 700) gets {5, 5, 6, 701}; without the added one
    // its bounds would be empty.
    RECTL const bounds{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
    return m_pImpl->pEngine->LineTo(x1, y1, x2, y2, uColour, &bounds);
}

Picture XpdmJoinDrivers::Screen() const
{
    Picture pic;
    // Without a device, or with a screen that is not 32 bits per pixel, the result is an empty
    // picture, so callers check its size before comparing pixels.
    const SURFOBJ *pso = m_pImpl->pDev ? m_pImpl->pDev->psoScreenBitmap : nullptr;
    if (!pso || pso->iBitmapFormat != BMF_32BPP || !pso->pvScan0)
        return pic;
    pic.cx = uint32_t(pso->sizlBitmap.cx), pic.cy = uint32_t(pso->sizlBitmap.cy);
    pic.au32.resize(size_t(pic.cx) * pic.cy);
    // Copied row by row because the driver's rows may be longer than cx * 4 bytes. The offset is
    // signed, so a bitmap stored bottom-up, with a negative lDelta, is read correctly too.
    for (uint32_t y = 0; y < pic.cy; y++)
        memcpy(&pic.au32[size_t(y) * pic.cx], static_cast<const uint8_t *>(pso->pvScan0) + ptrdiff_t(y) * pso->lDelta,
               size_t(pic.cx) * 4);
    return pic;
}

uint32_t XpdmJoinDrivers::SetMonochromePointer(uint32_t n, uint32_t xHot, uint32_t yHot, int32_t x, int32_t y)
{
    Impl &s = *m_pImpl;
    // n AND rows (clear) then n XOR rows with their first pixel set, 1 bit per pixel.
    size_t const cbRow = (n + 7) / 8;
    // For n = 32 a row is 4 bytes and the mask 256: bytes 0 to 127 are the AND half, and the loop
    // starts at 128, setting the top bit of every fourth byte.
    std::vector<uint8_t> abMask(cbRow * 2 * n, 0);
    for (size_t i = cbRow * n; i < abMask.size(); i += cbRow)
        abMask[i] = 0x80;
    HSURF h = EngCreateBitmap(SIZEL{LONG(n), LONG(2 * n)}, LONG(cbRow), BMF_8BPP, BMF_TOPDOWN, abMask.data());
    SURFOBJ *pso = EngLockSurface(h);
    pso->lDelta = LONG(cbRow);   // the engine's 1-bit rows as the driver reads them
    auto pfnShape = s.pEngine->Fn<PFN_SetPointerShape>(INDEX_DrvSetPointerShape);
    // The mask and its surface live only until the end of this method, so the driver has to take
    // what it needs during the call. No colour surface is passed, which makes the pointer
    // monochrome.
    ULONG const r = pfnShape(s.pEngine->Screen(), pso, nullptr, nullptr, LONG(xHot), LONG(yHot), x, y, nullptr, SPS_CHANGE);
    EngUnlockSurface(pso);
    EngDeleteSurface(h);
    return r;
}

// The miniport's deferred calls run first, since they may put more into the rings that are drained
// next. It works before there is an adapter, but not after Stop, when the graphics device is gone.
void XpdmJoinDrivers::Flush()
{
    if (m_pImpl->pAdapter)
        m_pImpl->pAdapter->FlushDpcs();
    m_pImpl->kernel.pDevice->DrainRings();
}

void XpdmJoinDrivers::OpenGuestPort()
{
    Impl &s = *m_pImpl;
    // A second call keeps the process already opened, along with its handles.
    if (s.pProcess)
        return;
    // The argument is true in a 32-bit build, so the process matches the pointer size of the
    // drivers.
    s.pProcess = ntsim::CreateProcess(sizeof(void *) == 4);
    guestdev::SetPortProcess(s.pProcess.get());
}

void XpdmJoinDrivers::HostDisplayChange(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
{
    guestdev::IntegrationDevice &dev = *m_pImpl->kernel.pIntegration;
    // The request is in place before the event is raised, because a driver woken by the event may
    // read it at once.
    dev.SetDisplayChangeRequest(cx, cy, cBits, iDisplay);
    dev.RaiseEvents(VMMDEV_EVENT_DISPLAY_CHANGE);
}

uint32_t XpdmJoinDrivers::DisplayChangeAcknowledges() const
{
    return m_pImpl->kernel.pIntegration->DisplayChangeAcknowledges();
}

uint32_t XpdmJoinDrivers::EventFilter() const
{
    return m_pImpl->kernel.pIntegration->EventFilter();
}

// The guest process ends first, while the drivers can still handle the closing of its handles.
// Display driver, adapter, miniport and kernel follow, each before the layer it stands on.
std::vector<std::string> XpdmJoinDrivers::Stop()
{
    Impl &s = *m_pImpl;
    std::vector<std::string> aProblems;
    if (s.pProcess)
    {
        // The process's end closes the guest programs' handles.
        guestdev::SetPortProcess(nullptr);
        s.pProcess.reset();
    }
    // The engine has to go before dlclose, as it holds pointers into the display driver image.
    s.pEngine.reset();
    s.pDev = nullptr;
    if (s.pvDisp)
        dlclose(s.pvDisp);
    s.pvDisp = nullptr;
    // The flag is set only once the adapter exists, so no separate null test is needed. The reset
    // comes while the miniport is still loaded to carry it out.
    if (s.fFound)
        s.pAdapter->ResetHw();
    s.fFound = false;
    s.pAdapter.reset();
    if (s.pMiniport)
    {
        if (ntsim::UnloadDriver(s.pMiniport) != STATUS_SUCCESS)
            aProblems.push_back("unloading the miniport failed");
        s.pMiniport = nullptr;
    }
    // The kernel's own checks come last, after everything that could still release its objects.
    for (std::string &p : s.kernel.Stop())
        aProblems.push_back("kernel check: " + p);
    return aProblems;
}

} // namespace videojoin
