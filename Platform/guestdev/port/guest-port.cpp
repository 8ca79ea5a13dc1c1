// The guest driver's device for guest programs: sessions, the ring-3 controls and their checks,
// event waits, and the hand-over to the back end. A failing control answers the platform error
// of the status the driver completes it with: invalid parameters and unsupported requests as an
// invalid parameter, a timed-out wait as a semaphore time-out, an interrupted wait as an aborted
// operation, anything else as a general failure.
//
// Linux notes:
// - The device is a port of the guest stand-ins, not a file: "\\.\QuilGuest" is looked up by
//   name here and exists while a back end is plugged in.
// - Buffers of a call are copied into and out of the port's own memory; there is no page
//   locking, so a buffer the caller cannot write fails only in the caller.
#include <guestdev/guest-port.h>

#include "port-machine.h"
#include "port-nt.h"

#include <QuilDev/HGCM.h>

#include <QuilDev/RequestSizes.h>
#include <QuilGuest/QuilGuestIOCtl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

/** Most clients a session may hold. */
constexpr size_t kPortMaxClients = 64;
/** Most parameters of one call. */
constexpr uint32_t kPortMaxParms = 4096;
/** Most buffers of non-zero size in one ring-3 call, and the size of each. */
constexpr uint32_t kPortMaxBuffers = 10;
constexpr uint32_t kPortMaxBuffer = 0x1800000;

// The statuses the port's own controls complete with (the runtime's values).
constexpr int kPortVerrInvalidParameter = -2;
constexpr int kPortVerrInvalidHandle = -4;
constexpr int kPortVerrInvalidState = -79;
constexpr int kPortVerrNotImplemented = -12;
constexpr int kPortVerrNotSupported = -37;
constexpr int kPortVerrInterrupted = -39;
constexpr int kPortVerrTimeout = -40;

struct PortSession
{
    std::set<uint32_t> clients;
    /** Waits of this session in progress, and cancels not yet seen by them. */
    unsigned cWaiters = 0;
    uint64_t uCancelGen = 0;
    /** A cancel that found no wait ends the next one. */
    bool fCancelPending = false;
};

struct PortState
{
    std::mutex lock;
    std::condition_variable eventsChanged;
    uint32_t fPendingEvents = 0;
    int cOpens = 0;
    guestdev::PortBackend *pBackend = nullptr;
    uint32_t cbMaxCall = guestdev::kPortDefaultMaxCall;
    intptr_t hNext = 1;
    std::map<intptr_t, std::shared_ptr<PortSession>> sessions;
};

PortState &portState()
{
    static PortState s;
    return s;
}

std::shared_ptr<PortSession> portSession(intptr_t h)
{
    PortState &s = portState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.sessions.find(h);
    return it == s.sessions.end() ? nullptr : it->second;
}

// A session's clients are read and changed under the port lock: the display miniport's calls
// look them up from other threads.
size_t portClientCount(PortSession &session)
{
    std::lock_guard<std::mutex> guard(portState().lock);
    return session.clients.size();
}

bool portHoldsClient(PortSession &session, uint32_t idClient)
{
    std::lock_guard<std::mutex> guard(portState().lock);
    return session.clients.count(idClient) != 0;
}

uint32_t portConnect(PortSession &session, void *pvBuf, uint32_t cbBuf)
{
    if (cbBuf < sizeof(QuilGuestHGCMConnectInfo))
        return guestdev::kPortErrorBufferOverflow;
    auto *pInfo = static_cast<QuilGuestHGCMConnectInfo *>(pvBuf);
    if (portClientCount(session) >= kPortMaxClients)
        return guestdev::kPortErrorInvalidParameter;
    if (pInfo->loc.type != HGCM_SERVICE_LOCATION_EXISTING
        || !std::memchr(pInfo->loc.szName, 0, sizeof(pInfo->loc.szName)))
        return guestdev::kPortErrorInvalidParameter;
    uint32_t idClient = 0;
    pInfo->result = portState().pBackend->Connect(pInfo->loc.szName, &idClient);
    if (pInfo->result >= 0)
    {
        pInfo->u32ClientID = idClient;
        std::lock_guard<std::mutex> guard(portState().lock);
        session.clients.insert(idClient);
    }
    return 0;
}

