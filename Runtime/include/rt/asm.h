// Processor-level helpers that must not be optimised away.
#pragma once

#include <cstdint>

/** One plain read of the byte; faults when the memory is not readable. */
inline uint8_t ASMProbeReadByte(const void *pvByte) noexcept
{
    return *static_cast<const volatile uint8_t *>(pvByte);
}
