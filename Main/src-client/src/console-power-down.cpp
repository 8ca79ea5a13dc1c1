// Powering the machine down: the API request with its "VMPowerDown" thread (and the front end's
// form of it, which lets an operation under way end), and the teardown every stop path ends in.
//
// Linux notes:
// - The power-down thread hands the teardown's result and error text to EndPoweringDown. The
//   session machine accepts success only once the machine is PoweredOff; a teardown that
//   failed leaves it Stopping, and a success report would be refused and never complete the
//   caller's progress.
#include <client/console.h>

#include <client/console-qrdp-server.h>
#include <client/vmmdev.h>

#include "console-log.h"
#include "console-states.h"
#include "console-tasks.h"

#include <main/auto-caller.h>
#include <main/ext-pack-manager.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <vmm/pdm.h>
#include <vmm/vm.h>

#include <rt/err.h>
#include <rt/thread.h>

#include <memory>
#include <new>

std::span<const com::InterfaceEntry> Console::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<Console, ISupportErrorInfo>(),
        com::interfaceEntry<Console, IConsole>(),
        com::interfaceEntry<Console, IDispatch, IConsole>(),
        com::interfaceEntry<Console, IConsoleFrontEnd>(),
        com::aggregateEntry<Console, IMarshal>([](Console *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT Console::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HRESULT Console::PowerDown(IProgress **aProgress)
{
    return powerDownRequest(aProgress, true /*fCancelOperation*/);
}

HRESULT Console::PowerDownAfterOperations(IProgress **aProgress)
{
    // A stop of the process's front end: a live snapshot a client was granted a moment after the
    // front end read the state still ends as its client was told.
    return powerDownRequest(aProgress, false /*fCancelOperation*/);
}

HRESULT Console::powerDownRequest(IProgress **aProgress, bool fCancelOperation)
{
    if (HRESULT const hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    // A running teleport, live snapshot or fault-tolerance sync is canceled first (only refused
    // where the caller waits for its end instead).
    auto fnCancelOperation = [&](const char *pszRefusal) -> HRESULT {
        if (!fCancelOperation || !mCancelableProgress || FAILED(mCancelableProgress->Cancel()))
            return setError(QUIL_E_INVALID_VM_STATE, "%s", pszRefusal);
        return S_OK;
    };
    // A machine that came to run from its saved state a moment ago: its power-up resumes the VM
    // right after the server took the state. A power-down in between would fail that resume, and
    // the power-up's own teardown would then meet this one's; it waits for the resume, as a
    // suspend does.
    waitForResumeAfterRestore(&alock);
    // A snapshot's worker that saves the machine's state, or puts the console's state right
    // after the save: the power-down cancels the save where it still can and waits for the
    // worker's end, then takes the state it left (the front end's form waits as for any
    // operation under way, and is refused meanwhile).
    if (fCancelOperation)
        waitForSnapshotWorker(alock);
    HRESULT hrc = S_OK;
    switch (mMachineState)
    {
        case MachineState_Running:
        case MachineState_Paused:
        case MachineState_Stuck:
            // A snapshot taken a moment ago whose worker has not yet moved the machine to its
            // state: powering down now would fail it, so the caller waits as for one under way.
            if (mfSnapshotStarting)
                return setError(QUIL_E_INVALID_VM_STATE, "Cannot power down while a snapshot is being set up");
            break;
        case MachineState_Saved:
            return setError(QUIL_E_INVALID_VM_STATE, "Cannot power down a saved virtual machine");
        case MachineState_Stopping:
            return setError(QUIL_E_INVALID_VM_STATE, "The virtual machine is being powered down");
        case MachineState_Teleporting:
        case MachineState_TeleportingPausedVM:
            hrc = fnCancelOperation("Cannot power down at this point in a teleportation");
            break;
        case MachineState_LiveSnapshotting:
            hrc = fnCancelOperation("Cannot power down at this point in a live snapshot");
            break;
        case MachineState_FaultTolerantSyncing:
            hrc = fnCancelOperation("Cannot power down at this point in a fault tolerant sync");
            break;
        default:
            return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s (must be Running, Paused or Stuck)",
                            machineStateToString(mMachineState));
    }
    if (FAILED(hrc))
        return hrc;

    MachineState const enmLastState = mMachineState;
    ComPtr<IProgress> pServerProgress;
    hrc = mMachineControl->BeginPoweringDown(pServerProgress.asOutParam());
    if (FAILED(hrc))
        return hrc;
    // The session machine moved to Stopping itself with BeginPoweringDown.
    setMachineState(MachineState_Stopping, false /*aUpdateServer*/);

    std::unique_ptr<PowerDownTask> pTask(new (std::nothrow) PowerDownTask(this, pServerProgress));
    if (!pTask)
        hrc = E_OUTOFMEMORY;
    else if (!pTask->isOk())
        hrc = E_FAIL; // the VM is already being powered down, or the console uninitialised
    else
    {
        int const vrc = RTThreadCreate(nullptr, powerDownThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                       "VMPowerDown");
        if (RT_FAILURE(vrc))
            hrc = setError(E_FAIL, "Could not create VMPowerDown thread (%Rrc)", vrc);
        else
            pTask.release(); // the thread owns it now
    }
    if (FAILED(hrc))
    {
        pTask.reset();
        com::ErrorInfoKeeper eik;
        mMachineControl->EndPoweringDown(hrc, eik.getText().raw());
        setMachineState(enmLastState, false /*aUpdateServer*/);
        return hrc;
    }
    pServerProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

void Console::waitForSnapshotWorker(util::AutoWriteLock &rLock)
{
    for (int i = 0; mfSnapshotWorking && !mfSnapshotStarting && i < 6000; i++)
    {
        if (mCancelableProgress
            && (mMachineState == MachineState_LiveSnapshotting || mMachineState == MachineState_Saving))
            mCancelableProgress->Cancel(); // refused once the save is past its point of no return
        rLock.release();
        RTThreadSleep(10);
        rLock.acquire();
    }
}

int Console::powerDownThread(RTTHREAD, void *pvUser)
{
    std::unique_ptr<PowerDownTask> pTask(static_cast<PowerDownTask *>(pvUser));
    if (!pTask)
        return VERR_INVALID_PARAMETER;
    if (!pTask->isOk())
        return VERR_GENERAL_FAILURE;

    Console *pConsole = pTask->mConsole;
    util::AutoWriteLock alock(pConsole);
    // Power-down waits for every VM user; this thread's own must not be one of them.
    pTask->releaseVMCaller();
    HRESULT const hrc = pConsole->powerDown(pTask->mServerProgress);
    com::Utf8Str strError;
    if (FAILED(hrc))
    {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        strError = com::Utf8Str(info.getText());
    }
    pConsole->mMachineControl->EndPoweringDown(hrc, com::Bstr(strError).raw());
    alock.release();
    pTask.reset();
    return VINF_SUCCESS;
}

HRESULT Console::powerDown(IProgress *aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    // Our own reference for the whole teardown: the console's goes with the destroy.
    UVM *pUVM = mpUserVM;
    if (pUVM && VMR3RetainUVM(pUVM) == UINT32_MAX)
        pUVM = nullptr;
    bool const fInUninit = autoCaller.state() == InUninit;
    quilcLogRel("Console::powerDown(): A request to power off the VM has been issued (mMachineState=%s, InUninit=%d)\n",
                machineStateToString(mMachineState), fInUninit ? 1 : 0);

    unsigned iStep = 0;
    auto fnStepDone = [&] {
        ++iStep;
        if (aProgress)
            aProgress->SetCurrentOperationProgress(iStep * 99 / 7);
    };

    // The VM never ran, or is off already.
    if (!mfVMPoweredOff
        && (mMachineState == MachineState_Starting || mMachineState == MachineState_Restoring
            || mMachineState == MachineState_TeleportingIn || mMachineState == MachineState_FaultTolerantSyncing))
        mfVMPoweredOff = true;

    // Saving, Restoring and TeleportingPausedVM stay, so that the VM's end gives Saved or Teleported.
    if (!consoleIsTakingVMDown(mMachineState))
        setMachineState(MachineState_Stopping);

    // Monitor calls below can call back into the console: every hold is given up around them.
    if (mConsoleQRDPServer)
    {
        alock.leave();
        mConsoleQRDPServer->stopServer();
        alock.enter();
    }
    fnStepDone();

    drainVMUsers();
    fnStepDone();

    VM *pVM = pUVM ? VMR3GetVM(pUVM) : nullptr;
    int vrc = VINF_SUCCESS;
    if (!mfVMPoweredOff)
    {
        alock.leave();
        vrc = VMR3PowerOff(pVM);
        mExtPackManager->callAllVmPowerOffHooks(this, pUVM);
        alock.enter();
    }
    fnStepDone();

    if (mpVMMDev)
    {
        alock.leave();
        mpVMMDev->hgcmShutdown();
        alock.enter();
    }
    fnStepDone();

    HRESULT hrc = S_OK;
    if (RT_SUCCESS(vrc) || fInUninit)
    {
        PPDMIBASE pBase = nullptr;
        bool const fDetachUSB = pUVM && RT_SUCCESS(PDMR3QueryLun(pUVM, "usb-ohci", 0, 0, &pBase));
        if (fDetachUSB)
            detachAllUSBDevices(false /*aDone*/);

        if (mpUserVM)
        {
            VMR3ReleaseUVM(mpUserVM);
            mpUserVM = nullptr;
        }
        // The VM's end arrives as its terminated state, which sets the resting machine state.
        alock.leave();
        vrc = VMR3Destroy(pVM);
        alock.enter();
        fnStepDone();
        if (RT_FAILURE(vrc))
        {
            // Our reference becomes the console's again; the VM stays as it is.
            mpUserVM = pUVM;
            pUVM = nullptr;
            hrc = setError(QUIL_E_VM_ERROR, "Could not destroy the machine. (Error: %Rrc)", vrc);
        }
        if (fDetachUSB)
            detachAllUSBDevices(true /*aDone*/);
        fnStepDone();
    }
    else
        hrc = setError(QUIL_E_VM_ERROR, "Could not power off the machine. (Error: %Rrc)", vrc);

    // Only without a VM are users let in again.
    if (!mpUserVM)
        endVMUsersDrain();
    if (pUVM)
        VMR3ReleaseUVM(pUVM);
    return hrc;
}

void Console::detachAllUSBDevices(bool aDone)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return;
    util::AutoWriteLock alock(this);
    mUSBDevices.clear();
    alock.leave();
    mMachineControl->DetachAllUSBDevices(aDone);
    alock.enter();
}
