// The base metrics the guest feeds through a VM's guest statistics source: the guest's own
// processor load and memory figures.
#pragma once

#include <server/pm/base-metric.h>

namespace pm {

class GuestStatsSource;

class BaseGuestMetric : public BaseMetric
{
public:
    BaseGuestMetric(GuestStatsSource *pSource, const char *pszName, IUnknown *pObject);
    /** Guest statistics of the source's process. */
    void requestSources(SamplingPlan &rPlan, uint64_t iTick) override;

protected:
    GuestStatsSource *m_pSource;
};

/**
 * The guest reports whole percents; they are stored in thousandths so that the scale of 1000
 * shows them as reported (37 % is stored as 37000).
 */
class GuestCpuLoad : public MetricOfKind<g_LoadKind, BaseGuestMetric>
{
public:
    GuestCpuLoad(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pUser, SampleSeries *pKernel,
                 SampleSeries *pIdle);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;

private:
    SeriesPtr m_pUser, m_pKernel, m_pIdle;
};

class GuestRamUsage : public MetricOfKind<g_KilobyteKind, BaseGuestMetric>
{
public:
    GuestRamUsage(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pTotal, SampleSeries *pFree,
                  SampleSeries *pBalloon, SampleSeries *pShared, SampleSeries *pCache, SampleSeries *pPagedTotal);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;

private:
    SeriesPtr m_pTotal, m_pFree, m_pBalloon, m_pShared, m_pCache, m_pPagedTotal;
};

} // namespace pm
