// The inter-driver client: version checks around the connect, the main handle, and the
// factory requests.
#include "SUPR0IdcClientInternal.h"

#include <sup/SUPDrvIOC.h>

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>

#include <initializer_list>

namespace {

PSUPDRVIDCHANDLE g_pMainHandle = nullptr;

bool IsValid(const void *pv) noexcept
{
    return RT_VALID_PTR(reinterpret_cast<uintptr_t>(pv));
}

bool IsMajorOne(uint32_t uVersion) noexcept
{
    return (uVersion & 0xFFFF0000) == 0x10000;
}

int FactoryRequest(PSUPDRVIDCHANDLE pHandle, uint32_t uReq, const SUPDRVCOMPONENTFACTORY *pFactory) noexcept
{
    if (!IsValid(pHandle) || !IsValid(pHandle->pSession))
        return VERR_INVALID_HANDLE;
    SUPDRVIDCREQCOMPFACTORY req{};
    req.Hdr.cb = sizeof(req);
    req.Hdr.rc = VERR_WRONG_ORDER;
    req.Hdr.pSession = reinterpret_cast<uintptr_t>(pHandle->pSession);
    req.factory = reinterpret_cast<uintptr_t>(pFactory);
    return supR0IdcNativeCall(pHandle, uReq, &req.Hdr);
}

} // namespace

int SUPR0IdcClientOpen(PSUPDRVIDCHANDLE pHandle, uint32_t uReqVersion, uint32_t uMinVersion,
                       uint32_t *puSessionVersion, uint32_t *puDriverVersion, uint32_t *puDriverRevision) noexcept
{
    if (!IsValid(pHandle))
        return VERR_INVALID_POINTER;
    pHandle->pSession = nullptr;
    for (uint32_t *pu : {puSessionVersion, puDriverVersion, puDriverRevision})
        if (pu)
        {
            if (!IsValid(pu))
                return VERR_INVALID_POINTER;
            *pu = 0;
        }
    for (uint32_t u : {uReqVersion, uMinVersion})
        if (u && !IsMajorOne(u))
            return VERR_INVALID_PARAMETER;
    if (uReqVersion < 0x10000)
        uReqVersion = SUPDRV_IDC_INTERFACE_VERSION;
    if (uMinVersion < 0x10000)
        uMinVersion = SUPDRV_IDC_INTERFACE_VERSION;

    SUPDRVIDCREQCONNECT req{};
    req.Hdr.cb = sizeof(req);
    req.Hdr.rc = VERR_WRONG_ORDER;
    req.u.In.u32MagicCookie = SUPCOOKIE_INITIAL_COOKIE;
    req.u.In.requestedVersion = uReqVersion;
    req.u.In.uMinVersion = uMinVersion;
    int rc = supR0IdcNativeOpen(pHandle, &req);
    if (RT_FAILURE(rc))
        return rc;
    pHandle->pSession = reinterpret_cast<SUPDRVSESSION *>(uintptr_t(req.u.Out.pSession));
    if (puSessionVersion)
        *puSessionVersion = req.u.Out.sessionVersion;
    if (puDriverVersion)
        *puDriverVersion = req.u.Out.driverVersion;
    if (puDriverRevision)
        *puDriverRevision = req.u.Out.driverRevision;
    if (!IsValid(pHandle->pSession) || req.u.Out.sessionVersion < uMinVersion || !IsMajorOne(req.u.Out.sessionVersion))
    {
        SUPR0IdcClientClose(pHandle);
        return VERR_VERSION_MISMATCH;
    }
    PSUPDRVIDCHANDLE pNone = nullptr;
    __atomic_compare_exchange_n(&g_pMainHandle, &pNone, pHandle, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return rc;
}

int SUPR0IdcClientClose(PSUPDRVIDCHANDLE pHandle) noexcept
{
    if (!IsValid(pHandle))
        return VERR_INVALID_POINTER;
    if (!IsValid(pHandle->pSession))
        return VERR_INVALID_HANDLE;
    SUPDRVIDCHDR req{};
    req.cb = sizeof(req);
    req.rc = VERR_WRONG_ORDER;
    req.pSession = reinterpret_cast<uintptr_t>(pHandle->pSession);
    int rc = supR0IdcNativeClose(pHandle, &req);
    if (RT_SUCCESS(rc))
    {
        pHandle->pSession = nullptr;
        PSUPDRVIDCHANDLE pExpected = pHandle;
        __atomic_compare_exchange_n(&g_pMainHandle, &pExpected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    return rc;
}

int SUPR0IdcClientRegisterFactory(PSUPDRVIDCHANDLE pHandle, const SUPDRVCOMPONENTFACTORY *pFactory) noexcept
{
    return FactoryRequest(pHandle, SUPDRV_IDC_REQ_COMPONENT_REGISTER_FACTORY, pFactory);
}

int SUPR0IdcClientDeregisterFactory(PSUPDRVIDCHANDLE pHandle, const SUPDRVCOMPONENTFACTORY *pFactory) noexcept
{
    return FactoryRequest(pHandle, SUPDRV_IDC_REQ_COMPONENT_DEREGISTER_FACTORY, pFactory);
}

SUPDRVSESSION *SUPR0IdcClientGetSession(PSUPDRVIDCHANDLE pHandle) noexcept
{
    if (!IsValid(pHandle) || !IsValid(pHandle->pSession))
        return nullptr;
    return pHandle->pSession;
}

PSUPDRVIDCHANDLE SUPR0IdcClientFromSession(SUPDRVSESSION *pSession) noexcept
{
    PSUPDRVIDCHANDLE pMain = __atomic_load_n(&g_pMainHandle, __ATOMIC_ACQUIRE);
    if (IsValid(pMain) && pMain->pSession == pSession)
        return pMain;
    return nullptr;
}
