// The display on a running stand-in VM with the test framebuffer: the device side is driven
// through the display's connector on the test's thread (the device's periodic refresh and the
// fake guest's ticks are stopped), the API side through IDisplay.
#include "power-fixture.h"
#include "test-framebuffer.h"

#include "display-test-access.h"

#include "picture-test-support.h"

#include <client/display.h>

#include <main/display-png.h>

#include <vmm/fakeguest.h>
#include <vmm/pdmdisplay.h>
#include <vmm/ssm.h>

#include <hgcm/hgcm.h>
#include <hgsvc/shared-cr-opengl-svc.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace displaytest {

/** The guest-monitor events as "<type> screen <id> <x>,<y> <w>x<h>" lines. */
class MonitorEvents : public EventLines<IGuestMonitorChangedEvent>
{
public:
    // The base class gets a formatter that turns one event into one text line, so a test can
    // compare a whole sequence at once. The change type is printed as its integer: a new origin
    // for screen 1 comes out as "2 screen 1 800,0 0x0".
    explicit MonitorEvents(IConsole *pConsole)
        : EventLines(pConsole, QuilEventType_OnGuestMonitorChanged, [](IGuestMonitorChangedEvent *pChanged) {
              GuestMonitorChangedEventType enmType{};
              ULONG uScreen = 0, x = 0, y = 0, w = 0, h = 0;
              pChanged->get_ChangeType(&enmType);
              pChanged->get_ScreenId(&uScreen);
              pChanged->get_OriginX(&x);
              pChanged->get_OriginY(&y);
              pChanged->get_Width(&w);
              pChanged->get_Height(&h);
              // The longest line fits: 11 characters for the type, five numbers of up to 10 digits
              // and 12 fixed characters make 73, plus the terminator.
              char sz[96];
              std::snprintf(sz, sizeof(sz), "%d screen %u %u,%u %ux%u", int(enmType), uScreen, x, y, w, h);
              return std::string(sz);
          })
    {
    }
};

/** A 4 MiB legacy ring as the guest would register it. */
struct GuestRing
{
    // On the heap, since a ring of this size is too much for many thread stacks. The empty braces
    // value-initialise it, so the record indexes and offsets start at 0.
    std::unique_ptr<QLVAMemory> pMem{new QLVAMemory{}};
    // The guest's own write position, kept outside the shared memory. It stays below
    // QLVA_RING_BUFFER_SIZE and counts complete records only.
    uint32_t offWrite = 0;

    /** One record: its header and filler bytes written at the guest's place, wrapping. */
    void put(uint32_t cb, int16_t x, int16_t y, uint16_t w, uint16_t h, bool fPartial = false)
    {
        uint8_t abHdr[8];
        QLVACMDHDR const hdr{x, y, w, h};
        std::memcpy(abHdr, &hdr, sizeof(hdr));
        // The modulo is applied to each byte, so a record may start anywhere and continue at the
        // ring's start, even inside its header. At offWrite = QLVA_RING_BUFFER_SIZE - 4, header
        // bytes 0 to 3 fill the end and bytes 4 to 7 land at 0 to 3. A cb below 8 would cut the
        // header short.
        for (uint32_t i = 0; i < cb; i++)
            pMem->au8RingBuffer[(offWrite + i) % QLVA_RING_BUFFER_SIZE] = i < 8 ? abHdr[i] : uint8_t(i);
        uint32_t const iRecord = pMem->indexRecordFree;
        pMem->aRecords[iRecord] = cb | (fPartial ? QLVA_F_RECORD_PARTIAL : 0);
        // A partial record leaves offWrite at its own start while the free index still moves past
        // its entry. A test that lets such a record grow or end therefore changes its length and
        // flag in aRecords instead of calling put() again.
        if (!fPartial)
            offWrite = (offWrite + cb) % QLVA_RING_BUFFER_SIZE;
        // The free index moves last, when the bytes and the length are in place, so a reader that
        // goes by the index finds a whole record behind it.
        pMem->indexRecordFree = (iRecord + 1) % QLVA_MAX_RECORDS;
    }
};

// Fixture for the display tests. A test calls start() before it uses conn(), port() or vm(),
// because those rely on the driver and the VM pointer that exist only after the power-up. The test
// that catches the power-up half way does its own setup instead.
class DisplayTest : public PowerTest
{
protected:
    void TearDown() override
    {
        // The VM pointer is given up first, so the fixture is no longer a user of the VM while it
        // goes down. The display and framebuffer references follow, and the base class cleans up
        // last.
        m_ptrVM.reset();
        powerDownIfRunning();
        m_pDisplay.setNull();
        m_pFb.setNull();
        PowerTest::TearDown();
    }

    /** A running machine with cMonitors screens and the test framebuffer on screen 0; a quiet guest. */
    void start(ULONG cMonitors = 1)
    {
        // The settings have to be in the record before powerUp(), which builds the machine from
        // them.
        m_record.settings.cMonitors = cMonitors;
        lockConsole();
        ASSERT_EQ(S_OK, m_pConsole->get_Display(m_pDisplay.asOutParam()));
        m_pFb = makeDouble<TestFramebuffer>();
        ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb)); // no VM yet: on this thread
        // The script is in the tree from the start: a guest that booted on its own timer before
        // the test set it would already have shown its other screens.
        m_record.settings.extraData = {{"QuilInternal/FakeGuest/TickMs", "0"},
                                       {"QuilInternal/FakeGuest/OtherScreens", "0"}};
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        // The script is read, changed in three places and written back, so its other settings stay
        // as they were. With a tick period of 0 the guest moves only when a test calls
        // FakeGuestRunTicks(), which makes the framebuffer's log predictable.
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        script.fOtherScreens = false; // the tests drive screens 1 and on themselves
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1)); // booted, 800x600x32
        // The order gives each test an empty log: the periodic refresh is stopped, one refresh by
        // hand delivers what the boot left pending, and take() throws those entries away. With the
        // periodic refresh still on, entries could appear between a test's own steps.
        port()->pfnSetRefreshRate(port(), 0);
        conn()->pfnRefresh(conn());
        m_pFb->take();
    }

    // The cast down to the implementation is unchecked. It holds because the test has the display
    // object itself in its own process, not a proxy for it.
    Display *display() { return static_cast<Display *>(static_cast<IDisplay *>(m_pDisplay)); }
    // Looked up anew on each call, and null while the display has no driver. The tests dereference
    // the result directly, so it may be used only between power-up and power-down.
    PDMIDISPLAYCONNECTOR *conn() { return DisplayTestAccess::connector(display()); }
    PDMIDISPLAYPORT *port() { return DisplayTestAccess::port(display()); }
    VM *vm() { return m_ptrVM->vm(); }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<TestFramebuffer> m_pFb;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
};

using Log = std::vector<std::string>;

TEST_F(DisplayTest, ResizesReachTheFramebufferInItsFormats)
{
    start();
    // Only an address for the resize calls. The modes describe far more memory than these 64 bytes
    // (480 lines of 1280 bytes are 614,400), so this test checks geometry and leaves the pixels
    // alone. Static storage keeps the address valid through TearDown().
    static uint8_t s_abVRAM[64];
    // Depths 8 and 15 are expected with format, depth and line length all 0, and only the size
    // left. From 16 bits up the depth and the line length arrive as they were passed.
    struct Case
    {
        uint32_t cBits;
        const char *pszExpected;
    } const aCases[] = {
        {8, "resize 0 format 0 bpp 0 line 0 640x480"},
        {15, "resize 0 format 0 bpp 0 line 0 640x480"},
        {16, "resize 0 format 0x32424752 bpp 16 line 1280 640x480"},
        {24, "resize 0 format 0x32424752 bpp 24 line 1280 640x480"},
        {32, "resize 0 format 0x32424752 bpp 32 line 1280 640x480"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.cBits);
        EXPECT_EQ(VINF_SUCCESS, conn()->pfnResize(conn(), c.cBits, s_abVRAM, 1280, 640, 480));
        Log const log = m_pFb->take();
        // The check keeps log[0] valid. Only the first entry is compared, so whatever follows the
        // resize does not matter here.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(c.pszExpected, log[0]);
        EXPECT_EQ(640u, conn()->cx);
    }

    // Without a framebuffer nothing is asked and the last mode stays that of the last resize.
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, nullptr));
    EXPECT_EQ(VINF_SUCCESS, conn()->pfnResize(conn(), 32, s_abVRAM, 4096, 1024, 768));
    EXPECT_EQ(640u, DisplayTestAccess::lastWidth(display()));
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, m_pDisplay->ResizeCompleted(0));
    EXPECT_EQ("Resize completed notification is valid only for external framebuffers", lastErrorText());
    // The machine has one monitor, so 1 is the first number past the end. It is refused as an
    // argument, whereas screen 0 gets the "not supported" answer.
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->ResizeCompleted(1));

    // A new framebuffer while the VM runs is resized to screen 0's last mode (on an emulation thread).
    auto pFb2 = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, pFb2));
    // The size is that of the table's last row. The 1024x768 resize made while no framebuffer was
    // attached is not remembered.
    EXPECT_EQ((Log{"resize 0 format 0x32424752 bpp 32 line 1280 640x480", "vhwa"}), pFb2->take()); // then the overlay's construct
}

