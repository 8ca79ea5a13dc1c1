// The hook on Winlogon's dialog-box function: the platform module's logon and unlock dialogs
// get the host's credentials and are confirmed at once.
#include "QuilGINA.h"

#include <AutoLogon/AutoLogon.h>

#include <rt/string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace gina {

namespace {

constexpr UINT_PTR kidLogonTimer = 2125;
constexpr UINT_PTR kidUnlockTimer = 2126;
constexpr UINT kcMsDialogTimer = 200;
/** A domain longer than this is not a short (pre-dotted) domain name. */
constexpr size_t kcchShortDomainMax = 16;

HWND dialogItem(HWND hDlg, int idFirst, int idSecond)
{
    HWND const hwnd = GetDlgItem(hDlg, idFirst);
    return hwnd ? hwnd : GetDlgItem(hDlg, idSecond);
}

/** A credential buffer's length: its characters before the first zero, within the buffer. */
size_t bufferLength(const char16_t (&awc)[kcwcCredential])
{
    return static_cast<size_t>(std::find(awc, awc + kcwcCredential, u'\0') - awc);
}

void setText(HWND hwnd, const char16_t *pwsz)
{
    SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pwsz));
}

/** Fill, wipe and confirm the logon dialog. */
void logonDialogSubmit(HWND hDlg)
{
    logonDialogFill();
    credentialsWipe();
    PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
}

void unlockDialogSubmit(HWND hDlg)
{
    if (g_state.hwndUnlockPassword)
        setText(g_state.hwndUnlockPassword, g_state.wszPassword);
    credentialsWipe();
    PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
}

} // namespace

void hookDialogBoxParam() noexcept
{
    if (g_state.uWinlogonVersion < WLX_VERSION_1_0 || g_state.uWinlogonVersion > WLX_VERSION_1_4
        || !g_state.pWinlogonFunctions)
        return;
    g_state.pfnWlxDialogBoxParam = g_state.pWinlogonFunctions->WlxDialogBoxParam;
    g_state.pWinlogonFunctions->WlxDialogBoxParam = dialogBoxParam;
}

int dialogBoxParam(HANDLE hWlx, HINSTANCE hInst, LPCWSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc,
                   LPARAM dwInitParam)
{
    if (IS_INTRESOURCE(lpszTemplate))
    {
        auto const uTemplate = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lpszTemplate));
        if (uTemplate == 1450 || uTemplate == 1500)
        {
            g_state.pfnLogonDlgProc = dlgprc;
            dlgprc = logonDialogHook;
        }
        else if (uTemplate == 1850 || uTemplate == 1950)
        {
            g_state.pfnUnlockDlgProc = dlgprc;
            dlgprc = unlockDialogHook;
        }
    }
    return g_state.pfnWlxDialogBoxParam(hWlx, hInst, lpszTemplate, hwndOwner, dlgprc, dwInitParam);
}

void logonDialogFill() noexcept
{
    if (g_state.hwndDomain)
    {
        LRESULT const iFound = SendMessageW(g_state.hwndDomain, CB_FINDSTRING, 0,
                                            reinterpret_cast<LPARAM>(g_state.wszDomain));
        if (iFound != CB_ERR)
        {
            SendMessageW(g_state.hwndDomain, CB_SETCURSEL, static_cast<WPARAM>(iFound), 0);
            EnableWindow(g_state.hwndDomain, false);
            setText(g_state.hwndUser, g_state.wszUser);
        }
        else
        {
            size_t const cwcDomain = bufferLength(g_state.wszDomain);
            bool const fQualified = cwcDomain > kcchShortDomainMax
                                 || (cwcDomain && std::char_traits<char16_t>::find(g_state.wszDomain, cwcDomain, u'.'));
            if (g_state.wszUser[0] && fQualified)
            {
                // "user@domain", at most 511 characters.
                std::u16string upn;
                upn.reserve(2 * kcwcCredential);   // one block, wiped below
                upn.append(g_state.wszUser, bufferLength(g_state.wszUser));
                upn += u'@';
                upn.append(g_state.wszDomain, cwcDomain);
                if (upn.size() > 511)
                    upn.resize(511);
                setText(g_state.hwndUser, upn.c_str());
                autologon::wipe(upn.data(), upn.size() * sizeof(char16_t));
            }
            else
                setText(g_state.hwndUser, g_state.wszUser);
        }
    }
    else
        setText(g_state.hwndUser, g_state.wszUser);
    setText(g_state.hwndPassword, g_state.wszPassword);
}

INT_PTR logonDialogHook(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    INT_PTR const iResult = g_state.pfnLogonDlgProc(hDlg, uMsg, wParam, lParam);
    switch (uMsg)
    {
        case WM_INITDIALOG:
            g_state.hwndUser = dialogItem(hDlg, 1453, 1502);
            g_state.hwndPassword = dialogItem(hDlg, 1454, 1503);
            g_state.hwndDomain = dialogItem(hDlg, 1455, 1504);
            pollThreadStop();
            if (!credentialsPresent())
                SetTimer(hDlg, kidLogonTimer, kcMsDialogTimer, nullptr);
            else if (readCredentials())
                logonDialogSubmit(hDlg);
            break;
        case WM_TIMER:
            if (wParam == kidLogonTimer && credentialsPresent() && readCredentials())
            {
                logonDialogSubmit(hDlg);
                KillTimer(hDlg, kidLogonTimer);
            }
            break;
        case WM_DESTROY:
            KillTimer(hDlg, kidLogonTimer);
            break;
        default:
            break;
    }
    return iResult;
}

INT_PTR unlockDialogHook(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    INT_PTR const iResult = g_state.pfnUnlockDlgProc(hDlg, uMsg, wParam, lParam);
    switch (uMsg)
    {
        case WM_INITDIALOG:
            g_state.hwndUnlockPassword = GetDlgItem(hDlg, 1954);
            pollThreadStop();
            if (!credentialsPresent())
                SetTimer(hDlg, kidUnlockTimer, kcMsDialogTimer, nullptr);
            else if (readCredentials())
                unlockDialogSubmit(hDlg);
            break;
        case WM_TIMER:
            if (wParam == kidUnlockTimer && credentialsPresent() && readCredentials())
            {
                unlockDialogSubmit(hDlg);
                KillTimer(hDlg, kidUnlockTimer);
            }
            break;
        case WM_DESTROY:
            KillTimer(hDlg, kidUnlockTimer);
            break;
        default:
            break;
    }
    return iResult;
}

} // namespace gina
