// ComPtr and ComObjPtr: hold one reference to an interface or to one of the server's own
// objects. Assignment takes the new reference before giving back the old one (for another
// interface: queries first), so assigning a pointer to itself never frees the object.
#pragma once

#include <com/hresult.h>
#include <com/unknown.h>

#include <type_traits>
#include <utility>

// The object wrappers (com/object.h); a class that createObject builds includes it anyway.
namespace com {
template <class Base, class Policy>
class ObjectWrapper;
struct LockPerObject;
} // namespace com

template <class T>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr(T *p) noexcept : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr &rThat) noexcept : ComPtr(rThat.m_p) {}
    ComPtr(ComPtr &&rThat) noexcept : m_p(rThat.m_p) { rThat.m_p = nullptr; }
    /** From a pointer of another interface: queried for T; null when the object lacks it. */
    template <class U>
        requires(!std::is_convertible_v<U *, T *>)
    explicit ComPtr(U *p) noexcept
    {
        if (p)
            p->QueryInterface(comIIDOf<T>(), reinterpret_cast<void **>(&m_p));
    }
    template <class U>
        requires(!std::is_convertible_v<U *, T *>)
    explicit ComPtr(const ComPtr<U> &rThat) noexcept : ComPtr(static_cast<U *>(rThat))
    {
    }
    ~ComPtr() { setNull(); }

    ComPtr &operator=(T *p) noexcept
    {
        if (p)
            p->AddRef();
        T *pOld = m_p;
        m_p = p;
        if (pOld)
            pOld->Release();
        return *this;
    }
    ComPtr &operator=(const ComPtr &rThat) noexcept { return *this = rThat.m_p; }
    ComPtr &operator=(ComPtr &&rThat) noexcept
    {
        if (&rThat != this)
        {
            T *pOld = m_p;
            m_p = rThat.m_p;
            rThat.m_p = nullptr;
            if (pOld)
                pOld->Release();
        }
        return *this;
    }
    template <class U>
        requires(!std::is_convertible_v<U *, T *>)
    ComPtr &operator=(U *p) noexcept
    {
        T *pNew = nullptr;
        if (p)
            p->QueryInterface(comIIDOf<T>(), reinterpret_cast<void **>(&pNew));
        T *pOld = m_p;
        m_p = pNew;
        if (pOld)
            pOld->Release();
        return *this;
    }
    template <class U>
        requires(!std::is_convertible_v<U *, T *>)
    ComPtr &operator=(const ComPtr<U> &rThat) noexcept
    {
        return *this = static_cast<U *>(rThat);
    }

    void setNull() noexcept
    {
        T *pOld = m_p;
        m_p = nullptr;
        if (pOld)
            pOld->Release();
    }
    bool isNull() const noexcept { return !m_p; }
    bool isNotNull() const noexcept { return m_p != nullptr; }
    T *operator->() const noexcept { return m_p; }
    operator T *() const noexcept { return m_p; }

    /** For a call that returns an interface: the current one is given back first. */
    T **asOutParam() noexcept
    {
        setNull();
        return &m_p;
    }

    /**
     * Hands out the object as interface U with a reference of its own: E_INVALIDARG for a
     * null pp, S_OK and null for an empty pointer, else the result of the query.
     */
    template <class U>
    HRESULT queryInterfaceTo(U **pp) const noexcept
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        if (!m_p)
            return S_OK;
        return m_p->QueryInterface(comIIDOf<U>(), reinterpret_cast<void **>(pp));
    }

protected:
    T *m_p = nullptr;
};

/** ComPtr for the server's implementation classes. */
template <class T>
class ComObjPtr : public ComPtr<T>
{
public:
    using ComPtr<T>::ComPtr;
    ComObjPtr() noexcept = default;
    ComObjPtr(const ComObjPtr &rThat) noexcept = default;
    ComObjPtr(ComObjPtr &&rThat) noexcept = default;
    ComObjPtr &operator=(T *p) noexcept
    {
        ComPtr<T>::operator=(p);
        return *this;
    }
    ComObjPtr &operator=(const ComObjPtr &rThat) noexcept
    {
        ComPtr<T>::operator=(rThat);
        return *this;
    }
    ComObjPtr &operator=(ComObjPtr &&rThat) noexcept
    {
        ComPtr<T>::operator=(std::move(rThat));
        return *this;
    }

    /**
     * Creates a new object of T and holds it: construction, then FinalConstruct with the
     * count held up. By default the object locks the module (CComObject); classes whose
     * objects must not keep the process pass com::NoLock. E_OUTOFMEMORY or FinalConstruct's
     * failure leave the pointer null.
     */
    template <class Policy = com::LockPerObject>
    HRESULT createObject() noexcept
    {
        using Object = com::ObjectWrapper<T, Policy>;
        Object *pObj = nullptr;
        HRESULT const hrc = Object::createInstance(&pObj);
        *this = static_cast<T *>(pObj);
        return hrc;
    }
};
