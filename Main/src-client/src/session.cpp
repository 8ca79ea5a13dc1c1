// Session: locking a machine for a client process and forwarding the server's notifications.
//
// Linux notes:
// - The session's mutex is a win::NamedMutex (a lock file the kernel releases when the process
//   ends); opening one the server has not made yet makes it, since a lock file cannot tell.
// - The process id GetPID reports is the kernel's.
// - While it holds the mutex, the "IPCHolder" thread is woken by the transport when the
//   connection to the server ends (nothing is sent to the server for it). A server that ended or
//   was killed cannot take the session back, since a new server knows nothing of it: the thread
//   ends the session as the server's Uninitialize does, the console powering the VM off, and the
//   machine's session mutex is free for the next server's lock.
#include <client/session.h>

#include <client/console.h>

#include "console-log.h"
#include "peer-gone.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <win/named-mutex.h>

#include <com/rpc/channel.h>

#include <rt/err.h>
#include <rt/process.h>
#include <rt/thread.h>

#include <atomic>
#include <memory>

namespace {

/** What the transport tells the holder when the connection to the server ends. */
struct ServerGone
{
    RTSEMEVENT hEvent;
    std::atomic<bool> fGone{false};
};

void onServerGone(void *pvUser)
{
    auto *pGone = static_cast<ServerGone *>(pvUser);
    pGone->fGone = true;
    RTSemEventSignal(pGone->hEvent);
}

} // namespace

struct Session::IpcHolderParams
{
    const char *pszMutexName;
    RTSEMEVENT hHolderEvent;
    RTSEMEVENT hReleaseEvent; ///< filled in by the thread once it holds the mutex
    Session *pSession;
    IInternalMachineControl *pServerControl; ///< the thread takes a reference of its own
};

std::span<const com::InterfaceEntry> Session::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<Session, ISupportErrorInfo>(),
        com::interfaceEntry<Session, ISession>(),
        com::interfaceEntry<Session, IDispatch, ISession>(),
        com::aggregateEntry<Session, IMarshal>([](Session *p) { return p->marshaler(); }),
        com::interfaceEntry<Session, IInternalSessionControl>(),
    };
    return s_aMap;
}

HRESULT Session::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

Session::Session() = default;
Session::~Session() = default;

HRESULT Session::FinalConstruct() noexcept
{
    {
        AutoInitScope autoInitScope(this);
        if (!autoInitScope.isOk())
            return E_FAIL;
        mLockState = SessionState_Unlocked;
        mLockType = SessionType_Null;
        mIpcReleaseEvent = NIL_RTSEMEVENT;
        mIpcHolderEvent = NIL_RTSEMEVENT;
        autoInitScope.markSucceeded();
    }
    QuillstoneBase::finalConstruct(); // the marshaler; its result is not the construction's
    return S_OK;
}

void Session::FinalRelease() noexcept
{
    uninit();
    QuillstoneBase::finalRelease();
}

void Session::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    {
        util::AutoWriteLock alock(this);
        if (mLockState != SessionState_Unlocked)
            unlockMachine(true /*aFinalRelease*/, false /*aFromServer*/);
    }
    reapIPCHolder(); // a holder that ended the session itself
}

// ---- ISession ----

HRESULT Session::checkLocked()
{
    if (mLockState != SessionState_Locked)
        return setError(E_UNEXPECTED, "The session is not locked (session state: %s)", sessionStateToString(mLockState));
    return S_OK;
}

