// The user-mode forms of what the two builds of the loggers do differently: the log file and its
// history, the environment, the phase callback, the lock-count correction, the prefixes that need
// program clocks, thread names or the lock validator, and the default instance "Quil.log".
//
// Linux notes:
// - In a process started with AT_SECURE (set-user-id, set-group-id, file capabilities), the
//   environment variables named by the environment prefix are not read at all: they would let the
//   invoking user choose which files a privileged process creates, truncates or deletes.
#include <rt/asm.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/format.h>
#include <rt/lockval.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "log-internal.h"

#include <sys/auxv.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

/** Write-lock correction of the lockcnts prefix: what taking a logger lock adds to the count. */
std::atomic<uint32_t> g_cLoggerLockCountCorrection{0};

/** Applies the three settings variables of the prefix: _DEST, _FLAGS and the prefix itself. */
void applyEnvironment(PRTLOGGER pLogger, const char *pszEnvVarBase) noexcept
{
    if (getauxval(AT_SECURE))
        return;
    size_t const cchBase = strlen(pszEnvVarBase);
    char szVar[128];
    if (cchBase + sizeof("_FLAGS") > sizeof(szVar))
        return;
    memcpy(szVar, pszEnvVarBase, cchBase);

    memcpy(szVar + cchBase, "_DEST", sizeof("_DEST"));
    if (const char *pszValue = RTEnvGet(szVar))
        RTLogDestinations(pLogger, pszValue);
    memcpy(szVar + cchBase, "_FLAGS", sizeof("_FLAGS"));
    if (const char *pszValue = RTEnvGet(szVar))
        RTLogFlags(pLogger, pszValue);
    szVar[cchBase] = '\0';
    if (const char *pszValue = RTEnvGet(szVar))
        RTLogGroupSettings(pLogger, pszValue);
}

/** Phase writer of phase 0: an ordinary message. */
void phaseMsgUnlocked(PRTLOGGER pLogger, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

uint32_t selfWriteLockCount() noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    return hSelf ? static_cast<uint32_t>(RTLockValidatorWriteLockGetCount(hSelf)) : 0;
}

int parseHistoryValue(const char *pchValue, size_t cchValue, uint64_t *pu64, bool f64Bit) noexcept
{
    char szValue[32];
    int rc = RTStrCopyEx(szValue, sizeof(szValue), pchValue, cchValue);
    if (RT_FAILURE(rc))
        return rc;
    if (f64Bit)
        return RTStrToUInt64Full(szValue, 0, pu64);
    uint32_t u32 = 0;
    rc = RTStrToUInt32Full(szValue, 0, &u32);
    *pu64 = u32;
    return rc;
}


struct GroupCheck
{
    uint32_t iGroup;
    const char *pszConstant;
    const char *pszExpected;
};

// The groups the start-up check compares the name table with.
const GroupCheck g_aGroupChecks[] = {
#include "log-group-checks.inc"
};

void checkGroupTable() noexcept
{
    for (const GroupCheck &check : g_aGroupChecks)
    {
        const char *pszFound = g_apszRTLogGroupNames[check.iGroup];
        if (strcmp(pszFound, check.pszExpected) != 0)
            printf("%s='%s' expects '%s'\n", check.pszConstant, pszFound, check.pszExpected);
    }
}

uint8_t initialApicId() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned uEax, uEbx, uEcx, uEdx;
    if (__get_cpuid(1, &uEax, &uEbx, &uEcx, &uEdx))
        return static_cast<uint8_t>(uEbx >> 24);
#endif
    return 0;
}

char *putBlank(char *psz) noexcept
{
    *psz++ = ' ';
    return psz;
}

} // namespace

uint32_t rtLogIntSize() noexcept
{
    return RTLOGINSTANCEINT_SIZE_R3;
}

uint32_t rtLogLockCountCorrection() noexcept
{
    return g_cLoggerLockCountCorrection.load(std::memory_order_relaxed);
}

