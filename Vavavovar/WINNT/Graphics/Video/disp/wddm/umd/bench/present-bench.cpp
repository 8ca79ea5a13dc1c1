// Presents per second of an 800 x 600 surface in 2D mode through the driver, the Direct3D
// runtime stand-in and the miniport on the display kernel's harness (a recording host behind the
// graphics device), against a memcpy of the surface's bytes, in alternating batches. The "ratio"
// counter is the present's time over the copy's.
#include "umd-world.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kcx = 800, kcy = 600, kcbPitch = kcx * 4;
constexpr int kcBatch = 64;

/** The tests' world, set up once for the benchmark. */
class PresentWorld : public umd_world::UmdWorld
{
public:
    void TestBody() override {}
    bool Start()
    {
        SetUp();
        if (HasFatalFailure() || !m_pRt || m_pRt->OpenAdapter(m_hUmd, 7) != S_OK || m_pRt->CreateDevice() != S_OK)
            return false;
        umd_world::Surfaces s(1, kcx, kcy, kcbPitch);
        D3DDDIARG_CREATERESOURCE src =
            umd_world::ResourceArgs(s, D3DDDI_RF_PRIMARY | D3DDDI_RF_RENDERTARGET, D3DDDIFMT_X8R8G8B8);
        src.hResource = m_pRt->NewResourceHandle();
        D3DDDIARG_CREATERESOURCE dst = umd_world::ResourceArgs(s, D3DDDI_RF_RENDERTARGET, D3DDDIFMT_X8R8G8B8);
        dst.hResource = m_pRt->NewResourceHandle();
        if (F().pfnCreateResource(D(), &src) != S_OK || F().pfnCreateResource(D(), &dst) != S_OK)
            return false;
        m_Present = D3DDDIARG_PRESENT{src.hResource, 0, dst.hResource, 0, 0, 0};
        return true;
    }
    HRESULT Present() { return F().pfnPresent(D(), &m_Present); }
    void Forget() { m_pRt->TakePresentLog(); }
    void Stop()
    {
        F().pfnDestroyResource(D(), m_Present.hDstResource);
        F().pfnDestroyResource(D(), m_Present.hSrcResource);
        TearDown();
    }

private:
    D3DDDIARG_PRESENT m_Present{};
};

PresentWorld *g_pWorld = nullptr;

void BM_Present800x600AgainstMemcpy(benchmark::State &state)
{
    if (!g_pWorld)
    {
        g_pWorld = new PresentWorld();
        if (!g_pWorld->Start())
            abort();
    }
    PresentWorld *const pWorld = g_pWorld;
    std::vector<uint8_t> abFrom(size_t(kcbPitch) * kcy, 0x5A), abTo(abFrom.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration dPresent{}, dCopy{};
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kcBatch; i++)
            if (pWorld->Present() != S_OK)
                abort();
        Clock::time_point t1 = Clock::now();
        pWorld->Forget();
        Clock::time_point t2 = Clock::now();
        for (int i = 0; i < kcBatch; i++)
        {
            memcpy(abTo.data(), abFrom.data(), abFrom.size());
            benchmark::DoNotOptimize(abTo.data());
            benchmark::ClobberMemory();
        }
        Clock::time_point t3 = Clock::now();
        dPresent += t1 - t0;
        dCopy += t3 - t2;
    }
    double const c = double(state.iterations()) * kcBatch;
    double const usPresent = std::chrono::duration<double, std::micro>(dPresent).count() / c;
    double const usCopy = std::chrono::duration<double, std::micro>(dCopy).count() / c;
    state.counters["present_us"] = usPresent;
    state.counters["memcpy_us"] = usCopy;
    state.counters["ratio"] = usPresent / usCopy;
    state.counters["presents_per_s"] = 1e6 / usPresent;
}

BENCHMARK(BM_Present800x600AgainstMemcpy);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The simulated kernel's threads end with the world.
    if (g_pWorld)
    {
        g_pWorld->Stop();
        delete g_pWorld;
    }
    return 0;
}
