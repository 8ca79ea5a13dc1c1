// The bridged filter's platform part of an instance: the two edges (the protocol bound to the
// adapter below, the virtual miniport above) with their states and references, the binding,
// the descriptor pools and the lists of frames in flight, the packet filters and the frame
// counters the trunk's activation waits on.
#pragma once

#include "../../QuilNetFltInternal.h"
#include "QuilNetFltWinFrames.h"

#include <ndis/request.h>

#include <rt/err.h>
#include <rt/r0/semmutex-r0.h>
#include <rt/thread.h>

#include <cstdint>

/** One edge. Usable when opState is 2 and powerState is 1 (D0). */
struct NETFLTEDGE
{
    uint32_t opState;                      ///< NETFLTWIN_OP_*
    uint32_t powerState;                   ///< 1 = D0 ... 4 = D3
    int32_t refs;                          ///< calls and frames using the edge (atomic)
};

enum : uint32_t
{
    NETFLTWIN_OP_INITIALIZING = 1,
    NETFLTWIN_OP_INITIALIZED = 2,
    NETFLTWIN_OP_DEINITIALIZING = 3,
    NETFLTWIN_OP_DEINITIALIZED = 4,
};
inline constexpr uint32_t NETFLTWIN_POWER_D0 = 1;

/** The platform part. Everything before activeFrames is cleared at every attach. */
struct NETFLTWINLINK
{
    NDIS_HANDLE miniportHandle;
    NETFLTEDGE miniportEdge;
    NETFLTWINPOOLS pools;
    uint32_t attachState;                  ///< NETFLTWIN_ATTACH_*
    uint32_t requestFlags;
    NDIS_HANDLE binding;
    NETFLTEDGE protocolEdge;
    NETFLTWINPKTLIST sentQueue;
    RTSEMFASTMUTEX syncMutex;              ///< one synchronous request at a time
    KEVENT syncEvent;                      ///< synchronization type: its completion
    NDIS_STATUS syncStatus;
    PNDIS_REQUEST syncRequest;             ///< the synchronous request in flight, or null
    /** Open and close completions, or a failure an unbind or halt forced on a running attach. */
    NDIS_STATUS bindStatus;
    KEVENT openCloseEvent;                 ///< notification type
    NETFLTWINPKTLIST transferList;
    NDIS_MEDIUM medium;
    NDIS_REQUEST passDownRequest;          ///< the host protocols' request being passed down
    PULONG callerBytesDone, callerBytesNeeded;
    uint32_t lowerMacOptions;
    NDIS_STRING miniportName;              ///< the virtual miniport's device name (own buffer)
    KEVENT miniportReadyEvent;             ///< notification type: the miniport's initialisation has run
    uint32_t lastIndicatedStatus, pendingStatus;
    /** One flag per processor: a legacy indication awaits its receive-complete. Sized from the
     *  processor count at attach, so no processor number indexes past it. */
    uint8_t *pafRxCompletePending;
    uint32_t cRxCompletePending;
    uint32_t upperFilter, scratchFilter, imposedFilter;
    uint32_t activeFrames, passthruFrames;  ///< (atomic)
    uint8_t mac[6];
    RTSEMMUTEX attachMutex;                ///< serialises attach and detach (recursive)
    bool fCtlDevUser;                      ///< the instance counts as a control-device user
};

enum : uint32_t
{
    NETFLTWIN_ATTACH_ATTACHING = 1,
    NETFLTWIN_ATTACH_ATTACHED = 2,
    NETFLTWIN_ATTACH_DETACHING = 3,
    NETFLTWIN_ATTACH_DETACHED = 4,
};

/** The virtual miniport's attributes: ignore packet and request time-outs, intermediate driver,
 *  deserialized, no halt on suspend. */
inline constexpr ULONG NETFLTWIN_MP_ATTRIBUTES = 0x73;

inline NETFLTWINLINK *quilNetFltWinLink(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltOsPart<NETFLTWINLINK>(pThis);
}

/** A plain reference on the instance and its attach mutex for the scope's lifetime (the mutex
 *  only when it could be taken: see status()). */
class NetFltWinAttachGuard
{
public:
    NetFltWinAttachGuard(PNETFLTINSTANCE pThis, RTSEMMUTEX hMutex) noexcept : m_pThis(pThis), m_hMutex(hMutex)
    {
        quilNetFltAddRef(pThis, false);
        m_rc = RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT);
    }
    ~NetFltWinAttachGuard()
    {
        if (RT_SUCCESS(m_rc))
            RTSemMutexRelease(m_hMutex);
        quilNetFltDropRef(m_pThis, false);
    }
    NetFltWinAttachGuard(const NetFltWinAttachGuard &) = delete;
    NetFltWinAttachGuard &operator=(const NetFltWinAttachGuard &) = delete;
    int status() const noexcept { return m_rc; }

