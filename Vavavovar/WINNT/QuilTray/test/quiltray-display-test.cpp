// The tray's display and seamless components in the test's process against the join: host
// display-change and seamless requests through the integration device, the display engine's
// records, a display-driver-model kernel that offers the modes it was handed, and the hook
// library loaded from the guest libraries' folder.
#include "QuilTray.h"
#include "quiltray-wait.h"
#include "QuilTrayDisplayLayout.h"

#include <hgcm-join.h>

#include <guestdev/integration-device.h>
#include <guestgl/display.h>
#include <winshell/notify-icon.h>

#include <QuilDev/R3Requests.h>
#include <QuilDev/Requests.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quiltray_display_test {

using quiltray_wait::waitFor;

const char kszOlder[] = "Quillstone Graphics Adapter";
const char kszDriverModel[] = "Quillstone Graphics Adapter (Microsoft Corporation - WDDM)";

guestgl::Display display(const char *pszName, bool fPrimary, int32_t x, int32_t y, uint32_t cx, uint32_t cy,
                         const char *pszString)
{
    guestgl::Display d;
    d.name = pszName;
    d.fState = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (fPrimary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    d.x = x;
    d.y = y;
    d.cx = cx;
    d.cy = cy;
    d.deviceString = pszString;
    return d;
}

/** What the display driver and the display-driver-model kernel saw, in order. */
struct DriverLog
{
    std::mutex lock;
    std::vector<std::string> events;                     // "offer", "check", "escape", "kmt-escape"
    std::vector<std::vector<uint32_t>> offers;           // the private data of each invalidation
    std::vector<std::vector<uint8_t>> escapes;           // escape data (ExtEscape) or whole records
    std::vector<uint32_t> escapeCodes;
    int cAdaptersOpen = 0;

    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
        offers.clear();
        escapes.clear();
        escapeCodes.clear();
        cAdaptersOpen = 0;
    }
    size_t Count(const char *psz)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t c = 0;
        for (const std::string &s : events)
            c += s == psz;
        return c;
    }
};
DriverLog g_log;

/** The displays' index is the video present network's source id. */
uint32_t sourceOf(const std::string &name)
{
    auto const displays = guestgl::Displays();
    for (size_t i = 0; i < displays.size(); i++)
        if (displays[i].name == name)
            return static_cast<uint32_t>(i);
    return ~0u;
}

QUILNTSTATUS kmtOpen(D3DKMT_OPENADAPTERFROMHDC *p)
{
    std::string const name = guestgl::DeviceContextDisplay(p->hDc);
    if (name.empty())
        return QUIL_STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(g_log.lock);
    p->hAdapter = 0x100 + static_cast<uint32_t>(++g_log.cAdaptersOpen);
    p->VidPnSourceId = sourceOf(name);
    return QUIL_STATUS_SUCCESS;
}
QUILNTSTATUS kmtUnused(void *)
{
    return QUIL_STATUS_NOT_SUPPORTED;
}
QUILNTSTATUS kmtClose(const D3DKMT_CLOSEADAPTER *)
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.cAdaptersOpen--;
    return QUIL_STATUS_SUCCESS;
}
QUILNTSTATUS kmtEscape(const D3DKMT_ESCAPE *p)
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    auto const *pb = static_cast<const uint8_t *>(p->pPrivateDriverData);
    g_log.events.push_back("kmt-escape");
    g_log.escapes.emplace_back(pb, pb + p->PrivateDriverDataSize);
    g_log.escapeCodes.push_back(p->Flags);
    return QUIL_STATUS_SUCCESS;
}
QUILNTSTATUS kmtInvalidate(const D3DKMT_INVALIDATEACTIVEVIDPN *p)
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    auto const *pu = static_cast<const uint32_t *>(p->pPrivateDriverData);
    g_log.events.push_back("offer");
    g_log.offers.emplace_back(pu, pu + p->PrivateDriverDataSize / 4);
    return QUIL_STATUS_SUCCESS;
}
guestgl::KernelThunks const g_thunks = { kmtOpen, kmtUnused, kmtClose, kmtEscape, kmtInvalidate };

