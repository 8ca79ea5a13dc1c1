// CRC-64 with the ISO 3309 polynomial, least significant bit first, sixteen bytes per step
// through tables built at compile time. It starts at 0 and has no final inversion, so Finish
// returns its argument.
//
// Slicing by sixteen, as CRC-32 does it: table k holds the CRC of a byte followed by k zero
// bytes, so the state after sixteen bytes is the XOR of sixteen independent lookups, one per
// byte, instead of a chain of sixteen dependent ones. The result is the byte-at-a-time CRC
// exactly; the head up to an aligned address and the tail that does not fill a whole step go
// one byte at a time.
#include <rt/crc.h>

#include <array>
#include <bit>
#include <cstring>

namespace {

using Crc64Tables = std::array<std::array<uint64_t, 256>, 16>;

constexpr Crc64Tables makeCrc64Tables() noexcept
{
    Crc64Tables aau64{};
    for (uint64_t i = 0; i < 256; i++)
    {
        uint64_t u = i;
        for (int iBit = 0; iBit < 8; iBit++)
            u = (u & 1) ? (u >> 1) ^ UINT64_C(0xD800000000000000) : u >> 1;
        aau64[0][i] = u;
    }
    for (size_t k = 1; k < aau64.size(); k++)
        for (size_t i = 0; i < 256; i++)
            aau64[k][i] = (aau64[k - 1][i] >> 8) ^ aau64[0][aau64[k - 1][i] & 0xFF];
    return aau64;
}

constexpr Crc64Tables g_aau64Crc64 = makeCrc64Tables();
static_assert(g_aau64Crc64[0][1] == UINT64_C(0x01B0000000000000) && g_aau64Crc64[0][255] == UINT64_C(0x9090000000000000));

inline uint64_t crc64Byte(uint64_t uCrc, uint8_t b) noexcept
{
    return g_aau64Crc64[0][(uCrc ^ b) & 0xFF] ^ (uCrc >> 8);
}

inline uint64_t crc64LoadLE(const uint8_t *pb) noexcept
{
    uint64_t u;
    std::memcpy(&u, pb, sizeof(u));
    return u;
}

/** The eight lookups of one 64-bit word, byte 0 in table iFirst + 7 down to byte 7 in iFirst. */
inline uint64_t crc64Word(Crc64Tables const &T, uint64_t u, size_t iFirst) noexcept
{
    return T[iFirst + 7][u & 0xFF] ^ T[iFirst + 6][(u >> 8) & 0xFF] ^ T[iFirst + 5][(u >> 16) & 0xFF]
         ^ T[iFirst + 4][(u >> 24) & 0xFF] ^ T[iFirst + 3][(u >> 32) & 0xFF] ^ T[iFirst + 2][(u >> 40) & 0xFF]
         ^ T[iFirst + 1][(u >> 48) & 0xFF] ^ T[iFirst][u >> 56];
}

} // namespace

uint64_t RTCrc64Start() noexcept
{
    return 0;
}

uint64_t RTCrc64Process(uint64_t uCrc, const void *pv, size_t cb) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv);
    if constexpr (std::endian::native == std::endian::little)
    {
        // Aligned loads for the sixteen-byte steps.
        while (cb > 0 && (reinterpret_cast<uintptr_t>(pb) & 7))
        {
            uCrc = crc64Byte(uCrc, *pb++);
            cb--;
        }
        Crc64Tables const &T = g_aau64Crc64;
        for (; cb >= 16; pb += 16, cb -= 16)
            uCrc = crc64Word(T, crc64LoadLE(pb) ^ uCrc, 8) ^ crc64Word(T, crc64LoadLE(pb + 8), 0);
    }
    while (cb-- > 0)
        uCrc = crc64Byte(uCrc, *pb++);
    return uCrc;
}

uint64_t RTCrc64Finish(uint64_t uCrc) noexcept
{
    return uCrc;
}

uint64_t RTCrc64(const void *pv, size_t cb) noexcept
{
    return RTCrc64Finish(RTCrc64Process(RTCrc64Start(), pv, cb));
}
