// The thin request wrappers: each builds its request on the stack and submits it.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <QuilDev/R3Requests.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <cstring>

namespace {

/** A request record of the table, its header filled. */
template <typename Req>
Req quglR3Request(uint32_t uType) noexcept
{
    Req req;
    std::memset(static_cast<void *>(&req), 0, sizeof(req));
    quglR3InitRequestHeader(reinterpret_cast<VMMDevReqHeader *>(&req), uType);   // every record starts with it
    return req;
}

} // namespace

int QuglR3GetHostTime(int64_t *pi64Nanoseconds) noexcept
{
    auto req = quglR3Request<VMMDevReqHostTime>(VMMREQ_HOST_TIME_QUERY);
    req.u64HostTimeMs = UINT64_MAX;
    int rc = QuglR3GRPerform(&req.header);
    // A time whose nanoseconds do not fit is no time at all (it would wrap to a small one).
    if (RT_SUCCESS(rc) && req.u64HostTimeMs > static_cast<uint64_t>(INT64_MAX) / UINT64_C(1000000))
        rc = VERR_OUT_OF_RANGE;
    if (RT_SUCCESS(rc))
        *pi64Nanoseconds = static_cast<int64_t>(req.u64HostTimeMs * UINT64_C(1000000));
    return rc;
}

int QuglR3GetSessionId(uint64_t *pu64SessionId) noexcept
{
    auto req = quglR3Request<VMMDevReqSessionId>(VMMREQ_SESSION_ID_QUERY);
    int rc = QuglR3GRPerform(&req.header);
    if (RT_SUCCESS(rc))
        *pu64SessionId = req.u64SessionId;
    return rc;
}

int QuglR3SetGuestCaps(uint32_t fOr, uint32_t fNot) noexcept
{
    auto req = quglR3Request<VMMDevReqGuestCaps>(VMMREQ_GUEST_CAPS_SET);
    req.fOrMask = fOr;
    req.fNotMask = fNot;
    return QuglR3GRPerform(&req.header);
}

int QuglR3ReportAdditionsStatus(uint32_t uFacility, uint32_t uStatus, uint32_t fFlags) noexcept
{
    auto req = quglR3Request<VMMDevReqGuestStatus>(VMMREQ_GUEST_STATUS_REPORT);
    req.uFacility = uFacility;
    req.uStatus = uStatus;
    req.fFlags = fFlags;
    return QuglR3GRPerform(&req.header);
}

int QuglR3StatQueryInterval(uint32_t *pcMsInterval) noexcept
{
    auto req = quglR3Request<VMMDevReqStatInterval>(VMMREQ_STATISTICS_INTERVAL_QUERY);
    req.cSecsInterval = 1;
    req.fEventAck = VMMDEV_EVENT_STATISTICS_INTERVAL;
    int rc = QuglR3GRPerform(&req.header);
    if (RT_SUCCESS(rc))
    {
        uint64_t const cMs = uint64_t{req.cSecsInterval} * 1000;
        *pcMsInterval = cMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cMs);
    }
    return rc;
}

int QuglR3StatReport(VMMDevReqStatistics *pReq) noexcept
{
    if (pReq)
        quglR3InitRequestHeader(&pReq->header, VMMREQ_STATISTICS_REPORT);
    return pReq ? QuglR3GRPerform(&pReq->header) : VERR_INVALID_POINTER;
}

namespace {

/** The credentials request with the given flags; the answer stays in *pReq. */
int quglR3CredentialsQuery(VMMDevReqCredentials *pReq, uint32_t fFlags) noexcept
{
    *pReq = quglR3Request<VMMDevReqCredentials>(VMMREQ_CREDENTIALS_QUERY);
    pReq->fFlags = fFlags;
    return QuglR3GRPerform(&pReq->header);
}

} // namespace

int QuglR3CredentialsQueryAvailability() noexcept
{
    VMMDevReqCredentials req;
    int rc = quglR3CredentialsQuery(&req, VMMDEV_CREDENTIALS_QUERYPRESENCE);
    if (RT_SUCCESS(rc) && !(req.fFlags & VMMDEV_CREDENTIALS_PRESENT))
        rc = VERR_NOT_FOUND;
    return rc;
}

