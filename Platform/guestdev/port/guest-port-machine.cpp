// The guest device port as one process of a guest machine in another process: opens, controls
// and closes go as frames over the machine's socket, one connection for the whole process,
// replies matched to requests by their id so that threads may wait at the same time. A control
// carries the bytes of its call's linear buffers and gets back those the host may write.
//
// Linux notes:
// - The guest driver lives in the guest machine's process; a program's buffers travel with its
//   controls instead of being locked in place, and the machine's end of the connection ends the
//   program's sessions when the program goes.
#include "port-machine.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <QuilDev/HGCM.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace guestdev::portmachine {
namespace {

/** Where this back end's handles start. */
constexpr intptr_t kPortMachineFirstHandle = 0x60000000;

/** The process's connection to the machine and the replies its reader thread hands out. */
class PortMachineLink
{
public:
    ~PortMachineLink()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_Reader.joinable())
            m_Reader.join();
        if (m_fd >= 0)
            close(m_fd);
    }

    bool Dead()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_fDead;
    }
    const std::string &Path() const { return m_Path; }

    bool Connect(const char *pszPath)
    {
        m_Path = pszPath;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (std::strlen(pszPath) >= sizeof(addr.sun_path))
            return false;
        std::strcpy(addr.sun_path, pszPath);
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            return false;
        machine::RoomForLargeFrames(m_fd);
        m_Reader = std::thread([this] { Read(); });
        return true;
    }

    /** One request and its reply; false when the machine is gone. */
    bool Transact(uint32_t uOp, const std::vector<uint8_t> &payload, machine::Frame *pReply)
    {
        return transact(pReply, [&](uint32_t id) { return machine::SendFrame(m_fd, uOp, id, payload); });
    }
    /** The same with a writer's payload, its buffers sent from where they are. */
    bool Transact(uint32_t uOp, const machine::Writer &w, machine::Frame *pReply)
    {
        return transact(pReply, [&](uint32_t id) { return machine::SendFrame(m_fd, uOp, id, w); });
    }

private:
    /** A request waiting for its reply, woken alone when it comes. */
    struct Waiter
    {
        std::optional<machine::Frame> reply;
        std::condition_variable replied;
    };

    template <class Send>
    bool transact(machine::Frame *pReply, Send &&send)
    {
        uint32_t id;
        Waiter *pWaiter;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_fDead)
                return false;
            id = m_idNext++;
            pWaiter = &m_Waiting[id];   // stays where it is until erased
        }
        bool fSent;
        {
            std::lock_guard<std::mutex> guard(m_SendLock);
            fSent = send(id);
        }
        std::unique_lock<std::mutex> guard(m_Lock);
        if (fSent)
            pWaiter->replied.wait(guard, [&] { return m_fDead || pWaiter->reply.has_value(); });
        bool const fOk = pWaiter->reply.has_value();
        if (fOk)
            *pReply = std::move(*pWaiter->reply);
        m_Waiting.erase(id);
        return fOk;
    }

    void Read()
    {
        machine::Frame frame;
        while (machine::ReceiveFrame(m_fd, &frame))
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            auto it = m_Waiting.find(frame.idRequest);
            if (it != m_Waiting.end())
            {
                it->second.reply = std::move(frame);
                it->second.replied.notify_one();
            }
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_fDead = true;
        for (auto &waiting : m_Waiting)
            waiting.second.replied.notify_all();
    }

    int m_fd = -1;
    std::string m_Path;
    std::mutex m_SendLock;
    std::mutex m_Lock;
    std::map<uint32_t, Waiter> m_Waiting;
    uint32_t m_idNext = 1;
    bool m_fDead = false;
    std::thread m_Reader;
};

struct PortMachineState
{
    std::mutex lock;
    std::unique_ptr<PortMachineLink> pLink;
    std::vector<std::unique_ptr<PortMachineLink>> retired;
    intptr_t hNext = kPortMachineFirstHandle;
    std::map<intptr_t, uint64_t> handles;   ///< ours -> the machine's
};

PortMachineState &portMachineState()
{
    static PortMachineState s;
    return s;
}

const char *portMachineSocket()
{
    const char *psz = std::getenv(machine::kszMachineEnv);
    return psz && *psz ? psz : nullptr;
}

PortMachineLink *portMachineLink()
{
    PortMachineState &s = portMachineState();
    std::lock_guard<std::mutex> guard(s.lock);
    const char *pszSocket = portMachineSocket();
    if (!pszSocket)
        return nullptr;
    // A machine that went away, or another one named now: a new connection. The old one stays
    // until the process ends, since a thread may still be waiting on it.
    if (!s.pLink || s.pLink->Dead() || s.pLink->Path() != pszSocket)
    {
        auto pLink = std::make_unique<PortMachineLink>();
        if (!pLink->Connect(pszSocket))
            return nullptr;
        if (s.pLink)
            s.retired.push_back(std::move(s.pLink));
        s.pLink = std::move(pLink);
    }
    return s.pLink.get();
}

