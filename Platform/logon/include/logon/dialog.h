// Dialogs as the logon modules see them: windows by handle, controls by number, messages sent
// and posted, timers; and the small model behind them that the stand-in Winlogon runs: a
// dialog made from a template of edit, password and list controls, its procedure called on
// the running thread for every message, posted messages and due timers delivered in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct QuilWindow;
using HWND = QuilWindow *;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using DLGPROC = INT_PTR (*)(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

HWND GetDlgItem(HWND hDlg, int idControl) noexcept;
/** A timer of the window: WM_TIMER with the id every cMillies while the dialog runs. */
UINT_PTR SetTimer(HWND hWnd, UINT_PTR idTimer, UINT cMillies, void *pfnTimerProc) noexcept;
bool KillTimer(HWND hWnd, UINT_PTR idTimer) noexcept;
/** WM_SETTEXT, WM_GETTEXT(LENGTH) on controls, CB_FINDSTRING (case-insensitive prefix, from
 *  the item after wParam, -1 from the start; an empty text finds nothing), CB_SETCURSEL,
 *  CB_GETCURSEL; dialogs pass
 *  messages to their procedure. */
LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) noexcept;
/** Queued for the dialog's running thread; any thread may post. */
bool PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) noexcept;
bool EnableWindow(HWND hWnd, bool fEnable) noexcept;
bool EndDialog(HWND hDlg, INT_PTR iResult) noexcept;

namespace logon {

enum class ControlKind
{
    Edit,
    Password,
    List,   ///< a drop-down list of items
};

struct ControlTemplate
{
    int id;
    ControlKind kind;
    std::vector<std::u16string> items;   ///< List only
};

/** What the dialog's controls held when it ended (copied before they are wiped). */
struct ControlState
{
    int id = 0;
    std::u16string text;
    bool fEnabled = true;
    int iSelected = -1;
};

struct DialogOutcome
{
    INT_PTR iResult = -1;
    bool fTimedOut = false;
    std::vector<ControlState> controls;
    const ControlState *control(int id) const;
};

/** Runs a dialog until its procedure ends it (or cMsTimeout passes: result -1): WM_INITDIALOG
 *  with lInit, then posted messages and due timers; WM_DESTROY last. The outcome copies the
 *  controls before their texts are wiped. fnOpened runs once the dialog is initialised. */
DialogOutcome runDialog(const std::vector<ControlTemplate> &controls, DLGPROC pfnProc, LPARAM lInit,
                        uint32_t cMsTimeout, const std::function<void()> &fnOpened = {});

} // namespace logon
