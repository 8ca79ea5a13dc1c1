// The destination writers that flushing calls, and the backdoor writers that bypass instances.
//
// Linux notes:
// - The "user" destination and the backdoor writers hand text to the writer a guest program's
//   library installs (its log request to the host); a host process has no guest channel and
//   installs none, so they write nothing there.
// - There is no debugger output channel on Linux: the "debugger" destination writes nothing.
#include <rt/log.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<PFNRTLOGUSERWRITER> g_pfnLogUserWriter{nullptr};

/** The backdoor's text gathered into lines of at most this many bytes per write. */
struct LogBackdoorBuf
{
    explicit LogBackdoorBuf(PFNRTLOGUSERWRITER pfnWriter) noexcept : pfn(pfnWriter) {}

    PFNRTLOGUSERWRITER pfn;
    size_t cch = 0;
    char ach[256];

    void Flush() noexcept
    {
        if (cch && pfn)
            pfn(ach, cch);
        cch = 0;
    }
};

size_t logBackdoorOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    auto *pBuf = static_cast<LogBackdoorBuf *>(pvArg);
    if (!pBuf->pfn)
        return cbChars;
    for (size_t off = 0; off < cbChars;)
    {
        size_t const cbChunk = std::min(cbChars - off, sizeof(pBuf->ach) - pBuf->cch);
        std::memcpy(&pBuf->ach[pBuf->cch], pachChars + off, cbChunk);
        pBuf->cch += cbChunk;
        off += cbChunk;
        if (pBuf->cch == sizeof(pBuf->ach))
            pBuf->Flush();
    }
    return cbChars;
}

} // namespace

void RTLogSetUserWriter(PFNRTLOGUSERWRITER pfnWriter) noexcept
{
    g_pfnLogUserWriter.store(pfnWriter);
}

void RTLogWriteUser(const char *pach, size_t cb) noexcept
{
    if (PFNRTLOGUSERWRITER pfn = g_pfnLogUserWriter.load())
        pfn(pach, cb);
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
    LogBackdoorBuf buf(g_pfnLogUserWriter.load());
    size_t const cch = RTLogFormatV(logBackdoorOutput, &buf, pszFormat, args);
    buf.Flush();
    return cch;
}
