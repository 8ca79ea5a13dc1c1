// Event semaphores shared by ring-0 code and the user-mode client: runtime semaphores wrapped
// in ring-0 objects of the session and named by handles of the session's handle table, whose
// context is the object type so that a handle of one kind is never found as the other.
#include "SUPDrvInternal.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/r0/semevent-ex.h>
#include <rt/semevent.h>

namespace {

constexpr uint32_t kWaitMs = 0x49, kWaitMsIndefinite = 0x59;
constexpr uint32_t kWaitMsNoResume = 0x29, kWaitMsNoResumeIndefinite = 0x39;
constexpr uint32_t kWaitNsAbsIntr = 0x26, kWaitNsRelIntr = 0x25;

void *TypeCtx(SUPDRVOBJTYPE enmType)
{
    return reinterpret_cast<void *>(uintptr_t(enmType));
}

void DestroyEventObj(void *, void *pvUser1, void *)
{
    RTSemEventDestroy(static_cast<RTSEMEVENT>(pvUser1));
}

void DestroyEventMultiObj(void *, void *pvUser1, void *)
{
    RTSemEventMultiDestroy(static_cast<RTSEMEVENTMULTI>(pvUser1));
}

/** Registers the object for a new runtime semaphore and hands out a handle for it. */
int CreateHandle(PSUPDRVSESSION pSession, SUPDRVOBJTYPE enmType, void *pvSem, PFNSUPDRVDESTRUCTOR pfnDtor,
                 uintptr_t *phOut)
{
    void *pvObj = SUPR0ObjRegister(pSession, enmType, pfnDtor, pvSem, nullptr);
    if (!pvObj)
    {
        pfnDtor(nullptr, pvSem, nullptr);
        return VERR_NO_MEMORY;
    }
    uint32_t h = 0;
    int rc = RTHandleTableAllocWithCtx(pSession->hHandleTable, pvObj, TypeCtx(enmType), &h);
    if (RT_FAILURE(rc))
    {
        SUPR0ObjRelease(pvObj, pSession);
        return rc;
    }
    *phOut = h;
    return VINF_SUCCESS;
}

int CloseHandle(PSUPDRVSESSION pSession, uintptr_t hSem, SUPDRVOBJTYPE enmType)
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!hSem)
        return VINF_SUCCESS;
    if (hSem > UINT32_MAX)
        return VERR_INVALID_HANDLE;
    void *pvObj = RTHandleTableFreeWithCtx(pSession->hHandleTable, uint32_t(hSem), TypeCtx(enmType));
    if (!pvObj)
        return VERR_INVALID_HANDLE;
    SUPR0ObjRelease(pvObj, pSession);
    return SUPR0ObjRelease(pvObj, pSession);
}

/** Runs fn on the runtime semaphore behind a handle, holding a reference meanwhile. */
template <typename Fn> int WithSem(PSUPDRVSESSION pSession, uintptr_t hSem, SUPDRVOBJTYPE enmType, Fn fn)
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (hSem > UINT32_MAX)
        return VERR_INVALID_HANDLE;
    void *pvObj = RTHandleTableLookupWithCtx(pSession->hHandleTable, uint32_t(hSem), TypeCtx(enmType));
    if (!pvObj)
        return VERR_INVALID_HANDLE;
    int rc = fn(static_cast<SUPDRVOBJECT *>(pvObj)->pvUser1);
    SUPR0ObjRelease(pvObj, pSession);
    return rc;
}

int WaitEvent(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t fFlags, uint64_t uTimeout)
{
    return WithSem(pSession, hEvent, SUPDRVOBJTYPE_SEM_EVENT, [&](void *pvSem) {
        return RTSemEventWaitEx(static_cast<RTSEMEVENT>(pvSem), fFlags, uTimeout);
    });
}

int WaitEventMulti(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t fFlags, uint64_t uTimeout)
{
    return WithSem(pSession, hEventMulti, SUPDRVOBJTYPE_SEM_EVENT_MULTI, [&](void *pvSem) {
        return RTSemEventMultiWaitEx(static_cast<RTSEMEVENTMULTI>(pvSem), fFlags, uTimeout);
    });
}

} // namespace

