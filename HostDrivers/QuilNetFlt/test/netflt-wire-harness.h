// One instance of the trunk core over a scripted adapter, a recording switch port and a
// recording host protocol, for the frame-path tests and benchmarks.
#pragma once

#include "netflt-frames.h"

#include "win/drv/QuilNetFltWinLink.h"

#include <ndis/adapter-sim.h>
#include <ndis/host-sim.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace netflttest {

/** The recording switch: the frames delivered to it (joined) and whether it consumes them. */
struct RecordingSwitch
{
    NETTRUNKSWPORT Port{};
    std::mutex Lock;
    std::vector<std::pair<Frame, uint32_t>> Delivered;
    std::vector<const void *> FirstSegments;
    bool fConsume = false;
    bool fRecord = true;                   ///< false: only count
    std::atomic<uint64_t> cFrames{0};
    std::vector<std::string> Reports;      ///< "mac 02:...", "promiscuous 0", "offload 0 3", "no-preempt 0"
};

/** What a bind hands the init hook. */
struct AttachContext
{
    NDIS_HANDLE hProtocol;
    std::u16string AdapterName;
    NDIS_HANDLE hHostMiniport;
};

/** The whole arrangement; Start and Stop run on a kernel thread. The trunk starts active. */
struct WireRig
{
    RecordingSwitch Switch;
    NDIS_HANDLE hProtocol = nullptr;
    ndissim::Adapter *pAdapter = nullptr;
    NDIS_HANDLE hHost = nullptr;
    PNETFLTINSTANCE pThis = nullptr;

    bool Start();
    void Stop();
};

/** The loopback-suppression flags the driver entry would have chosen. */
extern ULONG g_fNetFltTestLoopbackFlags;
/** Instances destroyed with references, frames or transfers still on them. */
extern std::atomic<uint32_t> g_cNetFltTestLeftovers;

} // namespace netflttest
