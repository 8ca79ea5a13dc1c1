// The guest machine kind of the fake guest: "QuilGuestMachine serve" in a child process, its
// integration device's host-guest requests coming over a socket pair (the link) and going to
// this VM's host-guest connector, their completions going back. The link's reader hands each
// request on as it comes; the connector completes it later from any thread.
//
// What the VM sends goes through a queue and a thread of its own (fakeguest-machine-sender):
// the VM never waits for a machine that does not read. What the machine's calls hold is bounded
// (the link's Holdings), with the large frame the reader takes in: a call past that is refused, a
// report dropped, each read without its bytes; a large call's buffers that came whole stay in
// its frame. A machine whose link ends by itself (it
// stopped, was killed, or sent what the VM refuses) is a guest whose software is gone: its
// clients are disconnected, so what waits for them ends, and the guest is reported as one
// without additions.
//
// Linux notes:
// - The machine is a child process that keeps its end of the link as descriptor 3. It stops
//   when the link ends, and on its parent-death signal (SIGTERM) when this process ends, also
//   when it is killed or the machine does not read; its own guest programs go with it. Its
//   programs' session folder (XDG_RUNTIME_DIR) is the socket's folder. It leads a process group
//   of its own, which a suspended VM stops (SIGSTOP) and a resumed one continues.
// - The machine's graphics device draws in "vga"'s video memory: a memory file the machine
//   gets as descriptor 4 and maps shared; the file is sealed, so the machine cannot change its
//   size under the VM's display. Its modes and what it drew come over the link.
// - Its socket sits in a folder only this user can enter (0700), made for it unless the
//   configuration names the socket. The machine and its guest programs work in the named
//   socket's folder, else in the user's home folder: what the guest writes by a relative path
//   stays when the private folder goes.
#include "fakeguest-machine.h"
#include "fakeguest-hgcm.h"
#include "fakeguest-machine-process.h"
#include "fakeguest-machine-sender.h"
#include "devices-internal.h"

#include <hgsvc/hgcm-link.h>

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

extern char **environ;

namespace lk = hgsvc::link;

namespace {

/** A machine's request in flight: its command, its id on the link and who sent it; a silent
 *  one is the VM's own (a disconnect for a guest that is gone): its completion goes nowhere. */
struct MachineRequest
{
    FakeGuestMachineImpl *pOwner;
    uint64_t id;
    std::unique_ptr<PDMHGCMCOMMAND> pCmd;
    bool fSilent = false;
};

std::mutex g_machineRequestsLock;
std::map<PDMHGCMCOMMAND *, MachineRequest> g_machineRequests;

constexpr int kfdLinkInChild = 3;
constexpr int kfdVideoMemoryInChild = 4;
/** How long a machine has to stop by itself before it is killed, from the VM's asking it to
 *  end its guest programs on (else from the end of its link); the VM waits as long for those
 *  to end (the machine gives them three seconds before it kills them). */
constexpr int kcSecsToStop = 5;
/** The reader keeps the memory of a frame up to this size for the next one; a larger frame's
 *  goes once it is handled. */
constexpr size_t kcbKeptFrame = 1u << 20;
/** The longest line of the machine's standard error the release log takes; a longer one is cut. */
constexpr size_t kcbStderrLine = 4096;
/** What of the machine's standard error the release log takes: up to this many bytes at once,
 *  and this many a second after them; the lines beyond go to the VM's own only, and a line in
 *  the log says how many they were. */
constexpr double kcbStderrBurst = 1024.0 * 1024.0;
constexpr double kcbStderrPerSecond = 64.0 * 1024.0;

/** The budget of the machine's standard error in the release log. */
class StderrLogBudget
{
public:
    /** Whether a line of cb bytes goes to the log (after the line telling what was dropped). */
    bool take(size_t cb)
    {
        auto const now = std::chrono::steady_clock::now();
        m_cbLeft = std::min(kcbStderrBurst,
                            m_cbLeft + std::chrono::duration<double>(now - m_last).count() * kcbStderrPerSecond);
        m_last = now;
        // Once lines were dropped, the log takes more only after it has room for half a burst
        // again: the line telling of them then comes once a round, not before every line.
        if (double(cb) > m_cbLeft || (m_cDropped && m_cbLeft < kcbStderrBurst / 2))
        {
            m_cDropped++;
            return false;
        }
        m_cbLeft -= double(cb);
        flush();
        return true;
    }
    /** The line telling how many lines were dropped since the last one, if any were. */
    void flush()
    {
        if (m_cDropped)
            RTLogRelPrintf("(%llu lines of the guest machine's standard error were not logged: more than the log "
                           "takes, %u KiB a second)\n",
                           static_cast<unsigned long long>(m_cDropped), unsigned(kcbStderrPerSecond / 1024));
        m_cDropped = 0;
    }

private:
    double m_cbLeft = kcbStderrBurst;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    uint64_t m_cDropped = 0;
};

// The statistics report of guest programs. Its header names the host-guest records the
// monitor names its own way, so its number and layout are here: the header, then the record.
constexpr uint32_t kReqStatisticsReport = 110;

/** In a child about to exec: no signal blocked, SIGPIPE back to its default (async-signal-safe). */
void resetSignalsForExec()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
}

} // namespace

class FakeGuestMachineImpl
{
public:
    FakeGuestMachineImpl(PDMIHGCMCONNECTOR *pConn, PDMIVMMDEVCONNECTOR *pDevConn, VgaDevice *pVga,
                         FakeGuestMachineConfig config)
        : m_pConn(pConn), m_pDevConn(pDevConn), m_pVga(pVga), m_config(std::move(config))
    {
        std::string const error = start();
        if (!error.empty())
            RTLogRelPrintf("FakeGuest: the guest machine did not start: %s\n", error.c_str());
        else
        {
            m_pSender = std::make_unique<MachineLinkSender>(m_fd);
            m_reader = std::thread([this] { reader(); });
        }
    }

