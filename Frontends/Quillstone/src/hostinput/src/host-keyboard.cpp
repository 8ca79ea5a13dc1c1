// The host keyboard on X: key codes to PC set-1 scan codes, keysyms to virtual keys, the lock
// indicators and the characters of each layout, and the keyboard grab.
//
// Linux notes:
// - Keys arrive as X key events, not as key messages: the scan code comes from the X key code
//   through a table of the kernel's input event codes (key code minus 8) to set 1, written from
//   the public scan-code tables; the virtual key comes from the key's first keysym.
// - Right Alt and AltGr ("ISO_Level3_Shift") are the same key (E0 38); no companion left-Ctrl
//   event exists on X, and the process keys 0x71/0x72 have no X form.
// - The lock state is the X server's keyboard indicators ("Num Lock", "Caps Lock",
//   "Scroll Lock"), asked from the server each time; for a key event, Num and Caps Lock come
//   from the event's own modifier state, the state just before the key. (By the time a client
//   reads a lock key's event the server has already switched the lock, and it may have read
//   the release and later keys as well.) Caps Lock is the Lock modifier, Num Lock the modifier
//   the Num Lock key is mapped to, asked once per connection.
// - System combinations stay inside a captured window through an X keyboard grab on it
//   instead of a system-wide keyboard hook.
// - The characters per layout come from the server's keymap (each layout's unshifted keysym
//   of the key) instead of probing the installed layouts with a virtual key.
#include <hostinput/UIHostKeyboard.h>
#include <hostinput/UIHostKeys.h>

#include <xcb/xcb.h>
/* The C header names a member "explicit". */
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

/* Set-1 codes of the kernel's key codes 0..255: low byte the make code, 0x100 the 0xE0 prefix. */
constexpr uint16_t E = 0x100;
constexpr std::array<uint16_t, 256> makeScanCodeTable()
{
    std::array<uint16_t, 256> a{};
    /* Esc (1) to F12's neighbours: the first 88 key codes are their own set-1 codes, except
       84 (none) and 85 (the Japanese zenkaku key, none in set 1). */
    for (uint16_t i = 1; i <= 83; ++i)
        a[i] = i;
    a[86] = 0x56;            /* the extra key beside left Shift */
    a[87] = 0x57;            /* F11 */
    a[88] = 0x58;            /* F12 */
    a[89] = 0x73;            /* Ro */
    a[90] = 0x78;            /* Katakana */
    a[91] = 0x77;            /* Hiragana */
    a[92] = 0x79;            /* Henkan */
    a[93] = 0x70;            /* Katakana/Hiragana */
    a[94] = 0x7B;            /* Muhenkan */
    a[95] = 0x5C;            /* keypad Japanese comma */
    a[96] = E | 0x1C;        /* keypad Enter */
    a[97] = E | 0x1D;        /* right Ctrl */
    a[98] = E | 0x35;        /* keypad / */
    a[99] = E | 0x37;        /* Print Screen */
    a[100] = E | 0x38;       /* right Alt, AltGr */
    a[102] = E | 0x47;       /* Home */
    a[103] = E | 0x48;       /* Up */
    a[104] = E | 0x49;       /* Page Up */
    a[105] = E | 0x4B;       /* Left */
    a[106] = E | 0x4D;       /* Right */
    a[107] = E | 0x4F;       /* End */
    a[108] = E | 0x50;       /* Down */
    a[109] = E | 0x51;       /* Page Down */
    a[110] = E | 0x52;       /* Insert */
    a[111] = E | 0x53;       /* Delete */
    a[113] = E | 0x20;       /* Mute */
    a[114] = E | 0x2E;       /* Volume Down */
    a[115] = E | 0x30;       /* Volume Up */
    a[116] = E | 0x5E;       /* Power */
    a[117] = 0x59;           /* keypad = */
    a[119] = 0x45;           /* Pause: its own sequence; the code only names the key */
    a[121] = 0x7E;           /* keypad , */
    a[124] = 0x7D;           /* Yen */
    a[125] = E | 0x5B;       /* left logo key */
    a[126] = E | 0x5C;       /* right logo key */
    a[127] = E | 0x5D;       /* Menu */
    a[142] = E | 0x5F;       /* Sleep */
    a[143] = E | 0x63;       /* Wake */
    a[163] = E | 0x19;       /* next track */
    a[164] = E | 0x22;       /* play/pause */
    a[165] = E | 0x10;       /* previous track */
    a[166] = E | 0x24;       /* stop */
    a[172] = E | 0x32;       /* browser home */
    /* F13 to F24 */
    constexpr uint16_t aF13[] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
    for (uint16_t i = 0; i < 12; ++i)
        a[183 + i] = aF13[i];
    return a;
}
constexpr std::array<uint16_t, 256> g_aScanCodes = makeScanCodeTable();
constexpr uint8_t kcEvdevOffset = 8;

