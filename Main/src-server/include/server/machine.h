// Machine: the server's record of one virtual machine and its IMachine. This is its core: the
// three ways it is made (a new machine, a settings file with or without a registry id, a
// settings record), its identity and settings file, the registered and accessible marks, its
// entry in the global registry and the save of its settings file. The members of IMachine not
// listed here answer E_NOTIMPL until the machine's remaining parts are built.
#pragma once

#include <main/quillstone-base.h>
#include <server/session-watch.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <memory>

class GuestOSType;
class ProgressProxy;
class Quillstone;
class SessionMachine;
struct MachineSession;
namespace settings {
class MachineConfigFile;
struct MachineRegistryEntry;
struct MachineUserData;
} // namespace settings

class Machine : public QuillstoneBase, public quilapifake::IMachineNotImpl, public WatchedMachine
{
public:
    QUIL_API_OBJECT(Machine, IMachine)
    LockingClass getLockingClass() const override { return LockingClass::MachineObject; }

    /** Flags of saveSettings. */
    enum
    {
        SaveS_ResetCurStateModified = 1,
        SaveS_InformCallbacksAnyway = 2,
        SaveS_Force = 4,
    };

    /** A new machine; its settings file is written by its first save. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Utf8Str &strName,
                 GuestOSType *aOsType, const com::Guid &aId, bool fForceOverwrite);
    /**
     * A machine read from its settings file. With aId it is a machine of the registry: a file
     * that cannot be loaded leaves it registered but inaccessible (Limited) and the init
     * succeeds. Without aId a client opens the file, and a load error fails the init.
     */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Guid *aId);
    /** A machine built from a settings record, named aName, in the default machine folder. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &strName, const settings::MachineConfigFile &rConfig);
    void uninit() override;

    /** Called by the root object's registration with the root object's write lock held. */
    HRESULT prepareRegister();
    /** Undoes prepareRegister's mark after a registration that could not be saved. */
    void rollbackRegister();
    /**
     * Whether the machine holds the root object: not while the root object lists it (the
     * root object then outlives it), else yes.
     */
    void holdParentReference(bool fHold);
    /** The machine's id and settings file as the global registry keeps them (also inaccessible). */
    HRESULT fillRegistryEntry(settings::MachineRegistryEntry &rEntry);
    /** Writes the settings file; the caller holds the machine's write lock. */
    HRESULT saveSettings(bool *pfNeedsGlobalSaveSettings, int aFlags = 0);

    // Fixed after init; read by the registries under a caller.
    const com::Guid &getId() const noexcept;
    const com::Utf8Str &getSettingsFileFull() const noexcept;
    /** The name from the user data; empty for an inaccessible machine. */
    com::Utf8Str getName();
    bool isAccessible();
    bool isRegistered();
    /** Whether the settings file sits in a folder named like it (without its extension). */
    bool isInOwnDir(com::Utf8Str *aSettingsDir = nullptr) const;

    // IMachine
    HRESULT get_Parent(IQuillstone **aParent) override;
    HRESULT get_Accessible(BOOL *aAccessible) override;
    HRESULT get_AccessError(IQuillstoneErrorInfo **aAccessError) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_OSTypeId(BSTR *aOSTypeId) override;
    HRESULT get_SettingsFilePath(BSTR *aFilePath) override;
    HRESULT get_SettingsModified(BOOL *aModified) override;
    HRESULT SaveSettings() override;

    // Sessions: src/session-machine.cpp (locking, the session machine), src/vm-launch.cpp.
    HRESULT get_State(MachineState *aState) override;
    HRESULT get_SessionState(SessionState *aSessionState) override;
    HRESULT get_SessionType(BSTR *aSessionType) override;
    HRESULT get_SessionPid(ULONG *aSessionPid) override;
    HRESULT LockMachine(ISession *aSession, LockType aLockType) override;
    HRESULT LaunchVMProcess(ISession *aSession, BSTR aType, BSTR aEnvironment, IProgress **aProgress) override;
    /**
     * Whether the session is Locked (or Unlocking, when aAllowClosing) with a session machine;
     * gives it, and when asked the direct control and the session's IPC mutex.
     */
    bool isSessionOpen(ComObjPtr<SessionMachine> &aMachine, ComPtr<IInternalSessionControl> *aControl,
                       std::shared_ptr<win::NamedMutex> *aIPCSem, bool aAllowClosing);
    virtual bool isSessionMachine() const { return false; }
    // Change hooks: the session machine passes a change made while the machine runs to its
    // client; the machine itself has no client and answers S_OK.
    virtual HRESULT onQRDEServerChange(BOOL /*aRestart*/) { return S_OK; }
    virtual HRESULT onUSBControllerChange() { return S_OK; }
    virtual HRESULT onStorageControllerChange() { return S_OK; }
    virtual HRESULT onCPUChange(ULONG /*aCpu*/, BOOL /*aRemove*/) { return S_OK; }
    virtual HRESULT onCPUExecutionCapChange(ULONG /*aExecutionCap*/) { return S_OK; }
    virtual HRESULT onSharedFolderChange() { return S_OK; }
    virtual HRESULT onNATRedirectRuleChange(ULONG /*aSlot*/, BOOL /*aRemove*/, CBSTR /*aName*/, NATProtocol /*aProto*/,
                                            CBSTR /*aHostIp*/, uint16_t /*aHostPort*/, CBSTR /*aGuestIp*/,
                                            uint16_t /*aGuestPort*/)
    {
        return S_OK;
    }
    /** A new saved-state file path: the snapshot folder and a name made from the UTC time. */
    void makeSavedStateFilePath(com::Utf8Str &strStateFilePath);
    /** Stores, time-stamps and announces the state; the caller holds the write lock. */
    virtual HRESULT setMachineState(MachineState aMachineState);
    /** Writes the state attributes of the settings file (StateSettings_* flags). */
    HRESULT saveStateSettings(int aFlags);
    enum
    {
        StateSettings_CurStateModified = 1,
        StateSettings_StateFilePath = 2,
        StateSettings_StateTimeStamp = 4,
    };

    // WatchedMachine
    bool isSessionOpen(ComPtr<WatchedMachine> &aSessionMachine, std::shared_ptr<win::NamedMutex> &aMutex) override;
    bool isSessionSpawning(RTPROCESS &aPid) override;
    bool checkForClientEnd() override { return true; }
    bool checkForSpawnFailure() override;