TEST_F(DisplayTest, AFramebufferDroppedWhileThePowerUpBuildsTheConfigurationWaitsForTheBuilder)
{
    // A window closed while its machine is still starting drops its framebuffer while the
    // power-up thread, holding the console's lock, builds the configuration, which asks the
    // display for that framebuffer. The builder is held at its first question about the hardware
    // until the framebuffer's call is inside the console (asking it for the VM).
    lockConsole();
    // start() is not used here: it returns only after the power-up has finished, and this test has
    // to act in the middle of it.
    ASSERT_EQ(S_OK, m_pConsole->get_Display(m_pDisplay.asOutParam()));
    m_pFb = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb));
    // Shared with the hook, which stays set after the test's end.
    struct Gate
    {
        std::mutex lock;
        std::condition_variable changed;
        // Both flags are guarded by the lock. The hook sets fBuilding and the test sets fOpen; one
        // condition variable serves both directions, so each waiter checks its own flag.
        bool fBuilding = false, fOpen = false;
    };
    auto const pGate = std::make_shared<Gate>();
    m_record.fnOnCall = [pGate](const char *pszMember) {
        // Every other member passes straight through; only this question stops the power-up
        // thread. Once fOpen is set, a repeated question passes without waiting.
        if (std::strcmp(pszMember, "HardwareUUID") != 0)
            return;
        std::unique_lock<std::mutex> guard(pGate->lock);
        pGate->fBuilding = true;
        pGate->changed.notify_all();
        // The wait has a limit because a failed ASSERT in the test returns without opening the
        // gate, and the power-up must not hang on it for ever.
        pGate->changed.wait_for(guard, kTestWaitGuard, [&] { return pGate->fOpen; });
    };

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pConsole->PowerUp(pProgress.asOutParam()));
    {
        std::unique_lock<std::mutex> guard(pGate->lock);
        // The flag is tested as well as the notification, so nothing is lost when the hook gets
        // there before this wait begins.
        ASSERT_TRUE(pGate->changed.wait_for(guard, kTestWaitGuard, [&] { return pGate->fBuilding; }));
    }
    // Taken while the builder is held at the gate and before the second thread starts, so a higher
    // count shows that the thread's SetFramebuffer() call has entered the console.
    uint32_t const cCallers = consoleObj()->getCallerCount();
    std::promise<HRESULT> dropped;
    std::future<HRESULT> droppedFuture = dropped.get_future();
    std::thread dropper([&] { dropped.set_value(m_pDisplay->SetFramebuffer(0, nullptr)); });
    auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
    // The count has no notification to wait for, so it is polled every millisecond up to the time
    // limit. Opening the gate earlier could let the builder finish before the two calls overlap,
    // and the test would then prove nothing.
    while (consoleObj()->getCallerCount() <= cCallers && std::chrono::steady_clock::now() < tsEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(consoleObj()->getCallerCount(), cCallers);
    {
        std::lock_guard<std::mutex> guard(pGate->lock);
        pGate->fOpen = true;
        pGate->changed.notify_all();
    }

    bool const fDropped = droppedFuture.wait_for(kTestWaitGuard) == std::future_status::ready;
    BOOL fStarted = FALSE;
    // The power-up is waited for only when the framebuffer's call has returned. If that call is
    // stuck, a second full wait would add nothing.
    if (fDropped)
        pProgress->WaitForCompletion(int(std::chrono::milliseconds(kTestWaitGuard).count()));
    pProgress->get_Completed(&fStarted);
    if (!fDropped || !fStarted)
    {
        // Two threads waiting for each other's lock cannot be undone: end the binary, not the run.
        ADD_FAILURE() << "the framebuffer's change and the power-up's configuration wait for each other's lock";
        // std::_Exit() does not flush the C streams, so without this the failure text could be
        // lost. It also runs no destructors, which matters because destroying the still joinable
        // thread would call std::terminate().
        std::fflush(nullptr);
        std::_Exit(1);
    }
    dropper.join();
    EXPECT_EQ(S_OK, droppedFuture.get());
    EXPECT_EQ(S_OK, progressResult(pProgress));
    EXPECT_TRUE(m_record.waitCount("EndPowerUp", 1));
    ComPtr<IFramebuffer> pLeft;
    LONG x = 0, y = 0;
    EXPECT_EQ(S_OK, m_pDisplay->GetFramebuffer(0, pLeft.asOutParam(), &x, &y));
    // The drop has to win although the power-up was already under way: the call succeeds and hands
    // out no framebuffer.
    EXPECT_FALSE(pLeft);
}

TEST_F(DisplayTest, ADeferredResizeDeliversThePostponedOneAfterCompletionAndRefresh)
{
    start();
    static uint8_t s_abVRAM[64];
    // The framebuffer now reports its resizes as unfinished until finishResizeFromOtherThread()
    // ends them. The first call below therefore stays open, and the second has to wait behind it.
    m_pFb->fDeferResize = true;
    EXPECT_EQ(VINF_VGA_RESIZE_IN_PROGRESS, conn()->pfnResize(conn(), 32, s_abVRAM, 2560, 640, 480));
    EXPECT_EQ(VINF_VGA_RESIZE_IN_PROGRESS, conn()->pfnResize(conn(), 32, s_abVRAM, 4096, 1024, 768));
    // Only the first mode has gone out. The 1024x768 one is held by the display and must not reach
    // a framebuffer that is still busy with 640x480.
    EXPECT_EQ((Log{"resize 0 format 0x32424752 bpp 32 line 2560 640x480"}), m_pFb->take());
    EXPECT_NE(std::string::npos, releaseLog().find("Display::handleDisplayResize(): Warning: resize postponed."));

    conn()->pfnRefresh(conn()); // still in progress: nothing
    EXPECT_TRUE(m_pFb->take().empty());
    // Switched off before the first resize is finished, so that the postponed one completes at
    // once when the next refresh delivers it.
    m_pFb->fDeferResize = false;
    EXPECT_EQ(S_OK, m_pFb->finishResizeFromOtherThread(m_pDisplay));
    conn()->pfnRefresh(conn());
    Log const log = m_pFb->take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("resize 0 format 0x32424752 bpp 32 line 4096 1024x768", log[0]);
    conn()->pfnRefresh(conn());
    EXPECT_EQ(1024u, conn()->cx);
    EXPECT_EQ(768u, conn()->cy);
}

TEST_F(DisplayTest, UpdatesAreClippedToTheScreen)
{
    start();
    static uint8_t s_abVRAM[64];
    // The boot mode is 800x600; the table below counts on 640x480. Its second rectangle, at x =
    // 700, lies outside only in this mode.
    conn()->pfnResize(conn(), 32, s_abVRAM, 2560, 640, 480);
    m_pFb->take();
    struct Case
    {
        // The first rectangle covers -10 to 20 on both axes, which leaves 0 to 20. The third
        // starts at 630,470 and has 640 - 630 = 10 columns and 480 - 470 = 10 lines left. The
        // second begins past the right edge and the fourth ends at x = -30, so neither gives an
        // update, not even an empty one.
        int32_t x, y, w, h;
        Log expected;
    } const aCases[] = {
        {-10, -10, 30, 30, {"update 0,0 20x20"}},
        {700, 0, 10, 10, {}},
        {630, 470, 30, 30, {"update 630,470 10x10"}},
        {-50, 0, 20, 10, {}},
    };
    for (Case const &c : aCases)
    {
        DisplayTestAccess::update(display(), 0, c.x, c.y, c.w, c.h);
        EXPECT_EQ(c.expected, m_pFb->take()) << c.x << "," << c.y;
    }
}

