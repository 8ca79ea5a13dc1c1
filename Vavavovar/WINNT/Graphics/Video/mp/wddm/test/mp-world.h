// The miniport's world: a fresh simulated kernel, the integration device with the guest driver
// started on it (the miniport's host queries go through the guest library for other drivers),
// the graphics device with a recording host, the miniport's driver entry run by the simulated
// kernel, and the display-driver-model kernel's harness on what it registered.
#pragma once

#include "QuilWddmMp.h"

#include "guest-test-image.h"

#include <dxgk/harness.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>

#include <nt/reg.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath);

namespace mp_world {

/** The driver key every simulated device gets. */
inline constexpr char16_t kwszDrvKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{00000000-0000-0000-0000-000000000000}\\0000";

struct WorldConfig
{
    uint32_t cbVRAM = 16u << 20;
    uint32_t cMonitors = 1;
    uint32_t cbHostArea = 0x10000;
    bool fAnyX = true;
    bool fHGSMI = true;
    /** The miniport image loaded by the simulated kernel (its pool is checked at unload), else
     *  the test's own copy, whose internals the test may call. */
    bool fImage = true;
};

class MpWorld : public ::testing::Test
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
        guestdev::GraphicsConfig gcfg;
        gcfg.cbVRAM = w.cbVRAM;
        gcfg.cMonitors = w.cMonitors;
        gcfg.cbHostAreaWanted = w.cbHostArea;
        gcfg.fAnyX = w.fAnyX;
        gcfg.fHGSMI = w.fHGSMI;
        m_pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        m_pGfx->SetHost(&m_Host);
        NTSTATUS rc;
        m_pDriver = w.fImage ? ntsim::LoadDriver(QUIL_WDDM_IMAGE, u"\\Driver\\QuilVideoWddm", &rc)
                             : ntsim::CreateDriver(u"\\Driver\\QuilVideoWddm", DriverEntry, &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        const DRIVER_INITIALIZATION_DATA *pDdi = dxgksim::RegisteredDriver(m_pDriver);
        ASSERT_NE(pDdi, nullptr);
        m_Ddi = *pDdi;
        m_pHarness = std::make_unique<dxgksim::Harness>(m_Ddi);
    }

    void TearDown() override
    {
        m_pHarness.reset();
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        GuestTestImageStop(m_pGuestDriver, m_pGuestPdo);
        m_pGfx.reset();
        m_pDev.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    NTSTATUS Start(ULONG *pcSources = nullptr)
    {
        NTSTATUS rc = m_pHarness->AddAndStart(pcSources);
        if (rc == STATUS_SUCCESS)
            m_pDevExt = static_cast<QuilMpDevExt *>(m_pHarness->AdapterHandle());
        return rc;
    }

    std::string LogText()
    {
        std::string s;
        for (const std::string &w : m_pDev->TakeLogWrites())
            s += w;
        return s;
    }

    static void SetDword(const char16_t *pwszName, uint32_t u32)
    {
        UNICODE_STRING Key{USHORT(sizeof(kwszDrvKey) - 2), USHORT(sizeof(kwszDrvKey)), const_cast<PWSTR>(kwszDrvKey)};
        OBJECT_ATTRIBUTES Attr;
        InitializeObjectAttributes(&Attr, &Key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE hKey = nullptr;
        ASSERT_EQ(ZwOpenKey(&hKey, KEY_READ | KEY_WRITE, &Attr), STATUS_SUCCESS);
        std::u16string const name(pwszName);
        UNICODE_STRING Value{USHORT(name.size() * 2), USHORT(name.size() * 2), const_cast<PWSTR>(name.c_str())};
        EXPECT_EQ(ZwSetValueKey(hKey, &Value, 0, REG_DWORD, &u32, sizeof(u32)), STATUS_SUCCESS);
        ZwClose(hKey);
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pGuestPdo = nullptr;
    std::unique_ptr<guestdev::GraphicsDevice> m_pGfx;
    guestdev::RecordingGraphicsHost m_Host;
    PDRIVER_OBJECT m_pDriver = nullptr;
    DRIVER_INITIALIZATION_DATA m_Ddi{};
    std::unique_ptr<dxgksim::Harness> m_pHarness;
    QuilMpDevExt *m_pDevExt = nullptr;
};

/** A record as bytes (private data). */
template <typename T>
std::vector<uint8_t> Bytes(const T &t, size_t cb = sizeof(T))
{
    std::vector<uint8_t> v(cb, 0);
    memcpy(v.data(), &t, std::min(cb, sizeof(T)));
    return v;
}

} // namespace mp_world
