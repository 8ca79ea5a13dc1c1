// A machine whose guest is the guest machine, run by QuilHeadless through QuilSVC, under faults:
// a machine that stops reading its link, a restore, copies, killed guest programs and a killed
// machine, and a machine program that misbehaves on its link (the test's hostile machine).
#include "guest-machine-faults.h"

#include <hgsvc/hgcm-link.h>

#include <gtest/gtest.h>

#include <rt/err.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

/** What the guest programs' frames may hold in the machine together (its kcbMachineFrameBudget,
 *  four of the largest frames of 17 MiB), in KiB. */
constexpr unsigned long kcKiBMachineFrameBudget = 4 * 17 * 1024;


/** The most the machine may hold while frames hold its budget, from what it held before: the
 *  budget and a margin of half of it (the freed memory the machine keeps for its next call, one
 *  of the largest frames or a quarter of the budget, and as much again for what a growing
 *  payload's copy holds for a moment and the machine's own bookkeeping); with the address
 *  sanitizer also its shadow of that memory (an eighth) and its quarantine of what was freed
 *  (8 MiB, as smallQuarantineEnv sets it). Below twice the budget either way. */
unsigned long machineFrameBoundKiB(unsigned long cKiBBefore)
{
    unsigned long cKiBMargin = kcKiBMachineFrameBudget / 2;
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    cKiBMargin += kcKiBMachineFrameBudget / 8 + 8 * 1024;
#endif
    static_assert(kcKiBMachineFrameBudget / 2 + kcKiBMachineFrameBudget / 8 + 8 * 1024 < kcKiBMachineFrameBudget);
    return cKiBBefore + kcKiBMachineFrameBudget + cKiBMargin;
}

/** How many of the connections the peer ended (their reads came to the end) within a minute. */
size_t endedWithinAMinute(const std::vector<int> &fds)
{
    std::vector<bool> ended(fds.size(), false);
    size_t cEnded = 0;
    auto const tsEnd = std::chrono::steady_clock::now() + 60s;
    while (cEnded < fds.size() && std::chrono::steady_clock::now() < tsEnd)
    {
        std::vector<pollfd> afd;
        for (size_t i = 0; i < fds.size(); i++)
            afd.push_back({ended[i] ? -1 : fds[i], POLLIN, 0});
        if (poll(afd.data(), nfds_t(afd.size()), 1000) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); i++)
        {
            char ach[4096];
            if (!afd[i].revents || ended[i])
                continue;
            ssize_t const cb = recv(fds[i], ach, sizeof(ach), MSG_DONTWAIT);
            if (cb == 0 || (cb < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            {
                ended[i] = true;
                cEnded++;
            }
        }
    }
    return cEnded;
}

/** Sends what the peer takes of the bytes, waiting at most 100 ms for it to take more: the
 *  bytes that went. */
size_t sendWhatGoes(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size())
    {
        ssize_t const cb = send(fd, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (cb > 0)
            off += size_t(cb);
        else if (cb < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd pfd{fd, POLLOUT, 0};
            if (poll(&pfd, 1, 100) <= 0)
                break;
        }
        else if (!(cb < 0 && errno == EINTR))
            break;
    }
    return off;
}

// A machine stopped (as a hung one would be) takes nothing from its link: the keys for it do
// not hold the VM up, and when its VM process is killed, the machine stops with it.
TEST_F(GuestMachineFaultsTest, AStoppedGuestMachineHoldsNoInputUpAndEndsWithItsKilledVM)
{
    launchMachine({{"MachineStart", "none"}});
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket); }));
    ASSERT_EQ(0, kill(pidMachine, SIGSTOP));
    ASSERT_TRUE(waitUntil([&] { return procState(pidMachine) == 'T'; }));
    for (size_t cCodes : {50000, 1000})
    {
        auto codes = putScancodes(m_pConsole, cCodes);
        EXPECT_EQ(S_OK, withinOrKill(codes, 60s, m_pidVM, "PutScancodes"));
    }
    EXPECT_EQ(MachineState_Running, state());

    // Its VM process killed: the stopped machine ends too, and takes its socket with it.
    m_pConsole.setNull();
    ASSERT_EQ(0, kill(m_pidVM, SIGKILL));
    EXPECT_TRUE(m_states.waitFor(MachineState_Aborted));
    EXPECT_TRUE(waitUntil([&] { return procState(pidMachine) == '\0' && !fs::exists(m_socket); }))
        << "the machine is " << procState(pidMachine);
    m_states.detach();
}

