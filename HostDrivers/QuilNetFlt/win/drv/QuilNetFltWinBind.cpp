// The protocol edge's binding side: a bind creates (or finds) the instance named after the
// adapter and attaches it: the adapter opened below, the virtual miniport's device instance
// asked for above. Detach undoes it, from an unbind or from a halt of the virtual miniport that
// NDIS started on its own; power and reconfiguration events arrive here too.
//
// An unbind or halt that finds no attachment cannot wait for the attach in progress (it runs on
// the attach's own thread, inside the device-instance request): it leaves a failure in
// bindStatus, and the attach gives up when it sees it.
#include "QuilNetFltWin.h"
#include "QuilNetFltWinLink.h"

#include <ndis/binding.h>
#include <ndis/config.h>
#include <ndis/pnp.h>

#include <rt/err.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <nt/ex.h>
#include <nt/rtl.h>

#include <cstddef>
#include <cstring>

namespace {

void netFltWinSetOpState(NETFLTEDGE &Edge, uint32_t uState) noexcept
{
    __atomic_store_n(&Edge.opState, uState, __ATOMIC_RELEASE);
}

uint32_t netFltWinOpState(const NETFLTEDGE &Edge) noexcept
{
    return __atomic_load_n(&Edge.opState, __ATOMIC_ACQUIRE);
}

void netFltWinSetAttachState(NETFLTWINLINK *pLink, uint32_t uState) noexcept
{
    __atomic_store_n(&pLink->attachState, uState, __ATOMIC_RELEASE);
}

/** A pending open or close: its completion's status. */
NDIS_STATUS netFltWinWaitOpenClose(NETFLTWINLINK *pLink) noexcept
{
    KeWaitForSingleObject(&pLink->openCloseEvent, Executive, KernelMode, FALSE, nullptr);
    return __atomic_load_n(&pLink->bindStatus, __ATOMIC_ACQUIRE);
}

/** A copy of an NDIS string in the driver's pool; false when out of memory. */
bool netFltWinDupString(NDIS_STRING *pDst, const NDIS_STRING &Src) noexcept
{
    auto *pwsz = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, Src.Length + sizeof(WCHAR),
                                                         g_QuilNetFltWinIdentity.uPoolTag));
    if (!pwsz)
        return false;
    memcpy(pwsz, Src.Buffer, Src.Length);
    pwsz[Src.Length / sizeof(WCHAR)] = 0;
    *pDst = NDIS_STRING{Src.Length, USHORT(Src.Length + sizeof(WCHAR)), pwsz};
    return true;
}

void netFltWinFreeString(NDIS_STRING *pStr) noexcept
{
    if (pStr->Buffer)
        ExFreePoolWithTag(pStr->Buffer, g_QuilNetFltWinIdentity.uPoolTag);
    *pStr = NDIS_STRING{};
}

/** Releases what the setup created, in reverse order. */
void netFltWinLinkFree(NETFLTWINLINK *pLink) noexcept
{
    netFltWinFreeString(&pLink->miniportName);
    quilNetFltWinSyncTerm(pLink);
    quilNetFltWinRxCompleteTerm(pLink);
    quilNetFltWinPoolsTerm(&pLink->pools);
}

/** Clears the attach-time fields and creates the pools, lists, events and the name copy. */
NDIS_STATUS netFltWinLinkSetup(NETFLTWINLINK *pLink, const NDIS_STRING &OwnName) noexcept
{
    memset(pLink, 0, offsetof(NETFLTWINLINK, activeFrames));
    NDIS_STATUS rc = quilNetFltWinPoolsInit(&pLink->pools);
    if (rc != NDIS_STATUS_SUCCESS)
        return rc;
    pLink->miniportEdge = pLink->protocolEdge = NETFLTEDGE{NETFLTWIN_OP_DEINITIALIZED, 4, 0};
    quilNetFltWinListInit(&pLink->sentQueue, offsetof(NETFLTWINTXRSVD, pNext));
    quilNetFltWinListInit(&pLink->transferList, offsetof(NETFLTWINXFERRSVD, pNext));
    KeInitializeEvent(&pLink->openCloseEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&pLink->miniportReadyEvent, NotificationEvent, FALSE);
    if (quilNetFltWinRxCompleteInit(pLink))
    {
        if (quilNetFltWinSyncInit(pLink))
        {
            if (netFltWinDupString(&pLink->miniportName, OwnName))
                return NDIS_STATUS_SUCCESS;
            quilNetFltWinSyncTerm(pLink);
        }
        quilNetFltWinRxCompleteTerm(pLink);
    }
    quilNetFltWinPoolsTerm(&pLink->pools);
    return NDIS_STATUS_RESOURCES;
}

