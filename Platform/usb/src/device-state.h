// A simulated USB device's state, shared by the hub driver's dispatch routines and the test
// controls of usbsim::Device.
#pragma once

#include <usb/sim.h>

#include <deque>
#include <list>
#include <mutex>

namespace usbsim {

struct Device::State
{
    DescriptorSet Descriptors;
    PDEVICE_OBJECT pPdo = nullptr;

    mutable std::mutex Lock;
    std::deque<Reply> Script;
    std::vector<RecordedUrb> Urbs;
    std::list<PIRP> Pending;
    ULONG uFrame = 0;
    bool fHighSpeed = false;
    LONG cInterfaceRefs = 0;
    UCHAR bConfiguration = 0;

    /** The treatment of the next scripted request. */
    Reply NextReply();
    /** The descriptor a get-descriptor request asks for; false when the device has none. */
    bool FindDescriptor(UCHAR bType, UCHAR iIndex, USHORT idLang, std::vector<uint8_t> &bytes) const;
};

namespace detail {

/** Creates the device object on the hub driver (creating the driver first); null on failure. */
PDEVICE_OBJECT HubCreatePdo(Device::State *pState);
/** Deletes the device object; the last one takes the hub driver with it. */
void HubDeletePdo(PDEVICE_OBJECT pPdo);

NTSTATUS DeviceInternalControl(Device::State &state, PIRP pIrp);
NTSTATUS DevicePnp(Device::State &state, PIRP pIrp);
/** Completes every pending request with a status, as a device going away does. */
void DeviceFlushPending(Device::State &state, NTSTATUS rc);

} // namespace detail
} // namespace usbsim
