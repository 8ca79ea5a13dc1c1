// The 3D client driver's synchronisation thread beside this driver in one process: the region
// records the miniport queues when a chain's window is shown reach the thread through the
// driver's region callbacks, and the thread moves the window and sends its rectangle and
// visible region to the 3D service stand-in. A context of the OpenGL runtime stand-in, bound to
// the chain's hidden window, plays the accelerated back end's part. The client driver is once
// per process and leaves its tables to the process, so the case runs in a fresh one, which
// tears the world down itself before it exits.
#include "umd-world.h"
#include "fresh-process.h"
#include "icd_proc_table.h"

#include <guestdev/service-host-backend.h>
#include <guestgl/gl-runtime.h>
#include <guestgl/winuser.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace umd_world;

namespace {

/** Polls until pred holds, at most 10 s. */
template <typename Pred>
bool within(Pred pred)
{
    for (int i = 0; i < 1000; i++)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool has(const std::string &text, const std::string &line)
{
    return text.find(line) != std::string::npos;
}

/** The hidden window of the given client size the driver made for a chain, or null. */
HWND chainWindow(int cx, int cy)
{
    for (HWND h = FindWindowExA(nullptr, nullptr, "QuilDispD3DWindow", nullptr); h;
         h = FindWindowExA(nullptr, h, "QuilDispD3DWindow", nullptr))
    {
        RECT rc{};
        GetClientRect(h, &rc);
        if (rc.right == cx && rc.bottom == cy)
            return h;
    }
    return nullptr;
}

} // namespace

class UmdSyncRegions : public UmdWorld
{
protected:
    void SetUp() override
    {
        crtest::useFreshProcesses();
        UmdWorld::SetUp();
    }

    /** The device port reaches the 3D service stand-in beside the program (for good: the client
     *  driver's units part from the host at process exit). */
    guestdev::ServiceHostBackend *PlugService()
    {
        auto *pService = new guestdev::ServiceHostBackend;
        crtest::check(pService->host.Load("QuilSharedCrOpenGL") == 0, "the service stand-in is beside the program");
        guestdev::SetPortBackend(pService);
        setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_DIR, 1);
        return pService;
    }

    /** The window and view calls the service replayed since the last time. */
    static std::string TakeOps(guestdev::ServiceHostBackend *pService)
    {
        std::string text(1 << 16, '\0');
        QUILHGCMSVCPARM a[2];
        hgsvc::setPtr(a[0], text.data(), static_cast<uint32_t>(text.size()));
        hgsvc::setU32(a[1], 0);
        crtest::check(pService->host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_TAKE_OPS, 2, a) == 0, "ops");
        text.resize(a[1].u.uint32);
        return text;
    }

    /** A render target of one 64 x 32 allocation. */
    HANDLE RenderTarget()
    {
        Surfaces s(1, 64, 32, 256);
        D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_RENDERTARGET);
        a.hResource = m_pRt->NewResourceHandle();
        crtest::check(F().pfnCreateResource(D(), &a) == S_OK, "a render target");
        return a.hResource;
    }
};

TEST_F(UmdSyncRegions, TheClientDriversThreadMovesTheChainsWindowAndSetsItsRegion)
{
    CR_EXPECT_FRESH({
        OpenDevice();
        guestdev::ServiceHostBackend *pService = PlugService();
        // The client driver, loaded after this driver, takes its regions.
        std::string strWhy;
        std::unique_ptr<guestgl::GLRuntime> pGl = guestgl::GLRuntime::Open(QUIL_GL_LIBRARY_DIR, &strWhy);
        crtest::check(pGl != nullptr, "the client driver: " + strWhy);

        HANDLE const ahRc[2] = {RenderTarget(), RenderTarget()};
        D3DDDIARG_PRESENT const p0{ahRc[0], 0, nullptr, 0, 0, 0}, p1{ahRc[1], 0, nullptr, 0, 0, 0};
        crtest::check(F().pfnPresent(D(), &p0) == S_OK, "the chain and its hidden window");
        HWND const hWnd = chainWindow(64, 32);
        crtest::check(hWnd != nullptr, "the chain's window");

        // The window, away from where the kernel shows the chain, gets a context of its own.
        guestgl::TestMoveWindow(hWnd, 40, 50);
        HDC const hdc = GetDC(hWnd);
        uintptr_t const hglrc = pGl->CreateContext(hdc);
        crtest::check(hglrc && pGl->MakeCurrent(hdc, hglrc), "a bound context");
        pGl->gl()->Finish();
        std::string strOps, strWindow;
        crtest::check(within([&] {
                          strOps += TakeOps(pService);
                          size_t const off = strOps.rfind("MakeCurrent ");
                          if (off == std::string::npos)
                              return false;
                          strWindow = std::to_string(std::stoul(strOps.substr(off + 12)));
                          return true;
                      }),
                      "the host's window: " + strOps);

        // An equal allocation joins the chain, which the kernel is told of again: its flip shows
        // the window at the screen's origin anew. The miniport queues the window rectangle and
        // the visible region; the thread moves the window and sends both.
        crtest::check(F().pfnPresent(D(), &p1) == S_OK, "the second present");
        crtest::check(within([&] {
                          return has(strOps += TakeOps(pService), "WindowVisibleRegion " + strWindow + " 1 0 0 64 32");
                      }),
                      "the region: " + strOps);
        crtest::check(has(strOps, "WindowPosition " + strWindow + " 0 0"), "the move: " + strOps);
        RECT rc{};
        GetWindowRect(hWnd, &rc);
        crtest::check(rc.left == 0 && rc.top == 0, "the native window was moved");

        // The client driver's teardown ends its thread, which lets go of this driver; then the
        // world's own teardown checks the driver's unload and the kernel's pool.
        crtest::check(pGl->MakeCurrent(nullptr, 0) && pGl->DeleteContext(hglrc), "the context released");
        pGl.reset();
        for (HANDLE hRc : ahRc)
            crtest::check(F().pfnDestroyResource(D(), hRc) == S_OK, "the render targets destroyed");
        UmdWorld::TearDown();
        crtest::check(!HasFailure(), "the world's teardown");
    });
}
