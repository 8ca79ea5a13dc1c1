// Objects both sides of the transport tests implement: named nodes, an error object that
// carries more than IErrorInfo (with its codec), and small helpers.
#pragma once

#include "QuilAPI.h"
#include "QuilAPIProxies.h"

#include <com/dispatch-impl.h>

#include <atomic>
#include <string>

namespace rpctest {

/** Only objects of this process's own class answer this id; the transport never carries it. */
inline constexpr IID IID_TestNodeImpl = {0x1d0f6a52, 0x7c2e, 0x4b1a, {0x9a, 0x44, 0x20, 0x5e, 0x11, 0xc3, 0x7d, 0x02}};

/** Reference counting and QueryInterface for one interface I on IDispatch. */
template <class I>
class SimpleObject : public com::DispatchImpl<I>
{
public:
    SimpleObject() = default;
    SimpleObject(const SimpleObject &) = delete;
    SimpleObject &operator=(const SimpleObject &) = delete;

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == comIIDOf<I>() || answers(iid))
        {
            *ppv = static_cast<I *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        ULONG const cRefs = --m_cRefs;
        if (!cRefs)
            delete this;
        return cRefs;
    }

protected:
    virtual ~SimpleObject() = default;
    virtual bool answers(REFIID) { return false; }

private:
    std::atomic<ULONG> m_cRefs{1};
};

/** A node with a name; counts the nodes alive in the process. */
class TestNode final : public SimpleObject<ITestNode>
{
public:
    explicit TestNode(std::u16string name) : m_name(std::move(name)) { ++s_cAlive; }
    HRESULT get_Name(BSTR *aName) override;
    static std::atomic<int> s_cAlive;

private:
    ~TestNode() override { --s_cAlive; }
    bool answers(REFIID iid) override { return iid == IID_TestNodeImpl; }
    std::u16string m_name;
};

/** Immutable error object: a result code, a description and the next error of the chain. */
class TestErrorInfo final : public IErrorInfo
{
public:
    TestErrorInfo(LONG lResultCode, std::u16string description, TestErrorInfo *pNext);
    TestErrorInfo(const TestErrorInfo &) = delete;
    TestErrorInfo &operator=(const TestErrorInfo &) = delete;

    HRESULT QueryInterface(REFIID iid, void **ppv) override;
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override;
    HRESULT GetGUID(GUID *pGuid) override;
    HRESULT GetSource(BSTR *pbstr) override;
    HRESULT GetDescription(BSTR *pbstr) override;
    HRESULT GetHelpFile(BSTR *pbstr) override;
    HRESULT GetHelpContext(DWORD *pdw) override;

    LONG resultCode() const noexcept { return m_lResultCode; }
    const std::u16string &description() const noexcept { return m_description; }
    TestErrorInfo *next() const noexcept { return m_pNext; }

private:
    ~TestErrorInfo();
    /** The ITestErrorInfo face, a separate vtable on the same object. */
    struct Face final : ITestErrorInfo
    {
        TestErrorInfo *pOwner;
        HRESULT QueryInterface(REFIID iid, void **ppv) override { return pOwner->QueryInterface(iid, ppv); }
        ULONG AddRef() override { return pOwner->AddRef(); }
        ULONG Release() override { return pOwner->Release(); }
        HRESULT GetGUID(GUID *p) override { return pOwner->GetGUID(p); }
        HRESULT GetSource(BSTR *p) override { return pOwner->GetSource(p); }
        HRESULT GetDescription(BSTR *p) override { return pOwner->GetDescription(p); }
        HRESULT GetHelpFile(BSTR *p) override { return pOwner->GetHelpFile(p); }
        HRESULT GetHelpContext(ULONG *p) override { return pOwner->GetHelpContext(p); }
        HRESULT get_ResultCode(LONG *p) override { return p ? (*p = pOwner->m_lResultCode, S_OK) : E_POINTER; }
        HRESULT get_Next(ITestErrorInfo **pp) override;
    };

    std::atomic<ULONG> m_cRefs{1};
    Face m_face;
    LONG const m_lResultCode;
    std::u16string const m_description;
    TestErrorInfo *const m_pNext;
};

/** Registers the interfaces and the codec of TestErrorInfo chains with the transport. */
void registerTestApi() noexcept;

/** A BSTR owned for the scope. */
class Bstr
{
public:
    Bstr() = default;
    explicit Bstr(const std::u16string &text) : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    ~Bstr() { SysFreeString(m_bstr); }
    BSTR get() const noexcept { return m_bstr; }
    BSTR *out() noexcept
    {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }
    std::u16string text() const { return m_bstr ? std::u16string(m_bstr, SysStringLen(m_bstr)) : std::u16string(); }

private:
    BSTR m_bstr = nullptr;
};

} // namespace rpctest
