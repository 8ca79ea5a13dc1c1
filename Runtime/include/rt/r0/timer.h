// Kernel timers: a callback once or periodically, on any processor, on one chosen processor,
// or on every online processor at each tick (omni). Callbacks run at DISPATCH_LEVEL.
#pragma once

#include <rt/types.h>

struct RTTIMER;
using PRTTIMER = RTTIMER *;
inline PRTTIMER const NIL_RTTIMER = nullptr;

/** iTick counts from 1 per start; each processor of an omni timer counts its own. */
using PFNRTTIMER = void (*)(PRTTIMER pTimer, void *pvUser, uint64_t iTick);

inline constexpr uint32_t RTTIMER_F_CPU_MASK = 0xFF;        ///< set index of the chosen processor
inline constexpr uint32_t RTTIMER_F_CPU_SPECIFIC = 0x100;
inline constexpr uint32_t RTTIMER_F_CPU_ALL = 0x1FF;        ///< every online processor
inline constexpr uint32_t RTTIMER_F_HIGH_RES = 0x200;       ///< accepted, without effect

/** The new timer is suspended; u64NanoInterval 0 makes a one-shot timer. */
int RTTimerCreateEx(PRTTIMER *ppTimer, uint64_t u64NanoInterval, uint32_t fFlags, PFNRTTIMER pfnTimer,
                    void *pvUser) noexcept;
/** Creates a plain timer with an interval in milliseconds and starts it at once. */
int RTTimerCreate(PRTTIMER *ppTimer, unsigned uMilliesInterval, PFNRTTIMER pfnTimer, void *pvUser) noexcept;
int RTTimerStart(PRTTIMER pTimer, uint64_t u64First) noexcept;
/** Below DISPATCH_LEVEL, returns only when callbacks already running have finished. */
int RTTimerStop(PRTTIMER pTimer) noexcept;
int RTTimerChangeInterval(PRTTIMER pTimer, uint64_t u64NanoInterval) noexcept;
int RTTimerDestroy(PRTTIMER pTimer) noexcept;
bool RTTimerCanDoHighResolution() noexcept;
