// The records the display-driver-model miniport and its user-mode driver exchange: the adapter
// information answer with its per-source records, the surface description, the resource and
// allocation private data with the allocation types and flags, the overlay record and the
// context-creation data; and the bits per pixel of the platform's surface formats.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QUIL_VIDEO_MAX_SOURCES = 64;

/** A rectangle: left, top, right, bottom. */
struct QuilWddmRect
{
    int32_t left, top, right, bottom;
};
static_assert(sizeof(QuilWddmRect) == 16);

/** What host video acceleration offers on a video present source (44 bytes). */
inline constexpr uint32_t QUILVHWA_F_ENABLED = 0x1;   ///< overlays available
inline constexpr uint32_t QUILVHWA_F_CKEY_DST = 0x2;
inline constexpr uint32_t QUILVHWA_F_CKEY_SRC = 0x4;
inline constexpr uint32_t QUILVHWA_MAX_FORMATS = 8;
struct QuilVhwaSourceInfo
{
    uint32_t fFlags;
    uint32_t cOverlaysSupported;
    uint32_t cFormats;
    uint32_t aFormats[QUILVHWA_MAX_FORMATS];   ///< X8R8G8B8 first, then the host's FourCC codes
};
static_assert(sizeof(QuilVhwaSourceInfo) == 44);

/** What the adapter tells the user-mode driver (adapter information of type 0, 2824 bytes). */
inline constexpr uint32_t QUILWDDM_ADAPTER_INFO_VERSION = 10;
struct QUILWDDM_ADAPTER_INFO
{
    uint32_t u32Version;
    uint32_t cInfos;                                  ///< the sources in use
    QuilVhwaSourceInfo aInfos[QUIL_VIDEO_MAX_SOURCES]; ///< zero beyond them
};
static_assert(sizeof(QUILWDDM_ADAPTER_INFO) == 2824);

/** A surface (44 bytes). */
struct QUILWDDM_SURFACE_DESC
{
    uint32_t width;
    uint32_t height;
    uint32_t format;          ///< the platform's format code
    uint32_t bpp;
    uint32_t pitch;
    uint32_t depth;
    uint32_t slicePitch;
    uint32_t cbSize;
    uint32_t VidPnSourceId;   ///< all ones when none
    uint32_t RefreshRateNumerator;
    uint32_t RefreshRateDenominator;
};
static_assert(sizeof(QUILWDDM_SURFACE_DESC) == 44);

/** A resource: flags, format, pool, multisample type and quality, mip levels, vertex format,
 *  source, refresh rate, rotation (44 bytes). */
