// An online merge: while a snapshot of a powered-up machine is deleted, the session machine has
// the console merge two images of a disk the VM holds open. The console sets the disk's unit up
// for merging, lets the unit's "VD" driver merge the image files, has the session machine update
// its media registry, and sets the unit up for the merged chain. With the machine running the VM
// is suspended only around the two re-configurations and the registry update, with the state
// callback muted so that the console stays DeletingSnapshotOnline.
#include <client/console.h>
#include <client/vm-users.h>

#include "../console-log.h"
#include "snapshot-steps.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/pdm.h>
#include <vmm/pdmifs.h>
#include <vmm/vm.h>

#include <rt/err.h>

int Console::onlineMergeMediumProgress(void *pvUser, unsigned uPercent)
{
    if (auto *pProgress = static_cast<IProgress *>(pvUser))
        if (FAILED(pProgress->SetCurrentOperationProgress(uPercent)))
            return VERR_GENERAL_FAILURE;
    return VINF_SUCCESS;
}

int Console::onlineMergeSuspend(VM *pVM)
{
    {
        util::AutoWriteLock alock(this);
        mfStateCallbackMuted = true;
    }
    int const vrc = VMR3Suspend(pVM);
    util::AutoWriteLock alock(this);
    mfStateCallbackMuted = false;
    return vrc;
}

void Console::onlineMergeResume(VM *pVM, VMSTATE enmVMStateBefore, bool fLogFailure)
{
    {
        util::AutoWriteLock alock(this);
        mfStateCallbackMuted = true;
    }
    int const vrc2 = VMR3Resume(pVM);
    {
        util::AutoWriteLock alock(this);
        mfStateCallbackMuted = false;
    }
    if (RT_FAILURE(vrc2))
    {
        // The VM stays suspended: the console follows it as the state callback would have.
        if (fLogFailure)
            quilcLogRelAssertSuccess(vrc2, "RT_SUCCESS_NP(vrc2)", __FILE__, __LINE__, "Console::onlineMergeMedium");
        vmStateChangeCallback(pVM, VMSTATE_SUSPENDED, enmVMStateBefore, this);
    }
}