template <class I, class Fn>
HRESULT Session::answerSessionObject(I **ppOut, const char *pszName, const char *pszWhat, Fn &&fnObject)
{
    return answerGetter<AutoCaller>(this, ppOut, pszName, [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        if (HRESULT const hrc = checkLocked(); FAILED(hrc))
            return hrc;
        *ppOut = nullptr;
        bool const fLocal = mLocalConsole.isNotNull();
        IUnknown *pObject = fnObject();
        if (!pObject)
            return S_OK;
        HRESULT const hrc = pObject->QueryInterface(comIIDOf<I>(), reinterpret_cast<void **>(ppOut));
        if (SUCCEEDED(hrc))
            return hrc;
        if (fLocal)
            setError(E_FAIL, "Failed to query the %s (%Rhrc)", pszWhat, hrc);
        else if (quilcIsPeerGone(hrc))
            setError(E_FAIL, "Peer process crashed");
        else
            setError(E_FAIL, "Failed to query the remote %s (%Rhrc)", pszWhat, hrc);
        return hrc;
    });
}

HRESULT Session::get_State(SessionState *aState)
{
    return answerNamed(this, aState, "aState", [&] { return mLockState; });
}

HRESULT Session::get_Type(SessionType *aType)
{
    return answerGetter<AutoCaller>(this, aType, "aType", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        if (HRESULT const hrc = checkLocked(); FAILED(hrc))
            return hrc;
        *aType = mLockType;
        return S_OK;
    });
}

HRESULT Session::get_Machine(IMachine **aMachine)
{
    return answerSessionObject(aMachine, "aMachine", "session machine", [this]() -> IUnknown * {
        return mLocalConsole ? mLocalConsole->machine() : static_cast<IMachine *>(mPeerMachine);
    });
}

HRESULT Session::get_Console(IConsole **aConsole)
{
    return answerSessionObject(aConsole, "aConsole", "console", [this]() -> IUnknown * {
        return mLocalConsole ? static_cast<IConsole *>(mLocalConsole) : static_cast<IConsole *>(mPeerConsole);
    });
}

HRESULT Session::UnlockMachine()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (HRESULT const hrc = checkLocked(); FAILED(hrc))
        return hrc;
    return unlockMachine(false, false);
}

// ---- IInternalSessionControl ----

HRESULT Session::GetPID(ULONG *aPid)
{
    return answerPlain(this, aPid, [] { return static_cast<ULONG>(RTProcSelf()); });
}

HRESULT Session::GetRemoteConsole(IConsole **aConsole)
{
    if (!aConsole)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (mLockState == SessionState_Unlocked)
        return QUIL_E_INVALID_VM_STATE;
    if (mLockType != SessionType_WriteLock || !mLocalConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    if (mLockState != SessionState_Locked)
        return QUIL_E_INVALID_VM_STATE;
    return mLocalConsole->QueryInterface(comIIDOf<IConsole>(), reinterpret_cast<void **>(aConsole));
}

HRESULT Session::AssignMachine(IMachine *aMachine)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mLockState != SessionState_Unlocked)
        return QUIL_E_INVALID_VM_STATE;
    if (!aMachine)
    {
        // The server prepares a session for a process it starts.
        if (mLockType != SessionType_Null)
            return QUIL_E_INVALID_OBJECT_STATE;
        mLockType = SessionType_Remote;
        mLockState = SessionState_Spawning;
        return S_OK;
    }

    aMachine->QueryInterface(comIIDOf<IInternalMachineControl>(), reinterpret_cast<void **>(mServerControl.asOutParam()));
    if (!mServerControl)
        return E_FAIL;
    HRESULT hrc = mLocalConsole.createObject();
    if (SUCCEEDED(hrc))
        hrc = mLocalConsole->init(aMachine, mServerControl);
    if (FAILED(hrc))
    {
        mLocalConsole.setNull();
        return hrc;
    }

    hrc = grabIPCSemaphore();
    if (SUCCEEDED(hrc))
        hrc = aMachine->get_Parent(mRootObject.asOutParam());
    if (FAILED(hrc))
    {
        // A server gone meanwhile has the holder end the session, for which it waits for this
        // lock: it is given up while the holder ends (the session is not locked, so it finds
        // nothing to end).
        alock.leave();
        releaseIPCSemaphore();
        alock.enter();
        mServerControl.setNull();
        mLocalConsole->uninit();
        mLocalConsole.setNull();
        return hrc;
    }
    mLockType = SessionType_WriteLock;
    mLockState = SessionState_Locked;
    return S_OK;
}

