// CRC-32, one byte per step through a table built at compile time.
#include <rt/crc.h>

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() noexcept
{
    std::array<uint32_t, 256> au32{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t u = i;
        for (int iBit = 0; iBit < 8; iBit++)
            u = (u & 1) ? (u >> 1) ^ UINT32_C(0xEDB88320) : u >> 1;
        au32[i] = u;
    }
    return au32;
}

constexpr std::array<uint32_t, 256> g_au32Crc32 = MakeTable();
static_assert(g_au32Crc32[1] == UINT32_C(0x77073096) && g_au32Crc32[255] == UINT32_C(0x2D02EF8D));

} // namespace

uint32_t RTCrc32Start() noexcept
{
    return UINT32_MAX;
}

uint32_t RTCrc32Process(uint32_t uCrc, const void *pv, size_t cb) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv);
    while (cb-- > 0)
        uCrc = (uCrc >> 8) ^ g_au32Crc32[(uCrc ^ *pb++) & 0xFF];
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
