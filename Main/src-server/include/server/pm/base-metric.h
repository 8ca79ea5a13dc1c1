// pm::BaseMetric: one sampled source of a host or machine, with one or more series of samples
// that it owns. The collector decides when it is due; the metric records what it needs in the
// tick's sampling plan and then takes its sample from what the platform or guest delivered.
#pragma once

#include <com/unknown.h>
#include <glue/com-ptr.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace pm {

class CollectorHAL;
class SamplingPlan;
class SampleSeries;

class BaseMetric
{
public:
    /** pObject is the owner (host or machine); pHal is null for metrics the guest feeds. */
    BaseMetric(CollectorHAL *pHal, const char *pszName, IUnknown *pObject);
    virtual ~BaseMetric();
    BaseMetric(const BaseMetric &) = delete;
    BaseMetric &operator=(const BaseMetric &) = delete;

    /** Stores period (s) and length and resizes, which also empties, every series. */
    virtual void setup(uint32_t cSecPeriod, uint32_t cLength) = 0;
    /** Records in the plan what the next sample needs. */
    virtual void requestSources(SamplingPlan &rPlan, uint64_t iTick) = 0;
    /** Takes one sample; a failed source adds none. */
    virtual void sample() = 0;
    virtual const char *unit() const noexcept = 0;
    virtual int32_t minimumValue() const noexcept = 0;
    virtual int32_t maximumValue() const noexcept = 0;
    /** The divisor that turns a stored value into the unit. */
    virtual uint32_t scale() const noexcept = 0;

    /**
     * Enabled and at least period seconds since the last sample: then now becomes the last
     * sample time. The product is taken in 32 bits.
     */
    bool isDue(uint64_t msNow) noexcept;
    void retire() noexcept { m_fRetired = true; }
    bool isRetired() const noexcept { return m_fRetired; }
    /** By the identity of the owner's IUnknown. */
    bool belongsTo(IUnknown *pIdentity) const noexcept { return m_pObject == pIdentity; }
    /** The owner's IUnknown, with a reference. */
    ComPtr<IUnknown> object() const noexcept { return m_pObject; }
    IUnknown *identity() const noexcept { return m_pObject; }
    const char *name() const noexcept { return m_pszName; }
    uint32_t period() const noexcept { return m_cSecPeriod; }
    uint32_t length() const noexcept { return m_cLength; }
    bool isEnabled() const noexcept { return m_fEnabled; }
    void enable(bool fEnabled) noexcept { m_fEnabled = fEnabled; }

protected:
    /** setup's common part: the numbers, then each series resized in order. */
    void setupSeries(uint32_t cSecPeriod, uint32_t cLength, std::initializer_list<SampleSeries *> series) noexcept;
    CollectorHAL *hal() const noexcept { return m_pHal; }

private:
    uint32_t m_cSecPeriod = 0;
    uint32_t m_cLength = 0;
    CollectorHAL *m_pHal;
    const char *m_pszName;
    ComPtr<IUnknown> m_pObject;
    uint64_t m_msLastSample = 0;
    bool m_fEnabled = false;
    bool m_fRetired = false;
};

/** The owned series of a metric. */
using SeriesPtr = std::unique_ptr<SampleSeries>;

/** A unit with its range and the divisor of its stored values. */
struct MetricKind
{
    const char *pszUnit;
    int32_t iMinimum;
    int32_t iMaximum;
    uint32_t uScale;
};
/** Loads in thousandths of a percent. */
inline constexpr MetricKind g_LoadKind = { "%", 0, 100000, 1000 };
inline constexpr MetricKind g_KilobyteKind = { "kB", 0, INT32_MAX, 1 };
inline constexpr MetricKind g_MegahertzKind = { "MHz", 0, INT32_MAX, 1 };

/** A base metric (or a subclass Base of one) whose unit, range and scale are Kind's. */
template <const MetricKind &Kind, class Base = BaseMetric>
class MetricOfKind : public Base
{
public:
    using Base::Base;
    const char *unit() const noexcept override { return Kind.pszUnit; }
    int32_t minimumValue() const noexcept override { return Kind.iMinimum; }
    int32_t maximumValue() const noexcept override { return Kind.iMaximum; }
    uint32_t scale() const noexcept override { return Kind.uScale; }
};

} // namespace pm
