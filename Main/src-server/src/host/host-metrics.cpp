// Host: the host's metrics with the root's performance collector.
#include <server/host/host.h>
#include <server/pm/performance-collector.h>

#include <server/pm/host-metrics.h>
#include <server/pm/metric-registration.h>
#include <server/pm/sample-ring.h>

void Host::publishHostMetrics(PerformanceCollector *aCollector)
{
    pm::CollectorHAL *const pHal = aCollector->platformCollector();
    auto *const pCpuUser = new pm::SampleSeries("CPU/Load/User", "Percentage of processor time spent in user mode.");
    auto *const pCpuKernel = new pm::SampleSeries("CPU/Load/Kernel", "Percentage of processor time spent in kernel mode.");
    auto *const pCpuIdle = new pm::SampleSeries("CPU/Load/Idle", "Percentage of processor time spent idling.");
    auto *const pCpuMhz = new pm::SampleSeries("CPU/MHz", "Average of current frequency of all processors.");
    auto *const pRamTotal = new pm::SampleSeries("RAM/Usage/Total", "Total physical memory installed.");
    auto *const pRamUsed = new pm::SampleSeries("RAM/Usage/Used", "Physical memory currently occupied.");
    auto *const pRamFree = new pm::SampleSeries("RAM/Usage/Free", "Physical memory currently available to applications.");
    auto *const pVmmUsed = new pm::SampleSeries("RAM/VMM/Used", "Total physical memory used by the hypervisor.");
    auto *const pVmmFree = new pm::SampleSeries("RAM/VMM/Free", "Total physical memory free inside the hypervisor.");
    auto *const pVmmBallooned =
        new pm::SampleSeries("RAM/VMM/Ballooned", "Total physical memory ballooned by the hypervisor.");
    auto *const pVmmShared = new pm::SampleSeries("RAM/VMM/Shared", "Total physical memory shared between VMs.");
    IUnknown *const pHost = static_cast<IHost *>(this);

    // Registering a metric publishes its series at once: the published order is the series order.
    pm::registerMetric(*aCollector, std::make_unique<pm::HostCpuLoadRaw>(pHal, pHost, pCpuUser, pCpuKernel, pCpuIdle),
                       { pCpuUser, pCpuKernel, pCpuIdle });
    pm::registerMetric(*aCollector, std::make_unique<pm::HostCpuMhz>(pHal, pHost, pCpuMhz), { pCpuMhz });
    pm::registerMetric(*aCollector, std::make_unique<pm::HostRamUsage>(pHal, pHost, pRamTotal, pRamUsed, pRamFree),
                       { pRamTotal, pRamUsed, pRamFree });
    pm::registerMetric(*aCollector,
                       std::make_unique<pm::HostRamVmm>(aCollector->guestStatsRegistry(), pHost, pVmmUsed, pVmmFree,
                                                        pVmmBallooned, pVmmShared),
                       { pVmmUsed, pVmmFree, pVmmBallooned, pVmmShared });
}

void Host::withdrawHostMetrics(PerformanceCollector *aCollector)
{
    IUnknown *const pHost = static_cast<IHost *>(this);
    aCollector->dropPublishedMetricsOf(pHost);
    aCollector->retireBaseMetricsOf(pHost);
}
