// The device extension's life and the sessions: creation, the clean-up that gives back whatever
// a client left behind, and the cookie exchange that opens a session for requests.
#include "SUPDrvInternal.h"

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/r0/log-r0.h>

#include <cstring>

namespace {

/** The handle table's retain callback: a reference that must not block (it runs under the table's lock). */
int RetainHandleObject(RTHANDLETABLE, void *pvObj, void *, void *pvUser)
{
    return SUPR0ObjAddRefEx(pvObj, static_cast<PSUPDRVSESSION>(pvUser), true);
}

void DeleteHandleObject(RTHANDLETABLE, uint32_t, void *pvObj, void *, void *pvUser)
{
    SUPR0ObjRelease(pvObj, static_cast<PSUPDRVSESSION>(pvUser));
}

void DestroyLoggers() noexcept
{
    RTLogDestroy(RTLogRelSetDefaultInstance(nullptr));
    RTLogDestroy(RTLogSetDefaultInstance(nullptr));
}

/** Step 4 of the clean-up: every memory record, the ring-3 mapping before the memory it maps. */
void FreeSessionMemory(PSUPDRVSESSION pSession) noexcept
{
    for (SUPDRVBUNDLE *pBundle = &pSession->Bundle; pBundle; pBundle = pBundle->pNext)
        for (SUPDRVMEMREF &ref : pBundle->aMem)
        {
            if (ref.MemObj == NIL_RTR0MEMOBJ)
                continue;
            if (ref.MapObjR3 != NIL_RTR0MEMOBJ)
                RTR0MemObjFree(ref.MapObjR3, false);
            if (ref.MemObj != NIL_RTR0MEMOBJ)
                RTR0MemObjFree(ref.MemObj, true);
            ref = SUPDRVMEMREF{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, SUPDRVMEMTYPE_UNUSED};
        }
    SUPDRVBUNDLE *pBundle = pSession->Bundle.pNext;
    pSession->Bundle.pNext = nullptr;
    pSession->Bundle.cUsed = 0;
    while (pBundle)
    {
        SUPDRVBUNDLE *pNext = pBundle->pNext;
        RTMemFree(pBundle);
        pBundle = pNext;
    }
}

} // namespace

int supdrvDeviceInit(PSUPDRVDEVICE pDevExt, uint32_t cbSession) noexcept
{
    PRTLOGGER pRelLogger = nullptr;
    int rc = RTLogCreate(&pRelLogger, 0, "all", "QUIL_RELEASE_LOG", RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                         RTLOGDEST_STDOUT | RTLOGDEST_DEBUGGER, nullptr);
    if (RT_SUCCESS(rc))
        RTLogRelSetDefaultInstance(pRelLogger);

    memset(pDevExt, 0, sizeof(*pDevExt));
    rc = RTSpinlockCreate(&pDevExt->Spinlock);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemMutexCreate(&pDevExt->mtxLdr);
        if (RT_SUCCESS(rc))
        {
            rc = RTSemFastMutexCreate(&pDevExt->mtxComponentFactory);
            if (RT_SUCCESS(rc))
            {
                rc = RTSemMutexCreate(&pDevExt->mtxGip);
                if (RT_SUCCESS(rc))
                {
                    pDevExt->GipMemObj = NIL_RTR0MEMOBJ;
                    pDevExt->HCPhysGip = NIL_RTHCPHYS;
                    rc = supdrvGipCreate(pDevExt);
                    if (RT_SUCCESS(rc))
                    {
                        pDevExt->u32Cookie = SUPDRV_DEVICE_COOKIE;
                        supdrvInitFunctionTable();
                        pDevExt->cbSession = cbSession;
                        return VINF_SUCCESS;
                    }
                    RTSemMutexDestroy(pDevExt->mtxGip);
                    pDevExt->mtxGip = NIL_RTSEMMUTEX;
                }
                RTSemFastMutexDestroy(pDevExt->mtxComponentFactory);
                pDevExt->mtxComponentFactory = NIL_RTSEMFASTMUTEX;
            }
            RTSemMutexDestroy(pDevExt->mtxLdr);
            pDevExt->mtxLdr = NIL_RTSEMMUTEX;
        }
        RTSpinlockDestroy(pDevExt->Spinlock);
        pDevExt->Spinlock = NIL_RTSPINLOCK;
    }
    DestroyLoggers();
    return rc;
}

void supdrvDeviceTerm(PSUPDRVDEVICE pDevExt) noexcept
{
    supdrvGipTeardown(pDevExt);
    RTSemMutexDestroy(pDevExt->mtxGip);
    pDevExt->mtxGip = NIL_RTSEMMUTEX;
    RTSemMutexDestroy(pDevExt->mtxLdr);
    pDevExt->mtxLdr = NIL_RTSEMMUTEX;
    RTSpinlockDestroy(pDevExt->Spinlock);
    pDevExt->Spinlock = NIL_RTSPINLOCK;
    RTSemFastMutexDestroy(pDevExt->mtxComponentFactory);
    pDevExt->mtxComponentFactory = NIL_RTSEMFASTMUTEX;
    supdrvFreeObjectRecords(pDevExt);
    DestroyLoggers();
}

