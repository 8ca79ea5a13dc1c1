// The header of a video hardware acceleration command (channel info QLVA_CMD_VHWA), the part the
// device reads: code, result, display and the completion flags. The guest-private fields keep
// 8 bytes each in both word sizes.
#pragma once

#include <cstddef>
#include <cstdint>

/** Flags: set by the guest. */
inline constexpr uint32_t QUILVHWACMD_FLAG_GH_ASYNCH_EVENT = 0x00000002;
inline constexpr uint32_t QUILVHWACMD_FLAG_GH_ASYNCH_NOCOMPLETION = 0x00000004;
/** Flags: set by the host. */
inline constexpr uint32_t QUILVHWACMD_FLAG_HG_ASYNCH = 0x00010000;
inline constexpr uint32_t QUILVHWACMD_FLAG_HG_ASYNCH_RETURNED = 0x00020000;

struct QuilVhwaCommand
{
    uint32_t enmCmd;
    int32_t rc;                 ///< -1 at creation, the host's status on completion
    uint32_t iDisplay;
    uint32_t Flags;
    uint64_t u64Completion;        ///< guest's: completion routine
    uint64_t u64CompletionContext; ///< guest's: completion context
    uint32_t cRefs;                ///< guest's
    uint32_t Reserved;
    uint64_t u64CompletionLink;    ///< guest's
    // the body follows
};
static_assert(sizeof(QuilVhwaCommand) == 48);
static_assert(offsetof(QuilVhwaCommand, Flags) == 12);

/** Command codes the display-driver-model miniport sends. */
inline constexpr uint32_t QUIL_VHWA_SURFACE_CREATE = 2;
inline constexpr uint32_t QUIL_VHWA_SURFACE_DESTROY = 3;
inline constexpr uint32_t QUIL_VHWA_SURFACE_FLIP = 7;
inline constexpr uint32_t QUIL_VHWA_OVERLAY_UPDATE = 8;
inline constexpr uint32_t QUIL_VHWA_QUERY_INFO1 = 11;
inline constexpr uint32_t QUIL_VHWA_QUERY_INFO2 = 12;
inline constexpr uint32_t QUIL_VHWA_ENABLE = 13;
inline constexpr uint32_t QUIL_VHWA_DISABLE = 14;
inline constexpr uint32_t QUIL_VHWA_SURFACE_GETINFO = 17;

/** A rectangle: left, top, right, bottom. */
struct QuilVhwaRect
{
    int32_t left, top, right, bottom;
};
static_assert(sizeof(QuilVhwaRect) == 16);

/** QUIL_VHWA_QUERY_INFO1: the guest's version in, the host's capabilities out. */
struct QuilVhwaQueryInfo1
{
    union
    {
        struct
        {
            uint32_t u32GuestVersionMaj;
            uint32_t u32GuestVersionMin;
            uint32_t u32GuestVersionBld;
            uint32_t u32Reserved;
        } in;
        struct
        {
            uint32_t cfgFlags;        ///< bit 0: acceleration enabled
            uint32_t caps;
            uint32_t caps2;
            uint32_t colorKeyCaps;
            uint32_t stretchCaps;
            uint32_t surfaceCaps;
            uint32_t numOverlays;
            uint32_t curOverlays;
            uint32_t numFourCC;
            uint32_t reserved;
        } out;
    } u;
};
static_assert(sizeof(QuilVhwaQueryInfo1) == 40);
static_assert(offsetof(QuilVhwaQueryInfo1, u.out.surfaceCaps) == 20);
static_assert(offsetof(QuilVhwaQueryInfo1, u.out.numFourCC) == 32);

/** QUIL_VHWA_QUERY_INFO2: the count (kept by the host), then the FourCC codes. */
struct QuilVhwaQueryInfo2
{
    uint32_t numFourCC;
    uint32_t FourCC[1];
};

