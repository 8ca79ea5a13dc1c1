// What the ring-3 guest library's sources share: the pointer check of the out-parameters and the
// driver's control codes.
#pragma once

#include <QuilGuest/QuilGuestIOCtl.h>

#include <cstdint>

/** A pointer a caller may hand in: not in the first page, not above the user address space. */
inline bool quglR3IsValidPtr(const void *pv) noexcept
{
    uintptr_t const u = reinterpret_cast<uintptr_t>(pv);
    return u >= 0x1000 && u <= UINT64_C(0x7FFFFFFFFFFF);
}