    ~FakeGuestMachineImpl()
    {
        m_fEnding = true;
        if (m_pid > 0)
            kill(-m_pid, SIGCONT);   // a frozen machine must run to see the link end
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        // The link's end stops it; one that does not stop is killed. Asked to end its programs
        // first, it has had part of its time already: the bound runs from there.
        if (m_pid > 0)
            fakeGuestMachineEnd(m_pid, m_tsStopAsked.value_or(std::chrono::steady_clock::now())
                                           + std::chrono::seconds(kcSecsToStop));
        {
            // The VM goes after its host-guest manager: what that never answered, nobody will.
            std::lock_guard<std::mutex> guard(g_machineRequestsLock);
            for (auto it = g_machineRequests.begin(); it != g_machineRequests.end();)
                it = it->second.pOwner == this ? g_machineRequests.erase(it) : std::next(it);
        }
        m_pSender.reset();   // no completion reaches it any more
        m_fStderrStop = true;
        if (m_stderrReader.joinable())
            m_stderrReader.join();
        if (m_fd >= 0)
            close(m_fd);
        // Ours alone (made 0700 for the machine): also what its programs left in it as their
        // session folder goes.
        if (!m_folder.empty())
            fakeGuestMachineFolderRemove(m_folder, m_fdFolderLock);
    }

    /** The clients the machine has connected (saved with the VM: a restored VM's machine boots
     *  afresh, and these are no longer anyone's). */
    std::vector<uint32_t> clients()
    {
        std::lock_guard<std::mutex> guard(m_clientsLock);
        return std::vector<uint32_t>(m_clients.begin(), m_clients.end());
    }

    /** The completion of one of our commands: back over the link (a silent one's not). */
    void completed(uint64_t id, int32_t rc, PDMHGCMCOMMAND *pCmd, bool fSilent)
    {
        noteClient(rc, pCmd);
        if (fSilent || !m_pSender)
            return;
        lk::Writer w;
        w.U32(lk::kCompletion);
        w.U64(id);
        w.U32(uint32_t(rc));
        w.U32(pCmd->uClientId);
        // The buffers' bytes go from the buffers themselves, which the answer keeps (and their
        // share of what the machine may hold) until it is sent: no copy of them waits. Those the
        // guest takes nothing of back go with their sizes alone.
        std::vector<lk::FramePiece> pieces;
        w.ParmsInPlace(uint32_t(pCmd->linkParms.size()), pCmd->linkParms.data(), &pieces, pCmd->fLinkToHostOnly);
        m_pSender->sendHolding(std::move(w), std::move(pieces), std::move(pCmd->linkBuffers),
                               std::move(pCmd->linkClaim), std::move(pCmd->linkFrame));
    }

    /** The VM powers off or resets: the machine ends its guest programs while the link still
     *  serves what they undo as they end (the host stops serving them next), and says when they
     *  have. A machine that does not say so within kcSecsToStop is killed as it goes. */
    void endPrograms()
    {
        if (!m_pSender || m_pid <= 0)
            return;
        kill(-m_pid, SIGCONT);   // a suspended VM's machine must run to end them
        m_tsStopAsked = std::chrono::steady_clock::now();
        m_pSender->send(lk::ValuesFrame(lk::kHost, lk::kHostEndPrograms, {}));
        std::unique_lock<std::mutex> lock(m_stopLock);
        m_stopCv.wait_until(lock, *m_tsStopAsked + std::chrono::seconds(kcSecsToStop),
                            [this] { return m_fProgramsEnded || m_fLinkEnded; });
    }

    void freeze(bool fFrozen)
    {
        m_fFrozen = fFrozen;
        if (pid_t const pid = m_pid; pid > 0)
            kill(-pid, fFrozen ? SIGSTOP : SIGCONT);
        if (!fFrozen && m_fPointerPending.exchange(false))
        {
            uint32_t au[3];
            {
                std::lock_guard<std::mutex> guard(m_pointerLock);
                std::copy(std::begin(m_pointer), std::end(m_pointer), au);
            }
            pointer(au[0], au[1], au[2]);
        }
    }

    /** The host's pointer; a stopped machine gets the last one when it runs again. */
    void pointer(uint32_t fHostFeatures, uint32_t x, uint32_t y)
    {
        if (m_fFrozen)
        {
            std::lock_guard<std::mutex> guard(m_pointerLock);
            m_pointer[0] = fHostFeatures, m_pointer[1] = x, m_pointer[2] = y;
            m_fPointerPending = true;
            return;
        }
        if (m_pSender)
            m_pSender->pointer(fHostFeatures, x, y);
    }

    /** What the host set, to the machine. */
    void host(uint32_t uWhat, std::initializer_list<uint32_t> values)
    {
        if (m_pSender)
            m_pSender->send(lk::ValuesFrame(lk::kHost, uWhat, values));
    }
    /** A frame of the host's that carries a secret: wiped once it went (or could not go). */
    void hostSecretFrame(lk::Writer &&w)
    {
        if (m_pSender)
            m_pSender->send(std::move(w), true);
        else
            w.Wipe();
    }

    /** Bytes the VM's keyboard sent, and the PS/2 mouse's events, to the machine's controller.
     *  A stopped machine takes none: they would only wait while the VM is paused. */
    void keyboard(uint8_t bCode)
    {
        if (!m_fFrozen && m_pSender)
            m_pSender->keys(&bCode, 1);
    }
    void mouse(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons)
    {
        if (!m_fFrozen && m_pSender)
            m_pSender->mouse({uint32_t(dx), uint32_t(dy), uint32_t(dz), fButtons});
    }

    bool drawsScreen() const { return m_fDrawsScreen; }

private:
    /** A client the machine connected, or one that went. */
    void noteClient(int32_t rc, const PDMHGCMCOMMAND *pCmd)
    {
        std::lock_guard<std::mutex> guard(m_clientsLock);
        if (pCmd->enmKind == PDMHGCMCOMMAND::Connect && RT_SUCCESS(rc))
            m_clients.insert(pCmd->uClientId);
        else if (pCmd->enmKind == PDMHGCMCOMMAND::Disconnect)
            m_clients.erase(pCmd->uClientId);
    }

