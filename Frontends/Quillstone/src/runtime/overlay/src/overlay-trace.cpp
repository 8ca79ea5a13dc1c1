/*
 * Hands printf-style arguments on as a va_list, under the GUI group at level 2.
 */
#include "overlay-trace.h"

#include <rt/log-groups.h>
#include <rt/log.h>

#include <cstdarg>

void quilOverlayTrace(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_2, LOG_GROUP_GUI, pszFormat, va);
    va_end(va);
}
