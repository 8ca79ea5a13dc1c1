// A connection of the program's own to the X server of its display ($DISPLAY), for the few
// requests Qt makes no call for: other processes' windows, the window manager's lists, and the
// test whether a display answers at all before Qt is asked to open one.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

class X11Connection
{
public:
    X11Connection() : m_pConnection(xcb_connect(nullptr, &m_iScreen)) {}
    ~X11Connection() { xcb_disconnect(m_pConnection); }
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    /** Whether the server accepted the connection. */
    bool ok() const { return !xcb_connection_has_error(m_pConnection); }
    xcb_connection_t *get() const { return m_pConnection; }

    /** The root window of the default screen; 0 without a connection. */
    xcb_window_t rootWindow() const
    {
        if (!ok())
            return 0;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_pConnection));
        for (int i = 0; i < m_iScreen && it.rem; ++i)
            xcb_screen_next(&it);
        return it.rem ? it.data->root : 0;
    }

    /** The atom of the name; with fOnlyIfExists XCB_ATOM_NONE when nobody made it yet. */
    xcb_atom_t atom(const char *pszName, bool fOnlyIfExists = true) const
    {
        xcb_intern_atom_reply_t *pReply = xcb_intern_atom_reply(
            m_pConnection, xcb_intern_atom(m_pConnection, fOnlyIfExists, static_cast<uint16_t>(strlen(pszName)), pszName),
            nullptr);
        xcb_atom_t const atom = pReply ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(pReply);
        return atom;
    }

    /** The 32-bit items of a property (windows, atoms, cardinals); empty when it is not set. */
    std::vector<uint32_t> property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        std::vector<uint32_t> items;
        if (property == XCB_ATOM_NONE)
            return items;
        xcb_get_property_reply_t *pReply = xcb_get_property_reply(
            m_pConnection, xcb_get_property(m_pConnection, 0, window, property, type, 0, UINT32_MAX / 4), nullptr);
        if (pReply && pReply->format == 32)
        {
            auto *pItems = static_cast<const uint32_t *>(xcb_get_property_value(pReply));
            items.assign(pItems, pItems + xcb_get_property_value_length(pReply) / 4);
        }
        std::free(pReply);
        return items;
    }

private:
    int m_iScreen = 0;
    xcb_connection_t *m_pConnection;
};
