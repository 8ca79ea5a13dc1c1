// Windows of other programs on an X server of the test's own (no window manager): bringing one
// to the front, and the area of the windows that stay on top, with the window manager's
// properties set by the test as a window manager would.
#include <globals/QuilGlobal.h>
#include <globals/UIShellServices.h>

#include "x11-test-support.h"
#include "xvfb-display.h"

#include <QRegion>

#include <gtest/gtest.h>

namespace {

class X11WindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.ok());
        m_pConn = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_pConn));
    }
    void TearDown() override { xcb_disconnect(m_pConn); }

    xcb_window_t makeWindow(int16_t x, int16_t y, uint16_t cx, uint16_t cy, bool fMapped)
    {
        xcb_window_t const window = xcb_generate_id(m_pConn);
        xcb_screen_t *pScreen = xcb_setup_roots_iterator(xcb_get_setup(m_pConn)).data;
        xcb_create_window(m_pConn, XCB_COPY_FROM_PARENT, window, pScreen->root, x, y, cx, cy, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, pScreen->root_visual, 0, nullptr);
        if (fMapped)
            xcb_map_window(m_pConn, window);
        syncWithServer();
        return window;
    }
    void syncWithServer()
    {
        free(xcb_get_input_focus_reply(m_pConn, xcb_get_input_focus(m_pConn), nullptr));
    }
    bool isViewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(m_pConn, xcb_get_window_attributes(m_pConn, window), nullptr);
        bool const f = pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE;
        free(pAttr);
        return f;
    }

    XvfbDisplay m_display;
    xcb_connection_t *m_pConn = nullptr;
};

TEST_F(X11WindowsTest, BringWindowToFrontShowsAndRaisesIt)
{
    xcb_window_t const hidden = makeWindow(10, 10, 100, 100, false);
    xcb_window_t const above = makeWindow(20, 20, 100, 100, true);
    ASSERT_FALSE(isViewable(hidden));
    EXPECT_TRUE(QuilGlobal::bringWindowToFront(hidden));
    syncWithServer();
    EXPECT_TRUE(isViewable(hidden));
    std::vector<xcb_window_t> const stack = x11test::topLevelWindows(m_pConn);
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), hidden) << "raised above " << above;

    /* A window that does not exist. */
    EXPECT_FALSE(QuilGlobal::bringWindowToFront(hidden + 0x1000));
}

TEST_F(X11WindowsTest, TopMostWindowsAreTheShownOnesTheWindowManagerKeepsAbove)
{
    /* Without a window manager there is no client list: no window stays on top. */
    EXPECT_TRUE(UIShellServices::topMostWindowsRegion().isEmpty());

    xcb_atom_t const state = x11test::atom(m_pConn, "_NET_WM_STATE");
    xcb_atom_t const above = x11test::atom(m_pConn, "_NET_WM_STATE_ABOVE");
    xcb_atom_t const hiddenState = x11test::atom(m_pConn, "_NET_WM_STATE_HIDDEN");
    xcb_window_t const framed = makeWindow(10, 30, 100, 50, true);
    xcb_window_t const normal = makeWindow(300, 300, 50, 50, true);
    xcb_window_t const unmapped = makeWindow(400, 400, 50, 50, false);
    xcb_window_t const minimised = makeWindow(500, 500, 50, 50, true);
    x11test::setProperty32(m_pConn, framed, state, XCB_ATOM_ATOM, {above});
    x11test::setProperty32(m_pConn, framed, x11test::atom(m_pConn, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL,
                           {2, 2, 20, 2});
    x11test::setProperty32(m_pConn, unmapped, state, XCB_ATOM_ATOM, {above});
    x11test::setProperty32(m_pConn, minimised, state, XCB_ATOM_ATOM, {hiddenState, above});
    x11test::setProperty32(m_pConn, x11test::root(m_pConn), x11test::atom(m_pConn, "_NET_CLIENT_LIST"),
                           XCB_ATOM_WINDOW, {framed, normal, unmapped, minimised});
    syncWithServer();

    EXPECT_EQ(UIShellServices::topMostWindowsRegion(), QRegion(QRect(8, 10, 104, 72)));
}

} // namespace
