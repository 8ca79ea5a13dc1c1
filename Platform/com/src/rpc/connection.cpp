// A connection: frames in both directions, one reader thread, calls in flight, exports and
// proxies. Incoming calls run on the dispatch pool so that a thread waiting for its own reply
// never holds up a call coming the other way.
//
// Linux notes:
// - A peer's death shows as the end of the socket: calls in flight then fail with
//   0x800706BE, later calls with 0x800706BA; a request that cannot be written gives 0x800706BF.
//   A method call failed so, with no reply, leaves an error object that says so and names the
//   method. There are no call time-outs; only a peer that leaves what is sent to it unread for
//   10 s (a full socket) is dropped.
// - The socket is non-blocking: one pool thread waits for it without holding the read lock, and
//   a thread waiting for its own reply takes the lock and reads the reply itself. While nothing
//   can come unasked (no exports, no class objects) no pool thread waits at all; a peer's
//   death is then found by the next call or by isDead() looking at the socket.
// - Arguments are unpacked on the reader thread, in the order the frames came, so that a
//   reference the peer gives back right after a call cannot be dropped before the call that
//   names it was read.
#include "connection.h"

#include <com/rpc/channel.h>

#include "class-table.h"
#include "dispatch-pool.h"
#include "errorinfo-wire.h"
#include "frame-buffer.h"
#include "marshal.h"

#include <rt/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace com::rpc {

namespace {

thread_local Connection *t_pServing = nullptr;

/** Connections a listener accepted whose sockets are still open. */
std::atomic<unsigned> g_cAccepted{0};

/** Every connection, for waking the idle ones when a class object is offered. */
std::mutex g_connectionsLock;
std::vector<std::weak_ptr<Connection>> *g_pConnections = new std::vector<std::weak_ptr<Connection>>;

Writer beginFrame(FrameKind enmKind)
{
    Writer writer;
    writer.putU32(0);
    writer.putU8(static_cast<uint8_t>(enmKind));
    return writer;
}

Writer beginCallFrame(FrameKind enmKind)
{
    Writer writer = beginFrame(enmKind);
    writer.putU64(0); // the call id, filled in when the call is registered
    return writer;
}

/** Runs a method's stub; an exception becomes the call's result. */
HRESULT runStub(const MethodDesc &method, void *pvInterface, void **papvArgs) noexcept
{
    try
    {
        return method.pfnStub(pvInterface, papvArgs);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    catch (const std::exception &e)
    {
        RTLogRelPrintf("COM transport: %s raised an exception: %s\n", method.pszName, e.what());
        return E_UNEXPECTED;
    }
    catch (...)
    {
        RTLogRelPrintf("COM transport: %s raised an exception\n", method.pszName);
        return E_UNEXPECTED;
    }
}

/**
 * Explains a method call that the transport failed without a reply (hrc is one of the three
 * results of a lost peer): the caller's error object says what became of the peer.
 */
void setCallLostErrorInfo(HRESULT hrc, const InterfaceDesc &desc, const MethodDesc &method) noexcept
{
    const char *pszWhat = hrc == HRESULT_RPC_S_CALL_FAILED ? "The process that serves this object ended during the call"
                        : hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE
                            ? "The process that serves this object has ended or cannot be reached"
                            : "The call could not be sent to the process that serves this object";
    try
    {
        std::string const strText = std::string(pszWhat) + " (" + (method.pszName ? method.pszName : desc.pszName) + ")";
        setPlainErrorInfo(kszTransportErrorSource, strText.c_str(), *desc.piid);
    }
    catch (const std::bad_alloc &)
    {
    }
}

class ServingScope
{
public:
    explicit ServingScope(Connection *pConn) noexcept : m_pPrev(t_pServing) { t_pServing = pConn; }
    ~ServingScope() { t_pServing = m_pPrev; }
    ServingScope(const ServingScope &) = delete;
    ServingScope &operator=(const ServingScope &) = delete;

private:
    Connection *m_pPrev;
};

} // namespace

Connection *servingConnection() noexcept
{
    return t_pServing;
}

struct Connection::PendingCall
{
    enum class Kind : uint8_t;
    explicit PendingCall(Kind enmKindArg) noexcept : enmKind(enmKindArg) {}

