// SessionMachine: the machine as the client of a write lock sees it. It shares the data and the
// object lock of the machine it mirrors (its peer) and adds IInternalMachineControl, through
// which the VM process reports to the server. Ends with the session: normally after
// OnSessionEnd and the release of the session's IPC mutex, abnormally when the client dies,
// unexpectedly when the server or the machine goes first.
#pragma once

#include <server/machine.h>

#include <span>

class SessionMachine : public Machine, public quilapifake::IInternalMachineControlNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override;
    const char *getComponentName() const override { return "SessionMachine"; }
    /** The peer's lock: one lock for both objects. */
    util::LockHandle *lockHandle() const override;

    enum UninitReason
    {
        UninitReason_Unexpected = 0,
        UninitReason_Abnormal = 1,
        UninitReason_Normal = 2,
    };

    /** Mirrors aMachine, whose write lock the caller holds; creates the session's IPC mutex. */
    HRESULT init(Machine *aMachine);
    void uninit() override { uninit(UninitReason_Unexpected); }
    void uninit(UninitReason aReason);

    bool isSessionMachine() const override { return true; }
    HRESULT setMachineState(MachineState aMachineState) override;
    // WatchedMachine
    bool checkForClientEnd() override;

    /** The IPC mutex's name: the settings file path with backslashes made slashes. */
    const com::Utf8Str &ipcSemName() const noexcept { return mIPCSemName; }

    // IInternalMachineControl
    HRESULT SetRemoveSavedStateFile(BOOL aRemove) override;
    HRESULT UpdateState(MachineState aState) override;
    HRESULT GetIPCId(BSTR *aId) override;
    HRESULT OnSessionEnd(ISession *aSession, IProgress **aProgress) override;

protected:
    SessionMachine() = default;
    ~SessionMachine() override;

private:
    friend class Machine;
    /** Deletes the saved-state file if it lies in the machine's folders and forgets the path. */
    void deleteSavedState();

    ComObjPtr<Machine> mPeer;
    BOOL mRemoveSavedState = FALSE;
    std::shared_ptr<win::NamedMutex> mIPCSem;
    com::Utf8Str mIPCSemName;
};
