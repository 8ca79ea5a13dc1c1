// The semaphore requests, the service call and the logger settings.
//
// Linux notes:
// - A logger created from user mode writes to stdout and the debugger and never to a file, as
//   the kernel loggers do; any client may change them (the device is not access-controlled).
#include "SUPDrvRequests.h"

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cstring>

namespace {

int SemOp(PSUPDRVSESSION pSession, uint32_t uType, uintptr_t h, uint32_t uOp, uint64_t uArg)
{
    bool const fMulti = uType == SUP_SEMKIND_EVENT_MULTI;
    switch (uOp)
    {
        case SUP_SEMOP_WAIT_MS:
            return fMulti ? SUPSemEventMultiWaitNoResume(pSession, h, uint32_t(uArg))
                          : SUPSemEventWaitNoResume(pSession, h, uint32_t(uArg));
        case SUP_SEMOP_WAIT_NS_ABS:
            return fMulti ? SUPSemEventMultiWaitNsAbsIntr(pSession, h, uArg) : SUPSemEventWaitNsAbsIntr(pSession, h, uArg);
        case SUP_SEMOP_WAIT_NS_REL:
            return fMulti ? SUPSemEventMultiWaitNsRelIntr(pSession, h, uArg) : SUPSemEventWaitNsRelIntr(pSession, h, uArg);
        case SUP_SEMOP_SIGNAL:
            return fMulti ? SUPSemEventMultiSignal(pSession, h) : SUPSemEventSignal(pSession, h);
        case SUP_SEMOP_RESET:
            return fMulti ? SUPSemEventMultiReset(pSession, h) : VERR_INVALID_FUNCTION;
        case SUP_SEMOP_CLOSE:
            return fMulti ? SUPSemEventMultiClose(pSession, h) : SUPSemEventClose(pSession, h);
        default:
            return VERR_INVALID_FUNCTION;
    }
}

} // namespace

int supdrvIOCtlSemOp2(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPSEMOP2>(pReqHdr);
    if (pReq->In.uReserved != 0)
        return supdrvInvalidArg("SUP_IOCTL_SEM_OP2", "pReq->u.In.uReserved == 0");
    if (pReq->In.uType != SUP_SEMKIND_EVENT && pReq->In.uType != SUP_SEMKIND_EVENT_MULTI)
        pReq->Hdr.rc = VERR_INVALID_PARAMETER;
    else
        pReq->Hdr.rc = SemOp(pSession, pReq->In.uType, pReq->In.hSem, pReq->In.uOp, pReq->In.uArg);
    return 0;
}

int supdrvIOCtlSemOp3(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPSEMOP3>(pReqHdr);
    if (pReq->u.In.u32Reserved != 0 || pReq->u.In.u64Reserved != 0)
        return supdrvInvalidArg("SUP_IOCTL_SEM_OP3", "pReq->u.In.u32Reserved == 0 && pReq->u.In.u64Reserved == 0");
    uint32_t const uType = pReq->u.In.uType;
    if (uType != SUP_SEMKIND_EVENT && uType != SUP_SEMKIND_EVENT_MULTI)
    {
        pReq->Hdr.rc = VERR_INVALID_PARAMETER;
        return 0;
    }
    uint32_t const uOp = pReq->u.In.uOp;
    if (uOp != SUP_SEMOP3_CREATE && uOp != SUP_SEMOP3_GET_RESOLUTION)
    {
        pReq->Hdr.rc = VERR_INVALID_FUNCTION;
        return 0;
    }
    if (pReq->u.In.hSem != 0)
        return supdrvInvalidArg("SUP_IOCTL_SEM_OP3",
                          uType == SUP_SEMKIND_EVENT ? "hEvent == NIL_SUPSEMEVENT" : "hEventMulti == NIL_SUPSEMEVENTMULTI");
    if (uOp == SUP_SEMOP3_CREATE)
    {
        uintptr_t h = 0;
        pReq->Hdr.rc = uType == SUP_SEMKIND_EVENT ? SUPSemEventCreate(pSession, &h) : SUPSemEventMultiCreate(pSession, &h);
        pReq->u.Out.hSem = RT_SUCCESS(pReq->Hdr.rc) ? uint32_t(h) : 0;
    }
    else
    {
        pReq->u.Out.hSem = uType == SUP_SEMKIND_EVENT ? SUPSemEventGetResolution(pSession)
                                                      : SUPSemEventMultiGetResolution(pSession);
        pReq->Hdr.rc = VINF_SUCCESS;
    }
    return 0;
}

/** In = out = 64, or 64 + a packet of at least its header whose size it gives. */
bool supdrvSizesCallService(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    if (pReqHdr->cbIn == sizeof(SUPCALLSERVICE))
        return supdrvCheckSizes(pReqHdr, desc, sizeof(SUPCALLSERVICE), sizeof(SUPCALLSERVICE));
    if (pReqHdr->cbIn < sizeof(SUPCALLSERVICE) + sizeof(SUPREQPACKETHDR))
    {
        SUPR0Printf("SUP_IOCTL_CALL_SERVICE: cbIn=%#x < %#lx\n", pReqHdr->cbIn,
                    uint32_t(sizeof(SUPCALLSERVICE) + sizeof(SUPREQPACKETHDR)));
        return false;
    }
    auto *pPacket = reinterpret_cast<SUPREQPACKETHDR *>(supdrvReq<SUPCALLSERVICE>(pReqHdr) + 1);
    if (pPacket->u32Magic != SUPR0SERVICEREQHDR_MAGIC)
    {
        supdrvInvalidArg("SUP_IOCTL_CALL_SERVICE", "pSrvReq->u32Magic == SUPR0SERVICEREQHDR_MAGIC");
        return false;
    }
    uint64_t const cb = sizeof(SUPCALLSERVICE) + uint64_t(pPacket->cbReq);
    return supdrvCheckSizes(pReqHdr, desc, cb, cb);
}

