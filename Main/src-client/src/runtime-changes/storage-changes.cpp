// Storage changes of a running VM: a medium mounted or ejected in a removable drive and a
// device hot-plugged or removed. The session callbacks run on the caller's thread; the unit
// is rebuilt on an emulation thread by the configuration builder, with the VM suspended
// around the change when it runs (invisibly to the console's machine state).
#include "runtime-change.h"

#include "../console-log.h"

#include <client/console-events.h>

#include <glue/bstr.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/vm.h>

namespace {

/** The storage steps one worker frame serves. */
enum StorageChangeStep : unsigned
{
    kStorageStepMedium = 0,
    kStorageStepAttach = 1,
    kStorageStepDetach = 2,
};

} // namespace

// ---- session callbacks ----

HRESULT Console::onMediumChange(IMediumAttachment *aMediumAttachment, BOOL aForce)
{
    return quilcRuntimeChange(
        this, true, [&](SafeVMPointer &rPtrVM) { return doMediumChange(aMediumAttachment, aForce != FALSE, rPtrVM.vm()); },
        [&] { emitMediumChanged(mEventSource, aMediumAttachment); });
}

HRESULT Console::onStorageDeviceChange(IMediumAttachment *aMediumAttachment, BOOL aRemove)
{
    return quilcRuntimeChange(
        this, true,
        [&](SafeVMPointer &rPtrVM) {
            return aRemove ? doStorageDeviceDetach(aMediumAttachment, rPtrVM.vm())
                           : doStorageDeviceAttach(aMediumAttachment, rPtrVM.vm());
        },
        [&] { emitStorageDeviceChanged(mEventSource, aMediumAttachment, aRemove); });
}

HRESULT Console::onStorageControllerChange()
{
    // Controllers are not changed at run time: only announced.
    return quilcRuntimeChange(
        this, true, [](SafeVMPointer &) { return S_OK; }, [&] { emitStorageControllerChanged(mEventSource); });
}

// ---- workers ----

HRESULT Console::doMediumChange(IMediumAttachment *aMediumAttachment, bool fForce, VM *pVM)
{
    return doStorageChange(kStorageStepMedium, aMediumAttachment, fForce, pVM);
}

HRESULT Console::doStorageDeviceAttach(IMediumAttachment *aMediumAttachment, VM *pVM)
{
    return doStorageChange(kStorageStepAttach, aMediumAttachment, false, pVM);
}

HRESULT Console::doStorageDeviceDetach(IMediumAttachment *aMediumAttachment, VM *pVM)
{
    return doStorageChange(kStorageStepDetach, aMediumAttachment, false, pVM);
}

HRESULT Console::doStorageChange(unsigned uStep, IMediumAttachment *aMediumAttachment, bool fForce, VM *pVM)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this); // a nested level: the session callback holds one

    com::SafeIfaceArray<IStorageController> aCtrls;
    HRESULT hrc = mSessionMachine->get_StorageControllers(aCtrls.outParam());
    if (FAILED(hrc))
        return hrc;
    ComPtr<IMedium> pMedium;
    hrc = aMediumAttachment->get_Medium(pMedium.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Bstr bstrLocation;
    if (pMedium && FAILED(hrc = pMedium->get_Location(bstrLocation.asOutParam())))
        return hrc;
    com::Bstr bstrCtrlName;
    hrc = aMediumAttachment->get_Controller(bstrCtrlName.asOutParam());
    if (FAILED(hrc))
        return hrc;

    ComPtr<IStorageController> pCtrl;
    for (size_t i = 0; i < aCtrls.size() && !pCtrl; i++)
    {
        com::Bstr bstrName;
        if (FAILED(hrc = aCtrls[i]->get_Name(bstrName.asOutParam())))
            return hrc;
        if (bstrName == bstrCtrlName)
            pCtrl = aCtrls[i];
    }
    if (!pCtrl)
        return setError(E_FAIL, "Could not find storage controller '%ls'", bstrCtrlName.raw());

    StorageControllerType enmCtrlType = StorageControllerType_Null;
    StorageBus enmBus = StorageBus_Null;
    ULONG uInstance = 0;
    BOOL fUseHostIOCache = FALSE;
    if (FAILED(hrc = pCtrl->get_ControllerType(&enmCtrlType)) || FAILED(hrc = pCtrl->get_Bus(&enmBus))
        || FAILED(hrc = pCtrl->get_Instance(&uInstance))
        || (uStep != kStorageStepDetach && FAILED(hrc = pCtrl->get_UseHostIOCache(&fUseHostIOCache))))
        return hrc;
    const char *pcszDevice = storageControllerDeviceName(enmCtrlType);

    // Queued while the lock is held; every level of it is given up before the wait, since the
    // step's configuration code and the state callback take it on the emulation thread.
    PVMREQ pReq = nullptr;
    int vrc = VERR_INVALID_PARAMETER;
    switch (uStep)
    {
        case kStorageStepMedium:
            vrc = VMR3ReqCall(pVM, VMCPUID_ANY, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(changeRemovableMedium),
                              8, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM),
                              reinterpret_cast<uintptr_t>(pcszDevice), uintptr_t(uInstance), uintptr_t(enmBus),
                              uintptr_t(fUseHostIOCache != FALSE), reinterpret_cast<uintptr_t>(aMediumAttachment),
                              uintptr_t(fForce));
            break;
        case kStorageStepAttach:
            vrc = VMR3ReqCall(pVM, VMCPUID_ANY, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(attachStorageDevice),
                              7, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM),
                              reinterpret_cast<uintptr_t>(pcszDevice), uintptr_t(uInstance), uintptr_t(enmBus),
                              uintptr_t(fUseHostIOCache != FALSE), reinterpret_cast<uintptr_t>(aMediumAttachment));
            break;
        case kStorageStepDetach:
            vrc = VMR3ReqCall(pVM, VMCPUID_ANY, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(detachStorageDevice),
                              6, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM),
                              reinterpret_cast<uintptr_t>(pcszDevice), uintptr_t(uInstance), uintptr_t(enmBus),
                              reinterpret_cast<uintptr_t>(aMediumAttachment));
            break;
    }
    alock.leave();
    vrc = quilcFinishRequest(vrc, pReq);
    if (RT_SUCCESS(vrc))
        return S_OK;
    if (pMedium)
        return setError(E_FAIL, "Could not mount the media/drive '%ls' (%Rrc)", bstrLocation.raw(), vrc);
    return setError(E_FAIL, "Could not unmount the currently mounted media/drive (%Rrc)", vrc);
}

