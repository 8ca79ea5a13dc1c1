// The machine's display-driver model adapter: the miniport added and started by the display
// kernel's stand-in on the graphics device, the kernel thunks of the machine's programs on it,
// and what the display kernel and the desktop do for the machine's display: a mode is a
// primary and its shadow committed on source 0; drawing is a colour fill of the shadow
// presented to the primary, whose fences the adapter waits for before the host reads the rings.
//
// Linux notes:
// - The desktop draws nothing by itself: what the display shows is what the verbs drew (a new
//   mode starts black).
#include "machine-video.h"
#include "machine-display.h"

#include <dxgk/harness.h>
#include <dxgk/thunk-backend.h>
#include <guestdev/display-thunk.h>
#include <guestdev/graphics-device.h>

#include <nt/sim.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace guestmachine {

namespace {

constexpr char kszAdapterName[] = "Quillstone Graphics Adapter (Microsoft Corporation - WDDM)";
/** How long a present's fences may take before the adapter gives up on them. */
constexpr auto kFenceWait = std::chrono::seconds(10);

/** The depth of a source mode's pixel format (0: none the machine's display shows). */
uint32_t formatBits(uint32_t uFormat)
{
    switch (uFormat)
    {
        case D3DDDIFMT_A8R8G8B8:
        case D3DDDIFMT_X8R8G8B8:
            return 32;
        case D3DDDIFMT_R5G6B5:
            return 16;
        case D3DDDIFMT_P8:
            return 8;
        default:
            return 0;
    }
}

} // namespace

struct MachineWddmVideo::Impl
{
    std::unique_ptr<guestdev::GraphicsDevice> pDevice;
    std::unique_ptr<dxgksim::Harness> pHarness;
    bool fStarted = false;
    /** The desktop's device and context, through which it presents. */
    HANDLE hDevice = nullptr;
    HANDLE hContext = nullptr;
    /** The programs' kernel thunks, each in a simulated process of the adapter's. */
    std::unique_ptr<dxgksim::ThunkBackend> pBackend;
    /** A mode's primary and its shadow. */
    struct Surfaces
    {
        std::unique_ptr<dxgksim::HarnessAllocation> pPrimary, pShadow;
    };
    /** The mode's (none before the first mode). */
    Surfaces current;
    uint32_t cx = 0, cy = 0;
    /** The last fence submitted on the desktop's context. */
    UINT uLastFence = 0;

    /** What the programs' display reaches. */
    MachineDisplayBinding binding{};

    /** The verbs and the programs' mode changes, one at a time. */
    std::mutex lock;

    /** The source's modes as the miniport offers them now. */
    NTSTATUS Modes(std::vector<D3DKMDT_VIDPN_SOURCE_MODE> *pModes);
    /** A mode committed with a new primary and shadow and its first (black) frame; an error
     *  text when the miniport does not offer it or refuses it (the mode before stays). */
    std::string SetModeTo(uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted);
    /** Presents and submits, then waits for the fences and hands what was drawn to the host. */
    bool Present(const DXGKARG_PRESENT &args, dxgksim::HarnessAllocation *pSrc, dxgksim::HarnessAllocation *pDst);
    bool WaitForFence(UINT uFence);
    void Destroy(Surfaces &surfaces);
    enum class Made
    {
        Ok,
        NoRoom,   ///< not in the video memory's first segment
        Failed,
    };
    /** A primary and its shadow of the size, placed in the first segment. */
    Made MakeSurfaces(uint32_t cxWanted, uint32_t cyWanted, UINT uFormat, Surfaces *pNew);
    void PublishDisplay() { MachineDisplayPublish(cx, cy, 32, kszAdapterName); }
    std::string Fill(const std::vector<std::string> &args, int *piExit);

    /** The programs' kernel thunks, one at a time with the rest (as the display kernel keeps
     *  its network changes and the hardware's escapes apart). */
    DisplayBackend kernel{};
    template <typename... Args>
    static QUILNTSTATUS Serialised(void *pvUser, QUILNTSTATUS (*DisplayBackend::*pfn)(void *, Args...), Args... args)
    {
        auto &d = *static_cast<Impl *>(pvUser);
        std::lock_guard<std::mutex> guard(d.lock);
        const DisplayBackend *const pRecord = d.pBackend->Record();
        return (pRecord->*pfn)(pRecord->pvUser, args...);
    }

