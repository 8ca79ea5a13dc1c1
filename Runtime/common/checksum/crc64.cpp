// CRC-64 with the ISO 3309 polynomial, least significant bit first, one table lookup per byte.
// It starts at 0 and has no final inversion, so Finish returns its argument.
#include <rt/crc.h>

#include <array>

namespace {

constexpr std::array<uint64_t, 256> makeCrc64Table() noexcept
{
    std::array<uint64_t, 256> au64{};
    for (uint64_t i = 0; i < 256; i++)
    {
        uint64_t u = i;
        for (int iBit = 0; iBit < 8; iBit++)
            u = (u & 1) ? (u >> 1) ^ UINT64_C(0xD800000000000000) : u >> 1;
        au64[i] = u;
    }
    return au64;
}

constexpr std::array<uint64_t, 256> g_au64Crc64 = makeCrc64Table();
static_assert(g_au64Crc64[1] == UINT64_C(0x01B0000000000000) && g_au64Crc64[255] == UINT64_C(0x9090000000000000));

} // namespace

uint64_t RTCrc64Start() noexcept
{
    return 0;
}

uint64_t RTCrc64Process(uint64_t uCrc, const void *pv, size_t cb) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
        uCrc = g_au64Crc64[(uCrc ^ pb[i]) & 0xFF] ^ (uCrc >> 8);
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
