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
class GuestCpuLoad : public BaseGuestMetric
{
public:
    GuestCpuLoad(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pUser, SampleSeries *pKernel,
                 SampleSeries *pIdle);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;
    const char *unit() const noexcept override { return "%"; }
    int32_t minimumValue() const noexcept override { return 0; }
    int32_t maximumValue() const noexcept override { return 100000; }
    uint32_t scale() const noexcept override { return 1000; }

private:
    SeriesPtr m_pUser, m_pKernel, m_pIdle;
};

class GuestRamUsage : public BaseGuestMetric
{
public:
    GuestRamUsage(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pTotal, SampleSeries *pFree,
                  SampleSeries *pBalloon, SampleSeries *pShared, SampleSeries *pCache, SampleSeries *pPagedTotal);
    void setup(uint32_t cSecPeriod, uint32_t cLength) override;
    void sample() override;
    const char *unit() const noexcept override { return "kB"; }
    int32_t minimumValue() const noexcept override { return 0; }
    int32_t maximumValue() const noexcept override { return INT32_MAX; }
    uint32_t scale() const noexcept override { return 1; }

private:
    SeriesPtr m_pTotal, m_pFree, m_pBalloon, m_pShared, m_pCache, m_pPagedTotal;
};

} // namespace pm