// A machine program that never reads its link and ignores the VM's stop: input is dropped, a
// signal to QuilHeadless still powers the machine off (the VM ends the machine after a few
// seconds), and the third signal ends QuilHeadless at once.
TEST_F(GuestMachineFaultsTest, AGuestMachineThatNeverReadsIsEndedByThePowerOff)
{
    launchMachine({{"MachineProgram", QUIL_HOSTILE_MACHINE_PROGRAM}}, hostileEnv("no-read"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ("up\n", hostileReport());
    pid_t const pidMachine = m_hostile.empty() ? -1 : m_hostile.front().pid();
    // More than the VM keeps for a machine (256 KiB of input) and its link's socket buffer take
    // together: the rest is dropped. (The link asks for room for a large frame, which the system
    // grants up to its maximum and doubles for its own bookkeeping; every byte in it counted.)
    size_t cbDefault = 0, cbMax = 0;
    if (!(std::ifstream("/proc/sys/net/core/wmem_default") >> cbDefault) || !cbDefault)
        cbDefault = 4u << 20;
    if (!(std::ifstream("/proc/sys/net/core/wmem_max") >> cbMax) || !cbMax)
        cbMax = 4u << 20;
    size_t const cbSocket = std::max(cbDefault, 2 * std::min<size_t>(hgsvc::link::kcbLinkRoom, cbMax));
    size_t const cCodesAll = (256u << 10) + cbSocket + (1u << 20);
    for (size_t cCodes : {size_t(50000), size_t(1000), cCodesAll})
        for (size_t cLeft = cCodes; cLeft;)
        {
            size_t const cBatch = std::min<size_t>(cLeft, 300000);
            auto codes = putScancodes(m_pConsole, cBatch);
            EXPECT_EQ(S_OK, withinOrKill(codes, 60s, m_pidVM, "PutScancodes"));
            cLeft -= cBatch;
        }
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    for (LONG i = 0; i < 100; i++)
        ASSERT_EQ(S_OK, pMouse->PutMouseEvent(1, 1, 0, 0, 0));
    EXPECT_TRUE(waitUntil([&] { return releaseLog().find("does not take its input") != std::string::npos; }));

    auto const tsStart = std::chrono::steady_clock::now();
    m_pConsole.setNull();
    ASSERT_EQ(0, kill(m_pidVM, SIGINT));
    if (!m_states.waitFor(MachineState_PoweredOff, 60s))
    {
        // Where it stands, for the run that shows it: the states heard, the machine's own state,
        // the processes and the end of the VM's log.
        std::string heard, log = releaseLog();
        for (MachineState enmState : m_states.states())
            heard += " " + std::to_string(int(enmState));
        ADD_FAILURE() << "no PoweredOff within 60 s; heard" << heard << ", the machine is " << int(state())
                      << ", the VM process '" << procState(m_pidVM) << "', the machine '" << procState(pidMachine)
                      << "'; the VM's log ends:\n" << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
    }
    std::cout << "powered off in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsStart).count()
              << " ms\n";
    EXPECT_TRUE(waitUntil([&] { return procState(m_pidVM) == '\0' || procState(m_pidVM) == 'Z'; }));
    EXPECT_TRUE(waitUntil([&] { return procState(pidMachine) == '\0'; })) << "the machine outlived the power-off";
    m_states.detach();
}

TEST_F(GuestMachineFaultsTest, TheThirdSignalEndsQuilHeadlessWhileItsMachineDoesNotStop)
{
    launchMachine({{"MachineProgram", QUIL_HOSTILE_MACHINE_PROGRAM}}, hostileEnv("no-read"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ("up\n", hostileReport());
    auto codes = putScancodes(m_pConsole, 50000);
    EXPECT_EQ(S_OK, withinOrKill(codes, 60s, m_pidVM, "PutScancodes"));
    m_pConsole.setNull();
    // The first starts the power-off, the second is ignored, the third ends the process while
    // the power-off still waits for the machine.
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(0, kill(m_pidVM, SIGTERM));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(m_states.waitFor(MachineState_Aborted, 60s));
    m_states.detach();
}

/** A guest program's connection that opened the guest driver: its handle there (0: refused). */
uint64_t openGuestDriver(int fd)
{
    std::string payload;
    if (wire::sendAll(fd, wire::frame(1, 1, "\\\\.\\QuilGuest")) == 0 || !wire::reply(fd, &payload)
        || payload.size() != 12 || payload.substr(0, 4) != std::string(4, '\0'))
        return 0;
    uint64_t h = 0;
    std::memcpy(&h, payload.data() + 4, sizeof(h));
    return h;
}

/** Controls that wait for an event nobody raises, without a time-out, on the handle: their
 *  frames, with the ids from idFirst on. */
std::string waitsForEver(uint64_t hDriver, uint32_t idFirst, unsigned cWaits)
{
    uint32_t const au32Wait[4] = {UINT32_MAX, 0x40000000, 0, 0};   // time-out, mask, result, events
    uint32_t const uWaitEvent = 0x22A008, cbWait = sizeof(au32Wait), cExtras = 0;
    std::string control(reinterpret_cast<const char *>(&hDriver), 8);
    control += std::string(reinterpret_cast<const char *>(&uWaitEvent), 4)
             + std::string(reinterpret_cast<const char *>(&cbWait), 4)
             + std::string(reinterpret_cast<const char *>(au32Wait), sizeof(au32Wait))
             + std::string(reinterpret_cast<const char *>(&cExtras), 4);
    std::string frames;
    for (unsigned i = 0; i < cWaits; i++)
        frames += wire::frame(2, idFirst + i, control);
    return frames;
}

// A hostile program of the guest against the machine's socket, which every guest program
// reaches: its host verbs are refused (the host side's socket refuses the machine's own programs
// too), and neither 40,000 connections one after another, nor 40,000 requests whose answers it
// never reads, nor frames that announce far more than they carry end the machine or take its
// memory; its guest software runs on and the host side's verbs are answered.
TEST_F(GuestMachineFaultsTest, AHostileGuestProgramNeitherEndsTheMachineNorActsAsTheHost)
{
    std::string const hostSocket = (m_folder / "gm" / "host").string();
    // One of the machine's own programs tries the host side's socket as it starts.
    fs::path const tried = m_folder / "tried-host";
    fs::path const script = m_folder / "try-host";
    std::ofstream(script) << "#!/bin/sh\n'" << (g_programs / "QuilGuestMachine").string() << "' host --socket '"
                          << hostSocket << "' input > '" << tried.string() << ".new' 2>&1\necho \"exit $?\" >> '"
                          << tried.string() << ".new'\nmv '" << tried.string() << ".new' '" << tried.string() << "'\n";
    chmod(script.c_str(), 0700);
    launchMachine({{"MachineHostSocket", hostSocket},
                   {"MachineStart", (g_programs / "QuilService").string() + " -f;" + script.string()}},
                  smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilService) == AdditionsFacilityStatus_Active; }));
    std::string triedText;
    EXPECT_TRUE(waitUntil([&] { return !(triedText = readText(tried)).empty(); }));
    EXPECT_NE(std::string::npos, triedText.find("exit 1")) << triedText;
    EXPECT_EQ(std::string::npos, triedText.find("keys")) << triedText;
    unsigned long const cKiBBefore = procStatus(pidMachine, "VmRSS:");
    unsigned long const cThreadsBefore = procStatus(pidMachine, "Threads:");
    std::cout << "the machine: " << cKiBBefore << " KiB resident, " << cThreadsBefore << " threads\n";

    // Host verbs from a guest program: refused, whatever the verb; the machine runs on.
    {
        int const fd = wire::connectTo(m_socket);
        ASSERT_GE(fd, 0);
        uint32_t id = 0;
        for (auto const &words : {wire::verbPayload({"input"}), wire::verbPayload({"log"}),
                                  wire::verbPayload({"credentials", "user", "planted", "domain"}),
                                  wire::verbPayload({"stop"})})
        {
            std::string payload;
            ASSERT_EQ(words.size() + 12, wire::sendAll(fd, wire::frame(wire::kOpHost, ++id, words)));
            ASSERT_TRUE(wire::reply(fd, &payload));
            ASSERT_GE(payload.size(), 8u);
            EXPECT_EQ(1, payload[0]) << payload;
            EXPECT_NE(std::string::npos, payload.find("not from guest programs")) << payload;
        }
        close(fd);
    }
    // The host side's socket answers the host.
    auto const hostAnswers = [&] {
        std::string const clients = hostVerb(hostSocket, {"clients"});
        return !clients.empty() && clients.find_first_not_of("0123456789\n") == std::string::npos;
    };
    EXPECT_TRUE(hostAnswers());

    // Connections one after another: each leaves nothing behind.
    for (unsigned i = 0; i < 40000; i++)
    {
        int const fd = wire::connectTo(m_socket);
        if (fd < 0)
        {
            ADD_FAILURE() << "connection " << i << " refused: " << std::strerror(errno);
            break;
        }
        close(fd);
    }
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";

    // Requests whose answers are never read: the machine takes what it bounds and waits.
    {
        int const fd = wire::connectTo(m_socket);
        ASSERT_GE(fd, 0);
        std::string requests;
        for (uint32_t id = 1; id <= 40000; id++)
            requests += wire::frame(wire::kOpVersion, id);
        size_t const cbSent = wire::sendAll(fd, requests, 2);
        std::cout << "the machine took " << cbSent / 12 << " of 40000 unread requests\n";
        // Threads the connections before left waiting for more work end within seconds.
        EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "Threads:") < cThreadsBefore + 100; }))
            << procStatus(pidMachine, "Threads:") << " threads for the unread requests";
        // Another program is served meanwhile.
        int const fdOther = wire::connectTo(m_socket);
        std::string payload;
        EXPECT_EQ(12u, wire::sendAll(fdOther, wire::frame(wire::kOpVersion, 1)));
        EXPECT_TRUE(wire::reply(fdOther, &payload));
        EXPECT_EQ(8u, payload.size());
        close(fdOther);
        close(fd);
    }

    // Frames that announce the largest payload and carry 16 bytes, and frames that carry nearly
    // all of it, on connections at once: what the machine holds stays within its frames' budget
    // (every byte a frame holds is charged to it) and a stated margin, far below what was
    // announced (1.8 GB).
    unsigned long const cKiBBound = machineFrameBoundKiB(cKiBBefore);
    {
        std::vector<int> fds;
        for (int i = 0; i < 100; i++)
        {
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0);
            std::string const announced = wire::frame(2, 1, std::string(17u << 20, 'x'));
            EXPECT_EQ(12u + 16, wire::sendAll(fd, announced.substr(0, 12 + 16)));
            fds.push_back(fd);
        }
        std::string const nearly = wire::frame(2, 1, std::string(17u << 20, 'x')).substr(0, 12 + (17u << 20) - 1);
        for (int i = 0; i < 8; i++)
        {
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(nearly.size(), wire::sendAll(fd, nearly));
            fds.push_back(fd);
        }
        unsigned long const cKiBHeld = procStatus(pidMachine, "VmRSS:");
        std::cout << "the machine holding the frames: " << cKiBHeld << " KiB resident\n";
        EXPECT_LT(cKiBHeld, cKiBBound);
        for (int fd : fds)
            close(fd);
    }

    // The machine runs on: its guest service is up, the host side's verbs are answered.
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";
    unsigned long const cKiBAfter = procStatus(pidMachine, "VmRSS:");
    std::cout << "the machine after it all: " << cKiBAfter << " KiB resident, " << procStatus(pidMachine, "Threads:")
              << " threads\n";
    EXPECT_LT(cKiBAfter, cKiBBound);
    EXPECT_EQ(AdditionsFacilityStatus_Active, facility(AdditionsFacilityType_QuilService));
    EXPECT_GE(runLevel(), AdditionsRunLevelType_Userland);
    EXPECT_TRUE(hostAnswers());
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A guest program's grandchild connects to the host side's socket (its path is on the machine's
// command line) just as its parent ends, ten thousand times: however its parents come and go,
// the machine tells it from the host side and never takes it as the host, which it still serves.
TEST_F(GuestMachineFaultsTest, AGuestProgramsGrandchildWhoseParentEndsIsNeverTheHost)
{
    std::string const hostSocket = (m_folder / "gm" / "host").string();
    fs::path const races = m_folder / "races";
    launchMachine({{"MachineHostSocket", hostSocket},
                   {"MachineStart", std::string(QUIL_HOSTILE_GUEST_PROGRAM) + " race-host " + hostSocket + " 10000 "
                                        + races.string()}});
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    std::string line;
    EXPECT_TRUE(waitUntil([&] { return !(line = readText(races)).empty(); }, 900s))
        << "the hostile program said nothing; the VM's log:\n" << releaseLog();
    std::cout << "the races: " << line;
    unsigned cAccepted = 0, cRefused = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "accepted %u refused %u", &cAccepted, &cRefused)) << line;
    EXPECT_EQ(0u, cAccepted) << "a guest program's grandchild was taken as the host";
    EXPECT_EQ(10000u, cRefused);
    std::string const clients = hostVerb(hostSocket, {"clients"});
    EXPECT_TRUE(!clients.empty() && clients.find_first_not_of("0123456789\n") == std::string::npos) << clients;
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// Connections of a guest program that rest take no thread of the machine, and frames that
// announce far more than they send take no memory: 1,200 idle connections leave its threads as
// they were, 1,500 bare headers announcing 17 MiB each its memory (and it ends each of those
// connections once their frames stopped coming), and another program is served meanwhile.
TEST_F(GuestMachineFaultsTest, RestingConnectionsAndBareHeadersTakeNeitherThreadsNorMemory)
{
    launchMachine({{"MachineStart", "none"}}, smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket); }));
    auto const served = [&] { return wire::versionServed(m_socket); };
    EXPECT_TRUE(served());
    unsigned long const cThreadsBefore = procStatus(pidMachine, "Threads:");
    unsigned long const cKiBBefore = procStatus(pidMachine, "VmRSS:");
    // The machine may not have seen that connection's end yet.
    size_t const cfdBefore = descriptorsAtRest(pidMachine);
    std::cout << "the machine: " << cKiBBefore << " KiB resident, " << cThreadsBefore << " threads, " << cfdBefore
              << " descriptors\n";

    for (size_t const cConnections : {size_t(1200), size_t(1500)})
    {
        bool const fHeaders = cConnections == 1500;
        SCOPED_TRACE(fHeaders ? "bare headers" : "idle connections");
        uint32_t const au32Header[3] = {17u << 20, 2, 1};   // a control of 17 MiB
        std::string const header(reinterpret_cast<const char *>(au32Header), sizeof(au32Header));
        std::vector<int> fds;
        for (size_t i = 0; i < cConnections; i++)
        {
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0) << "connection " << i;
            if (fHeaders)
                EXPECT_EQ(12u, wire::sendAll(fd, header));
            fds.push_back(fd);
        }
        // The machine has taken them all (each is a descriptor of its own).
        EXPECT_TRUE(waitUntil([&] { return openDescriptors(pidMachine) + 2 >= cfdBefore + cConnections; }))
            << openDescriptors(pidMachine) << " descriptors";
        unsigned long const cThreads = procStatus(pidMachine, "Threads:");
        unsigned long const cKiB = procStatus(pidMachine, "VmRSS:");
        std::cout << cConnections << (fHeaders ? " bare headers: " : " idle connections: ") << cThreads << " threads, "
                  << cKiB << " KiB resident\n";
        // Threads that served the ends of the connections before wait a few seconds for more.
        EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "Threads:") < cThreadsBefore + 16; }))
            << procStatus(pidMachine, "Threads:") << " threads";
        // What each connection is to the machine (its process, its share), not what it announced.
        EXPECT_LT(cKiB, cKiBBefore + 16 * 1024);
        EXPECT_TRUE(served()) << "another program was not served meanwhile";
        // Their frames stopped coming: the machine ends their connections.
        if (fHeaders)
            EXPECT_EQ(fds.size(), endedWithinAMinute(fds));
        for (int fd : fds)
            close(fd);
        EXPECT_TRUE(waitUntil([&] { return openDescriptors(pidMachine) <= cfdBefore + 2; }));
        unsigned long const cKiBAfter = procStatus(pidMachine, "VmRSS:");
        std::cout << "after they closed: " << cKiBAfter << " KiB resident\n";
        EXPECT_LT(cKiBAfter, cKiBBefore + 16 * 1024);
    }
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// Bursts of requests at once, from many connections: every request is answered; the threads that
// served them wait for the next ones (the pool's idle count is all of them but the one that
// answers the host), the next burst and the verb after it start no thread for each request (a
// thread of its own for each would start one more than there are requests), and once the machine
// rests they end, its threads back to what it had.
TEST_F(GuestMachineFaultsTest, ABurstOfRequestsIsServedByThreadsThatWaitForMoreThenEnd)
{
    std::string const hostSocket = (m_folder / "gm" / "host").string();
    launchMachine({{"MachineHostSocket", hostSocket}, {"MachineStart", "none"}});
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket) && fs::exists(hostSocket); }));
    // The requests' pool as the host verb tells it.
    struct Pool
    {
        size_t cThreads = 0, cIdle = SIZE_MAX, cStarted = 0;
    };
    auto const pool = [&] {
        std::istringstream in(hostVerb(hostSocket, {"threads"}));
        Pool now;
        in >> now.cThreads >> now.cIdle >> now.cStarted;
        return now;
    };
    auto const atRest = [&] {
        Pool const now = pool();
        return now.cThreads == 1 && now.cIdle == 0;   // the verb's own
    };
    EXPECT_TRUE(waitUntil(atRest)) << "the machine's start left threads in its pool";
    unsigned long const cThreadsAtRest = procStatus(pidMachine, "Threads:");

    constexpr size_t kcConnections = 24, kcPerConnection = 2, kcRequests = kcConnections * kcPerConnection;
    Pool last = pool();
    for (int iBurst = 0; iBurst < 2; iBurst++)
    {
        SCOPED_TRACE("burst " + std::to_string(iBurst));
        std::vector<int> fds;
        for (size_t i = 0; i < kcConnections; i++)
        {
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0) << "connection " << i;
            fds.push_back(fd);
        }
        // Every request out before any answer is read.
        for (int fd : fds)
        {
            std::string frames;
            for (uint32_t id = 1; id <= kcPerConnection; id++)
                frames += wire::frame(wire::kOpVersion, id);
            EXPECT_EQ(frames.size(), wire::sendAll(fd, frames));
        }
        size_t cAnswered = 0;
        for (int fd : fds)
            for (size_t i = 0; i < kcPerConnection; i++)
            {
                std::string payload;
                cAnswered += wire::reply(fd, &payload) && payload.size() == 8;
            }
        EXPECT_EQ(kcRequests, cAnswered);
        for (int fd : fds)
            close(fd);
        Pool const after = pool();
        EXPECT_GE(after.cThreads, 1u);
        EXPECT_LE(after.cThreads, kcRequests + 1);   // and the one of the verb before
        EXPECT_LE(after.cStarted - last.cStarted, kcRequests) << "started for the burst and the verb after it";
        // The threads wait for more: all of them but the one of the host's verb.
        Pool now;
        EXPECT_TRUE(waitUntil([&] { return (now = pool()).cThreads == now.cIdle + 1; }))
            << now.cThreads << " threads, " << now.cIdle << " idle";
        last = now;
    }
    // Resting, they end; so do the machine's threads that served them.
    EXPECT_TRUE(waitUntil(atRest)) << pool().cThreads << " threads in the pool";
    EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "Threads:") <= cThreadsAtRest; }))
        << procStatus(pidMachine, "Threads:") << " threads, " << cThreadsAtRest << " at rest";
    EXPECT_TRUE(wire::versionServed(m_socket));
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// One program's connections that rest hold every descriptor the machine may have (its limit
// lowered to a few hundred): another program is served all the same, as the holder's resting
// connections give their descriptors up one at a time; the holder keeps the others.
TEST_F(GuestMachineFaultsTest, AProgramHoldingTheMachinesDescriptorsLeavesRoomForAnother)
{
    launchMachine({{"MachineStart", "none"}});
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket); }));
    auto const served = [&] { return wire::versionServed(m_socket); };
    ASSERT_TRUE(served());
    size_t const cfdBefore = descriptorsAtRest(pidMachine);
    rlimit limit{};
    ASSERT_EQ(0, prlimit(pidMachine, RLIMIT_NOFILE, nullptr, &limit));
    limit.rlim_cur = cfdBefore + 200;
    ASSERT_EQ(0, prlimit(pidMachine, RLIMIT_NOFILE, &limit, nullptr));

    // The holder, a process of its own: 208 connections that send nothing, the last ones
    // waiting in the socket's backlog; it says when they are made, and waits to be killed.
    constexpr size_t kcHeld = 208;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, m_socket.c_str(), sizeof(addr.sun_path) - 1);
    int afdReady[2];
    ASSERT_EQ(0, pipe(afdReady));
    pid_t const pidHolder = fork();
    ASSERT_GE(pidHolder, 0);
    if (pidHolder == 0)
    {
        // Only calls a child of a threaded process may make; a connect that finds the backlog
        // full gives up after 10 s.
        timeval const tvConnect{10, 0};
        size_t cMade = 0;
        for (; cMade < kcHeld; cMade++)
        {
            int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tvConnect, sizeof(tvConnect)) != 0
                || connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
                break;
        }
        char const ch = cMade == kcHeld ? 'y' : 'n';
        if (write(afdReady[1], &ch, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(afdReady[1]);
    char ch = 0;
    EXPECT_EQ(1, read(afdReady[0], &ch, 1));
    close(afdReady[0]);
    EXPECT_EQ('y', ch) << "the holder could not make its connections";
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(pidMachine) >= limit.rlim_cur - 1; }))
        << openDescriptors(pidMachine) << " descriptors, at most " << limit.rlim_cur;

    // Another program is served while the holder holds, more than once.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(served()) << "another program was not served, time " << i;
    EXPECT_GT(openDescriptors(pidMachine) + 20, cfdBefore + 200) << "the holder's connections went";
    ASSERT_EQ(0, kill(pidHolder, SIGKILL));
    int iStatus = 0;
    EXPECT_EQ(pidHolder, waitpid(pidHolder, &iStatus, 0));
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(pidMachine) <= cfdBefore + 2; }));
    EXPECT_TRUE(served());
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// One program sends most of a large frame on each of 70 connections and then nothing, more than
// the frames' budget: another program's 1 MiB frame waits for room rather than being refused, and
// is served once those frames stopped coming (the machine ends their connections).
TEST_F(GuestMachineFaultsTest, FramesOneProgramHoldsLeaveRoomForAnothers)
{
    launchMachine({{"MachineStart", "none"}}, smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket); }));
    unsigned long const cKiBBefore = procStatus(pidMachine, "VmRSS:");

    std::string const held = wire::frame(2, 1, std::string(17u << 20, 'x')).substr(0, 12 + 1100000);
    std::vector<int> fds;
    for (int i = 0; i < 70; i++)
    {
        int const fd = wire::connectTo(m_socket);
        ASSERT_GE(fd, 0);
        // What the machine has no room for stays with the sender.
        sendWhatGoes(fd, held);
        fds.push_back(fd);
    }
    unsigned long const cKiBHolding = procStatus(pidMachine, "VmRSS:");
    std::cout << "the machine holding the frames: " << cKiBHolding << " KiB resident (" << cKiBBefore << " before)\n";
    EXPECT_LT(cKiBHolding, machineFrameBoundKiB(cKiBBefore));

    // A control of 1 MiB on a handle that is none: answered (the buffer back, with the error),
    // not refused with an empty answer.
    int const fd = wire::connectTo(m_socket);
    ASSERT_GE(fd, 0);
    std::string const buffer(1u << 20, 'b');
    std::string control(8 + 4, '\0');   // no handle, no code
    uint32_t const cbBuffer = uint32_t(buffer.size()), cExtras = 0;
    control += std::string(reinterpret_cast<const char *>(&cbBuffer), 4) + buffer
             + std::string(reinterpret_cast<const char *>(&cExtras), 4);
    auto const tsSent = std::chrono::steady_clock::now();
    EXPECT_EQ(12 + control.size(), wire::sendAll(fd, wire::frame(2, 7, control)));
    std::string payload;
    EXPECT_TRUE(wire::reply(fd, &payload));
    std::cout << "the 1 MiB frame answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsSent).count()
              << " ms with " << payload.size() << " bytes\n";
    EXPECT_GT(payload.size(), buffer.size()) << "refused";
    close(fd);
    EXPECT_EQ(fds.size(), endedWithinAMinute(fds)) << "connections whose frames stopped coming were kept";
    for (int fdHeld : fds)
        close(fdHeld);
    EXPECT_NE('\0', procState(pidMachine)) << "the machine ended";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// One guest program's waits that never end hold the machine's requests (four connections of 64,