int supdrvSessionCreate(PSUPDRVDEVICE pDevExt, bool fUser, PSUPDRVSESSION *ppSession) noexcept
{
    *ppSession = nullptr;
    auto *pSession = static_cast<PSUPDRVSESSION>(RTMemAllocZ(pDevExt->cbSession));
    if (!pSession)
        return VERR_NO_MEMORY;
    int rc = RTSpinlockCreate(&pSession->Spinlock);
    if (RT_SUCCESS(rc))
    {
        rc = RTHandleTableCreateEx(&pSession->hHandleTable, RTHANDLETABLE_FLAG_CONTEXT | RTHANDLETABLE_FLAG_LOCKED,
                                   1, 32768, RetainHandleObject, pSession);
        if (RT_SUCCESS(rc))
        {
            pSession->pDevExt = pDevExt;
            pSession->u32Cookie = SUPDRV_SESSION_COOKIE;
            pSession->Uid = UINT32_MAX;
            pSession->Gid = UINT32_MAX;
            pSession->GipMapObjR3 = NIL_RTR0MEMOBJ;
            if (fUser)
            {
                pSession->Process = RTProcSelf();
                pSession->R0Process = RTR0ProcHandleSelf();
            }
            else
            {
                pSession->Process = NIL_RTPROCESS;
                pSession->R0Process = NIL_RTR0PROCESS;
            }
            *ppSession = pSession;
            return VINF_SUCCESS;
        }
        RTSpinlockDestroy(pSession->Spinlock);
    }
    RTMemFree(pSession);
    return rc;
}

void supdrvSessionCleanup(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept
{
    RTLogSetDefaultInstanceThread(nullptr, reinterpret_cast<uintptr_t>(pSession));
    if (pSession->hHandleTable != NIL_RTHANDLETABLE)
    {
        RTHandleTableDestroy(pSession->hHandleTable, DeleteHandleObject, pSession);
        pSession->hHandleTable = NIL_RTHANDLETABLE;
    }
    supdrvSessionReleaseObjects(pDevExt, pSession);
    FreeSessionMemory(pSession);
    supdrvSessionCleanupFactories(pDevExt, pSession);
    supdrvSessionCleanupImages(pDevExt, pSession);
    // Step 7. A kernel session may use the page without a ring-3 view: it is unmapped as well,
    // or its use would keep the update timer running until the driver unloads.
    if (pSession->fGipReferenced || pSession->GipMapObjR3 != NIL_RTR0MEMOBJ)
    {
        SUPR0GipUnmap(pSession);
        pSession->fGipReferenced = false;
    }
}

void supdrvSessionClose(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept
{
    supdrvSessionCleanup(pDevExt, pSession);
    RTSpinlockDestroy(pSession->Spinlock);
    pSession->Spinlock = NIL_RTSPINLOCK;
    pSession->pDevExt = nullptr;
    RTMemFree(pSession);
}

int supdrvIOCtlCookie(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPCOOKIE *pReq) noexcept
{
    if (memcmp(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, sizeof(SUPCOOKIE_MAGIC)) != 0)
    {
        SUPR0Printf("SUP_IOCTL_COOKIE: invalid magic %.16s\n", pReq->u.In.szMagic);
        pReq->Hdr.rc = VERR_INVALID_MAGIC;
        return 0;
    }
    uint32_t const uReq = pReq->u.In.u32ReqVersion;
    uint32_t const uMin = pReq->u.In.u32MinVersion;
    if (uMin > SUPDRV_IOCTL_INTERFACE_VERSION || (uMin & 0xFFFF0000) != (SUPDRV_IOCTL_INTERFACE_VERSION & 0xFFFF0000))
    {
        SUPR0Printf("SUP_IOCTL_COOKIE: Version mismatch. Requested: %#x  Min: %#x  Current: %#x\n", uReq, uMin,
                    SUPDRV_IOCTL_INTERFACE_VERSION);
        pReq->u.Out.u32Cookie = UINT32_MAX;
        pReq->u.Out.u32SessionCookie = UINT32_MAX;
        pReq->u.Out.u32SessionVersion = UINT32_MAX;
        pReq->u.Out.u32DriverVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
        pReq->u.Out.cFunctions = 0;
        pReq->u.Out.u32Padding = 0;
        pReq->u.Out.pSession = 0;
        pReq->Hdr.rc = VERR_VERSION_MISMATCH;
        return 0;
    }
    pReq->u.Out.u32Cookie = pDevExt->u32Cookie;
    pReq->u.Out.u32SessionCookie = pSession->u32Cookie;
    pReq->u.Out.u32SessionVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    pReq->u.Out.u32DriverVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    pReq->u.Out.cFunctions = SUPDRV_FUNCTION_COUNT;
    pReq->u.Out.u32Padding = 0;
    pReq->u.Out.pSession = reinterpret_cast<uintptr_t>(pSession);
    pReq->Hdr.rc = VINF_SUCCESS;
    return 0;
}
