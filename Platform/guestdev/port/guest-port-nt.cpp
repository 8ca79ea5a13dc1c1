// The guest device port on the simulated kernel: the device is the guest driver's, opened
// through "\\.\QuilGuest" by the simulated process the test hands over, and every control is
// sent to it as that process's device control. The status the driver completes with becomes
// the platform error by one table of the statuses the guest drivers complete with.
//
// Linux notes:
// - A program's memory is not the simulated process's, so the driver could not lock it: the
//   control buffer, every linear buffer of a host-guest call (both record forms) and every
//   balloon chunk are staged in memory of the simulated process and the addresses rewritten.
//   The control buffer is copied in and, when the control succeeded, back. A staged linear
//   buffer stands for the program's buffer (guestdev/port-staged.h): the integration device
//   reads and writes the program's bytes themselves, so they cross no staged copy. Only when a
//   device reaches a staged block by its pages are the program's bytes copied into it and the
//   host's answer copied back. A call whose caller told how it uses a buffer
//   (QuilGuestPortIoControlCall) has that buffer copied only the way its bytes matter: one that
//   only takes the host's answer sends zeros, one that only carries bytes to the host gets
//   nothing back. Every byte a staged block held is wiped when the control ends (they carry
//   passwords); a session keeps a few wiped blocks for its next controls and frees them when it
//   closes. In a real guest a program's own memory is its own.
#include "port-nt.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>
#include <guestdev/port-staged.h>

#include <QuilDev/HGCM.h>
#include <QuilGuest/QuilGuestIOCtl.h>

#include <nt/sim.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <string.h>

namespace {

/** Where this back end's handles start. */
constexpr intptr_t kPortNtFirstHandle = 0x40000000;
/** The balloon's chunk: 1 MiB. */
constexpr size_t kPortNtBalloonChunk = size_t(1) << 20;

/** Staged blocks kept for the session's next controls: mapping a block and unmapping it cost
 *  more than the control itself. */
constexpr size_t kcPortNtKeptBlocks = 8;
constexpr size_t kcbPortNtKeptMax = size_t(4) << 20;
constexpr size_t kcbPortNtPage = 4096;

struct PortNtKeptBlock
{
    void *pv;
    size_t cb;
};

struct PortNtSession
{
    ntsim::Process *pProc = nullptr;
    HANDLE hFile = nullptr;
    /** The caller's balloon chunks and their staged copies in the simulated process. */
    std::mutex lock;
    std::map<uint64_t, void *> chunks;
    /** Wiped staged blocks for reuse (under the lock); none once the session is closed. */
    std::vector<PortNtKeptBlock> kept;
    size_t cbKept = 0;
    bool fClosed = false;
};

struct PortNtState
{
    std::mutex lock;
    ntsim::Process *pProc = nullptr;
    intptr_t hNext = kPortNtFirstHandle;
    int cOpens = 0;
    std::map<intptr_t, std::shared_ptr<PortNtSession>> sessions;
};

PortNtState &portNtState()
{
    static PortNtState s;
    return s;
}

std::shared_ptr<PortNtSession> portNtSession(intptr_t h)
{
    PortNtState &s = portNtState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.sessions.find(h);
    return it == s.sessions.end() ? nullptr : it->second;
}

void portNtWipe(void *pv, size_t cb)
{
    explicit_bzero(pv, cb);   // not dropped as a dead store
}

/** A block of the simulated process's memory, wiped over the bytes it held when it goes and
 *  then kept for the session's next control or freed. */
class PortNtStaged
{
public:
    PortNtStaged(PortNtSession &session, size_t cb)
        : m_Session(session), m_cb(std::max<size_t>(cb, 1)),
          m_cbBlock((m_cb + kcbPortNtPage - 1) / kcbPortNtPage * kcbPortNtPage)
    {
        {
            std::lock_guard<std::mutex> guard(m_Session.lock);
            // A kept block of the same pages, so that an overrun faults where it would in a new
            // block.
            for (auto it = m_Session.kept.begin(); it != m_Session.kept.end(); ++it)
                if (it->cb == m_cbBlock)
                {
                    m_pv = it->pv;
                    m_Session.cbKept -= m_cbBlock;
                    m_Session.kept.erase(it);
                    return;
                }
        }
        m_pv = m_Session.pProc->AllocUser(m_cb);
    }
    ~PortNtStaged()
    {
        if (!m_pv)
            return;
        portNtWipe(m_pv, m_cbHeld);
        {
            std::lock_guard<std::mutex> guard(m_Session.lock);
            if (!m_Session.fClosed && m_Session.kept.size() < kcPortNtKeptBlocks
                && m_Session.cbKept + m_cbBlock <= kcbPortNtKeptMax)
            {
                m_Session.kept.push_back({m_pv, m_cbBlock});
                m_Session.cbKept += m_cbBlock;
                return;
            }
        }
        m_Session.pProc->FreeUser(m_pv);
    }
    PortNtStaged(const PortNtStaged &) = delete;
    PortNtStaged &operator=(const PortNtStaged &) = delete;
    void *get() const { return m_pv; }
    size_t size() const { return m_cb; }
    /** How many bytes from the start the block held, which its end wipes (all by default). */
    void setHeld(size_t cb) { m_cbHeld = std::min(cb, m_cb); }

private:
    PortNtSession &m_Session;
    size_t m_cb;
    size_t m_cbBlock;   ///< whole pages
    size_t m_cbHeld = m_cb;
    void *m_pv = nullptr;
};

/** A staged linear buffer and the program's buffer behind it, while its control runs. */
class PortNtStagedBuffer final : public guestdev::PortStagedBuffer
{
public:
    enum class Use
    {
        Waiting,   ///< the block holds nothing yet
        Taken,     ///< a linear parameter stands for the program's buffer
        Filled,    ///< the block holds the program's bytes, and the host's answer goes there
        Ended      ///< the control ended
    };