// ---- emulation-thread steps ----

int Console::changeRemovableMedium(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                   uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t uMediumAtt, uintptr_t fForce)
{
    auto *pConsole = reinterpret_cast<Console *>(uConsole);
    if (!pConsole)
        return VERR_INVALID_PARAMETER;
    return pConsole->storageStepOnEmt(kStorageStepMedium, reinterpret_cast<VM *>(uVM),
                                      reinterpret_cast<const char *>(pcszDevice), unsigned(uInstance),
                                      static_cast<StorageBus>(enmBus), fUseHostIOCache != 0,
                                      reinterpret_cast<IMediumAttachment *>(uMediumAtt), fForce != 0);
}

int Console::attachStorageDevice(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                 uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t uMediumAtt)
{
    auto *pConsole = reinterpret_cast<Console *>(uConsole);
    if (!pConsole)
        return VERR_INVALID_PARAMETER;
    return pConsole->storageStepOnEmt(kStorageStepAttach, reinterpret_cast<VM *>(uVM),
                                      reinterpret_cast<const char *>(pcszDevice), unsigned(uInstance),
                                      static_cast<StorageBus>(enmBus), fUseHostIOCache != 0,
                                      reinterpret_cast<IMediumAttachment *>(uMediumAtt), false);
}

int Console::detachStorageDevice(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                 uintptr_t enmBus, uintptr_t uMediumAtt)
{
    auto *pConsole = reinterpret_cast<Console *>(uConsole);
    if (!pConsole)
        return VERR_INVALID_PARAMETER;
    return pConsole->storageStepOnEmt(kStorageStepDetach, reinterpret_cast<VM *>(uVM),
                                      reinterpret_cast<const char *>(pcszDevice), unsigned(uInstance),
                                      static_cast<StorageBus>(enmBus), false,
                                      reinterpret_cast<IMediumAttachment *>(uMediumAtt), false);
}

int Console::storageStepOnEmt(unsigned uStep, VM *pVM, const char *pcszDevice, unsigned uInstance, StorageBus enmBus,
                              bool fUseHostIOCache, IMediumAttachment *aMediumAtt, bool fForce)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return VERR_ACCESS_DENIED;

    VMSTATE const enmVMState = VMR3GetState(pVM);
    if (enmVMState == VMSTATE_RUNNING_LS)
        return setErrorStatic(QUIL_E_INVALID_VM_STATE, "Cannot change drive during live migration");
    if (enmVMState == VMSTATE_RUNNING_FT)
        return setErrorStatic(QUIL_E_INVALID_VM_STATE, "Cannot change drive during fault tolerant syncing");
    bool fResume = false;
    int vrc = suspendForChange(pVM, enmVMState, &fResume);
    if (vrc == VERR_VM_INVALID_VM_STATE)
        return VERR_ACCESS_DENIED;
    if (RT_FAILURE(vrc))
        return vrc;

    MachineState enmMachineState;
    {
        util::AutoReadLock alock(this);
        enmMachineState = mMachineState;
    }
    CFGMNODE *pCtlInst =
        pcszDevice ? CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%u/", pcszDevice, uInstance) : nullptr;
    if (!pCtlInst)
        vrc = VERR_INTERNAL_ERROR;
    else if (uStep != kStorageStepDetach)
    {
        vrc = configMediumAttachment(pCtlInst, pcszDevice, uInstance, enmBus, fUseHostIOCache, false /*fBuiltinIoCache*/,
                                     false /*fSetupMerge*/, 0, 0, aMediumAtt, enmMachineState, nullptr,
                                     true /*fAttachDetach*/, fForce, uStep == kStorageStepAttach /*fHotplug*/, pVM,
                                     nullptr);
        CFGMR3Dump(pCtlInst);
    }
    else
    {
        LONG lDev = 0, lPort = 0;
        DeviceType enmType = DeviceType_Null;
        unsigned uLun = 0;
        CFGMNODE *pLunL0 = nullptr;
        if (FAILED(aMediumAtt->get_Device(&lDev)) || FAILED(aMediumAtt->get_Port(&lPort))
            || FAILED(aMediumAtt->get_Type(&enmType)) || FAILED(convertBusPortDeviceToLun(enmBus, lPort, lDev, uLun)))
            vrc = VERR_GENERAL_FAILURE;
        else if (!(pLunL0 = CFGMR3GetChildF(pCtlInst, "LUN#%u", uLun)))
            vrc = VERR_INTERNAL_ERROR;
        else
        {
            // A LUN without a driver has nothing to detach: its node and entry still go.
            vrc = PDMR3DeviceDetach(VMR3GetUVM(pVM), pcszDevice, uInstance, uLun, 0);
            if (vrc == VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN)
                vrc = VINF_SUCCESS;
            if (RT_SUCCESS(vrc))
            {
                CFGMR3RemoveNode(pLunL0);
                util::AutoWriteLock alock(this);
                mAttachmentsByLun.erase(com::Utf8StrFmt("%s/%u/LUN#%u", pcszDevice, uInstance, uLun));
            }
            CFGMR3Dump(pCtlInst);
        }
    }

    // The change's failure comes first; the VM is resumed either way.
    if (fResume)
    {
        int const vrcResume = resumeAfterChange(pVM, enmVMState);
        if (RT_SUCCESS(vrc))
            vrc = vrcResume;
    }
    return vrc;
}