    enum class Kind : uint8_t
    {
        Method,
        Query,
        GetClass,
    } enmKind;
    const MethodDesc *pMethod = nullptr;
    void **papvArgs = nullptr;
    const IID *piid = nullptr;
    void **ppv = nullptr;
    bool fDone = false;
    /** The peer's reply came (fDone without it: the transport ended the call). */
    bool fAnswered = false;
    HRESULT hrc = S_OK;
    IErrorInfo *pErrorInfo = nullptr;
    std::condition_variable cond;
};

Connection::Connection(int fdSocket) noexcept : m_fd(fdSocket)
{
}

Connection::~Connection()
{
    ::close(m_fd);
    if (m_fAccepted)
        g_cAccepted.fetch_sub(1);
}

unsigned Connection::acceptedCount() noexcept
{
    return g_cAccepted.load();
}

std::shared_ptr<Connection> Connection::start(int fdSocket, bool fAccepted)
{
    // Non-blocking, so that the reader can tell whether a caller has read what woke it.
    int const fFlags = ::fcntl(fdSocket, F_GETFL);
    if (fFlags < 0 || ::fcntl(fdSocket, F_SETFL, fFlags | O_NONBLOCK) < 0)
    {
        ::close(fdSocket);
        return nullptr;
    }
    // From here on the socket belongs to the connection: a failure below closes it with it.
    auto *pRaw = new (std::nothrow) Connection(fdSocket);
    if (!pRaw)
    {
        ::close(fdSocket);
        return nullptr;
    }
    std::shared_ptr<Connection> pConn(pRaw);
    if (fAccepted)
    {
        pConn->m_fAccepted = true;
        g_cAccepted.fetch_add(1);
        pConn->m_tsGreetingDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kcSecGreeting);
        pConn->m_fGreeted.store(false);
    }
    struct ucred cred = {};
    socklen_t cbCred = sizeof(cred);
    if (::getsockopt(fdSocket, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0)
    {
        pConn->m_pidPeer = cred.pid;
        pConn->m_uidPeer = cred.uid;
    }
    {
        std::lock_guard<std::mutex> guard(g_connectionsLock);
        std::erase_if(*g_pConnections, [](const std::weak_ptr<Connection> &p) { return p.expired(); });
        g_pConnections->push_back(pConn);
    }
    pConn->postReader();
    return pConn;
}

void Connection::startIdleReaders() noexcept
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(g_connectionsLock);
        for (const auto &p : *g_pConnections)
            if (auto pConn = p.lock())
                connections.push_back(std::move(pConn));
    }
    for (auto &pConn : connections)
    {
        bool fStart;
        {
            std::lock_guard<std::mutex> guard(pConn->m_lock);
            fStart = pConn->claimReaderLocked();
        }
        if (fStart)
            pConn->postReader();
    }
}

bool Connection::needsReaderLocked() const noexcept
{
    return !m_fAskedForClass || !m_exports.empty() || m_cCloseWaiters != 0 || offersClassObjects();
}

bool Connection::claimReaderLocked() noexcept
{
    if (m_fDead || m_fReader)
        return false;
    m_fReader = true;
    return true;
}

void Connection::postReader() noexcept
{
    try
    {
        auto pSelf = shared_from_this();
        postToPool([pSelf] { pSelf->readerLoop(); });
    }
    catch (const std::exception &)
    {
        // No thread for it: callers go on reading their own replies.
        std::lock_guard<std::mutex> guard(m_lock);
        m_fReader = false;
    }
}

bool Connection::isDead() noexcept
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fDead || m_fReader)
            return m_fDead;
    }
    // Nobody reads: look whether the peer hung up.
    struct pollfd pfd = {m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)))
    {
        close();
        return true;
    }
    return false;
}

void Connection::waitClosed() noexcept
{
    std::unique_lock<std::mutex> guard(m_lock);
    ++m_cCloseWaiters;
    if (claimReaderLocked())
    {
        guard.unlock();
        postReader();
        guard.lock();
    }
    m_deadCond.wait(guard, [this] { return m_fDead; });
    --m_cCloseWaiters;
}

void Connection::shutdown() noexcept
{
    ::shutdown(m_fd, SHUT_RDWR);
}

void Connection::close() noexcept
{
    shutdown();
    died();
}

