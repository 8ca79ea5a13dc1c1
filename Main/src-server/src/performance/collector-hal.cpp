// What every platform collector answers unless it knows better.
#include <server/pm/collector-hal.h>

#include <com/hresult.h>
#include <rt/err.h>
#include <rt/mp.h>

namespace pm {

namespace {

// Callers take E_NOTIMPL as a failure like any negative status.
constexpr int kCollectorNotImplemented = static_cast<int>(E_NOTIMPL);

} // namespace

int CollectorHAL::prepare(const SamplingPlan &, uint64_t)
{
    return VINF_SUCCESS;
}

int CollectorHAL::hostCpuLoad(uint32_t &, uint32_t &, uint32_t &)
{
    return kCollectorNotImplemented;
}

int CollectorHAL::hostCpuMhz(uint32_t &uMhz)
{
    RTCPUSET OnlineSet;
    RTMpGetOnlineSet(&OnlineSet);
    uint64_t uSum = 0;
    uint32_t cKnown = 0;
    for (int iCpu = 0; iCpu < static_cast<int>(RTCPUSET_MAX_CPUS); ++iCpu)
    {
        if (!((OnlineSet.bmSet[iCpu / 64] >> (iCpu % 64)) & 1))
            continue;
        uint32_t const uCpuMhz = RTMpGetCurFrequency(RTMpCpuIdFromSetIndex(iCpu));
        uSum += uCpuMhz;
        cKnown += uCpuMhz != 0;
    }
    if (!cKnown)
        return VERR_NOT_IMPLEMENTED;
    uMhz = static_cast<uint32_t>(uSum / cKnown);
    return VINF_SUCCESS;
}

int CollectorHAL::hostMemoryUsage(uint32_t &, uint32_t &, uint32_t &)
{
    return kCollectorNotImplemented;
}

int CollectorHAL::processCpuLoad(RTPROCESS, uint32_t &, uint32_t &)
{
    return kCollectorNotImplemented;
}

int CollectorHAL::processMemoryUsage(RTPROCESS, uint32_t &)
{
    return kCollectorNotImplemented;
}

int CollectorHAL::rawHostCpuTimes(uint64_t &, uint64_t &, uint64_t &)
{
    return kCollectorNotImplemented;
}

int CollectorHAL::rawProcessCpuTimes(RTPROCESS, uint64_t &, uint64_t &, uint64_t &)
{
    return kCollectorNotImplemented;
}

} // namespace pm
