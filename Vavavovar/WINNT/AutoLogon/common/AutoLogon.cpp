// The automatic-logon setting, the remote-session rule and the credentials poll thread.
#include <AutoLogon/AutoLogon.h>

#include <logon/logon-system.h>
#include <winreg/winreg.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <string.h>

namespace autologon {

namespace {

constexpr char kszAutoLogonKey[] = "SOFTWARE\\Tessel\\Quillstone Duver Edorazuvi\\AutoLogon";
/** Query-value access is all these components ask for. */
constexpr uint32_t kfKeyQueryValue = 0x0001;

struct PollContext
{
    PFNPOLLSTEP pfnStep;
    void *pvUser;
};

int pollThread(RTTHREAD hSelf, void *pvUser) noexcept
{
    PollContext const ctx = *static_cast<PollContext *>(pvUser);
    RTMemFree(pvUser);
    for (;;)
    {
        if (!ctx.pfnStep(ctx.pvUser))
            break;
        int const rc = RTThreadUserWait(hSelf, kcMsPollInterval);
        if (rc != VERR_TIMEOUT)
            break;   // signalled (or the wait itself failed): the component is stopping
    }
    return VINF_SUCCESS;
}

} // namespace

void wipe(void *pv, size_t cb) noexcept
{
    if (pv && cb)
        explicit_bzero(pv, cb);
}

bool loadAutoLogonConfig() noexcept
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszAutoLogonKey, 0, kfKeyQueryValue, &hKey) != QUIL_REG_ERROR_SUCCESS)
        return false;
    uint32_t uValue = 0;
    uint32_t uType = 0;
    uint32_t cbValue = sizeof(uValue);
    long const lrc = RegQueryValueExA(hKey, "HandleRemoteSessions", nullptr, &uType, &uValue, &cbValue);
    RegCloseKey(hKey);
    return lrc == QUIL_REG_ERROR_SUCCESS && uType == REG_DWORD && cbValue == sizeof(uValue) && uValue != 0;
}

bool isRemoteSession() noexcept
{
    return GetSystemMetrics(SM_REMOTESESSION) != 0;
}

bool autoLogonActive(bool fHandleRemoteSessions) noexcept
{
    return !isRemoteSession() || fHandleRemoteSessions;
}

int startPollThread(RTTHREAD *phThread, PFNPOLLSTEP pfnStep, void *pvUser) noexcept
{
    auto *pCtx = static_cast<PollContext *>(RTMemAlloc(sizeof(PollContext)));
    if (!pCtx)
        return VERR_NO_MEMORY;
    *pCtx = {pfnStep, pvUser};
    int const rc = RTThreadCreate(phThread, pollThread, pCtx, 0, RTTHREADTYPE_LOWEST, RTTHREADFLAGS_WAITABLE, "creds");
    if (RT_FAILURE(rc))
    {
        RTMemFree(pCtx);
        *phThread = NIL_RTTHREAD;
    }
    return rc;
}

void stopPollThread(RTTHREAD *phThread) noexcept
{
    RTTHREAD const hThread = *phThread;
    if (hThread == NIL_RTTHREAD)
        return;
    int const rc = RTThreadUserSignal(hThread);
    RTThreadWait(hThread, RT_SUCCESS(rc) ? RT_INDEFINITE_WAIT : 100, nullptr);
    *phThread = NIL_RTTHREAD;
}

} // namespace autologon
