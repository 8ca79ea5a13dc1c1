// Log output: the enable test, the per-group limit, plain and prefixed output, flushing, and
// moving buffered text between instances.
#include <rt/err.h>
#include <rt/log.h>
#include <rt/process.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "log-internal.h"

#include <algorithm>
#include <cstring>

namespace {

/**
 * A message that fits this is formatted before the instance lock is taken, so that the lock is
 * held only to copy finished text; a longer one is formatted with the lock held.
 */
constexpr size_t kLogPreformatBuffer = 512;

/** Room before a line's prefixes: enough for every prefix at once, so none is split. */
constexpr uint32_t kPrefixRoom = 272;
constexpr uint32_t kMaxText = RTLOG_SCRATCH_SIZE - 1;
constexpr uint32_t kPrefixedOrCrLf = RTLOGFLAGS_PREFIX_MASK | RTLOGFLAGS_USECRLF;

// Previous values shown by the ts and tsc prefixes with "rel", shared by every instance. Read and
// written without a lock: a difference that comes out negative is shown as 0.
std::atomic<uint64_t> g_u64LastTs{0};
std::atomic<uint64_t> g_u64LastTsc{0};

struct PrefixedOutputArgs
{
    PRTLOGGER pLogger;
    uint32_t fLevelFlags;
    uint32_t iGroup;
};

uint32_t room(PRTLOGGER pLogger) noexcept
{
    return kMaxText - pLogger->offScratch;
}

uint64_t relativeValue(std::atomic<uint64_t> &u64Last, uint64_t u64Now) noexcept
{
    uint64_t const u64Prev = u64Last.exchange(u64Now, std::memory_order_relaxed);
    return u64Now > u64Prev ? u64Now - u64Prev : 0;
}

/** The name the group prefix shows for the bits a message matched. */
const char *levelName(uint32_t fBits) noexcept
{
    switch (fBits)
    {
        case 0: return "--------";
        case 0x1: return "enabled";
        case 0x2: return "level 1";
        case 0x4: return "level 2";
        case 0x8: return "level 3";
        case 0x10: return "level 4";
        case 0x20: return "level 5";
        case 0x40: return "level 6";
        case 0x80: return "flow";
        case 0x10000: return "user a";
        case 0x20000: return "user b";
        case 0x40000: return "user c";
        case 0x80000: return "user d";
        case 0x100000: return "user e";
        case 0x200000: return "user f";
        case 0x400000: return "user g";
        case 0x800000: return "user h";
        case 0x4000000: return "noname";
        default: return "????????";
    }
}

/** Writes the prefixes the flags select behind the text; the caller made kPrefixRoom of room. */
void writePrefixes(PRTLOGGER pLogger, uint32_t fFlags, uint32_t fLevelFlags, uint32_t iGroup) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    char *const pszStart = &pLogger->achScratch[pLogger->offScratch];
    char *psz = pszStart;
    bool const fDecimal = (fFlags & RTLOGFLAGS_DECIMAL_TS) != 0;
    bool const fRelative = (fFlags & RTLOGFLAGS_REL_TS) != 0;

    if (fFlags & RTLOGFLAGS_PREFIX_TS)
    {
        uint64_t u64 = RTTimeNanoTS();
        if (fRelative)
            u64 = relativeValue(g_u64LastTs, u64);
        psz = fDecimal ? rtLogPutNumber(psz, u64, 10, 16, 0) : rtLogPutNumber(psz, u64, 16, 16, RTSTRFMT_ZEROPAD);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TSC)
    {
        uint64_t u64 = rtLogReadTsc();
        if (fRelative)
            u64 = relativeValue(g_u64LastTsc, u64);
        psz = fDecimal ? rtLogPutNumber(psz, u64, 10, 16, 0) : rtLogPutNumber(psz, u64, 16, 16, RTSTRFMT_ZEROPAD);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_MS_PROG)
        psz = rtLogPrefixMsProg(psz);
    if (fFlags & RTLOGFLAGS_PREFIX_TIME)
    {
        RTTIMEVALUE Now;
        RTEXPLODEDTIME Time;
        RTTimeExplode(&Time, RTTimeNow(&Now));
        psz = rtLogPutClockTime(psz, Time.u8Hour, Time.u8Minute, Time.u8Second, Time.u32Nanosecond / 1000000);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TIME_PROG)
        psz = rtLogPrefixTimeProg(psz);
    if (fFlags & RTLOGFLAGS_PREFIX_PID)
    {
        psz = rtLogPutNumber(psz, RTProcSelf(), 16, 8, RTSTRFMT_ZEROPAD);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TID)
    {
        psz = rtLogPutNumber(psz, RTThreadNativeSelf(), 16, 16, RTSTRFMT_ZEROPAD);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_THREAD)
        psz = rtLogPrefixThread(psz);
    if (fFlags & RTLOGFLAGS_PREFIX_CPUID)
        psz = rtLogPrefixCpuId(psz);
    if ((fFlags & RTLOGFLAGS_PREFIX_CUSTOM) && pInt->pfnPrefix)
    {
        size_t const cch = pInt->pfnPrefix(pLogger, psz, 31, pInt->pvPrefixUserArg);
        psz += std::min<size_t>(cch, 31);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_LOCK_COUNTS)
        psz = rtLogPrefixLockCounts(psz);
    bool const fHaveGroup = iGroup != RTLOG_NO_GROUP;
    if (fFlags & RTLOGFLAGS_PREFIX_FLAG_NO)
    {
        psz = rtLogPutNumber(psz, fLevelFlags, 16, 8, RTSTRFMT_ZEROPAD);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_FLAG)
    {
        const char *pszName = fHaveGroup && pInt->papszGroups ? pInt->papszGroups[iGroup] : nullptr;
        psz = rtLogPrefixFlag(psz, pszName);
    }
    if (fFlags & RTLOGFLAGS_PREFIX_GROUP_NO)
    {
        if (fHaveGroup)
            psz = rtLogPutNumber(psz, iGroup, 16, 3, RTSTRFMT_ZEROPAD);
        else
        {
            memcpy(psz, "-1 ", 3);
            psz += 3;
        }
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_GROUP)
    {
        uint32_t const fGroup = pLogger->cGroups ? rtLogLoad(pLogger->afGroups[fHaveGroup ? iGroup : 0]) : 0;
        psz = rtLogPutName(psz, levelName(fGroup & fLevelFlags));
        *psz++ = ' ';
    }
    pLogger->offScratch += static_cast<uint32_t>(psz - pszStart);
}

