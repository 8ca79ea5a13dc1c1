// The base metrics of a VM process: its processor load and its resident memory.
#pragma once

#include <server/pm/base-metric.h>

#include <rt/process.h>

namespace pm {

/** Processor load of the process in thousandths of a percent of the whole host, from ready-made figures. */
class MachineCpuLoad : public MetricOfKind<g_LoadKind>
{
public:
    MachineCpuLoad(CollectorHAL *pHal, IUnknown *pObject, RTPROCESS process, SampleSeries *pUser, SampleSeries *pKernel);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;

protected:
    RTPROCESS m_process;
    SeriesPtr m_pUser, m_pKernel;
};

/** The load over the interval since the previous sample, from cumulative process and host times. */
class MachineCpuLoadRaw : public MachineCpuLoad
{
public:
    using MachineCpuLoad::MachineCpuLoad;
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;
    void sample() override;

private:
    uint64_t m_uPrevTotal = 0, m_uPrevUser = 0, m_uPrevKernel = 0;
};

class MachineRamUsage : public MetricOfKind<g_KilobyteKind>
{
public:
    MachineRamUsage(CollectorHAL *pHal, IUnknown *pObject, RTPROCESS process, SampleSeries *pUsed);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;
    void sample() override;

private:
    RTPROCESS m_process;
    SeriesPtr m_pUsed;
};

} // namespace pm
