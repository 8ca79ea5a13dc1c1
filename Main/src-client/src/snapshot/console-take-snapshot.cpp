// Taking a snapshot of the machine the console runs. The API call checks the state, sizes the
// progress and starts the "ConsoleTakeSnap" worker; the worker has the session machine create the
// snapshot and the differencing images, saves a powered-up VM's state while it goes on running,
// attaches the new images to the VM's units and brings the console back to where it was. One
// snapshot at a time: a call while another's worker has not yet moved the machine to the
// snapshot's state is refused as one during that state is. The console of a VM process takes
// none once its VM is gone.
#include <client/console.h>

#include "../console-log.h"
#include "../console-tasks.h"
#include "snapshot-steps.h"

#include <main/auto-caller.h>
#include <main/progress.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/env.h>
#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/thread.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>

namespace {
std::atomic<void (*)(Console *)> g_pfnSnapshotWorkerStartForTests{nullptr};
} // namespace

void Console::setSnapshotWorkerStartForTests(void (*pfnStart)(Console *))
{
    g_pfnSnapshotWorkerStartForTests = pfnStart;
}

struct Console::TakeSnapshotTask : Console::WorkerTask
{
    TakeSnapshotTask(Console *aConsole, Progress *aProgress, BSTR aName, BSTR aDescription)
        : WorkerTask(aConsole, aProgress, nullptr, false /*aUsesVMPtr*/), bstrName(aName),
          bstrDescription(aDescription)
    {
    }

    com::Bstr bstrName;
    com::Bstr bstrDescription;
    com::Bstr bstrSavedStateFile;
    MachineState enmPreviousMachineState = MachineState_Null;
    bool fTakingSnapshotOnline = false;
    ULONG cMbMemory = 0;
};