TEST_F(DisplayTest, FramebuffersResolutionAndModeHints)
{
    start(2);
    ComPtr<IFramebuffer> pFb;
    LONG x = -1, y = -1;
    EXPECT_EQ(S_OK, m_pDisplay->GetFramebuffer(0, pFb.asOutParam(), &x, &y));
    EXPECT_EQ(static_cast<IFramebuffer *>(m_pFb), static_cast<IFramebuffer *>(pFb));
    // With two monitors the valid screens are 0 and 1, so 2 checks the exact boundary here and in
    // the calls below.
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->GetFramebuffer(2, pFb.asOutParam(), &x, &y));
    EXPECT_EQ(E_POINTER, m_pDisplay->GetFramebuffer(0, nullptr, &x, &y));

    ULONG cx = 0, cy = 0, cBits = 0;
    EXPECT_EQ(S_OK, m_pDisplay->GetScreenResolution(0, &cx, &cy, &cBits));
    EXPECT_EQ((std::vector<ULONG>{800, 600, 32}), (std::vector<ULONG>{cx, cy, cBits}));
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->GetScreenResolution(2, &cx, &cy, &cBits));

    // Depth 0 asks for the current depth; the guest follows and the framebuffer is resized.
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->SetVideoModeHint(1024, 768, 0, 2));
    EXPECT_EQ(S_OK, m_pDisplay->SetVideoModeHint(1024, 768, 0, 0));
    // The hint only reaches the guest. With its own ticks stopped, it sets the new mode during
    // this one tick.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    Log const log = m_pFb->take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("resize 0 format 0x32424752 bpp 32 line 4096 1024x768", log[0]);
    FakeGuestInfo info;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
    EXPECT_EQ((std::vector<uint32_t>{1024, 768, 32}), (std::vector<uint32_t>{info.cx, info.cy, info.cBits}));
}

TEST_F(DisplayTest, DrawToScreenAndInvalidateLandInTheFramebuffer)
{
    start();
    std::vector<uint32_t> image(4 * 3, 0x00123456);
    // One pixel differs from the rest, so the two pixel checks below can tell the picture's first
    // corner from its last.
    image[0] = 0x00ABCDEF;
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->DrawToScreen(0, nullptr, 0, 0, 4, 3));
    EXPECT_EQ("Argument address is NULL", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, m_pDisplay->DrawToScreen(0, reinterpret_cast<BYTE *>(image.data()), 0, 0, 0, 3));
    EXPECT_EQ("Argument width is invalid (must be width != 0)", lastErrorText());
    ASSERT_EQ(S_OK, m_pDisplay->DrawToScreen(0, reinterpret_cast<BYTE *>(image.data()), 10, 20, 4, 3));
    conn()->pfnRefresh(conn());
    EXPECT_EQ((Log{"update 10,20 4x3"}), m_pFb->take());
    EXPECT_EQ(0x00ABCDEFu, m_pFb->pixel(10, 20));
    EXPECT_EQ(0x00123456u, m_pFb->pixel(13, 22));

    ASSERT_EQ(S_OK, m_pDisplay->InvalidateAndUpdate());
    EXPECT_EQ((Log{"update 0,0 800x600"}), m_pFb->take());
    // An index past the last screen passes the argument checks that catch a null address or a zero
    // width. It fails later, as a runtime error that carries the status code's name.
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pDisplay->DrawToScreen(2, reinterpret_cast<BYTE *>(image.data()), 0, 0, 4, 3));
    EXPECT_EQ("Could not draw to the screen (VERR_INVALID_PARAMETER)", lastErrorText());
}

/** Screen 1 as the per-screen path sets it up, over a buffer the test owns. */
void displayTestScreen1(PDMIDISPLAYCONNECTOR *pConn, uint8_t *pu8VRAM, int32_t x, int32_t y, uint32_t w, uint32_t h,
                        uint16_t fFlags = QLVA_SCREEN_F_ACTIVE, int *prc = nullptr)
{
    // The view starts at offset 0 and is exactly one 32-bit picture long: for 320x200 that is
    // 256,000 bytes. The caller's buffer must be at least that big and outlive the screen's use of
    // it.
    QLVAINFOVIEW const view{1, 0, w * h * 4, w * h * 4};
    // Lines have no padding, so 320 pixels give 1280 bytes a line. The origin is in desktop
    // coordinates and may be negative.
    QLVAINFOSCREEN const screen{1, x, y, 0, w * 4, w, h, 32, fFlags};
    int const rc = pConn->pfnQLVAResize(pConn, &view, &screen, pu8VRAM);
    if (prc)
        *prc = rc;
}

TEST_F(DisplayTest, VisibleRegionIsClippedPerScreen)
{
    start(2);
    std::vector<uint8_t> vram1(320 * 200 * 4);
    auto pFb1 = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(1, pFb1));
    pFb1->take();   // the 2D overlay's construct, which it refuses
    // Screen 1 sits directly to the right of the 800 pixels of screen 0, so a rectangle that
    // crosses x = 800 belongs to both.
    displayTestScreen1(conn(), vram1.data(), 800, 0, 320, 200);
    conn()->pfnRefresh(conn());
    pFb1->take();
    m_pFb->take();

    // Three rectangles as left, top, right, bottom in desktop coordinates. The first loses its
    // negative part and touches screen 0 only. The second is split at 800: 790 to 800 on screen 0,
    // and 800 to 900 on screen 1, where it becomes 0 to 100. The third lies beyond both and
    // reaches neither.
    int32_t const aRects[] = {-5, -5, 10, 10, 790, 100, 900, 150, 2000, 0, 2100, 50};
    EXPECT_EQ(VINF_SUCCESS, display()->handleSetVisibleRegion(3, aRects));
    EXPECT_EQ((Log{"region 0,0,10,10 790,100,800,150"}), m_pFb->take());
    EXPECT_EQ((Log{"region 0,100,100,150"}), pFb1->take());
}