private:
    PNETFLTINSTANCE m_pThis;
    RTSEMMUTEX m_hMutex;
    int m_rc;
};

/** The trunk part of n frames' references, under the instance lock: with the trunk active n busy
 *  references and *pcActive + n, otherwise *pcPassthru + n. Returns whether it is active. */
inline bool quilNetFltWinRefTrunkLocked(PNETFLTINSTANCE pThis, uint32_t n, uint32_t *pcActive,
                                        uint32_t *pcPassthru) noexcept
{
    if (quilNetFltTrunkState(pThis) != NETTRUNKSTATE_ACTIVE)
    {
        __atomic_add_fetch(pcPassthru, n, __ATOMIC_ACQ_REL);
        return false;
    }
    for (uint32_t i = 0; i < n; i++)
        quilNetFltAddRef(pThis, true);
    __atomic_add_fetch(pcActive, n, __ATOMIC_ACQ_REL);
    return true;
}

/** Gives back what quilNetFltWinRefTrunkLocked took. */
inline void quilNetFltWinUnrefTrunkCounts(PNETFLTINSTANCE pThis, uint32_t n, bool fActive, uint32_t *pcActive,
                                          uint32_t *pcPassthru) noexcept
{
    if (!fActive)
    {
        __atomic_sub_fetch(pcPassthru, n, __ATOMIC_ACQ_REL);
        return;
    }
    __atomic_sub_fetch(pcActive, n, __ATOMIC_ACQ_REL);
    for (uint32_t i = 0; i < n; i++)
        quilNetFltDropRef(pThis, true);
}

/** Waits (2 ms polls) until the frames of one kind have drained. */
inline void quilNetFltWinWaitDrained(const uint32_t *pcFrames) noexcept
{
    while (__atomic_load_n(pcFrames, __ATOMIC_ACQUIRE))
        RTThreadSleep(2);
}

/** Whether an edge can be used: initialised and in D0. */
inline bool quilNetFltWinEdgeUsable(const NETFLTEDGE &Edge) noexcept
{
    return __atomic_load_n(&Edge.opState, __ATOMIC_ACQUIRE) == NETFLTWIN_OP_INITIALIZED
        && __atomic_load_n(&Edge.powerState, __ATOMIC_ACQUIRE) == NETFLTWIN_POWER_D0;
}

// Edge references (QuilNetFltWinEdges.cpp).
/** n references on both edges when both are usable. */
bool quilNetFltWinRefEdges(PNETFLTINSTANCE pThis, uint32_t n = 1) noexcept;
/** The same, plus n busy references and activeFrames + n with the trunk active, otherwise
 *  passthruFrames + n; *pfActive tells which. */
bool quilNetFltWinRefEdgesAndTrunk(PNETFLTINSTANCE pThis, uint32_t n, bool *pfActive) noexcept;
void quilNetFltWinUnrefEdges(PNETFLTINSTANCE pThis, uint32_t n = 1) noexcept;
/** Gives back the trunk part of quilNetFltWinRefEdgesAndTrunk. */
void quilNetFltWinUnrefTrunk(PNETFLTINSTANCE pThis, uint32_t n, bool fActive) noexcept;

// Frames between the adapter and the switch (QuilNetFltWinWire.cpp).
/** Hands a packet (fFlags 0x1: pvFrame is already a NETSGBUF) to the switch; 0x2: from the
 *  host. True when the switch consumed it. */
bool quilNetFltWinPostToSwitch(PNETFLTINSTANCE pThis, void *pvFrame, uint32_t fFlags) noexcept;
inline constexpr uint32_t NETFLTWIN_POST_SG = 0x1;
inline constexpr uint32_t NETFLTWIN_POST_FROM_HOST = 0x2;
/** The protocol edge's ReceivePacket: the holds kept on the adapter's packet (0 or 1). */
INT quilNetFltWinPtReceivePacket(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket) noexcept;
/** The protocol edge's SendComplete. */
void quilNetFltWinPtSendComplete(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket, NDIS_STATUS rcStatus) noexcept;
// Frames the adapter indicates by lookahead, and transfers (QuilNetFltWinReceive.cpp).
/** Allocates the per-processor receive-complete flags; false when out of memory. */
bool quilNetFltWinRxCompleteInit(NETFLTWINLINK *pLink) noexcept;
void quilNetFltWinRxCompleteTerm(NETFLTWINLINK *pLink) noexcept;
NDIS_STATUS quilNetFltWinPtReceive(NDIS_HANDLE hBindingContext, NDIS_HANDLE hMacReceiveContext, PVOID pvHeader,
                                   UINT cbHeader, PVOID pvLookahead, UINT cbLookahead, UINT cbPacket) noexcept;