// or 300 connections of one, as 300 programs' waits would): another program is served all the
// same, as is the host's guest control (the guest service's requests count apart from theirs);
// a holder that asks for more is refused with the error that says the machine is busy.
TEST_F(GuestMachineFaultsTest, WaitsOneProgramHoldsLeaveTheMachineToOthersAndTheHost)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilService) == AdditionsFacilityStatus_Active; }));
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    auto const quilControl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "-nologo");
        return programOutput("exec 2>&1; QUIL_GUEST_MACHINE='" + m_socket + "'", "QuilControl", args);
    };
    EXPECT_EQ("", quilControl({"guestproperty", "set", "/T/Busy", "served"}));
    unsigned long const cThreadsBefore = procStatus(pidMachine, "Threads:");
    auto const echoed = [&](const char *pszWord) {
        Start start = execute("/bin/echo", {pszWord}, 0, 20000);
        if (FAILED(start.hrc))
            return start.text;
        BOOL fCompleted = FALSE;
        start.pProgress->WaitForCompletion(60000);
        if (FAILED(start.pProgress->get_Completed(&fCompleted)) || !fCompleted)
            return std::string("the start did not end");
        com::SafeArray<BYTE> bytes;
        if (FAILED(guest()->GetProcessOutput(start.uPid, 0, 10000, 65536, bytes.outParam())))
            return lastErrorText();
        return std::string(reinterpret_cast<const char *>(bytes.raw()), bytes.size());
    };

    struct Holder
    {
        const char *pszWhat;
        unsigned cConnections, cWaits;
    };
    for (Holder const &holder : {Holder{"4 connections of 64 waits", 4, 64}, Holder{"300 connections of one wait", 300, 1}})
    {
        SCOPED_TRACE(holder.pszWhat);
        std::vector<int> fds;
        for (unsigned i = 0; i < holder.cConnections; i++)
        {
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            uint64_t const hDriver = openGuestDriver(fd);
            ASSERT_NE(0u, hDriver) << "connection " << i;
            std::string const waits = waitsForEver(hDriver, 2, holder.cWaits);
            ASSERT_EQ(waits.size(), wire::sendAll(fd, waits));
        }
        // The machine runs them (each on a thread) or has refused those past its bounds.
        EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "Threads:") >= cThreadsBefore + 250; }))
            << procStatus(pidMachine, "Threads:") << " threads, " << cThreadsBefore << " before";

        // Another program, and the host's guest control, are served while they hold.
        EXPECT_EQ("Value: served\n", quilControl({"guestproperty", "get", "/T/Busy"}));
        EXPECT_EQ("held\n", echoed("held"));
        EXPECT_EQ("Value: served\n", quilControl({"guestproperty", "get", "/T/Busy"}));

        // A program that asks for 64 more while the machine is busy starts a few of them and is
        // refused the next, the machine busy.
        int const fdMore = wire::connectTo(m_socket);
        ASSERT_GE(fdMore, 0);
        uint64_t const hMore = openGuestDriver(fdMore);
        ASSERT_NE(0u, hMore);
        std::string const more = waitsForEver(hMore, 2, 64);
        ASSERT_EQ(more.size(), wire::sendAll(fdMore, more));
        std::string payload;
        ASSERT_TRUE(wire::reply(fdMore, &payload));
        ASSERT_GE(payload.size(), 4u);
        uint32_t uError = 0;
        std::memcpy(&uError, payload.data(), 4);
        EXPECT_EQ(164u, uError) << "not refused as busy";
        close(fdMore);
        for (int fd : fds)
            close(fd);
        EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "Threads:") < cThreadsBefore + 16; }))
            << procStatus(pidMachine, "Threads:") << " threads, " << cThreadsBefore << " before";
    }
    std::string const log = releaseLog();
    EXPECT_NE(std::string::npos, log.find("request was refused (the machine is busy")) << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