HRESULT Console::TakeSnapshot(BSTR aName, BSTR aDescription, IProgress **aProgress)
{
    if (HRESULT const hrc = argumentNotEmptyCheck(aName, "aName"); FAILED(hrc))
        return hrc;
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    // A snapshot's deletion of the powered-up machine under way is one too: the session
    // machine would refuse the snapshot only once the worker asks for it.
    if (snapshotIsChangingState(mMachineState) || mMachineState == MachineState_DeletingSnapshotOnline
        || mMachineState == MachineState_DeletingSnapshotPaused)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot take a snapshot of the machine while it is changing the state (machine state: %s)",
                        machineStateToString(mMachineState));
    // The console of a VM process whose VM is gone (another client powered it off, or its guest
    // did) would take a snapshot without the saved state its caller asked a running machine for.
    if (mfVMPowerUpBegun && !snapshotIsPoweredUpState(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot take a snapshot of the machine: its VM no longer runs (machine state: %s)",
                        machineStateToString(mMachineState));
    // Another client's snapshot whose worker has not begun yet: the state does not show it.
    if (mfSnapshotStarting)
        return setError(QUIL_E_INVALID_VM_STATE, "Cannot take a snapshot of the machine while a snapshot is being taken");

    com::SafeIfaceArray<IMediumAttachment> aAttachments;
    HRESULT hrc = mSessionMachine->get_MediumAttachments(aAttachments.outParam());
    if (FAILED(hrc))
        return setError(hrc, "Cannot get medium attachments of the machine");
    ULONG cMbMemory = 0;
    hrc = mSessionMachine->get_MemorySize(&cMbMemory);
    if (FAILED(hrc))
        return hrc;

    // Setting up and finishing, one operation per hard disk (the session machine advances
    // through them), and the state save of a powered-up machine weighted by its memory.
    ULONG cOperations = 2;
    ULONG ulTotalWeight = 2;
    for (size_t i = 0; i < aAttachments.size(); i++)
    {
        DeviceType enmType = DeviceType_Null;
        hrc = aAttachments[i]->get_Type(&enmType);
        if (FAILED(hrc))
            return hrc;
        if (enmType == DeviceType_HardDisk)
        {
            ++cOperations;
            ++ulTotalWeight;
        }
    }
    bool const fTakingSnapshotOnline = snapshotIsPoweredUpState(mMachineState);
    if (fTakingSnapshotOnline)
    {
        ++cOperations;
        ulTotalWeight += cMbMemory;
    }

    ComObjPtr<Progress> pProgress;
    hrc = pProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pProgress->init(nullptr, static_cast<IConsole *>(this),
                              com::Bstr("Taking a snapshot of the virtual machine").raw(),
                              mMachineState == MachineState_Running ? TRUE : FALSE, cOperations, ulTotalWeight,
                              com::Bstr("Setting up snapshot operation").raw(), 1);
    if (FAILED(hrc))
        return hrc;

    std::unique_ptr<TakeSnapshotTask> pTask(new (std::nothrow)
                                                TakeSnapshotTask(this, pProgress, aName, aDescription));
    if (!pTask)
        return E_OUTOFMEMORY;
    mCancelableProgress = pProgress;
    hrc = pTask->rc();
    if (SUCCEEDED(hrc))
    {
        pTask->cMbMemory = cMbMemory;
        pTask->enmPreviousMachineState = mMachineState;
        pTask->fTakingSnapshotOnline = fTakingSnapshotOnline;
        mfSnapshotStarting = true;
        mfSnapshotWorking = true;
        int const vrc = RTThreadCreate(nullptr, fntTakeSnapshotWorker, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                       "ConsoleTakeSnap");
        if (RT_FAILURE(vrc))
            hrc = setError(E_FAIL, "Could not create VMTakeSnap thread (%Rrc)", vrc);
    }
    if (FAILED(hrc))
    {
        mfSnapshotStarting = false;
        mfSnapshotWorking = false;
        mCancelableProgress.setNull();
        return hrc;
    }
    pTask.release(); // the worker owns it now
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

namespace {

/** The VM's attachments re-attached after the snapshot: each unit gets the new image chain. */
HRESULT takeSnapReconfigureAll(Console *that, IMachine *pMachine, VM *pVM, MachineState enmMachineState)
{
    com::SafeIfaceArray<IMediumAttachment> aAttachments;
    HRESULT hrc = pMachine->get_MediumAttachments(aAttachments.outParam());
    for (size_t i = 0; SUCCEEDED(hrc) && i < aAttachments.size(); i++)
    {
        IMediumAttachment *pAttachment = aAttachments[i];
        com::Bstr bstrController;
        ComPtr<IStorageController> pController;
        StorageControllerType enmType = StorageControllerType_Null;
        SnapshotUnitPlace place;
        hrc = pAttachment->get_Controller(bstrController.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pMachine->GetStorageControllerByName(bstrController.raw(), pController.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pController->get_ControllerType(&enmType);
        if (SUCCEEDED(hrc))
            hrc = pController->get_Instance(&place.uInstance);
        if (SUCCEEDED(hrc))
            hrc = pController->get_Bus(&place.enmBus);
        if (SUCCEEDED(hrc))
            hrc = pController->get_UseHostIOCache(&place.fUseHostIOCache);
        if (SUCCEEDED(hrc))
        {
            place.pcszDevice = Console::storageControllerDeviceName(enmType);
            hrc = pMachine->get_IoCacheEnabled(&place.fBuiltinIoCache);
        }
        if (FAILED(hrc))
            break;
        // The console's lock stays held: the callback takes none.
        HRESULT hrcUnit = S_OK;
        int const vrc = snapshotReconfigureUnit(that, pVM, place, false /*fSetupMerge*/, 0, 0, pAttachment,
                                                enmMachineState, &hrcUnit);
        if (RT_FAILURE(vrc))
            hrc = Console::setErrorStatic(E_FAIL, "%Rrc", vrc);
        else
            hrc = hrcUnit;
    }
    return hrc;
}

/**
 * Where tests hold the worker, with the console's lock left as a resume after the save leaves
 * it: for the milliseconds of QUIL_TEST_SNAPSHOT_SAVE_HOLD_MS before the state's save (the
 * server has named the file), of QUIL_TEST_SNAPSHOT_REPAIR_HOLD_MS after a failure, before the
 * console's state is put right.
 */
void snapshotTestHold(util::AutoWriteLock &rLock, const char *pszVariable)
{
    const char *const pszHold = RTEnvGet(pszVariable);
    if (!pszHold)
        return;
    rLock.leave();
    RTThreadSleep(RTStrToUInt32(pszHold));
    rLock.enter();
}

} // namespace

int Console::fntTakeSnapshotWorker(RTTHREAD, void *pvUser)
{
    std::unique_ptr<TakeSnapshotTask> pTask(static_cast<TakeSnapshotTask *>(pvUser));
    Console *that = pTask->mConsole;
    Progress *pProgress = pTask->mProgress;

    if (auto const pfnStart = g_pfnSnapshotWorkerStartForTests.load())
        pfnStart(that);
    // The session may end between TakeSnapshot and this thread's start (unlocked, or its server
    // lost): the console's uninit then waits for this task, and the snapshot is not begun. Its
    // progress still ends, or whoever waits for it would wait for ever.
    AutoCaller autoCaller(that);
    if (FAILED(autoCaller.rc()))
    {
        {
            util::AutoWriteLock alock(that);
            that->mfSnapshotStarting = false;
            that->mfSnapshotWorking = false;
            that->mCancelableProgress.setNull();
        }
        HRESULT const hrc = setErrorStatic(autoCaller.rc(), "The session ended before the snapshot was begun");
        pProgress->notifyComplete(hrc);
        return VERR_INVALID_STATE;
    }
    util::AutoWriteLock alock(that);
    // From here the lock is held until the machine is in the snapshot's state (or it failed).
    that->mfSnapshotStarting = false;

    bool fBeganTakingSnapshot = false;
    bool fSuspendedBySave = false;
    HRESULT hrc = S_OK;
    do
    {
        pTask->bstrSavedStateFile.setNull();
        hrc = that->mMachineControl->BeginTakingSnapshot(that, pTask->bstrName.raw(), pTask->bstrDescription.raw(),
                                                         pProgress, pTask->fTakingSnapshotOnline ? TRUE : FALSE,
                                                         pTask->bstrSavedStateFile.asOutParam());
        if (FAILED(hrc))
            break;
        fBeganTakingSnapshot = true;

        if (pTask->bstrSavedStateFile.isEmpty() == pTask->fTakingSnapshotOnline)
        {
            hrc = setErrorStatic(E_FAIL, "Invalid state of saved state file");
            break;
        }

        that->setMachineState(pTask->enmPreviousMachineState == MachineState_Running ? MachineState_LiveSnapshotting
                                                                                     : MachineState_Saving,
                              false /*aUpdateServer*/);
        if (!pTask->fTakingSnapshotOnline)
            break;

        SafeVMPointer ptrVM(that);
        if (!ptrVM.isOk())
        {
            hrc = ptrVM.rc();
            break;
        }
        pProgress->SetNextOperation(com::Bstr("Saving the machine state").raw(), pTask->cMbMemory);
        pProgress->setCancelHandler(cancelSaveCallback, ptrVM.uvm());

        com::Utf8Str const strStateFile(pTask->bstrSavedStateFile);
        snapshotTestHold(alock, "QUIL_TEST_SNAPSHOT_SAVE_HOLD_MS");
        alock.leave();
        int const vrc = VMR3Save(ptrVM.vm(), strStateFile.c_str(), true /*fContinueAfterwards*/,
                                 saveLoadProgressCallback, static_cast<IProgress *>(pProgress), &fSuspendedBySave);
        alock.enter();

        // Canceling ends here, whether the save got through or not.
        pProgress->setCancelHandler(nullptr, nullptr);
        if (RT_FAILURE(vrc))
            hrc = setErrorStatic(E_FAIL, "Failed to save the machine state to '%s' (%Rrc)", strStateFile.c_str(), vrc);
        else if (!pProgress->markNoReturn())
            hrc = setErrorStatic(E_FAIL, "Canceled");
        that->mCancelableProgress.setNull();
        if (FAILED(hrc))
            break;

        pProgress->SetNextOperation(com::Bstr("Reconfiguring medium attachments").raw(), 1);
        hrc = takeSnapReconfigureAll(that, that->mSessionMachine, ptrVM.vm(), that->mMachineState);
    } while (false);

    if (SUCCEEDED(hrc))
        hrc = that->mMachineControl->EndTakingSnapshot(TRUE);
    else
    {
        com::ErrorInfoKeeper eik;
        if (fBeganTakingSnapshot)
            that->mMachineControl->EndTakingSnapshot(FALSE);
    }
    that->mCancelableProgress.setNull();

    // A failure is reported once the console's state is put right: whoever hears of it finds the
    // machine where it is going to stay (a power-down asked for meanwhile waits for that).
    std::optional<com::ErrorInfoKeeper> failure;
    if (FAILED(hrc))
    {
        failure.emplace();
        snapshotTestHold(alock, "QUIL_TEST_SNAPSHOT_REPAIR_HOLD_MS");
    }

    // Only a state this worker set is put right; another party's change stands.
    if (that->mMachineState == MachineState_LiveSnapshotting || that->mMachineState == MachineState_Saving)
    {
        MachineState const enmPrevious = pTask->enmPreviousMachineState;
        bool const fUpdateServerOnPause = enmPrevious != MachineState_Paused;
        // The resume leaves the console lock: the state callback takes it and sets Running.
        auto const fnResume = [&]() -> int {
            SafeVMPointer ptrVM(that);
            if (!ptrVM.isOk())
                return VERR_INVALID_STATE;
            alock.leave();
            int const vrc = VMR3Resume(ptrVM.vm());
            alock.enter();
            return vrc;
        };
        if (!pTask->fTakingSnapshotOnline)
            that->setMachineState(enmPrevious, false /*aUpdateServer*/);
        else if (SUCCEEDED(hrc) && enmPrevious == MachineState_Running)
        {
            int const vrc = fnResume();
            if (RT_FAILURE(vrc))
            {
                hrc = setErrorStatic(QUIL_E_VM_ERROR, "Could not resume the machine execution (%Rrc)", vrc);
                failure.emplace(); // the failure reported from now on
                if (that->mMachineState == MachineState_Saving)
                    that->setMachineState(MachineState_Paused, false /*aUpdateServer*/);
            }
        }
        else if (SUCCEEDED(hrc))
            that->setMachineState(MachineState_Paused, false /*aUpdateServer*/);
        else
        {
            VMSTATE const enmVMState = that->mpUserVM ? VMR3GetStateU(that->mpUserVM) : VMSTATE_TERMINATED;
            switch (enmVMState)
            {
                case VMSTATE_RUNNING:
                case VMSTATE_RUNNING_LS:
                case VMSTATE_RESETTING:
                case VMSTATE_RESETTING_LS:
                case VMSTATE_DEBUGGING:
                case VMSTATE_DEBUGGING_LS:
                case VMSTATE_POWERING_OFF:
                case VMSTATE_POWERING_OFF_LS:
                    that->setMachineState(MachineState_Running);
                    break;
                case VMSTATE_GURU_MEDITATION:
                case VMSTATE_GURU_MEDITATION_LS:
                    that->setMachineState(MachineState_Stuck);
                    break;
                case VMSTATE_FATAL_ERROR:
                case VMSTATE_FATAL_ERROR_LS:
                    that->setMachineState(MachineState_Paused, fUpdateServerOnPause);
                    break;
                default:
                    if (fSuspendedBySave)
                    {
                        int const vrc = fnResume();
                        quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(vrc)", __FILE__, __LINE__,
                                                 "Console::fntTakeSnapshotWorker");
                        if (RT_FAILURE(vrc))
                            that->setMachineState(MachineState_Paused);
                    }
                    else
                        that->setMachineState(MachineState_Paused, fUpdateServerOnPause);
                    break;
            }
        }
    }

    // The console and the session machine must agree on where the machine is now.
    MachineState enmMachineState = MachineState_Null;
    if (SUCCEEDED(that->mSessionMachine->get_State(&enmMachineState)) && enmMachineState != that->mMachineState)
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "Console::fntTakeSnapshotWorker",
                    "that->mMachineState == enmMachineState");
        quilcLogRel("mMachineState=%s enmMachineState=%s\n", machineStateToString(that->mMachineState),
                    machineStateToString(enmMachineState));
    }

    that->mfSnapshotWorking = false;
    failure.reset(); // the failure's text is the thread's again, for the progress
    pProgress->notifyComplete(hrc);
    alock.release();
    pTask.reset();
    return VINF_SUCCESS;
}
