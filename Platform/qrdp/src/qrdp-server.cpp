// "QuilQRDP.so": a stand-in remote display server module. It speaks the console's module
// interface in the version QUIL_QRDP_VERSION names (4, 3 or 1; 4 when unset) and a small
// protocol of its own (qrdp-protocol.h) that only the test client speaks. Credentials cross the
// wire unencrypted, so it listens on loopback addresses only and refuses any other.
#include <qrdp/qrde-interface.h>
#include <qrdp/qrdp-protocol.h>
#include <qrdp/qrdp-test-hooks.h>

#include <rt/err.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Connects a console, which calls through a table of plain functions, to TCP clients that exchange
// framed messages. QRDECreateServer checks the console's callback table, starts a Server and hands
// out a static entry table; the entry functions turn the handle back into the Server and call it.
// One thread accepts connections, and each client has its own thread that reads frames and passes
// them to handle(), which calls the console. Screen, pointer, clipboard, USB and image traffic
// goes the other way through send(). m_lock guards the client collections and is taken before a
// client's sendLock where both are held.
#define QRDP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::system_clock;

// Wall-clock time, used for the session begin and end that queryInfo() reports. A change of the
// system clock moves it, so it does not suit measuring intervals.
uint64_t nowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

/** The interface version this build of the module speaks. */
uint32_t moduleVersion()
{
    const char *psz = std::getenv("QUIL_QRDP_VERSION");
    // Unset and empty both mean 4. Text that does not start with a number becomes 0 below, and
    // QRDECreateServer then compares that with the version in the console's table.
    if (!psz || !*psz)
        return 4;
    return uint32_t(std::strtoul(psz, nullptr, 10));
}

// Loops because recv() may return less than asked for on a stream. A size of 0 succeeds without
// touching the socket, which is what lets frames with an empty payload through.
bool readAll(int fd, void *pv, size_t cb)
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        ssize_t const cbRead = ::recv(fd, pb, cb, 0);
        // 0 means that the stream has ended, be it by the peer closing or by the shutdown() calls
        // in stop() and disconnect(); this is how a client thread blocked here gets to finish.
        if (cbRead <= 0)
            return false;
        pb += cbRead;
        cb -= size_t(cbRead);
    }
    return true;
}

/** Header and payload in one go, so that no small segment waits for the peer's acknowledgement. */
bool writeFrame(int fd, const uint32_t au32Header[2], const void *pvPayload, size_t cbPayload)
{
    // The const_casts are there because iovec has no const form; sendmsg() only reads the buffers.
    iovec aVecs[2] = {{const_cast<uint32_t *>(au32Header), 8}, {const_cast<void *>(pvPayload), cbPayload}};
    size_t cbLeft = 8 + cbPayload;
    msghdr msg{};
    msg.msg_iov = aVecs;
    msg.msg_iovlen = 2;
    while (cbLeft)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would by default end the whole process the module is loaded into.
        ssize_t const cbSent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (cbSent <= 0)
            return false;
        cbLeft -= size_t(cbSent);
        size_t cbSkip = size_t(cbSent);
        // Steps over what a partial send took. With an 8-byte header and a 100-byte payload, a
        // send of 50 uses up the header, leaves cbSkip at 42 and moves the payload vector on by
        // 42, with 58 bytes to go. The >= also drops an empty payload vector.
        while (msg.msg_iovlen && cbSkip >= msg.msg_iov[0].iov_len)
        {
            cbSkip -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen)
        {
            msg.msg_iov[0].iov_base = static_cast<uint8_t *>(msg.msg_iov[0].iov_base) + cbSkip;
            msg.msg_iov[0].iov_len -= cbSkip;
        }
    }
    return true;
}

/** "a,b-c": the ports in order; an empty list is the default 3389. False for a malformed list. */
bool parsePorts(const std::string &strList, std::vector<uint16_t> &rPorts)
{
    if (strList.empty())
    {
        rPorts.push_back(3389);
        return true;
    }
    size_t off = 0;
    while (off <= strList.size())
    {
        // Without a further comma find() gives npos, and min() turns that into the end of the
        // string.
        size_t const offEnd = std::min(strList.find(',', off), strList.size());
        std::string const item = strList.substr(off, offEnd - off);
        unsigned long uFirst = 0, uLast = 0;
        char *pszEnd = nullptr;
        uFirst = std::strtoul(item.c_str(), &pszEnd, 10);
        uLast = uFirst;
        if (*pszEnd == '-')
            uLast = std::strtoul(pszEnd + 1, &pszEnd, 10);
        // Rejects empty items, trailing characters, port 0 and reversed ranges. "5000,5010-5012"
        // gives 5000, 5010, 5011, 5012; "5000-" fails because the missing end reads as 0, which is
        // below 5000.
        if (item.empty() || *pszEnd || uFirst == 0 || uLast > 65535 || uLast < uFirst)
            return false;
        // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0 and
        // the loop would not end for a range that reaches 65535.
        for (unsigned long u = uFirst; u <= uLast; ++u)
            rPorts.push_back(uint16_t(u));
        // Moves past the comma. After the last item this is size + 1 and ends the loop; after a
        // trailing comma it equals size, so one more pass sees an empty item and fails the list.
        off = offEnd + 1;
    }
    return true;
}

bool isLoopback(const sockaddr *pAddr)
{
    if (pAddr->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(pAddr)->sin_addr.s_addr) >> 24) == 127;
    if (pAddr->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(pAddr)->sin6_addr);
    return false;
}

class Server;

// State of one connection. It is held through shared_ptr by the server's collections and by its
// own thread, so a sender that copied the pointer can finish after the client has left the map.
struct Client
{
    uint32_t id = 0;
    int fd = -1;
    std::thread thread;
    // Keeps frames from different threads from mixing on the socket, and guards the closing of fd
    // against a send in progress.
    std::mutex sendLock;
    bool fLoggedOn = false;
    // The QRDE_CLIENT_INTERCEPT_* bits the console has granted. They pick the clipboard client and
    // are handed back to the console in ClientDisconnect.
    uint32_t fIntercepted = 0;
    // What the console returned when it granted USB; passed back with each USB reply.
    void *pvUsbContext = nullptr;
    std::string user, domain, name;
    // A clipboard read the console waits for.
    std::mutex readLock;
    std::condition_variable readCv;
    // fReadPending is set while clipboardRequest() waits and lets handle() drop answers nobody
    // asked for. fReadDone ends the wait, either because data came or because the client left.
    // Both, and readData, are guarded by readLock.
    bool fReadPending = false;
    bool fReadDone = false;
    std::vector<uint8_t> readData;
};

