// The connector over the host-guest link.
//
// Linux notes:
// - The link is a stream socket the monitor handed down at start; its end (the monitor exited
//   or was killed) ends the machine.
#include "machine-link.h"
#include "machine-input.h"

#include <guestdev/integration-device.h>

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/HGCM.h>
#include <QuilDev/QLVA.h>
#include <QuilDev/R3Requests.h>
#include <QuilDev/RequestHeader.h>

#include <hgsvc/hgcm-link.h>

#include <rt/err.h>

#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace guestmachine {

namespace lk = hgsvc::link;

LinkConnector::LinkConnector(int fd, guestdev::IntegrationDevice &dev, std::function<void()> fnEnd,
                             std::function<void()> fnEndPrograms)
    : m_fd(fd), m_Dev(dev), m_fnEnd(std::move(fnEnd)), m_fnEndPrograms(std::move(fnEndPrograms))
{
    m_Reader = std::thread([this] { Reader(); });
}

LinkConnector::~LinkConnector()
{
    shutdown(m_fd, SHUT_RDWR);
    m_Reader.join();
    close(m_fd);
}

int LinkConnector::Send(const lk::Writer &frame, uint64_t id, const Pending &pending,
                        const std::vector<lk::FramePiece> &pieces)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_fEnded)
            return VERR_INVALID_STATE;
        m_Pending[id] = pending;
        if (!pieces.empty())
            m_Sending.insert(id);
    }
    bool fSent;
    {
        std::lock_guard<std::mutex> guard(m_SendLock);
        fSent = lk::SendFrame(m_fd, frame, pieces);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!pieces.empty())
    {
        // The host may have answered before the send returned: its completion waits for this.
        m_Sending.erase(id);
        m_SentCv.notify_all();
    }
    if (!fSent && m_Pending.erase(id))
        return VERR_INVALID_STATE;   // answered at once: the device completes nothing
    return VINF_HGCM_ASYNC_EXECUTE;  // on its way, or the reader completed it meanwhile
}

void LinkConnector::waitUntilSent(std::unique_lock<std::mutex> &lock, uint64_t id)
{
    m_SentCv.wait(lock, [&] { return !m_Sending.count(id); });
}

int LinkConnector::Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        id = ++m_idLast;
    }
    lk::Writer w;
    w.U32(lk::kConnect);
    w.U64(id);
    w.Str(std::string(pLoc->szName, strnlen(pLoc->szName, sizeof(pLoc->szName))));
    return Send(w, id, {pCmd, pu32ClientId, 0, nullptr});
}

int LinkConnector::Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        id = ++m_idLast;
    }
    lk::Writer w;
    w.U32(lk::kDisconnect);
    w.U64(id);
    w.U32(u32ClientId);
    return Send(w, id, {pCmd, nullptr, 0, nullptr});
}

int LinkConnector::Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                        QUILHGCMSVCPARM *paParms)
{
    if (cParms > lk::kcMaxParms)
        return VERR_INVALID_PARAMETER;
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        id = ++m_idLast;
    }
    // A buffer the guest takes nothing of back is marked so: its completion brings its size only.
    // One the guest gave no bytes for (its copy is zeros) goes with its size alone.
    uint64_t fToHostOnly = 0, fSizeOnly = 0;
    for (uint32_t i = 0; i < cParms && i < 64; i++)
        if (paParms[i].type == QUIL_HGCM_SVC_PARM_PTR)
        {
            if (!guestdev::HgcmCommandReturnsBuffer(pCmd, i))
                fToHostOnly |= uint64_t(1) << i;
            if (!guestdev::HgcmCommandGivesBuffer(pCmd, i))
                fSizeOnly |= uint64_t(1) << i;
        }
    // The buffers' bytes go from the device's copies, which stay until the call completes.
    lk::Writer w;
    w.U32(lk::kCall);
    w.U64(id);
    w.U32(u32ClientId);
    w.U32(u32Function);
    std::vector<lk::FramePiece> pieces;
    w.ParmsInPlace(cParms, paParms, &pieces, fSizeOnly, fToHostOnly);
    return Send(w, id, {pCmd, nullptr, cParms, paParms, fToHostOnly}, pieces);
}