TEST_F(DisplayTest, DisplayInformationChainsAreWalkedInsideTheirArea)
{
    start(2);
    auto pFb1 = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(1, pFb1));
    pFb1->take();   // the 2D overlay's construct, which it refuses
    DISPLAYFBINFO &rFb1 = DisplayTestAccess::screen(display(), 1);
    // The test writes the layout straight into the display's own record of screen 1: 256 bytes of
    // picture, then 64 bytes of information. The 16x4 mode of the first case, with 64 bytes a
    // line, fills the picture part exactly.
    constexpr uint32_t kcbPicture = 256, kcbInfo = 64;
    rFb1.u32Offset = 0;
    rFb1.u32MaxFramebufferSize = kcbPicture;
    rFb1.u32InformationSize = kcbInfo;

    // A record begins with a 4-byte header: the type in byte 0 and the payload's length as 16 bits
    // from byte 2. The length does not include the header.
    auto header = [](std::vector<uint8_t> &area, size_t off, uint8_t u8Type, uint16_t cb) {
        area[off] = u8Type;
        std::memcpy(&area[off + 2], &cb, 2);
    };
    struct Case
    {
        const char *pszName;
        std::function<void(std::vector<uint8_t> &)> fnFill; ///< the 64-byte area
        const char *pszLogLine;                             ///< expected once in the release log
        Log framebuffer;
    } const aCases[] = {
        {"a screen record, host events and end",
         [&](std::vector<uint8_t> &a) {
             // The 18 payload bytes run from 4 to 21, so the next header is at 22. That record has
             // 4 bytes of payload, which puts the end record at 22 + 4 + 4 = 30. The lengths and
             // these offsets have to be changed together.
             header(a, 0, 3, 18);
             int32_t const xy[2] = {800, 0};
             uint32_t const cbLine = 64;
             uint16_t const wh[2] = {16, 4};
             std::memcpy(&a[4], xy, 8);
             std::memcpy(&a[12], &cbLine, 4);
             std::memcpy(&a[16], wh, 4);
             a[20] = 32;
             header(a, 22, 4, 4);
             header(a, 30, 0, 0);
         },
         nullptr,
         {"resize 1 format 0x32424752 bpp 32 line 64 16x4"}},
        {"no end record",
         [&](std::vector<uint8_t> &a) {
             // Sixteen headers without payload fill the 64 bytes exactly. The walk reaches the
             // area's end without an end record and must stop there.
             for (size_t off = 0; off < a.size(); off += 4)
                 header(a, off, 9, 0);
         },
         "QuilVideo: Guest display information overflow!!!", {}},
        {"a link backwards",
         [&](std::vector<uint8_t> &a) {
             header(a, 0, 1, 4);
             // Link distances count from the end of the 8-byte link record, as the 46 in the next
             // case shows. So -8 leads back to this same record, and following it would never end.
             int32_t const off = -8;
             std::memcpy(&a[4], &off, 4);
         },
         "QuilVideo: Guest display information overflow!!!", {}},
        {"a screen record in the last 10 bytes", [&](std::vector<uint8_t> &a) {
             header(a, 0, 1, 4);
             // 8 + 46 = 54 puts the screen record 10 bytes before the end. Its header still fits,
             // but its 18 bytes of payload would run to 76, past the area's 64.
             int32_t const off = 46;
             std::memcpy(&a[4], &off, 4);
             header(a, 54, 3, 18);
         },
         "QuilVideo: Guest display information overflow!!!", {}},
        {"a wrong length", [&](std::vector<uint8_t> &a) { header(a, 0, 3, 17); },
         "QuilVideo: Guest display information SCREEN invalid length 17!!!", {}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Exactly picture plus area: the sanitizers see any read beyond it.
        std::vector<uint8_t> vram(kcbPicture + kcbInfo);
        std::vector<uint8_t> area(kcbInfo);
        c.fnFill(area);
        std::memcpy(&vram[kcbPicture], area.data(), kcbInfo);
        // The release log keeps growing over the test, so its length so far is the point from
        // which this case's own text is cut out.
        std::string const strBefore = releaseLog();
        conn()->pfnProcessDisplayData(conn(), vram.data(), 1);
        conn()->pfnRefresh(conn());
        std::string const strNew = releaseLog().substr(strBefore.size());
        if (c.pszLogLine)
        {
            size_t const off = strNew.find(c.pszLogLine);
            EXPECT_NE(std::string::npos, off) << strNew;
            // The second search starts one character after the first hit, so the message must have
            // been logged once and not again for the same data.
            EXPECT_EQ(std::string::npos, strNew.find(c.pszLogLine, off + 1));
        }
        Log log = pFb1->take();
        // The log is cut to the number of expected entries, so later ones are not compared.
        // resize() with the smaller size never adds entries: a log that is too short stays short
        // and fails.
        log.resize(std::min(log.size(), c.framebuffer.size()));
        EXPECT_EQ(c.framebuffer, log);
    }
    conn()->pfnProcessDisplayData(conn(), nullptr, 2);
    EXPECT_NE(std::string::npos, releaseLog().find("QuilVideo: Guest display information invalid display index 2!!!"));
    // A call without data takes back what was known about the screens' memory: the information
    // size the test gave screen 1 has to be 0 afterwards.
    conn()->pfnProcessAdapterData(conn(), nullptr, 0);
    EXPECT_EQ(0u, rFb1.u32InformationSize);
}

TEST_F(DisplayTest, LegacyRingRecordsBecomeUpdates)
{
    start();
    GuestRing ring;
    // Asked before the machine runs: carried out by the first refresh that finds it running.
    DisplayTestAccess::setState(display(), MachineState_Paused);
    EXPECT_EQ(VINF_SUCCESS, display()->VideoAccelEnable(true, ring.pMem.get()));
    EXPECT_FALSE(DisplayTestAccess::accelEnabled(display()));
    DisplayTestAccess::setState(display(), MachineState_Running);
    // The refresh that carries out the postponed request switches the acceleration on and reports
    // "try again"; it handles no records yet.
    EXPECT_EQ(VINF_TRY_AGAIN, DisplayTestAccess::refreshStep(display()));
    EXPECT_TRUE(DisplayTestAccess::accelEnabled(display()));
    EXPECT_EQ(QLVA_HOST_EVENTS_ON, ring.pMem->fu32HostEvents);
    m_pFb->take();

    // A record that fills the ring but 4 bytes, then one whose header wraps round the end.
    ring.put(QLVA_RING_BUFFER_SIZE - 4, 0, 0, 0, 0);
    // The record's rectangle is 0x0, so it is consumed without an update. It is there to bring the
    // read offset to 4 bytes before the ring's end.
    display()->VideoAccelFlush();
    EXPECT_EQ(QLVA_RING_BUFFER_SIZE - 4, ring.pMem->off32Data);
    EXPECT_TRUE(m_pFb->take().empty());
    // The 8-byte header is split here, 4 bytes at the end and 4 at the start. The read offset must
    // then be QLVA_RING_BUFFER_SIZE - 4 + 100 taken modulo the size, which is 96.
    ring.put(100, 30, 40, 5, 6);
    EXPECT_EQ(VINF_SUCCESS, DisplayTestAccess::refreshStep(display()));
    EXPECT_EQ((QLVA_RING_BUFFER_SIZE - 4 + 100) % QLVA_RING_BUFFER_SIZE, ring.pMem->off32Data);
    Log log = m_pFb->take();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "update 30,40 5x6"));

    // A partial record of the threshold's size is collected; a smaller one waits in the ring.
    ring.put(0x100, 1, 1, 1, 1, true);
    display()->VideoAccelFlush();
    EXPECT_EQ(0u, DisplayTestAccess::partialBytes(display()));
    EXPECT_EQ(2u, ring.pMem->indexRecordFirst);
    // The entry is changed in place, as a guest does while it goes on writing the same record. Its
    // bytes are taken into the partial buffer, but the first index stays at 2 because the record
    // has not ended.
    ring.pMem->aRecords[2] = 0x3FEC00 | QLVA_F_RECORD_PARTIAL;
    display()->VideoAccelFlush();
    EXPECT_EQ(0x3FEC00u, DisplayTestAccess::partialBytes(display()));
    EXPECT_EQ(2u, ring.pMem->indexRecordFirst);
    // The same length without the partial flag ends the record. All of its bytes were collected
    // before, so it can be handled now: the partial buffer empties and the first index moves on to
    // 3.
    ring.pMem->aRecords[2] = 0x3FEC00;
    display()->VideoAccelFlush();
    EXPECT_EQ(0u, DisplayTestAccess::partialBytes(display()));
    EXPECT_EQ(3u, ring.pMem->indexRecordFirst);

    // Remote clients that want orders: 15 until the last one leaves.
    display()->VideoAccelQRDP(true);
    display()->VideoAccelQRDP(true);
    EXPECT_EQ(QLVA_HOST_EVENTS_ORDERS, ring.pMem->fu32HostEvents);
    EXPECT_EQ(0xFFFFFFFFu, ring.pMem->fu32SupportedOrders);
    // The requests are counted. Two clients came, so the first to leave changes nothing, and only
    // the second puts the host events back to plain "on".
    display()->VideoAccelQRDP(false);
    EXPECT_EQ(QLVA_HOST_EVENTS_ORDERS, ring.pMem->fu32HostEvents);
    display()->VideoAccelQRDP(false);
    EXPECT_EQ(QLVA_HOST_EVENTS_ON, ring.pMem->fu32HostEvents);
}

