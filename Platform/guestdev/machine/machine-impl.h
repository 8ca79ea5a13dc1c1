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

#include <map>
#include <sys/types.h>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace guestmachine {

/** What the guest programs' frames and the buffers their calls announce may hold together: a
 *  few of the largest calls at once. */
inline constexpr size_t kcbMachineFrameBudget = 4 * size_t{guestdev::machine::kMaxPayload};
/** The most requests of one connection that run at once; one past them is refused. */
inline constexpr size_t kcMachineRequestsInFlight = 64;

struct GuestMachine::Impl
{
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
    std::vector<std::pair<PDRIVER_OBJECT, PDEVICE_OBJECT>> drivers;
    std::unique_ptr<MachineAdapter> pVideo;   ///< a video miniport's adapter on the graphics device
    std::unique_ptr<MachineInput> pInput;   ///< the PS/2 keyboard and mouse a monitor's input reaches
    MachineDesktop desktop;                 ///< its programs' top-level windows
    int fdListen = -1;       ///< the guest programs' socket
    int fdHostListen = -1;   ///< the host side's socket (-1: none)
    std::atomic<bool> fStop{false};
    /** What the guest programs' frames hold at once past their first bytes. */
    guestdev::machine::FrameBudget frameBudget{kcbMachineFrameBudget};

    std::mutex lock;
    std::set<int> connections;
    MachineThreads connectionThreads;
};

} // namespace guestmachine
