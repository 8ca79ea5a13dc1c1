// Powering the machine up: the request on the caller's thread (checks, progress, the task
// record, the release log) and the "VMPowerUp" thread that creates the VM in the monitor,
// lets the configuration builder fill its tree, and restores, receives or starts it.
#include <client/console.h>

#include <client/console-qrdp-server.h>
#include <client/display.h>
#include <client/machine-debugger.h>
#include <client/monitor-user-methods.h>
#include <client/vmmdev.h>

#include "console-log.h"
#include "console-tasks.h"

#include <main/auto-caller.h>
#include <main/combined-progress.h>
#include <main/ext-pack-manager.h>
#include <main/progress.h>
#include <main/shared-folder.h>
#include <main/state-names.h>

#include <com/apartment.h>
#include <com/errorinfo.h>
#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/ssm.h>
#include <vmm/ssmunit.h>
#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/env.h>
#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/thread.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace {

/** The constructor tests put in place of the builder; null for the builder. */
std::atomic<PFNCFGMCONSTRUCTOR> g_pfnPowerUpConfigForTests{nullptr};

/** The states in which the machine runs or is on its way somewhere: no second power-up. */
bool powerUpRefuses(MachineState enmState)
{
    // A state without a case here falls to the default and is let through; Saved is such a state,
    // and powerUp then restores instead of starting.
    switch (enmState)
    {
        case MachineState_Running:
        case MachineState_Paused:
        case MachineState_Stuck:
        case MachineState_Teleporting:
        case MachineState_LiveSnapshotting:
        case MachineState_Starting:
        case MachineState_Stopping:
        case MachineState_Saving:
        case MachineState_Restoring:
        case MachineState_TeleportingPausedVM:
        case MachineState_TeleportingIn:
        case MachineState_RestoringSnapshot:
        case MachineState_DeletingSnapshot:
        case MachineState_SettingUp:
            return true;
        default:
            return false;
    }
}

} // namespace

// The pointer is read once per power-up, when the task is filled, so a change made later touches
// only the next power-up. Passing null brings back configConstructor.
void Console::setConfigConstructorForTests(int (*pfnConstructor)(UVM *, VM *, void *))
{
    g_pfnPowerUpConfigForTests = pfnConstructor;
}

HRESULT Console::PowerUp(IProgress **aProgress)
{
    return powerUp(aProgress, false /*aPaused*/);
}

HRESULT Console::PowerUpPaused(IProgress **aProgress)
{
    return powerUp(aProgress, true /*aPaused*/);
}