    std::string start()
    {
        std::string program = m_config.program;
        if (program.empty())
        {
            char szDir[4096];
            if (RT_FAILURE(RTPathExecDir(szDir, sizeof(szDir))))
                return "the VM's program folder is unknown";
            program = std::string(szDir) + "/QuilGuestMachine";
        }
        m_socket = m_config.socket;
        if (m_socket.empty())
        {
            std::string error;
            m_folder = fakeGuestMachineFolder(&m_fdFolderLock, &error);
            if (m_folder.empty())
                return error;
            m_socket = m_folder + "/machine";
        }
        std::vector<std::string> args = arguments(program);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The machine and its programs work in the named socket's folder, or in the user's home
        // folder (not wherever the VM runs, and not in the private folder that goes with the
        // machine); the socket's folder is the session folder of the guest's user.
        std::string const sessionFolder = m_socket.substr(0, m_socket.rfind('/') + 1);
        std::string const workFolder = m_config.socket.empty() ? fakeGuestMachineWorkFolder() : sessionFolder;
        static constexpr char s_szSession[] = "XDG_RUNTIME_DIR=";
        std::vector<std::string> env;
        if (!sessionFolder.empty())
            env.push_back(s_szSession + (sessionFolder.size() > 1 ? sessionFolder.substr(0, sessionFolder.size() - 1) : sessionFolder));
        for (char **ppsz = environ; *ppsz; ppsz++)
            if (sessionFolder.empty() || std::strncmp(*ppsz, s_szSession, sizeof(s_szSession) - 1) != 0)
                env.emplace_back(*ppsz);
        std::vector<char *> envp;
        for (std::string &var : env)
            envp.push_back(var.data());
        envp.push_back(nullptr);

        int afd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
            return std::string("no link: ") + std::strerror(errno);
        lk::RoomForLargeFrames(afd[0]);
        lk::RoomForLargeFrames(afd[1]);
        // What the machine and its programs say on standard error reaches the VM's log too (a VM
        // process the server started has no standard error anyone reads).
        int afdErr[2] = {-1, -1};
        if (pipe2(afdErr, O_CLOEXEC) != 0)
            afdErr[0] = afdErr[1] = -1;
        int const fdVideoMemory = m_pVga ? m_pVga->vram.fd() : -1;
        pid_t const pidVM = getpid();
        pid_t const pid = fakeGuestMachineFork([&] {
            pid_t const pidChild = fork();
            if (pidChild == 0)
            {
                // It stops with this process, also when it does not read its link.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != pidVM)
                    _exit(127);
                // Only the link crosses into the machine, at a descriptor it is told.
                // A process group of its own, which the VM stops and continues as one.
                setpgid(0, 0);
                // Not the VM process's signals: it blocks and ignores some for its own handling,
                // and a machine (and its programs) with SIGTERM blocked would never stop on one.
                resetSignalsForExec();
                if (!workFolder.empty() && chdir(workFolder.c_str()) != 0)
                    _exit(127);
                // Above the targets first, so neither lands on the other before it is placed.
                if (afdErr[1] >= 0 && dup2(afdErr[1], 2) < 0)
                    _exit(127);
                int const fdLink = fcntl(afd[1], F_DUPFD_CLOEXEC, 10);
                int const fdVideo = fdVideoMemory >= 0 ? fcntl(fdVideoMemory, F_DUPFD_CLOEXEC, 10) : -1;
                if (fdLink < 0 || dup2(fdLink, kfdLinkInChild) < 0
                    || (fdVideoMemory >= 0 && (fdVideo < 0 || dup2(fdVideo, kfdVideoMemoryInChild) < 0)))
                    _exit(127);
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            if (pidChild > 0)
                setpgid(pidChild, pidChild);   // also here: a freeze right after the start reaches it
            return pidChild;
        });
        close(afd[1]);
        if (afdErr[1] >= 0)
            close(afdErr[1]);
        if (afdErr[0] >= 0)
        {
            if (pid < 0)
                close(afdErr[0]);
            else
                m_stderrReader = std::thread([this, fd = afdErr[0]] { forwardStandardError(fd); });
        }
        if (pid < 0)
        {
            close(afd[0]);
            return std::string("cannot start ") + program + ": " + std::strerror(errno);
        }
        m_fd = afd[0];
        m_pid = pid;
        return {};
    }

    /** The machine's standard error, line by line, to the VM's own and to its release log, until
     *  every writer closed it or the VM ends the machine (a program it left may hold it on). A
     *  line is kept up to kcbStderrLine bytes: a longer one goes to the log cut there (a line
     *  after it says how much more it had), the rest of it only to the VM's own. Each byte is
     *  looked at once. */
    void forwardStandardError(int fd)
    {
        std::string pending;   // the line's bytes kept so far
        pending.reserve(kcbStderrLine);
        bool fCutting = false;   // the line passed the bound: the log has its start
        bool fCutLogged = false; // and the log took that start
        uint64_t cbCut = 0;      // and these bytes of it went to the VM's own only
        StderrLogBudget budget;
        auto const lineEnded = [&] {
            if (fCutting)
            {
                if (fCutLogged)
                    RTLogRelPrintf("(the line above was cut: %llu bytes more)\n", static_cast<unsigned long long>(cbCut));
            }
            else
            {
                if (budget.take(pending.size() + 1))
                    RTLogRelPrintf("%s\n", pending.c_str());
                // The machine's own word on why it ends, for the VM to pass on.
                static constexpr char s_szOwn[] = "QuilGuestMachine: ";
                if (pending.compare(0, sizeof(s_szOwn) - 1, s_szOwn) == 0)
                {
                    std::lock_guard<std::mutex> guard(m_stopLock);
                    m_lastOwnLine = pending.substr(sizeof(s_szOwn) - 1);
                }
            }
            pending.clear();
            fCutting = false;
            cbCut = 0;
        };
        auto const take = [&](const char *pch, size_t cch) {
            while (cch)
            {
                auto const *pchBreak = static_cast<const char *>(std::memchr(pch, '\n', cch));
                size_t const cchLine = pchBreak ? size_t(pchBreak - pch) : cch;
                if (fCutting)
                    cbCut += cchLine;
                else
                {
                    size_t const cchKept = std::min(cchLine, kcbStderrLine - pending.size());
                    pending.append(pch, cchKept);
                    if (cchKept < cchLine)
                    {
                        fCutLogged = budget.take(pending.size() + 1);
                        if (fCutLogged)
                            RTLogRelPrintf("%s\n", pending.c_str());
                        pending.clear();
                        fCutting = true;
                        cbCut = cchLine - cchKept;
                    }
                }
                if (pchBreak)
                    lineEnded();
                size_t const cchUsed = cchLine + (pchBreak ? 1 : 0);
                pch += cchUsed;
                cch -= cchUsed;
            }
        };
        char ach[4096];
        size_t cbAfterStop = 0;   // once the VM ends it, what is there still comes, within a bound
        for (;;)
        {
            bool const fStop = m_fStderrStop;
            pollfd pfd{fd, POLLIN, 0};
            int const cReady = poll(&pfd, 1, fStop ? 0 : 100);
            if (cReady < 0 && errno != EINTR)
                break;
            if (cReady <= 0)
            {
                if (fStop)
                    break;
                continue;
            }
            ssize_t const cb = read(fd, ach, sizeof(ach));
            if (cb <= 0 || (fStop && (cbAfterStop += size_t(cb)) > 65536))
                break;
            [[maybe_unused]] ssize_t const cbOut = write(2, ach, size_t(cb));
            take(ach, size_t(cb));
        }
        if (!pending.empty() || fCutting)
            lineEnded();
        budget.flush();
        close(fd);
        {
            std::lock_guard<std::mutex> guard(m_stopLock);
            m_fStderrEnded = true;
        }
        m_stopCv.notify_all();
    }

    /** The machine's command line: its socket and link, the drivers and the programs it starts. */
    std::vector<std::string> arguments(const std::string &program)
    {
        std::vector<std::string> args{program, "serve", "--socket", m_socket, "--host-link",
                                      std::to_string(kfdLinkInChild)};
        // The host side's verbs only where the configuration names their socket: the VM itself
        // speaks to the machine over the link.
        if (!m_config.hostSocket.empty())
        {
            args.emplace_back("--host-socket");
            args.push_back(m_config.hostSocket);
        }
        // By default the guest service beside the machine starts with it, as a guest's would,
        // and the shared-folders redirector and the mouse filter beside it load, as a guest's
        // drivers would.
        std::string const folder = program.substr(0, program.rfind('/') + 1);
        // A guest's user logs on too: the tray of the session starts after the service.
        if (m_config.start.empty())
        {
            for (const char *pszProgram : {"QuilService -f", "QuilTray"})
                if (std::string const beside = folder + pszProgram;
                    access(beside.substr(0, beside.find(' ')).c_str(), X_OK) == 0)
                    m_config.start += (m_config.start.empty() ? "" : ";") + beside;
        }
        else if (m_config.start == "none")
            m_config.start.clear();
        std::vector<std::string> const drivers = driverImages(folder);
        // With the redirector, the shared folders' network provider as its installation
        // registers it, so the tray can map the folders to drive letters.
        bool const fRedirector = std::any_of(drivers.begin(), drivers.end(), [](const std::string &image) {
            return image.substr(image.rfind('/') + 1) == "QuilSF.so";
        });
        if (fRedirector && access((folder + "QuilMRXNP.so").c_str(), R_OK) == 0)
        {
            args.emplace_back("--net-provider");
            args.emplace_back("QuilMRXNP=Quillstone Shared Folders");
        }
        for (const std::string &image : drivers)
        {
            args.emplace_back("--driver");
            args.push_back(image);
        }
        for (const std::string &image : entries(m_config.displayDriver))
        {
            args.emplace_back("--display-driver");
            args.push_back(image.find('/') == std::string::npos ? folder + image : image);
        }
        for (const std::string &command : entries(m_config.start))
        {
            args.emplace_back("--start");
            args.push_back(command);
        }
        if (m_pVga && m_pVga->vram.fd() >= 0)
        {
            args.emplace_back("--video-memory");
            args.push_back(std::to_string(kfdVideoMemoryInChild));
        }
        return args;
    }

    /** The ';'-separated entries of a list, blank ones skipped. */
    static std::vector<std::string> entries(const std::string &list)
    {
        std::vector<std::string> out;
        for (size_t off = 0; off <= list.size();)
        {
            size_t const offEnd = std::min(list.find(';', off), list.size());
            std::string const entry = list.substr(off, offEnd - off);
            if (entry.find_first_not_of(' ') != std::string::npos)
                out.push_back(entry);
            off = offEnd + 1;
        }
        return out;
    }

    /** The driver images: those beside the machine that a guest loads (unless "none", or an
     *  image of the list has one's name), then the list's (a name without a folder is beside). */
    std::vector<std::string> driverImages(const std::string &folder)
    {
        if (m_config.drivers == "none")
            return {};
        std::vector<std::string> named;
        for (const std::string &entry : entries(m_config.drivers))
            named.push_back(entry.find('/') == std::string::npos ? folder + entry : entry);
        std::vector<std::string> images;
        for (const char *pszDefault : {"QuilSF.so", "QuilMouse.so"})
        {
            bool const fReplaced = std::any_of(named.begin(), named.end(), [&](const std::string &image) {
                return image.substr(image.rfind('/') + 1) == pszDefault;
            });
            if (!fReplaced && access((folder + pszDefault).c_str(), R_OK) == 0)
                images.push_back(folder + pszDefault);
        }
        images.insert(images.end(), named.begin(), named.end());
        return images;
    }

    void reader()
    {
        // A restored VM's machine boots afresh: the clients of the one that was saved are gone.
        for (uint32_t idClient : m_config.staleClients)
            disconnectSilently(idClient);
        std::vector<uint8_t> frame;
        uint32_t cbTooLarge = 0;
        bool fRefused = false;
        for (;;)
        {
            lk::Claim claim;
            LinkRead const read = receiveWithin(&frame, &claim, &cbTooLarge);
            if (read == LinkRead::kEnd || read == LinkRead::kTooLarge)
                break;
            if (!handle(frame, std::move(claim), read == LinkRead::kOverBound))
            {
                RTLogRelPrintf("FakeGuest: a frame from the guest machine could not be read: the VM ends its link\n");
                fRefused = true;
                break;
            }
            // A large frame's memory goes once it is handled (a call whose buffers lie in it
            // took it along).
            if (frame.capacity() > kcbKeptFrame)
                std::vector<uint8_t>().swap(frame);
            // A machine that takes no answers gets no more of its requests handled.
            if (!m_pSender->waitForRoom())
                break;
        }
        {
            std::lock_guard<std::mutex> guard(m_stopLock);
            m_fLinkEnded = true;
        }
        m_stopCv.notify_all();
        // The VM's own end shuts the link down; any other end is the machine's (it stopped or
        // was killed, or sent what the VM refuses), after which the guest runs no software.
        if (m_fEnding)
            return;
        if (cbTooLarge)
            RTLogRelPrintf("FakeGuest: the guest machine sent a frame of %u bytes, more than the VM takes (%u): the VM "
                           "refused it and ends its link\n", cbTooLarge, lk::kcbMaxFrame);
        else if (!fRefused)
            RTLogRelPrintf("FakeGuest: the guest machine ended its link\n");
        guestGone();
        // The VM runs on without a guest: the API hears why, in the machine's own words where
        // it gave them (its standard error ends once it and its programs are gone).
        if (m_config.onGone)
        {
            std::unique_lock<std::mutex> lock(m_stopLock);
            m_stopCv.wait_for(lock, std::chrono::seconds(2), [this] { return m_fStderrEnded; });
            std::string const text = cbTooLarge ? "it sent a frame larger than the VM takes"
                                   : fRefused   ? "it sent a frame the VM could not read"
                                                : m_lastOwnLine;
            lock.unlock();
            m_config.onGone(text.empty() ? "The guest machine ended" : "The guest machine ended: " + text);
        }
    }

    /** The guest's software is gone with its machine: its link ends, its clients are
     *  disconnected (what waits for them ends) and it is reported as a guest without additions. */
    void guestGone()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_pSender->linkDown();
        if (pid_t const pid = m_pid; pid > 0)
        {
            kill(-pid, SIGKILL);   // what is left of a killed machine's group goes with it
            // Reaped now, not at the VM's end: a machine that went leaves no zombie behind.
            waitpid(pid, nullptr, 0);
            m_pid = -1;
        }
        for (uint32_t idClient : clients())
            disconnectSilently(idClient);
        if (m_pDevConn)
        {
            VMMDevGuestInfo const gone{0, m_uOsType};
            m_pDevConn->pfnUpdateGuestInfo(m_pDevConn, &gone);
        }
    }