class Server
{
public:
    Server(const QRDECALLBACKS *pCallbacks, void *pvContext, uint32_t uVersion)
        : m_pCallbacks(pCallbacks), m_pvContext(pvContext), m_uVersion(uVersion)
    {
    }
    // Joins the accept and client threads, so the server must not be destroyed from within a
    // callback that runs on one of them.
    ~Server() { stop(); }

    int start();
    void stop();
    // Takes effect when a connection is accepted; clients already connected stay.
    void enable(bool fEnable) { m_fEnabled = fEnable; }
    void disconnect(uint32_t idClient);
    void sendScreen(unsigned uScreen, const uint16_t *pau16Rect);
    void broadcast(uint32_t uType, const std::vector<uint8_t> &payload);
    void clipboardRequest(uint32_t uRequest, uint32_t uFormat, void *pvData, uint32_t cbData, uint32_t *pcbRead);
    void queryInfo(uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut);
    int audioInOpen(void *pvCtx, uint32_t idClient, uint32_t uFormat, uint32_t cSamples);
    void sendUsb(uint32_t idClient, const void *pv, uint32_t cb);
    void imageUpdate(uint64_t hImage, int32_t x, int32_t y, uint32_t w, uint32_t h, const QRDEIMAGEBITMAP *pBitmap);

    const QRDECALLBACKS *callbacks() const { return m_pCallbacks; }
    void *context() const { return m_pvContext; }
    uint32_t version() const { return m_uVersion; }
    void *audioInContext() const { return m_pvAudioInCtx; }

private:
    void acceptLoop();
    void clientLoop(std::shared_ptr<Client> pClient);
    void handle(Client &rClient, uint32_t uType, const std::vector<uint8_t> &payload);
    bool send(Client &rClient, uint32_t uType, const std::vector<uint8_t> &payload);
    std::string property(uint32_t index);
    std::vector<uint8_t> screenPayload(unsigned uScreen, const uint16_t *pau16Rect);

    const QRDECALLBACKS *m_pCallbacks;
    void *m_pvContext;
    uint32_t m_uVersion;
    int m_fdListen = -1;
    std::thread m_acceptThread;
    std::atomic<bool> m_fStop{false};
    std::atomic<bool> m_fEnabled{false};
    std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<Client>> m_clients;
    // Clients whose loop has ended. A thread can't join itself, so they wait here with a joinable
    // thread until stop() collects them.
    std::vector<std::shared_ptr<Client>> m_finished;
    uint32_t m_idNext = 1;
    // One context for the whole server: the latest audioInOpen() sets it, and audio input from
    // whichever client is reported with it.
    std::atomic<void *> m_pvAudioInCtx{nullptr};
    // Statistics.
    std::atomic<uint64_t> m_cbSent{0}, m_cbSentTotal{0}, m_cbReceived{0}, m_cbReceivedTotal{0};
    std::atomic<uint64_t> m_msBegin{0}, m_msEnd{0};
    std::string m_lastUser, m_lastDomain, m_lastName;
};

// Guards the four test globals below. It is not recursive, so testLog() must not be called while
// it is held.
std::mutex g_testLock;
std::string g_testLog;
bool g_fHavePointer = false;
QRDECOLORPOINTER g_lastPointer;
Server *g_pLastServer = nullptr;

void testLog(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
void testLog(const char *pszFormat, ...)
{
    // A longer line is cut to 255 characters by vsnprintf.
    char szLine[256];
    va_list va;
    va_start(va, pszFormat);
    std::vsnprintf(szLine, sizeof(szLine), pszFormat, va);
    va_end(va);
    std::lock_guard<std::mutex> guard(g_testLock);
    g_testLog += szLine;
    g_testLog += '\n';
}

std::string Server::property(uint32_t index)
{
    char szValue[4096];
    uint32_t cbOut = 0;
    // A failed query, which includes one whose value the console reports as not fitting the
    // buffer, reads as an empty string; the callers take that as a request for their defaults.
    int const rc = m_pCallbacks->QueryProperty(m_pvContext, index, szValue, sizeof(szValue), &cbOut);
    if (rc != VINF_SUCCESS)
        return std::string();
    // Guarantees termination for the conversion to std::string even if the console filled the
    // whole buffer.
    szValue[sizeof(szValue) - 1] = '\0';
    return szValue;
}

// Resolves and checks the address, then binds the first port of the list that is free. On failure
// no thread is running and no socket is kept, so the caller can simply delete the server.
int Server::start()
{
    std::string strAddress = property(QRDE_QP_NETWORK_ADDRESS);
    if (strAddress.empty())
        strAddress = "127.0.0.1";
    std::vector<uint16_t> aPorts;
    if (!parsePorts(property(QRDE_QP_NETWORK_PORT_RANGE), aPorts))
        return VERR_INVALID_PARAMETER;

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The service "1" is a mere placeholder, to be read as a number; the real port is written into
    // a copy of the address for each attempt below.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *pResults = nullptr;
    if (::getaddrinfo(strAddress.c_str(), "1", &hints, &pResults) != 0 || !pResults)
        return VERR_NET_HOST_NOT_FOUND;
    // Every address the name stands for must be a loopback address.
    bool fLoopback = true;
    // The whole result list is checked although only its first entry is bound, so a name that also
    // stands for an outside address is refused.
    for (addrinfo *p = pResults; p; p = p->ai_next)
        fLoopback &= isLoopback(p->ai_addr);
    if (!fLoopback)
    {
        ::freeaddrinfo(pResults);
        std::fprintf(stderr, "QuilQRDP: refusing to listen on '%s': loopback addresses only\n", strAddress.c_str());
        return VERR_ACCESS_DENIED;
    }
    // The result if the list runs out: a port that fails in bind() or listen() just leads to the
    // next one.
    int rc = VERR_NET_ADDRESS_IN_USE;
    for (uint16_t const uPort : aPorts)
    {
        sockaddr_storage addr{};
        // A fresh copy per port, since the port is patched into it and the family decides which of
        // the two structures that is.
        std::memcpy(&addr, pResults->ai_addr, pResults->ai_addrlen);
        if (addr.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&addr)->sin_port = htons(uPort);
        else
            reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port = htons(uPort);
        int const fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        // A restart binds the port again while connections of the last server linger; a port
        // another socket listens on stays refused.
        int const fReuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &fReuse, sizeof(fReuse));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), socklen_t(pResults->ai_addrlen)) == 0
            && ::listen(fd, 16) == 0)
        {
            m_fdListen = fd;
            uint32_t u32Port = uPort;
            // Tells the console which port was taken, which it can't know when the list has
            // several. The value goes in through the query callback's buffer.
            m_pCallbacks->QueryProperty(m_pvContext, QRDE_SP_NETWORK_BIND_PORT, &u32Port, sizeof(u32Port), nullptr);
            rc = VINF_SUCCESS;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(pResults);
    if (rc != VINF_SUCCESS)
        return rc;
    // Started last, because acceptLoop() uses m_fdListen without a lock.
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return VINF_SUCCESS;
}

