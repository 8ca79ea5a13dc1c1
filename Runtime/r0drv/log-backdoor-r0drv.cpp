// Formatted text straight to the guest's log port, for code that cannot or may not go through a
// logger: no instance, no lock, no allocation, no buffer, so it serves at any interrupt level.
// Each piece the formatter produces goes out as it comes.
#include "log-port-r0drv.h"

#include <rt/log.h>

namespace {

size_t rtR0LogBackdoorOutput(void *, const char *pach, size_t cb) noexcept
{
    rtR0LogPortWrite(pach, cb);
    return cb;
}

} // namespace

size_t RTLogBackdoorPrintfV(const char *pszFormat, va_list args) noexcept
{
    return RTLogFormatV(rtR0LogBackdoorOutput, nullptr, pszFormat, args);
}
