// The display settings on the older driver model against the real miniport and display driver
// joined to the console's display: a mode change runs through the display engine's switch, the
// display driver and the miniport's set-mode, and the host's screen takes the new size with the
// guest's picture; the tray's visible region reaches the display driver's escape, the miniport
// and, through the integration device, the host display's visible-region call.
#include "QuilDispIf.h"
#include "QuilTrayEnv.h"
#include "quiltray-join-region.h"
#include "quiltray-wait.h"

#include "join-drivers.h"
#include "video-join-fixture.h"

#include <guestgl/display.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/log.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quiltraydisplayolderjointest {

const char kszDisplay[] = "\\\\.\\DISPLAY1";

videojoin::XpdmJoinDrivers *g_pDrivers = nullptr;
std::string g_modeError;

/** The engine's apply: the display engine's mode switch through both drivers decides. */
bool bindModeChange(void *, const std::string &, const DEVMODEA &mode)
{
    return g_pDrivers->SwitchMode(mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, &g_modeError);
}

/** ExtEscape on the screen's device context: the display driver's escape entry. */
int bindEscape(void *, uint32_t uEscape, const void *pvInput, uint32_t cbInput)
{
    return static_cast<int>(g_pDrivers->Escape(uEscape, pvInput, cbInput));
}

class QuilTrayDisplayOlderJoin : public videojointest::VideoJoinTest
{
protected:
    void TearDown() override
    {
        guestgl::SetModeCheck(nullptr, nullptr);
        guestgl::SetDisplayEscape(nullptr, nullptr);
        m_pJoin.reset();
        if (m_pDrivers)
            for (const std::string &s : m_pDrivers->Stop())
                ADD_FAILURE() << s;
        m_pDrivers.reset();
        g_pDrivers = nullptr;
        g_modeError.clear();
        VideoJoinTest::TearDown();
    }

    /** The machine, both drivers at 1024 x 768 x 32 over "vga"'s video memory, and the display
     *  engine's settings bound to them. */
    void start(const char *pszName = kszDisplay)
    {
        m_record.settings.cMbVRam = 32;
        startMachine();
        if (HasFatalFailure())
            return;
        uint8_t *pbVRAM = nullptr;
        uint32_t cbVRAM = 0;
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &pbVRAM, &cbVRAM));
        m_pDrivers = std::make_unique<videojoin::XpdmJoinDrivers>(pbVRAM, cbVRAM);
        g_pDrivers = m_pDrivers.get();
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pDrivers->Device());
        std::string err;
        ASSERT_TRUE(m_pDrivers->Enable(1024, 768, 32, &err)) << err;

        guestgl::Display display;
        display.name = pszName;
        display.fState = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
        display.cx = 1024;
        display.cy = 768;
        display.deviceString = "Quillstone Graphics Adapter";
        guestgl::SetDisplays({ display });
        guestgl::SetModeCheck(bindModeChange, nullptr);
        guestgl::SetDisplayEscape(bindEscape, nullptr);
    }

    /** The display component on its worker, over the guest library on the join's guest driver,
     *  while body runs; the component's end afterwards. */
    void runDisplayComponent(uint32_t uOsMajor, const std::function<void()> &body)
    {
        m_pDrivers->OpenGuestPort();
        // The guest library takes the release log over; the console's goes back to it
        // afterwards and the library's is ended (a guest program and the console share no
        // process outside this test).
        PRTLOGGER const pConsoleLog = RTLogRelSetDefaultInstance(nullptr);
        RTLogRelSetDefaultInstance(pConsoleLog);
        int const rc = QuglR3Init();
        QuilTrayStopEvent stop;
        QuilDispIf dispIf;
        QuilDispIfInit(&dispIf, uOsMajor);
        QuilTrayEnv env;
        env.pStop = &stop;
        env.pDispIf = &dispIf;
        env.uOsMajor = uOsMajor;
        void *pvInstance = nullptr;
        bool fThread = false;
        if (rc == VINF_SUCCESS && quilTrayDisplayInit(&env, &pvInstance, &fThread) == VINF_SUCCESS && fThread)
        {
            std::thread worker([pvInstance] { quilTrayDisplayThread(pvInstance); });
            EXPECT_TRUE(quiltray_wait::waitFor([&] { return (m_pDrivers->EventFilter() & 0x4) != 0; }));
            body();
            stop.set();
            worker.join();
            quilTrayDisplayDestroy(&env, pvInstance);
            EXPECT_EQ(m_pDrivers->EventFilter() & 0x5, 0u) << "the component's events are off again";
        }
        else
            ADD_FAILURE() << "the guest library or the display component did not start: " << rc;
        QuglR3Term();
        PRTLOGGER const pGuestLog = RTLogRelSetDefaultInstance(pConsoleLog);
        if (pGuestLog && pGuestLog != pConsoleLog)
            RTLogDestroy(pGuestLog);
    }

    static DEVMODEA modeOf(uint32_t cx, uint32_t cy, uint32_t cBits)
    {
        DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        mode.dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmPelsWidth = cx;
        mode.dmPelsHeight = cy;
        mode.dmBitsPerPel = cBits;
        return mode;
    }

    /** Draws through the display driver and lets the host show it; whether the host's screen
     *  is cx x cy and shows the driver's screen pixel for pixel. */
    ::testing::AssertionResult hostShowsTheGuest(uint32_t cx, uint32_t cy)
    {
        if (!m_pDrivers->FillRect(0, 0, int32_t(cx), int32_t(cy), 0x00204060)
            || !m_pDrivers->FillRect(int32_t(cx) - 200, int32_t(cy) - 100, int32_t(cx), int32_t(cy), 0x00FFC000)
            || !m_pDrivers->LineTo(0, 5, int32_t(cx) - 1, 5, 0x00FFFFFF))
            return ::testing::AssertionFailure() << "drawing failed";
        m_pDrivers->Flush();
        if (FakeGuestRunTicks(vm(), 2) != VINF_SUCCESS)
            return ::testing::AssertionFailure() << "the guest did not run";
        ULONG cxHost = 0, cyHost = 0;
        m_pFb->get_Width(&cxHost);
        m_pFb->get_Height(&cyHost);
        videojoin::Picture const screen = m_pDrivers->Screen();
        if (cxHost != cx || cyHost != cy || screen.cx != cx || screen.cy != cy)
            return ::testing::AssertionFailure() << "host " << cxHost << "x" << cyHost << ", guest " << screen.cx << "x"
                                                 << screen.cy;
        size_t cDiffer = 0;
        for (uint32_t y = 0; y < cy; y++)
            for (uint32_t x = 0; x < cx; x++)
                cDiffer += m_pFb->pixel(x, y) != screen.At(x, y);
        if (cDiffer || m_pFb->pixel(cx / 2, 5) != 0x00FFFFFFu || m_pFb->pixel(cx - 1, cy - 1) != 0x00FFC000u
            || m_pFb->pixel(cx / 2, cy / 2) != 0x00204060u)
            return ::testing::AssertionFailure() << cDiffer << " pixels differ";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<videojoin::XpdmJoinDrivers> m_pDrivers;
};

