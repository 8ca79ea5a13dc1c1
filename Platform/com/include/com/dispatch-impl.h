// The IDispatch slots of a dual interface I, for classes that implement I. No client of the
// system calls through IDispatch and no type information exists, so every slot answers
// E_NOTIMPL.
#pragma once

#include <com/dispatch.h>

namespace com {

template <class I>
class DispatchImpl : public I
{
public:
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }
};

} // namespace com
