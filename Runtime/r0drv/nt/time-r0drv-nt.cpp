// The clocks of the kernel build, read from the kernel's shared data page: interrupt time for
// the monotonic clocks, system time for the wall clock.
//
// Linux notes:
// - The page is reached through the simulated kernel's pointer, not its fixed address.
// - Each time is read as the page's writers expect (the low part between two equal high parts)
//   rather than with one 64-bit load: the system time is not 8-byte aligned, and a build for
//   32-bit processors has no single 64-bit load.
#include <rt/time.h>

#include <nt/ke.h>

namespace {

/** 100-ns units between 1601-01-01 and 1970-01-01. */
constexpr int64_t kcNtTimeAt1970 = INT64_C(116444736000000000);

uint64_t rtR0NtReadTime(const volatile KSYSTEM_TIME &time) noexcept
{
    for (;;)
    {
        LONG const uHigh1 = time.High1Time;
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        ULONG const uLow = time.LowPart;
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (time.High2Time == uHigh1)
            return (static_cast<uint64_t>(static_cast<uint32_t>(uHigh1)) << 32) | uLow;
    }
}

} // namespace

uint64_t RTTimeSystemNanoTS() noexcept
{
    return rtR0NtReadTime(SharedUserData->InterruptTime) * 100;
}

uint64_t RTTimeSystemMilliTS() noexcept
{
    return RTTimeSystemNanoTS() / 1000000;
}

uint64_t RTTimeNanoTS() noexcept
{
    return RTTimeSystemNanoTS();
}

uint64_t RTTimeMilliTS() noexcept
{
    return RTTimeSystemMilliTS();
}

PRTTIMEVALUE RTTimeNow(PRTTIMEVALUE pTime) noexcept
{
    int64_t const iNtTime = static_cast<int64_t>(rtR0NtReadTime(SharedUserData->SystemTime));
    pTime->i64NanoSinceEpoch = (iNtTime - kcNtTimeAt1970) * 100;
    return pTime;
}
