// DirectDraw as a display driver sees it: the driver's information and callback tables, the
// surface records the engine keeps, and the data records each surface callback gets.
#pragma once

#include <dispeng/winddi.h>

#include <cstddef>
#include <cstdint>

using FLATPTR = ULONG_PTR;
using HRESULT = LONG;
using DWORD = ULONG;

inline constexpr HRESULT DD_OK = 0;
// The cast turns the 32-bit code into a negative LONG, so a plain test for a value below zero
// catches every failure code here, while DD_OK is zero.
inline constexpr HRESULT DD_E_FAIL = LONG(0x80004005);
inline constexpr HRESULT DD_E_NOTIMPL = LONG(0x80004001);
inline constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = LONG(0x88760028);
inline constexpr HRESULT DDERR_INVALIDCAPS = LONG(0x88760064);
inline constexpr HRESULT DDERR_INVALIDPIXELFORMAT = LONG(0x88760091);
inline constexpr HRESULT DDERR_WASSTILLDRAWING = LONG(0x8876021C);

// A callback returns one of these and puts its result in ddRVal, which counts only with
// DDHAL_DRIVER_HANDLED. With NOTHANDLED the engine does the work its own way.
inline constexpr DWORD DDHAL_DRIVER_NOTHANDLED = 0, DDHAL_DRIVER_HANDLED = 1;

// dwFlags decides which fields mean something: DDPF_FOURCC selects dwFourCC, DDPF_RGB the bit
// count and masks. A 5:6:5 format has a count of 16 and the masks 0xF800, 0x07E0 and 0x001F.
struct DDPIXELFORMAT
{
    DWORD dwSize, dwFlags, dwFourCC, dwRGBBitCount, dwRBitMask, dwGBitMask, dwBBitMask, dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);
inline constexpr DWORD DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED4 = 0x8, DDPF_PALETTEINDEXED8 = 0x20, DDPF_RGB = 0x40;

struct DDSCAPS
{
    DWORD dwCaps;
};
inline constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40, DDSCAPS_OVERLAY = 0x80, DDSCAPS_PRIMARYSURFACE = 0x200,
                       DDSCAPS_TEXTURE = 0x1000, DDSCAPS_VISIBLE = 0x8000, DDSCAPS_ZBUFFER = 0x20000,
                       DDSCAPS_NONLOCALVIDMEM = 0x20000000;
// This bit belongs to the second caps, ddsCapsEx[0] of DD_SURFACE_MORE. Tested against dwCaps it
// would read an unrelated capability.
inline constexpr DWORD DDSCAPS2_TEXTUREMANAGE = 0x10;

// An inclusive range of pixel values; a key of one colour has both ends equal.
struct DDCOLORKEY
{
    DWORD dwColorSpaceLowValue, dwColorSpaceHighValue;
};

struct VIDEOMEMORYINFO
{
    FLATPTR fpPrimary;
    DWORD dwFlags, dwDisplayWidth, dwDisplayHeight;
    LONG lDisplayPitch;
    DDPIXELFORMAT ddpfDisplay;
    DWORD dwOffscreenAlign, dwOverlayAlign, dwTextureAlign, dwZBufferAlign, dwAlphaAlign;
    PVOID pvPrimary;
};
// The fields up to dwAlphaAlign take 76 bytes, and 4 bytes of padding bring pvPrimary to offset
// 80, so the size holds only with 8-byte pointers.
static_assert(sizeof(VIDEOMEMORYINFO) == 88);

struct DDNTCORECAPS
{
    DWORD dwSize, dwCaps, dwCaps2, dwCKeyCaps, dwFXCaps, dwFXAlphaCaps, dwPalCaps, dwSVCaps;
    DWORD dwAlphaBltConstBitDepths, dwAlphaBltPixelBitDepths, dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths, dwAlphaOverlayPixelBitDepths, dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths, dwVidMemTotal, dwVidMemFree, dwMaxVisibleOverlays, dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes, dwAlignBoundarySrc, dwAlignSizeSrc, dwAlignBoundaryDest, dwAlignSizeDest,
        dwAlignStrideAlign;
    // One bit for each of the 256 ternary raster operations, 32 to an element. Source copy, 0xCC
    // or 204, is bit 12 of dwRops[6], since 204 = 6 * 32 + 12.
    DWORD dwRops[8];
    DDSCAPS ddsCaps;
    DWORD dwMinOverlayStretch, dwMaxOverlayStretch, dwMinLiveVideoStretch, dwMaxLiveVideoStretch,
        dwMinHwCodecStretch, dwMaxHwCodecStretch;
    DWORD dwReserved1, dwReserved2, dwReserved3;
    // The blit capabilities again for system to video memory, then video to system and system to
    // system. The unprefixed fields above cover blits within video memory.
    DWORD dwSVBCaps, dwSVBCKeyCaps, dwSVBFXCaps, dwSVBRops[8];
    DWORD dwVSBCaps, dwVSBCKeyCaps, dwVSBFXCaps, dwVSBRops[8];
    DWORD dwSSBCaps, dwSSBCKeyCaps, dwSSBFXCaps, dwSSBRops[8];
    DWORD dwMaxVideoPorts, dwCurrVideoPorts, dwSVBCaps2;
};
static_assert(sizeof(DDNTCORECAPS) == 316);
static_assert(offsetof(DDNTCORECAPS, dwRops) == 100);