void quilNetFltWinPtReceiveComplete(NDIS_HANDLE hBindingContext) noexcept;
/** Finishes one of the driver's own transfers; false when the packet is not one of them. */
bool quilNetFltWinTransferDone(PNETFLTINSTANCE pThis, PNDIS_PACKET pPkt, NDIS_STATUS rcStatus) noexcept;
void quilNetFltWinPtTransferDataComplete(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket, NDIS_STATUS rcStatus,
                                         UINT cbTransferred) noexcept;
/** The virtual miniport's TransferData, for a host protocol fetching a legacy indication's rest. */
NDIS_STATUS quilNetFltWinMpTransferData(PNDIS_PACKET pPacket, PUINT pcbTransferred, NDIS_HANDLE hMiniportContext,
                                        NDIS_HANDLE hReceiveContext, UINT offByte, UINT cbToTransfer) noexcept;
/** The virtual miniport's SendPackets (QuilNetFltWinHostSend.cpp). */
void quilNetFltWinMpSendPackets(NDIS_HANDLE hMiniportContext, PNDIS_PACKET *papPackets, UINT cPackets) noexcept;

// The adapter's packet filter (QuilNetFltWinPromisc.cpp).
/** requestFlags. */
inline constexpr uint32_t NETFLTWIN_REQ_IN_PROGRESS = 0x01;      ///< the pass-down request is at the adapter
inline constexpr uint32_t NETFLTWIN_REQ_DEFERRED = 0x02;         ///< it waits for the lower edge's D0
inline constexpr uint32_t NETFLTWIN_REQ_CLOSING = 0x04;          ///< the binding is closing or closed
inline constexpr uint32_t NETFLTWIN_REQ_STANDBY = 0x08;          ///< the virtual miniport is below D0
inline constexpr uint32_t NETFLTWIN_REQ_FILTER_REFS = 0x10;      ///< a filter request holds edge references
inline constexpr uint32_t NETFLTWIN_REQ_FILTER_REPLACED = 0x20;  ///< its set was replaced by promiscuous
inline constexpr uint32_t NETFLTWIN_REQ_UPPER_FILTER_KNOWN = 0x40;
/** Creates what synchronous requests need; false on failure. */
bool quilNetFltWinSyncInit(NETFLTWINLINK *pLink) noexcept;
void quilNetFltWinSyncTerm(NETFLTWINLINK *pLink) noexcept;
/** Issues the request on the binding and waits for it, one at a time. */
NDIS_STATUS quilNetFltWinSyncRequest(PNETFLTINSTANCE pThis, PNDIS_REQUEST pRequest) noexcept;
/** The protocol edge's RequestComplete: the synchronous request's completion. */
void quilNetFltWinPtRequestComplete(NDIS_HANDLE hBindingContext, PNDIS_REQUEST pRequest, NDIS_STATUS rcStatus) noexcept;
NDIS_STATUS quilNetFltWinSetPromiscuous(PNETFLTINSTANCE pThis, bool fOn) noexcept;
/** The connect job's part: the adapter's current address into mac. VERR_INTNET_FLT_IF_NOT_FOUND
 *  when the edges are not usable, VERR_INTNET_FLT_IF_FAILED when the query fails. */
int quilNetFltWinQueryMac(PNETFLTINSTANCE pThis) noexcept;
/** Tells the switch the address, promiscuity, offloads and no-preempt destinations. */
void quilNetFltWinReportToSwitch(PNETFLTINSTANCE pThis) noexcept;
/** The set-active hook: waits for the frames of the other kind, then switches the filter. */
void quilNetFltWinSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept;

