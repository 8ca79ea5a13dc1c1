// Class objects: the plain factory of in-process classes (a new object per request) and the
// singleton factory of a server's root class (one cached object per process).
#pragma once

#include <com/classfactory.h>
#include <com/object.h>

namespace com {

/** Creates a new CComObject<T> for every request. */
template <class T>
class ClassFactory : public ComObjectRoot, public IClassFactory
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr InterfaceEntry s_aMap[] = {interfaceEntry<ClassFactory, IClassFactory>()};
        return s_aMap;
    }

    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        CComObject<T> *pObj = nullptr;
        HRESULT hrc = CComObject<T>::createInstance(&pObj);
        if (FAILED(hrc))
            return hrc;
        pObj->AddRef();
        hrc = pObj->QueryInterface(riid, ppvObject);
        pObj->Release();
        return hrc;
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            module().lock();
        else
            module().unlock();
        return S_OK;
    }
};

/**
 * Keeps exactly one object of T per process, created by the first request under the
 * factory's critical section (checked again inside, so racing first requests create one).
 * The object is a CComObjectCached: the factory's own reference does not keep the process.
 * A failed creation is remembered and returned to this and every later request.
 */
template <class T>
class CMyComClassFactorySingleton : public ClassFactory<T>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr InterfaceEntry s_aMap[] = {interfaceEntry<CMyComClassFactorySingleton, IClassFactory>()};
        return s_aMap;
    }

    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (!m_pObj.load(std::memory_order_acquire) && m_hrcCreate.load(std::memory_order_acquire) == S_OK)
        {
            std::lock_guard<std::mutex> guard(m_critSect);
            if (!m_pObj.load(std::memory_order_relaxed) && m_hrcCreate.load(std::memory_order_relaxed) == S_OK)
            {
                // Held while the object is built, so that its references coming and going
                // cannot make the process look idle.
                module().lock();
                CComObjectCached<T> *pObj = nullptr;
                HRESULT hrc = CComObjectCached<T>::createInstance(&pObj);
                if (SUCCEEDED(hrc))
                {
                    // The factory's reference is the object's first: it does not lock the module.
                    pObj->AddRef();
                    IUnknown *pUnk = nullptr;
                    hrc = pObj->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk));
                    pObj->Release();
                    if (SUCCEEDED(hrc))
                        m_pObj.store(pUnk, std::memory_order_release);
                }
                m_hrcCreate.store(FAILED(hrc) ? hrc : S_OK, std::memory_order_release);
                module().unlock();
            }
        }
        HRESULT const hrc = m_hrcCreate.load(std::memory_order_acquire);
        if (hrc != S_OK)
            return hrc;
        return m_pObj.load(std::memory_order_acquire)->QueryInterface(riid, ppvObject);
    }

protected:
    ~CMyComClassFactorySingleton()
    {
        if (IUnknown *pObj = m_pObj.load(std::memory_order_relaxed))
            pObj->Release();
    }

private:
    std::mutex m_critSect;
    std::atomic<HRESULT> m_hrcCreate{S_OK};
    std::atomic<IUnknown *> m_pObj{nullptr};
};

} // namespace com
