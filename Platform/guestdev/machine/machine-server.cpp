// The guest machine's server: start-up, the sockets, and the requests of its connections, each a
// simulated process whose opens, controls and closes run there (machine-connections.cpp reads
// them).
//
// Linux notes:
// - The machine is a process of its own that guest programs reach through a Unix-domain
//   socket in a private folder; peers of another user are refused.
// - A connection that ends (the program exited or was killed) ends its process: its waits are
//   interrupted and its sessions closed, so it leaves no client behind on the host side. The
//   facilities its process reported and left up (a program that was killed says nothing) are
//   reported inactive for it: the thread that runs a connection's request tells, while it runs
//   it, whose a status report is.
// - A socket file outlives a machine that was killed; at start one that refuses connections
//   is replaced, one that answers means another machine serves the name and start fails.
#include "machine-server.h"

#include "machine-display.h"
#include "machine-files.h"
#include "machine-connection.h"
#include "machine-guestcontrol.h"
#include "machine-impl.h"
#include "machine-peer.h"
#include "machine-registry-kernel.h"
#include "machine-security.h"

#include <guestdev/guest-port.h>
#include <guestdev/integration-device.h>

#include <QuilDev/HGCM.h>
#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <hgsvc/service-host.h>

#include <nt/sim.h>

#include <rdbss/mup.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace guestmachine {
namespace {

/** A socket at path that refuses connections: nobody listens on it any more. */
/** How often (every 50 ms) a machine looks whether a socket name another one serves went stale. */
constexpr int kcMachineSocketWaits = 60;

bool machineSocketIsStale(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());   // no longer than the bound name
    // Without waiting: a listener whose queue is full (it does not accept) is one that lives.
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool const fRefused = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
    close(fd);
    return fRefused;
}

constexpr char16_t kwszMachineHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";

/** Those of the connection whose request runs on this thread (none: the machine's own). */
thread_local MachineFacilities *t_pFacilities = nullptr;

/** A status report the device took: what the program that sent it now says of its facility. */
void machineNoteFacility(const guestdev::Submission &sub)
{
    if (t_pFacilities && sub.rc >= 0 && sub.abRequest.size() >= sizeof(VMMDevReqMaskChange)
        && sub.As<VMMDevReqHeader>().requestType == VMMREQ_GUEST_CAPS_SET)
    {
        VMMDevReqMaskChange const &rec = sub.As<VMMDevReqMaskChange>();
        std::lock_guard<std::mutex> guard(t_pFacilities->lock);
        t_pFacilities->fCaps = (t_pFacilities->fCaps | rec.fOrMask) & ~rec.fNotMask;
        return;
    }
    if (!t_pFacilities || sub.rc < 0 || sub.abRequest.size() < sizeof(VMMDevReqGuestStatus)
        || sub.As<VMMDevReqHeader>().requestType != VMMREQ_GUEST_STATUS_REPORT)
        return;
    VMMDevReqGuestStatus const &rec = sub.As<VMMDevReqGuestStatus>();
    std::lock_guard<std::mutex> guard(t_pFacilities->lock);
    t_pFacilities->last[rec.uFacility] = rec.uStatus;
}

} // namespace

