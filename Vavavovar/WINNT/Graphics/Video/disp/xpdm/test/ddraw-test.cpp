// DirectDraw through the display engine stand-in: without host acceleration the heap and the
// primary-surface locks reported on the ring; with it, surfaces, blits, flips and overlays as
// host commands the device records, the surfaces' pending-command bookkeeping and completions
// that arrive through the interrupt.
#include "disp-world.h"

#include <QuilDev/HGSMI.h>
#include <QuilDev/VHWA.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

using disp_world::DispWorld;
using Surface = dispsim::Engine::DDSurface;

namespace {

class DispDDraw : public DispWorld
{
protected:
    DispPdev *EnableDD(bool fHost)
    {
        guestdev::VhwaHostCaps caps;
        caps.fAnswer = fHost;
        caps.caps |= 0x40 | 0x200;   // blits, stretching
        caps.fourCC = {0x32595559};
        m_pGfx->SetVhwaCaps(caps);
        DispPdev *pDev = Enable();
        if (pDev && !m_pEngine->EnableDirectDraw())
            return nullptr;
        m_pGfx->TakeSubmissions();
        return pDev;
    }

    /** The acceleration commands submitted since the last call, as code and body. */
    struct Cmd
    {
        uint32_t off;
        uint32_t uCode;
        std::vector<uint8_t> body;
        template <typename T>
        T At(size_t off) const
        {
            T t{};
            memcpy(&t, &body[off], sizeof(T));
            return t;
        }
    };
    std::vector<Cmd> Commands()
    {
        std::vector<Cmd> v;
        for (const guestdev::GraphicsSubmission &s : m_pGfx->TakeSubmissions())
            if (s.u8Channel == HGSMI_CHANNEL_QLVA && s.u16Info == QLVA_CMD_VHWA && s.abData.size() >= 48)
            {
                uint32_t uCode;
                memcpy(&uCode, s.abData.data(), 4);
                v.push_back(Cmd{s.off, uCode, std::vector<uint8_t>(s.abData.begin() + 48, s.abData.end())});
            }
        return v;
    }

    Surface *Create(DWORD caps, DWORD cx = 64, DWORD cy = 32, HRESULT *prc = nullptr)
    {
        DDSURFACEDESC d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = cx;
        d.dwHeight = cy;
        d.ddsCaps.dwCaps = caps;
        HRESULT rc;
        Surface *p = m_pEngine->CreateSurface(d, prc ? prc : &rc);
        return p;
    }

