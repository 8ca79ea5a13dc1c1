// DrawPrimitive calls per second through the driver's device table (the back-end device
// ensured, the call forwarded, the render targets marked) against the same method of the back
// end's device called directly, in alternating batches. Both record the call in the recording
// back end, whose log is emptied outside the timed batches. The "ratio" counter is the
// forwarded call's time over the direct one.
#include <d3d/backend-record.h>
#include <d3d/d3d9.h>
#include <d3d/d3dumddi.h>

#include <QuilDev/WddmRecords.h>

#include <guestdev/guest-port.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Takes the place of the host connection: connecting and calling are refused, so no host work gets
// into the timings.
class SilentPort : public guestdev::PortBackend
{
public:
    int Connect(const char *, uint32_t *) override { return -1; }
    int Disconnect(uint32_t) override { return 0; }
    int Call(uint32_t, uint32_t, uint32_t, QUILHGCMSVCPARM *) override { return -1; }
};

// Gives the driver the least it needs to open: the version it compares with its own, and one
// source whose entry stays zero, hence without overlay support. The buffer must hold a whole
// QUILWDDM_ADAPTER_INFO, as that much is cleared.
HRESULT queryAdapterInfo(HANDLE, const D3DDDICB_QUERYADAPTERINFO *pArgs)
{
    auto *p = static_cast<QUILWDDM_ADAPTER_INFO *>(pArgs->pPrivateDriverData);
    memset(p, 0, sizeof(*p));
    p->u32Version = QUILWDDM_ADAPTER_INFO_VERSION;
    p->cInfos = 1;
    return S_OK;
}

HRESULT createContext(HANDLE, D3DDDICB_CREATECONTEXT *pArgs)
{
    // Any non-null value will do, as destroyContext ignores the handle it gets.
    pArgs->hContext = reinterpret_cast<HANDLE>(uintptr_t(1));
    return S_OK;
}

HRESULT destroyContext(HANDLE, const D3DDDICB_DESTROYCONTEXT *)
{
    return S_OK;
}

// Two clock reads enclose a batch, so their cost is spread over 4096 calls and hardly shows in the
// time of one.
constexpr int kcBatch = 4096;

// Holds what the driver is given by address: the port, the callback tables and the function tables
// it fills. It must stay in place while the device is used, which the static in world() ensures.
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
        // dlopen does not run a DllMain, so the attach is made by hand; 1 is DLL_PROCESS_ATTACH.
        // It follows SetPortBackend, so that the driver finds the port when it attaches.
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
        // The field goes in as the runtime's handle and comes back as the driver's, which the
        // device functions expect.
        hDevice = cd.hDevice;
        return true;
    }
};

World &world()
{
    // Both statics are set up on the first call and kept. The benchmark library may run the
    // function several times while it settles the iteration count, and those runs share one
    // device.
    static World s_World;
    static bool const s_fStarted = s_World.Start();
    if (!s_fStarted)
        abort();
    return s_World;
}

/** A vertex-buffer resource bound to stream 0, so that the forward is a plain DrawPrimitive. */
HANDLE bindVertexBuffer(World &w)
{
    static const D3DDDI_SURFACEINFO s_Surf{256, 1, 1, nullptr, 256, 0};
    D3DDDIARG_CREATERESOURCE rc{};
    rc.pSurfList = &s_Surf;
    rc.SurfCount = 1;
    rc.Flags = 1u << 19;
    rc.hResource = reinterpret_cast<HANDLE>(uintptr_t(0x10));
    if (w.df.pfnCreateResource(w.hDevice, &rc) != S_OK)
        abort();
    // With a stride of 16 the 256 bytes hold 16 vertices. The benchmark draws two triangles as a
    // list, which takes 6 vertices or 96 bytes, so the draw stays inside the buffer.
    D3DDDIARG_SETSTREAMSOURCE ss{0, rc.hResource, 0, 16};
    w.df.pfnSetStreamSource(w.hDevice, &ss);
    return rc.hResource;
}

void BM_DrawPrimitiveForwardedAgainstDirect(benchmark::State &state)
{
    World &w = world();
    HANDLE const hVb = bindVertexBuffer(w);
    auto pfnCreate = reinterpret_cast<PFNQUIL_DIRECT3DCREATE9EX>(dlsym(RTLD_DEFAULT, "Direct3DCreate9Ex"));
    IDirect3D9Ex *pD3D = nullptr;
    pfnCreate(D3D_SDK_VERSION_9EX, &pD3D);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 4;
    IDirect3DDevice9 *pDevice = nullptr;
    pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &pDevice);
    // Drops what the set-up recorded, so that the first timed batch starts with an empty log like
    // the later ones.
    d3dsim::BackendTakeCalls();
    D3DDDIARG_DRAWPRIMITIVE dp{4, 0, 2};
    using Clock = std::chrono::steady_clock;
    Clock::duration dTable{}, dDirect{};
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kcBatch; i++)
            benchmark::DoNotOptimize(w.df.pfnDrawPrimitive(w.hDevice, &dp, nullptr));
        Clock::time_point t1 = Clock::now();
        // Sits between t1 and t2, so neither side pays for it, and the direct batch starts from
        // the same empty log as the forwarded one.
        d3dsim::BackendTakeCalls();
        Clock::time_point t2 = Clock::now();
        for (int i = 0; i < kcBatch; i++)
            benchmark::DoNotOptimize(pDevice->DrawPrimitive(4, 0, 2));
        Clock::time_point t3 = Clock::now();
        d3dsim::BackendTakeCalls();
        dTable += t1 - t0;
        dDirect += t3 - t2;
    }
    // Each run makes its own device and vertex buffer, so they are given back here, while the
    // world stays for the next run.
    pDevice->Release();
    pD3D->Release();
    w.df.pfnDestroyResource(w.hDevice, hVb);
    d3dsim::BackendTakeCalls();
    // Counts the calls of one side. Ten iterations make 40960 calls; if they took 8.192 ms, a call
    // took 200 ns, which is 5 million per second.
    double const cCalls = double(state.iterations()) * kcBatch;
    double const nsTable = std::chrono::duration<double, std::nano>(dTable).count() / cCalls;
    double const nsDirect = std::chrono::duration<double, std::nano>(dDirect).count() / cCalls;
    state.counters["forwarded_ns"] = nsTable;
    state.counters["direct_ns"] = nsDirect;
    state.counters["ratio"] = nsTable / nsDirect;
    state.counters["forwarded_per_s"] = 1e9 / nsTable;
}

BENCHMARK(BM_DrawPrimitiveForwardedAgainstDirect);

} // namespace

BENCHMARK_MAIN();
