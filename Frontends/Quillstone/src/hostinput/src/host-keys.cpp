// Keysyms to virtual-key codes, and the names of the keys a host-key combination may hold.
//
// Linux notes:
// - Keys arrive as keysyms (the X server's, or the keyboard library's under other display
//   servers), not as key messages with scan codes: the left and right modifiers are told apart
//   by their keysyms, and AltGr ("ISO_Level3_Shift", "Mode_switch") is right Alt.
// - Key names come from a fixed English table instead of the keyboard layout; the keys with the
//   system logo are "Left Super" and "Right Super" and the menu key is "Menu", as the desktop
//   calls them.
#include <hostinput/UIHostKeys.h>
#include <hostinput/virtual-keys.h>

#include <QCoreApplication>
#include <QString>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

/* Single keysyms; letters, digits and the numbered key ranges are computed. Sorted by keysym. */
constexpr std::array<std::pair<uint32_t, int>, 66> g_aHostKeysyms{{
    {XK_space, VK_SPACE},
    {XK_apostrophe, VK_OEM_7},
    {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},
    {XK_period, VK_OEM_PERIOD},
    {XK_slash, VK_OEM_2},
    {XK_semicolon, VK_OEM_1},
    {XK_less, VK_OEM_102},
    {XK_equal, VK_OEM_PLUS},
    {XK_bracketleft, VK_OEM_4},
    {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6},
    {XK_grave, VK_OEM_3},
    {XK_ISO_Level3_Shift, VK_RMENU},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_Pause, VK_PAUSE},
    {XK_Scroll_Lock, VK_SCROLL},
    {XK_Sys_Req, VK_SNAPSHOT},
    {XK_Escape, VK_ESCAPE},
    {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_End, VK_END},
    {XK_Print, VK_SNAPSHOT},
    {XK_Insert, VK_INSERT},
    {XK_Menu, VK_APPS},
    {XK_Break, VK_CANCEL},
    {XK_Mode_switch, VK_RMENU},
    {XK_Num_Lock, VK_NUMLOCK},
    {XK_KP_Enter, VK_RETURN},
    {XK_KP_Home, VK_HOME},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_End, VK_END},
    {XK_KP_Begin, VK_CLEAR},
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},
    {XK_KP_Separator, VK_SEPARATOR},
    {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, VK_DIVIDE},
    {XK_Shift_L, VK_LSHIFT},
    {XK_Shift_R, VK_RSHIFT},
    {XK_Control_L, VK_LCONTROL},
    {XK_Control_R, VK_RCONTROL},
    {XK_Caps_Lock, VK_CAPITAL},
    {XK_Meta_L, VK_LMENU},
    {XK_Meta_R, VK_RMENU},
    {XK_Alt_L, VK_LMENU},
    {XK_Alt_R, VK_RMENU},
    {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_RWIN},
    {XK_Delete, VK_DELETE},
}};
static_assert(std::is_sorted(g_aHostKeysyms.begin(), g_aHostKeysyms.end()));

struct HostKeyName
{
    int iVKey;
    const char *pszName;
};

/* Every key UIHotKeyCombination::isValidKey accepts except F1 to F24, which are named by number. */
constexpr HostKeyName g_aHostKeyNames[] = {
    {VK_SHIFT, "Shift"},         {VK_CONTROL, "Ctrl"},         {VK_MENU, "Alt"},
    {VK_PAUSE, "Pause"},         {VK_CAPITAL, "Caps Lock"},    {VK_PRINT, "Print"},
    {VK_LWIN, "Left Super"},     {VK_RWIN, "Right Super"},     {VK_APPS, "Menu"},
    {VK_NUMLOCK, "Num Lock"},    {VK_SCROLL, "Scroll Lock"},   {VK_LSHIFT, "Shift"},
    {VK_RSHIFT, "Right Shift"},  {VK_LCONTROL, "Ctrl"},        {VK_RCONTROL, "Right Ctrl"},
    {VK_LMENU, "Alt"},           {VK_RMENU, "Right Alt"},
};

} // namespace

int UIHostKeys::toVKey(uint32_t uKeysym)
{
    if (uKeysym >= XK_a && uKeysym <= XK_z)
        return int(uKeysym - XK_a) + 'A';
    if ((uKeysym >= XK_A && uKeysym <= XK_Z) || (uKeysym >= XK_0 && uKeysym <= XK_9))
        return int(uKeysym);
    if (uKeysym >= XK_F1 && uKeysym <= XK_F24)
        return int(uKeysym - XK_F1) + VK_F1;
    if (uKeysym >= XK_KP_0 && uKeysym <= XK_KP_9)
        return int(uKeysym - XK_KP_0) + VK_NUMPAD0;
    auto const it = std::lower_bound(g_aHostKeysyms.begin(), g_aHostKeysyms.end(), uKeysym,
                                     [](const std::pair<uint32_t, int> &entry, uint32_t u) { return entry.first < u; });
    return it != g_aHostKeysyms.end() && it->first == uKeysym ? it->second : 0;
}

bool UIHostKeys::isRightModifier(uint32_t uKeysym)
{
    switch (uKeysym)
    {
        case XK_Shift_R:
        case XK_Control_R:
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
            return true;
        default:
            return false;
    }
}

QString UIHostKeys::keyName(int iVKey)
{
    if (iVKey >= VK_F1 && iVKey <= VK_F24)
        return QString("F%1").arg(iVKey - VK_F1 + 1);
    for (const HostKeyName &name : g_aHostKeyNames)
        if (name.iVKey == iVKey)
            return QString::fromLatin1(name.pszName);
    return QCoreApplication::translate("UIHotKeyEditor", "<key_%1>").arg(iVKey);
}