// Requests of the host protocols, passed down, and power (QuilNetFltWinRequest.cpp).
NDIS_STATUS quilNetFltWinMpQueryInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                            PULONG pcbWritten, PULONG pcbNeeded) noexcept;
NDIS_STATUS quilNetFltWinMpSetInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                          PULONG pcbRead, PULONG pcbNeeded) noexcept;
/** The completion of the pass-down request (from RequestComplete, or at once). */
void quilNetFltWinPassDownDone(PNETFLTINSTANCE pThis, NDIS_STATUS rcStatus) noexcept;
/** Fails a deferred request with NDIS failure, after waiting out one at the adapter. */
void quilNetFltWinFailDeferredRequest(PNETFLTINSTANCE pThis) noexcept;
/** The protocol edge's power event: the lower adapter's new device state. */
void quilNetFltWinPtSetPower(PNETFLTINSTANCE pThis, uint32_t uState) noexcept;
/** The protocol edge's Status and StatusComplete. */
void quilNetFltWinPtStatus(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus, PVOID pvBuf, UINT cbBuf) noexcept;
void quilNetFltWinPtStatusComplete(NDIS_HANDLE hBindingContext) noexcept;

/** The virtual miniport's Initialize and Halt (QuilNetFltWinMiniport.cpp). */
NDIS_STATUS quilNetFltWinMpInitialize(PNDIS_STATUS prcOpenError, PUINT piSelectedMedium, PNDIS_MEDIUM paMedia,
                                      UINT cMedia, NDIS_HANDLE hMiniportHandle, NDIS_HANDLE hConfig) noexcept;
void quilNetFltWinMpHalt(NDIS_HANDLE hMiniportContext) noexcept;

// Binding, attach and detach (QuilNetFltWinBind.cpp).
/** What a bind hands the attach step through the core; rcNdis is what the attach recorded. */
struct NETFLTWINBINDCTX
{
    NDIS_STRING OwnMiniportName;
    NDIS_STRING LowerName;
    NDIS_STATUS rcNdis;
};
/** The pre-init hook's part: the idle platform part with its attach mutex. */
int quilNetFltWinLinkPreInit(PNETFLTINSTANCE pThis) noexcept;
/** The delete hook's part. */
void quilNetFltWinLinkDelete(PNETFLTINSTANCE pThis) noexcept;
/** Attaches the instance to the adapter the context names. */
int quilNetFltWinLinkAdapter(PNETFLTINSTANCE pThis, NETFLTWINBINDCTX *pCtx, bool fRediscovery) noexcept;
/** Detaches it; NDIS failure when it was not attached. */
NDIS_STATUS quilNetFltWinUnlinkAdapter(PNETFLTINSTANCE pThis, bool fOnUnbind) noexcept;
/** Closes the binding unless it is closing or closed already; false then. */
bool quilNetFltWinPtCloseBinding(PNETFLTINSTANCE pThis, NDIS_STATUS *prcStatus) noexcept;
// The protocol edge's handlers of the binding side.
void quilNetFltWinPtBindAdapter(PNDIS_STATUS prcStatus, NDIS_HANDLE hBindContext, PNDIS_STRING pDeviceName,
                                PVOID pvSystemSpecific1, PVOID pvSystemSpecific2) noexcept;
void quilNetFltWinPtUnbindAdapter(PNDIS_STATUS prcStatus, NDIS_HANDLE hBindingContext, NDIS_HANDLE hUnbindContext) noexcept;
NDIS_STATUS quilNetFltWinPtPnPEvent(NDIS_HANDLE hBindingContext, PNET_PNP_EVENT pEvent) noexcept;
void quilNetFltWinPtOpenAdapterComplete(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus, NDIS_STATUS rcOpenError) noexcept;
void quilNetFltWinPtCloseAdapterComplete(NDIS_HANDLE hBindingContext, NDIS_STATUS rcStatus) noexcept;

/** The virtual miniport's ReturnPacket. */
void quilNetFltWinMpReturnPacket(NDIS_HANDLE hMiniportContext, PNDIS_PACKET pPacket) noexcept;
/** The transmit hook: the frame to the wire (0x1) and the host (0x2). */
int quilNetFltWinTransmit(PNETFLTINSTANCE pThis, NETSGBUF *pSG, uint32_t fDst) noexcept;
/** Its wire part, holding one edge reference that it hands over or drops. */
int quilNetFltWinTransmitToWire(PNETFLTINSTANCE pThis, NETSGBUF *pSG) noexcept;
/** The set-active hook's wait: until the frames of the other kind have drained. */
void quilNetFltWinWaitFramesDrained(PNETFLTINSTANCE pThis, bool fActivating) noexcept;
/** The packet flags that keep the adapter from looping back what the driver sends (driver entry). */
ULONG quilNetFltWinLoopbackFlags() noexcept;