/** The miniport offers the modes of the last invalidation only. */
bool modeOffered(void *, const std::string &device, const DEVMODEA &mode)
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.events.push_back("check");
    if (g_log.offers.empty())
        return false;
    std::vector<uint32_t> const &o = g_log.offers.back();
    uint32_t const iSource = sourceOf(device);
    for (size_t i = 0; i + 4 < o.size(); i += 4)
        if (o[1 + i] == iSource && o[2 + i] == mode.dmPelsWidth && o[3 + i] == mode.dmPelsHeight
            && o[4 + i] == mode.dmBitsPerPel)
            return true;
    return false;
}

int driverEscape(void *, uint32_t uEscape, const void *pvInput, uint32_t cbInput)
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    auto const *pb = static_cast<const uint8_t *>(pvInput);
    g_log.events.push_back("escape");
    g_log.escapeCodes.push_back(uEscape);
    g_log.escapes.emplace_back(pb, pb + cbInput);
    return 1;
}

/** The tray against the join, with the display engine and its drivers set per test. */
class QuilTrayDisplayRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quiltray-disp-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
        chmod(szDir, 0700);
        setenv("XDG_RUNTIME_DIR", szDir, 1);
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        ASSERT_EQ(m_pJoin->InitStatus(), VINF_SUCCESS);
        // The start maps the host's shared folders: without their service it fails.
        ASSERT_EQ(m_pJoin->Host().Load("QuilSharedFolders"), VINF_SUCCESS);
        winshell::TestSetShellRunning(true);
        guestgl::TestSetThemeLibrary(true);
        guestgl::TestResetEffects("C:\\lake.bmp");
        guestgl::SetUserModule(true, true);
        guestgl::SetDisplayEscape(driverEscape, nullptr);
        g_log.Reset();
    }
    void TearDown() override
    {
        Stop();
        for (HWND hWnd : m_windows)
            guestgl::TestDestroyWindow(hWnd);
        guestgl::SetKernelThunks(nullptr);
        guestgl::SetModeCheck(nullptr, nullptr);
        guestgl::SetDisplayEscape(nullptr, nullptr);
        if (m_pJoin)
            for (const std::string &s : m_pJoin->TakeKernelFailures())
                ADD_FAILURE() << "kernel check: " << s;
        m_pJoin.reset();
        // The tray's socket and the lock file of its single-instance mutex, which outlives it.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        EXPECT_FALSE(std::filesystem::exists(m_dir)) << m_dir;
    }

    /** The display-driver model: its adapter string on every display, and its kernel. */
    void UseDriverModel()
    {
        guestgl::SetKernelThunks(&g_thunks);
        guestgl::SetModeCheck(modeOffered, nullptr);
    }
    void Start(uint32_t uOsMajor = 6)
    {
        m_options.uOsMajor = uOsMajor;
        m_tray = std::thread([this] { m_iExit = quilTrayRun(m_options); });
        // Running: the active status, and the display worker's event filter.
        ASSERT_TRUE(waitFor([this] { return Device().EventFilter() & VMMDEV_EVENT_DISPLAY_CHANGE; }));
    }
    void Stop()
    {
        if (!m_tray.joinable())
            return;
        quilTrayRequestQuit();
        m_tray.join();
    }
    guestdev::IntegrationDevice &Device() { return m_pJoin->Device(); }
    void HostDisplayChange(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
    {
        Device().SetDisplayChangeRequest(cx, cy, cBits, iDisplay);
        Device().RaiseEvents(VMMDEV_EVENT_DISPLAY_CHANGE);
    }
    void HostSeamless(uint32_t uMode)
    {
        Device().SetSeamlessMode(uMode);
        Device().RaiseEvents(VMMDEV_EVENT_SEAMLESS_CHANGE);
    }
    /** The masks of every capability report so far, {or, not}. */
    std::vector<std::pair<uint32_t, uint32_t>> CapsReports()
    {
        for (guestdev::Submission &s : Device().TakeRequests())
            m_requests.push_back(std::move(s));
        std::vector<std::pair<uint32_t, uint32_t>> a;
        for (const guestdev::Submission &s : m_requests)
            if (s.abRequest.size() >= sizeof(VMMDevReqGuestCaps)
                && s.As<VMMDevReqHeader>().requestType == VMMREQ_GUEST_CAPS_SET)
                a.emplace_back(s.As<VMMDevReqGuestCaps>().fOrMask, s.As<VMMDevReqGuestCaps>().fNotMask);
        return a;
    }
    HWND Window(int x, int y, int w, int h, const char *pszTitle)
    {
        HWND const hWnd = guestgl::TestCreateWindow(x, y, w, h, true);
        guestgl::TestSetWindowTitle(hWnd, pszTitle);
        m_windows.push_back(hWnd);
        return hWnd;
    }

    std::string m_dir;
    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
    std::vector<guestdev::Submission> m_requests;
    std::vector<HWND> m_windows;
    QuilTrayOptions m_options;
    std::thread m_tray;
    int m_iExit = -1;
};