void Server::stop()
{
    // The exchange lets only the first call do the work, so a second one returns at once.
    if (m_fStop.exchange(true))
        return;
    // Makes a blocked accept4() return with an error, which ends acceptLoop(). The descriptor is
    // closed only after the join, as its number could otherwise be reused while that thread still
    // passes it to accept4().
    if (m_fdListen >= 0)
        ::shutdown(m_fdListen, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_fdListen >= 0)
        ::close(m_fdListen);
    m_fdListen = -1;
    // With the accept thread gone no client can be added any more, so this list is complete: those
    // still connected and those already finished.
    std::vector<std::shared_ptr<Client>> aClients;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto &[id, pClient] : m_clients)
        {
            ::shutdown(pClient->fd, SHUT_RDWR);
            aClients.push_back(pClient);
        }
        for (auto &pClient : m_finished)
            aClients.push_back(pClient);
        m_finished.clear();
    }
    // Joined without m_lock, because a leaving client thread needs that lock at the end of
    // clientLoop(); holding it here would deadlock.
    for (auto &pClient : aClients)
        if (pClient->thread.joinable())
            pClient->thread.join();
}

void Server::acceptLoop()
{
    while (!m_fStop)
    {
        int const fd = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            // A signal or a connection that was dropped before it was accepted says nothing about
            // the listening socket. Other errors, among them the one that follows shutdown() in
            // stop(), end the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // While connections are disabled a client is accepted and closed at once, rather than left
        // waiting in the backlog.
        if (!m_fEnabled || m_fStop)
        {
            ::close(fd);
            continue;
        }
        int fOne = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
        auto pClient = std::make_shared<Client>();
        pClient->fd = fd;
        // Held until the thread object is stored. A client that leaves at once has to wait for
        // this lock in clientLoop(), so stop() can't find it in m_finished without its thread.
        std::lock_guard<std::mutex> guard(m_lock);
        pClient->id = m_idNext++;
        m_clients[pClient->id] = pClient;
        // The captured shared_ptr keeps the Client alive for as long as its thread runs.
        pClient->thread = std::thread([this, pClient] { clientLoop(pClient); });
    }
}

void Server::clientLoop(std::shared_ptr<Client> pClient)
{
    for (;;)
    {
        uint32_t au32Header[2];
        // The length is checked before the payload is allocated, so a frame header can't ask for
        // more than kcbMaxPayload. The header is used in host byte order, which matches the
        // protocol on little-endian machines.
        if (!readAll(pClient->fd, au32Header, sizeof(au32Header)) || au32Header[1] > qrdp::kcbMaxPayload)
            break;
        std::vector<uint8_t> payload(au32Header[1]);
        if (!readAll(pClient->fd, payload.data(), payload.size()))
            break;
        m_cbReceived += sizeof(au32Header) + payload.size();
        m_cbReceivedTotal += sizeof(au32Header) + payload.size();
        handle(*pClient, au32Header[0], payload);
    }
    // The client has gone: the console hears of it once, from this thread.
    {
        // Releases a clipboardRequest() that waits for this client, which would otherwise sit out
        // its full timeout.
        std::lock_guard<std::mutex> guard(pClient->readLock);
        pClient->fReadDone = true;
    }
    pClient->readCv.notify_all();
    // The console heard of this client only if its logon succeeded, so only then does it hear of
    // the end. The callback runs before m_lock is taken, which leaves the console free to call
    // back into queryInfo() or broadcast().
    if (pClient->fLoggedOn)
    {
        m_msEnd = nowMs();
        m_pCallbacks->ClientDisconnect(m_pvContext, pClient->id, pClient->fIntercepted);
    }
    // disconnect() and stop() use fd under this lock, so they can't shut down a number that has
    // been closed and given to another socket.
    std::lock_guard<std::mutex> guard(m_lock);
    {
        std::lock_guard<std::mutex> sendGuard(pClient->sendLock);
        ::close(pClient->fd);
        // Tells a send() that still holds the shared_ptr that the connection is gone.
        pClient->fd = -1;
    }
    if (m_clients.erase(pClient->id))
        m_finished.push_back(pClient);
}

bool Server::send(Client &rClient, uint32_t uType, const std::vector<uint8_t> &payload)
{
    std::lock_guard<std::mutex> guard(rClient.sendLock);
    // The client may have left between the caller's lookup and this point.
    if (rClient.fd < 0)
        return false;
    uint32_t const au32Header[2] = {uType, uint32_t(payload.size())};
    bool const fOk = writeFrame(rClient.fd, au32Header, payload.data(), payload.size());
    if (fOk)
    {
        m_cbSent += sizeof(au32Header) + payload.size();
        m_cbSentTotal += sizeof(au32Header) + payload.size();
    }
    return fOk;
}

void Server::broadcast(uint32_t uType, const std::vector<uint8_t> &payload)
{
    // The clients are copied out so that a slow receiver blocks this call but not m_lock, which
    // accepting, leaving and queryInfo() need.
    std::vector<std::shared_ptr<Client>> aClients;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto &[id, pClient] : m_clients)
            if (pClient->fLoggedOn)
                aClients.push_back(pClient);
    }
    for (auto &pClient : aClients)
        send(*pClient, uType, payload);
}

