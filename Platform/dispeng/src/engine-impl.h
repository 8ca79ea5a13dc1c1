// The engine's record of one enabled driver: its table, device, surface and DirectDraw state.
#pragma once

#include <dispeng/sim.h>

#include <map>
#include <memory>
#include <vector>

namespace dispsim {

class Engine::Impl
{
public:
    PFN_DrvEnableDriver pfnEnable;
    ULONG uVersion;
    DRVENABLEDATA ded{};
    std::map<ULONG, PFN> fns;
    DHPDEV dhpdev = nullptr;   ///< the device handle points here
    HSURF hsurf = nullptr;
    bool fEnabled = false;

    // DirectDraw.
    DD_HALINFO halInfo{};
    std::vector<VIDEOMEMORY> heaps;
    std::vector<DWORD> fourCCs;
    DD_CALLBACKS callbacks{};
    DD_SURFACECALLBACKS surfaceCallbacks{};
    DD_PALETTECALLBACKS paletteCallbacks{};
    DD_DIRECTDRAW_GLOBAL ddGlobal{};
    std::vector<std::unique_ptr<Engine::DDSurface>> surfaces;
    /** Blocks placed in the heap: offset and size. */
    std::map<FLATPTR, size_t> placed;
};

} // namespace dispsim