TEST_F(DisplayTest, HostileRingsAreRefusedWithoutReadingOutside)
{
    start();
    struct Case
    {
        const char *pszName;
        // Changes the shared memory after the display has accepted the ring, as a running guest
        // could at any moment.
        std::function<void(GuestRing &)> fnSpoil;
        // Whether the acceleration survives. Bad indexes and offsets can be brought back into
        // range and the ring goes on; a record length that cannot be true switches it off.
        bool fStaysOn;
    } const aCases[] = {
        {"a free index of 1000", [](GuestRing &r) { r.pMem->indexRecordFree = 1000; }, true},
        {"a data offset past the area",
         [](GuestRing &r) {
             r.put(64, 1, 1, 1, 1);
             r.pMem->off32Data = 0x7FFFFFF0;
             r.pMem->indexRecordFirst = 0x7FFFFFF0;
         },
         true},
        {"a record of 0x400000 bytes",
         [](GuestRing &r) {
             r.pMem->aRecords[0] = 0x400000;
             r.pMem->indexRecordFree = 1;
         },
         false},
        {"a partial record of 0x3FFC00 bytes",
         [](GuestRing &r) {
             r.pMem->aRecords[0] = QLVA_RING_BUFFER_SIZE | QLVA_F_RECORD_PARTIAL;
             r.pMem->indexRecordFree = 1;
         },
         false},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        GuestRing ring;
        ASSERT_EQ(VINF_SUCCESS, display()->VideoAccelEnable(true, ring.pMem.get()));
        ASSERT_TRUE(DisplayTestAccess::accelEnabled(display()));
        c.fnSpoil(ring);
        display()->VideoAccelFlush();
        // A ring that is dropped must also tell the guest, through its host events, that it is
        // off. One that is kept must have its read offset back inside the data area.
        EXPECT_EQ(c.fStaysOn, DisplayTestAccess::accelEnabled(display()));
        if (!c.fStaysOn)
        {
            EXPECT_EQ(QLVA_HOST_EVENTS_OFF, ring.pMem->fu32HostEvents);
        }
        else
        {
            EXPECT_LT(ring.pMem->off32Data, QLVA_RING_BUFFER_SIZE);
        }
        // The ring belongs to this turn of the loop, so the display has to let go of it before its
        // memory is freed.
        display()->VideoAccelEnable(false, nullptr);
    }
}

TEST_F(DisplayTest, PerScreenResizesBatchesAndMonitorEvents)
{
    start(2);
    // Created before the first change of screen 1, because only events that arrive while it exists
    // are collected.
    MonitorEvents events(m_pConsole);
    std::vector<uint8_t> vram1(320 * 200 * 4);
    auto pFb1 = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(1, pFb1));
    pFb1->take();   // the 2D overlay's construct, which it refuses
    // The display keeps this address: pfnQLVADisable() at the end gets no flags argument and still
    // changes the object. It has to live until then.
    QLVAHostFlags flags{};
    EXPECT_EQ(VINF_SUCCESS, conn()->pfnQLVAEnable(conn(), 1, &flags));
    EXPECT_EQ(0x81u, flags.u32HostEvents);

    // Batches during the resize are skipped and reported once, as their union.
    pFb1->fDeferResize = true;
    int rc = 0;
    displayTestScreen1(conn(), vram1.data(), 800, 0, 320, 200, QLVA_SCREEN_F_ACTIVE, &rc);
    EXPECT_EQ(VINF_VGA_RESIZE_IN_PROGRESS, rc);
    EXPECT_EQ((Log{"resize 1 format 0x32424752 bpp 32 line 1280 320x200"}), pFb1->take());
    EXPECT_EQ((Log{"2 screen 1 800,0 0x0"}), events.take());
    // In desktop coordinates. Together they span x from 810 to 860 and y from 10 to 110. Less the
    // screen's origin of 800,0 that is 10,10 with 50x100, the single update expected after the
    // resize.
    int32_t const aRects[3][4] = {{810, 10, 5, 5}, {850, 100, 10, 10}, {830, 50, 1, 1}};
    for (auto const &r : aRects)
    {
        conn()->pfnQLVAUpdateBegin(conn(), 1);
        conn()->pfnQLVAUpdateEnd(conn(), 1, r[0], r[1], uint32_t(r[2]), uint32_t(r[3]));
    }
    EXPECT_EQ(3u, DisplayTestAccess::screen(display(), 1).cQLVASkipUpdate);
    pFb1->fDeferResize = false;
    EXPECT_EQ(S_OK, pFb1->finishResizeFromOtherThread(m_pDisplay));
    conn()->pfnRefresh(conn());
    pFb1->take();
    conn()->pfnQLVAUpdateBegin(conn(), 1);
    // The start of the next batch delivers the union saved up from the skipped ones. The batch's
    // own rectangle follows at its end, as 900 - 800 = 100 across.
    EXPECT_EQ((Log{"update 10,10 50x100"}), pFb1->take());
    conn()->pfnQLVAUpdateEnd(conn(), 1, 900, 20, 2, 2);
    EXPECT_EQ((Log{"update 100,20 2x2"}), pFb1->take());

    // A move only: a new origin, no resize.
    displayTestScreen1(conn(), vram1.data(), 900, 10, 320, 200);
    EXPECT_TRUE(pFb1->take().empty());
    EXPECT_EQ((Log{"2 screen 1 900,10 0x0"}), events.take());

    // Off and on again.
    displayTestScreen1(conn(), vram1.data(), 900, 10, 320, 200, QLVA_SCREEN_F_DISABLED);
    displayTestScreen1(conn(), vram1.data(), 900, 10, 320, 200);
    // Switching off reports neither origin nor size; switching on again reports the full geometry,
    // although nothing but the flag has changed.
    EXPECT_EQ((Log{"1 screen 1 0,0 0x0", "0 screen 1 900,10 320x200"}), events.take());

    conn()->pfnQLVADisable(conn(), 1);
    // Compared with the value after enabling, only the lowest bit has gone.
    EXPECT_EQ(0x80u, flags.u32HostEvents);
    EXPECT_EQ(0u, DisplayTestAccess::screen(display(), 1).w);
}

TEST_F(DisplayTest, AccelerationCommandsOf2DAnd3D)
{
    start(2);
    struct Vhwa
    {
        // The front part of a command as this test needs it. The display writes its answer into rc
        // and fFlags in place.
        uint32_t u32Reserved;
        int32_t rc;
        uint32_t uScreen;
        uint32_t fFlags;
    };
    struct Case
    {
        const char *pszName;
        uint32_t uScreen;
        HRESULT hrcFramebuffer;
        // The display answers the first four cases itself and clears the asynchronous flag. In the
        // last one it leaves the command open, so rc keeps the 77 it came with and the flag stays
        // set.
        int32_t rcExpected;
        uint32_t fFlagsExpected;
    } const aCases[] = {
        {"a screen at the count", 2, S_OK, VERR_INVALID_PARAMETER, 0},
        {"no framebuffer", 1, S_OK, VERR_NOT_IMPLEMENTED, 0},
        {"a framebuffer without 2D", 0, E_NOTIMPL, VERR_NOT_IMPLEMENTED, 0},
        {"a framebuffer that fails", 0, E_FAIL, VERR_GENERAL_FAILURE, 0},
        {"accepted", 0, S_OK, 77, VHWACMD_F_HOST_ASYNC},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pFb->hrcVHWA = c.hrcFramebuffer;
        Vhwa cmd{0, 77, c.uScreen, VHWACMD_F_HOST_ASYNC};
        conn()->pfnVHWACommandProcess(conn(), &cmd);
        EXPECT_EQ(c.rcExpected, cmd.rc);
        EXPECT_EQ(c.fFlagsExpected, cmd.fFlags);
    }
    uint32_t cCompletions = 0;
    int rcLast = 0;
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
    // Answers written straight into the command are not reported to the device as completions as
    // well, and the accepted command has not been completed yet.
    EXPECT_EQ(0u, cCompletions);
    Vhwa cmd{};
    EXPECT_EQ(S_OK, m_pDisplay->CompleteVHWACommand(reinterpret_cast<BYTE *>(&cmd)));
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
    EXPECT_EQ(1u, cCompletions);

    // No 3D service: completed at once with VERR_INVALID_FUNCTION.
    uint8_t ab3D[16] = {};
    conn()->pfnCrHgsmiCommandProcess(conn(), ab3D, sizeof(ab3D));
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
    // The counter is never reset: this is the one completion from before plus the 3D command's.
    EXPECT_EQ(2u, cCompletions);
    EXPECT_EQ(VERR_INVALID_FUNCTION, rcLast);
}

/** What the 3D service saw, asked through its test function. */
QUILCRGLTESTSTATE displayTestCrState()
{
    QUILCRGLTESTSTATE state{};
    QUILHGCMSVCPARM parm{};
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    // The service writes into this local object, so its address is good only for the length of the
    // call. If the call fails, the state stays zeroed and the callers' comparisons fail too.
    parm.u.pointer.addr = &state;
    parm.u.pointer.size = sizeof(state);
    EXPECT_EQ(VINF_SUCCESS, HGCMHostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_STATE, 1, &parm));
    return state;
}

