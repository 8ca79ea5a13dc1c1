// The saved state of host-guest communication, in this order: the client handle counter, the
// number of services, then per service from the head of the list (newest first) the length of
// its name with the terminator, the name, the number of clients and per client its id and what
// the library writes for it. Restoring needs the same services loaded under the same names.
#include "hgcm-service.h"

#include "hgcm-critsect.h"
#include "hgcm-internal-error.h"

#include <vmm/ssm.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/mem.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

/** Longest service name a saved state may hold, terminator included. */
constexpr uint32_t kHgcmMaxSavedNameLength = 1024;
/** The client ids that can ever be issued. */
constexpr uint32_t kHgcmMaxClientId = UINT32_C(0x7FFFFFFF);

struct HgcmTmpFree
{
    void operator()(char *psz) const noexcept { RTMemTmpFree(psz); }
};

} // namespace

int HGCMService::SaveState(PSSMHANDLE pSSM) noexcept
{
    int rc = SSMR3PutU32(pSSM, hgcmObjQueryHandleCount());
    if (RT_SUCCESS(rc))
        rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(sm_cServices));
    for (HGCMService *pSvc = sm_pSvcListHead; pSvc && RT_SUCCESS(rc); pSvc = pSvc->m_pSvcNext)
    {
        size_t const cbName = std::strlen(pSvc->m_pszSvcName) + 1;
        rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(cbName));
        if (RT_SUCCESS(rc))
            rc = SSMR3PutStrZ(pSSM, pSvc->m_pszSvcName);
        if (RT_FAILURE(rc))
            break;

        // A copy: a library may drop a client while its neighbours are being saved.
        std::vector<uint32_t> aClientIds;
        hgcmCritSectEnter(&pSvc->m_clientIdsLock);
        try
        {
            aClientIds.assign(pSvc->m_paClientIds, pSvc->m_paClientIds + pSvc->m_cClients);
        }
        catch (const std::bad_alloc &)
        {
            rc = VERR_NO_MEMORY;
        }
        RTCritSectLeave(&pSvc->m_clientIdsLock);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(aClientIds.size()));
        for (size_t i = 0; i < aClientIds.size() && RT_SUCCESS(rc); i++)
        {
            rc = SSMR3PutU32(pSSM, aClientIds[i]);
            if (RT_SUCCESS(rc))
                rc = pSvc->saveClientState(aClientIds[i], pSSM);
        }
    }
    return rc;
}

int HGCMService::LoadState(PSSMHANDLE pSSM) noexcept
{
    uint32_t u32HandleCount = 0;
    int rc = SSMR3GetU32(pSSM, &u32HandleCount);
    if (RT_FAILURE(rc))
        return rc;
    // A counter beyond the client range would hand out thread and message handles as ids.
    if (u32HandleCount > kHgcmMaxClientId)
        return VERR_SSM_UNEXPECTED_DATA;
    hgcmObjSetHandleCount(u32HandleCount);

    uint32_t cServices = 0;
    rc = SSMR3GetU32(pSSM, &cServices);
    for (uint32_t iService = 0; iService < cServices && RT_SUCCESS(rc); iService++)
    {
        uint32_t cbName = 0;
        rc = SSMR3GetU32(pSSM, &cbName);
        if (RT_FAILURE(rc))
            return rc;
        if (cbName > kHgcmMaxSavedNameLength)
            return VERR_SSM_UNEXPECTED_DATA;
        std::unique_ptr<char, HgcmTmpFree> pszName(static_cast<char *>(RTMemTmpAlloc(cbName ? cbName : 1)));
        if (!pszName)
            return VERR_NO_MEMORY;
        rc = SSMR3GetStrZ(pSSM, pszName.get(), cbName);
        if (RT_FAILURE(rc))
            return rc;
        RTLogRelPrintf("HGCM: restoring [%s]\n", pszName.get());

        HGCMService *pSvc = nullptr;
        rc = ResolveService(&pSvc, pszName.get());
        if (RT_FAILURE(rc))
        {
            hgcmInternalError({"RT_SUCCESS(rc)", "HGCMService::LoadState"}, "rc=%Rrc, %s\n",
                              VERR_HGCM_SERVICE_NOT_FOUND, pszName.get());
            return VERR_SSM_UNEXPECTED_DATA;
        }

        uint32_t cClients = 0;
        rc = SSMR3GetU32(pSSM, &cClients);
        for (uint32_t iClient = 0; iClient < cClients && RT_SUCCESS(rc); iClient++)
        {
            uint32_t u32ClientId = 0;
            rc = SSMR3GetU32(pSSM, &u32ClientId);
            if (RT_FAILURE(rc))
                break;
            if (!u32ClientId || u32ClientId > kHgcmMaxClientId)
                rc = VERR_SSM_UNEXPECTED_DATA;
            else
                rc = pSvc->CreateAndConnectClient(nullptr, u32ClientId);
            if (RT_SUCCESS(rc))
                rc = pSvc->loadClientState(u32ClientId, pSSM);
            if (RT_FAILURE(rc))
                hgcmInternalError({"RT_SUCCESS(rc)", "HGCMService::LoadState"}, "rc=%Rrc %s\n", rc, pszName.get());
        }
        pSvc->ReleaseService();
    }
    return rc;
}
