// Host-guest calls on the guest driver's 64-bit controls: connect, disconnect and the calls.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/string.h>

int quglR3HGCMConnect(const char *pszService, uint32_t *pidClient) noexcept
{
    QuilGuestHGCMConnectInfo info;
    std::memset(&info, 0, sizeof(info));
    info.result = VERR_WRONG_ORDER;
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    RTStrCopy(info.loc.szName, sizeof(info.loc.szName), pszService);
    info.u32ClientID = UINT32_MAX;
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_HGCM_CONNECT, &info, sizeof(info));
    if (RT_SUCCESS(rc))
    {
        rc = info.result;
        if (RT_SUCCESS(rc))
            *pidClient = info.u32ClientID;
    }
    return rc;
}

int QuglR3GuestPropDisconnect(uint32_t idClient) noexcept
{
    QuilGuestHGCMDisconnectInfo info{VERR_WRONG_ORDER, idClient};
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_HGCM_DISCONNECT, &info, sizeof(info));
    return RT_SUCCESS(rc) ? info.result : rc;
}

int quglR3HGCMCallControl(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo) noexcept
{
    return quglR3DoIOCtl(QUILGUEST_IOCTL_HGCM_CALL, pInfo, cbInfo);
}

int quglR3HGCMCall(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo) noexcept
{
    int rc = quglR3HGCMCallControl(pInfo, cbInfo);
    return RT_SUCCESS(rc) ? pInfo->result : rc;
}

int quglR3HGCMCallOneWay(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo, uint32_t fToHostOnly,
                         uint32_t fFromHostOnly) noexcept
{
    int rc = quglR3DoIOCtlCall(QUILGUEST_IOCTL_HGCM_CALL, pInfo, cbInfo, fToHostOnly, fFromHostOnly);
    return RT_SUCCESS(rc) ? pInfo->result : rc;
}

int quglR3HGCMCallTimed(QuilGuestHGCMCallInfoTimed *pInfo, size_t cbInfo) noexcept
{
    pInfo->fInterruptible = 1;
    int rc = quglR3DoIOCtl(QUILGUEST_IOCTL_HGCM_CALL_TIMED, pInfo, cbInfo);
    return RT_SUCCESS(rc) ? pInfo->info.result : rc;
}
