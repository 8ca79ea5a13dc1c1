// PerformanceCollector: init and uninit, and the API members not served yet.
#include <server/performance-collector.h>

#include <main/auto-init-scope.h>

PerformanceCollector::PerformanceCollector() = default;
PerformanceCollector::~PerformanceCollector() = default;

HRESULT PerformanceCollector::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    autoInitScope.markSucceeded();
    return S_OK;
}

void PerformanceCollector::uninit()
{
    AutoUninitScope autoUninitScope(this);
}

// ---- IPerformanceCollector: served by the metrics code later ----

HRESULT PerformanceCollector::get_MetricNames(SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::get_MetricNames");
}

HRESULT PerformanceCollector::GetMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::GetMetrics");
}

HRESULT PerformanceCollector::SetupMetrics(SAFEARRAY *, SAFEARRAY *, ULONG, ULONG, SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::SetupMetrics");
}

HRESULT PerformanceCollector::EnableMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::EnableMetrics");
}

HRESULT PerformanceCollector::DisableMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::DisableMetrics");
}

HRESULT PerformanceCollector::QueryMetricsData(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **,
                                               SAFEARRAY **, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **)
{
    return notImplemented("PerformanceCollector::QueryMetricsData");
}
