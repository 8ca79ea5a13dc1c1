// The trunk core that both network drivers are built from: the driver's globals with its
// instance list and factories, the instance record, the core operations the platform part
// calls, and the platform hooks every driver image supplies under these names.
#pragma once

#include <quilnet/NetTrunk.h>

#include <sup/SUPDrvIDC.h>
#include <sup/SUPR0IdcClient.h>

#include <rt/semevent.h>
#include <rt/semmutex.h>
#include <rt/spinlock.h>

#include <cstddef>
#include <cstdint>

struct NETFLTINSTANCE;
using PNETFLTINSTANCE = NETFLTINSTANCE *;

/** One per driver, zero-filled before quilNetFltSetupGlobals. */
struct NETFLTGLOBALS
{
    RTSEMFASTMUTEX hFastMtx;               ///< the instance list and the create, connect, destroy transitions
    PNETFLTINSTANCE pInstanceHead;
    NETTRUNKFACTORY TrunkFactory;          ///< what the switch gets
    SUPDRVCOMPONENTFACTORY SupDrvFactory;  ///< what the support driver lists, under the driver's name
    uint32_t cFactoryRefs;                 ///< factory queries not yet released (atomic)
    bool fSupportOpen;                     ///< connected to the support driver with the factory registered
    SUPDRVIDCHANDLE SupportIdc;
};
using PNETFLTGLOBALS = NETFLTGLOBALS *;

/** Instance states. */
enum : uint32_t
{
    NETFLT_STATE_INITIALIZING = 1,
    NETFLT_STATE_UNCONNECTED = 2,
    NETFLT_STATE_CONNECTED = 3,
    NETFLT_STATE_DISCONNECTING = 4,
    NETFLT_STATE_DESTROYED = 5,
};

/** Rediscovery is attempted at most this often. */
inline constexpr uint64_t NETFLT_REDISCOVERY_INTERVAL_NS = UINT64_C(5000000000);

/**
 * One host interface. Allocated as one block: this record, the platform part (its size the
 * image's g_cbQuilNetFltOsPart, at quilNetFltOsPart) and the name. The fields marked atomic are
 * read and written with atomic operations; those marked locked change under hSpinlock.
 */
struct NETFLTINSTANCE
{
    PNETFLTINSTANCE pNext;                 ///< the list link, under the globals' mutex
    NETTRUNKIFPORT IfPort;                 ///< what the switch holds
    PNETTRUNKSWPORT pSwitchPort;           ///< the switch's port, null while unconnected (atomic)
    PNETFLTGLOBALS pGlobals;
    RTSPINLOCK hSpinlock;                  ///< interrupts disabled while held
    uint32_t enmState;                     ///< NETFLT_STATE_* (atomic)
    uint32_t enmTrunkState;                ///< NETTRUNKSTATE_* (locked, atomic)
    bool fDisconnectedFromHost;            ///< the host interface is gone (locked, atomic)
    bool fRediscoveryPending;              ///< (locked)
    bool fNoPromiscuous;                   ///< never change the host interface's packet filter
    uint64_t nsLastRediscovery;            ///< the last attempt or disconnection (locked, atomic)
    uint32_t cRefs;                        ///< (atomic)
    uint32_t cBusy;                        ///< callers and frames inside the platform part (atomic)
    RTSEMEVENT hIdleEvent;                 ///< signalled when cBusy drops to zero
    const char *pszName;                   ///< the copy at the end of the block
};

/** Where the platform part starts. */
inline constexpr size_t NETFLTINSTANCE_OS_OFFSET = (sizeof(NETFLTINSTANCE) + 15) & ~size_t(15);

template <class T>
T *quilNetFltOsPart(PNETFLTINSTANCE pThis) noexcept
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(pThis) + NETFLTINSTANCE_OS_OFFSET);
}

inline uint32_t quilNetFltState(const NETFLTINSTANCE *pThis) noexcept
{
    return __atomic_load_n(&pThis->enmState, __ATOMIC_ACQUIRE);
}
inline uint32_t quilNetFltTrunkState(const NETFLTINSTANCE *pThis) noexcept
{
    return __atomic_load_n(&pThis->enmTrunkState, __ATOMIC_ACQUIRE);
}
inline bool quilNetFltIsDisconnectedFromHost(const NETFLTINSTANCE *pThis) noexcept
{
    return __atomic_load_n(&pThis->fDisconnectedFromHost, __ATOMIC_ACQUIRE);
}
inline PNETTRUNKSWPORT quilNetFltSwitchPort(const NETFLTINSTANCE *pThis) noexcept
{
    return __atomic_load_n(&pThis->pSwitchPort, __ATOMIC_ACQUIRE);
}

/** Holds the instance's spinlock (interrupts disabled) for the scope's lifetime. */
class NetFltSpinGuard
{
public:
    explicit NetFltSpinGuard(PNETFLTINSTANCE pThis) noexcept : m_hSpinlock(pThis->hSpinlock)
    {
        RTSpinlockAcquireNoInts(m_hSpinlock, &m_Tmp);
    }
    ~NetFltSpinGuard() { RTSpinlockReleaseNoInts(m_hSpinlock, &m_Tmp); }
    NetFltSpinGuard(const NetFltSpinGuard &) = delete;
    NetFltSpinGuard &operator=(const NetFltSpinGuard &) = delete;

private:
    RTSPINLOCK m_hSpinlock;
    RTSPINLOCKTMP m_Tmp{};
};