    /** A disconnect the VM makes for a client nobody answers for any more. */
    void disconnectSilently(uint32_t idClient)
    {
        auto pCmd = std::make_unique<PDMHGCMCOMMAND>();
        pCmd->enmKind = PDMHGCMCOMMAND::Disconnect;
        pCmd->uClientId = idClient;
        issue(std::move(pCmd), 0, true, 0, idClient);
    }

    /** How a frame from the machine was read. */
    enum class LinkRead
    {
        kFrame,       ///< whole (a large one's share of what the machine may hold taken)
        kOverBound,   ///< larger than what the machine may still hold: only what it is was read
                      ///< (a call's parameters without their bytes), the rest into nothing
        kTooLarge,    ///< larger than any frame may be: the link ends
        kEnd,         ///< the link's end
    };

    /** Reads exactly cb bytes (into nothing when pv is null); false at the link's end. */
    bool linkRead(void *pv, size_t cb)
    {
        uint8_t abSkipped[16384];
        auto *pb = static_cast<uint8_t *>(pv);
        while (cb)
        {
            ssize_t const cbGot = recv(m_fd, pb ? pb : abSkipped, pb ? cb : std::min(cb, sizeof(abSkipped)), 0);
            if (cbGot < 0 && errno == EINTR)
                continue;
            if (cbGot <= 0)
                return false;
            if (pb)
                pb += cbGot;
            cb -= size_t(cbGot);
        }
        return true;
    }

