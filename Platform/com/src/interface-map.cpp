// Queries over an object's interface map.
#include <com/object.h>

namespace com {

HRESULT queryInterfaceMap(std::span<const InterfaceEntry> map, void *pvThis, REFIID riid, void **ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Checked before front() below, which is undefined on an empty span.
    if (map.empty())
        return E_NOINTERFACE;
    // The identity is always the first entry, whatever interface the caller started from.
    if (riid == IID_IUnknown)
    {
        // A cast from void * adjusts nothing, so pfnGet must return the address of the interface's
        // own IUnknown part.
        auto *pUnk = static_cast<IUnknown *>(map.front().pfnGet(pvThis));
        pUnk->AddRef();
        *ppv = pUnk;
        return S_OK;
    }
    for (const InterfaceEntry &rEntry : map)
    {
        if (*rEntry.piid != riid)
            continue;
        if (rEntry.fAggregate)
        {
            auto *pInner = static_cast<IUnknown *>(rEntry.pfnGet(pvThis));
            if (!pInner)
                return E_NOINTERFACE;
            // No AddRef here: by COM's rules the inner object's QueryInterface counts the
            // reference it hands out.
            return pInner->QueryInterface(riid, ppv);
        }
        auto *pItf = static_cast<IUnknown *>(rEntry.pfnGet(pvThis));
        pItf->AddRef();
        *ppv = pItf;
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT interfaceSupportsErrorInfo(std::span<const InterfaceEntry> map, REFIID riid) noexcept
{
    bool fAfter = false;
    for (const InterfaceEntry &rEntry : map)
    {
        // Tested before the flag is set, so IID_ISupportErrorInfo's own entry doesn't count. With
        // entries A, IID_ISupportErrorInfo, B, asking for B gives S_OK, for A S_FALSE.
        if (fAfter && *rEntry.piid == riid)
            return S_OK;
        if (*rEntry.piid == IID_ISupportErrorInfo)
            fAfter = true;
    }
    return S_FALSE;
}

} // namespace com
