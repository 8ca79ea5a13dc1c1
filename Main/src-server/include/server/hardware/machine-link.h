// What the hardware objects of a machine ask of their machine while it is built, loaded,
// committed or rolled back. The machine class installs its functions once (setMachineLink);
// until it does, the answers are those of a machine that is not running and keeps no
// modification word.
#pragma once

#include <QuilAPI.h>

#include <cstdint>

class Machine;

namespace hardware {

/** The bits of the machine's modification word that its hardware objects set. */
enum MachineModified : uint32_t
{
    Modified_MachineData = 0x0001,
    Modified_Storage = 0x0002,
    Modified_NetworkAdapters = 0x0008,
    Modified_SerialPorts = 0x0010,
    Modified_ParallelPorts = 0x0020,
    Modified_QRDEServer = 0x0040,
    Modified_AudioAdapter = 0x0080,
    Modified_USB = 0x0100,
    Modified_BIOS = 0x0200,
    Modified_SharedFolders = 0x0400,
    Modified_Snapshots = 0x0800,
    Modified_BandwidthControl = 0x1000,
};

struct MachineLink
{
    /** Machine::setModified under the machine's write lock. */
    void (*pfnSetModified)(Machine *pMachine, uint32_t fModified) = nullptr;
    /** The machine's state, read with an any-state dependency; fails while a state change waits. */
    HRESULT (*pfnQueryState)(Machine *pMachine, MachineState *penmState) = nullptr;
    /** IMachine::Parent, then SystemProperties, then DefaultAudioDriver. */
    HRESULT (*pfnDefaultAudioDriver)(Machine *pMachine, AudioDriverType *penmDriver) = nullptr;
    /** The machine's chipset asked of the system properties' GetMaxInstancesOfStorageBus. */
    HRESULT (*pfnMaxInstancesOfStorageBus)(Machine *pMachine, StorageBus enmBus, ULONG *pcInstances) = nullptr;
    /** The system properties' GetMaxDevicesPerPortForStorageBus. */
    HRESULT (*pfnMaxDevicesPerPort)(Machine *pMachine, StorageBus enmBus, ULONG *pcDevices) = nullptr;
};

/** Installs the machine's functions; the previous set is replaced as a whole (the same set: nothing). */
void setMachineLink(const MachineLink &rLink);

void machineSetModified(Machine *pMachine, uint32_t fModified);
/** PoweredOff when no machine function is installed. */
HRESULT machineQueryState(Machine *pMachine, MachineState *penmState);
/** Running (5) through TeleportingIn (15). */
bool isOnlineState(MachineState enmState) noexcept;
/**
 * Whether a snapshot's values must not replace the current ones: the machine is online, or
 * its state cannot be read because a state change waits.
 */
bool machineRefusesCopy(Machine *pMachine);
/** DirectSound when no machine function is installed, the system properties' answer here. */
HRESULT machineDefaultAudioDriver(Machine *pMachine, AudioDriverType *penmDriver);
/** E_FAIL when no machine function is installed. */
HRESULT machineMaxInstancesOfStorageBus(Machine *pMachine, StorageBus enmBus, ULONG *pcInstances);
HRESULT machineMaxDevicesPerPort(Machine *pMachine, StorageBus enmBus, ULONG *pcDevices);

} // namespace hardware
