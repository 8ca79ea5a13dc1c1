// CInterface: the template every generated wrapper class derives from. It holds one interface
// pointer with one reference of its own, or nothing.
//
// The interfaces are only declared where wrappers are used, so references are counted and
// queries made through the IUnknown at the start of every interface (the COM layout: each
// interface's vtable begins with IUnknown's three slots). The interface id comes from
// interfaceId(), which the generated sources define for each class.
#pragma once

#include <api/com-base.h>

#include <com/activation.h>

#include <type_traits>

namespace quilgui {

inline IUnknown *unknownOf(void *pIface) noexcept
{
    return static_cast<IUnknown *>(pIface);
}
inline void addRef(void *pIface) noexcept
{
    if (pIface)
        unknownOf(pIface)->AddRef();
}
inline void release(void *pIface) noexcept
{
    if (pIface)
        unknownOf(pIface)->Release();
}

} // namespace quilgui

template <class I, class B>
class CInterface : public B
{
public:
    using Iface = I;

    CInterface() noexcept = default;
    /** Keeps the pointer with a reference of its own; no query. */
    explicit CInterface(I *pIface) noexcept : m_pIface(pIface) { quilgui::addRef(pIface); }
    /**
     * The query conversion from a pointer of another interface (its definition needed, so
     * that only interfaces pass); no error information.
     */
    template <class OI>
        requires(!std::is_same_v<OI, I>)
    explicit CInterface(OI *pOther)
    {
        queryFrom(static_cast<IUnknown *>(pOther));
    }
    CInterface(const CInterface &other) : B(other), m_pIface(other.m_pIface) { quilgui::addRef(m_pIface); }
    /**
     * From a wrapper of another interface: the query conversion; when that wrapper held
     * nothing or the query succeeded, its result code and record are taken over.
     */
    template <class OI, class OB>
        requires(!std::is_same_v<OI, I>)
    CInterface(const CInterface<OI, OB> &other)
    {
        queryFrom(quilgui::unknownOf(other.rawPtr()));
        if (!other.rawPtr() || SUCCEEDED(this->lastResult()))
            other.copyStateTo(*this);
    }
    CInterface &operator=(const CInterface &other)
    {
        if (this != &other)
        {
            quilgui::addRef(other.m_pIface);
            quilgui::release(m_pIface);
            m_pIface = other.m_pIface;
            other.copyStateTo(*this);
        }
        return *this;
    }
    virtual ~CInterface() { release(); }

    bool hasInterface() const noexcept { return m_pIface != nullptr; }
    bool succeeded() const noexcept { return m_pIface && SUCCEEDED(this->lastResult()); }
    /** The held pointer, without a reference of the caller's own. */
    I *rawPtr() const noexcept { return m_pIface; }

    /** Holds pIface (with a reference) instead; the result code becomes 0, the record stays. */
    void reset(I *pIface = nullptr) noexcept
    {
        quilgui::addRef(pIface);
        quilgui::release(m_pIface);
        m_pIface = pIface;
        this->setLastResult(S_OK);
    }
    void release() noexcept
    {
        quilgui::release(m_pIface);
        m_pIface = nullptr;
    }
    /** Takes over a reference the caller owns; forget hands the reference back. */
    void adopt(I *pIface) noexcept { m_pIface = pIface; }
    I *forget() noexcept
    {
        I *p = m_pIface;
        m_pIface = nullptr;
        return p;
    }

    /** Creates an object of the class for an empty wrapper; capture without a callee. */
    void instantiate(const CLSID &clsid)
    {
        if (m_pIface)
            return;
        void *pv = nullptr;
        HRESULT const hrc = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, interfaceId(), &pv);
        this->setLastResult(hrc);
        m_pIface = SUCCEEDED(hrc) ? static_cast<I *>(pv) : nullptr;
        if constexpr (std::is_base_of_v<COMBaseWithEI, B>)
            this->fetchErrorInfo(nullptr, nullptr);
    }

    friend bool operator==(const CInterface &a, const CInterface &b) noexcept { return a.m_pIface == b.m_pIface; }

    /** The id of I; defined in the generated sources. */
    static const IID &interfaceId() noexcept;

    /** Copies the result code and, where both keep one, the error record into another wrapper. */
    template <class OI, class OB>
    void copyStateTo(CInterface<OI, OB> &target) const
    {
        target.setLastResultFrom(this->lastResult());
        if constexpr (std::is_base_of_v<COMBaseWithEI, B> && std::is_base_of_v<COMBaseWithEI, OB>)
            target.setErrorInfo(this->errorInfo());
    }
    void setLastResultFrom(HRESULT hrc) noexcept { this->setLastResult(hrc); }

protected:
    /** After a member's call: the error information when the result code is not 0. */
    void afterCall() const
    {
        if constexpr (std::is_base_of_v<COMBaseWithEI, B>)
            if (this->lastResult() != S_OK)
                this->fetchErrorInfo(quilgui::unknownOf(m_pIface), &interfaceId());
    }

private:
    void queryFrom(IUnknown *pUnk)
    {
        quilgui::addRef(pUnk);
        release();
        if (!pUnk)
        {
            this->setLastResult(S_OK);
            return;
        }
        void *pv = nullptr;
        this->setLastResult(pUnk->QueryInterface(interfaceId(), &pv));
        pUnk->Release();
        m_pIface = static_cast<I *>(pv);
    }

    I *m_pIface = nullptr;
};
