// com::SafeArray and com::SafeIfaceArray: one-dimensional SAFEARRAYs with lower bound 0, owned
// or borrowed from a caller, their element data locked while attached.
//
// An input array from a caller is borrowed only when it has one dimension, the element type
// expected (for interfaces: IUnknown or IDispatch elements with the expected interface id)
// and data that can be locked; anything else reads as an empty array, without an error.
#pragma once

#include <com/bstr.h>
#include <com/safearray.h>
#include <com/unknown.h>

#include <cstddef>
#include <type_traits>

namespace com {

/** The variant type of an element type and how to make and recognise its arrays. */
template <VARTYPE a_vt>
struct SafeArrayPlainTraits
{
    static SAFEARRAY *create(ULONG cElements) noexcept { return SafeArrayCreateVector(a_vt, 0, cElements); }
    static bool accepts(SAFEARRAY *psa) noexcept
    {
        VARTYPE vt = VT_EMPTY;
        return SUCCEEDED(SafeArrayGetVartype(psa, &vt)) && vt == a_vt;
    }
};

template <typename T, typename = void>
struct SafeArrayTraits;
template <>
struct SafeArrayTraits<LONG> : SafeArrayPlainTraits<VT_I4> {};
template <>
struct SafeArrayTraits<ULONG> : SafeArrayPlainTraits<VT_I4> {};
/** Bytes travel as VT_I1; a VT_UI1 array is not accepted. */
template <>
struct SafeArrayTraits<BYTE> : SafeArrayPlainTraits<VT_I1> {};
template <>
struct SafeArrayTraits<ULONG64> : SafeArrayPlainTraits<VT_UI8> {};
/** The stand-in has one 64-bit element type; signed values travel in it unchanged. */
template <>
struct SafeArrayTraits<LONG64> : SafeArrayPlainTraits<VT_UI8> {};
template <>
struct SafeArrayTraits<BSTR> : SafeArrayPlainTraits<VT_BSTR> {};
/** Enumerations of the API are 32-bit integers. */
template <typename T>
struct SafeArrayTraits<T, std::enable_if_t<std::is_enum_v<T> && sizeof(T) == 4>> : SafeArrayPlainTraits<VT_I4> {};

template <class I>
struct SafeIfaceArrayTraits
{
    static SAFEARRAY *create(ULONG cElements) noexcept
    {
        return SafeArrayCreateVectorEx(VT_DISPATCH, 0, cElements, const_cast<IID *>(&comIIDOf<I>()));
    }
    static bool accepts(SAFEARRAY *psa) noexcept
    {
        VARTYPE vt = VT_EMPTY;
        GUID iid;
        return SUCCEEDED(SafeArrayGetVartype(psa, &vt)) && (vt == VT_UNKNOWN || vt == VT_DISPATCH)
            && SUCCEEDED(SafeArrayGetIID(psa, &iid)) && iid == comIIDOf<I>();
    }
};

template <typename T, class Traits = SafeArrayTraits<T>>
class SafeArray
{
public:
    SafeArray() noexcept = default;
    /** A new array of cElements zero elements (empty when it cannot be made). */
    explicit SafeArray(size_t cElements) { resize(cElements); }
    /** Borrows a caller's input array when it is acceptable; otherwise empty. */
    explicit SafeArray(SAFEARRAY *psaIn) noexcept
    {
        void *pvData = nullptr;
        if (psaIn && SafeArrayGetDim(psaIn) == 1 && Traits::accepts(psaIn)
            && SUCCEEDED(SafeArrayAccessData(psaIn, &pvData)))
        {
            m_fBorrowed = true;
            m_psa = psaIn;
            m_pData = static_cast<T *>(pvData);
        }
    }
    SafeArray(const SafeArray &) = delete;
    SafeArray &operator=(const SafeArray &) = delete;
    ~SafeArray() { setNull(); }

    bool isNull() const noexcept { return !m_psa; }
    size_t size() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
    T &operator[](size_t i) noexcept { return m_pData[i]; }
    const T &operator[](size_t i) const noexcept { return m_pData[i]; }
    T *raw() noexcept { return m_pData; }
    /** The attached array, which the holder keeps: what an input parameter receives. */
    SAFEARRAY *array() const noexcept { return m_psa; }
    SafeArray &self() noexcept { return *this; }

