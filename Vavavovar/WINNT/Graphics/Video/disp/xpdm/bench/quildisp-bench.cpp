// Solid fills on a 1024 x 768 x 32 screen: through the display driver's hook (the engine's fill,
// then one ring record with the rectangle, the host draining the ring when the driver flushes)
// and the engine's fill alone on the same frame buffer. Printed at the end: the hooked fill's
// time over the engine's.
#include "QuilDisp.h"
#include "draining-host.h"

#include <dispeng/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/recording-graphics-host.h>
#include <videoport/sim.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using simvideo::DrainingHost;

// Benchmark functions receive only their State, so main passes the simulated world through these
// pointers. They are set before the benchmarks run and point at objects that main owns, so they
// must not be used after its inner block ends.
dispsim::Engine *g_pEngine = nullptr;
DispPdev *g_pDev = nullptr;
guestdev::GraphicsDevice *g_pGfx = nullptr;

RECTL nextRect(uint64_t i)
{
    // The moduli keep the 64 x 64 rectangle on the screen: x is at most 959 and y at most 703. For
    // i = 26, x is 962 % 960 = 2 and y is 2366 % 704 = 254. Both benchmarks walk this same
    // sequence, so their times compare like with like.
    LONG const x = LONG((i * 37) % (1024 - 64)), y = LONG((i * 91) % (768 - 64));
    return RECTL{x, y, x + 64, y + 64};
}

void BM_HookedFill(benchmark::State &state)
{
    uint64_t i = 0;
    for (auto _ : state)
    {
        g_pEngine->FillRect(nextRect(i), ULONG(i));
        // Drains after fills 1024, 2048 and so on. This happens inside the timed loop, so its cost
        // is spread over the hooked fills.
        if ((++i & 1023) == 0)
            g_pGfx->DrainRings();
    }
    state.SetItemsProcessed(int64_t(i));
}

void BM_EngineFill(benchmark::State &state)
{
    // The screen bitmap the driver hands the engine.
    SURFOBJ *pso = g_pDev->psoScreenBitmap;
    uint64_t i = 0;
    for (auto _ : state)
    {
        // The rectangle is taken before the brush advances i, so fill i pairs rectangle i with
        // colour i, as in the hooked loop.
        RECTL rc = nextRect(i);
        BRUSHOBJ bo{ULONG(i++), nullptr, 0};
        EngBitBlt(pso, nullptr, nullptr, nullptr, nullptr, &rc, nullptr, nullptr, &bo, nullptr, 0xF0F0);
    }
    state.SetItemsProcessed(int64_t(i));
}

class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Time per iteration, which is one fill. The map keeps its entries across calls, and a
        // later run of the same name replaces the earlier one.
        for (const Run &r : runs)
            m_Ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_Ns;
};

} // namespace

BENCHMARK(BM_HookedFill);
BENCHMARK(BM_EngineFill);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Start();
    // Stays 1 unless the benchmarks have run.
    int rcExit = 1;
    {
        // Declared before the device that keeps its address, so it is destroyed after it.
        DrainingHost host;
        guestdev::GraphicsConfig gcfg;
        gcfg.cbHostAreaWanted = 0x10000;
        guestdev::GraphicsDevice gfx(gcfg);
        gfx.SetHost(&host);
        g_pGfx = &gfx;
        NTSTATUS rc;
        PDRIVER_OBJECT pMiniport = ntsim::LoadDriver(QUIL_VIDEO_IMAGE, u"\\Driver\\QuilVideo", &rc);
        void *pvDisp = dlopen(QUIL_DISP_IMAGE, RTLD_NOW | RTLD_LOCAL);
        if (pMiniport && pvDisp)
        {
            auto adapter = std::make_unique<vpsim::Adapter>(pMiniport);
            auto pfn = reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(pvDisp, "DrvEnableDriver"));
            if (adapter->FindAdapter() == NO_ERROR && adapter->Initialize() && pfn)
            {
                auto engine = std::make_unique<dispsim::Engine>(pfn);
                // Each step needs the one before it, and the chain stops at the first failure.
                if (engine->EnableDriver()
                    && (g_pDev = static_cast<DispPdev *>(
                            engine->EnablePDEV(dispsim::MiniportHandle(adapter.get()), 1024, 768, 32)))
                    && engine->EnableSurface() && g_pDev->bHGSMISupported)
                {
                    g_pEngine = engine.get();
                    Reporter reporter;
                    benchmark::RunSpecifiedBenchmarks(&reporter);
                    double const nsHooked = reporter.m_Ns["BM_HookedFill"], nsEngine = reporter.m_Ns["BM_EngineFill"];
                    // A benchmark left out by a filter reads as 0 from the map, so this avoids
                    // dividing by zero.
                    if (nsEngine > 0)
                        printf("hooked fill / engine fill: %.2f\n", nsHooked / nsEngine);
                    rcExit = 0;
                }
                // The engine goes first: its entry point lies in the image closed below, and its
                // device sits on the adapter.
                engine.reset();
            }
            adapter->ResetHw();
            adapter.reset();
        }
        else
            fprintf(stderr, "cannot load the images\n");
        if (pvDisp)
            dlclose(pvDisp);
        if (pMiniport)
            ntsim::UnloadDriver(pMiniport);
    }
    benchmark::Shutdown();
    ntsim::Stop();
    return rcExit;
}