    /** The host says it completed a command, through a host command and the interrupt. */
    void HostCompletes(uint32_t offCmd)
    {
        struct
        {
            int32_t iDisplay;
            uint32_t uType;
            uint64_t u64Link;
            uint64_t offGuest;
        } body{0, 1, 0, offCmd};
        ASSERT_NE(m_pGfx->PostHostBuffer(HGSMI_CHANNEL_QLVA, 2, &body, sizeof(body)), 0xFFFFFFFFu);
        m_pAdapter->FlushDpcs();
    }
};

TEST_F(DispDDraw, WithoutHostAccelerationTheHeapAndPrimaryLocks)
{
    DispPdev *pDev = EnableDD(false);
    ASSERT_NE(pDev, nullptr);
    const DD_HALINFO &hal = m_pEngine->HalInfo();
    EXPECT_EQ(hal.dwSize, 456u);
    EXPECT_EQ(hal.ddCaps.dwSize, 316u);
    EXPECT_EQ(hal.ddCaps.ddsCaps.dwCaps, DDSCAPS_PRIMARYSURFACE);
    EXPECT_EQ(hal.ddCaps.dwVidMemTotal, pDev->layout.cbDDrawHeap);
    EXPECT_GT(pDev->layout.cbDDrawHeap, 0u);
    EXPECT_EQ(hal.vmiData.lDisplayPitch, 4096);
    EXPECT_EQ(hal.GetDriverInfo, nullptr);
    ASSERT_EQ(m_pEngine->Heaps().size(), 1u);
    EXPECT_EQ(m_pEngine->Heaps()[0].ddsCaps.dwCaps, DDSCAPS_OFFSCREENPLAIN);
    EXPECT_EQ(m_pEngine->Heaps()[0].fpStart, 0x300000u);
    EXPECT_EQ(m_pEngine->Heaps()[0].fpEnd, 0x300000u + pDev->layout.cbDDrawHeap - 1);
    EXPECT_EQ(m_pEngine->Callbacks().dwFlags, 0x80000022u);
    EXPECT_EQ(m_pEngine->SurfaceCallbacks().dwFlags, 0x18u);

    DDSURFACEDESC d{};
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    EXPECT_EQ(m_pEngine->CanCreateSurface(d), DD_E_NOTIMPL);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    EXPECT_EQ(m_pEngine->CanCreateSurface(d), DD_OK);

    // An off-screen surface is placed in the heap with the pitch the driver computed.
    Surface *pPlain = Create(DDSCAPS_OFFSCREENPLAIN, 100, 10);
    ASSERT_NE(pPlain, nullptr);
    EXPECT_EQ(pPlain->global.lPitch, 400);
    EXPECT_EQ(pPlain->global.fpVidMem, 0x300000u);

    // A lock of the primary reports its rectangle when it is unlocked.
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    ASSERT_NE(pPrimary, nullptr);
    Rects();
    RECTL const rc{10, 20, 110, 220};
    EXPECT_EQ(m_pEngine->Lock(pPrimary, &rc), DD_OK);
    EXPECT_TRUE(Rects().empty());
    EXPECT_EQ(m_pEngine->Unlock(pPrimary), DD_OK);
    EXPECT_EQ(Rects(), (std::vector<std::vector<int>>{{10, 20, 100, 200, 8}}));
    // Off-screen locks report nothing.
    EXPECT_EQ(m_pEngine->Lock(pPlain, nullptr), DD_OK);
    EXPECT_EQ(m_pEngine->Unlock(pPlain), DD_OK);
    EXPECT_TRUE(Rects().empty());

    // The frame buffer and the heap mapped into a process, and unmapped.
    DD_MAPMEMORYDATA map{m_pEngine->DirectDraw(), TRUE, reinterpret_cast<HANDLE>(0x1234), 0, DD_E_FAIL};
    EXPECT_EQ(m_pEngine->Callbacks().MapMemory(&map), DDHAL_DRIVER_HANDLED);
    ASSERT_EQ(map.ddRVal, DD_OK);
    EXPECT_NE(map.fpProcess, 0u);
    map.bMap = FALSE;
    map.ddRVal = DD_E_FAIL;
    m_pEngine->Callbacks().MapMemory(&map);
    EXPECT_EQ(map.ddRVal, DD_OK);
}

TEST_F(DispDDraw, HostAccelerationAnnouncesItsCapabilities)
{
    DispPdev *pDev = EnableDD(true);
    ASSERT_NE(pDev, nullptr);
    const DD_HALINFO &hal = m_pEngine->HalInfo();
    EXPECT_NE(hal.GetDriverInfo, nullptr);
    EXPECT_EQ(hal.dwFlags & DDHALINFO_GETDRIVERINFOSET, DDHALINFO_GETDRIVERINFOSET);
    EXPECT_EQ(hal.ddCaps.dwRops[6], 1u << 12);
    EXPECT_EQ(hal.ddCaps.dwFXCaps, 0x3FC20u | 0x7FC0000u);
    EXPECT_EQ(hal.ddCaps.dwMaxVisibleOverlays, 1u);
    EXPECT_EQ(hal.ddCaps.dwMaxOverlayStretch, 32000u);
    EXPECT_EQ(m_pEngine->Heaps()[0].ddsCaps.dwCaps, 0u);
    EXPECT_EQ(m_pEngine->FourCCs(), (std::vector<DWORD>{0x32595559}));
    EXPECT_EQ(m_pEngine->SurfaceCallbacks().dwFlags, 0x18u | 0x363u | 0xC00u);

    uint32_t aCaps[2] = {};
    DD_GETDRIVERINFODATA info{};
    info.guidInfo = GUID_NTPrivateDriverCaps;
    info.dwExpectedSize = sizeof(aCaps);
    info.lpvData = aCaps;
    EXPECT_EQ(hal.GetDriverInfo(&info), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(info.ddRVal, DD_OK);
    EXPECT_EQ(aCaps[1], 2u);
    info.guidInfo.Data1++;
    hal.GetDriverInfo(&info);
    EXPECT_EQ(info.ddRVal, DDERR_CURRENTLYNOTAVAIL);

    // The host refuses caps and formats before it is asked.
    DDSURFACEDESC d{};
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = 0x1;
    EXPECT_EQ(m_pEngine->CanCreateSurface(d), DDERR_INVALIDCAPS);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwFlags |= DDSD_PIXELFORMAT;
    d.ddpfPixelFormat.dwFlags = 0x1;
    EXPECT_EQ(m_pEngine->CanCreateSurface(d), DDERR_INVALIDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_RGB;
    d.ddpfPixelFormat.dwRGBBitCount = 32;
    EXPECT_EQ(m_pEngine->CanCreateSurface(d), DD_OK);
    std::vector<Cmd> const c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].uCode, 1u);
    EXPECT_EQ(c[0].At<uint32_t>(0), DDSD_CAPS | DDSD_PIXELFORMAT);
    EXPECT_EQ(c[0].At<uint32_t>(96), DDSCAPS_OFFSCREENPLAIN);
}

TEST_F(DispDDraw, HostFourCCListOfAnotherLengthIsDropped)
{
    guestdev::VhwaHostCaps caps;
    caps.fourCC = {1, 2};
    caps.fChangeInfo2Count = true;
    m_pGfx->SetVhwaCaps(caps);
    ASSERT_NE(Enable(), nullptr);
    ASSERT_TRUE(m_pEngine->EnableDirectDraw());
    EXPECT_TRUE(m_pEngine->FourCCs().empty());
}

TEST_F(DispDDraw, SurfacesBlitsAndLocksWithTheHost)
{
    DispPdev *pDev = EnableDD(true);
    ASSERT_NE(pDev, nullptr);
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    Surface *pOff = Create(DDSCAPS_OFFSCREENPLAIN, 64, 32);
    ASSERT_NE(pPrimary, nullptr);
    ASSERT_NE(pOff, nullptr);
    // Each surface is first asked for, then created.
    std::vector<Cmd> c = Commands();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>({c[0].uCode, c[1].uCode, c[2].uCode, c[3].uCode}),
              (std::vector<uint32_t>{1, QUIL_VHWA_SURFACE_CREATE, 1, QUIL_VHWA_SURFACE_CREATE}));
    c = {c[1], c[3]};
    auto const desc = c[1].At<QuilVhwaSurfaceDesc>(0);
    EXPECT_EQ(desc.flags, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT);
    EXPECT_EQ(std::vector<uint32_t>({desc.width, desc.height, desc.surfCaps, desc.bitCount}),
              (std::vector<uint32_t>{64, 32, DDSCAPS_OFFSCREENPLAIN, 32}));
    EXPECT_EQ(desc.offSurface, ~uint64_t(0));
    EXPECT_EQ(c[0].At<QuilVhwaSurfaceDesc>(0).offSurface, pDev->offVRAMHost);
    // The host's layout: its pitch, and one block of the surface's size.
    EXPECT_EQ(pOff->global.lPitch, 256);
    EXPECT_EQ(pOff->global.dwBlockSizeX, 256u * 32);
    // The surface's record: 72 bytes of non-paged pool tagged "VHWA".
    ULONG uTag = 0;
    size_t cbRecord = 0;
    ASSERT_TRUE(ntsim::PoolBlockInfo(reinterpret_cast<void *>(pOff->local.dwReserved1), &uTag, &cbRecord));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&uTag), 4), "VHWA");
    EXPECT_EQ(cbRecord, 72u);

    // A blit the host keeps: a lock of either surface is refused while it is pending.
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Never);
    RECTL const rcDst{0, 0, 64, 32}, rcSrc{0, 0, 64, 32};
    EXPECT_EQ(m_pEngine->Blt(pPrimary, rcDst, pOff, rcSrc, 0x01000000), DD_OK);
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].uCode, 6u);
    EXPECT_EQ(c[0].At<uint64_t>(24), pDev->offVRAMHost);
    EXPECT_EQ(c[0].At<uint64_t>(56), pOff->global.fpVidMem + pDev->offVRAMHost);
    EXPECT_EQ(c[0].At<uint32_t>(80), 0x01000000u);
    EXPECT_EQ(c[0].At<QuilVhwaRect>(32).right, 64);
    uint32_t const offBlt = c[0].off;
    EXPECT_EQ(m_pEngine->Lock(pOff, nullptr), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(m_pEngine->Lock(pPrimary, nullptr), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(m_pEngine->GetBltStatus(pPrimary, DDGBS_ISBLTDONE), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(m_pEngine->GetBltStatus(pPrimary, DDGBS_CANBLT), DD_OK);
    // A completion for a command the driver never sent changes nothing.
    HostCompletes(offBlt + 64);
    EXPECT_EQ(m_pEngine->GetBltStatus(pPrimary, DDGBS_ISBLTDONE), DDERR_WASSTILLDRAWING);
    HostCompletes(offBlt);
    EXPECT_EQ(m_pEngine->GetBltStatus(pPrimary, DDGBS_ISBLTDONE), DD_OK);
    EXPECT_EQ(m_pEngine->GetBltStatus(pOff, DDGBS_ISBLTDONE), DD_OK);
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
    Commands();

    // The host wrote the primary: a discarding lock sends no lock command, a plain one does.
    RECTL const rcLock{0, 0, 64, 10};
    EXPECT_EQ(m_pEngine->Lock(pPrimary, &rcLock, DDLOCK_DISCARDCONTENTS), DD_OK);
    EXPECT_TRUE(Commands().empty());
    RECTL const rcBelow{0, 20, 63, 31};
    EXPECT_EQ(m_pEngine->Lock(pPrimary, &rcBelow), DD_OK);
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].uCode, 4u);
    // What the discarding lock left of the host's writes: the rows below it, not the rows the
    // guest is about to overwrite.
    auto const rcHost = c[0].At<QuilVhwaRect>(24);
    EXPECT_EQ(std::vector<int>({rcHost.left, rcHost.top, rcHost.right, rcHost.bottom}),
              (std::vector<int>{0, 10, 64, 32}));
    EXPECT_EQ(m_pEngine->Lock(pPrimary, &rcBelow), DD_OK);
    EXPECT_TRUE(Commands().empty());   // nothing of the host's is left to read
    // The primary's unlock reports what the guest wrote.
    Rects();
    EXPECT_EQ(m_pEngine->Unlock(pPrimary), DD_OK);
    EXPECT_EQ(Rects(), (std::vector<std::vector<int>>{{0, 0, 64, 31, 8}}));

    // Blits need both records; status queries without a record.
    Surface bare;
    EXPECT_EQ(m_pEngine->Blt(pPrimary, rcDst, nullptr, rcSrc), DD_E_FAIL);
    EXPECT_EQ(m_pEngine->GetBltStatus(&bare, DDGBS_CANBLT), DD_OK);
    EXPECT_EQ(m_pEngine->GetBltStatus(&bare, DDGBS_ISBLTDONE), DD_E_FAIL);
    EXPECT_EQ(m_pEngine->DestroySurface(pOff), DD_OK);
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].uCode, QUIL_VHWA_SURFACE_DESTROY);
}

