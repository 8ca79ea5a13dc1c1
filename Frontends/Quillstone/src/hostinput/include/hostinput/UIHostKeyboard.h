// The host keyboard on X, for the VM window: the key triple the keyboard handler works with
// (virtual-key code, PC set-1 scan code with its extended flag, down flag) from an X key event,
// the host's lock indicators, the characters a key gives in each installed layout, and the
// keyboard grab that keeps system key combinations inside a captured VM window.
#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

/** One key as the keyboard handler takes it. */
struct UIHostKey
{
    int iVKey = 0;          ///< virtual-key code of the key's unshifted keysym (0: none)
    uint8_t bScanCode = 0;  ///< set-1 make code (0: the key has none)
    bool fExtended = false; ///< sent with the 0xE0 prefix
    bool fDown = false;     ///< pressed (a release otherwise)
    /** The host's Num and Caps Lock as the event tells them: before this key's own effect. */
    bool fLocksKnown = false;
    bool fNumLock = false;
    bool fCapsLock = false;
};

class UIHostKeyboard
{
public:
    UIHostKeyboard() = delete;

    /**
     * The set-1 make code of an X key code; false for a key without one. X key codes are the
     * kernel's input event codes plus 8, as the X servers of this system (Xvfb too) number them.
     */
    static bool scanCodeOfKeycode(uint8_t bKeycode, uint8_t *pbScanCode, bool *pfExtended);
    /** The X key code of a set-1 code (0xE0-prefixed when fExtended); 0 for none. */
    static uint8_t keycodeOfScanCode(uint8_t bScanCode, bool fExtended);
    /** The key codes the scan-code table knows, in key-code order. */
    static std::vector<uint8_t> knownKeycodes();

    /**
     * The triple of an X key press or release event (an xcb_generic_event_t); false for any
     * other event. The virtual key comes from the key's first keysym in the server's mapping;
     * the lock states from the event's modifier state, which is the one just before the key.
     */
    static bool translateKeyEvent(xcb_connection_t *pConn, const void *pvEvent, UIHostKey *pKey);
    /** The virtual key of an X key code from the first keysym the server maps it to; 0 for none. */
    static int virtualKeyOfKeycode(xcb_connection_t *pConn, uint8_t bKeycode);

    /** The host's Num, Caps and Scroll Lock from the server's keyboard indicators; false when unknown. */
    static bool lockState(xcb_connection_t *pConn, bool *pfNumLock, bool *pfCapsLock, bool *pfScrollLock);

    /**
     * The character the key gives without modifiers in each layout of the server's keymap, in
     * layout order; a layout where the key gives none is left out.
     */
    static std::vector<char32_t> layoutCharacters(xcb_connection_t *pConn, uint8_t bKeycode);

    /** Takes all keyboard input into the window; whether the server granted it. */
    static bool grabKeyboard(xcb_connection_t *pConn, uint32_t uWindow);
    static void ungrabKeyboard(xcb_connection_t *pConn);
};
