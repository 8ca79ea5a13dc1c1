// PerformanceCollector: the members of IPerformanceCollector.
#include <server/pm/performance-collector.h>
#include <server/pm/performance-metric.h>

#include <server/pm/base-metric.h>
#include <server/pm/metric-selector.h>
#include <server/pm/published-metric.h>
#include <server/pm/sample-ring.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/safearray.h>

#include <limits>
#include <string>

namespace {

/** Every series a server publishes; each is also published with ":avg", ":min" and ":max". */
constexpr const char *g_apszPublishedSeries[] = {
    "CPU/Load/User",         "CPU/Load/Kernel",       "CPU/Load/Idle",           "CPU/MHz",
    "RAM/Usage/Total",       "RAM/Usage/Used",        "RAM/Usage/Free",          "RAM/VMM/Used",
    "RAM/VMM/Free",          "RAM/VMM/Ballooned",     "RAM/VMM/Shared",          "Guest/CPU/Load/User",
    "Guest/CPU/Load/Kernel", "Guest/CPU/Load/Idle",   "Guest/RAM/Usage/Total",   "Guest/RAM/Usage/Free",
    "Guest/RAM/Usage/Balloon", "Guest/RAM/Usage/Shared", "Guest/RAM/Usage/Cache", "Guest/Pagefile/Usage/Total",
};

/** One new description per metric, in order; the first failure stops the loop (later elements stay null). */
template <class Metric>
HRESULT collectorDescribe(const std::vector<Metric *> &metrics, com::SafeIfaceArray<IPerformanceMetric> &rArray)
{
    if (!rArray.reset(metrics.size()))
        throw std::bad_alloc();
    for (size_t i = 0; i < metrics.size(); ++i)
    {
        ComObjPtr<PerformanceMetric> pDescription;
        HRESULT hrc = pDescription.createObject();
        if (SUCCEEDED(hrc))
        {
            if constexpr (std::is_same_v<Metric, pm::PublishedMetric>)
                hrc = pDescription->initFromPublished(*metrics[i]);
            else
                hrc = pDescription->initFromBase(*metrics[i]);
        }
        if (FAILED(hrc))
            return hrc;
        pDescription.queryInterfaceTo(&rArray[i]);
    }
    return S_OK;
}

} // namespace

std::vector<pm::PublishedMetric *> PerformanceCollector::selectPublished(const pm::MetricSelector &rSelector) const
{
    std::vector<pm::PublishedMetric *> kept;
    for (const std::unique_ptr<pm::PublishedMetric> &pMetric : m_publishedMetrics)
        if (rSelector.matches(pMetric->baseMetric()->identity(), pMetric->name().c_str()))
            kept.push_back(pMetric.get());
    return kept;
}

HRESULT PerformanceCollector::get_MetricNames(SAFEARRAY **aMetricNames)
{
    if (!aMetricNames)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    static constexpr const char *s_apszSuffixes[] = { "", ":avg", ":min", ":max" };
    com::SafeArray<BSTR> names;
    if (!names.reset(std::size(g_apszPublishedSeries) * std::size(s_apszSuffixes)))
        throw std::bad_alloc();
    size_t i = 0;
    for (const char *pszSeries : g_apszPublishedSeries)
        for (const char *pszSuffix : s_apszSuffixes)
            com::Bstr((std::string(pszSeries) + pszSuffix).c_str()).detachTo(&names[i++]);
    names.detachTo(aMetricNames);
    return S_OK;
}

HRESULT PerformanceCollector::GetMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, SAFEARRAY **aMetrics)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    pm::MetricSelector const selector(aMetricNames, aObjects);
    util::AutoReadLock alock(this);
    std::vector<pm::PublishedMetric *> const kept = selectPublished(selector);
    com::SafeIfaceArray<IPerformanceMetric> metrics;
    HRESULT const hrc = collectorDescribe(kept, metrics);
    if (FAILED(hrc))
        return hrc;
    metrics.detachTo(aMetrics);
    return S_OK;
}

