// A device on a root hub's port: plugged in and enumerated through the plug-and-play manager,
// unplugged through the hub driver's dispatch entry, and cycled (gone, then back as a new
// device on the same port) when a driver asks the hub to.
#include "device-state.h"

namespace usbsim::detail {

NTSTATUS PortPlug(Device::State &state)
{
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        if (state.pPdo)
            return STATUS_DEVICE_BUSY;
    }
    PDEVICE_OBJECT pPdo = HubCreatePdo(HubExt{nullptr, &state});
    if (!pPdo)
        return STATUS_INSUFFICIENT_RESOURCES;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.pPdo = pPdo;
        state.fGone = false;
    }
    {
        std::lock_guard<std::mutex> lock(state.pHub->Lock);
        state.pHub->Ports[state.bPort] = pPdo;
    }
    ntsim::PnpIdentity identity;
    NTSTATUS const rc = ntsim::PnpEnumerate(pPdo, &identity);
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Identity = std::move(identity);
    state.cEnumerations++;
    return rc;
}

NTSTATUS PortUnplug(Device::State &state, bool fSurprise)
{
    PDEVICE_OBJECT pPdo;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        pPdo = state.pPdo;
    }
    if (!pPdo)
        return STATUS_NO_SUCH_DEVICE;
    {
        // Gone from the hub first: a bus-relations answer from now on no longer names it.
        std::lock_guard<std::mutex> lock(state.pHub->Lock);
        state.pHub->Ports.erase(state.bPort);
    }
    NTSTATUS const rc = ntsim::PnpSendRemoval(pPdo, fSurprise);
    DeviceFlushPending(state, STATUS_DEVICE_REMOVED);
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.pPdo = nullptr;
    }
    HubDeletePdo(pPdo);
    return rc;
}

void PortCycle(Device::State &state)
{
    PortUnplug(state, true);
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        if (state.fHoldCycles)
        {
            state.fCycleHeld = true;
            return;
        }
    }
    PortPlug(state);
}

} // namespace usbsim::detail
