// The guest machine kind of the fake guest: "QuilGuestMachine serve" in a child process, its
// integration device's host-guest requests coming over a socket pair (the link) and going to
// this VM's host-guest connector, their completions going back. The link's reader hands each
// request on as it comes; the connector completes it later from any thread.
//
// Linux notes:
// - The machine is a child process that keeps its end of the link as descriptor 3. It ends
//   when the link does, so it goes with this process also when this process is killed; its
//   own guest programs go with it. Its programs' session folder (XDG_RUNTIME_DIR) is the
//   machine's own folder. It leads a process group of its own, which a suspended VM
//   stops (SIGSTOP) and a resumed one continues; killed while stopped, the group is orphaned
//   and the kernel's hang-up ends it.
// - The machine's graphics device draws in "vga"'s video memory: a memory file the machine
//   gets as descriptor 4 and maps shared. Its modes and what it drew come over the link.
// - Its socket sits in a folder only this user can enter (0700), made for it unless the
//   configuration names the socket; the machine and its guest programs work in that folder.
#include "fakeguest-machine.h"
#include "fakeguest-hgcm.h"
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
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lk = hgsvc::link;

namespace {

/** A machine's request in flight: its command, its id on the link and who sent it. */
struct MachineRequest
{
    FakeGuestMachineImpl *pOwner;
    uint64_t id;
    std::unique_ptr<PDMHGCMCOMMAND> pCmd;
};

std::mutex g_machineRequestsLock;
std::map<PDMHGCMCOMMAND *, MachineRequest> g_machineRequests;

constexpr int kfdLinkInChild = 3;
constexpr int kfdVideoMemoryInChild = 4;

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
            m_reader = std::thread([this] { reader(); });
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
        if (m_pid > 0)
        {
            // The link's end stops the machine; one that does not stop is killed.
            int iStatus = 0;
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(m_pid, &iStatus, WNOHANG) == 0)
            {
                if (std::chrono::steady_clock::now() >= deadline)
                {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &iStatus, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (m_fd >= 0)
            close(m_fd);
        {
            // The VM goes after its host-guest manager: what that never answered, nobody will.
            std::lock_guard<std::mutex> guard(g_machineRequestsLock);
            for (auto it = g_machineRequests.begin(); it != g_machineRequests.end();)
                it = it->second.pOwner == this ? g_machineRequests.erase(it) : std::next(it);
        }
        if (!m_folder.empty())
        {
            // Ours alone (made 0700 for the machine): also what its programs left in it as
            // their session folder goes. Links inside are removed, not followed.
            std::error_code ec;
            std::filesystem::remove_all(m_folder, ec);
        }
    }

    /** The completion of one of our commands: back over the link. */
    void completed(uint64_t id, int32_t rc, PDMHGCMCOMMAND *pCmd)
    {
        lk::Writer w;
        w.U32(lk::kCompletion);
        w.U64(id);
        w.U32(uint32_t(rc));
        w.U32(pCmd->uClientId);
        w.Parms(uint32_t(pCmd->linkParms.size()), pCmd->linkParms.data());
        send(w);
    }

    void freeze(bool fFrozen)
    {
        m_fFrozen = fFrozen;
        if (m_pid > 0)
            kill(-m_pid, fFrozen ? SIGSTOP : SIGCONT);
        if (!fFrozen && m_fPointerPending.exchange(false))
        {
            uint32_t au[3];
            {
                std::lock_guard<std::mutex> guard(m_sendLock);
                std::copy(std::begin(m_pointer), std::end(m_pointer), au);
            }
            host(lk::kHostPointer, {au[0], au[1], au[2]});
        }
    }

    /** The host's pointer; a stopped machine gets the last one when it runs again. */
    void pointer(uint32_t fHostFeatures, uint32_t x, uint32_t y)
    {
        if (m_fFrozen)
        {
            std::lock_guard<std::mutex> guard(m_sendLock);
            m_pointer[0] = fHostFeatures, m_pointer[1] = x, m_pointer[2] = y;
            m_fPointerPending = true;
            return;
        }
        host(lk::kHostPointer, {fHostFeatures, x, y});
    }

    /** What the host set, to the machine. */
    void host(uint32_t uWhat, std::initializer_list<uint32_t> values)
    {
        send(lk::ValuesFrame(lk::kHost, uWhat, values));
    }
    void hostFrame(const lk::Writer &w) { send(w); }

    /** Bytes the VM's keyboard sent, and the PS/2 mouse's events, to the machine's controller.
     *  A stopped machine takes none: they would fill the link while the VM is paused (and the
     *  sender, holding the guest's lock, would wait for a machine only a resume continues). */
    void keyboard(uint8_t bCode)
    {
        lk::Writer w;
        w.U32(lk::kHost);
        w.U64(0);
        w.U32(lk::kHostKeyboard);
        w.Bytes(&bCode, 1);
        if (!m_fFrozen)
            send(w);
    }
    void mouse(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons)
    {
        if (!m_fFrozen)
            host(lk::kHostMouse, {uint32_t(dx), uint32_t(dy), uint32_t(dz), fButtons});
    }

    bool drawsScreen() const { return m_fDrawsScreen; }

private:
    void send(const lk::Writer &w)
    {
        std::lock_guard<std::mutex> guard(m_sendLock);
        if (m_fd >= 0)
            lk::SendFrame(m_fd, w);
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
            char szFolder[] = "/tmp/quil-guest-machine-XXXXXX";   // 0700 as made
            if (!mkdtemp(szFolder))
                return std::string("no private folder: ") + std::strerror(errno);
            m_folder = szFolder;
            m_socket = m_folder + "/machine";
        }

        std::vector<std::string> args{program, "serve", "--socket", m_socket, "--host-link",
                                      std::to_string(kfdLinkInChild)};
        // By default the guest service beside the machine starts with it, as a guest's would,
        // and the shared-folders redirector and the mouse filter beside it load, as a guest's
        // drivers would.
        std::string const folder = program.substr(0, program.rfind('/') + 1);
        auto const besideOrNone = [&](std::string *pValue, std::initializer_list<const char *> defaults,
                                      const char *pszSuffix, int fAccess) {
            if (pValue->empty())
            {
                for (const char *pszDefault : defaults)
                    if (std::string const beside = folder + pszDefault; access(beside.c_str(), fAccess) == 0)
                        *pValue += (pValue->empty() ? "" : ";") + beside + pszSuffix;
            }
            else if (*pValue == "none")
                pValue->clear();
        };
        // A guest's user logs on too: the tray of the session starts after the service.
        bool const fDefaultStart = m_config.start.empty(), fDefaultDrivers = m_config.drivers.empty();
        besideOrNone(&m_config.start, {"QuilService"}, " -f", X_OK);
        if (fDefaultStart && access((folder + "QuilTray").c_str(), X_OK) == 0)
            m_config.start += (m_config.start.empty() ? "" : ";") + folder + "QuilTray";
        besideOrNone(&m_config.drivers, {"QuilSF.so", "QuilMouse.so"}, "", R_OK);
        // With the redirector, the shared folders' network provider as its installation
        // registers it, so the tray can map the folders to drive letters.
        if (fDefaultDrivers && !m_config.drivers.empty() && access((folder + "QuilMRXNP.so").c_str(), R_OK) == 0)
        {
            args.emplace_back("--net-provider");
            args.emplace_back("QuilMRXNP=Quillstone Shared Folders");
        }
        // Each ';'-separated entry of a list, after its option; a driver image named without
        // a folder is the one beside the machine.
        auto const addEach = [&](const std::string &list, const char *pszOption, bool fBeside) {
            for (size_t off = 0; off <= list.size();)
            {
                size_t const offEnd = std::min(list.find(';', off), list.size());
                std::string const entry = list.substr(off, offEnd - off);
                if (entry.find_first_not_of(' ') != std::string::npos)
                {
                    args.emplace_back(pszOption);
                    args.push_back(fBeside && entry.find('/') == std::string::npos ? folder + entry : entry);
                }
                off = offEnd + 1;
            }
        };
        addEach(m_config.drivers, "--driver", true);
        addEach(m_config.displayDriver, "--display-driver", true);
        addEach(m_config.start, "--start", false);
        int const fdVideoMemory = m_pVga ? m_pVga->vram.fd() : -1;
        if (fdVideoMemory >= 0)
        {
            args.emplace_back("--video-memory");
            args.push_back(std::to_string(kfdVideoMemoryInChild));
        }
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The machine and its programs work in the socket's folder, not wherever the VM runs;
        // it is also the session folder of the guest's user.
        std::string const workFolder = m_socket.substr(0, m_socket.rfind('/') + 1);
        static constexpr char s_szSession[] = "XDG_RUNTIME_DIR=";
        std::vector<std::string> env;
        if (!workFolder.empty())
            env.push_back(s_szSession + (workFolder.size() > 1 ? workFolder.substr(0, workFolder.size() - 1) : workFolder));
        for (char **ppsz = environ; *ppsz; ppsz++)
            if (workFolder.empty() || std::strncmp(*ppsz, s_szSession, sizeof(s_szSession) - 1) != 0)
                env.emplace_back(*ppsz);
        std::vector<char *> envp;
        for (std::string &var : env)
            envp.push_back(var.data());
        envp.push_back(nullptr);

        int afd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
            return std::string("no link: ") + std::strerror(errno);
        pid_t const pid = fork();
        if (pid == 0)
        {
            // Only the link crosses into the machine, at a descriptor it is told.
            // A process group of its own, which the VM stops and continues as one.
            setpgid(0, 0);
            // Not the VM process's signals: it blocks and ignores some for its own handling,
            // and a machine (and its programs) with SIGTERM blocked would never stop on one.
            resetSignalsForExec();
            if (!workFolder.empty() && chdir(workFolder.c_str()) != 0)
                _exit(127);
            // Above the targets first, so neither lands on the other before it is placed.
            int const fdLink = fcntl(afd[1], F_DUPFD_CLOEXEC, 10);
            int const fdVideo = fdVideoMemory >= 0 ? fcntl(fdVideoMemory, F_DUPFD_CLOEXEC, 10) : -1;
            if (fdLink < 0 || dup2(fdLink, kfdLinkInChild) < 0
                || (fdVideoMemory >= 0 && (fdVideo < 0 || dup2(fdVideo, kfdVideoMemoryInChild) < 0)))
                _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(afd[1]);
        if (pid > 0)
            setpgid(pid, pid);   // also here: a freeze right after the start reaches it
        if (pid < 0)
        {
            close(afd[0]);
            return std::string("cannot start ") + program + ": " + std::strerror(errno);
        }
        m_fd = afd[0];
        m_pid = pid;
        return {};
    }

    void reader()
    {
        std::vector<uint8_t> frame;
        while (lk::ReceiveFrame(m_fd, &frame))
            if (!handle(frame))
            {
                RTLogRelPrintf("FakeGuest: a frame from the guest machine could not be read: its link ends\n");
                return;
            }
        // The VM's own end shuts the link down; any other end is the machine's (it stopped or
        // was killed), after which the guest runs no software.
        if (!m_fEnding)
            RTLogRelPrintf("FakeGuest: the guest machine ended its link\n");
    }

    bool handle(const std::vector<uint8_t> &frame)
    {
        lk::Reader r(frame.data(), frame.size());
        uint32_t uKind = 0;
        uint64_t id = 0;
        if (!r.U32(&uKind) || !r.U64(&id))
            return false;
        if (uKind == lk::kReport)
            return report(r);
        if (uKind == lk::kVideo)
            return video(r);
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
                break;
            case lk::kCall:
                if (!r.U32(&idClient) || !r.U32(&uFunction) || !r.Parms(&pCmd->linkParms, &pCmd->linkBuffers)
                    || !r.AtEnd())
                    return false;
                pCmd->enmKind = PDMHGCMCOMMAND::Call;
                break;
            default:
                return false;
        }
        PDMHGCMCOMMAND *p = pCmd.get();
        {
            std::lock_guard<std::mutex> guard(g_machineRequestsLock);
            g_machineRequests[p] = MachineRequest{this, id, std::move(pCmd)};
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
        return true;
    }

    /** A report of the machine's device: on to the integration device's driver, as the
     *  guest's own device would hand it. */
    bool report(lk::Reader &r)
    {
        uint32_t uType = 0;
        std::vector<uint8_t> req;
        if (!r.U32(&uType) || !r.Bytes(&req) || !r.AtEnd())
            return false;
        auto const fits = [&](size_t cb) { return req.size() >= cb; };
        auto const as = [&](auto *p) {
            std::memcpy(p, req.data(), sizeof(*p));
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
                    std::memcpy(&stats, req.data() + sizeof(VMMDevReqHeader), sizeof(stats));
                    m_pDevConn->pfnReportStatistics(m_pDevConn, &stats);
                }
                break;
            default:
                return fakeGuestMachineReport(m_pDevConn, uType, req);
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
    int m_fd = -1;
    pid_t m_pid = -1;
    std::mutex m_sendLock;
    std::atomic<bool> m_fFrozen{false};
    std::atomic<bool> m_fEnding{false};   ///< the VM takes the machine down
    std::atomic<bool> m_fPointerPending{false};
    uint32_t m_pointer[3] = {};   ///< under m_sendLock
    std::thread m_reader;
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
    m_pImpl->hostFrame(w);
    w.Wipe();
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
    // Sent under the registry's lock, so the machine's end cannot come between.
    req.pOwner->completed(req.id, rc, req.pCmd.get());
    return true;
}
