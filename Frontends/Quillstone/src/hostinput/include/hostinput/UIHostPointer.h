// The host pointer on X while a VM view holds it: confined to a rectangle of the screen by a
// pointer grab whose confinement window is an input-only helper of that size.
#pragma once

#include <cstdint>

struct xcb_connection_t;

class UIHostPointerConfinement
{
public:
    explicit UIHostPointerConfinement(xcb_connection_t *pConn) : m_pConn(pConn) {}
    ~UIHostPointerConfinement() { release(); }
    UIHostPointerConfinement(const UIHostPointerConfinement &) = delete;
    UIHostPointerConfinement &operator=(const UIHostPointerConfinement &) = delete;

    /**
     * Confines the pointer to the rectangle (root coordinates, exclusive right and bottom) while
     * the grab window's events keep coming to it; whether the server granted the grab.
     */
    bool confine(uint32_t uGrabWindow, int x, int y, int cx, int cy);
    /** Frees the pointer and destroys the helper window. */
    void release();
    bool isConfined() const { return m_fGrabbed; }

private:
    xcb_connection_t *m_pConn;
    uint32_t m_uHelper = 0;
    bool m_fGrabbed = false;
};
