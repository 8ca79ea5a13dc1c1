// PerformanceCollector: the sampler of host and machine metrics. For now it only lives as
// long as the root object; its metrics are not served yet.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

class PerformanceCollector : public QuillstoneBase, public com::DispatchImpl<IPerformanceCollector>
{
public:
    QUIL_API_OBJECT(PerformanceCollector, IPerformanceCollector)

    HRESULT init();
    void uninit() override;

    // IPerformanceCollector
    HRESULT get_MetricNames(SAFEARRAY **) override;
    HRESULT GetMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **) override;
    HRESULT SetupMetrics(SAFEARRAY *, SAFEARRAY *, ULONG, ULONG, SAFEARRAY **) override;
    HRESULT EnableMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **) override;
    HRESULT DisableMetrics(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **) override;
    HRESULT QueryMetricsData(SAFEARRAY *, SAFEARRAY *, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **,
                             SAFEARRAY **, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **) override;

protected:
    PerformanceCollector();
    ~PerformanceCollector() override;
};
