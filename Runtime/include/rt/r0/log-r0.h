// The loggers' kernel-mode extras: the first serial port and the per-thread default instances.
#pragma once

#include <rt/log.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

/** Writes the bytes to the first serial port, a carriage return before each line feed. */
void RTLogWriteCom(const char *pach, size_t cb) noexcept;
/** Formats like the loggers and writes the text with RTLogWriteCom; returns the characters formatted. */
size_t RTLogComPrintfV(const char *pszFormat, va_list args) noexcept;
size_t RTLogComPrintf(const char *pszFormat, ...) noexcept;

/** Gives the calling thread its own default instance, tagged with a key; a null instance frees the
 *  caller's slot and every slot with that key. At most 8 threads hold one at a time. */
int RTLogSetDefaultInstanceThread(PRTLOGGER pLogger, uintptr_t uKey) noexcept;
