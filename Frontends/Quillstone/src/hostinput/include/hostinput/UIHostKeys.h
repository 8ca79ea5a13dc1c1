// The host's keys in the GUI's terms: the virtual-key code of a key the X server (or the
// desktop's keyboard library) reports by its keysym, the side of a modifier, and the display
// name of a code. The host-key editor and the host-key texts read keys only through here.
#pragma once

#include <cstdint>

class QString;

class UIHostKeys
{
public:
    UIHostKeys() = delete;

    /** The virtual-key code of a keysym; modifiers come back as their left or right code. 0 for none. */
    static int toVKey(uint32_t uKeysym);
    /** Whether the keysym is the right-hand key of a Shift, Control or Alt pair (AltGr counts as right Alt). */
    static bool isRightModifier(uint32_t uKeysym);
    /**
     * The display name of a virtual-key code: a fixed English name for every key a host-key
     * combination may hold, "<key_%1>" with the code (translated) for any other.
     */
    static QString keyName(int iVKey);
};