struct QuilWddmResourceDesc
{
    uint32_t fFlags;          ///< the platform's resource flags (QUILWDDM_ALLOCFLAG_*)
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
constexpr uint32_t quilWddmBitsForFormat(uint32_t uFormat) noexcept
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

/** Allocation types: the platform's standard surfaces (1 to 3), the surfaces of a user-mode
 *  resource (5) and buffers for 3D command data (6). */
inline constexpr uint32_t QUILWDDM_ALLOC_SHARED_PRIMARY = 1;
inline constexpr uint32_t QUILWDDM_ALLOC_SHADOW = 2;
inline constexpr uint32_t QUILWDDM_ALLOC_STAGING = 3;
inline constexpr uint32_t QUILWDDM_ALLOC_RESOURCE = 5;
inline constexpr uint32_t QUILWDDM_ALLOC_SYNCH_BUFFER = 6;

/** Allocation flags (the platform's resource flags): a render target, kept out of CPU-visible
 *  memory, shared. */
inline constexpr uint32_t QUILWDDM_ALLOCFLAG_RENDERTARGET = 0x1;
inline constexpr uint32_t QUILWDDM_ALLOCFLAG_NOT_CPU_VISIBLE = 0x800;
inline constexpr uint32_t QUILWDDM_ALLOCFLAG_SHARED = 0x4000000;

/** The per-allocation private data (72 bytes): what user mode passes at creation and what the
 *  miniport produces for the standard allocations. */
struct QUILWDDM_ALLOCINFO
{
    uint32_t enmType;                 ///< QUILWDDM_ALLOC_*
    uint32_t u32Reserved0;
    union
    {
        uint32_t fFlags;              ///< surfaces: the allocation flags
        uint32_t cbBuffer;            ///< synchronisation buffers: the size in bytes
    };
    uint32_t u32Reserved1;
    union
    {
        uint64_t hSynch;              ///< synchronisation buffers: the event or semaphore
        uint64_t hSharedHandle;       ///< resources: the shared handle (the miniport does not read it)
    };
    union
    {
        QUILWDDM_SURFACE_DESC SurfDesc;   ///< surfaces
        uint32_t enmSynchType;            ///< synchronisation buffers: 0 none, 1 event, 2 semaphore
    };
    uint8_t abReserved[72 - 24 - 44];
};
static_assert(sizeof(QUILWDDM_ALLOCINFO) == 72 && offsetof(QUILWDDM_ALLOCINFO, hSynch) == 16
              && offsetof(QUILWDDM_ALLOCINFO, SurfDesc) == 24);

/** A resource's private data at allocation creation (52 bytes). */
inline constexpr uint32_t QUILWDDM_RESOURCE_RECORD_UMD = 2;   ///< the flags of a user-mode resource
struct QUILWDDM_RCINFO
{
    uint32_t fFlags;
    QuilWddmResourceDesc RcDesc;
    uint32_t cAllocInfos;
};
static_assert(sizeof(QUILWDDM_RCINFO) == 52 && offsetof(QUILWDDM_RCINFO, cAllocInfos) == 48);

/** An overlay's private data: at update (40 bytes) the overlay flags, the two colour keys and the
 *  dirty region of the overlay's surface; at flip (20 bytes) the dirty region alone. The region's
 *  flags: 0 clean, 1 the whole surface, 3 the rectangle. */
inline constexpr uint32_t QUILWDDM_OVERLAY_F_CKEY_DST = 0x1;
inline constexpr uint32_t QUILWDDM_OVERLAY_F_CKEY_SRC = 0x4;
inline constexpr uint32_t QUILWDDM_DIRTYREGION_F_VALID = 0x1;
inline constexpr uint32_t QUILWDDM_DIRTYREGION_F_RECT_VALID = 0x2;
struct QuilWddmOverlayInfoPrivate
{
    uint32_t fFlags;
    uint32_t DstColorKeyLow, DstColorKeyHigh;
    uint32_t SrcColorKeyLow, SrcColorKeyHigh;
    uint32_t fDirtyRegionFlags;
    QuilWddmRect DirtyRect;
};
static_assert(sizeof(QuilWddmOverlayInfoPrivate) == 40);
struct QuilWddmOverlayFlipPrivate
{
    uint32_t fDirtyRegionFlags;
    QuilWddmRect DirtyRect;
};
static_assert(sizeof(QuilWddmOverlayFlipPrivate) == 20);

/** Context-creation data (24 bytes): the runtime interface (the miniport does not read it), the
 *  type, the event the kernel signals and the user value stored with a 3D context. */
inline constexpr uint32_t QUILWDDM_CONTEXT_SYSTEM = 1;
inline constexpr uint32_t QUILWDDM_CONTEXT_3D = 2;      ///< 3D commands, host notifications
inline constexpr uint32_t QUILWDDM_CONTEXT_PLAIN = 3;
struct QUILWDDM_CREATECONTEXT_INFO
{
    uint32_t u32IfVersion;
    uint32_t enmType;
    uint64_t hUmEvent;
    uint64_t u64UmInfo;
};
static_assert(sizeof(QUILWDDM_CREATECONTEXT_INFO) == 24 && offsetof(QUILWDDM_CREATECONTEXT_INFO, hUmEvent) == 8);