    /**
     * The next frame from the machine. A frame larger than the memory the reader keeps is taken
     * from what the machine may hold (Holdings, with its calls in flight) before its bytes are
     * made; past that only what it is is read: its kind and id, and for a call its client,
     * function and parameters, each buffer's bytes read into nothing (so *pFrame is that call
     * with empty buffers), then the rest of the frame.
     */
    LinkRead receiveWithin(std::vector<uint8_t> *pFrame, lk::Claim *pClaim, uint32_t *pcbTooLarge)
    {
        *pcbTooLarge = 0;
        uint32_t cb = 0;
        if (!linkRead(&cb, sizeof(cb)))
            return LinkRead::kEnd;
        if (cb > lk::kcbMaxFrame)
        {
            *pcbTooLarge = cb;
            return LinkRead::kTooLarge;
        }
        if (cb <= kcbKeptFrame || m_holdings.Take(cb))
        {
            if (cb > kcbKeptFrame)
                *pClaim = lk::Claim(&m_holdings, cb);
            try
            {
                pFrame->resize(cb);
            }
            catch (const std::bad_alloc &)
            {
                pClaim->Release();
                return receiveShape(pFrame, cb) ? LinkRead::kOverBound : LinkRead::kEnd;
            }
            return linkRead(pFrame->data(), cb) ? LinkRead::kFrame : LinkRead::kEnd;
        }
        return receiveShape(pFrame, cb) ? LinkRead::kOverBound : LinkRead::kEnd;
    }

