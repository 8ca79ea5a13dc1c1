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

/**
 * An ACPI member's work once its state is checked (the console lock stays held): the VM user,
 * the port and fnCall with it. A failure of the port or the call is QUIL_E_PDM_ERROR with
 * pszError and the status.
 */
template <class Fn>
HRESULT runControlAcpiCall(Console *pConsole, const char *pszError, Fn fnCall)
{
    SafeVMPointer ptrVM(pConsole);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    PDMIACPIPORT *pPort = nullptr;
    int vrc = runControlAcpiPort(ptrVM.uvm(), &pPort);
    if (RT_SUCCESS(vrc))
        vrc = fnCall(pPort);
    return RT_SUCCESS(vrc) ? S_OK : pConsole->setError(QUIL_E_PDM_ERROR, pszError, vrc);
}

/**
 * A member that makes the VM change state, once its state is checked: the VM user, then fnCall
 * with the VM's handles and the console lock released (the state callback takes it). A failure
 * is QUIL_E_VM_ERROR with pszError and the status.
 */
template <class Fn>
HRESULT runControlVMCall(Console *pConsole, util::AutoWriteLock &rLock, const char *pszError, Fn fnCall)
{
    SafeVMPointer ptrVM(pConsole);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    rLock.release();
    int const vrc = fnCall(ptrVM);
    return RT_SUCCESS(vrc) ? S_OK : pConsole->setError(QUIL_E_VM_ERROR, pszError, vrc);
}

/**
 * The frame of every member: a caller on the console, its write lock, fnCheck (the state check:
 * S_OK or the refusal) and then fnWork with the lock.
 */
template <class FnCheck, class FnWork>
HRESULT runControlFrame(Console *pConsole, FnCheck fnCheck, FnWork fnWork)
{
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(pConsole);
    if (HRESULT const hrc = fnCheck(); FAILED(hrc))
        return hrc;
    return fnWork(alock);
}

} // namespace

HRESULT Console::Reset()
{
    return runControlFrame(
        this, [this] { return runControlRunningState(mMachineState) ? S_OK : setInvalidMachineStateError(); },
        [this](util::AutoWriteLock &rLock) {
            return runControlVMCall(this, rLock, "Could not reset the machine (%Rrc)",
                                    [](SafeVMPointer &rPtrVM) { return VMR3Reset(rPtrVM.vm()); });
        });
}

HRESULT Console::Pause()
{
    auto fnCheck = [this] {
        switch (mMachineState)
        {
            case MachineState_Running:
            case MachineState_Teleporting:
            case MachineState_LiveSnapshotting:
                return S_OK;
            case MachineState_Paused:
            case MachineState_Saving:
            case MachineState_TeleportingPausedVM:
                return setError(QUIL_E_INVALID_VM_STATE, "Already paused");
            default:
                return setInvalidMachineStateError();
        }
    };
    // The machine state follows when the monitor reports the VM suspended.
    return runControlFrame(this, fnCheck, [this](util::AutoWriteLock &rLock) {
        return runControlVMCall(this, rLock, "Could not suspend the machine execution (%Rrc)", [this](SafeVMPointer &rPtrVM) {
            // A machine that came to run from its saved state a moment ago: its power-up resumes
            // the VM right after the server took the state, and the suspend waits for that.
            waitForResumeAfterRestore(nullptr);
            return VMR3Suspend(rPtrVM.vm());
        });
    });
}

HRESULT Console::Resume()
{
    auto fnCheck = [this] {
        return mMachineState == MachineState_Paused
                 ? S_OK
                 : setError(QUIL_E_INVALID_VM_STATE, "Cannot resume the machine as it is not paused (machine state: %s)",
                            machineStateToString(mMachineState));
    };
    auto fnResume = [this](SafeVMPointer &rPtrVM) {
        int vrc = mExtPackManager->callAllVmPowerOnHooks(this, rPtrVM.uvm());
        // A machine powered up paused was created and never powered on.
        if (RT_SUCCESS(vrc))
            vrc = VMR3GetStateU(rPtrVM.uvm()) == VMSTATE_CREATED ? VMR3PowerOn(rPtrVM.vm()) : VMR3Resume(rPtrVM.vm());
        return vrc;
    };
    return runControlFrame(this, fnCheck, [&](util::AutoWriteLock &rLock) {
        return runControlVMCall(this, rLock, "Could not resume the machine execution (%Rrc)", fnResume);
    });
}

HRESULT Console::PowerButton()
{
    return runControlFrame(
        this, [this] { return runControlRunningState(mMachineState) ? S_OK : setInvalidMachineStateError(); },
        [this](util::AutoWriteLock &) {
            return runControlAcpiCall(this, "Controlled power off failed (%Rrc)",
                                      [](PDMIACPIPORT *pPort) { return pPort->pfnPowerButtonPress(pPort); });
        });
}

HRESULT Console::SleepButton()
{
    return runControlFrame(
        this, [this] { return mMachineState == MachineState_Running ? S_OK : setInvalidMachineStateError(); },
        [this](util::AutoWriteLock &) {
            return runControlAcpiCall(this, "Sending sleep button event failed (%Rrc)",
                                      [](PDMIACPIPORT *pPort) { return pPort->pfnSleepButtonPress(pPort); });
        });
}

HRESULT Console::GetPowerButtonHandled(BOOL *aHandled)
{
    if (HRESULT const hrc = outPointerCheck(aHandled, "aHandled"); FAILED(hrc))
        return hrc;
    *aHandled = FALSE;
    auto fnQuery = [aHandled](PDMIACPIPORT *pPort) {
        bool fHandled = false;
        int const vrc = pPort->pfnGetPowerButtonHandled(pPort, &fHandled);
        *aHandled = RT_SUCCESS(vrc) && fHandled ? TRUE : FALSE;
        return vrc;
    };
    return runControlFrame(
        this, [this] { return runControlRunningState(mMachineState) ? S_OK : setInvalidMachineStateError(); },
        [&](util::AutoWriteLock &) {
            return runControlAcpiCall(
                this, "Checking if the ACPI Power Button event was handled by the guest OS failed (%Rrc)", fnQuery);
        });
}

HRESULT Console::GetGuestEnteredACPIMode(BOOL *aEntered)
{
    if (HRESULT const hrc = outPointerCheck(aEntered, "aEntered"); FAILED(hrc))
        return hrc;
    *aEntered = FALSE;
    auto fnCheck = [this] {
        return runControlRunningState(mMachineState)
                 ? S_OK
                 : setError(QUIL_E_INVALID_VM_STATE,
                            "Invalid machine state %s when checking if the guest entered the ACPI mode)",
                            machineStateToString(mMachineState));
    };
    return runControlFrame(this, fnCheck, [&](util::AutoWriteLock &) -> HRESULT {
        // No ACPI device, or no answer: the guest did not enter the mode, and that is no
        // failure; only a refused VM user is.
        SafeVMPointer ptrVM(this);
        if (!ptrVM.isOk())
            return ptrVM.rc();
        PDMIACPIPORT *pPort = nullptr;
        bool fEntered = false;
        if (RT_SUCCESS(runControlAcpiPort(ptrVM.uvm(), &pPort))
            && RT_SUCCESS(pPort->pfnGetGuestEnteredACPIMode(pPort, &fEntered)))
            *aEntered = fEntered ? TRUE : FALSE;
        return S_OK;
    });
}
