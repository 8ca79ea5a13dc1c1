// The redirector's device extension, behind the library's device object: the drive-letter
// connections under their fast mutex and the one connection to the host service.
#pragma once

#include <qugl/QuglSf.h>

#include <nt/ex.h>
#include <nt/types.h>

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;

inline constexpr unsigned kcSfDriveLetters = 26;

using PFN_SF_DEVICE_CONTROL = NTSTATUS (*)(_DEVICE_OBJECT *pDevObj, _IRP *pIrp);

struct SfDeviceExtension
{
    _DEVICE_OBJECT *pDeviceObject;
    /** Guarded by mtxConnections: a letter is connected, and the remote name recorded for it. */
    uint8_t afConnected[kcSfDriveLetters];
    UNICODE_STRING *apRemoteNames[kcSfDriveLetters];
    FAST_MUTEX mtxConnections;
    SfClient client;
    _DRIVER_OBJECT *pDriverObject;
    PFN_SF_DEVICE_CONTROL pfnSavedDeviceControl;
};
