// The system timer granularity, as the kernel lets drivers ask for it.
#pragma once

#include <rt/types.h>

/** Nanoseconds between system clock interrupts. */
uint32_t RTTimerGetSystemGranularity() noexcept;
/** VERR_NOT_SUPPORTED when the kernel offers no way to change it. */
int RTTimerRequestSystemGranularity(uint32_t u32Request, uint32_t *pu32Granted) noexcept;
int RTTimerReleaseSystemGranularity(uint32_t u32Granted) noexcept;
