// The cost of an image upload in the packer: TexSubImage2D of a 256 x 256 RGBA image with
// unpack alignment 4, from a tight source (row length 0) and from rows 300 pixels apart,
// against a plain copy of the same bytes into the same kind of buffer. Bytes are image bytes.
#include "cr_pack.h"
#include "cr_pixeldata.h"

#include "thread-packer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kImageSide = 256;
constexpr size_t kImageBytes = size_t(kImageSide) * kImageSide * 4;

/** Argument: the unpack row length in pixels (0: the image width). */
void BM_TexSubImage2D(benchmark::State &state)
{
    crbench::ThreadPacker packer;
    auto const rowLength = static_cast<int>(state.range(0));
    std::vector<unsigned char> source(size_t(rowLength ? rowLength : kImageSide) * kImageSide * 4, 0x5A);
    CRPixelStoreState unpack{};
    unpack.alignment = 4;
    unpack.rowLength = rowLength;
    for (auto _ : state)
    {
        crPackTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kImageSide, kImageSide, GL_RGBA, GL_UNSIGNED_BYTE, source.data(),
                            &unpack);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_TexSubImage2D)->Arg(0)->Arg(300);

/** The floor: the image's bytes copied into the data area of a 5 MiB buffer, reused when full. */
void BM_ImageMemcpy(benchmark::State &state)
{
    std::vector<unsigned char> block(crbench::kBufferSize);
    std::vector<unsigned char> const source(kImageBytes, 0x5A);
    unsigned char *const start = block.data() + crPackMaxOpcodes(crbench::kBufferSize) + 12;
    unsigned char *data = start;
    for (auto _ : state)
    {
        if (data + kImageBytes > block.data() + block.size())
            data = start;
        memcpy(data, source.data(), kImageBytes);
        data += kImageBytes;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ImageMemcpy);

} // namespace
