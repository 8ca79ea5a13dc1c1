// Display commands on the channel's display channel (HGSMI_CHANNEL_QLVA): the command codes and
// their records, and the per-screen acceleration ring in video memory. Shared by the guest video
// drivers and the device: fixed-width fields only, the same layout in 32- and 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>

/** Channel info codes on HGSMI_CHANNEL_QLVA. */
inline constexpr uint16_t QLVA_CMD_QUERY_CONF32 = 1;
inline constexpr uint16_t QLVA_CMD_VIEW_INFO = 3;
inline constexpr uint16_t QLVA_CMD_HOST_AREA = 4;
inline constexpr uint16_t QLVA_CMD_FLUSH = 5;
inline constexpr uint16_t QLVA_CMD_SCREEN_INFO = 6;
inline constexpr uint16_t QLVA_CMD_ENABLE = 7;
inline constexpr uint16_t QLVA_CMD_POINTER_SHAPE = 8;
inline constexpr uint16_t QLVA_CMD_VHWA = 9;
inline constexpr uint16_t QLVA_CMD_VDMA_CONTROL = 10;
inline constexpr uint16_t QLVA_CMD_VDMA_BUFFER = 11;
inline constexpr uint16_t QLVA_CMD_REPORT_CAPS = 12;

/** QLVA_CMD_QUERY_CONF32 value indices. */
inline constexpr uint32_t QLVA_QCI32_MONITOR_COUNT = 0;
inline constexpr uint32_t QLVA_QCI32_HOST_AREA_SIZE = 1;

struct QLVACONF32
{
    uint32_t u32Index;
    uint32_t u32Value;   ///< 0 on send, the answer on return
};
static_assert(sizeof(QLVACONF32) == 8);

/** One view of QLVA_CMD_VIEW_INFO. */
struct QLVAINFOVIEW
{
    uint32_t u32ViewIndex;
    uint32_t u32ViewOffset;
    uint32_t u32ViewSize;
    uint32_t u32MaxScreenSize;
};
static_assert(sizeof(QLVAINFOVIEW) == 16);

struct QLVAINFOHEAP
{
    uint32_t u32HeapOffset;
    uint32_t u32HeapSize;
};
static_assert(sizeof(QLVAINFOHEAP) == 8);

struct QLVAFLUSH
{
    uint32_t u32Reserved;
};
static_assert(sizeof(QLVAFLUSH) == 4);

/** Screen flags: every guest sender passes ACTIVE; the host reads DISABLED. */
inline constexpr uint16_t QLVA_SCREEN_F_ACTIVE = 0x0001;
inline constexpr uint16_t QLVA_SCREEN_F_DISABLED = 0x0002;

struct QLVAINFOSCREEN
{
    uint32_t u32ViewIndex;
    int32_t i32OriginX;
    int32_t i32OriginY;
    uint32_t u32StartOffset;
    uint32_t u32LineSize;
    uint32_t u32Width;
    uint32_t u32Height;
    uint16_t u16BitsPerPixel;
    uint16_t u16Flags;
};
static_assert(sizeof(QLVAINFOSCREEN) == 32);
static_assert(offsetof(QLVAINFOSCREEN, u16BitsPerPixel) == 28);

/** QLVA_CMD_ENABLE flags. */
inline constexpr uint32_t QLVA_F_ENABLE = 0x1;
inline constexpr uint32_t QLVA_F_DISABLE = 0x2;
inline constexpr uint32_t QLVA_F_EXTENDED = 0x4;
inline constexpr uint32_t QLVA_F_ABSOFFSET = 0x8;

struct QLVAENABLE
{
    uint32_t u32Flags;
    uint32_t u32Offset;   ///< the ring's video memory offset
    int32_t i32Result;    ///< VERR_NOT_SUPPORTED on send, the host's answer on return
    uint32_t u32ScreenId;
};
static_assert(sizeof(QLVAENABLE) == 16);

/** QLVA_CMD_POINTER_SHAPE flags. */
inline constexpr uint32_t QLVA_MOUSE_POINTER_VISIBLE = 0x1;
inline constexpr uint32_t QLVA_MOUSE_POINTER_ALPHA = 0x2;
inline constexpr uint32_t QLVA_MOUSE_POINTER_SHAPE = 0x4;

struct QLVAMOUSEPOINTERSHAPE
{
    int32_t i32Result;
    uint32_t fu32Flags;
    uint32_t u32HotX;
    uint32_t u32HotY;
    uint32_t u32Width;
    uint32_t u32Height;
    uint8_t au8Data[4];   ///< the AND mask, padded to 4 bytes, then the 32-bit colour image
};
static_assert(sizeof(QLVAMOUSEPOINTERSHAPE) == 28);
static_assert(offsetof(QLVAMOUSEPOINTERSHAPE, au8Data) == 24);

/** The bytes of a pointer shape: the mask of ((width + 7) / 8) x height bytes rounded up to 4,
 *  then width x height x 4 bytes of colour. */
inline constexpr uint64_t QLVAPointerShapeSize(uint32_t cx, uint32_t cy)
{
    return ((uint64_t((cx + 7) / 8) * cy + 3) & ~uint64_t(3)) + uint64_t(cx) * cy * 4;
}

struct QLVACAPS
{
    int32_t rc;   ///< VERR_NOT_IMPLEMENTED on send, the host's answer on return
    uint32_t fCaps;
};
static_assert(sizeof(QLVACAPS) == 8);

/** The acceleration ring: 64 record slots, a partial-write threshold, and the data area. */
inline constexpr uint32_t QLVA_MAX_RECORDS = 64;
inline constexpr uint32_t QLVA_RING_PARTIAL_THRESHOLD = 256;
/** A slot whose record the guest is still writing. */
inline constexpr uint32_t QLVA_F_RECORD_PARTIAL = 0x80000000u;

/** Host events: bit 0, the host accepts records. */
inline constexpr uint32_t QLVA_F_MODE_ENABLED = 0x1;
/** Host events as the host writes them per screen (off, on, on with drawing orders). */
inline constexpr uint32_t QLVA_SCREEN_EVENTS_OFF = 0x80;
inline constexpr uint32_t QLVA_SCREEN_EVENTS_ON = 0x81;
inline constexpr uint32_t QLVA_SCREEN_EVENTS_ORDERS = 0x83;

struct QLVABuffer
{
    uint32_t u32HostEvents;                  ///< host's; bit 0: records are accepted
    uint32_t u32SupportedOrders;             ///< host's; bit n: order n understood
    uint32_t off32Data;                      ///< host's: where it reads next in the data area
    uint32_t off32Free;                      ///< guest's: where it writes next
    uint32_t aRecords[QLVA_MAX_RECORDS];     ///< guest's: each record's byte count, bit 31 partial
    uint32_t indexRecordFirst;               ///< host's: first record not yet consumed
    uint32_t indexRecordFree;                ///< guest's: next free slot
    uint32_t cbPartialWriteThreshold;
    uint32_t cbData;                         ///< ring size - sizeof(QLVABuffer)
    // the data area follows
};
static_assert(sizeof(QLVABuffer) == 288);
static_assert(offsetof(QLVABuffer, indexRecordFirst) == 272);
static_assert(offsetof(QLVABuffer, cbData) == 284);

/** The 8-byte rectangle every update record starts with (further bytes: drawing orders). */
struct QLVACMDHDR
{
    int16_t x;
    int16_t y;
    uint16_t w;
    uint16_t h;
};
static_assert(sizeof(QLVACMDHDR) == 8);