uint32_t portDisconnect(PortSession &session, void *pvBuf, uint32_t cbBuf)
{
    if (cbBuf < sizeof(QuilGuestHGCMDisconnectInfo))
        return guestdev::kPortErrorBufferOverflow;
    auto *pInfo = static_cast<QuilGuestHGCMDisconnectInfo *>(pvBuf);
    {
        std::lock_guard<std::mutex> guard(portState().lock);
        if (!session.clients.erase(pInfo->u32ClientID))
            return guestdev::kPortErrorInvalidHandle;
    }
    pInfo->result = portState().pBackend->Disconnect(pInfo->u32ClientID);
    return 0;
}

/** One call in either parameter form: checked, converted to the host's records, passed on
 *  and copied back. */
template <typename Parm>
uint32_t portCall(PortSession &session, void *pvBuf, uint32_t cbBuf)
{
    if (cbBuf < sizeof(QuilGuestHGCMCallInfo))
        return guestdev::kPortErrorBufferOverflow;
    auto *pInfo = static_cast<QuilGuestHGCMCallInfo *>(pvBuf);
    if (pInfo->cParms > kPortMaxParms
        || cbBuf < sizeof(QuilGuestHGCMCallInfo) + uint64_t{pInfo->cParms} * sizeof(Parm))
        return guestdev::kPortErrorInvalidParameter;
    if (!portHoldsClient(session, pInfo->u32ClientID))
        return guestdev::kPortErrorInvalidHandle;

    auto *paGuest = reinterpret_cast<Parm *>(pInfo + 1);
    std::vector<QUILHGCMSVCPARM> aHost(pInfo->cParms);
    std::vector<std::vector<uint8_t>> aCopies(pInfo->cParms);
    uint32_t cBuffers = 0;
    uint64_t cbTotal = 0;
    for (uint32_t i = 0; i < pInfo->cParms; i++)
    {
        Parm &g = paGuest[i];
        QUILHGCMSVCPARM &h = aHost[i];
        switch (g.type)
        {
            case HGCM_PT_U32:
                h.type = QUIL_HGCM_SVC_PARM_32BIT;
                h.u.uint32 = g.u.value32;
                break;
            case HGCM_PT_U64:
                h.type = QUIL_HGCM_SVC_PARM_64BIT;
                h.u.uint64 = g.u.value64;
                break;
            case HGCM_PT_LIN:
            case HGCM_PT_LIN_IN:
            case HGCM_PT_LIN_OUT:
            {
                uint32_t const cb = g.u.Pointer.size;
                if (cb)
                {
                    if (++cBuffers > kPortMaxBuffers)
                        return guestdev::kPortErrorInvalidParameter;
                    if (cb > kPortMaxBuffer)
                        return guestdev::kPortErrorInvalidParameter;
                    cbTotal += cb;
                }
                h.type = QUIL_HGCM_SVC_PARM_PTR;
                h.u.pointer.size = cb;
                break;
            }
            default:
                return guestdev::kPortErrorInvalidParameter;
        }
    }
    // The driver cannot pass this one on: the result word stays as the caller left it.
    if (cbTotal > portState().cbMaxCall)
        return guestdev::kPortErrorGenFailure;

    for (uint32_t i = 0; i < pInfo->cParms; i++)
    {
        Parm &g = paGuest[i];
        if (aHost[i].type != QUIL_HGCM_SVC_PARM_PTR || !g.u.Pointer.size)
            continue;
        auto const *pbGuest = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(g.u.Pointer.linearAddr));
        if (g.type == HGCM_PT_LIN_OUT)
            aCopies[i].assign(g.u.Pointer.size, 0);
        else
            aCopies[i].assign(pbGuest, pbGuest + g.u.Pointer.size);
        aHost[i].u.pointer.addr = aCopies[i].data();
    }

    pInfo->result = portState().pBackend->Call(pInfo->u32ClientID, pInfo->u32Function, pInfo->cParms, aHost.data());

    for (uint32_t i = 0; i < pInfo->cParms; i++)
    {
        Parm &g = paGuest[i];
        QUILHGCMSVCPARM const &h = aHost[i];
        // A value the host retyped comes back with its new type, as the driver copies it.
        if (h.type == QUIL_HGCM_SVC_PARM_32BIT)
        {
            g.type = HGCM_PT_U32;
            g.u.value32 = h.u.uint32;
        }
        else if (h.type == QUIL_HGCM_SVC_PARM_64BIT)
        {
            g.type = HGCM_PT_U64;
            g.u.value64 = h.u.uint64;
        }
        else if (aHost[i].type == QUIL_HGCM_SVC_PARM_PTR && aCopies[i].size() && g.type >= HGCM_PT_LIN)
        {
            uint32_t const cb = std::min(h.u.pointer.size, g.u.Pointer.size);
            if (g.type != HGCM_PT_LIN_IN)
                std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(g.u.Pointer.linearAddr)),
                            aCopies[i].data(), cb);
            g.u.Pointer.size = cb;
        }
    }
    return 0;
}


