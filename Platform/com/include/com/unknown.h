// IUnknown: slots 0 to 2 of every interface. Interfaces are structs of pure virtual
// functions without a virtual destructor, so that slot n is the n-th declared function and
// objects are destroyed only through Release.
#pragma once

#include <com/guid.h>
#include <com/hresult.h>
#include <com/types.h>

struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID iid, void **ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

/**
 * The interface id of an interface type, for code that queries by type (smart pointers,
 * interface arrays). The header that declares an interface specialises it.
 */
template <class I>
struct ComIIDOf;
template <>
struct ComIIDOf<IUnknown>
{
    static constexpr const IID &iid = IID_IUnknown;
};
template <class I>
constexpr const IID &comIIDOf() noexcept
{
    return ComIIDOf<I>::iid;
}
