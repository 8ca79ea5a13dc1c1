// The engine stand-in's DirectDraw: the driver's information and callbacks fetched in the
// engine's order, surfaces created through the driver and placed in its heap when it leaves
// that to the engine, and the surface calls passed to the driver's callbacks.
#include "engine-impl.h"

#include <algorithm>

namespace dispsim {

// Asks the driver for its information twice: once with null arrays to learn how many heaps and
// FOURCCs it has, then with arrays of that size to fill. Everything lands in the shared Impl,
// where the other DirectDraw methods read it. Needs EnableDriver and EnablePDEV first, since it
// looks up driver functions and passes dhpdev.
bool Engine::EnableDirectDraw()
{
    Impl &m = *m_pImpl;
    using PFNInfo = BOOL (*)(DHPDEV, DD_HALINFO *, DWORD *, VIDEOMEMORY *, DWORD *, DWORD *);
    using PFNEnable = BOOL (*)(DHPDEV, DD_CALLBACKS *, DD_SURFACECALLBACKS *, DD_PALETTECALLBACKS *);
    auto pfnInfo = Fn<PFNInfo>(INDEX_DrvGetDirectDrawInfo);
    auto pfnEnable = Fn<PFNEnable>(INDEX_DrvEnableDirectDraw);
    if (!pfnInfo || !pfnEnable)
        return false;
    DWORD cHeaps = 0, cFourCC = 0;
    m.halInfo = {};
    if (!pfnInfo(m.dhpdev, &m.halInfo, &cHeaps, nullptr, &cFourCC, nullptr))
        return false;
    m.heaps.assign(cHeaps, VIDEOMEMORY{});
    m.fourCCs.assign(cFourCC, 0);
    // Cleared again so that values from the counting pass can't be taken for the answer of the
    // second.
    m.halInfo = {};
    if (!pfnInfo(m.dhpdev, &m.halInfo, &cHeaps, m.heaps.data(), &cFourCC, m.fourCCs.data()))
        return false;
    // The second answer may shrink the lists but not grow them: with 3 counted, a reply of 2 keeps
    // 2 entries, and a reply of 5 still keeps the 3 that had room.
    m.heaps.resize(std::min<size_t>(cHeaps, m.heaps.size()));
    m.fourCCs.resize(std::min<size_t>(cFourCC, m.fourCCs.size()));
    m.callbacks = {};
    m.surfaceCallbacks = {};
    m.paletteCallbacks = {};
    if (!pfnEnable(m.dhpdev, &m.callbacks, &m.surfaceCallbacks, &m.paletteCallbacks))
        return false;
    // Each callback's data points at ddGlobal, and this is how the driver finds its own device
    // from it.
    m.ddGlobal.dhpdev = m.dhpdev;
    return true;
}

const DD_HALINFO &Engine::HalInfo() const
{
    return m_pImpl->halInfo;
}

// The reference looks into the engine's own list; another EnableDirectDraw rebuilds it, so
// pointers to entries don't outlive that call.
const std::vector<VIDEOMEMORY> &Engine::Heaps() const
{
    return m_pImpl->heaps;
}

const std::vector<DWORD> &Engine::FourCCs() const
{
    return m_pImpl->fourCCs;
}

const DD_CALLBACKS &Engine::Callbacks() const
{
    return m_pImpl->callbacks;
}

const DD_SURFACECALLBACKS &Engine::SurfaceCallbacks() const
{
    return m_pImpl->surfaceCallbacks;
}

DD_DIRECTDRAW_GLOBAL *Engine::DirectDraw()
{
    return &m_pImpl->ddGlobal;
}

// Puts the question to the driver. Without a callback the answer is yes, and the callback's return
// value is ignored, so a driver that leaves ddRVal alone also agrees.
HRESULT Engine::CanCreateSurface(const DDSURFACEDESC &desc)
{
    Impl &m = *m_pImpl;
    if (!m.callbacks.CanCreateSurface)
        return DD_OK;
    // The driver gets a writable copy, which keeps the caller's description unchanged.
    DDSURFACEDESC d = desc;
    const DDPIXELFORMAT &pf = m.halInfo.vmiData.ddpfDisplay;
    DD_CANCREATESURFACEDATA data{&m.ddGlobal, &d, 0, DD_OK, nullptr};
    // Only a description that carries a format can differ. Flags, bit count and FOURCC are
    // compared, not the colour masks: 16 bits on a 32-bit display gives true, no DDSD_PIXELFORMAT
    // gives false.
    data.bIsDifferentPixelFormat = (d.dwFlags & DDSD_PIXELFORMAT)
                                && (d.ddpfPixelFormat.dwFlags != pf.dwFlags
                                    || d.ddpfPixelFormat.dwRGBBitCount != pf.dwRGBBitCount
                                    || d.ddpfPixelFormat.dwFourCC != pf.dwFourCC);
    m.callbacks.CanCreateSurface(&data);
    return data.ddRVal;
}

// Checks with CanCreateSurface, builds the record, offers it to the driver, and places it in the
// heap if the driver did not. On failure it returns null with the reason in *prc, and the record
// is freed with p. On success the engine owns the surface until DestroySurface.
Engine::DDSurface *Engine::CreateSurface(const DDSURFACEDESC &desc, HRESULT *prc)
{
    Impl &m = *m_pImpl;
    *prc = CanCreateSurface(desc);
    if (*prc != DD_OK)
        return nullptr;
    auto p = std::make_unique<DDSurface>();
    // The local part points into the same heap record, so these pointers hold when the list of
    // surfaces grows and moves its unique_ptrs.
    p->local.lpGbl = &p->global;
    p->local.lpSurfMore = &p->more;
    p->local.ddsCaps = desc.ddsCaps;
    p->local.ddckCKSrcOverlay = desc.ddckCKSrcOverlay;
    p->local.ddckCKDestOverlay = desc.ddckCKDestOverlay;
    p->global.wWidth = desc.dwWidth;
    p->global.wHeight = desc.dwHeight;
    p->global.ddpfSurface = (desc.dwFlags & DDSD_PIXELFORMAT) ? desc.ddpfPixelFormat : m.halInfo.vmiData.ddpfDisplay;
    // The primary takes its size and pitch from the current mode, whatever the description says.
    if (desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE)
    {
        p->global.wWidth = m.halInfo.vmiData.dwDisplayWidth;
        p->global.wHeight = m.halInfo.vmiData.dwDisplayHeight;
        p->global.lPitch = m.halInfo.vmiData.lDisplayPitch;
    }
    DDSURFACEDESC d = desc;
    DD_SURFACE_LOCAL *pList = &p->local;
    DD_CREATESURFACEDATA data{&m.ddGlobal, &d, &pList, 1, DD_OK, nullptr};
    // A missing callback counts as not handled, which leads to the placement below.
    DWORD const r = m.callbacks.CreateSurface ? m.callbacks.CreateSurface(&data) : DDHAL_DRIVER_NOTHANDLED;
    // Handled and DD_OK skips the placement: the driver has then chosen the memory itself.
    if (r == DDHAL_DRIVER_HANDLED && data.ddRVal != DD_OK)
    {
        *prc = data.ddRVal;
        return nullptr;
    }
    if (r == DDHAL_DRIVER_NOTHANDLED)
    {
        if (desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE)
            p->global.fpVidMem = m.halInfo.vmiData.fpPrimary;
        else
        {
            // First fit in the first heap, blocks rounded to 16 bytes.
            if (p->global.lPitch == 0)
                p->global.lPitch = LONG(p->global.dwBlockSizeX);
            // The block size is what the driver left in the record: 100 by 3 is 300 bytes, rounded
            // up to 304. If it set none, cb is 0 and creation fails.
            size_t const cb = (size_t(p->global.dwBlockSizeX) * p->global.dwBlockSizeY + 15) & ~size_t(15);
            if (m.heaps.empty() || !cb)
            {
                *prc = DD_E_FAIL;
                return nullptr;
            }
            // Moves past each placed block it would overlap, which relies on the blocks being
            // walked by rising offset. With 304 bytes at 0 and 256 at 512, a request for 256 goes
            // from 0 to 304, still meets the block at 512, and ends at 768.
            FLATPTR off = m.heaps[0].fpStart;
            for (const auto &[o, c] : m.placed)
                if (o < off + cb && off < o + c)
                    off = o + c;
            // fpEnd is the heap's last usable byte, hence the minus one: 256 bytes at 768 just fit
            // a heap ending at 1023.
            if (off + cb - 1 > m.heaps[0].fpEnd)
            {
                *prc = DD_E_FAIL;
                return nullptr;
            }
            m.placed[off] = cb;
            p->global.fpVidMem = off;
        }
    }
    m.surfaces.push_back(std::move(p));
    *prc = DD_OK;
    return m.surfaces.back().get();
}

// Drops the surface whatever the driver answers, so p is dead afterwards even when an error comes
// back. p must not be null.
HRESULT Engine::DestroySurface(DDSurface *p)
{
    Impl &m = *m_pImpl;
    HRESULT rc = DD_OK;
    if (m.surfaceCallbacks.DestroySurface)
    {
        // The driver is called while the record still exists, because the data points into it.
        DD_DESTROYSURFACEDATA data{&m.ddGlobal, &p->local, DD_OK, nullptr};
        m.surfaceCallbacks.DestroySurface(&data);
        rc = data.ddRVal;
    }
    // Must come before the erase from surfaces, which frees p. It does nothing when no placed
    // block starts at that address.
    m.placed.erase(p->global.fpVidMem);
    m.surfaces.erase(std::remove_if(m.surfaces.begin(), m.surfaces.end(),
                                    [p](const std::unique_ptr<DDSurface> &q) { return q.get() == p; }),
                     m.surfaces.end());
    return rc;
}

// A null prc locks the whole surface and is passed as a cleared flag with an empty rectangle. Only
// the status comes back to the caller; without a callback it is DD_OK.
HRESULT Engine::Lock(DDSurface *p, const RECTL *prc, DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_LOCKDATA data{&m.ddGlobal, &p->local, prc ? 1u : 0u, prc ? *prc : RECTL{}, nullptr, DD_OK, nullptr, dwFlags, 0};
    if (m.surfaceCallbacks.Lock)
        m.surfaceCallbacks.Lock(&data);
    return data.ddRVal;
}

HRESULT Engine::Unlock(DDSurface *p)
{
    Impl &m = *m_pImpl;
    DD_UNLOCKDATA data{&m.ddGlobal, &p->local, DD_OK, nullptr};
    if (m.surfaceCallbacks.Unlock)
        m.surfaceCallbacks.Unlock(&data);
    return data.ddRVal;
}

// Either surface may be null, as for a colour fill without a source. Fields not set here stay
// zero, the effects included. Unlike Lock and Unlock, a missing callback gives DD_E_NOTIMPL.
HRESULT Engine::Blt(DDSurface *pDst, const RECTL &rcDst, DDSurface *pSrc, const RECTL &rcSrc, DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_BLTDATA data{};
    data.lpDD = &m.ddGlobal;
    data.lpDDDestSurface = pDst ? &pDst->local : nullptr;
    data.rDest = rcDst;
    data.lpDDSrcSurface = pSrc ? &pSrc->local : nullptr;
    data.rSrc = rcSrc;
    data.dwFlags = dwFlags;
    if (!m.surfaceCallbacks.Blt)
        return DD_E_NOTIMPL;
    m.surfaceCallbacks.Blt(&data);
    return data.ddRVal;
}

HRESULT Engine::Flip(DDSurface *pCurr, DDSurface *pTarg, DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_FLIPDATA data{&m.ddGlobal, pCurr ? &pCurr->local : nullptr, pTarg ? &pTarg->local : nullptr, dwFlags, DD_OK,
                     nullptr};
    if (!m.surfaceCallbacks.Flip)
        return DD_E_NOTIMPL;
    m.surfaceCallbacks.Flip(&data);
    return data.ddRVal;
}

// The overlay goes in as the source and the surface it covers as the destination; either may be
// null.
HRESULT Engine::UpdateOverlay(DDSurface *pOverlay, const RECTL &rcSrc, DDSurface *pDest, const RECTL &rcDst,
                              DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_UPDATEOVERLAYDATA data{};
    data.lpDD = &m.ddGlobal;
    data.lpDDSrcSurface = pOverlay ? &pOverlay->local : nullptr;
    data.rSrc = rcSrc;
    data.lpDDDestSurface = pDest ? &pDest->local : nullptr;
    data.rDest = rcDst;
    data.dwFlags = dwFlags;
    if (!m.surfaceCallbacks.UpdateOverlay)
        return DD_E_NOTIMPL;
    m.surfaceCallbacks.UpdateOverlay(&data);
    return data.ddRVal;
}

HRESULT Engine::GetBltStatus(DDSurface *p, DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_GETBLTSTATUSDATA data{&m.ddGlobal, p ? &p->local : nullptr, dwFlags, DD_OK, nullptr};
    if (!m.surfaceCallbacks.GetBltStatus)
        return DD_E_NOTIMPL;
    m.surfaceCallbacks.GetBltStatus(&data);
    return data.ddRVal;
}

HRESULT Engine::GetFlipStatus(DDSurface *p, DWORD dwFlags)
{
    Impl &m = *m_pImpl;
    DD_GETFLIPSTATUSDATA data{&m.ddGlobal, p ? &p->local : nullptr, dwFlags, DD_OK, nullptr};
    if (!m.surfaceCallbacks.GetFlipStatus)
        return DD_E_NOTIMPL;
    m.surfaceCallbacks.GetFlipStatus(&data);
    return data.ddRVal;
}

} // namespace dispsim