/** A process of its own that holds frames (forked; only calls a child of a threaded process may
 *  make): cConnections connections to the socket, each with the first cbHeld bytes of the frame
 *  as fast as the machine takes them and then a byte every two seconds. Asked (a byte on its
 *  pipe), it says how many of its connections still live (neither ended nor answered). */
struct SlowFrameHolder
{
    pid_t pid = -1;
    int fdAsk = -1, fdLive = -1;

    SlowFrameHolder(const sockaddr_un &addr, const std::string &frame, size_t cbHeld, int cConnections)
    {
        int afdAsk[2], afdLive[2];
        if (pipe(afdAsk) != 0 || pipe(afdLive) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            constexpr int kcMost = 8;
            int afd[kcMost];
            size_t aoff[kcMost] = {};
            for (int i = 0; i < cConnections && i < kcMost; i++)
            {
                afd[i] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (afd[i] < 0 || connect(afd[i], reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
                    _exit(1);
            }
            // As much as the machine takes, until it takes no more for a second.
            for (;;)
            {
                pollfd apfd[kcMost];
                for (int i = 0; i < cConnections; i++)
                    apfd[i] = {aoff[i] < cbHeld ? afd[i] : -1, POLLOUT, 0};
                if (poll(apfd, nfds_t(cConnections), 1000) <= 0)
                    break;
                for (int i = 0; i < cConnections; i++)
                    if (apfd[i].revents & POLLOUT)
                        if (ssize_t const cb = send(afd[i], frame.data() + aoff[i], cbHeld - aoff[i], MSG_DONTWAIT | MSG_NOSIGNAL);
                            cb > 0)
                            aoff[i] += size_t(cb);
            }
            for (;;)
            {
                pollfd pfd{afdAsk[0], POLLIN, 0};
                int const cReady = poll(&pfd, 1, 2000);
                if (cReady < 0 && errno == EINTR)
                    continue;
                char ch = 0;
                if (cReady > 0 && read(afdAsk[0], &ch, 1) != 1)
                    _exit(0);
                char cLive = 0;
                for (int i = 0; i < cConnections; i++)
                {
                    if (aoff[i] < frame.size() - 1)
                        if (ssize_t const cb = send(afd[i], frame.data() + aoff[i], 1, MSG_DONTWAIT | MSG_NOSIGNAL); cb > 0)
                            aoff[i] += size_t(cb);
                    pollfd pfdConn{afd[i], POLLIN, 0};
                    if (poll(&pfdConn, 1, 0) == 0)
                        cLive++;
                }
                if (cReady > 0 && write(afdLive[1], &cLive, 1) != 1)
                    _exit(1);
            }
        }
        close(afdAsk[0]);
        close(afdLive[1]);
        fdAsk = afdAsk[1];
        fdLive = afdLive[0];
    }
    ~SlowFrameHolder()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(fdAsk);
        close(fdLive);
    }
    SlowFrameHolder(const SlowFrameHolder &) = delete;
    SlowFrameHolder &operator=(const SlowFrameHolder &) = delete;

    int live()
    {
        char ch = 0;
        return write(fdAsk, &ch, 1) == 1 && read(fdLive, &ch, 1) == 1 ? int(ch) : -1;
    }
};

// Connections that each send most of a large frame quickly, then a byte every two seconds, more
// than the frames' budget takes: one program's five together hold no more than a program's
// share, five programs' frames give their room up as another frame waits for it; either way
// another program's 1 MiB frames are answered while the holders still send theirs.
TEST_F(GuestMachineFaultsTest, SlowFramesLeaveRoomForAnothers)
{
    launchMachine({{"MachineStart", "none"}}, smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_GT(pidMachine, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_socket); }));
    unsigned long const cKiBBefore = procStatus(pidMachine, "VmRSS:");

    std::string const held = wire::frame(2, 1, std::string(17u << 20, 'x'));
    constexpr size_t kcbHeld = 12 + (16u << 20);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, m_socket.c_str(), sizeof(addr.sun_path) - 1);
    // A control of 1 MiB on a handle that is none: answered with the buffer back (and the error).
    std::string const buffer(1u << 20, 'b');
    std::string control(8 + 4, '\0');
    uint32_t const cbBuffer = uint32_t(buffer.size()), cExtras = 0;
    control += std::string(reinterpret_cast<const char *>(&cbBuffer), 4) + buffer
             + std::string(reinterpret_cast<const char *>(&cExtras), 4);

    for (int const cPrograms : {1, 5})
    {
        SCOPED_TRACE(cPrograms == 1 ? "one program's five connections" : "five programs");
        std::vector<std::unique_ptr<SlowFrameHolder>> holders;
        for (int i = 0; i < cPrograms; i++)
        {
            holders.push_back(std::make_unique<SlowFrameHolder>(addr, held, kcbHeld, 5 / cPrograms));
            ASSERT_GT(holders.back()->pid, 0);
        }
        auto const live = [&] {
            int cLive = 0;
            for (auto &pHolder : holders)
                cLive += pHolder->live();
            return cLive;
        };
        // Their frames hold what the machine gives them: more than 30 MiB.
        EXPECT_TRUE(waitUntil([&] { return procStatus(pidMachine, "VmRSS:") > cKiBBefore + (30u << 10); }))
            << procStatus(pidMachine, "VmRSS:") << " KiB resident";
        EXPECT_EQ(5, live());
        for (int iCall = 0; iCall < 2; iCall++)
        {
            SCOPED_TRACE("call " + std::to_string(iCall));
            int const fd = wire::connectTo(m_socket);
            ASSERT_GE(fd, 0);
            auto const tsSent = std::chrono::steady_clock::now();
            EXPECT_EQ(12 + control.size(), wire::sendAll(fd, wire::frame(2, 7, control)));
            std::string payload;
            EXPECT_TRUE(wire::reply(fd, &payload));
            std::cout << "the 1 MiB frame answered after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsSent).count()
                      << " ms\n";
            EXPECT_GT(payload.size(), buffer.size()) << "refused";
            close(fd);
            EXPECT_EQ(5, live()) << "the other program's frame waited for the holders' connections to end";
        }
        holders.clear();
    }
    EXPECT_TRUE(wire::versionServed(m_socket));
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// After a save and a restore, the new machine's guest service runs programs and copies as the
// first one did; a copy to a folder path lands there byte for byte (a missing folder is an
// error), one to a bare name lands in the user's home folder and stays there after the VM.
TEST_F(GuestMachineFaultsTest, GuestControlAndCopiesWorkAfterARestoreAndLandWhereAsked)
{
    // The user's home folder for the server and the VM alike (the server's endpoint is found
    // under it too, so the VM's environment must not name another).
    fs::path const home = m_folder / "guest-home";
    fs::create_directories(home);
    useHome(home);
    launchMachine({}, guestLogonEnv(), true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());

    fs::path const source = m_folder / "to-guest.bin";
    std::string data(150000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 131 + 7);
    std::ofstream(source, std::ios::binary) << data;
    auto const copyLands = [&](const fs::path &target) {
        std::string text;
        EXPECT_EQ(S_OK, copyToGuest(source, target.string(), &text)) << text;
        EXPECT_TRUE(fileBytes(target) == data) << target << " holds " << fileBytes(target).size() << " bytes";
    };
    fs::create_directories(m_folder / "dir" / "sub");
    copyLands(m_folder / "dir" / "sub" / "c50 ü€.bin");
    std::string text;
    EXPECT_NE(S_OK, copyToGuest(source, (m_folder / "missing" / "c.bin").string(), &text));
    EXPECT_EQ(0u, text.rfind("Guest reported error 1 while copying file", 0)) << text;
    EXPECT_FALSE(fs::exists(m_folder / "missing"));
    EXPECT_EQ(S_OK, copyToGuest(source, "bare.bin", &text)) << text;
    EXPECT_TRUE(fileBytes(home / "bare.bin") == data);
    fs::path const privateFolder = fs::path(machineSocket(machinePid())).parent_path();
    ASSERT_EQ(0u, privateFolder.string().rfind("/tmp/quil-guest-machine-", 0)) << privateFolder;

    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, true);
    m_pShared.setNull();
    m_pLaunch.setNull();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    relaunch(guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    Start start = execute("/bin/sh", {"-c", "exit 3"});
    ASSERT_EQ(S_OK, start.hrc) << start.text;
    progressText(start.pProgress, &text);
    ULONG uExit = 0, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    EXPECT_EQ(S_OK, guest()->GetProcessStatus(start.uPid, &uExit, &fFlags, &enmStatus));
    EXPECT_EQ(3u, uExit);
    fs::remove(m_folder / "dir" / "sub" / "c50 ü€.bin");
    copyLands(m_folder / "dir" / "sub" / "c50 ü€.bin");

    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(privateFolder); })) << privateFolder;
    EXPECT_TRUE(fileBytes(home / "bare.bin") == data) << "the guest's copy went with the VM";
    m_states.detach();
}

