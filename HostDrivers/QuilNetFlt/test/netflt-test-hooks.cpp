// The test driver image's platform part: the trunk core and the shared driver entry with hooks
// that stand in for a host interface, attaching and detaching it as a bind and an unbind will
// and keeping the control device's users as they will. Built twice: as the bridged filter
// (a layered miniport over a protocol) and, with NETFLT_TEST_PLAIN_MINIPORT, as the host-only
// adapter (a plain miniport).
#include "netflt-test-hooks.h"

#include "../win/drv/QuilNetFltWin.h"

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/time.h>

#include <nt/ex.h>
#include <nt/rtl.h>

#include <atomic>

namespace {

/** The platform part of a test instance. */
struct NETFLTTESTPART
{
    bool fAttached;
    bool fCtlDevUser;                      ///< counted as a control-device user
    NETTRUNKMAC Mac;
};

/** What a bind hands the init hook. */
struct NETFLTTESTATTACH
{
    int rcInit;
};

struct NETFLTTESTSTATE
{
    std::atomic<uint32_t> cPreInit, cInit, cDelete, cConnect, cDisconnect, cRediscovered, cSetActive, cTransmit,
        cNotifyMac, cConnectInterface, cDisconnectInterface;
    std::atomic<bool> fLastSetActive, fConnectOnWorker, fRediscoveryFinds;
    std::atomic<int> rcPreInit, rcConnect, rcTransmit;
    std::atomic<uint32_t> enmGate;
    KEVENT GateArrived;                    // notification
    KEVENT GateOpen;                       // notification
};

NETFLTTESTSTATE g_NetFltTest;

NETFLTTESTPART *netFltTestPart(PNETFLTINSTANCE pThis)
{
    return quilNetFltOsPart<NETFLTTESTPART>(pThis);
}

/** Waits at the gate when it is armed for this hook. */
void netFltTestGate(NETFLTTESTGATE enmGate)
{
    uint32_t uExpected = enmGate;
    if (!g_NetFltTest.enmGate.compare_exchange_strong(uExpected, NETFLTTESTGATE_NONE))
        return;
    KeSetEvent(&g_NetFltTest.GateArrived, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&g_NetFltTest.GateOpen, Executive, KernelMode, FALSE, nullptr);
}

/** The bind's lookup of a listed instance, with a reference. */
PNETFLTINSTANCE netFltTestHold(const char *pszName)
{
    if (RT_FAILURE(RTSemFastMutexRequest(g_QuilNetFltGlobals.hFastMtx)))
        return nullptr;
    PNETFLTINSTANCE pThis = quilNetFltFindInstance(&g_QuilNetFltGlobals, pszName);
    if (pThis)
        quilNetFltAddRef(pThis, false);
    RTSemFastMutexRelease(g_QuilNetFltGlobals.hFastMtx);
    return pThis;
}

void netFltTestUnhold(PNETFLTINSTANCE pThis)
{
    quilNetFltDropRef(pThis, false);
}

/** Attaching to the host interface: the last step of a bind, as the bridged filter does it. */
void netFltTestLink(PNETFLTINSTANCE pThis, bool fRediscovery)
{
    NETFLTTESTPART *pPart = netFltTestPart(pThis);
    if (!fRediscovery)
    {
        quilNetFltWinCtlDevAddUser();
        pPart->fCtlDevUser = true;
    }
    pPart->fAttached = true;
    NetFltSpinGuard lock(pThis);
    __atomic_store_n(&pThis->fDisconnectedFromHost, false, __ATOMIC_RELEASE);
}

int netFltTestAttach(const char *pszName, int rcInit)
{
    NETFLTTESTATTACH Ctx{rcInit};
    PNETFLTINSTANCE pThis = nullptr;
    int rc = quilNetFltFindOrCreateInstance(&g_QuilNetFltGlobals, pszName, &pThis, &Ctx);
    if (rc == VINF_ALREADY_INITIALIZED)
        netFltTestLink(pThis, true);       // the lookup's reference is the bind's now
    return rc;
}

int netFltTestDetach(const char *pszName, bool fStampTime)
{
    PNETFLTINSTANCE pThis = netFltTestHold(pszName);
    if (!pThis)
        return VERR_NOT_FOUND;
    NETFLTTESTPART *pPart = netFltTestPart(pThis);
    int rc = VERR_INVALID_STATE;
    if (pPart->fAttached)
    {
        uint64_t const nsNow = RTTimeSystemNanoTS();
        {
            NetFltSpinGuard lock(pThis);
            __atomic_store_n(&pThis->fDisconnectedFromHost, true, __ATOMIC_RELEASE);
            pThis->fRediscoveryPending = false;
            if (fStampTime)
                __atomic_store_n(&pThis->nsLastRediscovery, nsNow, __ATOMIC_RELEASE);
        }
        pPart->fAttached = false;
        quilNetFltDropRef(pThis, false);   // the bind's
        rc = VINF_SUCCESS;
    }
    netFltTestUnhold(pThis);
    return rc;
}

bool netFltTestInfo(const char *pszName, NETFLTTESTINFO *pInfo)
{
    if (RT_FAILURE(RTSemFastMutexRequest(g_QuilNetFltGlobals.hFastMtx)))
        return false;
    PNETFLTINSTANCE pThis = quilNetFltFindInstance(&g_QuilNetFltGlobals, pszName);
    if (pThis)
        *pInfo = NETFLTTESTINFO{__atomic_load_n(&pThis->cRefs, __ATOMIC_ACQUIRE),
                                __atomic_load_n(&pThis->cBusy, __ATOMIC_ACQUIRE),
                                quilNetFltState(pThis),
                                quilNetFltTrunkState(pThis),
                                quilNetFltIsDisconnectedFromHost(pThis),
                                pThis->fNoPromiscuous,
                                quilNetFltSwitchPort(pThis),
                                pThis};
    RTSemFastMutexRelease(g_QuilNetFltGlobals.hFastMtx);
    return pThis != nullptr;
}

void netFltTestCounts(NETFLTTESTCOUNTS *p)
{
    NETFLTTESTSTATE &s = g_NetFltTest;
    *p = NETFLTTESTCOUNTS{s.cPreInit, s.cInit, s.cDelete, s.cConnect, s.cDisconnect, s.cRediscovered, s.cSetActive,
                          s.cTransmit, s.cNotifyMac, s.cConnectInterface, s.cDisconnectInterface, s.fLastSetActive,
                          s.fConnectOnWorker};
}

void netFltTestSetAnswers(int rcPreInit, int rcConnect, int rcTransmit)
{
    g_NetFltTest.rcPreInit = rcPreInit;
    g_NetFltTest.rcConnect = rcConnect;
    g_NetFltTest.rcTransmit = rcTransmit;
}

void netFltTestSetRediscovery(bool fFinds)
{
    g_NetFltTest.fRediscoveryFinds = fFinds;
}

void netFltTestGateArm(NETFLTTESTGATE enmGate)
{
    KeClearEvent(&g_NetFltTest.GateArrived);
    KeClearEvent(&g_NetFltTest.GateOpen);
    g_NetFltTest.enmGate = enmGate;
}

bool netFltTestGateWait(uint32_t cMillies)
{
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -int64_t(cMillies) * 10000;
    return KeWaitForSingleObject(&g_NetFltTest.GateArrived, Executive, KernelMode, FALSE, &Timeout) == STATUS_SUCCESS;
}

void netFltTestGateOpen()
{
    KeSetEvent(&g_NetFltTest.GateOpen, IO_NO_INCREMENT, FALSE);
}

void netFltTestUseReleaseLog()
{
    PRTLOGGER pLogger = nullptr;
    if (RT_SUCCESS(RTLogCreate(&pLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0, nullptr)))
    {
        RTLogDestinations(pLogger, "com");
        RTLogDestroy(RTLogRelSetDefaultInstance(pLogger));
    }
}

/** The connect job: learns the MAC address on the worker thread, as the bridged filter's does. */
void netFltTestConnectJob(void *pvContext)
{
    auto *pThis = static_cast<PNETFLTINSTANCE>(pvContext);
    netFltTestPart(pThis)->Mac = NETTRUNKMAC{{0x02, 0x51, 0x4E, 0x46, 0x00, 0x01}};
    g_NetFltTest.fConnectOnWorker = PsIsSystemThread(PsGetCurrentThread()) && KeGetCurrentIrql() == PASSIVE_LEVEL;
}

/** Tells the switch what it must know of the trunk, as the bridged filter does after connecting. */
void netFltTestReportToSwitch(PNETFLTINSTANCE pThis)
{
    PNETTRUNKSWPORT pSwitchPort = quilNetFltSwitchPort(pThis);
    if (!pSwitchPort || !quilNetFltGrabBusyIfConnected(pThis))
        return;
    pSwitchPort->ReportMacAddress(pSwitchPort, &netFltTestPart(pThis)->Mac);
    pSwitchPort->ReportPromiscuousMode(pSwitchPort, !pThis->fNoPromiscuous);
    pSwitchPort->ReportOffloadCapabilities(pSwitchPort, 0, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST);
    pSwitchPort->ReportNoPreemptDestinations(pSwitchPort, 0);
    quilNetFltDropRef(pThis, true);
}

void netFltTestMiniportChars(PNDIS_MINIPORT_CHARACTERISTICS)
{
    // The miniport's handlers come with the edges; the registration stands on its own here.
}

#ifndef NETFLT_TEST_PLAIN_MINIPORT
void netFltTestProtocolChars(PNDIS_PROTOCOL_CHARACTERISTICS pChars)
{
    RtlInitUnicodeString(&pChars->Name, u"QuilNetFlt");
}
#endif

const NETFLTTESTROUTINES g_NetFltTestRoutines = {
    netFltTestAttach,
    netFltTestDetach,
    netFltTestInfo,
    netFltTestHold,
    netFltTestUnhold,
    netFltTestCounts,
    netFltTestSetAnswers,
    netFltTestSetRediscovery,
    netFltTestGateArm,
    netFltTestGateWait,
    netFltTestGateOpen,
    netFltTestUseReleaseLog,
    &g_QuilNetFltGlobals,
    quilNetFltFindOrCreateInstance,
    quilNetFltDropRef,
    quilNetFltTryCloseSupport,
    quilNetFltWinSupportReady,
    quilNetFltWinStopSupport,
    quilNetFltWinSupportJobStatus,
    quilNetFltWinDelaysBegun,
    quilNetFltWinLoopbackFlags,
};

} // namespace