// A caller's lock rectangle may lie anywhere in the coordinates' range: at its ends the rectangle
// is kept (or, one pixel, dropped) like any other, with no arithmetic past the range.
TEST_F(DispDDraw, LockRectanglesAtTheEndsOfTheRange)
{
    ASSERT_NE(EnableDD(true), nullptr);
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    ASSERT_NE(pPrimary, nullptr);
    Commands();
    LONG const lMax = std::numeric_limits<LONG>::max(), lMin = std::numeric_limits<LONG>::min();
    for (RECTL const &rc : {RECTL{lMax, lMax, lMax, lMax}, RECTL{lMax - 1, lMax - 1, lMax, lMax},
                            RECTL{lMin, lMin, lMin, lMin}, RECTL{lMin, lMin, lMax, lMax}})
    {
        EXPECT_EQ(m_pEngine->Lock(pPrimary, &rc), DD_OK) << rc.left;
        EXPECT_EQ(m_pEngine->Lock(pPrimary, &rc, DDLOCK_DISCARDCONTENTS), DD_OK) << rc.left;
        EXPECT_EQ(m_pEngine->Unlock(pPrimary), DD_OK);
    }
    EXPECT_EQ(m_pEngine->DestroySurface(pPrimary), DD_OK);
}

TEST_F(DispDDraw, FlipsAndOverlays)
{
    DispPdev *pDev = EnableDD(true);
    ASSERT_NE(pDev, nullptr);
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    Surface *pShown = Create(DDSCAPS_OVERLAY | DDSCAPS_VISIBLE);
    Surface *pBack = Create(DDSCAPS_OVERLAY);
    ASSERT_TRUE(pPrimary && pShown && pBack);
    Commands();
    auto position = [&](Surface *pOverlay) {
        DD_SETOVERLAYPOSITIONDATA d{m_pEngine->DirectDraw(), &pOverlay->local, &pPrimary->local, 5, 6, DD_OK, nullptr};
        m_pEngine->SurfaceCallbacks().SetOverlayPosition(&d);
        return d.ddRVal;
    };
    EXPECT_EQ(position(pShown), DD_OK);
    EXPECT_EQ(position(pBack), DD_E_FAIL);

    // The flip hands the visible flag to the target.
    EXPECT_EQ(m_pEngine->Flip(pShown, pBack), DD_OK);
    std::vector<Cmd> c = Commands();
    ASSERT_EQ(c.size(), 2u);   // the position, the flip
    EXPECT_EQ(c[0].uCode, 9u);
    EXPECT_EQ(c[0].At<int32_t>(32), 5);
    ASSERT_EQ(c[1].uCode, QUIL_VHWA_SURFACE_FLIP);
    auto const flip = c[1].At<QuilVhwaSurfaceFlip>(0);
    EXPECT_EQ(flip.offTargSurface, pBack->global.fpVidMem + pDev->offVRAMHost);
    EXPECT_EQ(position(pBack), DD_OK);
    EXPECT_EQ(position(pShown), DD_E_FAIL);
    EXPECT_EQ(m_pEngine->GetFlipStatus(pBack, DDGFS_ISFLIPDONE), DD_OK);

    // A flip the host keeps blocks the next one until it completes.
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Never);
    EXPECT_EQ(m_pEngine->Flip(pBack, pShown), DD_OK);
    c = Commands();
    ASSERT_EQ(c.back().uCode, QUIL_VHWA_SURFACE_FLIP);
    EXPECT_EQ(m_pEngine->Flip(pShown, pBack), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(m_pEngine->GetFlipStatus(pShown, DDGFS_ISFLIPDONE), DDERR_WASSTILLDRAWING);
    HostCompletes(c.back().off);
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
    EXPECT_EQ(m_pEngine->GetFlipStatus(pShown, DDGFS_ISFLIPDONE), DD_OK);

    // Overlay updates: shown with the primary as destination, hidden again.
    RECTL const rcSrc{0, 0, 64, 32}, rcDst{100, 100, 228, 164};
    EXPECT_EQ(m_pEngine->UpdateOverlay(pBack, rcSrc, pPrimary, rcDst, DDOVER_SHOW), DD_OK);
    EXPECT_EQ(m_pEngine->UpdateOverlay(pBack, rcSrc, pPrimary, rcDst, DDOVER_HIDE), DD_OK);
    c = Commands();
    ASSERT_EQ(c.size(), 2u);
    auto const show = c[0].At<QuilVhwaOverlayUpdate>(0);
    EXPECT_EQ(c[0].uCode, QUIL_VHWA_OVERLAY_UPDATE);
    EXPECT_EQ(show.flags, DDOVER_SHOW);
    EXPECT_EQ(show.offDstSurface, pDev->offVRAMHost);
    EXPECT_EQ(show.dstRect.left, 100);
    EXPECT_EQ(c[1].At<QuilVhwaOverlayUpdate>(0).flags, DDOVER_HIDE);
    EXPECT_EQ(position(pBack), DD_E_FAIL);   // hidden
    Surface bare;
    EXPECT_EQ(m_pEngine->UpdateOverlay(pBack, rcSrc, &bare, rcDst, DDOVER_SHOW), DD_E_FAIL);
}