TEST_F(DisplayTest, ThreeDCommandsAndScreenChangesReachTheService)
{
    // The power-up starts the host-guest manager and the builder loads the 3D service.
    m_record.settings.fAccelerate3D = TRUE;
    start();

    // A command goes to the service's thread, which completes it.
    uint8_t abCmd[16] = {};
    conn()->pfnCrHgsmiCommandProcess(conn(), abCmd, sizeof(abCmd));
    conn()->pfnCrHgsmiControlProcess(conn(), abCmd, sizeof(abCmd));
    uint32_t cCompletions = 0;
    int rcLast = -1;
    // The service completes both commands on its own thread, so the count is polled: at most 500
    // rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && cCompletions < 2; i++)
    {
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
        if (cCompletions < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(2u, cCompletions);
    EXPECT_EQ(VINF_SUCCESS, rcLast);
    QUILCRGLTESTSTATE state = displayTestCrState();
    EXPECT_EQ(1u, state.cCrCmd);
    EXPECT_EQ(1u, state.cCrCtl);

    // A finished resize tells the service which screen changed.
    uint32_t const cBefore = state.cScreenChanged;
    static uint8_t s_abVRAM[64];
    conn()->pfnResize(conn(), 32, s_abVRAM, 2560, 640, 480);
    state = displayTestCrState();
    // Compared with the count from just before, because the resizes of the boot in start() may
    // already have been counted.
    EXPECT_EQ(cBefore + 1, state.cScreenChanged);
    EXPECT_EQ(0u, state.iLastScreen);

    // The test powers the machine down itself, so it has to give up the VM pointer first, as
    // TearDown() does.
    m_ptrVM.reset();
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(DisplayTest, PointerShapesAreBoundedAndPassedOn)
{
    start();
    EventLines<IMousePointerShapeChangedEvent> shapes(
        m_pConsole, QuilEventType_OnMousePointerShapeChanged, [](IMousePointerShapeChangedEvent *pShape) {
            ULONG cx = 0, cy = 0;
            pShape->get_Width(&cx);
            pShape->get_Height(&cy);
            com::SafeArray<BYTE> bytes;
            pShape->get_Shape(bytes.outParam());
            return std::to_string(cx) + "x" + std::to_string(cy) + " " + std::to_string(bytes.size());
        });

    // 3x2: a mask of one byte a line padded to 4, then 3 x 2 pixels.
    std::vector<uint8_t> shape(4 + 3 * 2 * 4, 0x5a);
    // Three pixels need one mask byte a line, so two lines give 2 bytes, padded to 4. With 3 * 2 *
    // 4 = 24 bytes of pixels that is 28, the size the event has to carry.
    EXPECT_EQ(VINF_SUCCESS, conn()->pfnQLVAMousePointerShape(conn(), true, true, 1, 1, 3, 2, shape.data()));
    // A side above 8192 is ignored: its size would pass anything the guest could have written.
    EXPECT_EQ(VINF_SUCCESS, conn()->pfnQLVAMousePointerShape(conn(), true, true, 0, 0, 8193, 8193, shape.data()));
    EXPECT_EQ(VINF_SUCCESS, conn()->pfnQLVAMousePointerShape(conn(), false, false, 0, 0, 0, 0, nullptr));
    // Three calls, two events: the oversized shape succeeds towards the guest but is not passed
    // on. A call without a shape still gives an event, with an empty array.
    EXPECT_EQ((std::vector<std::string>{"3x2 28", "0x0 0"}), shapes.take());
    EXPECT_NE(std::string::npos, releaseLog().find("pointer shape 8193x8193 ignored"));
}

TEST_F(DisplayTest, ScreenshotsCopyScaleAndEncode)
{
    start(2);
    ASSERT_EQ(S_OK, m_pDisplay->SetVideoModeHint(1024, 768, 32, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    std::vector<uint8_t> const card = picturetest::makeTestCard(1024, 768);
    ASSERT_EQ(S_OK, m_pDisplay->DrawToScreen(0, const_cast<BYTE *>(card.data()), 0, 0, 1024, 768));

    std::vector<uint8_t> shot(1024 * 768 * 4);
    ASSERT_EQ(S_OK, m_pDisplay->TakeScreenShot(0, shot.data(), 1024, 768));
    // Compares all four bytes of each pixel, so an unscaled screenshot must be an exact copy of
    // what was drawn.
    EXPECT_TRUE(shot == card);
    std::vector<uint8_t> half(512 * 384 * 4), expectedHalf(512 * 384 * 4);
    ASSERT_EQ(S_OK, m_pDisplay->TakeScreenShot(0, half.data(), 512, 384));
    // The expected picture comes from the project's own scaler. The check is that the screenshot
    // uses it with these sizes, not that the scaler itself is right.
    DisplayScaleBitmap(expectedHalf.data(), 512, 384, card.data(), 1024 * 4, 1024, 768);
    EXPECT_TRUE(half == expectedHalf);

    // Argument checks.
    struct Case
    {
        // 32767 is the largest side allowed, so the table tries it and the next value up. The
        // invalid sizes are refused before any picture is taken.
        ULONG w, h;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {32768, 1, E_INVALIDARG, "Argument width is invalid (must be width <= 32767)"},
        {1, 32768, E_INVALIDARG, "Argument height is invalid (must be height <= 32767)"},
        {0, 1, E_INVALIDARG, "Argument width is invalid (must be width != 0)"},
        {32767, 1, S_OK, nullptr},
    };
    for (Case const &c : aCases)
    {
        com::SafeArray<BYTE> data;
        EXPECT_EQ(c.hrc, m_pDisplay->TakeScreenShotToArray(0, c.w, c.h, data.outParam())) << c.w << "x" << c.h;
        if (c.pszText)
        {
            EXPECT_EQ(c.pszText, lastErrorText());
        }
    }
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pDisplay->TakeScreenShot(2, shot.data(), 16, 16));
    EXPECT_EQ("Could not take a screenshot (VERR_INVALID_PARAMETER)", lastErrorText());

    // A device busy five times in a row; four times is still a picture.
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaScreenshotBusy(vm(), 5));
    EXPECT_EQ(E_UNEXPECTED, m_pDisplay->TakeScreenShot(0, shot.data(), 1024, 768));
    EXPECT_EQ("This feature is not available at this time", lastErrorText());
    // The five busy answers were used up by the call before, so they are set again. The two ways
    // to take a screenshot report the same situation with different codes and texts.
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaScreenshotBusy(vm(), 5));
    com::SafeArray<BYTE> busy;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pDisplay->TakeScreenShotToArray(0, 16, 16, busy.outParam()));
    EXPECT_EQ("Could not take a screenshot (VERR_TRY_AGAIN)", lastErrorText());
    // After four busy answers the fifth attempt gets the picture, so the display makes at least
    // five.
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaScreenshotBusy(vm(), 4));
    EXPECT_EQ(S_OK, m_pDisplay->TakeScreenShot(0, shot.data(), 1024, 768));

    // RGBA bytes, and a PNG that decodes to the card.
    com::SafeArray<BYTE> rgba;
    ASSERT_EQ(S_OK, m_pDisplay->TakeScreenShotToArray(0, 1024, 768, rgba.outParam()));
    ASSERT_EQ(card.size(), rgba.size());
    // The array holds red first. The card has blue first, so its first pixel is 0x10, 0x20, 0x30
    // in memory and arrives here reversed, with the fourth byte set to 0xff.
    EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10, 0xff}), std::vector<uint8_t>(rgba.raw(), rgba.raw() + 4));
    com::SafeArray<BYTE> png;
    ASSERT_EQ(S_OK, m_pDisplay->TakeScreenShotPNGToArray(0, 1024, 768, png.outParam()));
    picturetest::DecodedPNG const decoded = picturetest::decodePNG(png.raw(), png.size());
    ASSERT_TRUE(decoded.fOk);
    EXPECT_EQ(1024u, decoded.cx);
    // The size is part of the result from the start: with a wrong size the loop does not run and
    // cannot read past the decoded pixels.
    bool fSame = decoded.bgr.size() == size_t(1024) * 768 * 3;
    for (size_t i = 0; fSame && i < size_t(1024) * 768; i++)
        fSame = std::memcmp(&decoded.bgr[i * 3], &card[i * 4], 3) == 0;
    EXPECT_TRUE(fSame);

    // The PNG library's own checker accepts the file.
    std::string const strPath = (m_dir / "shot.png").string();
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before the next one reads it.
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char *>(png.raw()), std::streamsize(png.size()));
    // The tool has to be on the path: a shell that cannot find it also returns a value other than
    // 0, and the test fails.
    EXPECT_EQ(0, std::system(("pngfix -q '" + strPath + "' >/dev/null 2>&1").c_str()));
}