// Declared ahead because DD_HALINFO holds a pointer to a function taking this record, which is
// defined further down.
struct DD_GETDRIVERINFODATA;
using PDD_GETDRIVERINFO = DWORD (*)(DD_GETDRIVERINFODATA *);

struct DD_HALINFO
{
    DWORD dwSize;
    VIDEOMEMORYINFO vmiData;
    DDNTCORECAPS ddCaps;
    PDD_GETDRIVERINFO GetDriverInfo;
    DWORD dwFlags;
    PVOID lpD3DGlobalDriverData;
    PVOID lpD3DHALCallbacks;
    PVOID lpD3DBufCallbacks;
};
static_assert(sizeof(DD_HALINFO) == 456);
// Must be set in DD_HALINFO::dwFlags for the engine to use GetDriverInfo.
inline constexpr DWORD DDHALINFO_GETDRIVERINFOSET = 0x4;

/** One heap of video memory DirectDraw places surfaces in (linear: fpStart to fpEnd). */
struct VIDEOMEMORY
{
    DWORD dwFlags;
    FLATPTR fpStart;
    FLATPTR fpEnd;
    // These caps exclude: they name the surface types that may not be placed in this heap.
    // ddsCapsAlt is the same list for a second attempt, after no heap could satisfy the first.
    DDSCAPS ddsCaps;
    DDSCAPS ddsCapsAlt;
    PVOID lpHeap;
};
static_assert(sizeof(VIDEOMEMORY) == 40);
inline constexpr DWORD VIDMEM_ISLINEAR = 0x1;

struct DD_DIRECTDRAW_GLOBAL
{
    // The driver's own device pointer. The surface callbacks get no device argument and reach
    // their state through lpDD and this field.
    PVOID dhpdev;
    ULONG_PTR dwReserved1, dwReserved2;
    PVOID lpDDVideoPortCaps;
};

struct DD_SURFACE_GLOBAL
{
    DWORD dwBlockSizeY;
    DWORD dwBlockSizeX;
    FLATPTR fpVidMem;   ///< the offset in video memory; 0 and 2 ask the engine to place it
    LONG lPitch;
    LONG yHint, xHint;
    DWORD wHeight, wWidth;
    ULONG_PTR dwReserved1;
    DDPIXELFORMAT ddpfSurface;
    FLATPTR fpHeapOffset;
    HANDLE hCreatorProcess;
};
// Stored in fpVidMem, this asks the engine for a block of dwBlockSizeX by dwBlockSizeY, so both
// must be set first. It is a request, not an offset, until the engine has replaced it.
inline constexpr FLATPTR DDHAL_PLEASEALLOC_BLOCKSIZE = 2;

struct DD_SURFACE_MORE
{
    DWORD dwMipMapCount;
    PVOID lpVideoPort;
    DWORD dwOverlayFlags;
    DWORD ddsCapsEx[3];   ///< second, third and fourth caps
    DWORD dwSurfaceHandle;
};

// One surface is spread over three records: this one, the memory and format behind lpGbl, and the
// extras behind lpSurfMore.
struct DD_SURFACE_LOCAL
{
    DD_SURFACE_GLOBAL *lpGbl;
    DWORD dwFlags;
    DDSCAPS ddsCaps;
    ULONG_PTR dwReserved1;   ///< the driver's
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKDestOverlay;
    DD_SURFACE_MORE *lpSurfMore;
    PVOID lpAttachList, lpAttachListFrom;
    RECTL rcOverlaySrc;
};

