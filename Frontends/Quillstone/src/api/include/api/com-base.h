// The bases of the GUI's wrapper classes: the last result code (COMBase), the error record of
// the last call that did not return 0 (COMBaseWithEI), and the conversions every wrapper
// method uses between the API's platform types and the GUI's Qt types.
#pragma once

#include <api/error-record.h>

#include <glue/safearray.h>

#include <QString>
#include <QUuid>
#include <QVector>

#include <algorithm>
#include <type_traits>

class COMBase
{
public:
    /** Starts COM on the calling thread (the GUI thread or another); undone again on failure. */
    static HRESULT initCom(bool fGui);
    /** Undoes one successful initCom of the calling thread. */
    static HRESULT cleanupCom();

    HRESULT lastResult() const noexcept { return m_hrcLast; }

    /** The transport's results for an object whose process is gone (or whose call never got there). */
    static constexpr bool isPeerLost(HRESULT hrc) noexcept
    {
        return hrc == HRESULT(0x800706BA) || hrc == HRESULT(0x800706BE) || hrc == HRESULT(0x800706BF);
    }
    /**
     * Called for every wrapper call that ends with isPeerLost, on the calling thread, before the
     * wrapper returns: it may look at the server, not run a dialog. Null: nobody is told.
     */
    using PeerLostHandler = void (*)(HRESULT hrc);
    static void setPeerLostHandler(PeerLostHandler pfnHandler) noexcept;

    // Strings and UUIDs. A null QString is a null BSTR, an empty one an empty BSTR; text ends
    // at its first NUL either way.
    static BSTR toBSTR(const QString &str);
    static QString fromBSTR(BSTR bstr);
    static GUID toGUID(const QUuid &uuid) noexcept;
    static QUuid toQUuid(const GUID &guid) noexcept;

    // Arrays: one dimension, lower bound 0, the vector's count of elements (an empty vector
    // is an array of no elements, never none). False when the array cannot be made.
    static bool ToSafeArray(const QVector<QString> &vec, com::SafeArray<BSTR> &arr);
    static void FromSafeArray(const com::SafeArray<BSTR> &arr, QVector<QString> &vec);
    /** Two 64-bit elements per UUID. */
    static bool ToSafeArray(const QVector<QUuid> &vec, com::SafeArray<ULONG64> &arr);
    static void FromSafeArray(const com::SafeArray<ULONG64> &arr, QVector<QUuid> &vec);
    /** Numbers, and K enumerations into arrays of the API's enumerations. */
    template <typename G, typename A>
        requires(std::is_arithmetic_v<G> || std::is_enum_v<G>)
    static bool ToSafeArray(const QVector<G> &vec, com::SafeArray<A> &arr)
    {
        if (!arr.reset(static_cast<size_t>(vec.size())))
            return false;
        for (int i = 0; i < vec.size(); ++i)
            arr[static_cast<size_t>(i)] = static_cast<A>(vec[i]);
        return true;
    }
    template <typename A, typename G>
        requires(std::is_arithmetic_v<G> || std::is_enum_v<G>)
    static void FromSafeArray(const com::SafeArray<A> &arr, QVector<G> &vec)
    {
        /* One detach and one size for the whole copy; a byte array is copied as a block. */
        const size_t cItems = arr.size();
        vec.resize(static_cast<int>(cItems));
        if (!cItems)
            return;
        const A *const pSrc = &arr[0];
        G *const pDst = vec.data();
        if constexpr (std::is_same_v<A, G>)
            std::copy_n(pSrc, cItems, pDst);
        else
            for (size_t i = 0; i < cItems; ++i)
                pDst[i] = static_cast<G>(pSrc[i]);
    }
    /** Each element of the new array holds a reference of its own. */
    template <class CI, class I>
    static bool ToSafeIfaceArray(const QVector<CI> &vec, com::SafeIfaceArray<I> &arr)
    {
        if (!arr.reset(static_cast<size_t>(vec.size())))
            return false;
        for (int i = 0; i < vec.size(); ++i)
        {
            I *p = vec[i].rawPtr();
            if (p)
                reinterpret_cast<IUnknown *>(p)->AddRef();
            arr[static_cast<size_t>(i)] = p;
        }
        return true;
    }
    /** Each wrapper takes over the reference its element of an array a call returned holds
     *  (the array is left holding none, so that no reference is taken and dropped again); a
     *  wrapper already in the vector lets its own go. */
    template <class I, class CI>
    static void TakeSafeIfaceArray(com::SafeIfaceArray<I> &arr, QVector<CI> &vec)
    {
        /* One detach for the whole vector, and the array's elements read in place. */
        const size_t cItems = arr.size();
        vec.resize(static_cast<int>(cItems));
        if (!cItems)
            return;
        I **const papSrc = &arr[0];
        CI *const pDst = vec.data();
        for (size_t i = 0; i < cItems; ++i)
        {
            pDst[i].reset();
            pDst[i].adopt(papSrc[i]);
            papSrc[i] = nullptr;
        }
    }

protected:
    void setLastResult(HRESULT hrc) const noexcept
    {
        m_hrcLast = hrc;
        if (isPeerLost(hrc))
            notePeerLost(hrc);
    }

private:
    static void notePeerLost(HRESULT hrc) noexcept;

    mutable HRESULT m_hrcLast = S_OK;
};

class COMBaseWithEI : public COMBase
{
public:
    const COMErrorRecord &errorInfo() const noexcept { return m_errorInfo; }
    /** Captures the thread's error information after a call on pIface through riid. */
    void fetchErrorInfo(IUnknown *pIface, const GUID *pIID) const { m_errorInfo.fetchFromThread(pIface, pIID); }
    void setErrorInfo(const COMErrorRecord &info) { m_errorInfo = info; }

private:
    mutable COMErrorRecord m_errorInfo;
};
