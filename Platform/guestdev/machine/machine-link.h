// The guest machine's host side when a monitor runs it: the integration device's connector
// hands every connect, disconnect and call over the host-guest link to the monitor's own
// connector, and completes each command when the monitor's completion comes back.
#pragma once

#include <guestdev/hgcm-connector.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hgsvc::link {
class Writer;
}

namespace guestdev {
class IntegrationDevice;
struct Submission;
}

namespace guestmachine {

class LinkConnector final : public guestdev::HgcmConnector
{
public:
    /** fd: the link (owned); fnEnd runs once on the reader's thread when the monitor is gone. */
    LinkConnector(int fd, guestdev::IntegrationDevice &dev, std::function<void()> fnEnd);
    /** Ends the link; requests still open complete with VERR_INTERRUPTED. */
    ~LinkConnector() override;

    int Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override;
    int Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId) override;
    int Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    /** A request the device served: the reports go on to the monitor. */
    void Served(const guestdev::Submission &sub);

private:
    struct Pending
    {
        guestdev::HgcmCommand *pCmd;
        uint32_t *pu32ClientId;
        uint32_t cParms;
        QUILHGCMSVCPARM *paParms;
    };
    int Send(const hgsvc::link::Writer &frame, uint64_t id, const Pending &pending);
    void Reader();
    void Complete(uint64_t id, int32_t rc, const uint8_t *pbRest, size_t cbRest);
    /** What the host set: the device's answer, and the event the guest waits for. */
    void HostState(const std::vector<uint8_t> &rest);

    int m_fd;
    guestdev::IntegrationDevice &m_Dev;
    std::function<void()> m_fnEnd;
    std::mutex m_Lock;
    std::mutex m_SendLock;
    uint64_t m_idLast = 0;
    bool m_fEnded = false;
    std::map<uint64_t, Pending> m_Pending;
    std::thread m_Reader;
};

} // namespace guestmachine
