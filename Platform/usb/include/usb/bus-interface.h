// The USB bus interface that a device's stack answers a plug-and-play query-interface request
// with: version 1, 72 bytes. It comes referenced; the caller releases it.
#pragma once

#include <usb/urb.h>

inline constexpr USHORT USB_BUSIF_USBDI_VERSION_1 = 1;

/** The identifier of the interface in this stand-in; both sides compare it by value. */
inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {0x5155B0D1, 0x5553, 0x4249, {0x80, 0x31, 0x51, 0x75, 0x69, 0x6C, 0x44, 0x01}};

struct USB_BUS_INTERFACE_USBDI_V1
{
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    void (*GetUSBDIVersion)(PVOID BusContext, PVOID VersionInformation, PULONG HcdCapabilities);
    NTSTATUS (*QueryBusTime)(PVOID BusContext, PULONG CurrentFrame);
    NTSTATUS (*SubmitIsoOutUrb)(PVOID BusContext, PURB Urb);
    NTSTATUS (*QueryBusInformation)(PVOID BusContext, ULONG Level, PVOID BusInformationBuffer,
                                    PULONG BusInformationBufferLength, PULONG BusInformationActualLength);
    BOOLEAN (*IsDeviceHighSpeed)(PVOID BusContext);
};
static_assert(sizeof(void *) != 8 || sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72);

inline bool UsbGuidEqual(const GUID &a, const GUID &b) noexcept
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (unsigned i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