TEST_F(QuilTrayDisplayRun, OlderModelAppliesTheHostRequestAndDropsOneBeyondTheDisplays)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszOlder),
                           display("\\\\.\\DISPLAY2", false, 1024, 0, 800, 600, kszOlder) });
    Start();
    // Display 2 of two is beyond the last: fetched and acknowledged, nothing changes.
    HostDisplayChange(1280, 1024, 32, 2);
    ASSERT_TRUE(waitFor([&] { return Device().DisplayChangeAcknowledges() >= 1; }));
    HostDisplayChange(1280, 1024, 32, 0);
    ASSERT_TRUE(waitFor([] { return guestgl::Displays()[0].cx == 1280; }));
    auto const displays = guestgl::Displays();
    EXPECT_EQ(displays[0].cy, 1024u);
    EXPECT_EQ(guestgl::ApplyCount(), 1u) << "the dropped request applied nothing";
    EXPECT_EQ(displays[1].x, 1280) << "the display right of it moved to the new right edge";
    EXPECT_EQ(displays[1].cx, 800u);
    EXPECT_EQ(g_log.Count("offer"), 0u) << "the older model offers no modes";

    // All zeros: the current layout is applied again although nothing changed.
    HostDisplayChange(0, 0, 0, 0);
    ASSERT_TRUE(waitFor([] { return guestgl::ApplyCount() == 2; }));
    EXPECT_EQ(guestgl::Displays()[0].cx, 1280u);
}

TEST_F(QuilTrayDisplayRun, DriverModelOffersTheModesBeforeTheChangeAndTakesNearWidthsAsSet)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszDriverModel),
                           display("\\\\.\\DISPLAY2", false, 1024, 0, 800, 600, kszDriverModel) });
    UseDriverModel();
    Start();
    HostDisplayChange(1280, 1024, 32, 0);
    ASSERT_TRUE(waitFor([] { return guestgl::Displays()[0].cx == 1280; }));
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        ASSERT_EQ(g_log.offers.size(), 1u);
        EXPECT_EQ(g_log.offers[0], (std::vector<uint32_t>{ 2, 0, 1280, 1024, 32, 1, 800, 600, 32 }));
        ASSERT_GE(g_log.events.size(), 2u);
        EXPECT_EQ(g_log.events[0], "offer") << "the modes are offered before any mode change";
        EXPECT_EQ(g_log.events[1], "check");
        EXPECT_EQ(g_log.cAdaptersOpen, 0) << "every adapter opened was closed";
    }
    EXPECT_EQ(guestgl::Displays()[1].x, 1280);

    // 1285 differs from 1280 in its lowest three bits only: offered, but no change.
    unsigned const cApplies = guestgl::ApplyCount();
    HostDisplayChange(1285, 1024, 32, 0);
    ASSERT_TRUE(waitFor([] { return g_log.Count("offer") == 2; }));
    ASSERT_TRUE(waitFor([&] { return Device().DisplayChangeAcknowledges() >= 2; }));
    HostDisplayChange(1024, 768, 32, 1);
    ASSERT_TRUE(waitFor([] { return guestgl::Displays()[1].cx == 1024; }));
    EXPECT_EQ(guestgl::ApplyCount(), cApplies + 1) << "the near width changed nothing";
    EXPECT_EQ(guestgl::Displays()[0].cx, 1280u);
}