int rtLogCreateBuild(PRTLOGGER pLogger, const char *pszEnvVarBase, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                     uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                     size_t cchErrorMsg, const char *pszFilenameFmt, va_list args) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    pInt->pfnPhase = pfnPhase;
    pInt->hFile = NIL_RTFILEHANDLE;
    pInt->cHistory = cHistory;
    pInt->cbHistoryFileMax = cbHistoryFileMax ? cbHistoryFileMax : UINT64_MAX;
    pInt->cSecsHistoryTimeSlot = cSecsHistoryTimeSlot ? cSecsHistoryTimeSlot : UINT32_MAX;

    if (pszFilenameFmt)
    {
        va_list va;
        va_copy(va, args);
        RTStrPrintfV(pInt->szFilename, sizeof(pInt->szFilename), pszFilenameFmt, va);
        va_end(va);
        pLogger->fDestFlags |= RTLOGDEST_FILE;
    }

    if (pszEnvVarBase)
        applyEnvironment(pLogger, pszEnvVarBase);

    if (!(pLogger->fDestFlags & RTLOGDEST_FILE))
        return VINF_SUCCESS;
    if (pLogger->fFlags & RTLOGFLAGS_APPEND)
    {
        int const rc = rtLogFileOpen(pLogger, pszErrorMsg, cchErrorMsg);
        if (RT_SUCCESS(rc))
            rtLogHistoryRotate(pLogger, 0, true);
        return rc;
    }
    // Makes the check rotate the history chain and open a fresh file.
    pInt->cbHistoryFileWritten = UINT64_MAX;
    rtLogHistoryRotate(pLogger, 0, true);
    if (pInt->hFile != NIL_RTFILEHANDLE)
        return VINF_SUCCESS;
    pInt->cbHistoryFileWritten = 0;
    return rtLogFileOpen(pLogger, pszErrorMsg, cchErrorMsg);
}

void rtLogCreatedBuild(PRTLOGGER pLogger) noexcept
{
    RTSEMSPINMUTEX const hSpinMtx = pLogger->pInt->hSpinMtx;
    if (RTThreadSelf() != NIL_RTTHREAD)
    {
        uint32_t const cBefore = selfWriteLockCount();
        RTSemSpinMutexRequest(hSpinMtx);
        RTSemSpinMutexRelease(hSpinMtx);
        g_cLoggerLockCountCorrection.exchange(selfWriteLockCount() - cBefore, std::memory_order_relaxed);
    }
    if (pLogger->pInt->pfnPhase)
        pLogger->pInt->pfnPhase(pLogger, RTLOGPHASE_BEGIN, phaseMsgUnlocked);
}

int rtLogDestroyBuild(PRTLOGGER pLogger) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (!(pLogger->fDestFlags & RTLOGDEST_FILE) || pInt->hFile == NIL_RTFILEHANDLE)
        return VINF_SUCCESS;
    if (pInt->pfnPhase)
        pInt->pfnPhase(pLogger, RTLOGPHASE_END, rtLogPhaseMsgLocked);
    int const rc = RTFileClose(pInt->hFile);
    pInt->hFile = NIL_RTFILEHANDLE;
    return rc;
}

void rtLogFreeBuild(PRTLOGGER pLogger) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (pInt->hFile != NIL_RTFILEHANDLE)
        RTFileClose(pInt->hFile);
    pInt->hFile = NIL_RTFILEHANDLE;
}