    PortNtStagedBuffer(void *pvStaged, size_t cb, void *pvCaller, uint32_t uType, guestdev::PortStagedWay enmWay)
        : m_pbStaged(static_cast<uint8_t *>(pvStaged)), m_cb(cb), m_pbCaller(static_cast<uint8_t *>(pvCaller)),
          m_uType(uType), m_enmWay(enmWay)
    {
    }
    guestdev::PortStagedWay Way() const override { return m_enmWay; }
    bool Read(size_t off, void *pv, size_t cb) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_enmUse != Use::Taken || off > m_cb || cb > m_cb - off)
            return false;
        std::memcpy(pv, m_pbCaller + off, cb);
        return true;
    }
    bool Write(size_t off, const void *pv, size_t cb) override
    {
        // Under the lock: a control that ends waits for a write under way, and none comes after.
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_enmUse != Use::Taken || off > m_cb || cb > m_cb - off)
            return false;
        std::memcpy(m_pbCaller + off, pv, cb);
        return true;
    }
    uint8_t *staged() const { return m_pbStaged; }
    size_t size() const { return m_cb; }
    bool take()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_enmUse != Use::Waiting)
            return false;
        m_enmUse = Use::Taken;
        return true;
    }
    void fill()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_enmUse != Use::Waiting)
            return;
        if (m_uType == HGCM_PT_LIN_OUT || m_enmWay == guestdev::PortStagedWay::FromHostOnly)
            std::memset(m_pbStaged, 0, m_cb);   // a reused block may hold another's bytes
        else
            std::memcpy(m_pbStaged, m_pbCaller, m_cb);
        m_enmUse = Use::Filled;
    }
    /** The use it had. */
    Use end()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return std::exchange(m_enmUse, Use::Ended);
    }

private:
    std::mutex m_Lock;
    uint8_t *const m_pbStaged;
    size_t const m_cb;
    uint8_t *const m_pbCaller;
    uint32_t const m_uType;
    guestdev::PortStagedWay const m_enmWay;
    Use m_enmUse = Use::Waiting;
};

