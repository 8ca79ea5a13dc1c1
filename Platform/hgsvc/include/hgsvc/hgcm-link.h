// The host-guest link between a guest machine in a process of its own and the monitor that runs
// it: the guest's connects, disconnects and calls go to the monitor's host-guest connector over a
// stream socket, and their completions come back. Every frame is a 32-bit length and its bytes;
// numbers are little-endian as the host lays them out. A request carries an id the completion
// repeats; a call carries its parameters with their buffers' bytes, its completion the
// parameters as the service left them (a buffer's size may have shrunk, never grown).
//
//   request:    kind (1 connect, 2 disconnect, 3 call), id (64 bits), then
//               connect: the service's name; disconnect: client; call: client, function, parms
//   completion: kind 4, id, status, client (connect), parms (call)
//   report:     kind 5, id 0, the request type and the request as the guest sent it (the
//               integration device's reports: what the guest is, its facilities and
//               capabilities, its pointer features, its statistics and the visible region
//               of seamless mode)
//   host:       kind 6, id 0, what (1 balloon: wanted and guest chunks; 2 statistics interval:
//               seconds; 3 pointer: host features, x, y), each value 32 bits; the machine
//               raises the event the guest waits for; 4 keyboard: the scan codes' bytes;
//               5 mouse: a PS/2 mouse's movement dx, dy, dz and its buttons, 32 bits each;
//               6 display change: width, height, bits, display; 7 seamless: the mode (0 off,
//               1 visible region); 8 credentials: flags, then user, password and domain as
//               strings (for the guest's logon; wiped on both sides once handed on);
//               9 remote session: active (0 or 1) and the experience level; 10 end programs
//               (the VM powers off or resets): no values; the machine ends its guest programs
//               while the link still serves their last calls, then answers programs ended
//   video:      kind 12, id 0, what (1 mode: width, height, bits, line bytes, all 0 when the
//               guest turned the mode off; 2 update: screen, x, y, width, height of what the
//               guest drew; 3 start: screen 0's offset in video memory), each value 32 bits;
//               the machine draws in the monitor's video memory, which it was handed at start
//   programs ended: kind 13, id 0
//   parms:      count, then per parameter its type and value (32 or 64 bits, or a buffer's
//               size, the count of its leading bytes that follow and those bytes: the rest of
//               the buffer is zeros, so a buffer the guest gives for the host to fill, or one the
//               host filled only in part, crosses with what it holds and not its whole size); in
//               a call a buffer whose bytes only go to the host (the guest takes nothing of it
//               back) has the type kParmToHostOnly, and its completion carries its size alone
//
// One frame is bounded, and so is what a guest's calls in flight hold together (`Holdings`):
// the monitor refuses a call past that bound rather than keep its buffers (and counts a large
// frame it reads with them, its buffers that came whole kept in it).
#pragma once

#include <hgsvc/svc-parm.h>

#include <rt/asm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace hgsvc::link {

enum : uint32_t
{
    kConnect = 1,
    kDisconnect = 2,
    kCall = 3,
    kCompletion = 4,
    kReport = 5,
    kHost = 6,
    // The machine's graphics device to the monitor's: modes and what the guest drew.
    kVideo = 12,
    // The machine's guest programs have ended, as the monitor asked.
    kProgramsEnded = 13,
};

enum : uint32_t
{
    kHostBalloon = 1,
    kHostStatisticsInterval = 2,
    kHostPointer = 3,
    // keyboard scan codes for the machine's PS/2 controller (a byte string)
    kHostKeyboard = 4,
    // a relative PS/2 mouse event for the machine's PS/2 controller (dx, dy, dz, buttons)
    kHostMouse = 5,
    // what the integration device's host side asks of the guest's integration software
    kHostDisplayChange = 6,
    kHostSeamless = 7,
    kHostCredentials = 8,
    kHostRemoteSession = 9,
    // the VM powers off or resets: the guest programs end while the host still serves them
    kHostEndPrograms = 10,
};

/** A call's buffer parameter whose bytes only go to the host: its completion leaves them out. */
inline constexpr uint32_t kParmToHostOnly = 0x100 | QUIL_HGCM_SVC_PARM_PTR;

enum : uint32_t
{
    kVideoMode = 1,
    kVideoUpdate = 2,
    kVideoStart = 3,
};

