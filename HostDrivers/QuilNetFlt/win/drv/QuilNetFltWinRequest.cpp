// The host protocols' information requests, passed down to the adapter one at a time: held
// back while the adapter is below D0, and with the packet filter intercepted so that the
// adapter stays promiscuous while the trunk is active and the host still sees its own filter.
// Also the power states of both edges and the statuses passed up.
#include "QuilNetFltWinLink.h"

#include <ndis/indicate.h>

#include <rt/thread.h>

#include <cstring>

namespace {

enum class NetFltWinAdmit
{
    Refuse,
    Now,
    Deferred,
};

bool netFltWinIsMediaStatus(NDIS_STATUS rc) noexcept
{
    return rc == NDIS_STATUS_MEDIA_CONNECT || rc == NDIS_STATUS_MEDIA_DISCONNECT;
}

NetFltWinAdmit netFltWinAdmit(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    auto fRefused = [pLink] {
        return __atomic_load_n(&pLink->protocolEdge.opState, __ATOMIC_ACQUIRE) > NETFLTWIN_OP_INITIALIZED
            || __atomic_load_n(&pLink->miniportEdge.powerState, __ATOMIC_ACQUIRE) > NETFLTWIN_POWER_D0;
    };
    if (fRefused())
        return NetFltWinAdmit::Refuse;
    NetFltSpinGuard Guard(pThis);
    if (fRefused())
        return NetFltWinAdmit::Refuse;
    if (pLink->protocolEdge.powerState > NETFLTWIN_POWER_D0 && !(pLink->requestFlags & NETFLTWIN_REQ_STANDBY))
    {
        pLink->requestFlags |= NETFLTWIN_REQ_IN_PROGRESS | NETFLTWIN_REQ_DEFERRED;
        return NetFltWinAdmit::Deferred;
    }
    if (pLink->requestFlags & NETFLTWIN_REQ_STANDBY)
        return NetFltWinAdmit::Refuse;
    pLink->requestFlags = (pLink->requestFlags & ~NETFLTWIN_REQ_DEFERRED) | NETFLTWIN_REQ_IN_PROGRESS;
    return NetFltWinAdmit::Now;
}

void netFltWinClearInProgress(PNETFLTINSTANCE pThis) noexcept
{
    NetFltSpinGuard Guard(pThis);
    quilNetFltWinLink(pThis)->requestFlags &= ~(NETFLTWIN_REQ_IN_PROGRESS | NETFLTWIN_REQ_DEFERRED);
}

bool netFltWinIsFilterRequest(PNETFLTINSTANCE pThis, NDIS_OID uOid, UINT cbBuf) noexcept
{
    return uOid == OID_GEN_CURRENT_PACKET_FILTER && cbBuf >= 4 && !pThis->fNoPromiscuous;
}

/** Issues the pass-down request; an at-once answer is completed here. Always pending. */
NDIS_STATUS netFltWinIssuePassDown(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NDIS_STATUS rc;
    NdisRequest(&rc, pLink->binding, &pLink->passDownRequest);
    if (rc != NDIS_STATUS_PENDING)
        quilNetFltWinPassDownDone(pThis, rc);
    return NDIS_STATUS_PENDING;
}

NDIS_STATUS netFltWinPassDownQuery(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    auto &q = pLink->passDownRequest.DATA.QUERY_INFORMATION;
    bool fActive = false;
    if (netFltWinIsFilterRequest(pThis, q.Oid, q.InformationBufferLength)
        && quilNetFltWinRefEdgesAndTrunk(pThis, 1, &fActive))
    {
        if (fActive)
        {
            // The host's own filter, not the adapter's promiscuous one.
            uint32_t const uFilter = __atomic_load_n(&pLink->upperFilter, __ATOMIC_ACQUIRE);
            memcpy(q.InformationBuffer, &uFilter, 4);
            *pLink->callerBytesDone = 4;
            netFltWinClearInProgress(pThis);
            quilNetFltWinUnrefTrunk(pThis, 1, true);
            quilNetFltWinUnrefEdges(pThis);
            return NDIS_STATUS_SUCCESS;
        }
        NetFltSpinGuard Guard(pThis);
        pLink->requestFlags = (pLink->requestFlags | NETFLTWIN_REQ_FILTER_REFS) & ~NETFLTWIN_REQ_FILTER_REPLACED;
    }
    return netFltWinIssuePassDown(pThis);
}

NDIS_STATUS netFltWinPassDownSet(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    auto &s = pLink->passDownRequest.DATA.SET_INFORMATION;
    bool fActive = false;
    if (netFltWinIsFilterRequest(pThis, s.Oid, s.InformationBufferLength)
        && quilNetFltWinRefEdgesAndTrunk(pThis, 1, &fActive))
    {
        if (fActive)
        {
            uint32_t uFilter;
            memcpy(&uFilter, s.InformationBuffer, 4);
            bool fAbsorbed;
            {
                NetFltSpinGuard Guard(pThis);
                pLink->upperFilter = uFilter;
                pLink->requestFlags |= NETFLTWIN_REQ_UPPER_FILTER_KNOWN;
                fAbsorbed = pLink->imposedFilter & NDIS_PACKET_TYPE_PROMISCUOUS;
                if (fAbsorbed)
                    pLink->requestFlags &= ~(NETFLTWIN_REQ_IN_PROGRESS | NETFLTWIN_REQ_DEFERRED);
                else
                    pLink->requestFlags |= NETFLTWIN_REQ_FILTER_REFS | NETFLTWIN_REQ_FILTER_REPLACED;
            }
            if (fAbsorbed)
            {
                quilNetFltWinUnrefTrunk(pThis, 1, true);
                quilNetFltWinUnrefEdges(pThis);
                return NDIS_STATUS_SUCCESS;
            }
            pLink->scratchFilter = NDIS_PACKET_TYPE_PROMISCUOUS;
            s.InformationBuffer = &pLink->scratchFilter;
            s.InformationBufferLength = 4;
        }
        else
        {
            NetFltSpinGuard Guard(pThis);
            pLink->requestFlags = (pLink->requestFlags | NETFLTWIN_REQ_FILTER_REFS) & ~NETFLTWIN_REQ_FILTER_REPLACED;
        }
    }
    return netFltWinIssuePassDown(pThis);
}

NDIS_STATUS netFltWinPassDown(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltWinLink(pThis)->passDownRequest.RequestType == NdisRequestQueryInformation
             ? netFltWinPassDownQuery(pThis)
             : netFltWinPassDownSet(pThis);
}

/** Records and admits a host request; NDIS_STATUS_PENDING when deferred. */
NDIS_STATUS netFltWinStartRequest(PNETFLTINSTANCE pThis, NDIS_REQUEST_TYPE enmType, NDIS_OID uOid, PVOID pvBuf,
                                  ULONG cbBuf, PULONG pcbDone, PULONG pcbNeeded) noexcept
{
    NetFltWinAdmit const enmAdmit = netFltWinAdmit(pThis);
    if (enmAdmit == NetFltWinAdmit::Refuse)
        return NDIS_STATUS_FAILURE;
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    pLink->passDownRequest = NDIS_REQUEST{};
    pLink->passDownRequest.RequestType = enmType;
    // Both arms of the union share their layout up to the byte counts.
    pLink->passDownRequest.DATA.QUERY_INFORMATION.Oid = uOid;
    pLink->passDownRequest.DATA.QUERY_INFORMATION.InformationBuffer = pvBuf;
    pLink->passDownRequest.DATA.QUERY_INFORMATION.InformationBufferLength = cbBuf;
    pLink->callerBytesDone = pcbDone;
    pLink->callerBytesNeeded = pcbNeeded;
    if (enmAdmit == NetFltWinAdmit::Deferred)
        return NDIS_STATUS_PENDING;
    return netFltWinPassDown(pThis);
}

void netFltWinQueryDone(PNETFLTINSTANCE pThis, NDIS_STATUS rc) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    auto &q = pLink->passDownRequest.DATA.QUERY_INFORMATION;
    if (q.Oid == OID_GEN_CURRENT_PACKET_FILTER && !pThis->fNoPromiscuous)
    {
        bool fRelease = false;
        {
            NetFltSpinGuard Guard(pThis);
            if ((pLink->requestFlags & (NETFLTWIN_REQ_FILTER_REFS | NETFLTWIN_REQ_FILTER_REPLACED))
                == NETFLTWIN_REQ_FILTER_REFS)
            {
                pLink->requestFlags &= ~NETFLTWIN_REQ_FILTER_REFS;
                fRelease = true;
            }
            if (rc == NDIS_STATUS_SUCCESS)
            {
                if (q.BytesWritten >= 4)
                {
                    memcpy(&pLink->upperFilter, q.InformationBuffer, 4);
                    pLink->requestFlags |= NETFLTWIN_REQ_UPPER_FILTER_KNOWN;
                }
                else
                    rc = NDIS_STATUS_RESOURCES;
            }
        }
        if (fRelease)
        {
            quilNetFltWinUnrefTrunk(pThis, 1, false);
            quilNetFltWinUnrefEdges(pThis);
        }
    }
    else if (q.Oid == OID_GEN_MAC_OPTIONS && rc == NDIS_STATUS_SUCCESS)
    {
        if (q.BytesWritten >= 4)
        {
            uint32_t uOptions;
            memcpy(&uOptions, q.InformationBuffer, 4);
            pLink->lowerMacOptions = uOptions;
            uOptions &= ~NDIS_MAC_OPTION_NO_LOOPBACK; // the filter loops frames between host and switch
            memcpy(q.InformationBuffer, &uOptions, 4);
        }
        else
            rc = NDIS_STATUS_RESOURCES;
    }
    else if (q.Oid == OID_PNP_CAPABILITIES && rc == NDIS_STATUS_SUCCESS)
    {
        if (q.BytesWritten >= 16)
            memset(static_cast<uint8_t *>(q.InformationBuffer) + 4, 0, 12); // no wake-up states
        else
            rc = NDIS_STATUS_RESOURCES;
    }
    *pLink->callerBytesDone = q.BytesWritten;
    *pLink->callerBytesNeeded = q.BytesNeeded;
    NdisMQueryInformationComplete(pLink->miniportHandle, rc);
}