/** The platform error of a status the driver completes a control with. */
uint32_t portErrorFromStatus(int rc)
{
    switch (rc)
    {
        case kPortVerrInvalidParameter:
        case kPortVerrNotSupported: return guestdev::kPortErrorInvalidParameter;
        case kPortVerrTimeout: return guestdev::kPortErrorSemTimeout;
        case kPortVerrInterrupted: return guestdev::kPortErrorOperationAborted;
        default: return rc >= 0 ? 0 : guestdev::kPortErrorGenFailure;
    }
}

uint32_t portWaitEvent(PortSession &session, void *pvBuf, uint32_t cbBuf)
{
    if (cbBuf < sizeof(QuilGuestWaitEventInfo))
        return guestdev::kPortErrorBufferOverflow;
    auto *pInfo = static_cast<QuilGuestWaitEventInfo *>(pvBuf);
    if (!pInfo->u32EventMaskIn)
        return portErrorFromStatus(kPortVerrInvalidParameter);
    PortState &s = portState();
    std::unique_lock<std::mutex> guard(s.lock);
    uint64_t const uGen = session.uCancelGen;
    bool const fCancelled = session.fCancelPending;
    session.fCancelPending = false;
    auto const taken = [&] { return (s.fPendingEvents & pInfo->u32EventMaskIn) != 0; };
    auto const done = [&] { return taken() || session.uCancelGen != uGen; };
    if (!taken() && !fCancelled && pInfo->u32TimeoutIn)
    {
        session.cWaiters++;
        if (pInfo->u32TimeoutIn == UINT32_MAX)
            s.eventsChanged.wait(guard, done);
        else
            s.eventsChanged.wait_for(guard, std::chrono::milliseconds(pInfo->u32TimeoutIn), done);
        session.cWaiters--;
    }
    if (taken())
    {
        pInfo->u32EventFlagsOut = s.fPendingEvents & pInfo->u32EventMaskIn;
        s.fPendingEvents &= ~pInfo->u32EventFlagsOut;
        pInfo->u32Result = QUILGUEST_WAITEVENT_OK;
        return 0;
    }
    if (fCancelled || session.uCancelGen != uGen)
    {
        pInfo->u32Result = QUILGUEST_WAITEVENT_INTERRUPTED;
        return portErrorFromStatus(kPortVerrInterrupted);
    }
    pInfo->u32Result = QUILGUEST_WAITEVENT_TIMEOUT;
    return portErrorFromStatus(kPortVerrTimeout);
}

void portCancelWaits(PortSession &session)
{
    PortState &s = portState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (session.cWaiters)
        session.uCancelGen++;
    else
        session.fCancelPending = true;
    s.eventsChanged.notify_all();
}

/** A device request the caller built: its size checked against its type, a copy passed on and,
 *  when both the control and the request succeeded, copied back. */
uint32_t portRequest(void *pvBuf, uint32_t cbBuf)
{
    if (cbBuf < sizeof(VMMDevReqHeader))
        return guestdev::kPortErrorBufferOverflow;
    auto const *pHdr = static_cast<const VMMDevReqHeader *>(pvBuf);
    uint32_t const cbMin = std::max<uint32_t>(VMMDevRequestSize(pHdr->requestType), sizeof(VMMDevReqHeader));
    if (pHdr->size < cbMin || pHdr->size > cbBuf || pHdr->size > VMMDEV_MAX_REQUEST_SIZE)
        return portErrorFromStatus(kPortVerrInvalidParameter);
    std::vector<uint8_t> abCopy(static_cast<const uint8_t *>(pvBuf), static_cast<const uint8_t *>(pvBuf) + pHdr->size);
    auto *pCopy = reinterpret_cast<VMMDevReqHeader *>(abCopy.data());
    int rc = portState().pBackend->Request(pCopy, pHdr->size);
    if (rc >= 0 && pCopy->rc < 0)
        rc = pCopy->rc;
    if (rc < 0)
        return portErrorFromStatus(rc);
    std::memcpy(pvBuf, abCopy.data(), abCopy.size());
    return 0;
}

