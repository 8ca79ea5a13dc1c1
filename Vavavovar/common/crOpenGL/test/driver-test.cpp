// The client driver end to end: its objects linked into the test (white box) or the library
// QuilOGL.so opened with RTLD_LOCAL (its exports), the unit chain "feedback", "pack" through the
// guest device port into the 3D service stand-in, whose log of window calls the tests read, and
// the guest window system stand-in. The driver is once per process, so every case runs in a
// fresh one.
#include "stub.h"
#include "stub_dispatch.h"

#include "cr_error.h"
#include "cr_spu_dispatch.h"
#include "spu_slot_list.h"
#include "fresh-process.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <guestgl/disp-callbacks.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// Teardown leaves the window and context tables to the process, as the driver is meant to.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\nleak:QuilOGLpackspu\nleak:QuilOGLfeedbackspu\n"
           "leak:stubResetState\n";
}

namespace drivertest {

/** The host side for one process: the service stand-in behind the device port. */
guestdev::ServiceHostBackend *plugService()
{
    auto *pBackend = new guestdev::ServiceHostBackend;
    crtest::check(pBackend->host.Load("QuilSharedCrOpenGL") == 0, "the service stand-in is beside the program");
    guestdev::SetPortBackend(pBackend);
    setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
    return pBackend;
}

/** The window calls the service replayed since the last time. */
std::string takeOps(guestdev::ServiceHostBackend *pBackend)
{
    std::string text(1 << 16, '\0');
    QUILHGCMSVCPARM a[2];
    hgsvc::setPtr(a[0], text.data(), static_cast<uint32_t>(text.size()));
    hgsvc::setU32(a[1], 0);
    crtest::check(pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_TAKE_OPS, 2, a) == 0, "ops");
    text.resize(a[1].u.uint32);
    return text;
}

bool has(const std::string &text, const std::string &line)
{
    return text.find(line) != std::string::npos;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t off = text.find(what); off != std::string::npos; off = text.find(what, off + 1))
        n++;
    return n;
}

/** Polls until pred holds, at most 5 s. */
template <typename Pred>
bool within(Pred pred)
{
    for (int i = 0; i < 500; i++)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/** Binds the window of a new device context to a new, undecided context, as the platform
 *  runtime's entry points do, and waits until the host has it all. */
StubWindow *bindWindow(HWND hWnd)
{
    crHashtableLock(stub.windowTable);
    StubWindow *window = stubWindowForDC(GetDC(hWnd));
    crtest::check(stubBindContext(window, stubCreateContextRecord("ctx", 0, UNDECIDED)), "bound");
    crHashtableUnlock(stub.windowTable);
    stub.spu->dispatch_table.Finish();
    return window;
}

// ---- start-up and teardown ---------------------------------------------------------------------

TEST(QuilOGLDriver, WithoutTheServiceTheLoadIsRefused)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        void *hLib = dlopen(QUIL_GL_LIBRARY_DIR "/QuilOGL.so", RTLD_LOCAL | RTLD_NOW);
        crtest::check(hLib != nullptr, dlerror() ? dlerror() : "dlopen");
        auto const pfnDllMain = reinterpret_cast<int (*)(void *, uint32_t, void *)>(dlsym(hLib, "DllMain"));
        int rc = -1;
        std::string const text = crtest::captureStderr([&] { rc = pfnDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); });
        crtest::check(rc == 0, "attach refused");
        crtest::check(has(text, "Failed to connect to host (is guest 3d acceleration enabled?), aborting ICD load."), text);
        crtest::check(!dlopen("QuilOGLpackspu.so", RTLD_LAZY | RTLD_NOLOAD), "no unit was loaded");
        crtest::check(pfnDllMain(nullptr, DLL_PROCESS_DETACH, nullptr) == 1, "detach without a start does nothing");
    });
}

