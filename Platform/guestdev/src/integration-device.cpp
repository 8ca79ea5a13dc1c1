// The integration device on the simulated kernel: its ports, memory region and interrupt line,
// the request header's checks before a request is served, events, and the records of what the
// guest sent.
//
// Linux notes:
// - A host-guest request's status is written before the port write returns and its completion
//   whenever the host completes it, possibly first: the guest reads the completed flag.
// - Raised events reach the guest's interrupt routine, and the deferred routine it queues, on
//   the raising thread before RaiseEvents returns (a processor busy with another deferred
//   routine runs it after that one, on its own thread); a filter change that lets pending events through raises the line once
//   the request is answered, before the port write returns.
#include "device-state.h"

#include <QuilDev/RequestHeader.h>

#include <rt/err.h>

#include <atomic>
#include <cstring>

namespace guestdev {
namespace {

/** How many request port writes the device remembers. */
constexpr size_t kcGuestDevRequestsKept = 1024;
/** Where the guest driver looks for physical memory for the hypervisor area. */
constexpr uint64_t kHypervisorWindowPhys = 0xF8000000;

} // namespace

IntegrationDevice::State::State(const Config &cfg)
    : m_Config(cfg)
    , m_pbMemory(static_cast<uint8_t *>(std::aligned_alloc(PAGE_SIZE, (cfg.cbMemory + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1))),
                 &std::free)
{
    memset(m_pbMemory.get(), 0, cfg.cbMemory);
    auto *pMemory = reinterpret_cast<VMMDevMemory *>(m_pbMemory.get());
    pMemory->size = cfg.cbMemory;
    pMemory->version = VMMDEV_MEMORY_VERSION;
    ntsim::AddPortRange(cfg.uPortBase, cfg.cPorts, this);
    ntsim::AddPortRange(kLogPort, 1, this);
    ntsim::AddDeviceMemory(cfg.uMemoryPhys, m_pbMemory.get(), cfg.cbMemory);
}

IntegrationDevice::State::~State()
{
    ClearCredentialsLocked();
    if (m_pbHypervisorWindow)
        ntsim::RemoveDeviceMemory(kHypervisorWindowPhys);
    ntsim::RemoveDeviceMemory(m_Config.uMemoryPhys);
    ntsim::RemovePortRange(kLogPort);
    ntsim::RemovePortRange(m_Config.uPortBase);
}

uint32_t IntegrationDevice::State::Read(uint16_t, unsigned cb)
{
    return cb == 1 ? 0xFF : cb == 2 ? 0xFFFF : 0xFFFFFFFF;   // nothing of the device is readable
}

void IntegrationDevice::State::Write(uint16_t uPort, unsigned cb, uint32_t uValue)
{
    if (uPort == kLogPort)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        KeepLogWriteLocked(reinterpret_cast<const char *>(&uValue), cb);
    }
    else if (uPort == m_Config.uPortBase && cb == 4)
        Submit(uValue);
}