/** A control the driver turns into one fixed request of its own. */
template <typename Req>
uint32_t portDriverRequest(uint32_t uType, Req req)
{
    req.header.size = sizeof(Req);
    req.header.version = VMMDEV_REQUEST_HEADER_VERSION;
    req.header.requestType = uType;
    req.header.rc = -1;
    int rc = portState().pBackend->Request(&req, sizeof(Req));
    return portErrorFromStatus(rc < 0 ? rc : req.header.rc);
}

} // namespace

namespace guestdev {

int PortBackend::Request(void *, uint32_t)
{
    return kPortVerrNotImplemented;
}

void PortBackend::Log(const char *, uint32_t) {}

int PortOpenCount()
{
    int const cNt = portnt::OpenCount();
    std::lock_guard<std::mutex> guard(portState().lock);
    return portState().cOpens + cNt;
}

void PortRaiseEvents(uint32_t fEvents)
{
    std::lock_guard<std::mutex> guard(portState().lock);
    portState().fPendingEvents |= fEvents;
    portState().eventsChanged.notify_all();
}

uint32_t PortPendingEvents()
{
    std::lock_guard<std::mutex> guard(portState().lock);
    return portState().fPendingEvents;
}

int PortHostCall(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    PortBackend *pBackend = nullptr;
    {
        PortState &s = portState();
        std::lock_guard<std::mutex> guard(s.lock);
        pBackend = s.pBackend;
        bool fKnown = false;
        for (auto const &entry : s.sessions)
            fKnown = fKnown || entry.second->clients.count(idClient) != 0;
        if (!pBackend)
            return kPortVerrInvalidState;
        if (!fKnown)
            return kPortVerrInvalidHandle;
    }
    return pBackend->Call(idClient, uFunction, cParms, paParms);
}

void SetPortBackend(PortBackend *pBackend)
{
    std::lock_guard<std::mutex> guard(portState().lock);
    portState().pBackend = pBackend;
}

void SetPortMaxCall(uint32_t cbMax)
{
    std::lock_guard<std::mutex> guard(portState().lock);
    portState().cbMaxCall = cbMax;
}

int PortOpenSessions()
{
    int const cNt = portnt::OpenSessions();
    std::lock_guard<std::mutex> guard(portState().lock);
    return static_cast<int>(portState().sessions.size()) + cNt;
}

} // namespace guestdev

intptr_t QuilGuestPortOpen(const char *pszName, uint32_t *puError)
{
    if (guestdev::portnt::Active())
        return guestdev::portnt::Open(pszName, puError);
    if (guestdev::portmachine::Active())
        return guestdev::portmachine::Open(pszName, puError);
    PortState &s = portState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.pBackend || !pszName || std::strcmp(pszName, "\\\\.\\QuilGuest") != 0)
    {
        *puError = guestdev::kPortErrorFileNotFound;
        return -1;
    }
    intptr_t const h = s.hNext++;
    s.sessions.emplace(h, std::make_shared<PortSession>());
    s.cOpens++;
    *puError = 0;
    return h;
}

uint32_t QuilGuestPortIoControlCall(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                                    const QuilGuestPortCallUse &use)
{
    // The simulated kernel's port stages buffers and the machine's sends them, each only the way
    // the use says; the others copy every buffer both ways its type says, which the use allows too.
    if (guestdev::portnt::Owns(hPort))
        return guestdev::portnt::IoControl(hPort, uCode, pvBuf, cbBuf, pcbReturned, &use);
    if (guestdev::portmachine::Owns(hPort))
        return guestdev::portmachine::IoControl(hPort, uCode, pvBuf, cbBuf, pcbReturned, &use);
    return QuilGuestPortIoControl(hPort, uCode, pvBuf, cbBuf, pcbReturned);
}