TEST_F(DispDDraw, ASurfaceDestroyedWhileTheHostHoldsItsCommandsLivesUntilTheyComplete)
{
    ASSERT_NE(EnableDD(true), nullptr);
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    Surface *pOff = Create(DDSCAPS_OFFSCREENPLAIN);
    Surface *pShown = Create(DDSCAPS_OVERLAY | DDSCAPS_VISIBLE);
    Surface *pBack = Create(DDSCAPS_OVERLAY);
    ASSERT_TRUE(pPrimary && pOff && pShown && pBack);
    Commands();
    auto live = [](void *pvRecord) {
        ULONG uTag = 0;
        size_t cb = 0;
        return ntsim::PoolBlockInfo(pvRecord, &uTag, &cb) && cb == 72;
    };
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Never);

    // A blit reading the surface, then the surface destroyed: the host is told, the record stays
    // until the host's completion has counted the blit off.
    RECTL const rc{0, 0, 64, 32};
    ASSERT_EQ(m_pEngine->Blt(pPrimary, rc, pOff, rc), DD_OK);
    std::vector<Cmd> c = Commands();
    ASSERT_EQ(c.size(), 1u);
    uint32_t const offBlt = c[0].off;
    void *const pvOff = reinterpret_cast<void *>(pOff->local.dwReserved1);
    EXPECT_EQ(m_pEngine->DestroySurface(pOff), DD_OK);
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].uCode, QUIL_VHWA_SURFACE_DESTROY);
    EXPECT_TRUE(live(pvOff));
    HostCompletes(offBlt);
    EXPECT_EQ(m_pEngine->GetBltStatus(pPrimary, DDGBS_ISBLTDONE), DD_OK);
    EXPECT_FALSE(live(pvOff));

    // The same with a flip away from a surface that is destroyed before the host completes it.
    ASSERT_EQ(m_pEngine->Flip(pShown, pBack), DD_OK);
    c = Commands();
    ASSERT_EQ(c.back().uCode, QUIL_VHWA_SURFACE_FLIP);
    uint32_t const offFlip = c.back().off;
    void *const pvBack = reinterpret_cast<void *>(pBack->local.dwReserved1);
    EXPECT_EQ(m_pEngine->DestroySurface(pBack), DD_OK);
    EXPECT_TRUE(live(pvBack));
    HostCompletes(offFlip);
    EXPECT_EQ(m_pEngine->GetFlipStatus(pShown, DDGFS_ISFLIPDONE), DD_OK);
    EXPECT_FALSE(live(pvBack));
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
}

