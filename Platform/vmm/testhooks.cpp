// The monitor's test hooks. Process-wide: tests set them up and reset them.
#include "testhooks-internal.h"
#include "pdm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps process-wide settings that tests use to steer the monitor: in-process modules, one-shot
// failures, reported record versions and a device status. Tests write them through the VMMTest
// functions and the monitor reads them back through the vmmTest ones, with a single mutex guarding
// both sides. VMMTestReset restores the defaults, which it repeats from the initialisers here, so
// the two have to be changed together. The functions that take a VM handle work on that VM
// directly, after checking the handle and under the VM's own locks where they touch guarded data.
struct Hooks
{
    std::mutex lock;
    std::map<std::string, VMMTestModule> modules;
    std::map<std::string, int> failures;
    uint32_t uDrvInsVersion = PDM_DRVINS_VERSION;
    uint32_t uDrvHlpVersion = PDM_DRVHLPR3_VERSION;
    int rcPciRaw = VERR_NOT_SUPPORTED;
};

// The local static is built on first use, so hooks can be used during static initialisation of
// other code too.
Hooks &hooks()
{
    static Hooks s_hooks;
    return s_hooks;
}

} // namespace

void VMMTestRegisterModule(const char *pszName, PFNPDMQUILDRIVERSREGISTER pfnRegister)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    // Creates the entry or reuses an existing one, so drivers and devices registered under the
    // same name end up in one module and neither call erases the other's function.
    VMMTestModule &mod = hooks().modules[pszName];
    mod.fFound = true;
    mod.pfnDrivers = pfnRegister;
}

void VMMTestRegisterDeviceModule(const char *pszName, PFNPDMQUILDEVICESREGISTER pfnRegister)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    VMMTestModule &mod = hooks().modules[pszName];
    mod.fFound = true;
    mod.pfnDevices = pfnRegister;
}

void VMMTestReset()
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().modules.clear();
    hooks().failures.clear();
    hooks().uDrvInsVersion = PDM_DRVINS_VERSION;
    hooks().uDrvHlpVersion = PDM_DRVHLPR3_VERSION;
    hooks().rcPciRaw = VERR_NOT_SUPPORTED;
}

void VMMTestSetPciRawStatus(int rc)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().rcPciRaw = rc;
}

int vmmTestPciRawStatus()
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    return hooks().rcPciRaw;
}

void VMMTestFailCall(const char *pszFunction, int rc)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    // A second call for the same function replaces the status that has not been taken yet, so
    // failures do not queue up.
    hooks().failures[pszFunction] = rc;
}

void VMMTestSetRecordVersions(uint32_t uDrvInsVersion, uint32_t uDrvHlpVersion)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().uDrvInsVersion = uDrvInsVersion;
    hooks().uDrvHlpVersion = uDrvHlpVersion;
}

// Calls the front end's save method on the caller's thread and hands back its status. The hook
// mutex is not held, so that method may use the hooks itself.
int VMMTestRequestSave(PVM pVM)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    const MonitorUserMethods *pMethods = pVM->pUVM->pUserMethods;
    if (!pMethods || !pMethods->pfnSaveState)
        return VERR_NOT_SUPPORTED;
    return pMethods->pfnSaveState(pMethods, pVM->pUVM);
}

int vmmTestTakeFailure(const char *pszFunction)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    auto it = hooks().failures.find(pszFunction);
    if (it == hooks().failures.end())
        return VINF_SUCCESS;
    int rc = it->second;
    // Removing the entry makes the failure happen once: the first call gets the chosen status, and
    // the next gets VINF_SUCCESS.
    hooks().failures.erase(it);
    return rc;
}

VMMTestModule vmmTestFindModule(const char *pszName)
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    auto it = hooks().modules.find(pszName);
    // Returns a copy, so the caller can use the functions after the lock is released, even if the
    // hooks are reset meanwhile.
    return it == hooks().modules.end() ? VMMTestModule{} : it->second;
}

uint32_t vmmTestDrvInsVersion()
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    return hooks().uDrvInsVersion;
}

uint32_t vmmTestDrvHlpVersion()
{
    std::lock_guard<std::mutex> guard(hooks().lock);
    return hooks().uDrvHlpVersion;
}

int VMMTestSetGuestCR4(PVM pVM, VMCPUID idCpu, uint64_t uCr4)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    // Valid ids run from 0 to cCpus - 1; the check protects the array access below.
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->guestCr4[idCpu] = uCr4;
    return VINF_SUCCESS;
}

// Sets the state without checking the transition or announcing it here. The old state is returned
// so that a test can put it back.
VMSTATE VMMTestForceState(PVM pVM, VMSTATE enmState)
{
    if (!vmIsValid(pVM))
        return VMSTATE_TERMINATED;
    std::lock_guard<std::mutex> guard(pVM->stateLock);
    VMSTATE const enmOld = pVM->enmState;
    pVM->enmState = enmState;
    // The user-mode VM structure has its own record of the state, and both are set under one lock
    // to keep them equal.
    pVM->pUVM->enmLastState = enmState;
    return enmOld;
}

// UINT32_MAX covers an invalid VM, a VM without device manager data and an unknown group alike, so
// the caller can't tell these apart.
uint32_t VMMTestBwGroupMax(PVM pVM, const char *pszGroup)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return UINT32_MAX;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    auto it = pVM->pPdm->bwGroups.find(pszGroup);
    return it == pVM->pPdm->bwGroups.end() ? UINT32_MAX : it->second;
}

size_t VMMTestUsbProxyCount(PVM pVM)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    return pVM->pPdm->usbProxies.size();
}
