// What the VM process reports to its session machine (IInternalMachineControl: power-up,
// power-down, state saves, adopted saved states; USB in session-machine-usb.cpp) and the change
// hooks through which the session machine passes changes of a running machine to its client.
#include <server/session/session-machine.h>

#include <server/pm/performance-collector.h>
#include <server/root/quillstone.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <settings/machine-config-file.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/time.h>

namespace {

/** A progress of one operation with the description also its operation's, not cancelable. */
HRESULT createConsoleProgress(Quillstone *pRoot, IMachine *pInitiator, const char *pszDescription,
                              ComObjPtr<Progress> &rpProgress)
{
    HRESULT hrc = rpProgress.createObject();
    if (SUCCEEDED(hrc))
    {
        com::Bstr const bstrDescription(pszDescription);
        hrc = rpProgress->init(pRoot, pInitiator, bstrDescription.raw(), FALSE, 1, 1, bstrDescription.raw(), 1);
    }
    return hrc;
}

/** Completes the progress with aRc and, for a failure with a message, that message as it stands. */
void completeWithMessage(Progress *pProgress, HRESULT aRc, const char *pszComponent, const com::Utf8Str &strMsg)
{
    if (SUCCEEDED(aRc) || strMsg.isEmpty())
        pProgress->notifyComplete(aRc);
    else
        pProgress->notifyComplete(aRc, comIIDOf<ISession>(), pszComponent, "%s", strMsg.c_str());
}

/** The saved-state path as the settings file keeps it: relative when it lies in the machine folder. */
com::Utf8Str storedStatePath(const com::Utf8Str &strSettingsFile, const com::Utf8Str &strFull)
{
    com::Utf8Str strFolder(strSettingsFile);
    strFolder.stripFilename();
    if (RTPathStartsWith(strFull.c_str(), strFolder.c_str()) && strFull.length() > strFolder.length() + 1)
        return com::Utf8Str(strFull.c_str() + strFolder.length() + 1);
    return strFull;
}

/**
 * Whether a new file can be made beside the settings file, as their next write makes one (its
 * "-tmp" file): a runtime status.
 */
int probeSettingsFolder(const com::Utf8Str &strSettingsFile)
{
    com::Utf8Str const strProbe = strSettingsFile + "-tmp";
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int const vrc = RTFileOpen(&hFile, strProbe.c_str(), RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE);
    if (RT_SUCCESS(vrc))
    {
        RTFileClose(hFile);
        RTFileDelete(strProbe.c_str());
    }
    return vrc;
}

} // namespace

void Machine::makeSavedStateFilePath(com::Utf8Str &strStateFilePath)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    com::Utf8Str strFolder;
    {
        util::AutoReadLock alock(this);
        com::Utf8Str strMachineFolder(getSettingsFileFull());
        strMachineFolder.stripFilename();
        // A machine without a snapshot folder of its own uses the default one.
        com::Utf8Str const strSnapshots = mUserData->s.strSnapshotFolder.isEmpty() ? com::Utf8Str("Snapshots")
                                                                                  : mUserData->s.strSnapshotFolder;
        char szAbs[RTPATH_MAX];
        if (RT_FAILURE(RTPathStartsWithRoot(strSnapshots.c_str())
                           ? RTPathAbs(strSnapshots.c_str(), szAbs, sizeof(szAbs))
                           : RTPathAbsEx(strMachineFolder.c_str(), strSnapshots.c_str(), szAbs, sizeof(szAbs))))
            return;
        strFolder = szAbs;
    }
    RTTIMEVALUE now;
    RTTimeNow(&now);
    RTEXPLODEDTIME time;
    RTTimeExplode(&time, &now);
    strStateFilePath = com::Utf8StrFmt("%s/%04d-%02u-%02uT%02u-%02u-%02u-%09uZ.sav", strFolder.c_str(), time.i32Year,
                                       time.u8Month, time.u8MonthDay, time.u8Hour, time.u8Minute, time.u8Second,
                                       time.u32Nanosecond);
}

// ---- Power-up and power-down ----

