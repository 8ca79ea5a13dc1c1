// The older logon interface: what Winlogon hands a logon module (its function table) and the
// module's entry points, as the module and the stand-in Winlogon share them.
#pragma once

#include <logon/dialog.h>

#include <cstdint>

using HANDLE = void *;
using HINSTANCE = void *;
using PVOID = void *;
using LPCWSTR = const char16_t *;
using LPWSTR = char16_t *;
using BOOL = int32_t;

inline constexpr uint32_t WLX_SAS_TYPE_CTRL_ALT_DEL = 1;
inline constexpr uint32_t WLX_VERSION_1_0 = 0x10000;
inline constexpr uint32_t WLX_VERSION_1_4 = 0x10004;
inline constexpr uint32_t WLX_VERSION_1_5 = 0x10005;

/** What the secure-attention answers ask Winlogon to do. */
inline constexpr int WLX_SAS_ACTION_LOGON = 1;
inline constexpr int WLX_SAS_ACTION_NONE = 2;
inline constexpr int WLX_SAS_ACTION_LOCK_WKSTA = 3;
inline constexpr int WLX_SAS_ACTION_LOGOFF = 4;
inline constexpr int WLX_SAS_ACTION_UNLOCK_WKSTA = 8;

using PWLX_SAS_NOTIFY = void (*)(HANDLE hWlx, uint32_t dwSasType);
/** The template is a number below 65536 or a name. */
using PWLX_DIALOG_BOX_PARAM = int (*)(HANDLE hWlx, HINSTANCE hInst, LPCWSTR lpszTemplate, HWND hwndOwner,
                                      DLGPROC dlgprc, LPARAM dwInitParam);

/** Winlogon's function table: the logon modules use its third and eighth entries. */
struct WLX_DISPATCH_VERSION_1_0
{
    void *apfnFirst[2];
    PWLX_SAS_NOTIFY WlxSasNotify;
    void *apfnMiddle[4];
    PWLX_DIALOG_BOX_PARAM WlxDialogBoxParam;
    void *apfnRest[16];
};

/** A template given by number. */
inline LPCWSTR MAKEINTRESOURCEW(uint32_t uId)
{
    return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(uId));
}
inline bool IS_INTRESOURCE(LPCWSTR psz)
{
    return reinterpret_cast<uintptr_t>(psz) < 0x10000;
}

// The module's entry points.
using PFNWLXNEGOTIATE = BOOL (*)(uint32_t dwWinlogonVersion, uint32_t *pdwDllVersion);
using PFNWLXINITIALIZE = BOOL (*)(LPWSTR lpWinsta, HANDLE hWlx, PVOID pvReserved, PVOID pWinlogonFunctions,
                                  PVOID *pWlxContext);
using PFNWLXDISPLAYSASNOTICE = void (*)(PVOID pWlxContext);
using PFNWLXLOGGEDOUTSAS = int (*)(PVOID pWlxContext, uint32_t dwSasType, PVOID pAuthenticationId, PVOID pLogonSid,
                                   uint32_t *pdwOptions, HANDLE *phToken, PVOID pMprNotifyInfo, PVOID *pProfile);
using PFNWLXACTIVATEUSERSHELL = BOOL (*)(PVOID pWlxContext, LPWSTR pszDesktopName, LPWSTR pszMprLogonScript,
                                         PVOID pEnvironment);
using PFNWLXLOGGEDONSAS = int (*)(PVOID pWlxContext, uint32_t dwSasType, PVOID pReserved);
using PFNWLXDISPLAYLOCKEDNOTICE = void (*)(PVOID pWlxContext);
using PFNWLXISLOCKOK = BOOL (*)(PVOID pWlxContext);
using PFNWLXWKSTALOCKEDSAS = int (*)(PVOID pWlxContext, uint32_t dwSasType);
using PFNWLXISLOGOFFOK = BOOL (*)(PVOID pWlxContext);
using PFNWLXLOGOFF = void (*)(PVOID pWlxContext);
using PFNWLXSHUTDOWN = void (*)(PVOID pWlxContext, uint32_t ShutdownType);
using PFNWLXSTARTAPPLICATION = BOOL (*)(PVOID pWlxContext, LPWSTR pszDesktopName, PVOID pEnvironment,
                                        LPWSTR pszCmdLine);
using PFNWLXSCREENSAVERNOTIFY = BOOL (*)(PVOID pWlxContext, BOOL *pSecure);
using PFNWLXNETWORKPROVIDERLOAD = BOOL (*)(PVOID pWlxContext, PVOID pNprNotifyInfo);
using PFNWLXDISPLAYSTATUSMESSAGE = BOOL (*)(PVOID pWlxContext, PVOID hDesktop, uint32_t dwOptions, LPWSTR pTitle,
                                            LPWSTR pMessage);
using PFNWLXGETSTATUSMESSAGE = BOOL (*)(PVOID pWlxContext, uint32_t *pdwOptions, LPWSTR pMessage,
                                        uint32_t dwBufferSize);
using PFNWLXREMOVESTATUSMESSAGE = BOOL (*)(PVOID pWlxContext);
using PFNWLXGETCONSOLESWITCHCREDENTIALS = BOOL (*)(PVOID pWlxContext, PVOID pCredInfo);
using PFNWLXRECONNECTNOTIFY = void (*)(PVOID pWlxContext);
using PFNWLXDISCONNECTNOTIFY = void (*)(PVOID pWlxContext);

/** The platform's module as the logon module loads it by name. */
inline constexpr char16_t kwszPlatformLogonModule[] = u"MSGINA.DLL";
