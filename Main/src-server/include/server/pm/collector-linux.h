// pm::CollectorLinux: the platform collector of a Linux host, on /proc.
#pragma once

#include <server/pm/collector-hal.h>

#include <map>
#include <string>

namespace pm {

class CollectorLinux : public CollectorHAL
{
public:
    /** Reads the system's and the processes' files below strProcRoot. */
    explicit CollectorLinux(std::string strProcRoot = "/proc");

    int prepare(const SamplingPlan &rPlan, uint64_t iTick) override;
    int hostCpuLoad(uint32_t &uUser, uint32_t &uKernel, uint32_t &uIdle) override;
    int hostMemoryUsage(uint32_t &cKbTotal, uint32_t &cKbUsed, uint32_t &cKbAvailable) override;
    int processCpuLoad(RTPROCESS process, uint32_t &uUser, uint32_t &uKernel) override;
    int processMemoryUsage(RTPROCESS process, uint32_t &cKbUsed) override;
    int rawHostCpuTimes(uint64_t &uUser, uint64_t &uKernel, uint64_t &uIdle) override;
    int rawProcessCpuTimes(RTPROCESS process, uint64_t &uUser, uint64_t &uKernel, uint64_t &uTotal) override;

private:
    /** One process as the last prepare read it; times in clock ticks. */
    struct ProcessSample
    {
        uint64_t uUser = 0;
        uint64_t uKernel = 0;
        uint64_t uHostTotal = 0;
        uint64_t cKbResident = 0;
    };

    int readProcess(RTPROCESS process, uint32_t fFlags, uint64_t uHostTotal);

    std::string m_strProcRoot;
    std::map<RTPROCESS, ProcessSample> m_processes;
};

} // namespace pm
