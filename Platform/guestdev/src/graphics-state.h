// The graphics device's state behind its public face: the port model the simulated kernel
// calls, video memory, the mode registers, the channel's queues, and the screens' rings. One
// recursive lock serialises the device; the host is called under it (the host may call back,
// as a completion, on the same thread).
#pragma once

#include <guestdev/graphics-device.h>

#include <QuilDev/HGSMI.h>
#include <QuilDev/QLVA.h>

#include <nt/sim.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace guestdev {

class GraphicsDevice::State final : public ntsim::PortModel
{
public:
    explicit State(const GraphicsConfig &cfg);
    ~State() override;

    uint32_t Read(uint16_t uPort, unsigned cb) override;
    void Write(uint16_t uPort, unsigned cb, uint32_t uValue) override;

    /** The data of a buffer at off when its offset, size and checksum check; null otherwise. */
    HGSMIBufferHeader *CheckedBufferLocked(uint32_t off);
    /** Serves one submitted guest buffer (graphics-channel.cpp). */
    void SubmitLocked(uint32_t off);
    int32_t DispatchLocked(uint32_t off, HGSMIBufferHeader *pHeader);
    /** Reads one screen's ring as the host does (graphics-ring.cpp). */
    void DrainRingLocked(unsigned uScreen, uint32_t offRing);
    void SetHostFlagsLocked(uint32_t fSet, uint32_t fClear);
    void ModeRegisterWrittenLocked(uint16_t uIndex);
    /** The interrupt; with fDpcsHere the deferred calls it queued run on the calling thread, as
     *  on the processor that took it (for a raise that holds no lock one of them may need). */
    bool RaiseLine(bool fDpcsHere = false);
    /** The device's own answer to a 2D command or VDMA message, written when it completes it
     *  (graphics-channel.cpp). */
    void AnswerCommandLocked(uint32_t off);

    GraphicsConfig const m_Config;
    std::unique_ptr<uint8_t[]> m_pbOwnVRAM;
    uint8_t *m_pbVRAM;

    mutable std::recursive_mutex m_Lock;
    GraphicsHost *m_pHost = nullptr;
    CompletionPolicy m_enmPolicy = CompletionPolicy::Now;
    int32_t m_rcCompletion = 0;
    VhwaHostCaps m_VhwaCaps;
    uint64_t m_hNextSurface = 1;
    uint32_t m_cMonitors;
    uint32_t m_cbHostAreaWanted;

    // Mode registers.
    uint16_t m_uIndex = 0;
    uint16_t m_uIdWritten = 0;
    uint16_t m_au16Regs[16] = {};

    // The channel.
    GraphicsChannelState m_Channel;
    std::deque<GraphicsSubmission> m_Submissions;
    /** Guest buffers kept for later completion, and those completed, waiting for the guest port. */
    std::set<uint32_t> m_Pending;
    std::deque<uint32_t> m_Completed;
    /** Host buffers: queued for the host port, handed out, returned; the area's used ranges. */
    std::deque<uint32_t> m_HostQueue;
    std::vector<uint32_t> m_HostReturned;
    std::map<uint32_t, uint32_t> m_HostAreaUsed;   ///< offset -> size
    /** Enabled rings by screen: their video memory offset. */
    std::map<unsigned, uint32_t> m_Rings;
    std::vector<QLVAINFOVIEW> m_Views;
    unsigned m_cFlushesHeld = 0;
};

} // namespace guestdev
