// pm::SamplingPlan: what the metrics due in one sampler tick ask the platform collector to read.
#pragma once

#include <rt/process.h>

#include <cstdint>
#include <vector>

namespace pm {

class SamplingPlan
{
public:
    // Host flags.
    static constexpr uint32_t kfHostCpuLoad = 1;
    static constexpr uint32_t kfHostRamUsage = 2;
    static constexpr uint32_t kfHostRamVmm = 4;
    // Flags of a process.
    static constexpr uint32_t kfProcessCpuLoad = 1;
    static constexpr uint32_t kfProcessRamUsage = 2;
    static constexpr uint32_t kfProcessGuestStats = 4;

    struct Process
    {
        RTPROCESS process;
        uint32_t fFlags;
    };

    void requestHost(uint32_t fFlags) noexcept { m_fHost |= fFlags; }
    uint32_t hostFlags() const noexcept { return m_fHost; }
    /** The flag word of the process, listed (with no flags) on first mention. */
    uint32_t &processFlags(RTPROCESS process)
    {
        for (Process &rEntry : m_processes)
            if (rEntry.process == process)
                return rEntry.fFlags;
        m_processes.push_back({ process, 0 });
        return m_processes.back().fFlags;
    }
    /** In order of first mention. */
    const std::vector<Process> &processes() const noexcept { return m_processes; }

private:
    uint32_t m_fHost = 0;
    std::vector<Process> m_processes;
};

} // namespace pm