// Guest programs killed one after another, then the machine: the API sees each go within
// seconds (facilities inactive, the run level down to none), no call waits for ever, the
// machine leaves no zombie, and what the killed service ran ends with the machine.
TEST_F(GuestMachineFaultsTest, KilledGuestProgramsAndAKilledMachineAreSeenAsGone)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    ASSERT_TRUE(waitUntil([&] {
        return facility(AdditionsFacilityType_QuilService) == AdditionsFacilityStatus_Active
            && facility(AdditionsFacilityType_QuilTrayClient) == AdditionsFacilityStatus_Active;
    }));
    EXPECT_GE(runLevel(), AdditionsRunLevelType_Userland);
    untilGuestControlAnswers();
    Start sleeper = execute("/bin/sleep", {"201"}, ExecuteProcessFlag_WaitForProcessStartOnly);
    ASSERT_EQ(S_OK, sleeper.hrc) << sleeper.text;
    pid_t const pidSleeper = pid_t(sleeper.uPid);
    ASSERT_TRUE(waitUntil([&] { return procText(pidSleeper, "cmdline").find("201") != std::string::npos; }));

    // The tray killed: its facility goes, and the machine reaps it.
    pid_t const pidTray = childRunning(pidMachine, "QuilTray");
    ASSERT_GT(pidTray, 0);
    ASSERT_EQ(0, kill(pidTray, SIGKILL));
    EXPECT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilTrayClient) == AdditionsFacilityStatus_Inactive; }));
    EXPECT_TRUE(waitUntil([&] { return procState(pidTray) == '\0'; })) << "the tray is " << procState(pidTray);
    EXPECT_EQ(AdditionsRunLevelType_Userland, runLevel());

    // The service stopped with a start waiting in it, then killed: the waiting calls end with a
    // text, the process it ran is no longer Started, its facility goes.
    pid_t const pidService = childRunning(pidMachine, "QuilService");
    ASSERT_GT(pidService, 0);
    ASSERT_EQ(0, kill(pidService, SIGSTOP));
    ASSERT_TRUE(waitUntil([&] { return procState(pidService) == 'T'; }));
    auto pending = std::async(std::launch::async, [&] {
        Start start = execute("/bin/echo", {"never"}, 0, 0);
        return start.text;
    });
    auto output = std::async(std::launch::async, [&] {
        com::SafeArray<BYTE> bytes;
        HRESULT const hrc = guest()->GetProcessOutput(sleeper.uPid, 0, 0, 65536, bytes.outParam());
        return FAILED(hrc) ? lastErrorText() : std::string();
    });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(0, kill(pidService, SIGKILL));
    EXPECT_NE("", withinOrKill(pending, 60s, m_pidVM, "ExecuteProcess with no time-out"));
    EXPECT_NE("", withinOrKill(output, 60s, m_pidVM, "GetProcessOutput with no time-out"));
    ULONG uExit = 0, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(guest()->GetProcessStatus(sleeper.uPid, &uExit, &fFlags, &enmStatus))
            && enmStatus != ExecuteProcessStatus_Started;
    })) << enmStatus;
    EXPECT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilService) == AdditionsFacilityStatus_Inactive; }));
    EXPECT_TRUE(waitUntil([&] { return procState(pidService) == '\0'; })) << "the service is " << procState(pidService);
    EXPECT_EQ(AdditionsRunLevelType_System, runLevel());

    // The machine killed: the guest is one without additions, a start finds nobody at once,
    // and what the service ran goes with the machine.
    ASSERT_EQ(0, kill(pidMachine, SIGKILL));
    EXPECT_TRUE(waitUntil([&] {
        return runLevel() == AdditionsRunLevelType_None
            && facility(AdditionsFacilityType_QuilGuestDriver) == AdditionsFacilityStatus_Inactive;
    }));
    auto late = std::async(std::launch::async, [&] { return execute("/bin/echo", {"late"}, 0, 0); });
    Start const lateStart = withinOrKill(late, 60s, m_pidVM, "ExecuteProcess after the machine's end");
    EXPECT_TRUE(FAILED(lateStart.hrc));
    EXPECT_NE("", lateStart.text);
    EXPECT_TRUE(waitUntil([&] { return procState(pidSleeper) == '\0'; })) << "what the guest ran outlived it";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A machine program whose waits carry the largest buffers, all their bytes real: what its calls