/** A frame larger than this is refused (the largest call's buffers and some room). */
inline constexpr uint32_t kcbMaxFrame = 80u << 20;
/** More parameters than this make a frame invalid. */
inline constexpr uint32_t kcMaxParms = 64;
/** What one guest's calls in flight (and their answers until they are sent) may hold together:
 *  their buffers' bytes (the largest call) and their count. */
inline constexpr uint64_t kcbMaxHeld = kcbMaxFrame;
inline constexpr uint32_t kcMaxHeld = 4096;

/** The bytes and calls a guest's calls in flight hold, within bounds. */
class Holdings
{
public:
    explicit Holdings(uint64_t cbMax = kcbMaxHeld, uint32_t cMax = kcMaxHeld) : m_cbMax(cbMax), m_cMax(cMax) {}
    /** One call of cb bytes more; false (nothing taken) when it would pass either bound. */
    bool Take(uint64_t cb)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_c >= m_cMax || cb > m_cbMax - m_cb)
            return false;
        m_c++;
        m_cb += cb;
        return true;
    }
    /** A call of cb bytes ended. */
    void Give(uint64_t cb)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_c -= m_c ? 1 : 0;
        m_cb -= std::min(cb, m_cb);
    }
    /** cb bytes more for a call taken already; false (nothing taken) past the bound. */
    bool TakeBytes(uint64_t cb)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (cb > m_cbMax - m_cb)
            return false;
        m_cb += cb;
        return true;
    }
    /** cb bytes of a call that goes on. */
    void GiveBytes(uint64_t cb)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cb -= std::min(cb, m_cb);
    }
    uint64_t Bytes() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cb;
    }
    uint32_t Count() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_c;
    }

private:
    mutable std::mutex m_lock;
    uint64_t const m_cbMax;
    uint32_t const m_cMax;
    uint64_t m_cb = 0;
    uint32_t m_c = 0;
};

/** One call's share of Holdings, given back when it goes. */
class Claim
{
public:
    Claim() = default;
    Claim(Holdings *pHoldings, uint64_t cb) : m_pHoldings(pHoldings), m_cb(cb) {}
    Claim(Claim &&other) noexcept : m_pHoldings(std::exchange(other.m_pHoldings, nullptr)), m_cb(other.m_cb) {}
    Claim &operator=(Claim &&other) noexcept
    {
        if (this != &other)
        {
            Release();
            m_pHoldings = std::exchange(other.m_pHoldings, nullptr);
            m_cb = other.m_cb;
        }
        return *this;
    }
    ~Claim() { Release(); }
    void Release()
    {
        if (m_pHoldings)
            std::exchange(m_pHoldings, nullptr)->Give(m_cb);
    }
    /** cb bytes more for the same call; false (nothing taken) past the bound, or for no claim. */
    bool Add(uint64_t cb)
    {
        if (!m_pHoldings || !m_pHoldings->TakeBytes(cb))
            return false;
        m_cb += cb;
        return true;
    }
    /** cb bytes of it given back; the call stays. */
    void Drop(uint64_t cb)
    {
        cb = std::min(cb, m_cb);
        if (m_pHoldings)
            m_pHoldings->GiveBytes(cb);
        m_cb -= cb;
    }
    bool Holds() const { return m_pHoldings != nullptr; }

private:
    Holdings *m_pHoldings = nullptr;
    uint64_t m_cb = 0;
};

/** Bytes whose zeros cost nothing until written: memory that comes zeroed and elements that are
 *  not written when they are made, so a buffer's zero tail takes no pages of its own. */
template <class T>
struct ZeroedAllocator
{
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t c)
    {
        if (void *pv = std::calloc(c ? c : 1, sizeof(T)))
            return static_cast<T *>(pv);
        throw std::bad_alloc();
    }
    void deallocate(T *p, size_t) noexcept { std::free(p); }
    /** A made element is the zero the memory holds already. */
    template <class U>
    void construct(U *) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U> &) const noexcept
    {
        return true;
    }
};
/** A call's buffer as it came over the link. */
using LinkBuffer = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

/** A buffer parameter as a frame carries it: its size and its leading bytes (the rest zeros). */
struct BufferSpan
{
    uint32_t cb = 0;
    const uint8_t *pbLeading = nullptr;
    uint32_t cbLeading = 0;
    bool fToHostOnly = false;   ///< sent as kParmToHostOnly

