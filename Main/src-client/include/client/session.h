// Session: the in-process class through which a client process takes part in the locking of
// one machine. The API server locks the machine for it and drives it through
// IInternalSessionControl. A write-lock session creates and owns the Console and holds the
// session's named mutex ("IPCHolder" thread) for as long as it is locked, so that the server
// notices a VM process that ended without unlocking; the same thread watches the connection to
// the server, so that a VM process whose server is gone for good powers its machine off. A shared
// or remote session keeps the lock holder's machine and console proxies.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>
#include <rt/semevent.h>

#include <atomic>

class Console;

class Session : public QuillstoneBase, public com::DispatchImpl<ISession>, public com::DispatchImpl<IInternalSessionControl>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<ISession>(); }
    const char *getComponentName() const override { return "Session"; }

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;
    /** The final release's tear-down: unlocks without telling the server. */
    void uninit() override;

    // ISession
    HRESULT get_State(SessionState *aState) override;
    HRESULT get_Type(SessionType *aType) override;
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_Console(IConsole **aConsole) override;
    HRESULT UnlockMachine() override;

    // IInternalSessionControl
    HRESULT GetPID(ULONG *aPid) override;
    HRESULT GetRemoteConsole(IConsole **aConsole) override;
    HRESULT AssignMachine(IMachine *aMachine) override;
    HRESULT AssignRemoteMachine(IMachine *aMachine, IConsole *aConsole) override;
    HRESULT UpdateMachineState(MachineState aMachineState) override;
    HRESULT Uninitialize() override;
    HRESULT OnNetworkAdapterChange(INetworkAdapter *aNetworkAdapter, BOOL aChangeAdapter) override;
    HRESULT OnSerialPortChange(ISerialPort *aSerialPort) override;
    HRESULT OnParallelPortChange(IParallelPort *aParallelPort) override;
    HRESULT OnStorageControllerChange() override;
    HRESULT OnMediumChange(IMediumAttachment *aMediumAttachment, BOOL aForce) override;
    HRESULT OnStorageDeviceChange(IMediumAttachment *aMediumAttachment, BOOL aRemove) override;
    HRESULT OnCPUChange(ULONG aCpu, BOOL aAdd) override;
    HRESULT OnCPUExecutionCapChange(ULONG aExecutionCap) override;
    HRESULT OnQRDEServerChange(BOOL aRestart) override;
    HRESULT OnUSBControllerChange() override;
    HRESULT OnSharedFolderChange(BOOL aGlobal) override;
    HRESULT OnUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedInterfaces) override;
    HRESULT OnUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *aError) override;
    HRESULT OnShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId) override;
    HRESULT OnBandwidthGroupChange(IBandwidthGroup *aBandwidthGroup) override;
    HRESULT AccessGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags, BOOL aIsSetter, BSTR *aRetValue,
                                LONG64 *aRetTimestamp, BSTR *aRetFlags) override;
    HRESULT EnumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                     SAFEARRAY **aTimestamps, SAFEARRAY **aFlags) override;
    HRESULT OnlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                              IMedium *aSource, IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                              SAFEARRAY *aChildrenToReparent, IProgress *aProgress) override;

    /** The parameter record of the "IPCHolder" thread; lives on the starting thread's stack. */
    struct IpcHolderParams;

protected:
    Session();
    ~Session() override;

private:
    /** The one way out of Locked: tears the console or the peer references down, tells the
     *  server unless this is the final release or the server's own Uninitialize. */
    HRESULT unlockMachine(bool aFinalRelease, bool aFromServer);
    /** Starts the "IPCHolder" thread and waits until it holds the named mutex (or failed). */
    HRESULT grabIPCSemaphore();
    /** Makes the holder release the mutex and waits for its end (on the holder itself: only the first). */
    void releaseIPCSemaphore();
    /** Waits for a holder thread that ended the session itself (see endForLostServer). */
    void reapIPCHolder();
    /**
     * The holder thread found the server gone for good: ends a write lock that is still held as
     * the server's Uninitialize does (the console powers the VM off), on that thread.
     */
    void endForLostServer();
    /** E_UNEXPECTED with its text unless Locked; the caller holds the lock. */
    HRESULT checkLocked();
    /**
     * Machine and Console of a locked session: fnObject's pick (under the read lock) of the
     * write lock's local object or the peer's, queried for I, with the texts of a failed query.
     */
    template <class I, class Fn>
    HRESULT answerSessionObject(I **ppOut, const char *pszName, const char *pszWhat, Fn &&fnObject);
    /** Rule A: Locked, then WriteLock; the caller holds the read lock. */
    HRESULT checkForwardable();
    /** Rule B's state checks (no lock). */
    HRESULT checkLockedWriteSession();

    SessionState mLockState = SessionState_Unlocked;
    SessionType mLockType = SessionType_Null;
    ComPtr<IInternalMachineControl> mServerControl;
    ComObjPtr<Console> mLocalConsole;
    ComPtr<IMachine> mPeerMachine;
    ComPtr<IConsole> mPeerConsole;
    ComPtr<IQuillstone> mRootObject;
    RTSEMEVENT mIpcReleaseEvent = NIL_RTSEMEVENT;
    RTSEMEVENT mIpcHolderEvent = NIL_RTSEMEVENT;
    RTTHREAD mIpcHolderThread = NIL_RTTHREAD; ///< joined on release, so nothing of it outlives the lock
    std::atomic<bool> mfIpcRelease{false}; ///< the holder is asked to let the mutex go
};
