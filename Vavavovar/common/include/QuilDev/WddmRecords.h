// The records the display-driver-model miniport and its user-mode driver exchange: the adapter
// information answer with its per-source records, the surface description, the resource and
// allocation private data, the overlay record and the context-creation data.
#pragma once

#include <cstdint>

/** A video present source as the miniport describes it (44 bytes). */
inline constexpr uint32_t QUILWDDM_SOURCE_F_OVERLAYS = 0x1;   ///< overlays available
inline constexpr uint32_t QUILWDDM_SOURCE_F_CKEY_DST = 0x2;
inline constexpr uint32_t QUILWDDM_SOURCE_F_CKEY_SRC = 0x4;
inline constexpr uint32_t QUILWDDM_SOURCE_MAX_FORMATS = 8;
struct QuilWddmSourceRecord
{
    uint32_t fFlags;
    uint32_t cOverlays;
    uint32_t cFormats;
    uint32_t aFormats[QUILWDDM_SOURCE_MAX_FORMATS];
};
static_assert(sizeof(QuilWddmSourceRecord) == 44);

/** The adapter information answer (2824 bytes). */
inline constexpr uint32_t QUILWDDM_ADAPTER_INFO_VERSION_UMD = 10;
inline constexpr uint32_t QUILWDDM_ADAPTER_INFO_SOURCES = 64;
struct QuilWddmAdapterInfoRecord
{
    uint32_t u32Version;
    uint32_t cSources;
    QuilWddmSourceRecord aSources[QUILWDDM_ADAPTER_INFO_SOURCES];
};
static_assert(sizeof(QuilWddmAdapterInfoRecord) == 2824);

/** A surface: width, height, format, bits per pixel, pitch, depth, slice pitch, size, source,
 *  refresh rate (44 bytes). */
struct QuilWddmSurfaceRecord
{
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t bpp;
    uint32_t pitch;
    uint32_t depth;
    uint32_t slicePitch;
    uint32_t cbSize;
    uint32_t VidPnSourceId;
    uint32_t RefreshRateNumerator;
    uint32_t RefreshRateDenominator;
};
static_assert(sizeof(QuilWddmSurfaceRecord) == 44);

/** A resource: flags, format, pool, multisample type and quality, mip levels, vertex format,
 *  source, refresh rate, rotation (44 bytes). */
struct QuilWddmResourceDesc
{
    uint32_t fFlags;
    uint32_t Format;
    uint32_t Pool;
    uint32_t MultisampleType;
    uint32_t MultisampleQuality;
    uint32_t MipLevels;
    uint32_t Fvf;
    uint32_t VidPnSourceId;
    uint32_t RefreshRateNumerator;
    uint32_t RefreshRateDenominator;
    uint32_t Rotation;
};
static_assert(sizeof(QuilWddmResourceDesc) == 44);

/** Bits per pixel of the platform's surface formats (the FourCC ones by their compression), 0
 *  for the formats without a fixed size. */
constexpr uint32_t QuilWddmFormatBits(uint32_t uFormat) noexcept
{
    constexpr uint32_t kDxt1 = 0x31545844, kDxt2 = 0x32545844, kDxt3 = 0x33545844, kDxt4 = 0x34545844,
                       kDxt5 = 0x35545844;
    switch (uFormat)
    {
        case 36:
            return 64;
        case 21: case 22: case 31: case 32: case 33: case 34: case 35: case 62: case 63: case 64: case 65: case 67:
        case 71: case 75: case 77: case 79: case 82: case 83: case 84:
            return 32;
        case 20:
            return 24;
        case 23: case 24: case 25: case 26: case 29: case 30: case 40: case 51: case 60: case 61: case 70: case 73:
        case 80:
            return 16;
        case 27: case 28: case 41: case 50: case 52: case 85: case kDxt2: case kDxt3: case kDxt4: case kDxt5:
            return 8;
        case kDxt1:
            return 4;
        default:
            return 0;
    }
}

/** Allocation types. */
inline constexpr uint32_t QUILWDDM_ALLOCTYPE_SHAREDPRIMARY = 1;
inline constexpr uint32_t QUILWDDM_ALLOCTYPE_SHADOW = 2;
inline constexpr uint32_t QUILWDDM_ALLOCTYPE_STAGING = 3;
inline constexpr uint32_t QUILWDDM_ALLOCTYPE_RESOURCE = 5;

/** A resource's private data (52 bytes): 2, the description, the allocation count. */
inline constexpr uint32_t QUILWDDM_RESOURCE_RECORD_UMD = 2;
struct QuilWddmResourceRecord
{
    uint32_t fFlags;
    QuilWddmResourceDesc Desc;
    uint32_t cAllocations;
};
static_assert(sizeof(QuilWddmResourceRecord) == 52);

/** An allocation's private data (72 bytes). */
struct QuilWddmAllocationRecord
{
    uint32_t enmType;
    uint32_t u32Reserved0;
    uint32_t fResourceFlags;
    uint32_t u32Reserved1;
    uint64_t hSharedHandle;
    QuilWddmSurfaceRecord SurfDesc;
    uint8_t abReserved[4];
};
static_assert(sizeof(QuilWddmAllocationRecord) == 72);

/** The dirty region an overlay record carries: 0 clean, 1 the whole surface, 3 a rectangle. */
struct QuilWddmDirtyRecord
{
    uint32_t fFlags;
    int32_t left, top, right, bottom;
};
static_assert(sizeof(QuilWddmDirtyRecord) == 20);

/** An overlay's private data (40 bytes). */
struct QuilWddmOverlayRecord
{
    uint32_t fOverlayFlags;
    uint32_t DstColorKeyLow;
    uint32_t DstColorKeyHigh;
    uint32_t SrcColorKeyLow;
    uint32_t SrcColorKeyHigh;
    QuilWddmDirtyRecord DirtyRegion;
};
static_assert(sizeof(QuilWddmOverlayRecord) == 40);

/** Context-creation data (24 bytes): the runtime interface, the type (2 with 3D commands, 3
 *  without), the event the kernel signals, the address of the context record. */
inline constexpr uint32_t QUILWDDM_CONTEXTTYPE_3D = 2;
inline constexpr uint32_t QUILWDDM_CONTEXTTYPE_PLAIN = 3;
struct QuilWddmContextRecord
{
    uint32_t u32IfVersion;
    uint32_t enmType;
    uint64_t hUmEvent;
    uint64_t u64UmInfo;
};
static_assert(sizeof(QuilWddmContextRecord) == 24);
