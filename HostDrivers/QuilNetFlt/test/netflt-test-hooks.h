// What the test driver images hand the tests: the trunk core and driver-entry routines to call
// in the image's own copy, and controls of the test platform part that stands in for a host
// interface (attach and detach as a bind and an unbind do, hook counters and gates).
#pragma once

#include "../QuilNetFltInternal.h"

#include <cstdint>

/** How often each platform hook ran. */
struct NETFLTTESTCOUNTS
{
    uint32_t cPreInit;
    uint32_t cInit;
    uint32_t cDelete;
    uint32_t cConnect;
    uint32_t cDisconnect;
    uint32_t cRediscovered;
    uint32_t cSetActive;
    uint32_t cTransmit;
    uint32_t cNotifyMac;
    uint32_t cConnectInterface;
    uint32_t cDisconnectInterface;
    bool fLastSetActive;
    bool fConnectOnWorker;                 ///< the last connect's query ran on the worker thread
};

/** An instance's counts and states as the core keeps them. */
struct NETFLTTESTINFO
{
    uint32_t cRefs;
    uint32_t cBusy;
    uint32_t enmState;
    uint32_t enmTrunkState;
    bool fDisconnectedFromHost;
    bool fNoPromiscuous;
    PNETTRUNKSWPORT pSwitchPort;
    PNETFLTINSTANCE pInstance;
};

/** The gates a hook can stop at, one at a time. */
enum NETFLTTESTGATE : uint32_t
{
    NETFLTTESTGATE_NONE = 0,
    NETFLTTESTGATE_INIT,
    NETFLTTESTGATE_TRANSMIT,
};

struct NETFLTTESTROUTINES
{
    // The test platform part.
    /** Binds a host interface: find or create with an attach that answers rcInit; a disconnected
     *  instance is attached again. Returns the find-or-create status. */
    int (*pfnAttach)(const char *pszName, int rcInit);
    /** Unbinds it: disconnected from the host, and the bind's reference dropped. With fStampTime
     *  the time is noted as the last rediscovery, as an unbind does. */
    int (*pfnDetach)(const char *pszName, bool fStampTime);
    /** false when no instance of the name is listed. */
    bool (*pfnInfo)(const char *pszName, NETFLTTESTINFO *pInfo);
    /** A lookup's reference on a listed instance (null when none), and dropping it. */
    PNETFLTINSTANCE (*pfnHold)(const char *pszName);
    void (*pfnUnhold)(PNETFLTINSTANCE pInstance);
    void (*pfnCounts)(NETFLTTESTCOUNTS *pCounts);
    /** What the connect and transmit hooks answer, and whether pre-init fails. */
    void (*pfnSetAnswers)(int rcPreInit, int rcConnect, int rcTransmit);
    /** Whether a rediscovery finds the host interface back (as a bind meanwhile would). */
    void (*pfnSetRediscovery)(bool fFinds);
    /** The next time the hook runs it waits at the gate: pfnGateWait returns once it arrived,
     *  pfnGateOpen lets it go on. */
    void (*pfnGateArm)(NETFLTTESTGATE enmGate);
    bool (*pfnGateWait)(uint32_t cMillies);
    void (*pfnGateOpen)();
    /** A release logger writing to the first serial port. */
    void (*pfnUseReleaseLog)();

    // The image's copies of the core and the driver-entry part.
    PNETFLTGLOBALS pGlobals;
    int (*pfnFindOrCreateInstance)(PNETFLTGLOBALS pGlobals, const char *pszName, PNETFLTINSTANCE *ppInstance,
                                   void *pvContext);
    void (*pfnDropRef)(PNETFLTINSTANCE pThis, bool fBusy);
    int (*pfnTryCloseSupport)(PNETFLTGLOBALS pGlobals);
    bool (*pfnSupportReady)();
    int (*pfnStopSupport)();
    int (*pfnSupportJobStatus)();
    uint32_t (*pfnDelaysBegun)();
    uint32_t (*pfnLoopbackFlags)();
};

/** The image's export: "NetFltTestRoutines". */
using PFNNETFLTTESTROUTINES = const NETFLTTESTROUTINES *(*)();