// Builds a kScreenUpdate payload of five u32 values and the pixels. pau16Rect is x, y, width,
// height; null stands for the whole screen.
std::vector<uint8_t> Server::screenPayload(unsigned uScreen, const uint16_t *pau16Rect)
{
    QRDEFRAMEBUFFERINFO info{};
    qrdp::Writer writer;
    // Without a readable 32-bit framebuffer the client still gets an answer, with width and height
    // 0 and no pixels.
    if (!m_pCallbacks->FramebufferQuery(m_pvContext, uScreen, &info) || info.cBitsPerPixel != 32 || !info.pu8Bits)
    {
        writer.u32(uScreen).u32(0).u32(0).u32(0).u32(0);
        return std::move(writer.data());
    }
    uint32_t x = 0, y = 0, w = info.cWidth, h = info.cHeight;
    if (pau16Rect)
    {
        // The origin is cut to the screen first, so the subtractions for the size can't go below
        // zero. On an 800x600 screen the rectangle 700,500 200x200 becomes 700,500 100x100, and
        // the payload is 20 + 40000 bytes.
        x = std::min<uint32_t>(pau16Rect[0], info.cWidth);
        y = std::min<uint32_t>(pau16Rect[1], info.cHeight);
        w = std::min<uint32_t>(pau16Rect[2], info.cWidth - x);
        h = std::min<uint32_t>(pau16Rect[3], info.cHeight - y);
    }
    writer.u32(uScreen).u32(x).u32(y).u32(w).u32(h);
    std::vector<uint8_t> &bytes = writer.data();
    size_t const offPixels = bytes.size();
    // resize() fills the new bytes with zeros, so if the second query below no longer fits, the
    // client gets a black rectangle of the announced size.
    bytes.resize(offPixels + size_t(w) * h * 4);
    m_pCallbacks->FramebufferLock(m_pvContext, uScreen);
    // The framebuffer may have changed between the query and the lock; query again under it.
    QRDEFRAMEBUFFERINFO now{};
    // The size was fixed by the first query, so the copy is made only if the current framebuffer
    // still covers that rectangle. Lines are cbLine apart in the source but packed in the payload,
    // hence the copy row by row.
    if (m_pCallbacks->FramebufferQuery(m_pvContext, uScreen, &now) && now.pu8Bits && now.cBitsPerPixel == 32
        && now.cWidth >= x + w && now.cHeight >= y + h)
        for (uint32_t row = 0; row < h; ++row)
            std::memcpy(&bytes[offPixels + size_t(row) * w * 4], now.pu8Bits + size_t(y + row) * now.cbLine + x * 4,
                        size_t(w) * 4);
    m_pCallbacks->FramebufferUnlock(m_pvContext, uScreen);
    // data() returns a reference, so without the move the pixels would be copied.
    return std::move(writer.data());
}

void Server::sendScreen(unsigned uScreen, const uint16_t *pau16Rect)
{
    broadcast(qrdp::kScreenUpdate, screenPayload(uScreen, pau16Rect));
}

// Runs on the client's own thread, so the frames of one client are handled strictly in order and a
// slow console callback holds up only that client.
void Server::handle(Client &rClient, uint32_t uType, const std::vector<uint8_t> &payload)
{
    qrdp::Reader reader(payload);
    if (uType == qrdp::kLogon)
    {
        std::string user, password, domain, name;
        // A payload with a string missing is dropped without a reply.
        if (!reader.str(user) || !reader.str(password) || !reader.str(domain) || !reader.str(name))
            return;
        int const rc = m_pCallbacks->ClientLogon(m_pvContext, rClient.id, user.c_str(), password.c_str(), domain.c_str());
        std::fill(password.begin(), password.end(), '\0');
        if (rc == VINF_SUCCESS)
        {
            {
                // queryInfo() copies the last-logon strings under the same lock from other
                // threads.
                std::lock_guard<std::mutex> guard(m_lock);
                rClient.user = user, rClient.domain = domain, rClient.name = name;
                m_lastUser = user, m_lastDomain = domain, m_lastName = name;
            }
            m_msBegin = nowMs();
            // Called before fLoggedOn is set, so a broadcast the console makes from inside this
            // callback skips the new client, and its client count doesn't include it yet.
            m_pCallbacks->ClientConnect(m_pvContext, rClient.id);
            rClient.fLoggedOn = true;
        }
        qrdp::Writer writer;
        writer.u32(uint32_t(rc));
        send(rClient, qrdp::kLogonResult, writer.data());
        return;
    }
    if (!rClient.fLoggedOn)
        return; // nothing but a logon before the logon
    switch (uType)
    {
        case qrdp::kInput:
        {
            uint32_t uInputType = 0;
            // Input without a record is passed as a null pointer and size 0. The pointer refers to
            // the payload, which lives only until handle() returns.
            if (reader.u32(uInputType))
                m_pCallbacks->Input(m_pvContext, int(uInputType), reader.left() ? reader.rest() : nullptr,
                                    unsigned(reader.left()));
            return;
        }
        case qrdp::kIntercept:
        {
            uint32_t fWhat = 0;
            if (!reader.u32(fWhat))
                return;
            void *pvIntercept = nullptr;
            int const rc = m_pCallbacks->Intercept(m_pvContext, rClient.id, fWhat, &pvIntercept);
            if (rc == VINF_SUCCESS)
            {
                // Recorded only once the console has agreed, as this bit makes the client eligible
                // for clipboard requests. The reply below carries the status in either case.
                rClient.fIntercepted |= fWhat;
                if (fWhat == QRDE_CLIENT_INTERCEPT_USB)
                    rClient.pvUsbContext = pvIntercept;
            }
            qrdp::Writer writer;
            writer.u32(fWhat).u32(uint32_t(rc));
            send(rClient, qrdp::kInterceptResult, writer.data());
            return;
        }
        case qrdp::kClipboard:
        {
            uint32_t uFunction = 0, uFormat = 0;
            if (reader.u32(uFunction) && reader.u32(uFormat))
                m_pCallbacks->Clipboard(m_pvContext, rClient.id, uFunction, uFormat, reader.rest(),
                                        uint32_t(reader.left()));
            return;
        }
        case qrdp::kClipboardData:
        {
            {
                std::lock_guard<std::mutex> guard(rClient.readLock);
                // Drops an answer that comes after the wait has timed out, so it can't be taken
                // for the answer to a later read.
                if (!rClient.fReadPending)
                    return;
                rClient.readData.assign(reader.rest(), reader.rest() + reader.left());
                rClient.fReadDone = true;
            }
            rClient.readCv.notify_all();
            return;
        }
        case qrdp::kUsbReply:
        {
            if (reader.left() < 1)
                return;
            // The first byte is the code and the rest is data, so a reply of one byte passes on
            // size 0.
            uint8_t const u8Code = *reader.rest();
            m_pCallbacks->USB(m_pvContext, rClient.pvUsbContext, rClient.id, u8Code, reader.rest() + 1,
                              uint32_t(reader.left() - 1));
            return;
        }
        case qrdp::kScreenRequest:
        {
            uint32_t uScreen = 0;
            // Answers the asking client alone; the other clients keep what they have.
            if (reader.u32(uScreen))
                send(rClient, qrdp::kScreenUpdate, screenPayload(uScreen, nullptr));
            return;
        }
        case qrdp::kAudioIn:
        {
            uint32_t uEvent = 0;
            // The version is tested before the member is read, because a version 1 console hands
            // over a smaller callback table.
            if (m_uVersion >= 3 && reader.u32(uEvent) && m_pCallbacks->AudioIn)
                m_pCallbacks->AudioIn(m_pvContext, m_pvAudioInCtx, rClient.id, uEvent, reader.rest(),
                                      uint32_t(reader.left()));
            return;
        }
        default:
            return;
    }
}

