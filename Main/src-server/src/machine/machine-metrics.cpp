// Machine: the performance metrics of a running machine's VM process and guest.
#include <server/machine/machine.h>
#include <server/pm/performance-collector.h>

#include <server/pm/guest-metrics.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/machine-metrics.h>
#include <server/pm/metric-registration.h>
#include <server/pm/sample-ring.h>

#include <glue/lock-handle.h>

void Machine::registerPerformanceMetrics(PerformanceCollector *aCollector, Machine *aMachine, RTPROCESS aPid)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aCollector || !aMachine)
        return;
    pm::CollectorHAL *const pHal = aCollector->platformCollector();
    IUnknown *const pObject = static_cast<IMachine *>(aMachine);

    auto *const pCpuUser =
        new pm::SampleSeries("CPU/Load/User", "Percentage of processor time spent in user mode by the VM process.");
    auto *const pCpuKernel =
        new pm::SampleSeries("CPU/Load/Kernel", "Percentage of processor time spent in kernel mode by the VM process.");
    auto *const pRamUsed = new pm::SampleSeries("RAM/Usage/Used", "Size of resident portion of VM process in memory.");
    pm::registerMetric(*aCollector, std::make_unique<pm::MachineCpuLoadRaw>(pHal, pObject, aPid, pCpuUser, pCpuKernel),
                       { pCpuUser, pCpuKernel });
    pm::registerMetric(*aCollector, std::make_unique<pm::MachineRamUsage>(pHal, pObject, aPid, pRamUsed), { pRamUsed });

    mCollectorGuest = aCollector->addGuestSource(std::make_unique<pm::GuestStatsSource>(aMachine, aPid));
    if (!mCollectorGuest)
        return; // the collector is not ready
    auto *const pGuestUser =
        new pm::SampleSeries("Guest/CPU/Load/User", "Percentage of processor time spent in user mode as seen by the guest.");
    auto *const pGuestKernel = new pm::SampleSeries("Guest/CPU/Load/Kernel",
                                                    "Percentage of processor time spent in kernel mode as seen by the guest.");
    auto *const pGuestIdle =
        new pm::SampleSeries("Guest/CPU/Load/Idle", "Percentage of processor time spent idling as seen by the guest.");
    auto *const pMemTotal = new pm::SampleSeries("Guest/RAM/Usage/Total", "Total amount of physical guest RAM.");
    auto *const pMemFree = new pm::SampleSeries("Guest/RAM/Usage/Free", "Free amount of physical guest RAM.");
    auto *const pMemBalloon = new pm::SampleSeries("Guest/RAM/Usage/Balloon", "Amount of ballooned physical guest RAM.");
    auto *const pMemShared = new pm::SampleSeries("Guest/RAM/Usage/Shared", "Amount of shared physical guest RAM.");
    auto *const pMemCache = new pm::SampleSeries("Guest/RAM/Usage/Cache", "Total amount of guest (disk) cache memory.");
    auto *const pPagedTotal =
        new pm::SampleSeries("Guest/Pagefile/Usage/Total", "Total amount of space in the page file.");
    pm::registerMetric(*aCollector,
                       std::make_unique<pm::GuestCpuLoad>(mCollectorGuest, pObject, pGuestUser, pGuestKernel, pGuestIdle),
                       { pGuestUser, pGuestKernel, pGuestIdle });
    pm::registerMetric(*aCollector,
                       std::make_unique<pm::GuestRamUsage>(mCollectorGuest, pObject, pMemTotal, pMemFree, pMemBalloon,
                                                           pMemShared, pMemCache, pPagedTotal),
                       { pMemTotal, pMemFree, pMemBalloon, pMemShared, pMemCache, pPagedTotal });
}

void Machine::unregisterPerformanceMetrics(PerformanceCollector *aCollector, Machine *aMachine)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aCollector || !aMachine)
        return;
    IUnknown *const pObject = static_cast<IMachine *>(aMachine);
    aCollector->dropPublishedMetricsOf(pObject);
    aCollector->retireBaseMetricsOf(pObject);
}
