// The trunk core's platform hooks that both network driver images answer alike, and the
// connect hook's run on the worker thread.
#include "QuilNetFltWin.h"

#include <rt/err.h>

namespace {

struct NETFLTWINCONNECTJOB
{
    PNETFLTINSTANCE pThis;
    int (*pfnCheck)(PNETFLTINSTANCE);
    int rc;
};

void netFltWinConnectJob(void *pvContext)
{
    auto *pJob = static_cast<NETFLTWINCONNECTJOB *>(pvContext);
    pJob->rc = pJob->pfnCheck(pJob->pThis);
}

} // namespace

int quilNetFltWinConnectOnWorker(PNETFLTINSTANCE pThis, int (*pfnCheck)(PNETFLTINSTANCE),
                                 void (*pfnReport)(PNETFLTINSTANCE)) noexcept
{
    NETFLTWINCONNECTJOB Job{pThis, pfnCheck, VERR_INTERNAL_ERROR};
    quilNetFltWinQueueJobAndWait(netFltWinConnectJob, &Job);
    if (RT_SUCCESS(Job.rc))
        pfnReport(pThis);
    return Job.rc;
}

int quilNetFltOsDisconnect(PNETFLTINSTANCE) noexcept
{
    return VINF_SUCCESS;
}

bool quilNetFltOsRediscovered(PNETFLTINSTANCE pThis) noexcept
{
    return !quilNetFltIsDisconnectedFromHost(pThis);
}

void quilNetFltOsNotifyMac(PNETFLTINSTANCE, void *, const NETTRUNKMAC *) noexcept {}

int quilNetFltOsConnectInterface(PNETFLTINSTANCE, void *) noexcept
{
    return VINF_SUCCESS;
}

void quilNetFltOsDisconnectInterface(PNETFLTINSTANCE, void *) noexcept {}
