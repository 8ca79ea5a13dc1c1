// Pointer plausibility of kernel-mode code: a pointer is plausible when it does not lie within
// 4096 bytes of zero on either side and, in 64-bit builds, is canonical (its 17 top bits all
// clear or all set).
#pragma once

#include <cstdint>

constexpr bool RT_VALID_PTR(uintptr_t uPtr) noexcept
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    uintptr_t const uTop = static_cast<uintptr_t>(static_cast<uint64_t>(uPtr) >> 47);
    return uPtr + 0x1000U >= 0x2000U && (uTop == 0 || uTop == (UINTPTR_MAX >> 47));
#else
    return uPtr + 0x1000U >= 0x2000U;   // every 32-bit address is canonical
#endif
}
