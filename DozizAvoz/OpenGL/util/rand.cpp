// The library's pseudo-random numbers: MT19937 with the 69069 linear-congruence seeding.
//
// Linux notes:
// - crRandAutoSeed takes the low 32 bits of the monotonic clock in nanoseconds.
#include "cr_rand.h"

#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr uint32_t kDefaultSeed = 4357;

// One generator for the process; each seeding and each draw is one step under the lock.
std::mutex g_mutex;
uint32_t g_mt[kN];
int g_mti = kN + 1; // never seeded

void seedLocked(uint32_t seed)
{
    g_mt[0] = seed ? seed : kDefaultSeed;
    for (int i = 1; i < kN; i++)
        g_mt[i] = 69069u * g_mt[i - 1];
    g_mti = kN;
}

void regenerateLocked()
{
    static const uint32_t s_mag01[2] = { 0, kMatrixA };
    int kk = 0;
    for (; kk < kN - kM; kk++)
    {
        uint32_t const y = (g_mt[kk] & kUpperMask) | (g_mt[kk + 1] & kLowerMask);
        g_mt[kk] = g_mt[kk + kM] ^ (y >> 1) ^ s_mag01[y & 1];
    }
    for (; kk < kN - 1; kk++)
    {
        uint32_t const y = (g_mt[kk] & kUpperMask) | (g_mt[kk + 1] & kLowerMask);
        g_mt[kk] = g_mt[kk + (kM - kN)] ^ (y >> 1) ^ s_mag01[y & 1];
    }
    uint32_t const y = (g_mt[kN - 1] & kUpperMask) | (g_mt[0] & kLowerMask);
    g_mt[kN - 1] = g_mt[kM - 1] ^ (y >> 1) ^ s_mag01[y & 1];
    g_mti = 0;
}

/** A draw in [0, 1], both ends possible. */
double draw()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_mti == kN + 1)
        seedLocked(kDefaultSeed);
    if (g_mti >= kN)
        regenerateLocked();
    uint32_t y = g_mt[g_mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return static_cast<double>(y) / 4294967295.0;
}

} // namespace

extern "C" void crRandSeed(unsigned long seed)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    seedLocked(static_cast<uint32_t>(seed));
}

extern "C" void crRandAutoSeed(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t const ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    crRandSeed(static_cast<uint32_t>(ns));
}

extern "C" float crRandFloat(float min, float max)
{
    double const r = draw();
    return static_cast<float>((1.0 - r) * max + r * min);
}

extern "C" int crRandInt(int min, int max)
{
    double const r = draw();
    return min + static_cast<int>(r * (max - min + 1));
}
