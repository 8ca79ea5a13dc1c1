// Synchronous requests to the adapter and the packet filter the driver imposes on it while the
// trunk is active: promiscuous, with the host protocols' own filter remembered and given back
// when the trunk goes inactive.
#include "QuilNetFltWinLink.h"

#include <rt/err.h>
#include <rt/thread.h>

#include <cstring>

bool quilNetFltWinSyncInit(NETFLTWINLINK *pLink) noexcept
{
    KeInitializeEvent(&pLink->syncEvent, SynchronizationEvent, FALSE);
    pLink->syncRequest = nullptr;
    return RT_SUCCESS(RTSemFastMutexCreate(&pLink->syncMutex));
}

void quilNetFltWinSyncTerm(NETFLTWINLINK *pLink) noexcept
{
    RTSemFastMutexDestroy(pLink->syncMutex);
    pLink->syncMutex = NIL_RTSEMFASTMUTEX;
}

NDIS_STATUS quilNetFltWinSyncRequest(PNETFLTINSTANCE pThis, PNDIS_REQUEST pRequest) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (RT_FAILURE(RTSemFastMutexRequest(pLink->syncMutex)))
        return NDIS_STATUS_FAILURE;
    __atomic_store_n(&pLink->syncRequest, pRequest, __ATOMIC_RELEASE);
    NDIS_STATUS rc;
    NdisRequest(&rc, pLink->binding, pRequest);
    if (rc == NDIS_STATUS_PENDING)
    {
        KeWaitForSingleObject(&pLink->syncEvent, Executive, KernelMode, FALSE, nullptr);
        rc = pLink->syncStatus;
    }
    __atomic_store_n(&pLink->syncRequest, nullptr, __ATOMIC_RELEASE);
    RTSemFastMutexRelease(pLink->syncMutex);
    return rc;
}

void quilNetFltWinPtRequestComplete(NDIS_HANDLE hBindingContext, PNDIS_REQUEST pRequest, NDIS_STATUS rcStatus) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(static_cast<PNETFLTINSTANCE>(hBindingContext));
    if (pRequest == __atomic_load_n(&pLink->syncRequest, __ATOMIC_ACQUIRE))
    {
        pLink->syncStatus = rcStatus;
        KeSetEvent(&pLink->syncEvent, IO_NO_INCREMENT, FALSE);
    }
    else if (pRequest == &pLink->passDownRequest)
        quilNetFltWinPassDownDone(static_cast<PNETFLTINSTANCE>(hBindingContext), rcStatus);
}

NDIS_STATUS quilNetFltWinSetPromiscuous(PNETFLTINSTANCE pThis, bool fOn) noexcept
{
    if (pThis->fNoPromiscuous)
        return NDIS_STATUS_NOT_SUPPORTED;
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    ULONG uFilter = 0;
    NDIS_REQUEST Req{};
    Req.RequestType = NdisRequestQueryInformation;
    Req.DATA.QUERY_INFORMATION.Oid = OID_GEN_CURRENT_PACKET_FILTER;
    Req.DATA.QUERY_INFORMATION.InformationBuffer = &uFilter;
    Req.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(uFilter);
    NDIS_STATUS rc = quilNetFltWinSyncRequest(pThis, &Req);
    if (rc != NDIS_STATUS_SUCCESS)
        return rc;

    ULONG uTarget;
    {
        NetFltSpinGuard Guard(pThis);
        if (!(pLink->requestFlags & NETFLTWIN_REQ_UPPER_FILTER_KNOWN))
        {
            pLink->upperFilter = uFilter;
            pLink->requestFlags |= NETFLTWIN_REQ_UPPER_FILTER_KNOWN;
        }
        uTarget = fOn ? NDIS_PACKET_TYPE_PROMISCUOUS : pLink->upperFilter;
    }
    if (uTarget != uFilter)
    {
        Req = NDIS_REQUEST{};
        Req.RequestType = NdisRequestSetInformation;
        Req.DATA.SET_INFORMATION.Oid = OID_GEN_CURRENT_PACKET_FILTER;
        Req.DATA.SET_INFORMATION.InformationBuffer = &uTarget;
        Req.DATA.SET_INFORMATION.InformationBufferLength = sizeof(uTarget);
        rc = quilNetFltWinSyncRequest(pThis, &Req);
        if (rc != NDIS_STATUS_SUCCESS)
            return rc;
    }
    __atomic_store_n(&pLink->imposedFilter, fOn ? NDIS_PACKET_TYPE_PROMISCUOUS : 0u, __ATOMIC_RELEASE);
    return NDIS_STATUS_SUCCESS;
}

void quilNetFltWinSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept
{
    quilNetFltWinWaitFramesDrained(pThis, fActive);
    if (!quilNetFltWinRefEdges(pThis))
        return;
    if (!pThis->fNoPromiscuous)
    {
        NDIS_STATUS const rc = quilNetFltWinSetPromiscuous(pThis, fActive);
        if (rc != NDIS_STATUS_SUCCESS)
            quilNetFltLogRel("quilNetFltWinSetPromiscuous failed, Status (0x%x), fActive (%d)\n", rc, fActive);
    }
    quilNetFltWinUnrefEdges(pThis);
}

int quilNetFltWinQueryMac(PNETFLTINSTANCE pThis) noexcept
{
    if (!quilNetFltWinRefEdges(pThis))
        return VERR_INTNET_FLT_IF_NOT_FOUND;
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    uint8_t abMac[6] = {};
    NDIS_REQUEST Req{};
    Req.RequestType = NdisRequestQueryInformation;
    Req.DATA.QUERY_INFORMATION.Oid = OID_802_3_CURRENT_ADDRESS;
    Req.DATA.QUERY_INFORMATION.InformationBuffer = abMac;
    Req.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(abMac);
    NDIS_STATUS const rc = quilNetFltWinSyncRequest(pThis, &Req);
    if (rc == NDIS_STATUS_SUCCESS)
        memcpy(pLink->mac, abMac, sizeof(abMac));
    quilNetFltWinUnrefEdges(pThis);
    return rc == NDIS_STATUS_SUCCESS ? VINF_SUCCESS : VERR_INTNET_FLT_IF_FAILED;
}

void quilNetFltWinReportToSwitch(PNETFLTINSTANCE pThis) noexcept
{
    PNETTRUNKSWPORT pSwitchPort = quilNetFltSwitchPort(pThis);
    if (!pSwitchPort || !quilNetFltGrabBusyIfConnected(pThis))
        return;
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NETTRUNKMAC Mac;
    memcpy(Mac.ab, pLink->mac, sizeof(Mac.ab));
    pSwitchPort->ReportMacAddress(pSwitchPort, &Mac);
    bool fPromiscuous = false;
    if (!pThis->fNoPromiscuous && quilNetFltWinRefEdges(pThis))
    {
        fPromiscuous = __atomic_load_n(&pLink->upperFilter, __ATOMIC_ACQUIRE) & NDIS_PACKET_TYPE_PROMISCUOUS;
        quilNetFltWinUnrefEdges(pThis);
    }
    pSwitchPort->ReportPromiscuousMode(pSwitchPort, fPromiscuous);
    pSwitchPort->ReportOffloadCapabilities(pSwitchPort, 0, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST);
    pSwitchPort->ReportNoPreemptDestinations(pSwitchPort, 0);
    quilNetFltDropRef(pThis, true);
}
