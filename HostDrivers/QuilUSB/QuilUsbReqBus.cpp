// The USB bus interface of a device's stack, asked whether the device runs at high speed.
#include <quilusb/QuilUsbReq.h>

#include <usb/bus-interface.h>

NTSTATUS QuilUsbReqIsHighSpeed(PDEVICE_OBJECT pDevObj, bool *pfHighSpeed) noexcept
{
    *pfHighSpeed = false;
    PIRP pIrp = IoAllocateIrp(pDevObj->StackSize, FALSE);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // What a query nobody answers leaves behind.
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    s->Parameters.QueryInterface.Size = sizeof(bus);
    s->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
    s->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS const rc = QuilUsbReqForwardSync(pDevObj, pIrp);
    IoFreeIrp(pIrp);
    if (NT_SUCCESS(rc))
    {
        *pfHighSpeed = bus.IsDeviceHighSpeed && bus.IsDeviceHighSpeed(bus.BusContext);
        if (bus.InterfaceDereference)
            bus.InterfaceDereference(bus.BusContext);
    }
    return rc;
}