void Server::disconnect(uint32_t idClient)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(idClient);
    if (it == m_clients.end())
        return;
    // Sent before the shutdown so that the client can learn why the connection ends. The rest of
    // the cleanup is left to clientLoop(), whose read now fails.
    send(*it->second, qrdp::kDisconnect, {});
    ::shutdown(it->second->fd, SHUT_RDWR);
}

void Server::clipboardRequest(uint32_t uRequest, uint32_t uFormat, void *pvData, uint32_t cbData, uint32_t *pcbRead)
{
    testLog("ClipboardRequest %u %u %u", uRequest, uFormat, cbData);
    // The clipboard client is the latest one that took the channel.
    std::shared_ptr<Client> pClient;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The map runs in order of ids, which grow with each connection, so among the clients
        // holding the clipboard the one with the highest id wins.
        for (auto &[id, p] : m_clients)
            if (p->fIntercepted & QRDE_CLIENT_INTERCEPT_CLIPBOARD)
                pClient = p;
    }
    // Set first, so the caller sees 0 bytes on the paths that return early.
    if (pcbRead)
        *pcbRead = 0;
    if (!pClient)
        return;
    qrdp::Writer writer;
    writer.u32(uRequest).u32(uFormat);
    if (uRequest == QRDE_CLIPBOARD_REQUEST_WRITE && pvData)
        writer.bytes(pvData, cbData);
    // An announcement or a write needs no answer, so it returns as soon as the frame is sent.
    if (uRequest != QRDE_CLIPBOARD_REQUEST_READ)
    {
        send(*pClient, qrdp::kClipboardRequest, writer.data());
        return;
    }
    std::unique_lock<std::mutex> lock(pClient->readLock);
    // Set before the request goes out, or a quick answer would be dropped as unasked for. The lock
    // is released around send() so that the client's thread can store the answer.
    pClient->fReadPending = true;
    pClient->fReadDone = false;
    lock.unlock();
    send(*pClient, qrdp::kClipboardRequest, writer.data());
    lock.lock();
    // The answer arrives on the client's own thread, so a read must come from another thread. The
    // predicate covers false wake-ups and an answer that came before the wait; after ten seconds
    // the call goes on without data.
    pClient->readCv.wait_for(lock, std::chrono::seconds(10), [&] { return pClient->fReadDone; });
    pClient->fReadPending = false;
    // Cuts the answer to the caller's buffer and reports what was copied: 10 bytes received for a
    // cbData of 4 give 4. After a timeout readData is empty and the result is 0.
    uint32_t const cbCopy = std::min<uint32_t>(cbData, uint32_t(pClient->readData.size()));
    if (pvData && cbCopy)
        std::memcpy(pvData, pClient->readData.data(), cbCopy);
    if (pcbRead)
        *pcbRead = cbCopy;
    // Otherwise a later read that times out would return this data again.
    pClient->readData.clear();
}

void Server::queryInfo(uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    // A buffer too small (or none) learns the size needed and gets nothing.
    auto const answer = [&](const void *pv, uint32_t cb) {
        *pcbOut = cb;
        // A value is copied whole or not at all. *pcbOut is written in either case, so pcbOut must
        // not be null.
        if (pvBuffer && cbBuffer >= cb)
            std::memcpy(pvBuffer, pv, cb);
    };
    // Count and strings are copied under the lock and answered after it is released. The strings
    // are those of the latest successful logon and stay after that client has gone.
    uint32_t cClients = 0;
    std::string strUser, strDomain, strName;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto &[id, pClient] : m_clients)
            cClients += pClient->fLoggedOn;
        strUser = m_lastUser, strDomain = m_lastDomain, strName = m_lastName;
    }
    auto const answerU32 = [&](uint32_t u) { answer(&u, sizeof(u)); };
    auto const answerU64 = [&](uint64_t u) { answer(&u, sizeof(u)); };
    // The size includes the terminating NUL: "bob" needs 4 bytes, an empty string 1.
    auto const answerStr = [&](const std::string &s) { answer(s.c_str(), uint32_t(s.size() + 1)); };
    switch (index)
    {
        case QRDE_QI_ACTIVE: return answerU32(cClients ? 1 : 0);
        case QRDE_QI_NUMBER_OF_CLIENTS: return answerU32(cClients);
        case QRDE_QI_BEGIN_TIME: return answerU64(m_msBegin);
        case QRDE_QI_END_TIME: return answerU64(m_msEnd);
        case QRDE_QI_BYTES_SENT: return answerU64(m_cbSent);
        case QRDE_QI_BYTES_SENT_TOTAL: return answerU64(m_cbSentTotal);
        case QRDE_QI_BYTES_RECEIVED: return answerU64(m_cbReceived);
        case QRDE_QI_BYTES_RECEIVED_TOTAL: return answerU64(m_cbReceivedTotal);
        case QRDE_QI_USER: return answerStr(strUser);
        case QRDE_QI_DOMAIN: return answerStr(strDomain);
        case QRDE_QI_CLIENT_NAME: return answerStr(strName);
        case QRDE_QI_CLIENT_IP: return answerStr(cClients ? "127.0.0.1" : "");
        case QRDE_QI_CLIENT_VERSION: return answerU32(cClients ? 1 : 0);
        case QRDE_QI_ENCRYPTION_STYLE: return answerU32(0); // none: see README.md
        // An unknown index reports size 0 and leaves the buffer untouched.
        default: *pcbOut = 0; return;
    }
}

