// The integration device as the guest's drivers see it on the simulated kernel: an I/O port
// range whose first port takes a request's physical address (the request is served before the
// write returns), the log port, a memory region and an interrupt line. Tests set what the host
// answers, raise events and read what the guest sent and logged.
#pragma once

#include <nt/pnp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct VMMDevMemory;

namespace guestdev {

/** Where the guest's runtime writes its diagnostics, byte by byte or as one string write. */
inline constexpr uint16_t kLogPort = 0x504;
/** The newest bytes of the log port the device keeps until they are taken, and most writes. */
inline constexpr size_t kcbLogKept = 1u << 20;
inline constexpr size_t kcLogWritesKept = 65536;

/** Where the device sits; the resources of its plug-and-play start follow from it. */
struct Config
{
    uint16_t uPortBase = 0xD020;
    uint16_t cPorts = 0x20;
    uint64_t uMemoryPhys = 0xF0400000;
    uint32_t cbMemory = 0x400000;
    ULONG uVector = 11;
    ULONG uLevel = 11;
};

/** What VMMREQ_HOST_VERSION_QUERY answers. */
struct HostVersion
{
    uint16_t major = 4;
    uint16_t minor = 1;
    uint32_t build = 0;
    uint32_t revision = 0;
    uint32_t fFeatures = 0;
};

/** One write to the request port. */
struct Submission
{
    uint64_t uPhys = 0;
    /** The request as the guest sent it; its header alone when the device refused it unread,
     *  nothing when not even the header could be read. */
    std::vector<uint8_t> abRequest;
    /** The status the device wrote; nothing was written when the header could not be read. */
    int32_t rc = 0;
    bool fAnswered = false;

    template <typename T>
    const T &As() const
    {
        return *reinterpret_cast<const T *>(abRequest.data());
    }
};

class HgcmConnector;
struct HgcmCommand;

class IntegrationDevice
{
public:
    /** Registers the port ranges and the memory region with the simulated kernel (started). */
    explicit IntegrationDevice(const Config &cfg = Config());
    ~IntegrationDevice();
    IntegrationDevice(const IntegrationDevice &) = delete;
    IntegrationDevice &operator=(const IntegrationDevice &) = delete;

    /** The port range, the memory region and the shared, level-sensitive interrupt, for both
     *  the raw and the translated list of a plug-and-play start. */
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Resources() const;
    uint16_t RequestPort() const;
    /** The region as the host sees it (size field, version 1, events-pending byte). */
    VMMDevMemory *Memory() const;

    // What the host answers.
    void SetHostVersion(const HostVersion &version);
    /** The host's absolute pointer position and its mouse feature bits (VMMDEV_MOUSE_F_HOST_*). */
    void SetMouse(uint32_t fHostFeatures, int32_t x, int32_t y);
    /** The area the host asks for; a non-zero size also backs guest memory at 0xF8000000 (the
     *  size plus 4 MiB), where a guest that cannot reserve address space maps the area. */
    void SetHypervisorAreaSize(uint32_t cbArea);
    /** Balloon size wanted and the guest's memory, in 1 MiB chunks. */
    void SetBalloon(uint32_t cWantedChunks, uint32_t cGuestChunks);
    /** What the host tells guest programs: its time (ms since 1970), the session id, the
     *  statistics interval (s) and whether page fusion is on. */
    void SetHostTime(uint64_t u64Ms);
    /** The host's time is its wall clock at each query instead of the value given (a machine
     *  that a running machine's monitor serves: the host's clock is this one's). */
    void SetHostTimeFromClock(bool fFromClock);
    void SetSessionId(uint64_t u64SessionId);
    void SetStatisticsInterval(uint32_t cSecs);
    /** A remote display session starts (with its experience level, 0 to 4) or ends; raises
     *  the remote-session event. */
    void SetRemoteSession(bool fActive, uint32_t uExperienceLevel);
    void SetPageFusion(bool fEnabled);
    /** Credentials for the guest's logon: a read copies them (each cut to its 128-byte field),
     *  a clear wipes them. */
    void SetCredentials(const std::string &user, const std::string &password, const std::string &domain);
    bool HasCredentials() const;
    /** What the video requests answer: the modes the host supports (a mode is display, width,
     *  height, bits per pixel; display all ones matches every display); none set supports every
     *  mode. The older single-display check matches display all ones or 0. */
    struct VideoMode
    {
        uint32_t iDisplay = ~0u;
        uint32_t cx = 0, cy = 0, cBits = 0;
    };
    void SetSupportedModes(const std::vector<VideoMode> &modes);
    void SupportAllModes();
    /** Lines the host keeps free at the bottom of the screen. */
    void SetHeightReduction(uint32_t cy);
    /** The host's display-change request (width, height and bits 0: none). A request with a
     *  non-zero acknowledge word counts as an acknowledge. */
    void SetDisplayChangeRequest(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay);
    uint32_t DisplayChangeAcknowledges() const;
    /** The seamless mode the host asks for (0 off, 1 visible region, 2 host windows). */
    void SetSeamlessMode(uint32_t uMode);
    /** Whether the host turns the ring in the device's memory on when the guest asks (it always
     *  understands the request); whether it is on, and the flushes the guest sent. */
    void SetVideoAccelAllowed(bool fAllowed);
    bool VideoAccelEnabled() const;
    uint32_t VideoAccelFlushes() const;

    /** Answers every request of the type with rc, its fields untouched; 0 serves it again. */
    void SetFailure(uint32_t uType, int32_t rc);

    /**
     * The host raises events: they become pending; when any pending event passes the guest's
     * filter, the events-pending byte is set and the interrupt raised. True when an interrupt
     * routine claimed it.
     */
    bool RaiseEvents(uint32_t fEvents);
    uint32_t PendingEvents() const;
    uint32_t EventFilter() const;
    /** The mouse feature bits the guest set last. */
    uint32_t GuestMouseFeatures() const;

    /** Where host-guest requests go (null: none, they answer VERR_NOT_SUPPORTED). The connector
     *  must outlive the commands it took, or complete them before it goes. */
    void SetHgcmConnector(HgcmConnector *pConnector);
    /**
     * The host completes a command (any thread): the result, the out-values and the buffers the
     * guest gets back are written into the request, its completed flag set, and event 0x2
     * raised. A command the guest cancelled meanwhile is only dropped.
     */
    void HgcmCompleted(int32_t rc, HgcmCommand *pCmd);
    /** Host-guest requests handed to the host and not yet completed or cancelled. */
    size_t HgcmPendingCount() const;

    /** Sees every request the device served itself (not the host-guest ones), after its
     *  answer, on the guest's thread; null removes it. It must not call back into the device. */
    void SetRequestSink(std::function<void(const Submission &)> fnSink);

    /** The request port writes since the last call (the most recent 1,024), oldest first. */
    std::vector<Submission> TakeRequests();
    /** The log port writes since the last call, one entry per write: a string write of n
     *  bytes is one entry of n bytes. Only the newest kcbLogKept bytes in at most
     *  kcLogWritesKept writes are kept (of a longer write its newest bytes); *pcbDropped gets
     *  the count of older bytes dropped since the last call. */
    std::vector<std::string> TakeLogWrites(uint64_t *pcbDropped = nullptr);

    class State;

private:
    std::unique_ptr<State> m_pState;
};

} // namespace guestdev
