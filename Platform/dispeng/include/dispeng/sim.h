// The display engine's side on the simulated kernel: the miniport handle it passes a display
// driver (a display of a video port adapter), the calls its software drawing could not draw,
// and an engine that enables a driver in the engine's order and draws through its hooks.
#pragma once

#include <dispeng/ddraw.h>
#include <dispeng/winddi.h>

#include <memory>
#include <string>
#include <vector>

namespace vpsim {
class Adapter;
}

namespace dispsim {

/** The handle of one display of an adapter, for DrvEnablePDEV and EngDeviceIoControl. */
HANDLE MiniportHandle(vpsim::Adapter *pAdapter, unsigned iDisplay = 0);
/** Engine calls that were recorded and not drawn, oldest first; the list is emptied. */
std::vector<std::string> TakeUndrawn();
/** A surface's engine-side record: its hooks and whether it is a device surface. */
FLONG SurfaceHooks(HSURF hsurf);

/** A clip of rectangles (exclusive right and bottom) as the engine enumerates it; one rectangle
 *  makes a rectangle clip. */
class Clip
{
public:
    explicit Clip(std::vector<RECTL> rects);
    ~Clip();
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;
    CLIPOBJ *Obj();

    struct Rec;

private:
    std::unique_ptr<Rec> m_p;
};

/** A path of records of 28.4 points, each with its PD_ flags. */
class Path
{
public:
    explicit Path(FLONG fl = 0);
    ~Path();
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;
    void Add(FLONG flags, std::vector<POINTFIX> pts);
    /** One subpath through pixel points: begins, ends and, with fClose, closes the figure. */
    void AddPolyline(const std::vector<POINTL> &pts, bool fClose = false);
    PATHOBJ *Obj();

    struct Rec;

private:
    std::unique_ptr<Rec> m_p;
};

/** A brush of an 8 x 8 1-bit pattern and the two colours for its bits 0 and 1; with a target
 *  and a realisation routine, BRUSHOBJ_pvGetRbrush asks that routine for the driver's form. */
class PatternBrush
{
public:
    using PFN_Realize = BOOL (*)(BRUSHOBJ *, SURFOBJ *, SURFOBJ *, SURFOBJ *, XLATEOBJ *, ULONG);
    PatternBrush(const uint8_t (&rows)[8], ULONG iColour0, ULONG iColour1, SURFOBJ *psoTarget = nullptr,
                 PFN_Realize pfnRealize = nullptr);
    ~PatternBrush();
    PatternBrush(const PatternBrush &) = delete;
    PatternBrush &operator=(const PatternBrush &) = delete;
    BRUSHOBJ *Obj();

    struct Rec;

private:
    std::unique_ptr<Rec> m_p;
};

/** A font as a driver sees it: its type, unique id and largest 1-bit glyph. */
class Font
{
public:
    Font(FLONG flFontType, ULONG iUniq, ULONG cjMaxGlyph1);
    ~Font();
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    FONTOBJ *Obj();

    struct Rec;

private:
    std::unique_ptr<Rec> m_p;
};

struct Glyph
{
    POINTL ptl;                  ///< the character position
    POINTL ptlOrigin;            ///< from there to the image's top left
    SIZEL sizl;
    std::vector<uint8_t> bits;   ///< rows of (cx + 7) / 8 bytes
};

/** A string of glyphs handed out in batches of cBatch. */
class String
{
public:
    String(std::vector<Glyph> glyphs, const RECTL &rclBkGround, FLONG flAccel = SO_HORIZONTAL, ULONG ulCharInc = 0,
           bool fCodes = true, ULONG cBatch = 100);
    ~String();
    String(const String &) = delete;
    String &operator=(const String &) = delete;
    STROBJ *Obj();