void netFltWinSetDone(PNETFLTINSTANCE pThis, NDIS_STATUS rc) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    auto &s = pLink->passDownRequest.DATA.SET_INFORMATION;
    if (s.Oid == OID_GEN_CURRENT_PACKET_FILTER && !pThis->fNoPromiscuous
        && (__atomic_load_n(&pLink->requestFlags, __ATOMIC_ACQUIRE) & NETFLTWIN_REQ_FILTER_REFS))
    {
        bool fReplaced;
        {
            NetFltSpinGuard Guard(pThis);
            fReplaced = pLink->requestFlags & NETFLTWIN_REQ_FILTER_REPLACED;
            pLink->requestFlags &= ~(NETFLTWIN_REQ_FILTER_REPLACED | NETFLTWIN_REQ_FILTER_REFS);
            if (rc == NDIS_STATUS_SUCCESS)
            {
                if (s.InformationBufferLength >= 4)
                {
                    uint32_t u;
                    memcpy(&u, s.InformationBuffer, 4);
                    if (fReplaced)
                        pLink->imposedFilter = u;
                    else
                    {
                        pLink->upperFilter = u;
                        pLink->requestFlags |= NETFLTWIN_REQ_UPPER_FILTER_KNOWN;
                    }
                }
                else
                    rc = NDIS_STATUS_RESOURCES;
            }
        }
        quilNetFltWinUnrefTrunk(pThis, 1, fReplaced);
        quilNetFltWinUnrefEdges(pThis);
    }
    *pLink->callerBytesDone = s.BytesRead;
    *pLink->callerBytesNeeded = s.BytesNeeded;
    NdisMSetInformationComplete(pLink->miniportHandle, rc);
}