TEST(QuilOGLDriver, StartUpOnceTeardownClearsAndCrErrorKeepsItsStatus)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        plugService();
        crtest::check(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == 1, "attach with the service");
        std::string const text = crtest::captureStderr([&] {
            crtest::check(stubStartUp(), "started");
            crtest::check(stubStartUp() && stubStartUp(), "later calls return at once");
        });
        crtest::check(count(text, "Starting sync thread") == 1, text);
        crtest::check(has(text, "SPU 1/2: (0) \"feedback\"") && has(text, "SPU 2/2: (1) \"pack\""), text);
        crtest::check(has(text, "Sync thread started"), text);
        crtest::check(stub.spu && std::string(stub.spu->name) == "feedback", "the head unit");

        // The native contexts' table: the platform library's functions, a callable one in
        // every slot, and the stack's own slots answering the neutral result.
        void *hSystemGL = dlopen(QUIL_TESTGL_DIR "/libGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        crtest::check(hSystemGL && stub.haveNativeOpenGL, "the platform library is loaded");
        crtest::check(reinterpret_cast<void *>(stubNativeDispatch.Accum) == dlsym(hSystemGL, "glAccum") &&
                          reinterpret_cast<void *>(stubNativeDispatch.Viewport) == dlsym(hSystemGL, "glViewport"),
                      "core slots are the library's exports");
        for (int k = 0; k < SPU_SLOT_COUNT; k++)
            crtest::check(crSPUGetSlot(&stubNativeDispatch, k) != nullptr, g_apszSPUSlotNames[k]);
        crtest::check(stubNativeDispatch.CreateContext("x", 1, 0) == 0 && stubNativeDispatch.WindowCreate("y", 1) == 0,
                      "no unit context or window through the native table");
        stubNativeDispatch.WindowShow(1, 1);
        dlclose(hSystemGL);

        std::string const down = crtest::captureStderr([] { stubSPUSafeTearDown(); });
        crtest::check(has(down, "Sync thread stopped") && has(down, "exited with ec=0"), down);
        static StubState const s_zero{};
        crtest::check(!std::memcmp(&stub, &s_zero, sizeof(stub)), "stub reads all zero");
        stubSPUSafeTearDown();
    });
    // Without the service the chain fails: start-up answers false each time and tries again.
    // Its handlers are in place, and crError's SIGTERM leaves the exit status 1 to crError.
    EXPECT_EXIT(
        {
            setenv("CR_DEBUG", "1", 1);
            setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
            bool fStarted = true;
            std::string const text = crtest::captureStderr([&] { fStarted = stubStartUp() || stubStartUp(); });
            if (fStarted || count(text, "Stub launched for") != 2)
                _exit(3);
            crError("driver test failure");
        },
        testing::ExitedWithCode(1), "driver test failure");
    // After a complete start-up, with the synchronisation thread running.
    EXPECT_EXIT(
        {
            plugService();
            if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != 1 || !stubStartUp())
                _exit(3);
            bindWindow(guestgl::TestCreateWindow(0, 0, 64, 64));
            crError("driver test failure after start-up");
        },
        testing::ExitedWithCode(1), "driver test failure after start-up");
}

/** Binds a window, then makes the host drop everything and moves the window: the
 *  synchronisation thread's next pass sends the move and waits for an answer that never comes. */
void stallTheSyncThread()
{
    auto *pBackend = plugService();
    crtest::check(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == 1 && stubStartUp(), "started");
    HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
    StubWindow *window = bindWindow(hWnd);
    // Once the first passes have sent what they found, a quiet spell: the next round trip of the
    // thread is the move's.
    std::string seen;
    crtest::check(within([&] { return has(seen += takeOps(pBackend), "WindowPosition"); }), "the first pass");
    crtest::check(within([&] {
                      takeOps(pBackend);
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      return takeOps(pBackend).empty();
                  }),
                  "the thread goes quiet");
    QUILHGCMSVCPARM mode;
    hgsvc::setU32(mode, QUIL_CRGL_TEST_MODE_DISCARD);
    crtest::check(pBackend->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode) == 0, "mode");
    guestgl::TestMoveWindow(hWnd, 40, 50);
    crtest::check(within([&] { return __atomic_load_n(&window->x, __ATOMIC_RELAXED) == 40; }), "the move was taken");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

