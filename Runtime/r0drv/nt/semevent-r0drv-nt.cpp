// Auto-reset events of the kernel build: a platform synchronisation event.
#include "semevent-core-r0drv-nt.h"
#include "../internal-r0drv.h"

#include <rt/err.h>
#include <rt/r0/semevent-ex.h>
#include <rt/r0/timer-granularity.h>

namespace {

constexpr uint32_t kSemEventMagic = UINT32_C(0x19601110);

RTR0NTEVENTCORE *rtR0NtCore(RTSEMEVENT hEventSem) noexcept
{
    return reinterpret_cast<RTR0NTEVENTCORE *>(hEventSem);
}

int rtR0NtEventTest(RTSEMEVENT hEventSem) noexcept
{
    RTR0NTEVENTCORE *pCore = rtR0NtCore(hEventSem);
    return RT_VALID_PTR(pCore) && pCore->u32Magic == kSemEventMagic ? VINF_SUCCESS : VERR_INVALID_HANDLE;
}

} // namespace

int RTSemEventCreate(RTSEMEVENT *phEventSem) noexcept
{
    return RTSemEventCreateEx(phEventSem, 0, nullptr, nullptr);
}

int RTSemEventCreateEx(RTSEMEVENT *phEventSem, uint32_t fFlags, RTLOCKVALCLASS, const char *, ...) noexcept
{
    if (fFlags & ~(RTSEMEVENT_CREATE_NO_VALIDATION | RTSEMEVENT_CREATE_BOOTSTRAP))
        return VERR_INVALID_PARAMETER;
    RTR0NTEVENTCORE *pCore = nullptr;
    int rc = rtR0NtEventCreate(&pCore, kSemEventMagic, SynchronizationEvent);
    if (RT_SUCCESS(rc))
        *phEventSem = reinterpret_cast<RTSEMEVENT>(pCore);
    return rc;
}

int RTSemEventDestroy(RTSEMEVENT hEventSem) noexcept
{
    if (hEventSem == NIL_RTSEMEVENT)
        return VINF_SUCCESS;
    int rc = rtR0NtEventTest(hEventSem);
    if (RT_SUCCESS(rc))
        rtR0NtEventDestroy(rtR0NtCore(hEventSem));
    return rc;
}

int RTSemEventSignal(RTSEMEVENT hEventSem) noexcept
{
    RTR0NTEVENTCORE *pCore = rtR0NtCore(hEventSem);
    if (!rtR0NtEventRetain(pCore, kSemEventMagic))
        return VERR_INVALID_HANDLE;
    KeSetEvent(&pCore->Event, 1, FALSE);
    rtR0NtEventRelease(pCore);
    return VINF_SUCCESS;
}

int RTSemEventWaitEx(RTSEMEVENT hEventSem, uint32_t fFlags, uint64_t uTimeout) noexcept
{
    return rtR0NtEventWait(rtR0NtCore(hEventSem), kSemEventMagic, fFlags, uTimeout);
}

int RTSemEventWaitExDebug(RTSEMEVENT hEventSem, uint32_t fFlags, uint64_t uTimeout, RTHCUINTPTR, const char *,
                          unsigned, const char *) noexcept
{
    return RTSemEventWaitEx(hEventSem, fFlags, uTimeout);
}

int RTSemEventWait(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept
{
    return cMillies == RT_INDEFINITE_WAIT
             ? RTSemEventWaitEx(hEventSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0)
             : RTSemEventWaitEx(hEventSem,
                                RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                cMillies);
}

int RTSemEventWaitNoResume(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept
{
    return cMillies == RT_INDEFINITE_WAIT
             ? RTSemEventWaitEx(hEventSem, RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0)
             : RTSemEventWaitEx(hEventSem,
                                RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                cMillies);
}

uint32_t RTSemEventGetResolution() noexcept
{
    return RTTimerGetSystemGranularity();
}
