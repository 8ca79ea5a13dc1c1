// pm::Aggregate: what reduces a series' samples to one value for a published ":avg", ":min"
// or ":max" metric.
#pragma once

#include <cstdint>

namespace pm {

class Aggregate
{
public:
    virtual ~Aggregate() = default;
    /** Over n >= 1 samples. */
    virtual uint32_t reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept = 0;
    /** The name's suffix after the colon. */
    virtual const char *suffix() const noexcept = 0;
};

/** The truncated average of the sum taken in 64 bits. */
class AggregateAvg : public Aggregate
{
public:
    uint32_t reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept override;
    const char *suffix() const noexcept override { return "avg"; }
};

class AggregateMin : public Aggregate
{
public:
    uint32_t reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept override;
    const char *suffix() const noexcept override { return "min"; }
};

class AggregateMax : public Aggregate
{
public:
    uint32_t reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept override;
    const char *suffix() const noexcept override { return "max"; }
};

} // namespace pm