TEST_F(QuilTrayDisplayOlderJoin, AModeChangeRunsThroughBothDriversAndResizesTheHostScreen)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(hostShowsTheGuest(1024, 768));

    // The tray's two paths: every display staged then applied together, and the default
    // display's registry mode changed at once (the older system without display devices).
    struct Case
    {
        const char *pszWhat;
        bool fStaged;
        uint32_t cx, cy;
    } const aCases[] = {
        { "staged and applied", true, 1280, 1024 },
        { "at once", false, 800, 600 },
        { "the same mode again", true, 800, 600 },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_pFb->take();
        DEVMODEA mode = modeOf(c.cx, c.cy, 32);
        if (c.fStaged)
        {
            ASSERT_EQ(ChangeDisplaySettingsExA(kszDisplay, &mode, nullptr, CDS_UPDATEREGISTRY | CDS_NORESET, nullptr),
                      DISP_CHANGE_SUCCESSFUL);
            ASSERT_EQ(ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL)
                << g_modeError;
        }
        else
        {
            ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_UPDATEREGISTRY), DISP_CHANGE_SUCCESSFUL) << g_modeError;
        }
        EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);
        EXPECT_EQ(guestgl::Displays()[0].cx, c.cx);
        EXPECT_EQ(guestgl::Displays()[0].cy, c.cy);
        EXPECT_TRUE(hostShowsTheGuest(c.cx, c.cy));
        std::vector<std::string> const log = m_pFb->take();
        std::string const size = " " + std::to_string(c.cx) + "x" + std::to_string(c.cy);
        EXPECT_NE(std::find_if(log.begin(), log.end(),
                               [&](const std::string &s) {
                                   return s.rfind("resize 0 ", 0) == 0 && s.find(size) != std::string::npos;
                               }),
                  log.end())
            << ::testing::PrintToString(log);
    }
}

