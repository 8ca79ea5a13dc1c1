// Presents of a blt with 2000 destination sub-rectangles through the display-driver-model
// kernel's harness (present in passes, patch, submit, the ring update, the recording host),
// beside a memcpy of the same rectangles; and 1 MiB shared buffers mapped into a process,
// submitted and completed by the host through the buffer escapes, and the same through the
// platform graphics library's thunks with an eventfd (the kernel harness behind them), beside a
// memcpy of 1 MiB.
// Printed at the end: passes per present, and each one's time over its copy's.
#include "QuilWddmMp.h"
#include "QuilVideoAMgr.h"

#include <QuilDev/DispIfEscape.h>

#include <dxgk/harness.h>
#include <dxgk/thunk-backend.h>
#include <guestdev/display-thunk.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>

#include <nt/sim.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath);
int EnumDisplayDevicesW(const char16_t *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEW *pDevice, uint32_t fFlags);
void *CreateDCW(const char16_t *pszDriver, const char16_t *pszDevice, const char16_t *pszOutput, const void *pInitData);
int DeleteDC(void *hDc);
QUILNTSTATUS D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData);
QUILNTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData);
QUILNTSTATUS D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData);
QUILNTSTATUS D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData);
QUILNTSTATUS D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData);
QUILNTSTATUS D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData);
QUILNTSTATUS D3DKMTEscape(const D3DKMT_ESCAPE *pData);
}

namespace {

constexpr uint32_t kcx = 1024, kcy = 768, kcRects = 2000;

std::vector<D3DKMT_RECT> makeRects()
{
    std::vector<D3DKMT_RECT> v;
    for (uint32_t i = 0; i < kcRects; i++)
    {
        int32_t const x = int32_t((i * 37) % (kcx - 16)), y = int32_t((i * 53) % (kcy - 16));
        v.push_back(D3DKMT_RECT{x, y, x + 16, y + 16});
    }
    return v;
}

struct PresentWorld
{
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<guestdev::GraphicsDevice> pGfx;
    guestdev::RecordingGraphicsHost Host;
    PDRIVER_OBJECT pDriver = nullptr;
    std::unique_ptr<dxgksim::Harness> pHarness;
    HANDLE hDevice = nullptr, hContext = nullptr, h3D = nullptr, hBuffers = nullptr;
    std::unique_ptr<ntsim::Process> pProc;
    PKEVENT pEvent = nullptr;
    dxgksim::HarnessAllocation Primary, Shadow;

    bool Up()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        guestdev::GraphicsConfig gcfg;
        gcfg.cbHostAreaWanted = 0x10000;
        pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        pGfx->SetHost(&Host);
        NTSTATUS rc;
        pDriver = ntsim::CreateDriver(u"\\Driver\\QuilVideoWddm", DriverEntry, &rc);
        const DRIVER_INITIALIZATION_DATA *pDdi = pDriver ? dxgksim::RegisteredDriver(pDriver) : nullptr;
        if (!pDdi)
            return false;
        pHarness = std::make_unique<dxgksim::Harness>(*pDdi);
        if (pHarness->AddAndStart() != STATUS_SUCCESS || pHarness->CreateDevice(&hDevice) != STATUS_SUCCESS
            || pHarness->CreateContext(hDevice, 0, 1, nullptr, 0, &hContext) != STATUS_SUCCESS)
            return false;
        // A 3D context (presents stay blts of sub-rectangles, no direct shadow update) with the
        // notification event of a process, and a context for shared buffers.
        pProc = ntsim::CreateProcess();
        QUILWDDM_CREATECONTEXT_INFO ci{};
        ci.enmType = QUILWDDM_CONTEXT_3D;
        ci.hUmEvent = uint64_t(uintptr_t(pProc->CreateEventHandle(&pEvent)));
        QUILWDDM_CREATECONTEXT_INFO cb{};
        cb.enmType = QUILDISP_CONTEXT_TYPE_3D_CMDS;
        NTSTATUS rc3D = STATUS_UNSUCCESSFUL, rcBuffers = STATUS_UNSUCCESSFUL;
        InKernel([&] {
            rc3D = pHarness->CreateContext(hDevice, 0, 0, &ci, sizeof(ci), &h3D);
            rcBuffers = pHarness->CreateContext(hDevice, 0, 0, &cb, sizeof(cb), &hBuffers);
        });
        if (rc3D != STATUS_SUCCESS || rcBuffers != STATUS_SUCCESS)
            return false;
        D3DKMDT_SHAREDPRIMARYSURFACEDATA prim{kcx, kcy, 21, 60, 1, 0};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
        a.pCreateSharedPrimarySurfaceData = &prim;
        if (pHarness->CreateStandardAllocation(&a, &Primary) != STATUS_SUCCESS)
            return false;
        D3DKMDT_SHADOWSURFACEDATA shadow{kcx, kcy, 21, 0};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
        a.pCreateShadowSurfaceData = &shadow;
        if (pHarness->CreateStandardAllocation(&a, &Shadow) != STATUS_SUCCESS)
            return false;
        return pHarness->SetSourceAddress(0, &Primary) == STATUS_SUCCESS
            && pHarness->SetSourceVisibility(0, true) == STATUS_SUCCESS;
    }

