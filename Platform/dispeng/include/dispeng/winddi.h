// The display engine as a display driver sees it: the driver's entry table, the device mode,
// device and capability records, surface, clip, brush, translation and palette objects with the
// fields drivers read, and the engine's services (memory, surfaces, palettes, requests to the
// miniport, and its software drawing).
#pragma once

#include <nt/types.h>

#include <cstdint>

using HDEV = struct HDEV__ *;
using HSURF = struct HSURF__ *;
using HBITMAP = HSURF;
using HPALETTE = struct HPALETTE__ *;
using DHPDEV = void *;
using DHSURF = void *;
using FLONG = ULONG;
using MIX = ULONG;
using ROP4 = ULONG;
using BOOL = int;
using PFN = void *;

struct POINTL
{
    LONG x, y;
};
struct RECTL
{
    LONG left, top, right, bottom;
};
struct SIZEL
{
    LONG cx, cy;
};

struct DRVFN
{
    ULONG iFunc;
    PFN pfn;
};
struct DRVENABLEDATA
{
    ULONG iDriverVersion;
    ULONG c;
    DRVFN *pdrvfn;
};
static_assert(sizeof(DRVENABLEDATA) == 16);

// Engine function indices.
inline constexpr ULONG INDEX_DrvEnablePDEV = 0, INDEX_DrvCompletePDEV = 1, INDEX_DrvDisablePDEV = 2,
                       INDEX_DrvEnableSurface = 3, INDEX_DrvDisableSurface = 4, INDEX_DrvAssertMode = 5,
                       INDEX_DrvOffset = 6, INDEX_DrvDisableDriver = 8, INDEX_DrvRealizeBrush = 12,
                       INDEX_DrvDitherColor = 13, INDEX_DrvStrokePath = 14, INDEX_DrvFillPath = 15,
                       INDEX_DrvPaint = 17, INDEX_DrvBitBlt = 18, INDEX_DrvCopyBits = 19, INDEX_DrvStretchBlt = 20,
                       INDEX_DrvSetPalette = 22, INDEX_DrvTextOut = 23, INDEX_DrvEscape = 24,
                       INDEX_DrvSetPointerShape = 29, INDEX_DrvMovePointer = 30, INDEX_DrvLineTo = 31,
                       INDEX_DrvSaveScreenBits = 40, INDEX_DrvGetModes = 41, INDEX_DrvGetDirectDrawInfo = 59,
                       INDEX_DrvEnableDirectDraw = 60, INDEX_DrvDisableDirectDraw = 61, INDEX_DrvDeriveSurface = 85,
                       INDEX_DrvNotify = 87;

struct LOGFONTW
{
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    char16_t lfFaceName[32];
};
static_assert(sizeof(LOGFONTW) == 92);

struct DEVMODEW
{
    char16_t dmDeviceName[32];
    USHORT dmSpecVersion, dmDriverVersion, dmSize, dmDriverExtra;
    ULONG dmFields;
    uint8_t abUnion[16];
    SHORT dmColor, dmDuplex, dmYResolution, dmTTOption, dmCollate;
    char16_t dmFormName[32];
    USHORT dmLogPixels;
    ULONG dmBitsPerPel, dmPelsWidth, dmPelsHeight, dmDisplayFlags, dmDisplayFrequency;
    ULONG dmICMMethod, dmICMIntent, dmMediaType, dmDitherType, dmReserved1, dmReserved2, dmPanningWidth,
        dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220);

struct CIECHROMA
{
    LONG x, y, Y;
};
struct COLORINFO
{
    CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
    LONG RedGamma, GreenGamma, BlueGamma, MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye, YellowInMagentaDye,
        CyanInYellowDye, MagentaInYellowDye;
};
static_assert(sizeof(COLORINFO) == 120);

struct GDIINFO
{
    ULONG ulVersion, ulTechnology, ulHorzSize, ulVertSize, ulHorzRes, ulVertRes, cBitsPixel, cPlanes, ulNumColors,
        flRaster, ulLogPixelsX, ulLogPixelsY, flTextCaps, ulDACRed, ulDACGreen, ulDACBlue, ulAspectX, ulAspectY,
        ulAspectXY;
    LONG xStyleStep, yStyleStep, denStyleStep;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
    ULONG ulNumPalReg;
    COLORINFO ciDevice;
    ULONG ulDevicePelsDPI, ulPrimaryOrder, ulHTPatternSize, ulHTOutputFormat, flHTFlags, ulVRefresh, ulBltAlignment,
        ulPanningHorzRes, ulPanningVertRes, xPanningAlignment, yPanningAlignment, cxHTPat, cyHTPat;
    uint8_t *pHTPatA, *pHTPatB, *pHTPatC;
    ULONG flShadeBlend, ulPhysicalPixelCharacteristics, ulPhysicalPixelGamma;
};
static_assert(sizeof(GDIINFO) == 320);

