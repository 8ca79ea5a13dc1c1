// Machine: its execution state and the state dependencies that callers hold while they rely on
// it. A state change waits, with the machine's lock fully left, until the last dependency goes;
// while it waits, new dependencies are refused.
#include "machine-data.h"

#include <server/root/quillstone.h>


#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <xml/xml.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/time.h>

HRESULT Machine::setMachineState(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    ensureNoStateDependencies();
    storeMachineState(aMachineState);
    return S_OK;
}

void Machine::storeMachineState(MachineState aMachineState)
{
    if (mData->mMachineState != aMachineState)
    {
        mData->mMachineState = aMachineState;
        RTTimeNow(&mData->mLastStateChange);
        mParent->onMachineStateChange(mData->mUuid, aMachineState);
    }
}

MachineState Machine::getMachineStateNoLock() const
{
    return mData->mMachineState;
}

com::Utf8Str Machine::getStateFilePathNoLock() const
{
    return mSSData.isNull() ? com::Utf8Str() : mSSData->strStateFilePath;
}

void Machine::setStateFilePathNoLock(const com::Utf8Str &aPath)
{
    if (mSSData.isNull())
        return;
    com::Utf8Str strFull;
    if (aPath.isNotEmpty() && RT_FAILURE(calculateFullPath(aPath, strFull)))
        strFull = aPath;
    mSSData->strStateFilePath = strFull;
}

HRESULT Machine::saveStateSettings(int aFlags)
{
    if (!(aFlags & (StateSettings_CurStateModified | StateSettings_StateFilePath | StateSettings_StateTimeStamp)))
        return S_OK;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return writeStateSettings(aFlags);
}

HRESULT Machine::writeStateSettings(int aFlags, int *pvrc)
{
    if (!aFlags)
        return S_OK;
    if (!mData->pMachineConfigFile)
        return E_FAIL;
    settings::MachineConfigFile &rConfig = *mData->pMachineConfigFile;
    // What a failed write leaves in the record would reach the file with the next one (a state
    // file that a failed save deletes, say): the values go back as they were.
    struct Kept
    {
        bool fCurrentStateModified;
        com::Utf8Str strStateFile;
        decltype(rConfig.timeLastStateChange) timeLastStateChange;
        bool fAborted;
    } const kept = {rConfig.fCurrentStateModified, rConfig.strStateFile, rConfig.timeLastStateChange,
                    rConfig.fAborted};
    auto fnRestore = [&] {
        rConfig.fCurrentStateModified = kept.fCurrentStateModified;
        rConfig.strStateFile = kept.strStateFile;
        rConfig.timeLastStateChange = kept.timeLastStateChange;
        rConfig.fAborted = kept.fAborted;
    };
    try
    {
        if (aFlags & StateSettings_CurStateModified)
            rConfig.fCurrentStateModified = mData->mCurrentStateModified = true;
        if (aFlags & StateSettings_StateFilePath)
        {
            if (mSSData->strStateFilePath.isNotEmpty())
                calculateRelativePath(mSSData->strStateFilePath, rConfig.strStateFile);
            else
                rConfig.strStateFile = com::Utf8Str();
        }
        if (aFlags & StateSettings_StateTimeStamp)
        {
            rConfig.timeLastStateChange = mData->mLastStateChange;
            rConfig.fAborted = mData->mMachineState == MachineState_Aborted;
        }
        rConfig.write(mData->m_strConfigFileFull);
    }
    catch (HRESULT hrcThrown)
    {
        fnRestore();
        return hrcThrown;
    }
    catch (const xml::EZRTFailure &rFailure)
    {
        fnRestore();
        if (pvrc)
            *pvrc = rFailure.rc();
        return setError(QUIL_E_FILE_ERROR, "Could not write the settings file '%s' (%Rrc)",
                        mData->m_strConfigFileFull.c_str(), rFailure.rc());
    }
    catch (...)
    {
        fnRestore();
        return Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveStateSettings");
    }
    return S_OK;
}

