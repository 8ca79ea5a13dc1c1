// Reading header fields of the checksum code: bytes in place, without alignment or aliasing
// assumptions.
#pragma once

#include <cstdint>
#include <cstring>

namespace rtnet {

/** A 16-bit word as the machine reads it (what the Internet checksum adds). */
inline uint32_t Word(const void *pv, size_t off) noexcept
{
    uint16_t u;
    memcpy(&u, static_cast<const uint8_t *>(pv) + off, sizeof(u));
    return u;
}

/** A 16-bit field in network byte order. */
inline uint32_t Be16(const void *pv, size_t off) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv) + off;
    return uint32_t(pb[0]) << 8 | pb[1];
}

inline uint8_t Byte(const void *pv, size_t off) noexcept
{
    return static_cast<const uint8_t *>(pv)[off];
}

/** A big-endian 16-bit value as the checksum reads it from memory. */
inline uint32_t SwapWord(uint32_t u) noexcept
{
    return ((u & 0xFF) << 8) | ((u >> 8) & 0xFF);
}

inline unsigned IPv4HdrLen(const void *pIpHdr) noexcept { return (Byte(pIpHdr, 0) & 0xF) * 4u; }
inline unsigned TcpHdrLen(const void *pTcpHdr) noexcept { return (Byte(pTcpHdr, 12) >> 4) * 4u; }

} // namespace rtnet
