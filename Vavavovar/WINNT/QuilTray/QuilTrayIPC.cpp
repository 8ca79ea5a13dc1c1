// The tray's IPC server: other programs of the session ask for a balloon tip from the tray's
// icon, or end the server. Clients are served side by side, one message per connection: a
// 16-byte header (type, payload size, two words not read), then the payload.
//
// Linux notes:
// - The server is a Unix-domain socket "QuilTrayIPC" in the session's private runtime folder
//   (mode 0700, the user's own); a peer of another user is refused.
// - One thread serves every client, reading what each sends as it arrives and waiting on the
//   stop event too: a failed read ends that connection, and the server ends promptly when the
//   components stop. A client has a few seconds for its whole message: one that sends part of
//   it and waits is ended then, and meanwhile the others are served. At most kcMaxClients are
//   served at once: one past them ends the first that came of those whose header has not come
//   whole (a program that connects again and again holds nobody out), as does running out of
//   descriptors; a client whose message is under way is never ended for another. With every
//   one of them under way, the next waits to be taken until one ends (within its time).
// - The private runtime folder is $XDG_RUNTIME_DIR when it is the user's own and closed to
//   others, else the folder ".quil-session" in the user's home folder (which nobody else can
//   write in); no shared folder such as /tmp, where another user could make the name first.
// - Payload sizes are bounded: a balloon request larger than its record, or a skipped
//   message above 64 KiB, ends the connection unread. Texts are cut at their field sizes.
#include "QuilTray.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct QuilTrayIpcHeader
{
    uint32_t uMsgType;
    uint32_t cbPayload;
    uint32_t uReserved0;
    uint32_t uReserved1;
};
static_assert(sizeof(QuilTrayIpcHeader) == 16);

struct QuilTrayIpcBalloonMsg
{
    char szContent[256];
    char szTitle[64];
    uint32_t fInfoFlags;
    uint32_t uReserved;
    uint32_t cMsTimeout;
};
static_assert(sizeof(QuilTrayIpcBalloonMsg) == 332);

constexpr uint32_t kMsgQuit1 = 10;
constexpr uint32_t kMsgQuit2 = 50;
constexpr uint32_t kMsgBalloon = 100;
constexpr uint32_t kcbMaxSkipped = 64 * 1024;
/** How long one client may take for its message. */
constexpr int kcMsClientDeadline = 3000;
/** The most clients served at once. */
constexpr size_t kcMaxClients = 64;

struct IpcContext
{
    const QuilTrayEnv *pEnv = nullptr;
    int fdListen = -1;
};

IpcContext g_ipc;

/** A folder that is ours and closed to others (not a link). */
bool ipcFolderIsPrivate(const char *pszFolder)
{
    struct stat st;
    return lstat(pszFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 077);
}

/** The session's private runtime folder: $XDG_RUNTIME_DIR when it is the user's own and
 *  closed to others, else ".quil-session" in the user's home folder, made when missing. The
 *  home folder must be the user's and writable by nobody else, so nobody else can have made
 *  the name; without such a folder the IPC is refused. */
int ipcRuntimeFolder(char *pszFolder, size_t cbFolder)
{
    const char *pszXdg = getenv("XDG_RUNTIME_DIR");
    if (pszXdg && *pszXdg && ipcFolderIsPrivate(pszXdg))
    {
        RTStrPrintf(pszFolder, cbFolder, "%s", pszXdg);
        return VINF_SUCCESS;
    }
    const char *pszHome = getenv("HOME");
    struct stat st;
    if (!pszHome || pszHome[0] != '/' || stat(pszHome, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & 022))
    {
        RTLogBackdoorPrintf("QuilTray: IPC off: XDG_RUNTIME_DIR is no private folder of this user and neither is "
                            "the home folder one only this user can write in\n");
        return VERR_ACCESS_DENIED;
    }
    size_t const cch = RTStrPrintf(pszFolder, cbFolder, "%s/.quil-session", pszHome);
    if (cch + 1 >= cbFolder)
        return VERR_BUFFER_OVERFLOW;
    if (mkdir(pszFolder, 0700) != 0 && errno != EEXIST)
        return RTErrConvertFromErrno(errno);
    if (!ipcFolderIsPrivate(pszFolder))
    {
        RTLogBackdoorPrintf("QuilTray: IPC off: %s is not a folder of this user closed to others\n", pszFolder);
        return VERR_ACCESS_DENIED;
    }
    return VINF_SUCCESS;
}

bool ipcPeerIsUser(int fd)
{
    ucred cred{};
    socklen_t cb = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0 && cred.uid == geteuid();
}

/** One client's message as it arrives, and its time. */
struct IpcPeer
{
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    QuilTrayIpcHeader hdr{};
    size_t cbHeader = 0;
    bool fBalloon = false;        ///< after the header: the balloon's record, else bytes skipped
    QuilTrayIpcBalloonMsg msg{};
    size_t cbWanted = 0, cbGot = 0;
};