int Server::audioInOpen(void *pvCtx, uint32_t idClient, uint32_t uFormat, uint32_t cSamples)
{
    testLog("AudioInOpen %u %#x %u", idClient, uFormat, cSamples);
    // Stored before the client is told to start, so that its first audio message is already passed
    // on with the new context.
    m_pvAudioInCtx = pvCtx;
    std::shared_ptr<Client> pClient;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_clients.find(idClient); it != m_clients.end())
            pClient = it->second;
    }
    if (!pClient)
        return VERR_NOT_FOUND;
    qrdp::Writer writer;
    writer.u32(uFormat).u32(cSamples);
    send(*pClient, qrdp::kAudioInOpen, writer.data());
    return VINF_SUCCESS;
}

void Server::sendUsb(uint32_t idClient, const void *pv, uint32_t cb)
{
    std::shared_ptr<Client> pClient;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_clients.find(idClient); it != m_clients.end())
            pClient = it->second;
    }
    if (!pClient)
        return;
    qrdp::Writer writer;
    auto const *pb = static_cast<const uint8_t *>(pv);
    // Other requests, and a record too short to hold the data pointer, go out unchanged.
    if (cb >= qrdp::kcbUsbQueueUrb && pb[0] == qrdp::kUsbQueueUrb)
    {
        // The queue URB record points at its data: the client gets the data in its place.
        uint32_t cbData = 0;
        void *pvData = nullptr;
        // The data length sits at offset 16 and an 8-byte pointer at offset 20, which makes the 28
        // bytes of the record. The pointer is not aligned there, hence memcpy.
        std::memcpy(&cbData, pb + 16, sizeof(cbData));
        std::memcpy(&pvData, pb + 20, sizeof(pvData));
        // The first 20 bytes still contain the length, so the client knows how much follows: a
        // record with 64 bytes of data goes out as 84 bytes. The console's pointer itself is not
        // sent.
        writer.bytes(pb, 20);
        if (cbData && pvData)
            writer.bytes(pvData, cbData);
    }
    else
        writer.bytes(pv, cb);
    send(*pClient, qrdp::kUsbRequest, writer.data());
}

void Server::imageUpdate(uint64_t hImage, int32_t x, int32_t y, uint32_t w, uint32_t h, const QRDEIMAGEBITMAP *pBitmap)
{
    qrdp::Writer writer;
    writer.u64(hImage).u32(uint32_t(x)).u32(uint32_t(y)).u32(w).u32(h);
    auto const *pbLine = static_cast<const uint8_t *>(pBitmap->pvScanLine0);
    // Reads no more rows or pixels than the bitmap has, at 4 bytes per pixel. iScanDelta is the
    // step from one line to the next, so padding between lines isn't sent.
    for (uint32_t row = 0; row < pBitmap->cHeight && row < h; ++row, pbLine += pBitmap->iScanDelta)
        writer.bytes(pbLine, size_t(std::min(w, pBitmap->cWidth)) * 4);
    broadcast(qrdp::kImageUpdate, writer.data());
}

// The handle is the Server's address as an integer, made in QRDECreateServer and valid until
// entryDestroyServer().
Server *server(HQRDESERVER h)
{
    return reinterpret_cast<Server *>(uintptr_t(h));
}

// The "IMAGE" interface: images are numbered; each keeps its server and rectangle.
struct Image
{
    // Borrowed, not owned: an image has to be closed before its server is destroyed.
    Server *pServer;
    QRDERECT rect;
};
// Guards the image map and counter, which are shared by all servers in the process. testLog() is
// called under it, so g_testLock comes second in that order.
std::mutex g_imageLock;
std::map<uint64_t, Image> g_images;
uint64_t g_idImageNext = 1;

int imageHandleCreate(HQRDESERVER hServer, HQRDEIMAGE *phImage, void *, uint32_t u32ScreenId, uint32_t fu32Flags,
                      const QRDERECT *pRect, const char *pszFormatId, const void *, uint32_t, uint32_t *pfu32Complete)
{
    // Only this one pixel format is taken, and that is why imageUpdate() can count on 4 bytes per
    // pixel.
    if (!pRect || !pszFormatId || std::strcmp(pszFormatId, QRDE_IMAGE_FMT_BITMAP_BGRA8) != 0)
        return VERR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> guard(g_imageLock);
    uint64_t const id = g_idImageNext++;
    g_images[id] = Image{server(hServer), *pRect};
    *phImage = id;
    // The completion flags are optional for the caller and are reported as 0.
    if (pfu32Complete)
        *pfu32Complete = 0;
    testLog("ImageCreate %d %d %d %d screen %u flags %u", pRect->xLeft, pRect->yTop, pRect->xRight - pRect->xLeft,
            pRect->yBottom - pRect->yTop, u32ScreenId, fu32Flags);
    return VINF_SUCCESS;
}

void imageHandleClose(HQRDEIMAGE hImage)
{
    std::lock_guard<std::mutex> guard(g_imageLock);
    // An unknown or already closed handle is simply not found.
    g_images.erase(hImage);
    testLog("ImageClose");
}

void imageRegionSet(HQRDEIMAGE, uint32_t cRects, const QRDERECT *)
{
    testLog("ImageRegion %u", cRects);
}

