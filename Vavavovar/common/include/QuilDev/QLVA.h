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

// Remote-display drawing orders. With host-events bit 1 set, an update record carries after its
// rectangle a stream of orders: each a u32 code and its data, little-endian, packed without gaps.
// Coordinates are the screen's own pixels (i16), sizes u16, colours 0x00RRGGBB; "rop" is the low
// byte of a raster operation, "mix" a line mix (1 to 16).
inline constexpr uint32_t QLVA_F_HOST_EVENTS_ORDERS = 0x2;
inline constexpr uint32_t QLVA_F_HOST_EVENTS_RESET_CACHE = 0x80;

inline constexpr uint32_t QLVA_ORDER_DIRTY_BITMAP = 0;
inline constexpr uint32_t QLVA_ORDER_SOLID_RECT = 1;
inline constexpr uint32_t QLVA_ORDER_SOLID_BLT = 2;
inline constexpr uint32_t QLVA_ORDER_DST_BLT = 3;
inline constexpr uint32_t QLVA_ORDER_SCREEN_BLT = 4;
inline constexpr uint32_t QLVA_ORDER_PATTERN_BLT = 5;
inline constexpr uint32_t QLVA_ORDER_MEMORY_BLT = 6;
inline constexpr uint32_t QLVA_ORDER_CACHED_BITMAP = 7;
inline constexpr uint32_t QLVA_ORDER_DELETED_BITMAP = 8;
inline constexpr uint32_t QLVA_ORDER_LINE = 9;
inline constexpr uint32_t QLVA_ORDER_BOUNDS = 10;
inline constexpr uint32_t QLVA_ORDER_REPEAT = 11;
inline constexpr uint32_t QLVA_ORDER_POLYLINE = 12;
inline constexpr uint32_t QLVA_ORDER_ELLIPSE = 13;
inline constexpr uint32_t QLVA_ORDER_SAVE_SCREEN = 14;
inline constexpr uint32_t QLVA_ORDER_TEXT = 15;
inline constexpr uint32_t QLVA_ORDER_COUNT = 16;

#pragma pack(push, 1)
struct QLVAORDERRECT
{
    int16_t x, y;
    uint16_t w, h;
};
/** Left, top, right, bottom (exclusive): the clip of BOUNDS and REPEAT, the box of ELLIPSE and
 *  SAVE_SCREEN. */