    static bool DisplayModeChange(void *pvUser, uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted);
    static int DisplayEscape(void *, uint32_t, const void *, uint32_t) { return 0; }   // no display driver
};

NTSTATUS MachineWddmVideo::Impl::Modes(std::vector<D3DKMDT_VIDPN_SOURCE_MODE> *pModes)
{
    dxgksim::VidPn vidpn;
    vidpn.AddPath(dxgksim::MakePath(0, 0));
    NTSTATUS const rc = pHarness->EnumCofuncModality(vidpn, D3DKMDT_EPT_NOPIVOT);
    if (rc == STATUS_SUCCESS)
        *pModes = vidpn.SourceModes(0).Modes;
    return rc;
}

MachineWddmVideo::Impl::Made MachineWddmVideo::Impl::MakeSurfaces(uint32_t cxWanted, uint32_t cyWanted, UINT uFormat,
                                                                   Surfaces *pNew)
{
    pNew->pPrimary = std::make_unique<dxgksim::HarnessAllocation>();
    pNew->pShadow = std::make_unique<dxgksim::HarnessAllocation>();
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primary{cxWanted, cyWanted, uFormat, 60, 1, 0};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    a.pCreateSharedPrimarySurfaceData = &primary;
    bool const fPrimary = pHarness->CreateStandardAllocation(&a, pNew->pPrimary.get()) == STATUS_SUCCESS;
    D3DKMDT_SHADOWSURFACEDATA shadow{cxWanted, cyWanted, uFormat, 0};
    a = DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
    a.pCreateShadowSurfaceData = &shadow;
    bool const fShadow = fPrimary && pHarness->CreateStandardAllocation(&a, pNew->pShadow.get()) == STATUS_SUCCESS;
    if (!fShadow)
    {
        // Only what the miniport made is destroyed.
        if (!fPrimary)
            pNew->pPrimary.reset();
        pNew->pShadow.reset();
        Destroy(*pNew);
        return Made::Failed;
    }
    if (!pNew->pPrimary->SegmentId || pNew->pShadow->SegmentId != 1
        || pNew->pShadow->offSegment + uint64_t(cxWanted) * cyWanted * 4 > pDevice->VRAMSize())
    {
        Destroy(*pNew);
        return Made::NoRoom;
    }
    return Made::Ok;
}