/** Runs after the units' process detach: a thread still in the driver meets what it freed. */
void lingerAfterTheUnits()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(QuilOGLDriver, TeardownEndsARoundTripTheHostNeverAnswers)
{
    // An explicit teardown: the thread gives up its round trip and ends within the wait.
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        stallTheSyncThread();
        auto const t0 = std::chrono::steady_clock::now();
        std::string const down = crtest::captureStderr([] { stubSPUSafeTearDown(); });
        crtest::check(has(down, "Sync thread stopped") && has(down, "exited with ec=0") &&
                          !has(down, "Wait failed"), down);
        crtest::check(std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5), "not the whole answer time");
    });
    // At process exit, with the units' detach after the driver's teardown: nothing touches
    // the freed connections (the sanitizer aborts otherwise) and the status stays 0.
    EXPECT_EXIT(
        {
            crtest::clearReportEnvironment();
            atexit(lingerAfterTheUnits);
            stallTheSyncThread();
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// ---- windows and contexts ----------------------------------------------------------------------

TEST(QuilOGLDriver, ContextIdsNamesAndWindowSizes)
{
    CR_EXPECT_FRESH({
        plugService();
        crtest::check(crCreateContext("a", 0) == 500 && crCreateContext(nullptr, 0) == 501, "500, 501");
        crDestroyContext(500);
        crtest::check(crCreateContext("c", 0) == 502, "ids are not reused");
        crDestroyContext(12345);

        std::string const longName(1200, 'n');
        GLint const n = crWindowCreate(longName.c_str(), 0);
        crtest::check(n > 0, "a unit window");
        auto *pWindow = static_cast<StubWindow *>(crHashtableSearch(stub.windowTable, static_cast<uint32_t>(n)));
        crtest::check(pWindow && std::strlen(pWindow->name) == 999, "the name is kept to 999 characters");
        crtest::check(pWindow->width == 512 && pWindow->height == 512, "a unit that reports 0 x 0 gives 512 x 512");
        crWindowShow(n, 5);
        crtest::check(pWindow->mapped == 1, "shown");
        crWindowShow(n, 0);
        crtest::check(pWindow->mapped == 0, "hidden");
    });
}

TEST(QuilOGLDriver, FirstBindSendsTheGeometryOnceAndANullBindReleases)
{
    CR_EXPECT_FRESH({
        auto *pBackend = plugService();
        crtest::check(stubStartUp(), "started");
        HWND hWnd = guestgl::TestCreateWindow(10, 20, 300, 200);
        HDC hdc = GetDC(hWnd);
        crHashtableLock(stub.windowTable);
        StubWindow *window = stubWindowForDC(hdc);
        StubContext *context = stubCreateContextRecord("ctx", 0, UNDECIDED);
        crtest::check(window && context && window->type == UNDECIDED, "records");
        crtest::check(stubBindContext(window, context), "bound");
        crHashtableUnlock(stub.windowTable);
        stub.spu->dispatch_table.Finish();
        std::string const ops = takeOps(pBackend);
        std::string const n = std::to_string(window->spuWindow);
        crtest::check(has(ops, "WindowSize " + n + " 300 200\nWindowPosition " + n + " 10 20\nViewport 0 0 300 200\n"
                                   "WindowVisibleRegion " + n + " 0\nWindowShow " + n + " 1\n"),
                      ops);
        crtest::check(context->type == VONNET && stub.currentContext == context, "decided and current");
        // The synchronisation thread's first look at the window (a new screen mode for it)
        // resends its geometry with the visible region; that is over before the second bind.
        std::string synced = ops;
        crtest::check(within([&] {
                          synced += takeOps(pBackend);
                          return has(synced, "WindowVisibleRegion " + n + " 1 ");
                      }),
                      synced);

        crtest::check(stubBindContext(window, context), "bound again");
        stub.spu->dispatch_table.Finish();
        std::string const again = takeOps(pBackend);
        crtest::check(!has(again, "WindowShow") && !has(again, "WindowSize"), again);

        crtest::check(stubBindContext(nullptr, context), "a release succeeds");
        crtest::check(!stub.currentContext && !context->currentWindow, "released");
        stubBindContext(window, context);
        crMakeCurrent(777, static_cast<GLint>(context->id));
        crtest::check(!stub.currentContext, "an unknown window releases");
    });
}

// ---- the exported table and its hooks ----------------------------------------------------------

TEST(QuilOGLDriver, TheTableBeforeStartUpHooksAndThreadSafeMode)
{
    CR_EXPECT_FRESH({
        std::string const text = crtest::captureStderr([] { glim.Accum(GL_ACCUM, 1.0f); });
        crtest::check(has(text, "YOU ARE CALLING A NULLED FUNCTION (Accum)"), text);

        auto *pBackend = plugService();
        crtest::check(stubStartUp(), "started");
        const char *pszName = nullptr;
        glim.GetVonnetParametervCR(0x8AFC, 0, 0, 1, &pszName);
        crtest::check(pszName && std::string(pszName) == "feedback", "the head unit's name");

        HWND hWnd = guestgl::TestCreateWindow(0, 0, 100, 80);
        StubWindow *window = bindWindow(hWnd);
        StubContext *context = window->owner;
        // The synchronisation thread would refresh the window too: it is stopped for this part.
        __atomic_store_n(&stub.stopSyncThread, 1, __ATOMIC_SEQ_CST);
        stubSyncPostQuit();
        RTThreadWait(stub.syncThread, 5000, nullptr);
        stub.spu->dispatch_table.Finish();
        takeOps(pBackend);

        // Clear and Viewport refresh the window first; Scissor does not.
        guestgl::TestMoveWindow(hWnd, 5, 6);
        glim.Scissor(1, 2, 3, 4);
        glim.Finish();
        std::string ops = takeOps(pBackend);
        crtest::check(!has(ops, "WindowPosition") && has(ops, "Scissor 1 2 3 4"), ops);
        glim.Clear(GL_COLOR_BUFFER_BIT);
        glim.Finish();
        ops = takeOps(pBackend);
        crtest::check(has(ops, "WindowPosition " + std::to_string(window->spuWindow) + " 5 6"), ops);
        glim.Viewport(5, 5, 10, 10);
        glim.Finish();
        ops = takeOps(pBackend);
        crtest::check(has(ops, "Viewport 5 5 10 10"), "no workaround in this process: " + ops);

        // A bind from a second thread turns the per-thread table on for good.
        std::thread other([&] {
            crHashtableLock(stub.windowTable);
            stubBindContext(window, context);
            crHashtableUnlock(stub.windowTable);
        });
        other.join();
        crtest::check(stub.threadSafe && glim.Accum == stubPerThreadDispatch.Accum, "thread-safe mode");
        pszName = nullptr;
        glim.GetVonnetParametervCR(0x8AFC, 0, 0, 1, &pszName);
        crtest::check(!pszName || std::string(pszName) != "feedback", "0x8AFC now reaches the unit");
    });
}


/** The workaround case proper; run by the test below in a copy of the program named for it. */
void runWorkaroundCase()
{
    char szExe[4096] = {};
    crtest::check(readlink("/proc/self/exe", szExe, sizeof(szExe) - 1) > 0, "the program");
    std::string const dir = std::string(szExe).substr(0, std::string(szExe).rfind('/'));
    crtest::check(dlopen((dir + "/wined3d.so").c_str(), RTLD_NOW) != nullptr, "wined3d.so");
    auto *pBackend = plugService();
    crtest::check(stubStartUp() && stub.viewportWorkaround == 1, "the workaround is on");
    bindWindow(guestgl::TestCreateWindow(0, 0, 640, 480));
    takeOps(pBackend);
    glim.Viewport(5, 5, 10, 10);
    glim.Scissor(1, 2, 3, 4);
    glim.Finish();
    std::string const ops = takeOps(pBackend);
    crtest::check(has(ops, "Viewport 0 0 640 480\nScissor 0 0 640 480\n"), ops);
    _exit(0);
}

TEST(QuilOGLDriver, ViewportWorkaroundOnlyForTheListedApplication)
{
    if (getenv("QUIL_TEST_WORKAROUND_CASE"))
        runWorkaroundCase();
    // The library loaded, but this program has another name: arguments pass unchanged.
    CR_EXPECT_FRESH({
        char szExe[4096] = {};
        crtest::check(readlink("/proc/self/exe", szExe, sizeof(szExe) - 1) > 0, "the program");
        std::string const exe(szExe);
        crtest::check(dlopen((exe.substr(0, exe.rfind('/')) + "/wined3d.so").c_str(), RTLD_NOW) != nullptr, "wined3d.so");
        auto *pBackend = plugService();
        crtest::check(stubStartUp() && stub.viewportWorkaround == 0, "the workaround is off");
        bindWindow(guestgl::TestCreateWindow(0, 0, 640, 480));
        glim.Viewport(5, 5, 10, 10);
        glim.Finish();
        crtest::check(has(takeOps(pBackend), "Viewport 5 5 10 10"), "unchanged");
    });
    // A copy of the program under the listed name in capitals runs the case.
    char szExe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", szExe, sizeof(szExe) - 1), 0);
    std::string const exe(szExe);
    std::string const copy = exe.substr(0, exe.rfind('/')) + "/GOOGLEEARTH";
    unlink(copy.c_str());
    ASSERT_EQ(0, link(exe.c_str(), copy.c_str())) << copy;
    std::string const output = copy + ".out";
    std::string const command = "QUIL_TEST_WORKAROUND_CASE=1 '" + copy
                              + "' --gtest_filter=QuilOGLDriver.ViewportWorkaroundOnlyForTheListedApplication > '"
                              + output + "' 2>&1";
    int const status = system(command.c_str());
    unlink(copy.c_str());
    std::ifstream in(output);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(output.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case under the listed name:\n" << text;
}

// ---- the synchronisation thread ----------------------------------------------------------------

TEST(QuilOGLDriver, PollingSendsWhatChangedAndNothingElse)
{
    CR_EXPECT_FRESH({
        auto *pBackend = plugService();
        crtest::check(stubStartUp(), "started");
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 120, 90);
        StubWindow *window = bindWindow(hWnd);
        std::string const n = std::to_string(window->spuWindow);
        std::string seen;
        // The first pass reports the screen mode; then quiet passes send nothing.
        within([&] { return has(seen += takeOps(pBackend), "WindowPosition " + n); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        takeOps(pBackend);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string const quiet = takeOps(pBackend);
        crtest::check(quiet.empty(), "nothing changed, nothing sent: " + quiet);
        guestgl::TestMoveWindow(hWnd, 40, 50);
        seen.clear();
        crtest::check(within([&] { return has(seen += takeOps(pBackend), "WindowPosition " + n + " 40 50"); }), seen);
    });
}

TEST(QuilOGLDriver, DisplayDriverReportsMoveAndSetTheRegion)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        void *hDisp = dlopen(QUIL_DISP_REGIONS_PATH, RTLD_NOW | RTLD_GLOBAL);
        crtest::check(hDisp != nullptr, "the display driver module");
        auto const pfnQueue = reinterpret_cast<decltype(&QuilDispTestQueueReport)>(dlsym(hDisp, "QuilDispTestQueueReport"));
        auto const pfnCounts = reinterpret_cast<decltype(&QuilDispTestCounts)>(dlsym(hDisp, "QuilDispTestCounts"));
        auto *pBackend = plugService();
        std::string const text = crtest::captureStderr([] { crtest::check(stubStartUp(), "started"); });
        crtest::check(has(text, "running with QuilDispD3D") && stub.usingDisplayDriverRegions
                          && !stub.trackWindowVisibleRgn,
                      text);
        HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
        StubWindow *window = bindWindow(hWnd);
        takeOps(pBackend);
        std::string const n = std::to_string(window->spuWindow);

        // Flags 1: the first rectangle moves and sizes the window; the region is left alone.
        RECT const aMove[] = { { 10, 20, 110, 70 }, { 0, 0, 5, 5 } };
        pfnQueue(hWnd, 1, aMove, 2);
        std::string seen;
        crtest::check(within([&] { return has(seen += takeOps(pBackend), "WindowSize " + n + " 100 50"); }), seen);
        crtest::check(has(seen, "WindowPosition " + n + " 10 20") && !has(seen, "WindowVisibleRegion"), seen);
        RECT rc{};
        GetClientRect(hWnd, &rc);
        crtest::check(rc.right == 100 && rc.bottom == 50, "the native window was moved");

        // Flags 2 on a window without a region: stored window-relative, sent, one broadcast.
        uint32_t const cBroadcasts = guestgl::TestSettingsChangedCount();
        RECT const aRegion[] = { { 10, 20, 30, 40 } };
        pfnQueue(hWnd, 2, aRegion, 1);
        seen.clear();
        crtest::check(within([&] { return has(seen += takeOps(pBackend), "WindowVisibleRegion " + n + " 1 0 0 20 20"); }),
                      seen);
        crtest::check(guestgl::TestSettingsChangedCount() == cBroadcasts + 1, "one settings-changed broadcast");

        // Flags 4 taking away what the region lacks, and flags 0 without rectangles: nothing.
        RECT const aOutside[] = { { 200, 200, 210, 210 } };
        pfnQueue(hWnd, 4, aOutside, 1);
        pfnQueue(hWnd, 0, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string const quiet = takeOps(pBackend);
        crtest::check(quiet.empty(), "nothing sent: " + quiet);

        // Flags 12 empty a region inside the client area: an empty region is sent.
        pfnQueue(hWnd, 12, nullptr, 0);
        seen.clear();
        crtest::check(within([&] { return has(seen += takeOps(pBackend), "WindowVisibleRegion " + n + " 0\n"); }), seen);

        stubSPUSafeTearDown();
        crtest::check(pfnCounts().cDisable == 1, "teardown disabled the events");
    });
}

// ---- the library's exports ---------------------------------------------------------------------

TEST(QuilOGLDriver, ExportsAndNameLookup)
{
    CR_EXPECT_FRESH({
        plugService();
        void *hLib = dlopen(QUIL_GL_LIBRARY_DIR "/QuilOGL.so", RTLD_LOCAL | RTLD_NOW);
        crtest::check(hLib != nullptr, "QuilOGL.so");
        auto const sym = [&](const char *psz) { return dlsym(hLib, psz); };
        crtest::check(sym("glVertex3f") && sym("glVertex3f") == sym("cr_glVertex3f"), "one address for both names");
        crtest::check(sym("cr_glActiveTexture") && sym("cr_glActiveTexture") != sym("cr_glActiveTextureARB"),
                      "an alias is an entry point of its own");
        for (const char *psz : { "cr_glCreateContext", "glCreateContext", "cr_glWriteback", "glActiveTextureARB",
                                 "stubSPUSafeTearDown", "stub", "glColorTable" })
            crtest::check(!sym(psz), std::string("not exported: ") + psz);
        for (const char *psz : { "DllMain", "glim", "stubNULLDispatch", "crGetProcAddress", "crLoadOpenGL",
                                 "crLoadOpenGLExtensions", "crUnloadOpenGL", "crSPULoad", "crSPULoadChain",
                                 "crSPUUnloadChain", "cr_glColorTable", "cr_glBoundsInfoCR", "glTexImage3D" })
            crtest::check(sym(psz) != nullptr, std::string("exported: ") + psz);

        auto const pfnDllMain = reinterpret_cast<int (*)(void *, uint32_t, void *)>(sym("DllMain"));
        crtest::check(pfnDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == 1, "attach");
        using PFNGPA = void *(*)(const char *);
        auto const gpa = reinterpret_cast<PFNGPA>(sym("crGetProcAddress"));
        crtest::check(gpa("glColorTable") == sym("cr_glColorTable"), "a no-op by its gl name");
        reinterpret_cast<void (*)(GLenum, GLenum, GLsizei, GLenum, GLenum, const void *)>(gpa("glColorTable"))(
            0, 0, 0, 0, 0, nullptr);
        crtest::check(gpa("glActiveTextureARB") == sym("cr_glActiveTextureARB"), "aliases by name");
        crtest::check(gpa("crMakeCurrent") == sym("crMakeCurrent"), "the driver's own functions");
        for (const char *psz : { "glSampleMaskEXT", "glBoundsInfoCR", "glFinishFenceNV", "wglCreateContext", "glaccum" })
            crtest::check(!gpa(psz), std::string("no answer for ") + psz);
        auto const pfnSwapInterval = reinterpret_cast<int32_t (*)(int)>(gpa("wglSwapIntervalEXT"));
        crtest::check(pfnSwapInterval && pfnSwapInterval(1) == 0, "the swap interval does nothing");
        crtest::check(pfnDllMain(nullptr, DLL_PROCESS_DETACH, nullptr) == 1, "detach");
    });
}

} // namespace drivertest
