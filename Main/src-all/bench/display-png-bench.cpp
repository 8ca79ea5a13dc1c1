// DisplayMakePNG of a 2,048 × 1,536 test card with the size limit (scaled to 1,024 × 768, then
// encoded) against encoding the 1,024 × 768 card alone: the scaler must not dominate, at most
// 1.5 times as long (the "ratio" counter; scripts/bench).
#include "picture-test-support.h"

#include <main/display-png.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

/** One encoding; its time, or a skip on failure. */
Clock::duration timeMakePNG(benchmark::State &state, const std::vector<uint8_t> &bitmap, uint32_t cx, uint32_t cy,
                            bool fLimit)
{
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cxPNG = 0, cyPNG = 0;
    Clock::time_point const start = Clock::now();
    int const rc = DisplayMakePNG(bitmap.data(), cx, cy, &pu8PNG, &cbPNG, &cxPNG, &cyPNG, fLimit);
    Clock::duration const d = Clock::now() - start;
    if (RT_FAILURE(rc) || cxPNG != 1024 || cyPNG != 768)
        state.SkipWithError("DisplayMakePNG failed");
    RTMemFree(pu8PNG);
    return d;
}

void BM_ScaleAndEncodeAgainstEncodeAlone(benchmark::State &state)
{
    std::vector<uint8_t> const big = picturetest::makeTestCard(2048, 1536);
    std::vector<uint8_t> const small = picturetest::makeTestCard(1024, 768);
    Clock::duration sumScaled{}, sumEncode{};
    for (auto _ : state)
    {
        Clock::duration const dScaled = timeMakePNG(state, big, 2048, 1536, true);
        sumScaled += dScaled;
        sumEncode += timeMakePNG(state, small, 1024, 768, false);
        state.SetIterationTime(std::chrono::duration<double>(dScaled).count());
    }
    double const cIterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["encode_ms"] = std::chrono::duration<double, std::milli>(sumEncode).count() / cIterations;
    state.counters["ratio"] =
        sumEncode.count() ? std::chrono::duration<double>(sumScaled) / std::chrono::duration<double>(sumEncode) : 0;
}
BENCHMARK(BM_ScaleAndEncodeAgainstEncodeAlone)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