bool Connection::sendFrame(Writer &writer, bool *pfPeerGone) noexcept
{
    Writer::Buffer &ab = writer.buffer();
    uint32_t const cb = static_cast<uint32_t>(ab.size() - 4);
    std::memcpy(ab.data(), &cb, sizeof(cb));
    // Frames for a peer that does not read wait here, each with its memory: their sum is
    // bounded, and the peer that would go beyond it is dropped.
    size_t const cbQueued = m_cbQueued.fetch_add(ab.size()) + ab.size();
    struct Unqueue
    {
        std::atomic<size_t> &rcb;
        size_t cb;
        ~Unqueue() { rcb.fetch_sub(cb); }
    } const unqueue{m_cbQueued, ab.size()};
    if (cbQueued > kcbMaxQueued && cbQueued != ab.size())
    {
        RTLogRelPrintf("COM transport: dropping the connection to process %d: it leaves more than %zu MiB of answers unread\n",
                       static_cast<int>(m_pidPeer), kcbMaxQueued >> 20);
        return false;
    }
    std::lock_guard<std::mutex> guard(m_writeLock);
    size_t off = 0;
    while (off < ab.size())
    {
        ssize_t cbSent = ::send(m_fd, ab.data() + off, ab.size() - off, MSG_NOSIGNAL);
        if (cbSent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && waitForSocket(POLLOUT, kcSecUnread * 1000))
                continue;
            int const iErrno = errno;
            if (iErrno == EAGAIN)
                RTLogRelPrintf("COM transport: dropping the connection to process %d: it read nothing for %u s\n",
                               static_cast<int>(m_pidPeer), kcSecUnread);
            if (pfPeerGone)
                *pfPeerGone = off == 0 && (iErrno == EPIPE || iErrno == ECONNRESET);
            return false;
        }
        off += static_cast<size_t>(cbSent);
    }
    return true;
}

bool Connection::waitForSocket(short fEvents, int cMsOut) noexcept
{
    struct pollfd pfd = {m_fd, fEvents, 0};
    auto const tsOutDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cMsOut);
    for (;;)
    {
        int cMsWait = -1;
        if (fEvents == POLLOUT && cMsOut >= 0)
        {
            auto const cMsLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                tsOutDeadline - std::chrono::steady_clock::now()).count();
            if (cMsLeft <= 0)
            {
                errno = EAGAIN;
                return false;
            }
            cMsWait = static_cast<int>(cMsLeft);
        }
        // Until its first request, a peer that sends nothing gets no thread for ever.
        if (fEvents == POLLIN && !m_fGreeted.load(std::memory_order_relaxed))
        {
            auto const cMsLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_tsGreetingDeadline - std::chrono::steady_clock::now()).count();
            if (cMsLeft <= 0)
                return false;
            cMsWait = static_cast<int>(cMsLeft);
        }
        int const rc = ::poll(&pfd, 1, cMsWait);
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc == 0 && fEvents == POLLOUT)
        {
            errno = EAGAIN;
            return false;
        }
    }
}

bool Connection::readFrame(FrameBuffer &frame) noexcept
{
    auto readAll = [this](void *pv, size_t cb) {
        auto *pb = static_cast<uint8_t *>(pv);
        while (cb)
        {
            ssize_t cbRead = ::recv(m_fd, pb, cb, 0);
            if (cbRead < 0 && (errno == EINTR || (errno == EAGAIN && waitForSocket(POLLIN))))
                continue;
            if (cbRead <= 0)
                return false;
            pb += cbRead;
            cb -= static_cast<size_t>(cbRead);
        }
        return true;
    };
    uint32_t cb = 0;
    if (!readAll(&cb, sizeof(cb)) || cb == 0 || cb > kcbMaxFrame || !frame.begin(cb))
        return false;
    // A large frame takes memory step by step as it arrives, each step charged first.
    for (size_t off = 0; off < cb;)
    {
        size_t const cbStep = std::min<size_t>(cb - off, kcbFrameStep);
        if (!frame.charge(cbStep))
        {
            RTLogRelPrintf("COM transport: dropping the connection to process %d: its frame of %u bytes would take "
                           "incomplete frames past %zu MiB\n",
                           static_cast<int>(m_pidPeer), cb, kcbMaxHeldFrames >> 20);
            return false;
        }
        if (!readAll(frame.data() + off, cbStep))
            return false;
        off += cbStep;
    }
    m_fGreeted.store(true, std::memory_order_relaxed);
    return true;
}

