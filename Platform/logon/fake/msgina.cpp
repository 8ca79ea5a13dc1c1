// The platform's logon module as the stand-in Winlogon and the logon modules above it see it:
// its entry points record their calls, its logon and unlock dialogs are run through Winlogon's
// dialog-box function and check what they were given against the test account table.
// Built three times: with every entry, with the required ones only, and with one missing.
#include <logon/dialog.h>
#include <logon/logon-system.h>
#include <logon/recording.h>
#include <logon/winlogon.h>

#include <cstdlib>
#include <string>

#define MSGINA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HANDLE g_hWlx = nullptr;
WLX_DISPATCH_VERSION_1_0 *g_pTable = nullptr;
int g_iInstance;
int g_iContext;
/** The account logged on, for the unlock dialog. */
std::u16string g_loggedOnUser;
std::u16string g_loggedOnDomain;

void record(const std::string &line)
{
    logon::recordCall("MSGINA " + line);
}

std::u16string controlText(HWND hDlg, int id)
{
    HWND const hCtl = GetDlgItem(hDlg, id);
    if (!hCtl)
        return {};
    auto const cwc = static_cast<size_t>(SendMessageW(hCtl, WM_GETTEXTLENGTH, 0, 0));
    std::u16string text(cwc + 1, u'\0');
    SendMessageW(hCtl, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(cwc);
    return text;
}

void wipe(std::u16string &str)
{
    std::fill(str.begin(), str.end(), u'\0');
}

/** The account table's verdict on what was typed. */
bool accountAccepts(const std::u16string &user, const std::u16string &domain, const std::u16string &password)
{
    std::vector<logon::Account> accounts;
    if (!logon::readAccounts({}, &accounts).empty())
        return false;
    for (const logon::Account &account : accounts)
        if (StrCmpIW(account.user.c_str(), user.c_str()) == 0
            && (domain.empty() || StrCmpIW(account.domain.c_str(), domain.c_str()) == 0)
            && account.password == password)
            return true;
    return false;
}

int firstControl(HWND hDlg, int idFirst, int idSecond)
{
    return GetDlgItem(hDlg, idFirst) ? idFirst : idSecond;
}

INT_PTR logonDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    if (uMsg != WM_COMMAND || wParam != IDOK)
        return uMsg == WM_INITDIALOG;
    std::u16string user = controlText(hDlg, firstControl(hDlg, 1453, 1502));
    std::u16string password = controlText(hDlg, firstControl(hDlg, 1454, 1503));
    std::u16string domain;
    HWND const hDomain = GetDlgItem(hDlg, firstControl(hDlg, 1455, 1504));
    if (hDomain && SendMessageW(hDomain, CB_GETCURSEL, 0, 0) != CB_ERR)
        domain = controlText(hDlg, firstControl(hDlg, 1455, 1504));
    // A name with "@" carries its domain.
    size_t const off = user.find(u'@');
    if (off != std::u16string::npos)
    {
        domain = user.substr(off + 1);
        user.resize(off);
    }
    bool const fAccepted = accountAccepts(user, domain, password);
    wipe(password);
    record("logon " + logon::toUtf8(user) + " " + logon::toUtf8(domain) + (fAccepted ? " accepted" : " refused"));
    if (fAccepted)
    {
        g_loggedOnUser = user;
        g_loggedOnDomain = domain;
    }
    EndDialog(hDlg, fAccepted ? IDOK : IDCANCEL);
    return 1;
}

INT_PTR unlockDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    if (uMsg != WM_COMMAND || wParam != IDOK)
        return uMsg == WM_INITDIALOG;
    std::u16string password = controlText(hDlg, 1954);
    bool const fAccepted = !g_loggedOnUser.empty() && accountAccepts(g_loggedOnUser, g_loggedOnDomain, password);
    wipe(password);
    record(std::string("unlock ") + (fAccepted ? "accepted" : "refused"));
    EndDialog(hDlg, fAccepted ? IDOK : IDCANCEL);
    return 1;
}

/** The older dialog numbers when the test asks for them ("QUIL_LOGON_OLD_DIALOGS" = "1"). */
int dialogNumber(int iNew, int iOld)
{
    const char *psz = std::getenv("QUIL_LOGON_OLD_DIALOGS");
    return psz && psz[0] == '1' ? iOld : iNew;
}

int dialog(int iTemplate, DLGPROC pfnProc)
{
    if (!g_pTable || !g_pTable->WlxDialogBoxParam)
        return -1;
    return g_pTable->WlxDialogBoxParam(g_hWlx, &g_iInstance, MAKEINTRESOURCEW(iTemplate), nullptr, pfnProc, 0);
}

} // namespace

MSGINA_EXPORT BOOL WlxNegotiate(uint32_t dwWinlogonVersion, uint32_t *pdwDllVersion)
{
    record("WlxNegotiate " + std::to_string(dwWinlogonVersion));
    if (pdwDllVersion)
        *pdwDllVersion = dwWinlogonVersion;
    return 1;
}

