// The platform part that both network driver images share: the worker thread and its jobs, the
// support-connection job, the control device, and the driver entry and unload. What differs
// between the images is their identity record.
#pragma once

#include "../../QuilNetFltInternal.h"

#include <ndis/miniport.h>
#include <ndis/protocol.h>

#include <nt/ke.h>

/** What tells one network driver image from the other. */
struct NETFLTWINIDENTITY
{
    const char *pszFactoryName;            ///< the component factory's name
    const char16_t *pwszDeviceName;        ///< the control device
    const char16_t *pwszLinkName;          ///< its symbolic link
    ULONG uPoolTag;                        ///< every block the driver allocates itself
    /** true: a layered miniport over a protocol, associated; false: a plain miniport. */
    bool fLayered;
    void (*pfnMiniportChars)(PNDIS_MINIPORT_CHARACTERISTICS pChars);
    /** Layered drivers only. */
    void (*pfnProtocolChars)(PNDIS_PROTOCOL_CHARACTERISTICS pChars);
};
/** Each image defines its identity. */
extern const NETFLTWINIDENTITY g_QuilNetFltWinIdentity;

/** The driver's trunk core. */
extern NETFLTGLOBALS g_QuilNetFltGlobals;

/** A work item for the worker thread. */
struct NETFLTJOB
{
    LIST_ENTRY Link;
    void (*pfnRoutine)(void *pvContext);
    void *pvContext;
    KEVENT DoneEvent;                      ///< notification type; signalled after the routine
    bool fUseDoneEvent;
};
using PNETFLTJOB = NETFLTJOB *;

// The worker and the support connection (QuilNetFltWinWorker.cpp).
/** Queues the job at the tail and wakes the worker. */
void quilNetFltWinQueueJob(PNETFLTJOB pJob) noexcept;
/** Runs the routine on the worker thread, after the jobs queued before it, and waits for it. */
void quilNetFltWinQueueJobAndWait(void (*pfnRoutine)(void *pvContext), void *pvContext) noexcept;
NTSTATUS quilNetFltWinStartWorker() noexcept;
void quilNetFltWinStopWorker() noexcept;
/** Queues the job that connects to the support driver, retrying every second until it can. */
void quilNetFltWinStartSupport() noexcept;
/** Stops that job and closes the connection; VERR_WRONG_ORDER while the switch holds anything. */
int quilNetFltWinStopSupport() noexcept;
/** Whether the connection is open and the factory registered. */
bool quilNetFltWinSupportReady() noexcept;
/** How the support-connection job ended (VINF_ALREADY_INITIALIZED, success, VERR_INTERRUPTED). */
int quilNetFltWinSupportJobStatus() noexcept;
/**
 * Waits cMillies on the kernel's clock, or until pWake (may be null) is signalled. Counts each
 * wait begun (quilNetFltWinDelaysBegun), so that a caller who moves the clock knows when the
 * next one is armed.
 */
void quilNetFltWinDelay(uint32_t cMillies, PKEVENT pWake) noexcept;
uint32_t quilNetFltWinDelaysBegun() noexcept;

// The control device (QuilNetFltWinCtlDev.cpp).
void quilNetFltWinCtlDevInit() noexcept;
/** The first user registers the device. */
void quilNetFltWinCtlDevAddUser() noexcept;
/** The last user deregisters it. */
void quilNetFltWinCtlDevRemoveUser() noexcept;

// The hooks both real images share (QuilNetFltWinHooks.cpp): disconnect, rediscovered,
// notify-MAC, connect-interface and disconnect-interface.
/** The connect hook's body: pfnCheck on the worker thread, then, when it succeeded, pfnReport. */
int quilNetFltWinConnectOnWorker(PNETFLTINSTANCE pThis, int (*pfnCheck)(PNETFLTINSTANCE),
                                 void (*pfnReport)(PNETFLTINSTANCE)) noexcept;

// Driver entry (QuilNetFltWinEntry.cpp).
/** The wrapper handle, for registering the control device. */
NDIS_HANDLE quilNetFltWinWrapper() noexcept;
/** The protocol and the layered miniport the driver registered (null when it did not). */
NDIS_HANDLE quilNetFltWinProtocolHandle() noexcept;
NDIS_HANDLE quilNetFltWinMiniportDriverHandle() noexcept;
/** The protocol's unload handler: deregisters the protocol. */
void quilNetFltWinPtUnload() noexcept;
/** The packet flags that keep the adapter from looping back what the driver sends. */
ULONG quilNetFltWinLoopbackFlags() noexcept;
