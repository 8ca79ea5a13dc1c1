// Ring-0 objects: reference-counted objects with a destructor, shared between sessions, each
// session's references counted in a usage record of its own. The device spinlock guards the
// object list, the spare usage records, every session's usage list and the counts; nothing is
// allocated and no destructor runs while it is held.
#include "SUPDrvInternal.h"
#include "SUPDrvSpinGuard.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/mem.h>

namespace {

/** Takes an object off the device's list; the lock is held. */
void UnlinkObject(PSUPDRVDEVICE pDevExt, SUPDRVOBJECT *pObj) noexcept
{
    if (pDevExt->pObjs == pObj)
        pDevExt->pObjs = pObj->pNext;
    else
        for (SUPDRVOBJECT *p = pDevExt->pObjs; p; p = p->pNext)
            if (p->pNext == pObj)
            {
                p->pNext = pObj->pNext;
                break;
            }
    pObj->pNext = nullptr;
}

/** Runs the destructor of an object that left the list and frees it; no lock is held. */
void DestroyObject(SUPDRVOBJECT *pObj) noexcept
{
    if (pObj->pfnDestructor)
        pObj->pfnDestructor(pObj, pObj->pvUser1, pObj->pvUser2);
    RTMemFree(pObj);
}

} // namespace

bool SUP_IS_SESSION_VALID(PSUPDRVSESSION pSession) noexcept
{
    return supdrvIsValidPtr(pSession) && pSession->u32Cookie == SUPDRV_SESSION_COOKIE;
}

void *SUPR0ObjRegister(PSUPDRVSESSION pSession, SUPDRVOBJTYPE enmType, PFNSUPDRVDESTRUCTOR pfnDestructor,
                       void *pvUser1, void *pvUser2) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || enmType <= SUPDRVOBJTYPE_INVALID || enmType >= SUPDRVOBJTYPE_END ||
        !supdrvIsValidPtr(reinterpret_cast<const void *>(pfnDestructor)))
        return nullptr;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;
    auto *pObj = static_cast<SUPDRVOBJECT *>(RTMemAlloc(sizeof(SUPDRVOBJECT)));
    if (!pObj)
        return nullptr;
    pObj->u32Magic = SUPDRVOBJECT_MAGIC;
    pObj->enmType = enmType;
    pObj->pNext = nullptr;
    pObj->pfnDestructor = pfnDestructor;
    pObj->pvUser1 = pvUser1;
    pObj->pvUser2 = pvUser2;
    pObj->cUsage = 1;
    pObj->CreatorUid = pSession->Uid;
    pObj->CreatorGid = pSession->Gid;
    pObj->CreatorProcess = pSession->Process;
    supdrvOSObjInitCreator(pObj, pSession);

    SupSpinGuard lock(pDevExt->Spinlock);
    SUPDRVOBJUSE *pUsage = pDevExt->pUsageFree;
    if (pUsage)
        pDevExt->pUsageFree = pUsage->pNext;
    else
    {
        lock.Release();
        pUsage = static_cast<SUPDRVOBJUSE *>(RTMemAlloc(sizeof(SUPDRVOBJUSE)));
        if (!pUsage)
        {
            RTMemFree(pObj);
            return nullptr;
        }
        lock.Acquire();
    }
    pObj->pNext = pDevExt->pObjs;
    pDevExt->pObjs = pObj;
    pUsage->pObj = pObj;
    pUsage->cUsage = 1;
    pUsage->pNext = pSession->pUsage;
    pSession->pUsage = pUsage;
    return pObj;
}

int SUPR0ObjAddRef(void *pvObj, PSUPDRVSESSION pSession) noexcept
{
    return SUPR0ObjAddRefEx(pvObj, pSession, false);
}

int SUPR0ObjAddRefEx(void *pvObj, PSUPDRVSESSION pSession, bool fNoBlocking) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!supdrvIsValidPtr(pvObj))
        return VERR_INVALID_POINTER;
    auto *pObj = static_cast<SUPDRVOBJECT *>(pvObj);
    if (pObj->u32Magic != SUPDRVOBJECT_MAGIC && pObj->u32Magic != SUPDRVOBJECT_MAGIC_DEAD)
        return VERR_INVALID_PARAMETER;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;

    SupSpinGuard lock(pDevExt->Spinlock);
    if (pObj->u32Magic != SUPDRVOBJECT_MAGIC)
        return VERR_WRONG_ORDER;
    SUPDRVOBJUSE *pUsagePre = pDevExt->pUsageFree;
    if (pUsagePre)
        pDevExt->pUsageFree = pUsagePre->pNext;
    else if (!fNoBlocking)
    {
        lock.Release();
        pUsagePre = static_cast<SUPDRVOBJUSE *>(RTMemAlloc(sizeof(SUPDRVOBJUSE)));
        if (!pUsagePre)
            return VERR_NO_MEMORY;
        lock.Acquire();
        if (pObj->u32Magic != SUPDRVOBJECT_MAGIC)
        {
            pUsagePre->pNext = pDevExt->pUsageFree;
            pDevExt->pUsageFree = pUsagePre;
            return VERR_WRONG_ORDER;
        }
    }

    pObj->cUsage++;
    SUPDRVOBJUSE *pUsage = pSession->pUsage;
    while (pUsage && pUsage->pObj != pObj)
        pUsage = pUsage->pNext;
    if (pUsage)
    {
        pUsage->cUsage++;
        if (pUsagePre)
        {
            pUsagePre->pNext = pDevExt->pUsageFree;
            pDevExt->pUsageFree = pUsagePre;
        }
    }
    else if (pUsagePre)
    {
        pUsagePre->pObj = pObj;
        pUsagePre->cUsage = 1;
        pUsagePre->pNext = pSession->pUsage;
        pSession->pUsage = pUsagePre;
    }
    else
    {
        pObj->cUsage--;
        return VERR_TRY_AGAIN;
    }
    return VINF_SUCCESS;
}