// Runs on the caller's thread and returns before the VM exists. Up to BeginPowerUp a failure
// simply returns; after it, a failure must also complete the progress and call EndPowerUp. On
// success the outcome arrives later, through the progress handed out in aProgress.
HRESULT Console::powerUp(IProgress **aProgress, bool aPaused)
{
    if (HRESULT const hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Held until the method returns. powerUpThread takes the same lock first thing, so nothing it
    // does can overlap with the preparation below.
    util::AutoWriteLock alock(this);

    if (powerUpRefuses(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE, "The virtual machine is already running or busy (machine state: %s)",
                        machineStateToString(mMachineState));

    BOOL fTeleporterEnabled = FALSE;
    FaultToleranceState enmFaultToleranceState = FaultToleranceState_Inactive;
    HRESULT hrc = mSessionMachine->get_TeleporterEnabled(&fTeleporterEnabled);
    if (SUCCEEDED(hrc))
        hrc = mSessionMachine->get_FaultToleranceState(&enmFaultToleranceState);
    // No progress has been made and the session machine has been told nothing yet, so there is
    // nothing to undo here.
    if (FAILED(hrc))
        return hrc;

    // Teleporting in and a fault-tolerance standby wait for their peer: they can be canceled.
    bool const fSaved = mMachineState == MachineState_Saved;
    // Only a standby waits for its peer. A Master takes the description and transient state of a
    // plain start, and the thread tells it apart later by the tolerance state kept in the task.
    bool const fStandby = enmFaultToleranceState == FaultToleranceState_Standby;
    // The first match wins, in the order the thread later picks its branch. A Saved machine with
    // the teleporter enabled reads "Restoring virtual machine".
    const char *pszDescription = fSaved                ? "Restoring virtual machine"
                               : fTeleporterEnabled    ? "Teleporting virtual machine"
                               : fStandby              ? "Fault Tolerance syncing of remote virtual machine"
                                                       : "Starting virtual machine";
    // A saved state overrides both waiting cases: Saved with the teleporter enabled gives false,
    // so the progress gets FALSE, 1 and 1 rather than TRUE, 3 and 10.
    bool const fWaitsForPeer = !fSaved && (fTeleporterEnabled || fStandby);
    com::Bstr const bstrDescription(pszDescription);
    ComObjPtr<Progress> pPowerupProgress;
    hrc = pPowerupProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pPowerupProgress->init(nullptr, static_cast<IConsole *>(this), bstrDescription.raw(),
                                     fWaitsForPeer ? TRUE : FALSE, fWaitsForPeer ? 3 : 1, fWaitsForPeer ? 10 : 1,
                                     bstrDescription.raw(), 1);
    if (FAILED(hrc))
        return hrc;

    // The session machine follows this progress from here on (a launching client waits on it).
    hrc = mMachineControl->BeginPowerUp(pPowerupProgress);
    // A refused BeginPowerUp needs no EndPowerUp, so this is the last failure that may return
    // directly.
    if (FAILED(hrc))
        return hrc;

    // Everything after BeginPowerUp that fails completes the progress and ends the power-up.
    ComPtr<IProgress> pHandedOut;
    // A lambda, so that its many early returns all meet in the one failure branch below it. New
    // steps that can fail belong in here.
    auto fnPrepareAndStart = [&]() -> HRESULT {
        HRESULT hrc2 = loadSavedStateData();
        if (FAILED(hrc2))
            return hrc2;

        // Later sources replace earlier ones: transient folders win over machine folders, and
        // those over global ones.
        std::map<com::Utf8Str, SharedFolderSpec> sharedFolders(mGlobalFolderData);
        // With a folder "docs" at /a globally, /b for the machine and /c in the console, the map
        // holds /b after this loop and /c after the next one, as each assignment replaces the
        // entry of that name.
        for (auto const &rEntry : mMachineFolderData)
            sharedFolders[rEntry.first] = rEntry.second;
        for (auto const &rEntry : mConsoleFolders)
        {
            SharedFolder *pFolder = rEntry.second;
            // The folder is a separate object with its own lifetime and lock: the caller check
            // refuses one that is no longer usable, and the read lock keeps path and flags
            // consistent while they are copied into the spec.
            AutoCaller folderCaller(pFolder);
            if (FAILED(folderCaller.rc()))
                return folderCaller.rc();
            util::AutoReadLock folderLock(pFolder);
            sharedFolders[rEntry.first] =
                SharedFolderSpec{pFolder->getHostPath(), pFolder->isWritable(), pFolder->isAutoMounted()};
        }

        com::Utf8Str strSavedStateFile;
        if (fSaved)
        {
            com::Bstr bstrFile;
            hrc2 = mSessionMachine->get_StateFilePath(bstrFile.asOutParam());
            if (FAILED(hrc2))
                return hrc2;
            strSavedStateFile = com::Utf8Str(bstrFile);
            // An empty path must not get further: the thread takes an empty mSavedStateFile to
            // mean that there is nothing to restore, and would start the machine afresh.
            if (strSavedStateFile.isEmpty())
                return reportAssertion("!savedStateFile.isEmpty()", __FILE__, __LINE__, "Console::powerUp");
            // Checked here, so that a bad file is reported by the call itself, before any disk is
            // reset, the logs are rotated or a VM is created. The contents are not checksummed at
            // this point.
            int const vrc = SSMR3ValidateFile(strSavedStateFile.c_str(), false /*fChecksumIt*/);
            if (RT_FAILURE(vrc))
                return setError(QUIL_E_FILE_ERROR,
                                "VM cannot start because the saved state file '%ls' is invalid (%Rrc). "
                                "Delete the saved state prior to starting the VM",
                                bstrFile.raw(), vrc);
        }

        // The session machine has had this progress since BeginPowerUp, so a cancel may already
        // have come in. This is the last look at it before disks are reset.
        BOOL fCanceled = FALSE;
        hrc2 = pPowerupProgress->get_Canceled(&fCanceled);
        if (FAILED(hrc2))
            return hrc2;
        if (fCanceled)
            return setError(E_FAIL, "Powerup was canceled");

        // Owned here until the thread runs; each early return below frees the task. The nothrow
        // form turns lack of memory into E_OUTOFMEMORY instead of an exception.
        std::unique_ptr<PowerUpTask> pTask(new (std::nothrow) PowerUpTask(this, pPowerupProgress));
        if (!pTask)
            return E_OUTOFMEMORY;
        // A constructor cannot return a status, so the task keeps it and it has to be asked for
        // before the task is used.
        if (FAILED(pTask->rc()))
            return reportAssertion("SUCCEEDED(task->rc())", __FILE__, __LINE__, "Console::powerUp",
                                   com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", pTask->rc(), pTask->rc()).c_str());
        // Loaded into a local so that the test for null and the use see the same value, even if a
        // test changes it meanwhile.
        PFNCFGMCONSTRUCTOR const pfnForTests = g_pfnPowerUpConfigForTests.load();
        pTask->mConfigConstructor = pfnForTests ? pfnForTests : configConstructor;
        // Moved, not copied: the local map must not be used after this line.
        pTask->mSharedFolders = std::move(sharedFolders);
        pTask->mStartPaused = aPaused;
        if (fSaved)
            pTask->mSavedStateFile = strSavedStateFile;
        pTask->mTeleporterEnabled = fTeleporterEnabled;
        pTask->mEnmFaultToleranceState = enmFaultToleranceState;

        // Auto-reset disks start afresh, unless the disks belong to an online snapshot.
        ComPtr<ISnapshot> pCurrentSnapshot;
        hrc2 = mSessionMachine->get_CurrentSnapshot(pCurrentSnapshot.asOutParam());
        if (FAILED(hrc2))
            return hrc2;
        BOOL fCurrentSnapshotOnline = FALSE;
        // A machine without a current snapshot leaves the pointer null and the flag FALSE, so its
        // auto-reset disks are reset.
        if (pCurrentSnapshot)
        {
            hrc2 = pCurrentSnapshot->get_Online(&fCurrentSnapshotOnline);
            if (FAILED(hrc2))
                return hrc2;
        }
        if (!fCurrentSnapshotOnline)
        {
            com::SafeIfaceArray<IMediumAttachment> aAttachments;
            hrc2 = mSessionMachine->get_MediumAttachments(aAttachments.outParam());
            if (FAILED(hrc2))
                return hrc2;
            for (size_t i = 0; i < aAttachments.size(); i++)
            {
                DeviceType enmType = DeviceType_Null;
                aAttachments[i]->get_Type(&enmType);
                if (enmType != DeviceType_HardDisk)
                    continue;
                ComPtr<IMedium> pMedium;
                hrc2 = aAttachments[i]->get_Medium(pMedium.asOutParam());
                if (FAILED(hrc2))
                    return hrc2;
                BOOL fAutoReset = FALSE;
                // A hard disk attachment without a medium counts as an error and ends the
                // power-up, unlike attachments of other types, which were skipped above.
                hrc2 = pMedium ? pMedium->get_AutoReset(&fAutoReset) : E_FAIL;
                if (FAILED(hrc2))
                    return hrc2;
                if (!fAutoReset)
                    continue;
                ComPtr<IProgress> pResetProgress;
                // Reset only begins the work and gives back a progress. The thread waits for these
                // before it creates the VM, so the caller's thread is not held up.
                hrc2 = pMedium->Reset(pResetProgress.asOutParam());
                if (FAILED(hrc2))
                    return hrc2;
                pTask->hardDiskProgresses.push_back(pResetProgress);
            }
        }

        // Opening the log rotates the older ones, so it comes after the checks above: a power-up
        // refused by them leaves the existing logs as they are.
        hrc2 = openReleaseLog(mSessionMachine);
        if (FAILED(hrc2))
            return hrc2;
        // Must follow openReleaseLog, or the list would not land in this power-up's log.
        mExtPackManager->logInstalledPacks();

        if (pTask->hardDiskProgresses.empty())
            pHandedOut = static_cast<IProgress *>(pPowerupProgress);
        else
        {
            // The caller follows the resets first, then the power-up itself.
            std::vector<IProgress *> aParts;
            // Two auto-reset disks give three parts: both resets, then the power-up. The thread
            // completes only the last part itself.
            for (ComPtr<IProgress> const &rReset : pTask->hardDiskProgresses)
                aParts.push_back(rReset);
            aParts.push_back(pPowerupProgress);
            ComObjPtr<CombinedProgress> pCombined;
            hrc2 = pCombined.createObject();
            if (SUCCEEDED(hrc2))
                hrc2 = pCombined->init(static_cast<IConsole *>(this), bstrDescription.raw(), aParts);
            if (FAILED(hrc2))
                return hrc2;
            pHandedOut = static_cast<IProgress *>(pCombined);
        }

        // The thread gets the bare pointer. If creation fails, the smart pointer still owns the
        // task and frees it on return; ownership is given up only after success.
        int const vrc = RTThreadCreate(nullptr, powerUpThread, pTask.get(), 0, RTTHREADTYPE_USER_NORMAL_6, 0,
                                       "VMPowerUp");
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Could not create VMPowerUp thread (%Rrc)", vrc);
        pTask.release(); // the thread owns it now
        // Set only once the thread exists, so a failed preparation leaves it untouched.
        mfVMPowerUpBegun = true;

        // The thread waits for this lock, so it always finds the machine in its transient state.
        setMachineState(fSaved                ? MachineState_Restoring
                        : fTeleporterEnabled  ? MachineState_TeleportingIn
                        : fStandby            ? MachineState_FaultTolerantSyncing
                                              : MachineState_Starting);
        return S_OK;
    };

    hrc = fnPrepareAndStart();
    if (FAILED(hrc))
    {
        // The progress takes the thread's error information; the caller gets it back after
        // EndPowerUp, which may set its own.
        ComPtr<IErrorInfo> pError;
        // GetErrorInfo takes the error away from the thread, so it is put back at once for
        // notifyComplete to find, and once more after EndPowerUp for the caller.
        GetErrorInfo(0, pError.asOutParam());
        SetErrorInfo(0, pError);
        pPowerupProgress->notifyComplete(hrc);
        mMachineControl->EndPowerUp(hrc);
        SetErrorInfo(0, pError);
        return hrc;
    }
    // Handed out only once the thread runs: a failed call leaves no progress with the caller.
    pHandedOut.queryInterfaceTo(aProgress);
    return S_OK;
}

// Owns the task and carries two statuses: rc for COM calls and vrc for the monitor's. A failure in
// either skips the later steps and leads to powerDown if a VM exists; near the end a failing vrc
// is turned into rc, which is what the progress and EndPowerUp receive.
int Console::powerUpThread(RTTHREAD, void *pvUser)
{
    std::unique_ptr<PowerUpTask> pTask(static_cast<PowerUpTask *>(pvUser));
    if (!pTask || !pTask->mConsole || !pTask->mProgress)
        return VERR_INVALID_PARAMETER;
    // COM is set up per thread, so this must come before the first interface call here;
    // CoUninitialize at the end pairs with it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY);

    Console *pConsole = pTask->mConsole;
    HRESULT rc = S_OK;
    int vrc = VINF_SUCCESS;
    // Blocks until powerUp has returned, by which time the transient state is set and the task has
    // been released to this thread.
    util::AutoWriteLock alock(pConsole);

    if (!pConsole->mpVMMDev)
    {
        pConsole->mpVMMDev.reset(new (std::nothrow) VMMDev(pConsole));
        if (!pConsole->mpVMMDev)
            rc = E_FAIL;
    }

    // Resets of auto-reset disks finish before the VM sees them.
    if (SUCCEEDED(rc))
        for (ComPtr<IProgress> const &rReset : pTask->hardDiskProgresses)
            rReset->WaitForCompletion(-1);

    bool const fStandby = pTask->mEnmFaultToleranceState == FaultToleranceState_Standby;
    // For teleporting in and for a standby the media are not locked at this point; the other
    // starts do it before the VM is created.
    if (SUCCEEDED(rc) && !pTask->mTeleporterEnabled && !fStandby)
        rc = pConsole->mMachineControl->LockMedia();

    if (SUCCEEDED(rc))
    {
        // The lock is dropped for the launch, which may run foreign code such as a test's seam.
        alock.release();
        int const vrcQrde = pConsole->mConsoleQRDPServer->launchServer();
        alock.acquire();
        // A port in use is the one launch failure that does not stop the machine. It leaves rc
        // alone, while other failing statuses set it and so prevent VMR3Create.
        if (vrcQrde == VERR_NET_ADDRESS_IN_USE)
        {
            com::Utf8Str const strText = pConsole->remoteDisplayFailureText(vrcQrde);
            quilcLogRel("QRDE: Warning: failed to launch QRDE server (%Rrc): '%s'\n", vrcQrde, strText.c_str());
            // The machine starts without it: its window and QuilHeadless tell the user.
            alock.release();
            pConsole->onRuntimeError(FALSE, "RemoteDisplayNotStarted", strText.c_str());
            alock.acquire();
        }
        else if (vrcQrde == VINF_NOT_SUPPORTED)
            quilcLogRel("QRDE: Quillstone Remote Desktop Extension is not available.\n");
        else if (RT_FAILURE(vrcQrde))
        {
            com::Utf8Str const strText = pConsole->remoteDisplayFailureText(vrcQrde);
            quilcLogRel("QRDE: Failed: (%Rrc), error message: '%s'\n", vrcQrde, strText.c_str());
            rc = setErrorStatic(E_FAIL, "%s", strText.c_str());
        }
    }

    VM *pVM = nullptr;
    UVM *pUVM = nullptr;
    if (SUCCEEDED(rc))
    {
        ULONG cCpus = 1;
        // The count is not worth failing for: an unreadable one becomes 1, whatever the call may
        // have left in the variable.
        if (FAILED(pConsole->mSessionMachine->get_CPUCount(&cCpus)))
            cCpus = 1;
        // The builder takes the console lock itself on the monitor's thread.
        alock.release();
        // vmErrorCallback collects the monitor's messages in the task's mErrorMsg. The VM
        // therefore holds a pointer into the task, which must be deregistered before the task goes
        // if the VM lives on.
        vrc = VMR3Create(cCpus, &pConsole->mpMonitorUserMethods->Core, vmErrorCallback, &pTask->mErrorMsg,
                         pTask->mConfigConstructor, pConsole, &pVM);
        alock.acquire();
        // Called whether or not the VM was created, since the server was launched before it.
        pConsole->mConsoleQRDPServer->enableConnections();
        if (RT_FAILURE(vrc))
        {
            // A build that succeeded left its retain of the handle; the VM is gone again.
            if (pConsole->mpUserVM)
            {
                VMR3ReleaseUVM(pConsole->mpUserVM);
                pConsole->mpUserVM = nullptr;
            }
            // With pVM null the whole setup block below is skipped, powerDown included, and the
            // failing vrc becomes the error text further down.
            pVM = nullptr;
        }
        else
            pUVM = VMR3GetUVM(pVM);
    }

    if (pVM)
    {
        // Registered before the restore branch, so that loadStateExec is in place when
        // VMR3LoadFromFile reads the file. The console is the user pointer for both callbacks.
        vrc = SSMR3RegisterExternal(pVM, "ConsoleData", 0, 0x00010001, 0, nullptr, nullptr, nullptr, nullptr,
                                    saveStateExec, nullptr, nullptr, loadStateExec, nullptr, pConsole);
        if (RT_SUCCESS(vrc))
            vrc = pConsole->mDisplay->registerSSM(pVM);
        if (RT_SUCCESS(vrc) && pConsole->mDebugger)
        {
            // The debugger takes its own lock before the console's.
            ComObjPtr<MachineDebugger> const pDebugger = pConsole->mDebugger;
            // The counted pointer just taken keeps the debugger alive while the lock is away, even
            // if the console's own member is cleared.
            alock.release();
            pDebugger->applyPendingSettings();
            alock.acquire();
        }

        // Shared folders: a failing one is reported to the user and the power-up goes on.
        if (RT_SUCCESS(vrc) && pConsole->mpVMMDev && pConsole->mpVMMDev->isShFlActive())
        {
            alock.release();
            // The map belongs to the task, so it can be walked without the console lock, which is
            // released for the folder calls.
            for (auto const &[strName, spec] : pTask->mSharedFolders)
            {
                if (SUCCEEDED(pConsole->createSharedFolder(strName, spec)))
                    continue;
                com::ErrorInfoKeeper eik;
                vmRuntimeErrorCallbackF(pVM, pConsole, 0, "BrokenSharedFolder",
                                        "The shared folder '%s' could not be set up: %ls.\nThe shared folder setup will "
                                        "not be complete. It is recommended to power down the virtual machine and fix "
                                        "the shared folder settings while the machine is not running",
                                        strName.c_str(), eik.getText().raw());
            }
            alock.acquire();
        }

        // A USB failure lands in rc, not vrc; it skips the start and goes straight to powerDown.
        if (RT_SUCCESS(vrc))
            rc = pConsole->captureUSBDevices(pUVM);

        if (RT_SUCCESS(vrc) && SUCCEEDED(rc))
        {
            // Released across every kind of start, as these calls can take long and the VM's
            // callbacks may need the console meanwhile. A branch that needs the lock takes it and
            // must release it again before the end.
            alock.release();
            IProgress *pProgress = static_cast<IProgress *>(pTask->mProgress);
            if (!pTask->mSavedStateFile.isEmpty())
            {
                vrc = VMR3LoadFromFile(pVM, pTask->mSavedStateFile.c_str(), saveLoadProgressCallback, pProgress);
                if (RT_SUCCESS(vrc) && !pTask->mStartPaused)
                {
                    // The extension packs are told before the VM resumes, and a failing hook
                    // prevents the resume. A paused start skips the hooks here.
                    vrc = pConsole->mExtPackManager->callAllVmPowerOnHooks(pConsole, pUVM);
                    quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(vrc)", __FILE__, __LINE__, "Console::powerUpThread");
                }
                if (RT_SUCCESS(vrc))
                {
                    // The VM, restored, has not run yet: it runs only once the server's settings
                    // no longer name the saved state it used up. Where they cannot be written
                    // (a full disk) the start fails, and the machine stays Saved with its file.
                    MachineState const enmRun = pTask->mStartPaused ? MachineState_Paused : MachineState_Running;
                    // Held over the server update and the flag and state below, so that whoever
                    // sees Running under the lock also sees the pending flag.
                    alock.acquire();
                    HRESULT const hrcRun = pConsole->mMachineControl->UpdateState(enmRun);
                    if (SUCCEEDED(hrcRun))
                    {
                        // Tells waitForResumeAfterRestore that the state already says Running
                        // while the VM has yet to resume. A paused start has no resume coming and
                        // leaves it false.
                        pConsole->mfResumeAfterRestorePending = !pTask->mStartPaused;
                        // The server learned the state from UpdateState just above, so only the
                        // console's own side is updated.
                        pConsole->setMachineState(enmRun, false /*aUpdateServer*/);
                    }
                    else
                    {
                        com::ErrorInfo info;
                        info.initFromCurrentThread();
                        pTask->mErrorMsg = com::Utf8Str(info.getText());
                        if (pTask->mErrorMsg.isEmpty())
                            pTask->mErrorMsg.printf("The machine could not run from its saved state (%Rhrc)", hrcRun);
                        // A failing vrc is what skips the resume and powers the VM off below. rc
                        // stays S_OK, so the text saved in mErrorMsg becomes the final error.
                        vrc = VERR_WRITE_ERROR;
                    }
                    alock.release();
                }
                if (RT_SUCCESS(vrc) && !pTask->mStartPaused)
                {
                    // Tests hold the resume here (QUIL_TEST_RESUME_AFTER_RESTORE_MS) to call the
                    // console in the moment between Running and the VM's resume.
                    if (const char *pszHold = RTEnvGet("QUIL_TEST_RESUME_AFTER_RESTORE_MS"))
                        RTThreadSleep(RTStrToUInt32(pszHold));
                    vrc = VMR3Resume(pVM);
                    quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(vrc)", __FILE__, __LINE__, "Console::powerUpThread");
                }
                // Cleared on failure as well, or callers waiting for the resume would sit out
                // their whole time limit.
                pConsole->mfResumeAfterRestorePending = false;
                if (RT_FAILURE(vrc))
                {
                    // A second variable, so that vrc keeps the cause of the failure and a
                    // power-off that also fails is merely logged.
                    int const vrc2 = VMR3PowerOff(pVM);
                    quilcLogRelAssertSuccess(vrc2, "RT_SUCCESS_NP(vrc2)", __FILE__, __LINE__, "Console::powerUpThread");
                    pConsole->mExtPackManager->callAllVmPowerOffHooks(pConsole, pUVM);
                }
            }
            else if (pTask->mTeleporterEnabled)
            {
                // Starts as true, so the VM is powered off after a failure unless teleportTarget
                // clears it.
                bool fPowerOffOnFailure = true;
                rc = pConsole->teleportTarget(pUVM, pConsole->mSessionMachine, &pTask->mErrorMsg, pTask->mStartPaused,
                                              pTask->mProgress, &fPowerOffOnFailure);
                if (FAILED(rc) && fPowerOffOnFailure)
                {
                    // The cleanup calls below may replace the thread's error; the keeper preserves
                    // the one from teleportTarget for the progress.
                    com::ErrorInfoKeeper eik;
                    int const vrc2 = VMR3PowerOff(pVM);
                    quilcLogRelAssertSuccess(vrc2, "RT_SUCCESS_NP(vrc2)", __FILE__, __LINE__, "Console::powerUpThread");
                    pConsole->mExtPackManager->callAllVmPowerOffHooks(pConsole, pUVM);
                }
            }
            else if (pTask->mEnmFaultToleranceState != FaultToleranceState_Inactive)
            {
                IMachine *pMachine = pConsole->mSessionMachine;
                ULONG uPort = 0, uInterval = 0;
                com::Bstr bstrAddress, bstrPassword;
                rc = pMachine->get_FaultTolerancePort(&uPort);
                if (SUCCEEDED(rc))
                    rc = pMachine->get_FaultToleranceSyncInterval(&uInterval);
                if (SUCCEEDED(rc))
                    rc = pMachine->get_FaultToleranceAddress(bstrAddress.asOutParam());
                if (SUCCEEDED(rc))
                    rc = pMachine->get_FaultTolerancePassword(bstrPassword.asOutParam());
                // Installed before FTMR3PowerOn, so that a standby can be canceled while it waits.
                // If the progress does not accept the handler, the power-on is not tried and the
                // start ends with E_FAIL.
                if (!pTask->mProgress->setCancelHandler(cancelStandbyCallback, pUVM))
                    rc = E_FAIL;
                else if (SUCCEEDED(rc))
                {
                    com::Utf8Str const strAddress(bstrAddress), strPassword(bstrPassword);
                    vrc = pConsole->mExtPackManager->callAllVmPowerOnHooks(pConsole, pUVM);
                    // Reached by Master and standby alike; the second argument is true for Master
                    // only. An empty address or password is passed as null.
                    if (RT_SUCCESS(vrc))
                        vrc = FTMR3PowerOn(pVM, pTask->mEnmFaultToleranceState == FaultToleranceState_Master, uInterval,
                                           strAddress.isEmpty() ? nullptr : strAddress.c_str(), uPort,
                                           strPassword.isEmpty() ? nullptr : strPassword.c_str());
                    quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(vrc)", __FILE__, __LINE__, "Console::powerUpThread");
                }
                // Removed on each path, so that a late cancel cannot reach the handler with a VM
                // handle that may be gone by then.
                pTask->mProgress->setCancelHandler(nullptr, nullptr);
            }
            else if (pTask->mStartPaused)
                // Created and never powered on: a later Resume powers it on.
                pConsole->setMachineState(MachineState_Paused);
            else
            {
                // As in the other branches, a failing hook keeps the VM from being powered on, and
                // the vrc leads to powerDown.
                vrc = pConsole->mExtPackManager->callAllVmPowerOnHooks(pConsole, pUVM);
                if (RT_SUCCESS(vrc))
                    vrc = VMR3PowerOn(pVM);
                quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(vrc)", __FILE__, __LINE__, "Console::powerUpThread");
            }
            alock.acquire();
        }

        if (SUCCEEDED(rc) && RT_SUCCESS(vrc))
        {
            alock.release();
            // The VM outlives the task from here on. Without this a later error would be written
            // into the freed mErrorMsg.
            VMR3AtErrorDeregister(pUVM, vmErrorCallback, &pTask->mErrorMsg);
            alock.acquire();
        }
        else
        {
            // The half-built VM goes; the state callback leaves the machine resting.
            com::ErrorInfoKeeper eik;
            // Called with the console lock held, and the keeper above protects the error that led
            // here.
            pConsole->powerDown();
        }
    }

    if (SUCCEEDED(rc) && RT_FAILURE(vrc))
    {
        // The monitor's own messages are preferred. Only when none came in does the bare status
        // have to serve as text.
        if (pTask->mErrorMsg.isEmpty())
            pTask->mErrorMsg = com::Utf8StrFmt("Failed to start VM execution (%Rrc)", vrc);
        rc = setErrorStatic(E_FAIL, "%s", pTask->mErrorMsg.c_str());
    }

    // A VM that never existed, or never reached its end: the machine rests all the same.
    MachineState const enmState = pConsole->mMachineState;
    // Still in a transient state means that no state callback has moved the machine on. The
    // callback is then called by hand as if a VM had gone from creating to terminated; without it
    // the machine would stay, say, Starting and refuse the next power-up.
    if (enmState == MachineState_Starting || enmState == MachineState_Restoring
        || enmState == MachineState_TeleportingIn)
    {
        com::ErrorInfoKeeper eik;
        vmStateChangeCallback(nullptr, VMSTATE_TERMINATED, VMSTATE_CREATING, pConsole);
    }

    ComPtr<IInternalMachineControl> pControl = pConsole->mMachineControl;
    // The control pointer was copied under the lock, so the calls below work without it and
    // without touching the console's member.
    alock.release();
    if (FAILED(rc))
    {
        pTask->mProgress->notifyComplete(rc);
        quilcLogRel("Power up failed (vrc=%Rrc, rc=%Rhrc (%#08X))\n", vrc, rc, rc);
    }
    else
        pTask->mProgress->notifyComplete(S_OK);
    // Comes after the progress is complete, in the same order as in powerUp's failure branch.
    if (pControl)
        pControl->EndPowerUp(rc);
    // The task holds COM references, the progress and the disk resets, and they have to be
    // released while COM is still up on this thread.
    pTask.reset();
    CoUninitialize();
    return VINF_SUCCESS;
}

// Appends rather than replaces. A first error "A" with status X gives "A (X)"; a second, "B" with
// Y, makes it "A (X).", a line break, and "B (Y)". pvUser must point to a live string for as long
// as the callback is registered.
void Console::vmErrorCallback(UVM *, void *pvUser, int rc, const char *, unsigned, const char *,
                              const char *pszFormat, va_list va)
{
    auto *pErrorText = static_cast<com::Utf8Str *>(pvUser);
    com::Utf8Str strMessage;
    strMessage.printfV(pszFormat, va);
    // Several errors read as one text, each with its status.
    if (pErrorText->isEmpty())
        pErrorText->printf("%s (%Rrc)", strMessage.c_str(), rc);
    else
        *pErrorText = com::Utf8StrFmt("%s.\n%s (%Rrc)", pErrorText->c_str(), strMessage.c_str(), rc);
}

// Runs on the thread that cancels the progress, while powerUpThread is inside FTMR3PowerOn.
void Console::cancelStandbyCallback(void *pvUVM)
{
    if (pvUVM)
        FTMR3CancelStandby(VMR3GetVM(static_cast<UVM *>(pvUVM)));
}

// Always returns success, so a restore is never stopped from here, and a failure to update the
// progress is ignored.
int Console::saveLoadProgressCallback(VM *, unsigned uPercent, void *pvUser)
{
    if (pvUser)
        static_cast<IProgress *>(pvUser)->SetCurrentOperationProgress(uPercent);
    return VINF_SUCCESS;
}

// Sleeps 1 ms per round for at most 60000 rounds, about a minute, then returns without saying
// whether the flag cleared. A caller passing its lock must hold it; it is dropped during each
// sleep and held again on return, so whatever was read before the call may have changed.
void Console::waitForResumeAfterRestore(util::AutoWriteLock *pLock)
{
    for (int i = 0; mfResumeAfterRestorePending && i < 60000; i++)
    {
        if (pLock)
            pLock->release();
        RTThreadSleep(1);
        if (pLock)
            pLock->acquire();
    }
}
