// Clocks relative to the program's start, as taken by the runtime's initialisation.
#include <rt/time.h>

#include "time-internal.h"

#include <atomic>

namespace {

// Written once at initialisation, read from any thread.
std::atomic<uint64_t> g_u64ProgramStartNanoTS{0};
std::atomic<uint64_t> g_u64ProgramStartMilliTS{0};

} // namespace

void rtTimeInitProgramStart() noexcept
{
    uint64_t const u64NanoTS = RTTimeNanoTS();
    g_u64ProgramStartNanoTS.store(u64NanoTS, std::memory_order_relaxed);
    g_u64ProgramStartMilliTS.store(u64NanoTS / 1000000, std::memory_order_relaxed);
}

uint64_t RTTimeProgramNanoTS() noexcept
{
    return RTTimeNanoTS() - g_u64ProgramStartNanoTS.load(std::memory_order_relaxed);
}

uint64_t RTTimeProgramMicroTS() noexcept
{
    return RTTimeProgramNanoTS() / 1000;
}

uint64_t RTTimeProgramMilliTS() noexcept
{
    return RTTimeMilliTS() - g_u64ProgramStartMilliTS.load(std::memory_order_relaxed);
}

uint64_t RTTimeProgramSecTS() noexcept
{
    return RTTimeProgramMilliTS() / 1000;
}

uint64_t RTTimeProgramStartNanoTS() noexcept
{
    return g_u64ProgramStartNanoTS.load(std::memory_order_relaxed);
}