    /** What a frame of cb bytes is, without its bytes (see receiveWithin); false at the link's
     *  end. A frame whose shape does not fit its length keeps only its kind and id. */
    bool receiveShape(std::vector<uint8_t> *pFrame, uint32_t cb)
    {
        pFrame->clear();
        size_t cbLeft = cb;
        auto const take = [&](size_t cbField) {
            if (cbField > cbLeft)
                return false;
            size_t const off = pFrame->size();
            pFrame->resize(off + cbField);
            cbLeft -= cbField;
            return linkRead(pFrame->data() + off, cbField);
        };
        auto const u32At = [&](size_t off) {
            uint32_t u = 0;
            std::memcpy(&u, pFrame->data() + off, sizeof(u));
            return u;
        };
        bool fEnd = false;
        // kind and id, then a call's client, function and parameter count
        if (take(12) && u32At(0) == lk::kCall && take(12))
        {
            uint32_t const cParms = u32At(20);
            for (uint32_t i = 0; i < cParms && i < lk::kcMaxParms && !fEnd; i++)
            {
                size_t const offType = pFrame->size();
                if (!take(4))
                    break;
                uint32_t const uType = u32At(offType);
                if (uType == QUIL_HGCM_SVC_PARM_32BIT)
                    fEnd = !take(4);
                else if (uType == QUIL_HGCM_SVC_PARM_64BIT)
                    fEnd = !take(8);
                else if (uType == QUIL_HGCM_SVC_PARM_PTR)
                {
                    size_t const offSizes = pFrame->size();
                    if (!take(8))
                        break;
                    // The buffer's bytes go; its size stays, with none of them.
                    uint32_t const cbLeading = u32At(offSizes + 4);
                    if (cbLeading > cbLeft || !linkRead(nullptr, cbLeading))
                        return false;
                    cbLeft -= cbLeading;
                    uint32_t const cbNone = 0;
                    std::memcpy(pFrame->data() + offSizes + 4, &cbNone, sizeof(cbNone));
                }
            }
        }
        return linkRead(nullptr, cbLeft);
    }

    bool handle(std::vector<uint8_t> &frame, lk::Claim &&claim, bool fOverBound)
    {
        lk::Reader r(frame.data(), frame.size());
        uint32_t uKind = 0;
        uint64_t id = 0;
        if (!r.U32(&uKind) || !r.U64(&id))
            return false;
        if (fOverBound && uKind == lk::kReport)
        {
            if (!m_cReportsDropped++)
                RTLogRelPrintf("FakeGuest: the guest machine sent a report of %zu bytes while its calls hold what it may "
                               "hold: dropped (others may follow)\n", frame.capacity());
            return true;
        }
        if (uKind == lk::kReport)
            return report(r);
        if (uKind == lk::kVideo)
            return video(r);
        if (uKind == lk::kProgramsEnded)
        {
            {
                std::lock_guard<std::mutex> guard(m_stopLock);
                m_fProgramsEnded = true;
            }
            m_stopCv.notify_all();
            return r.AtEnd();
        }
        auto pCmd = std::make_unique<PDMHGCMCOMMAND>();
        uint32_t idClient = 0, uFunction = 0;
        switch (uKind)
        {
            case lk::kConnect:
            {
                std::string name;
                if (!r.Str(&name) || !r.AtEnd() || name.size() >= sizeof(pCmd->loc.achName))
                    return false;
                pCmd->enmKind = PDMHGCMCOMMAND::Connect;
                pCmd->loc.type = HGCMLOC_LOCALHOST_EXISTING;
                std::memcpy(pCmd->loc.achName, name.c_str(), name.size() + 1);
                break;
            }
            case lk::kDisconnect:
                if (!r.U32(&idClient) || !r.AtEnd())
                    return false;
                pCmd->enmKind = PDMHGCMCOMMAND::Disconnect;
                pCmd->uClientId = idClient;
                break;
            case lk::kCall:
            {
                if (!r.U32(&idClient) || !r.U32(&uFunction))
                    return false;
                // A large frame is held already: the buffers that came whole stay in it, and the
                // call keeps it; a small one's buffers are made (the reader keeps its memory).
                bool fInFrame = false;
                lk::Reader::Outcome outcome = lk::Reader::Outcome::OverBound;
                if (fOverBound)
                {
                    std::vector<lk::BufferSpan> spans;
                    if (!r.ParmSpans(&pCmd->linkParms, &spans))
                        outcome = lk::Reader::Outcome::Invalid;
                }
                else if (claim.Holds())
                    outcome = r.ParmsInPlace(&pCmd->linkParms, &pCmd->linkBuffers, claim, &fInFrame);
                else
                    outcome = r.Parms(&pCmd->linkParms, &pCmd->linkBuffers, m_holdings, &pCmd->linkClaim);
                pCmd->fLinkToHostOnly = r.ToHostOnly();
                if (outcome == lk::Reader::Outcome::Invalid || !r.AtEnd())
                    return false;
                pCmd->enmKind = PDMHGCMCOMMAND::Call;
                if (outcome == lk::Reader::Outcome::OverBound || outcome == lk::Reader::Outcome::TooLarge)
                {
                    refuse(id, std::move(pCmd), outcome == lk::Reader::Outcome::TooLarge);
                    return true;
                }
                if (claim.Holds())
                {
                    if (fInFrame)
                        pCmd->linkFrame = std::move(frame);
                    else
                        claim.Drop(frame.size());   // only the buffers made: the frame goes
                    pCmd->linkClaim = std::move(claim);
                }
                break;
            }
            default:
                return false;
        }
        issue(std::move(pCmd), id, false, uFunction, idClient);
        return true;
    }

    /** A request to the host's connector, in flight until its completion. */
    void issue(std::unique_ptr<PDMHGCMCOMMAND> pCmd, uint64_t id, bool fSilent, uint32_t uFunction, uint32_t idClient)
    {
        PDMHGCMCOMMAND *p = pCmd.get();
        {
            std::lock_guard<std::mutex> guard(g_machineRequestsLock);
            g_machineRequests[p] = MachineRequest{this, id, std::move(pCmd), fSilent};
        }
        int rc = VINF_SUCCESS;
        switch (p->enmKind)
        {
            case PDMHGCMCOMMAND::Connect:
                rc = m_pConn->pfnConnect(m_pConn, p, &p->loc, &p->uClientId);
                break;
            case PDMHGCMCOMMAND::Disconnect:
                rc = m_pConn->pfnDisconnect(m_pConn, p, idClient);
                break;
            case PDMHGCMCOMMAND::Call:
                rc = m_pConn->pfnCall(m_pConn, p, idClient, uFunction, uint32_t(p->linkParms.size()),
                                      p->linkParms.data());
                break;
        }
        if (RT_FAILURE(rc))
            fakeGuestMachineCompleted(rc, p);   // refused at once: nothing completes it later
    }