/** A facility left up is reported inactive, as the guest reports a facility that is not there. */
void MachineFacilitiesEnd(MachineFacilities &facilities, LinkConnector *pLink)
{
    constexpr uint32_t kuTerminated = 101, kuFailed = 800;   // the statuses of a facility's own end
    std::lock_guard<std::mutex> guard(facilities.lock);
    for (auto const &[uFacility, uStatus] : facilities.last)
    {
        if (uStatus == VMMDEV_FACILITY_STATUS_INACTIVE || uStatus == kuTerminated || uStatus == kuFailed)
            continue;
        std::fprintf(stderr, "QuilGuestMachine: a guest program ended with its facility %u up: reported inactive\n",
                     uFacility);
        if (!pLink)
            continue;
        VMMDevReqGuestStatus rec{};
        rec.header.size = sizeof(rec);
        rec.header.version = VMMDEV_REQUEST_HEADER_VERSION;
        rec.header.requestType = VMMREQ_GUEST_STATUS_REPORT;
        rec.uFacility = uFacility;
        rec.uStatus = VMMDEV_FACILITY_STATUS_INACTIVE;
        guestdev::Submission sub;
        sub.abRequest.assign(reinterpret_cast<const uint8_t *>(&rec), reinterpret_cast<const uint8_t *>(&rec + 1));
        sub.fAnswered = true;
        pLink->Served(sub);
    }
    facilities.last.clear();
    // The capabilities it set go with it too, as its facilities do.
    if (facilities.fCaps && pLink)
    {
        std::fprintf(stderr, "QuilGuestMachine: a guest program ended with capabilities %#x set: cleared\n",
                     facilities.fCaps);
        VMMDevReqMaskChange rec{};
        rec.header.size = sizeof(rec);
        rec.header.version = VMMDEV_REQUEST_HEADER_VERSION;
        rec.header.requestType = VMMREQ_GUEST_CAPS_SET;
        rec.fNotMask = facilities.fCaps;
        guestdev::Submission sub;
        sub.abRequest.assign(reinterpret_cast<const uint8_t *>(&rec), reinterpret_cast<const uint8_t *>(&rec + 1));
        sub.fAnswered = true;
        pLink->Served(sub);
    }
    facilities.fCaps = 0;
}

namespace {

/** A network provider in the machine's provider order (after those there) with its display
 *  name, as the guest's installation leaves it; empty, or what failed. */
std::string machineRegisterNetProvider(const std::string &entry)
{
    size_t const offEq = entry.find('=');
    std::string const name = entry.substr(0, offEq);
    if (offEq == std::string::npos || name.empty() || name.find_first_of(",\\") != std::string::npos)
        return "not a network provider: " + entry;
    std::string const display = entry.substr(offEq + 1);
    constexpr uint32_t kuRegSz = 1;
    auto const text = [](const std::string &str) { return std::vector<uint8_t>(str.c_str(), str.c_str() + str.size() + 1); };
    std::string const orderKey = "System\\CurrentControlSet\\Control\\NetworkProvider\\Order";
    std::string const providerKey = "System\\CurrentControlSet\\Services\\" + name + "\\NetworkProvider";
    std::string order;
    uint32_t uType = 0;
    std::vector<uint8_t> data;
    if (machinekey::Query(orderKey, "ProviderOrder", &uType, &data) == 0 && uType == kuRegSz)
        order.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
    if (("," + order + ",").find("," + name + ",") == std::string::npos)
        order += (order.empty() ? "" : ",") + name;
    if (machinekey::Create(orderKey) != 0 || machinekey::Set(orderKey, "ProviderOrder", kuRegSz, text(order)) != 0
        || machinekey::Create(providerKey) != 0 || machinekey::Set(providerKey, "Name", kuRegSz, text(display)) != 0)
        return "cannot register the network provider " + name;
    return {};
}


/** Listens on a socket at path, whose folder must be private; an error text when it cannot.
 *  It is bound under a name of its own and takes its name (a link, refused where the name is
 *  taken) once it listens: a program that finds the socket can connect (a connect between the
 *  bind and the listen is refused). A socket that nobody listens on any more (its machine was
 *  killed) is replaced. */
std::string machineListen(const std::string &path, int *pfdListen)
{
    std::string const folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || !MachineFolderIsPrivate(folder))
        return "the socket's folder must exist, be ours and be closed to others (0700): " + folder;
    std::string const bound = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (bound.size() >= sizeof(addr.sun_path))
        return "the socket path is too long: " + path;
    std::strcpy(addr.sun_path, bound.c_str());
    unlink(bound.c_str());   // left by a machine that was killed while it started
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);   // accepts never wait
    bool const fListening = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
                         && listen(fd, 16) == 0;
    bool fNamed = fListening && link(bound.c_str(), path.c_str()) == 0;
    // A name a machine still serves may be that of a killed VM's machine, which stops serving
    // it as it learns of its VM's end: it is waited for a moment, then taken over.
    for (int i = 0; fListening && !fNamed && errno == EEXIST && i <= kcMachineSocketWaits; i++)
    {
        if (machineSocketIsStale(path))
        {
            unlink(path.c_str());
            fNamed = link(bound.c_str(), path.c_str()) == 0;
            continue;
        }
        if (i < kcMachineSocketWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        errno = EEXIST;
    }
    if (!fNamed)
    {
        std::string const error = "cannot listen on " + path + ": " + std::strerror(errno);
        unlink(bound.c_str());
        if (fd >= 0)
            close(fd);
        return error;   // the name is not ours to remove
    }
    unlink(bound.c_str());
    *pfdListen = fd;
    return {};
}

} // namespace