int supdrvIOCtlCallService(PSUPDRVDEVICE, PSUPDRVSESSION, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPCALLSERVICE>(pReqHdr);
    if (!RTStrEnd(pReq->szName, sizeof(pReq->szName)))
        return supdrvInvalidArg("SUP_IOCTL_CALL_SERVICE", "RTStrEnd(pReq->u.In.szName, sizeof(pReq->u.In.szName))");
    // Service modules are never called by this driver; the packet goes back as it came.
    pReq->Hdr.rc = VERR_NOT_IMPLEMENTED;
    return 0;
}

bool supdrvSizesLoggerSettings(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &)
{
    if (pReqHdr->cbOut != sizeof(SUPIOCTLHDR))
    {
        SUPR0Printf("SUP_IOCTL_LOGGER_SETTINGS: Invalid input/output sizes. cbOut=%ld expected %ld.\n", pReqHdr->cbOut,
                    uint32_t(sizeof(SUPIOCTLHDR)));
        return false;
    }
    if (pReqHdr->cbIn < 45)
    {
        supdrvInvalidArg("SUP_IOCTL_LOGGER_SETTINGS", "pReq->Hdr.cbIn >= SUP_IOCTL_LOGGER_SETTINGS_SIZE_IN(1)");
        return false;
    }
    return true;
}

int supdrvIOCtlLoggerSettings(PSUPDRVDEVICE, PSUPDRVSESSION, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLOGGERSETTINGS>(pReqHdr);
    uint32_t const cbStrTab = pReq->Hdr.cbIn - 44;
    const char *pszPrefix = "SUP_IOCTL_LOGGER_SETTINGS";
    if (pReq->offGroups >= cbStrTab)
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.offGroups < cbStrTab");
    if (pReq->offFlags >= cbStrTab)
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.offFlags < cbStrTab");
    if (pReq->offDestination >= cbStrTab)
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.offDestination < cbStrTab");
    char const chLast = pReq->szStrings[cbStrTab - 1];
    if (chLast != '\0')
    {
        SUPR0Printf("SUP_IOCTL_LOGGER_SETTINGS: cbIn=%#x cbStrTab=%#zx LastChar=%d\n", pReq->Hdr.cbIn, size_t(cbStrTab),
                    int(chLast));
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->fWhich > SUPLOGGERSETTINGS_WHICH_RELEASE)
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.fWhich <= SUPLOGGERSETTINGS_WHICH_RELEASE");
    if (pReq->fWhat > SUPLOGGERSETTINGS_WHAT_DESTROY)
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.fWhat <= SUPLOGGERSETTINGS_WHAT_DESTROY");

    const char *pszFlags = &pReq->szStrings[pReq->offFlags];
    const char *pszGroups = &pReq->szStrings[pReq->offGroups];
    const char *pszDest = &pReq->szStrings[pReq->offDestination];
    bool const fRelease = pReq->fWhich == SUPLOGGERSETTINGS_WHICH_RELEASE;
    int rc;
    switch (pReq->fWhat)
    {
        case SUPLOGGERSETTINGS_WHAT_DESTROY:
            if (*pszFlags || *pszGroups || *pszDest)
                rc = VERR_INVALID_PARAMETER;
            else if (fRelease)
                rc = VERR_ACCESS_DENIED;
            else
                rc = RTLogDestroy(RTLogSetDefaultInstance(nullptr));
            break;
        case SUPLOGGERSETTINGS_WHAT_SETTINGS:
        {
            PRTLOGGER pLogger = fRelease ? RTLogRelDefaultInstance() : RTLogGetDefaultInstance();
            if (!pLogger)
                rc = VERR_NOT_FOUND;
            else
            {
                rc = RTLogFlags(pLogger, pszFlags);
                if (RT_SUCCESS(rc))
                    rc = RTLogGroupSettings(pLogger, pszGroups);
            }
            break;
        }
        default:
        {
            PRTLOGGER pOld = fRelease ? RTLogRelDefaultInstance() : RTLogGetDefaultInstance();
            if (pOld)
            {
                rc = VERR_ALREADY_EXISTS;
                break;
            }
            PRTLOGGER pLogger = nullptr;
            rc = RTLogCreate(&pLogger, 0, pszGroups, fRelease ? "QUIL_RELEASE_LOG" : "QUIL_LOG", RTLOG_GROUP_COUNT,
                             g_apszRTLogGroupNames, RTLOGDEST_STDOUT | RTLOGDEST_DEBUGGER, nullptr);
            if (RT_SUCCESS(rc))
            {
                rc = RTLogFlags(pLogger, pszFlags);
                if (RT_FAILURE(rc))
                    RTLogDestroy(pLogger);
                else
                    RTLogDestroy(fRelease ? RTLogRelSetDefaultInstance(pLogger) : RTLogSetDefaultInstance(pLogger));
            }
            break;
        }
    }
    pReq->Hdr.rc = rc;
    return 0;
}