    struct Rec;

private:
    std::unique_ptr<Rec> m_p;
};

/** The outline of the ellipse in a box (all edges inclusive) as the engine strokes it. */
void DrawEllipse(SURFOBJ *pso, const RECTL &box, ULONG iColour, MIX mix, const RECTL &rcClip);
/** The engine's box of an ellipse path's 28.4 bounds. */
RECTL EllipseBox(const RECTFX &fx);

class Engine
{
public:
    using PFN_DrvEnableDriver = BOOL (*)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA *pded);

    Engine(PFN_DrvEnableDriver pfnEnable, ULONG uEngineVersion = 0x30000);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    /** DrvEnableDriver; its table by index afterwards. */
    bool EnableDriver();
    ULONG DriverVersion() const;
    size_t FunctionCount() const;
    PFN Function(ULONG iFunc) const;
    template <typename F>
    F Fn(ULONG iFunc) const
    {
        return reinterpret_cast<F>(Function(iFunc));
    }

    /** DrvEnablePDEV with the mode asked (0s: the driver's choice), then DrvCompletePDEV. */
    DHPDEV EnablePDEV(HANDLE hMiniport, uint32_t cx, uint32_t cy, uint32_t cBits, GDIINFO *pGdiInfo = nullptr,
                      DEVINFO *pDevInfo = nullptr);
    HSURF EnableSurface();
    /** The device surface, locked for calls on it. */
    SURFOBJ *Screen() const;
    HDEV Device() const;
    /** DrvDisableSurface and DrvDisablePDEV. */
    void Disable();

    // Drawing on the screen through the driver's hook when it hooked the call, else the engine's.
    BOOL FillRect(const RECTL &rc, ULONG iColor, const RECTL *prclClip = nullptr);
    BOOL CopyRect(const RECTL &rcDst, POINTL ptSrc);
    BOOL LineTo(LONG x1, LONG y1, LONG x2, LONG y2, ULONG iColor, const RECTL *prclBounds = nullptr);
    /** A pattern brush the driver realises on the screen through its DrvRealizeBrush. */
    std::unique_ptr<PatternBrush> MakeBrush(const uint8_t (&rows)[8], ULONG iColour0, ULONG iColour1) const;

    // DirectDraw as the engine drives it.
    /** DrvGetDirectDrawInfo without the lists, again with them, then DrvEnableDirectDraw. */
    bool EnableDirectDraw();
    const DD_HALINFO &HalInfo() const;
    const std::vector<VIDEOMEMORY> &Heaps() const;
    const std::vector<DWORD> &FourCCs() const;
    const DD_CALLBACKS &Callbacks() const;
    const DD_SURFACECALLBACKS &SurfaceCallbacks() const;
    DD_DIRECTDRAW_GLOBAL *DirectDraw();
    /** The engine's records of one surface. */
    struct DDSurface
    {
        DD_SURFACE_LOCAL local{};
        DD_SURFACE_GLOBAL global{};
        DD_SURFACE_MORE more{};
    };
    /** CanCreateSurface, then CreateSurface; a surface the driver leaves to the engine is placed
     *  in the first heap. Null with the reason in *prc. */
    DDSurface *CreateSurface(const DDSURFACEDESC &desc, HRESULT *prc);
    HRESULT CanCreateSurface(const DDSURFACEDESC &desc);
    HRESULT DestroySurface(DDSurface *p);
    HRESULT Lock(DDSurface *p, const RECTL *prc, DWORD dwFlags = 0);
    HRESULT Unlock(DDSurface *p);
    HRESULT Blt(DDSurface *pDst, const RECTL &rcDst, DDSurface *pSrc, const RECTL &rcSrc, DWORD dwFlags = 0);
    HRESULT Flip(DDSurface *pCurr, DDSurface *pTarg, DWORD dwFlags = 0);
    HRESULT UpdateOverlay(DDSurface *pOverlay, const RECTL &rcSrc, DDSurface *pDest, const RECTL &rcDst,
                          DWORD dwFlags);
    HRESULT GetBltStatus(DDSurface *p, DWORD dwFlags);
    HRESULT GetFlipStatus(DDSurface *p, DWORD dwFlags);

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dispsim