bool MachineFolderIsPrivate(const std::string &folder)
{
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && !(st.st_mode & 077);
}

GuestMachine::GuestMachine() : m_pImpl(std::make_unique<Impl>()) {}

GuestMachine::~GuestMachine()
{
    Impl &d = *m_pImpl;
    {
        // No end of the programs the monitor asked for starts from now on; one under way ends first.
        std::lock_guard<std::mutex> guard(d.lock);
        d.fEndingPrograms = true;
    }
    if (d.endProgramsThread.joinable())
        d.endProgramsThread.join();
    if (d.pPrograms)
        d.pPrograms->StopAll();   // the guest's programs first: their connections then end
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.fStop = true;
        for (int fd : d.connections)
            shutdown(fd, SHUT_RDWR);
    }
    d.connectionThreads.JoinAll();
    // The server loop has left: the connections it served end here.
    std::map<int, std::shared_ptr<MachineConnection>> live;
    live.swap(d.live);
    for (auto const &[fd, pConn] : live)
        EndConnection(pConn);
    live.clear();
    // No request runs any more: the pools' threads end, and the simulated kernel's threads of them.
    d.endThreads.EndAll();
    d.requestThreads.EndAll();
    if (d.fdWake >= 0)
        close(d.fdWake);
    if (d.fdListen >= 0)
    {
        close(d.fdListen);
        unlink(d.options.socketPath.c_str());
    }
    if (d.fdHostListen >= 0)
    {
        close(d.fdHostListen);
        unlink(d.options.hostSocketPath.c_str());
    }
    if (d.pLink)
        d.pLink->SetInput(nullptr);
    d.pInput.reset();
    d.pVideo.reset();
    d.pLinkVideo.reset();
    if (d.pbVideoMemory)
        munmap(d.pbVideoMemory, d.cbVideoMemory);
    for (auto it = d.drivers.rbegin(); it != d.drivers.rend(); ++it)
    {
        if (it->second)
            ntsim::PnpRemove(it->second, false);
        ntsim::UnloadDriver(it->first);
    }
    if (d.pDev)
    {
        d.pDev->SetHgcmConnector(nullptr);
        d.pDev->SetRequestSink(nullptr);
    }
    d.pLink.reset();
    d.pConnector.reset();
    d.pHost.reset();
    d.pDev.reset();
    if (d.fKernel)
        ntsim::Stop();
}

