// The destination writers that flushing calls, and the backdoor writers that bypass instances.
//
// Linux notes:
// - The "user" destination and the backdoor writers hand text to the guest library's log request;
//   a host process has no guest channel, so they write nothing.
// - There is no debugger output channel on Linux: the "debugger" destination writes nothing.
#include <rt/log.h>

#include <cstdio>

namespace {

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

size_t RTLogBackdoorPrintfV(const char *pszFormat, va_list args) noexcept
{
    return RTLogFormatV(discardOutput, nullptr, pszFormat, args);
}
