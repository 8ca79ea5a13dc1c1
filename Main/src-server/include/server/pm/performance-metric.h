// PerformanceMetric: a client's snapshot of one metric's description, taken when it is made.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>

namespace pm {
class BaseMetric;
class PublishedMetric;
} // namespace pm

class PerformanceMetric : public QuillstoneBase, public com::DispatchImpl<IPerformanceMetric>
{
public:
    QUIL_API_OBJECT(PerformanceMetric, IPerformanceMetric)

    /** A published metric: an aggregated one has count 1 and no description. */
    HRESULT initFromPublished(const pm::PublishedMetric &rMetric);
    /** A base metric by its base name. */
    HRESULT initFromBase(const pm::BaseMetric &rMetric);

    // IPerformanceMetric
    HRESULT get_MetricName(BSTR *aMetricName) override;
    HRESULT get_Object(IUnknown **aObject) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_Period(ULONG *aPeriod) override;
    HRESULT get_Count(ULONG *aCount) override;
    HRESULT get_Unit(BSTR *aUnit) override;
    HRESULT get_MinimumValue(LONG *aMinimumValue) override;
    HRESULT get_MaximumValue(LONG *aMaximumValue) override;

protected:
    PerformanceMetric() = default;
    ~PerformanceMetric() override = default;

private:
    void fillFromBase(const pm::BaseMetric &rMetric);

    com::Bstr m_bstrName;
    ComPtr<IUnknown> m_pObject;
    com::Bstr m_bstrDescription;
    ULONG m_cSecPeriod = 0;
    ULONG m_cCount = 0;
    com::Bstr m_bstrUnit;
    LONG m_iMinimum = 0;
    LONG m_iMaximum = 0;
};