std::string GuestMachine::Start(const MachineOptions &options)
{
    Impl &d = *m_pImpl;
    d.options = options;

    // The sockets first: a machine nobody can reach is no use. The host side's is there once
    // the programs' appears.
    if (!options.hostSocketPath.empty())
        if (std::string const error = machineListen(options.hostSocketPath, &d.fdHostListen); !error.empty())
            return error;
    if (std::string const error = machineListen(options.socketPath, &d.fdListen); !error.empty())
        return error;
    d.fdWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.fdWake < 0)
        return std::string("no wake-up for the server loop: ") + std::strerror(errno);

    ntsim::Config cfg;
    cfg.fManualTime = false;
    cfg.uMajor = options.uKernelMajor;
    cfg.uMinor = options.uKernelMinor;
    ntsim::Start(cfg);
    if (options.fNoKernelPages)
        ntsim::RemoveSystemRoutine("MmAllocatePagesForMdl");
    d.fKernel = true;
    d.pDev = std::make_unique<guestdev::IntegrationDevice>();
    d.pHost = std::make_unique<hgsvc::ServiceHost>();
    for (const std::string &service : options.services)
        if (int rc = d.pHost->Load(service); RT_FAILURE(rc))
            return "cannot load the service " + service + " (" + std::to_string(rc) + ")";
    MachineGuestControlAttach(*d.pHost);
    d.pConnector = std::make_unique<MachineConnector>(*d.pHost, *d.pDev);
    d.pPrograms = std::make_unique<MachinePrograms>();
    if (options.fdLink >= 0)
    {
        // The monitor's host serves the device; when the monitor goes, the machine goes. When
        // it powers the VM off or resets it, the guest programs end first, their last calls
        // (what they undo as they end) still served, on a thread of their own: the link's
        // reader brings those calls' completions in meanwhile.
        d.pLink = std::make_unique<LinkConnector>(
            options.fdLink, *d.pDev,
            [&d] {
                // Both sockets refuse from now on: the next machine of the VM's next start takes
                // their names over while this one ends.
                d.fStop = true;
                shutdown(d.fdListen, SHUT_RDWR);
                if (d.fdHostListen >= 0)
                    shutdown(d.fdHostListen, SHUT_RDWR);
            },
            [&d] {
                std::lock_guard<std::mutex> guard(d.lock);
                if (d.fEndingPrograms.exchange(true))
                    return;
                d.endProgramsThread = std::thread([&d] {
                    d.pPrograms->StopAll();
                    d.pLink->SendProgramsEnded();
                });
            });
        d.pDev->SetHgcmConnector(d.pLink.get());
        d.pDev->SetRequestSink([pLink = d.pLink.get()](const guestdev::Submission &sub) {
            machineNoteFacility(sub);
            pLink->Served(sub);
        });
        d.pDev->SetHostTimeFromClock(true);
        d.pLinkVideo = std::make_unique<LinkGraphicsHost>(*d.pLink);
    }
    if (options.fdVideoMemory >= 0)
    {
        // The monitor's video memory, shared: what the guest draws is what its display shows.
        struct stat st;
        void *pv = MAP_FAILED;
        if (fstat(options.fdVideoMemory, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= UINT32_MAX)
            pv = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, options.fdVideoMemory, 0);
        close(options.fdVideoMemory);
        if (pv == MAP_FAILED)
            return std::string("cannot map the video memory: ") + std::strerror(errno);
        d.pbVideoMemory = static_cast<uint8_t *>(pv);
        d.cbVideoMemory = size_t(st.st_size);
    }
    else
        d.pDev->SetHgcmConnector(d.pConnector.get());

    // The guest driver on the device, then the other drivers, each loaded by its image.
    NTSTATUS rc = STATUS_SUCCESS;
    PDRIVER_OBJECT pDriver = ntsim::LoadDriver(options.guestImage.c_str(), u"\\Driver\\QuilGuest", &rc);
    if (!pDriver)
        return "cannot load the guest driver " + options.guestImage;
    ntsim::RegisterHardwareId(kwszMachineHardwareId, pDriver);
    PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(kwszMachineHardwareId, &rc);
    d.drivers.emplace_back(pDriver, pPdo);
    if (!pPdo || ntsim::PnpStart(pPdo, d.pDev->Resources(), d.pDev->Resources()) != STATUS_SUCCESS)
        return "the guest driver did not start";
    // The network's provider router, as the kernel starts it before any redirector: a path
    // "\\server\share\..." reaches the redirector that claims it.
    mupsim::Start();
    std::vector<PDRIVER_OBJECT> mouseFilters;
    for (const std::string &image : options.drivers)
    {
        std::u16string name = u"\\Driver\\";
        for (char ch : image.substr(image.rfind('/') + 1))
            name.push_back(static_cast<unsigned char>(ch));
        PDRIVER_OBJECT pOther = ntsim::LoadDriver(image.c_str(), name.c_str(), &rc);
        if (!pOther)
            return "cannot load the driver " + image;
        d.drivers.emplace_back(pOther, nullptr);
        // A video miniport gets its device, as the port starts it at boot (one adapter).
        if (!d.pVideo)
        {
            std::string error;
            MachineVideoHost const host{d.pbVideoMemory, uint32_t(d.cbVideoMemory), d.pLinkVideo.get()};
            d.pVideo = MachineVideo::Start(pOther, host, &error);
            if (!d.pVideo && error.empty())
                d.pVideo = MachineWddmVideo::Start(pOther, host, &error);
            if (!error.empty())
                return error + ": " + image;
            if (d.pVideo)
                continue;
        }
        if (MachineInputIsFilter(pOther))
            mouseFilters.push_back(pOther);
    }
    if (d.pLink)
    {
        // The monitor's keyboard and mouse reach the machine's PS/2 controller.
        std::string error;
        d.pInput = MachineInput::Start(mouseFilters, &error);
        if (!d.pInput)
            return error;
        d.pLink->SetInput(d.pInput.get());
    }
    if (!options.displayDriver.empty())
    {
        if (!d.pVideo)
            return "the display driver " + options.displayDriver + " has no video miniport to run on";
        if (std::string const error = d.pVideo->LoadDisplayDriver(options.displayDriver); !error.empty())
            return error;
    }
    for (const std::string &entry : options.netProviders)
        if (std::string error = machineRegisterNetProvider(entry); !error.empty())
            return error;
    for (const std::string &program : options.startPrograms)
        if (!d.fEndingPrograms && d.pPrograms->Start(program, options.socketPath) < 0)
            return "cannot start " + program + ": " + std::strerror(errno);
    return {};
}

