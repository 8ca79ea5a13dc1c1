// Low-resolution timers: a periodic callback on a thread of the timer's own, for work that
// wants "about every N milliseconds" and can take a late or skipped tick.
#pragma once

#include <rt/types.h>

struct RTTIMERLRINT;
using RTTIMERLR = RTTIMERLRINT *;
inline RTTIMERLR const NIL_RTTIMERLR = nullptr;

/** The callback: the timer, the user argument and the tick number (1 for the first tick after a start). */
using PFNRTTIMERLR = void (*)(RTTIMERLR hTimerLR, void *pvUser, uint64_t iTick);

/**
 * Creates a timer firing every cMsInterval milliseconds (not 0) and starts it: the first tick
 * comes one interval after the call. Callbacks run one at a time on the timer's thread.
 */
int RTTimerLRCreate(RTTIMERLR *phTimerLR, uint32_t cMsInterval, PFNRTTIMERLR pfnTimer, void *pvUser) noexcept;
/**
 * Starts a stopped timer; the first tick comes u64First nanoseconds from now, or one interval
 * from now when u64First is 0. VERR_TIMER_ACTIVE when it runs already. Missed ticks are not made up.
 */
int RTTimerLRStart(RTTIMERLR hTimerLR, uint64_t u64First) noexcept;
/** Stops the timer: no tick starts afterwards (one running may finish). VERR_TIMER_SUSPENDED when stopped. */
int RTTimerLRStop(RTTIMERLR hTimerLR) noexcept;
/**
 * Stops and frees the timer. When it returns no callback is running and none will run (from the
 * timer's own callback it returns at once and the thread ends after that callback). NIL is fine.
 */
int RTTimerLRDestroy(RTTIMERLR hTimerLR) noexcept;
