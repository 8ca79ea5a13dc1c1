// Session locking and the session machine: LockMachine, the session machine's life, the end of
// a session (announced with OnSessionEnd, or found by the client watcher) and the state changes
// the VM process reports.
//
// Linux notes:
// - The session's IPC mutex is a win::NamedMutex: a lock on a file in the user's private mutex
//   folder; a client that dies releases it, which the client watcher sees.
// - The process id compared and recorded when a client locks is the caller's own, taken from
//   the transport's peer credentials (this process's for an in-process caller); the session's
//   GetPID answer is asked for but never trusted.
#include <server/session/session-machine.h>

#include <server/host/host.h>
#include <server/pm/performance-collector.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/snapshot/snapshot.h>
#include <server/hardware/machine-link.h>
#include <server/usb/usb-controller.h>
#include <server/usb/usb-proxy-service.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/state-names.h>

#include <glue/result-text.h>
#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <settings/machine-config-file.h>

#include <com/rpc/channel.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <win/named-mutex.h>

#include <algorithm>
#include <string>

namespace {

bool isStopped(MachineState enmState)
{
    return enmState == MachineState_PoweredOff || enmState == MachineState_Teleported ||
           enmState == MachineState_Aborted;
}

/** The process whose call this thread serves: the transport's peer, else this process. */
RTPROCESS callerProcess()
{
    pid_t pid = 0;
    uid_t uid = 0;
    if (com::rpc::getCallerIdentity(&pid, &uid))
        return static_cast<RTPROCESS>(pid);
    return RTProcSelf();
}

/** The absolute form of aPath against aBase, '..' resolved; empty when it cannot be made. */
com::Utf8Str absoluteAgainst(const com::Utf8Str &aBase, const com::Utf8Str &aPath)
{
    char szAbs[RTPATH_MAX];
    int const vrc = RTPathStartsWithRoot(aPath.c_str()) ? RTPathAbs(aPath.c_str(), szAbs, sizeof(szAbs))
                                                        : RTPathAbsEx(aBase.c_str(), aPath.c_str(), szAbs, sizeof(szAbs));
    return RT_SUCCESS(vrc) ? com::Utf8Str(szAbs) : com::Utf8Str();
}

} // namespace

// ---- Machine: the session record ----

bool Machine::hasSessionMachine()
{
    util::AutoReadLock alock(this);
    return mSession && mSession->mMachine;
}

HRESULT Machine::get_SessionState(SessionState *aSessionState)
{
    return answerGetter<AutoCaller>(this, aSessionState, "aSessionState", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSessionState = mSession->mState;
        return S_OK;
    });
}

HRESULT Machine::get_SessionType(BSTR *aSessionType)
{
    return answerGetter<AutoCaller>(this, aSessionType, "aSessionType", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mSession->mType.cloneTo(aSessionType);
        return S_OK;
    });
}

HRESULT Machine::get_SessionPid(ULONG *aSessionPid)
{
    return answerGetter<AutoCaller>(this, aSessionPid, "aSessionPid", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSessionPid = mSession->mPid;
        return S_OK;
    });
}