HRESULT SessionMachine::BeginPowerUp(IProgress *aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mSession->mState != SessionState_Locked)
        return QUIL_E_INVALID_OBJECT_STATE;
    if (mSession->mProgress && aProgress && !mSession->mProgress->attachOther(aProgress))
    {
        // The launcher cancelled its start before the VM began: the power-up is refused, so
        // the machine stays as it was (a Saved one with its state file) and the VM process ends.
        BOOL fCanceled = FALSE;
        if (SUCCEEDED(mSession->mProgress->get_Canceled(&fCanceled)) && fCanceled)
        {
            com::Utf8StrFmt const strText("The start of the virtual machine '%s' was cancelled",
                                          mUserData->s.strName.c_str());
            mSession->mProgress->notifyComplete(E_FAIL, comIIDOf<IMachine>(), getComponentName(), "%s",
                                                strText.c_str());
            mSession->mProgress.setNull();
            return setError(E_FAIL, "%s", strText.c_str());
        }
    }
    return S_OK;
}

HRESULT SessionMachine::EndPowerUp(LONG aResult)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mSession->mState != SessionState_Locked)
        return QUIL_E_INVALID_OBJECT_STATE;
    if (mSession->mProgress)
    {
        mSession->mProgress->notifyComplete(static_cast<HRESULT>(aResult));
        mSession->mProgress.setNull();
    }
    if (SUCCEEDED(static_cast<HRESULT>(aResult)))
        registerPerformanceMetrics(mParent->performanceCollector(), mPeer, mSession->mPid);
    return S_OK;
}

HRESULT SessionMachine::BeginPoweringDown(IProgress **aProgress)
{
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mConsoleTask.lastState != MachineState_Null)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot power down the machine while another operation of its console is under way (machine "
                        "state: %s)",
                        machineStateToString(getMachineStateNoLock()));
    ComObjPtr<Progress> pProgress;
    HRESULT hrc = createConsoleProgress(mParent, static_cast<IMachine *>(this), "Stopping the virtual machine", pProgress);
    if (FAILED(hrc))
        return hrc;
    mConsoleTask.lastState = getMachineStateNoLock();
    mConsoleTask.progress = pProgress;
    setMachineState(MachineState_Stopping);
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

HRESULT SessionMachine::EndPoweringDown(LONG aResult, BSTR aErrMsg)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrcResult = static_cast<HRESULT>(aResult);
    MachineState const enmExpected = FAILED(hrcResult) ? MachineState_Stopping : MachineState_PoweredOff;
    if (getMachineStateNoLock() != enmExpected || mConsoleTask.lastState == MachineState_Null)
        return E_FAIL;
    if (FAILED(hrcResult))
        setMachineState(mConsoleTask.lastState);
    if (mConsoleTask.progress)
        completeWithMessage(mConsoleTask.progress, hrcResult, getComponentName(), com::Utf8Str(aErrMsg));
    mConsoleTask.lastState = MachineState_Null;
    mConsoleTask.progress.setNull();
    return S_OK;
}

// ---- State saves ----

