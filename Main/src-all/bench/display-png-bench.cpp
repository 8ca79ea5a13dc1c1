// DisplayMakePNG of a 2,048 × 1,536 test card with the size limit (scaled to 1,024 × 768, then
// encoded) against encoding the 1,024 × 768 card alone: the scaler must not dominate, at most
// 1.5 times as long (the "ratio" counter; scripts/bench). And DisplayMakePNG of the 1,024 × 768
// card against the same libpng calls written out directly into a growing vector: at most 1.2
// times as long.
#include "picture-test-support.h"

#include <main/display-png.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>
#include <png.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

/** One encoding; its time, or a skip on failure. */
Clock::duration timeMakePNG(benchmark::State &state, const std::vector<uint8_t> &bitmap, uint32_t cx, uint32_t cy,
                            bool fLimit)
{
    // Starts as null so that the RTMemFree below gets a defined value even if the call fails
    // before setting it.
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cxPNG = 0, cyPNG = 0;
    Clock::time_point const start = Clock::now();
    int const rc = DisplayMakePNG(bitmap.data(), cx, cy, &pu8PNG, &cbPNG, &cxPNG, &cyPNG, fLimit);
    // The clock stops before the result is checked and the buffer freed, so neither is part of the
    // time.
    Clock::duration const d = Clock::now() - start;
    // Both kinds of caller must end at 1,024 × 768: the large card because the limit halves each
    // side, the small one because it has that size already. A scaling step that did not happen
    // therefore shows up as a skip, not as a wrong ratio.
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
    // The two encodings alternate within one iteration, so a slow spell of the machine tends to
    // affect both sums and not just one side of the ratio.
    for (auto _ : state)
    {
        Clock::duration const dScaled = timeMakePNG(state, big, 2048, 1536, true);
        sumScaled += dScaled;
        sumEncode += timeMakePNG(state, small, 1024, 768, false);
        // With UseManualTime the reported time is what is set here, in seconds: only the scaled
        // call, not the encoding it is compared with.
        state.SetIterationTime(std::chrono::duration<double>(dScaled).count());
    }
    // At least 1, so the mean below never divides by zero.
    double const cIterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["encode_ms"] = std::chrono::duration<double, std::milli>(sumEncode).count() / cIterations;
    // A ratio of sums, not a mean of ratios: 1,500 ms against 1,000 ms over ten iterations gives
    // 1.5. It is 0 when nothing was timed.
    state.counters["ratio"] =
        sumEncode.count() ? std::chrono::duration<double>(sumScaled) / std::chrono::duration<double>(sumEncode) : 0;
}
BENCHMARK(BM_ScaleAndEncodeAgainstEncodeAlone)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(10))->UseManualTime();

/** The libpng calls DisplayMakePNG makes, without its checks and its own output buffer. */
Clock::duration timeDirectPNG(benchmark::State &state, const std::vector<uint8_t> &bitmap, uint32_t cx, uint32_t cy)
{
    // Timing starts before the vectors exist, so the row table and the output's growth count as
    // part of the direct cost.
    Clock::time_point const start = Clock::now();
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows(cy);
    // libpng takes an array of row pointers, not const. Rows are cx * 4 bytes apart, so row 767 of
    // a 1,024-wide card starts at byte 3,141,632; size_t keeps the product from wrapping at 32
    // bits.
    for (uint32_t y = 0; y < cy; y++)
        rows[y] = const_cast<png_bytep>(bitmap.data() + size_t(y) * cx * 4);
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
    // With no error handler given, a libpng error jumps back to this setjmp, which must therefore
    // come before the writing calls. The test of pInfo comes first so that png_jmpbuf is not
    // applied to a null pPng.
    if (!pInfo || setjmp(png_jmpbuf(pPng)))
    {
        state.SkipWithError("libpng failed");
        png_destroy_write_struct(&pPng, &pInfo);
        return {};
    }
    // Output is appended to the vector passed as the I/O pointer. The empty flush function
    // matters: given null, libpng would use its default, which treats that pointer as a FILE.
    png_set_write_fn(
        pPng, &out,
        [](png_structp p, png_bytep pb, png_size_t cb) {
            auto *pOut = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
            pOut->insert(pOut->end(), pb, pb + cb);
        },
        [](png_structp) {});
    png_set_IHDR(pPng, pInfo, cx, cy, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(pPng, pInfo, rows.data());
    png_write_info(pPng, pInfo);
    // The input has four bytes a pixel, the image three: the filler setting drops the fourth byte
    // and the BGR setting swaps blue and red. The filler call must follow png_write_info, because
    // libpng checks it against the colour type recorded when the header is written.
    png_set_filler(pPng, 0, PNG_FILLER_AFTER);
    png_set_bgr(pPng);
    png_write_image(pPng, rows.data());
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    // Taken after libpng's structures are destroyed but before the two vectors are freed.
    return Clock::now() - start;
}

void BM_MakePNGAgainstDirectLibpng(benchmark::State &state)
{
    std::vector<uint8_t> const card = picturetest::makeTestCard(1024, 768);
    Clock::duration sumMake{}, sumDirect{};
    for (auto _ : state)
    {
        // No size limit here, so no scaling enters the comparison; both sides encode the same
        // card.
        Clock::duration const dMake = timeMakePNG(state, card, 1024, 768, false);
        sumMake += dMake;
        sumDirect += timeDirectPNG(state, card, 1024, 768);
        state.SetIterationTime(std::chrono::duration<double>(dMake).count());
    }
    state.counters["ratio"] =
        sumDirect.count() ? std::chrono::duration<double>(sumMake) / std::chrono::duration<double>(sumDirect) : 0;
}
BENCHMARK(BM_MakePNGAgainstDirectLibpng)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(10))->UseManualTime();

} // namespace

BENCHMARK_MAIN();
