// The video device's shared-memory channel: the header and tail around every buffer in video
// memory, the checksum that ties a buffer to its offset, the channel numbers, and the host flags
// word. Shared by the guest video drivers and the device: fixed-width fields only, the same
// layout in 32- and 64-bit builds, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

/** Video memory offsets are u32 from the start of video memory; this one means "no buffer". */
using HGSMIOFFSET = uint32_t;
inline constexpr HGSMIOFFSET HGSMIOFFSET_VOID = 0xFFFFFFFF;

struct HGSMIBufferHeader
{
    uint32_t u32DataSize;      ///< data bytes behind the header (header and tail not counted)
    uint8_t u8Flags;           ///< 0 from the guest
    uint8_t u8Channel;
    uint16_t u16ChannelInfo;   ///< the command code within the channel
    uint8_t au8Reserved[8];
};
static_assert(sizeof(HGSMIBufferHeader) == 16);
static_assert(offsetof(HGSMIBufferHeader, u16ChannelInfo) == 6);

struct HGSMIBufferTail
{
    uint32_t u32Reserved;
    uint32_t u32Checksum;
};
static_assert(sizeof(HGSMIBufferTail) == 8);

/** The smallest buffer: a header and a tail. */
inline constexpr uint32_t HGSMI_BUFFER_OVERHEAD = sizeof(HGSMIBufferHeader) + sizeof(HGSMIBufferTail);

/** The channel's own control messages (channel info 0: where the host flags are). */
inline constexpr uint8_t HGSMI_CHANNEL_CONTROL = 1;
/** Display commands (QuilDev/QLVA.h). */
inline constexpr uint8_t HGSMI_CHANNEL_QLVA = 2;

inline constexpr uint16_t HGSMI_CC_HOST_FLAGS_LOCATION = 0;

/** Channel 1, info 0: where the host flags record lies. */
struct HGSMIBufferLocation
{
    uint32_t offLocation;
    uint32_t cbLocation;   ///< always sizeof(HGSMIHostFlags)
};
static_assert(sizeof(HGSMIBufferLocation) == 8);

/** Bits of the host flags word. */
inline constexpr uint32_t HGSMIHOSTFLAGS_COMMANDS_PENDING = 0x1;   ///< host buffers are queued for the guest
inline constexpr uint32_t HGSMIHOSTFLAGS_IRQ = 0x2;                ///< the device raised its interrupt
inline constexpr uint32_t HGSMIHOSTFLAGS_GCOMMAND_COMPLETED = 0x4; ///< completed guest buffers wait

struct HGSMIHostFlags
{
    uint32_t u32HostFlags;
    uint32_t au32Reserved[3];
};
static_assert(sizeof(HGSMIHostFlags) == 16);

/** One step of the one-at-a-time hash. */
inline uint32_t HGSMIChecksumUpdate(uint32_t h, const void *pv, size_t cb)
{
    const auto *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
    {
        h += pb[i];
        h += h << 10;
        h ^= h >> 6;
    }
    return h;
}

/**
 * The checksum of a buffer at an offset: the offset's 4 little-endian bytes, the 16 header bytes
 * and the tail's reserved word, hashed one byte at a time. The data is not covered; the offset is,
 * so a buffer checks only at the offset it was written for.
 */
inline uint32_t HGSMIChecksum(HGSMIOFFSET offBuffer, const HGSMIBufferHeader *pHeader, const HGSMIBufferTail *pTail)
{
    uint8_t const abOffset[4] = {uint8_t(offBuffer), uint8_t(offBuffer >> 8), uint8_t(offBuffer >> 16),
                                 uint8_t(offBuffer >> 24)};
    uint32_t h = HGSMIChecksumUpdate(0, abOffset, sizeof(abOffset));
    h = HGSMIChecksumUpdate(h, pHeader, sizeof(*pHeader));
    h = HGSMIChecksumUpdate(h, &pTail->u32Reserved, sizeof(pTail->u32Reserved));
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}