/** The staged linear buffers of every control under way, by the staged block's address. */
struct PortNtStagedBuffers
{
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<PortNtStagedBuffer>> byAddress;
};

PortNtStagedBuffers &portNtStagedBuffers()
{
    static PortNtStagedBuffers s;
    return s;
}

/** A staged buffer listed for the devices while it lives. */
class PortNtStagedListing
{
public:
    explicit PortNtStagedListing(std::shared_ptr<PortNtStagedBuffer> pBuffer) : m_pBuffer(std::move(pBuffer))
    {
        PortNtStagedBuffers &s = portNtStagedBuffers();
        std::lock_guard<std::mutex> guard(s.lock);
        s.byAddress[reinterpret_cast<uintptr_t>(m_pBuffer->staged())] = m_pBuffer;
    }
    ~PortNtStagedListing()
    {
        PortNtStagedBuffers &s = portNtStagedBuffers();
        std::lock_guard<std::mutex> guard(s.lock);
        s.byAddress.erase(reinterpret_cast<uintptr_t>(m_pBuffer->staged()));
    }
    PortNtStagedListing(const PortNtStagedListing &) = delete;
    PortNtStagedListing &operator=(const PortNtStagedListing &) = delete;
    PortNtStagedBuffer &buffer() const { return *m_pBuffer; }

private:
    std::shared_ptr<PortNtStagedBuffer> m_pBuffer;
};

/** One linear buffer of a call staged: which parameter, the caller's address, type and use. The
 *  listing goes before the block does. */
struct PortNtStagedParm
{
    uint32_t iParm;
    uint64_t uCallerAddr;
    uint32_t uType;
    guestdev::PortStagedWay enmWay;
    uint32_t cb;
    std::unique_ptr<PortNtStaged> pStaged;
    std::unique_ptr<PortNtStagedListing> pListing;
};

/** The use the caller told for a parameter: a bit beyond the first 32 parameters, or both bits,
 *  say nothing. */
guestdev::PortStagedWay portNtWayOf(const QuilGuestPortCallUse *pUse, uint32_t iParm)
{
    if (!pUse || iParm >= 32)
        return guestdev::PortStagedWay::Both;
    bool const fTo = (pUse->fToHostOnly >> iParm) & 1, fFrom = (pUse->fFromHostOnly >> iParm) & 1;
    return fTo == fFrom ? guestdev::PortStagedWay::Both
                        : fTo ? guestdev::PortStagedWay::ToHostOnly : guestdev::PortStagedWay::FromHostOnly;
}

/** Stages the linear buffers of the call record at pbInfo (cbInfo bytes, in the staged control
 *  buffer); a record too short for its parameters is left for the driver to refuse. */
template <typename Parm>
uint32_t portNtStageCall(PortNtSession &session, uint8_t *pbInfo, uint32_t cbInfo, const QuilGuestPortCallUse *pUse,
                         std::vector<PortNtStagedParm> &parms)
{
    if (cbInfo < sizeof(QuilGuestHGCMCallInfo))
        return 0;
    auto const *pInfo = reinterpret_cast<const QuilGuestHGCMCallInfo *>(pbInfo);
    if (cbInfo < sizeof(QuilGuestHGCMCallInfo) + uint64_t{pInfo->cParms} * sizeof(Parm))
        return 0;
    auto *paParms = reinterpret_cast<Parm *>(pbInfo + sizeof(QuilGuestHGCMCallInfo));
    for (uint32_t i = 0; i < pInfo->cParms; i++)
    {
        Parm &parm = paParms[i];
        if (!guestdev::machine::IsLinearParm(parm.type) || !parm.u.Pointer.size)
            continue;
        PortNtStagedParm staged{i,
                                parm.u.Pointer.linearAddr,
                                parm.type,
                                portNtWayOf(pUse, i),
                                parm.u.Pointer.size,
                                std::make_unique<PortNtStaged>(session, parm.u.Pointer.size),
                                nullptr};
        if (!staged.pStaged->get())
            return 8;   // not enough memory
        staged.pStaged->setHeld(0);   // nothing in it yet
        uintptr_t const uStaged = reinterpret_cast<uintptr_t>(staged.pStaged->get());
        if (uStaged != static_cast<decltype(parm.u.Pointer.linearAddr)>(uStaged))
            return guestdev::kPortErrorInvalidParameter;   // the 12-byte form cannot name it
        staged.pListing = std::make_unique<PortNtStagedListing>(std::make_shared<PortNtStagedBuffer>(
            staged.pStaged->get(), staged.cb, reinterpret_cast<void *>(uintptr_t(staged.uCallerAddr)), parm.type,
            staged.enmWay));
        parm.u.Pointer.linearAddr = static_cast<decltype(parm.u.Pointer.linearAddr)>(uStaged);
        parms.push_back(std::move(staged));
    }
    return 0;
}

