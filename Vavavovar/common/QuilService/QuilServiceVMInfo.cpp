// The guest-information sub-service: the operating system, the guest software and its
// components, the logged-in users and the IPv4 interfaces, published as guest properties;
// the changing ones every interval through the property cache.
#include <QuilService/GuestPropertyNames.h>
#include <QuilService/QuilService.h>
#include <QuilService/QuilServicePropCache.h>
#include <QuilService/QuilServiceVMInfo.h>

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/string.h>
#include <rt/system.h>

#include <cstring>

namespace {

namespace names = GuestPropertyNames;

uint32_t g_cMsVMInfoInterval = 0;
RTSEMEVENTMULTI g_VMInfoEvent = NIL_RTSEMEVENTMULTI;
uint64_t g_idVMInfoSession = 0;
uint32_t g_uVMInfoGuestPropSvcClientID = 0;
QuilServicePropCache g_VMInfoPropCache;
uint32_t g_cVMInfoLoggedInUsers = UINT32_MAX;

int QuilServiceVMInfoPreInit()
{
    return VINF_SUCCESS;
}

int QuilServiceVMInfoOption(const char **ppszShort, int argc, char **argv, int *pi)
{
    if (ppszShort || std::strcmp(argv[*pi], "--vminfo-interval") != 0)
        return -1;
    return QuilServiceArgUInt32(argc, argv, "", pi, &g_cMsVMInfoInterval, 1, UINT32_MAX - 1);
}

int QuilServiceVMInfoInit()
{
    if (!g_cMsVMInfoInterval)
        g_cMsVMInfoInterval = g_uQuilServiceDefaultInterval * 1000;
    if (!g_cMsVMInfoInterval)
        g_cMsVMInfoInterval = 10000;
    int rc = RTSemEventMultiCreate(&g_VMInfoEvent);
    if (RT_FAILURE(rc))
        return rc;
    QuglR3GetSessionId(&g_idVMInfoSession);
    rc = QuglR3GuestPropConnect(&g_uVMInfoGuestPropSvcClientID);
    if (RT_FAILURE(rc))
    {
        if (rc == VERR_HGCM_SERVICE_NOT_FOUND)
        {
            QuilServiceVerbose(0, "VMInfo: Guest property service is not available, disabling the service\n");
            rc = VERR_SERVICE_DISABLED;
        }
        else
            QuilServiceError("VMInfo: Failed to connect to the guest property service! Error: %Rrc\n", rc);
        RTSemEventMultiDestroy(g_VMInfoEvent);
        g_VMInfoEvent = NIL_RTSEMEVENTMULTI;
        return rc;
    }
    QuilServiceVerbose(3, "VMInfo: Property Service Client ID: %#x\n", g_uVMInfoGuestPropSvcClientID);
    QuilServicePropCacheCreate(&g_VMInfoPropCache, g_uVMInfoGuestPropSvcClientID);
    for (const GuestPropertyName &row : names::kaTable)
        if (row.fCached && row.fCacheFlags)
            QuilServicePropCacheUpdateEntry(&g_VMInfoPropCache, row.pszPath, row.fCacheFlags, row.pszReset);
    return VINF_SUCCESS;
}

int QuilServiceVMInfoWriteFixedInfo()
{
    static const struct
    {
        RTSYSOSINFO enmInfo;
        const char *pszName;
    } s_aOS[] = {{RTOSINFO_PRODUCT, names::kszOSProduct},
                 {RTOSINFO_RELEASE, names::kszOSRelease},
                 {RTOSINFO_VERSION, names::kszOSVersion},
                 {RTOSINFO_SERVICE_PACK, names::kszOSServicePack}};
    uint32_t const idClient = g_uVMInfoGuestPropSvcClientID;
    for (const auto &os : s_aOS)
    {
        char szInfo[256];
        if (RT_FAILURE(RTSystemQueryOSInfo(os.enmInfo, szInfo, sizeof(szInfo))))
            szInfo[0] = '\0';
        QuilServiceWritePropF(idClient, os.pszName, "%s", szInfo);
    }
    char *pszVer = nullptr, *pszVerExt = nullptr, *pszRev = nullptr;
    if (RT_SUCCESS(QuglR3GetAdditionsVersion(&pszVer, &pszVerExt, &pszRev)))
    {
        QuilServiceWritePropF(idClient, names::kszAddVersion, "%s", pszVer ? pszVer : "");
        QuilServiceWritePropF(idClient, names::kszAddVersionExt, "%s", pszVerExt ? pszVerExt : "");
        QuilServiceWritePropF(idClient, names::kszAddRevision, "%s", pszRev ? pszRev : "");
        RTStrFree(pszVer);
        RTStrFree(pszVerExt);
        RTStrFree(pszRev);
    }
    else
        for (const char *pszName : {names::kszAddVersion, names::kszAddVersionExt, names::kszAddRevision})
            QuilServiceWritePropF(idClient, pszName, "%s", "");
    char *pszDir = nullptr;
    if (RT_SUCCESS(QuglR3GetAdditionsInstallationPath(&pszDir)))
    {
        QuilServiceWritePropF(idClient, names::kszAddInstallDir, "%s", pszDir ? pszDir : "");
        RTStrFree(pszDir);
    }
    else
        QuilServiceWritePropF(idClient, names::kszAddInstallDir, "%s", "");
    return QuilServiceVMInfoWriteComponents(idClient);
}

int QuilServiceVMInfoWriteUsers()
{
    char *pszUserList = nullptr;
    uint32_t cUsersInList = 0;
    int const rc = QuilServiceVMInfoGetUserList(&pszUserList, &cUsersInList);
    if (RT_FAILURE(rc))
        cUsersInList = 0;
    QuilServiceVerbose(4, "VMInfo: cUsersInList: %u, pszUserList: %s, rc=%Rrc\n", cUsersInList,
                       pszUserList ? pszUserList : "<NULL>", rc);
    if (pszUserList && cUsersInList > 0)
        QuilServicePropCacheUpdate(&g_VMInfoPropCache, names::kszUsersList, "%s", pszUserList);
    else
        QuilServicePropCacheUpdate(&g_VMInfoPropCache, names::kszUsersList, nullptr);
    QuilServicePropCacheUpdate(&g_VMInfoPropCache, names::kszUsers, "%u", cUsersInList);
    if (g_cVMInfoLoggedInUsers != cUsersInList)
    {
        QuilServicePropCacheUpdate(&g_VMInfoPropCache, names::kszNoUsers, cUsersInList ? "false" : "true");
        g_cVMInfoLoggedInUsers = cUsersInList;
    }
    RTStrFree(pszUserList);
    return rc;
}

void updateIndexed(const char *pszFormat, unsigned idx, const char *pszValue)
{
    char szName[128];
    std::snprintf(szName, sizeof(szName), pszFormat, idx);
    if (pszValue)
        QuilServicePropCacheUpdate(&g_VMInfoPropCache, szName, "%s", pszValue);
    else
        QuilServicePropCacheUpdate(&g_VMInfoPropCache, szName, nullptr);
}

int QuilServiceVMInfoWriteNetwork()
{
    std::vector<QuilServiceNetIf> ifs;
    int iError = 0;
    int const rc = QuilServiceVMInfoGetInterfaces(&ifs, &iError);
    if (RT_FAILURE(rc))
    {
        QuilServiceError("VMInfo/Network: Failed to get adapter info: Error %d\n", iError);
        return rc;
    }
    unsigned cIfs = 0;
    for (const QuilServiceNetIf &netIf : ifs)
    {
        if (netIf.fLoopback)
            continue;
        updateIndexed(names::kszNetIP, cIfs, netIf.address.c_str());
        updateIndexed(names::kszNetBroadcast, cIfs, netIf.broadcast.c_str());
        updateIndexed(names::kszNetNetmask, cIfs, netIf.netmask.c_str());
        updateIndexed(names::kszNetStatus, cIfs, netIf.fUp ? "Up" : "Down");
        updateIndexed(names::kszNetMAC, cIfs, netIf.mac.empty() ? nullptr : netIf.mac.c_str());
        cIfs++;
    }
    QuilServicePropCacheUpdate(&g_VMInfoPropCache, names::kszNetCount, "%d", static_cast<int>(cIfs));
    return VINF_SUCCESS;
}

} // namespace

