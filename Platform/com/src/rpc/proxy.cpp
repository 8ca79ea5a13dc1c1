// Proxy objects: one per remote object and connection, owning one proxy per interface asked
// for. All of them share the object's count; the last release gives the peer its reference
// back.
#include "connection.h"

#include <new>

namespace com::rpc {

// The shared pointer keeps the connection alive as long as the proxy exists. The embedded
// error-info object has no count of its own and reaches this one through pOwner.
ProxyObject::ProxyObject(std::shared_ptr<Connection> pConn, uint64_t idObject) noexcept
    : m_pConn(std::move(pConn)), m_idObject(idObject)
{
    m_supportErrorInfo.pOwner = this;
}

HRESULT ProxyObject::SupportErrorInfo::InterfaceSupportsErrorInfo(REFIID iid)
{
    // Answered from the local descriptors without asking the peer: any interface with a descriptor
    // except IUnknown gives S_OK.
    return iid != IID_IUnknown && findInterface(iid) ? S_OK : S_FALSE;
}

ProxyObject::~ProxyObject()
{
    for (auto &[pDesc, pProxy] : m_aProxies)
        delete pProxy;
}

// Takes a reference only while the count is above zero, so an object whose last release has begun
// is not revived. A failed exchange reloads cRefs, and the loop tests it again.
bool ProxyObject::tryAddRef() noexcept
{
    ULONG cRefs = m_cRefs.load();
    while (cRefs != 0)
        if (m_cRefs.compare_exchange_weak(cRefs, cRefs + 1))
            return true;
    return false;
}

ULONG ProxyObject::AddRef()
{
    return ++m_cRefs;
}

ULONG ProxyObject::Release()
{
    // The result is kept in a local because the object may be gone by the return.
    ULONG const cRefs = --m_cRefs;
    if (cRefs == 0)
    {
        // Comes before the deletion, while the object id and the connection pointer can still be
        // read.
        m_pConn->proxyReleased(this);
        delete this;
    }
    return cRefs;
}

InterfaceProxy *ProxyObject::interfaceProxy(const InterfaceDesc &desc) noexcept
{
    // Held over both search and creation, so two threads asking for the same interface get one
    // proxy. Descriptors are compared by address.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto &[pDesc, pProxy] : m_aProxies)
        if (pDesc == &desc)
            return pProxy;
    InterfaceProxy *pProxy = desc.pfnCreateProxy(this, &desc);
    if (!pProxy)
        return nullptr;
    try
    {
        m_aProxies.emplace_back(&desc, pProxy);
    }
    catch (const std::bad_alloc &)
    {
        // The list did not take the new proxy, so nothing else would delete it.
        delete pProxy;
        return nullptr;
    }
    return pProxy;
}

HRESULT ProxyObject::QueryInterface(REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Identity queries get the proxy object itself, so every interface of one object leads to the
    // same IUnknown pointer.
    if (iid == IID_IUnknown || iid == IID_ProxyObjectIdentity)
    {
        AddRef();
        *ppv = static_cast<IUnknown *>(this);
        return S_OK;
    }
    if (iid == IID_ISupportErrorInfo)
    {
        AddRef();
        *ppv = static_cast<ISupportErrorInfo *>(&m_supportErrorInfo);
        return S_OK;
    }
    // Only interfaces the transport knows: a server's private interface is never answered.
    const InterfaceDesc *pDesc = findInterface(iid);
    if (!pDesc)
        return E_NOINTERFACE;
    {
        // An interface asked for before is answered without a round trip. The lock ends with this
        // block and is not held while the peer is asked; interfaceProxy therefore searches the
        // list again.
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto &[pKnown, pProxy] : m_aProxies)
            if (pKnown == pDesc)
            {
                AddRef();
                *ppv = pProxy->asInterface();
                return S_OK;
            }
    }
    HRESULT hrc = m_pConn->query(m_idObject, iid);
    if (FAILED(hrc))
        return hrc;
    InterfaceProxy *pProxy = interfaceProxy(*pDesc);
    if (!pProxy)
        return E_OUTOFMEMORY;
    AddRef();
    *ppv = pProxy->asInterface();
    return S_OK;
}

// Interface proxies forward their IUnknown methods to the owner, so a reference on any of them
// keeps the whole object alive.
HRESULT InterfaceProxy::ownerQueryInterface(REFIID iid, void **ppv) noexcept
{
    return m_pOwner->QueryInterface(iid, ppv);
}

ULONG InterfaceProxy::ownerAddRef() noexcept
{
    return m_pOwner->AddRef();
}

ULONG InterfaceProxy::ownerRelease() noexcept
{
    return m_pOwner->Release();
}

HRESULT InterfaceProxy::call(unsigned uSlot, void **papvArgs) noexcept
{
    const MethodDesc *pMethod = methodAt(*m_pDesc, uSlot);
    // An address in this process means nothing to the peer: such members work in-process only.
    if (!pMethod || pMethod->fInProcessOnly)
        return E_NOTIMPL;
    return m_pOwner->connection().call(m_pOwner->id(), *m_pDesc, uSlot, *pMethod, papvArgs);
}

} // namespace com::rpc