int SUPR0ObjRelease(void *pvObj, PSUPDRVSESSION pSession) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || !supdrvIsValidPtr(pvObj))
        return VERR_INVALID_PARAMETER;
    auto *pObj = static_cast<SUPDRVOBJECT *>(pvObj);
    if (pObj->u32Magic != SUPDRVOBJECT_MAGIC)
        return VERR_INVALID_PARAMETER;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;

    SupSpinGuard lock(pDevExt->Spinlock);
    SUPDRVOBJUSE *pPrev = nullptr;
    SUPDRVOBJUSE *pUsage = pSession->pUsage;
    while (pUsage && pUsage->pObj != pObj)
    {
        pPrev = pUsage;
        pUsage = pUsage->pNext;
    }
    if (!pUsage)
        return VERR_INVALID_PARAMETER;
    if (pUsage->cUsage > 1)
    {
        pUsage->cUsage--;
        pObj->cUsage--;
        return VINF_SUCCESS;
    }
    if (pPrev)
        pPrev->pNext = pUsage->pNext;
    else
        pSession->pUsage = pUsage->pNext;
    pUsage->pNext = pDevExt->pUsageFree;
    pDevExt->pUsageFree = pUsage;
    if (pObj->cUsage > 1)
    {
        pObj->cUsage--;
        return VINF_SUCCESS;
    }
    pObj->cUsage = 0;
    pObj->u32Magic = SUPDRVOBJECT_MAGIC_DEAD;
    UnlinkObject(pDevExt, pObj);
    lock.Release();
    DestroyObject(pObj);
    return VINF_OBJECT_DESTROYED;
}

int SUPR0ObjVerifyAccess(void *pvObj, PSUPDRVSESSION pSession, const char *pszObjName) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || !supdrvIsValidPtr(pvObj))
        return VERR_INVALID_PARAMETER;
    auto *pObj = static_cast<SUPDRVOBJECT *>(pvObj);
    if (pObj->u32Magic != SUPDRVOBJECT_MAGIC)
        return VERR_INVALID_PARAMETER;
    int rc = VERR_INTERNAL_ERROR;
    if (supdrvOSObjCanAccess(pObj, pSession, pszObjName, &rc))
        return rc;
    return pSession->Uid == pObj->CreatorUid ? VINF_SUCCESS : VERR_PERMISSION_DENIED;
}

/** Session clean-up, step 3: drops every reference the session holds. */
void supdrvSessionReleaseObjects(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept
{
    SupSpinGuard lock(pDevExt->Spinlock);
    while (SUPDRVOBJUSE *pUsage = pSession->pUsage)
    {
        pSession->pUsage = pUsage->pNext;
        SUPDRVOBJECT *pObj = pUsage->pObj;
        bool fDestroy = false;
        if (pUsage->cUsage < pObj->cUsage)
            pObj->cUsage -= pUsage->cUsage;
        else
        {
            pObj->cUsage = 0;
            pObj->u32Magic = SUPDRVOBJECT_MAGIC_DEAD;
            UnlinkObject(pDevExt, pObj);
            fDestroy = true;
        }
        lock.Release();
        if (fDestroy)
            DestroyObject(pObj);
        RTMemFree(pUsage);
        lock.Acquire();
    }
}

/** Device tear-down: frees the remaining objects without their destructors and the spare records. */
void supdrvFreeObjectRecords(PSUPDRVDEVICE pDevExt) noexcept
{
    while (SUPDRVOBJECT *pObj = pDevExt->pObjs)
    {
        pDevExt->pObjs = pObj->pNext;
        RTMemFree(pObj);
    }
    while (SUPDRVOBJUSE *pUsage = pDevExt->pUsageFree)
    {
        pDevExt->pUsageFree = pUsage->pNext;
        RTMemFree(pUsage);
    }
}
