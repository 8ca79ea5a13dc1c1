// The guest window system stand-in as the client driver uses it, and the display driver module.
#include <guestgl/disp-callbacks.h>
#include <guestgl/winsys.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Rectangles compare field by field (found by the assertions through their global type).
static bool operator==(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace guestgltest {

std::vector<RECT> rects(HRGN hRgn)
{
    uint32_t const cb = GetRegionData(hRgn, 0, nullptr);
    std::vector<uint8_t> ab(cb);
    auto *pData = reinterpret_cast<RGNDATA *>(ab.data());
    EXPECT_EQ(cb, GetRegionData(hRgn, cb, pData));
    EXPECT_EQ(32u, pData->rdh.dwSize);
    EXPECT_EQ(pData->rdh.nCount * 16, pData->rdh.nRgnSize);
    std::vector<RECT> a(pData->rdh.nCount);
    if (!a.empty())
        std::memcpy(a.data(), pData->Buffer, a.size() * sizeof(RECT));
    return a;
}

TEST(GuestGLRegions, CombineCompareAndData)
{
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 0, 15, 10);
    HRGN u = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(SIMPLEREGION, CombineRgn(u, a, b, RGN_OR));
    EXPECT_EQ((std::vector<RECT>{ { 0, 0, 15, 10 } }), rects(u)) << "touching pieces merge";

    HRGN d = CreateRectRgn(0, 0, 0, 0);
    HRGN hole = CreateRectRgn(4, 4, 6, 6);
    EXPECT_EQ(COMPLEXREGION, CombineRgn(d, a, hole, RGN_DIFF));
    EXPECT_EQ((std::vector<RECT>{ { 0, 0, 10, 4 }, { 0, 4, 4, 6 }, { 6, 4, 10, 6 }, { 0, 6, 10, 10 } }), rects(d));

    // The same area built another way compares equal; an offset moves every rectangle.
    HRGN again = CreateRectRgn(0, 0, 0, 0);
    HRGN left = CreateRectRgn(0, 0, 4, 10);
    HRGN rest = CreateRectRgn(4, 0, 10, 10);
    CombineRgn(again, left, rest, RGN_OR);
    EXPECT_TRUE(EqualRgn(again, a));
    EXPECT_FALSE(EqualRgn(again, d));
    EXPECT_EQ(SIMPLEREGION, OffsetRgn(again, -2, 3));
    EXPECT_EQ((std::vector<RECT>{ { -2, 3, 8, 13 } }), rects(again));
    EXPECT_EQ(NULLREGION, CombineRgn(d, hole, a, RGN_DIFF));
    EXPECT_TRUE(rects(d).empty());

    uint32_t const cBefore = guestgl::TestRegionCount();
    for (HRGN h : { a, b, u, d, hole, again, left, rest })
        EXPECT_TRUE(DeleteObject(h));
    EXPECT_EQ(cBefore - 8, guestgl::TestRegionCount());
    EXPECT_FALSE(DeleteObject(a)) << "a deleted region is unknown";
}

TEST(GuestGLWindows, GeometryDeviceContextsAndTheSystemRegion)
{
    HWND hWnd = guestgl::TestCreateWindow(10, 20, 300, 200);
    HDC hDc = GetDC(hWnd);
    EXPECT_EQ(hWnd, WindowFromDC(hDc));
    RECT rc{};
    ASSERT_TRUE(GetClientRect(hWnd, &rc));
    EXPECT_EQ((RECT{ 0, 0, 300, 200 }), rc);
    POINT pt{ 0, 0 };
    ASSERT_TRUE(ClientToScreen(hWnd, &pt));
    EXPECT_EQ(10, pt.x);
    EXPECT_EQ(20, pt.y);

    // The system region is the client area until a test sets one; hidden windows have none.
    HRGN hRgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(1, GetRandomRgn(hDc, hRgn, SYSRGN));
    EXPECT_EQ((std::vector<RECT>{ { 10, 20, 310, 220 } }), rects(hRgn));
    RECT const aVisible[] = { { 10, 20, 100, 220 } };
    guestgl::TestSetSystemRegion(hWnd, aVisible, 1);
    EXPECT_EQ(1, GetRandomRgn(hDc, hRgn, SYSRGN));
    EXPECT_EQ((std::vector<RECT>{ { 10, 20, 100, 220 } }), rects(hRgn));
    guestgl::TestShowWindow(hWnd, false);
    EXPECT_FALSE(IsWindowVisible(hWnd));
    EXPECT_EQ(1, GetRandomRgn(hDc, hRgn, SYSRGN));
    EXPECT_TRUE(rects(hRgn).empty());

    ASSERT_TRUE(MoveWindow(hWnd, 50, 60, 640, 480, 0));
    ASSERT_TRUE(GetClientRect(hWnd, &rc));
    EXPECT_EQ((RECT{ 0, 0, 640, 480 }), rc);
    pt = POINT{ 0, 0 };
    ScreenToClient(hWnd, &pt);
    EXPECT_EQ(-50, pt.x);

    guestgl::TestDestroyWindow(hWnd);
    EXPECT_EQ(nullptr, WindowFromDC(hDc)) << "the device context outlives its window";
    EXPECT_FALSE(GetClientRect(hWnd, &rc));
    EXPECT_EQ(-1, GetRandomRgn(hDc, hRgn, SYSRGN));
    EXPECT_EQ(1, ReleaseDC(hWnd, hDc));
    DeleteObject(hRgn);

    guestgl::TestSetScreenSize(1280, 1024);
    EXPECT_EQ(1280, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(1024, GetSystemMetrics(SM_CYSCREEN));
    uint32_t const cBroadcasts = guestgl::TestSettingsChangedCount();
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, 0, 1000, nullptr);
    EXPECT_EQ(cBroadcasts + 1, guestgl::TestSettingsChangedCount());
}

TEST(GuestGLDisplayDriver, CallbacksAndScriptedReports)
{
    QUILDISPMP_CALLBACKS cb{};
    auto *pMarker = reinterpret_cast<void *>(&cb);
    cb.pfnReserved = pMarker;
    EXPECT_EQ(QUILDISPMP_E_INVALIDARG, QuilDispMpGetCallbacks(10, &cb));
    EXPECT_EQ(pMarker, cb.pfnReserved) << "the record stays as it was";
    ASSERT_EQ(0, QuilDispMpGetCallbacks(QUILDISPMP_CALLBACKS_VERSION, &cb));
    ASSERT_NE(nullptr, cb.pfnGetRegions);
    EXPECT_EQ(0, cb.pfnEnableEvents());

    QUILDISPMP_REGIONS_REPORT report{};
    EXPECT_EQ(QUILDISPMP_WAIT_TIMEOUT, cb.pfnGetRegions(&report, 10));
    HWND hWnd = guestgl::TestCreateWindow(0, 0, 64, 64);
    RECT const aRects[] = { { 1, 2, 3, 4 }, { 5, 6, 7, 8 } };
    QuilDispTestQueueReport(hWnd, 3, aRects, 2);
    ASSERT_EQ(0, cb.pfnGetRegions(&report, 1000));
    EXPECT_EQ(hWnd, report.hWnd);
    EXPECT_EQ(3u, report.pRegions->fFlags);
    ASSERT_EQ(2u, report.pRegions->cRects);
    EXPECT_EQ(aRects[1], report.pRegions->aRects[1]);

    QuilDispTestSetResults(0, 0, QUILDISPMP_E_FAIL);
    EXPECT_EQ(QUILDISPMP_E_FAIL, cb.pfnGetRegions(&report, 1000));
    QuilDispTestSetResults(0, 0, 0);
    EXPECT_EQ(0, cb.pfnDisableEvents());
    QUILDISPTESTCOUNTS const counts = QuilDispTestCounts();
    EXPECT_EQ(1u, counts.cEnable);
    EXPECT_EQ(1u, counts.cDisable);
    EXPECT_EQ(3u, counts.cGetRegions);
}

} // namespace guestgltest