size_t plainOutput(void *pvArg, const char *pach, size_t cb) noexcept
{
    auto *pLogger = static_cast<PRTLOGGER>(pvArg);
    uint32_t const off = pLogger->offScratch;
    // The engine hands over many small pieces (single characters among them): copy those in
    // place and leave the flushing loop to the rare piece that does not fit.
    if (cb - 1 < kMaxText - off)
    {
        if (cb == 1)
            pLogger->achScratch[off] = *pach;
        else
            memcpy(&pLogger->achScratch[off], pach, cb);
        pLogger->offScratch = off + static_cast<uint32_t>(cb);
    }
    else if (!cb)
        rtLogTerminate(pLogger);
    else
        rtLogAppendPlain(pLogger, pach, cb);
    return cb;
}

size_t prefixedOutput(void *pvArg, const char *pach, size_t cb) noexcept
{
    auto *pArgs = static_cast<PrefixedOutputArgs *>(pvArg);
    PRTLOGGER pLogger = pArgs->pLogger;
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (!cb)
    {
        rtLogTerminate(pLogger);
        return 0;
    }
    size_t cbTaken = 0;
    while (cb)
    {
        uint32_t const fFlags = rtLogLoad(pLogger->fFlags);
        if (pInt->fPendingPrefix)
        {
            pInt->fPendingPrefix = false;
            if (room(pLogger) < kPrefixRoom)
                rtLogFlushLocked(pLogger);
            writePrefixes(pLogger, fFlags, pArgs->fLevelFlags, pArgs->iGroup);
        }
        else if (!room(pLogger))
            rtLogFlushLocked(pLogger);

        size_t const cbChunk = std::min<size_t>(cb, room(pLogger));
        char *pchDst = &pLogger->achScratch[pLogger->offScratch];
        auto *pchNewLine = static_cast<const char *>(memchr(pach, '\n', cbChunk));
        if (!pchNewLine)
        {
            memcpy(pchDst, pach, cbChunk);
            pLogger->offScratch += static_cast<uint32_t>(cbChunk);
            pach += cbChunk;
            cb -= cbChunk;
            cbTaken += cbChunk;
            continue;
        }
        size_t const cchLine = static_cast<size_t>(pchNewLine - pach);
        if (!(fFlags & RTLOGFLAGS_USECRLF))
        {
            memcpy(pchDst, pach, cchLine + 1);
            pLogger->offScratch += static_cast<uint32_t>(cchLine + 1);
        }
        else
        {
            memcpy(pchDst, pach, cchLine);
            pLogger->offScratch += static_cast<uint32_t>(cchLine);
            // CR LF and the terminator need three bytes; with less, make room first so the line
            // feed always makes progress.
            if (pLogger->offScratch + 2 >= RTLOG_SCRATCH_SIZE)
                rtLogFlushLocked(pLogger);
            pLogger->achScratch[pLogger->offScratch] = '\r';
            pLogger->achScratch[pLogger->offScratch + 1] = '\n';
            pLogger->offScratch += 2;
        }
        pInt->fPendingPrefix = true;
        pach += cchLine + 1;
        cb -= cchLine + 1;
        cbTaken += cchLine + 1;
    }
    return cbTaken;
}

