// What both event semaphores are built on: a lock, the signalled state and the queue of
// waiting threads.
#pragma once

#include "waitblock.h"

#include <pthread.h>

#include <atomic>

struct RTEVENTCORE
{
    pthread_mutex_t Mtx;
    bool fSignalled;                 ///< guarded by Mtx
    RTWAITQUEUE Waiters;             ///< guarded by Mtx; oldest first
    std::atomic<uint32_t> uHeir;     ///< a line's heir (RTSEMEVENTHEIR_*); changed under Mtx but
                                     ///< by the heir that took what it waited for
};

void rtEventCoreInit(RTEVENTCORE *pCore) noexcept;
/** The caller makes sure nobody signals or waits any more. */
void rtEventCoreTerm(RTEVENTCORE *pCore) noexcept;
/** Auto-reset: releases the oldest waiter, else stays signalled. Manual-reset: releases all and stays. */
void rtEventCoreSignal(RTEVENTCORE *pCore, bool fAutoReset) noexcept;
void rtEventCoreReset(RTEVENTCORE *pCore) noexcept;
/** How a queued waiter watches for its signal before it sleeps, and what the watch saw. */
struct RTEVENTWATCH
{
    uint64_t cNs = 0;           ///< how long at most (never past the deadline, and not at all while
                                ///< no processor is spare); 0 sleeps at once
    bool fQueued = false;       ///< out: the wait could not end at once
    bool fCaught = false;       ///< out: the signal came while the waiter watched
};

/**
 * VINF_SUCCESS, VERR_TIMEOUT or VERR_INTERRUPTED; an auto-reset wait consumes the signal. A
 * queued waiter busy-waits as pWatch says for its signal or an alert before it sleeps.
 */
int rtEventCoreWait(RTEVENTCORE *pCore, bool fAutoReset, uint64_t uDeadlineNs, RTEVENTWATCH *pWatch = nullptr) noexcept;

/** The line of an auto-reset event (semevent-internal.h): lets the first waiter out as the heir
 *  unless one is out; with nobody in line, the next to join. */
void rtEventCoreReleaseHeir(RTEVENTCORE *pCore) noexcept;
/** Lets the first in line out with what it waits for, when it joined before uJoinedBeforeNs and no
 *  heir is out (semevent-internal.h, rtSemEventHandToPatientHeir). */
bool rtEventCoreHandToPatientHeir(RTEVENTCORE *pCore, uint64_t uJoinedBeforeNs, void (*pfnHand)(void *),
                                  void *pvUser) noexcept;
/** Joins the line and sleeps until let out (semevent-internal.h, rtSemEventWaitInLine). */
void rtEventCoreWaitInLine(RTEVENTCORE *pCore, bool fBack, bool fWants, bool (*pfnOpen)(void *), void *pvUser) noexcept;

/** The number of threads queued on the event right now. */
uint32_t rtEventCoreWaiterCount(RTEVENTCORE *pCore) noexcept;
