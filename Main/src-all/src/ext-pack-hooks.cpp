// ExtPack: calls into the main module's hooks, and the module's objects for clients.
#include "ext-pack-data.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/com-ptr.h>

#include <rt/log.h>
#include <rt/uuid.h>

namespace {

/**
 * Runs fnCall, a call into the module, with the caller's lock given back and the pack held:
 * the hook may call the API, the manager included, and the manager may drop the pack meanwhile.
 */
template <class Fn>
void extPackCallHook(ExtPack *pPack, util::AutoLockBase *pLock, Fn &&fnCall)
{
    ComObjPtr<ExtPack> const pHold(pPack);
    if (pLock)
        pLock->release();
    fnCall();
    if (pLock)
        pLock->acquire();
}

/**
 * The hook table when a ready hook is due: once per loading of a usable pack, marked as told
 * even when the module has no such hook.
 */
const ExtPackRegistration *extPackTakeReadyHooks(ExtPack::Data *pData) noexcept
{
    if (!pData || !pData->usable || pData->readyHookCalled)
        return nullptr;
    pData->readyHookCalled = true;
    return pData->registration;
}

} // namespace

bool ExtPack::callInstalledHook(IQuillstone *aRoot, util::AutoLockBase *aLock, ExtPackErrorInfo *aErrInfo)
{
    aErrInfo->rc = 0;
    const ExtPackRegistration *pReg = m && m->mainModule ? m->registration : nullptr;
    if (!pReg || !pReg->pfnInstalled)
        return false;
    extPackCallHook(this, aLock, [&] { aErrInfo->rc = pReg->pfnInstalled(pReg, aRoot, aErrInfo); });
    return true;
}

HRESULT ExtPack::callUninstallHookAndUnload(IQuillstone *aRoot, bool aForced)
{
    if (!m || !m->mainModule)
        return S_OK;
    const ExtPackRegistration *pReg = m->registration;
    if (pReg && pReg->pfnUninstall && !aForced)
    {
        int const vrc = pReg->pfnUninstall(pReg, aRoot);
        if (RT_FAILURE(vrc))
        {
            RTLogRelPrintf("ExtPack pfnUninstall returned %Rrc for %s\n", vrc, m->desc.name.c_str());
            return setError(E_FAIL, "pfnUninstall returned %Rrc", vrc);
        }
    }
    unloadMainModule();
    return S_OK;
}

bool ExtPack::callServerReadyHook(IQuillstone *aRoot, util::AutoLockBase *aLock)
{
    const ExtPackRegistration *pReg = extPackTakeReadyHooks(m.get());
    if (!pReg || !pReg->pfnServerReady)
        return false;
    extPackCallHook(this, aLock, [&] { pReg->pfnServerReady(pReg, aRoot); });
    return true;
}

bool ExtPack::callConsoleReadyHook(IConsole *aConsole, util::AutoLockBase *aLock)
{
    const ExtPackRegistration *pReg = extPackTakeReadyHooks(m.get());
    if (!pReg || !pReg->pfnConsoleReady)
        return false;
    extPackCallHook(this, aLock, [&] { pReg->pfnConsoleReady(pReg, aConsole); });
    return true;
}

bool ExtPack::callVmCreatedHook(IQuillstone *aRoot, IMachine *aMachine, util::AutoLockBase *aLock)
{
    const ExtPackRegistration *pReg = isUsable() ? m->registration : nullptr;
    if (!pReg || !pReg->pfnVMCreated)
        return false;
    extPackCallHook(this, aLock, [&] { pReg->pfnVMCreated(pReg, aRoot, aMachine); });
    return true;
}

bool ExtPack::callVmConfigureVmmHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock, int *aStatus)
{
    return callVmStatusHook(&ExtPackRegistration::pfnVMConfigureVMM, "pfnVMConfigureVMM", aConsole, aVM, aLock,
                            aStatus);
}

bool ExtPack::callVmPowerOnHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock, int *aStatus)
{
    return callVmStatusHook(&ExtPackRegistration::pfnVMPowerOn, "pfnVMPowerOn", aConsole, aVM, aLock, aStatus);
}

bool ExtPack::callVmStatusHook(VmStatusHook ExtPackRegistration::*aHook, const char *aHookName, IConsole *aConsole,
                               UVM *aVM, util::AutoLockBase *aLock, int *aStatus)
{
    *aStatus = 0;
    const ExtPackRegistration *pReg = isUsable() ? m->registration : nullptr;
    if (!pReg || !(pReg->*aHook))
        return false;
    extPackCallHook(this, aLock, [&] { *aStatus = (pReg->*aHook)(pReg, aConsole, aVM); });
    if (RT_FAILURE(*aStatus))
        RTLogRelPrintf("ExtPack %s returned %Rrc for %s\n", aHookName, *aStatus, m->desc.name.c_str());
    return true;
}

bool ExtPack::callVmPowerOffHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock)
{
    const ExtPackRegistration *pReg = isUsable() ? m->registration : nullptr;
    if (!pReg || !pReg->pfnVMPowerOff)
        return false;
    extPackCallHook(this, aLock, [&] { pReg->pfnVMPowerOff(pReg, aConsole, aVM); });
    return true;
}

HRESULT ExtPack::QueryObject(BSTR a_bstrObjectId, IUnknown **a_ppUnknown)
{
    RTUUIDVALUE Uuid;
    if (!a_bstrObjectId || RT_FAILURE(RTUuidFromUtf16(&Uuid, a_bstrObjectId)) || RTUuidIsNull(&Uuid))
        return setError(E_INVALIDARG, "GUID argument %s is not valid (\"%ls\")", "a_bstrObjectId",
                        a_bstrObjectId ? a_bstrObjectId : u"");
    HRESULT const hrc = outPointerCheck(a_ppUnknown, "a_ppUnknown");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // The module's reference is the caller's: handed on as it came.
    const ExtPackRegistration *pReg = m->registration;
    if (pReg && pReg->pfnQueryObject)
        if (IUnknown *pUnknown = pReg->pfnQueryObject(pReg, &Uuid))
        {
            *a_ppUnknown = pUnknown;
            return S_OK;
        }
    return E_NOINTERFACE;
}