// Driver-wide (QuilNetFltGlobals.cpp).
/** A line in the release log (the network filter group, level 1), when there is one. */
void quilNetFltLogRel(const char *pszFormat, ...) noexcept;
/** Creates the mutex and fills both factory records, the support driver's under pszName. */
int quilNetFltSetupGlobals(PNETFLTGLOBALS pGlobals, const char *pszName) noexcept;
void quilNetFltTeardownGlobals(PNETFLTGLOBALS pGlobals) noexcept;
/** Connects to the support driver and registers the component factory. */
int quilNetFltOpenSupport(PNETFLTGLOBALS pGlobals) noexcept;
/** Deregisters the factory and disconnects; VERR_WRONG_ORDER while an instance exists or the
 *  switch holds a factory reference (the factory then stays registered). */
int quilNetFltTryCloseSupport(PNETFLTGLOBALS pGlobals) noexcept;
/** The component factory's query entry: the trunk factory for NETTRUNKFACTORY_UUID_STR. */
void *quilNetFltQueryTrunkFactory(PCSUPDRVCOMPONENTFACTORY pSupDrvFactory, SUPDRVSESSION *pSession,
                                  const char *pszInterfaceUuid) noexcept;

// Instances (QuilNetFltInstance.cpp).
/** The listed instance of exactly that name, or null; called with the globals' mutex held. */
PNETFLTINSTANCE quilNetFltFindInstance(PNETFLTGLOBALS pGlobals, const char *pszName) noexcept;
/** A new listed instance, attached by the init hook with pvContext; it holds one reference. */
int quilNetFltCreateInstance(PNETFLTGLOBALS pGlobals, const char *pszName, PNETTRUNKSWPORT pSwitchPort,
                             bool fNoPromiscuous, void *pvContext, PNETFLTINSTANCE *ppInstance) noexcept;
/**
 * The instance of that name for a host interface being attached: VINF_SUCCESS for a new one,
 * VINF_ALREADY_INITIALIZED for a disconnected one the switch still holds (the caller re-attaches
 * it), VERR_INTNET_FLT_IF_BUSY for one that is attached. The caller gets a reference.
 */
int quilNetFltFindOrCreateInstance(PNETFLTGLOBALS pGlobals, const char *pszName, PNETFLTINSTANCE *ppInstance,
                                   void *pvContext) noexcept;
void quilNetFltAddRef(PNETFLTINSTANCE pThis, bool fBusy) noexcept;
/** The last reference destroys the instance. */
void quilNetFltDropRef(PNETFLTINSTANCE pThis, bool fBusy) noexcept;
/** A reference and a busy reference when the trunk is active. */
bool quilNetFltGrabBusyIfActive(PNETFLTINSTANCE pThis) noexcept;
/** The same when the trunk is inactive or active. */
bool quilNetFltGrabBusyIfConnected(PNETFLTINSTANCE pThis) noexcept;
/** Whether the host interface is back; asks the platform at most every 5 s. */
bool quilNetFltTryRediscover(PNETFLTINSTANCE pThis) noexcept;

// The interface port (QuilNetFltPort.cpp).
/** Fills the port of a new instance. */
void quilNetFltInitIfPort(PNETFLTINSTANCE pThis) noexcept;
inline PNETFLTINSTANCE quilNetFltFromIfPort(PNETTRUNKIFPORT pIfPort) noexcept
{
    return reinterpret_cast<PNETFLTINSTANCE>(reinterpret_cast<uint8_t *>(pIfPort) - offsetof(NETFLTINSTANCE, IfPort));
}

// Platform hooks: each driver image defines all of these.
/** The size of the image's platform part of an instance. */
extern const size_t g_cbQuilNetFltOsPart;
/** Zeroed memory for an instance record, under the driver's pool tag; null when exhausted. */
void *quilNetFltOsAlloc(size_t cb) noexcept;
void quilNetFltOsFree(void *pv) noexcept;
/** Puts the platform part into its idle state, before the instance is listed. */
int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept;
/** Attaches to the host interface, after listing, outside the mutex. */
int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept;
/** Releases what init created, when the instance is destroyed. */
void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept;
/** Learns the MAC address and reports to the switch; under the globals' mutex. */
int quilNetFltOsConnect(PNETFLTINSTANCE pThis) noexcept;
int quilNetFltOsDisconnect(PNETFLTINSTANCE pThis) noexcept;
/** True when the host interface is back. */
bool quilNetFltOsRediscovered(PNETFLTINSTANCE pThis) noexcept;
void quilNetFltOsSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept;
int quilNetFltOsTransmit(PNETFLTINSTANCE pThis, void *pvIfData, NETSGBUF *pSG, uint32_t fDst) noexcept;
void quilNetFltOsNotifyMac(PNETFLTINSTANCE pThis, void *pvIfData, const NETTRUNKMAC *pMac) noexcept;
int quilNetFltOsConnectInterface(PNETFLTINSTANCE pThis, void *pvIfData) noexcept;
void quilNetFltOsDisconnectInterface(PNETFLTINSTANCE pThis, void *pvIfData) noexcept;
