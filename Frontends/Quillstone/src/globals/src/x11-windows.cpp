// Windows of other programs on the X display: bringing one to the front and the area covered
// by those that stay on top.
//
// Linux notes:
// - A window is brought to the front by mapping and raising it, then asking the window manager
//   to activate it (an EWMH "_NET_ACTIVE_WINDOW" message); without a window manager it is only
//   shown and raised. Mapping also ends a minimised state, so no separate restore is needed.
// - The windows that stay on top are those of the window manager's client list
//   ("_NET_CLIENT_LIST") whose state holds "_NET_WM_STATE_ABOVE" and not "_NET_WM_STATE_HIDDEN",
//   each with its frame ("_NET_FRAME_EXTENTS"). Without a window manager or off X there are none.
#include <globals/QuilGlobal.h>
#include <globals/UIShellServices.h>

#include "x11-connection.h"

#include <QGuiApplication>
#include <QRegion>

#include <algorithm>

namespace {

/** Whether other windows are X windows: a GUI application on another platform has none. */
bool windowsAreOnX()
{
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ||
           QGuiApplication::platformName() == QLatin1String("xcb");
}

/** Whether the request went through; its error, if any, is freed. */
bool x11RequestSucceeded(xcb_connection_t *pConnection, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t *pError = xcb_request_check(pConnection, cookie);
    std::free(pError);
    return !pError;
}

} // namespace

bool QuilGlobal::bringWindowToFront(WId winId, bool)
{
    if (!windowsAreOnX())
        return false;
    X11Connection x11;
    if (!x11.ok())
        return false;
    xcb_connection_t *pConnection = x11.get();
    xcb_window_t const window = static_cast<xcb_window_t>(winId);

    bool const fShown = x11RequestSucceeded(pConnection, xcb_map_window_checked(pConnection, window));
    uint32_t const uStackMode = XCB_STACK_MODE_ABOVE;
    bool const fRaised = x11RequestSucceeded(
        pConnection, xcb_configure_window_checked(pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, &uStackMode));

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x11.atom("_NET_ACTIVE_WINDOW", false);
    event.data.data32[0] = 1; /* asked for by an application */
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(pConnection, 0, x11.rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(pConnection);
    return fShown && fRaised;
}

QRegion UIShellServices::topMostWindowsRegion()
{
    QRegion region;
    if (!windowsAreOnX())
        return region;
    X11Connection x11;
    if (!x11.ok())
        return region;
    xcb_connection_t *pConnection = x11.get();
    xcb_window_t const root = x11.rootWindow();
    xcb_atom_t const atomState = x11.atom("_NET_WM_STATE");
    xcb_atom_t const atomAbove = x11.atom("_NET_WM_STATE_ABOVE");
    xcb_atom_t const atomHidden = x11.atom("_NET_WM_STATE_HIDDEN");
    xcb_atom_t const atomFrame = x11.atom("_NET_FRAME_EXTENTS");
    if (atomState == XCB_ATOM_NONE || atomAbove == XCB_ATOM_NONE)
        return region;

    for (uint32_t const window : x11.property32(root, x11.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
    {
        xcb_get_window_attributes_reply_t *pAttributes =
            xcb_get_window_attributes_reply(pConnection, xcb_get_window_attributes(pConnection, window), nullptr);
        bool const fViewable = pAttributes && pAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(pAttributes);
        if (!fViewable)
            continue;
        std::vector<uint32_t> const states = x11.property32(window, atomState, XCB_ATOM_ATOM);
        if (std::find(states.begin(), states.end(), atomAbove) == states.end() ||
            (atomHidden != XCB_ATOM_NONE && std::find(states.begin(), states.end(), atomHidden) != states.end()))
            continue;

        xcb_get_geometry_reply_t *pGeometry =
            xcb_get_geometry_reply(pConnection, xcb_get_geometry(pConnection, window), nullptr);
        xcb_translate_coordinates_reply_t *pOrigin = xcb_translate_coordinates_reply(
            pConnection, xcb_translate_coordinates(pConnection, window, root, 0, 0), nullptr);
        if (pGeometry && pOrigin)
        {
            /* The frame that the window manager draws around the window belongs to it. */
            std::vector<uint32_t> frame = x11.property32(window, atomFrame, XCB_ATOM_CARDINAL);
            frame.resize(4); /* left, right, top, bottom; 0 without a frame */
            QRect const rect(pOrigin->dst_x - int(frame[0]), pOrigin->dst_y - int(frame[2]),
                             pGeometry->width + int(frame[0] + frame[1]), pGeometry->height + int(frame[2] + frame[3]));
            region += rect;
        }
        std::free(pGeometry);
        std::free(pOrigin);
    }
    return region;
}
