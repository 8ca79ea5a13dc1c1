// One connection between two processes: framing, the calls in flight, the objects each side
// exported to the other and the proxies of the other side's objects.
#pragma once

#include <com/classfactory.h>
#include <com/errorinfo.h>
#include <com/supporterrorinfo.h>
#include <com/rpc/interface-desc.h>
#include <com/rpc/wire.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace com::rpc {

/** The id that the private query of a proxy object uses; only proxies answer it. */
inline constexpr IID IID_ProxyObjectIdentity = {0x6f1d2a43, 0x93b1, 0x4c55, {0x8a, 0x0e, 0x51, 0x7c, 0x2b, 0x94, 0xd3, 0x1f}};

enum class FrameKind : uint8_t
{
    Call = 1,        ///< call id, object id, interface id, slot, null-out mask, in values
    Reply = 2,       ///< call id, result, out values, error info
    Release = 3,     ///< object id, count: the sender drops references it was given
    Query = 4,       ///< call id, object id, interface id
    GetClass = 5,    ///< call id, class id, interface id
};

class Connection;
class FrameBuffer;

/** The identity of one remote object on one connection, and the owner of its interface proxies. */
class ProxyObject final : public IUnknown
{
public:
    ProxyObject(std::shared_ptr<Connection> pConn, uint64_t idObject) noexcept;
    ProxyObject(const ProxyObject &) = delete;
    ProxyObject &operator=(const ProxyObject &) = delete;

