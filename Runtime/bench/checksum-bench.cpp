// CRC-32 against zlib's crc32_z over 64 KiB, 1 MiB and 64 MiB (goal: at most 1.1 times zlib's
// time), and CRC-64 over 1 MiB against a plain slicing-by-8 CRC-64 written here as the reference
// (goal: at most 1.2): in each the two take turns in every iteration, and "ratio" is the runtime's
// time over the reference's.
#include <rt/crc.h>

#include "quil-bench.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Buffer(size_t cb = size_t(1) << 20)
{
    std::vector<uint8_t> ab(cb);
    for (size_t i = 0; i < ab.size(); i++)
        ab[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return ab;
}

/**
 * Times fnOurs and fnTheirs in turns, each first every other iteration, and sets the counters:
 * each one's microseconds an iteration under its name, and "ratio", ours over theirs.
 */
template <typename TFnOurs, typename TFnTheirs>
void timeInTurns(benchmark::State &state, const char *pszOurs, TFnOurs const &fnOurs, const char *pszTheirs,
                 TFnTheirs const &fnTheirs)
{
    using Clock = std::chrono::steady_clock;
    double cSecOurs = 0, cSecTheirs = 0;
    bool fOursFirst = true;
    auto const timed = [](double &cSec, auto const &fn) {
        auto const t0 = Clock::now();
        benchmark::DoNotOptimize(fn());
        cSec += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state)
    {
        if (fOursFirst)
        {
            timed(cSecOurs, fnOurs);
            timed(cSecTheirs, fnTheirs);
        }
        else
        {
            timed(cSecTheirs, fnTheirs);
            timed(cSecOurs, fnOurs);
        }
        fOursFirst = !fOursFirst;
    }
    double const cIter = double(state.iterations());
    state.counters[pszOurs] = cSecOurs / cIter * 1e6;
    state.counters[pszTheirs] = cSecTheirs / cIter * 1e6;
    state.counters["ratio"] = cSecOurs / cSecTheirs;
}

void BM_Crc32AgainstZlib(benchmark::State &state)
{
    std::vector<uint8_t> const ab = Buffer(size_t(state.range(0)));
    auto const ours = [&] { return RTCrc32(ab.data(), ab.size()); };
    auto const theirs = [&] { return uint32_t(crc32_z(0, ab.data(), ab.size())); };
    if (ours() != theirs())
        return state.SkipWithError("the two CRC-32 differ");
    timeInTurns(state, "ours_us", ours, "zlib_us", theirs);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ab.size()) * 2);
}
BENCHMARK(BM_Crc32AgainstZlib)->Arg(64 << 10)->Arg(1 << 20)->Arg(quilBenchSmoke() ? 1 << 20 : 64 << 20);

/** Slicing by eight: eight tables, one 64-bit load and eight lookups per step. */
class Crc64SlicingBy8
{
public:
    Crc64SlicingBy8()
    {
        for (uint64_t i = 0; i < 256; i++)
        {
            uint64_t u = i;
            for (int iBit = 0; iBit < 8; iBit++)
                u = (u & 1) ? (u >> 1) ^ UINT64_C(0xD800000000000000) : u >> 1;
            m_aau64[0][i] = u;
        }
        for (size_t k = 1; k < 8; k++)
            for (size_t i = 0; i < 256; i++)
                m_aau64[k][i] = (m_aau64[k - 1][i] >> 8) ^ m_aau64[0][m_aau64[k - 1][i] & 0xFF];
    }
    uint64_t operator()(const uint8_t *pb, size_t cb) const
    {
        uint64_t uCrc = 0;
        for (; cb >= 8; pb += 8, cb -= 8)
        {
            uint64_t u;
            std::memcpy(&u, pb, sizeof(u));
            u ^= uCrc;
            uCrc = m_aau64[7][u & 0xFF] ^ m_aau64[6][(u >> 8) & 0xFF] ^ m_aau64[5][(u >> 16) & 0xFF]
                 ^ m_aau64[4][(u >> 24) & 0xFF] ^ m_aau64[3][(u >> 32) & 0xFF] ^ m_aau64[2][(u >> 40) & 0xFF]
                 ^ m_aau64[1][(u >> 48) & 0xFF] ^ m_aau64[0][u >> 56];
        }
        for (; cb; pb++, cb--)
            uCrc = m_aau64[0][(uCrc ^ *pb) & 0xFF] ^ (uCrc >> 8);
        return uCrc;
    }

private:
    std::array<std::array<uint64_t, 256>, 8> m_aau64{};
};

void BM_Crc64AgainstSlicingBy8(benchmark::State &state)
{
    std::vector<uint8_t> const ab = Buffer();
    Crc64SlicingBy8 const reference;
    auto const ours = [&] { return RTCrc64(ab.data(), ab.size()); };
    auto const theirs = [&] { return reference(ab.data(), ab.size()); };
    if (ours() != theirs())
        return state.SkipWithError("the two CRC-64 differ");
    timeInTurns(state, "ours_us", ours, "slicing8_us", theirs);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ab.size()) * 2);
}
BENCHMARK(BM_Crc64AgainstSlicingBy8);

} // namespace

BENCHMARK_MAIN();
