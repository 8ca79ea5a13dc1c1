// The logon module's entry points: each forwards to the platform's module; the notices and the
// secure-attention answers first look for the host's credentials.
//
// Linux notes:
// - The platform's module is found by name through the logon stand-in's loader ("MSGINA.so"
//   in the system folder), which also calls DllMain as the platform's loader would.
// - Process detach also stops a poll thread still running, so that none outlives the module.
#include "QuilGINA.h"

#include <AutoLogon/AutoLogon.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/initterm.h>
#include <rt/log.h>

namespace gina {

ModuleState g_state;

namespace {

constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;
void *g_hModule = nullptr;

template <class T>
bool bind(HMODULE hModule, const char *pszName, T *ppfn)
{
    *ppfn = reinterpret_cast<T>(GetProcAddress(hModule, pszName));
    return *ppfn != nullptr;
}

/** The platform module and its entries: false when it or a required entry is missing. */
bool platformModuleBind() noexcept
{
    // Negotiating again (only tests do) lets go of the module bound before.
    if (g_state.hPlatformModule)
        FreeLibrary(g_state.hPlatformModule);
    g_state.hPlatformModule = nullptr;
    g_state.entries = {};
    HMODULE const hModule = LoadLibraryW(kwszPlatformLogonModule);
    if (!hModule)
        return false;
    g_state.hPlatformModule = hModule;
    PlatformEntries &e = g_state.entries;
    if (!bind(hModule, "WlxNegotiate", &e.pfnWlxNegotiate) || !bind(hModule, "WlxInitialize", &e.pfnWlxInitialize)
        || !bind(hModule, "WlxDisplaySASNotice", &e.pfnWlxDisplaySASNotice)
        || !bind(hModule, "WlxLoggedOutSAS", &e.pfnWlxLoggedOutSAS)
        || !bind(hModule, "WlxActivateUserShell", &e.pfnWlxActivateUserShell)
        || !bind(hModule, "WlxLoggedOnSAS", &e.pfnWlxLoggedOnSAS)
        || !bind(hModule, "WlxDisplayLockedNotice", &e.pfnWlxDisplayLockedNotice)
        || !bind(hModule, "WlxIsLockOk", &e.pfnWlxIsLockOk) || !bind(hModule, "WlxWkstaLockedSAS", &e.pfnWlxWkstaLockedSAS)
        || !bind(hModule, "WlxIsLogoffOk", &e.pfnWlxIsLogoffOk) || !bind(hModule, "WlxLogoff", &e.pfnWlxLogoff)
        || !bind(hModule, "WlxShutdown", &e.pfnWlxShutdown))
        return false;
    bind(hModule, "WlxStartApplication", &e.pfnWlxStartApplication);
    bind(hModule, "WlxScreenSaverNotify", &e.pfnWlxScreenSaverNotify);
    bind(hModule, "WlxNetworkProviderLoad", &e.pfnWlxNetworkProviderLoad);
    bind(hModule, "WlxDisplayStatusMessage", &e.pfnWlxDisplayStatusMessage);
    bind(hModule, "WlxGetStatusMessage", &e.pfnWlxGetStatusMessage);
    bind(hModule, "WlxRemoveStatusMessage", &e.pfnWlxRemoveStatusMessage);
    bind(hModule, "WlxGetConsoleSwitchCredentials", &e.pfnWlxGetConsoleSwitchCredentials);
    bind(hModule, "WlxReconnectNotify", &e.pfnWlxReconnectNotify);
    bind(hModule, "WlxDisconnectNotify", &e.pfnWlxDisconnectNotify);
    return true;
}

/** The notices: with credentials waiting the secure-attention sequence comes at once. */
bool noticeShortcut() noexcept
{
    if (credentialsPresent())
    {
        simulateSas();
        return true;
    }
    pollThreadStart();
    return false;
}

} // namespace

} // namespace gina

using gina::g_state;