void Connection::readerLoop() noexcept
{
    FrameBuffer frame;
    for (;;)
    {
        {
            // A caller waiting for its reply may count on this thread to read it.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_fDead && m_pending.empty() && !needsReaderLocked())
            {
                m_fReader = false;
                return;
            }
        }
        // Wait without the read lock: a caller waiting for its reply may hold it and read.
        if (!waitForSocket(POLLIN))
            break;
        std::unique_lock<std::mutex> readGuard(m_readLock);
        uint8_t bPeek;
        ssize_t cbPeek = ::recv(m_fd, &bPeek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (cbPeek < 0 && (errno == EAGAIN || errno == EINTR))
            continue; // a caller read what woke us
        if (cbPeek <= 0 || !readFrame(frame))
            break;
        try
        {
            // Handled before the read lock goes: a caller that takes it next must find its
            // reply already delivered.
            Job job = handleFrame(frame);
            readGuard.unlock();
            // The call runs right here and this thread reads on after it; only a call that
            // takes long hands reading to another pool thread, so that a call blocked for a
            // while never holds up the next one. Waking a thread for every call would cost
            // the caller more than most calls take.
            auto pSelf = shared_from_this();
            if (job && !runWatched(job, [pSelf] { pSelf->readerLoop(); }))
                return;
        }
        catch (const std::exception &e)
        {
            RTLogRelPrintf("COM transport: dropping the connection to process %d: %s\n", static_cast<int>(m_pidPeer), e.what());
            break;
        }
    }
    ::shutdown(m_fd, SHUT_RDWR);
    died();
}

bool Connection::readForCaller(PendingCall &pending) noexcept
{
    FrameBuffer frame;
    for (;;)
    {
        std::unique_lock<std::mutex> readGuard(m_readLock, std::try_to_lock);
        if (!readGuard.owns_lock())
            return false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (pending.fDone)
                return true;
        }
        try
        {
            if (!readFrame(frame))
                throw ProtocolError("connection ended");
            // A reply is handled here, a request goes to the pool: this thread is waiting.
            Job job = handleFrame(frame);
            readGuard.unlock();
            if (job)
                postToPool(std::move(job));
        }
        catch (const std::exception &)
        {
            if (readGuard.owns_lock())
                readGuard.unlock();
            shutdown();
            died();
            return true;
        }
    }
}

Connection::Job Connection::handleFrame(FrameBuffer &frame)
{
    // What the frame's values need is copied out of it: its memory goes back at once.
    struct Release
    {
        FrameBuffer &frame;
        ~Release() { frame.clear(); }
    } release{frame};
    Reader reader(frame.data() + 1, frame.size() - 1);
    switch (static_cast<FrameKind>(frame.data()[0]))
    {
        case FrameKind::Call: return handleCall(reader);
        case FrameKind::Reply: handleReply(reader); return nullptr;
        case FrameKind::Release: handleRelease(reader); return nullptr;
        case FrameKind::Query: return handleQuery(reader);
        case FrameKind::GetClass: return handleGetClass(reader);
        default: throw ProtocolError("unknown frame");
    }
}

void Connection::died() noexcept
{
    std::unordered_map<uint64_t, PendingCall *> pending;
    std::unordered_map<uint64_t, Export> exports;
    std::vector<IClassFactory *> lockedFactories;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fDead)
            return;
        m_fDead = true;
        pending.swap(m_pending);
        exports.swap(m_exports);
        m_exportIds.clear();
        lockedFactories.swap(m_lockedFactories);
        for (auto &[idCall, pCall] : pending)
        {
            pCall->hrc = HRESULT_RPC_S_CALL_FAILED;
            pCall->fDone = true;
            pCall->cond.notify_one();
        }
        m_deadCond.notify_all();
    }
    // What the peer held dies with it: its references and its class-object locks.
    for (auto &[idObject, exp] : exports)
        exp.pIdentity->Release();
    for (IClassFactory *pFactory : lockedFactories)
    {
        pFactory->LockServer(FALSE);
        pFactory->Release();
    }
    std::lock_guard<std::mutex> goneGuard(m_goneLock);
    m_fGoneCalled = true;
    for (GoneWatch const &rWatch : m_goneWatches)
        rWatch.pfnGone(rWatch.pvUser);
    m_goneWatches.clear();
}

uint64_t Connection::addGoneWatch(void (*pfnGone)(void *), void *pvUser) noexcept
{
    std::lock_guard<std::mutex> goneGuard(m_goneLock);
    uint64_t const idWatch = m_idNextWatch++;
    if (m_fGoneCalled)
        pfnGone(pvUser);
    else
        try
        {
            m_goneWatches.push_back(GoneWatch{idWatch, pfnGone, pvUser});
        }
        catch (const std::bad_alloc &)
        {
            return 0;
        }
    return idWatch;
}

void Connection::removeGoneWatch(uint64_t idWatch) noexcept
{
    std::lock_guard<std::mutex> goneGuard(m_goneLock);
    std::erase_if(m_goneWatches, [idWatch](const GoneWatch &rWatch) { return rWatch.idWatch == idWatch; });
}

