// An API object of the tests' own: an interface with one method that can be held open, and
// init and uninit functions whose outcome and side work each test chooses; and an error object
// that is not the API's.
#pragma once

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/quillstone-base.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <com/dispatch-impl.h>
#include <com/errorinfo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

struct ITestApi : IDispatch
{
    virtual HRESULT Work() = 0;
};
inline constexpr IID IID_ITestApi = {0x3c2f6a1d, 0x8e47, 0x4b90, {0xa1, 0x5d, 0x62, 0x0b, 0xe8, 0x93, 0x4f, 0x17}};
template <>
struct ComIIDOf<ITestApi>
{
    static constexpr const IID &iid = IID_ITestApi;
};

class TestApiObject : public QuillstoneBase, public com::DispatchImpl<ITestApi>
{
public:
    QUIL_API_OBJECT(TestApiObject, ITestApi)

    static inline std::atomic<int> s_cLive{0};

    /** Runs fnDuring inside the init scope, then closes it with enmResult. */
    HRESULT init(AutoInitScope::Result enmResult = AutoInitScope::Succeeded, const std::function<void()> &fnDuring = {})
    {
        AutoInitScope autoInitScope(this);
        if (!autoInitScope.isOk())
            return E_FAIL;
        if (fnDuring)
            fnDuring();
        if (enmResult == AutoInitScope::Succeeded)
            autoInitScope.markSucceeded();
        else if (enmResult == AutoInitScope::Limited)
            autoInitScope.markLimited();
        return enmResult == AutoInitScope::Failed ? E_FAIL : S_OK;
    }

    void uninit() override
    {
        {
            AutoUninitScope autoUninitScope(this);
            if (autoUninitScope.isUninitDone())
                return;
            m_cUninits++;
            m_fLastUninitAfterFailedInit = autoUninitScope.isInitFailed();
        }
        // Outside the scope, as an object gives up references it holds: this may be the last
        // reference to the object itself.
        m_pSelf.setNull();
    }

    /** A method of the API: registers as a caller, then waits while the gate is closed. */
    HRESULT Work() override
    {
        AutoCaller autoCaller(this);
        if (FAILED(autoCaller.rc()))
            return autoCaller.rc();
        m_cInWork++;
        while (!m_fGateOpen.load())
            std::this_thread::yield();
        m_cWorkDone++;
        return S_OK;
    }

    /** A method that passes on Limited objects too. */
    HRESULT LimitedWork()
    {
        AutoLimitedCaller autoCaller(this);
        return autoCaller.rc();
    }

    std::atomic<int> m_cUninits{0};
    std::atomic<bool> m_fLastUninitAfterFailedInit{false};
    std::atomic<int> m_cInWork{0};
    std::atomic<int> m_cWorkDone{0};
    std::atomic<bool> m_fGateOpen{true};
    ComObjPtr<TestApiObject> m_pSelf; ///< a reference the object holds on itself until uninit

protected:
    TestApiObject() { ++s_cLive; }
    ~TestApiObject() override { --s_cLive; }
};

/** Waits until fnDone holds; the waits the tests need are seen through the object's state. */
template <class Fn>
void waitUntil(Fn fnDone)
{
    while (!fnDone())
        std::this_thread::yield();
}

/** A new, uninitialised test object. */
inline ComObjPtr<TestApiObject> newObject()
{
    ComObjPtr<TestApiObject> p;
    EXPECT_EQ(p.createObject(), S_OK);
    return p;
}

// An error object of another kind, as a foreign component leaves it on the thread.
struct ForeignErrorInfo : IErrorInfo
{
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IErrorInfo)
            return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetGUID(GUID *aGuid) override
    {
        *aGuid = IID_ITestApi;
        return S_OK;
    }
    HRESULT GetSource(BSTR *aSource) override
    {
        com::Utf8Str("Elsewhere").cloneTo(aSource);
        return S_OK;
    }
    HRESULT GetDescription(BSTR *aDescription) override
    {
        com::Utf8Str("foreign").cloneTo(aDescription);
        return S_OK;
    }
    HRESULT GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD *) override { return E_NOTIMPL; }
};
