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

/** A pipe the device opened at a configuration or interface selection; its address is the
 *  handle drivers get. Pipes are never forgotten while the device lives, so that a handle of
 *  an earlier selection is recognised as closed. */
struct SimPipe
{
    UCHAR bEndpointAddress;
    UCHAR bInterfaceNumber;
    USBD_PIPE_TYPE enmType;
    bool fOpen;
};

struct Device::State
{
    DescriptorSet Descriptors;
    RootHub::State *pHub = nullptr;        // null: a device on no hub
    UCHAR bPort = 0;

    mutable std::mutex Lock;
    PDEVICE_OBJECT pPdo = nullptr;
    std::deque<Reply> Script;
    bool fRecord = true;
    std::vector<RecordedUrb> Urbs;
    std::list<PIRP> Pending;
    bool fGone = false;                    // removed: every request block fails at once
    ULONG uFrame = 0;
    bool fHighSpeed = false;
    LONG cInterfaceRefs = 0;
    UCHAR bConfiguration = 0;
    std::map<UCHAR, UCHAR> AltSettings;    // interface number -> alternate setting
    std::deque<SimPipe> Pipes;
    std::map<UCHAR, Endpoint> Endpoints;
    std::vector<PowerRequest> PowerRequests;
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
NTSTATUS DevicePower(Device::State &state, PIRP pIrp);
NTSTATUS RootHubPnp(RootHub::State &hub, PIRP pIrp);
/** Completes every pending request with a status, as a device going away does; a device that is
 *  gone (fGone) fails every later request block at once. */
void DeviceFlushPending(Device::State &state, NTSTATUS rc, bool fGone = true);
NTSTATUS DeviceComplete(PIRP pIrp, NTSTATUS rc);
/** Keeps a request until it is cancelled, answered or the device goes; STATUS_PENDING, or the
 *  failure of a request that came after the device went. */
NTSTATUS DeviceHold(Device::State &state, PIRP pIrp);

/** Selecting configurations and interface settings (opening their pipes), and transfers. */
NTSTATUS DeviceSelectConfiguration(Device::State &state, PIRP pIrp, _URB_SELECT_CONFIGURATION &req);
NTSTATUS DeviceSelectInterface(Device::State &state, PIRP pIrp, _URB_SELECT_INTERFACE &req);
/** A transfer as its endpoint is set; fHeldBefore: it waited already, so it is answered now. */
NTSTATUS DeviceTransfer(Device::State &state, PIRP pIrp, PURB pUrb, bool fHeldBefore);
bool IsTransfer(USHORT uFunction);
/** The data a transfer carries out to the device, as the record keeps it. */
std::vector<uint8_t> DeviceOutData(PURB pUrb);

/** An identifier or text the hub forms from the descriptors (ids in the multi-string form). */
std::u16string DeviceQueryId(const Device::State &state, BUS_QUERY_ID_TYPE enmType);
std::u16string DeviceQueryText(const Device::State &state, DEVICE_TEXT_TYPE enmType);

/** Plugging into and unplugging from the device's port; a cycle is both, unless held. */
NTSTATUS PortPlug(Device::State &state);
NTSTATUS PortUnplug(Device::State &state, bool fSurprise);
void PortCycle(Device::State &state);

} // namespace detail
} // namespace usbsim
