// An error object on the stack that only counts its references, so tests can see who keeps
// or gives back one.
#pragma once

#include <com/errorinfo.h>

#include <atomic>

class CountedObject : public IErrorInfo
{
public:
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
    ULONG Release() override { return --m_cRefs; }
    HRESULT GetGUID(GUID *) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD *) override { return E_NOTIMPL; }

    ULONG refs() const { return m_cRefs; }

private:
    std::atomic<ULONG> m_cRefs{1};
};
