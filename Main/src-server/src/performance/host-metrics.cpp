// The host's base metrics.
#include <server/pm/collector-hal.h>
#include <server/pm/guest-stats-registry.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/host-metrics.h>
#include <server/pm/sample-ring.h>
#include <server/pm/sampling-plan.h>

#include <rt/err.h>

namespace pm {

namespace {

/** part × 100000 / total in 64 bits: thousandths of a percent. */
uint32_t hostLoadShare(uint64_t uPart, uint64_t uTotal) noexcept
{
    return static_cast<uint32_t>(uPart * 100000 / uTotal);
}

} // namespace

HostCpuLoad::HostCpuLoad(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pUser, SampleSeries *pKernel,
                         SampleSeries *pIdle)
    : MetricOfKind(pHal, "CPU/Load", pObject), m_pUser(pUser), m_pKernel(pKernel), m_pIdle(pIdle)
{
}

void HostCpuLoad::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pUser.get(), m_pKernel.get(), m_pIdle.get() });
}

void HostCpuLoad::sample()
{
    uint32_t uUser = 0, uKernel = 0, uIdle = 0;
    if (RT_FAILURE(hal()->hostCpuLoad(uUser, uKernel, uIdle)))
        return;
    m_pUser->push(uUser);
    m_pKernel->push(uKernel);
    m_pIdle->push(uIdle);
}

void HostCpuLoadRaw::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.requestHost(SamplingPlan::kfHostCpuLoad);
}

void HostCpuLoadRaw::sample()
{
    uint64_t uUser = 0, uKernel = 0, uIdle = 0;
    if (RT_FAILURE(hal()->rawHostCpuTimes(uUser, uKernel, uIdle)))
        return;
    uint64_t const uDeltaUser = uUser - m_uPrevUser;
    uint64_t const uDeltaKernel = uKernel - m_uPrevKernel;
    uint64_t const uDeltaIdle = uIdle - m_uPrevIdle;
    uint64_t const uTotal = uDeltaUser + uDeltaKernel + uDeltaIdle;
    if (!uTotal)
    {
        m_pUser->push(0);
        m_pKernel->push(0);
        m_pIdle->push(0);
    }
    else
    {
        m_pUser->push(hostLoadShare(uDeltaUser, uTotal));
        m_pKernel->push(hostLoadShare(uDeltaKernel, uTotal));
        m_pIdle->push(hostLoadShare(uDeltaIdle, uTotal));
    }
    m_uPrevUser = uUser;
    m_uPrevKernel = uKernel;
    m_uPrevIdle = uIdle;
}

HostCpuMhz::HostCpuMhz(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pMhz)
    : MetricOfKind(pHal, "CPU/MHz", pObject), m_pMhz(pMhz)
{
}

void HostCpuMhz::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pMhz.get() });
}

void HostCpuMhz::sample()
{
    uint32_t uMhz = 0;
    if (RT_SUCCESS(hal()->hostCpuMhz(uMhz)))
        m_pMhz->push(uMhz);
}

HostRamUsage::HostRamUsage(CollectorHAL *pHal, IUnknown *pObject, SampleSeries *pTotal, SampleSeries *pUsed,
                           SampleSeries *pAvailable)
    : MetricOfKind(pHal, "RAM/Usage", pObject), m_pTotal(pTotal), m_pUsed(pUsed), m_pAvailable(pAvailable)
{
}

void HostRamUsage::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pTotal.get(), m_pUsed.get(), m_pAvailable.get() });
}

void HostRamUsage::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.requestHost(SamplingPlan::kfHostRamUsage);
}

void HostRamUsage::sample()
{
    uint32_t cKbTotal = 0, cKbUsed = 0, cKbAvailable = 0;
    if (RT_FAILURE(hal()->hostMemoryUsage(cKbTotal, cKbUsed, cKbAvailable)))
        return;
    m_pTotal->push(cKbTotal);
    m_pUsed->push(cKbUsed);
    m_pAvailable->push(cKbAvailable);
}

HostRamVmm::HostRamVmm(GuestStatsRegistry *pRegistry, IUnknown *pObject, SampleSeries *pUsed, SampleSeries *pFree,
                       SampleSeries *pBallooned, SampleSeries *pShared)
    : MetricOfKind(nullptr, "RAM/VMM", pObject), m_pRegistry(pRegistry), m_pUsed(pUsed), m_pFree(pFree),
      m_pBallooned(pBallooned), m_pShared(pShared)
{
}

void HostRamVmm::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pUsed.get(), m_pFree.get(), m_pBallooned.get(), m_pShared.get() });
}

void HostRamVmm::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.requestHost(SamplingPlan::kfHostRamVmm);
}

void HostRamVmm::sample()
{
    GuestStatsSource const *pProvider = m_pRegistry->vmmStatsSource();
    if (!pProvider)
        m_uLastUsed = m_uLastFree = m_uLastBallooned = m_uLastShared = 0;
    else if (pProvider->isValid())
    {
        m_uLastUsed = pProvider->stat(GuestStatsSource::VmmAllocTotal);
        m_uLastFree = pProvider->stat(GuestStatsSource::VmmFreeTotal);
        m_uLastBallooned = pProvider->stat(GuestStatsSource::VmmBalloonTotal);
        m_uLastShared = pProvider->stat(GuestStatsSource::VmmSharedTotal);
    }
    m_pUsed->push(m_uLastUsed);
    m_pFree->push(m_uLastFree);
    m_pBallooned->push(m_uLastBallooned);
    m_pShared->push(m_uLastShared);
}

} // namespace pm
