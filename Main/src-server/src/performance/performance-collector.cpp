// PerformanceCollector: init and uninit, the owners' registration calls and the sampler.
#include <server/pm/performance-collector.h>

#include <server/pm/base-metric.h>
#include <server/pm/collector-hal.h>
#include <server/pm/guest-stats-registry.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/object-identity.h>
#include <server/pm/published-metric.h>
#include <server/pm/sampling-plan.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <rt/err.h>
#include <rt/time.h>

#include <algorithm>

PerformanceCollector::SamplerSetup::SamplerSetup() = default;
PerformanceCollector::SamplerSetup::SamplerSetup(SamplerSetup &&) noexcept = default;
PerformanceCollector::SamplerSetup &PerformanceCollector::SamplerSetup::operator=(SamplerSetup &&) noexcept = default;
PerformanceCollector::SamplerSetup::~SamplerSetup() = default;

PerformanceCollector::PerformanceCollector() = default;
PerformanceCollector::~PerformanceCollector() = default;

HRESULT PerformanceCollector::init()
{
    return init(SamplerSetup());
}

HRESULT PerformanceCollector::init(SamplerSetup aSetup)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m_pCollector = aSetup.pCollector ? std::move(aSetup.pCollector) : pm::newPlatformCollector();
    m_pRegistry = std::make_unique<pm::GuestStatsRegistry>();
    m_clock = aSetup.clock ? std::move(aSetup.clock) : std::function<uint64_t()>(RTTimeMilliTS);
    if (!m_pCollector)
        return E_OUTOFMEMORY;
    m_uLiveMarker = kLiveMarker;
    if (aSetup.fTimer && RT_FAILURE(RTTimerLRCreate(&m_hSampler, 1000, samplerTimerEntry, this)))
        return E_FAIL;
    autoInitScope.markSucceeded();
    return S_OK;
}

void PerformanceCollector::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    m_uLiveMarker = 0;
    // When destroy returns no tick runs or will run: what follows needs no lock against the sampler.
    RTTimerLRDestroy(m_hSampler);
    m_hSampler = NIL_RTTIMERLR;
    if (m_pRegistry)
        purgeRetired();
    m_pRegistry.reset();
    m_pCollector.reset();
}

// ---- The owners' calls ----

pm::BaseMetric *PerformanceCollector::addBaseMetric(std::unique_ptr<pm::BaseMetric> pMetric)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return nullptr;
    util::AutoWriteLock alock(this);
    m_baseMetrics.push_back(std::move(pMetric));
    return m_baseMetrics.back().get();
}

void PerformanceCollector::addPublishedMetric(std::unique_ptr<pm::PublishedMetric> pMetric)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    m_publishedMetrics.push_back(std::move(pMetric));
}

void PerformanceCollector::retireBaseMetricsOf(IUnknown *pObject)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    ComPtr<IUnknown> const pIdentity = pm::objectIdentity(pObject);
    util::AutoWriteLock alock(this);
    for (std::unique_ptr<pm::BaseMetric> &pMetric : m_baseMetrics)
        if (pMetric->belongsTo(pIdentity))
        {
            pMetric->retire();
            m_fRetiredPending = true;
        }
}

void PerformanceCollector::dropPublishedMetricsOf(IUnknown *pObject)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    ComPtr<IUnknown> const pIdentity = pm::objectIdentity(pObject);
    util::AutoWriteLock alock(this);
    std::erase_if(m_publishedMetrics,
                  [&](const std::unique_ptr<pm::PublishedMetric> &pMetric) { return pMetric->belongsTo(pIdentity); });
}

pm::GuestStatsSource *PerformanceCollector::addGuestSource(std::unique_ptr<pm::GuestStatsSource> pSource)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return nullptr;
    util::AutoWriteLock alock(this);
    m_pRegistry->add(pSource.get());
    return pSource.release();
}

void PerformanceCollector::retireGuestSource(pm::GuestStatsSource *pSource)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || !pSource)
        return;
    util::AutoWriteLock alock(this);
    m_pRegistry->retire(pSource);
    m_fRetiredPending = true;
}

void PerformanceCollector::pauseSampler()
{
    AutoCaller autoCaller(this);
    if (SUCCEEDED(autoCaller.rc()))
        RTTimerLRStop(m_hSampler);
}

void PerformanceCollector::restartSampler()
{
    AutoCaller autoCaller(this);
    if (SUCCEEDED(autoCaller.rc()))
        RTTimerLRStart(m_hSampler, 0);
}

// ---- The sampler ----

void PerformanceCollector::samplerTimerEntry(RTTIMERLR, void *pvUser, uint64_t iTick)
{
    auto *pThis = static_cast<PerformanceCollector *>(pvUser);
    if (pThis && pThis->m_uLiveMarker == kLiveMarker)
        pThis->onSamplerTick(iTick);
}

// Linux notes:
// - A tick in which nothing is due still deletes what was withdrawn since the last one: a
//   retired metric or guest source holds its machine, and a machine that stays referenced keeps
//   the server from ending. The check is one flag; the lock is taken only when it is set.
void PerformanceCollector::onSamplerTick(uint64_t iTick)
{
    if (m_uLiveMarker != kLiveMarker)
        return;
    uint64_t const msNow = m_clock();
    pm::SamplingPlan plan;
    std::vector<pm::BaseMetric *> toSample;
    std::vector<pm::GuestStatsSource *> sources;
    {
        // Only the sampler writes a metric's last sample time: reading suffices.
        util::AutoReadLock alock(this);
        for (std::unique_ptr<pm::BaseMetric> &pMetric : m_baseMetrics)
            if (pMetric->isDue(msNow))
            {
                pMetric->requestSources(plan, iTick);
                toSample.push_back(pMetric.get());
            }
        if (!toSample.empty())
            sources = m_pRegistry->sources();
    }
    if (toSample.empty())
    {
        if (m_fRetiredPending)
        {
            util::AutoWriteLock alock(this);
            purgeRetired();
        }
        return;
    }

    // The platform and the VM processes are asked without the lock; sources and metrics are
    // deleted only below, on this thread, so the copies stay valid.
    m_pCollector->prepare(plan, iTick);
    m_pRegistry->prepare(sources, plan, iTick);

    util::AutoWriteLock alock(this);
    std::erase_if(toSample, [](pm::BaseMetric *pMetric) { return pMetric->isRetired(); });
    purgeRetired();
    for (pm::BaseMetric *pMetric : toSample)
        pMetric->sample();
}

void PerformanceCollector::purgeRetired()
{
    std::erase_if(m_baseMetrics, [](const std::unique_ptr<pm::BaseMetric> &pMetric) { return pMetric->isRetired(); });
    m_pRegistry->purgeRetired();
    m_fRetiredPending = false;
}
