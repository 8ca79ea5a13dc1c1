// Pointer plausibility of user-mode code: a pointer is plausible when it does not lie within
// 4096 bytes of zero on either side and none of its 17 top bits is set.
#pragma once

#include <cstdint>

constexpr bool RT_VALID_PTR(uintptr_t uPtr) noexcept
{
    return uPtr + 0x1000U >= 0x2000U && (static_cast<uint64_t>(uPtr) >> 47) == 0;
}
