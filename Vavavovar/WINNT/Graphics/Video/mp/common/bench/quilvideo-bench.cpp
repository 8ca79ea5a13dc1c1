// The channel and the ring at their busiest: a message per iteration (allocated in the guest
// heap, submitted with a port write the device answers in place, freed), and 8-byte records per
// iteration with the host draining the ring whenever the guest flushes, each beside a memcpy of
// the same bytes. Printed at the end: each path's time per item over the copy's.
#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilQLVA.h>
#include <quilvideo/QuilVideoServices.h>

#include "draining-host.h"
#include "sim-video-services.h"

#include <guestdev/graphics-device.h>
#include <guestdev/recording-graphics-host.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {

using simvideo::DrainingHost;

// Times the guest's message and ring paths against plain copies, inside a simulated kernel with a
// simulated device. The main function builds one world, connects host, device and services, and
// sets up the common context; the benchmarks reach it through g_pWorld, which must therefore be
// set before they run. The reporter collects times by benchmark name while they run and prints the
// ratios afterwards.
struct BenchWorld
{
    std::unique_ptr<guestdev::GraphicsDevice> pDevice = std::make_unique<guestdev::GraphicsDevice>();
    DrainingHost host;
    simvideo::SimVideoServices services;
    QuilHGSMICommon common{};
};
BenchWorld *g_pWorld = nullptr;

void BM_HGSMIMessage(benchmark::State &state)
{
    HGSMIGuestContext *pCtx = &g_pWorld->common.guestCtx;
    for (auto _ : state)
    {
        auto *pConf = static_cast<QLVACONF32 *>(QuilHGSMIBufferAlloc(pCtx, sizeof(QLVACONF32), HGSMI_CHANNEL_QLVA,
                                                                     QLVA_CMD_QUERY_CONF32));
        pConf->u32Index = QLVA_QCI32_MONITOR_COUNT;
        pConf->u32Value = 0;
        QuilHGSMIBufferSubmit(pCtx, pConf);
        benchmark::DoNotOptimize(pConf->u32Value);
        // Freed in every iteration, so the guest heap does not fill up however long the run is.
        QuilHGSMIBufferFree(pCtx, pConf);
        // The device keeps what it was sent: drop it now and then.
        if ((state.iterations() & 1023) == 0)
            g_pWorld->pDevice->TakeSubmissions();
    }
    g_pWorld->pDevice->TakeSubmissions();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_QLVARecord(benchmark::State &state)
{
    QuilHGSMICommon *pCommon = &g_pWorld->common;
    // A 64 KiB ring has 65536 - 288 = 65248 data bytes, room for 8156 records of 8 bytes, so a
    // long run includes the cost of flushing.
    uint32_t const cbRing = 0x10000;
    // Places the ring 2 MiB below the end of video memory, which must be at least that large. The
    // ring has to stay clear of the base area at the very end.
    uint32_t const offRing = pCommon->cbVRAM - 0x200000;
    QuilQLVASource src{};
    // Create must return exactly 0, while enable passes on the host's result and fails only when
    // that is negative.
    if (quilQLVACreate(pCommon, &src, offRing, cbRing, 0) != 0 || quilQLVAEnable(pCommon, &src) < 0)
    {
        state.SkipWithError("no ring");
        return;
    }
    QLVACMDHDR const rect{1, 2, 3, 4};
    for (auto _ : state)
    {
        quilHwBufferBeginUpdate(pCommon, &src);
        quilHwBufferWrite(pCommon, &src, &rect, sizeof(rect));
        quilHwBufferEndUpdate(pCommon, &src);
    }
    g_pWorld->pDevice->TakeSubmissions();
    // Disabling comes first because its message still needs the ring's offset from the context,
    // which destroying clears, and because the host should be done with the ring before it is
    // unmapped.
    quilQLVADisable(pCommon, &src);
    quilQLVADestroy(pCommon, &src);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <size_t cb>
void BM_Memcpy(benchmark::State &state)
{
    static uint8_t s_abSrc[cb], s_abDst[cb];
    for (auto _ : state)
    {
        memcpy(s_abDst, s_abSrc, cb);
        // Makes the compiler assume memory is read here; otherwise it could drop copies whose
        // result nobody uses.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_HGSMIMessage);
// The copy is as long as a whole message in the heap: header, payload and tail. The names given
// here must match the pairs in PrintRatios.
BENCHMARK(BM_Memcpy<sizeof(HGSMIBufferHeader) + sizeof(QLVACONF32) + sizeof(HGSMIBufferTail)>)->Name("BM_MemcpyMessage");
BENCHMARK(BM_QLVARecord);
BENCHMARK(BM_Memcpy<sizeof(QLVACMDHDR)>)->Name("BM_MemcpyRecord");

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Keyed by name, so a later run with the same name replaces the earlier time.
        for (const Run &run : runs)
            m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios() const
    {
        std::pair<const char *, const char *> const aPairs[] = {{"BM_HGSMIMessage", "BM_MemcpyMessage"},
                                                                {"BM_QLVARecord", "BM_MemcpyRecord"}};
        for (auto const &[pszPath, pszCopy] : aPairs)
        {
            auto path = m_Times.find(pszPath), copy = m_Times.find(pszCopy);
            // A command-line filter can leave out either half of a pair, and such a pair is
            // skipped. A path at 250 against a copy at 5 prints 50.0.
            if (path != m_Times.end() && copy != m_Times.end() && copy->second > 0)
                printf("%s / %s = %.1f\n", pszPath, pszCopy, path->second / copy->second);
        }
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Start();
    {
        // The inner scope destroys the world, and the device with it, before the simulated kernel
        // stops.
        BenchWorld world;
        g_pWorld = &world;
        world.pDevice->SetHost(&world.host);
        // Installed before the common setup because the port helpers do nothing without a table.
        QuilVideoSetServices(world.services.Table());
        QuilHGSMISetupCommon(&world.common, world.pDevice->VRAMSize(), 3);
        if (!world.common.fHGSMI)
            return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatios();
        // Freed while the services table is still installed, so that port access during teardown
        // would still reach the device.
        QuilHGSMIFreeCommon(&world.common);
        QuilVideoSetServices(nullptr);
        g_pWorld = nullptr;
    }
    benchmark::Shutdown();
    ntsim::Stop();
    return 0;
}