int GuestMachine::ListenSocket() const
{
    return m_pImpl->fdListen;
}

namespace {

/** A control of a guest program: its buffer and its call's linear buffers, checked, run as the
 *  connection's process, and the answer. False for a request that cannot be parsed. */
bool machineIoctl(MachineConnection &conn, std::vector<uint8_t> &payload, guestdev::machine::FrameCharge &charge,
                  guestdev::machine::Writer &w)
{
    namespace gm = guestdev::machine;
    gm::Reader r(payload.data(), payload.size());
    uint64_t hPort = 0;
    uint32_t uCode = 0, cExtras = 0;
    std::vector<uint8_t> buf;
    if (!r.U64(&hPort) || !r.U32(&uCode) || !r.Blob(&buf) || !r.U32(&cExtras) || cExtras > gm::kMaxExtras)
        return false;
    // The buffers come without their zero tails; together they are no larger than a frame. The
    // tails are only announced: what they take is charged to the machine's budget before they
    // are made, and a call whose tails the budget cannot take is refused.
    struct Span
    {
        uint32_t iParm, cb, cbLeading;
        const uint8_t *pbLeading;
    };
    std::vector<Span> spans(cExtras);
    uint64_t cbExtras = 0, cbTails = 0;
    for (Span &span : spans)
        if (!r.U32(&span.iParm) || !r.BufferSpan(&span.cb, &span.pbLeading, &span.cbLeading)
            || (cbExtras += span.cb) > gm::kMaxPayload)
            return false;
        else
            cbTails += span.cb - span.cbLeading;
    if (r.Left())
        return false;
    std::vector<gm::Extra> extras;

    auto const answer = [&](uint32_t uError, uint32_t cbReturned, bool fBuffers) {
        w.U32(uError);
        w.U32(cbReturned);
        w.Blob(buf.data(), static_cast<uint32_t>(buf.size()));
        w.U32(fBuffers ? static_cast<uint32_t>(extras.size()) : 0);
        if (fBuffers)
            for (gm::Extra &extra : extras)
            {
                w.U32(extra.iParm);
                w.Buffer(std::move(extra.data));   // sent from where it is
            }
    };
    {
        std::lock_guard<std::mutex> guard(conn.lock);
        if (!conn.handles.count(static_cast<intptr_t>(hPort)))
        {
            answer(guestdev::kPortErrorInvalidHandle, 0, false);
            return true;
        }
    }
    if (!charge.Add(cbTails))
    {
        answer(guestdev::kPortErrorNoSystemResources, 0, false);
        return true;
    }
    extras.resize(cExtras);
    for (size_t i = 0; i < cExtras; i++)
    {
        extras[i].iParm = spans[i].iParm;
        extras[i].data.reserve(spans[i].cb);
        extras[i].data.assign(spans[i].pbLeading, spans[i].pbLeading + spans[i].cbLeading);
        extras[i].data.resize(spans[i].cb);
    }
    // The frame's bytes are all copied out: they go now, not when the call (which may wait) ends.
    std::vector<uint8_t>().swap(payload);

    // Every linear buffer of a call must come with its bytes, of its exact size; the record
    // then names the machine's copies, and the caller's addresses go back afterwards.
    uint32_t offInfo = 0;
    bool f32 = false;
    std::vector<uint64_t> callerAddrs;
    HGCMFunctionParameter *paParms = nullptr;
    uint32_t cParms = 0;
    if (gm::CallRecordOf(uCode, &offInfo, &f32) && buf.size() >= offInfo + sizeof(QuilGuestHGCMCallInfo))
    {
        auto *pInfo = reinterpret_cast<QuilGuestHGCMCallInfo *>(buf.data() + offInfo);
        cParms = pInfo->cParms;
        uint64_t const cbParms = uint64_t{cParms} * (f32 ? sizeof(HGCMFunctionParameter32) : sizeof(HGCMFunctionParameter));
        if (buf.size() - offInfo - sizeof(QuilGuestHGCMCallInfo) < cbParms)
        {
            answer(guestdev::kPortErrorInvalidParameter, 0, false);
            return true;
        }
        std::vector<bool> aCovered(cParms, false);
        if (f32)
        {
            auto const *pa32 = reinterpret_cast<const HGCMFunctionParameter32 *>(pInfo + 1);
            for (uint32_t i = 0; i < cParms; i++)
                if (gm::IsLinearParm(pa32[i].type) && pa32[i].u.Pointer.size)
                {
                    answer(guestdev::kPortErrorInvalidParameter, 0, false);   // no 32-bit programs here
                    return true;
                }
        }
        else
        {
            paParms = reinterpret_cast<HGCMFunctionParameter *>(pInfo + 1);
            for (const gm::Extra &extra : extras)
                if (extra.iParm >= cParms || aCovered[extra.iParm] || !gm::IsLinearParm(paParms[extra.iParm].type)
                    || paParms[extra.iParm].u.Pointer.size != extra.data.size())
                {
                    answer(guestdev::kPortErrorInvalidParameter, 0, false);
                    return true;
                }
                else
                    aCovered[extra.iParm] = true;
            for (uint32_t i = 0; i < cParms; i++)
                if (gm::IsLinearParm(paParms[i].type) && paParms[i].u.Pointer.size && !aCovered[i])
                {
                    answer(guestdev::kPortErrorInvalidParameter, 0, false);
                    return true;
                }
            callerAddrs.resize(cParms);
            for (gm::Extra &extra : extras)
            {
                callerAddrs[extra.iParm] = paParms[extra.iParm].u.Pointer.linearAddr;
                paParms[extra.iParm].u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(extra.data.data());
            }
        }
    }
    else if (!extras.empty())
    {
        answer(guestdev::kPortErrorInvalidParameter, 0, false);
        return true;
    }

    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(static_cast<intptr_t>(hPort), uCode, buf.data(),
                                                   static_cast<uint32_t>(buf.size()), &cbReturned);
    if (paParms)
    {
        for (gm::Extra &extra : extras)
        {
            HGCMFunctionParameter &parm = paParms[extra.iParm];
            if (gm::IsLinearParm(parm.type))
            {
                parm.u.Pointer.linearAddr = callerAddrs[extra.iParm];
                extra.data.resize(std::min<size_t>(extra.data.size(), parm.u.Pointer.size));
            }
        }
        // Only what the host may have written goes back.
        std::erase_if(extras, [&](const gm::Extra &extra) { return paParms[extra.iParm].type == HGCM_PT_LIN_IN; });
    }
    answer(uError, cbReturned, !uError);
    return true;
}

} // namespace

