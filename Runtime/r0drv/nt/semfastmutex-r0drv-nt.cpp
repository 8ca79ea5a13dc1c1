// Fast mutexes of the kernel build: the platform fast mutex, which may only be taken at or
// below APC_LEVEL.
#include "../internal-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semmutex.h>

#include <nt/ex.h>

#include <atomic>

namespace {

constexpr uint32_t kFastMutexMagic = UINT32_C(0x18920103);
constexpr uint32_t kFastMutexMagicDead = UINT32_C(0x19730902);

} // namespace

struct RTSEMFASTMUTEXINT
{
    uint32_t u32Magic;
    FAST_MUTEX Mutex;
};

namespace {

bool rtR0NtFastMutexIsLive(RTSEMFASTMUTEX hFastMtx) noexcept
{
    return RT_VALID_PTR(hFastMtx) && std::atomic_ref<uint32_t>(hFastMtx->u32Magic).load() == kFastMutexMagic;
}

} // namespace

int RTSemFastMutexCreate(RTSEMFASTMUTEX *phFastMtx) noexcept
{
    auto *pThis = static_cast<RTSEMFASTMUTEXINT *>(RTMemAllocTag(sizeof(RTSEMFASTMUTEXINT), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kFastMutexMagic;
    ExInitializeFastMutex(&pThis->Mutex);
    *phFastMtx = pThis;
    return VINF_SUCCESS;
}

int RTSemFastMutexDestroy(RTSEMFASTMUTEX hFastMtx) noexcept
{
    if (hFastMtx == NIL_RTSEMFASTMUTEX)
        return VINF_SUCCESS;
    if (!rtR0NtFastMutexIsLive(hFastMtx))
        return VERR_INVALID_HANDLE;
    std::atomic_ref<uint32_t>(hFastMtx->u32Magic).exchange(kFastMutexMagicDead);
    RTMemFree(hFastMtx);
    return VINF_SUCCESS;
}

int RTSemFastMutexRequest(RTSEMFASTMUTEX hFastMtx) noexcept
{
    if (!rtR0NtFastMutexIsLive(hFastMtx))
        return VERR_INVALID_HANDLE;
    if (KeGetCurrentIrql() > APC_LEVEL)
        return VERR_INVALID_STATE;
    ExAcquireFastMutex(&hFastMtx->Mutex);
    return VINF_SUCCESS;
}

int RTSemFastMutexRelease(RTSEMFASTMUTEX hFastMtx) noexcept
{
    if (!rtR0NtFastMutexIsLive(hFastMtx))
        return VERR_INVALID_HANDLE;
    ExReleaseFastMutex(&hFastMtx->Mutex);
    return VINF_SUCCESS;
}
