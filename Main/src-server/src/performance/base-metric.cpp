// pm::BaseMetric: the owner's identity, due times and the common part of setup.
#include <server/pm/base-metric.h>
#include <server/pm/object-identity.h>
#include <server/pm/sample-ring.h>

namespace pm {

BaseMetric::BaseMetric(CollectorHAL *pHal, const char *pszName, IUnknown *pObject)
    : m_pHal(pHal), m_pszName(pszName), m_pObject(objectIdentity(pObject))
{
}

BaseMetric::~BaseMetric() = default;

bool BaseMetric::isDue(uint64_t msNow) noexcept
{
    if (!m_fEnabled)
        return false;
    // The period in milliseconds is 32 bits wide: periods beyond about 49 days wrap.
    if (msNow - m_msLastSample < uint32_t(m_cSecPeriod * 1000u))
        return false;
    m_msLastSample = msNow;
    return true;
}

void BaseMetric::setupSeries(uint32_t cSecPeriod, uint32_t cLength, std::initializer_list<SampleSeries *> series) noexcept
{
    m_cSecPeriod = cSecPeriod;
    m_cLength = cLength;
    for (SampleSeries *pSeries : series)
        pSeries->resize(cLength);
}

} // namespace pm