/** A surface descriptor (QUIL_VHWA_SURFACE_CREATE and _GETINFO). */
struct QuilVhwaSurfaceDesc
{
    uint32_t flags;
    uint32_t height;
    uint32_t width;
    uint32_t pitch;
    uint32_t sizeX;          ///< bytes per surface when the pitch is given
    uint32_t sizeY;          ///< unit count, 1
    uint32_t cBackBuffers;
    uint32_t Reserved;
    uint32_t aColorKeys[8];  ///< destination overlay, destination blit, source overlay, source blit
    uint32_t pfFlags;        ///< pixel format: 0x40 RGB, 0x4 FourCC
    uint32_t fourCC;
    uint32_t bitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    uint32_t Reserved2;
    uint32_t surfCaps;
    uint32_t Reserved3;
    uint64_t hHostHandle;
    uint64_t offSurface;
};
static_assert(sizeof(QuilVhwaSurfaceDesc) == 120);
static_assert(offsetof(QuilVhwaSurfaceDesc, pfFlags) == 64);
static_assert(offsetof(QuilVhwaSurfaceDesc, surfCaps) == 96);
static_assert(offsetof(QuilVhwaSurfaceDesc, hHostHandle) == 104);

inline constexpr uint32_t QUILVHWA_SD_PIXELFORMAT = 0x1;
inline constexpr uint32_t QUILVHWA_SD_HEIGHT = 0x2;
inline constexpr uint32_t QUILVHWA_SD_WIDTH = 0x4;
inline constexpr uint32_t QUILVHWA_SD_PITCH = 0x8;
inline constexpr uint32_t QUILVHWA_SD_BACKBUFFERCOUNT = 0x20;
inline constexpr uint32_t QUILVHWA_SD_CAPS = 0x1000;
inline constexpr uint32_t QUILVHWA_PF_FOURCC = 0x4;
inline constexpr uint32_t QUILVHWA_PF_RGB = 0x40;

/** QUIL_VHWA_SURFACE_FLIP. */
struct QuilVhwaSurfaceFlip
{
    uint64_t Reserved0[2];
    uint64_t hTargSurf;
    uint64_t offTargSurface;
    uint64_t hCurrSurf;
    uint64_t offCurrSurface;
    uint32_t Reserved1;
    uint32_t xUpdatedTargMemValid;
    QuilVhwaRect xUpdatedTargMemRect;
};
static_assert(sizeof(QuilVhwaSurfaceFlip) == 72);
static_assert(offsetof(QuilVhwaSurfaceFlip, xUpdatedTargMemRect) == 56);

/** QUIL_VHWA_OVERLAY_UPDATE. */
struct QuilVhwaOverlayUpdate
{
    uint64_t hDstSurf;
    uint64_t offDstSurface;
    QuilVhwaRect dstRect;
    uint64_t hSrcSurf;
    uint64_t offSrcSurface;
    QuilVhwaRect srcRect;
    uint32_t flags;          ///< 0x4000 always; 0x800 destination key; 0x2000 source key
    uint32_t xFlags;         ///< bit 0 dirty region at xUpdatedSrcMemRect; bit 1 visible area
    uint32_t Reserved[4];
    uint32_t DstCK[2];
    uint32_t SrcCK[2];
    QuilVhwaRect xUpdatedSrcMemRect;
    QuilVhwaRect xVisibleRect;
};
static_assert(sizeof(QuilVhwaOverlayUpdate) == 136);
static_assert(offsetof(QuilVhwaOverlayUpdate, flags) == 64);
static_assert(offsetof(QuilVhwaOverlayUpdate, DstCK) == 88);
static_assert(offsetof(QuilVhwaOverlayUpdate, xUpdatedSrcMemRect) == 104);

inline constexpr uint32_t QUILVHWA_OVER_SHOW = 0x4000;
inline constexpr uint32_t QUILVHWA_OVER_KEYDESTOVERRIDE = 0x800;
inline constexpr uint32_t QUILVHWA_OVER_KEYSRCOVERRIDE = 0x2000;