/**
 * Takes the virtual miniport's device instance down: a request not yet started is withdrawn, one
 * starting is waited for, a running one is deinitialised (NDIS halts its miniport). True when a
 * running instance was taken down; *prc is then the outcome.
 */
bool netFltWinMpFinishDeviceInstance(PNETFLTINSTANCE pThis, NDIS_STATUS *prc) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (netFltWinOpState(pLink->miniportEdge) == NETFLTWIN_OP_INITIALIZING)
    {
        if (NdisIMCancelInitializeDeviceInstance(quilNetFltWinMiniportDriverHandle(), &pLink->miniportName)
            == NDIS_STATUS_SUCCESS)
            netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
        else
            KeWaitForSingleObject(&pLink->miniportReadyEvent, Executive, KernelMode, FALSE, nullptr);
    }
    if (netFltWinOpState(pLink->miniportEdge) == NETFLTWIN_OP_INITIALIZED)
    {
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZING);
        NDIS_STATUS const rc = NdisIMDeInitializeDeviceInstance(pLink->miniportHandle);
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
        *prc = rc == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
        return true;
    }
    netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
    return false;
}

/** Asks for the virtual miniport; an unbind or halt during the request takes it down again. */
NDIS_STATUS netFltWinMpInitializeDeviceInstance(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_INITIALIZING);
    NDIS_STATUS rc = NdisIMInitializeDeviceInstanceEx(quilNetFltWinMiniportDriverHandle(), &pLink->miniportName, pThis);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
        return rc;
    }
    rc = __atomic_load_n(&pLink->bindStatus, __ATOMIC_ACQUIRE);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        NDIS_STATUS rcIgnored;
        netFltWinMpFinishDeviceInstance(pThis, &rcIgnored);
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
    }
    return rc;
}

/** Opens the adapter below, then asks for the virtual miniport above. */
NDIS_STATUS netFltWinPtDoBinding(PNETFLTINSTANCE pThis, NDIS_STRING *pLowerName) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_INITIALIZING);
    __atomic_store_n(&pLink->protocolEdge.powerState, NETFLTWIN_POWER_D0, __ATOMIC_RELEASE);

    __atomic_store_n(&pLink->bindStatus, NDIS_STATUS_SUCCESS, __ATOMIC_RELEASE);
    KeClearEvent(&pLink->openCloseEvent);
    NDIS_MEDIUM aMedia[] = {NdisMedium802_3, NdisMediumWan};
    UINT iMedium = 0;
    NDIS_STATUS rc = NDIS_STATUS_FAILURE, rcOpenError = 0;
    NdisOpenAdapter(&rc, &rcOpenError, &pLink->binding, &iMedium, aMedia, 2, quilNetFltWinProtocolHandle(), pThis,
                    pLowerName, 0, nullptr);
    if (rc == NDIS_STATUS_PENDING)
        rc = netFltWinWaitOpenClose(pLink);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        quilNetFltLogRel("quilNetFltWinPtDoBindingNdisOpenAdapter failed, Status (0x%x)\n", rc);
        netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZED);
        pLink->binding = nullptr;
        return rc;
    }
    pLink->medium = aMedia[iMedium];
    netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_INITIALIZED);

    rc = netFltWinMpInitializeDeviceInstance(pThis);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        quilNetFltLogRel("quilNetFltWinPtDoBinding: quilNetFltWinMpInitializeDevideInstance failed, Status 0x%x\n", rc);
        netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZING);
        NDIS_STATUS rcClose;
        quilNetFltWinPtCloseBinding(pThis, &rcClose);
        netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZED);
        pLink->binding = nullptr;
    }
    return rc;
}