MSGINA_EXPORT BOOL WlxInitialize(LPWSTR, HANDLE hWlx, PVOID, PVOID pWinlogonFunctions, PVOID *pWlxContext)
{
    record("WlxInitialize");
    g_hWlx = hWlx;
    g_pTable = static_cast<WLX_DISPATCH_VERSION_1_0 *>(pWinlogonFunctions);
    if (pWlxContext)
        *pWlxContext = &g_iContext;
    return 1;
}

MSGINA_EXPORT void WlxDisplaySASNotice(PVOID)
{
    record("WlxDisplaySASNotice");
}

MSGINA_EXPORT int WlxLoggedOutSAS(PVOID, uint32_t dwSasType, PVOID, PVOID, uint32_t *, HANDLE *, PVOID, PVOID *)
{
    record("WlxLoggedOutSAS " + std::to_string(dwSasType));
    return dialog(dialogNumber(1500, 1450), logonDialogProc) == IDOK ? WLX_SAS_ACTION_LOGON : WLX_SAS_ACTION_NONE;
}

MSGINA_EXPORT BOOL WlxActivateUserShell(PVOID, LPWSTR, LPWSTR, PVOID)
{
    record("WlxActivateUserShell");
    return 1;
}

MSGINA_EXPORT int WlxLoggedOnSAS(PVOID, uint32_t dwSasType, PVOID)
{
    record("WlxLoggedOnSAS " + std::to_string(dwSasType));
    return WLX_SAS_ACTION_LOCK_WKSTA;
}

MSGINA_EXPORT void WlxDisplayLockedNotice(PVOID)
{
    record("WlxDisplayLockedNotice");
}

MSGINA_EXPORT BOOL WlxIsLockOk(PVOID)
{
    record("WlxIsLockOk");
    return 1;
}

MSGINA_EXPORT int WlxWkstaLockedSAS(PVOID, uint32_t dwSasType)
{
    record("WlxWkstaLockedSAS " + std::to_string(dwSasType));
    return dialog(dialogNumber(1950, 1850), unlockDialogProc) == IDOK ? WLX_SAS_ACTION_UNLOCK_WKSTA : WLX_SAS_ACTION_NONE;
}

MSGINA_EXPORT BOOL WlxIsLogoffOk(PVOID)
{
    // The test's answer: "QUIL_LOGON_LOGOFF_REFUSED" = "1" refuses.
    const char *psz = std::getenv("QUIL_LOGON_LOGOFF_REFUSED");
    bool const fOk = !(psz && psz[0] == '1');
    record(std::string("WlxIsLogoffOk ") + (fOk ? "yes" : "no"));
    return fOk;
}

#ifndef QUIL_FAKE_MSGINA_NO_LOGOFF
MSGINA_EXPORT void WlxLogoff(PVOID)
{
    record("WlxLogoff");
    g_loggedOnUser.clear();
    g_loggedOnDomain.clear();
}
#endif

MSGINA_EXPORT void WlxShutdown(PVOID, uint32_t ShutdownType)
{
    record("WlxShutdown " + std::to_string(ShutdownType));
}

#ifndef QUIL_FAKE_MSGINA_REQUIRED_ONLY
MSGINA_EXPORT BOOL WlxStartApplication(PVOID, LPWSTR, PVOID, LPWSTR)
{
    record("WlxStartApplication");
    return 1;
}

MSGINA_EXPORT BOOL WlxScreenSaverNotify(PVOID, BOOL *pSecure)
{
    record("WlxScreenSaverNotify");
    if (pSecure)
        *pSecure = 0;
    return 0;
}

MSGINA_EXPORT BOOL WlxNetworkProviderLoad(PVOID, PVOID)
{
    record("WlxNetworkProviderLoad");
    return 1;
}

MSGINA_EXPORT BOOL WlxDisplayStatusMessage(PVOID, PVOID, uint32_t, LPWSTR, LPWSTR)
{
    record("WlxDisplayStatusMessage");
    return 1;
}

MSGINA_EXPORT BOOL WlxGetStatusMessage(PVOID, uint32_t *, LPWSTR, uint32_t)
{
    record("WlxGetStatusMessage");
    return 1;
}

MSGINA_EXPORT BOOL WlxRemoveStatusMessage(PVOID)
{
    record("WlxRemoveStatusMessage");
    return 1;
}

MSGINA_EXPORT BOOL WlxGetConsoleSwitchCredentials(PVOID, PVOID)
{
    record("WlxGetConsoleSwitchCredentials");
    return 1;
}

MSGINA_EXPORT void WlxReconnectNotify(PVOID)
{
    record("WlxReconnectNotify");
}

MSGINA_EXPORT void WlxDisconnectNotify(PVOID)
{
    record("WlxDisconnectNotify");
}
#endif
