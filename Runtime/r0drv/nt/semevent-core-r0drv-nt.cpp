// The platform event, its reference count and the general wait behind both event kinds.
#include "semevent-core-r0drv-nt.h"
#include "../internal-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/time.h>

#include "semwait-internal.h"

#include <atomic>

int rtR0NtEventCreate(RTR0NTEVENTCORE **ppCore, uint32_t u32Magic, EVENT_TYPE enmType) noexcept
{
    auto *pCore = static_cast<RTR0NTEVENTCORE *>(RTMemAllocTag(sizeof(RTR0NTEVENTCORE), RTMEM_TAG_HERE));
    if (!pCore)
        return VERR_NO_MEMORY;
    pCore->u32Magic = u32Magic;
    pCore->cRefs = 1;
    KeInitializeEvent(&pCore->Event, enmType, FALSE);
    *ppCore = pCore;
    return VINF_SUCCESS;
}

bool rtR0NtEventRetain(RTR0NTEVENTCORE *pCore, uint32_t u32Magic) noexcept
{
    if (!RT_VALID_PTR(pCore) || std::atomic_ref<uint32_t>(pCore->u32Magic).load() != u32Magic)
        return false;
    std::atomic_ref<uint32_t>(pCore->cRefs).fetch_add(1);
    return true;
}

void rtR0NtEventRelease(RTR0NTEVENTCORE *pCore) noexcept
{
    if (std::atomic_ref<uint32_t>(pCore->cRefs).fetch_sub(1) == 1)
        RTMemFree(pCore);
}

void rtR0NtEventDestroy(RTR0NTEVENTCORE *pCore) noexcept
{
    std::atomic_ref<uint32_t>(pCore->u32Magic).fetch_add(1);
    KeSetEvent(&pCore->Event, 0xFFF, FALSE);
    rtR0NtEventRelease(pCore);
}

int rtR0NtEventWait(RTR0NTEVENTCORE *pCore, uint32_t u32Magic, uint32_t fFlags, uint64_t uTimeout) noexcept
{
    if (!rtSemWaitFlagsAreValid(fFlags))
        return VERR_INVALID_PARAMETER;
    if (!rtR0NtEventRetain(pCore, u32Magic))
        return VERR_INVALID_PARAMETER;

    bool fIndefinite = (fFlags & RTSEMWAIT_FLAGS_INDEFINITE) != 0;
    uint64_t cNsTimeout = uTimeout;
    if (!fIndefinite)
    {
        if (fFlags & RTSEMWAIT_FLAGS_MILLISECS)
        {
            if (uTimeout > UINT64_MAX / 1000000)
                fIndefinite = true;
            else
                cNsTimeout = uTimeout * 1000000;
        }
        if (cNsTimeout == UINT64_MAX)
            fIndefinite = true;
        else if (fFlags & RTSEMWAIT_FLAGS_ABSOLUTE)
        {
            uint64_t const uNow = RTTimeSystemNanoTS();
            cNsTimeout = cNsTimeout > uNow ? cNsTimeout - uNow : 0;
        }
    }

    bool const fNoResume = (fFlags & RTSEMWAIT_FLAGS_NORESUME) != 0;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<int64_t>(cNsTimeout / 100);
    NTSTATUS rcNt = KeWaitForSingleObject(&pCore->Event, Executive, fNoResume ? UserMode : KernelMode,
                                          fNoResume, fIndefinite ? nullptr : &timeout);
    int rc;
    if (std::atomic_ref<uint32_t>(pCore->u32Magic).load() != u32Magic)
        rc = VERR_SEM_DESTROYED;
    else if (rcNt == STATUS_SUCCESS)
        rc = VINF_SUCCESS;
    else if (rcNt == STATUS_ALERTED || rcNt == STATUS_USER_APC)
        rc = VERR_INTERRUPTED;
    else if (rcNt == STATUS_TIMEOUT)
        rc = VERR_TIMEOUT;
    else
        rc = VERR_INTERNAL_ERROR_4;
    rtR0NtEventRelease(pCore);
    return rc;
}
