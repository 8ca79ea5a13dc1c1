// pm::registerMetric.
#include <server/pm/metric-registration.h>

#include <server/pm/performance-collector.h>
#include <server/pm/aggregate.h>
#include <server/pm/base-metric.h>
#include <server/pm/published-metric.h>

namespace pm {

void registerMetric(PerformanceCollector &rCollector, std::unique_ptr<BaseMetric> pMetric,
                    std::initializer_list<SampleSeries *> series)
{
    BaseMetric *const pBase = rCollector.addBaseMetric(std::move(pMetric));
    if (!pBase)
        return; // deleted with its series
    for (SampleSeries *pSeries : series)
    {
        rCollector.addPublishedMetric(std::make_unique<PublishedMetric>(pBase, pSeries, nullptr));
        rCollector.addPublishedMetric(std::make_unique<PublishedMetric>(pBase, pSeries, std::make_unique<AggregateAvg>()));
        rCollector.addPublishedMetric(std::make_unique<PublishedMetric>(pBase, pSeries, std::make_unique<AggregateMin>()));
        rCollector.addPublishedMetric(std::make_unique<PublishedMetric>(pBase, pSeries, std::make_unique<AggregateMax>()));
    }
}

} // namespace pm