enum class IpcStep
{
    kMore,   ///< the message is not whole yet
    kDone,   ///< the connection is done with (handled, refused or gone)
    kQuit,   ///< the server is to end
};

/** After the header: what the message's type reads next, or what it is. */
IpcStep ipcHeaderRead(IpcPeer &peer)
{
    switch (peer.hdr.uMsgType)
    {
        case kMsgQuit1:
        case kMsgQuit2:
            return IpcStep::kQuit;
        case kMsgBalloon:
            if (peer.hdr.cbPayload > sizeof(peer.msg))
                return IpcStep::kDone;
            peer.fBalloon = true;
            peer.cbWanted = sizeof(peer.msg);
            return IpcStep::kMore;
        default:
            if (!peer.hdr.cbPayload || peer.hdr.cbPayload > kcbMaxSkipped)
                return IpcStep::kDone;
            peer.cbWanted = peer.hdr.cbPayload;
            return IpcStep::kMore;
    }
}

/** Reads what came from the client, and handles its message once it is whole. */
IpcStep ipcPeerRead(IpcPeer &peer)
{
    uint8_t abSkipped[4096];
    for (;;)
    {
        bool const fHeader = peer.cbHeader < sizeof(peer.hdr);
        uint8_t *pb = fHeader ? reinterpret_cast<uint8_t *>(&peer.hdr) + peer.cbHeader
                    : peer.fBalloon ? reinterpret_cast<uint8_t *>(&peer.msg) + peer.cbGot : abSkipped;
        size_t const cb = fHeader ? sizeof(peer.hdr) - peer.cbHeader
                        : std::min(peer.cbWanted - peer.cbGot, peer.fBalloon ? sizeof(peer.msg) : sizeof(abSkipped));
        ssize_t const cbRead = read(peer.fd, pb, cb);
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return IpcStep::kMore;
        if (cbRead <= 0)
            return IpcStep::kDone;
        if (fHeader)
        {
            peer.cbHeader += size_t(cbRead);
            if (peer.cbHeader == sizeof(peer.hdr))
                if (IpcStep const step = ipcHeaderRead(peer); step != IpcStep::kMore)
                    return step;
            continue;
        }
        peer.cbGot += size_t(cbRead);
        if (peer.cbGot < peer.cbWanted)
            continue;
        if (peer.fBalloon)
        {
            QuilTrayIpcBalloonMsg &msg = peer.msg;
            msg.szContent[sizeof(msg.szContent) - 1] = '\0';
            msg.szTitle[sizeof(msg.szTitle) - 1] = '\0';
            quilTrayShowBalloon(quilTrayInstance(), quilTrayToolWindow(), QUILTRAY_ICON_ID, msg.szContent, msg.szTitle,
                                msg.cMsTimeout, msg.fInfoFlags);
        }
        return IpcStep::kDone;
    }
}

/** The clients being served, the one that came first at the front. */
class IpcPeers
{
public:
    ~IpcPeers()
    {
        while (!m_peers.empty())
            EndFirst();
    }
    bool Empty() const { return m_peers.empty(); }
    size_t Count() const { return m_peers.size(); }
    void Add(int fd)
    {
        IpcPeer peer;
        peer.fd = fd;
        peer.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kcMsClientDeadline);
        m_peers.push_back(peer);
    }
    void EndFirst() { end(0); }
    /** Ends the first that came of the clients whose header has not come whole (those whose
     *  message is under way stay); false when every client's is under way. */
    bool EndFirstSilent()
    {
        for (size_t i = 0; i < m_peers.size(); i++)
            if (m_peers[i].cbHeader < sizeof(m_peers[i].hdr))
            {
                end(i);
                return true;
            }
        return false;
    }
    /** Whether one more client can be taken: there is room, or a silent client to end for it. */
    bool CanTakeOne() const
    {
        return m_peers.size() < kcMaxClients || std::any_of(m_peers.begin(), m_peers.end(), [](const IpcPeer &peer) {
                   return peer.cbHeader < sizeof(peer.hdr);
               });
    }
    /** Room for one more client: at most kcMaxClients, a silent one ended for it where needed;
     *  false while every one of them has its message under way. */
    bool MakeRoom() { return m_peers.size() < kcMaxClients || EndFirstSilent(); }
    /** Reads what the newest client sent already (its header may have come with the connect),
     *  so that its message counts as under way at once; false when it asked the server to end. */
    bool ServeNewest()
    {
        IpcStep const step = ipcPeerRead(m_peers.back());
        if (step == IpcStep::kQuit)
            return false;
        if (step == IpcStep::kDone)
            end(m_peers.size() - 1);
        return true;
    }
    /** How long until the first deadline, for poll (-1: no client). */
    int MsToFirstDeadline() const
    {
        if (m_peers.empty())
            return -1;
        auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_peers.front().deadline
                                                                              - std::chrono::steady_clock::now()).count();
        return cMs > 0 ? int(cMs) + 1 : 0;
    }
    void AddPollFds(std::vector<pollfd> *pafd) const
    {
        for (const IpcPeer &peer : m_peers)
            pafd->push_back(pollfd{peer.fd, POLLIN, 0});
    }
    /** Serves the clients poll found ready (their entries from iFirst of afd on), then ends
     *  those whose time is up; false when a client asked the server to end. */
    bool Serve(const std::vector<pollfd> &afd, size_t iFirst)
    {
        // The entries follow the clients' order; clients that end are taken out behind.
        std::vector<size_t> ended;
        for (size_t i = 0; i < m_peers.size() && iFirst + i < afd.size(); i++)
        {
            if (!afd[iFirst + i].revents)
                continue;
            IpcStep const step = ipcPeerRead(m_peers[i]);
            if (step == IpcStep::kQuit)
                return false;
            if (step == IpcStep::kDone)
                ended.push_back(i);
        }
        for (auto it = ended.rbegin(); it != ended.rend(); ++it)
            end(*it);
        auto const now = std::chrono::steady_clock::now();
        while (!m_peers.empty() && m_peers.front().deadline <= now)
            EndFirst();   // its time is up (the deadlines come in the clients' order)
        return true;
    }