HRESULT Connection::transact(PendingCall &pending, Writer &writer) noexcept
{
    uint64_t idCall;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fDead)
            return HRESULT_RPC_S_SERVER_UNAVAILABLE;
        idCall = m_idNextCall++;
        m_pending.emplace(idCall, &pending);
    }
    std::memcpy(writer.buffer().data() + 5, &idCall, sizeof(idCall));
    bool fPeerGone = false;
    if (!sendFrame(writer, &fPeerGone))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_pending.erase(idCall))
        {
            guard.unlock();
            // A partly written frame leaves the stream unusable: end it.
            shutdown();
            if (!fPeerGone)
                return HRESULT_RPC_S_CALL_FAILED_DNE;
            // The peer had gone while nobody was reading: as if a reader had seen it go.
            died();
            return HRESULT_RPC_S_SERVER_UNAVAILABLE;
        }
    }
    // The caller reads its reply itself when no other thread is reading: one thread switch
    // less than being woken by the reader.
    if (!readForCaller(pending))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        pending.cond.wait(guard, [&pending] { return pending.fDone; });
    }
    std::unique_lock<std::mutex> guard(m_lock);
    HRESULT const hrc = pending.hrc;
    // Other callers may wait for a reader, or this call left something the peer may call.
    if ((!m_pending.empty() || needsReaderLocked()) && claimReaderLocked())
    {
        guard.unlock();
        postReader();
    }
    return hrc;
}

namespace {
std::atomic<uint64_t> g_cOutgoingCalls{0};
} // namespace

uint64_t outgoingCallCount() noexcept
{
    return g_cOutgoingCalls.load(std::memory_order_relaxed);
}

