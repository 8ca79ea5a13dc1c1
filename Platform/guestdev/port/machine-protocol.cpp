// The guest machine's frames: building, checked parsing and whole reads and writes.
#include <guestdev/machine-protocol.h>

#include <QuilDev/HGCM.h>
#include <QuilGuest/QuilGuestIOCtl.h>

#include <rt/asm.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace guestdev::machine {

void Writer::U32(uint32_t u)
{
    Bytes(&u, sizeof(u));
}

void Writer::U64(uint64_t u)
{
    Bytes(&u, sizeof(u));
}

void Writer::Bytes(const void *pv, size_t cb)
{
    auto const *pb = static_cast<const uint8_t *>(pv);
    m_ab.insert(m_ab.end(), pb, pb + cb);
}

void Writer::Blob(const void *pv, uint32_t cb)
{
    U32(cb);
    Bytes(pv, cb);
}

uint32_t Writer::Buffer(const void *pv, uint32_t cb)
{
    uint32_t const cbLeading = pv ? uint32_t(ASMMemLengthBeforeZeroTail(pv, cb)) : 0;
    U32(cb);
    Blob(pv, cbLeading);
    return cbLeading;
}

uint32_t Writer::Buffer(std::vector<uint8_t> &&data)
{
    uint32_t const cb = static_cast<uint32_t>(data.size());
    uint32_t const cbLeading = cb ? uint32_t(ASMMemLengthBeforeZeroTail(data.data(), cb)) : 0;
    U32(cb);
    U32(cbLeading);
    if (cbLeading)
        m_taken.push_back(Taken{m_ab.size(), std::move(data), nullptr, cbLeading});
    return cbLeading;
}

uint32_t Writer::BufferInPlace(const void *pv, uint32_t cb)
{
    uint32_t const cbLeading = pv ? uint32_t(ASMMemLengthBeforeZeroTail(pv, cb)) : 0;
    U32(cb);
    U32(cbLeading);
    if (cbLeading)
        m_taken.push_back(Taken{m_ab.size(), {}, static_cast<const uint8_t *>(pv), cbLeading});
    return cbLeading;
}

std::vector<uint8_t> &Writer::Data()
{
    if (!m_taken.empty())
    {
        std::vector<uint8_t> ab;
        size_t cbAll = m_ab.size();
        for (const Taken &t : m_taken)
            cbAll += t.cb;
        ab.reserve(cbAll);
        size_t off = 0;
        for (const Taken &t : m_taken)
        {
            ab.insert(ab.end(), m_ab.begin() + ptrdiff_t(off), m_ab.begin() + ptrdiff_t(t.off));
            ab.insert(ab.end(), t.Bytes(), t.Bytes() + t.cb);
            off = t.off;
        }
        ab.insert(ab.end(), m_ab.begin() + ptrdiff_t(off), m_ab.end());
        m_ab = std::move(ab);
        m_taken.clear();
    }
    return m_ab;
}

bool Reader::U32(uint32_t *pu)
{
    if (!m_fOk || m_cb - m_off < sizeof(*pu))
        return m_fOk = false;
    std::memcpy(pu, m_pb + m_off, sizeof(*pu));
    m_off += sizeof(*pu);
    return true;
}

bool Reader::U64(uint64_t *pu)
{
    if (!m_fOk || m_cb - m_off < sizeof(*pu))
        return m_fOk = false;
    std::memcpy(pu, m_pb + m_off, sizeof(*pu));
    m_off += sizeof(*pu);
    return true;
}

bool Reader::Blob(std::vector<uint8_t> *pData, uint32_t cbMax)
{
    uint32_t cb = 0;
    if (!U32(&cb) || cb > cbMax || m_cb - m_off < cb)
        return m_fOk = false;
    pData->assign(m_pb + m_off, m_pb + m_off + cb);
    m_off += cb;
    return true;
}

bool Reader::BufferSpan(uint32_t *pcb, const uint8_t **ppbLeading, uint32_t *pcbLeading, uint32_t cbMax)
{
    if (!U32(pcb) || *pcb > cbMax || !U32(pcbLeading) || *pcbLeading > *pcb || m_cb - m_off < *pcbLeading)
        return m_fOk = false;
    *ppbLeading = m_pb + m_off;
    m_off += *pcbLeading;
    return true;
}