uint32_t QuilGuestPortIoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned)
{
    if (guestdev::portnt::Owns(hPort))
        return guestdev::portnt::IoControl(hPort, uCode, pvBuf, cbBuf, pcbReturned);
    if (guestdev::portmachine::Owns(hPort))
        return guestdev::portmachine::IoControl(hPort, uCode, pvBuf, cbBuf, pcbReturned);
    std::shared_ptr<PortSession> pSession = portSession(hPort);
    if (!pSession)
        return guestdev::kPortErrorInvalidHandle;
    if (pcbReturned)
        *pcbReturned = 0;
    uint32_t uError = guestdev::kPortErrorNotSupported;
    switch (uCode)
    {
        case guestdev::kIoctlHgcmConnect:
        case guestdev::kIoctlHgcmConnect32:
            uError = portConnect(*pSession, pvBuf, cbBuf);
            break;
        case guestdev::kIoctlHgcmDisconnect:
        case guestdev::kIoctlHgcmDisconnect32:
            uError = portDisconnect(*pSession, pvBuf, cbBuf);
            break;
        case guestdev::kIoctlHgcmCall:
            uError = portCall<HGCMFunctionParameter>(*pSession, pvBuf, cbBuf);
            break;
        case guestdev::kIoctlHgcmCall32:
            uError = portCall<HGCMFunctionParameter32>(*pSession, pvBuf, cbBuf);
            break;
        // The timed calls: the time-out and interruptible words, then an ordinary call; the
        // back end answers every call before its time runs out.
        case guestdev::kIoctlHgcmCallTimed:
        case guestdev::kIoctlHgcmCallTimed32:
            if (cbBuf < sizeof(QuilGuestHGCMCallInfoTimed))
                uError = guestdev::kPortErrorBufferOverflow;
            else if (uCode == guestdev::kIoctlHgcmCallTimed)
                uError = portCall<HGCMFunctionParameter>(*pSession, static_cast<uint8_t *>(pvBuf) + 8, cbBuf - 8);
            else
                uError = portCall<HGCMFunctionParameter32>(*pSession, static_cast<uint8_t *>(pvBuf) + 8, cbBuf - 8);
            break;
        case QUILGUEST_IOCTL_WAITEVENT:
            uError = portWaitEvent(*pSession, pvBuf, cbBuf);
            break;
        case QUILGUEST_IOCTL_CANCEL_ALL_WAITS:
            portCancelWaits(*pSession);
            uError = 0;
            break;
        case QUILGUEST_IOCTL_VMMREQUEST:
            uError = portRequest(pvBuf, cbBuf);
            break;
        case QUILGUEST_IOCTL_CTL_FILTER_MASK:
            if (cbBuf < sizeof(QuilGuestFilterMaskInfo))
                uError = guestdev::kPortErrorBufferOverflow;
            else
            {
                auto const *pMask = static_cast<const QuilGuestFilterMaskInfo *>(pvBuf);
                VMMDevReqMaskChange req{};
                req.fOrMask = pMask->u32OrMask;
                req.fNotMask = pMask->u32NotMask;
                uError = portDriverRequest(VMMREQ_EVENT_FILTER_SET, req);
            }
            break;
        case QUILGUEST_IOCTL_LOG:
            if (!cbBuf)
                uError = guestdev::kPortErrorBufferOverflow;
            else
            {
                portState().pBackend->Log(static_cast<const char *>(pvBuf), cbBuf);
                uError = 0;
            }
            break;
        case QUILGUEST_IOCTL_WRITE_CORE_DUMP:
            if (cbBuf < sizeof(uint32_t))
                uError = guestdev::kPortErrorBufferOverflow;
            else
            {
                VMMDevReqCoreDumpWrite req{};
                std::memcpy(&req.fFlags, pvBuf, sizeof(uint32_t));
                uError = portDriverRequest(VMMREQ_CORE_DUMP_WRITE, req);
            }
            break;
        default:
            break;
    }
    if (!uError && pcbReturned)
        *pcbReturned = cbBuf;
    return uError;
}

void QuilGuestPortClose(intptr_t hPort)
{
    if (guestdev::portnt::Owns(hPort))
        return guestdev::portnt::Close(hPort);
    if (guestdev::portmachine::Owns(hPort))
        return guestdev::portmachine::Close(hPort);
    std::shared_ptr<PortSession> pSession;
    guestdev::PortBackend *pBackend = nullptr;
    {
        PortState &s = portState();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.sessions.find(hPort);
        if (it == s.sessions.end())
            return;
        pSession = it->second;
        pBackend = s.pBackend;
        s.sessions.erase(it);
    }
    if (pBackend)
        for (uint32_t idClient : pSession->clients)
            pBackend->Disconnect(idClient);
}