private:
    void end(size_t i)
    {
        close(m_peers[i].fd);
        m_peers.erase(m_peers.begin() + std::ptrdiff_t(i));
    }
    std::vector<IpcPeer> m_peers;
};

} // namespace

int quilTrayIpcSocketPath(char *pszPath, size_t cbPath)
{
    char szFolder[256];
    int const rc = ipcRuntimeFolder(szFolder, sizeof(szFolder));
    if (RT_FAILURE(rc))
        return rc;
    size_t const cch = RTStrPrintf(pszPath, cbPath, "%s/QuilTrayIPC", szFolder);
    return cch + 1 < cbPath ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
}

int quilTrayIpcInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread)
{
    g_ipc.pEnv = pEnv;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int rc = quilTrayIpcSocketPath(addr.sun_path, sizeof(addr.sun_path));
    if (RT_FAILURE(rc))
        return rc;
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);   // accepts never wait
    if (fd < 0)
        return RTErrConvertFromErrno(errno);
    // A socket left by a tray that died is replaced; anything else at the path is kept.
    struct stat st;
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || chmod(addr.sun_path, 0600) != 0
        || listen(fd, 8) != 0)
    {
        rc = RTErrConvertFromErrno(errno);
        close(fd);
        return rc;
    }
    g_ipc.fdListen = fd;
    *ppInstance = &g_ipc;
    *pfStartThread = true;
    return VINF_SUCCESS;
}

int quilTrayIpcThread(void *pInstance)
{
    auto *pCtx = static_cast<IpcContext *>(pInstance);
    const QuilTrayStopEvent &stop = *pCtx->pEnv->pStop;
    IpcPeers peers;
    std::vector<pollfd> afd;
    while (pCtx->fdListen >= 0)
    {
        // With every client's message under way, the next waits in the backlog (poll skips a
        // negative descriptor) until one ends.
        bool const fRoom = peers.CanTakeOne();
        afd.assign({pollfd{fRoom ? pCtx->fdListen : -1, POLLIN, 0}, pollfd{stop.fd(), POLLIN, 0}});
        peers.AddPollFds(&afd);
        if (poll(afd.data(), nfds_t(afd.size()), peers.MsToFirstDeadline()) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (afd[1].revents)
            return 0;
        if (!peers.Serve(afd, 2))
            return 0;
        if (!afd[0].revents || !peers.MakeRoom())
            continue;
        int const fd = accept4(pCtx->fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                // Out of descriptors: a silent client makes room, or, with none, the next try
                // waits a little (a client under way ends within its time).
                if (!peers.EndFirstSilent() && stop.wait(50))
                    return 0;
                continue;
            }
            break;
        }
        if (!ipcPeerIsUser(fd))
        {
            close(fd);
            continue;
        }
        peers.Add(fd);
        if (!peers.ServeNewest())
            return 0;
    }
    // The wait for clients failed: no further clients, only the stop.
    if (pCtx->fdListen >= 0)
    {
        close(pCtx->fdListen);
        pCtx->fdListen = -1;
    }
    stop.wait(INFINITE);
    return 0;
}

void quilTrayIpcDestroy(const QuilTrayEnv *, void *pInstance)
{
    auto *pCtx = static_cast<IpcContext *>(pInstance);
    if (pCtx->fdListen >= 0)
    {
        sockaddr_un addr{};
        socklen_t cb = sizeof(addr);
        if (getsockname(pCtx->fdListen, reinterpret_cast<sockaddr *>(&addr), &cb) == 0 && addr.sun_path[0])
            unlink(addr.sun_path);
        close(pCtx->fdListen);
        pCtx->fdListen = -1;
    }
    pCtx->pEnv = nullptr;
}