    /** Runs fn in the process's kernel context, as its escapes run. */
    template <typename Fn>
    void InKernel(Fn &&fn)
    {
        pProc->CallKernel([](void *pv) { (*static_cast<Fn *>(pv))(); }, &fn);
    }

    NTSTATUS Escape(void *pv, uint32_t cb)
    {
        NTSTATUS rc = STATUS_UNSUCCESSFUL;
        InKernel([&] { rc = pHarness->Escape(hDevice, hBuffers, pv, cb); });
        return rc;
    }

    void Down()
    {
        if (pHarness)
        {
            pHarness->DestroyAllocations({&Primary, &Shadow});
            if (h3D)
                pHarness->DestroyContext(h3D);
            if (hBuffers)
                pHarness->DestroyContext(hBuffers);
            if (hContext)
                pHarness->DestroyContext(hContext);
            if (hDevice)
                pHarness->DestroyDevice(hDevice);
            pHarness.reset();
        }
        if (pDriver)
            ntsim::UnloadDriver(pDriver);
        pProc.reset();
        pGfx.reset();
        pDev.reset();
        ntsim::Stop();
    }
};

std::map<std::string, double> g_NsPerIteration;
double g_cPassesPerPresent = 0;

void BM_Present2000Rects(benchmark::State &state)
{
    PresentWorld w;
    if (!w.Up())
    {
        state.SkipWithError("the miniport did not start");
        w.Down();
        return;
    }
    std::vector<D3DKMT_RECT> const aRects = makeRects();
    DXGKARG_PRESENT p{};
    p.Flags = DXGK_PRESENT_FLAG_BLT;
    p.SrcRect = p.DstRect = D3DKMT_RECT{0, 0, int32_t(kcx), int32_t(kcy)};
    p.SubRectCnt = kcRects;
    p.pDstSubRects = aRects.data();
    std::vector<dxgksim::HarnessCommand> passes;
    uint64_t cPasses = 0;
    for (auto _ : state)
    {
        if (w.pHarness->Present(w.hContext, p, &w.Shadow, &w.Primary, &passes, 16384) != STATUS_SUCCESS)
        {
            state.SkipWithError("present failed");
            break;
        }
        for (dxgksim::HarnessCommand &c : passes)
            w.pHarness->PatchAndSubmit(w.hContext, &c);
        cPasses += passes.size();
        w.pGfx->DrainRings();
    }
    if (state.iterations())
        g_cPassesPerPresent = double(cPasses) / double(state.iterations());
    state.counters["passes"] = g_cPassesPerPresent;
    w.Down();
}