QUILGINA_EXPORT int32_t DllMain(void *hModule, uint32_t uReason, void *pvReserved)
{
    (void)pvReserved;
    if (uReason == gina::kDllProcessAttach)
    {
        RTR3Init();
        QuglR3Init();
        RTLogBackdoorPrintf("QuilGINA: DLL loaded.\n");
        gina::g_hModule = hModule;
    }
    else if (uReason == gina::kDllProcessDetach)
    {
        gina::pollThreadStop();
        RTLogBackdoorPrintf("QuilGINA: DLL unloaded.\n");
        QuglR3Term();
    }
    return 1;
}

QUILGINA_EXPORT BOOL WlxNegotiate(uint32_t dwWinlogonVersion, uint32_t *pdwDllVersion)
{
    if (!gina::platformModuleBind())
        return 0;
    g_state.uWinlogonVersion = dwWinlogonVersion;
    return g_state.entries.pfnWlxNegotiate(dwWinlogonVersion, pdwDllVersion);
}

QUILGINA_EXPORT BOOL WlxInitialize(LPWSTR lpWinsta, HANDLE hWlx, PVOID pvReserved, PVOID pWinlogonFunctions,
                                   PVOID *pWlxContext)
{
    g_state.hWlx = hWlx;
    g_state.pWinlogonFunctions = static_cast<WLX_DISPATCH_VERSION_1_0 *>(pWinlogonFunctions);
    g_state.fHandleRemoteSessions = autologon::loadAutoLogonConfig();
    if (!autologon::autoLogonActive(g_state.fHandleRemoteSessions))
        RTLogBackdoorPrintf("QuilGINA: Handling of remote desktop sessions is disabled.\n");
    gina::hookDialogBoxParam();
    return g_state.entries.pfnWlxInitialize(lpWinsta, hWlx, pvReserved, pWinlogonFunctions, pWlxContext);
}

QUILGINA_EXPORT void WlxDisplaySASNotice(PVOID pWlxContext)
{
    if (gina::noticeShortcut())
        return;
    g_state.entries.pfnWlxDisplaySASNotice(pWlxContext);
}

QUILGINA_EXPORT int WlxLoggedOutSAS(PVOID pWlxContext, uint32_t dwSasType, PVOID pAuthenticationId, PVOID pLogonSid,
                                    uint32_t *pdwOptions, HANDLE *phToken, PVOID pMprNotifyInfo, PVOID *pProfile)
{
    if (!gina::credentialsPresent())
        gina::pollThreadStart();
    return g_state.entries.pfnWlxLoggedOutSAS(pWlxContext, dwSasType, pAuthenticationId, pLogonSid, pdwOptions,
                                              phToken, pMprNotifyInfo, pProfile);
}

QUILGINA_EXPORT BOOL WlxActivateUserShell(PVOID pWlxContext, LPWSTR pszDesktopName, LPWSTR pszMprLogonScript,
                                          PVOID pEnvironment)
{
    return g_state.entries.pfnWlxActivateUserShell(pWlxContext, pszDesktopName, pszMprLogonScript, pEnvironment);
}

QUILGINA_EXPORT int WlxLoggedOnSAS(PVOID pWlxContext, uint32_t dwSasType, PVOID pReserved)
{
    return g_state.entries.pfnWlxLoggedOnSAS(pWlxContext, dwSasType, pReserved);
}

QUILGINA_EXPORT void WlxDisplayLockedNotice(PVOID pWlxContext)
{
    if (gina::noticeShortcut())
        return;
    g_state.entries.pfnWlxDisplayLockedNotice(pWlxContext);
}

QUILGINA_EXPORT BOOL WlxIsLockOk(PVOID pWlxContext)
{
    return g_state.entries.pfnWlxIsLockOk(pWlxContext);
}

QUILGINA_EXPORT int WlxWkstaLockedSAS(PVOID pWlxContext, uint32_t dwSasType)
{
    if (!gina::credentialsPresent())
        gina::pollThreadStart();
    return g_state.entries.pfnWlxWkstaLockedSAS(pWlxContext, dwSasType);
}