    /** The buffer's bytes into pv (cb bytes of room; fewer when cbRoom is less). */
    void CopyTo(void *pv, uint32_t cbRoom) const
    {
        uint32_t const cbTo = std::min(cb, cbRoom);
        uint32_t const cbCopy = std::min(cbLeading, cbTo);
        if (cbCopy)
            std::memcpy(pv, pbLeading, cbCopy);
        if (cbTo > cbCopy)
            std::memset(static_cast<uint8_t *>(pv) + cbCopy, 0, cbTo - cbCopy);
    }
};

/** Bytes of a frame that stay where they are until it is sent: cb bytes at pb, which go at
 *  offset off of the frame's writer (before the byte the writer has there). */
struct FramePiece
{
    size_t off = 0;
    const uint8_t *pb = nullptr;
    uint32_t cb = 0;
};

class Writer
{
public:
    void U32(uint32_t u) { Put(&u, sizeof(u)); }
    void U64(uint64_t u) { Put(&u, sizeof(u)); }
    void Bytes(const void *pv, uint32_t cb)
    {
        U32(cb);
        Put(pv, cb);
    }
    void Str(const std::string &str) { Bytes(str.data(), uint32_t(str.size())); }
    /** The parameters, each buffer with its bytes; a buffer whose bit is set in fToHostOnly
     *  (parameters from the first up to the 64th) goes as kParmToHostOnly. */
    void Parms(uint32_t cParms, const QUILHGCMSVCPARM *paParms, uint64_t fToHostOnly = 0)
    {
        WriteParms(cParms, paParms, nullptr, fToHostOnly, 0);
    }
    /** The same, each buffer's leading bytes left where they are: a piece says where in the frame
     *  they go (SendFrame with the pieces sends them from there); a buffer whose bit is set in
     *  fSizeOnly goes with its size alone (a completion's buffer that only went to the host). */
    void ParmsInPlace(uint32_t cParms, const QUILHGCMSVCPARM *paParms, std::vector<FramePiece> *pPieces,
                      uint64_t fSizeOnly = 0, uint64_t fToHostOnly = 0);
    const std::vector<uint8_t> &Data() const { return m_data; }
    /** Room for cb bytes at once (a frame that will carry a secret grows without copies). */
    void Reserve(size_t cb) { m_data.reserve(cb); }
    /** Overwrites what the frame holds with zeros (a frame that carried a secret). */
    void Wipe() { WipeBytes(&m_data); }

    /** Zeros over the bytes, in a way the compiler keeps. */
    template <class Buffer>
    static void WipeBytes(Buffer *pData)
    {
        if (!pData->empty())
            explicit_bzero(pData->data(), pData->size());
    }

private:
    void Put(const void *pv, size_t cb)
    {
        if (cb)
            m_data.insert(m_data.end(), static_cast<const uint8_t *>(pv), static_cast<const uint8_t *>(pv) + cb);
    }
    /** The parameters; with pPieces, the buffers' bytes as pieces rather than copies. */
    void WriteParms(uint32_t cParms, const QUILHGCMSVCPARM *paParms, std::vector<FramePiece> *pPieces,
                    uint64_t fToHostOnly, uint64_t fSizeOnly)
    {
        U32(cParms);
        for (uint32_t i = 0; i < cParms; i++)
        {
            bool const fBit = i < 64 && paParms[i].type == QUIL_HGCM_SVC_PARM_PTR;
            U32(fBit && ((fToHostOnly >> i) & 1) ? kParmToHostOnly : paParms[i].type);
            if (paParms[i].type == QUIL_HGCM_SVC_PARM_32BIT)
                U32(paParms[i].u.uint32);
            else if (paParms[i].type == QUIL_HGCM_SVC_PARM_64BIT)
                U64(paParms[i].u.uint64);
            else if (paParms[i].type == QUIL_HGCM_SVC_PARM_PTR)
            {
                auto const *pb = static_cast<const uint8_t *>(paParms[i].u.pointer.addr);
                uint32_t const cb = pb ? paParms[i].u.pointer.size : 0;
                bool const fSizeAlone = fBit && ((fSizeOnly >> i) & 1);
                uint32_t const cbLeading = cb && !fSizeAlone ? uint32_t(ASMMemLengthBeforeZeroTail(pb, cb)) : 0;
                U32(cb);
                if (!pPieces)
                    Bytes(pb, cbLeading);
                else
                {
                    U32(cbLeading);
                    if (cbLeading)
                        pPieces->push_back(FramePiece{m_data.size(), pb, cbLeading});
                }
            }
        }
    }
    std::vector<uint8_t> m_data;
};