std::string MachineWddmVideo::Impl::SetModeTo(uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted)
{
    std::string const name = std::to_string(cxWanted) + "x" + std::to_string(cyWanted) + "x" + std::to_string(cBitsWanted);
    std::vector<D3DKMDT_VIDPN_SOURCE_MODE> modes;
    if (Modes(&modes) != STATUS_SUCCESS)
        return "the miniport did not list its modes\n";
    auto const it = std::find_if(modes.begin(), modes.end(), [&](const D3DKMDT_VIDPN_SOURCE_MODE &m) {
        const D3DKMDT_GRAPHICS_RENDERING_FORMAT &g = m.Format.Graphics;
        return g.PrimSurfSize.cx == cxWanted && g.PrimSurfSize.cy == cyWanted && formatBits(g.PixelFormat) == 32;
    });
    // The machine's desktop is 32-bit, as the display kernel's is on this model.
    if (cBitsWanted != 32 || it == modes.end())
        return "the miniport has no mode " + name + "\n";
    UINT const uFormat = it->Format.Graphics.PixelFormat;

    // The new primary and shadow beside the old ones, which the source shows until the commit;
    // where the video memory holds only one mode's, the old ones go first (the source dark
    // meanwhile) and come back when the new mode fails.
    uint32_t const cxOld = cx, cyOld = cy;
    bool fOldGone = false;
    Surfaces fresh;
    Made made = MakeSurfaces(cxWanted, cyWanted, uFormat, &fresh);
    if (made == Made::NoRoom && current.pPrimary)
    {
        pHarness->SetSourceVisibility(0, false);
        Destroy(current);
        cx = cy = 0;
        fOldGone = true;
        made = MakeSurfaces(cxWanted, cyWanted, uFormat, &fresh);
    }
    std::string error;
    if (made != Made::Ok)
        error = made == Made::NoRoom ? "the video memory has no room for a primary at " + name + "\n"
                                     : "the miniport did not make a primary at " + name + "\n";
    else if (pHarness->SetSourceMode(0, cxWanted, cyWanted, uFormat, fresh.pPrimary.get()) != STATUS_SUCCESS)
    {
        Destroy(fresh);
        error = "the miniport did not take the mode " + name + "\n";
    }
    if (!error.empty())
    {
        if (fOldGone)
        {
            SetModeTo(cxOld, cyOld, 32);
            PublishDisplay();
        }
        return error;
    }
    NTSTATUS rc = pHarness->SetSourceAddress(0, fresh.pPrimary.get());
    if (rc == STATUS_SUCCESS)
        rc = pHarness->SetSourceVisibility(0, true);
    // The old mode's surfaces go once the source shows the new primary.
    std::swap(current, fresh);
    cx = cxWanted, cy = cyWanted;
    Destroy(fresh);
    if (rc != STATUS_SUCCESS)
        return "the miniport did not show the primary\n";

    // The desktop's first frame: the shadow, black, presented whole.
    std::memset(pDevice->VRAM() + current.pShadow->offSegment, 0, size_t(cx) * cy * 4);
    DXGKARG_PRESENT blt{};
    blt.Flags = DXGK_PRESENT_FLAG_BLT;
    blt.SrcRect = blt.DstRect = D3DKMT_RECT{0, 0, LONG(cx), LONG(cy)};
    blt.SubRectCnt = 1;
    blt.pDstSubRects = &blt.DstRect;
    if (!Present(blt, current.pShadow.get(), current.pPrimary.get()))
        return "the miniport did not present the first frame\n";
    return {};
}

bool MachineWddmVideo::Impl::Present(const DXGKARG_PRESENT &args, dxgksim::HarnessAllocation *pSrc,
                                     dxgksim::HarnessAllocation *pDst)
{
    std::vector<dxgksim::HarnessCommand> passes;
    if (pHarness->Present(hContext, args, pSrc, pDst, &passes) != STATUS_SUCCESS)
        return false;
    for (dxgksim::HarnessCommand &pass : passes)
        if (pHarness->PatchAndSubmit(hContext, &pass, &uLastFence) != STATUS_SUCCESS)
            return false;
    if (!passes.empty() && !WaitForFence(uLastFence))
        return false;
    pDevice->DrainRings();
    return true;
}

bool MachineWddmVideo::Impl::WaitForFence(UINT uFence)
{
    auto const deadline = std::chrono::steady_clock::now() + kFenceWait;
    for (;;)
    {
        for (const DXGKARGCB_NOTIFY_INTERRUPT_DATA &n : pHarness->Kernel().TakeNotifications())
        {
            if (n.InterruptType == DXGK_INTERRUPT_DMA_COMPLETED && n.DmaCompleted.SubmissionFenceId >= uFence)
                return true;
            if (n.InterruptType == DXGK_INTERRUPT_DMA_FAULTED)
                return false;
        }
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        pHarness->Kernel().WaitForNotifications(1, unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::min<std::chrono::steady_clock::duration>(
                                                                     deadline - now, std::chrono::milliseconds(100)))
                                                                 .count()) + 1);
    }
}

void MachineWddmVideo::Impl::Destroy(Surfaces &surfaces)
{
    std::vector<dxgksim::HarnessAllocation *> v;
    for (auto *p : {surfaces.pPrimary.get(), surfaces.pShadow.get()})
        if (p)
            v.push_back(p);
    if (!v.empty())
        pHarness->DestroyAllocations(v);
    surfaces.pPrimary.reset();
    surfaces.pShadow.reset();
}