// hold is bounded, and the VM process stays within 200 MB for it (its frame buffer counted).
TEST_F(GuestMachineFaultsTest, WhatAGuestMachinesCallsHoldIsBounded)
{
    launchMachine({{"MachineProgram", QUIL_HOSTILE_MACHINE_PROGRAM}}, hostileEnv("hold-waits") + smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    auto const rssKiB = [&] {
        std::string const status = procText(m_pidVM, "status");
        size_t const off = status.find("VmRSS:");
        return off == std::string::npos ? 0ul : std::strtoul(status.c_str() + off + 6, nullptr, 10);
    };
    unsigned long const cKiBBefore = rssKiB();
    std::ofstream(m_report.string() + ".go") << "go\n";
    std::string const line = hostileReport();
    unsigned long const cKiBAfter = rssKiB();
    std::cout << "the VM process's resident memory: " << cKiBBefore << " KiB before, " << cKiBAfter << " KiB after, "
              << procStatus(m_pidVM, "VmHWM:") << " KiB at most\n";
    unsigned long const cKiBPeak = procStatus(m_pidVM, "VmHWM:");
    unsigned cHeld = 0, cRefused = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "held %u refused %u", &cHeld, &cRefused)) << line;
    EXPECT_EQ(210u, cHeld + cRefused);
    EXPECT_LE(cHeld, 1u) << "one of the largest waits fills what a machine may hold";
    // The bound is the VM process's; a sanitizer's own memory comes on top of it.
    unsigned long cKiBBound = 200 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    cKiBBound += cKiBBefore;