inline void Writer::ParmsInPlace(uint32_t cParms, const QUILHGCMSVCPARM *paParms, std::vector<FramePiece> *pPieces,
                                 uint64_t fSizeOnly, uint64_t fToHostOnly)
{
    WriteParms(cParms, paParms, pPieces, fToHostOnly, fSizeOnly);
}

class Reader
{
public:
    Reader(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}
    bool U32(uint32_t *pu) { return Get(pu, sizeof(*pu)); }
    bool U64(uint64_t *pu) { return Get(pu, sizeof(*pu)); }
    bool Bytes(std::vector<uint8_t> *pData)
    {
        uint32_t cb = 0;
        if (!U32(&cb) || cb > m_cb - m_off)
            return false;
        pData->assign(m_pb + m_off, m_pb + m_off + cb);
        m_off += cb;
        return true;
    }
    /** The same, its bytes left where they are in the frame. */
    bool Span(const uint8_t **ppb, uint32_t *pcb)
    {
        uint32_t cb = 0;
        if (!U32(&cb) || cb > m_cb - m_off)
            return false;
        *ppb = m_pb + m_off;
        *pcb = cb;
        m_off += cb;
        return true;
    }
    bool Str(std::string *pStr)
    {
        std::vector<uint8_t> data;
        if (!Bytes(&data))
            return false;
        pStr->assign(data.begin(), data.end());
        return true;
    }
    /** Parameters and their buffers' bytes; each pointer parameter points at its buffer. */
    template <class Buffer>
    bool Parms(std::vector<QUILHGCMSVCPARM> *pParms, std::vector<Buffer> *pBuffers)
    {
        std::vector<BufferSpan> spans;
        if (!ParmSpans(pParms, &spans))
            return false;
        FillBuffers(spans, pParms, pBuffers);
        return true;
    }