/** After the call: the staged buffers end (a device writes no more into the program's), the
 *  caller's addresses go back in its record, and a block a device reached by its pages has the
 *  host's answer copied back from it when the control succeeded. */
template <typename Parm>
void portNtUnstageCall(uint8_t *pbInfo, std::vector<PortNtStagedParm> &parms, bool fCopyBack)
{
    auto *paParms = reinterpret_cast<Parm *>(pbInfo + sizeof(QuilGuestHGCMCallInfo));
    for (PortNtStagedParm &staged : parms)
    {
        bool const fFilled = staged.pListing->buffer().end() == PortNtStagedBuffer::Use::Filled;
        staged.pListing.reset();
        if (fFilled)
            staged.pStaged->setHeld(staged.cb);
        Parm &parm = paParms[staged.iParm];
        if (!guestdev::machine::IsLinearParm(parm.type))
            continue;   // the host retyped it: a value now
        parm.u.Pointer.linearAddr = static_cast<decltype(parm.u.Pointer.linearAddr)>(staged.uCallerAddr);
        if (fFilled && fCopyBack && staged.uType != HGCM_PT_LIN_IN && staged.enmWay != guestdev::PortStagedWay::ToHostOnly)
            std::memcpy(reinterpret_cast<void *>(uintptr_t(staged.uCallerAddr)), staged.pStaged->get(),
                        std::min(parm.u.Pointer.size, staged.cb));
    }
}

} // namespace

namespace guestdev {

std::shared_ptr<PortStagedBuffer> PortStagedBufferTake(uint64_t uLinear, uint32_t cb)
{
    PortNtStagedBuffers &s = portNtStagedBuffers();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.byAddress.upper_bound(uintptr_t(uLinear));
    if (it == s.byAddress.begin())
        return nullptr;
    --it;
    PortNtStagedBuffer &buffer = *it->second;
    uintptr_t const uStart = it->first;
    if (uLinear - uStart >= buffer.size())
        return nullptr;   // not in a staged block
    // The parameter the block was staged for stands for the program's buffer; any other range
    // in the block reads and writes the block, which gets the program's bytes first.
    if (uLinear == uStart && cb <= buffer.size() && buffer.take())
        return it->second;
    buffer.fill();
    return nullptr;
}

void PortStagedBuffersFill()
{
    PortNtStagedBuffers &s = portNtStagedBuffers();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto &[uStart, pBuffer] : s.byAddress)
        pBuffer->fill();
}