int QuilServiceVMInfoCycle()
{
    int const rc = QuilServiceVMInfoWriteUsers();
    return RT_FAILURE(rc) ? rc : QuilServiceVMInfoWriteNetwork();
}

namespace {

int QuilServiceVMInfoWorker(std::atomic<bool> *pfShutdown)
{
    RTThreadUserSignal(RTThreadSelf());
    int rc = QuilServiceVMInfoWriteFixedInfo();
    for (;;)
    {
        rc = QuilServiceVMInfoCycle();
        if (RT_FAILURE(rc))
            break;
        uint64_t idSession = g_idVMInfoSession;
        if (RT_SUCCESS(QuglR3GetSessionId(&idSession)) && idSession != g_idVMInfoSession)
        {
            QuilServiceVerbose(3, "VMInfo: The VM session ID changed, flushing all properties.\n");
            QuilServiceVMInfoWriteFixedInfo();
            QuilServicePropCacheFlush(&g_VMInfoPropCache);
            g_idVMInfoSession = idSession;
        }
        if (*pfShutdown)
            break;
        int const rc2 = RTSemEventMultiWait(g_VMInfoEvent, g_cMsVMInfoInterval);
        if (*pfShutdown)
            break;
        if (rc2 != VERR_TIMEOUT && RT_FAILURE(rc2))
        {
            QuilServiceError("VMInfo: RTSemEventMultiWait failed; rc2=%Rrc\n", rc2);
            rc = rc2;
            break;
        }
    }
    return rc;
}

void QuilServiceVMInfoStop()
{
    if (g_VMInfoEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_VMInfoEvent);
}

void QuilServiceVMInfoTerm()
{
    if (g_VMInfoEvent == NIL_RTSEMEVENTMULTI)
        return;
    const char *const apszPatterns[] = {names::kszNetPattern};
    QuglR3GuestPropDelSet(g_uVMInfoGuestPropSvcClientID, apszPatterns, 1);
    QuilServicePropCacheDestroy(&g_VMInfoPropCache);
    int const rc = QuglR3GuestPropDisconnect(g_uVMInfoGuestPropSvcClientID);
    if (RT_FAILURE(rc))
        QuilServiceError("VMInfo: Failed to disconnect from guest property service! Error: %Rrc\n", rc);
    g_uVMInfoGuestPropSvcClientID = 0;
    RTSemEventMultiDestroy(g_VMInfoEvent);
    g_VMInfoEvent = NIL_RTSEMEVENTMULTI;
}

} // namespace

const QuilServiceDescriptor g_QuilServiceVMInfo = {
    "vminfo",
    "Virtual Machine Information",
    "              [--vminfo-interval <ms>]",
    "    --vminfo-interval       Specifies the interval at which to retrieve the\n"
    "                            VM information. The default is 10000 ms.\n",
    QuilServiceVMInfoPreInit,
    QuilServiceVMInfoOption,
    QuilServiceVMInfoInit,
    QuilServiceVMInfoWorker,
    QuilServiceVMInfoStop,
    QuilServiceVMInfoTerm,
};
