// The tray's display interface on the display-driver model against the real miniport joined to
// the console's display: the wanted mode offered through the invalidation of the active network,
// then the mode change through the display engine, whose apply the miniport's network commit
// decides; the host's screen takes the new size. The tray's visible region reaches the
// miniport's escape and, through the integration device, the host display's visible-region call.
#include "QuilDispIf.h"
#include "quiltray-join-region.h"

#include "join-wddm-guest.h"
#include "video-join-fixture.h"

#include <guestgl/display.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quiltraydisplayjointest {

const QuilVideoJoinWddmGuest *g_pGuest = nullptr;
bool g_fOffer = true;   // false: the invalidation does not reach the miniport

// The display engine's kernel thunks bound to the joined miniport: one adapter, the display's
// index as its source.
QUILNTSTATUS bindOpen(D3DKMT_OPENADAPTERFROMHDC *p)
{
    std::string const name = guestgl::DeviceContextDisplay(p->hDc);
    auto const displays = guestgl::Displays();
    for (size_t i = 0; i < displays.size(); i++)
        if (displays[i].name == name)
        {
            p->hAdapter = 1;
            p->VidPnSourceId = static_cast<uint32_t>(i);
            return QUIL_STATUS_SUCCESS;
        }
    return QUIL_STATUS_INVALID_HANDLE;
}
QUILNTSTATUS bindUnused(void *)
{
    return QUIL_STATUS_NOT_SUPPORTED;
}
QUILNTSTATUS bindClose(const D3DKMT_CLOSEADAPTER *)
{
    return QUIL_STATUS_SUCCESS;
}
QUILNTSTATUS bindEscape(const D3DKMT_ESCAPE *p)
{
    return p->hAdapter == 1 ? g_pGuest->pfnEscape(p->pPrivateDriverData, p->PrivateDriverDataSize, p->Flags)
                            : QUIL_STATUS_INVALID_HANDLE;
}
QUILNTSTATUS bindInvalidate(const D3DKMT_INVALIDATEACTIVEVIDPN *p)
{
    auto const *pu = static_cast<const uint32_t *>(p->pPrivateDriverData);
    QUILNTSTATUS rc = QUIL_STATUS_SUCCESS;
    for (uint32_t i = 0; g_fOffer && i < pu[0] && rc == QUIL_STATUS_SUCCESS; i++)
        rc = g_pGuest->pfnInvalidate(pu[1 + 4 * i], pu[2 + 4 * i], pu[3 + 4 * i], pu[4 + 4 * i]);
    return rc;
}
guestgl::KernelThunks const g_thunks = { bindOpen, bindUnused, bindClose, bindEscape, bindInvalidate };

/** The display kernel's mode change on source 0: the miniport's commit decides. */
bool bindModeChange(void *, const std::string &, const DEVMODEA &mode)
{
    return g_pGuest->pfnSetMode(mode.dmPelsWidth, mode.dmPelsHeight) == 0;
}

/** The join's running machine with the display-driver-model guest image in place of the
 *  join's own. */
class QuilTrayDisplayJoin : public videojointest::VideoJoinTest
{
protected:
    void TearDown() override
    {
        guestgl::SetKernelThunks(nullptr);
        guestgl::SetModeCheck(nullptr, nullptr);
        g_fOffer = true;
        if (g_pGuest)
            g_pGuest->pfnStop();
        g_pGuest = nullptr;
        VideoJoinTest::TearDown();
    }

