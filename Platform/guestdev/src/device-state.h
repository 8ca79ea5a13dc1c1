// The integration device's state behind its public face: the port model the simulated kernel
// calls, what the host answers, the events, and what the guest sent. One lock serialises the
// device's work; the interrupt is raised outside it, since the interrupt routine submits
// requests of its own.
#pragma once

#include <guestdev/integration-device.h>

#include "hgcm-command.h"

#include <QuilDev/DeviceMemory.h>

#include <nt/sim.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <mutex>

namespace guestdev {

class IntegrationDevice::State final : public ntsim::PortModel
{
public:
    explicit State(const Config &cfg);
    ~State() override;

    uint32_t Read(uint16_t uPort, unsigned cb) override;
    void Write(uint16_t uPort, unsigned cb, uint32_t uValue) override;
    void WriteString(uint16_t uPort, unsigned cb, const void *pvUnits, uint32_t cUnits) override;

    /** Serves one request the guest sent, answering in place; raises the interrupt when the
     *  request made events visible. */
    void Submit(uint32_t uPhys);
    /** The answer to a request read whole (abReq): its status; the fields are filled in abReq.
     *  Sets *pfRaise when events became visible. Called with the lock held. */
    int32_t ServeLocked(std::vector<uint8_t> &abReq, bool *pfRaise);
    /** Wipes and forgets the credentials. Called with the lock held. */
    void ClearCredentialsLocked();
    /** Sets or clears the events-pending byte as the filter lets pending events through;
     *  true when it is set. Called with the lock held. */
    bool UpdateEventsPendingLocked();
    /** Serves a host-guest request outside the device lock (the host may complete it on this
     *  thread); its status, 2903 when the host took it. */
    int32_t ServeHgcm(uint64_t uPhys, std::vector<uint8_t> &abReq);
    /** Raises events from outside the lock. */
    bool RaiseEventsUnlocked(uint32_t fEvents);
    /** Raises the interrupt line outside the lock. */
    bool RaiseLine() const;

    Config const m_Config;
    std::unique_ptr<uint8_t, decltype(&std::free)> m_pbMemory;

    mutable std::mutex m_Lock;
    HostVersion m_HostVersion;
    uint32_t m_fHostMouse = 0;
    int32_t m_xMouse = 0;
    int32_t m_yMouse = 0;
    uint32_t m_fGuestMouse = 0;
    uint32_t m_cbHypervisorArea = 0;
    /** The guest memory the hypervisor area may be placed in (see SetHypervisorAreaSize). */
    std::unique_ptr<uint8_t, decltype(&std::free)> m_pbHypervisorWindow{nullptr, &std::free};
    uint32_t m_cWantedChunks = 0;
    uint32_t m_cGuestChunks = 0;
    uint64_t m_u64HostTimeMs = 0;
    bool m_fHostTimeFromClock = false;
    uint64_t m_u64SessionId = 0;
    bool m_fRemoteSession = false;
    uint32_t m_uExperienceLevel = 4;
    uint32_t m_cSecsStatInterval = 0;
    bool m_fPageFusion = false;
    /** User, password and domain; empty when the host has none. */
    std::vector<std::string> m_Credentials;
    std::map<uint32_t, int32_t> m_Failures;
    bool m_fAllModes = true;
    std::vector<IntegrationDevice::VideoMode> m_SupportedModes;
    uint32_t m_cyReduction = 0;
    IntegrationDevice::VideoMode m_DisplayChange{0, 0, 0, 0};
    uint32_t m_cDisplayChangeAcks = 0;
    uint32_t m_uSeamlessMode = 0;
    bool m_fVideoAccelAllowed = true;   ///< the host turns the ring in device memory on when asked
    bool m_fVideoAccel = false;         ///< it is on
    uint32_t m_cVideoAccelFlushes = 0;
    bool ModeSupportedLocked(uint32_t iDisplay, uint32_t cx, uint32_t cy, uint32_t cBits, bool fAnyDisplay) const;
    uint32_t m_fPendingEvents = 0;
    uint32_t m_fEventFilter = 0;
    std::deque<Submission> m_Requests;
    std::function<void(const Submission &)> m_fnSink;
    /** The newest log port writes, m_cbLogKept bytes in all, and the bytes dropped before them. */
    std::deque<std::string> m_LogWrites;
    size_t m_cbLogKept = 0;
    uint64_t m_cbLogDropped = 0;
    /** Keeps a log port write, dropping the oldest bytes beyond the bound. Lock held. */
    void KeepLogWriteLocked(const char *pch, size_t cch);

    // Host-guest requests; their own lock, never taken with m_Lock held.
    mutable std::mutex m_HgcmLock;
    HgcmConnector *m_pConnector = nullptr;
    /** Every command the host holds, cancelled ones included, until it completes them. */
    std::map<HgcmCommand *, std::unique_ptr<HgcmCommand>> m_HgcmLive;
    /** The live commands not cancelled, by their request's physical address. */
    std::map<uint64_t, HgcmCommand *> m_HgcmPending;
};

} // namespace guestdev