void rtLogWriteDestinations(PRTLOGGER pLogger, uint32_t fDest, const char *pach, size_t cb) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (fDest & RTLOGDEST_USER)
        RTLogWriteUser(pach, cb);
    if (fDest & RTLOGDEST_DEBUGGER)
        RTLogWriteDebugger(pach, cb);
    if ((fDest & RTLOGDEST_FILE) && pInt->hFile != NIL_RTFILEHANDLE)
    {
        RTFileWrite(pInt->hFile, pach, cb, nullptr);
        if (rtLogLoad(pLogger->fFlags) & RTLOGFLAGS_FLUSH)
            RTFileFlush(pInt->hFile);
        if (pInt->cHistory)
            pInt->cbHistoryFileWritten += cb;
    }
    if (fDest & RTLOGDEST_STDOUT)
        RTLogWriteStdOut(pach, cb);
    if (fDest & RTLOGDEST_STDERR)
        RTLogWriteStdErr(pach, cb);
}

void rtLogFlushedBuild(PRTLOGGER pLogger, uint32_t fDest) noexcept
{
    if ((fDest & RTLOGDEST_FILE) && pLogger->pInt->cHistory)
        rtLogHistoryRotate(pLogger, rtLogCurrentTimeSlot(pLogger), false);
}

void rtLogLockFailed(PRTLOGGER, const char *, va_list) noexcept
{
}

int rtLogDestinationValue(PRTLOGGER pLogger, const char *pszWord, bool fNo, const char *pchValue,
                          size_t cchValue) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (!strcmp(pszWord, "file"))
    {
        if (fNo)
            return VERR_INVALID_PARAMETER;
        if (cchValue >= RTLOG_FILENAME_SIZE)
            return VERR_OUT_OF_RANGE;
        memcpy(pInt->szFilename, pchValue, cchValue);
        pInt->szFilename[cchValue] = '\0';
    }
    else if (!strcmp(pszWord, "dir"))
    {
        if (fNo)
            return VERR_INVALID_PARAMETER;
        const char *pszName = RTPathFilename(pInt->szFilename);
        size_t const cchName = pszName ? strlen(pszName) : 0;
        if (cchValue + cchName + 1 >= RTLOG_FILENAME_SIZE)
            return VERR_OUT_OF_RANGE;
        char szName[RTLOG_FILENAME_SIZE];
        memcpy(szName, pszName ? pszName : "", cchName + 1);
        size_t cchDir = cchValue;
        while (cchDir > 0 && pchValue[cchDir - 1] == '/')
            cchDir--;
        memcpy(pInt->szFilename, pchValue, cchDir);
        pInt->szFilename[cchDir] = '/';
        memcpy(pInt->szFilename + cchDir + 1, szName, cchName + 1);
    }
    else if (!strcmp(pszWord, "history"))
    {
        if (fNo)
            pInt->cHistory = 0;
        else
        {
            uint64_t u64 = 0;
            int const rc = parseHistoryValue(pchValue, cchValue, &u64, false);
            if (RT_FAILURE(rc))
                return rc;
            if (u64 > RTLOG_MAX_HISTORY)
                return VERR_OUT_OF_RANGE;
            pInt->cHistory = static_cast<uint32_t>(u64);
        }
    }
    else if (!strcmp(pszWord, "histsize"))
    {
        if (fNo)
            pInt->cbHistoryFileMax = UINT64_MAX;
        else
        {
            uint64_t u64 = 0;
            int const rc = parseHistoryValue(pchValue, cchValue, &u64, true);
            if (RT_FAILURE(rc))
                return rc;
            pInt->cbHistoryFileMax = u64 ? u64 : UINT64_MAX;
        }
    }
    else if (!strcmp(pszWord, "histtime"))
    {
        if (fNo)
            pInt->cSecsHistoryTimeSlot = UINT32_MAX;
        else
        {
            uint64_t u64 = 0;
            int const rc = parseHistoryValue(pchValue, cchValue, &u64, false);
            if (RT_FAILURE(rc))
                return rc;
            pInt->cSecsHistoryTimeSlot = u64 ? static_cast<uint32_t>(u64) : UINT32_MAX;
        }
    }
    else
        return VERR_INVALID_PARAMETER;
    return VINF_SUCCESS;
}