/** The miniport's own power state. */
NDIS_STATUS netFltWinMpSetPower(PNETFLTINSTANCE pThis, uint32_t uState) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fStandby;
    uint32_t uReplay = 0;
    {
        NetFltSpinGuard Guard(pThis);
        uint32_t const uOld = pLink->miniportEdge.powerState;
        if (uOld > NETFLTWIN_POWER_D0 && uState != NETFLTWIN_POWER_D0)
            return NDIS_STATUS_FAILURE;
        if (uOld == NETFLTWIN_POWER_D0 && uState > NETFLTWIN_POWER_D0)
            pLink->requestFlags |= NETFLTWIN_REQ_STANDBY;
        else if (uOld > NETFLTWIN_POWER_D0 && uState == NETFLTWIN_POWER_D0)
            pLink->requestFlags &= ~NETFLTWIN_REQ_STANDBY;
        __atomic_store_n(&pLink->miniportEdge.powerState, uState, __ATOMIC_RELEASE);
        fStandby = pLink->requestFlags & NETFLTWIN_REQ_STANDBY;
        if (fStandby)
            pLink->pendingStatus = pLink->lastIndicatedStatus;
        else if (pLink->pendingStatus != pLink->lastIndicatedStatus)
        {
            uReplay = pLink->pendingStatus;
            pLink->lastIndicatedStatus = pLink->pendingStatus;
        }
    }
    if (uReplay)
    {
        // A media status that changed while in standby.
        NdisMIndicateStatus(pLink->miniportHandle, NDIS_STATUS(uReplay), nullptr, 0);
        NdisMIndicateStatusComplete(pLink->miniportHandle);
    }
    return NDIS_STATUS_SUCCESS;
}

} // namespace

NDIS_STATUS quilNetFltWinMpQueryInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                            PULONG pcbWritten, PULONG pcbNeeded) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    if (uOid == OID_GEN_SUPPORTED_GUIDS || uOid == OID_TCP_TASK_OFFLOAD)
        return NDIS_STATUS_NOT_SUPPORTED;
    if (uOid == OID_PNP_QUERY_POWER)
        return NDIS_STATUS_SUCCESS;
    return netFltWinStartRequest(pThis, NdisRequestQueryInformation, uOid, pvBuf, cbBuf, pcbWritten, pcbNeeded);
}

