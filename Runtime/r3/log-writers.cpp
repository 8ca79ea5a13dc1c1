// The destination writers that flushing calls, and the formatted writers that bypass instances.
//
// Linux notes:
// - The "user" destination and the backdoor writers hand text to the guest library's log request;
//   a host process has no guest channel, so they write nothing.
// - There is no debugger output channel on Linux: the "debugger" destination writes nothing.
#include <rt/log.h>

#include <cstdio>

namespace {

/** Directive callback of RTLogFormatV: steps past the letter the engine does not know. */
size_t skipUnknownDirective(void *, RTSTROUTPUTFN, void *, const char **ppszFormat, va_list *, int, int,
                            unsigned, char) noexcept
{
    (*ppszFormat)++;
    return 0;
}

size_t discardOutput(void *, const char *, size_t cbChars) noexcept
{
    return cbChars;
}

} // namespace

void RTLogWriteUser(const char *pach, size_t cb) noexcept
{
    (void)pach;
    (void)cb;
}

void RTLogWriteDebugger(const char *pach, size_t cb) noexcept
{
    (void)pach;
    (void)cb;
}

void RTLogWriteStdOut(const char *pach, size_t cb) noexcept
{
    fwrite(pach, 1, cb, stdout);
    fflush(stdout);
}

void RTLogWriteStdErr(const char *pach, size_t cb) noexcept
{
    fwrite(pach, 1, cb, stderr);
}

size_t RTLogFormatV(RTSTROUTPUTFN pfnOutput, void *pvArg, const char *pszFormat, va_list args) noexcept
{
    va_list va;
    va_copy(va, args);
    size_t const cch = RTStrFormatV(pfnOutput, pvArg, skipUnknownDirective, nullptr, pszFormat, va);
    va_end(va);
    return cch;
}

size_t RTLogBackdoorPrintfV(const char *pszFormat, va_list args) noexcept
{
    return RTLogFormatV(discardOutput, nullptr, pszFormat, args);
}

size_t RTLogBackdoorPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTLogBackdoorPrintfV(pszFormat, va);
    va_end(va);
    return cch;
}
