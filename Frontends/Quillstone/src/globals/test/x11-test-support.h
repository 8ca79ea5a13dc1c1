// What the tests ask an X server directly: top-level windows by title, closing them as a window
// manager would, and window properties.
#pragma once

#include "../support/wait-guard.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace x11test {

inline xcb_atom_t atom(xcb_connection_t *pConn, const char *pszName)
{
    xcb_intern_atom_reply_t *pReply =
        xcb_intern_atom_reply(pConn, xcb_intern_atom(pConn, 0, uint16_t(strlen(pszName)), pszName), nullptr);
    xcb_atom_t const result = pReply ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(pReply);
    return result;
}

inline xcb_window_t root(xcb_connection_t *pConn)
{
    return xcb_setup_roots_iterator(xcb_get_setup(pConn)).data->root;
}

/** The text of a property (the window's title: "_NET_WM_NAME", else "WM_NAME"). */
inline std::string textProperty(xcb_connection_t *pConn, xcb_window_t window, xcb_atom_t property)
{
    xcb_get_property_reply_t *pReply = xcb_get_property_reply(
        pConn, xcb_get_property(pConn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string str;
    if (pReply && pReply->format == 8)
        str.assign(static_cast<const char *>(xcb_get_property_value(pReply)), xcb_get_property_value_length(pReply));
    free(pReply);
    return str;
}

/** Sets a property of 32-bit items. */
inline void setProperty32(xcb_connection_t *pConn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                          const std::vector<uint32_t> &items)
{
    xcb_change_property(pConn, XCB_PROP_MODE_REPLACE, window, property, type, 32, uint32_t(items.size()), items.data());
}

/** The children of the root (the top-level windows without a window manager), bottom first. */
inline std::vector<xcb_window_t> topLevelWindows(xcb_connection_t *pConn)
{
    std::vector<xcb_window_t> windows;
    xcb_query_tree_reply_t *pTree = xcb_query_tree_reply(pConn, xcb_query_tree(pConn, root(pConn)), nullptr);
    if (pTree)
    {
        xcb_window_t *pChildren = xcb_query_tree_children(pTree);
        windows.assign(pChildren, pChildren + xcb_query_tree_children_length(pTree));
    }
    free(pTree);
    return windows;
}

/** A shown top-level window with the title, found within the time; 0 when none appears. */
inline xcb_window_t waitForWindow(xcb_connection_t *pConn, const std::string &strTitle,
                                  std::chrono::seconds wait = kTestWaitGuard)
{
    auto const deadline = std::chrono::steady_clock::now() + wait;
    xcb_atom_t const netWmName = atom(pConn, "_NET_WM_NAME");
    do
    {
        for (xcb_window_t window : topLevelWindows(pConn))
        {
            xcb_get_window_attributes_reply_t *pAttr =
                xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
            bool const fViewable = pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE;
            free(pAttr);
            if (fViewable && (textProperty(pConn, window, netWmName) == strTitle ||
                              textProperty(pConn, window, XCB_ATOM_WM_NAME) == strTitle))
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

/**
 * The text that the owner of the selection ("CLIPBOARD", "PRIMARY") hands out as UTF-8, asked
 * for as a pasting program does; empty when nobody owns it or no answer comes within the time.
 */
inline std::string selectionText(xcb_connection_t *pConn, const char *pszSelection,
                                 std::chrono::seconds wait = std::chrono::seconds(30))
{
    xcb_window_t const requestor = xcb_generate_id(pConn);
    xcb_create_window(pConn, XCB_COPY_FROM_PARENT, requestor, root(pConn), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_atom_t const property = atom(pConn, "QUIL_TEST_SELECTION");
    xcb_convert_selection(pConn, requestor, atom(pConn, pszSelection), atom(pConn, "UTF8_STRING"), property,
                          XCB_CURRENT_TIME);
    xcb_flush(pConn);
    std::string strText;
    auto const deadline = std::chrono::steady_clock::now() + wait;
    for (bool fAnswered = false; !fAnswered && std::chrono::steady_clock::now() < deadline;)
    {
        xcb_generic_event_t *pEvent = xcb_poll_for_event(pConn);
        if (!pEvent)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if ((pEvent->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
        {
            auto *pNotify = reinterpret_cast<xcb_selection_notify_event_t *>(pEvent);
            fAnswered = pNotify->requestor == requestor;
            if (fAnswered && pNotify->property != XCB_ATOM_NONE)
            {
                xcb_get_property_reply_t *pReply = xcb_get_property_reply(
                    pConn, xcb_get_property(pConn, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                    nullptr);
                if (pReply && pReply->format == 8)
                    strText.assign(static_cast<const char *>(xcb_get_property_value(pReply)),
                                   xcb_get_property_value_length(pReply));
                free(pReply);
            }
        }
        free(pEvent);
    }
    xcb_destroy_window(pConn, requestor);
    xcb_flush(pConn);
    return strText;
}

/** Asks the window's program to close it, as a window manager's close button does. */
inline void closeWindow(xcb_connection_t *pConn, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(pConn, "WM_PROTOCOLS");
    event.data.data32[0] = atom(pConn, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(pConn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(pConn);
}

} // namespace x11test