HRESULT Session::AssignRemoteMachine(IMachine *aMachine, IConsole *aConsole)
{
    if (!aMachine || !aConsole)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mLockState != SessionState_Unlocked && mLockState != SessionState_Spawning)
        return QUIL_E_INVALID_VM_STATE;
    aMachine->QueryInterface(comIIDOf<IInternalMachineControl>(), reinterpret_cast<void **>(mServerControl.asOutParam()));
    if (!mServerControl)
        return E_FAIL;
    mPeerMachine = aMachine;
    mPeerConsole = aConsole;
    HRESULT const hrc = aMachine->get_Parent(mRootObject.asOutParam());
    if (FAILED(hrc))
    {
        mServerControl.setNull();
        mPeerMachine.setNull();
        mPeerConsole.setNull();
        return hrc;
    }
    if (mLockType != SessionType_Remote)
        mLockType = SessionType_Shared;
    mLockState = SessionState_Locked;
    return S_OK;
}

HRESULT Session::UpdateMachineState(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return S_OK;
    util::AutoReadLock alock(this);
    if (mLockState == SessionState_Unlocking)
        return S_OK;
    if (mLockState != SessionState_Locked)
        return QUIL_E_INVALID_VM_STATE;
    if (mLockType != SessionType_WriteLock)
        return QUIL_E_INVALID_OBJECT_STATE;
    if (!mServerControl || !mLocalConsole)
        return E_FAIL;
    return mLocalConsole->updateMachineState(aMachineState);
}

HRESULT Session::Uninitialize()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.state() == InUninit ? S_OK : autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mLockState == SessionState_Locked || mLockState == SessionState_Spawning)
        return unlockMachine(false, true);
    if (mLockState == SessionState_Unlocking)
        return S_OK;
    return QUIL_E_INVALID_VM_STATE;
}

HRESULT Session::unlockMachine(bool aFinalRelease, bool aFromServer)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) && !aFinalRelease)
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mLockState != SessionState_Locked)
    {
        mLockState = SessionState_Unlocked;
        mLockType = SessionType_Null;
        return S_OK;
    }
    mLockState = SessionState_Unlocking;
    if (mLockType == SessionType_WriteLock)
    {
        if (mLocalConsole)
            mLocalConsole->uninit();
        mLocalConsole.setNull();
    }
    else
    {
        mPeerMachine.setNull();
        mPeerConsole.setNull();
    }

    ComPtr<IProgress> pProgress;
    if (!aFinalRelease && !aFromServer && mServerControl)
    {
        // The server calls back into the session while it ends the session machine: every
        // hold of this thread is given up around the call.
        alock.leave();
        mServerControl->OnSessionEnd(static_cast<ISession *>(this), pProgress.asOutParam());
        alock.enter();
    }
    mServerControl.setNull();

    if (mLockType == SessionType_WriteLock)
    {
        // The holder may wait for this lock to end the session itself: it is given up meanwhile.
        alock.leave();
        releaseIPCSemaphore();
        alock.enter();
        if (!aFinalRelease && !aFromServer && pProgress)
            pProgress->WaitForCompletion(-1);
    }
    mLockState = SessionState_Unlocked;
    mLockType = SessionType_Null;
    mRootObject.setNull();
    return S_OK;
}

// ---- the session's mutex ----

