// The wrapper: what ties a driver object to the network driver interface, the driver's unload
// handler, and the control devices a miniport driver may register through it.
#pragma once

#include <ndis/types.h>

extern "C" {
/** Takes over the driver object's dispatch table and unload routine. SystemSpecific1 is the
 *  driver object, SystemSpecific2 its registry path. A failure leaves *NdisWrapperHandle null. */
void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                            PVOID SystemSpecific3) noexcept;
void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific) noexcept;
/** The routine run when the driver is unloaded. */
void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler) noexcept;
/** A named device of the driver (with a symbolic link) whose requests go to the given table,
 *  indexed by major function; absent entries complete with STATUS_INVALID_DEVICE_REQUEST. */
NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE NdisWrapperHandle, PNDIS_STRING DeviceName, PNDIS_STRING SymbolicName,
                                PDRIVER_DISPATCH MajorFunctions[], PDEVICE_OBJECT *pDeviceObject,
                                NDIS_HANDLE *NdisDeviceHandle) noexcept;
NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE NdisDeviceHandle) noexcept;
}
