// The library's global record and its release messages, shared by both flavours.
#include "QuglInternal.h"

#include <rt/log.h>

#include <cstdarg>

QuglData g_quglData;

namespace {

/** The group the kernel drivers' release messages go to. */
constexpr uint32_t kQuglLogGroup = 129;

} // namespace

void quglLogRel(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, kQuglLogGroup, pszFormat, va);
    va_end(va);
}

void quglLogRelMax32(uint32_t *pcCount, const char *pszFormat, ...) noexcept
{
    if (__atomic_add_fetch(pcCount, 1, __ATOMIC_RELAXED) > 32)
        return;
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, kQuglLogGroup, pszFormat, va);
    va_end(va);
}
