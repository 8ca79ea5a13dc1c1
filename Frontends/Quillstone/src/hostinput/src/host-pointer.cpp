// The host pointer confined to a VM view while captured.
//
// Linux notes:
// - X has no cursor clipping: the pointer is confined by an active pointer grab whose
//   confinement window is an input-only helper covering the clip rectangle, kept at the bottom
//   of the stack (override-redirect, so a window manager leaves it alone) so that it never
//   takes the pointer's events itself.
#include <hostinput/UIHostPointer.h>

#include <xcb/xcb.h>

#include <cstdlib>

bool UIHostPointerConfinement::confine(uint32_t uGrabWindow, int x, int y, int cx, int cy)
{
    release();
    if (!m_pConn || !uGrabWindow || cx <= 0 || cy <= 0)
        return false;
    xcb_screen_t *pScreen = xcb_setup_roots_iterator(xcb_get_setup(m_pConn)).data;
    if (!pScreen)
        return false;
    m_uHelper = xcb_generate_id(m_pConn);
    uint32_t const aValues[] = {1 /* override-redirect */};
    xcb_create_window(m_pConn, 0, m_uHelper, pScreen->root, int16_t(x), int16_t(y), uint16_t(cx), uint16_t(cy), 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, aValues);
    uint32_t const aStack[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(m_pConn, m_uHelper, XCB_CONFIG_WINDOW_STACK_MODE, aStack);
    xcb_map_window(m_pConn, m_uHelper);
    xcb_configure_window(m_pConn, m_uHelper, XCB_CONFIG_WINDOW_STACK_MODE, aStack);
    uint16_t const fEvents = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                             XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                             XCB_EVENT_MASK_LEAVE_WINDOW;
    xcb_grab_pointer_reply_t *pReply = xcb_grab_pointer_reply(
        m_pConn,
        xcb_grab_pointer(m_pConn, 1 /* events keep going to the window under the pointer */, uGrabWindow, fEvents,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, m_uHelper, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    m_fGrabbed = pReply && pReply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(pReply);
    if (!m_fGrabbed)
        release();
    return m_fGrabbed;
}

void UIHostPointerConfinement::release()
{
    if (!m_pConn)
        return;

    if (m_fGrabbed)
        xcb_ungrab_pointer(m_pConn, XCB_CURRENT_TIME);
    m_fGrabbed = false;
    if (m_uHelper)
        xcb_destroy_window(m_pConn, m_uHelper);
    m_uHelper = 0;
    xcb_flush(m_pConn);
}
