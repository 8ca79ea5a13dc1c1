// Plug-and-play events a protocol receives on its bindings, device power states, intermediate
// device instances (the virtual miniports a layered driver asks for), and re-enumeration.
#pragma once

#include <ndis/types.h>

enum NET_PNP_EVENT_CODE
{
    NetEventSetPower = 0,
    NetEventQueryPower = 1,
    NetEventQueryRemoveDevice = 2,
    NetEventCancelRemoveDevice = 3,
    NetEventReconfigure = 4,
    NetEventBindList = 5,
    NetEventBindsComplete = 6,
    NetEventPnPCapabilities = 7,
};

/** Device power states; a set-power event's buffer holds one. */
enum NDIS_DEVICE_POWER_STATE
{
    NdisDeviceStateUnspecified = 0,
    NdisDeviceStateD0 = 1,
    NdisDeviceStateD1 = 2,
    NdisDeviceStateD2 = 3,
    NdisDeviceStateD3 = 4,
};

struct NET_PNP_EVENT
{
    NET_PNP_EVENT_CODE NetEvent;
    PVOID Buffer;
    ULONG BufferLength;
};

extern "C" {
/** Asks for the device instance of that name; its miniport's Initialize runs with
 *  DeviceContext available through NdisIMGetDeviceContext. */
NDIS_STATUS NdisIMInitializeDeviceInstanceEx(NDIS_HANDLE DriverHandle, PNDIS_STRING DriverInstance,
                                             NDIS_HANDLE DeviceContext) noexcept;
/** Withdraws a request whose Initialize has not begun; failure when it has. */
NDIS_STATUS NdisIMCancelInitializeDeviceInstance(NDIS_HANDLE DriverHandle, PNDIS_STRING DeviceInstance) noexcept;
/** Removes a running device instance; its miniport's Halt runs first. */
NDIS_STATUS NdisIMDeInitializeDeviceInstance(NDIS_HANDLE NdisMiniportHandle) noexcept;
/** Asks for the protocol's bindings to be offered again. */
void NdisReEnumerateProtocolBindings(NDIS_HANDLE NdisProtocolHandle) noexcept;
}
