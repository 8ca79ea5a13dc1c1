// The virtual graphics device as the guest's video drivers see it on the simulated kernel: the
// mode registers behind ports 0x1CE/0x1CF, video memory at physical 0xE0000000, the channel's
// guest port 0x3D0 and host port 0x3B0, the host flags word, an interrupt line; the device's half
// of the channel (every buffer checked before it is read), the display commands, and the host's
// reader of each screen's acceleration ring. What it learns goes to a GraphicsHost.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace guestdev {

class GraphicsHost;

/** How the device completes 2D and 3D command buffers (channel info 9, 10, 11). */
enum class CompletionPolicy
{
    Now,       ///< before the port write returns
    Later,     ///< flag 0x10000 set; completed by CompletePending, with the interrupt
    Never,     ///< flag 0x10000 set and kept
    Host,      ///< handed to the host, which completes through CompleteVhwa / CompleteCr
};

struct GraphicsConfig
{
    uint32_t cbVRAM = 16u << 20;
    /** Video memory to use (cbVRAM bytes, kept by the creator); null: the device's own. */
    uint8_t *pbVRAM = nullptr;
    /** Identification values register 0 echoes (0xB0C2 always). */
    bool fHGSMI = true;
    bool fAnyX = true;
    uint32_t cMonitors = 1;
    /** What QUERY_CONF32 answers for the host area. */
    uint32_t cbHostAreaWanted = 0;
    /** What a capability report answers (VERR_NOT_IMPLEMENTED: the host does not know it). */
    int32_t rcReportCaps = 0;
    uint32_t uVector = 10;
};

/** What the device answers to the 2D capability queries (QUIL_VHWA_QUERY_INFO1 and _INFO2) when
 *  it completes 2D commands itself (policies Now and Later). */
struct VhwaHostCaps
{
    bool fAnswer = true;            ///< false: the queries fail (VERR_NOT_SUPPORTED)
    uint32_t cfgFlags = 1;          ///< bit 0: acceleration enabled
    uint32_t caps = (1u << 11) | (1u << 13) | (1u << 14) | (1u << 22);
    uint32_t colorKeyCaps = (1u << 4) | (1u << 13);
    uint32_t surfaceCaps = (1u << 4) | (1u << 7) | (1u << 28);
    uint32_t cOverlays = 1;
    std::vector<uint32_t> fourCC;   ///< reported by _INFO1 as their count, listed by _INFO2
    bool fChangeInfo2Count = false; ///< _INFO2 answers with a count other than the one asked
};

/** One buffer the guest submitted on the guest port. */
struct GraphicsSubmission
{
    uint32_t off = 0;
    uint8_t u8Channel = 0;
    uint16_t u16Info = 0;
    /** VINF_SUCCESS, or why the device refused it unread: VERR_INVALID_HANDLE (offset, size or
     *  checksum), VERR_INVALID_FUNCTION (channel or code). */
    int32_t rc = 0;
    /** The data as submitted (empty when refused). */
    std::vector<uint8_t> abData;
};

/** The guest's channel setup as the device saw it. */
struct GraphicsChannelState
{
    uint32_t offHostFlags = 0xFFFFFFFF;
    uint32_t offHostArea = 0;
    uint32_t cbHostArea = 0;
    uint32_t fCaps = 0;
    bool fCapsReported = false;
};

class GraphicsDevice
{
public:
    explicit GraphicsDevice(const GraphicsConfig &cfg = GraphicsConfig());
    ~GraphicsDevice();
    GraphicsDevice(const GraphicsDevice &) = delete;
    GraphicsDevice &operator=(const GraphicsDevice &) = delete;

    uint8_t *VRAM() const;
    uint32_t VRAMSize() const;
    /** Where what the device learns goes (null: nowhere). */
    void SetHost(GraphicsHost *pHost);
    void SetCompletionPolicy(CompletionPolicy enmPolicy);
    /** The status the device writes when it completes a 2D command (its result) or a VDMA
     *  command buffer (the descriptor's result): VINF_SUCCESS, or VERR_INTERRUPTED when it
     *  preempted the work. VDMA control messages always succeed. */
    void SetCompletionStatus(int32_t rc);
    void SetVhwaCaps(const VhwaHostCaps &caps);
    /** What QUERY_CONF32 answers from now on (the monitor count also bounds the screens). */
    void SetQueryAnswers(uint32_t cMonitors, uint32_t cbHostAreaWanted);

    /** A mode register's value as the guest set it. */
    uint16_t ModeRegister(uint16_t uIndex) const;
    std::vector<GraphicsSubmission> TakeSubmissions();
    GraphicsChannelState ChannelState() const;
    /** The host flags word (0 before the guest told where it is). */
    uint32_t HostFlags() const;

    /** The host's pace: reads every enabled screen's ring as the host does (also on a flush). */
    void DrainRings();
    /** The host is busy: the next cFlushes flush messages drain nothing. */
    void HoldRingsOnFlush(unsigned cFlushes);

    /** The host places a buffer in the host area and queues it: host flags bits 0 and 1, the
     *  interrupt, whose deferred calls run on the calling thread (as on the processor that took
     *  it; not at DISPATCH_LEVEL or above), which must hold no lock they need. Its offset, or
     *  0xFFFFFFFF when the area has no room or is not set up. */
    uint32_t PostHostBuffer(uint8_t u8Channel, uint16_t u16Info, const void *pvData, uint32_t cbData);
    /** Host buffers the guest returned through the host port, in order. */
    std::vector<uint32_t> TakeReturnedHostBuffers();

    /** Completes the buffers kept by CompletionPolicy::Later: queued for the guest port, host
     *  flags bits 1 and 2, the interrupt. Their count. */
    size_t CompletePending();
    /** The host completes a 2D or 3D command it was handed. */
    void CompleteVhwa(void *pvCmd);
    void CompleteCr(void *pvCmd, int32_t rc);
    /** True when an interrupt routine claimed the last raise. */
    bool RaiseInterrupt();

    class State;

private:
    std::unique_ptr<State> m_pState;
};

} // namespace guestdev
