// Surrogate tests shared by the UTF-16 sources.
#pragma once

#include <rt/types.h>

namespace rt::utf {

// Values below the range wrap to huge unsigned numbers, so one comparison checks both ends.
constexpr bool isHighSurrogate(RTUNICP wc) noexcept { return wc - 0xD800 < 0x400; }
constexpr bool isLowSurrogate(RTUNICP wc) noexcept { return wc - 0xDC00 < 0x400; }
constexpr bool isSurrogate(RTUNICP wc) noexcept { return wc - 0xD800 < 0x800; }

constexpr RTUNICP pairToCp(RTUNICP wcHigh, RTUNICP wcLow) noexcept
{
    // 0xD83D and 0xDE00 give 0x10000 + 0xF600 = 0x1F600.
    return 0x10000 + (((wcHigh & 0x3FF) << 10) | (wcLow & 0x3FF));
}

} // namespace rt::utf