    /** A call past what the machine may hold, or larger than any call may be (fTooLarge):
     *  answered at once, its buffers never made; the link stays. */
    void refuse(uint64_t id, std::unique_ptr<PDMHGCMCOMMAND> pCmd, bool fTooLarge)
    {
        if (fTooLarge && !m_cRefusedTooLarge++)
            RTLogRelPrintf("FakeGuest: the guest machine made a call whose buffers are larger than a call may be "
                           "(at most %u bytes): it is refused\n", lk::kcbMaxFrame);
        else if (!fTooLarge && !m_cRefused++)
            RTLogRelPrintf("FakeGuest: the guest machine's calls in flight hold %llu bytes in %u calls: a call for "
                           "more is refused (at most %llu bytes in %u calls)\n",
                           static_cast<unsigned long long>(m_holdings.Bytes()), m_holdings.Count(),
                           static_cast<unsigned long long>(lk::kcbMaxHeld), lk::kcMaxHeld);
        completed(id, VERR_NO_MEMORY, pCmd.get(), false);
    }

    /** A report of the machine's device: on to the integration device's driver, as the
     *  guest's own device would hand it. */
    bool report(lk::Reader &r)
    {
        uint32_t uType = 0;
        const uint8_t *pbReq = nullptr;   // the report's bytes stay in the frame
        uint32_t cbReq = 0;
        if (!r.U32(&uType) || !r.Span(&pbReq, &cbReq) || !r.AtEnd())
            return false;
        auto const fits = [&](size_t cb) { return cbReq >= cb; };
        auto const as = [&](auto *p) {
            std::memcpy(p, pbReq, sizeof(*p));
            return p;
        };
        if (!m_pDevConn)
            return true;
        switch (uType)
        {
            case VMMREQ_GUEST_INFO_REPORT:
                if (VMMDevReqGuestInfo rec; fits(sizeof(rec)))
                {
                    as(&rec);
                    m_uOsType = rec.uOsType;
                    VMMDevGuestInfo const info{rec.uInterfaceVersion, rec.uOsType};
                    m_pDevConn->pfnUpdateGuestInfo(m_pDevConn, &info);
                }
                break;
            case VMMREQ_GUEST_INFO2_REPORT:
                if (VMMDevReqGuestInfo2 rec; fits(sizeof(rec)))
                {
                    as(&rec);
                    VMMDevGuestInfo2 info{rec.major, rec.minor, rec.build, rec.revision, rec.fFeatures, {}};
                    std::memcpy(info.szName, rec.szName, sizeof(info.szName));
                    info.szName[sizeof(info.szName) - 1] = '\0';
                    m_pDevConn->pfnUpdateGuestInfo2(m_pDevConn, &info);
                }
                break;
            case VMMREQ_GUEST_STATUS_REPORT:
                if (VMMDevReqGuestStatus rec; fits(sizeof(rec)))
                {
                    as(&rec);
                    VMMDevGuestStatus const status{rec.uFacility, rec.uStatus, rec.fFlags};
                    m_pDevConn->pfnUpdateGuestStatus(m_pDevConn, &status);
                }
                break;
            case VMMREQ_GUEST_CAPS_SET:
                if (VMMDevReqGuestCaps rec; fits(sizeof(rec)))
                {
                    as(&rec);
                    m_fGuestCaps = (m_fGuestCaps | rec.fOrMask) & ~rec.fNotMask;
                    m_pDevConn->pfnUpdateGuestCapabilities(m_pDevConn, m_fGuestCaps);
                }
                break;
            case VMMREQ_MOUSE_STATUS_SET:
                if (VMMDevReqMouseStatus rec; fits(sizeof(rec)))
                {
                    as(&rec);
                    m_pDevConn->pfnUpdateMouseCapabilities(m_pDevConn, rec.fMouseFeatures);
                }
                break;
            case kReqStatisticsReport:
                if (VMMDevGuestStats stats{}; fits(sizeof(VMMDevReqHeader) + sizeof(stats)))
                {
                    std::memcpy(&stats, pbReq + sizeof(VMMDevReqHeader), sizeof(stats));
                    m_pDevConn->pfnReportStatistics(m_pDevConn, &stats);
                }
                break;
            default:
                return fakeGuestMachineReport(m_pDevConn, uType, pbReq, cbReq);
        }
        return true;
    }

