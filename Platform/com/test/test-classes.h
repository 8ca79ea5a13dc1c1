// Classes shared by the tests and the test module: two interfaces of the test's own, an
// object with a full interface map, and ids the tests register.
#pragma once

#include <com/dispatch-impl.h>
#include <com/marshal.h>
#include <com/object.h>

#include <atomic>

struct ITestFirst : IDispatch
{
    virtual HRESULT First(LONG *pValue) = 0;
};
inline constexpr IID IID_ITestFirst = {0x6b1f0c2e, 0x4a57, 0x4d3b, {0x9d, 0x61, 0x2f, 0x0e, 0x7c, 0x53, 0x18, 0xa4}};
template <>
struct ComIIDOf<ITestFirst>
{
    static constexpr const IID &iid = IID_ITestFirst;
};

struct ITestSecond : ITestFirst
{
    virtual HRESULT Second(LONG *pValue) = 0;
};
inline constexpr IID IID_ITestSecond = {0x0f3d8a71, 0x93c2, 0x4e0a, {0xb4, 0x7e, 0x55, 0x21, 0xc9, 0x0d, 0x6a, 0x3f}};
template <>
struct ComIIDOf<ITestSecond>
{
    static constexpr const IID &iid = IID_ITestSecond;
};

/** Registered by the test module's registration entry. */
inline constexpr CLSID CLSID_TestModuleObject = {0x2d4e9b10, 0x7c35, 0x4f61, {0xa8, 0x02, 0x91, 0x3e, 0x6f, 0xd4, 0x0b, 0x77}};
/** Never registered. */
inline constexpr CLSID CLSID_Unregistered = {0x8e6a2f43, 0x1b9d, 0x4c70, {0x95, 0xe1, 0x0c, 0x47, 0xba, 0x36, 0xd2, 0x58}};

/**
 * An object as the API's classes are built: ISupportErrorInfo first, its interface, IDispatch
 * and a base interface through the one vtable, and IMarshal from the aggregated marshaler
 * that FinalConstruct creates.
 */
class TestObjectBase : public com::ComObjectRoot, public com::SupportErrorInfoImpl<TestObjectBase>,
                       public com::DispatchImpl<ITestSecond>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<TestObjectBase, ISupportErrorInfo>(),
            com::interfaceEntry<TestObjectBase, ITestSecond>(),
            com::interfaceEntry<TestObjectBase, IDispatch, ITestSecond>(),
            com::aggregateEntry<TestObjectBase, IMarshal>([](TestObjectBase *p) { return p->m_pUnkMarshaler; }),
            com::interfaceEntry<TestObjectBase, ITestFirst, ITestSecond>(),
        };
        return s_aMap;
    }

    /** Counts of live objects and of FinalRelease calls, and the next FinalConstruct's result. */
    static inline std::atomic<int> s_cLive{0};
    static inline std::atomic<int> s_cFinalReleases{0};
    static inline std::atomic<HRESULT> s_hrcNextConstruct{S_OK};

    HRESULT FinalConstruct() noexcept
    {
        HRESULT hrc = s_hrcNextConstruct.load();
        if (FAILED(hrc))
            return hrc;
        // Takes and gives back a reference of its own: the object must survive that.
        IUnknown *pUnk = nullptr;
        hrc = static_cast<ITestSecond *>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk));
        if (FAILED(hrc))
            return hrc;
        hrc = CoCreateFreeThreadedMarshaler(pUnk, &m_pUnkMarshaler);
        pUnk->Release();
        return hrc;
    }
    void FinalRelease() noexcept
    {
        ++s_cFinalReleases;
        // Uses itself once more while going away, as objects that uninitialise themselves do.
        IUnknown *pUnk = nullptr;
        if (SUCCEEDED(static_cast<ITestSecond *>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk))))
            pUnk->Release();
        if (m_pUnkMarshaler)
            m_pUnkMarshaler->Release();
        m_pUnkMarshaler = nullptr;
    }

    HRESULT First(LONG *pValue) override
    {
        *pValue = 1;
        return S_OK;
    }
    HRESULT Second(LONG *pValue) override
    {
        *pValue = 2;
        return S_OK;
    }

protected:
    TestObjectBase() { ++s_cLive; }
    ~TestObjectBase() { --s_cLive; }

private:
    IUnknown *m_pUnkMarshaler = nullptr;
};
