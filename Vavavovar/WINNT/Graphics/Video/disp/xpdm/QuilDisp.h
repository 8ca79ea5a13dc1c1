// The older-model display driver inside: the per-device record, requests to the miniport, and
// the entry points of the enable and drawing halves.
#pragma once

#include <quilxpdm/QuilVideoIoctl.h>

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilQLVA.h>

#include <dispeng/ddraw.h>
#include <dispeng/winddi.h>
#include <videoport/video.h>

/** The runtime's status for a request the miniport failed or answered with another size. */
inline constexpr int QUIL_DISP_ERR_REQUEST = -250;

struct DispSavedBits
{
    uint8_t *pb;
    RECTL rc;   ///< the area saved, cut to the screen
};

/** A mode the driver draws in: one plane, graphics, not banked, 8, 16, 24 or 32 bits. */
inline bool quilDispModeUsable(const VIDEO_MODE_INFORMATION &m) noexcept
{
    return m.NumberOfPlanes == 1 && (m.AttributeFlags & 0x2) && !(m.AttributeFlags & 0x80)
        && (m.BitsPerPlane == 8 || m.BitsPerPlane == 16 || m.BitsPerPlane == 24 || m.BitsPerPlane == 32);
}

/** The display's video memory: frame buffer, heap, ring, channel area (byte offsets). */
struct DispLayout
{
    ULONG cbVRAM;
    ULONG offFramebuffer;
    ULONG cbFramebuffer;
    ULONG offDDrawHeap;
    ULONG cbDDrawHeap;
    ULONG offQLVABuffer;
    ULONG cbQLVABuffer;
    ULONG offDisplayInfo;
    ULONG cbDisplayInfo;
};

/**
 * Lays out cbVRAM bytes behind a frame buffer of cbFrameBuffer bytes: with host reporting the
 * channel area (cbArea) at the end, the ring (the frame buffer's size, halved while it is at
 * least cbMinRing and does not fit) before it, the heap between; false when that does not fit,
 * and then the whole rest is heap.
 */
inline bool quilDispLayout(bool fReporting, ULONG cbVRAM, ULONG cbFrameBuffer, ULONG cbArea, ULONG cbMinRing,
                           DispLayout *p) noexcept
{
    ULONG const cbFB = (cbFrameBuffer + 0xFFF) & ~0xFFFu;
    ULONG cbFree = cbVRAM > cbFB ? cbVRAM - cbFB : 0;
    *p = DispLayout{cbVRAM, 0, cbFB, 0, 0, 0, 0, 0, 0};
    if (fReporting && cbFree > cbArea)
    {
        cbFree -= cbArea;
        ULONG cbRing = cbFB;
        while (cbRing >= cbMinRing && cbRing >= cbFree)
            cbRing /= 2;
        if (cbRing < cbFree)
        {
            *p = DispLayout{cbVRAM, 0, cbFB, cbFB, cbFree - cbRing, cbFB + cbFree - cbRing, cbRing, cbVRAM - cbArea,
                            cbArea};
            return true;
        }
    }
    *p = DispLayout{cbVRAM, 0, cbFB, cbFB, cbVRAM > cbFB ? cbVRAM - cbFB : 0, cbVRAM, 0, cbVRAM, 0};
    return false;
}

/** One entry of the bitmap cache shared with the host: its links, in-use flag and key. */
struct DispCacheEntry
{
    uint16_t iPrev, iNext;
    bool fInUse;
    uint8_t abKey[16];
};

inline constexpr unsigned QUIL_DISP_CACHE_ENTRIES = 256;
inline constexpr uint16_t QUIL_DISP_CACHE_NIL = 0xFFFF;

/** The cache's entries from the most recent to the least recent; empty until the first reset. */
struct DispBitmapCache
{
    bool fReady;
    uint16_t iMostRecent, iLeastRecent;
    DispCacheEntry a[QUIL_DISP_CACHE_ENTRIES];
};

enum class DispCacheResult
{
    NotCacheable,
    Hit,
    New,
};

/** All entries free, linked in order: entry 0 the most recent, 255 the least. */
void quilDispCacheReset(DispBitmapCache *pCache) noexcept;
/** The bitmap's 16-byte key (16, 24 and 32 bits per pixel only); a hit moves its entry to the
 *  most-recent end, anything else takes the least recent entry, whose key *pfDropped and
 *  abDropped report when it was in use. */
DispCacheResult quilDispCacheLookup(DispBitmapCache *pCache, const SURFOBJ *pso, uint8_t (&abKey)[16],
                                    bool *pfDropped, uint8_t (&abDropped)[16]) noexcept;

struct DispPdev
{
    HANDLE hDriver;
    HDEV hDevEng;

    ULONG ulMode;
    ULONG cxScreen, cyScreen;
    ULONG ulBitCount;
    LONG lDeltaScreen;
    ULONG flRed, flGreen, flBlue;
    ULONG ulPaletteShift;

    ULONG iDevice;
    LONG xOrigin, yOrigin;
    LONG xOffset, yOffset;

    VIDEO_POINTER_CAPABILITIES PointerCaps;
    VIDEO_POINTER_ATTRIBUTES *pPointerAttrs;
    ULONG cbPointerAttrs;
    LONG xHot, yHot;

