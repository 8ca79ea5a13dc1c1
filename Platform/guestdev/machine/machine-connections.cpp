// The guest machine's server loop: the sockets' new connections, every connection's bytes as
// they come, the requests of whole frames started on the machine's threads, refusals and ends.
//
// Linux notes:
// - One thread (the server loop) polls every connection and reads what each sent as it comes,
//   without waiting: a connection that rests, or whose frame is still coming, takes no thread.
//   A frame whose bytes stop for kMachineFrameStall, or that takes longer than
//   kMachineFrameWhole, ends its connection; one that finds no room in the frames' budget waits
//   for it (its connection not read meanwhile, only its end seen), at most kMachineRoomWait, then
//   it is read into nothing and refused. While one waits, a frame that holds room and comes
//   slowly gives it up the same way (and in a standoff of waiting frames, the one holding the
//   most), so a sender that trickles holds nothing others need. Time the machine was stopped (a
//   paused VM's) counts for no peer.
// - A program is its peer process: its connections share one share of the frames' budget. The
//   programs the machine started (its guest services, which carry the host's guest control)
//   are told by their pid (pinned by the peer's pidfd where the kernel gives one) and their
//   requests count apart, so no other program takes them.
// - Freed memory the process keeps past kcbMachineKeptFree goes back to the system once a large
//   frame or call went, so that what the machine holds follows what its frames hold.
#include "machine-connection.h"
#include "machine-descriptor-limit.h"
#include "machine-impl.h"
#include "machine-peer.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace guestmachine {
namespace {

using MachineClock = std::chrono::steady_clock;

/** Sends what the connection's refusals hold without waiting (its send lock not waited for
 *  either: a request's answer may be going out); true when all went, false when some wait;
 *  *pfGone when the peer is gone. */
bool machineSendRefusals(MachineConnection &conn, bool *pfGone)
{
    std::unique_lock<std::mutex> guard(conn.sendLock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    size_t off = 0;
    while (off < conn.refusals.size())
    {
        ssize_t const cb = send(conn.fd, conn.refusals.data() + off, conn.refusals.size() - off,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
        if (cb > 0)
            off += size_t(cb);
        else if (cb < 0 && errno == EINTR)
            continue;
        else
        {
            *pfGone = !(cb < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
    }
    conn.refusals.erase(conn.refusals.begin(), conn.refusals.begin() + std::ptrdiff_t(off));
    return conn.refusals.empty();
}

/** Freed memory the machine keeps for its next calls (see machine-main.cpp): one of the largest
 *  frames; past that, what a large frame or call left goes back to the system once it is freed. */
constexpr size_t kcbMachineKeptFree = guestdev::machine::kMaxPayload;

/** After cbFreed bytes of a frame or call were freed: past what is kept, the free memory goes
 *  back, so that what the machine holds follows what its frames hold. */
void machineAfterFree(size_t cbFreed)
{
    if (cbFreed >= (1u << 20) && mallinfo2().fordblks > kcbMachineKeptFree)
        malloc_trim(0);
}

/** What the connections of the peer process (by its pid; none told: the connection alone) may
 *  hold of the frames' budget: one share for all of them. The shares of processes gone are
 *  forgotten now and then. */
std::shared_ptr<guestdev::machine::FrameBudget> machineProgramShare(GuestMachine::Impl &d, pid_t pidPeer)
{
    auto pShare = std::make_shared<guestdev::machine::FrameBudget>(kcbMachineProgramShare);
    if (pidPeer <= 0)
        return pShare;
    if (d.programShares.size() > 2 * d.live.size() + 64)
        std::erase_if(d.programShares, [](const auto &entry) { return entry.second.expired(); });
    std::weak_ptr<guestdev::machine::FrameBudget> &known = d.programShares[pidPeer];
    if (std::shared_ptr<guestdev::machine::FrameBudget> pKnown = known.lock())
        return pKnown;
    known = pShare;
    return pShare;
}

/** The frame coming on the connection is refused: the room it held goes (a wait for room it was
 *  in ends), and its bytes are read into nothing. */
void machineRefuseFrame(MachineConnection &conn, MachineClock::time_point now)
{
    size_t const cbFreed = conn.pCharge->Size();
    conn.incoming.Refuse();
    conn.pCharge->Release();
    machineAfterFree(cbFreed);
    if (std::exchange(conn.fWaitingForRoom, false))
    {
        conn.tsLastBytes = now;
        conn.tsBegun += now - conn.tsRoomAsked;
    }
}

/** The connection is still served (not ended, its descriptor not another's by now). */
bool machineIsLive(GuestMachine::Impl &d, const std::shared_ptr<MachineConnection> &pConn)
{
    auto const it = d.live.find(pConn->fd);
    return it != d.live.end() && it->second == pConn;
}

} // namespace

void GuestMachine::Serve()
{
    Impl &d = *m_pImpl;
    std::vector<pollfd> afd;
    std::vector<std::shared_ptr<MachineConnection>> polled, waiting;
    while (!d.fStop)
    {
        // The connections' times first: what they end or refuse is not polled. A frame that
        // stopped coming, or takes too long, ends its connection; a wait for room that took too
        // long refuses its frame, which is then read into nothing.
        auto const now = MachineClock::now();
        auto tsNext = MachineClock::time_point::max();
        polled.clear();
        waiting.clear();
        for (auto it = d.live.begin(); it != d.live.end();)
        {
            std::shared_ptr<MachineConnection> const pConn = (it++)->second;
            MachineConnection &conn = *pConn;
            if (conn.fWaitingForRoom)
            {
                auto const tsEnd = conn.tsRoomAsked + kMachineRoomWait;
                if (now < tsEnd)
                {
                    tsNext = std::min(tsNext, tsEnd);
                    waiting.push_back(pConn);
                    continue;
                }
                machineRefuseFrame(conn, now);
            }
            if (conn.incoming.InFrame() && conn.refusals.empty())
            {
                auto const tsEnd = std::min(conn.tsLastBytes + kMachineFrameStall, conn.tsBegun + kMachineFrameWhole);
                if (now >= tsEnd)
                {
                    if (!std::exchange(conn.fToldLate, true))
                        std::fprintf(stderr, "QuilGuestMachine: a guest program's frame did not come in time: its "
                                             "connection ends\n");
                    EndLater(pConn);
                    continue;
                }
                tsNext = std::min(tsNext, tsEnd);
            }
            if (!conn.refusals.empty())
                tsNext = std::min(tsNext, now + std::chrono::milliseconds(10));   // its send lock may be free then
            polled.push_back(pConn);
        }
        // Frames wait for room: those that hold some and come slowly give it up. When only
        // frames that wait hold it, the one that holds the most gives it up once a second.
        if (!waiting.empty())
        {
            bool fGiven = false;
            for (const std::shared_ptr<MachineConnection> &pConn : polled)
            {
                MachineConnection &conn = *pConn;
                if (conn.fHost || !conn.pCharge || conn.pCharge->Size() < kcbMachineFrameStep || !conn.refusals.empty())
                    continue;
                if (now < conn.tsStep + kMachineFrameSlow)
                {
                    tsNext = std::min(tsNext, conn.tsStep + kMachineFrameSlow);
                    continue;
                }
                machineRefuseFrame(conn, now);
                fGiven = true;
            }
            MachineConnection *pMost = nullptr;
            for (const std::shared_ptr<MachineConnection> &pConn : waiting)
                if (pConn->pCharge->Size() >= kcbMachineFrameStep && (!pMost || pConn->pCharge->Size() > pMost->pCharge->Size()))
                    pMost = pConn.get();
            if (!fGiven && waiting.size() > 1 && pMost)
            {
                if (now >= std::max(pMost->tsRoomAsked, d.tsRoomGivenUp) + kMachineFrameSlow)
                {
                    machineRefuseFrame(*pMost, now);
                    d.tsRoomGivenUp = now;
                    fGiven = true;
                }
                else
                    tsNext = std::min(tsNext, std::max(pMost->tsRoomAsked, d.tsRoomGivenUp) + kMachineFrameSlow);
            }
            if (fGiven)
            {
                if (!std::exchange(d.fToldSlow, true))
                    std::fprintf(stderr, "QuilGuestMachine: a guest program's frame gave its room up to others (it came "
                                         "slowly, or waited holding the most): it is refused; others may follow\n");
                uint64_t const u = 1;   // the frames that wait look again
                [[maybe_unused]] ssize_t const cb = write(d.fdWake, &u, sizeof(u));
            }
        }
        // The sockets, the wake-up (a request ended, so there may be room), and the connections:
        // one with answers to send is polled for room to send them, its frames meanwhile not.
        afd.assign({{d.fdListen, POLLIN, 0}, {d.fdHostListen, POLLIN, 0}, {d.fdWake, POLLIN, 0}});
        for (const std::shared_ptr<MachineConnection> &pConn : polled)
            afd.push_back({pConn->fd, short(pConn->refusals.empty() ? POLLIN : POLLOUT), 0});
        for (const std::shared_ptr<MachineConnection> &pConn : waiting)
            afd.push_back({pConn->fd, 0, 0});   // a frame that waits is not read: only its end is seen
        int cMsWait = -1;
        if (tsNext != MachineClock::time_point::max())
            cMsWait = int(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(tsNext - now).count(), 0, 60000));
        int const cReady = poll(afd.data(), nfds_t(afd.size()), cMsWait);
        if (cReady < 0 && errno != EINTR)
            break;
        // A wait far longer than asked is time the machine did not run (it was stopped, as a
        // paused VM's machine is): none of its peers', so their times move on by it.
        auto const waited = MachineClock::now() - now;
        if (cMsWait >= 0 && waited > std::chrono::milliseconds(cMsWait) + kMachineNotRunning)
            for (auto const &[fd, pConn] : d.live)
            {
                auto const notRunning = waited - std::chrono::milliseconds(cMsWait);
                pConn->tsBegun += notRunning;
                pConn->tsLastBytes += notRunning;
                pConn->tsRoomAsked += notRunning;
                pConn->tsStep += notRunning;
            }
        if (cReady < 0)
            continue;
        bool fWoken = false;
        if (afd[2].revents)
        {
            uint64_t u = 0;
            fWoken = read(d.fdWake, &u, sizeof(u)) > 0;
        }
        for (size_t i = 0; i < polled.size() && !d.fStop; i++)
        {
            std::shared_ptr<MachineConnection> const &pConn = polled[i];
            if (!machineIsLive(d, pConn))
                continue;   // ended meanwhile
            if (!pConn->refusals.empty())
            {
                bool fGone = false;
                if (!machineSendRefusals(*pConn, &fGone))
                {
                    if (fGone)
                        EndLater(pConn);
                    continue;
                }
                pConn->tsLastBytes = MachineClock::now();   // its frames waited for its answers
            }
            if (afd[3 + i].revents)
                ServeBytes(pConn);
        }
        // A program gone while its frame waited for room: what it held goes now.
        for (size_t i = 0; i < waiting.size() && !d.fStop; i++)
            if (afd[3 + polled.size() + i].revents && machineIsLive(d, waiting[i]))
            {
                EndLater(waiting[i]);
                fWoken = true;
            }
        // Something gave room back: the frames that wait for it try again.
        if (fWoken)
            for (const std::shared_ptr<MachineConnection> &pConn : waiting)
                if (machineIsLive(d, pConn) && pConn->fWaitingForRoom)
                    ServeBytes(pConn);
        // What the sockets have waiting, some at a time.
        for (unsigned cAccepts = 0; cAccepts < 2 * 64 && !d.fStop; cAccepts++)
        {
            nfds_t const i = cAccepts % 2;
            if (!afd[i].revents)
                continue;
            bool const fHost = i == 1;
            int const fd = accept4(afd[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    afd[i].revents = 0;   // none waits any more
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors or memory: the connection waits in the backlog a while
                // (or is refused there) rather than the machine ending. Out of descriptors, a
                // program that holds many connections first gives its longest resting one up.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                {
                    if (errno == EMFILE || errno == ENFILE)
                        if (std::shared_ptr<MachineConnection> const pResting = MachineConnectionToGiveUp(d.live))
                        {
                            static bool s_fTold = false;   // the server loop's alone
                            if (!std::exchange(s_fTold, true))
                                std::fprintf(stderr, "QuilGuestMachine: at its descriptor limit, the resting connections "
                                                     "of the guest program that holds the most end as others come\n");
                            EndLater(pResting);
                            continue;
                        }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    afd[0].revents = afd[1].revents = 0;
                    continue;
                }
                return;   // the socket was shut down: the machine stops
            }
            // Host verbs come from the host side only: its socket refuses the machine's own
            // programs (and what they started) as the programs' socket refuses host verbs.
            if (d.fStop || !MachinePeerIsUs(fd) || (fHost && MachinePeerIsOurProgram(fd)))
            {
                close(fd);
                continue;
            }
            guestdev::machine::RoomForLargeFrames(fd);
            // A program the machine started (a guest service) has requests of its own; the
            // connections of one process share what their frames may hold.
            pid_t const pidPeer = fHost ? -1 : MachinePeerPid(fd);
            bool const fService = pidPeer > 0 && d.pPrograms && d.pPrograms->IsStarted(pidPeer);
            std::lock_guard<std::mutex> guard(d.lock);
            try
            {
                d.connections.insert(fd);
                auto pConn = std::make_shared<MachineConnection>(fd, fHost, fService,
                                                                 fHost ? nullptr : machineProgramShare(d, pidPeer),
                                                                 d.requestThreads);
                pConn->tsLastBytes = MachineClock::now();   // it rests from now on
                d.live.emplace(fd, std::move(pConn));
            }
            catch (const std::bad_alloc &)
            {
                // No room for it: refused, as the machine runs on.
                d.connections.erase(fd);
                d.live.erase(fd);
                close(fd);
            }
        }
    }
}

void GuestMachine::ServeBytes(const std::shared_ptr<MachineConnection> &pConn)
{
    namespace gm = guestdev::machine;
    using Step = gm::FrameAssembler::Step;
    Impl &d = *m_pImpl;
    MachineConnection &conn = *pConn;
    // A few frames at a time, so that one connection's stream holds none of the others up.
    for (unsigned cFrames = 0; cFrames < 16;)
    {
        // The host side's frames are its own; the programs' share the machine's budget, no
        // program (its process's connections together) more than its share.
        if (!conn.pCharge)
            conn.pCharge = conn.fHost ? std::make_shared<gm::FrameCharge>()
                                      : std::make_shared<gm::FrameCharge>(&d.frameBudget, conn.pShare.get());
        uint64_t const cbBefore = conn.incoming.BytesTaken();
        bool const fWasInFrame = conn.incoming.InFrame();
        Step const step = conn.incoming.Read(conn.fd, conn.pCharge.get());
        auto const now = MachineClock::now();
        if (conn.incoming.BytesTaken() != cbBefore)
        {
            if (!fWasInFrame)
            {
                conn.tsBegun = conn.tsStep = now;
                conn.cbStepFrom = cbBefore;
            }
            conn.tsLastBytes = now;
            if (conn.incoming.BytesTaken() - conn.cbStepFrom >= kcbMachineFrameStep)
            {
                conn.tsStep = now;
                conn.cbStepFrom = conn.incoming.BytesTaken();
            }
        }
        if (conn.fWaitingForRoom && step != Step::kNoRoom)
        {
            // The room came: the wait was the machine's, not the peer's.
            conn.fWaitingForRoom = false;
            conn.tsBegun += now - conn.tsRoomAsked;
            conn.tsLastBytes = conn.tsStep = now;
        }
        switch (step)
        {
            case Step::kMore:
                return;
            case Step::kNoRoom:
                if (!conn.fWaitingForRoom)
                {
                    conn.fWaitingForRoom = true;
                    conn.tsRoomAsked = now;
                }
                return;
            case Step::kEnd:
                EndLater(pConn);
                return;
            case Step::kRefused:
                conn.pCharge.reset();
                RefuseLater(conn, conn.incoming.Header().uOp, conn.incoming.Header().idRequest,
                            "the machine's requests hold what it takes at once");
                break;
            case Step::kFrame:
                StartRequest(pConn, conn.incoming.TakeFrame());
                break;
        }
        cFrames++;
        if (!conn.refusals.empty())
        {
            bool fGone = false;
            if (!machineSendRefusals(conn, &fGone))
            {
                if (fGone)
                    EndLater(pConn);
                return;   // its answers first
            }
        }
    }
}

void GuestMachine::StartRequest(const std::shared_ptr<MachineConnection> &pConn, guestdev::machine::Frame &&frame)
{
    Impl &d = *m_pImpl;
    MachineConnection &conn = *pConn;
    std::shared_ptr<guestdev::machine::FrameCharge> pCharge = std::move(conn.pCharge);
    uint32_t const uOp = frame.uOp, idRequest = frame.idRequest;
    // The guest's services count apart from the other programs. Past kcMachineRequests the
    // machine is busy: a program that runs several requests (its waits, as like as not) starts
    // no more, one that runs few still does, up to kcMachineRequestsMost.
    std::atomic<size_t> &cMachine = conn.fService ? d.cServiceRequests : d.cRequests;
    size_t const cBefore = cMachine.fetch_add(1);
    size_t const cOwn = conn.cRequests.fetch_add(1);
    if (conn.fService ? cBefore >= kcMachineServiceRequests
                      : cBefore >= kcMachineRequestsMost || (cBefore >= kcMachineRequests && cOwn >= kcMachineBusyShare))
    {
        cMachine--;
        conn.cRequests--;
        RefuseLater(conn, uOp, idRequest, "the machine is busy: too many requests at once");
        return;
    }
    // Each request on a thread of its own: a program's threads may wait at the same time, as
    // many as the bounds let run; one past them is refused, as is one no thread can take.
    bool const fStarted = conn.requests.Start([this, pConn, pCharge, frame = std::move(frame)]() mutable {
        ServeRequest(pConn, frame, *pCharge);
        // What it held goes now, and the frames that wait for room may try again.
        std::vector<uint8_t>().swap(frame.payload);
        size_t const cbFreed = pCharge->Size();
        pCharge->Release();
        machineAfterFree(cbFreed);
        (pConn->fService ? m_pImpl->cServiceRequests : m_pImpl->cRequests)--;
        pConn->cRequests--;
        uint64_t const u = 1;
        [[maybe_unused]] ssize_t const cb = write(m_pImpl->fdWake, &u, sizeof(u));
    }, kcMachineRequestsInFlight);
    if (!fStarted)
    {
        cMachine--;
        conn.cRequests--;
        RefuseLater(conn, uOp, idRequest, "the machine is busy: too many of its requests at once, or no thread for one");
    }
}

void GuestMachine::RefuseLater(MachineConnection &conn, uint32_t uOp, uint32_t idRequest, const char *pszWhy)
{
    // A request refused unread: an open or a control is answered with the error that says the
    // machine is busy, anything else without a payload, which every client takes as a failure.
    namespace gm = guestdev::machine;
    if (!conn.fToldRefused.exchange(true))
        std::fprintf(stderr, "QuilGuestMachine: a guest program's request was refused (%s); others may follow\n",
                     pszWhy);
    gm::Writer w;
    if (uOp == gm::kOpOpen)
    {
        w.U32(guestdev::kPortErrorBusy);
        w.U64(UINT64_MAX);
    }
    else if (uOp == gm::kOpIoctl)
    {
        w.U32(guestdev::kPortErrorBusy);
        w.U32(0);
        w.Blob(nullptr, 0);
        w.U32(0);
    }
    std::vector<uint8_t> const reply = gm::BuildFrame(uOp, idRequest, w.Data());
    conn.refusals.insert(conn.refusals.end(), reply.begin(), reply.end());
}

void GuestMachine::EndLater(const std::shared_ptr<MachineConnection> &pConn)
{
    Impl &d = *m_pImpl;
    d.live.erase(pConn->fd);
    shutdown(pConn->fd, SHUT_RDWR);   // its requests' waits and answers end now
    // Without requests under way (only this loop starts them, and it no longer does for this
    // connection) it ends here: a thousand programs that end at once start no thousand threads.
    if (pConn->requests.Running() == 0)
    {
        EndConnection(pConn);
        // What it held is free: frames waiting for room are looked at again.
        uint64_t const u = 1;
        [[maybe_unused]] ssize_t const cb = write(d.fdWake, &u, sizeof(u));
        return;
    }
    // Its end waits for its requests: on a thread of its own, so the others are served meanwhile.
    if (!d.connectionThreads.Start([this, pConn] {
            EndConnection(pConn);
            uint64_t const u = 1;
            [[maybe_unused]] ssize_t const cb = write(m_pImpl->fdWake, &u, sizeof(u));
        }, SIZE_MAX))
        EndConnection(pConn);
}

void GuestMachine::EndConnection(const std::shared_ptr<MachineConnection> &pConn)
{
    Impl &d = *m_pImpl;
    int const fd = pConn->fd;
    // The frame it was sending goes.
    size_t const cbFrame = pConn->pCharge ? pConn->pCharge->Size() : 0;
    pConn->incoming.Refuse();
    pConn->pCharge.reset();
    machineAfterFree(cbFrame);
    // The program is gone: its process ends, which interrupts its waits and closes its handles.
    shutdown(fd, SHUT_RDWR);
    pConn->pProc->End();
    pConn->requests.JoinAll();
    for (intptr_t h : pConn->handles)
        QuilGuestPortClose(h);
    pConn->handles.clear();
    MachineRegistryCloseAll(pConn->registry);
    d.desktop.Drop(pConn.get());
    pConn->pProc.reset();
    MachineFacilitiesEnd(pConn->facilities, d.pLink.get());
    std::lock_guard<std::mutex> guard(d.lock);
    d.connections.erase(fd);
    close(fd);
}

} // namespace guestmachine
