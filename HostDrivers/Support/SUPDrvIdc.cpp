// The inter-driver requests: connect with its version check, disconnect, symbol lookup, and
// the registration of component factories, for kernel sessions only.
#include "SUPDrvInternal.h"

#include <sup/SUPDrvIDC.h>

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>

#include <cstring>

namespace {

constexpr uint32_t kMajorMask = 0xFFFF0000;

int ConnectFailed(SUPDRVIDCHDR *pHdr) noexcept
{
    pHdr->rc = VERR_INVALID_PARAMETER;
    return VERR_INVALID_PARAMETER;
}

int IdcConnect(PSUPDRVSESSION pSession, SUPDRVIDCREQCONNECT *pReq) noexcept
{
    if (pReq->Hdr.pSession)
    {
        SUPR0Printf("SUPDRV_IDC_REQ_CONNECT: pSession=%p expected NULL!\n",
                    reinterpret_cast<void *>(uintptr_t(pReq->Hdr.pSession)));
        return ConnectFailed(&pReq->Hdr);
    }
    if (pReq->u.In.u32MagicCookie != SUPCOOKIE_INITIAL_COOKIE)
    {
        SUPR0Printf("SUPDRV_IDC_REQ_CONNECT: u32MagicCookie=%#x expected %#x!\n", pReq->u.In.u32MagicCookie,
                    SUPCOOKIE_INITIAL_COOKIE);
        return ConnectFailed(&pReq->Hdr);
    }
    uint32_t const uReq = pReq->u.In.requestedVersion, uMin = pReq->u.In.uMinVersion;
    if (uMin > uReq || (uMin & kMajorMask) != (uReq & kMajorMask))
    {
        SUPR0Printf("SUPDRV_IDC_REQ_CONNECT: uMinVersion=%#x uMaxVersion=%#x doesn't match!\n", uMin, uReq);
        return ConnectFailed(&pReq->Hdr);
    }
    if (uMin > SUPDRV_IDC_INTERFACE_VERSION || (uMin & kMajorMask) != (SUPDRV_IDC_INTERFACE_VERSION & kMajorMask))
    {
        SUPR0Printf("SUPDRV_IDC_REQ_CONNECT: Version mismatch. Requested: %#x  Min: %#x  Current: %#x\n", uReq, uMin,
                    SUPDRV_IDC_INTERFACE_VERSION);
        pReq->u.Out.pSession = 0;
        pReq->u.Out.sessionVersion = UINT32_MAX;
        pReq->u.Out.driverVersion = SUPDRV_IDC_INTERFACE_VERSION;
        pReq->u.Out.driverRevision = SUPDRV_IDC_DRIVER_REVISION;
        pReq->Hdr.rc = VERR_VERSION_MISMATCH;
        return 0;
    }
    pReq->u.Out.pSession = reinterpret_cast<uintptr_t>(pSession);
    pReq->u.Out.sessionVersion = uMin & kMajorMask;
    pReq->u.Out.driverVersion = uMin & kMajorMask;
    pReq->u.Out.driverRevision = SUPDRV_IDC_DRIVER_REVISION;
    pReq->Hdr.pSession = reinterpret_cast<uintptr_t>(pSession);
    pReq->Hdr.rc = VINF_SUCCESS;
    return 0;
}

/** A string at a plausible address that ends within cbMax bytes. */
int CheckString(uint64_t uPtr, size_t cbMax) noexcept
{
    if (!RT_VALID_PTR(uintptr_t(uPtr)))
        return VERR_INVALID_POINTER;
    return memchr(reinterpret_cast<const void *>(uintptr_t(uPtr)), '\0', cbMax) ? VINF_SUCCESS
                                                                                : VERR_INVALID_PARAMETER;
}

int IdcGetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPDRVIDCREQGETSYM *pReq) noexcept
{
    uint64_t const uModule = pReq->u.In.moduleName, uSymbol = pReq->u.In.symbolName;
    int rc = CheckString(uSymbol, 512);
    if (RT_SUCCESS(rc) && uModule)
        rc = CheckString(uModule, 64);
    if (RT_FAILURE(rc))
    {
        pReq->Hdr.rc = rc;
        return 0;
    }
    uintptr_t uValue = 0;
    pReq->Hdr.rc = supdrvIdcLdrGetSymbol(pDevExt, pSession, reinterpret_cast<const char *>(uintptr_t(uModule)),
                                         reinterpret_cast<const char *>(uintptr_t(uSymbol)), &uValue);
    pReq->u.Out.symbolFunction = uValue;
    return 0;
}

