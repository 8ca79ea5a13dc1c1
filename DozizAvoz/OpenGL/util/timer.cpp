// CRTimer: a stopwatch in seconds.
//
// Linux notes:
// - The counter is CLOCK_MONOTONIC in nanoseconds (a frequency of 10^9 ticks per second).
#include "cr_mem.h"
#include "cr_timer.h"

#include <ctime>

namespace {

constexpr unsigned long long kTicksPerSecond = 1000000000ull;

double now(CRTimer *t)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    t->counter = static_cast<unsigned long long>(ts.tv_sec) * kTicksPerSecond + static_cast<unsigned long long>(ts.tv_nsec);
    return static_cast<double>(t->counter) * t->secondsPerTick;
}

} // namespace

extern "C" CRTimer *crTimerNewTimer(void)
{
    auto *t = static_cast<CRTimer *>(crCalloc(sizeof(CRTimer)));
    t->frequency = kTicksPerSecond;
    t->secondsPerTick = 1.0 / static_cast<double>(t->frequency);
    return t;
}

extern "C" void crDestroyTimer(CRTimer *t)
{
    crFree(t);
}

extern "C" void crStartTimer(CRTimer *t)
{
    t->running = 1;
    t->time0 = now(t);
}

extern "C" void crStopTimer(CRTimer *t)
{
    t->running = 0;
    t->elapsed += now(t) - t->time0;
}

extern "C" void crResetTimer(CRTimer *t)
{
    t->elapsed = 0;
    t->running = 0;
}

extern "C" double crTimerTime(CRTimer *t)
{
    if (t->running)
    {
        t->elapsed += now(t) - t->time0;
        t->time0 = now(t);
    }
    return t->elapsed;
}