    /** Lets go of any array, then makes a new one of cElements zero elements. */
    bool reset(size_t cElements) noexcept
    {
        setNull();
        return resize(cElements);
    }

    /**
     * Receives an array through an out parameter: the adapter empties the holder and hands out
     * the address of its array pointer; when the adapter ends (the call has returned) the
     * holder takes the array the call stored and accesses its data.
     */
    class OutParam
    {
    public:
        explicit OutParam(SafeArray &rOwner) noexcept : m_rOwner(rOwner) { rOwner.setNull(); }
        OutParam(const OutParam &) = delete;
        OutParam &operator=(const OutParam &) = delete;
        ~OutParam() { m_rOwner.relockAfterOut(); }
        operator SAFEARRAY **() noexcept { return &m_rOwner.m_psa; }

    private:
        SafeArray &m_rOwner;
    };
    OutParam outParam() noexcept { return OutParam(*this); }

    /**
     * Accesses the data of the array an out parameter stored. An array whose data cannot be
     * accessed is destroyed, so that size() never counts elements that cannot be read.
     */
    void relockAfterOut() noexcept
    {
        m_fBorrowed = false;
        m_pData = nullptr;
        if (!m_psa)
            return;
        void *pvData = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(m_psa, &pvData)))
            m_pData = static_cast<T *>(pvData);
        else if (SUCCEEDED(SafeArrayDestroy(m_psa)))
            m_psa = nullptr;
    }

    /**
     * Gives the array cElements elements (new ones zero): false for a borrowed array or when
     * the array cannot be made or resized.
     */
    bool resize(size_t cElements) noexcept
    {
        if (m_fBorrowed || cElements > ULONG(~0u))
            return false;
        void *pvData = nullptr;
        if (m_psa)
        {
            SafeArrayUnaccessData(m_psa);
            m_pData = nullptr;
            SAFEARRAYBOUND Bound = {static_cast<ULONG>(cElements), 0};
            HRESULT hrc = SafeArrayRedim(m_psa, &Bound);
            if (SUCCEEDED(SafeArrayAccessData(m_psa, &pvData)))
                m_pData = static_cast<T *>(pvData);
            return SUCCEEDED(hrc);
        }
        m_psa = Traits::create(static_cast<ULONG>(cElements));
        if (!m_psa)
            return false;
        if (FAILED(SafeArrayAccessData(m_psa, &pvData)))
        {
            SafeArrayDestroy(m_psa);
            m_psa = nullptr;
            return false;
        }
        m_pData = static_cast<T *>(pvData);
        return true;
    }

    /** Hands an own array to the caller's out parameter; a borrowed one, or a null ppsa, stays. */
    void detachTo(SAFEARRAY **ppsa) noexcept
    {
        if (m_fBorrowed || !ppsa)
            return;
        if (m_psa)
            SafeArrayUnaccessData(m_psa);
        *ppsa = m_psa;
        m_psa = nullptr;
        m_pData = nullptr;
    }

    /** Lets go of the array: a borrowed one is only forgotten, an own one destroyed. */
    void setNull() noexcept
    {
        if (!m_psa)
            return;
        SafeArrayUnaccessData(m_psa);
        m_pData = nullptr;
        if (m_fBorrowed)
        {
            m_psa = nullptr;
            m_fBorrowed = false;
        }
        else if (SUCCEEDED(SafeArrayDestroy(m_psa)))
            m_psa = nullptr;
    }

protected:
    bool m_fBorrowed = false;
    SAFEARRAY *m_psa = nullptr;
    T *m_pData = nullptr;
};

/** Interface pointers, created as VT_DISPATCH with I's interface id. */
template <class I>
class SafeIfaceArray : public SafeArray<I *, SafeIfaceArrayTraits<I>>
{
    using Base = SafeArray<I *, SafeIfaceArrayTraits<I>>;

public:
    using Base::Base;
    SafeIfaceArray() noexcept = default;

    /** From a container of smart pointers: each element holds a reference of its own. */
    template <class C>
        requires requires(const C &c) { c.begin()->template queryInterfaceTo<I>(nullptr); }
    explicit SafeIfaceArray(const C &rContainer) : Base(rContainer.size())
    {
        size_t i = 0;
        for (auto const &rPtr : rContainer)
            if (i < this->size())
                rPtr.queryInterfaceTo(&(*this)[i++]);
    }
};

} // namespace com
