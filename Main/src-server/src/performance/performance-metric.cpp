// PerformanceMetric: filled once, then read without locks.
#include <server/pm/performance-metric.h>

#include <server/pm/base-metric.h>
#include <server/pm/published-metric.h>
#include <server/pm/sample-ring.h>

void PerformanceMetric::fillFromBase(const pm::BaseMetric &rMetric)
{
    m_pObject = rMetric.object();
    m_cSecPeriod = rMetric.period();
    m_cCount = rMetric.length();
    m_bstrUnit = rMetric.unit();
    m_iMinimum = rMetric.minimumValue();
    m_iMaximum = rMetric.maximumValue();
}

HRESULT PerformanceMetric::initFromPublished(const pm::PublishedMetric &rMetric)
{
    fillFromBase(*rMetric.baseMetric());
    m_bstrName = rMetric.name().c_str();
    if (rMetric.hasAggregate())
    {
        m_bstrDescription = "";
        m_cCount = 1;
    }
    else
        m_bstrDescription = rMetric.series()->description();
    return S_OK;
}

HRESULT PerformanceMetric::initFromBase(const pm::BaseMetric &rMetric)
{
    fillFromBase(rMetric);
    m_bstrName = rMetric.name();
    m_bstrDescription = "";
    return S_OK;
}

HRESULT PerformanceMetric::get_MetricName(BSTR *aMetricName)
{
    m_bstrName.cloneTo(aMetricName);
    return S_OK;
}

HRESULT PerformanceMetric::get_Object(IUnknown **aObject)
{
    if (aObject)
    {
        *aObject = m_pObject;
        if (*aObject)
            (*aObject)->AddRef();
    }
    return S_OK;
}

HRESULT PerformanceMetric::get_Description(BSTR *aDescription)
{
    m_bstrDescription.cloneTo(aDescription);
    return S_OK;
}

namespace {

/** A null out pointer of a number is an error; the strings and the object ignore one. */
template <typename T>
HRESULT metricNumberOut(T *pOut, T value)
{
    if (!pOut)
        return E_POINTER;
    *pOut = value;
    return S_OK;
}

} // namespace

HRESULT PerformanceMetric::get_Period(ULONG *aPeriod)
{
    return metricNumberOut(aPeriod, m_cSecPeriod);
}

HRESULT PerformanceMetric::get_Count(ULONG *aCount)
{
    return metricNumberOut(aCount, m_cCount);
}

HRESULT PerformanceMetric::get_Unit(BSTR *aUnit)
{
    m_bstrUnit.cloneTo(aUnit);
    return S_OK;
}

HRESULT PerformanceMetric::get_MinimumValue(LONG *aMinimumValue)
{
    return metricNumberOut(aMinimumValue, m_iMinimum);
}

HRESULT PerformanceMetric::get_MaximumValue(LONG *aMaximumValue)
{
    return metricNumberOut(aMaximumValue, m_iMaximum);
}
