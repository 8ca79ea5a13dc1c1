// The display engine's side on the simulated kernel: the miniport handle it passes a display
// driver (a display of a video port adapter), the calls its software drawing could not draw,
// and an engine that enables a driver in the engine's order and draws through its hooks.
#pragma once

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

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dispsim