HRESULT Machine::LockMachine(ISession *aSession, LockType aLockType)
{
    if (!aSession)
        return argumentNotNullCheck(aSession, "aSession");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    SessionState enmSessionState = SessionState_Null;
    HRESULT hrc = aSession->get_State(&enmSessionState);
    if (FAILED(hrc))
        return hrc;
    if (enmSessionState != SessionState_Unlocked)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The given session is busy");

    ComPtr<IInternalSessionControl> pSessionControl;
    aSession->QueryInterface(comIIDOf<IInternalSessionControl>(), reinterpret_cast<void **>(pSessionControl.asOutParam()));
    if (!pSessionControl)
    {
        reportAssertion("!!pSessionControl", __FILE__, __LINE__, "Machine::LockMachine",
                        "No IInternalSessionControl interface");
        return E_INVALIDARG;
    }

    util::AutoWriteLock alock(this);
    if (!isRegistered())
        return setError(E_UNEXPECTED, "The machine '%s' is not registered", mUserData->s.strName.c_str());
    if (HRESULT const hrcFrozen = checkNotSnapshotMachine(); FAILED(hrcFrozen))
        return hrcFrozen;

    SessionState const enmOldState = mSession->mState;
    if (enmOldState == SessionState_Unlocking && mSession->mProgress)
    {
        // A request that arrives while the previous session is closing gets a second to wait.
        ComObjPtr<ProgressProxy> pClosing = mSession->mProgress;
        alock.release();
        pClosing->WaitForCompletion(1000);
        alock.acquire();
    }

    if (mSession->mState == SessionState_Locked && aLockType == LockType_Shared)
    {
        ComPtr<IInternalSessionControl> pSessionW = mSession->mDirectControl;
        ComObjPtr<SessionMachine> pSessionMachine = mSession->mMachine;
        if (!pSessionW)
            return reportAssertion("!pSessionW.isNull()", __FILE__, __LINE__, "Machine::LockMachine");
        if (!pSessionMachine)
            return E_FAIL;

        alock.release();
        ComPtr<IConsole> pConsoleW;
        hrc = pSessionW->GetRemoteConsole(pConsoleW.asOutParam());
        if (FAILED(hrc))
            return setError(QUIL_E_VM_ERROR, "Failed to get a console object from the direct session (%s)",
                            com::resultText(hrc).c_str());
        if (!pConsoleW)
            return reportAssertion("!pConsoleW.isNull()", __FILE__, __LINE__, "Machine::LockMachine");
        hrc = pSessionControl->AssignRemoteMachine(static_cast<IMachine *>(pSessionMachine), pConsoleW);
        if (FAILED(hrc))
            return setError(QUIL_E_VM_ERROR, "Failed to assign the machine to the session (%s)",
                            com::resultText(hrc).c_str());
        alock.acquire();

        if (mSession->mState != SessionState_Locked)
        {
            alock.release();
            pSessionControl->Uninitialize();
            return setError(QUIL_E_INVALID_SESSION_STATE,
                            "The machine '%s' was unlocked unexpectedly while attempting to share its session",
                            getName().c_str());
        }
        mSession->mRemoteControls.push_back(pSessionControl);
        alock.release();
    }
    // A Spawning state borrowed by a lock being set up is no launch: a request racing that
    // lock finds the machine locked.
    else if (mSession->mState == SessionState_Locked || mSession->mState == SessionState_Unlocking
             || mSession->mfLockSettingUp)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' is already locked for a session (or being unlocked)",
                        mUserData->s.strName.c_str());
    else
    {
        // Unlocked or Spawning: a shared request on an unlocked machine takes the write lock.
        MachineState const enmMachineState = getMachineStateNoLock();
        if (isOnlineOrTransient(enmMachineState))
            return setError(E_FAIL, "The machine '%s' cannot be locked for a session while its state is %s",
                            mUserData->s.strName.c_str(), machineStateToString(enmMachineState));

        ULONG uClaimedPid = NIL_RTPROCESS;
        pSessionControl->GetPID(&uClaimedPid); // asked as a client expects; the transport's answer counts
        RTPROCESS const pid = callerProcess();

        bool const fLaunching = mSession->mState == SessionState_Spawning;
        if (fLaunching && pid != mSession->mPid)
            return setError(E_ACCESSDENIED,
                            "An unexpected process (PID=0x%08X) has tried to lock the machine '%s', while only the "
                            "process started by LaunchVMProcess (PID=0x%08X) is allowed",
                            pid, mUserData->s.strName.c_str(), mSession->mPid);

        ComObjPtr<SessionMachine> pSessionMachine;
        hrc = pSessionMachine.createObject();
        if (SUCCEEDED(hrc))
            hrc = pSessionMachine->init(this);
        // The session's mutex still held means that the VM process of an earlier session still
        // runs (its server ended without it): a second VM on the same machine must not start.
        if (SUCCEEDED(hrc) && pSessionMachine->mIPCSem->tryAcquire() == VERR_SEM_BUSY)
            hrc = setError(QUIL_E_INVALID_OBJECT_STATE,
                           "The machine '%s' is still held by the VM process of an earlier session; it can be locked "
                           "once that process has ended",
                           mUserData->s.strName.c_str());
        else if (SUCCEEDED(hrc))
            pSessionMachine->mIPCSem->release();
        if (SUCCEEDED(hrc))
        {
            // Spawning keeps other lock, launch and unregister requests out while the lock is left.
            SessionState const enmKept = mSession->mState;
            mSession->mState = SessionState_Spawning;
            mSession->mfLockSettingUp = true;
            alock.release();

            hrc = pSessionControl->AssignMachine(static_cast<IMachine *>(pSessionMachine));
            if (FAILED(hrc))
                setError(QUIL_E_VM_ERROR, "Failed to assign the machine to the session (%s)", com::resultText(hrc).c_str());
            if (SUCCEEDED(hrc) && fLaunching)
            {
                ComPtr<IConsole> pConsole;
                hrc = pSessionControl->GetRemoteConsole(pConsole.asOutParam());
                if (FAILED(hrc))
                {
                    com::Utf8StrFmt const strDetail("COM RC = %Rhrc (0x%08X)", hrc, hrc);
                    reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Machine::LockMachine", strDetail.c_str());
                }
                else if (!pConsole)
                    hrc = reportAssertion("!!console", __FILE__, __LINE__, "Machine::LockMachine");
                else
                {
                    ComPtr<IInternalSessionControl> pLauncher;
                    {
                        util::AutoReadLock rlock(this);
                        if (!mSession->mRemoteControls.empty())
                            pLauncher = mSession->mRemoteControls.front();
                    }
                    hrc = pLauncher ? pLauncher->AssignRemoteMachine(static_cast<IMachine *>(pSessionMachine), pConsole)
                                    : E_FAIL;
                    if (FAILED(hrc))
                        setError(QUIL_E_VM_ERROR, "Failed to assign the machine to the remote session (%s)",
                                 com::resultText(hrc).c_str());
                }
                if (FAILED(hrc))
                    pSessionControl->Uninitialize();
            }
            alock.acquire();
            mSession->mState = enmKept;
            mSession->mfLockSettingUp = false;
        }

        if (fLaunching && FAILED(hrc))
        {
            com::ErrorInfoKeeper eik;
            if (mSession->mRemoteControls.size() == 1)
            {
                ComPtr<IInternalSessionControl> pLauncher = mSession->mRemoteControls.front();
                alock.release();
                pLauncher->Uninitialize();
                alock.acquire();
            }
            mSession->mRemoteControls.clear();
            mSession->mState = SessionState_Unlocked;
            // The launched process will not lock the machine again: it is no longer the one
            // starting (its end must not fail a later launch) and is only reaped when it ends.
            mParent->addProcessToReap(mSession->mPid);
            mSession->forgetProcess();
            mParent->updateClientWatcher();
            // Its launch ends with this failure, or its caller would wait for ever.
            if (mSession->mProgress)
            {
                com::Utf8Str const strText(eik.getText());
                if (strText.isNotEmpty())
                    mSession->mProgress->notifyComplete(hrc, comIIDOf<IMachine>(), getComponentName(), "%s",
                                                        strText.c_str());
                else
                    mSession->mProgress->notifyComplete(hrc);
                mSession->mProgress.setNull();
            }
        }
        else if (!fLaunching && SUCCEEDED(hrc))
            mSession->recordProcess(pid);

        if (SUCCEEDED(hrc))
        {
            mSession->mDirectControl = pSessionControl;
            mSession->mState = SessionState_Locked;
            mSession->mMachine = pSessionMachine;
        }

        alock.release();
        if (FAILED(hrc) && pSessionMachine)
        {
            com::ErrorInfoKeeper eik;
            pSessionMachine->uninit(SessionMachine::UninitReason_Unexpected);
        }
    }

    if (SUCCEEDED(hrc))
    {
        mParent->updateClientWatcher();
        if (enmOldState != SessionState_Locked)
            mParent->onSessionStateChange(getId(), SessionState_Locked);
    }
    return hrc;
}