void BM_MemcpyRects(benchmark::State &state)
{
    std::vector<uint32_t> src(size_t(kcx) * kcy, 0x11223344), dst(size_t(kcx) * kcy);
    std::vector<D3DKMT_RECT> const aRects = makeRects();
    for (auto _ : state)
    {
        for (const D3DKMT_RECT &r : aRects)
            for (int32_t y = r.top; y < r.bottom; y++)
                memcpy(&dst[size_t(y) * kcx + size_t(r.left)], &src[size_t(y) * kcx + size_t(r.left)],
                       size_t(r.right - r.left) * 4);
        benchmark::ClobberMemory();
    }
}

constexpr uint32_t kcbBuffer = 1u << 20;

/** Map a 1 MiB buffer with the event, fill its first page, submit all of it, wait until the
 *  host completed it (the device completes at once), unmap. */
void BM_BufferMapSubmitComplete1MiB(benchmark::State &state)
{
    PresentWorld w;
    if (!w.Up())
    {
        state.SkipWithError("the miniport did not start");
        w.Down();
        return;
    }
    HANDLE const hEvent = w.pProc->CreateEventHandle(&w.pEvent);
    for (auto _ : state)
    {
        QUILESC_HGBUF_ALLOC_DATA map{{QUILESC_MAPALLOC, 0}, {0, kcbBuffer, 0, uint64_t(uintptr_t(hEvent)), 1, 0}};
        if (w.Escape(&map, sizeof(map)) != STATUS_SUCCESS)
        {
            state.SkipWithError("map failed");
            break;
        }
        memset(reinterpret_cast<void *>(uintptr_t(map.desc.pvBuf)), 0x5A, 4096);
        struct
        {
            QUILESCAPE_HDR hdr;
            QUILESC_HGBUF_SUBMIT_ENTRY e;
        } sub{{QUILESC_SUBMITALLOCS, 1}, {map.desc.hAlloc, 0, 0, kcbBuffer}};
        if (w.Escape(&sub, sizeof(sub)) != STATUS_SUCCESS)
        {
            state.SkipWithError("submit failed");
            break;
        }
        while (!KeReadStateEvent(w.pEvent))
            w.pHarness->Kernel().FlushDpcs();
        KeClearEvent(w.pEvent);
        QUILESC_HGBUF_FREE_DATA unmap{{QUILESC_UNMAPALLOC, 0}, map.desc.hAlloc};
        w.Escape(&unmap, sizeof(unmap));
    }
    w.Down();
}