bool portMachineHandle(intptr_t hPort, uint64_t *phMachine)
{
    PortMachineState &s = portMachineState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.handles.find(hPort);
    if (it == s.handles.end())
        return false;
    *phMachine = it->second;
    return true;
}

/** One linear buffer of a call record of the caller's. */
struct PortMachineBuffer
{
    uint32_t iParm;
    uint8_t *pb;
    uint32_t cb;
    bool fIn;
    uint32_t cbSent = 0;   ///< an input buffer's bytes before its zero tail, as sent
    /** The type it has in the caller's record, when the record sent names the one way its
     *  bytes go instead; 0 when unchanged. */
    uint32_t uTypeWas = 0;
};

/**
 * The linear buffers of a call record of the caller's. A buffer the caller's use says goes one
 * way only is sent as that way's type (LIN_OUT: without its bytes; LIN_IN: the machine answers
 * without it), so that its bytes cross the socket only the way they matter.
 */
std::vector<PortMachineBuffer> portMachineBuffers(uint32_t uCode, void *pvBuf, uint32_t cbBuf,
                                                  const QuilGuestPortCallUse *pUse)
{
    std::vector<PortMachineBuffer> buffers;
    uint32_t offInfo = 0;
    bool f32 = false;
    if (!machine::CallRecordOf(uCode, &offInfo, &f32) || f32 || cbBuf < offInfo + sizeof(QuilGuestHGCMCallInfo))
        return buffers;
    auto *pbInfo = static_cast<uint8_t *>(pvBuf) + offInfo;
    auto const *pInfo = reinterpret_cast<const QuilGuestHGCMCallInfo *>(pbInfo);
    if (cbBuf - offInfo < sizeof(QuilGuestHGCMCallInfo) + uint64_t{pInfo->cParms} * sizeof(HGCMFunctionParameter))
        return buffers;
    auto *paParms = reinterpret_cast<HGCMFunctionParameter *>(pbInfo + sizeof(QuilGuestHGCMCallInfo));
    for (uint32_t i = 0; i < pInfo->cParms; i++)
    {
        HGCMFunctionParameter &parm = paParms[i];
        if (!machine::IsLinearParm(parm.type) || !parm.u.Pointer.size)
            continue;
        uint32_t uTypeWas = 0;
        if (pUse && i < 32 && parm.type == HGCM_PT_LIN)
        {
            if ((pUse->fFromHostOnly >> i) & 1)
                uTypeWas = std::exchange(parm.type, HGCM_PT_LIN_OUT);
            else if ((pUse->fToHostOnly >> i) & 1)
                uTypeWas = std::exchange(parm.type, HGCM_PT_LIN_IN);
        }
        buffers.push_back({i, reinterpret_cast<uint8_t *>(uintptr_t(parm.u.Pointer.linearAddr)), parm.u.Pointer.size,
                           parm.type != HGCM_PT_LIN_OUT, 0, uTypeWas});
    }
    return buffers;
}

/** The caller's types back in its record (as portMachineBuffers found them). */
void portMachineRestoreTypes(uint32_t uCode, void *pvBuf, const std::vector<PortMachineBuffer> &buffers)
{
    uint32_t offInfo = 0;
    bool f32 = false;
    if (!machine::CallRecordOf(uCode, &offInfo, &f32))
        return;
    auto *paParms = reinterpret_cast<HGCMFunctionParameter *>(static_cast<uint8_t *>(pvBuf) + offInfo
                                                              + sizeof(QuilGuestHGCMCallInfo));
    for (const PortMachineBuffer &buffer : buffers)
        if (buffer.uTypeWas)
            paParms[buffer.iParm].type = buffer.uTypeWas;
}

} // namespace

bool Active()
{
    return portMachineSocket() != nullptr;
}

bool Owns(intptr_t hPort)
{
    uint64_t hMachine;
    return portMachineHandle(hPort, &hMachine);
}

