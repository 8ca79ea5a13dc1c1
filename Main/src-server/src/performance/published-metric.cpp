// pm::PublishedMetric: its name, and reading its series oldest first.
#include <server/pm/published-metric.h>
#include <server/pm/sample-ring.h>

namespace pm {

PublishedMetric::PublishedMetric(BaseMetric *pBase, SampleSeries *pSeries, std::unique_ptr<Aggregate> pAggregate)
    : m_strName(pSeries->name()), m_pBase(pBase), m_pSeries(pSeries), m_pAggregate(std::move(pAggregate))
{
    if (m_pAggregate)
        m_strName.append(":").append(m_pAggregate->suffix());
}

void PublishedMetric::read(std::vector<uint32_t> &rValues, uint32_t &uSequence) const
{
    uint32_t const cFilled = m_pSeries->filled();
    uSequence = m_pSeries->pushCount() - cFilled;
    rValues.resize(cFilled);
    if (!cFilled)
        return;
    m_pSeries->copyOut(rValues.data());
    if (m_pAggregate)
    {
        uint32_t const uReduced = m_pAggregate->reduce(rValues.data(), cFilled);
        rValues.assign(1, uReduced);
    }
}

} // namespace pm
