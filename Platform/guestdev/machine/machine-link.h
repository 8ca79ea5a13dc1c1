// The guest machine's host side when a monitor runs it: the integration device's connector
// hands every connect, disconnect and call over the host-guest link to the monitor's own
// connector, and completes each command when the monitor's completion comes back.
#pragma once

#include <guestdev/graphics-host.h>
#include <guestdev/hgcm-connector.h>

#include <hgsvc/hgcm-link.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace guestdev {
class IntegrationDevice;
struct Submission;
}

namespace guestmachine {

class MachineInput;

class LinkConnector final : public guestdev::HgcmConnector
{
public:
    /** fd: the link (owned); fnEnd runs once on the reader's thread when the monitor is gone,
     *  fnEndPrograms there when the monitor asks for the guest programs' end (it must not wait:
     *  the reader still has to bring their calls' completions in). */
    LinkConnector(int fd, guestdev::IntegrationDevice &dev, std::function<void()> fnEnd,
                  std::function<void()> fnEndPrograms);
    /** Ends the link; requests still open complete with VERR_INTERRUPTED. */
    ~LinkConnector() override;

    int Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override;
    int Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId) override;
    int Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    /** A request the device served: the reports go on to the monitor. */
    void Served(const guestdev::Submission &sub);
    /** Where the monitor's keyboard and mouse go (null: nowhere); once this returns, the one
     *  before is no longer called. The first one gets what came before it (the last
     *  kcHeldInput events): the machine's mouse announces itself to the monitor while its input
     *  starts, before it is given here, and the monitor may send at once. */
    void SetInput(MachineInput *pInput);

    /** What the graphics device learnt, to the monitor's (a video frame's what and values). */
    void SendVideo(uint32_t uWhat, std::initializer_list<uint32_t> values);
    /** Tells the monitor that the guest programs ended, as it asked. */
    void SendProgramsEnded();

private:
    struct Pending
    {
        guestdev::HgcmCommand *pCmd;
        uint32_t *pu32ClientId;
        uint32_t cParms;
        QUILHGCMSVCPARM *paParms;
        uint64_t fToHostOnly = 0;   ///< the buffers sent as kParmToHostOnly
    };
    int Send(const hgsvc::link::Writer &frame, uint64_t id, const Pending &pending,
             const std::vector<hgsvc::link::FramePiece> &pieces = {});
    void Reader();
    void Complete(uint64_t id, int32_t rc, const uint8_t *pbRest, size_t cbRest);
    /** Waits (m_Lock held by lock) until the call's frame has left: its buffers' bytes went from
     *  the device's copies, which its completion frees. */
    void waitUntilSent(std::unique_lock<std::mutex> &lock, uint64_t id);
    /** What the host set: the device's answer, and the event the guest waits for. */
    void HostState(const std::vector<uint8_t> &rest);
    /** The integration device's requests to the guest's integration software (display
     *  change, seamless mode, logon credentials, remote session): the device's answer and its
     *  event. False for another kind. */
    bool HostRequest(uint32_t uWhat, hgsvc::link::Reader &r);

    int m_fd;
    guestdev::IntegrationDevice &m_Dev;
    std::function<void()> m_fnEnd;
    std::function<void()> m_fnEndPrograms;
    std::mutex m_Lock;
    std::mutex m_SendLock;
    /** A keyboard or mouse event of the monitor's: the key codes, or the movement and buttons. */
    struct HeldInput
    {
        std::vector<uint8_t> codes;
        int32_t dx = 0, dy = 0, dz = 0;
        uint32_t fButtons = 0;
    };
    static constexpr size_t kcHeldInput = 64;
    /** Keeps an event until the first input (m_InputLock held); the oldest goes when full. */
    void holdInput(HeldInput &&held);

    std::mutex m_InputLock;
    MachineInput *m_pInput = nullptr;
    bool m_fInputGiven = false;               ///< SetInput was called once
    std::vector<HeldInput> m_heldInput;       ///< what came before the first input, in order
    uint64_t m_idLast = 0;
    bool m_fEnded = false;
    std::map<uint64_t, Pending> m_Pending;
    std::set<uint64_t> m_Sending;             ///< calls whose frames are being sent from their buffers
    std::condition_variable m_SentCv;         ///< one of them was sent
    std::thread m_Reader;
};

/** The graphics device's host when a monitor runs the machine: the device draws in the
 *  monitor's video memory, so its modes, its screen's start and the areas the guest drew go
 *  over the link for the monitor's display to show. Acceleration rings are taken without
 *  orders; the pointer's shape and 2D and 3D commands stay here. */
class LinkGraphicsHost final : public guestdev::GraphicsHost
{
public:
    explicit LinkGraphicsHost(LinkConnector &link) : m_Link(link) {}

    int QlvaEnable(unsigned uScreen, void *pvHostFlags) override;
    void QlvaDisable(unsigned) override {}
    void QlvaUpdateBegin(unsigned) override {}
    void QlvaUpdateProcess(unsigned, const void *, size_t) override {}
    void QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy) override;
    int QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM) override;
    int QlvaMousePointerShape(bool, bool, uint32_t, uint32_t, uint32_t, uint32_t, const void *) override;
    void ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine) override;
    void VhwaCommandProcess(void *) override {}
    void CrCommandProcess(void *, uint32_t) override {}
    void CrControlProcess(void *, uint32_t) override {}

private:
    LinkConnector &m_Link;
};

} // namespace guestmachine