struct DEVINFO
{
    FLONG flGraphicsCaps;
    LOGFONTW lfDefaultFont, lfAnsiVarFont, lfAnsiFixFont;
    ULONG cFonts, iDitherFormat;
    USHORT cxDither, cyDither;
    HPALETTE hpalDefault;
    FLONG flGraphicsCaps2;
};
static_assert(sizeof(DEVINFO) == 312);

// Bitmap formats.
inline constexpr ULONG BMF_1BPP = 1, BMF_8BPP = 3, BMF_16BPP = 4, BMF_24BPP = 5, BMF_32BPP = 6;
inline constexpr FLONG BMF_TOPDOWN = 0x1;
inline constexpr USHORT STYPE_BITMAP = 0, STYPE_DEVICE = 1;

struct SURFOBJ
{
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    PVOID pvScan0;
    LONG lDelta;
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
};

inline constexpr uint8_t DC_TRIVIAL = 0, DC_RECT = 1, DC_COMPLEX = 3;
struct CLIPOBJ
{
    ULONG iUniq;
    RECTL rclBounds;
    uint8_t iDComplexity, iFComplexity, iMode, fjOptions;
};

// Clip enumeration: rectangles only, in one of four directions or any.
inline constexpr ULONG CT_RECTANGLES = 0;
inline constexpr ULONG CD_RIGHTDOWN = 0, CD_LEFTDOWN = 1, CD_RIGHTUP = 2, CD_LEFTUP = 3, CD_ANY = 4;
struct ENUMRECTS
{
    ULONG c;
    RECTL arcl[1];
};

struct BRUSHOBJ
{
    ULONG iSolidColor;   ///< 0xFFFFFFFF: a pattern brush
    PVOID pvRbrush;
    FLONG flColorType;
};

// Bitmap flags a driver reads.
inline constexpr USHORT BMF_DONTCACHE = 0x4;

inline constexpr FLONG XO_TRIVIAL = 0x1;
struct XLATEOBJ
{
    ULONG iUniq;
    FLONG flXlate;
    USHORT iSrcType, iDstType;
    ULONG cEntries;
    ULONG *pulXlate;
};

/** An engine palette as its object. */
struct PALOBJ
{
    ULONG ulReserved;
};

/** 28.4 fixed point. */
using FIX = LONG;
struct POINTFIX
{
    FIX x, y;
};

inline constexpr FLONG PO_BEZIERS = 0x1, PO_ELLIPSE = 0x2;
struct PATHOBJ
{
    FLONG fl;
    ULONG cCurves;
};
struct RECTFX
{
    LONG xLeft, yTop, xRight, yBottom;
};

// Path records as PATHOBJ_bEnum hands them out.
inline constexpr FLONG PD_BEGINSUBPATH = 0x1, PD_ENDSUBPATH = 0x2, PD_RESETSTYLE = 0x4, PD_CLOSEFIGURE = 0x8,
                       PD_BEZIERS = 0x10;
struct PATHDATA
{
    FLONG flags;
    ULONG count;
    POINTFIX *pptfx;
};

// Line attributes: cosmetic lines are neither geometric nor styled.
inline constexpr FLONG LA_GEOMETRIC = 0x1, LA_ALTERNATE = 0x2, LA_STARTGAP = 0x4, LA_STYLED = 0x8;
struct LINEATTRS
{
    FLONG fl;
    ULONG iJoin, iEndCap;
    LONG elWidth;
    LONG eMiterLimit;
    ULONG cstyle;
    LONG *pstyle;
    LONG elStyleState;
};

// Glyphs: 1-bit images, rows of (width + 7) / 8 bytes, the leftmost pixel in the top bit.
using HGLYPH = ULONG;
struct GLYPHBITS
{
    POINTL ptlOrigin;   ///< from the character position to the image's top left
    SIZEL sizlBitmap;
    uint8_t aj[4];
};
union GLYPHDEF
{
    GLYPHBITS *pgb;
    PATHOBJ *ppo;
};
struct GLYPHPOS
{
    HGLYPH hg;
    GLYPHDEF *pgdf;
    POINTL ptl;   ///< the character position
};

// String acceleration flags.
inline constexpr FLONG SO_FLAG_DEFAULT_PLACEMENT = 0x1, SO_HORIZONTAL = 0x2, SO_VERTICAL = 0x4, SO_REVERSED = 0x8;
struct STROBJ
{
    ULONG cGlyphs;
    FLONG flAccel;
    ULONG ulCharInc;
    RECTL rclBkGround;
    GLYPHPOS *pgp;        ///< null: the glyphs come through STROBJ_bEnum
    char16_t *pwszOrg;    ///< the character codes, when the engine has them
};

