// The three aggregates; minimum and maximum compare the stored values unsigned.
#include <server/pm/aggregate.h>

namespace pm {

uint32_t AggregateAvg::reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept
{
    uint64_t uSum = 0;
    for (uint32_t i = 0; i < cSamples; ++i)
        uSum += pauSamples[i];
    return static_cast<uint32_t>(uSum / cSamples);
}

uint32_t AggregateMin::reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept
{
    uint32_t uMin = pauSamples[0];
    for (uint32_t i = 1; i < cSamples; ++i)
        if (pauSamples[i] < uMin)
            uMin = pauSamples[i];
    return uMin;
}

uint32_t AggregateMax::reduce(const uint32_t *pauSamples, uint32_t cSamples) const noexcept
{
    uint32_t uMax = pauSamples[0];
    for (uint32_t i = 1; i < cSamples; ++i)
        if (pauSamples[i] > uMax)
            uMax = pauSamples[i];
    return uMax;
}

} // namespace pm