HRESULT Session::grabIPCSemaphore()
{
    reapIPCHolder();
    mfIpcRelease = false;
    com::Bstr bstrIpcId;
    HRESULT hrc = mServerControl->GetIPCId(bstrIpcId.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strName(bstrIpcId);
    if (RT_FAILURE(RTSemEventCreate(&mIpcHolderEvent)))
    {
        mIpcHolderEvent = NIL_RTSEMEVENT;
        return E_FAIL;
    }
    // The record stays on this stack: the thread copies what it needs before its first signal.
    IpcHolderParams params{strName.c_str(), mIpcHolderEvent, NIL_RTSEMEVENT, this, mServerControl};
    auto pfnHolder = [](RTTHREAD, void *pvUser) -> int {
        auto *pParams = static_cast<IpcHolderParams *>(pvUser);
        RTSEMEVENT const hHolderEvent = pParams->hHolderEvent;
        Session *const pSession = pParams->pSession;
        ComPtr<IInternalMachineControl> const pServerControl(pParams->pServerControl);
        std::unique_ptr<win::NamedMutex> pMutex;
        RTSEMEVENT hReleaseEvent = NIL_RTSEMEVENT;
        if (RT_SUCCESS(win::NamedMutex::create(pParams->pszMutexName, pMutex)) && RT_SUCCESS(pMutex->tryAcquire())
            && RT_SUCCESS(RTSemEventCreate(&hReleaseEvent)))
        {
            ServerGone gone{hReleaseEvent};
            com::rpc::PeerGoneWatch *const pWatch = com::rpc::watchPeerGone(pServerControl, onServerGone, &gone);
            pParams->hReleaseEvent = hReleaseEvent;
            RTSemEventSignal(hHolderEvent);
            bool fEnded = false;
            for (;;)
            {
                RTSemEventWait(hReleaseEvent, RT_INDEFINITE_WAIT);
                if (pSession->mfIpcRelease)
                    break;
                if (gone.fGone && !fEnded)
                {
                    fEnded = true;
                    pSession->endForLostServer(); // asks for the release on its way
                }
            }
            com::rpc::forgetPeerGone(pWatch);
            RTSemEventDestroy(hReleaseEvent);
        }
        if (pMutex && pMutex->isOwned())
            pMutex->release();
        pMutex.reset();
        RTSemEventSignal(hHolderEvent); // the creator's wake-up on failure, the releaser's at the end
        return 0;
    };
    RTTHREAD hThread = NIL_RTTHREAD;
    int vrc = RTThreadCreate(&hThread, pfnHolder, &params, 0, RTTHREADTYPE_USER_NORMAL_6, RTTHREADFLAGS_WAITABLE,
                             "IPCHolder");
    if (RT_SUCCESS(vrc))
        vrc = RTSemEventWait(mIpcHolderEvent, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(vrc) || params.hReleaseEvent == NIL_RTSEMEVENT)
    {
        if (hThread != NIL_RTTHREAD)
            RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr);
        RTSemEventDestroy(mIpcHolderEvent);
        mIpcHolderEvent = NIL_RTSEMEVENT;
        return E_FAIL;
    }
    mIpcReleaseEvent = params.hReleaseEvent;
    mIpcHolderThread = hThread;
    return S_OK;
}

void Session::releaseIPCSemaphore()
{
    if (mIpcReleaseEvent == NIL_RTSEMEVENT || mIpcHolderEvent == NIL_RTSEMEVENT)
        return;
    mfIpcRelease = true;
    RTSemEventSignal(mIpcReleaseEvent);
    if (RTThreadSelf() == mIpcHolderThread)
    {
        // The holder ends the session itself: it lets the mutex go once this returns, and
        // reapIPCHolder waits for it later.
        mIpcReleaseEvent = NIL_RTSEMEVENT; // the thread destroys it
        return;
    }
    RTSemEventWait(mIpcHolderEvent, RT_INDEFINITE_WAIT); // the holder's last signal
    // The thread's own end (its thread-local state included) belongs to the release too.
    RTThreadWait(mIpcHolderThread, RT_INDEFINITE_WAIT, nullptr);
    mIpcHolderThread = NIL_RTTHREAD;
    RTSemEventDestroy(mIpcHolderEvent);
    mIpcHolderEvent = NIL_RTSEMEVENT;
    mIpcReleaseEvent = NIL_RTSEMEVENT;
}