std::string MachineWddmVideo::Impl::Fill(const std::vector<std::string> &args, int *piExit)
{
    uint32_t left = 0, top = 0, right = 0, bottom = 0, uColour = 0;
    if (!MachineAdapterFillArgs(args, &left, &top, &right, &bottom, &uColour))
        return "usage: adapter-fill <left> <top> <right> <bottom> <colour>\n";
    if (!current.pPrimary)
        return "no 32-bit mode is set\n";
    right = std::min(right, cx), bottom = std::min(bottom, cy);
    *piExit = 0;
    if (left >= right || top >= bottom)
        return {};
    D3DKMT_RECT const rect{LONG(left), LONG(top), LONG(right), LONG(bottom)};
    DXGKARG_PRESENT fill{};
    fill.Flags = DXGK_PRESENT_FLAG_COLORFILL;
    fill.Color = uColour;
    fill.DstRect = rect;
    fill.SubRectCnt = 1;
    fill.pDstSubRects = &rect;
    DXGKARG_PRESENT blt{};
    blt.Flags = DXGK_PRESENT_FLAG_BLT;
    blt.SrcRect = blt.DstRect = rect;
    blt.SubRectCnt = 1;
    blt.pDstSubRects = &rect;
    if (!Present(fill, nullptr, current.pShadow.get()) || !Present(blt, current.pShadow.get(), current.pPrimary.get()))
    {
        *piExit = 1;
        return "the miniport did not present the fill\n";
    }
    return {};
}

bool MachineWddmVideo::Impl::DisplayModeChange(void *pvUser, uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted)
{
    auto &d = *static_cast<Impl *>(pvUser);
    std::lock_guard<std::mutex> guard(d.lock);
    // What the change leaves out stays as it is.
    cxWanted = cxWanted ? cxWanted : d.cx;
    cyWanted = cyWanted ? cyWanted : d.cy;
    cBitsWanted = cBitsWanted ? cBitsWanted : 32;
    if (d.current.pPrimary && d.cx == cxWanted && d.cy == cyWanted && cBitsWanted == 32)
        return true;
    return d.SetModeTo(cxWanted, cyWanted, cBitsWanted).empty();
}

