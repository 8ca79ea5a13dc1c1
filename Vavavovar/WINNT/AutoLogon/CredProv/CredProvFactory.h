// The class object that creates credential providers.
#pragma once

#include <com/classfactory.h>

namespace credprov {

class CredProvFactory final : public IClassFactory
{
public:
    CredProvFactory() = default;

    HRESULT QueryInterface(REFIID iid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ~CredProvFactory() = default;
    ULONG m_cRefs = 1;
};

} // namespace credprov
