// The state of simulated root hubs and USB devices, shared by the hub driver's dispatch routines
// and the test controls of usbsim::RootHub and usbsim::Device.
#pragma once

#include <usb/sim.h>

#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace usbsim {

struct RootHub::State
{
    PDEVICE_OBJECT pPdo = nullptr;
    unsigned uNumber = 0;                  // for the location texts of its devices

    mutable std::mutex Lock;
    /** The devices plugged into its ports. */
    std::map<UCHAR, PDEVICE_OBJECT> Ports;
};

struct Device::State
{
    DescriptorSet Descriptors;
    RootHub::State *pHub = nullptr;        // null: a device on no hub
    UCHAR bPort = 0;

    mutable std::mutex Lock;
    PDEVICE_OBJECT pPdo = nullptr;
    std::deque<Reply> Script;
    std::vector<RecordedUrb> Urbs;
    std::list<PIRP> Pending;
    ULONG uFrame = 0;
    bool fHighSpeed = false;
    LONG cInterfaceRefs = 0;
    UCHAR bConfiguration = 0;
    ntsim::PnpIdentity Identity;
    unsigned cEnumerations = 0;
    unsigned cCycles = 0;
    unsigned cResets = 0;
    bool fHoldCycles = false;
    bool fCycleHeld = false;               // a held cycle took the device away

    /** The treatment of the next scripted request. */
    Reply NextReply();
    /** The descriptor a get-descriptor request asks for; false when the device has none. */
    bool FindDescriptor(UCHAR bType, UCHAR iIndex, USHORT idLang, std::vector<uint8_t> &bytes) const;
};

namespace detail {

/** What a hub driver's device extension holds: which kind of device, and its state. */
struct HubExt
{
    RootHub::State *pHub;                  // set for a root hub
    Device::State *pDevice;                // set for a device
};

inline HubExt &HubExtOf(PDEVICE_OBJECT pDev)
{
    return *static_cast<HubExt *>(pDev->DeviceExtension);
}

/** Creates a device object on the hub driver (creating the driver first); null on failure. */
PDEVICE_OBJECT HubCreatePdo(HubExt ext);
/** Deletes the device object; the last one takes the hub driver with it. */
void HubDeletePdo(PDEVICE_OBJECT pPdo);

NTSTATUS DeviceInternalControl(Device::State &state, PIRP pIrp);
NTSTATUS DevicePnp(Device::State &state, PIRP pIrp);
NTSTATUS RootHubPnp(RootHub::State &hub, PIRP pIrp);
/** Completes every pending request with a status, as a device going away does. */
void DeviceFlushPending(Device::State &state, NTSTATUS rc);

/** An identifier or text the hub forms from the descriptors (ids in the multi-string form). */
std::u16string DeviceQueryId(const Device::State &state, BUS_QUERY_ID_TYPE enmType);
std::u16string DeviceQueryText(const Device::State &state, DEVICE_TEXT_TYPE enmType);

/** Plugging into and unplugging from the device's port; a cycle is both, unless held. */
NTSTATUS PortPlug(Device::State &state);
NTSTATUS PortUnplug(Device::State &state, bool fSurprise);
void PortCycle(Device::State &state);

} // namespace detail
} // namespace usbsim