bool Reader::Buffer(std::vector<uint8_t> *pData, uint32_t cbMax)
{
    uint32_t cb = 0, cbLeading = 0;
    const uint8_t *pbLeading = nullptr;
    if (!BufferSpan(&cb, &pbLeading, &cbLeading, cbMax))
        return false;
    pData->assign(pbLeading, pbLeading + cbLeading);
    pData->resize(cb);
    return true;
}

bool CallRecordOf(uint32_t uCode, uint32_t *poffInfo, bool *pf32)
{
    switch (uCode)
    {
        case QUILGUEST_IOCTL_HGCM_CALL: *poffInfo = 0; *pf32 = false; return true;
        case QUILGUEST_IOCTL_HGCM_CALL_32: *poffInfo = 0; *pf32 = true; return true;
        case QUILGUEST_IOCTL_HGCM_CALL_TIMED: *poffInfo = 8; *pf32 = false; return true;
        case QUILGUEST_IOCTL_HGCM_CALL_TIMED_32: *poffInfo = 8; *pf32 = true; return true;
        default: return false;
    }
}

bool IsLinearParm(uint32_t uType)
{
    return uType == HGCM_PT_LIN || uType == HGCM_PT_LIN_IN || uType == HGCM_PT_LIN_OUT;
}

int ParseFrame(const uint8_t *pb, size_t cb, Frame *pFrame, size_t *pcbUsed)
{
    if (cb < sizeof(FrameHeader))
        return 0;
    FrameHeader hdr;
    std::memcpy(&hdr, pb, sizeof(hdr));
    if (hdr.cbPayload > kMaxPayload)
        return -1;
    if (cb - sizeof(hdr) < hdr.cbPayload)
        return 0;
    pFrame->uOp = hdr.uOp;
    pFrame->idRequest = hdr.idRequest;
    pFrame->payload.assign(pb + sizeof(hdr), pb + sizeof(hdr) + hdr.cbPayload);
    *pcbUsed = sizeof(hdr) + hdr.cbPayload;
    return 1;
}

std::vector<uint8_t> BuildFrame(uint32_t uOp, uint32_t idRequest, const std::vector<uint8_t> &payload)
{
    FrameHeader const hdr{static_cast<uint32_t>(payload.size()), uOp, idRequest};
    std::vector<uint8_t> ab(sizeof(hdr) + payload.size());
    std::memcpy(ab.data(), &hdr, sizeof(hdr));
    if (!payload.empty())
        std::memcpy(ab.data() + sizeof(hdr), payload.data(), payload.size());
    return ab;
}

void RoomForLargeFrames(int fd)
{
    int const cb = kcbSocketRoom;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &cb, sizeof(cb));
}

namespace {

/** Writes the pieces whole, in order (retrying short writes); false when the peer is gone. */
bool sendPieces(int fd, iovec *paIov, size_t cIov)
{
    size_t iIov = 0;
    while (iIov < cIov)
    {
        if (!paIov[iIov].iov_len)
        {
            iIov++;
            continue;
        }
        msghdr msg{};
        msg.msg_iov = &paIov[iIov];
        msg.msg_iovlen = std::min<size_t>(cIov - iIov, IOV_MAX);
        ssize_t cbSent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (cbSent < 0 && errno == EINTR)
            continue;
        if (cbSent <= 0)
            return false;
        for (; iIov < cIov && size_t(cbSent) >= paIov[iIov].iov_len; iIov++)
            cbSent -= ssize_t(paIov[iIov].iov_len);
        if (iIov < cIov)
        {
            paIov[iIov].iov_base = static_cast<uint8_t *>(paIov[iIov].iov_base) + cbSent;
            paIov[iIov].iov_len -= size_t(cbSent);
        }
    }
    return true;
}

} // namespace