void LinkConnector::Complete(uint64_t id, int32_t rc, const uint8_t *pbRest, size_t cbRest)
{
    Pending pending{};
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        auto it = m_Pending.find(id);
        if (it == m_Pending.end())
            return;
        pending = it->second;
        m_Pending.erase(it);
        // The host read the whole frame, so its send is at its end and needs nothing of this
        // thread to get there.
        waitUntilSent(lock, id);
    }
    lk::Reader r(pbRest, cbRest);
    uint32_t idClient = 0;
    std::vector<QUILHGCMSVCPARM> parms;
    std::vector<lk::BufferSpan> spans;
    bool fOk = r.U32(&idClient) && r.ParmSpans(&parms, &spans);
    if (fOk && pending.pu32ClientId)
        *pending.pu32ClientId = idClient;
    if (fOk && pending.paParms)
    {
        // The host's values go back in place; a buffer keeps its address, takes the bytes
        // and the size the service left (never more than the guest gave).
        fOk = parms.size() == pending.cParms;
        for (uint32_t i = 0; fOk && i < pending.cParms; i++)
        {
            QUILHGCMSVCPARM &dst = pending.paParms[i];
            if (dst.type == QUIL_HGCM_SVC_PARM_PTR)
            {
                // One that only went to the host came back with its size alone: its bytes stay.
                uint32_t const cb = std::min<uint32_t>(spans[i].cb, dst.u.pointer.size);
                bool const fToHostOnly = i < 64 && ((pending.fToHostOnly >> i) & 1);
                if (cb && dst.u.pointer.addr && !fToHostOnly)
                    spans[i].CopyTo(dst.u.pointer.addr, cb);
                dst.u.pointer.size = cb;
            }
            else
            {
                dst.type = parms[i].type;
                dst.u.uint64 = parms[i].u.uint64;
            }
        }
    }
    m_Dev.HgcmCompleted(fOk ? rc : VERR_INVALID_PARAMETER, pending.pCmd);
}

void LinkConnector::Served(const guestdev::Submission &sub)
{
    if (sub.rc < 0 || sub.abRequest.size() < sizeof(VMMDevReqHeader))
        return;
    switch (sub.As<VMMDevReqHeader>().requestType)
    {
        case VMMREQ_MOUSE_STATUS_SET:
        case VMMREQ_GUEST_INFO_REPORT:
        case VMMREQ_GUEST_CAPS_SET:
        case VMMREQ_GUEST_INFO2_REPORT:
        case VMMREQ_GUEST_STATUS_REPORT:
        case VMMREQ_STATISTICS_REPORT:
        case VMMREQ_VISIBLE_REGION_SET:
            break;
        default:
            return;   // answered here, or nothing the host's glue takes
    }
    lk::Writer w;
    w.U32(lk::kReport);
    w.U64(0);
    w.U32(sub.As<VMMDevReqHeader>().requestType);
    w.Bytes(sub.abRequest.data(), uint32_t(sub.abRequest.size()));
    std::lock_guard<std::mutex> guard(m_SendLock);
    lk::SendFrame(m_fd, w);
}

void LinkConnector::SendVideo(uint32_t uWhat, std::initializer_list<uint32_t> values)
{
    lk::Writer const frame = lk::ValuesFrame(lk::kVideo, uWhat, values);
    std::lock_guard<std::mutex> guard(m_SendLock);
    lk::SendFrame(m_fd, frame);
}

void LinkConnector::SendProgramsEnded()
{
    lk::Writer w;
    w.U32(lk::kProgramsEnded);
    w.U64(0);
    std::lock_guard<std::mutex> guard(m_SendLock);
    lk::SendFrame(m_fd, w);
}

int LinkGraphicsHost::QlvaEnable(unsigned, void *pvHostFlags)
{
    if (pvHostFlags)
        guestdev::WriteQlvaHostFlags(pvHostFlags, QLVA_SCREEN_EVENTS_ON, 0);   // no orders: rectangles only
    return VINF_SUCCESS;
}

void LinkGraphicsHost::QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    m_Link.SendVideo(lk::kVideoUpdate, {uint32_t(uScreen), uint32_t(x), uint32_t(y), cx, cy});
}

int LinkGraphicsHost::QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *)
{
    // The monitor shows screen 0 from where the guest placed it in video memory.
    if (screen.u32ViewIndex == 0 && !(screen.u16Flags & QLVA_SCREEN_F_DISABLED))
        m_Link.SendVideo(lk::kVideoStart, {view.u32ViewOffset + screen.u32StartOffset});
    return VINF_SUCCESS;
}

int LinkGraphicsHost::QlvaMousePointerShape(bool, bool, uint32_t, uint32_t, uint32_t, uint32_t, const void *)
{
    return VERR_NOT_SUPPORTED;   // the guest draws its own pointer
}

void LinkGraphicsHost::ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine)
{
    if (cx && cy && cBits)
        m_Link.SendVideo(lk::kVideoMode, {cx, cy, cBits, cbLine});
    else
        m_Link.SendVideo(lk::kVideoMode, {0, 0, 0, 0});
}

