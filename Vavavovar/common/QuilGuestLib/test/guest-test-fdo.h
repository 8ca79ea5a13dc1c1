// The guest driver test images' plug-and-play side: a function driver for the integration
// device that forwards the start down its stack and then starts on the translated resources,
// stops before forwarding the removal, and writes its release messages to the first serial port.
#pragma once

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <nt/io.h>
#include <nt/pnp.h>

/** The function device's extension. */
struct GuestTestFdo
{
    PDEVICE_OBJECT pLower;
};

inline NTSTATUS GuestTestAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo)
{
    PDEVICE_OBJECT pFdo;
    NTSTATUS rc = IoCreateDevice(pDriver, sizeof(GuestTestFdo), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pFdo);
    if (!NT_SUCCESS(rc))
        return rc;
    static_cast<GuestTestFdo *>(pFdo->DeviceExtension)->pLower = IoAttachDeviceToDeviceStack(pFdo, pPdo);
    pFdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

inline NTSTATUS GuestTestOnStartCompleted(PDEVICE_OBJECT, PIRP, PVOID pvEvent)
{
    KeSetEvent(static_cast<PKEVENT>(pvEvent), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/** The image's plug-and-play dispatch: pfnStart takes the translated resources once the lower
 *  devices started, pfnStop runs before the removal goes down. */
inline NTSTATUS GuestTestPnp(PDEVICE_OBJECT pDev, PIRP pIrp, NTSTATUS (*pfnStart)(const CM_RESOURCE_LIST *),
                             void (*pfnStop)())
{
    PDEVICE_OBJECT pLower = static_cast<GuestTestFdo *>(pDev->DeviceExtension)->pLower;
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->MinorFunction == IRP_MN_START_DEVICE)
    {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(pIrp);
        IoSetCompletionRoutine(pIrp, GuestTestOnStartCompleted, &event, TRUE, TRUE, TRUE);
        if (IoCallDriver(pLower, pIrp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        NTSTATUS rc = pIrp->IoStatus.Status;
        if (NT_SUCCESS(rc))
            rc = pfnStart(s->Parameters.StartDevice.AllocatedResourcesTranslated);
        pIrp->IoStatus.Status = rc;
        pIrp->IoStatus.Information = 0;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return rc;
    }
    if (s->MinorFunction == IRP_MN_REMOVE_DEVICE)
    {
        pfnStop();
        IoSkipCurrentIrpStackLocation(pIrp);
        NTSTATUS rc = IoCallDriver(pLower, pIrp);
        IoDetachDevice(pLower);
        IoDeleteDevice(pDev);
        return rc;
    }
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pLower, pIrp);
}

/** The image's release logger on the first serial port, made the default one. */
inline void GuestTestStartRelLogger(PRTLOGGER *ppLogger)
{
    if (RT_SUCCESS(RTLogCreate(ppLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, RTLOGDEST_COM,
                               nullptr)))
        RTLogRelSetDefaultInstance(*ppLogger);
}

inline void GuestTestStopRelLogger(PRTLOGGER pLogger)
{
    RTLogRelSetDefaultInstance(nullptr);
    RTLogDestroy(pLogger);
}