QUILGINA_EXPORT BOOL WlxIsLogoffOk(PVOID pWlxContext)
{
    BOOL const fOk = g_state.entries.pfnWlxIsLogoffOk(pWlxContext);
    if (fOk)
        gina::credentialsWipe();
    return fOk;
}

QUILGINA_EXPORT void WlxLogoff(PVOID pWlxContext)
{
    g_state.entries.pfnWlxLogoff(pWlxContext);
}

QUILGINA_EXPORT void WlxShutdown(PVOID pWlxContext, uint32_t ShutdownType)
{
    g_state.entries.pfnWlxShutdown(pWlxContext, ShutdownType);
}

QUILGINA_EXPORT BOOL WlxStartApplication(PVOID pWlxContext, LPWSTR pszDesktopName, PVOID pEnvironment,
                                         LPWSTR pszCmdLine)
{
    if (!g_state.entries.pfnWlxStartApplication)
        return 0;
    return g_state.entries.pfnWlxStartApplication(pWlxContext, pszDesktopName, pEnvironment, pszCmdLine);
}

QUILGINA_EXPORT BOOL WlxScreenSaverNotify(PVOID pWlxContext, BOOL *pSecure)
{
    if (!g_state.entries.pfnWlxScreenSaverNotify)
    {
        if (pSecure)
            *pSecure = 1;
        return 1;
    }
    return g_state.entries.pfnWlxScreenSaverNotify(pWlxContext, pSecure);
}

QUILGINA_EXPORT BOOL WlxNetworkProviderLoad(PVOID pWlxContext, PVOID pNprNotifyInfo)
{
    if (!g_state.entries.pfnWlxNetworkProviderLoad)
        return 0;
    return g_state.entries.pfnWlxNetworkProviderLoad(pWlxContext, pNprNotifyInfo);
}

QUILGINA_EXPORT BOOL WlxDisplayStatusMessage(PVOID pWlxContext, PVOID hDesktop, uint32_t dwOptions, LPWSTR pTitle,
                                             LPWSTR pMessage)
{
    if (!g_state.entries.pfnWlxDisplayStatusMessage)
        return 0;
    return g_state.entries.pfnWlxDisplayStatusMessage(pWlxContext, hDesktop, dwOptions, pTitle, pMessage);
}

QUILGINA_EXPORT BOOL WlxGetStatusMessage(PVOID pWlxContext, uint32_t *pdwOptions, LPWSTR pMessage,
                                         uint32_t dwBufferSize)
{
    if (!g_state.entries.pfnWlxGetStatusMessage)
        return 0;
    return g_state.entries.pfnWlxGetStatusMessage(pWlxContext, pdwOptions, pMessage, dwBufferSize);
}

QUILGINA_EXPORT BOOL WlxRemoveStatusMessage(PVOID pWlxContext)
{
    if (!g_state.entries.pfnWlxRemoveStatusMessage)
        return 0;
    return g_state.entries.pfnWlxRemoveStatusMessage(pWlxContext);
}

QUILGINA_EXPORT BOOL WlxGetConsoleSwitchCredentials(PVOID pWlxContext, PVOID pCredInfo)
{
    if (!g_state.entries.pfnWlxGetConsoleSwitchCredentials)
        return 0;
    return g_state.entries.pfnWlxGetConsoleSwitchCredentials(pWlxContext, pCredInfo);
}

QUILGINA_EXPORT void WlxReconnectNotify(PVOID pWlxContext)
{
    if (g_state.entries.pfnWlxReconnectNotify)
        g_state.entries.pfnWlxReconnectNotify(pWlxContext);
}

QUILGINA_EXPORT void WlxDisconnectNotify(PVOID pWlxContext)
{
    if (g_state.entries.pfnWlxDisconnectNotify)
        g_state.entries.pfnWlxDisconnectNotify(pWlxContext);
}
