// The growth rule of the allocating printers, shared with their tests.
#pragma once

#include <cstddef>

namespace rt::fmt {

/**
 * How much a buffer of cbBuffer bytes grows to take a piece of cbChars that does not fit:
 * the buffer's own size, at most 1 MiB, or, when that is not larger than the piece, the
 * piece rounded up to 4 KiB. 0 when the step would exceed 1 GiB.
 */
size_t allocGrowth(size_t cbBuffer, size_t cbChars) noexcept;

} // namespace rt::fmt