HRESULT Connection::call(uint64_t idObject, const InterfaceDesc &desc, unsigned uSlot, const MethodDesc &method,
                         void **papvArgs) noexcept
{
    g_cOutgoingCalls.fetch_add(1, std::memory_order_relaxed);
    PendingCall pending(PendingCall::Kind::Method);
    pending.pMethod = &method;
    pending.papvArgs = papvArgs;
    HRESULT hrc;
    Writer writer;
    bool fEncoded = false;
    try
    {
        writer = beginCallFrame(FrameKind::Call);
        writer.putU64(idObject);
        writer.putGuid(*desc.piid);
        writer.putU16(static_cast<uint16_t>(uSlot));
        writer.putU32(nullOutMask(method, papvArgs));
        encodeInArgs(writer, *this, method, papvArgs);
        fEncoded = true;
        hrc = transact(pending, writer);
    }
    catch (const BadArgument &)
    {
        hrc = E_INVALIDARG;
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    if (!fEncoded)
        withdrawExports(writer); /* an argument before the bad one may have been exported */
    // The callee's error object, or none: a stale one must not survive the call. A call the
    // peer never answered gets the transport's own.
    SetErrorInfo(0, pending.pErrorInfo);
    if (pending.pErrorInfo)
        pending.pErrorInfo->Release();
    else if (!pending.fAnswered
             && (hrc == HRESULT_RPC_S_CALL_FAILED || hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE
                 || hrc == HRESULT_RPC_S_CALL_FAILED_DNE))
        setCallLostErrorInfo(hrc, desc, method);
    if (!pending.fDone || hrc == HRESULT_RPC_S_CALL_FAILED)
        clearOutArgs(method, papvArgs);
    return hrc;
}

HRESULT Connection::query(uint64_t idObject, REFIID iid) noexcept
{
    PendingCall pending(PendingCall::Kind::Query);
    try
    {
        Writer writer = beginCallFrame(FrameKind::Query);
        writer.putU64(idObject);
        writer.putGuid(iid);
        return transact(pending, writer);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Connection::getClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept
{
    *ppv = nullptr;
    PendingCall pending(PendingCall::Kind::GetClass);
    pending.piid = &riid;
    pending.ppv = ppv;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fAskedForClass = true;
    }
    try
    {
        Writer writer = beginCallFrame(FrameKind::GetClass);
        writer.putGuid(rclsid);
        writer.putGuid(riid);
        return transact(pending, writer);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

void Connection::handleReply(Reader &reader)
{
    uint64_t const idCall = reader.getU64();
    PendingCall *pCall = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_pending.find(idCall);
        if (it == m_pending.end())
            throw ProtocolError("reply to no call");
        pCall = it->second;
        m_pending.erase(it);
    }
    HRESULT hrc = static_cast<HRESULT>(reader.getU32());
    try
    {
        if (pCall->enmKind == PendingCall::Kind::Method)
        {
            if (SUCCEEDED(hrc))
                decodeOutArgs(reader, *this, *pCall->pMethod, pCall->papvArgs);
            else
                clearOutArgs(*pCall->pMethod, pCall->papvArgs);
            pCall->pErrorInfo = decodeErrorInfo(reader);
        }
        else if (pCall->enmKind == PendingCall::Kind::GetClass && SUCCEEDED(hrc))
            *pCall->ppv = unmarshalInterface(reader, *pCall->piid);
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    catch (...)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pCall->hrc = HRESULT_RPC_S_CALL_FAILED;
        pCall->fAnswered = true; // a reply came, if one that could not be read: no sign the peer ended
        pCall->fDone = true;
        pCall->cond.notify_one();
        throw;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    pCall->hrc = hrc;
    pCall->fAnswered = true;
    pCall->fDone = true;
    pCall->cond.notify_one();
}

namespace {
/** Where beginReply leaves the result: after the length, the kind and the call id. */
constexpr size_t kcbReplyResultAt = 4 + 1 + 8;
} // namespace

Writer Connection::beginReply(uint64_t idCall)
{
    Writer writer = beginFrame(FrameKind::Reply);
    writer.putU64(idCall);
    writer.putU32(0);
    return writer;
}

void Connection::sendReply(Writer &reply, HRESULT hrc, IErrorInfo *pErrorInfo) noexcept
{
    try
    {
        uint32_t const uResult = static_cast<uint32_t>(hrc);
        std::memcpy(reply.buffer().data() + kcbReplyResultAt, &uResult, sizeof(uResult));
        encodeErrorInfo(reply, pErrorInfo);
        if (!sendFrame(reply))
            shutdown();
    }
    catch (const std::bad_alloc &)
    {
        // No memory for the reply: the caller must not wait for ever.
        shutdown();
    }
    // Sent or not, the reply's memory goes now, not when the caller's work is done.
    Writer::Buffer().swap(reply.buffer());
}

void Connection::sendReply(uint64_t idCall, HRESULT hrc) noexcept
{
    try
    {
        Writer reply = beginReply(idCall);
        sendReply(reply, hrc, nullptr);
    }
    catch (const std::bad_alloc &)
    {
        shutdown();
    }
}

Connection::Job Connection::refuse(uint64_t idCall, HRESULT hrc) noexcept
{
    sendReply(idCall, hrc);
    return nullptr;
}

IUnknown *Connection::exportedIdentity(uint64_t idObject)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_exports.find(idObject);
    if (it == m_exports.end())
        return nullptr;
    it->second.pIdentity->AddRef();
    return it->second.pIdentity;
}

void Connection::trackServerLock(IClassFactory *pFactory) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    try
    {
        m_lockedFactories.push_back(pFactory);
        pFactory->AddRef();
    }
    catch (const std::bad_alloc &)
    {
    }
}

bool Connection::untrackServerLock(IClassFactory *pFactory) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = std::find(m_lockedFactories.begin(), m_lockedFactories.end(), pFactory);
    if (it == m_lockedFactories.end())
        return false;
    m_lockedFactories.erase(it);
    pFactory->Release();
    return true;
}

Connection::Job Connection::handleCall(Reader &reader)
{
    uint64_t const idCall = reader.getU64();
    uint64_t const idObject = reader.getU64();
    GUID const iid = reader.getGuid();
    unsigned const uSlot = reader.getU16();
    uint32_t const fNullOuts = reader.getU32();

    const InterfaceDesc *pDesc = findInterface(iid);
    if (!pDesc)
        return refuse(idCall, E_NOINTERFACE);
    const MethodDesc *pMethod = methodAt(*pDesc, uSlot);
    // A peer's memory address means nothing here: such a method is never called remotely.
    if (!pMethod || pMethod->fInProcessOnly)
        return refuse(idCall, E_NOTIMPL);
    const MethodDesc &method = *pMethod;
    IUnknown *pIdentity = exportedIdentity(idObject);
    if (!pIdentity)
        return refuse(idCall, RPC_E_DISCONNECTED);
    void *pvInterface = nullptr;
    HRESULT hrc = pIdentity->QueryInterface(iid, &pvInterface);
    pIdentity->Release();
    if (FAILED(hrc))
        return refuse(idCall, hrc);
    auto *pInterface = static_cast<IUnknown *>(pvInterface);

    std::unique_ptr<StubArgs> pArgs;
    try
    {
        pArgs = std::make_unique<StubArgs>(method);
        pArgs->decodeIn(reader, *this, fNullOuts);
    }
    catch (const std::bad_alloc &)
    {
        pInterface->Release();
        sendReply(idCall, E_OUTOFMEMORY);
        return nullptr;
    }
    catch (...)
    {
        pInterface->Release();
        throw;
    }
    bool const fLockServer = iid == IID_IClassFactory && uSlot == 4;

    auto pSelf = shared_from_this();
    StubArgs *pRawArgs = pArgs.release();
    return [pSelf, pRawArgs, pInterface, pvInterface, &method, idCall, fLockServer] {
        std::unique_ptr<StubArgs> pArgs(pRawArgs);
        ServingScope scope(pSelf.get());
        SetErrorInfo(0, nullptr);
        // A peer undoes only locks it took itself: another's FALSE would let the server end
        // under a client that still counts on it.
        auto *pFactory = fLockServer ? static_cast<IClassFactory *>(pvInterface) : nullptr;
        bool const fLock = pFactory && *static_cast<BOOL *>(pArgs->args()[0]) != FALSE;
        bool const fUnlock = pFactory && !fLock;
        bool const fClaimed = fUnlock && pSelf->untrackServerLock(pFactory);
        HRESULT hrc = fUnlock && !fClaimed ? E_UNEXPECTED : runStub(method, pvInterface, pArgs->args());
        // A lock that failed is not the peer's; an unlock that failed leaves its lock standing.
        if (fLock ? SUCCEEDED(hrc) : fClaimed && FAILED(hrc))
            pSelf->trackServerLock(pFactory);
        IErrorInfo *pErrorInfo = nullptr;
        GetErrorInfo(0, &pErrorInfo);
        // The out values go straight into the reply. They are released only once it is sent:
        // a proxy among them would otherwise give the peer's object back before the reply
        // that names it.
        try
        {
            Writer reply = beginReply(idCall);
            if (SUCCEEDED(hrc))
            {
                try
                {
                    pArgs->encodeOut(reply, *pSelf);
                }
                catch (const std::bad_alloc &)
                {
                    hrc = E_OUTOFMEMORY;
                }
                catch (const std::exception &)
                {
                    hrc = E_UNEXPECTED;
                }
                if (FAILED(hrc))
                {
                    pSelf->withdrawExports(reply); /* the peer never learns of them */
                    reply = beginReply(idCall);
                }
            }
            pSelf->sendReply(reply, hrc, pErrorInfo);
        }
        catch (const std::bad_alloc &)
        {
            pSelf->shutdown();
        }
        if (pErrorInfo)
            pErrorInfo->Release();
        pArgs.reset();
        pInterface->Release();
    };
}

Connection::Job Connection::handleQuery(Reader &reader)
{
    uint64_t const idCall = reader.getU64();
    uint64_t const idObject = reader.getU64();
    GUID const iid = reader.getGuid();
    IUnknown *pIdentity = exportedIdentity(idObject);
    if (!pIdentity)
        return refuse(idCall, RPC_E_DISCONNECTED);
    auto pSelf = shared_from_this();
    return [pSelf, pIdentity, iid, idCall] {
        void *pv = nullptr;
        // Only interfaces the transport can carry: a private one stays private.
        HRESULT hrc = findInterface(iid) ? pIdentity->QueryInterface(iid, &pv) : E_NOINTERFACE;
        if (SUCCEEDED(hrc))
            static_cast<IUnknown *>(pv)->Release();
        pIdentity->Release();
        pSelf->sendReply(idCall, hrc);
    };
}

Connection::Job Connection::handleGetClass(Reader &reader)
{
    uint64_t const idCall = reader.getU64();
    GUID const clsid = reader.getGuid();
    GUID const iid = reader.getGuid();
    auto pSelf = shared_from_this();
    return [pSelf, clsid, iid, idCall] {
        void *pv = nullptr;
        HRESULT hrc = lookUpClassObject(clsid, iid, &pv);
        try
        {
            Writer reply = beginReply(idCall);
            try
            {
                if (SUCCEEDED(hrc))
                    pSelf->marshalInterface(reply, static_cast<IUnknown *>(pv));
            }
            catch (const std::bad_alloc &)
            {
                hrc = E_OUTOFMEMORY;
                pSelf->withdrawExports(reply);
                reply = beginReply(idCall);
            }
            if (pv)
                static_cast<IUnknown *>(pv)->Release();
            pv = nullptr;
            pSelf->sendReply(reply, hrc, nullptr);
        }
        catch (const std::bad_alloc &)
        {
            if (pv)
                static_cast<IUnknown *>(pv)->Release();
            pSelf->shutdown();
        }
    };
}

void Connection::handleRelease(Reader &reader)
{
    uint64_t const idObject = reader.getU64();
    uint32_t const cRefs = reader.getU32();
    if (!dropExportRefs(idObject, cRefs))
        throw ProtocolError("release of an object never given");
}

bool Connection::dropExportRefs(uint64_t idObject, uint64_t cRefs) noexcept
{
    IUnknown *pIdentity = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_exports.find(idObject);
        if (it == m_exports.end())
            return false;
        if (cRefs >= it->second.cRefs)
        {
            pIdentity = it->second.pIdentity;
            m_exportIds.erase(pIdentity);
            m_exports.erase(it);
        }
        else
            it->second.cRefs -= cRefs;
    }
    if (pIdentity)
        pIdentity->Release();
    return true;
}

