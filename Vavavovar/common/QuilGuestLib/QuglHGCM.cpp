// Host-guest connect and disconnect, the submission of a call request with its wait, cancel and
// give-up, and the calls of 32-bit callers converted to the 16-byte parameter form.
#include <qugl/QuglHGCM.h>
#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include "QuglHGCMInternal.h"
#include "QuglInternal.h"

#include <QuilDev/HGCM.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <cstring>

namespace {

uint32_t g_cQuglLogCancelFailed;
uint32_t g_cQuglLogLeaking;
uint32_t g_cQuglLogCall32Invalid;
uint32_t g_cQuglLogCall32Failed;

/** Submits a connect or disconnect request and waits for it when the host left it pending. */
int quglR0HGCMSubmitAndWait(VMMDevHGCMRequestHeader *pHdr, QuilGuestAsyncWaitCallback pfnAsyncCallback,
                            void *pvAsyncData, uint32_t u32AsyncTimeout) noexcept
{
    int rc = QuglGRPerform(&pHdr->header);
    if (rc == VINF_HGCM_ASYNC_EXECUTE)
        pfnAsyncCallback(&pHdr->header, pvAsyncData, u32AsyncTimeout);
    return rc;
}

void quglHGCMSetCancelled(VMMDevHGCMRequestHeader *pHdr) noexcept
{
    __atomic_fetch_or(&pHdr->fFlags, VMMDEV_HGCM_F_CANCELLED, __ATOMIC_SEQ_CST);
}

/** Asks the host to forget a pending call: CANCEL2 by its address, else the request itself
 *  resubmitted as a cancel. The host's answer. */
int quglR0HGCMCancel(VMMDevReqHGCMCall *pReq, bool fCallbackFailed) noexcept
{
    VMMDevReqHeader *pCancelHdr = nullptr;
    int rc2 = QuglGRAlloc(&pCancelHdr, sizeof(VMMDevReqHGCMCancel2), VMMREQ_HGCM_CANCEL2);
    if (RT_SUCCESS(rc2))
    {
        reinterpret_cast<VMMDevReqHGCMCancel2 *>(pCancelHdr)->physReqToCancel =
            uint32_t(QuglPhysHeapGetPhysAddr(pReq));
        rc2 = QuglGRPerform(pCancelHdr);
        QuglGRFree(pCancelHdr);
    }
    if (rc2 != VERR_NOT_IMPLEMENTED)
        return rc2;
    // An older host: the call request itself, marked cancelled, under the cancel type.
    quglHGCMSetCancelled(&pReq->hgcm);
    pReq->hgcm.header.requestType = VMMREQ_HGCM_CANCEL;
    rc2 = QuglGRPerform(&pReq->hgcm.header);
    if (rc2 == VERR_INVALID_PARAMETER)
        rc2 = VERR_NOT_FOUND;
    else if (!fCallbackFailed)
        RTThreadSleep(1);
    return rc2;
}

} // namespace

bool quglHGCMIsCompleted(const VMMDevHGCMRequestHeader *pHdr) noexcept
{
    return (__atomic_load_n(&pHdr->fFlags, __ATOMIC_ACQUIRE) & VMMDEV_HGCM_F_DONE) != 0;
}

int quglR0HGCMInternalDoCall(VMMDevReqHGCMCall *pReq, QuilGuestAsyncWaitCallback pfnAsyncCallback,
                             void *pvAsyncData, uint32_t u32AsyncTimeout, bool *pfLeakIt) noexcept
{
    *pfLeakIt = false;
    int rc = QuglGRPerform(&pReq->hgcm.header);
    // The service failed, not the transport: its status is in the record's result.
    if (RT_FAILURE(rc) && rc == pReq->hgcm.result)
        rc = VINF_SUCCESS;
    if (rc != VINF_HGCM_ASYNC_EXECUTE)
        return rc;

    rc = pfnAsyncCallback(&pReq->hgcm.header, pvAsyncData, u32AsyncTimeout);
    if (quglHGCMIsCompleted(&pReq->hgcm))
        return VINF_SUCCESS;

    bool const fCallbackFailed = RT_FAILURE(rc);
    int rc2 = quglR0HGCMCancel(pReq, fCallbackFailed);
    if (!fCallbackFailed)
        rc = VERR_INTERRUPTED;
    if (RT_SUCCESS(rc2))
    {
        quglHGCMSetCancelled(&pReq->hgcm);
        return rc;
    }

    if (rc2 != VERR_NOT_FOUND)
        quglLogRelMax32(&g_cQuglLogCancelFailed, "quglR0HGCMInternalDoCall: Failed to cancel the HGCM call on %Rrc: rc2=%Rrc\n",
                        rc, rc2);
    // The host may still be about to complete it: give it a while before giving the request up.
    uint64_t const msMax = rc2 == VERR_NOT_FOUND || rc2 == VERR_SEM_DESTROYED ? 500 : 2000;
    uint64_t const msStart = RTTimeSystemMilliTS();
    for (;;)
    {
        if (quglHGCMIsCompleted(&pReq->hgcm))
            return VINF_SUCCESS;
        if (RTTimeSystemMilliTS() - msStart >= msMax)
            break;
        RTThreadSleep(1);
    }
    quglLogRelMax32(&g_cQuglLogLeaking,
                    "quglR0HGCMInternalDoCall: Leaking %u bytes. Pending call to %u with %u parms. (rc2=%Rrc)\n",
                    pReq->hgcm.header.size, pReq->u32Function, pReq->cParms, rc2);
    *pfLeakIt = true;
    return rc;
}

