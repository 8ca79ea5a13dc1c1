// A heap object with two interfaces that deletes itself at its last reference and tells the
// test when it did.
#pragma once

#include <com/dispatch.h>
#include <com/errorinfo.h>

class TestObject : public IErrorInfo
{
public:
    explicit TestObject(bool *pfDestroyed = nullptr) : m_pfDestroyed(pfDestroyed) {}

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid != IID_IUnknown && iid != IID_IErrorInfo)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IErrorInfo *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    // Not inlined: the compiler cannot tell that the count stays above 0 and would warn.
    [[gnu::noinline]] ULONG Release() override
    {
        ULONG const c = --m_cRefs;
        if (c == 0)
        {
            if (m_pfDestroyed)
                *m_pfDestroyed = true;
            delete this;
        }
        return c;
    }
    HRESULT GetGUID(GUID *) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD *) override { return E_NOTIMPL; }

    ULONG refs() const { return m_cRefs; }

private:
    virtual ~TestObject() = default;

    ULONG m_cRefs = 1;
    bool *m_pfDestroyed;
};