void Connection::withdrawExports(const Writer &writer) noexcept
{
    for (uint64_t idObject : writer.exports())
        dropExportRefs(idObject, 1); /* gone with the connection when it is not found */
}

void Connection::marshalInterface(Writer &writer, IUnknown *p)
{
    if (!p)
    {
        writer.putU8(0);
        return;
    }
    // The peer's own object goes back as its id, so the peer finds the original pointer.
    void *pv = nullptr;
    if (SUCCEEDED(p->QueryInterface(IID_ProxyObjectIdentity, &pv)))
    {
        auto *pProxy = static_cast<ProxyObject *>(pv);
        bool const fPeers = &pProxy->connection() == this;
        uint64_t const idObject = pProxy->id();
        pProxy->Release();
        if (fPeers)
        {
            writer.putU8(2);
            writer.putU64(idObject);
            return;
        }
        // A proxy of a third process: exported like any object of ours (calls are forwarded).
    }
    IUnknown *pIdentity = nullptr;
    HRESULT hrc = p->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pIdentity));
    if (FAILED(hrc) || !pIdentity)
        throw BadArgument();
    uint64_t idObject = 0;
    bool fKept = false;
    bool fStartReader = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_fDead)
        {
            auto it = m_exportIds.find(pIdentity);
            if (it != m_exportIds.end())
            {
                idObject = it->second;
                m_exports[idObject].cRefs++;
            }
            else
            {
                idObject = m_idNextExport++;
                m_exports.emplace(idObject, Export{pIdentity, 1});
                m_exportIds.emplace(pIdentity, idObject);
                fKept = true;
                // The peer may call it at any time from now on.
                fStartReader = claimReaderLocked();
            }
        }
    }
    if (fStartReader)
        postReader();
    if (!fKept)
        pIdentity->Release();
    try
    {
        writer.putU8(1);
        writer.putU64(idObject);
        writer.noteExport(idObject);
    }
    catch (...)
    {
        dropExportRefs(idObject, 1);
        throw;
    }
}