bool SendFrame(int fd, uint32_t uOp, uint32_t idRequest, const std::vector<uint8_t> &payload)
{
    FrameHeader const hdr{static_cast<uint32_t>(payload.size()), uOp, idRequest};
    iovec aIov[2] = {{const_cast<FrameHeader *>(&hdr), sizeof(hdr)},
                     {const_cast<uint8_t *>(payload.data()), payload.size()}};
    return sendPieces(fd, aIov, 2);
}

bool SendFrame(int fd, uint32_t uOp, uint32_t idRequest, const Writer &w)
{
    if (w.m_taken.empty())
        return SendFrame(fd, uOp, idRequest, w.m_ab);
    size_t cbAll = w.m_ab.size();
    for (const Writer::Taken &t : w.m_taken)
        cbAll += t.cb;
    FrameHeader const hdr{static_cast<uint32_t>(cbAll), uOp, idRequest};
    std::vector<iovec> aIov;
    aIov.reserve(2 + 2 * w.m_taken.size());
    aIov.push_back({const_cast<FrameHeader *>(&hdr), sizeof(hdr)});
    size_t off = 0;
    for (const Writer::Taken &t : w.m_taken)
    {
        aIov.push_back({const_cast<uint8_t *>(w.m_ab.data()) + off, t.off - off});
        aIov.push_back({const_cast<uint8_t *>(t.Bytes()), t.cb});
        off = t.off;
    }
    aIov.push_back({const_cast<uint8_t *>(w.m_ab.data()) + off, w.m_ab.size() - off});
    return sendPieces(fd, aIov.data(), aIov.size());
}

std::vector<uint8_t> PackRegistryRequest(const RegistryRequest &req)
{
    Writer w;
    w.U32(req.uOp);
    w.U64(req.hKey);
    w.Blob(req.name.data(), static_cast<uint32_t>(req.name.size()));
    w.U32(req.uType);
    w.U32(req.cbOrIndex);
    w.Blob(req.data.data(), static_cast<uint32_t>(req.data.size()));
    return std::move(w.Data());
}

bool UnpackRegistryRequest(const std::vector<uint8_t> &payload, RegistryRequest *pReq)
{
    Reader r(payload.data(), payload.size());
    std::vector<uint8_t> name;
    if (!r.U32(&pReq->uOp) || !r.U64(&pReq->hKey) || !r.Blob(&name, 4096) || !r.U32(&pReq->uType)
        || !r.U32(&pReq->cbOrIndex) || !r.Blob(&pReq->data) || r.Left())
        return false;
    pReq->name.assign(name.begin(), name.end());
    return true;
}

std::vector<uint8_t> PackRegistryReply(const RegistryReply &reply)
{
    Writer w;
    w.U32(reply.lErr);
    w.U64(reply.hResult);
    w.U32(reply.uType);
    w.U32(reply.cb);
    w.Blob(reply.data.data(), static_cast<uint32_t>(reply.data.size()));
    return std::move(w.Data());
}

bool UnpackRegistryReply(const std::vector<uint8_t> &payload, RegistryReply *pReply)
{
    Reader r(payload.data(), payload.size());
    return r.U32(&pReply->lErr) && r.U64(&pReply->hResult) && r.U32(&pReply->uType) && r.U32(&pReply->cb)
        && r.Blob(&pReply->data) && !r.Left();
}

namespace {

/** The entries of an access list: their count (at most kMaxAces), then each SID and mask. */
constexpr uint32_t kMaxAces = 256;

void packAces(Writer &w, const std::vector<SecurityAce> &aces)
{
    w.U32(static_cast<uint32_t>(aces.size()));
    for (const SecurityAce &ace : aces)
    {
        w.Blob(ace.sid.data(), static_cast<uint32_t>(ace.sid.size()));
        w.U32(ace.fMask);
    }
}

bool unpackAces(Reader &r, std::vector<SecurityAce> *pAces)
{
    uint32_t cAces = 0;
    if (!r.U32(&cAces) || cAces > kMaxAces)
        return false;
    for (uint32_t i = 0; i < cAces; i++)
    {
        std::vector<uint8_t> sid;
        SecurityAce ace;
        if (!r.Blob(&sid, 256) || !r.U32(&ace.fMask))
            return false;
        ace.sid.assign(sid.begin(), sid.end());
        pAces->push_back(std::move(ace));
    }
    return true;
}

} // namespace