void Session::reapIPCHolder()
{
    if (mIpcHolderThread == NIL_RTTHREAD || mIpcReleaseEvent != NIL_RTSEMEVENT)
        return; // none, or one that still holds the mutex
    RTSemEventWait(mIpcHolderEvent, RT_INDEFINITE_WAIT); // its last signal
    RTThreadWait(mIpcHolderThread, RT_INDEFINITE_WAIT, nullptr);
    mIpcHolderThread = NIL_RTTHREAD;
    RTSemEventDestroy(mIpcHolderEvent);
    mIpcHolderEvent = NIL_RTSEMEVENT;
}

void Session::endForLostServer()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    if (mLockState != SessionState_Locked || mLockType != SessionType_WriteLock)
        return; // ending already
    quilcLogRel("Session: the API server is gone for good; the session ends and the machine is powered off\n");
    unlockMachine(false /*aFinalRelease*/, true /*aFromServer*/);
}

// ---- forwarding ----

HRESULT Session::checkForwardable()
{
    if (mLockState != SessionState_Locked)
        return QUIL_E_INVALID_VM_STATE;
    if (mLockType != SessionType_WriteLock || !mLocalConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    return S_OK;
}

HRESULT Session::checkLockedWriteSession()
{
    SessionState enmState;
    SessionType enmType;
    {
        util::AutoReadLock alock(this);
        enmState = mLockState;
        enmType = mLockType;
    }
    if (enmState != SessionState_Locked)
        return setError(QUIL_E_INVALID_VM_STATE, "Machine is not locked by session (session state: %s).",
                        sessionStateToString(enmState));
    if (enmType != SessionType_WriteLock)
        return QUIL_E_INVALID_OBJECT_STATE;
    return S_OK;
}

/** Rule A: admitted caller, read lock held during the console's call. */
#define QUILC_SESSION_FORWARD(a_Call)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        AutoCaller autoCaller(this);                                                                                   \
        if (FAILED(autoCaller.rc()))                                                                                   \
            return autoCaller.rc();                                                                                    \
        util::AutoReadLock alock(this);                                                                                \
        if (HRESULT const hrcCheck = checkForwardable(); FAILED(hrcCheck))                                             \
            return hrcCheck;                                                                                           \
        return mLocalConsole->a_Call;                                                                                  \
    } while (0)

HRESULT Session::OnNetworkAdapterChange(INetworkAdapter *aNetworkAdapter, BOOL aChangeAdapter)
{
    QUILC_SESSION_FORWARD(onNetworkAdapterChange(aNetworkAdapter, aChangeAdapter));
}

HRESULT Session::OnSerialPortChange(ISerialPort *aSerialPort)
{
    QUILC_SESSION_FORWARD(onSerialPortChange(aSerialPort));
}

HRESULT Session::OnParallelPortChange(IParallelPort *aParallelPort)
{
    QUILC_SESSION_FORWARD(onParallelPortChange(aParallelPort));
}

HRESULT Session::OnStorageControllerChange()
{
    QUILC_SESSION_FORWARD(onStorageControllerChange());
}

HRESULT Session::OnMediumChange(IMediumAttachment *aMediumAttachment, BOOL aForce)
{
    QUILC_SESSION_FORWARD(onMediumChange(aMediumAttachment, aForce));
}

HRESULT Session::OnStorageDeviceChange(IMediumAttachment *aMediumAttachment, BOOL aRemove)
{
    QUILC_SESSION_FORWARD(onStorageDeviceChange(aMediumAttachment, aRemove));
}

HRESULT Session::OnCPUChange(ULONG aCpu, BOOL aAdd)
{
    QUILC_SESSION_FORWARD(onCPUChange(aCpu, aAdd));
}

HRESULT Session::OnCPUExecutionCapChange(ULONG aExecutionCap)
{
    QUILC_SESSION_FORWARD(onCPUExecutionCapChange(aExecutionCap));
}

HRESULT Session::OnQRDEServerChange(BOOL aRestart)
{
    QUILC_SESSION_FORWARD(onQRDEServerChange(aRestart));
}

