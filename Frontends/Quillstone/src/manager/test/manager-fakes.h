// Fakes of the manager's tests: machines with every attribute the list caches, unregistration
// and deletion with their journal, and a root that opens machine files and registers machines,
// announcing each registration through its event source as the server does.
#pragma once

#include "event-fakes.h"
#include "fake-api.h"

#include <map>
#include <string>
#include <vector>

namespace mgrfakes {

using fakeevents::bstrOf;

// Carries one registration change from ListRoot::announce to the listeners. The two fields are
// plain members so that announce can fill them after making the event and before firing it.
class MachineRegistered
    : public fakeevents::Event<MachineRegistered, quilapifake::IMachineRegisteredEventNotImpl, IMachineRegisteredEvent,
                               IMachineEvent, IEvent>
{
public:
    std::u16string strId;
    BOOL fRegistered = TRUE;
    HRESULT get_MachineId(BSTR *a) override { *a = bstrOf(strId); return S_OK; }
    HRESULT get_Registered(BOOL *a) override { *a = fRegistered; return S_OK; }
};

class ListMachine : public fakeapi::Machine
{
public:
    // Gives back the references the test handed over, then lets the base class finish. Either
    // pointer may stay null. A test that sets one must give a reference of its own, since this
    // release consumes it.
    void FinalRelease() noexcept
    {
        if (pCurrentSnapshot)
            pCurrentSnapshot->Release();
        if (pDeleteProgress)
            pDeleteProgress->Release();
        fakeapi::Machine::FinalRelease();
    }

    SessionState enmSessionState = SessionState_Unlocked;
    std::u16string strOSTypeId = u"Other";
    ULONG cSnapshotCount = 0;
    ULONG ulSessionPid = 4242;
    LONG64 llLastStateChange = 0;
    ISnapshot *pCurrentSnapshot = nullptr; ///< owned reference
    // The mode of each Unregister call, in call order. It is noted before the script gives the
    // result, so a call that is made to fail shows up here too.
    std::vector<CleanupMode> unregisters;
    fakeapi::Script unregisterScript;
    long cDeletes = 0;
    IProgress *pDeleteProgress = nullptr; ///< owned reference, handed out by Delete

    /** Reads of the OS type (which every row shows) and of the values no row shows. */
    long cOSTypeReads = 0;
    // Raised by the getters of the snapshot count, the session's process id and the last state
    // change, so reading each of them once makes 3. The session state and the current snapshot are
    // not counted.
    long cDetailReads = 0;

    HRESULT get_SessionState(SessionState *a) override { *a = enmSessionState; return S_OK; }
    HRESULT get_OSTypeId(BSTR *a) override { ++cOSTypeReads; *a = bstrOf(strOSTypeId); return S_OK; }
    HRESULT get_SnapshotCount(ULONG *a) override { ++cDetailReads; *a = cSnapshotCount; return S_OK; }
    HRESULT get_SessionPid(ULONG *a) override { ++cDetailReads; *a = ulSessionPid; return S_OK; }
    HRESULT get_LastStateChange(LONG64 *a) override { ++cDetailReads; *a = llLastStateChange; return S_OK; }
    // Hands out a reference that the caller releases. Without the AddRef that release would use up
    // the machine's own reference, which FinalRelease gives back later.
    HRESULT get_CurrentSnapshot(ISnapshot **a) override
    {
        *a = pCurrentSnapshot;
        if (pCurrentSnapshot)
            pCurrentSnapshot->AddRef();
        return S_OK;
    }
    HRESULT get_AccessError(IQuillstoneErrorInfo **a) override { *a = nullptr; return S_OK; }
    HRESULT Unregister(CleanupMode aMode, SAFEARRAY **aMedia) override
    {
        unregisters.push_back(aMode);
        // The media list is empty but still handed out, even when the script then reports a
        // failure. The cast makes the 0 a size, as a bare 0 could also be taken for a null
        // pointer.
        com::SafeIfaceArray<IMedium> none(size_t(0));
        none.detachTo(aMedia);
        return unregisterScript.finish();
    }
    // Every call returns the same progress object, or null with S_OK when the test set none. The
    // media passed in are ignored.
    HRESULT Delete(SAFEARRAY *, IProgress **aProgress) override
    {
        ++cDeletes;
        *aProgress = pDeleteProgress;
        if (pDeleteProgress)
            pDeleteProgress->AddRef();
        return S_OK;
    }
};

class ListRoot : public fakeapi::Quillstone
{
public:
    void FinalRelease() noexcept
    {
        for (auto &entry : files)
            entry.second->Release();
        fakeapi::Quillstone::FinalRelease();
    }

