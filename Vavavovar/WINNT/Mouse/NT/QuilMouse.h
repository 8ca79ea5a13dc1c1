// The mouse filter's shared state: the per-device extension and the driver-wide state, and the
// routines the dispatch files call in each other.
#pragma once

#include <QuilDev/Requests.h>

#include <nt/input.h>
#include <nt/io.h>
#include <nt/ke.h>

/** One filtered mouse device. */
struct QuilMouseDevExt
{
    LIST_ENTRY ListEntry;               ///< in the device list (connected only)
    PDEVICE_OBJECT pdoMain;             ///< the physical device
    PDEVICE_OBJECT pdoSelf;             ///< this filter's device
    PDEVICE_OBJECT pdoParent;           ///< the device below
    uint8_t fHostMouse;                 ///< this is the PS/2 mouse
    CONNECT_DATA OriginalConnectData;   ///< the class driver's, once it connected
    VMMDevReqMouseStatus *volatile pSCReq;   ///< the status query (PS/2 device only)
    IO_REMOVE_LOCK RemoveLock;
};

/** The driver-wide state. */
struct QuilMouseGlobals
{
    volatile LONG cDevices;
    bool fLibReady;
    bool fLibBlocked;                   ///< initialisation failed, or termination under way
    volatile bool fHostInformed;        ///< the host was told the guest takes absolute positions
    bool fHostMouseFound;
    KSPIN_LOCK SyncLock;                ///< the rewrite, the device list and the current device
    LIST_ENTRY DevExtList;
    QuilMouseDevExt *pCurrentDevExt;    ///< gets the injected packets; referenced while current
    PDEVICE_OBJECT pDOGuest;
    PFILE_OBJECT pFOGuest;
    volatile bool fConnected;           ///< the notify callback is registered with the guest driver
    MOUSE_INPUT_DATA LastReportedData;  ///< the synthetic packet
};

extern QuilMouseGlobals g_quilMouseCtx;

NTSTATUS quilMouseAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pdoMain) noexcept;
NTSTATUS quilMousePnP(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
NTSTATUS quilMouseInternalIOCtl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
void quilMouseNotifyCallback(void *pvUser) noexcept;
/** Frees the device's status query and withdraws the announcement for the PS/2 device. */
void quilMouseReleaseStatus(QuilMouseDevExt *pDevExt) noexcept;
