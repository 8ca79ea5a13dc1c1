// The statistics sub-service: processor load and memory figures for the host, one report per
// processor at the interval the host chooses (0: none), which the host changes with an event.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceStats.h>

#include <QuilDev/R3Requests.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/semevent.h>

#include <cstring>

namespace {

uint32_t g_cMsStatInterval = 0;
RTSEMEVENTMULTI g_VMStatEvent = NIL_RTSEMEVENTMULTI;
/** The first processor's times at the last report. */
uint64_t g_u64LastIdle = 0;
uint64_t g_u64LastKernel = 0;
uint64_t g_u64LastUser = 0;

uint32_t pagesOf(uint64_t cb, uint32_t cbPage)
{
    return static_cast<uint32_t>(cb / cbPage);
}

int QuilServiceVMStatsPreInit()
{
    return VINF_SUCCESS;
}

int QuilServiceVMStatsOption(const char **, int, char **, int *)
{
    return -1;
}

int QuilServiceVMStatsInit()
{
    QuilServiceVerbose(3, "QuilServiceVMStatsInit\n");
    int rc = RTSemEventMultiCreate(&g_VMStatEvent);
    if (RT_FAILURE(rc))
        return rc;
    g_cMsStatInterval = 0;
    g_u64LastIdle = g_u64LastKernel = g_u64LastUser = 0;
    rc = QuglR3StatQueryInterval(&g_cMsStatInterval);
    if (RT_SUCCESS(rc))
        QuilServiceVerbose(3, "QuilStatsInit: New statistics interval %u seconds\n", g_cMsStatInterval);
    else
        QuilServiceVerbose(3, "QuilStatsInit: DeviceIoControl failed with %d\n", rc);
    // The processor times and the memory figures are what a report needs.
    QuilServiceSystemFigures figures;
    if (!QuilServiceReadSystemFigures(&figures))
    {
        QuilServiceVerbose(3, "QuilStatsInit: NTDLL.NtQuerySystemInformation not found!\n");
        RTSemEventMultiDestroy(g_VMStatEvent);
        g_VMStatEvent = NIL_RTSEMEVENTMULTI;
        return VERR_SERVICE_DISABLED;
    }
    return VINF_SUCCESS;
}

void QuilServiceVMStatsReport()
{
    QuilServiceSystemFigures figures;
    if (!QuilServiceReadSystemFigures(&figures))
        return;
    QuilGuestStatistics stats;
    std::memset(&stats, 0, sizeof(stats));
    uint64_t const cbTotal = figures.cbPhysTotal ? figures.cbPhysTotal : 1;
    stats.u32MemoryLoad = static_cast<uint32_t>((figures.cbPhysTotal - figures.cbPhysAvail) * 100 / cbTotal);
    stats.u32PageSize = figures.cbPage;
    stats.u32PhysMemTotal = pagesOf(figures.cbPhysTotal, 4096);
    stats.u32PhysMemAvail = pagesOf(figures.cbPhysAvail, 4096);
    stats.u32PageFileSize = pagesOf(figures.cbPageFileTotal - figures.cbPhysTotal, 4096);
    stats.u32PhysMemBalloon = QuilServiceBalloonQueryPages(4096);
    stats.u32StatCaps = 0x81C0 | 0x200;
    if (figures.fPerf)
    {
        stats.u32Threads = figures.cThreads;
        stats.u32Processes = figures.cProcesses;
        stats.u32Handles = figures.cHandles;
        stats.u32MemCommitTotal = pagesOf(figures.cbCommitted, figures.cbPage);
        stats.u32MemKernelTotal = pagesOf(figures.cbKernelPaged + figures.cbKernelNonPaged, figures.cbPage);
        stats.u32MemKernelPaged = pagesOf(figures.cbKernelPaged, figures.cbPage);
        stats.u32MemKernelNonPaged = pagesOf(figures.cbKernelNonPaged, figures.cbPage);
        stats.u32MemSystemCache = pagesOf(figures.cbSystemCache, figures.cbPage);
        stats.u32StatCaps |= 0x7C38;
    }
    else
        QuilServiceVerbose(3, "QuilServiceVMStatsReport: GetPerformanceInfo failed with %d\n", 0);

    // Kernel time includes idle time.
    const QuilServiceSystemFigures::Cpu &cpu = figures.aCpus[0];
    uint64_t const deltaIdle = cpu.u64Idle - g_u64LastIdle;
    uint64_t const deltaKernel = cpu.u64Kernel - g_u64LastKernel - deltaIdle;
    uint64_t const deltaUser = cpu.u64User - g_u64LastUser;
    uint64_t deltaTotal = deltaIdle + deltaKernel + deltaUser;
    if (!deltaTotal)
        deltaTotal = 1;
    stats.u32CpuLoad_Idle = static_cast<uint32_t>(deltaIdle * 100 / deltaTotal);
    stats.u32CpuLoad_Kernel = static_cast<uint32_t>(deltaKernel * 100 / deltaTotal);
    stats.u32CpuLoad_User = static_cast<uint32_t>(deltaUser * 100 / deltaTotal);
    stats.u32StatCaps |= 0x7;
    g_u64LastIdle = cpu.u64Idle;
    g_u64LastKernel = cpu.u64Kernel;
    g_u64LastUser = cpu.u64User;

    for (uint32_t i = 0; i < figures.aCpus.size(); i++)
    {
        stats.u32CpuId = i;
        VMMDevReqStatistics req;
        std::memset(&req, 0, sizeof(req));
        std::memcpy(req.abStats, &stats, sizeof(stats));
        int const rc = QuglR3StatReport(&req);
        if (RT_SUCCESS(rc))
            QuilServiceVerbose(3, "QuilStatsReportStatistics: new statistics (CPU %u) reported successfully!\n", i);
        else
            QuilServiceVerbose(3, "QuilStatsReportStatistics: DeviceIoControl (stats report) failed with %d\n", rc);
    }
}

int QuilServiceVMStatsWorker(std::atomic<bool> *pfShutdown)
{
    int rc = QuglR3CtlFilterMask(VMMDEV_EVENT_STATISTICS_INTERVAL, 0);
    if (RT_FAILURE(rc))
    {
        QuilServiceVerbose(3, "QuilServiceVMStatsWorker: QuglR3CtlFilterMask failed with %d\n", rc);
        return rc;
    }
    RTThreadUserSignal(RTThreadSelf());
    for (;;)
    {
        uint32_t fEvents = 0;
        if (RT_SUCCESS(QuglR3WaitEvent(VMMDEV_EVENT_STATISTICS_INTERVAL, 0, &fEvents))
            && (fEvents & VMMDEV_EVENT_STATISTICS_INTERVAL))
            QuglR3StatQueryInterval(&g_cMsStatInterval);
        uint32_t cMsWait = 3000;
        if (g_cMsStatInterval)
        {
            QuilServiceVMStatsReport();
            cMsWait = g_cMsStatInterval;
        }
        if (*pfShutdown)
            break;
        int const rc2 = RTSemEventMultiWait(g_VMStatEvent, cMsWait);
        if (*pfShutdown)
            break;
        if (rc2 != VERR_TIMEOUT && RT_FAILURE(rc2))
        {
            QuilServiceError("QuilServiceVMStatsWorker: RTSemEventMultiWait failed; rc2=%Rrc\n", rc2);
            break;
        }
    }
    rc = QuglR3CtlFilterMask(0, VMMDEV_EVENT_STATISTICS_INTERVAL);
    if (RT_FAILURE(rc))
        QuilServiceVerbose(3, "QuilServiceVMStatsWorker: QuglR3CtlFilterMask failed with %d\n", rc);
    RTSemEventMultiDestroy(g_VMStatEvent);
    g_VMStatEvent = NIL_RTSEMEVENTMULTI;
    QuilServiceVerbose(3, "QuilStatsThread: finished statistics change request thread\n");
    return VINF_SUCCESS;
}

void QuilServiceVMStatsStop()
{
    if (g_VMStatEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_VMStatEvent);
}

void QuilServiceVMStatsTerm()
{
    QuilServiceVerbose(3, "QuilServiceVMStatsTerm\n");
    if (g_VMStatEvent != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(g_VMStatEvent);
        g_VMStatEvent = NIL_RTSEMEVENTMULTI;
    }
}

} // namespace

const QuilServiceDescriptor g_QuilServiceVMStats = {
    "vmstats",
    "Virtual Machine Statistics",
    nullptr,
    nullptr,
    QuilServiceVMStatsPreInit,
    QuilServiceVMStatsOption,
    QuilServiceVMStatsInit,
    QuilServiceVMStatsWorker,
    QuilServiceVMStatsStop,
    QuilServiceVMStatsTerm,
};
