// What the monitor reports to the console: the VM's state changes, which move the machine
// state, and the VM's runtime errors.
#include <client/console.h>

#include "console-log.h"
#include "console-states.h"
#include "console-tasks.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <vmm/vm.h>

#include <rt/err.h>
#include <rt/thread.h>

#include <memory>
#include <new>

void Console::vmStateChangeCallback(VM *, VMSTATE enmState, VMSTATE enmOldState, void *pvUser)
{
    auto *pConsole = static_cast<Console *>(pvUser);
    // While the console is being uninitialised its uninit powers the VM down, and the
    // callbacks of that power-down still move the machine state.
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()) && autoCaller.state() != InUninit)
        return;

    switch (enmState)
    {
        case VMSTATE_RUNNING:
        {
            if (enmOldState != VMSTATE_POWERING_ON && enmOldState != VMSTATE_RESUMING
                && enmOldState != VMSTATE_RUNNING_FT)
                break;
            util::AutoWriteLock alock(pConsole);
            if (!pConsole->mfStateCallbackMuted)
                pConsole->setMachineState(MachineState_Running);
            break;
        }

        case VMSTATE_RESETTING:
            pConsole->resetTransientGuestProperties();
            break;

        case VMSTATE_SUSPENDED:
        case VMSTATE_SUSPENDED_LS:
        case VMSTATE_SUSPENDED_EXT_LS:
        {
            util::AutoWriteLock alock(pConsole);
            if (pConsole->mfStateCallbackMuted)
                break;
            bool const fLiveSave = enmState != VMSTATE_SUSPENDED;
            switch (pConsole->mMachineState)
            {
                case MachineState_Teleporting:
                    pConsole->setMachineState(MachineState_TeleportingPausedVM);
                    break;
                case MachineState_LiveSnapshotting:
                    pConsole->setMachineState(MachineState_Saving);
                    break;
                case MachineState_Saving:
                case MachineState_TeleportingPausedVM:
                    break;
                case MachineState_Paused:
                case MachineState_Stopping:
                case MachineState_Restoring:
                case MachineState_TeleportingIn:
                case MachineState_FaultTolerantSyncing:
                    // The console itself is on its way through these; a live save's suspend
                    // is not one of its steps.
                    if (!fLiveSave)
                        break;
                    [[fallthrough]];
                default:
                    pConsole->setMachineState(MachineState_Paused);
                    break;
            }
            break;
        }

        case VMSTATE_OFF:
        {
            util::AutoWriteLock alock(pConsole);
            if (pConsole->mfStateCallbackMuted)
                break;
            // Unless the console itself is powering down, the guest or the monitor turned it off.
            if (!consoleIsTakingVMDown(pConsole->mMachineState) && !pConsole->mfTeleportPoweringOff)
                pConsole->powerDownTurnedOffVM();
            break;
        }

        case VMSTATE_FATAL_ERROR:
        case VMSTATE_GURU_MEDITATION:
        {
            util::AutoWriteLock alock(pConsole);
            if (!pConsole->mfStateCallbackMuted)
                pConsole->setMachineState(enmState == VMSTATE_FATAL_ERROR ? MachineState_Paused : MachineState_Stuck);
            break;
        }

        case VMSTATE_TERMINATED:
        {
            util::AutoWriteLock alock(pConsole);
            if (pConsole->mfStateCallbackMuted)
                break;
            switch (pConsole->mMachineState)
            {
                case MachineState_Saving:
                case MachineState_Restoring:
                    pConsole->setMachineState(MachineState_Saved);
                    break;
                case MachineState_TeleportingPausedVM:
                    pConsole->setMachineState(MachineState_Teleported);
                    break;
                default:
                    pConsole->setMachineState(MachineState_PoweredOff);
                    break;
            }
            break;
        }

        default:
            break;
    }
}

void Console::powerDownTurnedOffVM()
{
    // The guest or the monitor turned the VM off: the console tears it down on a thread of its
    // own, bracketed for the session machine as an API power-down is.
    mfVMPoweredOff = true;
    ComPtr<IProgress> pServerProgress;
    mMachineControl->BeginPoweringDown(pServerProgress.asOutParam());
    setMachineState(MachineState_Stopping, false /*aUpdateServer*/);

    std::unique_ptr<PowerDownTask> pTask(new (std::nothrow) PowerDownTask(this, pServerProgress));
    if (!pTask || !pTask->isOk())
        return; // being uninitialised or powered down already
    if (RT_SUCCESS(RTThreadCreate(nullptr, powerDownThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                  "VMPowerDown")))
        pTask.release(); // the thread owns it now
}

void Console::vmRuntimeErrorCallback(VM *, void *pvUser, uint32_t fFlags, const char *pszErrorId,
                                     const char *pszFormat, va_list va)
{
    auto *pConsole = static_cast<Console *>(pvUser);
    bool const fFatal = (fFlags & VMSETRTERR_FLAGS_FATAL) != 0;
    com::Utf8Str strMessage;
    strMessage.printfV(pszFormat, va);
    quilcLogRel("Console: VM runtime error: fatal=%RTbool, errorID=%s message=\"%s\"\n", fFatal, pszErrorId,
                strMessage.c_str());
    // A fatal error also halts the VM, which the state callback turns into Paused.
    pConsole->onRuntimeError(fFatal ? TRUE : FALSE, pszErrorId, strMessage.c_str());
}

HRESULT Console::setInvalidMachineStateError()
{
    return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s", machineStateToString(mMachineState));
}