HRESULT Machine::addStateDependency(StateDependency aDepType, MachineState *aState, BOOL *aRegistered)
{
    // A held dependency stays a caller of the object until its release: an uninit waits for it
    // first, and the release still finds the object whole (a session machine's teardown waits
    // in its state change for exactly this release).
    HRESULT hrc = addCaller();
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock alock(this);
        hrc = checkStateDependency(aDepType);
        if (SUCCEEDED(hrc) && mData->mMachineStateChangePending != 0)
            hrc = setError(E_ACCESSDENIED, "Machine state change is in progress. Please retry the operation later.");
        if (SUCCEEDED(hrc))
        {
            ++mData->mMachineStateDeps;
            if (aState)
                *aState = mData->mMachineState;
            if (aRegistered)
                *aRegistered = mData->mRegistered ? TRUE : FALSE;
        }
    }
    if (FAILED(hrc))
        releaseCaller();
    return hrc;
}

void Machine::releaseStateDependency()
{
    // No new caller: while an uninit waits for this dependency's caller the object refuses
    // new ones, and the release must still count. (A dependency taken by the init or uninit
    // code itself was not counted as a caller; releaseCaller knows.)
    State const enmState = getObjectState();
    if (enmState == NotReady || enmState == InitFailed)
        return;
    {
        util::AutoWriteLock alock(this);
        if (mData.isNull() || mData->mMachineStateDeps == 0)
            return;
        if (--mData->mMachineStateDeps == 0 && mData->mMachineStateChangePending != 0)
            RTSemEventMultiSignal(mData->mMachineStateDepsSem);
    }
    releaseCaller();
}

HRESULT Machine::checkNotSnapshotMachine()
{
    return isSnapshotMachine() ? checkStateDependency(MutableStateDep) : S_OK;
}

HRESULT Machine::checkStateDependency(StateDependency aDepType)
{
    // A snapshot machine is read-only for good; only its own load fills it.
    bool const fFrozen = isSnapshotMachine() && getObjectState() != InInit;
    if (aDepType == AnyStateDep || (!mData->mRegistered && !fFrozen))
        return S_OK;
    MachineState const enmState = mData->mMachineState;
    bool fMutable = false;
    if (isSessionMachine())
        fMutable = enmState == MachineState_PoweredOff || enmState == MachineState_Teleported
                || enmState == MachineState_Aborted || enmState == MachineState_Running
                || enmState == MachineState_Paused
                || (aDepType == MutableOrSavedStateDep && enmState == MachineState_Saved);
    if (fMutable)
        return S_OK;
    return setError(QUIL_E_INVALID_VM_STATE, "The machine is not mutable (state is %s)", machineStateToString(enmState));
}

void Machine::ensureNoStateDependencies()
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return;
    util::AutoWriteLock alock(this);
    if (mData->mMachineStateDeps == 0)
        return;
    if (mData->mMachineStateDepsSem == NIL_RTSEMEVENTMULTI)
        RTSemEventMultiCreate(&mData->mMachineStateDepsSem);
    ++mData->mMachineStateChangePending;
    RTSemEventMultiReset(mData->mMachineStateDepsSem);
    RTSEMEVENTMULTI const hSem = mData->mMachineStateDepsSem;
    // Every level this thread holds is given up, so that the holders can take the lock to
    // release their dependencies.
    alock.leave();
    RTSemEventMultiWait(hSem, RT_INDEFINITE_WAIT);
    alock.enter();
    --mData->mMachineStateChangePending;
}

HRESULT Machine::get_State(MachineState *aState)
{
    if (!aState)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aState = mData->mMachineState;
    return S_OK;
}

HRESULT Machine::get_LastStateChange(LONG64 *aLastStateChange)
{
    return answerGetter<AutoCaller>(this, aLastStateChange, "aLastStateChange", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aLastStateChange = mData->mLastStateChange.i64NanoSinceEpoch / 1000000;
        return S_OK;
    });
}
