// Runtime-internal queries of the event semaphores.
#pragma once

#include <rt/semevent.h>

/** The number of threads waiting on the event right now; 0 for a bad handle. */
uint32_t rtSemEventWaiterCount(RTSEMEVENT hEventSem) noexcept;
uint32_t rtSemEventMultiWaiterCount(RTSEMEVENTMULTI hEventMultiSem) noexcept;

/**
 * RTSemEventWait without a time limit for a waiter that expects the signal very soon: queued in
 * order like any waiter, it busy-waits up to cNsSpin before it sleeps. Interruptions resume.
 */
int rtSemEventWaitSpinning(RTSEMEVENT hEventSem, uint64_t cNsSpin) noexcept;
