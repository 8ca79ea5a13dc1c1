// The base metrics of a VM process.
#include <server/pm/collector-hal.h>
#include <server/pm/machine-metrics.h>
#include <server/pm/sample-ring.h>
#include <server/pm/sampling-plan.h>

#include <rt/err.h>

namespace pm {

MachineCpuLoad::MachineCpuLoad(CollectorHAL *pHal, IUnknown *pObject, RTPROCESS process, SampleSeries *pUser,
                               SampleSeries *pKernel)
    : MetricOfKind(pHal, "CPU/Load", pObject), m_process(process), m_pUser(pUser), m_pKernel(pKernel)
{
}

void MachineCpuLoad::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pUser.get(), m_pKernel.get() });
}

void MachineCpuLoad::sample()
{
    uint32_t uUser = 0, uKernel = 0;
    if (RT_FAILURE(hal()->processCpuLoad(m_process, uUser, uKernel)))
        return;
    m_pUser->push(uUser);
    m_pKernel->push(uKernel);
}

void MachineCpuLoadRaw::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.processFlags(m_process) |= SamplingPlan::kfProcessCpuLoad;
}

void MachineCpuLoadRaw::sample()
{
    uint64_t uUser = 0, uKernel = 0, uTotal = 0;
    // A failed read keeps the previous times: the next sample covers the gap.
    if (RT_FAILURE(hal()->rawProcessCpuTimes(m_process, uUser, uKernel, uTotal)))
        return;
    if (uTotal == m_uPrevTotal)
    {
        m_pUser->push(0);
        m_pKernel->push(0);
    }
    else
    {
        uint64_t const uDeltaTotal = uTotal - m_uPrevTotal;
        m_pUser->push(static_cast<uint32_t>((uUser - m_uPrevUser) * 100000 / uDeltaTotal));
        m_pKernel->push(static_cast<uint32_t>((uKernel - m_uPrevKernel) * 100000 / uDeltaTotal));
    }
    m_uPrevTotal = uTotal;
    m_uPrevUser = uUser;
    m_uPrevKernel = uKernel;
}

MachineRamUsage::MachineRamUsage(CollectorHAL *pHal, IUnknown *pObject, RTPROCESS process, SampleSeries *pUsed)
    : MetricOfKind(pHal, "RAM/Usage", pObject), m_process(process), m_pUsed(pUsed)
{
}

void MachineRamUsage::setup(uint32_t cSecPeriod, uint32_t cLength)
{
    setupSeries(cSecPeriod, cLength, { m_pUsed.get() });
}

void MachineRamUsage::requestSources(SamplingPlan &rPlan, uint64_t)
{
    rPlan.processFlags(m_process) |= SamplingPlan::kfProcessRamUsage;
}

void MachineRamUsage::sample()
{
    uint32_t cKbUsed = 0;
    if (RT_SUCCESS(hal()->processMemoryUsage(m_process, cKbUsed)))
        m_pUsed->push(cKbUsed);
}

} // namespace pm