bool Machine::isSessionOpen(ComObjPtr<SessionMachine> &aMachine, ComPtr<IInternalSessionControl> *aControl,
                            std::shared_ptr<win::NamedMutex> *aIPCSem, bool aAllowClosing)
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || autoCaller.state() != Ready)
        return false;
    util::AutoReadLock alock(this);
    bool const fOpen = mSession->mState == SessionState_Locked ||
                       (aAllowClosing && mSession->mState == SessionState_Unlocking);
    if (!fOpen || !mSession->mMachine)
        return false;
    aMachine = mSession->mMachine;
    if (aControl)
        *aControl = mSession->mDirectControl;
    if (aIPCSem)
        *aIPCSem = mSession->mMachine->mIPCSem;
    return true;
}

bool Machine::isSessionOpen(ComPtr<WatchedMachine> &aSessionMachine, std::shared_ptr<win::NamedMutex> &aMutex)
{
    ComObjPtr<SessionMachine> pSessionMachine;
    if (!isSessionOpen(pSessionMachine, nullptr, &aMutex, true /*aAllowClosing*/))
        return false;
    {
        // A client that ended during a server task is looked at again once the task is over.
        util::AutoReadLock alock(this);
        if (mSession->mfEndAfterTask && mSession->mMachine == pSessionMachine && pSessionMachine->serverTaskUnderWay())
            return false;
    }
    aSessionMachine = static_cast<WatchedMachine *>(pSessionMachine);
    return true;
}