HRESULT Session::OnUSBControllerChange()
{
    QUILC_SESSION_FORWARD(onUSBControllerChange());
}

HRESULT Session::OnSharedFolderChange(BOOL aGlobal)
{
    QUILC_SESSION_FORWARD(onSharedFolderChange(aGlobal));
}

HRESULT Session::OnUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedInterfaces)
{
    QUILC_SESSION_FORWARD(onUSBDeviceAttach(aDevice, aError, aMaskedInterfaces));
}

HRESULT Session::OnUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *aError)
{
    QUILC_SESSION_FORWARD(onUSBDeviceDetach(aId, aError));
}

HRESULT Session::OnBandwidthGroupChange(IBandwidthGroup *aBandwidthGroup)
{
    QUILC_SESSION_FORWARD(onBandwidthGroupChange(aBandwidthGroup));
}

#undef QUILC_SESSION_FORWARD

HRESULT Session::OnShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (mLockType != SessionType_WriteLock)
        return QUIL_E_INVALID_OBJECT_STATE;
    if (mLockState != SessionState_Locked || !mLocalConsole)
    {
        if (!aCanShow || !aWinId)
            return E_POINTER;
        *aCanShow = FALSE;
        *aWinId = 0;
        return aCheck ? S_OK : E_FAIL;
    }
    return mLocalConsole->onShowWindow(aCheck, aCanShow, aWinId);
}

HRESULT Session::AccessGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags, BOOL aIsSetter, BSTR *aRetValue,
                                     LONG64 *aRetTimestamp, BSTR *aRetFlags)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (HRESULT const hrc = checkLockedWriteSession(); FAILED(hrc))
        return hrc;
    if (!aName || !*aName)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aName");
    if (aIsSetter)
    {
        if ((aValue && isInvalidPointer(aValue)) || (aFlags && isInvalidPointer(aFlags)))
            return E_INVALIDARG;
    }
    else if (isInvalidPointer(aRetValue) || isInvalidPointer(aRetTimestamp) || isInvalidPointer(aRetFlags))
        return E_POINTER;
    ComObjPtr<Console> pConsole;
    {
        util::AutoReadLock alock(this);
        pConsole = mLocalConsole;
    }
    if (!pConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    return aIsSetter ? pConsole->setGuestProperty(aName, aValue, aFlags)
                     : pConsole->getGuestProperty(aName, aRetValue, aRetTimestamp, aRetFlags);
}

HRESULT Session::EnumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                          SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (HRESULT const hrc = checkLockedWriteSession(); FAILED(hrc))
        return hrc;
    if ((aPatterns && isInvalidPointer(aPatterns)) || !aNames || !aValues || !aTimestamps || !aFlags)
        return E_POINTER;
    ComObjPtr<Console> pConsole;
    {
        util::AutoReadLock alock(this);
        pConsole = mLocalConsole;
    }
    if (!pConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    return pConsole->enumerateGuestProperties(aPatterns, aNames, aValues, aTimestamps, aFlags);
}

HRESULT Session::OnlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                                   IMedium *aSource, IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                                   SAFEARRAY *aChildrenToReparent, IProgress *aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (HRESULT const hrc = checkLockedWriteSession(); FAILED(hrc))
        return hrc;
    if (!aMediumAttachment)
        return setError(E_INVALIDARG, "Argument %s is NULL", "aMediumAttachment");
    if (!aChildrenToReparent)
        return setError(E_INVALIDARG, "Argument %s is NULL", "aChildrenToReparent");
    ComObjPtr<Console> pConsole;
    {
        util::AutoReadLock alock(this);
        pConsole = mLocalConsole;
    }
    if (!pConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    return pConsole->onlineMergeMedium(aMediumAttachment, aSourceIdx, aTargetIdx, aSource, aTarget, aMergeForward,
                                       aParentForTarget, aChildrenToReparent, aProgress);
}