#ifdef NETFLT_TEST_PLAIN_MINIPORT
const NETFLTWINIDENTITY g_QuilNetFltWinIdentity = {"QuilNetAdp", u"\\Device\\QuilNetAdp",
                                                   u"\\DosDevices\\Global\\QuilNetAdp", 0x414E4C51 /* "QLNA" */,
                                                   false, netFltTestMiniportChars, nullptr};
#else
const NETFLTWINIDENTITY g_QuilNetFltWinIdentity = {"QuilNetFlt", u"\\Device\\QuilNetFlt",
                                                   u"\\DosDevices\\Global\\QuilNetFlt", 0x464E4C51 /* "QLNF" */,
                                                   true, netFltTestMiniportChars, netFltTestProtocolChars};
#endif

const size_t g_cbQuilNetFltOsPart = sizeof(NETFLTTESTPART);

int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept
{
    g_NetFltTest.cPreInit++;
    netFltTestPart(pThis)->fAttached = false;
    return g_NetFltTest.rcPreInit;
}

int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept
{
    g_NetFltTest.cInit++;
    netFltTestGate(NETFLTTESTGATE_INIT);
    int const rc = static_cast<NETFLTTESTATTACH *>(pvContext)->rcInit;
    if (RT_SUCCESS(rc))
        netFltTestLink(pThis, false);
    return rc;
}