#endif
    EXPECT_LT(cKiBPeak, cKiBBound) << "from " << cKiBBefore << " KiB to " << cKiBPeak << " KiB at most";
    EXPECT_NE(std::string::npos, releaseLog().find("a call for more is refused"));
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A guest program that writes 400 MB to standard error without a line break: the VM process
// that forwards the machine's standard error to its log keeps a bounded line (the log has its
// start, cut, and how much more it had), takes it as fast as it comes and is idle after.
TEST_F(GuestMachineFaultsTest, AGuestProgramsEndlessLineLeavesTheVMBoundedAndIdle)
{
    fs::path const done = m_folder / "written";
    fs::path const script = m_folder / "endless-line";
    std::ofstream(script) << "#!/bin/sh\nhead -c 400000000 /dev/zero | tr '\\0' x >&2\necho written > '" << done.string()
                          << ".new'\nmv '" << done.string() << ".new' '" << done.string() << "'\nexec sleep 600\n";
    chmod(script.c_str(), 0700);
    fs::path const go = m_folder / "go";
    fs::path const wait = m_folder / "wait-then-write";
    std::ofstream(wait) << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\nexec '" << script.string()
                        << "'\n";
    chmod(wait.c_str(), 0700);
    launchMachine({{"MachineStart", wait.string()}}, smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(machinePid(), 0);
    // The VM's processor time, in clock ticks (its threads' user and system time).
    auto const cpuTicks = [&] {
        std::string const stat = procText(m_pidVM, "stat");
        size_t const off = stat.rfind(") ");
        unsigned long long uUser = 0, uSystem = 0;
        if (off != std::string::npos)
            std::sscanf(stat.c_str() + off + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &uUser, &uSystem);
        return uUser + uSystem;
    };
    long const cTicksPerSec = sysconf(_SC_CLK_TCK);
    unsigned long long const cTicksIdle0 = cpuTicks();
    std::this_thread::sleep_for(2s);
    unsigned long long const cTicksIdle = cpuTicks() - cTicksIdle0;
    unsigned long const cKiBBefore = procStatus(m_pidVM, "VmRSS:");

    std::ofstream(go) << "go\n";
    unsigned long cKiBMost = cKiBBefore;
    bool const fWritten = waitUntil([&] {
        cKiBMost = std::max(cKiBMost, procStatus(m_pidVM, "VmRSS:"));
        return fs::exists(done) || cKiBMost > cKiBBefore + 64 * 1024;
    }, 600s) && fs::exists(done);
    std::cout << "the VM process: " << cKiBBefore << " KiB resident before, " << cKiBMost << " KiB at most while the "
              << "line came; " << cTicksIdle << " ticks of processor time in 2 s before\n";
    EXPECT_TRUE(fWritten) << "the 400 MB did not all go";
    // What the line holds is its first 4 KiB: the VM takes little more than that, whatever the
    // line's length (a sanitizer's own bookkeeping and some room for the VM's own work on top).
    EXPECT_LT(cKiBMost, cKiBBefore + 16 * 1024);
    if (fWritten)
    {
        unsigned long long const cTicksAfter0 = cpuTicks();
        std::this_thread::sleep_for(2s);
        unsigned long long const cTicksAfter = cpuTicks() - cTicksAfter0;
        std::cout << cTicksAfter << " ticks of processor time in 2 s after\n";
        EXPECT_LT(cTicksAfter, cTicksIdle + (unsigned long long)cTicksPerSec / 2) << "the VM is not idle after the line";
    }
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
    // The log has the line's first 4 KiB, and once it ends (with the VM: what the machine says
    // as it stops ends it) how much more it had: all the rest, but what the machine's pipe still
    // held at the end.
    std::string const log = releaseLog();
    EXPECT_NE(std::string::npos, log.find(std::string(4096, 'x'))) << "the line's start is not logged";
    EXPECT_EQ(std::string::npos, log.find(std::string(4097, 'x')));
    size_t const off = log.find("(the line above was cut: ");
    ASSERT_NE(std::string::npos, off) << "no word of the cut";
    unsigned long long cbCut = 0;
    std::sscanf(log.c_str() + off, "(the line above was cut: %llu", &cbCut);
    EXPECT_LE(cbCut, 400000000ull);
    EXPECT_GE(cbCut, 400000000ull - 4096 - (1u << 20));
}

// A guest program that writes lines to standard error as fast as it can (yes): the VM's log takes
// a bounded share of them (a burst, then a rate) and says how many it dropped; the machine runs on.
TEST_F(GuestMachineFaultsTest, AGuestProgramsFloodOfLinesLeavesTheLogBounded)
{
    fs::path const script = m_folder / "flood";
    std::ofstream(script) << "#!/bin/sh\nexec yes 'a line of the guest on its standard error' >&2\n";
    chmod(script.c_str(), 0700);
    auto const start = std::chrono::steady_clock::now();
    launchMachine({{"MachineStart", script.string()}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(machinePid(), 0);
    fs::path const log = m_folder / "vms" / "Alpha" / "Logs" / "Quil.log";
    // Ten seconds of it: without a bound the log grows by hundreds of megabytes a second.
    std::this_thread::sleep_for(10s);
    std::error_code ec;
    uintmax_t const cbLog = fs::file_size(log, ec);
    double const cSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "the log: " << cbLog << " bytes after " << cSecs << " s\n";
    // A burst of 1 MiB, 64 KiB a second after it, the prefixes and the VM's own lines on top.
    EXPECT_LT(cbLog, uintmax_t((1.0 + cSecs / 16.0) * 2.5 * 1024 * 1024)) << cSecs << " s";
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
    std::string const text = releaseLog();
    EXPECT_NE(std::string::npos, text.find("a line of the guest on its standard error"));
    EXPECT_NE(std::string::npos, text.find(" lines of the guest machine's standard error were not logged: more than "
                                           "the log takes, 64 KiB a second)"));
}

// A machine program whose 79 MiB waits carry all their bytes, between them visible-region
// reports as large as a frame may be: the frame the VM reads counts with what the machine's calls
// hold, the held wait stays in its frame (no copy of it), the reports that do not fit are dropped
// unread, and the VM process stays within 200 MB.
TEST_F(GuestMachineFaultsTest, AGuestMachinesWaitsAndRegionReportsStayWithinWhatItMayHold)
{
    launchMachine({{"MachineProgram", QUIL_HOSTILE_MACHINE_PROGRAM}},
                  hostileEnv("waits-and-regions") + smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    unsigned long const cKiBBefore = procStatus(m_pidVM, "VmRSS:");
    std::ofstream(m_report.string() + ".go") << "go\n";
    std::string const line = hostileReport();
    unsigned long const cKiBPeak = procStatus(m_pidVM, "VmHWM:");
    std::cout << "the VM process's resident memory: " << cKiBBefore << " KiB before, " << cKiBPeak << " KiB at most\n";
    unsigned cHeld = 0, cRefused = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "held %u refused %u", &cHeld, &cRefused)) << line;
    EXPECT_EQ(10u, cHeld + cRefused);
    EXPECT_EQ(1u, cHeld) << "one of the waits fills what a machine may hold";
    // The bound is the VM process's; a sanitizer's own memory comes on top of it.
    unsigned long cKiBBound = 200 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    cKiBBound += cKiBBefore;
#endif
    EXPECT_LT(cKiBPeak, cKiBBound) << "from " << cKiBBefore << " KiB to " << cKiBPeak << " KiB at most";
    std::string const log = releaseLog();
    EXPECT_NE(std::string::npos, log.find("a call for more is refused"));
    EXPECT_NE(std::string::npos, log.find("dropped"));
    EXPECT_EQ(MachineState_Running, state());
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A machine program that shrinks the video memory it shares with the VM is refused, one that
// sends a frame longer than the link takes is told so in the VM's log, and a call that claims
// more than any call may have is refused while the link serves on; the VM runs on.
TEST_F(GuestMachineFaultsTest, TheVideoMemoryCannotBeShrunkAndAnOversizedFrameIsRefused)
{
    for (const char *pszMode : {"shrink-video", "oversized", "huge-call"})
    {
        SCOPED_TRACE(pszMode);
        if (m_pMachine)
        {
            endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
            m_pShared.setNull();
            m_pLaunch.setNull();
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
            relaunch(hostileEnv(pszMode));
        }
        else
            launchMachine({{"MachineProgram", QUIL_HOSTILE_MACHINE_PROGRAM}}, hostileEnv(pszMode));
        ASSERT_FALSE(HasFatalFailure());
        std::string const line = hostileReport();
        if (!std::strcmp(pszMode, "shrink-video"))
            EXPECT_EQ("refused " + std::to_string(EPERM) + "\n", line);
        else if (!std::strcmp(pszMode, "huge-call"))
        {
            EXPECT_EQ("refused " + std::to_string(VERR_NO_MEMORY) + ", then answered "
                          + std::to_string(VERR_HGCM_SERVICE_NOT_FOUND) + "\n",
                      line);
            EXPECT_NE(std::string::npos, releaseLog().find("larger than a call may be")) << releaseLog();
            EXPECT_EQ(std::string::npos, releaseLog().find("the VM ends its link")) << releaseLog();
        }
        else
            EXPECT_TRUE(waitUntil([&] { return releaseLog().find("the VM refused it") != std::string::npos; }))
                << releaseLog();
        // The fake guest draws its card over the whole video memory a few times a second.
        std::this_thread::sleep_for(1s);
        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
        com::SafeArray<BYTE> rgba;
        EXPECT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, 800, 600, rgba.outParam())) << lastErrorText();
        EXPECT_EQ(MachineState_Running, state());
        std::remove(m_report.c_str());
    }
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// Driver images named for the machine come besides the default ones (the mouse filter, and the
// redirector with its network provider); the private folder of a VM process that was killed is
// removed when the next machine starts.
TEST_F(GuestMachineFaultsTest, NamedDriversKeepTheDefaultsAndAKilledVMsFolderGoesAtTheNextStart)
{
    fs::path const share = m_folder / "docs";
    fs::create_directories(share);
    std::ofstream(share / "note.txt") << "shared\n";
    // The host verbs' socket in a folder of the test's: the machine's own goes with the VM.
    std::string const hostSocket = hostSocketBeside(privateSocket(m_folder / "gm-host"));
    createAlpha();
    changeAlpha([&](IMachine *pSettings) {
        ASSERT_EQ(S_OK, pSettings->CreateSharedFolder(com::Bstr("docs").raw(), com::Bstr(share.c_str()).raw(), TRUE,
                                                      TRUE));
        setFakeGuestValues(pSettings, {{"Kind", "machine"}, {"MachineDrivers", "QuilVideo.so"},
                                       {"MachineHostSocket", hostSocket}});
    });
    ASSERT_FALSE(HasFatalFailure());
    relaunch({});
    ASSERT_FALSE(HasFatalFailure());
    std::string const socket = machineSocket(machinePid());
    ASSERT_FALSE(socket.empty());
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    EXPECT_TRUE(waitUntil([&] {
        BOOL fAbs = FALSE;
        return SUCCEEDED(pMouse->get_AbsoluteSupported(&fAbs)) && fAbs;
    })) << "no mouse filter";
    std::string drives;
    EXPECT_TRUE(waitUntil([&] { return (drives = guestProgram(socket, "QuilGuestMachine", {"guest-drives"})).find("D:") != std::string::npos; }))
        << "no network provider: " << drives;
    EXPECT_EQ("shared\n", guestProgram(socket, "QuilGuestMachine", {"guest-read", "D:\\note.txt"}));
    EXPECT_EQ("800x600x32\n", hostVerb(hostSocket, {"adapter-set-mode", "800", "600", "32"}));

    // Killed, the VM process leaves its folder; the next machine's start removes it (any
    // machine's on this host: one a test beside this one starts may remove it first).
    fs::path const folder = fs::path(socket).parent_path();
    pMouse.setNull();
    m_pConsole.setNull();
    ASSERT_EQ(0, kill(m_pidVM, SIGKILL));
    EXPECT_TRUE(m_states.waitFor(MachineState_Aborted));
    EXPECT_TRUE(waitUntil([&] { return !machineRuns(socket); }));
    m_pShared.setNull();
    m_pLaunch.setNull();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    relaunch({});
    ASSERT_FALSE(HasFatalFailure());
    machinePid();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(folder); })) << folder;
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A machine with a host socket started again at once after its VM process's kill runs with its
// guest: the killed VM's machine stops serving both its sockets as it learns of its VM's end,
// and the next one takes them over.
TEST_F(GuestMachineFaultsTest, AMachineStartedAgainAtOnceAfterItsVMsKillRunsWithItsGuest)
{
    std::string const hostSocket = (m_folder / "gm" / "host").string();
    std::string const logonEnv = guestLogonEnv();
    launchMachine({{"MachineHostSocket", hostSocket}}, logonEnv);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    for (int iRound = 0; iRound < 3; iRound++)
    {
        SCOPED_TRACE(iRound);
        pid_t const pidOld = machinePid();
        m_pConsole.setNull();
        ASSERT_EQ(0, kill(m_pidVM, SIGKILL));
        EXPECT_TRUE(m_states.waitFor(MachineState_Aborted));
        m_pShared.setNull();
        m_pLaunch.setNull();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        relaunch(logonEnv);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ("up\n", untilGuestControlAnswers()) << releaseLog();
        EXPECT_NE(pidOld, machinePid());
        // The new machine answers on the host socket (it loads no video driver here), once it has
        // taken it over from the killed VM's machine, which may learn of its VM's end a moment
        // after the new guest answers.
        std::string strAnswer;
        waitUntil([&] { return !(strAnswer = hostVerb(hostSocket, {"adapter-set-mode", "800", "600", "32"})).empty(); },
                  std::chrono::seconds(10));
        EXPECT_EQ("no video adapter\n", strAnswer);
    }
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A guest machine that cannot start (its socket's path too long, its socket's folder open to
// others, its host socket served by another machine) leaves the VM running without a guest, and
// the API hears why: a run-time warning in the machine's own words.
TEST_F(GuestMachineFaultsTest, AGuestMachineThatCannotStartIsReportedThroughTheAPI)
{
    fs::path const open = m_folder / "open";
    fs::create_directories(open);
    chmod(open.c_str(), 0755);
    std::string const tooLong = privateSocket(m_folder / "long") + std::string(126, 'x');
    std::string const taken = (m_folder / "gm" / "taken").string();
    fs::create_directories(m_folder / "gm");
    chmod((m_folder / "gm").c_str(), 0700);
    int const fdTaken = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, taken.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(0, bind(fdTaken, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(fdTaken, 1));
    struct Case
    {
        const char *pszKey;
        std::string value;
        const char *pszText;
    } const aCases[] = {
        {"MachineSocket", tooLong, "the socket path is too long"},
        {"MachineSocket", (open / "socket").string(), "closed to others (0700)"},
        {"MachineHostSocket", taken, "cannot listen on " },
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        if (!m_pMachine)
            launchMachine({{c.pszKey, c.value}});
        else
        {
            changeAlpha([&](IMachine *pSettings) {
                setFakeGuestValues(pSettings, {{"MachineSocket", m_socket}, {"MachineHostSocket", ""}});
                setFakeGuestValues(pSettings, {{c.pszKey, c.value}});
            });
            ASSERT_FALSE(HasFatalFailure());
            relaunch({});
        }
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, m_pConsole->get_EventSource(pSource.asOutParam()));
        auto pHeard = std::make_shared<std::pair<std::mutex, std::string>>();
        ComPtr<TestListener> pListener = TestListener::create();
        pListener->m_fnOnEvent = [pHeard](IEvent *pEvent) {
            ComPtr<IRuntimeErrorEvent> pError;
            pEvent->QueryInterface(comIIDOf<IRuntimeErrorEvent>(), reinterpret_cast<void **>(pError.asOutParam()));
            com::Bstr bstrId, bstrMessage;
            if (!pError || FAILED(pError->get_Id(bstrId.asOutParam())) || FAILED(pError->get_Message(bstrMessage.asOutParam())))
                return;
            std::lock_guard<std::mutex> guard(pHeard->first);
            pHeard->second += std::string(com::Utf8Str(bstrId).c_str()) + " " + com::Utf8Str(bstrMessage).c_str() + "\n";
        };
        ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_OnRuntimeError}), TRUE));
        // The machine may have ended before the listener came: then the log has the same words,
        // and the next start (the same fault) is heard.
        auto const heard = [&] {
            std::lock_guard<std::mutex> guard(pHeard->first);
            return pHeard->second;
        };
        bool const fHeard = waitUntil([&] { return heard().find(c.pszText) != std::string::npos; }, 20s);
        std::cout << (fHeard ? heard() : std::string("(before the listener; the log has it)\n"));
        if (!fHeard)
            EXPECT_NE(std::string::npos, releaseLog().find("GuestMachineEnded")) << heard() << releaseLog();
        else
            EXPECT_EQ(0u, heard().rfind("GuestMachineEnded The guest machine ended: ", 0)) << heard();
        EXPECT_EQ(MachineState_Running, state());
        pSource->UnregisterListener(pListener);
        endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
        m_states.detach();
        m_pConsole.setNull();
        m_pShared.setNull();
        m_pLaunch.setNull();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        std::string const log = releaseLog();
        EXPECT_NE(std::string::npos, log.find("errorID=GuestMachineEnded")) << log;
        EXPECT_NE(std::string::npos, log.find(c.pszText)) << log;
    }
    close(fdTaken);
}

} // namespace
