// The wait flags shared by the semaphores: validation and the conversion of an extended wait's
// timeout into a millisecond timeout and a deadline.
#pragma once

#include <rt/types.h>

bool rtSemWaitFlagsAreValid(uint32_t fFlags) noexcept;
/** Nanoseconds to milliseconds rounded to nearest, clamped where the rounding would overflow. */
uint64_t rtSemWaitNsToMs(uint64_t uNs) noexcept;

struct RTSEMWAITTIMEOUT
{
    uint32_t cMillies;       ///< RT_INDEFINITE_WAIT for no limit
    uint64_t uDeadlineMs;    ///< of RTTimeSystemMilliTS; UINT64_MAX when there is none
};
/** The wait of valid flags and a timeout, as seen at uNowMs of RTTimeSystemMilliTS. */
RTSEMWAITTIMEOUT rtSemWaitTimeout(uint32_t fFlags, uint64_t uTimeout, uint64_t uNowMs) noexcept;
