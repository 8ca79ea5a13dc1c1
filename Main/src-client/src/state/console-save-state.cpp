// Saving, adopting and discarding the machine's saved state. A save pauses the VM, lets the
// session machine choose the state file, and hands the monitor's save to the "VMSave" thread,
// which tells the session machine once the file is written (it then names the file in the
// settings and is Saved) and powers the VM down; the console becomes Saved when the VM has gone.
// Adopting and discarding only change what the session machine records.
#include <client/console.h>
#include <client/monitor-user-methods.h>

#include "../console-log.h"
#include "../console-tasks.h"

#include <main/auto-caller.h>
#include <main/state-names.h>
#include <main/status-conversion.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <vmm/ssmunit.h>
#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/dir.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/strtonum.h>
#include <rt/thread.h>

#include <memory>

struct Console::SaveStateTask : Console::WorkerTask
{
    SaveStateTask(Console *aConsole, IProgress *aServerProgress, const com::Utf8Str &aSavedStateFile,
                  MachineState aLastMachineState)
        : WorkerTask(aConsole, nullptr, aServerProgress, true /*aUsesVMPtr*/), mSavedStateFile(aSavedStateFile),
          mLastMachineState(aLastMachineState)
    {
    }

    com::Utf8Str mSavedStateFile;
    /** Running or Paused: where a failed save returns the machine to. */
    MachineState mLastMachineState;
};

HRESULT Console::SaveState(IProgress **aProgress)
{
    if (!aProgress)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aProgress",
                        static_cast<void *>(aProgress));
    return saveState(aProgress);
}

HRESULT Console::saveState(IProgress **aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    if (mMachineState != MachineState_Running && mMachineState != MachineState_Paused)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot save the execution state as the machine is not running or paused (machine state: %s)",
                        machineStateToString(mMachineState));

    MachineState const enmLastState = mMachineState;
    if (enmLastState == MachineState_Running)
    {
        // The pause leaves the console lock during its monitor call (the state callback takes
        // it), so ours is given up around it too.
        alock.release();
        HRESULT const hrcPause = Pause();
        // (tests hold here, as a busy host may, for the milliseconds of QUIL_TEST_SAVE_PAUSED_HOLD_MS)
        if (const char *pszHold = RTEnvGet("QUIL_TEST_SAVE_PAUSED_HOLD_MS"); pszHold && SUCCEEDED(hrcPause))
            RTThreadSleep(RTStrToUInt32(pszHold));
        alock.acquire();
        if (FAILED(hrcPause))
            return hrcPause;
        // Another client may have powered the machine off meanwhile: its power-down goes on.
        if (mMachineState != MachineState_Paused)
            return setError(QUIL_E_INVALID_VM_STATE,
                            "Cannot save the execution state as the machine's state changed meanwhile (machine state: %s)",
                            machineStateToString(mMachineState));
    }

    ComPtr<IProgress> pServerProgress;
    com::Bstr bstrStateFilePath;
    bool fBeganSaving = false;
    HRESULT hrc = mMachineControl->BeginSavingState(pServerProgress.asOutParam(), bstrStateFilePath.asOutParam());
    if (SUCCEEDED(hrc))
    {
        fBeganSaving = true;
        setMachineState(MachineState_Saving, false /*aUpdateServer*/);

        com::Utf8Str const strStateFile(bstrStateFilePath);
        com::Utf8Str strDir(strStateFile);
        strDir.stripFilename();
        if (!RTDirExists(strDir.c_str()))
        {
            int const vrc = RTDirCreateFullPath(strDir.c_str(), 0777);
            if (RT_FAILURE(vrc))
                hrc = setError(QUIL_E_FILE_ERROR, "Could not create a directory '%s' to save the state to (%Rrc)",
                               strDir.c_str(), vrc);
        }

        if (SUCCEEDED(hrc))
        {
            auto pTask = std::make_unique<SaveStateTask>(this, pServerProgress, strStateFile, enmLastState);
            // A VM being powered down or gone: its failure stands as it is (kept across the
            // task's end, whose releases are calls of their own).
            if (!pTask->isOk())
            {
                HRESULT const hrcTask = pTask->rc();
                com::ErrorInfoKeeper const eik;
                pTask.reset();
                return hrcTask;
            }
            int const vrc = RTThreadCreate(nullptr, saveStateThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                           "VMSave");
            if (RT_FAILURE(vrc))
                hrc = setError(E_FAIL, "Could not create VMSave thread (%Rrc)", vrc);
            else
            {
                pTask.release(); // the thread owns it now
                if (aProgress)
                    pServerProgress.queryInterfaceTo(aProgress);
                return S_OK;
            }
        }
    }

    // Roll back: the server hears of the failure, the machine goes back to where it was.
    com::ErrorInfoKeeper eik;
    if (fBeganSaving)
        mMachineControl->EndSavingState(hrc, eik.getText().raw());
    if (enmLastState == MachineState_Running)
    {
        setMachineState(MachineState_Paused, false /*aUpdateServer*/);
        alock.release();
        Resume();
        alock.acquire();
    }
    else
        setMachineState(enmLastState, false /*aUpdateServer*/);
    return hrc;
}