HRESULT Console::onlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                                   IMedium *aSource, IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                                   SAFEARRAY *aChildrenToReparent, IProgress *aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();

    SnapshotUnitPlace place;
    unsigned uLun = 0;
    MachineState enmMachineState = MachineState_Null;
    {
        util::AutoReadLock alock(this);
        enmMachineState = mMachineState;
        if (enmMachineState != MachineState_DeletingSnapshotOnline
            && enmMachineState != MachineState_DeletingSnapshotPaused)
            return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s", machineStateToString(enmMachineState));

        com::SafeIfaceArray<IStorageController> aControllers;
        LONG lDevice = 0;
        LONG lPort = 0;
        ComPtr<IMedium> pMedium;
        com::Bstr bstrLocation;
        com::Bstr bstrAttCtrlName;
        HRESULT hrc = mSessionMachine->get_IoCacheEnabled(&place.fBuiltinIoCache);
        if (SUCCEEDED(hrc))
            hrc = mSessionMachine->get_StorageControllers(aControllers.outParam());
        if (SUCCEEDED(hrc))
            hrc = aMediumAttachment->get_Device(&lDevice);
        if (SUCCEEDED(hrc))
            hrc = aMediumAttachment->get_Port(&lPort);
        if (SUCCEEDED(hrc))
            hrc = aMediumAttachment->get_Medium(pMedium.asOutParam());
        if (SUCCEEDED(hrc) && pMedium)
            hrc = pMedium->get_Location(bstrLocation.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = aMediumAttachment->get_Controller(bstrAttCtrlName.asOutParam());
        if (FAILED(hrc))
            return hrc;

        ComPtr<IStorageController> pController;
        for (size_t i = 0; i < aControllers.size() && !pController; i++)
        {
            com::Bstr bstrName;
            hrc = aControllers[i]->get_Name(bstrName.asOutParam());
            if (FAILED(hrc))
                return hrc;
            if (bstrName == bstrAttCtrlName)
                pController = aControllers[i];
        }
        if (!pController)
            return setError(E_FAIL, "Could not find storage controller '%ls'", bstrAttCtrlName.raw());

        StorageControllerType enmCtrlType = StorageControllerType_Null;
        hrc = pController->get_ControllerType(&enmCtrlType);
        if (SUCCEEDED(hrc))
            hrc = pController->get_Bus(&place.enmBus);
        if (SUCCEEDED(hrc))
            hrc = pController->get_Instance(&place.uInstance);
        if (SUCCEEDED(hrc))
            hrc = pController->get_UseHostIOCache(&place.fUseHostIOCache);
        if (FAILED(hrc))
            return hrc;
        place.pcszDevice = storageControllerDeviceName(enmCtrlType);
        if (FAILED(convertBusPortDeviceToLun(place.enmBus, lPort, lDevice, uLun)))
            return E_INVALIDARG;
    }

    // From here on without the console's lock: the monitor calls back into the console.
    VM *pVM = ptrVM.vm();
    bool const fSuspendAround = enmMachineState == MachineState_DeletingSnapshotOnline;
    VMSTATE enmVMState = VMR3GetState(pVM);
    if (fSuspendAround && RT_FAILURE(onlineMergeSuspend(pVM)))
        return E_FAIL;
    HRESULT hrcUnit = S_OK;
    int vrc = snapshotReconfigureUnit(this, pVM, place, true /*fSetupMerge*/, aSourceIdx, aTargetIdx,
                                      aMediumAttachment, enmMachineState, &hrcUnit);
    if (fSuspendAround)
        onlineMergeResume(pVM, enmVMState, true /*fLogFailure*/);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "%Rrc", vrc);
    if (FAILED(hrcUnit))
        return hrcUnit;

    PDMIBASE *pBase = nullptr;
    vrc = PDMR3QueryDriverOnLun(ptrVM.uvm(), place.pcszDevice, place.uInstance, uLun, "VD", &pBase);
    if (RT_FAILURE(vrc) || !pBase)
        return setError(E_FAIL, "could not query base interface of controller");
    auto *pIMedium = PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(pBase, PDMIMEDIA_IID);
    if (!pIMedium)
        return setError(E_FAIL, "could not query medium interface of controller");

    // The merge itself runs with the VM going on; the unit stays set up for merging when it fails.
    vrc = pIMedium->pfnMerge(pIMedium, onlineMergeMediumProgress, aProgress);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Failed to perform an online medium merge (%Rrc)", vrc);

    enmVMState = VMR3GetState(pVM);
    if (fSuspendAround && RT_FAILURE(onlineMergeSuspend(pVM)))
        return E_FAIL;

    // A registry that no longer matches the files must not be reported as success: the
    // registry update's failure (with its error information) is the result unless the
    // re-configuration that follows it anyway fails first.
    HRESULT const hrcFinish = mMachineControl->FinishOnlineMergeMedium(aMediumAttachment, aSource, aTarget,
                                                                       aMergeForward, aParentForTarget,
                                                                       aChildrenToReparent);
    com::ErrorInfoKeeper eik(SUCCEEDED(hrcFinish));
    hrcUnit = S_OK;
    vrc = snapshotReconfigureUnit(this, pVM, place, false /*fSetupMerge*/, 0, 0, aMediumAttachment, enmMachineState,
                                  &hrcUnit);
    if (fSuspendAround)
        onlineMergeResume(pVM, enmVMState, false /*fLogFailure*/);
    if (RT_FAILURE(vrc))
    {
        eik.forget();
        return setError(E_FAIL, "%Rrc", vrc);
    }
    if (FAILED(hrcUnit))
    {
        eik.forget();
        return hrcUnit;
    }
    return hrcFinish;
}