// Only fields whose DDSD_ bit is set in dwFlags hold a request. Flags of 0x7 give caps, height and
// width, so the pixel format must not be read from here.
struct DDSURFACEDESC
{
    DWORD dwSize, dwFlags, dwHeight, dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount, dwMipMapCount, dwAlphaBitDepth, dwReserved;
    PVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay, ddckCKDestBlt, ddckCKSrcOverlay, ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};
inline constexpr DWORD DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                       DDSD_BACKBUFFERCOUNT = 0x20, DDSD_PIXELFORMAT = 0x1000, DDSD_CKDESTOVERLAY = 0x2000,
                       DDSD_CKDESTBLT = 0x4000, DDSD_CKSRCOVERLAY = 0x8000, DDSD_CKSRCBLT = 0x10000;

struct DD_CREATESURFACEDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DDSURFACEDESC *lpDDSurfaceDesc;
    // An array of dwSCnt surface pointers, because one request can create several: a front buffer
    // with two back buffers arrives as three entries.
    DD_SURFACE_LOCAL **lplpSList;
    DWORD dwSCnt;
    HRESULT ddRVal;
    PVOID CreateSurface;
};
struct DD_CANCREATESURFACEDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DDSURFACEDESC *lpDDSurfaceDesc;
    // Nonzero when the requested pixel format differs from the primary's.
    DWORD bIsDifferentPixelFormat;
    HRESULT ddRVal;
    PVOID CanCreateSurface;
};
struct DD_DESTROYSURFACEDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    HRESULT ddRVal;
    PVOID DestroySurface;
};
struct DD_MAPMEMORYDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    BOOL bMap;
    HANDLE hProcess;
    // An output when bMap is true, the address of the mapping in hProcess; an input when it is
    // false, naming the mapping to remove.
    FLATPTR fpProcess;
    HRESULT ddRVal;
};
inline constexpr DWORD DDLOCK_DISCARDCONTENTS = 0x2000;
struct DD_LOCKDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    // When zero, rArea holds nothing useful and the lock covers the whole surface.
    DWORD bHasRect;
    RECTL rArea;
    PVOID lpSurfData;
    HRESULT ddRVal;
    PVOID Lock;
    DWORD dwFlags;
    // The base of the caller's mapping of video memory. For a surface at offset 0x100000 with
    // pitch 1280 and 2 bytes per pixel, a lock at left 10, top 2 starts 0x100A14 bytes past it.
    FLATPTR fpProcess;
};
struct DD_UNLOCKDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    HRESULT ddRVal;
    PVOID Unlock;
};
/** The effect fields a blit may carry. */
struct DDBLTFX
{
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    // A raw pixel value in the destination's format, not an RGB triple: white on a 5:6:5 surface
    // is 0xFFFF.
    DWORD dwFillColor;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
struct DD_BLTDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDDestSurface;
    RECTL rDest;
    DD_SURFACE_LOCAL *lpDDSrcSurface;
    // Right and bottom are exclusive, as in rDest. Sizes that differ ask for a stretch.
    RECTL rSrc;
    DWORD dwFlags;
    DWORD dwROPFlags;
    DDBLTFX bltFX;
    HRESULT ddRVal;
    PVOID Blt;
};
struct DD_FLIPDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpSurfCurr;
    DD_SURFACE_LOCAL *lpSurfTarg;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID Flip;
};
// CANBLT asks whether another blit can be accepted now, ISBLTDONE whether those on the surface
// have finished. A negative answer is DDERR_WASSTILLDRAWING; the flip flags below reuse the same
// values.
inline constexpr DWORD DDGBS_CANBLT = 0x1, DDGBS_ISBLTDONE = 0x2;
inline constexpr DWORD DDGFS_CANFLIP = 0x1, DDGFS_ISFLIPDONE = 0x2;
struct DD_GETBLTSTATUSDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID GetBltStatus;
};
struct DD_GETFLIPSTATUSDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID GetFlipStatus;
};
struct DD_SETCOLORKEYDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDSurface;
    DWORD dwFlags;
    DDCOLORKEY ckNew;
    HRESULT ddRVal;
    PVOID SetColorKey;
};
inline constexpr DWORD DDOVER_HIDE = 0x200, DDOVER_SHOW = 0x4000;
struct DDOVERLAYFX
{
    DWORD dwSize;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
};
struct DD_UPDATEOVERLAYDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    DD_SURFACE_LOCAL *lpDDDestSurface;
    RECTL rDest;
    DD_SURFACE_LOCAL *lpDDSrcSurface;
    RECTL rSrc;
    DWORD dwFlags;
    DDOVERLAYFX overlayFX;
    HRESULT ddRVal;
    PVOID UpdateOverlay;
};
struct DD_SETOVERLAYPOSITIONDATA
{
    DD_DIRECTDRAW_GLOBAL *lpDD;
    // Source comes before destination here, the reverse of DD_UPDATEOVERLAYDATA.
    DD_SURFACE_LOCAL *lpDDSrcSurface;
    DD_SURFACE_LOCAL *lpDDDestSurface;
    LONG lXPos, lYPos;
    HRESULT ddRVal;
    PVOID SetOverlayPosition;
};
struct DDGUID
{
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};
/** Asks for the driver's private capabilities. */
inline constexpr DDGUID GUID_NTPrivateDriverCaps = {0xfad16a23, 0x7b66, 0x11d2, {0x83, 0xd7, 0x0, 0xc0, 0x4f, 0x7c, 0xe5, 0x8c}};
struct DD_GETDRIVERINFODATA
{
    PVOID dhpdev;
    DWORD dwSize;
    DWORD dwFlags;
    DDGUID guidInfo;
    // The room at lpvData in bytes, which bounds what the driver may write; it reports its full
    // size in dwActualSize.
    DWORD dwExpectedSize;
    PVOID lpvData;
    DWORD dwActualSize;
    HRESULT ddRVal;
};

