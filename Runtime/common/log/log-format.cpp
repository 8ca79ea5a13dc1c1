// The formatter of the loggers and of the writers that bypass instances: the format engine with
// a directive callback that drops the directives it does not know, taking no argument for them.
#include <rt/format.h>
#include <rt/log.h>

#include "log-internal.h"

namespace {

/** Directive callback of RTLogFormatV: steps past the letter the engine does not know. */
size_t skipUnknownDirective(void *, RTSTROUTPUTFN, void *, const char **ppszFormat, va_list *, int, int,
                            unsigned, char) noexcept
{
    (*ppszFormat)++;
    return 0;
}

} // namespace

size_t RTLogFormatV(RTSTROUTPUTFN pfnOutput, void *pvArg, const char *pszFormat, va_list args) noexcept
{
    va_list va;
    va_copy(va, args);
    size_t const cch = RTStrFormatV(pfnOutput, pvArg, skipUnknownDirective, nullptr, pszFormat, va);
    va_end(va);
    return cch;
}

size_t rtLogFormatToBuffer(char *pszBuf, size_t cbBuf, const char *pszFormat, va_list args) noexcept
{
    va_list va;
    va_copy(va, args);
    size_t const cch = RTStrPrintfExV(skipUnknownDirective, nullptr, pszBuf, cbBuf, pszFormat, va);
    va_end(va);
    // A text that fills the buffer may have been cut.
    return cch + 1 < cbBuf ? cch : SIZE_MAX;
}
