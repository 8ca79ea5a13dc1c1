// PerformanceCollector: the sampler of host and machine metrics. Owners (the host, a running
// machine) register base and published metrics and guest statistics sources; a timer samples
// the due ones once a second; clients list, set up, enable, disable and read them by name.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

#include <rt/timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pm {
class BaseMetric;
class CollectorHAL;
class GuestStatsRegistry;
class GuestStatsSource;
class MetricSelector;
class PublishedMetric;
} // namespace pm

class PerformanceCollector : public QuillstoneBase, public com::DispatchImpl<IPerformanceCollector>
{
public:
    QUIL_API_OBJECT(PerformanceCollector, IPerformanceCollector)

    /** What a sampler is made of; tests replace the platform and the clock and drive the ticks. */
    struct SamplerSetup
    {
        SamplerSetup();
        SamplerSetup(SamplerSetup &&) noexcept;
        SamplerSetup &operator=(SamplerSetup &&) noexcept;
        ~SamplerSetup();
        /** Null: the platform's collector. */
        std::unique_ptr<pm::CollectorHAL> pCollector;
        /** Milliseconds; empty: the runtime's monotonic clock. */
        std::function<uint64_t()> clock;
        /** Without a timer only onSamplerTick samples. */
        bool fTimer = true;
    };

    /** The platform's collector, the runtime clock and a timer of 1000 ms. E_FAIL without a timer. */
    HRESULT init();
    HRESULT init(SamplerSetup aSetup);
    void uninit() override;

    // For the owners of metrics. Each one does nothing (and deletes what it was given) while
    // the collector is not ready.
    /** The metric as kept, or null when it was refused (and deleted). */
    pm::BaseMetric *addBaseMetric(std::unique_ptr<pm::BaseMetric> pMetric);
    void addPublishedMetric(std::unique_ptr<pm::PublishedMetric> pMetric);
    /** Base metrics of the object stop being sampled; the sampler deletes them later. */
    void retireBaseMetricsOf(IUnknown *pObject);
    /** Published metrics of the object go at once. */
    void dropPublishedMetricsOf(IUnknown *pObject);
    /** The registry owns the source from now on; null when the collector is not ready (the source is deleted). */
    pm::GuestStatsSource *addGuestSource(std::unique_ptr<pm::GuestStatsSource> pSource);
    void retireGuestSource(pm::GuestStatsSource *pSource);
    void pauseSampler();
    void restartSampler();
    pm::CollectorHAL *platformCollector() const noexcept { return m_pCollector.get(); }
    pm::GuestStatsRegistry *guestStatsRegistry() const noexcept { return m_pRegistry.get(); }

    /** The timer's callback. */
    static void samplerTimerEntry(RTTIMERLR hTimer, void *pvUser, uint64_t iTick);
    /** One sampler pass: nothing unless the collector is live. */
    void onSamplerTick(uint64_t iTick);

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

private:
    static constexpr uint32_t kLiveMarker = 0xABBA1972;
    enum class EnableChange
    {
        Setup,
        Enable,
        Disable
    };

    /** SetupMetrics, EnableMetrics and DisableMetrics. */
    HRESULT changeMetrics(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, EnableChange enmChange, ULONG aPeriod,
                          ULONG aCount, SAFEARRAY **aAffectedMetrics);

    /** Deletes the retired base metrics and guest sources; the caller holds the write lock. */
    void purgeRetired();
    /** The published metrics the selector matches, in list order; the caller holds the lock. */
    std::vector<pm::PublishedMetric *> selectPublished(const pm::MetricSelector &rSelector) const;

    std::atomic<uint32_t> m_uLiveMarker{0};
    /** Something was retired since the last purge; changed under the write lock. */
    std::atomic<bool> m_fRetiredPending{false};
    std::vector<std::unique_ptr<pm::BaseMetric>> m_baseMetrics;
    std::vector<std::unique_ptr<pm::PublishedMetric>> m_publishedMetrics;
    RTTIMERLR m_hSampler = NIL_RTTIMERLR;
    std::unique_ptr<pm::CollectorHAL> m_pCollector;
    std::unique_ptr<pm::GuestStatsRegistry> m_pRegistry;
    std::function<uint64_t()> m_clock;
};
