// What the generated event classes (QuilEventClasses.h) build on: the inner events, the
// value holders and the copies their setters and getters make. Included only by the event
// factory, right before the generated classes.
#pragma once

#include <main/event-desc.h>
#include <main/quil-event.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <com/object.h>

#include <atomic>
#include <cstring>
#include <span>

/** A null or empty string is kept as a null string; the getters hand out "" for it. */
inline void eventCopyString(com::Bstr &rMember, CBSTR aValue)
{
    if (aValue && *aValue)
        rMember = aValue;
    else
        rMember.setNull();
}

/** Copies a caller's array that has one dimension and T's element type; anything else is empty. */
template <typename T>
void eventCopyArray(com::SafeArray<T> &rMember, SAFEARRAY *aValue)
{
    com::SafeArray<T> aIn(aValue);
    rMember.setNull();
    rMember.resize(aIn.size());
    if (aIn.size() && rMember.size() == aIn.size())
        std::memcpy(rMember.raw(), aIn.raw(), aIn.size() * sizeof(T));
}

/** A new array with the member's elements for the caller; none is made for a null output. */
template <typename T>
void eventArrayOut(const com::SafeArray<T> &rMember, SAFEARRAY **aOut)
{
    com::SafeArray<T> aCopy(rMember.size());
    if (rMember.size() && aCopy.size() == rMember.size())
        std::memcpy(aCopy.raw(), &rMember[0], rMember.size() * sizeof(T));
    if (aOut)
        aCopy.detachTo(aOut);
}

/** The held object as its declared interface, or null; S_OK either way. */
template <class I>
void eventInterfaceOut(const ComPtr<I> &rMember, I **aOut)
{
    if (!aOut)
        return;
    *aOut = nullptr;
    if (rMember.isNotNull())
        rMember->QueryInterface(comIIDOf<I>(), reinterpret_cast<void **>(aOut));
}

/** Takes a counted reference to a value's declared interface: E_INVALIDARG when it lacks it. */
template <class I>
HRESULT eventArgInterface(const EventArg &rArg, ComPtr<I> &rMember)
{
    IUnknown *pUnk = rArg.iface();
    if (!pUnk)
    {
        rMember.setNull();
        return S_OK;
    }
    ComPtr<I> pIface(pUnk);
    if (pIface.isNull())
        return E_INVALIDARG;
    rMember = pIface;
    return S_OK;
}