/** Applies the per-group limit; false when the message is dropped, *pfMute when it is the last. */
bool checkGroupLimit(PRTLOGGER pLogger, uint32_t iGroup, uint32_t *pcEntries, bool *pfMute) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    *pfMute = false;
    if (!(rtLogLoad(pLogger->fFlags) & RTLOGFLAGS_RESTRICT_GROUPS) || iGroup == RTLOG_NO_GROUP
        || !pInt->pacEntriesPerGroup || !(rtLogLoad(pLogger->afGroups[iGroup]) & RTLOGGRPFLAGS_RESTRICT))
        return true;
    uint32_t const cEntries = ++pInt->pacEntriesPerGroup[iGroup];
    if (cEntries > pInt->cMaxEntriesPerGroup)
    {
        pInt->pacEntriesPerGroup[iGroup]--;
        return false;
    }
    *pcEntries = cEntries;
    *pfMute = cEntries == pInt->cMaxEntriesPerGroup;
    return true;
}

} // namespace

char *rtLogPutNumber(char *psz, uint64_t u64, unsigned uBase, int cchWidth, unsigned fFlags) noexcept
{
    return psz + RTStrFormatNumber(psz, u64, uBase, cchWidth, -1, fFlags);
}

char *rtLogPutName(char *psz, const char *pszName) noexcept
{
    size_t const cch = pszName ? strnlen(pszName, 16) : 0;
    memcpy(psz, pszName ? pszName : "", cch);
    psz += cch;
    for (size_t i = cch; i < 8; i++)
        *psz++ = ' ';
    return psz;
}

char *rtLogPutClockTime(char *psz, uint64_t cHours, unsigned cMinutes, unsigned cSeconds, unsigned cMillies) noexcept
{
    psz = rtLogPutNumber(psz, cHours, 10, 2, RTSTRFMT_ZEROPAD);
    *psz++ = ':';
    psz = rtLogPutNumber(psz, cMinutes, 10, 2, RTSTRFMT_ZEROPAD);
    *psz++ = ':';
    psz = rtLogPutNumber(psz, cSeconds, 10, 2, RTSTRFMT_ZEROPAD);
    *psz++ = '.';
    return rtLogPutNumber(psz, cMillies, 10, 3, RTSTRFMT_ZEROPAD);
}

void rtLogTerminate(PRTLOGGER pLogger) noexcept
{
    pLogger->achScratch[pLogger->offScratch] = '\0';
}

void rtLogAppendPlain(PRTLOGGER pLogger, const char *pach, size_t cch) noexcept
{
    for (;;)
    {
        size_t const cchPart = std::min<size_t>(cch, room(pLogger));
        memcpy(&pLogger->achScratch[pLogger->offScratch], pach, cchPart);
        pLogger->offScratch += static_cast<uint32_t>(cchPart);
        pach += cchPart;
        cch -= cchPart;
        if (!cch)
            return;
        rtLogFlushLocked(pLogger);
    }
}

void rtLogFlushLocked(PRTLOGGER pLogger) noexcept
{
    uint32_t const cbText = pLogger->offScratch;
    if (!cbText)
        return;
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    uint32_t const fDest = rtLogLoad(pLogger->fDestFlags);
    const char *pach = pLogger->achScratch;

    // A flush made for room before a line's prefixes comes without a terminator; the debugger
    // writer passes a string on.
    if (fDest & RTLOGDEST_DEBUGGER)
        pLogger->achScratch[cbText] = '\0';
    rtLogWriteDestinations(pLogger, fDest, pach, cbText);
    if (pInt->pfnFlush)
        pInt->pfnFlush(pLogger);
    pLogger->offScratch = 0;
    rtLogFlushedBuild(pLogger, fDest);
}

namespace {

/**
 * Hands one message to the output the instance's flags choose (fnProduce gets the output and
 * its argument, and ends with the end-of-output call), then flushes an unbuffered instance.
 */
template <typename TFnProduce>
void writeMessageLocked(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, TFnProduce &&fnProduce) noexcept
{
    if (rtLogLoad(pLogger->fFlags) & kPrefixedOrCrLf)
    {
        PrefixedOutputArgs Args{pLogger, fFlags, iGroup};
        fnProduce(prefixedOutput, &Args);
    }
    else
        fnProduce(plainOutput, pLogger);
    if (!(rtLogLoad(pLogger->fFlags) & RTLOGFLAGS_BUFFERED) && pLogger->offScratch)
        rtLogFlushLocked(pLogger);
}

} // namespace

void rtLogWriteLocked(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                      va_list args) noexcept
{
    writeMessageLocked(pLogger, fFlags, iGroup, [pszFormat, &args](RTSTROUTPUTFN pfnOutput, void *pvArg) {
        va_list va;
        va_copy(va, args);
        RTLogFormatV(pfnOutput, pvArg, pszFormat, va);
        va_end(va);
    });
}