    enum class Outcome
    {
        Ok,
        Invalid,     ///< the frame cannot be read
        OverBound,   ///< readable, but the guest holds too much already: nothing was allocated
        TooLarge,    ///< readable, but its buffers together are more than a frame may be: nothing
                     ///< was allocated
    };
    /** The same, the buffers taken from what the guest may hold (pClaim gives them back). Past
     *  the bound the parameters come without buffers (sizes kept, addresses null). */
    template <class Buffer>
    Outcome Parms(std::vector<QUILHGCMSVCPARM> *pParms, std::vector<Buffer> *pBuffers, Holdings &rHoldings,
                  Claim *pClaim)
    {
        std::vector<BufferSpan> spans;
        bool fTooLarge = false;
        if (!ParmSpans(pParms, &spans, &fTooLarge))
            return Outcome::Invalid;
        if (fTooLarge)
            return Outcome::TooLarge;
        uint64_t cbAll = 0;
        for (const BufferSpan &span : spans)
            cbAll += span.cb;
        if (!rHoldings.Take(cbAll))
            return Outcome::OverBound;
        *pClaim = Claim(&rHoldings, cbAll);
        FillBuffers(spans, pParms, pBuffers);
        return Outcome::Ok;
    }
    /** The same for a frame that is held already (its share in claim, which the call keeps): a
     *  buffer that came whole stays in the frame, which is the caller's to change and must live
     *  as long as the call (*pfInFrame then true); the others are made, their size added to the
     *  claim (past the bound: OverBound, the parameters as above). */
    template <class Buffer>
    Outcome ParmsInPlace(std::vector<QUILHGCMSVCPARM> *pParms, std::vector<Buffer> *pBuffers, Claim &claim,
                         bool *pfInFrame)
    {
        *pfInFrame = false;
        std::vector<BufferSpan> spans;
        if (!ParmSpans(pParms, &spans))
            return Outcome::Invalid;
        uint64_t cbMade = 0;
        for (size_t i = 0; i < spans.size(); i++)
            if ((*pParms)[i].type == QUIL_HGCM_SVC_PARM_PTR && spans[i].cbLeading < spans[i].cb)
                cbMade += spans[i].cb;
        if (cbMade && !claim.Add(cbMade))
            return Outcome::OverBound;
        FillBuffers(spans, pParms, pBuffers, pfInFrame);
        return Outcome::Ok;
    }
    /** Parameters, a buffer's as its span in the frame (its address left null); the buffers
     *  together are no larger than a frame may be, or (with pfTooLarge) *pfTooLarge says they
     *  are, the rest read as well. */
    bool ParmSpans(std::vector<QUILHGCMSVCPARM> *pParms, std::vector<BufferSpan> *pSpans, bool *pfTooLarge = nullptr)
    {
        uint32_t cParms = 0;
        m_fToHostOnly = 0;
        if (!U32(&cParms) || cParms > kcMaxParms)
            return false;
        pParms->assign(cParms, QUILHGCMSVCPARM{});
        pSpans->assign(cParms, {});
        uint64_t cbAll = 0;
        for (uint32_t i = 0; i < cParms; i++)
        {
            QUILHGCMSVCPARM &parm = (*pParms)[i];
            if (!U32(&parm.type))
                return false;
            if (parm.type == QUIL_HGCM_SVC_PARM_32BIT)
            {
                if (!U32(&parm.u.uint32))
                    return false;
            }
            else if (parm.type == QUIL_HGCM_SVC_PARM_64BIT)
            {
                if (!U64(&parm.u.uint64))
                    return false;
            }
            else if (parm.type == QUIL_HGCM_SVC_PARM_PTR || parm.type == kParmToHostOnly)
            {
                BufferSpan &span = (*pSpans)[i];
                span.fToHostOnly = parm.type == kParmToHostOnly;
                if (span.fToHostOnly && i < 64)
                    m_fToHostOnly |= uint64_t(1) << i;
                parm.type = QUIL_HGCM_SVC_PARM_PTR;
                if (!U32(&span.cb) || !U32(&span.cbLeading) || span.cbLeading > span.cb
                    || span.cbLeading > m_cb - m_off)
                    return false;
                cbAll += span.cb;
                if (cbAll > kcbMaxFrame && !pfTooLarge)
                    return false;
                span.pbLeading = m_pb + m_off;
                m_off += span.cbLeading;
                parm.u.pointer.size = span.cb;
            }
            else if (parm.type != QUIL_HGCM_SVC_PARM_INVALID)
                return false;
        }
        if (pfTooLarge)
            *pfTooLarge = cbAll > kcbMaxFrame;
        return true;
    }
    bool AtEnd() const { return m_off == m_cb; }
    /** The buffers (a bit each, the first 64) of the parameters read last that came as
     *  kParmToHostOnly. */
    uint64_t ToHostOnly() const { return m_fToHostOnly; }

private:
    /** Each pointer parameter's buffer: its leading bytes, then the zeros of its tail; with
     *  pfInFrame, one that came whole is left in the frame (and *pfInFrame set). */
    template <class Buffer>
    static void FillBuffers(const std::vector<BufferSpan> &spans, std::vector<QUILHGCMSVCPARM> *pParms,
                            std::vector<Buffer> *pBuffers, bool *pfInFrame = nullptr)
    {
        pBuffers->clear();
        pBuffers->resize(pParms->size());
        for (size_t i = 0; i < pParms->size(); i++)
        {
            QUILHGCMSVCPARM &parm = (*pParms)[i];
            if (parm.type != QUIL_HGCM_SVC_PARM_PTR)
                continue;
            if (pfInFrame && spans[i].cb && spans[i].cbLeading == spans[i].cb)
            {
                parm.u.pointer.size = spans[i].cb;
                parm.u.pointer.addr = const_cast<uint8_t *>(spans[i].pbLeading);
                *pfInFrame = true;
                continue;
            }
            Buffer &buf = (*pBuffers)[i];
            buf.reserve(spans[i].cb);   // one allocation: the tail is not copied
            buf.assign(spans[i].pbLeading, spans[i].pbLeading + spans[i].cbLeading);
            buf.resize(spans[i].cb);   // the zeros of the tail
            parm.u.pointer.size = spans[i].cb;
            parm.u.pointer.addr = buf.empty() ? nullptr : buf.data();
        }
    }

