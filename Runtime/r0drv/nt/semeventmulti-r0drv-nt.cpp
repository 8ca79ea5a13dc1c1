// Manual-reset events of the kernel build: a platform notification event. Every bad handle,
// nil included, is VERR_INVALID_PARAMETER here.
#include "semevent-core-r0drv-nt.h"
#include "../internal-r0drv.h"

#include <rt/err.h>
#include <rt/r0/semevent-ex.h>
#include <rt/r0/timer-granularity.h>

namespace {

constexpr uint32_t kSemEventMultiMagic = UINT32_C(0x19200102);

RTR0NTEVENTCORE *rtR0NtCore(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    return reinterpret_cast<RTR0NTEVENTCORE *>(hEventMultiSem);
}

} // namespace

int RTSemEventMultiCreate(RTSEMEVENTMULTI *phEventMultiSem) noexcept
{
    return RTSemEventMultiCreateEx(phEventMultiSem, 0, nullptr, nullptr);
}

int RTSemEventMultiCreateEx(RTSEMEVENTMULTI *phEventMultiSem, uint32_t fFlags, RTLOCKVALCLASS, const char *,
                            ...) noexcept
{
    if (fFlags & ~RTSEMEVENTMULTI_CREATE_NO_VALIDATION)
        return VERR_INVALID_PARAMETER;
    RTR0NTEVENTCORE *pCore = nullptr;
    int rc = rtR0NtEventCreate(&pCore, kSemEventMultiMagic, NotificationEvent);
    if (RT_SUCCESS(rc))
        *phEventMultiSem = reinterpret_cast<RTSEMEVENTMULTI>(pCore);
    return rc;
}

int RTSemEventMultiDestroy(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    if (hEventMultiSem == NIL_RTSEMEVENTMULTI)
        return VINF_SUCCESS;
    RTR0NTEVENTCORE *pCore = rtR0NtCore(hEventMultiSem);
    if (!RT_VALID_PTR(pCore) || pCore->u32Magic != kSemEventMultiMagic)
        return VERR_INVALID_PARAMETER;
    rtR0NtEventDestroy(pCore);
    return VINF_SUCCESS;
}

int RTSemEventMultiSignal(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    RTR0NTEVENTCORE *pCore = rtR0NtCore(hEventMultiSem);
    if (!rtR0NtEventRetain(pCore, kSemEventMultiMagic))
        return VERR_INVALID_PARAMETER;
    KeSetEvent(&pCore->Event, 1, FALSE);
    rtR0NtEventRelease(pCore);
    return VINF_SUCCESS;
}

int RTSemEventMultiReset(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    RTR0NTEVENTCORE *pCore = rtR0NtCore(hEventMultiSem);
    if (!rtR0NtEventRetain(pCore, kSemEventMultiMagic))
        return VERR_INVALID_PARAMETER;
    KeClearEvent(&pCore->Event);
    rtR0NtEventRelease(pCore);
    return VINF_SUCCESS;
}

int RTSemEventMultiWaitEx(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout) noexcept
{
    return rtR0NtEventWait(rtR0NtCore(hEventMultiSem), kSemEventMultiMagic, fFlags, uTimeout);
}

int RTSemEventMultiWaitExDebug(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout, RTHCUINTPTR,
                               const char *, unsigned, const char *) noexcept
{
    return RTSemEventMultiWaitEx(hEventMultiSem, fFlags, uTimeout);
}

int RTSemEventMultiWait(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept
{
    return cMillies == RT_INDEFINITE_WAIT
             ? RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0)
             : RTSemEventMultiWaitEx(hEventMultiSem,
                                     RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                     cMillies);
}

int RTSemEventMultiWaitNoResume(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept
{
    return cMillies == RT_INDEFINITE_WAIT
             ? RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0)
             : RTSemEventMultiWaitEx(hEventMultiSem,
                                     RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                     cMillies);
}

uint32_t RTSemEventMultiGetResolution() noexcept
{
    return RTTimerGetSystemGranularity();
}
