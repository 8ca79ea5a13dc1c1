// One instance of the trunk core over a scripted adapter, a recording switch port and a
// recording host protocol. The program is its own driver image: it supplies the platform hooks,
// attaching the instance to the adapter as a bind would.
#include "netflt-wire-harness.h"

#include <ndis/binding.h>
#include <ndis/protocol.h>

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <nt/ex.h>

#include <cstdio>
#include <cstring>

namespace netflttest {

namespace {

RecordingSwitch *g_pSwitch = nullptr;

bool SwitchDeliverFrame(PNETTRUNKSWPORT, void *, NETSGBUF *pSG, uint32_t fSrc)
{
    g_pSwitch->cFrames.fetch_add(1, std::memory_order_relaxed);
    if (!g_pSwitch->fRecord)
        return g_pSwitch->fConsume;
    Frame f;
    for (unsigned i = 0; i < pSG->segmentsUsed; i++)
        f.insert(f.end(), static_cast<uint8_t *>(pSG->segments[i].pv),
                 static_cast<uint8_t *>(pSG->segments[i].pv) + pSG->segments[i].cb);
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Delivered.emplace_back(f, fSrc);
    g_pSwitch->FirstSegments.push_back(pSG->segments[0].pv);
    return g_pSwitch->fConsume;
}

void SwitchReportMac(PNETTRUNKSWPORT, const NETTRUNKMAC *pMac)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "mac %02x:%02x:%02x:%02x:%02x:%02x", pMac->ab[0], pMac->ab[1], pMac->ab[2], pMac->ab[3],
             pMac->ab[4], pMac->ab[5]);
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Reports.emplace_back(sz);
}
void SwitchReportPromiscuous(PNETTRUNKSWPORT, bool fPromiscuous)
{
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Reports.push_back("promiscuous " + std::to_string(fPromiscuous));
}
void SwitchReportOffload(PNETTRUNKSWPORT, uint32_t fOffload, uint32_t fDst)
{
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Reports.push_back("offload " + std::to_string(fOffload) + " " + std::to_string(fDst));
}
void SwitchReportNoPreempt(PNETTRUNKSWPORT, uint32_t fDst)
{
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Reports.push_back("no-preempt " + std::to_string(fDst));
}

NETFLTGLOBALS g_Globals;

void IgnoreOpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
void IgnoreCloseComplete(NDIS_HANDLE, NDIS_STATUS) {}

} // namespace

ULONG g_fNetFltTestLoopbackFlags = 0x80;
std::atomic<uint32_t> g_cNetFltTestLeftovers{0};

} // namespace netflttest


// The platform hooks of this image.
const size_t g_cbQuilNetFltOsPart = sizeof(NETFLTWINLINK);
void *quilNetFltOsAlloc(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, NETFLTWIN_MEM_TAG);
    if (pv)
        memset(pv, 0, cb);
    return pv;
}
void quilNetFltOsFree(void *pv) noexcept
{
    ExFreePoolWithTag(pv, NETFLTWIN_MEM_TAG);
}
int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    pLink->miniportEdge.opState = pLink->protocolEdge.opState = NETFLTWIN_OP_DEINITIALIZED;
    return VINF_SUCCESS;
}
int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept
{
    auto *pCtx = static_cast<netflttest::AttachContext *>(pvContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (quilNetFltWinPoolsInit(&pLink->pools) != NDIS_STATUS_SUCCESS)
        return VERR_NO_MEMORY;
    if (!quilNetFltWinRxCompleteInit(pLink) || !quilNetFltWinSyncInit(pLink))
    {
        quilNetFltWinRxCompleteTerm(pLink);
        quilNetFltWinPoolsTerm(&pLink->pools);
        return VERR_NO_MEMORY;
    }
    quilNetFltWinListInit(&pLink->sentQueue, offsetof(NETFLTWINTXRSVD, pNext));
    quilNetFltWinListInit(&pLink->transferList, offsetof(NETFLTWINXFERRSVD, pNext));
    NDIS_MEDIUM aMedia[] = {NdisMedium802_3, NdisMediumWan};
    UNICODE_STRING Name{USHORT(pCtx->AdapterName.size() * 2), USHORT(pCtx->AdapterName.size() * 2),
                        pCtx->AdapterName.data()};
    NDIS_STATUS rc, rcErr;
    UINT iMedium = 0;
    NdisOpenAdapter(&rc, &rcErr, &pLink->binding, &iMedium, aMedia, 2, pCtx->hProtocol, pThis, &Name, 0, nullptr);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        quilNetFltWinSyncTerm(pLink);
        quilNetFltWinRxCompleteTerm(pLink);
        quilNetFltWinPoolsTerm(&pLink->pools);
        return VERR_GENERAL_FAILURE;
    }
    pLink->medium = aMedia[iMedium];
    KeInitializeEvent(&pLink->miniportReadyEvent, NotificationEvent, FALSE);
    pLink->miniportHandle = pCtx->hHostMiniport;
    pLink->lastIndicatedStatus = pLink->pendingStatus = uint32_t(NDIS_STATUS_MEDIA_CONNECT);
    pLink->protocolEdge = pLink->miniportEdge = NETFLTEDGE{NETFLTWIN_OP_INITIALIZED, NETFLTWIN_POWER_D0, 0};
    return VINF_SUCCESS;
}
void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (pLink->miniportEdge.refs || pLink->protocolEdge.refs || quilNetFltWinListCount(&pLink->sentQueue)
        || quilNetFltWinListCount(&pLink->transferList))
        netflttest::g_cNetFltTestLeftovers++;
    NDIS_STATUS rc;
    NdisCloseAdapter(&rc, pLink->binding);
    quilNetFltWinSyncTerm(pLink);
    quilNetFltWinRxCompleteTerm(pLink);
    quilNetFltWinPoolsTerm(&pLink->pools);
}
int quilNetFltOsConnect(PNETFLTINSTANCE) noexcept { return VINF_SUCCESS; }
int quilNetFltOsDisconnect(PNETFLTINSTANCE) noexcept { return VINF_SUCCESS; }
bool quilNetFltOsRediscovered(PNETFLTINSTANCE) noexcept { return true; }
void quilNetFltOsSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept
{
    quilNetFltWinSetActive(pThis, fActive);
}
int quilNetFltOsTransmit(PNETFLTINSTANCE pThis, void *, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    return quilNetFltWinTransmit(pThis, pSG, fDst);
}
void quilNetFltOsNotifyMac(PNETFLTINSTANCE, void *, const NETTRUNKMAC *) noexcept {}
int quilNetFltOsConnectInterface(PNETFLTINSTANCE, void *) noexcept { return VINF_SUCCESS; }
void quilNetFltOsDisconnectInterface(PNETFLTINSTANCE, void *) noexcept {}
ULONG quilNetFltWinLoopbackFlags() noexcept
{
    return netflttest::g_fNetFltTestLoopbackFlags;
}


