// What the hardware objects of a machine ask of their machine while it is built, loaded,
// committed or rolled back. The machine class installs its functions once (setMachineLink);
// until it does, the answers are those of a machine that is not running and keeps no
// modification word.
#pragma once

#include <QuilAPI.h>

#include <glue/utf8str.h>

#include <cstdint>

class BandwidthControl;
class Host;
class Machine;

namespace hardware {

/** The kinds of state dependency a setter takes on its machine. */
enum class StateDependency
{
    /** Refused only while a state change waits. */
    AnyState,
    /** Changes allowed: a machine not registered yet, or a session machine in a changeable state. */
    Mutable,
    /** As Mutable, with Saved allowed too. */
    MutableOrSaved,
};

/** How a setter that takes no state dependency writes its value. */
enum class UnguardedWrite
{
    /** Backed up like every change (a session machine's object, or a machine not registered). */
    Backup,
    /** In place, without backup: a registered machine's own object while no session exists. */
    InPlace,
    /** Refused: a registered machine's own object while a session machine exists. */
    Refused,
};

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

    /**
     * Machine::addStateDependency of the kind; a refusal comes with the machine's error
     * information (0x80BB0002 "The machine is not mutable (state is %s)", or E_ACCESSDENIED while
     * a state change waits). Each success is paired with one pfnReleaseStateDependency.
     */
    HRESULT (*pfnAddStateDependency)(Machine *pMachine, StateDependency enmKind) = nullptr;
    void (*pfnReleaseStateDependency)(Machine *pMachine) = nullptr;
    /** How a setter without state dependency writes; *penmState gets the state for a refusal. */
    UnguardedWrite (*pfnUnguardedWrite)(Machine *pMachine, MachineState *penmState) = nullptr;
    /** The root object's system properties (IMachine::Parent, then SystemProperties). */
    HRESULT (*pfnSystemProperties)(Machine *pMachine, ISystemProperties **ppProperties) = nullptr;
    /**
     * The extension pack manager's check of a remote display pack, with its error information
     * (0x80BB0001 "No extension pack by the name '%s' was found", or the pack's reason).
     */
    HRESULT (*pfnCheckQrdeExtPack)(Machine *pMachine, const com::Utf8Str &strName) = nullptr;
    /** The manager's path of a pack's remote display library. */
    HRESULT (*pfnQrdeLibraryPathForExtPack)(Machine *pMachine, const com::Utf8Str &strName,
                                            com::Utf8Str *pstrPath) = nullptr;
    /** The machine's bandwidth control (it outlives the machine's other hardware objects). */
    BandwidthControl *(*pfnBandwidthControl)(Machine *pMachine) = nullptr;
    /** The host object of the machine's root object (its USB proxy service is the USB filters'). */
    Host *(*pfnHost)(Machine *pMachine) = nullptr;
    /** Whether the machine is registered; only a registered machine's filters reach the USB proxy. */
    bool (*pfnIsRegistered)(Machine *pMachine) = nullptr;

    // The change hooks: nothing on the machine object and a snapshot machine; the session
    // machine forwards them to its session's direct control and returns that result.
    HRESULT (*pfnOnStorageControllerChange)(Machine *pMachine) = nullptr;
    HRESULT (*pfnOnBandwidthGroupChange)(Machine *pMachine, IBandwidthGroup *pGroup) = nullptr;
    HRESULT (*pfnOnNetworkAdapterChange)(Machine *pMachine, INetworkAdapter *pAdapter, BOOL fChangeAdapter) = nullptr;
    HRESULT (*pfnOnSerialPortChange)(Machine *pMachine, ISerialPort *pPort) = nullptr;
    HRESULT (*pfnOnParallelPortChange)(Machine *pMachine, IParallelPort *pPort) = nullptr;
    HRESULT (*pfnOnQRDEServerChange)(Machine *pMachine, BOOL fRestart) = nullptr;
    HRESULT (*pfnOnUSBControllerChange)(Machine *pMachine) = nullptr;
    HRESULT (*pfnOnNATRedirectRuleChange)(Machine *pMachine, ULONG ulSlot, BOOL fRemove, const char *pszName,
                                          NATProtocol enmProto, const char *pszHostIP, LONG lHostPort,
                                          const char *pszGuestIP, LONG lGuestPort) = nullptr;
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
/** Null when no machine function is installed. */
BandwidthControl *machineBandwidthControl(Machine *pMachine);
/** Null when no machine function is installed. */
Host *machineHost(Machine *pMachine);
/** False when no machine function is installed. */
bool machineIsRegistered(Machine *pMachine);
/** E_FAIL when no machine function is installed. */
HRESULT machineSystemProperties(Machine *pMachine, ISystemProperties **ppProperties);
/** 0x80BB0001 without error information when no machine function is installed. */
HRESULT machineCheckQrdeExtPack(Machine *pMachine, const com::Utf8Str &strName);
/** E_FAIL when no machine function is installed. */
HRESULT machineQrdeLibraryPathForExtPack(Machine *pMachine, const com::Utf8Str &strName, com::Utf8Str *pstrPath);
/** Backup when no machine function is installed. */
UnguardedWrite machineUnguardedWrite(Machine *pMachine, MachineState *penmState);

/**
 * A state dependency on a machine for a scope: rc() is its result; a held dependency is
 * released on every way out. Granted when no machine function is installed.
 */
class AutoStateDependency
{
public:
    AutoStateDependency(Machine *pMachine, StateDependency enmKind);
    ~AutoStateDependency();
    AutoStateDependency(const AutoStateDependency &) = delete;
    AutoStateDependency &operator=(const AutoStateDependency &) = delete;

    HRESULT rc() const noexcept { return mHrc; }
    /** Gives the dependency back before the scope ends (a hook that must run without it). */
    void release();

private:
    Machine *mpMachine;
    HRESULT mHrc;
    bool mfHeld = false;
};

// The change hooks; S_OK when no machine function is installed.
HRESULT onStorageControllerChange(Machine *pMachine);
HRESULT onBandwidthGroupChange(Machine *pMachine, IBandwidthGroup *pGroup);
HRESULT onNetworkAdapterChange(Machine *pMachine, INetworkAdapter *pAdapter, BOOL fChangeAdapter);
HRESULT onSerialPortChange(Machine *pMachine, ISerialPort *pPort);
HRESULT onParallelPortChange(Machine *pMachine, IParallelPort *pPort);
HRESULT onQRDEServerChange(Machine *pMachine, BOOL fRestart);
HRESULT onUSBControllerChange(Machine *pMachine);
HRESULT onNATRedirectRuleChange(Machine *pMachine, ULONG ulSlot, BOOL fRemove, const char *pszName,
                                NATProtocol enmProto, const char *pszHostIP, LONG lHostPort, const char *pszGuestIP,
                                LONG lGuestPort);

} // namespace hardware