    /** The machines that OpenMachine finds by settings file (owned references). */
    std::map<std::u16string, IMachine *> files;
    /** Whether RegisterMachine announces the machine through the event source. */
    bool fAnnounce = true;
    long cRegisters = 0;

    // Puts the machine straight into the list, with neither an event nor a count in cRegisters.
    // The list holds the reference, so the caller must not release the returned pointer.
    ListMachine *addListMachine(const std::u16string &strName, const std::u16string &strId,
                                MachineState enmState = MachineState_PoweredOff)
    {
        ListMachine *p = makeMachine(strName, strId, enmState);
        machines.push_back(p);
        return p;
    }
    /** A machine that only its file names, for OpenMachine. */
    ListMachine *addMachineFile(const std::u16string &strFile, const std::u16string &strName,
                                const std::u16string &strId)
    {
        ListMachine *p = makeMachine(strName, strId, MachineState_PoweredOff);
        // Replaces the path that makeMachine derived from the name, so the machine reports the
        // same file under which OpenMachine finds it.
        p->strSettingsFilePath = strFile;
        files[strFile] = p;
        return p;
    }
    // Only fires the event and leaves the list of machines as it is. A test that announces an
    // unregistration has to change the list itself.
    void announce(const std::u16string &strId, bool fRegistered)
    {
        auto *pEvent = fakeevents::make<MachineRegistered>(QuilEventType_OnMachineRegistered);
        pEvent->strId = strId;
        pEvent->fRegistered = fRegistered;
        eventSource()->fire(pEvent);
        pEvent->Release();
    }

    HRESULT OpenMachine(BSTR aFile, IMachine **aMachine) override
    {
        // A null name is looked up as an empty one, because a string must not be built from a null
        // pointer.
        auto it = files.find(aFile ? std::u16string(aFile) : std::u16string());
        if (it == files.end())
        {
            fakeapi::setThreadError({{E_FAIL, u"{bde1b3cc-c5ae-4415-bcdf-770ef6d010cf}", u"Quillstone",
                                      u"No machine file there"}});
            return E_FAIL;
        }
        it->second->AddRef();
        *aMachine = it->second;
        return S_OK;
    }
    HRESULT RegisterMachine(IMachine *aMachine) override
    {
        ++cRegisters;
        aMachine->AddRef();
        // The machine is in the list before the event goes out, so a listener that asks the root
        // about the new id already finds it.
        machines.push_back(aMachine);
        if (fAnnounce)
            announce(static_cast<fakeapi::Machine *>(aMachine)->strId, true);
        return S_OK;
    }

private:
    // Makes a powered-off or otherwise set machine whose file follows from its name: "Alpha" gets
    // /vms/Alpha/Alpha.quil. The one reference passes to the caller, which stores it in a
    // container.
    static ListMachine *makeMachine(const std::u16string &strName, const std::u16string &strId, MachineState enmState)
    {
        ListMachine *p = fakeapi::make<ListMachine>();
        p->strName = strName;
        p->strId = strId;
        p->fAccessible = TRUE;
        p->enmState = enmState;
        p->strSettingsFilePath = u"/vms/" + strName + u"/" + strName + u".quil";
        return p;
    }
};

} // namespace mgrfakes
