// CRC-32, sixteen bytes per step through tables built at compile time.
//
// Slicing by sixteen: table k holds the CRC of a byte followed by k zero bytes, so the state
// after sixteen bytes is the XOR of sixteen independent lookups, one per byte, instead of a
// chain of sixteen dependent ones. The result is the byte-at-a-time CRC exactly; the head and tail
// that do not fill a whole step go one byte at a time.
#include <rt/crc.h>

#include <array>
#include <bit>
#include <cstring>

namespace {

using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Crc32Tables makeCrc32Tables() noexcept
{
    Crc32Tables aau32{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t u = i;
        for (int iBit = 0; iBit < 8; iBit++)
            u = (u & 1) ? (u >> 1) ^ UINT32_C(0xEDB88320) : u >> 1;
        aau32[0][i] = u;
    }
    for (size_t k = 1; k < aau32.size(); k++)
        for (uint32_t i = 0; i < 256; i++)
            aau32[k][i] = (aau32[k - 1][i] >> 8) ^ aau32[0][aau32[k - 1][i] & 0xFF];
    return aau32;
}

constexpr Crc32Tables g_aau32Crc32 = makeCrc32Tables();
static_assert(g_aau32Crc32[0][1] == UINT32_C(0x77073096) && g_aau32Crc32[0][255] == UINT32_C(0x2D02EF8D));

inline uint32_t crc32Byte(uint32_t uCrc, uint8_t b) noexcept
{
    return (uCrc >> 8) ^ g_aau32Crc32[0][(uCrc ^ b) & 0xFF];
}

inline uint32_t crc32LoadLE(const uint8_t *pb) noexcept
{
    uint32_t u;
    std::memcpy(&u, pb, sizeof(u));
    return u;
}

} // namespace

uint32_t RTCrc32Start() noexcept
{
    return UINT32_MAX;
}

uint32_t RTCrc32Process(uint32_t uCrc, const void *pv, size_t cb) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv);
    if constexpr (std::endian::native == std::endian::little)
    {
        // Aligned loads for the sixteen-byte steps.
        while (cb > 0 && (reinterpret_cast<uintptr_t>(pb) & 7))
        {
            uCrc = crc32Byte(uCrc, *pb++);
            cb--;
        }
        Crc32Tables const &T = g_aau32Crc32;
        for (; cb >= 16; pb += 16, cb -= 16)
        {
            uint32_t const u0 = crc32LoadLE(pb) ^ uCrc;
            uint32_t const u1 = crc32LoadLE(pb + 4);
            uint32_t const u2 = crc32LoadLE(pb + 8);
            uint32_t const u3 = crc32LoadLE(pb + 12);
            uCrc = T[15][u0 & 0xFF] ^ T[14][(u0 >> 8) & 0xFF] ^ T[13][(u0 >> 16) & 0xFF] ^ T[12][u0 >> 24]
                 ^ T[11][u1 & 0xFF] ^ T[10][(u1 >> 8) & 0xFF] ^ T[9][(u1 >> 16) & 0xFF] ^ T[8][u1 >> 24]
                 ^ T[7][u2 & 0xFF] ^ T[6][(u2 >> 8) & 0xFF] ^ T[5][(u2 >> 16) & 0xFF] ^ T[4][u2 >> 24]
                 ^ T[3][u3 & 0xFF] ^ T[2][(u3 >> 8) & 0xFF] ^ T[1][(u3 >> 16) & 0xFF] ^ T[0][u3 >> 24];
        }
    }
    while (cb-- > 0)
        uCrc = crc32Byte(uCrc, *pb++);
    return uCrc;
}

uint32_t RTCrc32Finish(uint32_t uCrc) noexcept
{
    return ~uCrc;
}

uint32_t RTCrc32(const void *pv, size_t cb) noexcept
{
    return RTCrc32Finish(RTCrc32Process(RTCrc32Start(), pv, cb));
}