uint32_t portnt::PortErrorFromNtStatus(int32_t rc)
{
    switch (static_cast<uint32_t>(rc))
    {
        case 0x00000000: return 0;                                  // STATUS_SUCCESS
        case 0xC0000001: return kPortErrorGenFailure;               // STATUS_UNSUCCESSFUL
        case 0xC000000D: return kPortErrorInvalidParameter;         // STATUS_INVALID_PARAMETER
        case 0xC00000BB: return kPortErrorNotSupported;             // STATUS_NOT_SUPPORTED
        case 0xC0000023: return kPortErrorInsufficientBuffer;       // STATUS_BUFFER_TOO_SMALL
        case 0xC00000B5: return kPortErrorSemTimeout;               // STATUS_IO_TIMEOUT
        case 0xC0000120: return kPortErrorOperationAborted;         // STATUS_CANCELLED
        case 0xC000009A: return kPortErrorNoSystemResources;        // STATUS_INSUFFICIENT_RESOURCES
        case 0xC0000008: return kPortErrorInvalidHandle;            // STATUS_INVALID_HANDLE
        case 0xC0000022: return kPortErrorAccessDenied;             // STATUS_ACCESS_DENIED
        case 0xC0000034:                                            // STATUS_OBJECT_NAME_NOT_FOUND
        case 0xC000000E: return kPortErrorFileNotFound;             // STATUS_NO_SUCH_DEVICE
        case 0xC0000103: return kPortErrorDirectory;                // STATUS_NOT_A_DIRECTORY
        case 0xC000009D: return kPortErrorNotReady;                 // STATUS_DEVICE_NOT_CONNECTED
        default: return kPortErrorGenFailure;
    }
}

intptr_t PortOpenAs(ntsim::Process *pProcess, const char *pszName, uint32_t *puError)
{
    return portnt::OpenAs(pProcess, pszName, puError);
}

void SetPortProcess(ntsim::Process *pProcess)
{
    std::lock_guard<std::mutex> guard(portNtState().lock);
    portNtState().pProc = pProcess;
}

} // namespace guestdev

