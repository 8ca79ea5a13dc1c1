// The configuration builder's frame: the callback the monitor runs inside VM creation, the
// shared preamble, the sections in their order, and the tail (extension packs, the extra-data
// overlay, the console's VM callbacks).
#include "config-builder.h"
#include "config-error.h"

#include <client/vmmdev.h>

#include <main/auto-caller.h>
#include <main/ext-pack-manager.h>

#include <glue/auto-lock.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

int Console::configConstructor(UVM *, VM *pVM, void *pvConsole)
{
    if (!pvConsole)
        return VERR_GENERAL_FAILURE;
    ComObjPtr<Console> pConsole(static_cast<Console *>(pvConsole));
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return VERR_ACCESS_DENIED;
    util::AutoWriteLock alock(pConsole);

    // The console holds the user-mode handle, with a reference of its own, while the VM exists.
    pConsole->mpUserVM = VMR3GetUVM(pVM);
    VMR3RetainUVM(pConsole->mpUserVM);
    int const vrc = pConsole->configConstructorInner(pVM, &alock);
    if (RT_FAILURE(vrc))
    {
        VMR3ReleaseUVM(pConsole->mpUserVM);
        pConsole->mpUserVM = nullptr;
    }
    return vrc;
}

int Console::configConstructorInner(VM *pVM, util::AutoWriteLock *pAlock)
{
    ConfigBuilder builder(this, pVM);
    int vrc = builder.readPreamble();
    if (RT_FAILURE(vrc))
        return vrc;
    CFGMNODE *pRoot = CFGMR3GetRoot(pVM);

    try
    {
        vrc = builder.configVmWide(pRoot);
        if (RT_FAILURE(vrc))
            return vrc;
        CFGMNODE *pDevices = nullptr;
        vrc = builder.configDevices(pRoot, &pDevices);
        if (RT_FAILURE(vrc))
            return vrc;
        vrc = builder.configStorage(pDevices);
        if (RT_FAILURE(vrc))
            return vrc;
        vrc = builder.configNetworkCards(pDevices);
        if (RT_FAILURE(vrc))
            return vrc;
        vrc = builder.configIntegrationAudioUsb(pRoot, pDevices);
        if (RT_FAILURE(vrc))
            return vrc;
        vrc = builder.configServicesAndAcpi(pDevices);
    }
    catch (const ConfigError &rError)
    {
        // Nothing after a rejected insert runs: no hooks, no overlay, no callbacks.
        return rError.status();
    }

    UVM *pUVM = VMR3GetUVM(pVM);
    if (RT_SUCCESS(vrc))
    {
        pAlock->release();
        vrc = mExtPackManager->callAllVmConfigureVmmHooks(this, pUVM);
        pAlock->acquire();
    }
    if (RT_SUCCESS(vrc))
        vrc = configCfgmOverlay(pVM, builder.preamble().pRoot, builder.preamble().pMachine);

    // The callbacks are registered whatever the hooks said, so that the VM's end is heard.
    pAlock->release();
    int vrc2 = VMR3AtStateRegister(pVM, vmStateChangeCallback, this);
    if (RT_SUCCESS(vrc))
        vrc = vrc2;
    vrc2 = VMR3AtRuntimeErrorRegister(pVM, vmRuntimeErrorCallback, this);
    if (RT_SUCCESS(vrc))
        vrc = vrc2;
    pAlock->acquire();
    return vrc;
}