HRESULT PerformanceCollector::changeMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, EnableChange enmChange,
                                            ULONG aPeriod, ULONG aCount, SAFEARRAY **aAffectedMetrics)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    pm::MetricSelector const selector(aMetricNames, aObjects);
    util::AutoWriteLock alock(this);
    std::vector<pm::BaseMetric *> kept;
    for (std::unique_ptr<pm::BaseMetric> &pMetric : m_baseMetrics)
    {
        if (!selector.matches(pMetric->identity(), pMetric->name()))
            continue;
        switch (enmChange)
        {
            case EnableChange::Setup:
                pMetric->setup(aPeriod, aCount);
                pMetric->enable(aPeriod && aCount);
                break;
            case EnableChange::Enable:
                pMetric->enable(true);
                break;
            case EnableChange::Disable:
                pMetric->enable(false);
                break;
        }
        kept.push_back(pMetric.get());
    }
    com::SafeIfaceArray<IPerformanceMetric> metrics;
    HRESULT const hrc = collectorDescribe(kept, metrics);
    metrics.detachTo(aAffectedMetrics); // handed out even after a failure
    return hrc;
}

HRESULT PerformanceCollector::SetupMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, ULONG aPeriod, ULONG aCount,
                                           SAFEARRAY **aAffectedMetrics)
{
    return changeMetrics(aMetricNames, aObjects, EnableChange::Setup, aPeriod, aCount, aAffectedMetrics);
}

HRESULT PerformanceCollector::EnableMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, SAFEARRAY **aAffectedMetrics)
{
    return changeMetrics(aMetricNames, aObjects, EnableChange::Enable, 0, 0, aAffectedMetrics);
}

HRESULT PerformanceCollector::DisableMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, SAFEARRAY **aAffectedMetrics)
{
    return changeMetrics(aMetricNames, aObjects, EnableChange::Disable, 0, 0, aAffectedMetrics);
}

HRESULT PerformanceCollector::QueryMetricsData(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects,
                                               SAFEARRAY **aReturnMetricNames, SAFEARRAY **aReturnObjects,
                                               SAFEARRAY **aReturnUnits, SAFEARRAY **aReturnScales,
                                               SAFEARRAY **aReturnSequenceNumbers, SAFEARRAY **aReturnDataIndices,
                                               SAFEARRAY **aReturnDataLengths, SAFEARRAY **aReturnData)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    pm::MetricSelector const selector(aMetricNames, aObjects);
    util::AutoReadLock alock(this);

    std::vector<pm::PublishedMetric *> const kept = selectPublished(selector);
    // Counted in 64 bits: capacities a client chose may add up past what one array holds.
    uint64_t cTotal = 0;
    for (pm::PublishedMetric *pMetric : kept)
        cTotal += pMetric->hasAggregate() ? 1 : pMetric->baseMetric()->length();
    if (cTotal > std::numeric_limits<ULONG>::max())
        return setError(E_OUTOFMEMORY, "The metrics' data (%llu values) does not fit into one array",
                        static_cast<unsigned long long>(cTotal));

    size_t const cKept = kept.size();
    com::SafeArray<BSTR> names(cKept), units(cKept);
    com::SafeIfaceArray<IUnknown> objects(cKept);
    com::SafeArray<ULONG> scales(cKept), sequenceNumbers(cKept), indices(cKept), lengths(cKept);
    com::SafeArray<LONG> data(static_cast<size_t>(cTotal));
    if (names.size() != cKept || units.size() != cKept || objects.size() != cKept || scales.size() != cKept
        || sequenceNumbers.size() != cKept || indices.size() != cKept || lengths.size() != cKept
        || data.size() != cTotal)
        throw std::bad_alloc();

    std::vector<uint32_t> values;
    ULONG offData = 0;
    for (size_t i = 0; i < cKept; ++i)
    {
        pm::PublishedMetric const &rMetric = *kept[i];
        pm::BaseMetric const &rBase = *rMetric.baseMetric();
        uint32_t uSequence = 0;
        rMetric.read(values, uSequence);
        for (size_t j = 0; j < values.size(); ++j)
            data[offData + j] = static_cast<LONG>(values[j]); // bit for bit
        com::Bstr(rMetric.name().c_str()).detachTo(&names[i]);
        rBase.object().queryInterfaceTo(&objects[i]);
        com::Bstr(rBase.unit()).detachTo(&units[i]);
        scales[i] = rBase.scale();
        sequenceNumbers[i] = uSequence;
        lengths[i] = static_cast<ULONG>(values.size());
        indices[i] = offData;
        offData += static_cast<ULONG>(values.size());
    }
    names.detachTo(aReturnMetricNames);
    objects.detachTo(aReturnObjects);
    units.detachTo(aReturnUnits);
    scales.detachTo(aReturnScales);
    sequenceNumbers.detachTo(aReturnSequenceNumbers);
    indices.detachTo(aReturnDataIndices);
    lengths.detachTo(aReturnDataLengths);
    data.detachTo(aReturnData);
    return S_OK;
}