int Console::saveStateThread(RTTHREAD, void *pvUser)
{
    std::unique_ptr<SaveStateTask> pTask(static_cast<SaveStateTask *>(pvUser));
    if (!pTask)
        return VERR_INVALID_PARAMETER;

    Console *pConsole = pTask->mConsole;
    bool fSuspended = false;
    // The monitor calls the console's unit on its own thread, which takes the read lock.
    int const vrc = VMR3Save(pTask->mpVM, pTask->mSavedStateFile.c_str(), false /*fContinueAfterwards*/,
                             saveLoadProgressCallback, static_cast<IProgress *>(pTask->mServerProgress), &fSuspended);
    HRESULT hrc = S_OK;
    com::Utf8Str strError;
    if (RT_FAILURE(vrc))
    {
        strError.printf("Failed to save the machine state to '%s' (%Rrc)", pTask->mSavedStateFile.c_str(), vrc);
        hrc = E_FAIL;
    }

    util::AutoWriteLock alock(pConsole);
    if (SUCCEEDED(hrc))
    {
        // The file is whole: the session machine names it in the machine's settings while the VM
        // can still run on. Where those cannot be written (a full disk) the save fails as a
        // failed write of the file does, and the VM goes back to where it was.
        hrc = pConsole->mMachineControl->UpdateState(MachineState_Saved);
        if (FAILED(hrc))
        {
            com::ErrorInfo info;
            info.initFromCurrentThread();
            strError = com::Utf8Str(info.getText());
            if (strError.isEmpty())
                strError.printf("Failed to save the machine state to '%s' (%Rhrc)", pTask->mSavedStateFile.c_str(),
                                hrc);
        }
    }
    if (SUCCEEDED(hrc))
    {
        // The console stays Saving during the power-down and becomes Saved once the VM is gone.
        pTask->releaseVMCaller();
        hrc = pConsole->powerDown();
        if (FAILED(hrc))
        {
            com::ErrorInfo info;
            info.initFromCurrentThread();
            strError = com::Utf8Str(info.getText());
        }
        pConsole->mMachineControl->EndSavingState(hrc, com::Bstr(strError).raw());
        alock.release();
        pTask.reset();
        return VINF_SUCCESS;
    }

    // The save failed and the VM is still there, suspended: the machine goes back to where it
    // was, as when the save could not start. The monitor removed what it had written (the
    // server removes a whole file its settings could not name) and the server, hearing of the
    // failure, returns to Paused and completes the caller's progress.
    quilcLogRel("Console: %s\n", strError.c_str());
    pConsole->setMachineState(MachineState_Paused, false /*aUpdateServer*/);
    pConsole->mMachineControl->EndSavingState(hrc, com::Bstr(strError).raw());
    MachineState const enmLastState = pTask->mLastMachineState;
    alock.release();
    pTask.reset();
    if (enmLastState == MachineState_Running)
        pConsole->Resume();
    return VINF_SUCCESS;
}

HRESULT Console::AdoptSavedState(BSTR aSavedStateFile)
{
    if (!aSavedStateFile || !*aSavedStateFile)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aSavedStateFile");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState != MachineState_PoweredOff && mMachineState != MachineState_Teleported
        && mMachineState != MachineState_Aborted)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot adopt the saved machine state as the machine is not in Powered Off, Teleported or "
                        "Aborted state (machine state: %s)",
                        machineStateToString(mMachineState));
    return mMachineControl->AdoptSavedState(aSavedStateFile);
}

HRESULT Console::DiscardSavedState(BOOL aFRemoveFile)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState != MachineState_Saved)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot delete the machine state as the machine is not in the saved state (machine state: %s)",
                        machineStateToString(mMachineState));
    HRESULT const hrc = mMachineControl->SetRemoveSavedStateFile(aFRemoveFile);
    if (FAILED(hrc))
        return hrc;
    return setMachineState(MachineState_PoweredOff, true /*aUpdateServer*/);
}

void Console::cancelSaveCallback(void *pvUVM)
{
    if (VM *pVM = VMR3GetVM(static_cast<UVM *>(pvUVM)))
        SSMR3Cancel(pVM);
}

int ConsoleMonitorUserMethods::saveState(const MonitorUserMethods *pThis, UVM *)
{
    // The record is the console's, with its console after the monitor's part.
    Console *pConsole = reinterpret_cast<const ConsoleMonitorUserMethods *>(pThis)->pConsole;
    if (!pConsole)
        return VERR_INVALID_POINTER;
    HRESULT const hrc = pConsole->saveState(nullptr);
    return SUCCEEDED(hrc) ? VINF_SUCCESS : comResultToStatus(hrc);
}
