// crPixelCopy2D of a same-format image with padded rows should cost what copying row by row
// with memcpy costs.
#include "cr_gl.h"
#include "cr_pixeldata.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr int kRowLength = 1040;    // source rows padded to 1040 pixels
constexpr size_t kBytesPerRow = kSize * 4;
constexpr size_t kSrcStride = kRowLength * 4;

struct Images
{
    std::vector<uint8_t> src = std::vector<uint8_t>(kSrcStride * kSize + 8, 0x5A);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kBytesPerRow * kSize + 8);
};

void BM_crPixelCopy2D_RGBA(benchmark::State &state)
{
    Images images;
    CRPixelStoreState srcState{};
    srcState.alignment = 4;
    srcState.rowLength = kRowLength;
    CRPixelStoreState dstState{};
    dstState.alignment = 4;
    for (auto _ : state)
    {
        crPixelCopy2D(kSize, kSize, images.dst.data(), GL_RGBA, GL_UNSIGNED_BYTE, &dstState,
                      images.src.data(), GL_RGBA, GL_UNSIGNED_BYTE, &srcState);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kBytesPerRow);
}
BENCHMARK(BM_crPixelCopy2D_RGBA);

void BM_memcpy_rows_RGBA(benchmark::State &state)
{
    Images images;
    // Sizes known only at run time, as a caller has them: a constant size would let the
    // compiler inline its own copy instead of the library's memcpy.
    size_t cbRow = kBytesPerRow;
    size_t cbStride = kSrcStride;
    benchmark::DoNotOptimize(cbRow);
    benchmark::DoNotOptimize(cbStride);
    for (auto _ : state)
    {
        const uint8_t *src = images.src.data();
        uint8_t *dst = images.dst.data();
        for (int y = 0; y < kSize; y++, src += cbStride, dst += cbRow)
            memcpy(dst, src, cbRow);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kBytesPerRow);
}
BENCHMARK(BM_memcpy_rows_RGBA);

} // namespace