TEST_F(DisplayTest, ThePNGOfTheGuestsPictureHashesToItsVideoMemory)
{
    start();
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 3)); // a few frames of the test card
    FakeGuestInfo info;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
    com::SafeArray<BYTE> png;
    // Asked for in the guest's own size, so nothing is scaled and every pixel can be compared
    // through the hash.
    ASSERT_EQ(S_OK, m_pDisplay->TakeScreenShotPNGToArray(0, info.cx, info.cy, png.outParam()));
    picturetest::DecodedPNG const decoded = picturetest::decodePNG(png.raw(), png.size());
    ASSERT_TRUE(decoded.fOk);
    // The guest's FNV-1a over its 32-bit pixels, whose fourth byte it sets to 0xff.
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    // The PNG gives three bytes a pixel, and the fourth is fed in as a constant. The order blue,
    // green, red, 0xff must match the bytes in video memory, since the hash depends on it. The
    // product wraps at 64 bits, as the hash intends.
    for (size_t i = 0; i < decoded.bgr.size(); i += 3)
        for (uint8_t b : {decoded.bgr[i], decoded.bgr[i + 1], decoded.bgr[i + 2], uint8_t(0xff)})
            h = (h ^ b) * UINT64_C(0x100000001b3);
    EXPECT_EQ(info.uVramHash, h);
}

/** A saved-state file with one unit the display writes, read back as 32-bit values. */
class SavedUnit
{
public:
    // write() replaces the file at this path and readBack() opens whatever was written last, so
    // the order of the two calls decides which data a test loads.
    explicit SavedUnit(std::filesystem::path path) : m_path(std::move(path)) {}
    template <class Fn>
    std::vector<uint32_t> write(const char *pszUnit, uint32_t uInstance, Fn fnSave)
    {
        SSMHANDLE *pSSM = nullptr;
        EXPECT_EQ(VINF_SUCCESS, SSMR3CreateFile(m_path.c_str(), 0, &pSSM));
        EXPECT_EQ(VINF_SUCCESS, SSMR3BeginUnit(pSSM, pszUnit, uInstance, 1, 0));
        fnSave(pSSM);
        EXPECT_EQ(VINF_SUCCESS, SSMR3EndUnit(pSSM));
        EXPECT_EQ(VINF_SUCCESS, SSMR3FinishFile(pSSM));
        std::vector<uint32_t> values;
        readBack(pszUnit, uInstance, [&](SSMHANDLE *pRead) {
            uint32_t u32 = 0;
            // The values are read until the unit has no more. This suits units made up of 32-bit
            // values only, and the caller needs no count in advance.
            while (RT_SUCCESS(SSMR3GetU32(pRead, &u32)))
                values.push_back(u32);
            return VINF_SUCCESS;
        });
        return values;
    }
    template <class Fn>
    int readBack(const char *pszUnit, uint32_t uInstance, Fn fnLoad)
    {
        SSMHANDLE *pSSM = nullptr;
        // Each step runs only if the one before succeeded, so the result is the first failure or
        // else what fnLoad returns. The version found in the file is not passed on: the tests hand
        // the loader the version they want to try.
        int rc = SSMR3Open(m_path.c_str(), 0, &pSSM);
        uint32_t uVersion = 0;
        if (RT_SUCCESS(rc))
            rc = SSMR3Seek(pSSM, pszUnit, uInstance, &uVersion);
        if (RT_SUCCESS(rc))
            rc = fnLoad(pSSM);
        // A file that was opened is closed even when the unit is not found; after a failed open
        // there is nothing to close.
        if (pSSM)
            SSMR3Close(pSSM);
        return rc;
    }

private:
    std::filesystem::path m_path;
};

TEST_F(DisplayTest, SavedStateUnits)
{
    start(2);
    SavedUnit unit(m_dir / "display.sav");
    DISPLAYFBINFO &rFb1 = DisplayTestAccess::screen(display(), 1);
    // All eight fields get different values, so a swapped or missing one shows up in the saved
    // stream.
    rFb1.u32Offset = 1, rFb1.u32MaxFramebufferSize = 2, rFb1.u32InformationSize = 3, rFb1.w = 4, rFb1.h = 5;
    rFb1.xOrigin = -6, rFb1.yOrigin = 7, rFb1.flags = 8;
    std::vector<uint32_t> const data =
        unit.write("DisplayData", 0, [&](SSMHANDLE *pSSM) { DisplayTestAccess::saveData(display(), pSSM); });
    // One screen count, 8 values for each of the two screens and one overlay mark for each: 1 + 16
    // + 2 = 19. Screen 1 therefore starts at index 1 + 8 = 9.
    ASSERT_EQ(19u, data.size());
    EXPECT_EQ(2u, data[0]);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, uint32_t(-6), 7, 8}), std::vector<uint32_t>(data.begin() + 9, data.end() - 2));
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(data.end() - 2, data.end())); // no 2D overlay

    // Versions 1 to 3 load; 4 is refused; another screen count is a configuration error.
    for (uint32_t uVersion : {0x00010001u, 0x00010002u, 0x00010003u})
        EXPECT_EQ(VINF_SUCCESS, unit.readBack("DisplayData", 0, [&](SSMHANDLE *pSSM) {
            // The file stays the same for each version; only the number given to the loader
            // changes.
            return DisplayTestAccess::loadData(display(), pSSM, uVersion);
        })) << uVersion;
    EXPECT_EQ(VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION, unit.readBack("DisplayData", 0, [&](SSMHANDLE *pSSM) {
        return DisplayTestAccess::loadData(display(), pSSM, 0x00010004);
    }));
    // A stream that says one screen, for a machine that has two. The count alone must be enough to
    // refuse it, since nothing follows it.
    unit.write("DisplayData", 0, [](SSMHANDLE *pSSM) { SSMR3PutU32(pSSM, 1); });
    EXPECT_EQ(VERR_SSM_LOAD_CONFIG_MISMATCH, unit.readBack("DisplayData", 0, [&](SSMHANDLE *pSSM) {
        return DisplayTestAccess::loadData(display(), pSSM, 0x00010003);
    }));

    // The thumbnail keeps the proportion with 64 on the longer side.
    struct Case
    {
        // The shorter side is rounded down: 1024 * 64 / 1280 = 51.2 gives 51, and 600 * 64 / 800
        // gives 48.
        ULONG cx, cy, cxThumb, cyThumb;
    } const aCases[] = {{1280, 1024, 64, 51}, {600, 800, 48, 64}, {640, 640, 64, 64}};
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.cx);
        ASSERT_EQ(S_OK, m_pDisplay->SetVideoModeHint(c.cx, c.cy, 32, 0));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        std::vector<uint32_t> const shot = unit.write("DisplayScreenshot", 1100, [&](SSMHANDLE *pSSM) {
            DisplayTestAccess::saveScreenshot(display(), pSSM);
        });
        ASSERT_GE(shot.size(), 5u);
        EXPECT_EQ(2u, shot[0]);
        // The size counts the width and height words and the pixels, but not the words before
        // them. For 64x51 that is 8 + 64 * 51 * 4 = 13064.
        EXPECT_EQ(8 + c.cxThumb * c.cyThumb * 4, shot[1]);
        EXPECT_EQ((std::vector<uint32_t>{0, c.cxThumb, c.cyThumb}), std::vector<uint32_t>(shot.begin() + 2, shot.begin() + 5));
        EXPECT_EQ(VINF_SUCCESS, unit.readBack("DisplayScreenshot", 1100, [&](SSMHANDLE *pSSM) {
            return DisplayTestAccess::loadScreenshot(display(), pSSM, 0x00010001);
        }));
    }

    // No picture: two empty blocks.
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaScreenshotBusy(vm(), 1));
    // One busy answer is enough here, whereas the API calls still get their picture after four:
    // the save does not try again. It writes the count and two short blocks instead of failing, so
    // the stream can still be loaded.
    EXPECT_EQ((std::vector<uint32_t>{2, 8, 0, 8, 1}), unit.write("DisplayScreenshot", 1100, [&](SSMHANDLE *pSSM) {
        DisplayTestAccess::saveScreenshot(display(), pSSM);
    }));
    EXPECT_EQ(VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION, unit.readBack("DisplayScreenshot", 1100, [&](SSMHANDLE *pSSM) {
        return DisplayTestAccess::loadScreenshot(display(), pSSM, 0x00010002);
    }));
}

