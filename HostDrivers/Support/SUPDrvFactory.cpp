// Component factories: named objects through which kernel drivers offer interfaces to ring-0
// code. Kernel sessions register and deregister them; any session may query them.
#include "SUPDrvInternal.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/mem.h>

#include <cstring>

namespace {

/** One registration, in the device's list (oldest first). */
struct SUPDRVFACTORYENTRY
{
    SUPDRVFACTORYENTRY *pNext;
    PCSUPDRVCOMPONENTFACTORY pFactory;
    PSUPDRVSESSION pSession;
    size_t cchName;
};

/** The checks register and deregister share: a kernel session and a plausible factory. */
int CheckRegistrant(PSUPDRVSESSION pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (pSession->R0Process != NIL_RTR0PROCESS)
        return VERR_ACCESS_DENIED;
    if (!supdrvIsValidPtr(pFactory) || !supdrvIsValidPtr(reinterpret_cast<const void *>(pFactory->pfnQueryFactoryInterface)))
        return VERR_INVALID_POINTER;
    return VINF_SUCCESS;
}

class FactoryLock
{
public:
    explicit FactoryLock(PSUPDRVDEVICE pDevExt) noexcept
        : m_hMtx(pDevExt->mtxComponentFactory), m_rc(RTSemFastMutexRequest(m_hMtx))
    {
    }
    ~FactoryLock()
    {
        if (RT_SUCCESS(m_rc))
            RTSemFastMutexRelease(m_hMtx);
    }
    FactoryLock(const FactoryLock &) = delete;
    FactoryLock &operator=(const FactoryLock &) = delete;
    int rc() const noexcept { return m_rc; }

private:
    RTSEMFASTMUTEX m_hMtx;
    int m_rc;
};

SUPDRVFACTORYENTRY *&Head(PSUPDRVDEVICE pDevExt) noexcept
{
    return reinterpret_cast<SUPDRVFACTORYENTRY *&>(pDevExt->pComponentFactoryHead);
}

} // namespace

int SUPR0ComponentRegisterFactory(PSUPDRVSESSION pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept
{
    int rc = CheckRegistrant(pSession, pFactory);
    if (RT_FAILURE(rc))
        return rc;
    const char *pchEnd = static_cast<const char *>(memchr(pFactory->szName, '\0', sizeof(pFactory->szName)));
    if (!pchEnd)
        return VERR_INVALID_PARAMETER;
    auto *pNew = static_cast<SUPDRVFACTORYENTRY *>(RTMemAllocZ(sizeof(SUPDRVFACTORYENTRY)));
    if (!pNew)
        return VERR_NO_MEMORY;
    pNew->pFactory = pFactory;
    pNew->pSession = pSession;
    pNew->cchName = size_t(pchEnd - pFactory->szName);
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;
    {
        FactoryLock lock(pDevExt);
        rc = lock.rc();
        if (RT_SUCCESS(rc))
        {
            SUPDRVFACTORYENTRY **ppLink = &Head(pDevExt);
            for (; *ppLink; ppLink = &(*ppLink)->pNext)
                if ((*ppLink)->pFactory == pFactory)
                    rc = VERR_ALREADY_EXISTS;
            if (RT_SUCCESS(rc))
            {
                *ppLink = pNew;
                return VINF_SUCCESS;
            }
        }
    }
    RTMemFree(pNew);
    return rc;
}

int SUPR0ComponentDeregisterFactory(PSUPDRVSESSION pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept
{
    int rc = CheckRegistrant(pSession, pFactory);
    if (RT_FAILURE(rc))
        return rc;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;
    SUPDRVFACTORYENTRY *pGone = nullptr;
    {
        FactoryLock lock(pDevExt);
        if (RT_FAILURE(lock.rc()))
            return lock.rc();
        rc = VERR_NOT_FOUND;
        for (SUPDRVFACTORYENTRY **ppLink = &Head(pDevExt); *ppLink; ppLink = &(*ppLink)->pNext)
            if ((*ppLink)->pFactory == pFactory)
            {
                // Only the session that registered a factory takes it away: another driver's
                // session could otherwise withdraw interfaces it never offered.
                if ((*ppLink)->pSession != pSession)
                    rc = VERR_ACCESS_DENIED;
                else
                {
                    pGone = *ppLink;
                    *ppLink = pGone->pNext;
                    rc = VINF_SUCCESS;
                }
                break;
            }
    }
    RTMemFree(pGone);
    return rc;
}

int SUPR0ComponentQueryFactory(PSUPDRVSESSION pSession, const char *pszName, const char *pszInterfaceUuid,
                               void **ppvFactoryIf) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!supdrvIsValidPtr(pszName) || !supdrvIsValidPtr(pszInterfaceUuid) || !supdrvIsValidPtr(ppvFactoryIf))
        return VERR_INVALID_POINTER;
    *ppvFactoryIf = nullptr;
    const char *pchEnd = static_cast<const char *>(memchr(pszName, '\0', sizeof(SUPDRVCOMPONENTFACTORY::szName)));
    if (!pchEnd || !memchr(pszInterfaceUuid, '\0', 37))
        return VERR_INVALID_PARAMETER;
    size_t const cchName = size_t(pchEnd - pszName);

    FactoryLock lock(pSession->pDevExt);
    if (RT_FAILURE(lock.rc()))
        return lock.rc();
    int rc = VERR_SUPDRV_COMPONENT_NOT_FOUND;
    for (SUPDRVFACTORYENTRY *pCur = Head(pSession->pDevExt); pCur; pCur = pCur->pNext)
        if (pCur->cchName == cchName && !memcmp(pCur->pFactory->szName, pszName, cchName))
        {
            if (void *pvIf = pCur->pFactory->pfnQueryFactoryInterface(pCur->pFactory, pSession, pszInterfaceUuid))
            {
                *ppvFactoryIf = pvIf;
                return VINF_SUCCESS;
            }
            rc = VERR_SUPDRV_INTERFACE_NOT_SUPPORTED;
        }
    return rc;
}

void supdrvSessionCleanupFactories(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept
{
    SUPDRVFACTORYENTRY *pGone = nullptr;
    {
        FactoryLock lock(pDevExt);
        if (RT_FAILURE(lock.rc()))
            return;
        SUPDRVFACTORYENTRY **ppLink = &Head(pDevExt);
        while (*ppLink)
        {
            SUPDRVFACTORYENTRY *pCur = *ppLink;
            if (pCur->pSession == pSession)
            {
                *ppLink = pCur->pNext;
                pCur->pNext = pGone;
                pGone = pCur;
            }
            else
                ppLink = &pCur->pNext;
        }
    }
    while (pGone)
    {
        SUPDRVFACTORYENTRY *pNext = pGone->pNext;
        RTMemFree(pGone);
        pGone = pNext;
    }
}
