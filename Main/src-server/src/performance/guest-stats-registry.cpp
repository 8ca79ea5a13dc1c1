// pm::GuestStatsRegistry: which VMs' guest statistics a tick wants, and the provider of the
// monitor's totals.
#include <server/pm/guest-stats-registry.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/sampling-plan.h>

#include <algorithm>

namespace pm {

GuestStatsRegistry::~GuestStatsRegistry()
{
    for (GuestStatsSource *pSource : m_sources)
        delete pSource;
}

void GuestStatsRegistry::add(GuestStatsSource *pSource)
{
    m_sources.push_back(pSource);
    if (!m_pProvider)
        m_pProvider = pSource;
}

void GuestStatsRegistry::retire(GuestStatsSource *pSource)
{
    pSource->retire();
    if (pSource != m_pProvider)
        return;
    GuestStatsSource *pFirstLive = nullptr;
    m_pProvider = nullptr;
    for (GuestStatsSource *pCandidate : m_sources)
    {
        if (pCandidate->isRetired())
            continue;
        if (pCandidate->isEnabled())
        {
            m_pProvider = pCandidate;
            return;
        }
        if (!pFirstLive)
            pFirstLive = pCandidate;
    }
    m_pProvider = pFirstLive;
}

void GuestStatsRegistry::prepare(const std::vector<GuestStatsSource *> &rSources, const SamplingPlan &rPlan, uint64_t)
{
    bool const fVmmWanted = rPlan.hostFlags() & SamplingPlan::kfHostRamVmm;
    GuestStatsSource const *const pProvider = m_pProvider.load();
    for (GuestStatsSource *pSource : rSources)
    {
        if (pSource->isRetired())
            continue;
        bool fWanted = fVmmWanted && pSource == pProvider;
        if (!fWanted)
            for (SamplingPlan::Process const &rEntry : rPlan.processes())
                if (rEntry.process == pSource->process())
                {
                    fWanted = rEntry.fFlags & SamplingPlan::kfProcessGuestStats;
                    break;
                }
        if (fWanted && pSource->isEnabled())
            pSource->refresh();
        else if (fWanted)
        {
            // The first values come with the next tick that wants this source.
            pSource->invalidate();
            pSource->enableStats();
        }
        else if (pSource->isEnabled())
            pSource->disableStats();
    }
}

void GuestStatsRegistry::purgeRetired()
{
    auto const itEnd = std::remove_if(m_sources.begin(), m_sources.end(), [](GuestStatsSource *pSource) {
        if (!pSource->isRetired())
            return false;
        delete pSource;
        return true;
    });
    m_sources.erase(itEnd, m_sources.end());
}

} // namespace pm
