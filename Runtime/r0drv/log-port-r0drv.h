// The guest integration device's log port: text for the host, one byte per 8-bit write.
#pragma once

#include <nt/hal.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t RTR0_LOG_PORT = 0x504;

/** Sends the bytes as they are: nothing for none, one byte write for one, else one string write. */
inline void rtR0LogPortWrite(const char *pach, size_t cb) noexcept
{
    auto *const pPort = reinterpret_cast<PUCHAR>(uintptr_t(RTR0_LOG_PORT));
    if (cb == 1)
        WRITE_PORT_UCHAR(pPort, static_cast<UCHAR>(*pach));
    else if (cb > 1)
        WRITE_PORT_BUFFER_UCHAR(pPort, reinterpret_cast<PUCHAR>(const_cast<char *>(pach)), static_cast<ULONG>(cb));
}