MachineWddmVideo::MachineWddmVideo(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

MachineWddmVideo::~MachineWddmVideo()
{
    MachineDisplayBind(nullptr);
    Impl &d = *m_pImpl;
    std::lock_guard<std::mutex> guard(d.lock);
    d.pBackend.reset();
    if (d.pHarness)
    {
        if (d.current.pPrimary)
            d.pHarness->SetSourceVisibility(0, false);
        d.Destroy(d.current);
        if (d.hContext)
            d.pHarness->DestroyContext(d.hContext);
        if (d.hDevice)
            d.pHarness->DestroyDevice(d.hDevice);
        if (d.fStarted)
            d.pHarness->StopAndRemove();
        d.pHarness.reset();
    }
    d.pDevice.reset();
}

std::string MachineWddmVideo::LoadDisplayDriver(const std::string &image)
{
    return "the display driver " + image + " is of the older model: the display-driver model's miniport has none";
}

std::unique_ptr<MachineWddmVideo> MachineWddmVideo::Start(PDRIVER_OBJECT pDriver, const MachineVideoHost &host,
                                                          std::string *pError)
{
    const DRIVER_INITIALIZATION_DATA *pDdi = dxgksim::RegisteredDriver(pDriver);
    if (!pDdi)
        return nullptr;
    auto pImpl = std::make_unique<Impl>();
    guestdev::GraphicsConfig cfg;
    cfg.cbHostAreaWanted = 0x10000;
    if (host.pbVRAM)
    {
        cfg.pbVRAM = host.pbVRAM;
        cfg.cbVRAM = host.cbVRAM;
    }
    pImpl->pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
    pImpl->pDevice->SetHost(host.pHost);
    pImpl->pHarness = std::make_unique<dxgksim::Harness>(*pDdi);
    std::unique_ptr<MachineWddmVideo> pVideo(new MachineWddmVideo(std::move(pImpl)));
    Impl &d = *pVideo->m_pImpl;
    char szStatus[32];
    NTSTATUS rc = d.pHarness->AddAndStart();
    if (rc != STATUS_SUCCESS)
    {
        std::snprintf(szStatus, sizeof(szStatus), "%#x", unsigned(rc));
        *pError = std::string("the display-driver model's miniport did not start (") + szStatus + ")";
        return nullptr;
    }
    d.fStarted = true;
    rc = d.pHarness->CreateDevice(&d.hDevice);
    if (rc == STATUS_SUCCESS)
        rc = d.pHarness->CreateContext(d.hDevice, 0, 1, nullptr, 0, &d.hContext);
    if (rc != STATUS_SUCCESS)
    {
        std::snprintf(szStatus, sizeof(szStatus), "%#x", unsigned(rc));
        *pError = std::string("the display-driver model's miniport gave the desktop no context (") + szStatus + ")";
        return nullptr;
    }
    d.pBackend = std::make_unique<dxgksim::ThunkBackend>(*d.pHarness);
    // The machine's programs see the adapter as their display: its mode changes are the display
    // kernel's, their kernel thunks reach the miniport.
    d.PublishDisplay();
    d.kernel = DisplayBackend{
        &d,
        [](void *pv, uint32_t *ph, uint32_t *pi) { return Impl::Serialised(pv, &DisplayBackend::pfnOpenAdapter, ph, pi); },
        [](void *pv, uint32_t h) { return Impl::Serialised(pv, &DisplayBackend::pfnCloseAdapter, h); },
        nullptr, nullptr, nullptr, nullptr,   // no program of the machine makes devices or contexts
        [](void *pv, const D3DKMT_ESCAPE *p) { return Impl::Serialised(pv, &DisplayBackend::pfnEscape, p); },
        [](void *pv, const D3DKMT_INVALIDATEACTIVEVIDPN *p) {
            return Impl::Serialised(pv, &DisplayBackend::pfnInvalidateActiveVidPn, p);
        }};
    d.binding = MachineDisplayBinding{&Impl::DisplayModeChange, &Impl::DisplayEscape, &d.kernel};
    MachineDisplayBind(&d.binding, &d);
    return pVideo;
}

std::string MachineWddmVideo::Verb(const std::vector<std::string> &args, int *piExit)
{
    *piExit = 2;
    if (args.empty())
        return {};
    Impl &d = *m_pImpl;
    std::lock_guard<std::mutex> guard(d.lock);
    if (args[0] == "adapter-fill")
    {
        *piExit = 1;
        return d.Fill(args, piExit);
    }
    if (args[0] == "adapter-set-mode")
    {
        *piExit = 1;
        uint32_t cxWanted = 0, cyWanted = 0, cBitsWanted = 0;
        if (!MachineAdapterModeArgs(args, &cxWanted, &cyWanted, &cBitsWanted))
            return "usage: adapter-set-mode <width> <height> <bits>\n";
        std::string const error = d.SetModeTo(cxWanted, cyWanted, cBitsWanted);
        if (!error.empty())
            return error;
        d.PublishDisplay();
        *piExit = 0;
        return args[1] + "x" + args[2] + "x" + args[3] + "\n";
    }
    if (args[0] != "adapter-modes")
        return {};
    *piExit = 1;
    if (args.size() != 1)
        return "usage: adapter-modes\n";
    std::vector<D3DKMDT_VIDPN_SOURCE_MODE> modes;
    if (d.Modes(&modes) != STATUS_SUCCESS)
        return "the miniport did not list its modes\n";
    std::string text;
    for (const D3DKMDT_VIDPN_SOURCE_MODE &m : modes)
    {
        const D3DKMDT_GRAPHICS_RENDERING_FORMAT &g = m.Format.Graphics;
        if (uint32_t const cBits = formatBits(g.PixelFormat))
            text += std::to_string(g.PrimSurfSize.cx) + "x" + std::to_string(g.PrimSurfSize.cy) + "x"
                  + std::to_string(cBits) + "\n";
    }
    *piExit = 0;
    return text;
}

} // namespace guestmachine
