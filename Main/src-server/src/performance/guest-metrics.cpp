// The base metrics the guest feeds.
#include <server/pm/guest-metrics.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/sample-ring.h>
#include <server/pm/sampling-plan.h>

namespace pm {

BaseGuestMetric::BaseGuestMetric(GuestStatsSource *pSource, const char *pszName, IUnknown *pObject)
    : BaseMetric(nullptr, pszName, pObject), m_pSource(pSource)
{
}

void BaseGuestMetric::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.processFlags(m_pSource->process()) |= SamplingPlan::kfProcessGuestStats;
}

GuestCpuLoad::GuestCpuLoad(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pUser, SampleSeries *pKernel,
                           SampleSeries *pIdle)
    : MetricOfKind(pSource, "Guest/CPU/Load", pObject), m_pUser(pUser), m_pKernel(pKernel), m_pIdle(pIdle)
{
}

void GuestCpuLoad::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pUser.get(), m_pKernel.get(), m_pIdle.get() });
}

void GuestCpuLoad::sample()
{
    if (!m_pSource->isValid())
        return;
    m_pUser->push(m_pSource->stat(GuestStatsSource::CpuUser) * 1000);
    m_pKernel->push(m_pSource->stat(GuestStatsSource::CpuKernel) * 1000);
    m_pIdle->push(m_pSource->stat(GuestStatsSource::CpuIdle) * 1000);
}

GuestRamUsage::GuestRamUsage(GuestStatsSource *pSource, IUnknown *pObject, SampleSeries *pTotal, SampleSeries *pFree,
                             SampleSeries *pBalloon, SampleSeries *pShared, SampleSeries *pCache,
                             SampleSeries *pPagedTotal)
    : MetricOfKind(pSource, "Guest/RAM/Usage", pObject), m_pTotal(pTotal), m_pFree(pFree), m_pBalloon(pBalloon),
      m_pShared(pShared), m_pCache(pCache), m_pPagedTotal(pPagedTotal)
{
}

void GuestRamUsage::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength,
                { m_pTotal.get(), m_pFree.get(), m_pBalloon.get(), m_pShared.get(), m_pCache.get(), m_pPagedTotal.get() });
}

void GuestRamUsage::sample()
{
    if (!m_pSource->isValid())
        return;
    m_pTotal->push(m_pSource->stat(GuestStatsSource::MemTotal));
    m_pFree->push(m_pSource->stat(GuestStatsSource::MemFree));
    m_pBalloon->push(m_pSource->stat(GuestStatsSource::MemBalloon));
    m_pShared->push(m_pSource->stat(GuestStatsSource::MemShared));
    m_pCache->push(m_pSource->stat(GuestStatsSource::MemCache));
    m_pPagedTotal->push(m_pSource->stat(GuestStatsSource::PagedTotal));
}

} // namespace pm
