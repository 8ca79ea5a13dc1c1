// pm::CollectorHAL: the platform collector, through which metrics read the host's processor
// times, frequency and memory and the processor times and memory of VM processes. Each read
// returns a runtime status and writes its outputs only on success.
#pragma once

#include <rt/process.h>

#include <cstdint>
#include <memory>

namespace pm {

class SamplingPlan;

class CollectorHAL
{
public:
    virtual ~CollectorHAL() = default;

    /** Reads what the plan asks for, once for the whole tick. The base does nothing. */
    virtual int prepare(const SamplingPlan &rPlan, uint64_t iTick);
    /** Ready-made load figures; E_NOTIMPL (as a status) in the base, as every read below but hostCpuMhz. */
    virtual int hostCpuLoad(uint32_t &uUser, uint32_t &uKernel, uint32_t &uIdle);
    /** The average current frequency of the online processors; VERR_NOT_IMPLEMENTED when none is known. */
    virtual int hostCpuMhz(uint32_t &uMhz);
    /** kB. */
    virtual int hostMemoryUsage(uint32_t &cKbTotal, uint32_t &cKbUsed, uint32_t &cKbAvailable);
    virtual int processCpuLoad(RTPROCESS process, uint32_t &uUser, uint32_t &uKernel);
    /** kB. */
    virtual int processMemoryUsage(RTPROCESS process, uint32_t &cKbUsed);
    /** Cumulative host times, in one unit for all three. */
    virtual int rawHostCpuTimes(uint64_t &uUser, uint64_t &uKernel, uint64_t &uIdle);
    /** Cumulative times of the process and the host total of the same tick, in the unit of rawHostCpuTimes. */
    virtual int rawProcessCpuTimes(RTPROCESS process, uint64_t &uUser, uint64_t &uKernel, uint64_t &uTotal);
};

/** The collector of this platform; null when it cannot be made. */
std::unique_ptr<CollectorHAL> newPlatformCollector();

} // namespace pm
