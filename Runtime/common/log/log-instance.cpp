// Logger instances: creation, destruction, the lock and the small setters.
//
// Linux notes:
// - In a process started with AT_SECURE (set-user-id, set-group-id, file capabilities), the
//   environment variables named by the environment prefix are not read at all: they would let the
//   invoking user choose which files a privileged process creates, truncates or deletes.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/lockval.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/env.h>
#include <rt/string.h>
#include <rt/thread.h>

#include "log-internal.h"

#include <sys/auxv.h>

#include <cstring>

namespace {

/** Write-lock correction of the lockcnts prefix: what taking a logger lock adds to the count. */
std::atomic<uint32_t> g_cLoggerLockCountCorrection{0};

void setError(char *pszErrorMsg, size_t cchErrorMsg, const char *pszFormat, ...) noexcept
{
    if (!pszErrorMsg || !cchErrorMsg)
        return;
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(pszErrorMsg, cchErrorMsg, pszFormat, va);
    va_end(va);
}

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

void freeInstance(PRTLOGGER pLogger) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (pInt->hFile != NIL_RTFILEHANDLE)
        RTFileClose(pInt->hFile);
    RTMemFree(pLogger);
}

} // namespace

uint32_t rtLogLockCountCorrection() noexcept
{
    return g_cLoggerLockCountCorrection.load(std::memory_order_relaxed);
}

/** Phase writer of phases 1 to 3: the lock is held, write straight into the buffer. */
void rtLogPhaseMsgLocked(PRTLOGGER pLogger, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rtLogWriteLocked(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

bool rtLogIsValid(PRTLOGGER pLogger) noexcept
{
    return RT_VALID_PTR(pLogger) && pLogger->u32Magic == RTLOGGER_MAGIC && RT_VALID_PTR(pLogger->pInt);
}

int rtLogLock(PRTLOGGER pLogger) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (pInt->uRevision != RTLOGGERINTERNAL_REV || pInt->cbSelf != RTLOGINSTANCEINT_SIZE_R3)
        return VERR_LOG_REVISION_MISMATCH;
    if (pInt->hSpinMtx == NIL_RTSEMSPINMUTEX)
        return VINF_SUCCESS;  // still being created: nobody else can see it
    return RTSemSpinMutexRequest(pInt->hSpinMtx);
}

void rtLogUnlock(PRTLOGGER pLogger) noexcept
{
    if (pLogger->pInt->hSpinMtx != NIL_RTSEMSPINMUTEX)
        RTSemSpinMutexRelease(pLogger->pInt->hSpinMtx);
}

int RTLogCreateExV(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                   const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                   uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                   uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                   size_t cchErrorMsg, const char *pszFilenameFmt, va_list args) noexcept
{
    if (!RT_VALID_PTR(ppLogger))
        return VERR_INVALID_PARAMETER;
    *ppLogger = nullptr;
    if (cGroups && !RT_VALID_PTR(papszGroups))
        return VERR_INVALID_PARAMETER;
    setError(pszErrorMsg, cchErrorMsg, "unknown error");
    if (cHistory > RTLOG_MAX_HISTORY)
        return VERR_OUT_OF_RANGE;

    size_t const offInt = rtLogIntOffset(cGroups);
    size_t cb = offInt + sizeof(RTLOGINSTANCEINT);
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cb += size_t(cGroups) * sizeof(uint32_t);
    auto *pLogger = static_cast<PRTLOGGER>(RTMemAllocZ(cb));
    if (!pLogger)
        return VERR_NO_MEMORY;
    auto *pInt = reinterpret_cast<RTLOGINSTANCEINT *>(reinterpret_cast<uint8_t *>(pLogger) + offInt);

    pLogger->u32Magic = RTLOGGER_MAGIC;
    pLogger->cGroups = cGroups;
    pLogger->fDestFlags = fDestFlags;
    pLogger->fFlags = fFlags;
    pLogger->pInt = pInt;
    pInt->uRevision = RTLOGGERINTERNAL_REV;
    pInt->cbSelf = RTLOGINSTANCEINT_SIZE_R3;
    pInt->hSpinMtx = NIL_RTSEMSPINMUTEX;
    pInt->cMaxGroups = cGroups;
    pInt->papszGroups = papszGroups;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        pInt->pacEntriesPerGroup = reinterpret_cast<uint32_t *>(pInt + 1);
    pInt->cMaxEntriesPerGroup = UINT32_MAX;
    pInt->pfnPhase = pfnPhase;
    pInt->hFile = NIL_RTFILEHANDLE;
    pInt->cHistory = cHistory;
    pInt->cbHistoryFileMax = cbHistoryFileMax ? cbHistoryFileMax : UINT64_MAX;
    pInt->cSecsHistoryTimeSlot = cSecsHistoryTimeSlot ? cSecsHistoryTimeSlot : UINT32_MAX;

    if (pszGroupSettings)
        RTLogGroupSettings(pLogger, pszGroupSettings);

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

    if (pLogger->fDestFlags & RTLOGDEST_FILE)
    {
        int rc;
        if (pLogger->fFlags & RTLOGFLAGS_APPEND)
        {
            rc = rtLogFileOpen(pLogger, pszErrorMsg, cchErrorMsg);
            if (RT_SUCCESS(rc))
                rtLogHistoryRotate(pLogger, 0, true);
        }
        else
        {
            // Makes the check rotate the history chain and open a fresh file.
            pInt->cbHistoryFileWritten = UINT64_MAX;
            rtLogHistoryRotate(pLogger, 0, true);
            rc = VINF_SUCCESS;
            if (pInt->hFile == NIL_RTFILEHANDLE)
            {
                pInt->cbHistoryFileWritten = 0;
                rc = rtLogFileOpen(pLogger, pszErrorMsg, cchErrorMsg);
            }
        }
        if (RT_FAILURE(rc))
        {
            freeInstance(pLogger);
            return rc;
        }
    }

    RTSEMSPINMUTEX hSpinMtx;
    int rc = RTSemSpinMutexCreate(&hSpinMtx, RTSEMSPINMUTEX_F_IRQ_SAFE);
    if (RT_FAILURE(rc))
    {
        setError(pszErrorMsg, cchErrorMsg, "failed to create semaphore");
        freeInstance(pLogger);
        return rc;
    }
    pInt->hSpinMtx = hSpinMtx;

    if (RTThreadSelf() != NIL_RTTHREAD)
    {
        uint32_t const cBefore = selfWriteLockCount();
        RTSemSpinMutexRequest(hSpinMtx);
        RTSemSpinMutexRelease(hSpinMtx);
        g_cLoggerLockCountCorrection.exchange(selfWriteLockCount() - cBefore, std::memory_order_relaxed);
    }

    if (pfnPhase)
        pfnPhase(pLogger, RTLOGPHASE_BEGIN, phaseMsgUnlocked);

    *ppLogger = pLogger;
    return VINF_SUCCESS;
}

int RTLogCreateEx(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                  const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                  uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                  uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                  size_t cchErrorMsg, const char *pszFilenameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int const rc = RTLogCreateExV(ppLogger, fFlags, pszGroupSettings, pszEnvVarBase, cGroups, papszGroups,
                                  fDestFlags, pfnPhase, cHistory, cbHistoryFileMax, cSecsHistoryTimeSlot,
                                  pszErrorMsg, cchErrorMsg, pszFilenameFmt, va);
    va_end(va);
    return rc;
}

int RTLogCreate(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                uint32_t fDestFlags, const char *pszFilenameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int const rc = RTLogCreateExV(ppLogger, fFlags, pszGroupSettings, pszEnvVarBase, cGroups, papszGroups,
                                  fDestFlags, nullptr, 0, 0, 0, nullptr, 0, pszFilenameFmt, va);
    va_end(va);
    return rc;
}

int RTLogDestroy(PRTLOGGER pLogger) noexcept
{
    if (!pLogger)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pLogger) || !RT_VALID_PTR(pLogger->pInt))
        return VERR_INVALID_POINTER;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    int rc = rtLogLock(pLogger);
    if (RT_FAILURE(rc))
        return rc;
    RTLOGINSTANCEINT *pInt = pLogger->pInt;

    rtLogOr(pLogger->fFlags, RTLOGFLAGS_DISABLED);
    for (uint32_t i = 0; i < pLogger->cGroups; i++)
        rtLogStore(pLogger->afGroups[i], 0);
    rtLogFlushLocked(pLogger);

    int rcFirstFailure = VINF_SUCCESS;
    if ((pLogger->fDestFlags & RTLOGDEST_FILE) && pInt->hFile != NIL_RTFILEHANDLE)
    {
        if (pInt->pfnPhase)
            pInt->pfnPhase(pLogger, RTLOGPHASE_END, rtLogPhaseMsgLocked);
        int const rcClose = RTFileClose(pInt->hFile);
        pInt->hFile = NIL_RTFILEHANDLE;
        if (RT_FAILURE(rcClose))
            rcFirstFailure = rcClose;
    }

    RTSEMSPINMUTEX const hSpinMtx = pInt->hSpinMtx;
    pInt->hSpinMtx = NIL_RTSEMSPINMUTEX;
    if (hSpinMtx != NIL_RTSEMSPINMUTEX)
    {
        RTSemSpinMutexRelease(hSpinMtx);
        int const rcDestroy = RTSemSpinMutexDestroy(hSpinMtx);
        if (RT_FAILURE(rcDestroy) && RT_SUCCESS(rcFirstFailure))
            rcFirstFailure = rcDestroy;
    }
    if (pLogger->pfnLogger)
        RTMemExecFree(pLogger->pfnLogger);
    pLogger->u32Magic = 0;
    RTMemFree(pLogger);
    return RT_FAILURE(rcFirstFailure) ? rcFirstFailure : rc;
}

