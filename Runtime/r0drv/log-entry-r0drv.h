// The entry each logger instance of the 32-bit kernel build owns: a small routine in executable
// memory that callers without the instance at hand call like a variadic function.
#pragma once

#include <rt/log.h>

/** Size of the executable block that holds the routine. */
inline constexpr size_t RTLOGR0_ENTRY_BLOCK = 64;

/** Makes the instance's entry in the 32-bit build (VERR_NO_MEMORY without executable memory);
 *  the 64-bit build makes none and succeeds. */
int rtLogR0MakeEntry(PRTLOGGER pLogger) noexcept;
/** Frees the entry, if any, and clears it. */
void rtLogR0FreeEntry(PRTLOGGER pLogger) noexcept;
