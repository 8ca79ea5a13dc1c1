// Instances for other contexts: copies for the raw-mode context of the monitor, instances that
// user-mode code lays out for the kernel-mode build, and moving their text into an instance.
//
// A kernel instance lives in memory mapped at two addresses: its pointer fields hold kernel
// addresses, which this code only stores and translates into the user mapping.
#include <rt/err.h>
#include <rt/log.h>

#include "log-internal.h"

#include <cstring>

namespace {

/** Smallest buffer RTLogCreateForR0 accepts: the header, one group word and the kernel record. */
constexpr size_t kMinR0Size = RTLOGINSTANCE_HEADER_SIZE + sizeof(uint32_t) + RTLOGINSTANCEINT_SIZE_R0;
static_assert(kMinR0Size == 49264);
constexpr size_t kRCHeaderSize = offsetof(RTLOGINSTANCERC, afGroups);
constexpr size_t kMinRCSize = kRCHeaderSize + sizeof(uint32_t);

/** The internal record of a kernel instance as seen through the user mapping. */
RTLOGINSTANCEINT *r0IntFromUser(PRTLOGGER pLogger, uintptr_t pLoggerR0Ptr) noexcept
{
    uintptr_t const offInt = reinterpret_cast<uintptr_t>(pLogger->pInt) - pLoggerR0Ptr;
    return reinterpret_cast<RTLOGINSTANCEINT *>(reinterpret_cast<uint8_t *>(pLogger) + offInt);
}

/** Appends another context's buffered text to an instance and empties that buffer. */
void takeForeignText(PRTLOGGER pLogger, const char *pachText, uint32_t *pcbText) noexcept
{
    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
    {
        *pcbText = 0;
        return;
    }
    if (!*pcbText && !pLogger->offScratch)
        return;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return;
    if (*pcbText)
    {
        rtLogAppendPlain(pLogger, pachText, *pcbText);
        rtLogTerminate(pLogger);
        *pcbText = 0;
    }
    rtLogUnlock(pLogger);
}

} // namespace

int RTLogCloneRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC, size_t cbLoggerRC, uint32_t pfnLoggerRCPtr,
                 uint32_t pfnFlushRCPtr, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pLoggerRC) || !pfnLoggerRCPtr || !pfnFlushRCPtr || cbLoggerRC < kMinRCSize)
        return VERR_INVALID_PARAMETER;
    pLoggerRC->pfnFlushRC = pfnFlushRCPtr;
    pLoggerRC->offScratch = 0;
    pLoggerRC->fPendingPrefix = 0;
    pLoggerRC->pfnLoggerRC = pfnLoggerRCPtr;
    pLoggerRC->u32Magic = RTLOGGERRC_MAGIC;
    pLoggerRC->fFlags = fFlags | RTLOGFLAGS_DISABLED;
    pLoggerRC->cGroups = 1;
    pLoggerRC->afGroups[0] = 0;

    if (!pLogger && !(pLogger = RTLogDefaultInstance()))
        return VINF_SUCCESS;
    uint32_t const cGroups = pLogger->cGroups;
    if (cbLoggerRC < kRCHeaderSize + size_t(cGroups) * sizeof(uint32_t))
        return VERR_BUFFER_OVERFLOW;
    for (uint32_t i = 0; i < cGroups; i++)
        pLoggerRC->afGroups[i] = rtLogLoad(pLogger->afGroups[i]);
    pLoggerRC->cGroups = cGroups;
    pLoggerRC->fPendingPrefix = pLogger->pInt->fPendingPrefix;
    uint32_t const fSrcFlags = rtLogLoad(pLogger->fFlags);
    pLoggerRC->fFlags |= fSrcFlags;
    if (rtLogLoad(pLogger->fDestFlags) && !((fFlags | fSrcFlags) & RTLOGFLAGS_DISABLED))
        pLoggerRC->fFlags &= ~RTLOGFLAGS_DISABLED;
    return VINF_SUCCESS;
}

void RTLogFlushRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC) noexcept
{
    takeForeignText(pLogger, pLoggerRC->achScratch, &pLoggerRC->offScratch);
}

size_t RTLogCalcSizeForR0(uint32_t cGroups, uint32_t fFlags) noexcept
{
    size_t cb = rtLogIntOffset(cGroups) + RTLOGINSTANCEINT_SIZE_R3;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cb += size_t(cGroups) * sizeof(uint32_t);
    return cb;
}

