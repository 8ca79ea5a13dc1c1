// Where the host object reads CPUID: the processor's own instruction, or a table a test gives.
#pragma once

#include <rt/cpuset.h>

#include <cstdint>

namespace host {

struct CpuidLeaf
{
    uint32_t uEAX = 0;
    uint32_t uEBX = 0;
    uint32_t uECX = 0;
    uint32_t uEDX = 0;
};

class CpuidSource
{
public:
    /** CPUID for uLeaf with uSubLeaf in ECX, on the processor the calling thread runs on. */
    virtual CpuidLeaf query(uint32_t uLeaf, uint32_t uSubLeaf) const = 0;

protected:
    ~CpuidSource() = default;
};

/** The processor's own instruction; all zeros on a processor without it. */
const CpuidSource &nativeCpuidSource() noexcept;

/**
 * CPUID through rSource with the calling thread moved to processor idCpu for the instruction
 * and put back afterwards. VERR_CPU_NOT_FOUND when the thread may not run there.
 */
int queryCpuidOn(const CpuidSource &rSource, RTCPUID idCpu, uint32_t uLeaf, uint32_t uSubLeaf,
                 CpuidLeaf &rLeaf) noexcept;

} // namespace host