int QuglR0HGCMInternalConnect(QuilGuestHGCMConnectInfo *pConnectInfo, QuilGuestAsyncWaitCallback pfnAsyncCallback,
                              void *pvAsyncData, uint32_t u32AsyncTimeout) noexcept
{
    if (!pConnectInfo || !pfnAsyncCallback)
        return VERR_INVALID_PARAMETER;
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqHGCMConnect), VMMREQ_HGCM_CONNECT);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqHGCMConnect *>(pHdr);
    pReq->hgcm.fFlags = 0;
    pReq->hgcm.result = VINF_SUCCESS;
    memcpy(&pReq->loc, &pConnectInfo->loc, sizeof(pReq->loc));
    pReq->u32ClientID = 0;
    rc = quglR0HGCMSubmitAndWait(&pReq->hgcm, pfnAsyncCallback, pvAsyncData, u32AsyncTimeout);
    if (RT_SUCCESS(rc))
    {
        pConnectInfo->result = pReq->hgcm.result;
        if (RT_SUCCESS(pConnectInfo->result))
            pConnectInfo->u32ClientID = pReq->u32ClientID;
    }
    QuglGRFree(pHdr);
    return rc;
}

int QuglR0HGCMInternalDisconnect(QuilGuestHGCMDisconnectInfo *pDisconnectInfo,
                                 QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                                 uint32_t u32AsyncTimeout) noexcept
{
    if (!pDisconnectInfo || !pfnAsyncCallback)
        return VERR_INVALID_PARAMETER;
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqHGCMDisconnect), VMMREQ_HGCM_DISCONNECT);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqHGCMDisconnect *>(pHdr);
    pReq->hgcm.fFlags = 0;
    pReq->hgcm.result = VINF_SUCCESS;
    pReq->u32ClientID = pDisconnectInfo->u32ClientID;
    rc = quglR0HGCMSubmitAndWait(&pReq->hgcm, pfnAsyncCallback, pvAsyncData, u32AsyncTimeout);
    if (RT_SUCCESS(rc))
        pDisconnectInfo->result = pReq->hgcm.result;
    QuglGRFree(pHdr);
    return rc;
}

int QuglR0HGCMInternalCall32(QuilGuestHGCMCallInfo *pCallInfo, uint32_t cbCallInfo, uint32_t fFlags,
                             QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                             uint32_t u32AsyncTimeout) noexcept
{
    if (!pCallInfo || !pfnAsyncCallback || pCallInfo->cParms > QUGL_HGCM_MAX_PARMS || (fFlags & ~QUGLR0_HGCMCALL_F_KERNEL))
        return VERR_INVALID_PARAMETER;
    uint32_t const cParms = pCallInfo->cParms;
    if (cbCallInfo < sizeof(QuilGuestHGCMCallInfo) && cbCallInfo < sizeof(HGCMFunctionParameter32) * cParms)
        return VERR_INVALID_PARAMETER;

    uint32_t const cbCopy = (cParms + 1) * uint32_t(sizeof(HGCMFunctionParameter));
    auto *pCopy = static_cast<QuilGuestHGCMCallInfo *>(RTMemTmpAllocZ(cbCopy));
    if (!pCopy)
        return VERR_NO_TMP_MEMORY;
    *pCopy = *pCallInfo;
    auto *paParm32 = reinterpret_cast<HGCMFunctionParameter32 *>(pCallInfo + 1);
    HGCMFunctionParameter *paParm = QuilGuestHGCMCallParms(pCopy);
    int rc = VINF_SUCCESS;
    for (uint32_t i = 0; i < cParms && RT_SUCCESS(rc); i++)
    {
        paParm[i].type = paParm32[i].type;
        switch (paParm32[i].type)
        {
            case HGCM_PT_U32:
                paParm[i].u.value32 = paParm32[i].u.value32;
                break;
            case HGCM_PT_U64:
                paParm[i].u.value64 = paParm32[i].u.value64;
                break;
            case HGCM_PT_LIN:
            case HGCM_PT_LIN_IN:
            case HGCM_PT_LIN_OUT:
                paParm[i].u.Pointer.size = paParm32[i].u.Pointer.size;
                paParm[i].u.Pointer.linearAddr = paParm32[i].u.Pointer.linearAddr;
                break;
            default:
                quglLogRel("QuglR0HGCMInternalCall32: pParm32 type %#x invalid.\n", paParm32[i].type);
                rc = VERR_INVALID_PARAMETER;
                break;
        }
    }
    if (RT_FAILURE(rc))
        quglLogRelMax32(&g_cQuglLogCall32Invalid, "QuglR0HGCMInternalCall32: failed. rc=%Rrc\n", rc);
    else
    {
        rc = QuglR0HGCMInternalCall(pCopy, cbCopy, fFlags, pfnAsyncCallback, pvAsyncData, u32AsyncTimeout);
        if (RT_FAILURE(rc))
            quglLogRelMax32(&g_cQuglLogCall32Failed, "QuglR0HGCMInternalCall32: QuglR0HGCMInternalCall failed. rc=%Rrc\n",
                            rc);
        else
        {
            *pCallInfo = *pCopy;
            for (uint32_t i = 0; i < cParms; i++)
            {
                switch (paParm32[i].type)
                {
                    case HGCM_PT_U32:
                    case HGCM_PT_LIN:
                    case HGCM_PT_LIN_IN:
                    case HGCM_PT_LIN_OUT:
                        paParm32[i].u.value32 = paParm[i].u.value32;
                        break;
                    case HGCM_PT_U64:
                        paParm32[i].u.value64 = paParm[i].u.value64;
                        break;
                    default:
                        quglLogRel("QuglR0HGCMInternalCall32: failed invalid pParm32 type %d\n", paParm32[i].type);
                        rc = VERR_INTERNAL_ERROR_3;
                        break;
                }
            }
        }
    }
    RTMemTmpFree(pCopy);
    return rc;
}
