// The frame's run of the sub-services: the status reported to the host, the start (init, then
// one thread each with a bounded wait for its signal), the main thread's wait and the stop
// (stop entries, bounded waits for the threads with stop-pending reports, term entries).
#include <QuilService/QuilService.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/semevent.h>

#include <mutex>

namespace {

uint32_t g_uLastStatus = 0;
std::atomic<bool> g_fMainStop{false};
/** Guards the main event's existence: signalled from other threads while the main thread makes
 *  and destroys it. */
std::mutex g_mainEventLock;
RTSEMEVENT g_hMainEvent = NIL_RTSEMEVENT;
std::atomic<uint32_t> g_uWaitDivisor{1};

int quilServiceThread(RTTHREAD hThread, void *pvUser)
{
    auto const i = reinterpret_cast<uintptr_t>(pvUser);
    QuilServiceEntry &entry = g_aQuilServices[i];
    int const rc = entry.pDesc->pfnWorker(&entry.fShutdown);
    // A worker that returns early must not keep the start waiting.
    entry.fShutdown.exchange(true);
    RTThreadUserSignal(hThread);
    return rc;
}

} // namespace

uint32_t QuilServiceStartWaitMs()
{
    return 60000 / g_uWaitDivisor.load();
}

uint32_t QuilServiceStopStepMs()
{
    return 1000 / g_uWaitDivisor.load();
}

void QuilServiceSetWaitDivisor(uint32_t uDivisor)
{
    g_uWaitDivisor = uDivisor ? uDivisor : 1;
}

int QuilServiceReportStatus(uint32_t uStatus)
{
    QuilServiceVerbose(4, "Setting QuilService status to %u\n", uStatus);
    if (g_uLastStatus == kQuilServiceStatusFailed)
        return VINF_SUCCESS;   // after a failure the host hears nothing more
    int const rc = QuglR3ReportAdditionsStatus(kQuilServiceFacility, uStatus, 0);
    if (RT_FAILURE(rc))
    {
        QuilServiceError("Could not report QuilService status (%u), rc=%Rrc\n", uStatus, rc);
        return rc;
    }
    g_uLastStatus = uStatus;
    return rc;
}

int QuilServiceStartServices()
{
    QuilServiceReportStatus(kQuilServiceStatusInit);
    QuilServiceVerbose(2, "Initializing services ...\n");
    for (QuilServiceEntry &entry : g_aQuilServices)
    {
        if (!entry.fEnabled)
            continue;
        int const rc = entry.pDesc->pfnInit();
        if (rc == VERR_SERVICE_DISABLED)
        {
            entry.fEnabled = false;
            QuilServiceVerbose(0, "Service '%s' was disabled because of missing functionality\n", entry.pDesc->pszName);
        }
        else if (RT_FAILURE(rc))
        {
            QuilServiceError("Service '%s' failed to initialize: %Rrc\n", entry.pDesc->pszName, rc);
            QuilServiceReportStatus(kQuilServiceStatusFailed);
            return rc;
        }
    }

    QuilServiceVerbose(2, "Starting services ...\n");
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < kcQuilServices; i++)
    {
        QuilServiceEntry &entry = g_aQuilServices[i];
        if (!entry.fEnabled)
            continue;
        QuilServiceVerbose(2, "Starting service     '%s' ...\n", entry.pDesc->pszName);
        int const rcCreate = RTThreadCreate(&entry.Thread, quilServiceThread, reinterpret_cast<void *>(uintptr_t(i)), 0,
                                            RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, entry.pDesc->pszName);
        if (RT_FAILURE(rcCreate))
        {
            rc = rcCreate;
            QuilServiceError("RTThreadCreate failed, rc=%Rrc\n", rc);
            break;
        }
        entry.fStarted = true;
        RTThreadUserWait(entry.Thread, QuilServiceStartWaitMs());
        if (entry.fShutdown.load())
        {
            QuilServiceError("Service '%s' failed to start!\n", entry.pDesc->pszName);
            rc = VERR_GENERAL_FAILURE;
        }
    }

    if (RT_FAILURE(rc))
    {
        QuilServiceError("An error occcurred while the services!\n");
        QuilServiceReportStatus(kQuilServiceStatusFailed);
    }
    else
        QuilServiceVerbose(1, "All services started.\n");
    return rc;
}

void QuilServiceMainWait()
{
    QuilServiceReportStatus(kQuilServiceStatusActive);
    QuilServiceVerbose(1, "Waiting in main thread\n");
    {
        std::lock_guard<std::mutex> guard(g_mainEventLock);
        if (RT_FAILURE(RTSemEventCreate(&g_hMainEvent)))
            g_hMainEvent = NIL_RTSEMEVENT;
    }
    // The flag may have been set before the event existed: it is checked before every wait.
    while (!g_fMainStop.load())
    {
        if (g_hMainEvent == NIL_RTSEMEVENT)
            RTThreadSleep(100);
        else
            RTSemEventWait(g_hMainEvent, RT_INDEFINITE_WAIT);
    }
    std::lock_guard<std::mutex> guard(g_mainEventLock);
    RTSemEventDestroy(g_hMainEvent);
    g_hMainEvent = NIL_RTSEMEVENT;
}

void QuilServiceMainStop()
{
    g_fMainStop.exchange(true);
    std::lock_guard<std::mutex> guard(g_mainEventLock);
    if (g_hMainEvent != NIL_RTSEMEVENT)
    {
        QuilServiceVerbose(3, "Stopping the main thread...\n");
        RTSemEventSignal(g_hMainEvent);
    }
}

int QuilServiceStopServices()
{
    QuilServiceReportStatus(kQuilServiceStatusTerminating);
    for (QuilServiceEntry &entry : g_aQuilServices)
        entry.fShutdown.exchange(true);
    for (QuilServiceEntry &entry : g_aQuilServices)
        if (entry.fStarted)
        {
            QuilServiceVerbose(3, "Calling stop function for service '%s' ...\n", entry.pDesc->pszName);
            entry.pDesc->pfnStop();
        }

    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < kcQuilServices; i++)
    {
        QuilServiceEntry &entry = g_aQuilServices[i];
        if (!entry.fEnabled)
            continue;
        if (entry.Thread != NIL_RTTHREAD)
        {
            QuilServiceVerbose(2, "Waiting for service '%s' to stop ...\n", entry.pDesc->pszName);
            int rcWait = VERR_TIMEOUT;
            for (uint32_t cStep = 0; cStep < 30; cStep++)
            {
                rcWait = RTThreadWait(entry.Thread, QuilServiceStopStepMs(), nullptr);
                if (RT_SUCCESS(rcWait))
                    break;
                QuilServiceWinSetStopPending(32 * i + cStep);
            }
            if (RT_FAILURE(rcWait))
            {
                QuilServiceError("Service '%s' failed to stop. (%Rrc)\n", entry.pDesc->pszName, rcWait);
                rc = rcWait;
            }
        }
        QuilServiceVerbose(3, "Terminating service '%s' (%d) ...\n", entry.pDesc->pszName, i);
        entry.pDesc->pfnTerm();
    }

    QuilServiceMainStop();
    QuilServiceVerbose(2, "Stopping services returning: %Rrc\n", rc);
    QuilServiceReportStatus(RT_FAILURE(rc) ? kQuilServiceStatusFailed : kQuilServiceStatusTerminated);
    return rc;
}
