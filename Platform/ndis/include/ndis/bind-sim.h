// The binding machinery as tests drive it: binds and unbinds of a protocol to adapters, with the
// protocol configuration its bind handler reads, plug-and-play events, and the device instances
// a layered driver asked for (their virtual miniports carry a recording host protocol, see
// ndis/host-sim.h). Tests use this header; drivers never do.
#pragma once

#include <ndis/pnp.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ndissim {

class Adapter;

/** The string parameters of a binding's protocol section ("UpperBindings", ...). */
using ProtocolConfig = std::map<std::u16string, std::u16string>;

/** The registered protocol of that name, or null. */
NDIS_HANDLE FindProtocol(const std::u16string &name);
/** Calls the protocol's BindAdapter for the adapter of that device name; returns the bind status. */
NDIS_STATUS BindAdapter(NDIS_HANDLE hProtocol, const std::u16string &adapterName, const ProtocolConfig &config);
/** What the protocol gave as its binding context when it opened the adapter; null when closed. */
NDIS_HANDLE BindingContext(Adapter *pAdapter, NDIS_HANDLE hProtocol);
/** Calls the protocol's UnbindAdapter; returns the unbind status. */
NDIS_STATUS UnbindAdapter(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext);
/** Calls the protocol's PnPEvent (hBindingContext may be null). */
NDIS_STATUS PnPEvent(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext, NET_PNP_EVENT_CODE enmEvent,
                     PVOID pvBuf = nullptr, ULONG cbBuf = 0);
/** A set-power event with the new state. */
NDIS_STATUS SetPower(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext, NDIS_DEVICE_POWER_STATE enmState);
/** How often the protocol asked for its bindings again. */
unsigned ReEnumerations(NDIS_HANDLE hProtocol);

/** The running device instances, by name. */
std::vector<std::u16string> DeviceInstances();
/** The miniport handle of a running device instance (a host protocol's handle), or null. */
NDIS_HANDLE DeviceMiniport(const std::u16string &name);
/** The user disables the virtual adapter: its miniport is halted and the instance removed. */
bool HaltDevice(const std::u16string &name);
/** Runs inside a device-instance request, on the requesting thread, while the request is still
 *  queued (a cancel then withdraws it) and before Initialize; empty to stop. */
void SetBeforeDeviceInit(std::function<void(const std::u16string &name)> fn);

/** Initialises an adapter of the plain miniport the driver of that name registered: the adapter's
 *  physical device is pPdo, its configuration the parameters kept under adapterId. Returns what
 *  Initialize answered; *phHost is the host protocol's handle above it (null on failure). */
NDIS_STATUS InitializeMiniport(const std::u16string &driverName, const std::u16string &adapterId,
                               PDEVICE_OBJECT pPdo, NDIS_HANDLE *phHost);
/** Halts it (the host removes or disables the adapter); the handle is gone afterwards. */
void HaltMiniport(NDIS_HANDLE hHost);
/** An adapter's configuration parameters, kept across halts; tests may set and read them. */
ProtocolConfig &AdapterParams(const std::u16string &adapterId);

} // namespace ndissim