    bool Get(void *pv, size_t cb)
    {
        if (cb > m_cb - m_off)
            return false;
        std::memcpy(pv, m_pb + m_off, cb);
        m_off += cb;
        return true;
    }
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_off = 0;
    uint64_t m_fToHostOnly = 0;
};

/** A frame of id 0 that says what with 32-bit values (host and video frames). */
inline Writer ValuesFrame(uint32_t uKind, uint32_t uWhat, std::initializer_list<uint32_t> values)
{
    Writer w;
    w.U32(uKind);
    w.U64(0);
    w.U32(uWhat);
    for (uint32_t u : values)
        w.U32(u);
    return w;
}

/** Gives one end of the link room for a frame of a megabyte's buffer at once where the system
 *  allows that much (else what it allows): such a frame then goes in one write, not in pieces
 *  of the default's 200 KiB with a wake-up of both sides for each. */
inline constexpr int kcbLinkRoom = 4 << 20;
inline void RoomForLargeFrames(int fd)
{
    int const cb = kcbLinkRoom;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &cb, sizeof(cb));
}

/** The writer's bytes as one frame, its length before them, and the pieces where they go (no
 *  copy of any of them). */
inline bool SendFrame(int fd, const Writer &w, const std::vector<FramePiece> &pieces = {})
{
    std::vector<uint8_t> const &data = w.Data();
    size_t cbFrame = data.size();
    for (const FramePiece &piece : pieces)
        cbFrame += piece.cb;
    uint32_t const cb = uint32_t(cbFrame);
    // The length, then the writer's bytes cut where each piece goes.
    std::vector<iovec> aIov;
    aIov.reserve(2 + 2 * pieces.size());
    aIov.push_back({const_cast<uint32_t *>(&cb), sizeof(cb)});
    size_t offData = 0;
    for (const FramePiece &piece : pieces)
    {
        if (piece.off > offData)
            aIov.push_back({const_cast<uint8_t *>(data.data()) + offData, piece.off - offData});
        aIov.push_back({const_cast<uint8_t *>(piece.pb), piece.cb});
        offData = piece.off;
    }
    if (data.size() > offData)
        aIov.push_back({const_cast<uint8_t *>(data.data()) + offData, data.size() - offData});
    for (size_t iIov = 0; iIov < aIov.size();)
    {
        msghdr msg{};
        msg.msg_iov = &aIov[iIov];
        msg.msg_iovlen = std::min<size_t>(aIov.size() - iIov, 1024);
        ssize_t cbSent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (cbSent < 0 && errno == EINTR)
            continue;
        if (cbSent <= 0)
            return false;
        // Past what went: whole pieces, then into the next one.
        while (iIov < aIov.size() && size_t(cbSent) >= aIov[iIov].iov_len)
            cbSent -= ssize_t(aIov[iIov++].iov_len);
        if (cbSent)
        {
            aIov[iIov].iov_base = static_cast<uint8_t *>(aIov[iIov].iov_base) + cbSent;
            aIov[iIov].iov_len -= size_t(cbSent);
        }
    }
    return true;
}

/** The next frame's bytes; false at the link's end or on a frame that is too large (then
 *  *pcbTooLarge, when given, is the size it claimed; else 0). A LinkBuffer kept for the next
 *  frames takes each without writing its bytes twice (its room is not zeroed first). */
template <class Buffer>
bool ReceiveFrame(int fd, Buffer *pData, uint32_t *pcbTooLarge = nullptr)
{
    auto const receive = [fd](void *pv, size_t cb) {
        for (size_t off = 0; off < cb;)
        {
            ssize_t const cbGot = recv(fd, static_cast<uint8_t *>(pv) + off, cb - off, 0);
            if (cbGot < 0 && errno == EINTR)
                continue;
            if (cbGot <= 0)
                return false;
            off += size_t(cbGot);
        }
        return true;
    };
    if (pcbTooLarge)
        *pcbTooLarge = 0;
    uint32_t cb = 0;
    if (!receive(&cb, 4))
        return false;
    if (cb > kcbMaxFrame)
    {
        if (pcbTooLarge)
            *pcbTooLarge = cb;
        return false;
    }
    pData->resize(cb);
    return receive(pData->data(), cb);
}

} // namespace hgsvc::link
