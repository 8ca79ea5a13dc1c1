// The pointer of the guest window system: the window under a point, and the show counts of
// threads' input states, shared while one thread's input is attached to another's.
#include <guestgl/winuser.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Far from the windows the other tests make.
constexpr int kOrigin = 6000;

TEST(GuestGLPointer, TheWindowUnderAPointIsTheTopmostThenTheNewestShownOne)
{
    HWND const hTopmost = guestgl::TestCreateWindow(kOrigin + 150, kOrigin + 150, 100, 100);
    guestgl::TestSetWindowStyle(hTopmost, 0, WS_EX_TOPMOST);
    HWND const hOld = guestgl::TestCreateWindow(kOrigin, kOrigin, 200, 200);
    HWND const hNew = guestgl::TestCreateWindow(kOrigin + 100, kOrigin + 100, 200, 200);
    HWND const hHidden = guestgl::TestCreateWindow(kOrigin, kOrigin, 50, 50, false);
    HWND const hDisabled = guestgl::TestCreateWindow(kOrigin + 50, kOrigin + 50, 20, 20);
    guestgl::TestSetWindowStyle(hDisabled, WS_DISABLED, 0);
    struct Case
    {
        int x, y;
        HWND hExpected;
    } const aCases[] = {
        { 10, 10, hOld },        // the hidden window above it does not count
        { 55, 55, hOld },        // nor the disabled one
        { 120, 120, hNew },      // the newer of two
        { 160, 160, hTopmost },  // topmost although oldest
        { 299, 299, hNew },
        { 300, 300, nullptr },   // right and bottom edges are outside
        { -1, 10, nullptr },
    };
    for (const Case &c : aCases)
        EXPECT_EQ(WindowFromPoint(POINT{ kOrigin + c.x, kOrigin + c.y }), c.hExpected) << c.x << "," << c.y;
    uint32_t idProcess = 0;
    EXPECT_EQ(GetWindowThreadProcessId(hOld, &idProcess), 0u) << "a window of a program outside the process";
    EXPECT_NE(idProcess, 0u);
    for (HWND h : { hTopmost, hOld, hNew, hHidden, hDisabled })
        guestgl::TestDestroyWindow(h);
    EXPECT_EQ(GetWindowThreadProcessId(hOld, nullptr), 0u);
}

intptr_t plainProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

TEST(GuestGLPointer, ShowCountsAreTheInputStatesAndAttachedThreadsShareOne)
{
    // This thread's window lies under the pointer; another thread hides and shows it.
    WNDCLASSA wc{ 0, plainProc, nullptr, 0, "GuestGLPointerTest" };
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND const hWnd = CreateWindowExA(0, "GuestGLPointerTest", "under", WS_POPUP | WS_VISIBLE, kOrigin, kOrigin, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hWnd, nullptr);
    uint32_t const idOwner = GetCurrentThreadId();
    EXPECT_EQ(GetWindowThreadProcessId(hWnd, nullptr), idOwner);
    ASSERT_TRUE(SetCursorPos(kOrigin + 10, kOrigin + 10));
    POINT pt{};
    ASSERT_TRUE(GetCursorPos(&pt));
    EXPECT_EQ(pt.x, kOrigin + 10);
    EXPECT_EQ(pt.y, kOrigin + 10);
    uint32_t const cRedraws = guestgl::TestPointerRedraws();

    std::thread([&] {
        uint32_t const idSelf = GetCurrentThreadId();
        // Its own state: the window's pointer is not drawn again.
        EXPECT_EQ(ShowCursor(0), -1);
        EXPECT_EQ(ShowCursor(1), 0);
        EXPECT_EQ(guestgl::TestPointerRedraws(), cRedraws);

        struct Bad
        {
            uint32_t idAttach, idAttachTo;
            int fAttach;
        } const aBad[] = {
            { idSelf, idSelf, 1 },        // itself
            { idOwner, idSelf, 1 },       // a thread without a queue
            { 0, idOwner, 1 },
            { idSelf, idOwner, 0 },       // not attached
        };
        for (const Bad &b : aBad)
        {
            SetLastError(0);
            EXPECT_FALSE(AttachThreadInput(b.idAttach, b.idAttachTo, b.fAttach)) << b.idAttach << " " << b.idAttachTo;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }

        // Attached: the window thread's count, and the pointer drawn again once shown.
        ASSERT_TRUE(AttachThreadInput(idSelf, idOwner, 1));
        EXPECT_EQ(ShowCursor(0), -1);
        EXPECT_EQ(guestgl::TestShowCount(idOwner), -1);
        EXPECT_EQ(guestgl::TestShowCount(idSelf), 0);
        EXPECT_EQ(ShowCursor(1), 0);
        EXPECT_EQ(guestgl::TestPointerRedraws(), cRedraws + 1);
        EXPECT_TRUE(AttachThreadInput(idSelf, idOwner, 0));
        EXPECT_EQ(ShowCursor(0), -1) << "its own count again";
        EXPECT_EQ(guestgl::TestShowCount(idOwner), 0);

        // A thread that ends while attached leaves no attachment behind.
        ASSERT_TRUE(AttachThreadInput(idSelf, idOwner, 1));
        EXPECT_EQ(guestgl::TestInputAttachments(), 1u);
    }).join();
    EXPECT_EQ(guestgl::TestInputAttachments(), 0u);
    DestroyWindow(hWnd);
    UnregisterClassA("GuestGLPointerTest", nullptr);
}

} // namespace
