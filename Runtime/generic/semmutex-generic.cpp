// Fast mutexes and spin mutexes: critical sections that refuse nesting.
//
// Linux notes:
// - RTSEMSPINMUTEX_F_IRQ_SAFE is accepted and has no effect: user mode cannot disable
//   interrupts.
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semmutex.h>

// Both handles point to the critical section itself.
struct RTSEMFASTMUTEXINT : RTCRITSECTION {};
struct RTSEMSPINMUTEXINT : RTCRITSECTION {};

namespace {

template <typename TMutex>
int createMutex(TMutex **ppMutex, uint32_t fCritSectFlags, const char *pszName) noexcept
{
    auto *pThis = static_cast<TMutex *>(RTMemAllocTag(sizeof(TMutex), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    int const rc = RTCritSectInitEx(pThis, fCritSectFlags, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, pszName);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    *ppMutex = pThis;
    return VINF_SUCCESS;
}

template <typename TMutex>
int destroyMutex(TMutex *pThis) noexcept
{
    if (!pThis)
        return VERR_INVALID_PARAMETER;
    int const rc = RTCritSectDelete(pThis);
    if (RT_SUCCESS(rc))
        RTMemFree(pThis);
    return rc;
}

} // namespace

int RTSemFastMutexCreate(RTSEMFASTMUTEX *phFastMtx) noexcept
{
    return createMutex(phFastMtx, RTCRITSECTION_F_NO_NESTING, nullptr);
}

int RTSemFastMutexDestroy(RTSEMFASTMUTEX hFastMtx) noexcept
{
    return destroyMutex(hFastMtx);
}

int RTSemFastMutexRequest(RTSEMFASTMUTEX hFastMtx) noexcept
{
    return RTCritSectEnter(hFastMtx);
}

int RTSemFastMutexRelease(RTSEMFASTMUTEX hFastMtx) noexcept
{
    return RTCritSectLeave(hFastMtx);
}

int RTSemSpinMutexCreate(RTSEMSPINMUTEX *phSpinMtx, uint32_t fFlags) noexcept
{
    if (fFlags & ~RTSEMSPINMUTEX_F_IRQ_SAFE)
        return VERR_INVALID_PARAMETER;
    return createMutex(phSpinMtx, RTCRITSECTION_F_NO_NESTING | RTCRITSECTION_F_NO_VALIDATION, "RTSemSpinMutex");
}

int RTSemSpinMutexDestroy(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    return destroyMutex(hSpinMtx);
}

int RTSemSpinMutexTryRequest(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    return RTCritSectTryEnter(hSpinMtx);
}

int RTSemSpinMutexRequest(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    return RTCritSectEnter(hSpinMtx);
}

int RTSemSpinMutexRelease(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    return RTCritSectLeave(hSpinMtx);
}