int SUPSemEventCreate(PSUPDRVSESSION pSession, PSUPSEMEVENT phEvent) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(reinterpret_cast<uintptr_t>(phEvent)))
        return VERR_INVALID_POINTER;
    RTSEMEVENT hSem;
    int rc = RTSemEventCreate(&hSem);
    if (RT_FAILURE(rc))
        return rc;
    return CreateHandle(pSession, SUPDRVOBJTYPE_SEM_EVENT, hSem, DestroyEventObj, phEvent);
}

int SUPSemEventClose(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) noexcept
{
    return CloseHandle(pSession, hEvent, SUPDRVOBJTYPE_SEM_EVENT);
}

int SUPSemEventSignal(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) noexcept
{
    return WithSem(pSession, hEvent, SUPDRVOBJTYPE_SEM_EVENT,
                   [](void *pvSem) { return RTSemEventSignal(static_cast<RTSEMEVENT>(pvSem)); });
}

int SUPSemEventWait(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept
{
    return WaitEvent(pSession, hEvent, cMillies == UINT32_MAX ? kWaitMsIndefinite : kWaitMs, cMillies);
}

int SUPSemEventWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept
{
    return WaitEvent(pSession, hEvent, cMillies == UINT32_MAX ? kWaitMsNoResumeIndefinite : kWaitMsNoResume,
                     cMillies);
}

int SUPSemEventWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t uNsTimeout) noexcept
{
    return WaitEvent(pSession, hEvent, kWaitNsAbsIntr, uNsTimeout);
}

int SUPSemEventWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t cNsTimeout) noexcept
{
    return WaitEvent(pSession, hEvent, kWaitNsRelIntr, cNsTimeout);
}

uint32_t SUPSemEventGetResolution(PSUPDRVSESSION) noexcept
{
    return RTSemEventGetResolution();
}

int SUPSemEventMultiCreate(PSUPDRVSESSION pSession, PSUPSEMEVENTMULTI phEventMulti) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(reinterpret_cast<uintptr_t>(phEventMulti)))
        return VERR_INVALID_POINTER;
    RTSEMEVENTMULTI hSem;
    int rc = RTSemEventMultiCreate(&hSem);
    if (RT_FAILURE(rc))
        return rc;
    return CreateHandle(pSession, SUPDRVOBJTYPE_SEM_EVENT_MULTI, hSem, DestroyEventMultiObj, phEventMulti);
}

int SUPSemEventMultiClose(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept
{
    return CloseHandle(pSession, hEventMulti, SUPDRVOBJTYPE_SEM_EVENT_MULTI);
}

int SUPSemEventMultiSignal(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept
{
    return WithSem(pSession, hEventMulti, SUPDRVOBJTYPE_SEM_EVENT_MULTI,
                   [](void *pvSem) { return RTSemEventMultiSignal(static_cast<RTSEMEVENTMULTI>(pvSem)); });
}

int SUPSemEventMultiReset(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept
{
    return WithSem(pSession, hEventMulti, SUPDRVOBJTYPE_SEM_EVENT_MULTI,
                   [](void *pvSem) { return RTSemEventMultiReset(static_cast<RTSEMEVENTMULTI>(pvSem)); });
}

int SUPSemEventMultiWait(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept
{
    return WaitEventMulti(pSession, hEventMulti, cMillies == UINT32_MAX ? kWaitMsIndefinite : kWaitMs, cMillies);
}

int SUPSemEventMultiWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept
{
    return WaitEventMulti(pSession, hEventMulti,
                          cMillies == UINT32_MAX ? kWaitMsNoResumeIndefinite : kWaitMsNoResume, cMillies);
}

int SUPSemEventMultiWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint64_t uNsTimeout) noexcept
{
    return WaitEventMulti(pSession, hEventMulti, kWaitNsAbsIntr, uNsTimeout);
}

int SUPSemEventMultiWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint64_t cNsTimeout) noexcept
{
    return WaitEventMulti(pSession, hEventMulti, kWaitNsRelIntr, cNsTimeout);
}

uint32_t SUPSemEventMultiGetResolution(PSUPDRVSESSION) noexcept
{
    return RTSemEventMultiGetResolution();
}