    HRESULT QueryInterface(REFIID iid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    /** AddRef unless the count already reached 0 (the object is being destroyed). */
    bool tryAddRef() noexcept;
    /** The proxy of desc's interface, made on first use; null when memory runs out. */
    InterfaceProxy *interfaceProxy(const InterfaceDesc &desc) noexcept;

    Connection &connection() const noexcept { return *m_pConn; }
    uint64_t id() const noexcept { return m_idObject; }

private:
    ~ProxyObject();

    /**
     * Answered here without asking the peer: every interface the transport carries reports
     * errors through error objects, and callers ask before they take the error object.
     */
    struct SupportErrorInfo final : ISupportErrorInfo
    {
        ProxyObject *pOwner = nullptr;
        HRESULT QueryInterface(REFIID iid, void **ppv) override { return pOwner->QueryInterface(iid, ppv); }
        ULONG AddRef() override { return pOwner->AddRef(); }
        ULONG Release() override { return pOwner->Release(); }
        HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
    };

    SupportErrorInfo m_supportErrorInfo;
    std::shared_ptr<Connection> m_pConn;
    uint64_t const m_idObject;
    std::atomic<ULONG> m_cRefs{1};
    std::mutex m_lock;
    std::vector<std::pair<const InterfaceDesc *, InterfaceProxy *>> m_aProxies;
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    /** How long an accepted peer may take to send its first request. */
    static constexpr unsigned kcSecGreeting = 10;
    /** How long a peer may leave what is sent to it unread before the connection is dropped. */
    static constexpr unsigned kcSecUnread = 10;
    /**
     * The most that frames waiting to be sent to the peer may hold together: a peer that asks
     * and does not read is dropped once its answers would hold more.
     */
    static constexpr size_t kcbMaxQueued = size_t(256) << 20;

    /**
     * Takes over a connected socket and starts reading it; the peer's credentials are read
     * from the socket. A connection a listener accepted (fAccepted) counts toward
     * acceptedCount() while its socket is open, and ends when its peer has not sent a whole
     * first request within kcSecGreeting seconds.
     */
    static std::shared_ptr<Connection> start(int fdSocket, bool fAccepted = false);
    ~Connection();

    /** The accepted connections whose sockets are open. */
    static unsigned acceptedCount() noexcept;

    /** Calls method (slot uSlot of desc's interface) on remote object idObject. */
    HRESULT call(uint64_t idObject, const InterfaceDesc &desc, unsigned uSlot, const MethodDesc &method,
                 void **papvArgs) noexcept;
    /** Asks the remote object for interface iid. */
    HRESULT query(uint64_t idObject, REFIID iid) noexcept;
    /** The peer's class object of rclsid as interface riid. */
    HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept;

    /**
     * Passes a reference to p over to the peer (exporting p, or naming the peer's own object).
     * An export is noted in writer: see withdrawExports.
     */
    void marshalInterface(Writer &writer, IUnknown *p);
    /** Takes back the references a message that will never be sent handed out. */
    void withdrawExports(const Writer &writer) noexcept;
    /** The interface iid of a reference written by marshalInterface (a new reference). */
    void *unmarshalInterface(Reader &reader, REFIID iid);

    /** A proxy object whose count reached 0: forgets it and gives its reference back. */
    void proxyReleased(ProxyObject *pProxy) noexcept;
    /** Gives cRefs references to the peer's object back (sent from a pool thread). */
    void releaseLater(uint64_t idObject, uint32_t cRefs);

    /** Sends the release of cRefs references now (nothing when the connection is dead). */
    void sendRelease(uint64_t idObject, uint32_t cRefs) noexcept;

    bool isDead() noexcept;
    /**
     * Has pfnGone(pvUser) called once when the connection ends (at once when it has ended):
     * an id for removeGoneWatch; 0 when memory runs out.
     */
    uint64_t addGoneWatch(void (*pfnGone)(void *), void *pvUser) noexcept;
    /** Once this returns, the watch's function neither runs nor will run. */
    void removeGoneWatch(uint64_t idWatch) noexcept;
    /** Waits until the connection has ended. */
    void waitClosed() noexcept;
    pid_t peerPid() const noexcept { return m_pidPeer; }
    uid_t peerUid() const noexcept { return m_uidPeer; }
    /** Ends the stream; the reader then finds the end and treats the peer as gone. */
    void shutdown() noexcept;
    /** Ends the connection now: calls in flight fail, later ones find it dead, exports are dropped. */
    void close() noexcept;
    /** Has every connection that stopped reading while idle read again (a class object was offered). */
    static void startIdleReaders() noexcept;

private:
    struct PendingCall;
    struct Export
    {
        IUnknown *pIdentity;
        uint64_t cRefs;
    };

    explicit Connection(int fdSocket) noexcept;
    /** Serving an incoming request, run by the thread that read it once another reads on. */
    using Job = std::function<void()>;

    /**
     * Reads and handles frames until the peer goes, a request took long (another reader then
     * goes on), or nothing can come unasked (see needsReaderLocked).
     */
    void readerLoop() noexcept;
    /**
     * Whether frames can come unasked: on a connection that never asked for a class object
     * (it serves), requests to objects we exported or to our class objects, a close somebody
     * waits for. When none can, callers read their own replies and no thread waits on the
     * socket while the connection is idle, since that thread would otherwise wake for every
     * reply. m_lock must be held.
     */
    bool needsReaderLocked() const noexcept;
    /** Starts a reader unless one runs; m_lock must be held. True when the caller must post it. */
    bool claimReaderLocked() noexcept;
    void postReader() noexcept;
    /** Reads one whole frame; the read lock must be held. False at the end or on an error. */
    bool readFrame(FrameBuffer &frame) noexcept;
    /** Waits until the socket is ready for fEvents (POLLOUT: at most cMsOut ms, -1 without end). */
    bool waitForSocket(short fEvents, int cMsOut = -1) noexcept;
    /**
     * Reads frames on the calling thread until pending is done, if no other thread is reading.
     * False when another thread reads (the caller then waits to be told).
     */
    bool readForCaller(PendingCall &pending) noexcept;
    /** Handles a frame and frees its memory. */
    Job handleFrame(FrameBuffer &frame);
    Job handleCall(Reader &reader);
    void handleReply(Reader &reader);
    void handleRelease(Reader &reader);
    Job handleQuery(Reader &reader);
    Job handleGetClass(Reader &reader);
    /** Answers a request with a failure at once. */
    Job refuse(uint64_t idCall, HRESULT hrc) noexcept;
    /**
     * Sends a frame whose first 4 bytes are left for the length. False when it could not be
     * sent (also when the frames waiting for the peer would hold more than kcbMaxQueued, or the
     * peer read nothing for kcSecUnread seconds); *pfPeerGone then tells whether nothing went
     * out because the peer had gone.
     */
    bool sendFrame(Writer &writer, bool *pfPeerGone = nullptr) noexcept;
    /** A reply's start: the result is filled in by sendReply, the out values follow. */
    static Writer beginReply(uint64_t idCall);
    /** Completes a reply begun by beginReply with the result and error info, and sends it. */
    void sendReply(Writer &reply, HRESULT hrc, IErrorInfo *pErrorInfo) noexcept;
    /** A reply without out values. */
    void sendReply(uint64_t idCall, HRESULT hrc) noexcept;
    /** Registers a call, sends it and waits for the reply. */
    HRESULT transact(PendingCall &pending, Writer &writer) noexcept;
    /** Drops cRefs of the peer's references to an export; false when the id is not exported. */
    bool dropExportRefs(uint64_t idObject, uint64_t cRefs) noexcept;
    /** A new reference to an exported object's identity; null when the id is not exported. */
    IUnknown *exportedIdentity(uint64_t idObject);
    void died() noexcept;

    struct GoneWatch
    {
        uint64_t idWatch;
        void (*pfnGone)(void *);
        void *pvUser;
    };
    /** Held while the watches change or are called. */
    std::mutex m_goneLock;
    std::vector<GoneWatch> m_goneWatches;
    bool m_fGoneCalled = false;
    uint64_t m_idNextWatch = 1;
    /** Counts a class factory lock the peer took. */
    void trackServerLock(IClassFactory *pFactory) noexcept;
    /** Takes back one lock of the peer's on pFactory; false when it holds none. */
    bool untrackServerLock(IClassFactory *pFactory) noexcept;

    int m_fd;
    bool m_fAccepted = false;
    /** Cleared for an accepted connection until its first whole frame came. */
    std::atomic<bool> m_fGreeted{true};
    std::chrono::steady_clock::time_point m_tsGreetingDeadline;
    pid_t m_pidPeer = 0;
    uid_t m_uidPeer = static_cast<uid_t>(-1);
    std::mutex m_writeLock;
    /** The bytes of the frames waiting for m_writeLock or being written. */
    std::atomic<size_t> m_cbQueued{0};
    /** Held while a frame is read, by the reader or by a caller waiting for its reply. */
    std::mutex m_readLock;

    std::mutex m_lock;
    bool m_fDead = false;
    /** A pool thread runs readerLoop. */
    bool m_fReader = true;
    /** This side asked the peer for a class object: the peer is a server, we are its client. */
    bool m_fAskedForClass = false;
    unsigned m_cCloseWaiters = 0;
    std::condition_variable m_deadCond;
    uint64_t m_idNextCall = 1;
    std::unordered_map<uint64_t, PendingCall *> m_pending;
    uint64_t m_idNextExport = 1;
    std::unordered_map<uint64_t, Export> m_exports;
    std::unordered_map<IUnknown *, uint64_t> m_exportIds;
    std::unordered_map<uint64_t, ProxyObject *> m_proxies;
    std::vector<IClassFactory *> m_lockedFactories;
};

/** The connection whose call the current thread is serving; null outside a served call. */
Connection *servingConnection() noexcept;

} // namespace com::rpc