intptr_t Open(const char *pszName, uint32_t *puError)
{
    PortMachineLink *pLink = portMachineLink();
    machine::Frame reply;
    machine::Writer w;
    w.Bytes(pszName ? pszName : "", pszName ? std::strlen(pszName) : 0);
    uint32_t uError = kPortErrorFileNotFound;
    uint64_t hMachine = 0;
    if (pLink && pLink->Transact(machine::kOpOpen, w.Data(), &reply))
    {
        machine::Reader r(reply.payload.data(), reply.payload.size());
        if (!r.U32(&uError) || !r.U64(&hMachine))
            uError = kPortErrorGenFailure;
    }
    *puError = uError;
    if (uError)
        return -1;
    PortMachineState &s = portMachineState();
    std::lock_guard<std::mutex> guard(s.lock);
    intptr_t const h = s.hNext++;
    s.handles[h] = hMachine;
    return h;
}

uint32_t IoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                   const QuilGuestPortCallUse *pUse)
{
    uint64_t hMachine = 0;
    if (!portMachineHandle(hPort, &hMachine))
        return kPortErrorInvalidHandle;
    // The buffers travel without their zero tails (an output buffer with none of its bytes).
    std::vector<PortMachineBuffer> buffers = portMachineBuffers(uCode, pvBuf, cbBuf, pUse);
    machine::Writer w;
    w.U64(hMachine);
    w.U32(uCode);
    w.Blob(pvBuf, cbBuf);
    portMachineRestoreTypes(uCode, pvBuf, buffers);
    w.U32(static_cast<uint32_t>(buffers.size()));
    for (PortMachineBuffer &buffer : buffers)
    {
        w.U32(buffer.iParm);
        // The caller's bytes go from its buffer, which stays until the reply.
        buffer.cbSent = w.BufferInPlace(buffer.fIn ? buffer.pb : nullptr, buffer.cb);
    }
    machine::Frame reply;
    PortMachineLink *pLink = portMachineLink();
    if (!pLink || !pLink->Transact(machine::kOpIoctl, w, &reply))
        return kPortErrorGenFailure;

    machine::Reader r(reply.payload.data(), reply.payload.size());
    uint32_t uError = 0, cbReturned = 0, cExtras = 0;
    std::vector<uint8_t> buf;
    if (!r.U32(&uError) || !r.U32(&cbReturned) || !r.Blob(&buf) || !r.U32(&cExtras))
        return kPortErrorGenFailure;
    if (pcbReturned)
        *pcbReturned = uError ? 0 : cbReturned;
    if (uError)
        return uError;
    if (buf.size() != cbBuf)
        return kPortErrorGenFailure;
    // The host's bytes go back to the caller's buffers, never beyond what the caller gave.
    for (uint32_t i = 0; i < cExtras; i++)
    {
        uint32_t iParm = 0, cb = 0, cbLeading = 0;
        const uint8_t *pbLeading = nullptr;
        if (!r.U32(&iParm) || !r.BufferSpan(&cb, &pbLeading, &cbLeading))
            return kPortErrorGenFailure;
        for (const PortMachineBuffer &sent : buffers)
            if (sent.iParm == iParm)
            {
                // The zeros of the tail: an input buffer's own tail past what it sent is zeros
                // already (the caller waits for its call); an output buffer gets them all.
                uint32_t const cbTo = std::min(cb, sent.cb);
                uint32_t const cbCopy = std::min(cbLeading, cbTo);
                uint32_t const cbZeros = sent.fIn ? std::min(sent.cbSent, cbTo) : cbTo;
                if (cbCopy)
                    std::memcpy(sent.pb, pbLeading, cbCopy);
                if (cbZeros > cbCopy)
                    std::memset(sent.pb + cbCopy, 0, cbZeros - cbCopy);
            }
    }
    if (cbBuf)
        std::memcpy(pvBuf, buf.data(), cbBuf);
    portMachineRestoreTypes(uCode, pvBuf, buffers);
    return 0;
}

void Close(intptr_t hPort)
{
    uint64_t hMachine = 0;
    if (!portMachineHandle(hPort, &hMachine))
        return;
    {
        PortMachineState &s = portMachineState();
        std::lock_guard<std::mutex> guard(s.lock);
        s.handles.erase(hPort);
    }
    machine::Writer w;
    w.U64(hMachine);
    machine::Frame reply;
    if (PortMachineLink *pLink = portMachineLink())
        pLink->Transact(machine::kOpClose, w.Data(), &reply);
}

} // namespace guestdev::portmachine

namespace guestdev {

bool PortMachineActive()
{
    return portmachine::Active();
}

bool PortMachineTransact(uint32_t uOp, const std::vector<uint8_t> &payload, std::vector<uint8_t> *pReply)
{
    if (!portmachine::Active())
        return false;
    portmachine::PortMachineLink *pLink = portmachine::portMachineLink();
    machine::Frame reply;
    if (!pLink || !pLink->Transact(uOp, payload, &reply))
        return false;
    *pReply = std::move(reply.payload);
    return true;
}

} // namespace guestdev
