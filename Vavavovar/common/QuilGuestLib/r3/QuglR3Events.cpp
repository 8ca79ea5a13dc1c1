// Event waits, the event filter, the host log, the balloon and the core dump: driver controls
// with small records of their own.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <cstring>

int QuglR3WaitEvent(uint32_t fMask, uint32_t cMsTimeout, uint32_t *pfEvents) noexcept
{
    if (fMask >= 0x800)
        return VERR_INVALID_PARAMETER;
    if (pfEvents && !quglR3IsValidPtr(pfEvents))
        return VERR_INVALID_POINTER;
    QuilGuestWaitEventInfo info{};
    info.u32TimeoutIn = cMsTimeout;
    info.u32EventMaskIn = fMask;
    info.u32Result = QUILGUEST_WAITEVENT_ERROR;
    info.u32EventFlagsOut = 0;
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_WAITEVENT, &info, sizeof(info));
    if (RT_SUCCESS(rc) && pfEvents)
        *pfEvents = info.u32EventFlagsOut;
    return rc;
}

int QuglR3InterruptEventWaits() noexcept
{
    return quglR3DoIOCtl(QUILGUEST_IOCTL_CANCEL_ALL_WAITS, nullptr, 0);
}

int QuglR3CtlFilterMask(uint32_t fOr, uint32_t fNot) noexcept
{
    QuilGuestFilterMaskInfo info{fOr, fNot};
    return quglR3DoIOCtl(QUILGUEST_IOCTL_CTL_FILTER_MASK, &info, sizeof(info));
}

int QuglR3WriteLog(const char *pch, size_t cb) noexcept
{
    if (!cb)
        return VINF_SUCCESS;
    if (!quglR3IsValidPtr(pch))
        return VERR_INVALID_POINTER;
    // The driver takes the buffer as input and output: a copy keeps the caller's text intact.
    void *pvCopy = RTMemTmpAlloc(cb);
    if (!pvCopy)
        return VERR_NO_MEMORY;
    std::memcpy(pvCopy, pch, cb);
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_LOG, pvCopy, cb);
    RTMemTmpFree(pvCopy);
    return rc;
}

int QuglR3MemBalloonRefresh(uint32_t *pcChunks, bool *pfHandleInR3) noexcept
{
    QuilGuestCheckBalloonInfo info{};
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, &info, sizeof(info));
    if (RT_SUCCESS(rc))
    {
        *pcChunks = info.cBalloonChunks;
        *pfHandleInR3 = info.fHandleInR3 != 0;
    }
    return rc;
}

int QuglR3MemBalloonChange(void *pvChunk, bool fInflate) noexcept
{
    QuilGuestChangeBalloonInfo info{};
    info.u64ChunkAddr = reinterpret_cast<uintptr_t>(pvChunk);
    info.fInflate = fInflate ? 1 : 0;
    return quglR3DoIOCtl(QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON, &info, sizeof(info));
}

int QuglR3WriteCoreDump() noexcept
{
    uint32_t fFlags = 0;
    return quglR3DoIOCtl(QUILGUEST_IOCTL_WRITE_CORE_DUMP, &fFlags, sizeof(fFlags));
}
