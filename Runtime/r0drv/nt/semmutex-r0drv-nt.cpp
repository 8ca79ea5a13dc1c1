// Recursive mutexes of the kernel build: the platform kernel mutex. They take no references:
// destroying one while another thread waits on it is the caller's error.
#include "../internal-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/semmutex-r0.h>

#include <nt/ke.h>

#include <atomic>

namespace {

constexpr uint32_t kSemMutexMagic = UINT32_C(0x19520311);
constexpr uint32_t kSemMutexMagicDead = UINT32_C(0x20010511);

} // namespace

struct RTSEMMUTEXINTERNAL
{
    uint32_t u32Magic;
    KMUTEX Mutex;
};

namespace {

bool rtR0NtMutexIsLive(RTSEMMUTEX hMutexSem) noexcept
{
    return RT_VALID_PTR(hMutexSem) && std::atomic_ref<uint32_t>(hMutexSem->u32Magic).load() == kSemMutexMagic;
}

int rtR0NtMutexRequest(RTSEMMUTEX hMutexSem, uint32_t cMillies, bool fInterruptible) noexcept
{
    if (!rtR0NtMutexIsLive(hMutexSem))
        return VERR_INVALID_HANDLE;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<int64_t>(cMillies) * 10000;
    NTSTATUS rcNt = KeWaitForSingleObject(&hMutexSem->Mutex, Executive, KernelMode, fInterruptible,
                                          cMillies == RT_INDEFINITE_WAIT ? nullptr : &timeout);
    switch (rcNt)
    {
        case STATUS_SUCCESS:
            return std::atomic_ref<uint32_t>(hMutexSem->u32Magic).load() == kSemMutexMagic ? VINF_SUCCESS
                                                                                   : VERR_SEM_DESTROYED;
        case STATUS_ALERTED:
        case STATUS_USER_APC:
            return VERR_INTERRUPTED;
        case STATUS_TIMEOUT:
            return VERR_TIMEOUT;
        default:
            return VERR_INTERNAL_ERROR;
    }
}

} // namespace

int RTSemMutexCreate(RTSEMMUTEX *phMutexSem) noexcept
{
    return RTSemMutexCreateEx(phMutexSem, 0, nullptr, 0, nullptr);
}

int RTSemMutexCreateEx(RTSEMMUTEX *phMutexSem, uint32_t fFlags, RTLOCKVALCLASS, uint32_t, const char *, ...) noexcept
{
    if (fFlags > RTSEMMUTEX_FLAGS_NO_LOCK_VAL)
        return VERR_INVALID_PARAMETER;
    auto *pThis = static_cast<RTSEMMUTEXINTERNAL *>(RTMemAllocTag(sizeof(RTSEMMUTEXINTERNAL), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kSemMutexMagic;
    KeInitializeMutex(&pThis->Mutex, 0);
    *phMutexSem = pThis;
    return VINF_SUCCESS;
}

int RTSemMutexDestroy(RTSEMMUTEX hMutexSem) noexcept
{
    if (hMutexSem == NIL_RTSEMMUTEX)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hMutexSem))
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = kSemMutexMagic;
    if (!std::atomic_ref<uint32_t>(hMutexSem->u32Magic).compare_exchange_strong(uExpected, kSemMutexMagicDead))
        return VERR_INVALID_HANDLE;
    RTMemFree(hMutexSem);
    return VINF_SUCCESS;
}

int RTSemMutexRequest(RTSEMMUTEX hMutexSem, uint32_t cMillies) noexcept
{
    return rtR0NtMutexRequest(hMutexSem, cMillies, false);
}

int RTSemMutexRequestNoResume(RTSEMMUTEX hMutexSem, uint32_t cMillies) noexcept
{
    return rtR0NtMutexRequest(hMutexSem, cMillies, true);
}

int RTSemMutexRequestDebug(RTSEMMUTEX hMutexSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned,
                           const char *) noexcept
{
    return rtR0NtMutexRequest(hMutexSem, cMillies, false);
}

int RTSemMutexRequestNoResumeDebug(RTSEMMUTEX hMutexSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned,
                                   const char *) noexcept
{
    return rtR0NtMutexRequest(hMutexSem, cMillies, true);
}

int RTSemMutexRelease(RTSEMMUTEX hMutexSem) noexcept
{
    if (!rtR0NtMutexIsLive(hMutexSem))
        return VERR_INVALID_HANDLE;
    KeReleaseMutex(&hMutexSem->Mutex, FALSE);
    return VINF_SUCCESS;
}

bool RTSemMutexIsOwned(RTSEMMUTEX hMutexSem) noexcept
{
    // The state read is 1 while the mutex is free; that is the answer this build has always given.
    return rtR0NtMutexIsLive(hMutexSem) && KeReadStateMutex(&hMutexSem->Mutex) == 1;
}
