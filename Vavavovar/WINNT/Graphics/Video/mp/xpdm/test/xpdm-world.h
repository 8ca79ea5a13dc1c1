// The older-model miniport's world: a fresh simulated kernel, the integration device with the
// guest driver started on it (the miniport's host queries go through the guest library for other
// drivers), the graphics device with a recording host, the miniport's driver entry run by the
// simulated kernel, and the video port stand-in's adapter over what it registered; a recorder of
// the palette ports.
#pragma once

#include "QuilVideoMp.h"

#include "guest-test-image.h"

#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>

#include <videoport/sim.h>

#include <nt/sim.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath);

namespace xpdm_world {

/** The palette's index and data ports as bytes written: "i05", "d3f". */
class PalettePorts : public ntsim::PortModel
{
public:
    uint32_t Read(uint16_t, unsigned cb) override { return cb == 1 ? 0xFF : 0xFFFFFFFF; }
    void Write(uint16_t uPort, unsigned, uint32_t uValue) override
    {
        char sz[8];
        snprintf(sz, sizeof(sz), "%c%02x", uPort == 0x3C8 ? 'i' : 'd', uValue & 0xFF);
        writes.push_back(sz);
    }
    std::vector<std::string> writes;
};

struct WorldConfig
{
    uint32_t cbVRAM = 16u << 20;
    uint32_t cMonitors = 1;
    uint32_t cbHostArea = 0x10000;
    bool fGraphicsDevice = true;
    /** Hidden from VideoPortGetProcAddress. */
    std::string missingServices;
};

class XpdmWorld : public ::testing::Test
{
protected:
    virtual WorldConfig Config() { return WorldConfig(); }

    void SetUp() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pGuestPdo);
        WorldConfig const w = Config();
        if (w.fGraphicsDevice)
        {
            guestdev::GraphicsConfig gcfg;
            gcfg.cbVRAM = w.cbVRAM;
            gcfg.cMonitors = w.cMonitors;
            gcfg.cbHostAreaWanted = w.cbHostArea;
            m_pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
            m_pGfx->SetHost(&m_Host);
        }
        ntsim::AddPortRange(0x3C8, 2, &m_Palette);
        NTSTATUS rc;
        m_pDriver = ntsim::CreateDriver(u"\\Driver\\QuilVideo", DriverEntry, &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        vpsim::AdapterConfig acfg;
        acfg.missingServices = w.missingServices;
        m_pAdapter = std::make_unique<vpsim::Adapter>(m_pDriver, acfg);
    }

    void TearDown() override
    {
        if (m_fStarted)
            m_pAdapter->ResetHw();
        m_pAdapter.reset();
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        ntsim::RemovePortRange(0x3C8);
        GuestTestImageStop(m_pGuestDriver, m_pGuestPdo);
        m_pGfx.reset();
        m_pDev.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    /** Find adapter and initialise, as the port does. */
    void Start()
    {
        ASSERT_EQ(m_pAdapter->FindAdapter(), NO_ERROR);
        m_fStarted = true;
        ASSERT_TRUE(m_pAdapter->Initialize());
    }

    QuilVideoDevExt *Ext(unsigned i = 0) const { return static_cast<QuilVideoDevExt *>(m_pAdapter->Extension(i)); }

    VP_STATUS Request(ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut, ULONG_PTR *pcb = nullptr,
                      unsigned iDisplay = 0)
    {
        return m_pAdapter->Request(uCode, pvIn, cbIn, pvOut, cbOut, pcb, iDisplay);
    }

    /** The mode list as the display engine reads it. */
    std::vector<VIDEO_MODE_INFORMATION> Modes()
    {
        VIDEO_NUM_MODES num{};
        EXPECT_EQ(Request(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof(num)), NO_ERROR);
        std::vector<VIDEO_MODE_INFORMATION> v(num.NumModes);
        ULONG_PTR cb = 0;
        EXPECT_EQ(Request(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, v.data(), ULONG(v.size() * 80), &cb), NO_ERROR);
        EXPECT_EQ(cb, v.size() * 80);
        return v;
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pGuestPdo = nullptr;
    std::unique_ptr<guestdev::GraphicsDevice> m_pGfx;
    guestdev::RecordingGraphicsHost m_Host;
    PalettePorts m_Palette;
    PDRIVER_OBJECT m_pDriver = nullptr;
    std::unique_ptr<vpsim::Adapter> m_pAdapter;
    bool m_fStarted = false;
};

} // namespace xpdm_world
