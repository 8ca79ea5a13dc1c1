// The logon module's state (one per process) and its parts: the platform module's entries,
// the host's credentials through the guest driver, the poll thread and the dialog hooks.
#pragma once

#include <logon/logon-system.h>
#include <logon/winlogon.h>

#include <rt/thread.h>

#include <atomic>
#include <cstdint>

namespace gina {

/** The platform module's entry points (the last nine may be missing). */
struct PlatformEntries
{
    PFNWLXNEGOTIATE pfnWlxNegotiate;
    PFNWLXINITIALIZE pfnWlxInitialize;
    PFNWLXDISPLAYSASNOTICE pfnWlxDisplaySASNotice;
    PFNWLXLOGGEDOUTSAS pfnWlxLoggedOutSAS;
    PFNWLXACTIVATEUSERSHELL pfnWlxActivateUserShell;
    PFNWLXLOGGEDONSAS pfnWlxLoggedOnSAS;
    PFNWLXDISPLAYLOCKEDNOTICE pfnWlxDisplayLockedNotice;
    PFNWLXISLOCKOK pfnWlxIsLockOk;
    PFNWLXWKSTALOCKEDSAS pfnWlxWkstaLockedSAS;
    PFNWLXISLOGOFFOK pfnWlxIsLogoffOk;
    PFNWLXLOGOFF pfnWlxLogoff;
    PFNWLXSHUTDOWN pfnWlxShutdown;
    PFNWLXSTARTAPPLICATION pfnWlxStartApplication;
    PFNWLXSCREENSAVERNOTIFY pfnWlxScreenSaverNotify;
    PFNWLXNETWORKPROVIDERLOAD pfnWlxNetworkProviderLoad;
    PFNWLXDISPLAYSTATUSMESSAGE pfnWlxDisplayStatusMessage;
    PFNWLXGETSTATUSMESSAGE pfnWlxGetStatusMessage;
    PFNWLXREMOVESTATUSMESSAGE pfnWlxRemoveStatusMessage;
    PFNWLXGETCONSOLESWITCHCREDENTIALS pfnWlxGetConsoleSwitchCredentials;
    PFNWLXRECONNECTNOTIFY pfnWlxReconnectNotify;
    PFNWLXDISCONNECTNOTIFY pfnWlxDisconnectNotify;
};

inline constexpr size_t kcwcCredential = 128;

struct ModuleState
{
    HMODULE hPlatformModule = nullptr;
    PlatformEntries entries{};
    uint32_t uWinlogonVersion = 0;
    HANDLE hWlx = nullptr;
    WLX_DISPATCH_VERSION_1_0 *pWinlogonFunctions = nullptr;
    PWLX_DIALOG_BOX_PARAM pfnWlxDialogBoxParam = nullptr;   ///< Winlogon's, when hooked
    DLGPROC pfnLogonDlgProc = nullptr;
    DLGPROC pfnUnlockDlgProc = nullptr;
    HWND hwndUser = nullptr;
    HWND hwndPassword = nullptr;
    HWND hwndDomain = nullptr;
    HWND hwndUnlockPassword = nullptr;
    bool fHandleRemoteSessions = false;
    std::atomic<intptr_t> hDriver{-1};
    RTTHREAD hPollThread = NIL_RTTHREAD;
    char16_t wszUser[kcwcCredential]{};
    char16_t wszPassword[kcwcCredential]{};
    char16_t wszDomain[kcwcCredential]{};
};
extern ModuleState g_state;

// Credentials and the thread (QuilGINAHelper.cpp).
bool credentialsPresent() noexcept;
bool readCredentials() noexcept;
void credentialsWipe() noexcept;
void simulateSas() noexcept;
void pollThreadStart() noexcept;
void pollThreadStop() noexcept;

// The dialog hook (QuilGINADialog.cpp).
void hookDialogBoxParam() noexcept;
int dialogBoxParam(HANDLE hWlx, HINSTANCE hInst, LPCWSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc,
                          LPARAM dwInitParam);
INT_PTR logonDialogHook(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR unlockDialogHook(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
/** Fills the logon dialog's controls from the credential buffers. */
void logonDialogFill() noexcept;

} // namespace gina

#define QUILGINA_EXPORT extern "C" __attribute__((visibility("default")))

QUILGINA_EXPORT int32_t DllMain(void *hModule, uint32_t uReason, void *pvReserved);
QUILGINA_EXPORT BOOL WlxNegotiate(uint32_t dwWinlogonVersion, uint32_t *pdwDllVersion);
QUILGINA_EXPORT BOOL WlxInitialize(LPWSTR lpWinsta, HANDLE hWlx, PVOID pvReserved, PVOID pWinlogonFunctions,
                                   PVOID *pWlxContext);
QUILGINA_EXPORT void WlxDisplaySASNotice(PVOID pWlxContext);
QUILGINA_EXPORT int WlxLoggedOutSAS(PVOID pWlxContext, uint32_t dwSasType, PVOID pAuthenticationId, PVOID pLogonSid,
                                    uint32_t *pdwOptions, HANDLE *phToken, PVOID pMprNotifyInfo, PVOID *pProfile);
QUILGINA_EXPORT BOOL WlxActivateUserShell(PVOID pWlxContext, LPWSTR pszDesktopName, LPWSTR pszMprLogonScript,
                                          PVOID pEnvironment);
QUILGINA_EXPORT int WlxLoggedOnSAS(PVOID pWlxContext, uint32_t dwSasType, PVOID pReserved);
QUILGINA_EXPORT void WlxDisplayLockedNotice(PVOID pWlxContext);
QUILGINA_EXPORT BOOL WlxIsLockOk(PVOID pWlxContext);
QUILGINA_EXPORT int WlxWkstaLockedSAS(PVOID pWlxContext, uint32_t dwSasType);
QUILGINA_EXPORT BOOL WlxIsLogoffOk(PVOID pWlxContext);
QUILGINA_EXPORT void WlxLogoff(PVOID pWlxContext);
QUILGINA_EXPORT void WlxShutdown(PVOID pWlxContext, uint32_t ShutdownType);
QUILGINA_EXPORT BOOL WlxStartApplication(PVOID pWlxContext, LPWSTR pszDesktopName, PVOID pEnvironment,
                                         LPWSTR pszCmdLine);
QUILGINA_EXPORT BOOL WlxScreenSaverNotify(PVOID pWlxContext, BOOL *pSecure);
QUILGINA_EXPORT BOOL WlxNetworkProviderLoad(PVOID pWlxContext, PVOID pNprNotifyInfo);
QUILGINA_EXPORT BOOL WlxDisplayStatusMessage(PVOID pWlxContext, PVOID hDesktop, uint32_t dwOptions, LPWSTR pTitle,
                                             LPWSTR pMessage);
QUILGINA_EXPORT BOOL WlxGetStatusMessage(PVOID pWlxContext, uint32_t *pdwOptions, LPWSTR pMessage,
                                         uint32_t dwBufferSize);
QUILGINA_EXPORT BOOL WlxRemoveStatusMessage(PVOID pWlxContext);
QUILGINA_EXPORT BOOL WlxGetConsoleSwitchCredentials(PVOID pWlxContext, PVOID pCredInfo);
QUILGINA_EXPORT void WlxReconnectNotify(PVOID pWlxContext);
QUILGINA_EXPORT void WlxDisconnectNotify(PVOID pWlxContext);