void *Connection::unmarshalInterface(Reader &reader, REFIID iid)
{
    uint8_t const bKind = reader.getU8();
    if (bKind == 0)
        return nullptr;
    uint64_t const idObject = reader.getU64();
    if (bKind == 2)
    {
        IUnknown *pIdentity = exportedIdentity(idObject);
        if (!pIdentity)
            throw ProtocolError("reference to an object never given");
        void *pv = nullptr;
        pIdentity->QueryInterface(iid, &pv);
        pIdentity->Release();
        return pv;
    }
    if (bKind != 1)
        throw ProtocolError("bad reference");

    ProxyObject *pProxy = nullptr;
    bool fSurplus = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_proxies.find(idObject);
        if (it != m_proxies.end() && it->second->tryAddRef())
        {
            pProxy = it->second;
            fSurplus = true;
        }
        else
        {
            pProxy = new ProxyObject(shared_from_this(), idObject);
            m_proxies[idObject] = pProxy;
        }
    }
    // The proxy holds one reference of the peer's already: the new one goes back.
    if (fSurplus)
        releaseLater(idObject, 1);
    if (iid == IID_IUnknown)
        return static_cast<IUnknown *>(pProxy);
    const InterfaceDesc *pDesc = findInterface(iid);
    InterfaceProxy *pInterface = pDesc ? pProxy->interfaceProxy(*pDesc) : nullptr;
    if (!pInterface)
    {
        pProxy->Release();
        if (pDesc)
            throw std::bad_alloc();
        return nullptr;
    }
    return pInterface->asInterface();
}

void Connection::releaseLater(uint64_t idObject, uint32_t cRefs)
{
    auto pSelf = shared_from_this();
    postToPool([pSelf, idObject, cRefs] { pSelf->sendRelease(idObject, cRefs); });
}

void Connection::sendRelease(uint64_t idObject, uint32_t cRefs) noexcept
{
    if (isDead())
        return;
    try
    {
        Writer writer = beginFrame(FrameKind::Release);
        writer.putU64(idObject);
        writer.putU32(cRefs);
        sendFrame(writer);
    }
    catch (const std::bad_alloc &)
    {
        // The peer keeps the object until this connection ends.
    }
}

void Connection::proxyReleased(ProxyObject *pProxy) noexcept
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_proxies.find(pProxy->id());
        if (it != m_proxies.end() && it->second == pProxy)
            m_proxies.erase(it);
    }
    sendRelease(pProxy->id(), 1);
}

} // namespace com::rpc
