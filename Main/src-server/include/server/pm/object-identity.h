// pm::objectIdentity: the IUnknown under which a metric's owner is known. Metrics and
// selectors compare owners by this pointer, so a host or machine reached through any of its
// interfaces is the same owner.
#pragma once

#include <com/unknown.h>
#include <glue/com-ptr.h>

namespace pm {

inline ComPtr<IUnknown> objectIdentity(IUnknown *pObject) noexcept
{
    ComPtr<IUnknown> pIdentity;
    if (pObject)
        pObject->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pIdentity.asOutParam()));
    return pIdentity;
}

} // namespace pm