struct QLVAORDERBOX
{
    int16_t left, top, right, bottom;
};
/** Heads every bitmap block; h rows of w x bytes-per-pixel bytes follow, top row first. */
struct QLVAORDERBITMAP
{
    uint32_t cbPixels;
    QLVAORDERRECT rc;
    uint8_t cbPixel;   ///< 2, 3 or 4
};
struct QLVAORDERSOLIDRECT
{
    QLVAORDERRECT rc;
    uint32_t u32Colour;
};
struct QLVAORDERSOLIDBLT
{
    QLVAORDERRECT rc;
    uint32_t u32Colour;
    uint8_t u8Rop;
};
struct QLVAORDERDSTBLT
{
    QLVAORDERRECT rc;
    uint8_t u8Rop;
};
struct QLVAORDERSCREENBLT
{
    QLVAORDERRECT rc;
    int16_t xSrc, ySrc;
    uint8_t u8Rop;
};
struct QLVAORDERPATTERNBLT
{
    QLVAORDERRECT rc;
    uint8_t xBrushOrg, yBrushOrg;   ///< 0 to 7
    uint32_t u32Colour0, u32Colour1;   ///< for pattern bits 0 and 1
    uint8_t u8Rop;
    uint8_t au8Pattern[8];   ///< one byte per row, the leftmost pixel in the top bit
};
struct QLVAORDERCACHEKEY
{
    uint8_t au8[16];
};
struct QLVAORDERMEMORYBLT
{
    QLVAORDERRECT rc;
    int16_t xSrc, ySrc;
    uint8_t u8Rop;
    QLVAORDERCACHEKEY key;
};
struct QLVAORDERLINE
{
    int16_t x1, y1, x2, y2;
    int16_t ai16Reserved[4];   ///< all -1
    uint8_t u8Mix;
    uint32_t u32Colour;
};
inline constexpr unsigned QLVA_ORDER_POLYLINE_POINTS = 16;
struct QLVAORDERPOLYLINE
{
    int16_t xStart, yStart;
    uint8_t u8Mix;
    uint32_t u32Colour;
    uint8_t cPoints;   ///< 1 to 16
    struct
    {
        int16_t x, y;
    } a[QLVA_ORDER_POLYLINE_POINTS];
};
struct QLVAORDERELLIPSE
{
    QLVAORDERBOX box;
    uint8_t u8Mix;
    uint8_t u8FillMode;   ///< 0: outline
    uint32_t u32Colour;
};
/** A restore is followed by a bitmap block of the restored area. */
struct QLVAORDERSAVESCREEN
{
    QLVAORDERBOX box;
    uint8_t u8Ident;
    uint8_t fRestore;
};
/** The text block: its glyph records follow. */
struct QLVAORDERTEXT
{
    uint32_t cbBlock;   ///< the whole block with its glyph records
    QLVAORDERRECT rcBackground;
    QLVAORDERRECT rcOpaque;   ///< all 0 without one
    uint16_t cbMaxGlyph;
    uint8_t cGlyphs;
    uint8_t u8Accel;
    uint16_t u16CharInc;
    uint32_t u32ForeColour;
    uint32_t u32OpaqueColour;
};
/** One glyph record: rows of (w + 7) / 8 bytes follow, their total rounded up to 4. */
struct QLVAORDERGLYPH
{
    uint32_t cbRecord;   ///< 24 + bitmap bytes
    uint64_t u64Key;     ///< CRC-64 over the bitmap bytes and the origin
    int16_t x, y;        ///< the glyph's position
    uint16_t w, h;
    int16_t xOrigin, yOrigin;
};
#pragma pack(pop)
static_assert(sizeof(QLVAORDERBITMAP) == 13 && sizeof(QLVAORDERSOLIDRECT) == 12 && sizeof(QLVAORDERSOLIDBLT) == 13
              && sizeof(QLVAORDERDSTBLT) == 9 && sizeof(QLVAORDERSCREENBLT) == 13
              && sizeof(QLVAORDERPATTERNBLT) == 27 && sizeof(QLVAORDERMEMORYBLT) == 29
              && sizeof(QLVAORDERLINE) == 21 && sizeof(QLVAORDERBOX) == 8 && sizeof(QLVAORDERPOLYLINE) == 74
              && sizeof(QLVAORDERELLIPSE) == 14 && sizeof(QLVAORDERSAVESCREEN) == 10 && sizeof(QLVAORDERTEXT) == 34
              && sizeof(QLVAORDERGLYPH) == 24);

/** Each order's fixed data size: a bitmap block follows the fixed part of DIRTY_BITMAP (0 bytes),
 *  CACHED_BITMAP (the key) and a restoring SAVE_SCREEN; TEXT's block gives its own size. */
inline constexpr uint32_t QLVA_ORDER_FIXED_SIZE[QLVA_ORDER_COUNT] = {
    0,
    sizeof(QLVAORDERSOLIDRECT),
    sizeof(QLVAORDERSOLIDBLT),
    sizeof(QLVAORDERDSTBLT),
    sizeof(QLVAORDERSCREENBLT),
    sizeof(QLVAORDERPATTERNBLT),
    sizeof(QLVAORDERMEMORYBLT),
    sizeof(QLVAORDERCACHEKEY),
    sizeof(QLVAORDERCACHEKEY),
    sizeof(QLVAORDERLINE),
    sizeof(QLVAORDERBOX),
    sizeof(QLVAORDERBOX),
    sizeof(QLVAORDERPOLYLINE),
    sizeof(QLVAORDERELLIPSE),
    sizeof(QLVAORDERSAVESCREEN),
    0,
};