void IntegrationDevice::State::WriteString(uint16_t uPort, unsigned cb, const void *pvUnits, uint32_t cUnits)
{
    if (uPort != kLogPort)
    {
        PortModel::WriteString(uPort, cb, pvUnits, cUnits);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    KeepLogWriteLocked(static_cast<const char *>(pvUnits), size_t(cb) * cUnits);
}

void IntegrationDevice::State::KeepLogWriteLocked(const char *pch, size_t cch)
{
    // Any guest program may write the log: it is a ring of the newest bytes, never a store that
    // a program can grow without end.
    if (cch > kcbLogKept)
    {
        m_cbLogDropped += cch - kcbLogKept;
        pch += cch - kcbLogKept;
        cch = kcbLogKept;
    }
    while (!m_LogWrites.empty() && (m_cbLogKept + cch > kcbLogKept || m_LogWrites.size() >= kcLogWritesKept))
    {
        m_cbLogKept -= m_LogWrites.front().size();
        m_cbLogDropped += m_LogWrites.front().size();
        m_LogWrites.pop_front();
    }
    m_LogWrites.emplace_back(pch, cch);
    m_cbLogKept += cch;
}

void IntegrationDevice::State::Submit(uint32_t uPhys)
{
    Submission sub;
    sub.uPhys = uPhys;
    VMMDevReqHeader hdr;
    std::vector<uint8_t> abReq;
    bool fRaise = false;
    bool fHgcm = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A header that cannot be read cannot be answered either; a request whose size is
        // out of bounds, or that reaches past the guest's memory, is refused unread.
        if (ntsim::PhysRead(uPhys, &hdr, sizeof(hdr)))
        {
            if (hdr.size >= sizeof(hdr) && hdr.size <= VMMDEV_MAX_REQUEST_SIZE)
            {
                abReq.resize(hdr.size);
                if (!ntsim::PhysRead(uPhys, abReq.data(), abReq.size()))
                    abReq.clear();
            }
            if (abReq.empty())
            {
                sub.abRequest.assign(reinterpret_cast<uint8_t *>(&hdr), reinterpret_cast<uint8_t *>(&hdr + 1));
                sub.rc = VERR_INVALID_PARAMETER;
                ntsim::PhysWrite(uPhys + offsetof(VMMDevReqHeader, rc), &sub.rc, sizeof(sub.rc));
            }
            else
            {
                sub.abRequest = abReq;
                fHgcm = hdr.requestType >= VMMREQ_HGCM_CONNECT && hdr.requestType <= VMMREQ_HGCM_CANCEL2
                     && !m_Failures.count(hdr.requestType);
                if (!fHgcm)
                {
                    sub.rc = ServeLocked(abReq, &fRaise);
                    reinterpret_cast<VMMDevReqHeader *>(abReq.data())->rc = sub.rc;
                    ntsim::PhysWrite(uPhys, abReq.data(), abReq.size());
                    // The device's copy of an answer may hold the guest's logon secrets.
                    volatile uint8_t *pb = abReq.data();
                    for (size_t i = 0; i < abReq.size(); i++)
                        pb[i] = 0;
                }
            }
            sub.fAnswered = true;
        }
    }
    if (fHgcm)
    {
        // The host may complete the request on this thread, which raises an interrupt: the
        // device lock is not held, and only the status is written here (the completion writes
        // the rest).
        sub.rc = ServeHgcm(uPhys, abReq);
        ntsim::PhysWrite(uPhys + offsetof(VMMDevReqHeader, rc), &sub.rc, sizeof(sub.rc));
    }
    std::function<void(const Submission &)> fnSink;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!fHgcm && sub.fAnswered)
            fnSink = m_fnSink;
    }
    if (fnSink)
        fnSink(sub);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Requests.size() == kcGuestDevRequestsKept)
            m_Requests.pop_front();
        m_Requests.push_back(std::move(sub));
    }
    if (fRaise)
        RaiseLine();
}

void IntegrationDevice::SetRequestSink(std::function<void(const Submission &)> fnSink)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fnSink = std::move(fnSink);
}

bool IntegrationDevice::State::UpdateEventsPendingLocked()
{
    bool const fVisible = (m_fPendingEvents & m_fEventFilter) != 0;
    auto *pMemory = reinterpret_cast<VMMDevMemory *>(m_pbMemory.get());
    std::atomic_ref<uint8_t>(pMemory->fEventsPending).store(fVisible ? 1 : 0);
    return fVisible;
}

bool IntegrationDevice::State::RaiseLine() const
{
    // The guest driver's deferred work (the wake-ups of completed requests) runs here too, as
    // it would on the processor that took the interrupt, not on another thread.
    return ntsim::RaiseInterruptAndRunDpcs(m_Config.uVector);
}

IntegrationDevice::IntegrationDevice(const Config &cfg) : m_pState(std::make_unique<State>(cfg)) {}