/** Disconnects from the host, waits for the edges to drain, and closes what is open. */
NDIS_STATUS netFltWinShutdownBinding(PNETFLTINSTANCE pThis, bool fOnUnbind) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    uint64_t const nsNow = RTTimeSystemNanoTS();
    {
        NetFltSpinGuard Guard(pThis);
        __atomic_store_n(&pThis->fDisconnectedFromHost, true, __ATOMIC_RELEASE);
        pThis->fRediscoveryPending = false;
        __atomic_store_n(&pThis->nsLastRediscovery, nsNow, __ATOMIC_RELEASE);
        netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZING);
        if (!fOnUnbind)
            netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZING);
    }
    quilNetFltWinFailDeferredRequest(pThis);
    while (__atomic_load_n(&pLink->miniportEdge.refs, __ATOMIC_ACQUIRE))
        RTThreadSleep(2);
    while (__atomic_load_n(&pLink->protocolEdge.refs, __ATOMIC_ACQUIRE))
        RTThreadSleep(2);

    NDIS_STATUS rc = NDIS_STATUS_SUCCESS;
    if (fOnUnbind && netFltWinMpFinishDeviceInstance(pThis, &rc))
        return rc;                         // the miniport's halt closed the binding
    quilNetFltWinPtCloseBinding(pThis, &rc);
    netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZED);
    if (!fOnUnbind)
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
    return rc;
}

/** Attach steps 2 to 7 with the attach mutex held. */
int netFltWinAttachLocked(PNETFLTINSTANCE pThis, NETFLTWINBINDCTX *pCtx, bool fRediscovery) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (__atomic_load_n(&pLink->attachState, __ATOMIC_ACQUIRE) != NETFLTWIN_ATTACH_DETACHED)
        return VERR_GENERAL_FAILURE;
    NDIS_STATUS rcNdis = netFltWinLinkSetup(pLink, pCtx->OwnMiniportName);
    if (rcNdis != NDIS_STATUS_SUCCESS)
    {
        netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_DETACHED);
        pCtx->rcNdis = rcNdis;
        return VERR_GENERAL_FAILURE;
    }
    netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_ATTACHING);
    rcNdis = netFltWinPtDoBinding(pThis, &pCtx->LowerName);
    if (rcNdis != NDIS_STATUS_SUCCESS)
    {
        netFltWinLinkFree(pLink);
        netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_DETACHED);
        pCtx->rcNdis = rcNdis;
        return VERR_GENERAL_FAILURE;
    }
    if (!fRediscovery)
    {
        quilNetFltWinCtlDevAddUser();
        pLink->fCtlDevUser = true;
    }
    if (__atomic_load_n(&pLink->bindStatus, __ATOMIC_ACQUIRE) != NDIS_STATUS_SUCCESS)
    {
        // An unbind or halt came in between.
        if (!fRediscovery)
        {
            pLink->fCtlDevUser = false;
            quilNetFltWinCtlDevRemoveUser();
        }
        netFltWinShutdownBinding(pThis, true);
        netFltWinLinkFree(pLink);
        netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_DETACHED);
        return VERR_GENERAL_FAILURE;
    }
    netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_ATTACHED);
    NetFltSpinGuard Guard(pThis);
    __atomic_store_n(&pThis->fDisconnectedFromHost, false, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

} // namespace

int quilNetFltWinLinkPreInit(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    pLink->activeFrames = pLink->passthruFrames = 0;
    pLink->attachState = NETFLTWIN_ATTACH_DETACHED;
    pLink->miniportEdge.opState = pLink->protocolEdge.opState = NETFLTWIN_OP_DEINITIALIZED;
    return RTSemMutexCreate(&pLink->attachMutex);
}

void quilNetFltWinLinkDelete(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (pLink->fCtlDevUser)
    {
        pLink->fCtlDevUser = false;
        quilNetFltWinCtlDevRemoveUser();
    }
    RTSemMutexDestroy(pLink->attachMutex);
    pLink->attachMutex = NIL_RTSEMMUTEX;
}

