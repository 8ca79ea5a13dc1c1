// pm::PublishedMetric: what clients list and read: one series of a base metric, as it is
// ("RAM/Usage/Used") or reduced by an aggregate ("RAM/Usage/Used:avg").
#pragma once

#include <server/pm/aggregate.h>
#include <server/pm/base-metric.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pm {

class SampleSeries;

class PublishedMetric
{
public:
    /** pSeries belongs to pBase; pAggregate (owned) may be null. */
    PublishedMetric(BaseMetric *pBase, SampleSeries *pSeries, std::unique_ptr<Aggregate> pAggregate);

    const std::string &name() const noexcept { return m_strName; }
    BaseMetric *baseMetric() const noexcept { return m_pBase; }
    SampleSeries *series() const noexcept { return m_pSeries; }
    bool hasAggregate() const noexcept { return m_pAggregate != nullptr; }
    bool belongsTo(IUnknown *pIdentity) const noexcept { return m_pBase->belongsTo(pIdentity); }
    ComPtr<IUnknown> object() const noexcept { return m_pBase->object(); }

    /**
     * The valid samples oldest first (or, with an aggregate, their reduction, one value) into
     * rValues, and the number of samples pushed before the first one returned.
     */
    void read(std::vector<uint32_t> &rValues, uint32_t &uSequence) const;

private:
    std::string m_strName;
    BaseMetric *m_pBase;
    SampleSeries *m_pSeries;
    std::unique_ptr<Aggregate> m_pAggregate;
};

} // namespace pm
