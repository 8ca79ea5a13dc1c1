// What both event semaphores are built on: a lock, the signalled state and the queue of
// waiting threads.
#pragma once

#include "waitblock.h"

#include <pthread.h>

struct RTEVENTCORE
{
    pthread_mutex_t Mtx;
    bool fSignalled;                 ///< guarded by Mtx
    RTWAITQUEUE Waiters;             ///< guarded by Mtx; oldest first
};

void rtEventCoreInit(RTEVENTCORE *pCore) noexcept;
/** The caller makes sure nobody signals or waits any more. */
void rtEventCoreTerm(RTEVENTCORE *pCore) noexcept;
/** Auto-reset: releases the oldest waiter, else stays signalled. Manual-reset: releases all and stays. */
void rtEventCoreSignal(RTEVENTCORE *pCore, bool fAutoReset) noexcept;
void rtEventCoreReset(RTEVENTCORE *pCore) noexcept;
/**
 * VINF_SUCCESS, VERR_TIMEOUT or VERR_INTERRUPTED; an auto-reset wait consumes the signal. A
 * queued waiter busy-waits up to cNsSpin (never past the deadline) for its signal or an alert
 * before it sleeps.
 */
int rtEventCoreWait(RTEVENTCORE *pCore, bool fAutoReset, uint64_t uDeadlineNs, uint64_t cNsSpin = 0) noexcept;

/** The number of threads queued on the event right now. */
uint32_t rtEventCoreWaiterCount(RTEVENTCORE *pCore) noexcept;