TEST_F(QuilTrayDisplayRun, DriverModelRetriesAModeTheMiniportRefusesEverySecond)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszDriverModel) });
    guestgl::SetKernelThunks(&g_thunks);
    // The miniport refuses every mode: the request is fetched again each second.
    guestgl::SetModeCheck([](void *, const std::string &, const DEVMODEA &) { return false; }, nullptr);
    Start();
    HostDisplayChange(1280, 1024, 32, 0);
    ASSERT_TRUE(waitFor([&] { return Device().DisplayChangeAcknowledges() >= 3; }));
    EXPECT_EQ(guestgl::Displays()[0].cx, 1024u);
    EXPECT_GE(g_log.Count("offer"), 2u);
    // Now it is offered: the next retry succeeds and the fetching stops.
    guestgl::SetModeCheck(modeOffered, nullptr);
    ASSERT_TRUE(waitFor([] { return guestgl::Displays()[0].cx == 1280; }));
}

TEST_F(QuilTrayDisplayRun, TheDisplayInterfaceModeFollowsTheVersionAndTheAdapter)
{
    // The model shows in where the seamless escape goes: the kernel's escape (mode 3) or the
    // display driver's (mode 2).
    struct Case
    {
        uint32_t uOsMajor;
        const char *pszString;
        bool fThunks;
        const char *pszEscape;
    } const aCases[] = {
        { 6, kszDriverModel, true, "kmt-escape" },
        { 5, kszDriverModel, true, "escape" },
        { 6, kszOlder, true, "escape" },
        { 6, kszDriverModel, false, "escape" },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.uOsMajor << " " << c.pszString << " " << c.fThunks);
        g_log.Reset();
        guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, c.pszString) });
        guestgl::SetKernelThunks(c.fThunks ? &g_thunks : nullptr);
        Window(10, 10, 100, 100, "editor");
        Start(c.uOsMajor);
        HostSeamless(1);
        ASSERT_TRUE(waitFor([] {
            std::lock_guard<std::mutex> guard(g_log.lock);
            return !g_log.events.empty();
        }));
        EXPECT_EQ(g_log.events[0], c.pszEscape);
        Stop();
        Device().SetSeamlessMode(0);
    }
}

TEST_F(QuilTrayDisplayRun, Nt4AppliesTheRegistryModeOfTheDefaultDisplay)
{
    guestgl::SetDisplays({ display("QuilDisp", true, 0, 0, 640, 480, kszOlder) });
    Start(4);
    HostDisplayChange(800, 0, 0, 0);   // zero height and depth keep the registry's
    ASSERT_TRUE(waitFor([] { return guestgl::Displays()[0].cx == 800; }));
    EXPECT_EQ(guestgl::Displays()[0].cy, 480u);
    EXPECT_EQ(guestgl::Displays()[0].cBits, 32u);
    HostDisplayChange(0, 0, 0, 0);   // all zeros: the registry mode once more
    ASSERT_TRUE(waitFor([] { return guestgl::ApplyCount() == 2; }));
    {
        auto const caps = CapsReports();
        EXPECT_NE(std::find(caps.begin(), caps.end(), std::pair<uint32_t, uint32_t>{ 4, 0 }), caps.end());
        EXPECT_EQ(std::find(caps.begin(), caps.end(), std::pair<uint32_t, uint32_t>{ 1, 0 }), caps.end())
            << "no seamless component on version 4";
    }

    // Another device name is not the suite's display.
    Stop();
    guestgl::SetDisplays({ display("OtherDisp", true, 0, 0, 640, 480, kszOlder) });
    Start(4);
    HostDisplayChange(1024, 768, 32, 0);
    ASSERT_TRUE(waitFor([&] { return Device().DisplayChangeAcknowledges() >= 4; }));
    EXPECT_EQ(guestgl::Displays()[0].cx, 640u);
}