using PDD_CREATESURFACE = DWORD (*)(DD_CREATESURFACEDATA *);
using PDD_CANCREATESURFACE = DWORD (*)(DD_CANCREATESURFACEDATA *);
using PDD_MAPMEMORY = DWORD (*)(DD_MAPMEMORYDATA *);
struct DD_CALLBACKS
{
    DWORD dwSize, dwFlags;
    PVOID DestroyDriver;
    PDD_CREATESURFACE CreateSurface;
    PVOID SetColorKey, SetMode, WaitForVerticalBlank;
    PDD_CANCREATESURFACE CanCreateSurface;
    PVOID CreatePalette, GetScanLine;
    PDD_MAPMEMORY MapMemory;
};
// Each bit in dwFlags declares a table entry valid. The low bits follow the entries' order, but
// MapMemory, the ninth, uses the top bit and not 0x100.
inline constexpr DWORD DDHAL_CB32_CREATESURFACE = 0x2, DDHAL_CB32_CANCREATESURFACE = 0x20,
                       DDHAL_CB32_MAPMEMORY = 0x80000000;

struct DD_SURFACECALLBACKS
{
    DWORD dwSize, dwFlags;
    DWORD (*DestroySurface)(DD_DESTROYSURFACEDATA *);
    DWORD (*Flip)(DD_FLIPDATA *);
    PVOID SetClipList;
    DWORD (*Lock)(DD_LOCKDATA *);
    DWORD (*Unlock)(DD_UNLOCKDATA *);
    DWORD (*Blt)(DD_BLTDATA *);
    DWORD (*SetColorKey)(DD_SETCOLORKEYDATA *);
    PVOID AddAttachedSurface;
    DWORD (*GetBltStatus)(DD_GETBLTSTATUSDATA *);
    DWORD (*GetFlipStatus)(DD_GETFLIPSTATUSDATA *);
    DWORD (*UpdateOverlay)(DD_UPDATEOVERLAYDATA *);
    DWORD (*SetOverlayPosition)(DD_SETOVERLAYPOSITIONDATA *);
    PVOID Reserved4, SetPalette;
};
// Bits follow the entries' order from DestroySurface, counting untyped ones too: SetClipList takes
// up 0x4, so Lock, the fourth, is 0x8. Moving an entry would break this match.
inline constexpr DWORD DDHAL_SURFCB32_DESTROYSURFACE = 0x1, DDHAL_SURFCB32_FLIP = 0x2, DDHAL_SURFCB32_LOCK = 0x8,
                       DDHAL_SURFCB32_UNLOCK = 0x10, DDHAL_SURFCB32_BLT = 0x20, DDHAL_SURFCB32_SETCOLORKEY = 0x40,
                       DDHAL_SURFCB32_GETBLTSTATUS = 0x100, DDHAL_SURFCB32_GETFLIPSTATUS = 0x200,
                       DDHAL_SURFCB32_UPDATEOVERLAY = 0x400, DDHAL_SURFCB32_SETOVERLAYPOSITION = 0x800;

struct DD_PALETTECALLBACKS
{
    DWORD dwSize, dwFlags;
    PVOID DestroyPalette, SetEntries;
};
static_assert(sizeof(DD_PALETTECALLBACKS) == 24);
