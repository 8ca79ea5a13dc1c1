// Preemption queries and the preemption-disable bracket of the kernel build.
#pragma once

#include <rt/types.h>

/** Initialise with {0, 255}; 255 means not in use. */
struct RTTHREADPREEMPTSTATE
{
    uint32_t u32Reserved;
    uint8_t uchOldIrql;
};
using PRTTHREADPREEMPTSTATE = RTTHREADPREEMPTSTATE *;
inline constexpr RTTHREADPREEMPTSTATE RTTHREADPREEMPTSTATE_INITIALIZER = {0, 255};

/** The thread argument must be nil (the current thread). */
bool RTThreadPreemptIsEnabled(RTTHREAD hThread) noexcept;
bool RTThreadPreemptIsPending(RTTHREAD hThread) noexcept;
/** Whether RTThreadPreemptIsPending can be relied on. */
bool RTThreadPreemptIsPendingTrusty() noexcept;
bool RTThreadPreemptIsPossible() noexcept;
/** Raises to DISPATCH_LEVEL; callers must be at or below it. */
void RTThreadPreemptDisable(PRTTHREADPREEMPTSTATE pState) noexcept;
void RTThreadPreemptRestore(PRTTHREADPREEMPTSTATE pState) noexcept;
bool RTThreadIsInInterrupt(RTTHREAD hThread) noexcept;