TEST_F(QuilTrayDisplayOlderJoin, TheHostsRequestRunsThroughTheDisplayComponentAndBothDrivers)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    bool fResized = false;
    runDisplayComponent(5, [&] {
        // A display beyond the one there is: fetched, acknowledged and dropped.
        m_pDrivers->HostDisplayChange(1280, 1024, 32, 1);
        EXPECT_TRUE(quiltray_wait::waitFor([&] { return m_pDrivers->DisplayChangeAcknowledges() >= 1; }));
        m_pDrivers->HostDisplayChange(1280, 1024, 32, 0);
        fResized = quiltray_wait::waitFor([] { return guestgl::Displays()[0].cx == 1280; });
    });
    ASSERT_TRUE(fResized) << g_modeError;
    EXPECT_EQ(guestgl::ApplyCount(), 1u) << "the dropped request applied nothing";
    EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);
    EXPECT_TRUE(hostShowsTheGuest(1280, 1024));
}

TEST_F(QuilTrayDisplayOlderJoin, OnTheOldestSystemTheRegistryModeOfQuilDispIsChanged)
{
    start("QuilDisp");
    ASSERT_FALSE(HasFatalFailure());
    bool fResized = false, fReapplied = false;
    runDisplayComponent(4, [&] {
        m_pDrivers->HostDisplayChange(1280, 1024, 32, 0);
        fResized = quiltray_wait::waitFor([] { return guestgl::Displays()[0].cx == 1280; });
        // All zeros: the registry mode is applied again although nothing changed.
        m_pDrivers->HostDisplayChange(0, 0, 0, 0);
        fReapplied = quiltray_wait::waitFor([] { return guestgl::ApplyCount() == 2; });
    });
    ASSERT_TRUE(fResized) << g_modeError;
    EXPECT_TRUE(fReapplied);
    EXPECT_EQ(guestgl::Displays()[0].cy, 1024u);
    EXPECT_TRUE(hostShowsTheGuest(1280, 1024));
}

TEST_F(QuilTrayDisplayOlderJoin, AModeTheDriversDoNotOfferIsABadModeAndChangesNothing)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    DEVMODEA mode = modeOf(1366, 333, 32);
    ASSERT_EQ(ChangeDisplaySettingsExA(kszDisplay, &mode, nullptr, CDS_UPDATEREGISTRY | CDS_NORESET, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr), DISP_CHANGE_BADMODE);
    EXPECT_NE(g_modeError, "");
    EXPECT_EQ(guestgl::Displays()[0].cx, 1024u) << "nothing applied";
    EXPECT_TRUE(hostShowsTheGuest(1024, 768)) << "the old mode is back on both drivers";
}

TEST_F(QuilTrayDisplayOlderJoin, TheVisibleRegionReachesTheHostDisplayThroughTheDisplayDriver)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    QuilDispIf dispIf;
    QuilDispIfInit(&dispIf, 5);
    ASSERT_EQ(dispIf.uMode, QUILDISPIF_MODE_OLDER);
    m_pDrivers->TakeVisibleRegions();
    m_pFb->take();

    std::vector<uint8_t> const record = QuilTrayJoinRegionRecord({ { 10, 20, 310, 220 }, { 400, 300, 500, 400 } });
    auto const *pHead = reinterpret_cast<const QuilDispIfEscapeHead *>(record.data());
    ASSERT_EQ(QuilDispIfEscape(&dispIf, pHead, uint32_t(record.size() - sizeof(*pHead))), 0u);
    auto const regions = m_pDrivers->TakeVisibleRegions();
    ASSERT_EQ(regions.size(), 1u) << "one region set per escape";
    EXPECT_EQ(regions[0], (std::vector<int32_t>{ 10, 20, 310, 220, 400, 300, 500, 400 }));
    // The host's integration device hands it to the display.
    ASSERT_EQ(display()->handleSetVisibleRegion(uint32_t(regions[0].size() / 4), regions[0].data()), VINF_SUCCESS);
    EXPECT_EQ(m_pFb->take(), (std::vector<std::string>{ "region 10,20,310,220 400,300,500,400" }));

    // A record whose count does not match its rectangles: the display driver refuses it and
    // nothing reaches the device.
    std::vector<uint8_t> bad = record;
    bad.pop_back();
    EXPECT_EQ(QuilDispIfEscape(&dispIf, reinterpret_cast<const QuilDispIfEscapeHead *>(bad.data()),
                               uint32_t(bad.size() - sizeof(*pHead))),
              QUILDISPIF_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(m_pDrivers->TakeVisibleRegions().empty());
}

} // namespace quiltraydisplayolderjointest