namespace netflttest {

bool WireRig::Start()
{
    g_pSwitch = &Switch;
    Switch.Port.DeliverFrame = SwitchDeliverFrame;
    Switch.Port.ReportMacAddress = SwitchReportMac;
    Switch.Port.ReportPromiscuousMode = SwitchReportPromiscuous;
    Switch.Port.ReportOffloadCapabilities = SwitchReportOffload;
    Switch.Port.ReportNoPreemptDestinations = SwitchReportNoPreempt;
    if (RT_FAILURE(RTR0Init(0)))
        return false;
    if (RT_FAILURE(quilNetFltSetupGlobals(&g_Globals, "QuilNetFlt")))
        return false;
    NDIS_PROTOCOL_CHARACTERISTICS Chars{};
    Chars.MajorNdisVersion = 5;
    static char16_t s_wszName[] = u"QuilNetFlt";
    Chars.Name = UNICODE_STRING{20, 22, s_wszName};
    Chars.OpenAdapterCompleteHandler = IgnoreOpenComplete;
    Chars.CloseAdapterCompleteHandler = IgnoreCloseComplete;
    Chars.SendCompleteHandler = quilNetFltWinPtSendComplete;
    Chars.ReceivePacketHandler = quilNetFltWinPtReceivePacket;
    Chars.ReceiveHandler = quilNetFltWinPtReceive;
    Chars.ReceiveCompleteHandler = quilNetFltWinPtReceiveComplete;
    Chars.TransferDataCompleteHandler = quilNetFltWinPtTransferDataComplete;
    Chars.RequestCompleteHandler = quilNetFltWinPtRequestComplete;
    Chars.StatusHandler = quilNetFltWinPtStatus;
    Chars.StatusCompleteHandler = quilNetFltWinPtStatusComplete;
    NDIS_STATUS rc;
    NdisRegisterProtocol(&rc, &hProtocol, &Chars, sizeof(Chars));
    if (rc != NDIS_STATUS_SUCCESS)
        return false;
    pAdapter = ndissim::CreateAdapter({u"\\Device\\Lower0", NdisMedium802_3, kMacHost});
    hHost = ndissim::CreateHostMiniport(quilNetFltWinMpReturnPacket, nullptr);
    AttachContext Ctx{hProtocol, u"\\Device\\Lower0", hHost};
    if (RT_FAILURE(quilNetFltCreateInstance(&g_Globals, "\\Device\\Lower0", &Switch.Port, false, &Ctx, &pThis)))
        return false;
    ndissim::DestroyHostMiniport(hHost);
    hHost = ndissim::CreateHostMiniport(quilNetFltWinMpReturnPacket, pThis);
    ndissim::SetHostMiniportHandlers(hHost, quilNetFltWinMpSendPackets, quilNetFltWinMpTransferData);
    ndissim::SetHostRequestHandlers(hHost, quilNetFltWinMpQueryInformation, quilNetFltWinMpSetInformation);
    quilNetFltWinLink(pThis)->miniportHandle = hHost;
    __atomic_store_n(&pThis->enmTrunkState, NETTRUNKSTATE_ACTIVE, __ATOMIC_RELEASE);
    return true;
}

void WireRig::Stop()
{
    if (pThis)
        quilNetFltDropRef(pThis, false);
    pThis = nullptr;
    if (hHost)
        ndissim::DestroyHostMiniport(hHost);
    if (pAdapter)
        ndissim::DestroyAdapter(pAdapter);
    NDIS_STATUS rc;
    if (hProtocol)
        NdisDeregisterProtocol(&rc, hProtocol);
    quilNetFltTeardownGlobals(&g_Globals);
    RTR0Term();
    g_fNetFltTestLoopbackFlags = 0x80;
}

} // namespace netflttest
