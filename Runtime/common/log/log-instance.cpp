// Logger instances: creation, destruction, the lock and the small setters. What only one build
// does (the file, the environment, the phase callback) is in that build's log-r3.cpp or
// log-r0drv.cpp.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/mem.h>

#include "log-internal.h"

namespace {

void setError(char *pszErrorMsg, size_t cchErrorMsg, const char *pszFormat, ...) noexcept
{
    if (!pszErrorMsg || !cchErrorMsg)
        return;
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(pszErrorMsg, cchErrorMsg, pszFormat, va);
    va_end(va);
}

void freeInstance(PRTLOGGER pLogger) noexcept
{
    rtLogFreeBuild(pLogger);
    RTMemFree(pLogger);
}

} // namespace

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
    if (pInt->uRevision != RTLOGGERINTERNAL_REV || pInt->cbSelf != rtLogIntSize())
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

    // The kernel build's record ends early: only the fields it lays out are touched here.
    size_t const offInt = rtLogIntOffset(cGroups);
    uint32_t const cbInt = rtLogIntSize();
    size_t cb = offInt + cbInt;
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
    pInt->cbSelf = cbInt;
    pInt->hSpinMtx = NIL_RTSEMSPINMUTEX;
    pInt->cMaxGroups = cGroups;
    pInt->papszGroups = papszGroups;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        pInt->pacEntriesPerGroup = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pInt) + cbInt);
    pInt->cMaxEntriesPerGroup = UINT32_MAX;

    if (pszGroupSettings)
        RTLogGroupSettings(pLogger, pszGroupSettings);

    int rc = rtLogCreateBuild(pLogger, pszEnvVarBase, pfnPhase, cHistory, cbHistoryFileMax, cSecsHistoryTimeSlot,
                              pszErrorMsg, cchErrorMsg, pszFilenameFmt, args);
    if (RT_FAILURE(rc))
    {
        freeInstance(pLogger);
        return rc;
    }

    RTSEMSPINMUTEX hSpinMtx;
    rc = RTSemSpinMutexCreate(&hSpinMtx, RTSEMSPINMUTEX_F_IRQ_SAFE);
    if (RT_FAILURE(rc))
    {
        setError(pszErrorMsg, cchErrorMsg, "failed to create semaphore");
        freeInstance(pLogger);
        return rc;
    }
    pInt->hSpinMtx = hSpinMtx;
    rtLogCreatedBuild(pLogger);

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

    int rcFirstFailure = rtLogDestroyBuild(pLogger);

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
    {
        RTMemExecFree(pLogger->pfnLogger);
        pLogger->pfnLogger = nullptr;
    }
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
