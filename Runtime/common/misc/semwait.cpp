// The wait flags shared by the semaphores.
#include <rt/semevent.h>

#include "semwait-internal.h"

namespace {

// Checks the flags of a semaphore wait and turns its timeout into a 32-bit millisecond count plus
// a deadline. Validation has to come first, because the conversion takes the flags as they are.
bool exactlyOne(uint32_t fFlags, uint32_t fA, uint32_t fB) noexcept
{
    return ((fFlags & fA) != 0) != ((fFlags & fB) != 0);
}

} // namespace

bool rtSemWaitFlagsAreValid(uint32_t fFlags) noexcept
{
    if (fFlags & ~UINT32_C(0x7F))
        return false;
    if (!exactlyOne(fFlags, RTSEMWAIT_FLAGS_RESUME, RTSEMWAIT_FLAGS_NORESUME))
        return false;
    if (fFlags & RTSEMWAIT_FLAGS_INDEFINITE)
        return true;
    return exactlyOne(fFlags, RTSEMWAIT_FLAGS_RELATIVE, RTSEMWAIT_FLAGS_ABSOLUTE)
        && exactlyOne(fFlags, RTSEMWAIT_FLAGS_NANOSECS, RTSEMWAIT_FLAGS_MILLISECS);
}

uint64_t rtSemWaitNsToMs(uint64_t uNs) noexcept
{
    // Above this value, UINT64_MAX - 500000, adding the half would wrap. Below it, 1499999 ns
    // gives 1 and 1500000 ns gives 2.
    if (uNs >= UINT64_C(0xFFFFFFFFFFF85EDF))
        return UINT64_MAX / 1000000;
    return (uNs + 500000) / 1000000;
}

RTSEMWAITTIMEOUT rtSemWaitTimeout(uint32_t fFlags, uint64_t uTimeout, uint64_t uNowMs) noexcept
{
    RTSEMWAITTIMEOUT Wait = { RT_INDEFINITE_WAIT, UINT64_MAX };
    if (fFlags & RTSEMWAIT_FLAGS_INDEFINITE)
        return Wait;
    if (fFlags & RTSEMWAIT_FLAGS_NANOSECS)
        uTimeout = rtSemWaitNsToMs(uTimeout);
    uint64_t cMillies;
    if (fFlags & RTSEMWAIT_FLAGS_ABSOLUTE)
    {
        Wait.uDeadlineMs = uTimeout;
        // A deadline already past gives 0 rather than a wrapped difference.
        cMillies = uTimeout > uNowMs ? uTimeout - uNowMs : 0;
    }
    else
    {
        cMillies = uTimeout;
        // Resumed waits need the deadline to know how much time is left after an interruption.
        if (fFlags & RTSEMWAIT_FLAGS_RESUME)
            Wait.uDeadlineMs = uTimeout > UINT64_MAX - uNowMs ? UINT64_MAX : uNowMs + uTimeout;
    }
    // A count that does not fit below RT_INDEFINITE_WAIT becomes an endless wait, which then
    // carries no deadline either.
    Wait.cMillies = cMillies >= RT_INDEFINITE_WAIT ? RT_INDEFINITE_WAIT : static_cast<uint32_t>(cMillies);
    if (Wait.cMillies == RT_INDEFINITE_WAIT)
        Wait.uDeadlineMs = UINT64_MAX;
    return Wait;
}
