// One connection of the guest machine's sockets: the simulated process it is, what it opened
// and reported, its requests, and what the server loop keeps of the frame it is sending.
#pragma once

#include "machine-impl.h"

#include <guestdev/machine-protocol.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace guestmachine {

/** The facilities one guest program's process reported, each with the last status it gave. */
struct MachineFacilities
{
    std::mutex lock;
    std::map<uint32_t, uint32_t> last;
    /** The guest capabilities it set and did not clear (the tray's seamless and graphics). */
    uint32_t fCaps = 0;
};

/** A program's process ended: each facility it left up (killed, it could not say it stopped) is
 *  reported inactive to the monitor (pLink; none: only said), and the capabilities it set
 *  cleared. */
void MachineFacilitiesEnd(MachineFacilities &facilities, LinkConnector *pLink);

/** One connection's process and what it opened, and its requests. The server loop reads what it
 *  sends as it comes; each whole frame's request runs on a thread of the machine's pool. */
struct MachineConnection
{
    /** Its requests run on the pool's threads. */
    MachineConnection(int fdConn, bool fHostConn, bool fServiceConn,
                      std::shared_ptr<guestdev::machine::FrameBudget> pProgramShare, MachineThreadPool &pool)
        : fd(fdConn), fHost(fHostConn), fService(fServiceConn), pShare(std::move(pProgramShare)), requests(pool)
    {
    }

    int const fd;
    bool const fHost;      ///< of the host side's socket
    bool const fService;   ///< of a program the machine started (a guest service)
    std::unique_ptr<ntsim::Process> pProc = ntsim::CreateProcess();
    MachineFacilities facilities;
    std::mutex lock;
    std::set<intptr_t> handles;
    std::mutex sendLock;
    MachineRegistryKeys registry;
    /** What its frames and their requests, with those of its process's other connections, may
     *  hold of the machine's budget at once (none: the host side's, which holds none of it). */
    std::shared_ptr<guestdev::machine::FrameBudget> const pShare;
    MachineThreads requests;
    std::atomic<size_t> cRequests{0};        ///< its requests that run now
    std::atomic<bool> fBad{false};           ///< a request it sent could not be read: it ends
    std::atomic<bool> fToldRefused{false};   ///< a refusal of its requests is in the log
    std::atomic<bool> fToldHostVerb{false};  ///< its host verb's refusal is
    bool fToldLate = false;                  ///< that a frame of it came too late is

    // What the server loop alone reads and changes: the frame coming, its times and charge.
    guestdev::machine::FrameAssembler incoming;
    std::shared_ptr<guestdev::machine::FrameCharge> pCharge;
    /** Empty answers not sent yet: its frames wait until they went (a program that does not
     *  read its answers sends no more). */
    std::vector<uint8_t> refusals;
    bool fWaitingForRoom = false;   ///< its frame's next bytes wait for room in the budget
    std::chrono::steady_clock::time_point tsBegun;       ///< the frame's first byte (moved on by waits for room)
    std::chrono::steady_clock::time_point tsLastBytes;   ///< the frame's last bytes (or the end of a wait)
    std::chrono::steady_clock::time_point tsRoomAsked;   ///< when its wait for room began
    /** When the frame's last step of kcbMachineFrameStep bytes came (or its wait for room
     *  ended), and where that step began. */
    std::chrono::steady_clock::time_point tsStep;
    uint64_t cbStepFrom = 0;
};

} // namespace guestmachine