void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept
{
    g_NetFltTest.cDelete++;
    if (netFltTestPart(pThis)->fCtlDevUser)
        quilNetFltWinCtlDevRemoveUser();
}

int quilNetFltOsConnect(PNETFLTINSTANCE pThis) noexcept
{
    g_NetFltTest.cConnect++;
    int const rc = g_NetFltTest.rcConnect;
    if (RT_FAILURE(rc))
        return rc;
    quilNetFltWinQueueJobAndWait(netFltTestConnectJob, pThis);
    netFltTestReportToSwitch(pThis);
    return rc;
}

int quilNetFltOsDisconnect(PNETFLTINSTANCE) noexcept
{
    g_NetFltTest.cDisconnect++;
    return VINF_SUCCESS;
}

bool quilNetFltOsRediscovered(PNETFLTINSTANCE pThis) noexcept
{
    g_NetFltTest.cRediscovered++;
    if (g_NetFltTest.fRediscoveryFinds)
    {
        NetFltSpinGuard lock(pThis);
        __atomic_store_n(&pThis->fDisconnectedFromHost, false, __ATOMIC_RELEASE);
    }
    return !quilNetFltIsDisconnectedFromHost(pThis);
}

void quilNetFltOsSetActive(PNETFLTINSTANCE, bool fActive) noexcept
{
    g_NetFltTest.cSetActive++;
    g_NetFltTest.fLastSetActive = fActive;
}

int quilNetFltOsTransmit(PNETFLTINSTANCE, void *, NETSGBUF *, uint32_t) noexcept
{
    g_NetFltTest.cTransmit++;
    netFltTestGate(NETFLTTESTGATE_TRANSMIT);
    return g_NetFltTest.rcTransmit;
}

void quilNetFltOsNotifyMac(PNETFLTINSTANCE, void *, const NETTRUNKMAC *) noexcept
{
    g_NetFltTest.cNotifyMac++;
}

int quilNetFltOsConnectInterface(PNETFLTINSTANCE, void *) noexcept
{
    g_NetFltTest.cConnectInterface++;
    return VINF_SUCCESS;
}

void quilNetFltOsDisconnectInterface(PNETFLTINSTANCE, void *) noexcept
{
    g_NetFltTest.cDisconnectInterface++;
}

extern "C" __attribute__((visibility("default"))) const NETFLTTESTROUTINES *NetFltTestRoutines()
{
    static bool s_fInit = [] {
        KeInitializeEvent(&g_NetFltTest.GateArrived, NotificationEvent, FALSE);
        KeInitializeEvent(&g_NetFltTest.GateOpen, NotificationEvent, FALSE);
        return true;
    }();
    (void)s_fInit;
    return &g_NetFltTestRoutines;
}