std::vector<uint8_t> PackSecurityRequest(const SecurityRequest &req)
{
    Writer w;
    w.U32(req.fSet);
    w.Blob(req.name.data(), static_cast<uint32_t>(req.name.size()));
    w.U32(req.fNull);
    packAces(w, req.aces);
    return std::move(w.Data());
}

bool UnpackSecurityRequest(const std::vector<uint8_t> &payload, SecurityRequest *pReq)
{
    Reader r(payload.data(), payload.size());
    std::vector<uint8_t> name;
    if (!r.U32(&pReq->fSet) || !r.Blob(&name, 4096) || !r.U32(&pReq->fNull) || !unpackAces(r, &pReq->aces))
        return false;
    pReq->name.assign(name.begin(), name.end());
    return !r.Left();
}

std::vector<uint8_t> PackSecurityReply(const SecurityReply &reply)
{
    Writer w;
    w.U32(reply.uError);
    w.U32(reply.fNull);
    packAces(w, reply.aces);
    return std::move(w.Data());
}

bool UnpackSecurityReply(const std::vector<uint8_t> &payload, SecurityReply *pReply)
{
    Reader r(payload.data(), payload.size());
    return r.U32(&pReply->uError) && r.U32(&pReply->fNull) && unpackAces(r, &pReply->aces) && !r.Left();
}

std::vector<uint8_t> PackDisplayRequest(const DisplayRequest &req)
{
    Writer w;
    w.U32(req.uOp);
    w.U32(req.fNoName);
    w.Blob(req.name.data(), static_cast<uint32_t>(req.name.size()));
    w.U32(req.iNum);
    w.Blob(req.record.data(), static_cast<uint32_t>(req.record.size()));
    w.U32(req.fFlags);
    return std::move(w.Data());
}

bool UnpackDisplayRequest(const std::vector<uint8_t> &payload, DisplayRequest *pReq)
{
    Reader r(payload.data(), payload.size());
    std::vector<uint8_t> name;
    if (!r.U32(&pReq->uOp) || !r.U32(&pReq->fNoName) || !r.Blob(&name, 256) || !r.U32(&pReq->iNum)
        || !r.Blob(&pReq->record, kMaxDisplayRecord) || !r.U32(&pReq->fFlags) || r.Left())
        return false;
    pReq->name.assign(name.begin(), name.end());
    return true;
}

std::vector<uint8_t> PackDesktopWindows(const std::vector<DesktopWindow> &windows)
{
    Writer w;
    w.U32(static_cast<uint32_t>(windows.size()));
    for (const DesktopWindow &window : windows)
    {
        w.U64(window.id);
        w.U32(window.fStyle);
        w.U32(window.fExStyle);
        for (int32_t i32 : window.aRect)
            w.U32(static_cast<uint32_t>(i32));
        w.Blob(window.title.data(), static_cast<uint32_t>(window.title.size()));
        w.U32(window.fHasShape);
        w.Blob(window.shape.data(), static_cast<uint32_t>(window.shape.size() * sizeof(int32_t)));
    }
    return std::move(w.Data());
}

bool UnpackDesktopWindows(const std::vector<uint8_t> &payload, std::vector<DesktopWindow> *pWindows, uint32_t cMax)
{
    Reader r(payload.data(), payload.size());
    uint32_t cWindows = 0;
    if (!r.U32(&cWindows) || cWindows > cMax)
        return false;
    pWindows->clear();
    for (uint32_t i = 0; i < cWindows; i++)
    {
        DesktopWindow window;
        std::vector<uint8_t> title, shape;
        uint32_t au32[4] = {};
        if (!r.U64(&window.id) || !r.U32(&window.fStyle) || !r.U32(&window.fExStyle) || !r.U32(&au32[0])
            || !r.U32(&au32[1]) || !r.U32(&au32[2]) || !r.U32(&au32[3]) || !r.Blob(&title, kMaxDesktopTitle)
            || !r.U32(&window.fHasShape) || !r.Blob(&shape, kMaxDesktopShapeRects * 16) || shape.size() % 16)
            return false;
        for (int j = 0; j < 4; j++)
            window.aRect[j] = static_cast<int32_t>(au32[j]);
        window.title.assign(title.begin(), title.end());
        window.shape.resize(shape.size() / sizeof(int32_t));
        if (!shape.empty())
            std::memcpy(window.shape.data(), shape.data(), shape.size());
        pWindows->push_back(std::move(window));
    }
    return !r.Left();
}