int quilNetFltWinLinkAdapter(PNETFLTINSTANCE pThis, NETFLTWINBINDCTX *pCtx, bool fRediscovery) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    int rc;
    {
        NetFltWinAttachGuard Guard(pThis, pLink->attachMutex);
        if (RT_FAILURE(Guard.status()))
            return Guard.status();
        pCtx->rcNdis = NDIS_STATUS_SUCCESS;
        rc = netFltWinAttachLocked(pThis, pCtx, fRediscovery);
    }
    if (RT_SUCCESS(rc))
        quilNetFltWinReportToSwitch(pThis);   // the binding's reference keeps the instance
    return rc;
}

NDIS_STATUS quilNetFltWinUnlinkAdapter(PNETFLTINSTANCE pThis, bool fOnUnbind) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NetFltWinAttachGuard Guard(pThis, pLink->attachMutex);
    if (RT_FAILURE(Guard.status()))
        return NDIS_STATUS_FAILURE;
    if (__atomic_load_n(&pLink->attachState, __ATOMIC_ACQUIRE) != NETFLTWIN_ATTACH_ATTACHED)
    {
        __atomic_store_n(&pLink->bindStatus, NDIS_STATUS_FAILURE, __ATOMIC_RELEASE);
        if (!fOnUnbind)
            netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
        return NDIS_STATUS_FAILURE;
    }
    netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_DETACHING);
    NDIS_STATUS const rc = netFltWinShutdownBinding(pThis, fOnUnbind);
    netFltWinSetAttachState(pLink, NETFLTWIN_ATTACH_DETACHED);
    netFltWinLinkFree(pLink);
    quilNetFltDropRef(pThis, false);       // the one held since binding; the guard's keeps it alive
    return rc;
}

bool quilNetFltWinPtCloseBinding(PNETFLTINSTANCE pThis, NDIS_STATUS *prcStatus) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NDIS_HANDLE hBinding;
    {
        NetFltSpinGuard Guard(pThis);
        hBinding = pLink->binding;
        if ((pLink->requestFlags & NETFLTWIN_REQ_CLOSING) || !hBinding)
            return false;
        pLink->requestFlags |= NETFLTWIN_REQ_CLOSING;
    }
    KeClearEvent(&pLink->openCloseEvent);
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    NdisCloseAdapter(&rc, hBinding);
    if (rc == NDIS_STATUS_PENDING)
        rc = netFltWinWaitOpenClose(pLink);
    pLink->binding = nullptr;
    *prcStatus = rc;
    return true;
}

void quilNetFltWinMpHalt(NDIS_HANDLE hMiniportContext) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (__atomic_load_n(&pLink->attachState, __ATOMIC_ACQUIRE) == NETFLTWIN_ATTACH_DETACHING)
    {
        // Our own unbind: the binding goes with the miniport.
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZING);
        NDIS_STATUS rcClose;
        quilNetFltWinPtCloseBinding(pThis, &rcClose);
        netFltWinSetOpState(pLink->protocolEdge, NETFLTWIN_OP_DEINITIALIZED);
        netFltWinSetOpState(pLink->miniportEdge, NETFLTWIN_OP_DEINITIALIZED);
        return;
    }
    quilNetFltWinUnlinkAdapter(pThis, false);
}