TEST_F(DispDDraw, DerivedBitmapsStayInsideTheirSurface)
{
    DispPdev *pDev = EnableDD(false);
    ASSERT_NE(pDev, nullptr);
    auto pfnDerive = m_pEngine->Fn<decltype(&DrvDeriveSurface)>(INDEX_DrvDeriveSurface);
    Surface *pPrimary = Create(DDSCAPS_PRIMARYSURFACE);
    Surface *pSmall = Create(DDSCAPS_OFFSCREENPLAIN, 100, 10);
    ASSERT_TRUE(pPrimary && pSmall);
    pPrimary->global.ddpfSurface.dwRGBBitCount = 32;
    HBITMAP hPrimary = pfnDerive(m_pEngine->DirectDraw(), &pPrimary->local);
    ASSERT_NE(hPrimary, nullptr);
    SURFOBJ *pso = EngLockSurface(hPrimary);
    EXPECT_EQ(pso->sizlBitmap.cx, 1024);
    EXPECT_EQ(pso->pvScan0, pDev->memInfo.VideoRamBase);
    EXPECT_EQ(dispsim::SurfaceHooks(hPrimary), pDev->flHooks);
    EngUnlockSurface(pso);
    EngDeleteSurface(hPrimary);

    // A surface smaller than the screen gets a bitmap of its own size.
    HBITMAP hSmall = pfnDerive(m_pEngine->DirectDraw(), &pSmall->local);
    ASSERT_NE(hSmall, nullptr);
    pso = EngLockSurface(hSmall);
    EXPECT_EQ(std::vector<LONG>({pso->sizlBitmap.cx, pso->sizlBitmap.cy, pso->lDelta}),
              (std::vector<LONG>{100, 10, 400}));
    EXPECT_EQ(static_cast<uint8_t *>(pso->pvScan0), static_cast<uint8_t *>(pDev->memInfo.VideoRamBase) + 0x300000);
    EngUnlockSurface(pso);
    EngDeleteSurface(hSmall);

    // Another bit count, non-local memory or managed textures are refused.
    pSmall->global.ddpfSurface.dwRGBBitCount = 16;
    EXPECT_EQ(pfnDerive(m_pEngine->DirectDraw(), &pSmall->local), nullptr);
    pSmall->global.ddpfSurface.dwRGBBitCount = 32;
    pSmall->local.ddsCaps.dwCaps |= DDSCAPS_NONLOCALVIDMEM;
    EXPECT_EQ(pfnDerive(m_pEngine->DirectDraw(), &pSmall->local), nullptr);
}

} // namespace
