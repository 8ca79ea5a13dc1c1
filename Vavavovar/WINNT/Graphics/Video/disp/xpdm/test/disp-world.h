// The display driver's world: a fresh simulated kernel, the integration device with the guest
// driver image, the graphics device with a recording host, the miniport image loaded by the
// simulated kernel and started by the video port stand-in, and the display driver image loaded
// beside it for the display engine stand-in.
#pragma once

#include "QuilDisp.h"

#include "guest-test-image.h"

#include <dispeng/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>
#include <videoport/sim.h>

#include <nt/sim.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace disp_world {

// Builds the driver stack bottom-up before each test and takes it down from the top afterwards,
// since each layer works through the ones started before it. Drawing calls leave records in the
// rings of m_pGfx; Rects drains these towards m_Host and hands back what the test has not seen
// yet. A derived fixture picks the video memory size or engine version by overriding the virtual
// functions that SetUp calls. No display device is enabled until the test asks for one.
class DispWorld : public ::testing::Test
{
protected:
    // 16 MB; the default mode of Enable takes 1024 * 768 * 4 = 3,145,728 bytes of it.
    virtual uint32_t VRAMSize() { return 16u << 20; }

    void SetUp() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        m_pDev->SetMouse(0x2, 0, 0);
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pGuestPdo);
        guestdev::GraphicsConfig gcfg;
        gcfg.cbVRAM = VRAMSize();
        gcfg.cbHostAreaWanted = 0x10000;
        m_pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        m_pGfx->SetHost(&m_Host);
        NTSTATUS rc;
        m_pMiniport = ntsim::LoadDriver(QUIL_VIDEO_IMAGE, u"\\Driver\\QuilVideo", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        m_pAdapter = std::make_unique<vpsim::Adapter>(m_pMiniport);
        ASSERT_EQ(m_pAdapter->FindAdapter(), NO_ERROR);
        ASSERT_TRUE(m_pAdapter->Initialize());
        // RTLD_NOW makes an unresolved symbol fail here, with its text in dlerror, instead of at a
        // later driver call.
        m_pvDisp = dlopen(QUIL_DISP_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_pvDisp, nullptr) << dlerror();
        auto pfn = reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(m_pvDisp, "DrvEnableDriver"));
        ASSERT_NE(pfn, nullptr);
        m_pEngine = std::make_unique<dispsim::Engine>(pfn, EngineVersion());
        ASSERT_TRUE(m_pEngine->EnableDriver());
    }

    // Runs even when an ASSERT left SetUp early, hence the null checks.
    void TearDown() override
    {
        // The engine holds entry points inside the image, so it has to go before dlclose unmaps
        // them.
        m_pEngine.reset();
        if (m_pvDisp)
            dlclose(m_pvDisp);
        if (m_pAdapter)
            m_pAdapter->ResetHw();
        m_pAdapter.reset();
        if (m_pMiniport)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pMiniport), STATUS_SUCCESS);
        }
        GuestTestImageStop(m_pGuestDriver, m_pGuestPdo);
        // m_Host is declared after m_pGfx and would be destroyed before it; this reset ends the
        // device while its host still exists.
        m_pGfx.reset();
        m_pDev.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    virtual ULONG EngineVersion() { return 0x30000; }

    /** The device enabled at a mode, its surface too. */
    DispPdev *Enable(uint32_t cx = 1024, uint32_t cy = 768, uint32_t cBits = 32)
    {
        auto *pDev = static_cast<DispPdev *>(
            m_pEngine->EnablePDEV(dispsim::MiniportHandle(m_pAdapter.get()), cx, cy, cBits));
        if (pDev && !m_pEngine->EnableSurface())
            return nullptr;
        return pDev;
    }

    /** The 8-byte rectangles the host received since the last call. */
    std::vector<std::vector<int>> Rects()
    {
        m_pGfx->DrainRings();
        std::vector<std::vector<int>> v;
        for (const auto &u : m_Host.Updates())
            if (u.abRecord.size() >= 8)
            {
                // The position is signed and the size is not: the bytes CE FF give x = -50, but as
                // a width they give 65486.
                int16_t x, y;
                uint16_t w, h;
                memcpy(&x, &u.abRecord[0], 2);
                memcpy(&y, &u.abRecord[2], 2);
                memcpy(&w, &u.abRecord[4], 2);
                memcpy(&h, &u.abRecord[6], 2);
                v.push_back({x, y, w, h, int(u.abRecord.size())});
            }
        // Updates keeps earlier records too, so the ones already returned are skipped: with 2 seen
        // and 5 present, the last 3 come back. The min keeps the start iterator within the vector.
        std::vector<std::vector<int>> fresh(v.begin() + std::min(m_cSeen, v.size()), v.end());
        m_cSeen = v.size();
        return fresh;
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pGuestPdo = nullptr;
    std::unique_ptr<guestdev::GraphicsDevice> m_pGfx;
    guestdev::RecordingGraphicsHost m_Host;
    PDRIVER_OBJECT m_pMiniport = nullptr;
    std::unique_ptr<vpsim::Adapter> m_pAdapter;
    void *m_pvDisp = nullptr;
    std::unique_ptr<dispsim::Engine> m_pEngine;
    // Counts only records of 8 bytes or more, matching the filter in Rects.
    size_t m_cSeen = 0;
};

} // namespace disp_world
