// The console's integration-device object: service loads stay refused until its driver is built;
// host calls, service handles and fast calls go to the host-guest manager as it stands.
#include <client/vmmdev.h>

#include <vmm/pdmdrv.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

int VMMDev::hgcmLoadService(const char *, const char *)
{
    return VERR_INVALID_STATE;
}

int VMMDev::hgcmHostCall(const char *pszService, uint32_t u32Function, uint32_t cParms, HGCMServiceParameter *paParms)
{
    // The manager answers for itself: without it (before HGCMHostInit) the call is refused.
    return HGCMHostCall(pszService, u32Function, cParms, paParms);
}

void VMMDev::hgcmShutdown()
{
}

PDMIVMMDEVPORT *VMMDev::getVMMDevPort()
{
    PDMDRVINS *pDrvIns = linkedDriver();
    return pDrvIns && pDrvIns->pUpBase ? PDMIBASE_QUERY_INTERFACE<PDMIVMMDEVPORT>(pDrvIns->pUpBase, PDMIVMMDEVPORT_IID)
                                       : nullptr;
}

// Service handles and fast calls need no guest: they go to the manager as it stands.
int VMMDev::hgcmHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc)
{
    return HGCMHostSvcHandleCreate(pszServiceName, phSvc);
}

int VMMDev::hgcmHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc)
{
    return HGCMHostSvcHandleDestroy(hSvc);
}

int VMMDev::hgcmHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, HGCMServiceParameter *pParm,
                                  PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion)
{
    return HGCMHostFastCallAsync(hSvc, u32Function, pParm, pfnCompletion, pvCompletion);
}