int QuglR3CredentialsRetrieve(char **ppszUser, char **ppszPassword, char **ppszDomain) noexcept
{
    VMMDevReqCredentials req;
    int rc = quglR3CredentialsQuery(&req, VMMDEV_CREDENTIALS_READ | VMMDEV_CREDENTIALS_CLEAR);
    if (RT_SUCCESS(rc))
    {
        // The device's strings end inside their fields whatever it wrote.
        req.szUserName[sizeof(req.szUserName) - 1] = '\0';
        req.szPassword[sizeof(req.szPassword) - 1] = '\0';
        req.szDomain[sizeof(req.szDomain) - 1] = '\0';
        char *pszUser = nullptr;
        char *pszPassword = nullptr;
        rc = RTStrDupEx(&pszUser, req.szUserName);
        if (RT_SUCCESS(rc))
            rc = RTStrDupEx(&pszPassword, req.szPassword);
        char *pszDomain = nullptr;
        if (RT_SUCCESS(rc))
            rc = RTStrDupEx(&pszDomain, req.szDomain);
        if (RT_SUCCESS(rc))
        {
            *ppszUser = pszUser;
            *ppszPassword = pszPassword;
            *ppszDomain = pszDomain;
        }
        else
            QuglR3CredentialsDestroy(pszUser, pszPassword, nullptr, 3);
    }
    RTMemWipeThoroughly(&req, sizeof(req), 3);
    return rc;
}

void QuglR3CredentialsDestroy(char *pszUser, char *pszPassword, char *pszDomain, uint32_t cPasses) noexcept
{
    for (char *psz : {pszUser, pszPassword, pszDomain})
        if (psz)
            RTMemWipeThoroughly(psz, std::strlen(psz) + 1, cPasses);
    RTStrFree(pszUser);
    RTStrFree(pszPassword);
    RTStrFree(pszDomain);
}

int QuglR3RegisterSharedModule(const char *pszName, const char *pszVersion, uint64_t GCBaseAddr, uint32_t cbModule,
                               uint32_t cRegions, const QuglR3SharedRegion *paRegions) noexcept
{
    if (cRegions >= 32)
        return VERR_INVALID_PARAMETER;
    uint32_t const cbReq = VMMDevModuleRegisterSize(cRegions);
    auto *pReq = static_cast<VMMDevReqModuleRegister *>(RTMemAllocZ(cbReq));
    if (!pReq)
        return VERR_NO_MEMORY;
    pReq->header.size = cbReq;
    pReq->header.version = VMMDEV_REQUEST_HEADER_VERSION;
    pReq->header.requestType = VMMREQ_MODULE_REGISTER;
    pReq->header.rc = -1;
    pReq->cbModule = cbModule;
    pReq->cRegions = cRegions;
    pReq->GCBaseAddr = GCBaseAddr;
    pReq->enmGuestOS = VMMDEV_GUEST_OS_FAMILY_WINDOWS;
    // The regions sit after the fixed part, one behind the other.
    auto *paOut = reinterpret_cast<VMMDevSharedRegion *>(reinterpret_cast<uint8_t *>(pReq)
                                                         + offsetof(VMMDevReqModuleRegister, aRegions));
    for (uint32_t i = 0; i < cRegions; i++)
    {
        paOut[i].GCRegionAddr = paRegions[i].GCRegionAddr;
        paOut[i].cbRegion = paRegions[i].cbRegion;
    }
    int rc = RTStrCopy(pReq->szName, sizeof(pReq->szName), pszName);
    if (RT_SUCCESS(rc))
        rc = RTStrCopy(pReq->szVersion, sizeof(pReq->szVersion), pszVersion);
    if (RT_SUCCESS(rc))
        rc = QuglR3GRPerform(&pReq->header);
    RTMemFree(pReq);
    return rc;
}

int QuglR3UnregisterSharedModule(const char *pszName, const char *pszVersion, uint64_t GCBaseAddr,
                                 uint32_t cbModule) noexcept
{
    auto req = quglR3Request<VMMDevReqModuleUnregister>(VMMREQ_MODULE_UNREGISTER);
    req.cbModule = cbModule;
    req.GCBaseAddr = GCBaseAddr;
    int rc = RTStrCopy(req.szName, sizeof(req.szName), pszName);
    if (RT_SUCCESS(rc))
        rc = RTStrCopy(req.szVersion, sizeof(req.szVersion), pszVersion);
    if (RT_SUCCESS(rc))
        rc = QuglR3GRPerform(&req.header);
    return rc;
}

int QuglR3CheckSharedModules() noexcept
{
    auto req = quglR3Request<VMMDevReqHeader>(VMMREQ_MODULES_CHECK);
    return QuglR3GRPerform(&req);
}

bool QuglR3PageSharingIsEnabled() noexcept
{
    auto req = quglR3Request<VMMDevReqPageFusion>(VMMREQ_PAGE_FUSION_QUERY);
    return RT_SUCCESS(QuglR3GRPerform(&req.header)) && req.fEnabled;
}