int Console::reconfigureMediumAttachment(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                         uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t fBuiltinIoCache,
                                         uintptr_t fSetupMerge, uintptr_t uMergeSource, uintptr_t uMergeTarget,
                                         uintptr_t uMediumAtt, uintptr_t enmMachineState, uintptr_t phrc)
{
    auto *pConsole = reinterpret_cast<Console *>(uConsole);
    auto *pVM = reinterpret_cast<VM *>(uVM);
    auto *pMediumAtt = reinterpret_cast<IMediumAttachment *>(uMediumAtt);
    auto *pHrc = reinterpret_cast<HRESULT *>(phrc);
    auto const *pszDevice = reinterpret_cast<const char *>(pcszDevice);
    if (!pConsole || !pMediumAtt || !pHrc)
        return VERR_INVALID_PARAMETER;
    *pHrc = S_OK;
    DeviceType enmType = DeviceType_Null;
    if (HRESULT const hrc = pMediumAtt->get_Type(&enmType); FAILED(hrc))
    {
        *pHrc = hrc;
        return VERR_GENERAL_FAILURE;
    }
    // Only hard disks take part in snapshots and merges.
    if (enmType != DeviceType_HardDisk)
        return VINF_SUCCESS;
    CFGMNODE *pCtlInst = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%u/", pszDevice, unsigned(uInstance));
    if (!pCtlInst)
        return VERR_INTERNAL_ERROR;
    int const vrc = pConsole->configMediumAttachment(
        pCtlInst, pszDevice, unsigned(uInstance), static_cast<StorageBus>(enmBus), fUseHostIOCache != 0,
        fBuiltinIoCache != 0, fSetupMerge != 0, unsigned(uMergeSource), unsigned(uMergeTarget), pMediumAtt,
        static_cast<MachineState>(enmMachineState), pHrc, true /*fAttachDetach*/, false /*fForceUnmount*/,
        false /*fHotplug*/, pVM, nullptr);
    CFGMR3Dump(pCtlInst);
    return vrc;
}

// ---- suspending around a change ----

int Console::suspendForChange(VM *pVM, VMSTATE enmVMState, bool *pfResume)
{
    *pfResume = false;
    switch (enmVMState)
    {
        case VMSTATE_CREATED:
        case VMSTATE_SUSPENDED:
        case VMSTATE_OFF:
            return VINF_SUCCESS;
        case VMSTATE_RUNNING:
        case VMSTATE_RESETTING:
        {
            // The console's machine state does not see the console's own suspend and resume.
            {
                util::AutoWriteLock alock(this);
                mfStateCallbackMuted = true;
            }
            int const vrc = VMR3Suspend(pVM);
            {
                util::AutoWriteLock alock(this);
                mfStateCallbackMuted = false;
            }
            *pfResume = RT_SUCCESS(vrc);
            return vrc;
        }
        default:
            return VERR_VM_INVALID_VM_STATE;
    }
}

int Console::resumeAfterChange(VM *pVM, VMSTATE enmOldState)
{
    {
        util::AutoWriteLock alock(this);
        mfStateCallbackMuted = true;
    }
    int const vrc = VMR3Resume(pVM);
    {
        util::AutoWriteLock alock(this);
        mfStateCallbackMuted = false;
    }
    // The VM stays suspended: the console follows it as if it had heard the suspend.
    if (RT_FAILURE(vrc))
        vmStateChangeCallback(pVM, VMSTATE_SUSPENDED, enmOldState, this);
    return vrc;
}
