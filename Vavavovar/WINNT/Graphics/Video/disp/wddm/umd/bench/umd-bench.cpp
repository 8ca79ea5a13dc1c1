// DrawPrimitive calls per second through the driver's device table (the back-end device
// ensured, the call forwarded, the render targets marked) against the same method of the back
// end's device called directly. Both record the call in the recording back end, whose log is
// emptied outside the timing. Printed at the end: the forwarded call's time over the direct one.
#include <d3d/backend-record.h>
#include <d3d/d3dumddi.h>

#include <QuilDev/WddmRecords.h>

#include <guestdev/guest-port.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

class SilentPort : public guestdev::PortBackend
{
public:
    int Connect(const char *, uint32_t *) override { return -1; }
    int Disconnect(uint32_t) override { return 0; }
    int Call(uint32_t, uint32_t, uint32_t, QUILHGCMSVCPARM *) override { return -1; }
};

HRESULT queryAdapterInfo(HANDLE, const D3DDDICB_QUERYADAPTERINFO *pArgs)
{
    auto *p = static_cast<QuilWddmAdapterInfoRecord *>(pArgs->pPrivateDriverData);
    memset(p, 0, sizeof(*p));
    p->u32Version = QUILWDDM_ADAPTER_INFO_VERSION_UMD;
    p->cSources = 1;
    return S_OK;
}

HRESULT createContext(HANDLE, D3DDDICB_CREATECONTEXT *pArgs)
{
    pArgs->hContext = reinterpret_cast<HANDLE>(uintptr_t(1));
    return S_OK;
}

HRESULT destroyContext(HANDLE, const D3DDDICB_DESTROYCONTEXT *)
{
    return S_OK;
}

constexpr int kcBatch = 4096;

double g_nsTable = 0, g_nsDirect = 0;

struct World
{
    SilentPort port;
    void *hUmd = nullptr;
    D3DDDI_ADAPTERCALLBACKS acb{queryAdapterInfo, nullptr};
    D3DDDI_ADAPTERFUNCS af{};
    D3DDDIARG_OPENADAPTER open{};
    D3DDDI_DEVICECALLBACKS dcb{};
    D3DDDI_DEVICEFUNCS df{};
    HANDLE hDevice = nullptr;

    bool Start()
    {
        guestdev::SetPortBackend(&port);
        hUmd = dlopen(QUIL_UMD_PATH, RTLD_NOW);
        auto pfnMain = hUmd ? reinterpret_cast<BOOL (*)(void *, uint32_t, void *)>(dlsym(hUmd, "DllMain")) : nullptr;
        if (!pfnMain || !pfnMain(hUmd, 1, nullptr))
            return false;
        auto pfnOpen = reinterpret_cast<PFND3DDDI_OPENADAPTER>(dlsym(hUmd, "OpenAdapter"));
        open = D3DDDIARG_OPENADAPTER{this, 9, 0, &acb, &af, 0};
        if (pfnOpen(&open) != S_OK)
            return false;
        dcb.pfnCreateContextCb = createContext;
        dcb.pfnDestroyContextCb = destroyContext;
        D3DDDIARG_CREATEDEVICE cd{};
        cd.hDevice = this;
        cd.Interface = 9;
        cd.pCallbacks = &dcb;
        cd.pDeviceFuncs = &df;
        if (af.pfnCreateDevice(open.hAdapter, &cd) != S_OK)
            return false;
        hDevice = cd.hDevice;
        return true;
    }
};

World &world()
{
    static World s_World;
    static bool const s_fStarted = s_World.Start();
    if (!s_fStarted)
        abort();
    return s_World;
}

void BM_DrawPrimitiveThroughTable(benchmark::State &state)
{
    World &w = world();
    D3DDDIARG_SETSTREAMSOURCE ss{0, nullptr, 0, 16};
    w.df.pfnSetStreamSource(w.hDevice, &ss);
    // A stream bound to a resource makes the forward a plain DrawPrimitive; a vertex buffer
    // resource binds stream 0.
    static const D3DDDI_SURFACEINFO s_Surf{256, 1, 1, nullptr, 256, 0};
    D3DDDIARG_CREATERESOURCE rc{};
    rc.pSurfList = &s_Surf;
    rc.SurfCount = 1;
    rc.Flags = 1u << 19;
    rc.hResource = reinterpret_cast<HANDLE>(uintptr_t(0x10));
    w.df.pfnCreateResource(w.hDevice, &rc);
    ss.hVertexBuffer = rc.hResource;
    w.df.pfnSetStreamSource(w.hDevice, &ss);
    d3dsim::BackendTakeCalls();
    D3DDDIARG_DRAWPRIMITIVE dp{4, 0, 2};
    int n = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(w.df.pfnDrawPrimitive(w.hDevice, &dp, nullptr));
        if (++n == kcBatch)
        {
            state.PauseTiming();
            d3dsim::BackendTakeCalls();
            n = 0;
            state.ResumeTiming();
        }
    }
    d3dsim::BackendTakeCalls();
    w.df.pfnDestroyResource(w.hDevice, rc.hResource);
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawPrimitiveDirect(benchmark::State &state)
{
    World &w = world();
    auto pfnCreate = reinterpret_cast<PFNQUIL_DIRECT3DCREATE9EX>(dlsym(RTLD_DEFAULT, "Direct3DCreate9Ex"));
    IDirect3D9Ex *pD3D = nullptr;
    pfnCreate(D3D_SDK_VERSION_9EX, &pD3D);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 4;
    IDirect3DDevice9 *pDevice = nullptr;
    pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &pDevice);
    d3dsim::BackendTakeCalls();
    int n = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pDevice->DrawPrimitive(4, 0, 2));
        if (++n == kcBatch)
        {
            state.PauseTiming();
            d3dsim::BackendTakeCalls();
            n = 0;
            state.ResumeTiming();
        }
    }
    d3dsim::BackendTakeCalls();
    pDevice->Release();
    pD3D->Release();
    (void)w;
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DrawPrimitiveThroughTable);
BENCHMARK(BM_DrawPrimitiveDirect);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
        {
            double const ns = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("ThroughTable") != std::string::npos)
                g_nsTable = ns;
            else if (r.benchmark_name().find("Direct") != std::string::npos)
                g_nsDirect = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_nsTable > 0 && g_nsDirect > 0)
        printf("forwarded DrawPrimitive over direct: %.2fx (goal <= 1.2x)\n", g_nsTable / g_nsDirect);
    benchmark::Shutdown();
    return 0;
}