bool RTLogSetBuffering(PRTLOGGER pLogger, bool fBuffered) noexcept
{
    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
        return false;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return false;
    bool const fOld = (rtLogLoad(pLogger->fFlags) & RTLOGFLAGS_BUFFERED) != 0;
    if (fBuffered)
        rtLogOr(pLogger->fFlags, RTLOGFLAGS_BUFFERED);
    else
        rtLogAnd(pLogger->fFlags, ~RTLOGFLAGS_BUFFERED);
    rtLogUnlock(pLogger);
    return fOld;
}

uint32_t RTLogSetGroupLimit(PRTLOGGER pLogger, uint32_t cMaxEntriesPerGroup) noexcept
{
    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
        return UINT32_MAX;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return UINT32_MAX;
    uint32_t const cOld = pLogger->pInt->cMaxEntriesPerGroup;
    pLogger->pInt->cMaxEntriesPerGroup = cMaxEntriesPerGroup;
    rtLogUnlock(pLogger);
    return cOld;
}

int RTLogSetCustomPrefixCallback(PRTLOGGER pLogger, PFNRTLOGPREFIX pfnCallback, void *pvUser) noexcept
{
    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
        return VINF_SUCCESS;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    int const rc = rtLogLock(pLogger);
    if (RT_FAILURE(rc))
        return rc;
    pLogger->pInt->pfnPrefix = pfnCallback;
    pLogger->pInt->pvPrefixUserArg = pvUser;
    rtLogUnlock(pLogger);
    return VINF_SUCCESS;
}