NDIS_STATUS quilNetFltWinMpSetInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                          PULONG pcbRead, PULONG pcbNeeded) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    if (uOid == OID_PNP_SET_POWER)
    {
        *pcbRead = 0;
        *pcbNeeded = 4;
        if (cbBuf < 4)
            return NDIS_STATUS_INVALID_LENGTH;
        uint32_t uState;
        memcpy(&uState, pvBuf, 4);
        NDIS_STATUS const rc = netFltWinMpSetPower(pThis, uState);
        if (rc == NDIS_STATUS_SUCCESS)
        {
            *pcbRead = 4;
            *pcbNeeded = 0;
        }
        return rc;
    }
    return netFltWinStartRequest(pThis, NdisRequestSetInformation, uOid, pvBuf, cbBuf, pcbRead, pcbNeeded);
}

void quilNetFltWinPassDownDone(PNETFLTINSTANCE pThis, NDIS_STATUS rcStatus) noexcept
{
    netFltWinClearInProgress(pThis);
    if (quilNetFltWinLink(pThis)->passDownRequest.RequestType == NdisRequestQueryInformation)
        netFltWinQueryDone(pThis, rcStatus);
    else
        netFltWinSetDone(pThis, rcStatus);
}

void quilNetFltWinFailDeferredRequest(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    for (;;)
    {
        uint32_t const f = __atomic_load_n(&pLink->requestFlags, __ATOMIC_ACQUIRE);
        if (!(f & NETFLTWIN_REQ_IN_PROGRESS) || (f & NETFLTWIN_REQ_DEFERRED))
            break;
        RTThreadSleep(2);
    }
    bool fFail = false;
    {
        NetFltSpinGuard Guard(pThis);
        if (pLink->requestFlags & NETFLTWIN_REQ_DEFERRED)
        {
            pLink->requestFlags = (pLink->requestFlags & ~NETFLTWIN_REQ_DEFERRED) | NETFLTWIN_REQ_IN_PROGRESS;
            fFail = true;
        }
    }
    if (fFail)
        quilNetFltWinPassDownDone(pThis, NDIS_STATUS_FAILURE);
}

void quilNetFltWinPtSetPower(PNETFLTINSTANCE pThis, uint32_t uState) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fPassDeferred = false;
    uint32_t uOld;
    {
        NetFltSpinGuard Guard(pThis);
        uOld = pLink->protocolEdge.powerState;
        __atomic_store_n(&pLink->protocolEdge.powerState, uState, __ATOMIC_RELEASE);
        if (uState <= NETFLTWIN_POWER_D0)
        {
            if (uOld > NETFLTWIN_POWER_D0)
                pLink->requestFlags &= ~NETFLTWIN_REQ_STANDBY;
            if (pLink->requestFlags & NETFLTWIN_REQ_DEFERRED)
            {
                pLink->requestFlags = (pLink->requestFlags & ~NETFLTWIN_REQ_DEFERRED) | NETFLTWIN_REQ_IN_PROGRESS;
                fPassDeferred = true;
            }
        }
        else if (uOld == NETFLTWIN_POWER_D0)
            pLink->requestFlags |= NETFLTWIN_REQ_STANDBY;
    }
    if (uState <= NETFLTWIN_POWER_D0)
    {
        if (fPassDeferred)
            netFltWinPassDown(pThis);
        return;
    }
    quilNetFltWinFailDeferredRequest(pThis);
    while (__atomic_load_n(&pLink->miniportEdge.refs, __ATOMIC_ACQUIRE)
           || __atomic_load_n(&pLink->protocolEdge.refs, __ATOMIC_ACQUIRE))
        RTThreadSleep(2);
}

void quilNetFltWinPtStatus(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus, PVOID pvBuf, UINT cbBuf) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (quilNetFltWinRefEdges(pThis))
    {
        if (netFltWinIsMediaStatus(rcStatus))
            __atomic_store_n(&pLink->lastIndicatedStatus, uint32_t(rcStatus), __ATOMIC_RELEASE);
        NdisMIndicateStatus(pLink->miniportHandle, rcStatus, pvBuf, cbBuf);
        quilNetFltWinUnrefEdges(pThis);
    }
    else if (pLink->miniportHandle && netFltWinIsMediaStatus(rcStatus))
        __atomic_store_n(&pLink->pendingStatus, uint32_t(rcStatus), __ATOMIC_RELEASE);
}

void quilNetFltWinPtStatusComplete(NDIS_HANDLE hBindingContext) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    if (!quilNetFltWinRefEdges(pThis))
        return;
    NdisMIndicateStatusComplete(quilNetFltWinLink(pThis)->miniportHandle);
    quilNetFltWinUnrefEdges(pThis);
}