template <typename T>
struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

struct KeymapDeleter
{
    void operator()(xkb_keymap *p) const { xkb_keymap_unref(p); }
};
struct ContextDeleter
{
    void operator()(xkb_context *p) const { xkb_context_unref(p); }
};

bool useXkb(xcb_connection_t *pConn)
{
    XcbReply<xcb_xkb_use_extension_reply_t> pReply(xcb_xkb_use_extension_reply(
        pConn, xcb_xkb_use_extension(pConn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    return pReply && pReply->supported;
}

xcb_atom_t atomOf(xcb_connection_t *pConn, const char *pszName)
{
    XcbReply<xcb_intern_atom_reply_t> pReply(
        xcb_intern_atom_reply(pConn, xcb_intern_atom(pConn, 0, uint16_t(strlen(pszName)), pszName), nullptr));
    return pReply ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/** The Num Lock key: the kernel's code 69. */
constexpr uint8_t kbNumLockKeycode = 69 + kcEvdevOffset;

/** The modifier mask of the Num Lock key in the server's modifier map; 0 when it has none. */
uint16_t numLockMask(xcb_connection_t *pConn)
{
    /* The GUI thread's one connection: asked once. */
    static xcb_connection_t *s_pConn = nullptr;
    static uint16_t s_fMask = 0;
    if (pConn == s_pConn)
        return s_fMask;
    XcbReply<xcb_get_modifier_mapping_reply_t> pReply(
        xcb_get_modifier_mapping_reply(pConn, xcb_get_modifier_mapping(pConn), nullptr));
    uint16_t fMask = 0;
    if (pReply)
    {
        const xcb_keycode_t *pKeycodes = xcb_get_modifier_mapping_keycodes(pReply.get());
        int const cPerModifier = pReply->keycodes_per_modifier;
        for (int iModifier = 0; iModifier < 8 && !fMask; ++iModifier)
            for (int i = 0; i < cPerModifier; ++i)
                if (pKeycodes[iModifier * cPerModifier + i] == kbNumLockKeycode)
                {
                    fMask = uint16_t(1u << iModifier);
                    break;
                }
    }
    s_pConn = pConn;
    s_fMask = fMask;
    return fMask;
}

bool indicatorOn(xcb_connection_t *pConn, const char *pszName, bool *pfOn)
{
    xcb_atom_t const atom = atomOf(pConn, pszName);
    if (atom == XCB_ATOM_NONE)
        return false;
    XcbReply<xcb_xkb_get_named_indicator_reply_t> pReply(xcb_xkb_get_named_indicator_reply(
        pConn,
        xcb_xkb_get_named_indicator(pConn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_LED_CLASS_DFLT_XI_CLASS,
                                    XCB_XKB_ID_DFLT_XI_ID, atom),
        nullptr));
    if (!pReply || !pReply->found)
        return false;
    *pfOn = pReply->on != 0;
    return true;
}

} // namespace

bool UIHostKeyboard::scanCodeOfKeycode(uint8_t bKeycode, uint8_t *pbScanCode, bool *pfExtended)
{
    if (bKeycode < kcEvdevOffset)
        return false;
    uint16_t const u = g_aScanCodes[size_t(bKeycode - kcEvdevOffset)];
    if (!u)
        return false;
    *pbScanCode = uint8_t(u & 0xFF);
    *pfExtended = (u & E) != 0;
    return true;
}

uint8_t UIHostKeyboard::keycodeOfScanCode(uint8_t bScanCode, bool fExtended)
{
    uint16_t const u = uint16_t(bScanCode | (fExtended ? E : 0));
    for (size_t i = 0; i + kcEvdevOffset < 256; ++i)
        if (g_aScanCodes[i] == u)
            return uint8_t(i + kcEvdevOffset);
    return 0;
}

std::vector<uint8_t> UIHostKeyboard::knownKeycodes()
{
    std::vector<uint8_t> list;
    for (size_t i = 0; i + kcEvdevOffset < 256; ++i)
        if (g_aScanCodes[i])
            list.push_back(uint8_t(i + kcEvdevOffset));
    return list;
}

int UIHostKeyboard::virtualKeyOfKeycode(xcb_connection_t *pConn, uint8_t bKeycode)
{
    if (!pConn)
        return 0;
    XcbReply<xcb_get_keyboard_mapping_reply_t> pReply(
        xcb_get_keyboard_mapping_reply(pConn, xcb_get_keyboard_mapping(pConn, bKeycode, 1), nullptr));
    if (!pReply || !pReply->keysyms_per_keycode || xcb_get_keyboard_mapping_keysyms_length(pReply.get()) < 1)
        return 0;
    return UIHostKeys::toVKey(xcb_get_keyboard_mapping_keysyms(pReply.get())[0]);
}

bool UIHostKeyboard::translateKeyEvent(xcb_connection_t *pConn, const void *pvEvent, UIHostKey *pKey)
{
    auto const *pEvent = static_cast<const xcb_generic_event_t *>(pvEvent);
    uint8_t const bType = pEvent->response_type & 0x7F;
    if (bType != XCB_KEY_PRESS && bType != XCB_KEY_RELEASE)
        return false;
    auto const *pKeyEvent = static_cast<const xcb_key_press_event_t *>(pvEvent);
    UIHostKey key;
    key.fDown = bType == XCB_KEY_PRESS;
    if (!scanCodeOfKeycode(pKeyEvent->detail, &key.bScanCode, &key.fExtended))
        key.bScanCode = 0, key.fExtended = false;
    key.iVKey = virtualKeyOfKeycode(pConn, pKeyEvent->detail);
    if (pConn)
    {
        uint16_t const fNumMask = numLockMask(pConn);
        key.fLocksKnown = fNumMask != 0;
        key.fCapsLock = (pKeyEvent->state & XCB_MOD_MASK_LOCK) != 0;
        key.fNumLock = (pKeyEvent->state & fNumMask) != 0;
    }
    *pKey = key;
    return true;
}

bool UIHostKeyboard::lockState(xcb_connection_t *pConn, bool *pfNumLock, bool *pfCapsLock, bool *pfScrollLock)
{
    if (!pConn || !useXkb(pConn))
        return false;
    bool fNum = false, fCaps = false, fScroll = false;
    bool const fKnown = indicatorOn(pConn, "Num Lock", &fNum) && indicatorOn(pConn, "Caps Lock", &fCaps);
    indicatorOn(pConn, "Scroll Lock", &fScroll);
    if (!fKnown)
        return false;
    *pfNumLock = fNum, *pfCapsLock = fCaps, *pfScrollLock = fScroll;
    return true;
}

std::vector<char32_t> UIHostKeyboard::layoutCharacters(xcb_connection_t *pConn, uint8_t bKeycode)
{
    std::vector<char32_t> chars;
    if (!pConn)
        return chars;
    uint16_t uMajor = 0, uMinor = 0;
    uint8_t bEvent = 0, bError = 0;
    if (!xkb_x11_setup_xkb_extension(pConn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &uMajor, &uMinor, &bEvent, &bError))
        return chars;
    std::unique_ptr<xkb_context, ContextDeleter> pContext(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!pContext)
        return chars;
    int32_t const idDevice = xkb_x11_get_core_keyboard_device_id(pConn);
    if (idDevice < 0)
        return chars;
    std::unique_ptr<xkb_keymap, KeymapDeleter> pKeymap(
        xkb_x11_keymap_new_from_device(pContext.get(), pConn, idDevice, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!pKeymap)
        return chars;
    xkb_layout_index_t const cLayouts = xkb_keymap_num_layouts_for_key(pKeymap.get(), bKeycode);
    for (xkb_layout_index_t iLayout = 0; iLayout < cLayouts; ++iLayout)
    {
        const xkb_keysym_t *pSyms = nullptr;
        int const cSyms = xkb_keymap_key_get_syms_by_level(pKeymap.get(), bKeycode, iLayout, 0, &pSyms);
        if (cSyms < 1)
            continue;
        if (char32_t const c = xkb_keysym_to_utf32(pSyms[0]))
            chars.push_back(c);
    }
    return chars;
}

bool UIHostKeyboard::grabKeyboard(xcb_connection_t *pConn, uint32_t uWindow)
{
    if (!pConn || !uWindow)
        return false;
    XcbReply<xcb_grab_keyboard_reply_t> pReply(xcb_grab_keyboard_reply(
        pConn,
        xcb_grab_keyboard(pConn, 0 /* every key to the window */, uWindow, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        nullptr));
    return pReply && pReply->status == XCB_GRAB_STATUS_SUCCESS;
}

void UIHostKeyboard::ungrabKeyboard(xcb_connection_t *pConn)
{
    if (!pConn)
        return;
    xcb_ungrab_keyboard(pConn, XCB_CURRENT_TIME);
    xcb_flush(pConn);
}