HRESULT SessionMachine::BeginSavingState(IProgress **aProgress, BSTR *aStateFilePath)
{
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");
    if (isInvalidPointer(aStateFilePath))
        return outPointerCheck(aStateFilePath, "aStateFilePath");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (getMachineStateNoLock() != MachineState_Paused || mConsoleTask.lastState != MachineState_Null ||
        mConsoleTask.stateFilePath.isNotEmpty())
        return E_FAIL;
    // A save ends by naming its file in the settings file: where that file cannot be written
    // (a read-only folder), the machine is not saved at all and its VM goes on.
    if (int const vrc = probeSettingsFolder(getSettingsFileFull()); RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR,
                        "The state of the machine '%s' cannot be saved: its settings file '%s' cannot be written (%Rrc)",
                        mUserData->s.strName.c_str(), getSettingsFileFull().c_str(), vrc);
    ComObjPtr<Progress> pProgress;
    HRESULT hrc = createConsoleProgress(mParent, static_cast<IMachine *>(this),
                                        "Saving the execution state of the virtual machine", pProgress);
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str strPath;
    makeSavedStateFilePath(strPath);
    if (strPath.isEmpty())
        return E_FAIL;
    // Named in a record before the VM writes it: a start after a server that ended before the
    // settings file names it deletes it.
    auto const pRecord = std::make_shared<OperationRecord>(mParent->homeFolder(), "save");
    pRecord->add("machine", getSettingsFileFull());
    pRecord->addFileAndPlace(strPath);
    pRecord->writeWhereItCan();
    mConsoleTask.lastState = MachineState_Paused;
    mConsoleTask.stateFilePath = strPath;
    mConsoleTask.progress = pProgress;
    mConsoleTask.record = pRecord;
    setMachineState(MachineState_Saving);
    strPath.cloneTo(aStateFilePath);
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

HRESULT SessionMachine::EndSavingState(LONG aResult, BSTR aErrMsg)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(mParent, this);
    HRESULT const hrcResult = static_cast<HRESULT>(aResult);
    // A failure after the settings named the file (the power-down's) leaves the save standing:
    // the machine stays Saved with its file, and the saver hears of the failure.
    MachineState const enmExpected = SUCCEEDED(hrcResult) || mConsoleTask.fStateFileNamed ? MachineState_Saved
                                                                                          : MachineState_Saving;
    if (getMachineStateNoLock() != enmExpected || mConsoleTask.lastState == MachineState_Null ||
        mConsoleTask.stateFilePath.isEmpty())
        return E_FAIL;
    if (FAILED(hrcResult) && !mConsoleTask.fStateFileNamed)
        setMachineState(mConsoleTask.lastState);
    return finishSavingState(hrcResult, com::Utf8Str(aErrMsg));
}

HRESULT SessionMachine::recordSavedState()
{
    // Written before the machine is announced Saved: a failed write changes nothing, not even
    // the state that listeners heard of.
    ensureNoStateDependencies();
    MachineState const enmOld = mData->mMachineState;
    RTTIMEVALUE const tsOld = mData->mLastStateChange;
    mData->mMachineState = MachineState_Saved;
    RTTimeNow(&mData->mLastStateChange);
    setStateFilePathNoLock(storedStatePath(getSettingsFileFull(), mConsoleTask.stateFilePath));
    int vrc = VERR_GENERAL_FAILURE;
    if (FAILED(mPeer->writeStateSettings(StateSettings_StateFilePath | StateSettings_StateTimeStamp, &vrc)))
    {
        mData->mMachineState = enmOld;
        mData->mLastStateChange = tsOld;
        setStateFilePathNoLock(com::Utf8Str());
        return setError(QUIL_E_FILE_ERROR,
                        "The state of the machine '%s' could not be saved: its settings file '%s' could not be written "
                        "(%Rrc)",
                        mUserData->s.strName.c_str(), getSettingsFileFull().c_str(), vrc);
    }
    mConsoleTask.fStateFileNamed = true;
    mParent->onMachineStateChange(mData->mUuid, MachineState_Saved);
    return S_OK;
}

HRESULT SessionMachine::finishSavingState(HRESULT aRc, const com::Utf8Str &aErrMsg)
{
    util::AutoWriteLock alock(this);
    // The settings named the file when the machine became Saved; an unfinished or refused file
    // is named nowhere and goes (a failure to delete it is ignored).
    if (FAILED(aRc) && !mConsoleTask.fStateFileNamed)
        RTFileDelete(mConsoleTask.stateFilePath.c_str());
    mConsoleTask.record.reset(); // the file is named, or gone
    if (mConsoleTask.progress)
        completeWithMessage(mConsoleTask.progress, aRc, getComponentName(), aErrMsg);
    mConsoleTask.lastState = MachineState_Null;
    mConsoleTask.stateFilePath = com::Utf8Str();
    mConsoleTask.fStateFileNamed = false;
    mConsoleTask.progress.setNull();
    return S_OK;
}

