// The machine functions the hardware objects call, installed by the machine class.
#include <server/hardware/machine-link.h>

#include <glue/result-codes.h>

#include <atomic>
#include <list>
#include <mutex>

namespace hardware {

namespace {

std::atomic<const MachineLink *> g_pLink{nullptr};
std::mutex g_installMutex;
/** Every table installed, kept so that a hardware object never reads a freed one. */
std::list<MachineLink> g_installed;

const MachineLink &link() noexcept
{
    static const MachineLink s_None;
    const MachineLink *pLink = g_pLink.load(std::memory_order_acquire);
    return pLink ? *pLink : s_None;
}

} // namespace

void setMachineLink(const MachineLink &rLink)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    const MachineLink *pCurrent = g_pLink.load(std::memory_order_acquire);
    if (pCurrent && pCurrent->pfnSetModified == rLink.pfnSetModified && pCurrent->pfnQueryState == rLink.pfnQueryState
        && pCurrent->pfnDefaultAudioDriver == rLink.pfnDefaultAudioDriver
        && pCurrent->pfnMaxInstancesOfStorageBus == rLink.pfnMaxInstancesOfStorageBus
        && pCurrent->pfnMaxDevicesPerPort == rLink.pfnMaxDevicesPerPort)
        return; // installed already
    g_installed.push_back(rLink);
    g_pLink.store(&g_installed.back(), std::memory_order_release);
}

void machineSetModified(Machine *pMachine, uint32_t fModified)
{
    if (link().pfnSetModified)
        link().pfnSetModified(pMachine, fModified);
}

HRESULT machineQueryState(Machine *pMachine, MachineState *penmState)
{
    if (link().pfnQueryState)
        return link().pfnQueryState(pMachine, penmState);
    *penmState = MachineState_PoweredOff;
    return S_OK;
}

bool isOnlineState(MachineState enmState) noexcept
{
    return enmState >= MachineState_Running && enmState <= MachineState_TeleportingIn;
}

bool machineRefusesCopy(Machine *pMachine)
{
    MachineState enmState;
    return FAILED(machineQueryState(pMachine, &enmState)) || isOnlineState(enmState);
}

HRESULT machineDefaultAudioDriver(Machine *pMachine, AudioDriverType *penmDriver)
{
    if (link().pfnDefaultAudioDriver)
        return link().pfnDefaultAudioDriver(pMachine, penmDriver);
    *penmDriver = AudioDriverType_DirectSound;
    return S_OK;
}

HRESULT machineMaxInstancesOfStorageBus(Machine *pMachine, StorageBus enmBus, ULONG *pcInstances)
{
    if (link().pfnMaxInstancesOfStorageBus)
        return link().pfnMaxInstancesOfStorageBus(pMachine, enmBus, pcInstances);
    return E_FAIL;
}

HRESULT machineMaxDevicesPerPort(Machine *pMachine, StorageBus enmBus, ULONG *pcDevices)
{
    if (link().pfnMaxDevicesPerPort)
        return link().pfnMaxDevicesPerPort(pMachine, enmBus, pcDevices);
    return E_FAIL;
}

BandwidthControl *machineBandwidthControl(Machine *pMachine)
{
    return link().pfnBandwidthControl ? link().pfnBandwidthControl(pMachine) : nullptr;
}

Host *machineHost(Machine *pMachine)
{
    return link().pfnHost ? link().pfnHost(pMachine) : nullptr;
}

bool machineIsRegistered(Machine *pMachine)
{
    return link().pfnIsRegistered && link().pfnIsRegistered(pMachine);
}

HRESULT machineSystemProperties(Machine *pMachine, ISystemProperties **ppProperties)
{
    return link().pfnSystemProperties ? link().pfnSystemProperties(pMachine, ppProperties) : E_FAIL;
}

HRESULT machineCheckQrdeExtPack(Machine *pMachine, const com::Utf8Str &strName)
{
    return link().pfnCheckQrdeExtPack ? link().pfnCheckQrdeExtPack(pMachine, strName) : QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT machineQrdeLibraryPathForExtPack(Machine *pMachine, const com::Utf8Str &strName, com::Utf8Str *pstrPath)
{
    return link().pfnQrdeLibraryPathForExtPack ? link().pfnQrdeLibraryPathForExtPack(pMachine, strName, pstrPath)
                                               : E_FAIL;
}

UnguardedWrite machineUnguardedWrite(Machine *pMachine, MachineState *penmState)
{
    *penmState = MachineState_PoweredOff;
    return link().pfnUnguardedWrite ? link().pfnUnguardedWrite(pMachine, penmState) : UnguardedWrite::Backup;
}

AutoStateDependency::AutoStateDependency(Machine *pMachine, StateDependency enmKind)
    : mpMachine(pMachine)
    , mHrc(S_OK)
{
    if (link().pfnAddStateDependency)
    {
        mHrc = link().pfnAddStateDependency(pMachine, enmKind);
        mfHeld = SUCCEEDED(mHrc);
    }
}

AutoStateDependency::~AutoStateDependency()
{
    release();
}

void AutoStateDependency::release()
{
    if (mfHeld && link().pfnReleaseStateDependency)
        link().pfnReleaseStateDependency(mpMachine);
    mfHeld = false;
}

namespace {

/** Calls the hook when installed; S_OK otherwise. */
template <class Fn, class... Args>
HRESULT callHook(Fn pfn, Args... args)
{
    return pfn ? pfn(args...) : S_OK;
}

} // namespace

HRESULT onStorageControllerChange(Machine *pMachine)
{
    return callHook(link().pfnOnStorageControllerChange, pMachine);
}

HRESULT onBandwidthGroupChange(Machine *pMachine, IBandwidthGroup *pGroup)
{
    return callHook(link().pfnOnBandwidthGroupChange, pMachine, pGroup);
}

HRESULT onNetworkAdapterChange(Machine *pMachine, INetworkAdapter *pAdapter, BOOL fChangeAdapter)
{
    return callHook(link().pfnOnNetworkAdapterChange, pMachine, pAdapter, fChangeAdapter);
}

HRESULT onSerialPortChange(Machine *pMachine, ISerialPort *pPort)
{
    return callHook(link().pfnOnSerialPortChange, pMachine, pPort);
}

HRESULT onParallelPortChange(Machine *pMachine, IParallelPort *pPort)
{
    return callHook(link().pfnOnParallelPortChange, pMachine, pPort);
}

HRESULT onQRDEServerChange(Machine *pMachine, BOOL fRestart)
{
    return callHook(link().pfnOnQRDEServerChange, pMachine, fRestart);
}

HRESULT onUSBControllerChange(Machine *pMachine)
{
    return callHook(link().pfnOnUSBControllerChange, pMachine);
}

HRESULT onNATRedirectRuleChange(Machine *pMachine, ULONG ulSlot, BOOL fRemove, const char *pszName,
                                NATProtocol enmProto, const char *pszHostIP, LONG lHostPort, const char *pszGuestIP,
                                LONG lGuestPort)
{
    return callHook(link().pfnOnNATRedirectRuleChange, pMachine, ulSlot, fRemove, pszName, enmProto, pszHostIP,
                    lHostPort, pszGuestIP, lGuestPort);
}

} // namespace hardware
