// The kernel-mode forms of what the two builds of the loggers do differently: the 72-byte internal
// record, no file, environment, phase callback or history, flushing to the serial port, the
// prefixes a driver cannot supply as fixed text of the same width, the fallback writer for
// messages that cannot take the instance lock, the default instance "Quil-ring0.log" and, in the
// 32-bit build, each instance's generated entry.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/process.h>
#include <rt/r0/log-r0.h>
#include <rt/thread.h>

#include "log-entry-r0drv.h"
#include "log-internal.h"

#include <nt/hal.h>

#include <algorithm>
#include <cstring>

namespace {

/** Destinations the fallback writer serves. */
constexpr uint32_t kFallbackDest = RTLOGDEST_USER | RTLOGDEST_DEBUGGER | RTLOGDEST_STDOUT | RTLOGDEST_STDERR
                                 | RTLOGDEST_COM;

char *putFixed(char *psz, const char *pszText) noexcept
{
    size_t const cch = strlen(pszText);
    memcpy(psz, pszText, cch);
    return psz + cch;
}

/** Writes the text to the destinations in the kernel build's order. */
void writeDestinations(uint32_t fDest, const char *pach, size_t cb) noexcept
{
    if (fDest & RTLOGDEST_USER)
        RTLogWriteUser(pach, cb);
    if (fDest & RTLOGDEST_DEBUGGER)
        RTLogWriteDebugger(pach, cb);
    if (fDest & RTLOGDEST_STDOUT)
        RTLogWriteStdOut(pach, cb);
    if (fDest & RTLOGDEST_STDERR)
        RTLogWriteStdErr(pach, cb);
    if (fDest & RTLOGDEST_COM)
        RTLogWriteCom(pach, cb);
}

/** The fallback writer's 80-byte buffer, handed to the destinations whenever it fills. */
struct FallbackBuffer
{
    uint32_t fDest;
    size_t cch = 0;
    char ach[80];

    void flush() noexcept
    {
        if (!cch)
            return;
        ach[cch] = '\0';
        writeDestinations(fDest, ach, cch);
        cch = 0;
    }
};

size_t fallbackOutput(void *pvArg, const char *pach, size_t cb) noexcept
{
    auto *pBuf = static_cast<FallbackBuffer *>(pvArg);
    if (!cb)
    {
        pBuf->flush();
        return 0;
    }
    for (size_t off = 0; off < cb;)
    {
        size_t const cchPart = std::min(cb - off, sizeof(pBuf->ach) - 1 - pBuf->cch);
        memcpy(&pBuf->ach[pBuf->cch], pach + off, cchPart);
        pBuf->cch += cchPart;
        off += cchPart;
        if (pBuf->cch == sizeof(pBuf->ach) - 1)
            pBuf->flush();
    }
    return cb;
}

size_t fallbackPrintf(FallbackBuffer *pBuf, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTLogFormatV(fallbackOutput, pBuf, pszFormat, va);
    va_end(va);
    return cch;
}

} // namespace

uint32_t rtLogIntSize() noexcept
{
    return RTLOGINSTANCEINT_SIZE_R0;
}

// Only the history count is checked (by the caller); the file name, the environment, the phase
// callback and the history limits have no use in a driver. The 32-bit build makes the
// instance's entry here, after its group settings and before its lock.
int rtLogCreateBuild(PRTLOGGER pLogger, const char *, PFNRTLOGPHASE, uint32_t, uint64_t, uint32_t, char *, size_t,
                     const char *, va_list) noexcept
{
    return rtLogR0MakeEntry(pLogger);
}

void rtLogCreatedBuild(PRTLOGGER) noexcept
{
}

int rtLogDestroyBuild(PRTLOGGER) noexcept
{
    return VINF_SUCCESS;
}

/** The instance is given up before it was made whole: its entry goes with it. */
void rtLogFreeBuild(PRTLOGGER pLogger) noexcept
{
    rtLogR0FreeEntry(pLogger);
}

void rtLogWriteDestinations(PRTLOGGER, uint32_t fDest, const char *pach, size_t cb) noexcept
{
    writeDestinations(fDest, pach, cb);
}

void rtLogFlushedBuild(PRTLOGGER, uint32_t) noexcept
{
}

/** The lock is out of reach (above the dispatch level): one "[F ...] " line straight to the
 *  destinations, without prefixes or the group limit. */
void rtLogLockFailed(PRTLOGGER pLogger, const char *pszFormat, va_list args) noexcept
{
    uint32_t const fDest = rtLogLoad(pLogger->fDestFlags);
    if (!(fDest & ~RTLOGDEST_FILE))
        return;
    uint32_t const fFlags = rtLogLoad(pLogger->fFlags);
    FallbackBuffer Buf;
    Buf.fDest = fDest & kFallbackDest;
    fallbackPrintf(&Buf, "[F");
    if (fFlags & RTLOGFLAGS_PREFIX_PID)
        fallbackPrintf(&Buf, " %08x", static_cast<uint32_t>(RTProcSelf()));
    if (fFlags & RTLOGFLAGS_PREFIX_TID)
        fallbackPrintf(&Buf, " %016llx", static_cast<unsigned long long>(RTThreadNativeSelf()));
    fallbackPrintf(&Buf, "] ");
    va_list va;
    va_copy(va, args);
    RTLogFormatV(fallbackOutput, &Buf, pszFormat, va);
    va_end(va);
}

/** Values behind destination words are skipped: a driver has no file. */
int rtLogDestinationValue(PRTLOGGER, const char *, bool, const char *, size_t) noexcept
{
    return VINF_SUCCESS;
}

int rtLogGetFileDestination(PRTLOGGER, char **, size_t *, bool) noexcept
{
    return VINF_SUCCESS;
}

/** The guest's instance writes to the log port; the host's writes no file, so it writes nothing
 *  until its destinations change. */
PRTLOGGER rtLogCreateDefault() noexcept
{
#ifdef QUIL_R0_GUEST
    constexpr uint32_t fDest = RTLOGDEST_USER;
#else
    constexpr uint32_t fDest = RTLOGDEST_FILE;
#endif
    PRTLOGGER pLogger = nullptr;
    if (RT_FAILURE(RTLogCreate(&pLogger, 0, nullptr, "QUIL_LOG", RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                               fDest, "Quil-ring0.log")))
        return nullptr;
    return pLogger;
}

char *rtLogPrefixMsProg(char *psz) noexcept
{
    return putFixed(psz, "000000000 ");
}

char *rtLogPrefixTimeProg(char *psz) noexcept
{
    return putFixed(psz, "             ");  // 13: "hh:mm:ss.mmm" and the separator
}

char *rtLogPrefixThread(char *psz) noexcept
{
    return putFixed(psz, "R0       ");  // "R0" and 7 blanks: a name of 8 and the separator
}

char *rtLogPrefixCpuId(char *psz) noexcept
{
    int aiRegs[4];
    NtSimCpuid(aiRegs, 1, 0);
    psz = rtLogPutNumber(psz, static_cast<uint32_t>(aiRegs[1]) >> 24, 16, 2, RTSTRFMT_ZEROPAD);
    *psz++ = ' ';
    return psz;
}

char *rtLogPrefixLockCounts(char *psz) noexcept
{
    return putFixed(psz, "?/? ");
}

char *rtLogPrefixFlag(char *psz, const char *) noexcept
{
    return putFixed(psz, "         ");
}

uint64_t rtLogReadTsc() noexcept
{
    return NtSimReadTsc();
}
