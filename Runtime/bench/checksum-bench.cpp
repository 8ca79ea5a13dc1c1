// CRC-32 throughput over 1 MiB against zlib's crc32 (goal: at least half of zlib's).
#include <rt/crc.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> Buffer()
{
    std::vector<uint8_t> ab(1 << 20);
    for (size_t i = 0; i < ab.size(); i++)
        ab[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return ab;
}

void BM_RTCrc32(benchmark::State &state)
{
    std::vector<uint8_t> const ab = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(RTCrc32(ab.data(), ab.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ab.size()));
}
BENCHMARK(BM_RTCrc32);

void BM_ZlibCrc32(benchmark::State &state)
{
    std::vector<uint8_t> const ab = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, ab.data(), uInt(ab.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ab.size()));
}
BENCHMARK(BM_ZlibCrc32);

} // namespace

BENCHMARK_MAIN();
