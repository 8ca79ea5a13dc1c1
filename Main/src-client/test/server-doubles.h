// Doubles of the server side for the console library's tests: a session machine (IMachine with
// IInternalMachineControl) and a root object, answering from a plain record with a new
// machine's defaults, counting calls and failing any member on request.
#pragma once

#include <main/event-source.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

/** What the doubles answer, and what they saw. */
struct ServerRecord
{
    MachineState enmState = MachineState_PoweredOff;
    std::string strName = "Alpha";
    std::string strIpcId; ///< the session mutex's name; made unique per test
    std::map<std::string, int> calls;
    std::map<std::string, HRESULT> failures; ///< member name to the result it fails with
    std::mutex lock;

    /** Counts the call; its configured failure or S_OK. */
    HRESULT call(const char *pszMember)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls[pszMember]++;
        auto it = failures.find(pszMember);
        return it == failures.end() ? S_OK : it->second;
    }
    int count(const char *pszMember)
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls[pszMember];
    }
    void fail(const char *pszMember, HRESULT hrc)
    {
        std::lock_guard<std::mutex> guard(lock);
        failures[pszMember] = hrc;
    }
};

/** Reference counting and interface lookup of a double. */
template <class Self>
class DoubleUnknown
{
public:
    ULONG addRefImpl() { return ++m_cRefs; }
    ULONG releaseImpl(Self *pSelf)
    {
        ULONG const c = --m_cRefs;
        if (!c)
            delete pSelf;
        return c;
    }

private:
    std::atomic<ULONG> m_cRefs{0};
};

class FakeRoot final : public quilapifake::IQuillstoneNotImpl, public DoubleUnknown<FakeRoot>
{
public:
    explicit FakeRoot(ServerRecord &rRecord) : m_rRecord(rRecord)
    {
        m_pSource.createObject();
        m_pSource->init();
    }
    ~FakeRoot() { m_pSource->uninit(); }
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (HRESULT const hrc = m_rRecord.call("Root::QueryInterface"); FAILED(hrc))
            return hrc;
        if (riid != IID_IUnknown && riid != comIIDOf<IDispatch>() && riid != comIIDOf<IQuillstone>())
            return E_NOINTERFACE;
        *ppv = static_cast<IQuillstone *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(this); }
    HRESULT get_EventSource(IEventSource **aSource) override
    {
        if (HRESULT const hrc = m_rRecord.call("EventSource"); FAILED(hrc))
            return hrc;
        return m_pSource.queryInterfaceTo(aSource);
    }
    HRESULT get_Revision(ULONG *aRevision) override
    {
        *aRevision = 1;
        return m_rRecord.call("Revision");
    }
    EventSource *source() { return m_pSource; }

private:
    ServerRecord &m_rRecord;
    ComObjPtr<EventSource> m_pSource;
};

class FakeMachine final : public quilapifake::IMachineNotImpl,
                    public quilapifake::IInternalMachineControlNotImpl,
                    public DoubleUnknown<FakeMachine>
{
public:
    FakeMachine(ServerRecord &rRecord, FakeRoot *pRoot) : m_rRecord(rRecord), m_pRoot(pRoot) {}
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid == comIIDOf<IInternalMachineControl>())
        {
            if (HRESULT const hrc = m_rRecord.call("QueryInterface(IInternalMachineControl)"); FAILED(hrc))
                return hrc;
            *ppv = static_cast<IInternalMachineControl *>(this);
        }
        else if (riid == IID_IUnknown || riid == comIIDOf<IMachine>())
        {
            if (HRESULT const hrc = m_rRecord.call("QueryInterface(IMachine)"); FAILED(hrc))
                return hrc;
            *ppv = static_cast<IMachine *>(this);
        }
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(this); }

    // IMachine
    HRESULT get_Parent(IQuillstone **aParent) override
    {
        *aParent = nullptr;
        HRESULT const hrc = m_rRecord.call("Parent");
        if (SUCCEEDED(hrc))
            m_pRoot.queryInterfaceTo(aParent);
        return hrc;
    }
    HRESULT get_State(MachineState *aState) override
    {
        *aState = m_rRecord.enmState;
        return m_rRecord.call("State");
    }
    HRESULT get_Name(BSTR *aName) override
    {
        com::Bstr(m_rRecord.strName.c_str()).detachTo(aName);
        return m_rRecord.call("Name");
    }
    HRESULT get_QRDEServer(IQRDEServer **aServer) override
    {
        *aServer = nullptr;
        return m_rRecord.call("QRDEServer");
    }
    HRESULT get_SharedFolders(SAFEARRAY **aFolders) override
    {
        com::SafeIfaceArray<ISharedFolder>(size_t(0)).detachTo(aFolders);
        return m_rRecord.call("SharedFolders");
    }

    // IInternalMachineControl
    HRESULT GetIPCId(BSTR *aId) override
    {
        com::Bstr(m_rRecord.strIpcId.c_str()).detachTo(aId);
        return m_rRecord.call("GetIPCId");
    }
    HRESULT OnSessionEnd(ISession *, IProgress **aProgress) override
    {
        *aProgress = nullptr;
        return m_rRecord.call("OnSessionEnd");
    }
    HRESULT UpdateState(MachineState aState) override
    {
        m_rRecord.enmState = aState;
        return m_rRecord.call("UpdateState");
    }

private:
    ServerRecord &m_rRecord;
    ComPtr<FakeRoot> m_pRoot;
};

/** The console proxy a shared or remote session keeps: any IConsole serves. */
class FakeConsole final : public quilapifake::IConsoleNotImpl, public DoubleUnknown<FakeConsole>
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid != IID_IUnknown && riid != comIIDOf<IConsole>())
            return E_NOINTERFACE;
        *ppv = static_cast<IConsole *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(this); }
};