TEST_F(QuilTrayDisplayRun, AnotherAdapterIsAskedAgainEverySecondUntilTheTrayEnds)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, "Another Vendor's Adapter") });
    Start();
    HostDisplayChange(1280, 1024, 32, 0);
    ASSERT_TRUE(waitFor([&] { return Device().DisplayChangeAcknowledges() >= 3; }));
    EXPECT_EQ(guestgl::ApplyCount(), 0u);
    // Ending during the retry waits: the filter bits and the capability are withdrawn.
    Stop();
    EXPECT_EQ(m_iExit, 0);
    EXPECT_EQ(Device().EventFilter() & 5u, 0u);
    auto const caps = CapsReports();
    auto const last = [&](uint32_t fCap) {
        std::pair<uint32_t, uint32_t> r{ 0, 0 };
        for (auto const &c : caps)
            if ((c.first | c.second) & fCap)
                r = c;
        return r;
    };
    EXPECT_EQ(last(4), (std::pair<uint32_t, uint32_t>{ 0, 4 })) << "the graphics capability withdrawn";
    EXPECT_EQ(last(1), (std::pair<uint32_t, uint32_t>{ 0, 1 })) << "the seamless one too, at its destroy";
}

intptr_t programWindowProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

TEST_F(QuilTrayDisplayRun, ThePointerIsDrawnAgainAtTheStartAndWhenTheHostsMouseChanges)
{
    // A program's window (this thread's) under the pointer: the tray's threads must hide and
    // show the pointer in its input state for it to be drawn again.
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszOlder) });
    WNDCLASSA wc{ 0, programWindowProc, nullptr, 0, "QuilTrayTestProgram" };
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND const hProgram = CreateWindowExA(0, "QuilTrayTestProgram", "editor", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300,
                                          nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hProgram, nullptr);
    SetCursorPos(350, 250);
    uint32_t const cBefore = guestgl::TestPointerRedraws();
    Start();
    // The frame's refresh once its tool window exists.
    ASSERT_TRUE(waitFor([&] { return guestgl::TestPointerRedraws() == cBefore + 1; }));
    Device().RaiseEvents(VMMDEV_EVENT_MOUSE_CAPABILITIES);
    ASSERT_TRUE(waitFor([&] { return guestgl::TestPointerRedraws() == cBefore + 2; }));
    EXPECT_EQ(guestgl::TestShowCount(GetCurrentThreadId()), 0) << "the pointer is left shown";
    EXPECT_EQ(guestgl::TestInputAttachments(), 0u) << "the input is detached again";

    // Over the bare desktop nothing is drawn again, and nothing stays attached.
    SetCursorPos(900, 700);
    Device().RaiseEvents(VMMDEV_EVENT_MOUSE_CAPABILITIES);
    ASSERT_TRUE(waitFor([&] { return !(Device().PendingEvents() & VMMDEV_EVENT_MOUSE_CAPABILITIES); }));
    Stop();
    EXPECT_EQ(guestgl::TestPointerRedraws(), cBefore + 2);
    EXPECT_EQ(guestgl::TestInputAttachments(), 0u);
    DestroyWindow(hProgram);
    UnregisterClassA("QuilTrayTestProgram", nullptr);
}

