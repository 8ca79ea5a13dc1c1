// Size arithmetic for allocations. A sum or rounding that wrapped around would ask the heap
// for a small block that the caller then overruns, so every size the runtime computes from a
// caller's size goes through these and fails instead.
#pragma once

#include <rt/types.h>

namespace rt::mem {

/** cb1 + cb2 in *pcbSum; false (and *pcbSum untouched) when the sum does not fit. */
inline bool addSizes(size_t cb1, size_t cb2, size_t *pcbSum) noexcept
{
    size_t cbSum;
    if (__builtin_add_overflow(cb1, cb2, &cbSum))
        return false;
    *pcbSum = cbSum;
    return true;
}

/** cb rounded up to a multiple of the power of two cbAlign in *pcbAligned; false when that does not fit. */
inline bool alignSize(size_t cb, size_t cbAlign, size_t *pcbAligned) noexcept
{
    if (cb > SIZE_MAX - (cbAlign - 1))
        return false;
    *pcbAligned = RT_ALIGN_T(cb, cbAlign);
    return true;
}

} // namespace rt::mem