struct IdcReqDesc
{
    uint32_t uCode;
    const char *pszName;
    uint32_t cb;
};

const IdcReqDesc g_aIdcReqs[] = {
    {SUPDRV_IDC_REQ_CONNECT, "SUPDRV_IDC_REQ_CONNECT", sizeof(SUPDRVIDCREQCONNECT)},
    {SUPDRV_IDC_REQ_DISCONNECT, "SUPDRV_IDC_REQ_DISCONNECT", sizeof(SUPDRVIDCHDR)},
    {SUPDRV_IDC_REQ_GET_SYMBOL, "SUPDRV_IDC_REQ_GET_SYMBOL", sizeof(SUPDRVIDCREQGETSYM)},
    {SUPDRV_IDC_REQ_COMPONENT_REGISTER_FACTORY, "SUPDRV_IDC_REQ_COMPONENT_REGISTER_FACTORY",
     sizeof(SUPDRVIDCREQCOMPFACTORY)},
    {SUPDRV_IDC_REQ_COMPONENT_DEREGISTER_FACTORY, "SUPDRV_IDC_REQ_COMPONENT_DEREGISTER_FACTORY",
     sizeof(SUPDRVIDCREQCOMPFACTORY)},
};

} // namespace

int supdrvIdcDispatch(uintptr_t uReq, PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, void *pvReq) noexcept
{
    auto *pHdr = static_cast<SUPDRVIDCHDR *>(pvReq);
    if (pSession && pSession->R0Process != NIL_RTR0PROCESS)
        return VERR_INVALID_PARAMETER;
    const IdcReqDesc *pDesc = nullptr;
    for (const IdcReqDesc &d : g_aIdcReqs)
        if (d.uCode == uReq)
            pDesc = &d;
    if (!pDesc)
        return VERR_NOT_SUPPORTED;
    if (pHdr->cb != pDesc->cb)
    {
        SUPR0Printf("%s: Invalid input/output sizes. cb=%ld expected %ld.\n", pDesc->pszName, long(pHdr->cb),
                    long(pDesc->cb));
        pHdr->rc = VERR_INVALID_PARAMETER;
        return VERR_INVALID_PARAMETER;
    }
    switch (uReq)
    {
        case SUPDRV_IDC_REQ_CONNECT:
            return IdcConnect(pSession, static_cast<SUPDRVIDCREQCONNECT *>(pvReq));
        case SUPDRV_IDC_REQ_DISCONNECT:
            pHdr->rc = VINF_SUCCESS;
            return 0;
        case SUPDRV_IDC_REQ_GET_SYMBOL:
            return IdcGetSymbol(pDevExt, pSession, static_cast<SUPDRVIDCREQGETSYM *>(pvReq));
        case SUPDRV_IDC_REQ_COMPONENT_REGISTER_FACTORY:
            pHdr->rc = SUPR0ComponentRegisterFactory(pSession, reinterpret_cast<PCSUPDRVCOMPONENTFACTORY>(
                                                                   uintptr_t(static_cast<SUPDRVIDCREQCOMPFACTORY *>(pvReq)->factory)));
            return 0;
        default:
            pHdr->rc = SUPR0ComponentDeregisterFactory(pSession, reinterpret_cast<PCSUPDRVCOMPONENTFACTORY>(
                                                                     uintptr_t(static_cast<SUPDRVIDCREQCOMPFACTORY *>(pvReq)->factory)));
            return 0;
    }
}
