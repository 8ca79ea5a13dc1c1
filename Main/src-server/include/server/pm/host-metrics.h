// The host's base metrics: processor load and frequency, physical memory, and the monitor's
// memory totals over all running VMs.
#pragma once

#include <server/pm/base-metric.h>

namespace pm {

class GuestStatsRegistry;

/** Processor load in thousandths of a percent, from ready-made figures. */
class HostCpuLoad : public MetricOfKind<g_LoadKind>
{
public:
    HostCpuLoad(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pUser, SampleSeries *pKernel, SampleSeries *pIdle);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;

protected:
    SeriesPtr m_pUser, m_pKernel, m_pIdle;
};

/** The load over the interval since the previous sample, from the cumulative host times. */
class HostCpuLoadRaw : public HostCpuLoad
{
public:
    using HostCpuLoad::HostCpuLoad;
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;
    void sample() override;

private:
    uint64_t m_uPrevUser = 0, m_uPrevKernel = 0, m_uPrevIdle = 0;
};

class HostCpuMhz : public MetricOfKind<g_MegahertzKind>
{
public:
    HostCpuMhz(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pMhz);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void requestSources(SamplingPlan &, uint64_t) override {}
    void sample() override;

private:
    SeriesPtr m_pMhz;
};

class HostRamUsage : public MetricOfKind<g_KilobyteKind>
{
public:
    HostRamUsage(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pTotal, SampleSeries *pUsed,
                 SampleSeries *pAvailable);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;
    void sample() override;

private:
    SeriesPtr m_pTotal, m_pUsed, m_pAvailable;
};

/** The monitor's totals as the registry's provider VM reports them; 0 without one. */
class HostRamVmm : public MetricOfKind<g_KilobyteKind>
{
public:
    HostRamVmm(GuestStatsRegistry *pRegistry, IUnknown *pObject, SampleSeries *pUsed, SampleSeries *pFree,
               SampleSeries *pBallooned, SampleSeries *pShared);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;
    void sample() override;

private:
    GuestStatsRegistry *m_pRegistry;
    SeriesPtr m_pUsed, m_pFree, m_pBallooned, m_pShared;
    uint32_t m_uLastUsed = 0, m_uLastFree = 0, m_uLastBallooned = 0, m_uLastShared = 0;
};

} // namespace pm