    HPALETTE hDefaultPalette;
    uint8_t *pPal;   ///< 256 entries of red, green, blue, flags at 8 bits per pixel

    HSURF hsurfScreenBitmap;
    SURFOBJ *psoScreenBitmap;
    HSURF hsurfScreen;
    ULONG ulBitmapType;
    FLONG flHooks;

    VIDEO_MEMORY_INFORMATION memInfo;

    DispLayout layout;

    ULONG bHGSMISupported;   ///< host reporting
    QUILVIDEO_HGSMI_CALLBACKS callbacks;
    HGSMIGuestContext guestCtx;
    QUILVIDEOPORTPROCS vpAPI;

    QLVABufferContext qlvaCtx;

    ULONG cSavedBits;
    DispSavedBits aSavedBits[4];

    uint64_t offVRAMHost;   ///< this display's video memory offset as the host sees it

    DispBitmapCache cache;

    // DirectDraw and host video acceleration.
    void *pvPrimaryExt;          ///< the miniport's extension the port's event services take
    uint32_t aVhwaInfo[6];       ///< capabilities, second caps, colour-key, effect, surface caps, overlays
    uint32_t cVhwaFourCC;
    uint8_t fVhwaAvailable;
    uint8_t fPrimaryLockPending;
    RECTL rcPrimaryLock;
    struct DispVhwaCmd *pVhwaPending;   ///< commands the host has not completed yet
};

/** An engine colour of the screen's format as 0x00RRGGBB (0 at 8 bits per pixel). */
inline uint32_t quilDispColourToRgb(const DispPdev *pDev, ULONG c) noexcept
{
    if (pDev->ulBitCount == 16)
        return ((c >> 11) << 19) | (((c >> 5) & 0x3F) << 10) | ((c & 0x1F) << 3);
    return pDev->ulBitCount == 8 ? 0 : c & 0xFFFFFF;
}

/** Writes an update record for a rectangle of the screen as the drawing hooks do (the host's
 *  cache reset handled, the changed pixels appended when it wants orders); false when the record
 *  could not be begun. */
bool quilDispReportChanged(DispPdev *pDev, const RECTL &rc) noexcept;

/** Host video acceleration on or off (host reporting only); the outcome does not matter. */
void quilDispVhwaEnable(DispPdev *pDev) noexcept;
void quilDispVhwaDisable(DispPdev *pDev) noexcept;

/** One request to the miniport: fails (-250) when the engine reports a failure or the byte count
 *  differs from cbExpected. */
int quilDispIoctl(DispPdev *pDev, ULONG uCode, void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                  ULONG cbExpected) noexcept;

/** The screen test: the device surface or the frame buffer's bits. */
DispPdev *quilDispScreenDev(SURFOBJ *pso) noexcept;
/** Writes the changed rectangle (ordered, cut to the screen, moved by the origin) as an 8-byte
 *  record. */
void quilDispReportRect(DispPdev *pDev, const RECTL *prc) noexcept;

// Entry points of the drawing half.
extern "C" {
BOOL DrvLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL *prclBounds,
               MIX mix) noexcept;
BOOL DrvStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, void *pxo, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                   LINEATTRS *plineattrs, MIX mix) noexcept;
BOOL DrvFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix,
                 FLONG flOptions) noexcept;
BOOL DrvPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix) noexcept;
BOOL DrvTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra, RECTL *prclOpaque,
                BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg, MIX mix) noexcept;
BOOL DrvBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg,
               POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) noexcept;
BOOL DrvStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, void *pca,
                   POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode) noexcept;
BOOL DrvCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                 POINTL *pptlSrc) noexcept;
ULONG_PTR DrvSaveScreenBits(SURFOBJ *pso, ULONG iMode, ULONG_PTR ident, RECTL *prcl) noexcept;
BOOL DrvRealizeBrush(BRUSHOBJ *pbo, SURFOBJ *psoTarget, SURFOBJ *psoPattern, SURFOBJ *psoMask, XLATEOBJ *pxlo,
                     ULONG iHatch) noexcept;
ULONG DrvSetPointerShape(SURFOBJ *pso, SURFOBJ *psoMask, SURFOBJ *psoColor, XLATEOBJ *pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL *prcl, FLONG fl) noexcept;
void DrvMovePointer(SURFOBJ *pso, LONG x, LONG y, RECTL *prcl) noexcept;
BOOL DrvSetPalette(DHPDEV dhpdev, PALOBJ *ppalo, FLONG fl, ULONG iStart, ULONG cColors) noexcept;

// DirectDraw.
BOOL DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO *pHalInfo, ULONG *pdwNumHeaps,
                          VIDEOMEMORY *pvmList, ULONG *pdwNumFourCCCodes, ULONG *pdwFourCC) noexcept;
BOOL DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS *pCallBacks, DD_SURFACECALLBACKS *pSurfaceCallBacks,
                         DD_PALETTECALLBACKS *pPaletteCallBacks) noexcept;
void DrvDisableDirectDraw(DHPDEV dhpdev) noexcept;
HBITMAP DrvDeriveSurface(DD_DIRECTDRAW_GLOBAL *pDirectDraw, DD_SURFACE_LOCAL *pSurface) noexcept;
}
