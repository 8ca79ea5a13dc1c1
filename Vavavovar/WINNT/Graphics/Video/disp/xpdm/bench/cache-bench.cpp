// The bitmap cache's cost per blit of a 64 x 64 x 32 memory bitmap: the key alone (CRC-64 over
// its rows), a lookup that hits (the key and a walk to an entry in the middle of a full cache),
// and the runtime's CRC-32 over the same bytes. Printed at the end: bytes per second of each and
// the CRC-64 key's rate over the CRC-32's.
#include "QuilDisp.h"

#include <rt/crc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr LONG kSide = 64;
constexpr size_t kBytes = size_t(kSide) * kSide * 4;

struct Bitmap
{
    explicit Bitmap(uint32_t uSeed) : bits(kBytes)
    {
        for (size_t i = 0; i < bits.size(); i++)
            bits[i] = uint8_t((i * 131 + uSeed * 7919) >> 3);
        so.sizlBitmap = SIZEL{kSide, kSide};
        so.pvBits = so.pvScan0 = bits.data();
        so.lDelta = kSide * 4;
        so.iBitmapFormat = BMF_32BPP;
        so.iUniq = uSeed + 1;
    }
    std::vector<uint8_t> bits;
    SURFOBJ so{};
};

void finish(benchmark::State &state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Crc64Key(benchmark::State &state)
{
    Bitmap bm(1);
    DispBitmapCache cache{};   // never reset: every lookup computes the key and remembers nothing
    uint8_t abKey[16], abDropped[16];
    bool fDropped;
    for (auto _ : state)
    {
        quilDispCacheLookup(&cache, &bm.so, abKey, &fDropped, abDropped);
        benchmark::DoNotOptimize(abKey);
    }
    finish(state);
}

void BM_CacheHit(benchmark::State &state)
{
    static DispBitmapCache cache{};
    quilDispCacheReset(&cache);
    std::vector<Bitmap> bitmaps;
    bitmaps.reserve(QUIL_DISP_CACHE_ENTRIES);
    uint8_t abKey[16], abDropped[16];
    bool fDropped;
    for (uint32_t i = 0; i < QUIL_DISP_CACHE_ENTRIES; i++)
    {
        bitmaps.emplace_back(i);
        quilDispCacheLookup(&cache, &bitmaps.back().so, abKey, &fDropped, abDropped);
    }
    // Each hit moves its entry to the front: cycling through half of them walks 128 entries.
    size_t i = 0;
    for (auto _ : state)
    {
        DispCacheResult const r =
            quilDispCacheLookup(&cache, &bitmaps[i++ % (QUIL_DISP_CACHE_ENTRIES / 2)].so, abKey, &fDropped, abDropped);
        benchmark::DoNotOptimize(r);
    }
    finish(state);
}

void BM_Crc32(benchmark::State &state)
{
    Bitmap bm(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(RTCrc32(bm.bits.data(), bm.bits.size()));
    finish(state);
}

BENCHMARK(BM_Crc64Key);
BENCHMARK(BM_CacheHit);
BENCHMARK(BM_Crc32);

class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
        {
            auto it = r.counters.find("bytes_per_second");
            std::string const name = r.benchmark_name();
            if (it == r.counters.end())
                continue;
            if (name.find("Crc64Key") != std::string::npos)
                m_crc64 = it->second.value;
            else if (name.find("CacheHit") != std::string::npos)
                m_hit = it->second.value;
            else if (name.find("Crc32") != std::string::npos)
                m_crc32 = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (m_crc32 > 0)
            printf("bytes/s: crc64 key %.3g, cache hit %.3g, crc32 %.3g; crc64 key / crc32 %.2f\n", m_crc64, m_hit,
                   m_crc32, m_crc64 / m_crc32);
    }

private:
    double m_crc64 = 0, m_hit = 0, m_crc32 = 0;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