TEST(QuilTrayLayout, TouchingDisplaysStayTouchingAndThePrimaryNeverMoves)
{
    struct Case
    {
        const char *pszName;
        std::vector<QuilTrayRect> rects;
        uint32_t iPrimary, iChosen, cx, cy;
        std::vector<QuilTrayRect> want;
    } const aCases[] = {
        { "right neighbour follows the wider left one",
          { { 0, 0, 1024, 768 }, { 1024, 0, 2048, 768 } }, 0, 0, 1248, 768,
          { { 0, 0, 1248, 768 }, { 1248, 0, 2272, 768 } } },
        { "a primary right neighbour stays: the wider display grows to the left",
          { { 0, 0, 1024, 768 }, { 1024, 0, 2048, 768 } }, 1, 0, 1248, 768,
          { { -224, 0, 1024, 768 }, { 1024, 0, 2048, 768 } } },
        { "a chain of right neighbours follows",
          { { 0, 0, 1024, 768 }, { 1024, 0, 1824, 600 }, { 1824, 0, 2464, 480 } }, 0, 0, 800, 768,
          { { 0, 0, 800, 768 }, { 800, 0, 1600, 600 }, { 1600, 0, 2240, 480 } } },
        { "the neighbour below follows the taller one",
          { { 0, 0, 1024, 768 }, { 0, 768, 1024, 1536 } }, 0, 0, 1024, 900,
          { { 0, 0, 1024, 900 }, { 0, 900, 1024, 1668 } } },
        { "a primary neighbour below stays: the taller display grows upwards",
          { { 0, 0, 1024, 768 }, { 0, 768, 1024, 1536 } }, 1, 0, 1024, 900,
          { { 0, -132, 1024, 768 }, { 0, 768, 1024, 1536 } } },
        { "a non-primary left neighbour keeps touching the chosen one's left edge",
          { { -800, 0, 0, 600 }, { 0, 0, 1024, 768 } }, 1, 1, 1280, 1024,
          { { -800, 0, 0, 600 }, { 0, 0, 1280, 1024 } } },
        { "a neighbour above keeps touching the grown display's top",
          { { 0, -600, 800, 0 }, { 0, 0, 1024, 768 } }, 1, 1, 1024, 900,
          { { 0, -600, 800, 0 }, { 0, 0, 1024, 900 } } },
        { "the primary itself grows in place",
          { { 0, 0, 1024, 768 }, { -1024, 0, 0, 768 } }, 0, 0, 640, 480,
          { { 0, 0, 640, 480 }, { -1024, 0, 0, 768 } } },
    };
    for (const Case &c : aCases)
    {
        std::vector<QuilTrayRect> rects = c.rects;
        quilTrayLayoutResize(rects.data(), static_cast<uint32_t>(rects.size()), c.iPrimary, c.iChosen, c.cx, c.cy);
        for (size_t i = 0; i < rects.size(); i++)
        {
            EXPECT_EQ(rects[i].left, c.want[i].left) << c.pszName << " #" << i;
            EXPECT_EQ(rects[i].top, c.want[i].top) << c.pszName << " #" << i;
            EXPECT_EQ(rects[i].right, c.want[i].right) << c.pszName << " #" << i;
            EXPECT_EQ(rects[i].bottom, c.want[i].bottom) << c.pszName << " #" << i;
        }
    }
}

/** The rectangles of a region escape's data. */
std::vector<RECT> regionRects(const std::vector<uint8_t> &data)
{
    if (data.size() < sizeof(RGNDATAHEADER))
        return {};
    RGNDATAHEADER header;
    std::memcpy(&header, data.data(), sizeof(header));
    std::vector<RECT> a(header.nCount);
    if (data.size() < header.dwSize + a.size() * sizeof(RECT))
        return {};
    std::memcpy(a.data(), data.data() + header.dwSize, a.size() * sizeof(RECT));
    return a;
}

bool sameRects(const std::vector<RECT> &a, const std::vector<RECT> &b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](const RECT &x, const RECT &y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

BOOL screenSaverActive()
{
    BOOL f = 0;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &f, 0);
    return f;
}