int RTLogCreateForR0(PRTLOGGER pLogger, size_t cbLogger, uintptr_t pLoggerR0Ptr, uintptr_t pfnLoggerR0Ptr,
                     uintptr_t pfnFlushR0Ptr, uint32_t fFlags, uint32_t fDestFlags) noexcept
{
    if (!RT_VALID_PTR(pLogger))
        return VERR_INVALID_PARAMETER;
    if (cbLogger < kMinR0Size)
        return VERR_BUFFER_OVERFLOW;
    if (!pLoggerR0Ptr || !pfnLoggerR0Ptr)
        return VERR_INVALID_PARAMETER;

    pLogger->pfnLogger = reinterpret_cast<void *>(pfnLoggerR0Ptr);
    pLogger->fFlags = fFlags;
    pLogger->achScratch[0] = '\0';
    pLogger->cGroups = 1;
    pLogger->afGroups[0] = 0;
    pLogger->fDestFlags = fDestFlags & ~RTLOGDEST_FILE;
    pLogger->offScratch = 0;

    size_t cMaxGroups = (cbLogger - kMinR0Size) / sizeof(uint32_t);
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cMaxGroups /= 2;
    while (cMaxGroups > 0 && rtLogIntOffset(static_cast<uint32_t>(cMaxGroups))
                                 != RTLOGINSTANCE_HEADER_SIZE + cMaxGroups * sizeof(uint32_t))
        cMaxGroups--;
    if (!cMaxGroups || cMaxGroups > UINT32_MAX)
        return VERR_BUFFER_OVERFLOW;

    size_t const offInt = RTLOGINSTANCE_HEADER_SIZE + cMaxGroups * sizeof(uint32_t);
    auto *pInt = reinterpret_cast<RTLOGINSTANCEINT *>(reinterpret_cast<uint8_t *>(pLogger) + offInt);
    memset(static_cast<void *>(pInt), 0, RTLOGINSTANCEINT_SIZE_R0);
    pLogger->pInt = reinterpret_cast<RTLOGINSTANCEINT *>(pLoggerR0Ptr + offInt);
    pInt->uRevision = RTLOGGERINTERNAL_REV;
    pInt->cbSelf = RTLOGINSTANCEINT_SIZE_R0;
    pInt->hSpinMtx = NIL_RTSEMSPINMUTEX;
    pInt->pfnFlush = reinterpret_cast<PFNRTLOGFLUSH>(pfnFlushR0Ptr);
    pInt->cMaxGroups = static_cast<uint32_t>(cMaxGroups);
    pInt->cMaxEntriesPerGroup = UINT32_MAX;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
    {
        size_t const offCounters = offInt + RTLOGINSTANCEINT_SIZE_R0;
        memset(reinterpret_cast<uint8_t *>(pLogger) + offCounters, 0, cMaxGroups * sizeof(uint32_t));
        pInt->pacEntriesPerGroup = reinterpret_cast<uint32_t *>(pLoggerR0Ptr + offCounters);
    }
    std::atomic_ref<uint32_t>(pLogger->u32Magic).store(RTLOGGER_MAGIC, std::memory_order_release);
    return VINF_SUCCESS;
}

int RTLogSetCustomPrefixCallbackForR0(PRTLOGGER pLogger, uintptr_t pLoggerR0Ptr, uintptr_t pfnCallbackR0Ptr,
                                      uintptr_t pvUserR0Ptr) noexcept
{
    if (!RT_VALID_PTR(pLogger))
        return VERR_INVALID_POINTER;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    RTLOGINSTANCEINT *pInt = r0IntFromUser(pLogger, pLoggerR0Ptr);
    if (pInt->uRevision != RTLOGGERINTERNAL_REV)
        return VERR_LOG_REVISION_MISMATCH;
    pInt->pfnPrefix = reinterpret_cast<PFNRTLOGPREFIX>(pfnCallbackR0Ptr);
    pInt->pvPrefixUserArg = reinterpret_cast<void *>(pvUserR0Ptr);
    return VINF_SUCCESS;
}

int RTLogCopyGroupsAndFlagsForR0(PRTLOGGER pDstLogger, uintptr_t pDstLoggerR0Ptr, PRTLOGGER pSrcLogger,
                                 uint32_t fFlagsOr, uint32_t fFlagsAnd) noexcept
{
    if (!RT_VALID_PTR(pDstLogger) || pDstLogger->u32Magic != RTLOGGER_MAGIC
        || (pSrcLogger && !rtLogIsValid(pSrcLogger)))
        return VERR_INVALID_PARAMETER;
    if (!pSrcLogger && !(pSrcLogger = RTLogDefaultInstance()))
    {
        pDstLogger->cGroups = 1;
        pDstLogger->afGroups[0] = 0;
        pDstLogger->fFlags |= fFlagsOr | RTLOGFLAGS_DISABLED;
        return VINF_SUCCESS;
    }
    pDstLogger->fFlags = fFlagsOr | (fFlagsAnd & rtLogLoad(pSrcLogger->fFlags) & ~RTLOGFLAGS_RESTRICT_GROUPS);
    uint32_t const cMaxGroups = r0IntFromUser(pDstLogger, pDstLoggerR0Ptr)->cMaxGroups;
    uint32_t cGroups = pSrcLogger->cGroups;
    int rc = VINF_SUCCESS;
    if (cMaxGroups < cGroups)
    {
        cGroups = cMaxGroups;
        rc = VERR_INVALID_PARAMETER;
    }
    for (uint32_t i = 0; i < cGroups; i++)
        pDstLogger->afGroups[i] = rtLogLoad(pSrcLogger->afGroups[i]);
    pDstLogger->cGroups = cGroups;
    return rc;
}

void RTLogFlushR0(PRTLOGGER pLogger, PRTLOGGER pLoggerR0) noexcept
{
    takeForeignText(pLogger, pLoggerR0->achScratch, &pLoggerR0->offScratch);
}
