// Blits and colour fills of 1024 x 768 pixels of 32 bits through the miniport's DMA operations,
// whole-width (one copy) and inside wider surfaces (row by row), beside a memcpy and a memset of
// the same bytes. Printed at the end: each path's time over the plain copy's or fill's.
#include <quilwddm/QuilWddmDmaOp.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kcx = 1024, kcy = 768, kcxWide = 1280;
constexpr size_t kcbArea = size_t(kcx) * kcy * 4;

struct BenchWorld
{
    std::unique_ptr<QuilMpDevExt> pDevExt = std::make_unique<QuilMpDevExt>();
    std::vector<uint8_t> abVram = std::vector<uint8_t>(32u << 20);

    QuilWddmAllocation Alloc(uint32_t cx, uint64_t off)
    {
        QuilWddmAllocation a{};
        a.enmType = QUILWDDM_ALLOC_RESOURCE;
        a.cRefs = 1;
        a.offVram = off;
        a.SurfDesc = QUILWDDM_SURFACE_DESC{cx, kcy, 22, 32, cx * 4, 1, 0, cx * 4 * kcy, ~0u, 60, 1};
        return a;
    }
};
BenchWorld *g_pWorld = nullptr;

void blit(benchmark::State &state, uint32_t cxSurface)
{
    QuilWddmAllocation src = g_pWorld->Alloc(cxSurface, 0), dst = g_pWorld->Alloc(cxSurface, 16u << 20);
    QuilWddmRect const r{0, 0, int32_t(kcx), int32_t(kcy)};
    for (auto _ : state)
    {
        if (quilWddmBltRect(g_pWorld->pDevExt.get(), &src, &r, &dst, &r) != STATUS_SUCCESS)
        {
            state.SkipWithError("blit refused");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbArea));
}

void BM_BltWholeWidth(benchmark::State &state)
{
    blit(state, kcx);
}

void BM_BltRows(benchmark::State &state)
{
    blit(state, kcxWide);
}

void BM_ColorFill(benchmark::State &state)
{
    QuilWddmAllocation dst = g_pWorld->Alloc(kcx, 0);
    QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(g_pWorld->pDevExt.get(), QUILWDDM_DMAOP_COLORFILL, 1, 0, 0);
    pOp->u.Fill.pDstAlloc = &dst;
    pOp->u.Fill.Color = 0x00336699;
    pOp->paRects[0] = QuilWddmRect{0, 0, int32_t(kcx), int32_t(kcy)};
    for (auto _ : state)
    {
        quilWddmColorFill(g_pWorld->pDevExt.get(), pOp);
        benchmark::ClobberMemory();
    }
    quilWddmDmaOpFree(g_pWorld->pDevExt.get(), pOp);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbArea));
}

void BM_Memcpy(benchmark::State &state)
{
    uint8_t *pb = g_pWorld->abVram.data();
    for (auto _ : state)
    {
        memcpy(pb + (16u << 20), pb, kcbArea);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbArea));
}

void BM_Memset(benchmark::State &state)
{
    uint8_t *pb = g_pWorld->abVram.data();
    for (auto _ : state)
    {
        memset(pb, 0x66, kcbArea);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbArea));
}

BENCHMARK(BM_BltWholeWidth);
BENCHMARK(BM_BltRows);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ColorFill);
BENCHMARK(BM_Memset);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios() const
    {
        std::pair<const char *, const char *> const aPairs[] = {
            {"BM_BltWholeWidth", "BM_Memcpy"}, {"BM_BltRows", "BM_Memcpy"}, {"BM_ColorFill", "BM_Memset"}};
        for (auto const &[pszPath, pszPlain] : aPairs)
        {
            auto path = m_Times.find(pszPath), plain = m_Times.find(pszPlain);
            if (path != m_Times.end() && plain != m_Times.end() && plain->second > 0)
                printf("%s / %s = %.2f\n", pszPath, pszPlain, path->second / plain->second);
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
        BenchWorld world;
        g_pWorld = &world;
        memset(world.pDevExt.get(), 0, sizeof(QuilMpDevExt));
        world.pDevExt->pvVisibleVram = world.abVram.data();
        world.pDevExt->cbVisibleVram = uint32_t(world.abVram.size());
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatios();
        g_pWorld = nullptr;
    }
    benchmark::Shutdown();
    ntsim::Stop();
    return 0;
}
