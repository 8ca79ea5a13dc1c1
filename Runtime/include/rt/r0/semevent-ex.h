// What the kernel build adds to the event semaphores: the general wait of the auto-reset event
// and the timer granularity both kinds wait with.
#pragma once

#include <rt/semevent.h>

int RTSemEventWaitEx(RTSEMEVENT hEventSem, uint32_t fFlags, uint64_t uTimeout) noexcept;
int RTSemEventWaitExDebug(RTSEMEVENT hEventSem, uint32_t fFlags, uint64_t uTimeout, RTHCUINTPTR uId,
                          const char *pszFile, unsigned iLine, const char *pszFunction) noexcept;
/** Nanoseconds between system clock interrupts. */
uint32_t RTSemEventGetResolution() noexcept;
uint32_t RTSemEventMultiGetResolution() noexcept;