    void start()
    {
        m_record.settings.cMbVRam = 64;   // a 1280 x 1024 primary and its shadow
        startMachine();
        if (HasFatalFailure())
            return;
        m_pKernel = std::make_unique<videojoin::KernelScope>();
        guestdev::GraphicsConfig cfg;
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &cfg.pbVRAM, &cfg.cbVRAM));
        cfg.cbHostAreaWanted = 0x10000;
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pDevice.get());
        m_hImage = dlopen(QUIL_VIDEO_JOIN_WDDM_GUEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hImage, nullptr) << dlerror();
        g_pGuest = static_cast<const QuilVideoJoinWddmGuest *>(dlsym(m_hImage, QUIL_VIDEO_JOIN_WDDM_GUEST_TABLE));
        ASSERT_NE(g_pGuest, nullptr);
        ASSERT_EQ(0, g_pGuest->pfnStart(QUIL_QUILGUEST_IMAGE, QUIL_WDDM_IMAGE));
        m_pFb->take();

        guestgl::Display display;
        display.name = "\\\\.\\DISPLAY1";
        display.fState = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
        display.cx = 1024;
        display.cy = 768;
        display.deviceString = "Quillstone Graphics Adapter (Microsoft Corporation - WDDM)";
        guestgl::SetDisplays({ display });
        guestgl::SetKernelThunks(&g_thunks);
        guestgl::SetModeCheck(bindModeChange, nullptr);
    }

    /** The display interface in mode 3. */
    static QuilDispIf DriverModel()
    {
        QuilDispIf dispIf;
        QuilDispIfInit(&dispIf, 6);
        EXPECT_EQ(QuilDispIfSwitchMode(&dispIf, QUILDISPIF_MODE_DRIVER_MODEL, nullptr), 0u);
        return dispIf;
    }

    /** Display 0's wanted mode through the display interface in mode 3. */
    uint32_t Resize(uint32_t cx, uint32_t cy)
    {
        QuilDispIf const dispIf = DriverModel();
        DISPLAY_DEVICEA device{};
        device.cb = sizeof(device);
        EXPECT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
        DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        mode.dmPelsWidth = cx;
        mode.dmPelsHeight = cy;
        mode.dmBitsPerPel = 32;
        return QuilDispIfResizeModes(&dispIf, &device, &mode, 1);
    }
};

TEST_F(QuilTrayDisplayJoin, TheOfferedModeResizesTheHostScreen)
{
    start();
    ASSERT_EQ(Resize(1280, 1024), 0u);
    m_pDevice->DrainRings();
    std::vector<std::string> const log = m_pFb->take();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string &s) {
                               return s.rfind("resize 0 ", 0) == 0 && s.find(" 1280x1024") != std::string::npos;
                           }),
              log.end())
        << ::testing::PrintToString(log);
    ULONG cx = 0, cy = 0;
    m_pFb->get_Width(&cx);
    m_pFb->get_Height(&cy);
    EXPECT_EQ(cx, 1280u);
    EXPECT_EQ(cy, 1024u);
    EXPECT_EQ(guestgl::Displays()[0].cx, 1280u);
}

TEST_F(QuilTrayDisplayJoin, AModeTheMiniportWasNotOfferedIsABadModeToRetry)
{
    start();
    g_fOffer = false;
    EXPECT_EQ(Resize(1368, 776), QUILDISPIF_ERROR_RETRY);
    EXPECT_EQ(guestgl::Displays()[0].cx, 1024u) << "nothing applied";
    g_fOffer = true;
    EXPECT_EQ(Resize(1368, 776), 0u) << "offered, the retry succeeds";
    EXPECT_EQ(guestgl::Displays()[0].cx, 1368u);
}

TEST_F(QuilTrayDisplayJoin, TheVisibleRegionReachesTheHostDisplayThroughTheMiniport)
{
    start();
    QuilDispIf const dispIf = DriverModel();
    int32_t ai32[16];
    g_pGuest->pfnTakeVisibleRegion(ai32, 4);
    m_pFb->take();

    std::vector<uint8_t> const record = QuilTrayJoinRegionRecord({ { 10, 20, 310, 220 }, { 400, 300, 500, 400 } });
    auto const *pHead = reinterpret_cast<const QuilDispIfEscapeHead *>(record.data());
    ASSERT_EQ(QuilDispIfEscape(&dispIf, pHead, uint32_t(record.size() - sizeof(*pHead))), 0u);
    uint32_t const cRects = g_pGuest->pfnTakeVisibleRegion(ai32, 4);
    ASSERT_EQ(cRects, 2u);
    EXPECT_EQ(std::vector<int32_t>(ai32, ai32 + 8), (std::vector<int32_t>{ 10, 20, 310, 220, 400, 300, 500, 400 }));
    // The host's integration device hands it to the display.
    ASSERT_EQ(display()->handleSetVisibleRegion(cRects, ai32), VINF_SUCCESS);
    EXPECT_EQ(m_pFb->take(), (std::vector<std::string>{ "region 10,20,310,220 400,300,500,400" }));

    // A record one byte short of its count: the miniport refuses it and nothing reaches the
    // device.
    std::vector<uint8_t> bad = record;
    bad.pop_back();
    EXPECT_EQ(QuilDispIfEscape(&dispIf, reinterpret_cast<const QuilDispIfEscapeHead *>(bad.data()),
                               uint32_t(bad.size() - sizeof(*pHead))),
              QUILDISPIF_ERROR_GEN_FAILURE);
    EXPECT_EQ(g_pGuest->pfnTakeVisibleRegion(ai32, 4), ~0u);
}

} // namespace quiltraydisplayjointest
