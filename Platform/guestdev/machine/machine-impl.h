// What the guest machine's sources share: the machine's parts.
#pragma once

#include "machine-connector.h"
#include "machine-desktop.h"
#include "machine-input.h"
#include "machine-link.h"
#include "machine-programs.h"
#include "machine-registry.h"
#include "machine-server.h"
#include "machine-threads.h"
#include "machine-video.h"

#include <guestdev/integration-device.h>

#include <hgsvc/service-host.h>

#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sys/types.h>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace guestmachine {

/** What the guest programs' frames and the buffers their calls announce may hold together: a
 *  few of the largest calls at once. */
inline constexpr size_t kcbMachineFrameBudget = 4 * size_t{guestdev::machine::kMaxPayload};
/** What the frames and calls of one program's connections (those of one process) may hold of
 *  it together: no program takes all of it, however many connections it makes. */
inline constexpr size_t kcbMachineProgramShare = kcbMachineFrameBudget / 2;
/** How long a frame may take once its first byte came: its bytes may stop for 5 s at a time and
 *  must all come within 30 s (a frame past either ends its connection); the time it waits for
 *  room in the budget is not counted, and is at most 35 s (longer than a frame that stopped
 *  may hold room) before the frame is refused. */
inline constexpr std::chrono::seconds kMachineFrameStall{5};
inline constexpr std::chrono::seconds kMachineFrameWhole{30};
inline constexpr std::chrono::seconds kMachineRoomWait{35};
/** A frame that holds room while another frame waits for room gives its room up (it is read
 *  into nothing and refused) once its last kcbMachineFrameStep bytes take longer than
 *  kMachineFrameSlow: a sender that trickles its frame holds no room that others need. */
inline constexpr size_t kcbMachineFrameStep = 64 * 1024;
inline constexpr std::chrono::seconds kMachineFrameSlow{1};
/** A wait of the server loop this much longer than asked was time the machine did not run. */
inline constexpr std::chrono::seconds kMachineNotRunning{1};
/** The most requests of one connection that run at once; one past them is refused. */
inline constexpr size_t kcMachineRequestsInFlight = 64;
/** The guest programs' requests that run at once (each on a thread): past this many the machine
 *  is busy, and only a program that runs fewer than kcMachineBusyShare of its own starts one
 *  more (a program's requests that wait, however long, take no other program's turn), up to
 *  kcMachineRequestsMost in all; past them a request is refused, the machine busy. */
inline constexpr size_t kcMachineRequests = 256;
inline constexpr size_t kcMachineBusyShare = 4;
inline constexpr size_t kcMachineRequestsMost = 512;
/** The requests the programs the machine started itself (the guest's services, whose requests
 *  carry the host's guest control) run at once: counted apart, so no other program takes them. */
inline constexpr size_t kcMachineServiceRequests = 128;
/** The most threads the requests' pool keeps: the most requests of the programs and of the
 *  services, and room for those that finished one and are on their way back to wait for the next. */
inline constexpr size_t kcMachineRequestThreads = kcMachineRequestsMost + kcMachineServiceRequests + kcMachineRequestsInFlight;

struct GuestMachine::Impl
{
    /** The threads of the connections' requests, and of their ends (first: they go last). */
    MachineThreadPool requestThreads{kcMachineRequestThreads};
    MachineThreadPool endThreads{SIZE_MAX};
    MachineOptions options;
    bool fKernel = false;
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<hgsvc::ServiceHost> pHost;
    std::unique_ptr<MachineConnector> pConnector;
    std::unique_ptr<LinkConnector> pLink;
    std::unique_ptr<LinkGraphicsHost> pLinkVideo;   ///< the graphics device's host over the link
    uint8_t *pbVideoMemory = nullptr;               ///< the monitor's video memory, mapped
    size_t cbVideoMemory = 0;
    std::unique_ptr<MachinePrograms> pPrograms;   ///< the guest programs it started, and theirs
    /** Ends the guest programs when the monitor asks (it powers off or resets the VM), while
     *  the link still serves them. */
    std::thread endProgramsThread;
    std::atomic<bool> fEndingPrograms{false};   ///< no program starts any more
    std::vector<std::pair<PDRIVER_OBJECT, PDEVICE_OBJECT>> drivers;
    std::unique_ptr<MachineAdapter> pVideo;   ///< a video miniport's adapter on the graphics device
    std::unique_ptr<MachineInput> pInput;   ///< the PS/2 keyboard and mouse a monitor's input reaches
    MachineDesktop desktop;                 ///< its programs' top-level windows
    int fdListen = -1;       ///< the guest programs' socket
    int fdHostListen = -1;   ///< the host side's socket (-1: none)
    std::atomic<bool> fStop{false};
    /** What the guest programs' frames hold at once past their first bytes. */
    guestdev::machine::FrameBudget frameBudget{kcbMachineFrameBudget};

    /** The requests running now, of the guest programs' connections and of its services'. */
    std::atomic<size_t> cRequests{0};
    std::atomic<size_t> cServiceRequests{0};
    /** What the connections of each peer process may hold of the frames' budget, by its pid:
     *  the server loop's alone. */
    std::map<pid_t, std::weak_ptr<guestdev::machine::FrameBudget>> programShares;
    bool fToldSlow = false;   ///< that a frame gave its room up is in the log (the server loop's)
    /** When a frame that waited for room last gave its room up (the server loop's). */
    std::chrono::steady_clock::time_point tsRoomGivenUp;
    /** Wakes the server loop: a request ended (what it held went), or a connection's end did. */
    int fdWake = -1;
    /** The connections, by descriptor: the server loop's alone (and the machine's end's, after it). */
    std::map<int, std::shared_ptr<MachineConnection>> live;

    std::mutex lock;
    std::set<int> connections;   ///< every connection's descriptor until it is closed
    /** The ends of connections, each waiting for its requests. */
    MachineThreads connectionThreads{endThreads};
};

} // namespace guestmachine