IntegrationDevice::~IntegrationDevice() = default;

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> IntegrationDevice::Resources() const
{
    Config const &cfg = m_pState->m_Config;
    CM_PARTIAL_RESOURCE_DESCRIPTOR port{}, memory{}, irq{};
    port.Type = CmResourceTypePort;
    port.ShareDisposition = CmResourceShareDeviceExclusive;
    port.Flags = CM_RESOURCE_PORT_IO;
    port.u.Port.Start.QuadPart = cfg.uPortBase;
    port.u.Port.Length = cfg.cPorts;
    memory.Type = CmResourceTypeMemory;
    memory.ShareDisposition = CmResourceShareDeviceExclusive;
    memory.u.Memory.Start.QuadPart = LONGLONG(cfg.uMemoryPhys);
    memory.u.Memory.Length = cfg.cbMemory;
    irq.Type = CmResourceTypeInterrupt;
    irq.ShareDisposition = CmResourceShareShared;
    irq.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
    irq.u.Interrupt.Level = cfg.uLevel;
    irq.u.Interrupt.Vector = cfg.uVector;
    irq.u.Interrupt.Affinity = 1;
    return {port, memory, irq};
}

uint16_t IntegrationDevice::RequestPort() const { return m_pState->m_Config.uPortBase; }

VMMDevMemory *IntegrationDevice::Memory() const { return reinterpret_cast<VMMDevMemory *>(m_pState->m_pbMemory.get()); }

void IntegrationDevice::SetHostVersion(const HostVersion &version)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_HostVersion = version;
}

void IntegrationDevice::SetMouse(uint32_t fHostFeatures, int32_t x, int32_t y)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fHostMouse = fHostFeatures;
    m_pState->m_xMouse = x;
    m_pState->m_yMouse = y;
}

void IntegrationDevice::SetHypervisorAreaSize(uint32_t cbArea)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_cbHypervisorArea = cbArea;
    // The guest driver maps the area from physical memory at a fixed address when its kernel
    // cannot reserve address space: back the size plus the 4 MiB alignment slack there.
    if (m_pState->m_pbHypervisorWindow)
    {
        ntsim::RemoveDeviceMemory(kHypervisorWindowPhys);
        m_pState->m_pbHypervisorWindow.reset();
    }
    if (cbArea)
    {
        size_t const cbWindow = ((size_t(cbArea) + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1)) + (size_t(4) << 20);
        m_pState->m_pbHypervisorWindow.reset(static_cast<uint8_t *>(std::aligned_alloc(PAGE_SIZE, cbWindow)));
        ntsim::AddDeviceMemory(kHypervisorWindowPhys, m_pState->m_pbHypervisorWindow.get(), cbWindow);
    }
}

void IntegrationDevice::SetBalloon(uint32_t cWantedChunks, uint32_t cGuestChunks)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_cWantedChunks = cWantedChunks;
    m_pState->m_cGuestChunks = cGuestChunks;
}

void IntegrationDevice::SetFailure(uint32_t uType, int32_t rc)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    if (rc)
        m_pState->m_Failures[uType] = rc;
    else
        m_pState->m_Failures.erase(uType);
}

bool IntegrationDevice::RaiseEvents(uint32_t fEvents)
{
    return m_pState->RaiseEventsUnlocked(fEvents);
}

uint32_t IntegrationDevice::PendingEvents() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_fPendingEvents;
}

uint32_t IntegrationDevice::EventFilter() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_fEventFilter;
}

uint32_t IntegrationDevice::GuestMouseFeatures() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_fGuestMouse;
}

std::vector<Submission> IntegrationDevice::TakeRequests()
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    std::vector<Submission> v(std::make_move_iterator(m_pState->m_Requests.begin()),
                              std::make_move_iterator(m_pState->m_Requests.end()));
    m_pState->m_Requests.clear();
    return v;
}

std::vector<std::string> IntegrationDevice::TakeLogWrites(uint64_t *pcbDropped)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    std::vector<std::string> v(std::make_move_iterator(m_pState->m_LogWrites.begin()),
                               std::make_move_iterator(m_pState->m_LogWrites.end()));
    m_pState->m_LogWrites.clear();
    m_pState->m_cbLogKept = 0;
    if (pcbDropped)
        *pcbDropped = m_pState->m_cbLogDropped;
    m_pState->m_cbLogDropped = 0;
    return v;
}

} // namespace guestdev