inline constexpr FLONG FO_TYPE_RASTER = 0x1, FO_TYPE_DEVICE = 0x2, FO_TYPE_TRUETYPE = 0x4;
struct FONTOBJ
{
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZEL sizLogResPpi;
    ULONG ulStyleSize;
    PVOID pvConsumer;
    PVOID pvProducer;
};
struct FONTINFO
{
    ULONG cjThis;
    FLONG flCaps;
    ULONG cGlyphsSupported;
    ULONG cjMaxGlyph1;   ///< the largest 1-bit glyph image in bytes
    ULONG cjMaxGlyph4;
    ULONG cjMaxGlyph8;
    ULONG cjMaxGlyph32;
};

// Palette modes.
inline constexpr ULONG PAL_INDEXED = 0x1, PAL_BITFIELDS = 0x2;

// Hooks.
inline constexpr FLONG HOOK_BITBLT = 0x1, HOOK_STRETCHBLT = 0x2, HOOK_TEXTOUT = 0x8, HOOK_PAINT = 0x10,
                       HOOK_STROKEPATH = 0x20, HOOK_FILLPATH = 0x40, HOOK_COPYBITS = 0x400, HOOK_LINETO = 0x100;

// Pointer flags.
inline constexpr FLONG SPS_CHANGE = 0x1, SPS_ASYNCCHANGE = 0x2, SPS_ANIMATESTART = 0x4, SPS_ANIMATEUPDATE = 0x8,
                       SPS_ALPHA = 0x10;
inline constexpr ULONG SPS_ERROR = 0, SPS_DECLINE = 1, SPS_ACCEPT_NOEXCLUDE = 2;

// Save screen bits.
inline constexpr ULONG SS_SAVE = 0, SS_RESTORE = 1, SS_FREE = 2;

extern "C" {
PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag) noexcept;
void EngFreeMem(PVOID pv) noexcept;
inline constexpr ULONG FL_ZERO_MEMORY = 0x1;

/** 0 on success, else the miniport's status; *pcbReturned its byte count. */
ULONG EngDeviceIoControl(HANDLE hDevice, ULONG dwIoControlCode, PVOID lpInBuffer, ULONG nInBufferSize,
                         PVOID lpOutBuffer, ULONG nOutBufferSize, ULONG *lpBytesReturned) noexcept;

HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) noexcept;
HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept;
BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) noexcept;
SURFOBJ *EngLockSurface(HSURF hsurf) noexcept;
void EngUnlockSurface(SURFOBJ *pso) noexcept;
BOOL EngDeleteSurface(HSURF hsurf) noexcept;

HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed, FLONG flGreen,
                          FLONG flBlue) noexcept;
BOOL EngDeletePalette(HPALETTE hpal) noexcept;
ULONG PALOBJ_cGetColors(PALOBJ *ppalo, ULONG iStart, ULONG cColors, ULONG *pulColors) noexcept;
PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj) noexcept;
void PATHOBJ_vGetBounds(PATHOBJ *ppo, RECTFX *prectfx) noexcept;
void PATHOBJ_vEnumStart(PATHOBJ *ppo) noexcept;
/** The next record; TRUE while more follow. */
BOOL PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd) noexcept;
/** The rectangle count when known, else 0xFFFFFFFF. */
ULONG CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) noexcept;
/** Fills an ENUMRECTS of cj bytes; TRUE while more follow. */
BOOL CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul) noexcept;
void STROBJ_vEnumStart(STROBJ *pstro) noexcept;
/** The next batch of glyphs; TRUE while more follow. */
BOOL STROBJ_bEnum(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos) noexcept;
void FONTOBJ_vGetInfo(FONTOBJ *pfo, ULONG cjSize, FONTINFO *pfi) noexcept;
/** The driver's realisation, asking the driver for one when there is none yet. */
PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo) noexcept;

// Software drawing: copies and solid fills; anything else is recorded and not drawn.
BOOL EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                 POINTL *pptlSrc) noexcept;
BOOL EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg,
               POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) noexcept;
BOOL EngLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL *prclBounds,
               MIX mix) noexcept;
BOOL EngPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix) noexcept;
BOOL EngStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo,
                   void *pca, POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask,
                   ULONG iMode) noexcept;
BOOL EngStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, void *pxo, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                   LINEATTRS *plineattrs, MIX mix) noexcept;
BOOL EngFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix,
                 FLONG flOptions) noexcept;
BOOL EngTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra, RECTL *prclOpaque,
                BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg, MIX mix) noexcept;
}