void GuestMachine::ServeRequest(const std::shared_ptr<MachineConnection> &pConn, guestdev::machine::Frame &frame,
                                guestdev::machine::FrameCharge &charge)
{
    namespace gm = guestdev::machine;
    int const fd = pConn->fd;
    bool const fHost = pConn->fHost;
    // What this request reports is the program's; the thread serves others' requests after.
    struct FacilitiesOfTheRequest
    {
        explicit FacilitiesOfTheRequest(MachineFacilities *p) { t_pFacilities = p; }
        ~FacilitiesOfTheRequest() { t_pFacilities = nullptr; }
    } const facilitiesOf(&pConn->facilities);
    gm::Reader r(frame.payload.data(), frame.payload.size());
    gm::Writer w;
    // The host side's socket takes host verbs and nothing else.
    bool fOk = !fHost || frame.uOp == gm::kOpHost;
    switch (fOk ? frame.uOp : 0)
    {
        case gm::kOpOpen:
        {
            std::string const name(frame.payload.begin(), frame.payload.end());
            uint32_t uError = 0;
            intptr_t const h = guestdev::PortOpenAs(pConn->pProc.get(), name.c_str(), &uError);
            if (h != -1)
            {
                std::lock_guard<std::mutex> guard(pConn->lock);
                pConn->handles.insert(h);
            }
            w.U32(uError);
            w.U64(static_cast<uint64_t>(h));
            break;
        }
        case gm::kOpIoctl:
            fOk = machineIoctl(*pConn, frame.payload, charge, w);
            break;
        case gm::kOpClose:
        {
            uint64_t h = 0;
            fOk = r.U64(&h) && !r.Left();
            bool fOurs = false;
            if (fOk)
            {
                std::lock_guard<std::mutex> guard(pConn->lock);
                fOurs = pConn->handles.erase(static_cast<intptr_t>(h)) != 0;
            }
            if (fOurs)
                QuilGuestPortClose(static_cast<intptr_t>(h));
            w.U32(0);
            break;
        }
        case gm::kOpRegistry:
        {
            gm::RegistryRequest req;
            fOk = gm::UnpackRegistryRequest(frame.payload, &req);
            if (fOk)
                w.Data() = gm::PackRegistryReply(MachineRegistryCall(pConn->registry, req));
            break;
        }
        case gm::kOpDisplay:
        {
            gm::DisplayRequest req;
            fOk = gm::UnpackDisplayRequest(frame.payload, &req);
            if (fOk)
                w.Data() = MachineDisplayCall(req);
            break;
        }
        case gm::kOpSecurity:
        {
            gm::SecurityRequest req;
            fOk = gm::UnpackSecurityRequest(frame.payload, &req);
            if (fOk)
                w.Data() = gm::PackSecurityReply(MachineSecurityCall(req));
            break;
        }
        case gm::kOpDosDevice:
            fOk = MachineDosDeviceCall(r, w);
            break;
        case gm::kOpReadFile:
            fOk = MachineReadFileCall(*pConn->pProc, r, w);
            break;
        case gm::kOpWriteFile:
            fOk = MachineWriteFileCall(*pConn->pProc, r, w);
            break;
        case gm::kOpDesktop:
        {
            uint32_t uDeskOp = 0;
            std::vector<uint8_t> list;
            std::vector<gm::DesktopWindow> windows;
            fOk = r.U32(&uDeskOp);
            if (fOk && uDeskOp == gm::kDeskPublish)
            {
                fOk = r.Blob(&list) && !r.Left() && gm::UnpackDesktopWindows(list, &windows);
                if (fOk)
                    w.U32(m_pImpl->desktop.Publish(pConn.get(), std::move(windows)));
            }
            else if (fOk && uDeskOp == gm::kDeskQuery && !r.Left())
            {
                uint32_t uGeneration = 0;
                windows = m_pImpl->desktop.Others(pConn.get(), &uGeneration);
                list = gm::PackDesktopWindows(windows);
                w.U32(uGeneration);
                w.Blob(list.data(), static_cast<uint32_t>(list.size()));
            }
            else if (fOk && uDeskOp == gm::kDeskGeneration && !r.Left())
                w.U32(m_pImpl->desktop.Generation());
            else
                fOk = false;
            break;
        }
        case gm::kOpVersion:
            w.U32(m_pImpl->options.uKernelMajor);
            w.U32(m_pImpl->options.uKernelMinor);
            break;
        case gm::kOpHost:
        {
            if (!fHost)
            {
                // A guest program is not the host: its socket takes no host verb.
                if (!pConn->fToldHostVerb.exchange(true))
                    std::fprintf(stderr, "QuilGuestMachine: a guest program sent a host verb: refused\n");
                static constexpr char s_szRefused[] = "host verbs come over the host side's socket, not from guest programs\n";
                w.U32(1);
                w.Blob(s_szRefused, sizeof(s_szRefused) - 1);
                break;
            }
            std::vector<std::string> args;
            std::string cur;
            for (uint8_t b : frame.payload)
                if (b)
                    cur.push_back(static_cast<char>(b));
                else
                {
                    args.push_back(cur);
                    cur.clear();
                }
            int iExit = 1;
            std::string text = HostVerb(args, &iExit);
            // An answer the link's frame limit cannot carry is cut, with a word saying so,
            // rather than sent as a frame the program would refuse.
            size_t const cbRoom = gm::kMaxPayload - 2 * sizeof(uint32_t) - 64;
            if (text.size() > cbRoom)
            {
                size_t const cbCut = text.size() - cbRoom;
                text.resize(cbRoom);
                text += "\n(the answer was cut: " + std::to_string(cbCut) + " bytes more)\n";
            }
            // The verb's words may hold a password (credentials, gc-exec): none stays.
            for (std::string &arg : args)
                RTMemWipeThoroughly(arg.data(), arg.size(), 3);
            RTMemWipeThoroughly(cur.data(), cur.size(), 3);
            w.U32(static_cast<uint32_t>(iExit));
            w.Blob(text.data(), static_cast<uint32_t>(text.size()));
            break;
        }
        default:
            fOk = false;
            break;
    }
    if (!fOk)
    {
        // A request the machine cannot read ends this connection, and only it.
        pConn->fBad = true;
        shutdown(fd, SHUT_RDWR);
        return;
    }
    std::lock_guard<std::mutex> guard(pConn->sendLock);
    gm::SendFrame(fd, frame.uOp, frame.idRequest, w);
}

} // namespace guestmachine