int imageGeometrySet(HQRDEIMAGE hImage, const QRDERECT *pRect)
{
    std::lock_guard<std::mutex> guard(g_imageLock);
    auto it = g_images.find(hImage);
    if (it == g_images.end())
        return VERR_INVALID_HANDLE;
    it->second.rect = *pRect;
    testLog("ImageGeometry %d %d %d %d", pRect->xLeft, pRect->yTop, pRect->xRight - pRect->xLeft,
            pRect->yBottom - pRect->yTop);
    return VINF_SUCCESS;
}

int imagePropertySet(HQRDEIMAGE, const char *, const char *)
{
    return VERR_NOT_SUPPORTED;
}

int imagePropertyQuery(HQRDEIMAGE, const char *, char *, uint32_t, uint32_t *)
{
    return VERR_NOT_SUPPORTED;
}

void imageUpdate(HQRDEIMAGE hImage, int32_t x, int32_t y, uint32_t w, uint32_t h, const void *pvImageData,
                 uint32_t cbImageData)
{
    Server *pServer = nullptr;
    {
        // Held just for the lookup, so that sending to clients doesn't block calls for other
        // images.
        std::lock_guard<std::mutex> guard(g_imageLock);
        if (auto it = g_images.find(hImage); it != g_images.end())
            pServer = it->second.pServer;
    }
    // The data is a bitmap descriptor that points at the pixels, not the pixels themselves; its
    // exact size is the check that the caller means the same structure.
    if (pServer && cbImageData == sizeof(QRDEIMAGEBITMAP) && pvImageData)
        pServer->imageUpdate(hImage, x, y, w, h, static_cast<const QRDEIMAGEBITMAP *>(pvImageData));
}

// The entry points.
void entryDestroyServer(HQRDESERVER hServer)
{
    Server *pServer = server(hServer);
    {
        // Cleared before the delete so that QRDPTestCallbacks() can't reach a server that is being
        // torn down. A newer server's entry is left alone.
        std::lock_guard<std::mutex> guard(g_testLock);
        if (g_pLastServer == pServer)
            g_pLastServer = nullptr;
    }
    delete pServer;
}

int entryEnableConnections(HQRDESERVER hServer, bool fEnable)
{
    server(hServer)->enable(fEnable);
    return VINF_SUCCESS;
}

void entryDisconnectClient(HQRDESERVER hServer, uint32_t idClient, bool)
{
    server(hServer)->disconnect(idClient);
}

void entryResizeDisplay(HQRDESERVER hServer, unsigned uScreen)
{
    server(hServer)->sendScreen(uScreen, nullptr);
}

void entryUpdateDisplay(HQRDESERVER hServer, unsigned uScreen, void *pvUpdate, uint32_t cbUpdate)
{
    // An update of exactly 8 bytes is a rectangle of four 16-bit values. For other sizes the whole
    // screen is sent, since their content isn't interpreted here.
    server(hServer)->sendScreen(uScreen, cbUpdate == 8 ? static_cast<const uint16_t *>(pvUpdate) : nullptr);
}

void entrySetColorPointer(HQRDESERVER hServer, void *pvPointer)
{
    // The record is copied for the tests and sent to the clients as it is, so its layout in memory
    // is also its layout on the wire.
    auto const *pPointer = static_cast<const QRDECOLORPOINTER *>(pvPointer);
    {
        std::lock_guard<std::mutex> guard(g_testLock);
        g_lastPointer = *pPointer;
        g_fHavePointer = true;
    }
    // Logged after the block above has released g_testLock, which testLog() takes itself.
    testLog("SetColorPointer %u %u", pPointer->u16HotX, pPointer->u16HotY);
    qrdp::Writer writer;
    writer.bytes(pPointer, sizeof(*pPointer));
    server(hServer)->broadcast(qrdp::kPointer, writer.data());
}

void entryHidePointer(HQRDESERVER hServer)
{
    testLog("HidePointer");
    server(hServer)->broadcast(qrdp::kPointerHide, {});
}

void entrySendAudioSamples(HQRDESERVER, const void *, uint32_t cSamples, uint32_t u32Format)
{
    // Audio output is only logged; no client receives the samples.
    testLog("SendAudioSamples %u %#x", cSamples, u32Format);
}

void entrySetAudioVolume(HQRDESERVER, uint16_t u16Left, uint16_t u16Right)
{
    testLog("SetAudioVolume %u %u", u16Left, u16Right);
}

void entrySendUSBRequest(HQRDESERVER hServer, uint32_t idClient, void *pvParms, uint32_t cbParms)
{
    server(hServer)->sendUsb(idClient, pvParms, cbParms);
}

void entryClipboardRequest(HQRDESERVER hServer, uint32_t uFunction, uint32_t uFormat, void *pvData, uint32_t cbData,
                           uint32_t *pcbRead)
{
    server(hServer)->clipboardRequest(uFunction, uFormat, pvData, cbData, pcbRead);
}

void entryQueryInfo(HQRDESERVER hServer, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    server(hServer)->queryInfo(index, pvBuffer, cbBuffer, pcbOut);
}

void entryRedirectClient(HQRDESERVER, uint32_t, const char *, const char *, const char *, const char *, uint32_t,
                         const char *)
{
    testLog("RedirectClient");
}

int entryAudioInOpen(HQRDESERVER hServer, void *pvCtx, uint32_t idClient, uint32_t uFormat, uint32_t cSamples)
{
    return server(hServer)->audioInOpen(pvCtx, idClient, uFormat, cSamples);
}

void entryAudioInClose(HQRDESERVER, uint32_t idClient)
{
    testLog("AudioInClose %u", idClient);
}

