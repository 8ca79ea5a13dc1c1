// The wall clock, local time and the monotonic clocks of user mode.
//
// Linux notes:
// - The monotonic clocks read CLOCK_MONOTONIC: nanosecond resolution, 64 bits wide, and they
//   never wrap (there is no 32-bit millisecond tick that starts again at 0 every 49.7 days).
//   The millisecond clocks are the nanosecond clock divided by 1,000,000.
// - The wall clock is read and set through CLOCK_REALTIME with nanosecond resolution, not
//   in steps of 100 ns; a failure to set it is converted from errno.
// - Local time follows the C library's time-zone rules; the TZ variable is looked at again
//   on every call, so a change of TZ takes effect at once.
#include <rt/err.h>
#include <rt/time.h>

#include "../../common/time/time-calendar.h"

#include <cerrno>
#include <ctime>

namespace {

int64_t nanoFromTimespec(const timespec &ts) noexcept
{
    return static_cast<int64_t>(ts.tv_sec) * rt::time::kNanoPerSec + ts.tv_nsec;
}

timespec timespecFromNano(int64_t iNano) noexcept
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(iNano / rt::time::kNanoPerSec);
    ts.tv_nsec = static_cast<long>(iNano % rt::time::kNanoPerSec);
    if (ts.tv_nsec < 0)
    {
        ts.tv_nsec += rt::time::kNanoPerSec;
        ts.tv_sec--;
    }
    return ts;
}

// Local time minus UTC at the given moment, in seconds, with daylight saving time as the
// zone's rules have it for that moment.
bool localOffsetAt(time_t tSeconds, int64_t &iOffset) noexcept
{
    tzset();
    tm tmLocal;
    if (!localtime_r(&tSeconds, &tmLocal))
        return false;
    iOffset = tmLocal.tm_gmtoff;
    return true;
}

} // namespace

PRTTIMEVALUE RTTimeNow(PRTTIMEVALUE pTime) noexcept
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    pTime->i64NanoSinceEpoch = nanoFromTimespec(ts);
    return pTime;
}

int RTTimeSet(PCRTTIMEVALUE pTime) noexcept
{
    timespec const ts = timespecFromNano(pTime->i64NanoSinceEpoch);
    if (clock_settime(CLOCK_REALTIME, &ts) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

PRTTIMEVALUE RTTimeLocalNow(PRTTIMEVALUE pTime) noexcept
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t iOffset = 0;
    localOffsetAt(ts.tv_sec, iOffset);
    pTime->i64NanoSinceEpoch = nanoFromTimespec(ts) + iOffset * rt::time::kNanoPerSec;
    return pTime;
}

int64_t RTTimeLocalDeltaNano() noexcept
{
    // The zone's standard offset: `timezone` holds seconds west of UTC outside daylight
    // saving time.
    tzset();
    return -static_cast<int64_t>(timezone) * rt::time::kNanoPerSec;
}

PRTEXPLODEDTIME RTTimeLocalExplode(PRTEXPLODEDTIME pTime, PCRTTIMEVALUE pTimeSpec) noexcept
{
    timespec const ts = timespecFromNano(pTimeSpec->i64NanoSinceEpoch);
    int64_t iOffset;
    if (!localOffsetAt(ts.tv_sec, iOffset))
        iOffset = RTTimeLocalDeltaNano() / rt::time::kNanoPerSec;
    // Shifted in whole seconds, so that times near the ends of the range keep their local
    // calendar fields instead of overflowing.
    rt::time::explodeSeconds(*pTime, static_cast<int64_t>(ts.tv_sec) + iOffset, static_cast<uint32_t>(ts.tv_nsec));
    pTime->fFlags = (pTime->fFlags & ~RTEXPLODEDTIME_TYPE_MASK) | RTEXPLODEDTIME_TYPE_LOCAL;
    return pTime;
}

uint64_t RTTimeSystemNanoTS() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * rt::time::kNanoPerSec + static_cast<uint64_t>(ts.tv_nsec);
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
