// The machine functions the hardware objects call, installed by the machine class.
#include <server/hardware/machine-link.h>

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

} // namespace hardware