void quilNetFltWinPtBindAdapter(PNDIS_STATUS prcStatus, NDIS_HANDLE /*hBindContext*/, PNDIS_STRING pDeviceName,
                                PVOID pvSystemSpecific1, PVOID /*pvSystemSpecific2*/) noexcept
{
    NDIS_HANDLE hConfig = nullptr;
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    NdisOpenProtocolConfiguration(&rc, &hConfig, static_cast<PNDIS_STRING>(pvSystemSpecific1));
    if (rc != NDIS_STATUS_SUCCESS)
    {
        *prcStatus = rc;
        return;
    }
    NETFLTWINBINDCTX Ctx{};
    PNDIS_CONFIGURATION_PARAMETER pParam = nullptr;
    NDIS_STRING Keyword;
    RtlInitUnicodeString(&Keyword, u"UpperBindings");
    NdisReadConfiguration(&rc, &pParam, hConfig, &Keyword, NdisParameterString);
    if (rc == NDIS_STATUS_SUCCESS && !netFltWinDupString(&Ctx.OwnMiniportName, pParam->ParameterData.StringData))
        rc = NDIS_STATUS_RESOURCES;
    NdisCloseConfiguration(hConfig);
    ANSI_STRING Name{};
    if (rc == NDIS_STATUS_SUCCESS && !NT_SUCCESS(RtlUnicodeStringToAnsiString(&Name, pDeviceName, TRUE)))
        rc = NDIS_STATUS_RESOURCES;
    if (rc != NDIS_STATUS_SUCCESS)
    {
        netFltWinFreeString(&Ctx.OwnMiniportName);
        *prcStatus = rc;
        return;
    }
    Ctx.LowerName = *pDeviceName;

    PNETFLTINSTANCE pThis = nullptr;
    int rcRt = quilNetFltFindOrCreateInstance(&g_QuilNetFltGlobals, Name.Buffer, &pThis, &Ctx);
    if (rcRt == VINF_ALREADY_INITIALIZED)
    {
        rcRt = quilNetFltWinLinkAdapter(pThis, &Ctx, true);
        if (RT_FAILURE(rcRt))
            quilNetFltDropRef(pThis, false);
        // On success the lookup's reference is the binding's now.
    }
    RtlFreeAnsiString(&Name);
    netFltWinFreeString(&Ctx.OwnMiniportName);
    if (RT_SUCCESS(rcRt))
        *prcStatus = NDIS_STATUS_SUCCESS;
    else
        *prcStatus = Ctx.rcNdis != NDIS_STATUS_SUCCESS ? Ctx.rcNdis : NDIS_STATUS_FAILURE;
}

void quilNetFltWinPtUnbindAdapter(PNDIS_STATUS prcStatus, NDIS_HANDLE hBindingContext, NDIS_HANDLE) noexcept
{
    *prcStatus = quilNetFltWinUnlinkAdapter(static_cast<PNETFLTINSTANCE>(hBindingContext), true);
}

NDIS_STATUS quilNetFltWinPtPnPEvent(NDIS_HANDLE hBindingContext, PNET_PNP_EVENT pEvent) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    switch (pEvent->NetEvent)
    {
        case NetEventSetPower:
            if (pThis && pEvent->Buffer && pEvent->BufferLength >= sizeof(uint32_t))
                quilNetFltWinPtSetPower(pThis, *static_cast<const uint32_t *>(pEvent->Buffer));
            break;
        case NetEventReconfigure:
            if (!pThis)
                NdisReEnumerateProtocolBindings(quilNetFltWinProtocolHandle());
            break;
        default:
            break;
    }
    return NDIS_STATUS_SUCCESS;
}

void quilNetFltWinPtOpenAdapterComplete(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus, NDIS_STATUS) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(static_cast<PNETFLTINSTANCE>(hBindingContext));
    NDIS_STATUS const rcKept = __atomic_load_n(&pLink->bindStatus, __ATOMIC_ACQUIRE);
    if (rcKept != NDIS_STATUS_SUCCESS)
        quilNetFltLogRel("quilNetFltWinPtOpenAdapterComplete : Adapter maintained status is 0x%x\n", rcKept);
    else
    {
        __atomic_store_n(&pLink->bindStatus, rcStatus, __ATOMIC_RELEASE);
        if (rcStatus != NDIS_STATUS_SUCCESS)
            quilNetFltLogRel("quilNetFltWinPtOpenAdapterComplete : Open Complete status is 0x%x\n", rcStatus);
    }
    KeSetEvent(&pLink->openCloseEvent, IO_NO_INCREMENT, FALSE);
}

void quilNetFltWinPtCloseAdapterComplete(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(static_cast<PNETFLTINSTANCE>(hBindingContext));
    NDIS_STATUS rcExpected = NDIS_STATUS_SUCCESS;
    __atomic_compare_exchange_n(&pLink->bindStatus, &rcExpected, rcStatus, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    KeSetEvent(&pLink->openCloseEvent, IO_NO_INCREMENT, FALSE);
}
