// pm::registerMetric: how an owner hands a base metric to the collector and publishes each of
// its series as it is and with the average, minimum and maximum.
#pragma once

#include <initializer_list>
#include <memory>

class PerformanceCollector;

namespace pm {

class BaseMetric;
class SampleSeries;

/** The series belong to pMetric, in publishing order; nothing is published when the collector refuses it. */
void registerMetric(PerformanceCollector &rCollector, std::unique_ptr<BaseMetric> pMetric,
                    std::initializer_list<SampleSeries *> series);

} // namespace pm
