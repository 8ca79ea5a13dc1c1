// The host's timer resolutions in 100-ns units: the coarsest (the clock tick), the finest and
// the current one.
//
// Linux notes:
// - The coarsest is the coarse monotonic clock's resolution, the finest the monotonic clock's
//   rounded up to 100 ns, the current one the process's timer slack.
#include <sys/prctl.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

namespace {

/** A clock's resolution in 100-ns units, rounded up; the value stays when it cannot be read. */
void resolution(clockid_t idClock, uint32_t *pu)
{
    struct timespec ts;
    if (clock_getres(idClock, &ts) == 0)
        *pu = uint32_t((uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec) + 99) / 100);
}

/** Maximum, minimum and current resolution, as the system's query hands them out. */
void queryTimerResolution(uint32_t *puMax, uint32_t *puMin, uint32_t *puCur)
{
    resolution(CLOCK_MONOTONIC_COARSE, puMax);
    resolution(CLOCK_MONOTONIC, puMin);
    int const iSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (iSlack >= 0)
        *puCur = uint32_t((uint64_t(iSlack) + 99) / 100);
}

} // namespace

int main()
{
    uint32_t u1 = UINT32_MAX, u2 = UINT32_MAX, u3 = UINT32_MAX;
    queryTimerResolution(&u1, &u2, &u3);
    // Each value under its own label: the coarsest as Max, the finest as Min.
    std::printf("NtQueryTimerResolution -> Max=%08luns Min=%08luns Cur=%08luns\n", (unsigned long)u1 * 100,
                (unsigned long)u2 * 100, (unsigned long)u3 * 100);
    return 0;
}