/** A framebuffer's 2D overlay as the display sees it: HostConstruct queued and completed later,
 *  HostSave and HostLoad answered at once with a value of its own in the stream. */
struct OverlayDouble
{
    // The display may call process() from a thread other than the test's, so the test takes this
    // lock as well when it looks at the log or the pending commands.
    std::mutex lock;
    std::vector<std::string> log;
    // Commands accepted but not yet answered. The memory belongs to the display; the test hands a
    // pointer back through CompleteVHWACommand().
    std::vector<BYTE *> pending;
    uint8_t abConstructBody[24] = {};
    uint32_t uLoaded = 0;

    HRESULT process(BYTE *pb)
    {
        QuilVhwaCommand hdr;
        // The header is worked on as a copy, which asks nothing of the buffer's alignment. Changes
        // reach the display only through the copy back at the end.
        std::memcpy(&hdr, pb, sizeof(hdr));
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(std::to_string(hdr.enmCmd) + " " + std::to_string(hdr.iDisplay));
        void *pvSSM = nullptr;
        // For these two commands the body starts with the saved-state handle, through which the
        // overlay writes or reads its own value.
        if (hdr.enmCmd == 23 || hdr.enmCmd == 24)
            std::memcpy(&pvSSM, pb + sizeof(hdr), sizeof(pvSSM));
        hdr.rc = VINF_SUCCESS;
        // The body is copied now, so the test can look at it later without touching the display's
        // buffer. The flag tells the display that the command is still open and must be kept until
        // it is completed.
        if (hdr.enmCmd == 15)
        {
            std::memcpy(abConstructBody, pb + sizeof(hdr), sizeof(abConstructBody));
            hdr.Flags |= VHWACMD_F_HOST_ASYNC;
            pending.push_back(pb);
        }
        else if (hdr.enmCmd == 23)
            SSMR3PutU32(static_cast<SSMHANDLE *>(pvSSM), 0xabc);
        else if (hdr.enmCmd == 24)
            hdr.rc = SSMR3GetU32(static_cast<SSMHANDLE *>(pvSSM), &uLoaded);
        // Without this copy back the display would see neither the result nor the asynchronous
        // flag.
        std::memcpy(pb, &hdr, sizeof(hdr));
        return S_OK;
    }
};

TEST_F(DisplayTest, TheOverlaysOwnCommandsAreBuiltAndEndedByTheDisplay)
{
    start(2);
    OverlayDouble overlay;
    uint8_t *pbVRAM = nullptr;
    uint32_t cbVRAM = 0;
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &pbVRAM, &cbVRAM));

    // The device named its video memory at the boot: a framebuffer attached now gets one
    // HostConstruct, not repeated when the device names it again.
    auto pFbOverlay = makeDouble<TestFramebuffer>();
    // The callback refers to a local object, which is why the test puts the fixture's framebuffer
    // back on screen 0 before it ends.
    pFbOverlay->onVHWA = [&](BYTE *pb) { return overlay.process(pb); };
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, pFbOverlay));
    conn()->pfnProcessAdapterData(conn(), pbVRAM, cbVRAM);
    BYTE *pbConstruct = nullptr;
    {
        std::lock_guard<std::mutex> guard(overlay.lock);
        ASSERT_EQ((Log{"15 0"}), overlay.log);
        ASSERT_EQ(1u, overlay.pending.size());
        pbConstruct = overlay.pending[0];
        void *pvVM = nullptr, *pvBase = nullptr;
        uint32_t cb = 0;
        // The body as it is read here: the VM pointer in bytes 0 to 7, the address of the video
        // memory in 8 to 15 and its size from 16. The fixed 8 bytes assume 64-bit pointers.
        std::memcpy(&pvVM, overlay.abConstructBody, 8);
        std::memcpy(&pvBase, overlay.abConstructBody + 8, 8);
        std::memcpy(&cb, overlay.abConstructBody + 16, 4);
        EXPECT_EQ(static_cast<void *>(vm()), pvVM);
        EXPECT_EQ(static_cast<void *>(pbVRAM), pvBase);
        EXPECT_EQ(cbVRAM, cb);
    }
    // A framebuffer without 2D refuses it: nothing is kept (the sanitizer sees no leak).
    auto pFb2 = makeDouble<TestFramebuffer>();
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(1, pFb2));

    SavedUnit unit(m_dir / "overlay.sav");
    auto save = [&] {
        return unit.write("DisplayData", 0, [&](SSMHANDLE *pSSM) { DisplayTestAccess::saveData(display(), pSSM); });
    };
    // Not constructed yet: no overlay data.
    std::vector<uint32_t> const before = save();
    // The command has been sent but not completed, so the overlay does not count as constructed:
    // both screens get a 0 mark and the framebuffer is not asked to save.
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(before.end() - 2, before.end()));

    // Its completion ends at the display, never at the device; a guest record carrying the
    // host-built flag is still the guest's.
    std::thread([&] { EXPECT_EQ(S_OK, m_pDisplay->CompleteVHWACommand(pbConstruct)); }).join();
    uint32_t cCompletions = 0;
    int rcLast = 0;
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
    EXPECT_EQ(0u, cCompletions);
    QuilVhwaCommand guest{};
    guest.Flags = 0x10000000;
    EXPECT_EQ(S_OK, m_pDisplay->CompleteVHWACommand(reinterpret_cast<BYTE *>(&guest)));
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaCompletions(vm(), &cCompletions, &rcLast));
    EXPECT_EQ(1u, cCompletions);

    // Constructed: HostSave writes behind screen 0's mark; the load hands the stream back.
    std::vector<uint32_t> const data = save();
    // Mark 1 and the overlay's own value for screen 0, then mark 0 for screen 1, whose framebuffer
    // refused the 2D overlay.
    EXPECT_EQ((std::vector<uint32_t>{1, 0xabc, 0}), std::vector<uint32_t>(data.end() - 3, data.end()));
    EXPECT_EQ(VINF_SUCCESS, unit.readBack("DisplayData", 0, [&](SSMHANDLE *pSSM) {
        return DisplayTestAccess::loadData(display(), pSSM, 0x00010003);
    }));
    EXPECT_EQ(0xabcu, overlay.uLoaded);

    // A reset reaches the constructed overlay only.
    conn()->pfnReset(conn());
    {
        std::lock_guard<std::mutex> guard(overlay.lock);
        // There is one save entry although save() ran twice, because the first run came before the
        // completion. The reset adds a single entry for screen 0.
        EXPECT_EQ((Log{"15 0", "23 0", "24 0", "16 0"}), overlay.log);
    }

    // Loading: a stream without marks loads; overlay data for a screen without 2D, or a mark
    // that is neither, is refused.
    struct Case
    {
        const char *pszName;
        // What follows the screens' values, in screen order. In the second case screen 0 has
        // nothing, and screen 1, which has no overlay, is said to have data.
        std::vector<uint32_t> marks;
        int rcExpected;
    } const aCases[] = {
        {"no overlay data", {}, VINF_SUCCESS},
        {"data for a screen without 2D", {0, 1, 0xabc}, VERR_SSM_LOAD_CONFIG_MISMATCH},
        {"an unknown mark", {7}, VERR_SSM_UNEXPECTED_DATA},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        unit.write("DisplayData", 0, [&](SSMHANDLE *pSSM) {
            SSMR3PutU32(pSSM, 2);
            // Sixteen zeros stand for the 8 saved values of each of the two screens, so the marks
            // begin where the loader expects them.
            for (int i = 0; i < 16; i++)
                SSMR3PutU32(pSSM, 0);
            for (uint32_t u : c.marks)
                SSMR3PutU32(pSSM, u);
        });
        EXPECT_EQ(c.rcExpected, unit.readBack("DisplayData", 0, [&](SSMHANDLE *pSSM) {
            return DisplayTestAccess::loadData(display(), pSSM, 0x00010003);
        }));
    }
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(1, nullptr));
    ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb));
}

} // namespace displaytest
