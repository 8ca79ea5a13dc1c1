// Run control of a powered-up machine: reset, pause, resume and the ACPI buttons and queries.
// Each checks the machine state and holds a VM user while it calls the monitor; the calls that
// make the VM change state leave the console lock, since the state callback takes it.
#include <client/console.h>

#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/ext-pack-manager.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <vmm/pdm.h>
#include <vmm/vm.h>

#include <rt/err.h>

namespace {

bool runControlRunningState(MachineState enmState)
{
    return enmState == MachineState_Running || enmState == MachineState_Teleporting
        || enmState == MachineState_LiveSnapshotting;
}

/** The port of the ACPI device (instance 0, LUN 0); VERR_PDM_MISSING_INTERFACE without it. */
int runControlAcpiPort(UVM *pUVM, PDMIACPIPORT **ppPort)
{
    *ppPort = nullptr;
    PPDMIBASE pBase = nullptr;
    int const vrc = PDMR3QueryDeviceLun(pUVM, "acpi", 0, 0, &pBase);
    if (RT_FAILURE(vrc))
        return vrc;
    *ppPort = PDMIBASE_QUERY_INTERFACE<PDMIACPIPORT>(pBase, PDMIACPIPORT_IID);
    return *ppPort ? VINF_SUCCESS : VERR_PDM_MISSING_INTERFACE;
}

} // namespace

HRESULT Console::Reset()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!runControlRunningState(mMachineState))
        return setInvalidMachineStateError();
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    alock.release();
    int const vrc = VMR3Reset(ptrVM.vm());
    return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_VM_ERROR, "Could not reset the machine (%Rrc)", vrc);
}

HRESULT Console::Pause()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    switch (mMachineState)
    {
        case MachineState_Running:
        case MachineState_Teleporting:
        case MachineState_LiveSnapshotting:
            break;
        case MachineState_Paused:
        case MachineState_Saving:
        case MachineState_TeleportingPausedVM:
            return setError(QUIL_E_INVALID_VM_STATE, "Already paused");
        default:
            return setInvalidMachineStateError();
    }
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    // The machine state follows when the monitor reports the VM suspended.
    alock.release();
    int const vrc = VMR3Suspend(ptrVM.vm());
    return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_VM_ERROR, "Could not suspend the machine execution (%Rrc)", vrc);
}

HRESULT Console::Resume()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState != MachineState_Paused)
        return setError(QUIL_E_INVALID_VM_STATE, "Cannot resume the machine as it is not paused (machine state: %s)",
                        machineStateToString(mMachineState));
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    alock.release();
    int vrc = mExtPackManager->callAllVmPowerOnHooks(this, ptrVM.uvm());
    // A machine powered up paused was created and never powered on.
    if (RT_SUCCESS(vrc))
        vrc = VMR3GetStateU(ptrVM.uvm()) == VMSTATE_CREATED ? VMR3PowerOn(ptrVM.vm()) : VMR3Resume(ptrVM.vm());
    return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_VM_ERROR, "Could not resume the machine execution (%Rrc)", vrc);
}

HRESULT Console::PowerButton()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!runControlRunningState(mMachineState))
        return setInvalidMachineStateError();
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    PDMIACPIPORT *pPort = nullptr;
    int vrc = runControlAcpiPort(ptrVM.uvm(), &pPort);
    if (RT_SUCCESS(vrc))
        vrc = pPort->pfnPowerButtonPress(pPort);
    return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_PDM_ERROR, "Controlled power off failed (%Rrc)", vrc);
}

HRESULT Console::SleepButton()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState != MachineState_Running)
        return setInvalidMachineStateError();
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    PDMIACPIPORT *pPort = nullptr;
    int vrc = runControlAcpiPort(ptrVM.uvm(), &pPort);
    if (RT_SUCCESS(vrc))
        vrc = pPort->pfnSleepButtonPress(pPort);
    return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_PDM_ERROR, "Sending sleep button event failed (%Rrc)", vrc);
}

HRESULT Console::GetPowerButtonHandled(BOOL *aHandled)
{
    if (HRESULT const hrc = outPointerCheck(aHandled, "aHandled"); FAILED(hrc))
        return hrc;
    *aHandled = FALSE;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!runControlRunningState(mMachineState))
        return setInvalidMachineStateError();
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    PDMIACPIPORT *pPort = nullptr;
    bool fHandled = false;
    int vrc = runControlAcpiPort(ptrVM.uvm(), &pPort);
    if (RT_SUCCESS(vrc))
        vrc = pPort->pfnGetPowerButtonHandled(pPort, &fHandled);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_PDM_ERROR,
                        "Checking if the ACPI Power Button event was handled by the guest OS failed (%Rrc)", vrc);
    *aHandled = fHandled ? TRUE : FALSE;
    return S_OK;
}

HRESULT Console::GetGuestEnteredACPIMode(BOOL *aEntered)
{
    if (HRESULT const hrc = outPointerCheck(aEntered, "aEntered"); FAILED(hrc))
        return hrc;
    *aEntered = FALSE;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!runControlRunningState(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Invalid machine state %s when checking if the guest entered the ACPI mode)",
                        machineStateToString(mMachineState));
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    // No ACPI device, or no answer: the guest did not enter the mode, and that is no failure.
    PDMIACPIPORT *pPort = nullptr;
    bool fEntered = false;
    if (RT_SUCCESS(runControlAcpiPort(ptrVM.uvm(), &pPort)) && RT_SUCCESS(pPort->pfnGetGuestEnteredACPIMode(pPort, &fEntered)))
        *aEntered = fEntered ? TRUE : FALSE;
    return S_OK;
}