namespace {

/** Writes a message formatted before the lock was taken, with the lock held. */
void writeTextLocked(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pchText, size_t cchText) noexcept
{
    writeMessageLocked(pLogger, fFlags, iGroup, [pchText, cchText](RTSTROUTPUTFN pfnOutput, void *pvArg) {
        pfnOutput(pvArg, pchText, cchText);
        pfnOutput(pvArg, nullptr, 0);
    });
}

void writeLockedVa(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

} // namespace

void RTLogLoggerExV(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                    va_list args) noexcept
{
    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
        return;
    if (iGroup != RTLOG_NO_GROUP && iGroup >= pLogger->cGroups)
        iGroup = 0;
    if ((rtLogLoad(pLogger->fFlags) & RTLOGFLAGS_DISABLED) || !rtLogLoad(pLogger->fDestFlags) || !pszFormat
        || !*pszFormat)
        return;
    if (iGroup != RTLOG_NO_GROUP)
    {
        uint32_t const fWanted = fFlags | RTLOGGRPFLAGS_ENABLED;
        if ((rtLogLoad(pLogger->afGroups[iGroup]) & fWanted) != fWanted)
            return;
    }

    // The lock serialises only the copy into the buffer (whole messages, so lines are never
    // mixed); formatting, the bulk of the work, runs on every thread at once.
    char szText[kLogPreformatBuffer];
    size_t const cchText = rtLogFormatToBuffer(szText, sizeof(szText), pszFormat, args);
    if (RT_FAILURE(rtLogLock(pLogger)))
    {
        rtLogLockFailed(pLogger, pszFormat, args);
        return;
    }

    uint32_t cEntries = 0;
    bool fMute = false;
    if (checkGroupLimit(pLogger, iGroup, &cEntries, &fMute))
    {
        if (cchText != SIZE_MAX)
            writeTextLocked(pLogger, fFlags, iGroup, szText, cchText);
        else
            rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, args);
        if (fMute)
        {
            const char *const *papszGroups = pLogger->pInt->papszGroups;
            const char *pszName = papszGroups ? papszGroups[iGroup] : nullptr;
            if (pszName)
                writeLockedVa(pLogger, fFlags, iGroup, "%u messages from group %s (#%u), muting it.\n", cEntries,
                              pszName, iGroup);
            else
                writeLockedVa(pLogger, fFlags, iGroup, "%u messages from group #%u, muting it.\n", cEntries, iGroup);
        }
    }
    rtLogUnlock(pLogger);
}

void RTLogLoggerEx(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

void RTLogLogger(PRTLOGGER pLogger, void *pvCallerRet, const char *pszFormat, ...) noexcept
{
    (void)pvCallerRet;
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

void RTLogLoggerV(PRTLOGGER pLogger, const char *pszFormat, va_list args) noexcept
{
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, args);
}

void RTLogPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(nullptr, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

void RTLogPrintfV(const char *pszFormat, va_list args) noexcept
{
    RTLogLoggerExV(nullptr, 0, RTLOG_NO_GROUP, pszFormat, args);
}

void RTLogFlush(PRTLOGGER pLogger) noexcept
{
    if (!pLogger && !(pLogger = RTLogGetDefaultInstance()))
        return;
    // The scratch offset is read under the lock: another thread may be writing a line.
    if (RT_FAILURE(rtLogLock(pLogger)))
        return;
    if (pLogger->offScratch)
        rtLogFlushLocked(pLogger);
    rtLogUnlock(pLogger);
}

void RTLogFlushToLogger(PRTLOGGER pSrcLogger, PRTLOGGER pDstLogger) noexcept
{
    if (!pDstLogger && !(pDstLogger = RTLogDefaultInstance()))
    {
        if (RT_SUCCESS(rtLogLock(pSrcLogger)))
        {
            pSrcLogger->offScratch = 0;
            rtLogTerminate(pSrcLogger);
            rtLogUnlock(pSrcLogger);
        }
        return;
    }
    if (pSrcLogger == pDstLogger) // its lock is not recursive, and there is nothing to move
        return;
    if (RT_FAILURE(rtLogLock(pDstLogger)))
        return;
    if (RT_SUCCESS(rtLogLock(pSrcLogger)))
    {
        if (pSrcLogger->offScratch)
        {
            rtLogAppendPlain(pDstLogger, pSrcLogger->achScratch, pSrcLogger->offScratch);
            rtLogTerminate(pDstLogger);
            pSrcLogger->offScratch = 0;
            rtLogTerminate(pSrcLogger);
        }
        rtLogUnlock(pSrcLogger);
    }
    rtLogUnlock(pDstLogger);
}