namespace guestdev::portnt {

bool Active()
{
    std::lock_guard<std::mutex> guard(portNtState().lock);
    return portNtState().pProc != nullptr;
}

bool Owns(intptr_t hPort)
{
    return portNtSession(hPort) != nullptr;
}

intptr_t Open(const char *pszName, uint32_t *puError)
{
    ntsim::Process *pProc;
    {
        std::lock_guard<std::mutex> guard(portNtState().lock);
        pProc = portNtState().pProc;
    }
    return OpenAs(pProc, pszName, puError);
}

intptr_t OpenAs(ntsim::Process *pProc, const char *pszName, uint32_t *puError)
{
    PortNtState &s = portNtState();
    std::u16string name;
    for (const char *pch = pszName ? pszName : ""; *pch; pch++)
        name.push_back(static_cast<unsigned char>(*pch));
    HANDLE hFile = nullptr;
    NTSTATUS rc = pProc->Open(name.c_str(), &hFile);
    if (rc != 0)
    {
        *puError = PortErrorFromNtStatus(rc);
        return -1;
    }
    auto pSession = std::make_shared<PortNtSession>();
    pSession->pProc = pProc;
    pSession->hFile = hFile;
    std::lock_guard<std::mutex> guard(s.lock);
    intptr_t const h = s.hNext++;
    s.sessions.emplace(h, std::move(pSession));
    s.cOpens++;
    *puError = 0;
    return h;
}

uint32_t IoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                   const QuilGuestPortCallUse *pUse)
{
    std::shared_ptr<PortNtSession> pSession = portNtSession(hPort);
    if (!pSession)
        return kPortErrorInvalidHandle;
    ntsim::Process &proc = *pSession->pProc;
    PortNtStaged control(*pSession, cbBuf);
    if (!control.get())
        return 8;
    if (cbBuf)
        std::memcpy(control.get(), pvBuf, cbBuf);
    auto *pbControl = static_cast<uint8_t *>(control.get());

    // Host-guest calls: their linear buffers.
    std::vector<PortNtStagedParm> parms;
    uint32_t offInfo = 0;
    bool f32 = false;
    bool const fCall = guestdev::machine::CallRecordOf(uCode, &offInfo, &f32) && cbBuf >= offInfo;
    if (fCall)
    {
        uint32_t const uError =
            f32 ? portNtStageCall<HGCMFunctionParameter32>(*pSession, pbControl + offInfo, cbBuf - offInfo, pUse, parms)
                : portNtStageCall<HGCMFunctionParameter>(*pSession, pbControl + offInfo, cbBuf - offInfo, pUse, parms);
        if (uError)
            return uError;
    }

    // Balloon chunks: a chunk the caller gives is staged and kept until it is taken back.
    void *pvNewChunk = nullptr;
    uint64_t uCallerChunk = 0;
    bool fDeflate = false;
    if (uCode == QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON && cbBuf >= sizeof(QuilGuestChangeBalloonInfo))
    {
        auto *pInfo = reinterpret_cast<QuilGuestChangeBalloonInfo *>(pbControl);
        uCallerChunk = pInfo->u64ChunkAddr;
        std::lock_guard<std::mutex> guard(pSession->lock);
        auto it = pSession->chunks.find(uCallerChunk);
        if (it != pSession->chunks.end())
            pInfo->u64ChunkAddr = reinterpret_cast<uintptr_t>(it->second);
        else if (pInfo->fInflate)
        {
            pvNewChunk = proc.AllocUser(kPortNtBalloonChunk);
            if (!pvNewChunk)
                return 8;
            pInfo->u64ChunkAddr = reinterpret_cast<uintptr_t>(pvNewChunk);
        }
        fDeflate = !pInfo->fInflate;
    }

    ULONG cbReturned = 0;
    NTSTATUS const rc = proc.DeviceIoControl(pSession->hFile, uCode, control.get(), cbBuf, control.get(), cbBuf, &cbReturned);
    uint32_t const uError = PortErrorFromNtStatus(rc);

    if (fCall)
    {
        if (f32)
            portNtUnstageCall<HGCMFunctionParameter32>(pbControl + offInfo, parms, !uError);
        else
            portNtUnstageCall<HGCMFunctionParameter>(pbControl + offInfo, parms, !uError);
    }
    if (uCode == QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON && cbBuf >= sizeof(QuilGuestChangeBalloonInfo))
    {
        reinterpret_cast<QuilGuestChangeBalloonInfo *>(pbControl)->u64ChunkAddr = uCallerChunk;
        std::lock_guard<std::mutex> guard(pSession->lock);
        if (pvNewChunk && !uError)
            pSession->chunks.emplace(uCallerChunk, pvNewChunk);
        else if (pvNewChunk)
            proc.FreeUser(pvNewChunk);
        else if (fDeflate && !uError)
        {
            auto it = pSession->chunks.find(uCallerChunk);
            if (it != pSession->chunks.end())
            {
                proc.FreeUser(it->second);
                pSession->chunks.erase(it);
            }
        }
    }
    // As the platform copies a buffered control's answer: only when it succeeded.
    if (!uError && cbBuf)
        std::memcpy(pvBuf, pbControl, cbBuf);
    if (pcbReturned)
        *pcbReturned = uError ? 0 : cbReturned;
    return uError;
}

void Close(intptr_t hPort)
{
    std::shared_ptr<PortNtSession> pSession;
    {
        PortNtState &s = portNtState();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.sessions.find(hPort);
        if (it == s.sessions.end())
            return;
        pSession = it->second;
        s.sessions.erase(it);
    }
    // The driver ends the session's clients and takes back its balloon; then the chunks go.
    pSession->pProc->Close(pSession->hFile);
    std::lock_guard<std::mutex> guard(pSession->lock);
    for (auto const &[uCaller, pvStaged] : pSession->chunks)
        pSession->pProc->FreeUser(pvStaged);
    pSession->chunks.clear();
    for (PortNtKeptBlock const &b : pSession->kept)
        pSession->pProc->FreeUser(b.pv);
    pSession->kept.clear();
    pSession->cbKept = 0;
    pSession->fClosed = true;
}

int OpenCount()
{
    std::lock_guard<std::mutex> guard(portNtState().lock);
    return portNtState().cOpens;
}

int OpenSessions()
{
    std::lock_guard<std::mutex> guard(portNtState().lock);
    return static_cast<int>(portNtState().sessions.size());
}

} // namespace guestdev::portnt