/** The same through the thunks, as the 3D transport makes it: an eventfd, read to wait. */
void BM_ThunkMapSubmitComplete1MiB(benchmark::State &state)
{
    PresentWorld w;
    if (!w.Up())
    {
        state.SkipWithError("the miniport did not start");
        w.Down();
        return;
    }
    auto pBackend = std::make_unique<dxgksim::ThunkBackend>(*w.pHarness);
    guestdev::DisplaySetPrimary(true);
    guestdev::DisplaySetBackend(pBackend->Record());
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    EnumDisplayDevicesW(nullptr, 0, &dd, 0);
    void *hDc = CreateDCW(nullptr, dd.DeviceName, nullptr, nullptr);
    D3DKMT_OPENADAPTERFROMHDC open{};
    open.hDc = hDc;
    D3DKMT_CREATEDEVICE dev{};
    D3DKMT_CREATECONTEXT ctx{};
    QUILDISP_CONTEXTINFO info{QUILDISP_CONTEXT_IFVERSION, QUILDISP_CONTEXT_TYPE_3D_CMDS, {0, 0}};
    int const fd = eventfd(0, EFD_CLOEXEC);
    bool fOk = D3DKMTOpenAdapterFromHdc(&open) == QUIL_STATUS_SUCCESS;
    dev.hAdapter = open.hAdapter;
    fOk = fOk && D3DKMTCreateDevice(&dev) == QUIL_STATUS_SUCCESS;
    ctx.hDevice = dev.hDevice;
    ctx.EngineAffinity = 1;
    ctx.pPrivateDriverData = &info;
    ctx.PrivateDriverDataSize = sizeof(info);
    fOk = fOk && fd >= 0 && D3DKMTCreateContext(&ctx) == QUIL_STATUS_SUCCESS;
    auto escape = [&](void *pv, uint32_t cb) {
        D3DKMT_ESCAPE e{open.hAdapter, dev.hDevice, D3DKMT_ESCAPE_DRIVERPRIVATE, 0, pv, cb, ctx.hContext};
        return D3DKMTEscape(&e);
    };
    if (!fOk)
        state.SkipWithError("the thunks did not open the adapter");
    for (auto _ : state)
    {
        if (!fOk)
            break;
        QUILESC_HGBUF_ALLOC_DATA map{{QUILESC_HGBUF_ALLOC, 0}, {0, kcbBuffer, 0, uint64_t(fd), 1, 0}};
        if (escape(&map, sizeof(map)) != QUIL_STATUS_SUCCESS)
        {
            state.SkipWithError("map failed");
            break;
        }
        memset(reinterpret_cast<void *>(uintptr_t(map.desc.pvBuf)), 0x5A, 4096);
        struct
        {
            QUILESC_HGBUF_SUBMIT_HDR hdr;
            QUILESC_HGBUF_SUBMIT_ENTRY e;
        } sub{{{QUILESC_HGBUF_SUBMIT, 1}}, {map.desc.hAlloc, 0, 0, kcbBuffer}};
        uint64_t u = 0;
        if (escape(&sub, sizeof(sub)) != QUIL_STATUS_SUCCESS || read(fd, &u, sizeof(u)) != sizeof(u))
        {
            state.SkipWithError("submit failed");
            break;
        }
        QUILESC_HGBUF_FREE_DATA unmap{{QUILESC_HGBUF_FREE, 0}, map.desc.hAlloc};
        escape(&unmap, sizeof(unmap));
    }
    D3DKMT_DESTROYCONTEXT dc{ctx.hContext};
    D3DKMTDestroyContext(&dc);
    D3DKMT_DESTROYDEVICE dd2{dev.hDevice};
    D3DKMTDestroyDevice(&dd2);
    D3DKMT_CLOSEADAPTER ca{open.hAdapter};
    D3DKMTCloseAdapter(&ca);
    DeleteDC(hDc);
    if (fd >= 0)
        close(fd);
    guestdev::DisplaySetBackend(nullptr);
    guestdev::DisplaySetPrimary(false);
    pBackend.reset();
    w.Down();
}

void BM_Memcpy1MiB(benchmark::State &state)
{
    std::vector<uint8_t> src(kcbBuffer, 0x5A), dst(kcbBuffer);
    for (auto _ : state)
    {
        memcpy(dst.data(), src.data(), kcbBuffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbBuffer);
}

BENCHMARK(BM_Present2000Rects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferMapSubmitComplete1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThunkMapSubmitComplete1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyRects)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations)
                g_NsPerIteration[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const tPresent = g_NsPerIteration["BM_Present2000Rects"], tCopy = g_NsPerIteration["BM_MemcpyRects"];
    if (tPresent > 0 && tCopy > 0)
        printf("present of %u rectangles: %.0f presents/s, %.1f passes per present, %.2f x the memcpy of the "
               "rectangles\n",
               kcRects, 1e6 / tPresent, g_cPassesPerPresent, tPresent / tCopy);
    double const tBuffer = g_NsPerIteration["BM_BufferMapSubmitComplete1MiB"], tCopy1M = g_NsPerIteration["BM_Memcpy1MiB"];
    if (tBuffer > 0 && tCopy1M > 0)
        printf("1 MiB buffers mapped, submitted and completed: %.0f/s, %.2f x a memcpy of 1 MiB\n", 1e6 / tBuffer,
               tBuffer / tCopy1M);
    double const tThunk = g_NsPerIteration["BM_ThunkMapSubmitComplete1MiB"];
    if (tThunk > 0 && tCopy1M > 0)
        printf("1 MiB buffers through the thunks: %.0f/s, %.2f x a memcpy of 1 MiB\n", 1e6 / tThunk, tThunk / tCopy1M);
    benchmark::Shutdown();
    return 0;
}
