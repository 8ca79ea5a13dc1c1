// pm::GuestStatsSource: the channel to one running VM's guest statistics: switches the
// guest's reports on and off and fetches the latest figures through the VM process's guest
// object. It holds a reference to the machine for its whole life.
#pragma once

#include <com/hresult.h>
#include <glue/com-ptr.h>

#include <rt/process.h>

#include <array>
#include <atomic>
#include <cstdint>

class Machine;
struct IConsole;
struct IGuest;

namespace pm {

class GuestStatsSource
{
public:
    /** The figures in the order the guest object reports them. */
    enum Stat
    {
        CpuUser,
        CpuKernel,
        CpuIdle,
        MemTotal,
        MemFree,
        MemBalloon,
        MemShared,
        MemCache,
        PagedTotal,
        VmmAllocTotal,
        VmmFreeTotal,
        VmmBalloonTotal,
        VmmSharedTotal,
        StatCount
    };

    /** pMachine is the plain machine (a reference is taken); may be null in tests, then it never enables. */
    GuestStatsSource(Machine *pMachine, RTPROCESS process);
    ~GuestStatsSource();
    GuestStatsSource(const GuestStatsSource &) = delete;
    GuestStatsSource &operator=(const GuestStatsSource &) = delete;

    /**
     * Asks the guest for statistics every second. Counts as enabled even when it fails: the
     * machine not ready, no session control (E_ACCESSDENIED), or the VM process's failure.
     */
    HRESULT enableStats();
    /** Stops the guest's reports; the figures are no longer valid. */
    HRESULT disableStats();
    /** Fetches the figures; a successful fetch makes them valid. */
    HRESULT refresh();

    bool isRetired() const noexcept { return m_fRetired; }
    bool isEnabled() const noexcept { return m_fEnabled; }
    bool isValid() const noexcept { return m_fValid; }
    void invalidate() noexcept { m_fValid = false; }
    void retire() noexcept { m_fRetired = true; }
    RTPROCESS process() const noexcept { return m_process; }
    uint32_t stat(Stat enmStat) const noexcept { return m_aStats[enmStat]; }

private:
    // The sampler changes the flags without the collector's lock while a machine's retirement
    // may read them under it.
    std::atomic<bool> m_fRetired{false};
    std::atomic<bool> m_fEnabled{false};
    std::atomic<bool> m_fValid{false};
    Machine *m_pMachine;
    RTPROCESS m_process;
    ComPtr<IConsole> m_pConsole;
    ComPtr<IGuest> m_pGuest;
    std::array<uint32_t, StatCount> m_aStats{};
};

} // namespace pm
