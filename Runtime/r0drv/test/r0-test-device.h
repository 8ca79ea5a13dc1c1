// The device that each kernel-runtime test image serves its requests on: one named device with
// a "\DosDevices" link, created and closed freely, answering device-control requests.
#pragma once

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <nt/io.h>
#include <nt/rtl.h>

#include <cstring>

inline NTSTATUS RtTestDevComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = uInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

inline NTSTATUS RtTestDevCreateClose(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_SUCCESS, 0);
}

/** Answers an internal request for the image's table of routines (uCode, its input buffer
 *  exactly cbTable bytes), so that tests call the image's own copies directly. */
inline NTSTATUS RtTestDevHandOutTable(PIRP pIrp, ULONG uCode, const void *pvTable, ULONG cbTable)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (   s->Parameters.DeviceIoControl.IoControlCode != uCode
        || s->Parameters.DeviceIoControl.InputBufferLength != cbTable)
        return RtTestDevComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
    memcpy(s->Parameters.DeviceIoControl.Type3InputBuffer, pvTable, cbTable);
    return RtTestDevComplete(pIrp, STATUS_SUCCESS, 0);
}

/** Creates the device and its link and sets the driver's routines; nothing is left on failure. */
inline NTSTATUS RtTestDevCreateDevice(PDRIVER_OBJECT pDriver, const char16_t *pwszDevice, const char16_t *pwszLink,
                                      PDRIVER_DISPATCH pfnControl, PDRIVER_UNLOAD pfnUnload, PDEVICE_OBJECT *ppDevice)
{
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, pwszDevice);
    RtlInitUnicodeString(&link, pwszLink);
    NTSTATUS rc = IoCreateDevice(pDriver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, ppDevice);
    if (NT_SUCCESS(rc))
    {
        rc = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(rc))
            IoDeleteDevice(*ppDevice);
    }
    if (!NT_SUCCESS(rc))
        return rc;
    pDriver->MajorFunction[IRP_MJ_CREATE] = RtTestDevCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = RtTestDevCreateClose;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = pfnControl;
    pDriver->DriverUnload = pfnUnload;
    (*ppDevice)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/** Initialises the image's runtime and creates the device; undoes both on failure. */
inline NTSTATUS RtTestDevCreate(PDRIVER_OBJECT pDriver, const char16_t *pwszDevice, const char16_t *pwszLink,
                                PDRIVER_DISPATCH pfnControl, PDRIVER_UNLOAD pfnUnload, PDEVICE_OBJECT *ppDevice)
{
    if (RT_FAILURE(RTR0Init(0)))
        return STATUS_UNSUCCESSFUL;
    NTSTATUS const rc = RtTestDevCreateDevice(pDriver, pwszDevice, pwszLink, pfnControl, pfnUnload, ppDevice);
    if (!NT_SUCCESS(rc))
        RTR0Term();
    return rc;
}

/** Deletes the link and the device. */
inline void RtTestDevDeleteDevice(const char16_t *pwszLink, PDEVICE_OBJECT pDevice)
{
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, pwszLink);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(pDevice);
}

/** Deletes the link and the device, then ends the image's runtime. */
inline void RtTestDevDelete(const char16_t *pwszLink, PDEVICE_OBJECT pDevice)
{
    RtTestDevDeleteDevice(pwszLink, pDevice);
    RTR0Term();
}