    /** The machine's graphics device: its mode and what it drew, on "vga". */
    bool video(lk::Reader &r)
    {
        uint32_t uWhat = 0;
        uint32_t au[5] = {};
        if (!r.U32(&uWhat))
            return false;
        size_t const cValues = uWhat == lk::kVideoMode ? 4 : uWhat == lk::kVideoUpdate ? 5 : uWhat == lk::kVideoStart ? 1 : 0;
        if (!cValues)
            return false;
        for (size_t i = 0; i < cValues; i++)
            if (!r.U32(&au[i]))
                return false;
        if (!r.AtEnd())
            return false;
        if (!m_pVga)
            return true;
        switch (uWhat)
        {
            case lk::kVideoMode:
                if (au[0] && au[1] && au[2])
                {
                    m_fDrawsScreen = true;   // the test card is no longer drawn over it
                    int const rc = m_pVga->setMode(au[0], au[1], au[2]);
                    if (RT_FAILURE(rc))
                        RTLogRelPrintf("FakeGuest: the guest machine's mode %ux%ux%u: %d\n", au[0], au[1], au[2], rc);
                }
                else if (PDMIDISPLAYCONNECTOR *pConn = m_pVga->connector())
                    pConn->pfnLFBModeChange(pConn, false);
                break;
            case lk::kVideoUpdate:
                if (au[0] == 0)
                {
                    // Clipped to the mode; the display takes it at its next refresh.
                    std::lock_guard<std::recursive_mutex> guard(m_pVga->lock);
                    int64_t const x0 = std::max<int64_t>(int32_t(au[1]), 0), y0 = std::max<int64_t>(int32_t(au[2]), 0);
                    int64_t const x1 = std::min<int64_t>(int64_t(int32_t(au[1])) + au[3], m_pVga->cx);
                    int64_t const y1 = std::min<int64_t>(int64_t(int32_t(au[2])) + au[4], m_pVga->cy);
                    if (x1 > x0 && y1 > y0)
                        m_pVga->markDirty(uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0));
                }
                break;
            case lk::kVideoStart:
                m_pVga->setStart(au[0]);
                break;
        }
        return true;
    }

    PDMIHGCMCONNECTOR *m_pConn;
    PDMIVMMDEVCONNECTOR *m_pDevConn;
    VgaDevice *m_pVga;
    std::atomic<bool> m_fDrawsScreen{false};
    uint32_t m_fGuestCaps = 0;
    FakeGuestMachineConfig m_config;
    std::string m_folder, m_socket;
    int m_fdFolderLock = -1;   ///< held while the private folder is in use
    int m_fd = -1;
    std::atomic<pid_t> m_pid{-1};
    std::unique_ptr<MachineLinkSender> m_pSender;
    lk::Holdings m_holdings;   ///< what the machine's calls in flight hold
    uint32_t m_cRefused = 0;   ///< calls refused for it (on the reader's thread)
    uint32_t m_cRefusedTooLarge = 0;   ///< calls refused for being larger than any may be (likewise)
    uint32_t m_cReportsDropped = 0;   ///< reports dropped past what it may hold (the reader's)
    std::mutex m_clientsLock;
    std::set<uint32_t> m_clients;   ///< the clients it connected
    std::atomic<uint32_t> m_uOsType{0};   ///< the OS type its guest reported
    std::atomic<bool> m_fFrozen{false};
    std::atomic<bool> m_fEnding{false};   ///< the VM takes the machine down
    std::atomic<bool> m_fPointerPending{false};
    std::mutex m_pointerLock;
    uint32_t m_pointer[3] = {};   ///< under m_pointerLock
    std::mutex m_stopLock;
    std::condition_variable m_stopCv;
    bool m_fProgramsEnded = false;     ///< under m_stopLock: the machine ended its programs
    bool m_fLinkEnded = false;         ///< under m_stopLock: the reader has left
    /** When the VM asked the machine to end its programs (read as the machine goes). */
    std::optional<std::chrono::steady_clock::time_point> m_tsStopAsked;
    std::thread m_reader;
    std::thread m_stderrReader;
    std::atomic<bool> m_fStderrStop{false};
    bool m_fStderrEnded = false;       ///< under m_stopLock: the machine's standard error ended
    std::string m_lastOwnLine;         ///< under m_stopLock: the machine's last line of its own
};

FakeGuestMachine::FakeGuestMachine(PDMIHGCMCONNECTOR *pConn, PDMIVMMDEVCONNECTOR *pDevConn, VgaDevice *pVga,
                                   FakeGuestMachineConfig config)
    : m_pImpl(std::make_unique<FakeGuestMachineImpl>(pConn, pDevConn, pVga, std::move(config)))
{
}

bool FakeGuestMachine::drawsScreen() const
{
    return m_pImpl->drawsScreen();
}

std::vector<uint32_t> FakeGuestMachine::clients() const
{
    return m_pImpl->clients();
}

FakeGuestMachine::~FakeGuestMachine() = default;

void FakeGuestMachine::setBalloon(uint32_t cMbWanted, uint32_t cMbGuest)
{
    m_pImpl->host(lk::kHostBalloon, {cMbWanted, cMbGuest});
}

void FakeGuestMachine::setStatisticsInterval(uint32_t cSecs)
{
    m_pImpl->host(lk::kHostStatisticsInterval, {cSecs});
}

void FakeGuestMachine::freeze(bool fFrozen)
{
    m_pImpl->freeze(fFrozen);
}

void FakeGuestMachine::endPrograms()
{
    m_pImpl->endPrograms();
}

void FakeGuestMachine::setPointer(uint32_t fHostFeatures, int32_t x, int32_t y)
{
    m_pImpl->pointer(fHostFeatures, uint32_t(x), uint32_t(y));
}

void FakeGuestMachine::displayChange(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
{
    m_pImpl->host(lk::kHostDisplayChange, {cx, cy, cBits, iDisplay});
}

void FakeGuestMachine::seamless(bool fEnabled)
{
    m_pImpl->host(lk::kHostSeamless, {fEnabled ? 1u : 0u});
}

void FakeGuestMachine::remoteSession(bool fActive, uint32_t uExperienceLevel)
{
    m_pImpl->host(lk::kHostRemoteSession, {fActive ? 1u : 0u, uExperienceLevel});
}

void FakeGuestMachine::credentials(const char *pszUser, const char *pszPassword, const char *pszDomain, uint32_t fFlags)
{
    auto const length = [](const char *psz) { return psz ? std::strlen(psz) : 0; };
    lk::Writer w;
    w.Reserve(64 + length(pszUser) + length(pszPassword) + length(pszDomain));
    w.U32(lk::kHost);
    w.U64(0);
    w.U32(lk::kHostCredentials);
    w.U32(fFlags);
    for (const char *psz : {pszUser, pszPassword, pszDomain})
        w.Bytes(psz ? psz : "", uint32_t(length(psz)));
    m_pImpl->hostSecretFrame(std::move(w));
}

void FakeGuestMachine::keyboard(uint8_t bCode)
{
    m_pImpl->keyboard(bCode);
}

void FakeGuestMachine::mouse(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons)
{
    m_pImpl->mouse(dx, dy, dz, fButtons);
}

bool fakeGuestMachineCompleted(int32_t rc, PPDMHGCMCOMMAND pCmd)
{
    MachineRequest req;
    std::lock_guard<std::mutex> guard(g_machineRequestsLock);
    auto const it = g_machineRequests.find(pCmd);
    if (it == g_machineRequests.end())
        return false;
    req = std::move(it->second);
    g_machineRequests.erase(it);
    // Sent under the registry's lock, so the machine's end cannot come between; the command
    // (and the share of what its machine holds) goes under it too.
    req.pOwner->completed(req.id, rc, req.pCmd.get(), req.fSilent);
    req.pCmd.reset();
    return true;
}