bool SendAll(int fd, const void *pv, size_t cb)
{
    auto const *pb = static_cast<const uint8_t *>(pv);
    while (cb)
    {
        ssize_t const cbSent = send(fd, pb, cb, MSG_NOSIGNAL);
        if (cbSent < 0 && errno == EINTR)
            continue;
        if (cbSent <= 0)
            return false;
        pb += cbSent;
        cb -= static_cast<size_t>(cbSent);
    }
    return true;
}

namespace {

/** A frame's bytes are charged and read in steps of what has come, at least the first size (or
 *  what is left of the frame) and at most the second; a blocking read makes its first step of
 *  the third size. */
constexpr size_t kcbFrameLeastStep = 4096;
constexpr size_t kcbFrameStep = 1u << 20;
constexpr size_t kcbFrameFirstStep = 64 * 1024;

bool machineReadAll(int fd, void *pv, size_t cb)
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        ssize_t const cbRead = read(fd, pb, cb);
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead <= 0)
            return false;
        pb += cbRead;
        cb -= static_cast<size_t>(cbRead);
    }
    return true;
}

/** The room a payload of cb bytes grows to from cbRoom when it needs cbNeeded: fourfold (so few
 *  copies are left behind), and the whole length at once where a fourfold step would come near
 *  it (so that no large copy is left for a last small step). */
size_t machineRoomFor(size_t cb, size_t cbRoom, size_t cbNeeded)
{
    size_t const cbNext = std::max(4 * cbRoom, cbNeeded);
    return cbNext >= cb / 2 ? cb : cbNext;
}

