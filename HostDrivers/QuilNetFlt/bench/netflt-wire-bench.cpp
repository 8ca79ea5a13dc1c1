// Frames per second through the bridged filter: ReceivePacket, Receive with the whole frame in
// the lookahead, and the transmit hook, for 64- and 1514-byte frames with 0, 32 and 255 of the
// driver's frames in flight at the adapter (each received frame is compared against them). The
// baseline hands the same frames straight to the recording switch; compare items per second.
#include "netflt-wire-harness.h"

#include <nt/ex.h>
#include <nt/ob.h>
#include <ndis/sim.h>
#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>

namespace {

using namespace netflttest;

Frame BenchFrame(int64_t cb, uint8_t bSeed = 0)
{
    return UdpFrame(size_t(cb) - 42, bSeed);
}

/** A started arrangement whose switch consumes and only counts, with cInFlight frames from the
 *  switch pending at the adapter. */
struct BenchRig
{
    WireRig Rig;
    explicit BenchRig(int64_t cInFlight)
    {
        Rig.Start();
        Rig.Switch.fRecord = false;
        Rig.Switch.fConsume = true;
        ndissim::Script(Rig.pAdapter).fSendsPend = true;
        for (int64_t i = 0; i < cInFlight; i++)
        {
            Frame const f = BenchFrame(100, uint8_t(i + 1));
            NETSGBUF *pSG = quilNetFltWinAllocSGInline(uint32_t(f.size()));
            memcpy(pSG->segments[0].pv, f.data(), f.size());
            quilNetFltWinTransmit(Rig.pThis, pSG, NETTRUNK_DST_WIRE);
            quilNetFltWinFreeSG(pSG);
        }
        ndissim::Script(Rig.pAdapter).fSendsPend = false;
    }
    ~BenchRig()
    {
        ndissim::CompletePending(Rig.pAdapter);
        Rig.Stop();
        ndissim::Reset();
    }
};

void BM_Baseline(benchmark::State &state)
{
    BenchRig b(0);
    Frame f = BenchFrame(state.range(0));
    NETSGBUF SG{};
    for (auto _ : state)
    {
        SG.cSegsAlloc = SG.segmentsUsed = 1;
        SG.frameLength = uint32_t(f.size());
        SG.segments[0] = NETSGSEG{NETSGSEG_PHYS_UNKNOWN, f.data(), uint32_t(f.size()), 0};
        benchmark::DoNotOptimize(b.Rig.Switch.Port.DeliverFrame(&b.Rig.Switch.Port, nullptr, &SG, NETTRUNK_DST_WIRE));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceivePacket(benchmark::State &state)
{
    BenchRig b(state.range(1));
    Frame const f = BenchFrame(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ndissim::Inject(b.Rig.pAdapter, f));
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveWholeLookahead(benchmark::State &state)
{
    BenchRig b(state.range(1));
    Frame const f = BenchFrame(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ndissim::Inject(b.Rig.pAdapter, f, ndissim::RxForm::WholeLookahead));
    state.SetItemsProcessed(state.iterations());
}

void BM_Transmit(benchmark::State &state)
{
    BenchRig b(state.range(1));
    Frame const f = BenchFrame(state.range(0));
    NETSGBUF *pSG = quilNetFltWinAllocSGInline(uint32_t(f.size()));
    memcpy(pSG->segments[0].pv, f.data(), f.size());
    uint64_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(quilNetFltWinTransmit(b.Rig.pThis, pSG, NETTRUNK_DST_WIRE));
        if (++i % 1024 == 0)
            ndissim::TakeSent(b.Rig.pAdapter); // the adapter's record of what it sent
    }
    quilNetFltWinFreeSG(pSG);
    state.SetItemsProcessed(state.iterations());
}

void ArgsBaseline(benchmark::internal::Benchmark *b)
{
    b->Arg(64)->Arg(1514)->UseRealTime();
}
void ArgsPaths(benchmark::internal::Benchmark *b)
{
    for (int64_t cb : {64, 1514})
        for (int64_t c : {0, 32, 255})
            b->Args({cb, c});
    b->UseRealTime();
}

BENCHMARK(BM_Baseline)->Apply(ArgsBaseline);
BENCHMARK(BM_ReceivePacket)->Apply(ArgsPaths);
BENCHMARK(BM_ReceiveWholeLookahead)->Apply(ArgsPaths);
BENCHMARK(BM_Transmit)->Apply(ArgsPaths);

void BenchThunk(PVOID pv)
{
    (*static_cast<std::function<void()> *>(pv))();
}

} // namespace

/** The benchmarks run on a system thread of the simulated kernel, as the driver's paths do. */
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Config cfg;
    cfg.cCpus = 1;
    ntsim::Start(cfg);
    std::function<void()> fn = [] { benchmark::RunSpecifiedBenchmarks(); };
    HANDLE h = nullptr;
    if (PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, BenchThunk, &fn) != STATUS_SUCCESS)
        return 1;
    PVOID pvThread = nullptr;
    ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr);
    KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(pvThread);
    ZwClose(h);
    ntsim::Stop();
    benchmark::Shutdown();
    return 0;
}