int rtLogGetFileDestination(PRTLOGGER pLogger, char **ppszBuf, size_t *pcchBuf, bool fFirst) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    char *&pszBuf = *ppszBuf;
    size_t &cchBuf = *pcchBuf;
    auto put = [&](const char *pszText) {
        if (!fFirst)
        {
            int const rc = RTStrCopyP(&pszBuf, &cchBuf, " ");
            if (RT_FAILURE(rc))
                return rc;
        }
        fFirst = false;
        return RTStrCopyP(&pszBuf, &cchBuf, pszText);
    };
    int rc = put("file=");
    if (RT_SUCCESS(rc))
        rc = RTStrCopyP(&pszBuf, &cchBuf, pInt->szFilename);
    char szNum[48];
    if (RT_SUCCESS(rc) && pInt->cHistory)
    {
        RTStrPrintf(szNum, sizeof(szNum), "history=%u", pInt->cHistory);
        rc = put(szNum);
    }
    if (RT_SUCCESS(rc) && pInt->cbHistoryFileMax != UINT64_MAX)
    {
        RTStrPrintf(szNum, sizeof(szNum), "histsize=%llu", static_cast<unsigned long long>(pInt->cbHistoryFileMax));
        rc = put(szNum);
    }
    if (RT_SUCCESS(rc) && pInt->cSecsHistoryTimeSlot != UINT32_MAX)
    {
        RTStrPrintf(szNum, sizeof(szNum), "histtime=%llu",
                    static_cast<unsigned long long>(pInt->cSecsHistoryTimeSlot));
        rc = put(szNum);
    }
    return RT_FAILURE(rc) ? rc : VINF_SUCCESS;
}

PRTLOGGER rtLogCreateDefault() noexcept
{
    checkGroupTable();
    PRTLOGGER pLogger = nullptr;
    if (RT_FAILURE(RTLogCreate(&pLogger, 0, nullptr, "QUIL_LOG", RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                               RTLOGDEST_USER, "Quil.log")))
        return nullptr;
    return pLogger;
}

bool rtLogThreadDefault(PRTLOGGER *) noexcept
{
    return false;
}

char *rtLogPrefixMsProg(char *psz) noexcept
{
    return putBlank(rtLogPutNumber(psz, RTTimeProgramMilliTS(), 10, 9, RTSTRFMT_ZEROPAD));
}

char *rtLogPrefixTimeProg(char *psz) noexcept
{
    uint64_t const cMs = RTTimeProgramMilliTS();
    return putBlank(rtLogPutClockTime(psz, cMs / 3600000, unsigned(cMs / 60000 % 60), unsigned(cMs / 1000 % 60),
                                      unsigned(cMs % 1000)));
}

char *rtLogPrefixThread(char *psz) noexcept
{
    return putBlank(rtLogPutName(psz, RTThreadSelfName()));
}

char *rtLogPrefixCpuId(char *psz) noexcept
{
    return putBlank(rtLogPutNumber(psz, initialApicId(), 16, 2, RTSTRFMT_ZEROPAD));
}

char *rtLogPrefixLockCounts(char *psz) noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    if (!hSelf)
    {
        memcpy(psz, "?/? ", 4);
        return psz + 4;
    }
    uint32_t const cReads = static_cast<uint32_t>(RTLockValidatorReadLockGetCount(hSelf));
    uint32_t const cWrites = static_cast<uint32_t>(RTLockValidatorWriteLockGetCount(hSelf)) - rtLogLockCountCorrection();
    psz = rtLogPutNumber(psz, std::min<uint32_t>(cReads, 0xfff), 16, 0, 0);
    *psz++ = '/';
    return putBlank(rtLogPutNumber(psz, std::min<uint32_t>(cWrites, 0xfff), 16, 0, 0));
}

char *rtLogPrefixFlag(char *psz, const char *pszGroup) noexcept
{
    return putBlank(rtLogPutName(psz, pszGroup));
}

uint64_t rtLogReadTsc() noexcept
{
    return ASMReadTSC();
}