void LinkConnector::HostState(const std::vector<uint8_t> &rest)
{
    lk::Reader r(rest.data(), rest.size());
    uint32_t uWhat = 0, a = 0, b = 0, c = 0;
    if (!r.U32(&uWhat))
        return;
    switch (uWhat)
    {
        case lk::kHostBalloon:
            if (r.U32(&a) && r.U32(&b))
            {
                m_Dev.SetBalloon(a, b);
                m_Dev.RaiseEvents(VMMDEV_EVENT_BALLOON_SIZE);
            }
            break;
        case lk::kHostStatisticsInterval:
            if (r.U32(&a))
            {
                m_Dev.SetStatisticsInterval(a);
                m_Dev.RaiseEvents(VMMDEV_EVENT_STATISTICS_INTERVAL);
            }
            break;
        case lk::kHostPointer:
            if (r.U32(&a) && r.U32(&b) && r.U32(&c))
            {
                m_Dev.SetMouse(a, int32_t(b), int32_t(c));
                m_Dev.RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION);
            }
            break;
        case lk::kHostKeyboard:
        {
            HeldInput held;
            std::lock_guard<std::mutex> guard(m_InputLock);
            if (!r.Bytes(&held.codes))
                break;
            if (m_pInput)
                m_pInput->Keys(held.codes);
            else if (!m_fInputGiven)
                holdInput(std::move(held));
            break;
        }
        case lk::kHostMouse:
        {
            uint32_t uButtons = 0;
            std::lock_guard<std::mutex> guard(m_InputLock);
            if (!r.U32(&a) || !r.U32(&b) || !r.U32(&c) || !r.U32(&uButtons))
                break;
            if (m_pInput)
                m_pInput->Move(int32_t(a), int32_t(b), int32_t(c), uButtons);
            else if (!m_fInputGiven)
                holdInput(HeldInput{{}, int32_t(a), int32_t(b), int32_t(c), uButtons});
            break;
        }
        case lk::kHostEndPrograms:
            if (r.AtEnd() && m_fnEndPrograms)
                m_fnEndPrograms();
            break;
        default:
            HostRequest(uWhat, r);   // or a newer monitor's: nothing this machine can do with it
            break;
    }
}

void LinkConnector::SetInput(MachineInput *pInput)
{
    std::lock_guard<std::mutex> guard(m_InputLock);
    m_pInput = pInput;
    if (m_fInputGiven)
        return;
    m_fInputGiven = true;
    if (pInput)
        for (const HeldInput &held : m_heldInput)
        {
            if (!held.codes.empty())
                pInput->Keys(held.codes);
            else
                pInput->Move(held.dx, held.dy, held.dz, held.fButtons);
        }
    m_heldInput.clear();
}

void LinkConnector::holdInput(HeldInput &&held)
{
    if (m_heldInput.size() == kcHeldInput)
        m_heldInput.erase(m_heldInput.begin());
    m_heldInput.push_back(std::move(held));
}

void LinkConnector::Reader()
{
    lk::LinkBuffer frame;
    while (lk::ReceiveFrame(m_fd, &frame))
    {
        lk::Reader r(frame.data(), frame.size());
        uint32_t uKind = 0, uRc = 0;
        uint64_t id = 0;
        if (!r.U32(&uKind) || !r.U64(&id))
            break;
        if (uKind == lk::kHost)
        {
            std::vector<uint8_t> rest(frame.begin() + 12, frame.end());
            HostState(rest);
            // Host frames are small; one may have carried logon credentials.
            lk::Writer::WipeBytes(&rest);
            lk::Writer::WipeBytes(&frame);
            continue;
        }
        if (uKind != lk::kCompletion || !r.U32(&uRc))
            break;   // not a monitor we can talk to
        size_t const offRest = 16;
        Complete(id, int32_t(uRc), frame.data() + offRest, frame.size() - offRest);
    }
    std::map<uint64_t, Pending> open;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_fEnded = true;
        open.swap(m_Pending);
        // A send that still waits for room ends now; the calls' buffers go once none is sent.
        if (!m_Sending.empty())
            shutdown(m_fd, SHUT_WR);
        for (auto &entry : open)
            waitUntilSent(lock, entry.first);
    }
    for (auto &[id, pending] : open)
        m_Dev.HgcmCompleted(VERR_INTERRUPTED, pending.pCmd);
    if (m_fnEnd)
        m_fnEnd();
}

} // namespace guestmachine