HRESULT SessionMachine::AdoptSavedState(BSTR aSavedStateFile)
{
    com::Utf8Str const strPath(aSavedStateFile);
    if (strPath.isEmpty())
        return argumentNotEmptyCheck(aSavedStateFile, "aSavedStateFile");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmState = getMachineStateNoLock();
    if (enmState != MachineState_PoweredOff && enmState != MachineState_Teleported && enmState != MachineState_Aborted)
        return E_FAIL;
    com::Utf8Str strFolder(getSettingsFileFull());
    strFolder.stripFilename();
    char szFull[RTPATH_MAX];
    int const vrc = RTPathStartsWithRoot(strPath.c_str())
                        ? RTPathAbs(strPath.c_str(), szFull, sizeof(szFull))
                        : RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull));
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Invalid saved state file path '%s' (%Rrc)", strPath.c_str(), vrc);
    setStateFilePathNoLock(storedStatePath(getSettingsFileFull(), szFull));
    return setMachineState(MachineState_Saved);
}

// ---- Change hooks ----

template <class Fn>
HRESULT SessionMachine::forwardToClient(Fn fn)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return S_OK; // no client holds the machine any more
    return fn(pDirect);
}

HRESULT SessionMachine::onNetworkAdapterChange(INetworkAdapter *aAdapter, BOOL aChangeAdapter)
{
    return forwardToClient(
        [&](IInternalSessionControl *p) { return p->OnNetworkAdapterChange(aAdapter, aChangeAdapter); });
}

HRESULT SessionMachine::onSerialPortChange(ISerialPort *aPort)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnSerialPortChange(aPort); });
}

HRESULT SessionMachine::onParallelPortChange(IParallelPort *aPort)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnParallelPortChange(aPort); });
}

HRESULT SessionMachine::onBandwidthGroupChange(IBandwidthGroup *aGroup)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnBandwidthGroupChange(aGroup); });
}

HRESULT SessionMachine::onQRDEServerChange(BOOL aRestart)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnQRDEServerChange(aRestart); });
}

HRESULT SessionMachine::onUSBControllerChange()
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnUSBControllerChange(); });
}

HRESULT SessionMachine::onStorageControllerChange()
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnStorageControllerChange(); });
}

HRESULT SessionMachine::onStorageDeviceChange(IMediumAttachment *aAttachment, BOOL aRemove)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnStorageDeviceChange(aAttachment, aRemove); });
}

HRESULT SessionMachine::onMediumChange(IMediumAttachment *aAttachment, BOOL aForce)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnMediumChange(aAttachment, aForce); });
}

HRESULT SessionMachine::onCPUChange(ULONG aCpu, BOOL aRemove)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnCPUChange(aCpu, aRemove); });
}

HRESULT SessionMachine::onCPUExecutionCapChange(ULONG aExecutionCap)
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnCPUExecutionCapChange(aExecutionCap); });
}

HRESULT SessionMachine::onSharedFolderChange()
{
    return forwardToClient([&](IInternalSessionControl *p) { return p->OnSharedFolderChange(FALSE); });
}

HRESULT SessionMachine::onNATRedirectRuleChange(ULONG aSlot, BOOL aRemove, CBSTR aName, NATProtocol aProto,
                                                CBSTR aHostIp, uint16_t aHostPort, CBSTR aGuestIp, uint16_t aGuestPort)
{
    // The VM process learns of the rule from the event, not through its session.
    return forwardToClient([&](IInternalSessionControl *) {
        mParent->onNATRedirect(getId(), aSlot, aRemove != FALSE, aName, aProto, aHostIp, aHostPort, aGuestIp,
                               aGuestPort);
        return S_OK;
    });
}

HRESULT SessionMachine::reportStateToClient()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IInternalSessionControl> pDirect;
    MachineState enmState;
    {
        util::AutoReadLock alock(this);
        if (mData.isNull())
            return E_FAIL;
        pDirect = mSession->mDirectControl;
        if (mSession->mState == SessionState_Unlocking)
            return S_OK;
        if (!pDirect)
            return E_FAIL;
        enmState = getMachineStateNoLock();
    }
    return pDirect->UpdateMachineState(enmState);
}