int entryGetInterface(HQRDESERVER, const char *pszId, QRDEINTERFACEHDR *pInterface, const QRDEINTERFACEHDR *pCallbacks,
                      void *)
{
    if (!pszId || std::strcmp(pszId, "IMAGE") != 0)
        return VERR_NOT_SUPPORTED;
    // The caller fills in both headers beforehand. Version and size must match exactly, because
    // the assignments below write to the caller's structure on the strength of its size.
    if (!pInterface || pInterface->u64Version != 1 || pInterface->u64Size != sizeof(QRDEIMAGEINTERFACE) || !pCallbacks
        || pCallbacks->u64Version != 1 || pCallbacks->u64Size != sizeof(QRDEIMAGECALLBACKS))
        return VERR_VERSION_MISMATCH;
    auto *pImage = reinterpret_cast<QRDEIMAGEINTERFACE *>(pInterface);
    // Only the function pointers are filled in; the header stays as the caller set it.
    pImage->ImageHandleCreate = imageHandleCreate;
    pImage->ImageHandleClose = imageHandleClose;
    pImage->ImageRegionSet = imageRegionSet;
    pImage->ImageGeometrySet = imageGeometrySet;
    pImage->ImagePropertySet = imagePropertySet;
    pImage->ImagePropertyQuery = imagePropertyQuery;
    pImage->ImageUpdate = imageUpdate;
    testLog("GetInterface IMAGE");
    return VINF_SUCCESS;
}

QRDEENTRYPOINTS makeEntries(uint32_t uVersion)
{
    // Value-initialised, so entries the version doesn't have stay null.
    QRDEENTRYPOINTS entries{};
    entries.header.u64Version = uVersion;
    // The size tells the console how much of the table belongs to its version, so it must go with
    // the version set above.
    entries.header.u64Size = uVersion == 4   ? QRDE_ENTRY_POINTS_SIZE_V4
                             : uVersion == 3 ? QRDE_ENTRY_POINTS_SIZE_V3
                                             : QRDE_ENTRY_POINTS_SIZE_V1;
    entries.DestroyServer = entryDestroyServer;
    entries.EnableConnections = entryEnableConnections;
    entries.DisconnectClient = entryDisconnectClient;
    entries.ResizeDisplay = entryResizeDisplay;
    entries.UpdateDisplay = entryUpdateDisplay;
    entries.SetColorPointer = entrySetColorPointer;
    entries.HidePointer = entryHidePointer;
    entries.SendAudioSamples = entrySendAudioSamples;
    entries.SetAudioVolume = entrySetAudioVolume;
    entries.SendUSBRequest = entrySendUSBRequest;
    entries.ClipboardRequest = entryClipboardRequest;
    entries.QueryInfo = entryQueryInfo;
    // Redirection and audio input are there from version 3, the query for further interfaces from
    // version 4.
    if (uVersion >= 3)
    {
        entries.RedirectClient = entryRedirectClient;
        entries.AudioInOpen = entryAudioInOpen;
        entries.AudioInClose = entryAudioInClose;
    }
    if (uVersion >= 4)
        entries.GetInterface = entryGetInterface;
    return entries;
}

} // namespace

QRDP_EXPORT int QRDECreateServer(const QRDEINTERFACEHDR *pCallbacks, void *pvCallback, QRDEINTERFACEHDR **ppEntryPoints,
                                 HQRDESERVER *phServer)
{
    uint32_t const uVersion = moduleVersion();
    if (!pCallbacks || !ppEntryPoints || !phServer)
        return VERR_INVALID_PARAMETER;
    // Versions 3 and 4 share one callback table size.
    uint64_t const cbExpected = uVersion == 1 ? QRDE_CALLBACKS_SIZE_V1 : QRDE_CALLBACKS_SIZE_V3;
    // The match is exact, with no fallback to a lower version. A console that supports several has
    // to call again with another table.
    if (pCallbacks->u64Version != uVersion || pCallbacks->u64Size != cbExpected)
        return VERR_VERSION_MISMATCH;
    // Static because the console keeps a pointer into it for as long as it uses the server. The
    // order 1, 3, 4 is what the index chosen at the end relies on.
    static QRDEENTRYPOINTS s_aEntries[3] = {makeEntries(1), makeEntries(3), makeEntries(4)};
    auto *pServer = new (std::nothrow)
        Server(reinterpret_cast<const QRDECALLBACKS *>(pCallbacks), pvCallback, uVersion);
    if (!pServer)
        return VERR_NO_MEMORY;
    // A failed start leaves the outputs unwritten. The delete runs stop(), which copes with a
    // missing thread and socket.
    int const rc = pServer->start();
    if (rc != VINF_SUCCESS)
    {
        delete pServer;
        return rc;
    }
    {
        // Published only after a successful start, so the test hooks don't see a server that
        // failed.
        std::lock_guard<std::mutex> guard(g_testLock);
        g_pLastServer = pServer;
    }
    *ppEntryPoints = &s_aEntries[uVersion == 1 ? 0 : uVersion == 3 ? 1 : 2].header;
    *phServer = HQRDESERVER(uintptr_t(pServer));
    return VINF_SUCCESS;
}

QRDP_EXPORT bool QRDPTestCallbacks(const QRDECALLBACKS **ppCallbacks, void **ppvContext)
{
    // Held while the server is read, so entryDestroyServer() can't delete it in between. The
    // pointers handed out belong to the console.
    std::lock_guard<std::mutex> guard(g_testLock);
    if (!g_pLastServer)
        return false;
    *ppCallbacks = g_pLastServer->callbacks();
    *ppvContext = g_pLastServer->context();
    return true;
}

QRDP_EXPORT size_t QRDPTestTakeLog(char *pszBuf, size_t cbBuf)
{
    std::lock_guard<std::mutex> guard(g_testLock);
    // Leaves room for the NUL: with 30 bytes logged and a buffer of 11, 10 are copied and 10 is
    // returned. A buffer size of 0 gives 0 and pszBuf isn't touched.
    size_t const cb = std::min(cbBuf ? cbBuf - 1 : 0, g_testLog.size());
    if (cbBuf)
    {
        std::memcpy(pszBuf, g_testLog.data(), cb);
        pszBuf[cb] = '\0';
    }
    // The whole log is dropped, including what didn't fit, so a call with size 0 serves to clear
    // it.
    g_testLog.clear();
    return cb;
}

QRDP_EXPORT bool QRDPTestLastPointer(QRDECOLORPOINTER *pPointer)
{
    std::lock_guard<std::mutex> guard(g_testLock);
    // The record outlives the server it was given to, as it is kept per process and not reset.
    if (!g_fHavePointer)
        return false;
    *pPointer = g_lastPointer;
    return true;
}