bool Machine::isSessionSpawning(RTPROCESS &aPid)
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || autoCaller.state() != Ready)
        return false;
    util::AutoReadLock alock(this);
    if (mSession->mState != SessionState_Spawning || mSession->mPid == NIL_RTPROCESS)
        return false;
    aPid = mSession->mPid;
    return true;
}

void Machine::uninitSession()
{
    ComObjPtr<SessionMachine> pSessionMachine;
    {
        util::AutoWriteLock alock(this);
        pSessionMachine = mSession->mMachine;
        if (pSessionMachine)
            pSessionMachine->settleStateForSessionEnd();
    }
    if (pSessionMachine)
        pSessionMachine->uninit(SessionMachine::UninitReason_Unexpected);
    util::AutoWriteLock alock(this);
    mSession->forgetProcess(); // a process still spawning is no longer watched
}

// ---- SessionMachine: life ----

std::span<const com::InterfaceEntry> SessionMachine::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<SessionMachine, ISupportErrorInfo>(),
        com::interfaceEntry<SessionMachine, IMachine>(),
        com::interfaceEntry<SessionMachine, IDispatch, IMachine>(),
        com::interfaceEntry<SessionMachine, IInternalMachineControl>(),
        com::aggregateEntry<SessionMachine, IMarshal>([](SessionMachine *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT SessionMachine::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

const IID &SessionMachine::getClassIID() const
{
    return comIIDOf<IMachine>(); // errors are reported for IMachine
}

util::LockHandle *SessionMachine::lockHandle() const
{
    return mPeer ? mPeer->lockHandle() : Machine::lockHandle();
}

SessionMachine::~SessionMachine() = default;

HRESULT SessionMachine::init(Machine *aMachine)
{
    if (!aMachine)
        return E_INVALIDARG;
    if (!aMachine->lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    std::string strName(aMachine->getSettingsFileFull().c_str());
    std::replace(strName.begin(), strName.end(), '\\', '/');
    mIPCSemName = strName.c_str();
    std::unique_ptr<win::NamedMutex> pMutex;
    int const vrc = win::NamedMutex::create(mIPCSemName.c_str(), pMutex);
    if (RT_FAILURE(vrc))
    {
        com::Utf8StrFmt const strDetail("Cannot create IPC mutex '%s', err=%d", mIPCSemName.c_str(), vrc);
        return reportAssertion("mIPCSem", __FILE__, __LINE__, "SessionMachine::init", strDetail.c_str());
    }
    mIPCSem = std::move(pMutex);

    mPeer = aMachine;
    mParent = aMachine->mParent;
    mSession = aMachine->mSession;
    // The data groups are the machine's own records; a change backs them up privately and the
    // commit hands the new values over.
    mData.share(aMachine->mData);
    mSSData.share(aMachine->mSSData);
    mUserData.share(aMachine->mUserData);
    mHWData.share(aMachine->mHWData);
    mMediaData.share(aMachine->mMediaData);
    // Hardware objects of its own that share the machine's ones' data.
    mStorageControllers.allocate();
    for (const ComObjPtr<StorageController> &pPeerCtl : *aMachine->mStorageControllers.data())
    {
        ComObjPtr<StorageController> pCtl;
        pCtl.createObject();
        pCtl->init(this, pPeerCtl);
        mStorageControllers->push_back(pCtl);
    }
    mBIOSSettings.createObject();
    mBIOSSettings->init(this, aMachine->mBIOSSettings);
    mQRDEServer.createObject();
    mQRDEServer->init(this, aMachine->mQRDEServer);
    for (size_t slot = 0; slot < std::size(mSerialPorts); ++slot)
    {
        mSerialPorts[slot].createObject();
        mSerialPorts[slot]->init(this, aMachine->mSerialPorts[slot]);
    }
    for (size_t slot = 0; slot < std::size(mParallelPorts); ++slot)
    {
        mParallelPorts[slot].createObject();
        mParallelPorts[slot]->init(this, aMachine->mParallelPorts[slot]);
    }
    mAudioAdapter.createObject();
    mAudioAdapter->init(this, aMachine->mAudioAdapter);
    mUSBController.createObject();
    mUSBController->init(this, aMachine->mUSBController);
    for (size_t slot = 0; slot < std::size(mNetworkAdapters); ++slot)
    {
        mNetworkAdapters[slot].createObject();
        mNetworkAdapters[slot]->init(this, aMachine->mNetworkAdapters[slot]);
    }
    mBandwidthControl.createObject();
    mBandwidthControl->init(this, aMachine->mBandwidthControl);

    mRemoveSavedState = TRUE;
    autoInitScope.markSucceeded();
    return S_OK;
}

void SessionMachine::uninit(UninitReason aReason)
{
    // Every caller holds a reference of its own, so dropping the session record's is safe.
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (!mPeer || !mSession || mSession->mMachine != this)
    {
        // The init failed, or the session never took this object.
        mIPCSem.reset();
        mSession.reset();
        releaseSharedData();
        mParent = nullptr;
        mPeer.setNull();
        return;
    }

    // A running machine whose client died leaves its USB devices to the next taker: the
    // device's detach is confirmed on the machine's behalf, before the locks below.
    if (aReason == UninitReason_Abnormal)
    {
        MachineState enmState;
        {
            util::AutoReadLock alock(this);
            enmState = getMachineStateNoLock();
        }
        if (hardware::isOnlineState(enmState))
        {
            if (mUSBController)
                mUSBController->syncProxyFilters(false /*aInsertFilters*/);
            if (USBProxyService *pProxy = mParent->host()->usbProxyService())
                pProxy->detachAllDevicesFromVM(this, true /*aDone*/, true /*aAbnormal*/);
        }
    }

    util::AutoMultiWriteLock3 multilock(mParent, mParent->host(), this);

    // Every way a session ends takes the machine's metrics with it.
    PerformanceCollector *const pCollector = mParent->performanceCollector();
    if (mCollectorGuest)
    {
        if (pCollector)
            pCollector->retireGuestSource(mCollectorGuest);
        mCollectorGuest = nullptr;
    }
    unregisterPerformanceMetrics(pCollector, mPeer);

    settleStateForSessionEnd();

    // A save or a snapshot the VM process left unfinished is undone; the settings files then
    // forget the snapshot's images again. A save whose file the settings name already is done,
    // whatever the VM process did after that: the machine stays Saved with it, as its saver hears.
    std::list<com::Guid> llRegistries;
    if (mConsoleTask.stateFilePath.isNotEmpty() && mConsoleTask.fStateFileNamed)
        finishSavingState(S_OK, com::Utf8Str());
    else if (mConsoleTask.stateFilePath.isNotEmpty())
        finishSavingState(E_FAIL, "Machine terminated with pending save state!");
    else if (mConsoleTask.snapshot)
        discardSnapshotUnderWay(llRegistries);
    // A power-down the VM process did not live to end: its caller waits on this progress. It
    // is done where the VM was off already, else it failed (the machine was aborted above).
    if (mConsoleTask.progress)
    {
        if (getMachineStateNoLock() == MachineState_PoweredOff)
            mConsoleTask.progress->notifyComplete(S_OK);
        else
            mConsoleTask.progress->notifyComplete(E_FAIL, comIIDOf<ISession>(), getComponentName(),
                                                  "The VM process of the machine '%s' ended before its power-down was over",
                                                  mUserData->s.strName.c_str());
        mConsoleTask.progress.setNull();
        mConsoleTask.lastState = MachineState_Null;
    }

    mSession->mLockedMedia.Clear(); // the session's media locks end with it
    if (mSession->mType.isNotEmpty())
        mParent->addProcessToReap(mSession->mPid);
    mSession->forgetProcess();

    if (aReason == UninitReason_Unexpected)
        mParent->updateClientWatcher();

    std::list<ComPtr<IInternalSessionControl>> remotes;
    remotes.swap(mSession->mRemoteControls);
    for (ComPtr<IInternalSessionControl> &pRemote : remotes)
        pRemote->Uninitialize(); // failures ignored: the client may have gone
    remotes.clear();

    if (aReason != UninitReason_Normal)
        mSession->mDirectControl.setNull();

    if (mSession->mProgress)
    {
        if (aReason == UninitReason_Normal)
            mSession->mProgress->notifyComplete(S_OK);
        else
            mSession->mProgress->notifyComplete(E_FAIL, comIIDOf<ISession>(), getComponentName(),
                                                "The VM session was aborted");
        mSession->mProgress.setNull();
    }

    mSession->mMachine.setNull();
    mSession->mState = SessionState_Unlocked;
    mSession->mType = com::Utf8Str();
    mIPCSem.reset();

    mParent->onSessionStateChange(getId(), SessionState_Unlocked);

    mSession.reset();
    releaseSharedData();
    multilock.release();
    Quillstone *const pRoot = mParent;
    mParent = nullptr;
    mPeer.setNull();
    if (!llRegistries.empty())
        pRoot->saveRegistries(llRegistries);
}

void SessionMachine::commitControllersToPeer()
{
    // A controller made here gets a machine-side object that takes its data over; one removed
    // here ends on the machine's side too.
    StorageControllerList newList;
    for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
    {
        ComObjPtr<StorageController> pPeerCtl = pCtl->getPeer();
        if (!pPeerCtl)
        {
            pPeerCtl.createObject();
            pPeerCtl->init(mPeer, pCtl, true /*aReshare*/);
        }
        newList.push_back(pPeerCtl);
    }
    for (const ComObjPtr<StorageController> &pOld : *mPeer->mStorageControllers.data())
        if (std::find(newList.begin(), newList.end(), pOld) == newList.end())
            pOld->uninit();
    mPeer->mStorageControllers->swap(newList);
}

void SessionMachine::releaseSharedData()
{
    if (mData.isNull())
        return;
    // Changes never committed go; the machine keeps its records as they were.
    if (!mHWData.isNull())
    {
        // The media of unsaved attachments first: images made for them are deleted and the
        // media lose this machine (the rollback needs a caller, which the teardown has not).
        if ((mData->flModifications & hardware::Modified_Storage) && !mMediaData.isNull())
            rollbackMediaNoCaller();
        if (mData->flModifications)
            rollback(false /*fNotify*/);
        // Drives attached through this session and saved belong to the machine from now on:
        // their getters reach the machine that outlives the session.
        if (mPeer && !mMediaData.isNull())
            for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
                pAtt->changeParentMachine(mPeer);
        uninitDataAndChildObjects();
    }
    mData.free();
}

bool SessionMachine::checkForClientEnd()
{
    UninitReason enmReason = UninitReason_Unexpected;
    {
        AutoCaller autoCaller(this);
        if (FAILED(autoCaller.rc()))
            return true;
        util::AutoWriteLock alock(this);
        enmReason = mSession->mState == SessionState_Unlocking ? UninitReason_Normal : UninitReason_Abnormal;
        if (mIPCSem)
            mIPCSem->release();
        // A task of the server on the machine at rest goes on without its client: the session
        // ends with it (the watcher looks again then), and the machine keeps what the task leaves.
        if (serverTaskUnderWay())
        {
            if (!mSession->mfEndAfterTask)
                RTLogRelPrintf("Machine '%s': its client ended during %s; the session ends when that is over\n",
                               mUserData->s.strName.c_str(), machineStateToString(getMachineStateNoLock()));
            mSession->mfEndAfterTask = true;
            return true;
        }
    }
    uninit(enmReason);
    return true;
}

bool SessionMachine::serverTaskUnderWay()
{
    return mSession->mcTasksAtRest > 0 || isServerTaskAtRest(getMachineStateNoLock());
}

void SessionMachine::beginTaskAtRest()
{
    ++mSession->mcTasksAtRest;
}

void SessionMachine::endTaskAtRest()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return; // the session is ending already
    util::AutoWriteLock alock(this);
    if (mSession->mcTasksAtRest > 0)
        --mSession->mcTasksAtRest;
    if (mSession->mfEndAfterTask && !serverTaskUnderWay())
        mParent->updateClientWatcher();
}

void SessionMachine::settleStateForSessionEnd()
{
    // A session never leaves its machine running or between two states of its VM: an end that
    // finds it so (a VM process that died while it ran, saved or took a live snapshot) aborts
    // it. A machine at rest stays as it was, whoever held it and however the holder ended: a
    // Saved one keeps its state file, a PoweredOff one never ran.
    util::AutoWriteLock alock(this);
    MachineState const enmState = getMachineStateNoLock();
    if (enmState == MachineState_Restoring)
    {
        // The VM never ran from the state it was reading: the file is whole and starts the
        // machine next time, as after a restore that failed without a crash.
        RTLogRelPrintf("Machine '%s': its VM process ended during the restore; it stays saved\n",
                       mUserData->s.strName.c_str());
        setMachineState(MachineState_Saved);
    }
    else if (enmState == MachineState_Saving && mConsoleTask.snapshot && mConsoleTask.stateFilePath.isEmpty()
             && !hardware::isOnlineState(mConsoleTask.lastState))
        setMachineState(mConsoleTask.lastState); // an offline snapshot nobody finishes: undone below
    else if (isOnlineOrTransient(enmState) && !isServerTaskAtRest(enmState))
        setMachineState(MachineState_Aborted);
}

// ---- SessionMachine: state changes ----

bool Machine::isDeletableStateFile(const com::Utf8Str &aStoredPath, com::Utf8Str &aFile)
{
    // Only a file in the machine's own folders is deleted; a path that points elsewhere (an
    // edited settings file, a VM process's claim) is forgotten, never followed.
    com::Utf8Str strMachineFolder(getSettingsFileFull());
    strMachineFolder.stripFilename();
    aFile = absoluteAgainst(strMachineFolder, aStoredPath);
    com::Utf8Str strSnapshotFolder = mUserData->s.strSnapshotFolder;
    if (strSnapshotFolder.isEmpty())
        strSnapshotFolder = "Snapshots";
    strSnapshotFolder = absoluteAgainst(strMachineFolder, strSnapshotFolder);
    return aFile.isNotEmpty()
        && (RTPathStartsWith(aFile.c_str(), strMachineFolder.c_str())
            || (strSnapshotFolder.isNotEmpty() && RTPathStartsWith(aFile.c_str(), strSnapshotFolder.c_str())));
}

void SessionMachine::deleteStateFileInMachineFolders(const com::Utf8Str &strStored)
{
    com::Utf8Str strFile;
    if (isDeletableStateFile(strStored, strFile))
        RTFileDelete(strFile.c_str()); // a failure leaves the file
}

void SessionMachine::deleteSavedState()
{
    // The machine forgets its saved state in any case; the file itself goes only when the
    // session allows it and no snapshot still names it (a restored online snapshot's file is
    // the machine's saved state until the machine starts from it).
    com::Utf8Str const strStored = getStateFilePathNoLock();
    setStateFilePathNoLock(com::Utf8Str());
    if (mRemoveSavedState)
        deleteStateFileIfNotInUse(strStored, nullptr);
}

bool SessionMachine::isStateFileInUse(const com::Utf8Str &strStateFile, Snapshot *aSnapshotToIgnore)
{
    com::Utf8Str strMachineFolder(getSettingsFileFull());
    strMachineFolder.stripFilename();
    com::Utf8Str const strOwn = getStateFilePathNoLock();
    if (strOwn.isNotEmpty() && absoluteAgainst(strMachineFolder, strOwn) == absoluteAgainst(strMachineFolder, strStateFile))
        return true; // the machine's current saved state
    // The snapshots keep their saved-state paths absolute.
    return mData->mFirstSnapshot
        && mData->mFirstSnapshot->usesStateFile(absoluteAgainst(strMachineFolder, strStateFile), aSnapshotToIgnore);
}

void SessionMachine::deleteStateFileIfNotInUse(const com::Utf8Str &strStateFile, Snapshot *aSnapshotToIgnore)
{
    if (strStateFile.isNotEmpty() && !isStateFileInUse(strStateFile, aSnapshotToIgnore))
        deleteStateFileInMachineFolders(strStateFile);
}

HRESULT SessionMachine::setMachineState(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmOld = getMachineStateNoLock();
    // Saved needs a file to start from: a VM that ended while its save was never finished (or
    // was rolled back) is powered off, never Saved with nothing to restore.
    if (aMachineState == MachineState_Saved && getStateFilePathNoLock().isEmpty()
        && mConsoleTask.stateFilePath.isEmpty())
    {
        RTLogRelPrintf("Machine '%s': reported saved without a saved state file; powered off instead\n",
                       mUserData->s.strName.c_str());
        aMachineState = MachineState_PoweredOff;
    }
    if (enmOld == aMachineState)
        return E_FAIL;
    if (enmOld == MachineState_Saving && aMachineState == MachineState_Saved && mConsoleTask.stateFilePath.isNotEmpty())
        return recordSavedState();

    // A VM that runs from its saved state does so only once the settings file no longer names it.
    if (enmOld == MachineState_Restoring && aMachineState != MachineState_Saved)
        if (HRESULT const hrc = handOverSavedState(); FAILED(hrc))
            return hrc;

    int fFlags = 0;
    bool fDeleteSavedState = false;
    // A VM that stopped keeps no media locked.
    if (isOnlineOrTransient(enmOld) && isStopped(aMachineState))
        unlockMedia();
    if (enmOld == MachineState_Saved && isStopped(aMachineState))
    {
        fDeleteSavedState = true;
        fFlags |= StateSettings_CurStateModified;
    }
    if (fDeleteSavedState)
    {
        deleteSavedState();
        fFlags |= StateSettings_StateFilePath;
    }

    // The peer's own forms need no caller of it: the session machine outlives the peer's uninit start.
    // The records are shared, so the peer's dependencies are waited for here too (the wait leaves
    // every level of the shared lock).
    ensureNoStateDependencies();
    mPeer->storeMachineState(aMachineState);
    // The task a gone client waited for is over (a snapshot task's thread tells its own end).
    if (isServerTaskAtRest(enmOld) && !isServerTaskAtRest(aMachineState) && mSession && mSession->mfEndAfterTask
        && mSession->mcTasksAtRest == 0)
        mParent->updateClientWatcher();
    if (aMachineState >= MachineState_PoweredOff && aMachineState <= MachineState_Aborted)
        fFlags |= StateSettings_StateTimeStamp;
    if (isStopped(enmOld) && aMachineState == MachineState_Saved)
        fFlags |= StateSettings_StateFilePath;
    else if (isStopped(aMachineState) && !mHWData.isNull() && needsGuestPropertySave())
    {
        // The guest's changes reach the file, without the properties that end with the run.
        mData->mCurrentStateModified = true;
        fFlags |= StateSettings_CurStateModified;
        SaveSettings();
    }
    return mPeer->writeStateSettings(fFlags);
}

HRESULT SessionMachine::handOverSavedState()
{
    com::Utf8Str const strStored = getStateFilePathNoLock();
    if (strStored.isEmpty())
        return S_OK;
    // Named in a record before the settings stop naming it: a start after a server that ended
    // before the file went deletes it.
    OperationRecord record(mParent->homeFolder(), "saved-state-start");
    com::Utf8Str strFile;
    if (mRemoveSavedState && isDeletableStateFile(strStored, strFile))
    {
        record.add("machine", getSettingsFileFull());
        record.addFileAndPlace(strFile);
        record.writeWhereItCan();
    }
    setStateFilePathNoLock(com::Utf8Str());
    int vrc = VERR_GENERAL_FAILURE;
    if (FAILED(mPeer->writeStateSettings(StateSettings_StateFilePath, &vrc)))
    {
        setStateFilePathNoLock(strStored);
        return setError(QUIL_E_FILE_ERROR,
                        "The machine '%s' cannot run from its saved state: its settings file '%s' could not be "
                        "written (%Rrc)",
                        mUserData->s.strName.c_str(), getSettingsFileFull().c_str(), vrc);
    }
    if (mRemoveSavedState)
        deleteStateFileIfNotInUse(strStored, nullptr);
    return S_OK; // the record goes with it
}

// ---- IInternalMachineControl ----

HRESULT SessionMachine::SetRemoveSavedStateFile(BOOL aRemove)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mRemoveSavedState = aRemove;
    return S_OK;
}

HRESULT SessionMachine::UpdateState(MachineState aState)
{
    return setMachineState(aState);
}

HRESULT SessionMachine::GetIPCId(BSTR *aId)
{
    return answerGetter<AutoCaller>(this, aId, "aId", [&]() -> HRESULT {
        mIPCSemName.cloneTo(aId);
        return S_OK;
    });
}

HRESULT SessionMachine::OnSessionEnd(ISession *aSession, IProgress **aProgress)
{
    if (!aSession || !aProgress)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComPtr<IInternalSessionControl> pControl;
    aSession->QueryInterface(comIIDOf<IInternalSessionControl>(), reinterpret_cast<void **>(pControl.asOutParam()));
    if (!pControl)
    {
        reportAssertion("!control.isNull()", __FILE__, __LINE__, "SessionMachine::OnSessionEnd");
        return E_INVALIDARG;
    }

    util::AutoMultiWriteLock2 alock(mParent, this);
    if (pControl == mSession->mDirectControl)
    {
        mSession->mState = SessionState_Unlocking;
        mSession->mDirectControl.setNull();
        if (mSession->mProgress)
        {
            mSession->mProgress->notifyComplete(E_FAIL, comIIDOf<ISession>(), getComponentName(),
                                                "The VM session was closed before any attempt to power it on");
            mSession->mProgress.setNull();
        }
        ComObjPtr<ProgressProxy> pProgress;
        HRESULT hrc = pProgress.createObject();
        if (SUCCEEDED(hrc))
            hrc = pProgress->init(mParent, static_cast<IMachine *>(mPeer), com::Bstr("Closing session").raw(), FALSE);
        if (FAILED(hrc))
            return hrc;
        pProgress.queryInterfaceTo(aProgress);
        mSession->mProgress = pProgress;
    }
    else
    {
        size_t const cBefore = mSession->mRemoteControls.size();
        mSession->mRemoteControls.remove(pControl);
        if (mSession->mRemoteControls.size() == cBefore)
        {
            reportAssertion("found", __FILE__, __LINE__, "SessionMachine::OnSessionEnd",
                            "The session is not found in the session list!");
            return E_INVALIDARG;
        }
    }
    return S_OK;
}