protected:
    Machine();
    ~Machine() override;

    MachineState getMachineStateNoLock() const;
    /** The saved-state file as stored (relative to the machine folder or absolute); empty when none. */
    com::Utf8Str getStateFilePathNoLock() const;
    void setStateFilePathNoLock(const com::Utf8Str &aPath);
    /** Starts the VM process for aType and records the launch; the caller made aProgress. */
    HRESULT launchVMProcess(IInternalSessionControl *aControl, const com::Utf8Str &strType,
                            const com::Utf8Str &strEnvironment, ProgressProxy *aProgress);
    // The forms the session machine uses with the shared lock held, also while the machine ends.
    void storeMachineState(MachineState aMachineState);
    HRESULT writeStateSettings(int aFlags);
    /** Tears the session machine down (Aborted first when the machine runs); at the machine's end. */
    void uninitSession();

    /** The session record, shared with the session machine. */
    std::shared_ptr<MachineSession> mSession;

private:
    friend class SessionMachine;
    struct Data;

    HRESULT initImpl(Quillstone *aParent, const com::Utf8Str &strConfigFile);
    HRESULT tryCreateMachineConfigFile(bool fForceOverwrite);
    HRESULT registeredInit();
    HRESULT loadMachineDataFromSettings(const settings::MachineConfigFile &rConfig);

protected:
    Quillstone *mParent = nullptr;
    /**
     * Held while the root object does not list the machine (a client's new or opened machine),
     * so that the root object outlives it: the machine's uninit calls the root object.
     */
    ComPtr<IQuillstone> mParentRef;
    // Shared with the session machine, which sees and changes the very same records.
    std::shared_ptr<Data> mData;
    std::shared_ptr<settings::MachineUserData> mUserData;
};
