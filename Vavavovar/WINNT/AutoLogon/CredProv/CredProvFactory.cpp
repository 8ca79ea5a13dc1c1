// The provider's class object. It does not count towards the module's objects.
#include "CredProvFactory.h"

#include "CredentialProvider.h"
#include "QuilCredProv.h"

#include <new>

namespace credprov {

HRESULT CredProvFactory::QueryInterface(REFIID iid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IClassFactory)
    {
        *ppvObject = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CredProvFactory::AddRef()
{
    return ++m_cRefs;
}

ULONG CredProvFactory::Release()
{
    ULONG const cRefs = --m_cRefs;
    if (!cRefs)
        delete this;
    return cRefs;
}

HRESULT CredProvFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject)
{
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    auto *pProvider = new (std::nothrow) CredentialProvider();
    if (!pProvider)
        return E_OUTOFMEMORY;
    HRESULT const hrc = pProvider->QueryInterface(riid, ppvObject);
    pProvider->Release();
    return hrc;
}

HRESULT CredProvFactory::LockServer(BOOL fLock)
{
    if (fLock)
        moduleObjectCount++;
    else
        moduleObjectCount--;
    return S_OK;
}

} // namespace credprov