TEST_F(QuilTrayDisplayRun, SeamlessSendsTheVisibleRegionOnlyWhenItChanged)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszOlder) });
    HWND const hEditor = Window(10, 20, 300, 200, "editor");
    Window(0, 0, 1024, 768, "Program Manager");
    HWND const hOverlay = Window(0, 0, 50, 50, "");
    guestgl::TestSetWindowStyle(hOverlay, 0x94000000, 0x000800A8);
    HWND const hHidden = Window(500, 500, 40, 40, "hidden");
    guestgl::TestShowWindow(hHidden, false);
    ASSERT_TRUE(screenSaverActive());
    Start();

    HostSeamless(1);
    ASSERT_TRUE(waitFor([] { return g_log.Count("escape") == 1; }));
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        EXPECT_EQ(g_log.escapeCodes[0], 0xABCD9001u);
        EXPECT_TRUE(sameRects(regionRects(g_log.escapes[0]), { { 10, 20, 310, 220 } }))
            << "only the editor: the desktop, the overlay and the hidden window are left out";
    }
    EXPECT_FALSE(screenSaverActive());

    // Two checks with no change send nothing more.
    HWND const hTool = FindWindowA("QuilTrayToolWndClass", "QuilTrayToolWnd");
    SendMessageA(hTool, 0x2003, 0, 0);
    SendMessageA(hTool, 0x2003, 0, 0);
    EXPECT_EQ(g_log.Count("escape"), 1u);

    // The hook reports a move: the new region is sent.
    guestgl::TestMoveWindow(hEditor, 100, 20);
    ASSERT_TRUE(waitFor([] { return g_log.Count("escape") == 2; }));
    // A maximised window with its own shape adds its shape, not its rectangle.
    HWND const hRound = Window(0, 0, 1024, 768, "round");
    RECT const aShape[] = { { 100, 0, 924, 768 }, { 0, 100, 1024, 668 } };
    guestgl::TestSetWindowShape(hRound, aShape, 2);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(g_log.lock);
        return sameRects(regionRects(g_log.escapes.back()),
                         { { 100, 0, 924, 100 }, { 0, 100, 1024, 668 }, { 100, 668, 924, 768 } });
    })) << "the shape's union";

    // Host-window mode changes nothing; off restores the screen saver; on sends again.
    size_t const cEscapes = g_log.Count("escape");
    HostSeamless(2);
    HostSeamless(0);
    ASSERT_TRUE(waitFor([] { return screenSaverActive() != 0; }));
    guestgl::TestMoveWindow(hEditor, 120, 20);   // no hook: nothing sent
    EXPECT_EQ(g_log.Count("escape"), cEscapes);
    guestgl::TestMoveWindow(hEditor, 100, 20);
    HostSeamless(1);
    ASSERT_TRUE(waitFor([&] { return g_log.Count("escape") == cEscapes + 1; }))
        << "after off and on the unchanged region is sent again";
    EXPECT_FALSE(screenSaverActive());
    HostSeamless(1);   // a repeated on keeps the setting saved when seamless mode began
    HostSeamless(0);
    ASSERT_TRUE(waitFor([] { return screenSaverActive() != 0; }));
}

TEST_F(QuilTrayDisplayRun, SeamlessRegionReachesTheKernelEscapeOnTheDriverModel)
{
    guestgl::SetDisplays({ display("\\\\.\\DISPLAY1", true, 0, 0, 1024, 768, kszDriverModel) });
    UseDriverModel();
    Window(10, 20, 300, 200, "editor");
    Start();
    HostSeamless(1);
    ASSERT_TRUE(waitFor([] { return g_log.Count("kmt-escape") == 1; }));
    // The tray closes the adapter it opened for the escape once the escape has returned.
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> guard(g_log.lock);
        return g_log.cAdaptersOpen == 0;
    })) << "the adapter opened for the escape stays open";
    std::lock_guard<std::mutex> guard(g_log.lock);
    std::vector<uint8_t> const &record = g_log.escapes[0];
    ASSERT_GE(record.size(), 8u + sizeof(RGNDATAHEADER));
    uint32_t au[2];
    std::memcpy(au, record.data(), sizeof(au));
    EXPECT_EQ(au[0], 0xABCD9001u) << "the whole record, its head included";
    EXPECT_EQ(au[1], 0u);
    EXPECT_EQ(g_log.escapeCodes[0], 1u) << "hardware access";
    EXPECT_TRUE(sameRects(regionRects(std::vector<uint8_t>(record.begin() + 8, record.end())), { { 10, 20, 310, 220 } }));
}

} // namespace quiltray_display_test