/** What came of one read that does not wait: bytes, nothing yet (0), or the end (-1). */
ssize_t machineReadNow(int fd, void *pv, size_t cb)
{
    for (;;)
    {
        ssize_t const cbRead = recv(fd, pv, cb, MSG_DONTWAIT);
        if (cbRead > 0)
            return cbRead;
        if (cbRead < 0 && errno == EINTR)
            continue;
        return cbRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

} // namespace

bool FrameBudget::Take(size_t cb)
{
    size_t cbHeld = m_cbHeld.load(std::memory_order_relaxed);
    do
        if (cb > m_cbMax - cbHeld)
            return false;
    while (!m_cbHeld.compare_exchange_weak(cbHeld, cbHeld + cb, std::memory_order_relaxed));
    return true;
}

void FrameBudget::Give(size_t cb)
{
    m_cbHeld.fetch_sub(cb, std::memory_order_relaxed);
}

bool FrameCharge::Add(size_t cb)
{
    if (m_pShare && !m_pShare->Take(cb))
        return false;
    if (m_pBudget && !m_pBudget->Take(cb))
    {
        if (m_pShare)
            m_pShare->Give(cb);
        return false;
    }
    m_cb += cb;
    return true;
}

void FrameCharge::Drop(size_t cb)
{
    cb = std::min(cb, m_cb);
    if (m_pShare)
        m_pShare->Give(cb);
    if (m_pBudget)
        m_pBudget->Give(cb);
    m_cb -= cb;
}

FrameAssembler::Step FrameAssembler::Read(int fd, FrameCharge *pCharge)
{
    std::vector<uint8_t> &payload = m_frame.payload;
    for (;;)
    {
        if (m_cbHeader < sizeof(m_hdr))
        {
            ssize_t const cbRead = machineReadNow(fd, reinterpret_cast<uint8_t *>(&m_hdr) + m_cbHeader,
                                                  sizeof(m_hdr) - m_cbHeader);
            if (cbRead <= 0)
                return cbRead ? Step::kEnd : Step::kMore;
            m_cbTaken += size_t(cbRead);
            m_cbHeader += size_t(cbRead);
            if (m_cbHeader < sizeof(m_hdr))
                continue;
            if (m_hdr.cbPayload > kMaxPayload)
                return Step::kEnd;
            m_frame.uOp = m_hdr.uOp;
            m_frame.idRequest = m_hdr.idRequest;
            payload.clear();
            m_off = 0;
            m_fRefused = false;
        }
        size_t const cb = m_hdr.cbPayload;
        if (m_off == cb)
        {
            m_cbHeader = 0;   // whole: the next Read starts the next frame
            return m_fRefused ? Step::kRefused : Step::kFrame;
        }
        if (m_fRefused)
        {
            uint8_t abSkipped[16384];
            ssize_t const cbRead = machineReadNow(fd, abSkipped, std::min(cb - m_off, sizeof(abSkipped)));
            if (cbRead <= 0)
                return cbRead ? Step::kEnd : Step::kMore;
            m_cbTaken += size_t(cbRead);
            m_off += size_t(cbRead);
            continue;
        }
        // The step is what is there already (some at least, never past the frame or a step).
        int cbThere = 0;
        if (ioctl(fd, FIONREAD, &cbThere) != 0 || cbThere < 0)
            cbThere = 0;
        if (!cbThere)
        {
            uint8_t b;
            ssize_t const cbPeek = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
            if (cbPeek == 0 || (cbPeek < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Step::kEnd;
            if (cbPeek < 0)
                return Step::kMore;
        }
        size_t const cbStep = std::min({cb - m_off, kcbFrameStep, std::max(size_t(cbThere), kcbFrameLeastStep)});
        bool const fGrow = m_off + cbStep > payload.capacity();
        size_t const cbMoved = fGrow ? m_off : 0;
        if (pCharge && !pCharge->Add(cbStep + cbMoved))
            return Step::kNoRoom;
        try
        {
            if (fGrow)
                payload.reserve(machineRoomFor(cb, payload.capacity(), m_off + cbStep));
            payload.resize(m_off + cbStep);
        }
        catch (const std::bad_alloc &)
        {
            // No memory for it: as if the charge could not take it.
            if (pCharge)
                pCharge->Drop(cbStep + cbMoved);
            payload.resize(m_off);
            return Step::kNoRoom;
        }
        if (pCharge)
            pCharge->Drop(cbMoved);
        ssize_t const cbRead = machineReadNow(fd, payload.data() + m_off, cbStep);
        size_t const cbGot = cbRead > 0 ? size_t(cbRead) : 0;
        payload.resize(m_off + cbGot);   // what did not come takes no charge
        if (pCharge)
            pCharge->Drop(cbStep - cbGot);
        if (cbRead <= 0)
            return cbRead ? Step::kEnd : Step::kMore;
        m_cbTaken += cbGot;
        m_off += cbGot;
    }
}

void FrameAssembler::Refuse()
{
    m_fRefused = true;
    std::vector<uint8_t>().swap(m_frame.payload);
}

Frame FrameAssembler::TakeFrame()
{
    Frame frame = std::move(m_frame);
    m_frame = Frame();
    return frame;
}

bool ReceiveFrame(int fd, Frame *pFrame)
{
    FrameHeader hdr;
    if (!machineReadAll(fd, &hdr, sizeof(hdr)) || hdr.cbPayload > kMaxPayload)
        return false;
    pFrame->uOp = hdr.uOp;
    pFrame->idRequest = hdr.idRequest;
    std::vector<uint8_t> &payload = pFrame->payload;
    payload.clear();
    // The length is only the peer's word: the payload grows with the bytes that come, in steps.
    size_t const cb = hdr.cbPayload;
    for (size_t off = 0; off < cb;)
    {
        size_t const cbStep = std::min(cb - off, off ? kcbFrameStep : kcbFrameFirstStep);
        if (off + cbStep > payload.capacity())
            payload.reserve(machineRoomFor(cb, payload.capacity(), off + cbStep));
        payload.resize(off + cbStep);
        if (!machineReadAll(fd, payload.data() + off, cbStep))
            return false;
        off += cbStep;
    }
    return true;
}

} // namespace guestdev::machine
