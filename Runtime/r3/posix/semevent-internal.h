// Runtime-internal queries of the event semaphores.
#pragma once

#include <rt/semevent.h>

/** The number of threads waiting on the event right now; 0 for a bad handle. */
uint32_t rtSemEventWaiterCount(RTSEMEVENT hEventSem) noexcept;
uint32_t rtSemEventMultiWaiterCount(RTSEMEVENTMULTI hEventMultiSem) noexcept;
