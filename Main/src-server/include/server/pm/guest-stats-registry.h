// pm::GuestStatsRegistry: every VM's guest statistics source; decides each sampling tick whose
// guest statistics are switched on, fetched or switched off, and which VM provides the
// monitor-wide memory totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace pm {

class GuestStatsSource;
class SamplingPlan;

class GuestStatsRegistry
{
public:
    GuestStatsRegistry() = default;
    /**
     * Deletes the sources still listed: their machines reach them only through the collector,
     * which ignores them once it is no longer ready.
     */
    ~GuestStatsRegistry();
    GuestStatsRegistry(const GuestStatsRegistry &) = delete;
    GuestStatsRegistry &operator=(const GuestStatsRegistry &) = delete;

    /** Appends the source (owned from now on); the first one becomes the provider. */
    void add(GuestStatsSource *pSource);
    /** Marks it retired; a retired provider is replaced by the first enabled, else the first live source. */
    void retire(GuestStatsSource *pSource);
    GuestStatsSource *vmmStatsSource() const noexcept { return m_pProvider.load(); }
    /**
     * Switches on, fetches or switches off each source in rSources (a copy of sources() taken
     * under the collector's lock) as the plan wants. Calls into the VM processes.
     */
    void prepare(const std::vector<GuestStatsSource *> &rSources, const SamplingPlan &rPlan, uint64_t iTick);
    /** Deletes every retired source. */
    void purgeRetired();
    const std::vector<GuestStatsSource *> &sources() const noexcept { return m_sources; }

private:
    std::vector<GuestStatsSource *> m_sources;
    /** Chosen under the collector's write lock, read by the sampler's prepare without it. */
    std::atomic<GuestStatsSource *> m_pProvider{nullptr};
};

} // namespace pm
