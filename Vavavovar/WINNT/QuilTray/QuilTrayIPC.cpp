// The tray's IPC server: other programs of the session ask for a balloon tip from the tray's
// icon, or end the server. One client at a time, one message per connection: a 16-byte header
// (type, payload size, two words not read), then the payload.
//
// Linux notes:
// - The server is a Unix-domain socket "QuilTrayIPC" in the session's private runtime folder
//   (mode 0700, the user's own); a peer of another user is refused.
// - Every read is checked and waits on the stop event too: a short or failed read ends that
//   connection, and the server ends promptly when the components stop. A client has a few
//   seconds for its whole message: one that sends part of it and waits is ended then, so it
//   holds the next clients out no longer.
// - The private runtime folder is $XDG_RUNTIME_DIR when it is the user's own and closed to
//   others, else the folder ".quil-session" in the user's home folder (which nobody else can
//   write in); no shared folder such as /tmp, where another user could make the name first.
// - Payload sizes are bounded: a balloon request larger than its record, or a skipped
//   message above 64 KiB, ends the connection unread. Texts are cut at their field sizes.
#include "QuilTray.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>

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

/** Reads all cb bytes before the deadline; false on a short or failed read, at the deadline
 *  or when the stop event is set. */
bool ipcReadAll(int fd, void *pv, size_t cb, const QuilTrayStopEvent &stop,
                std::chrono::steady_clock::time_point deadline)
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        auto const cMsLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (cMsLeft <= 0)
            return false;
        pollfd apfd[2] = { { fd, POLLIN, 0 }, { stop.fd(), POLLIN, 0 } };
        int const cReady = poll(apfd, 2, int(cMsLeft));
        if (cReady < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (cReady == 0)
            return false;   // the client's time is up
        if (apfd[1].revents)
            return false;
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

bool ipcPeerIsUser(int fd)
{
    ucred cred{};
    socklen_t cb = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0 && cred.uid == geteuid();
}

/** Serves one connected client; false when the server is to end. */
bool ipcServeClient(int fd, const QuilTrayStopEvent &stop)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kcMsClientDeadline);
    QuilTrayIpcHeader hdr;
    if (!ipcReadAll(fd, &hdr, sizeof(hdr), stop, deadline))
        return true;
    switch (hdr.uMsgType)
    {
        case kMsgQuit1:
        case kMsgQuit2:
            return false;
        case kMsgBalloon:
        {
            QuilTrayIpcBalloonMsg msg;
            if (hdr.cbPayload > sizeof(msg) || !ipcReadAll(fd, &msg, sizeof(msg), stop, deadline))
                return true;
            msg.szContent[sizeof(msg.szContent) - 1] = '\0';
            msg.szTitle[sizeof(msg.szTitle) - 1] = '\0';
            quilTrayShowBalloon(quilTrayInstance(), quilTrayToolWindow(), QUILTRAY_ICON_ID, msg.szContent, msg.szTitle,
                                msg.cMsTimeout, msg.fInfoFlags);
            return true;
        }
        default:
            if (hdr.cbPayload && hdr.cbPayload <= kcbMaxSkipped)
            {
                std::vector<uint8_t> ab(hdr.cbPayload);
                ipcReadAll(fd, ab.data(), ab.size(), stop, deadline);
            }
            return true;
    }
}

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
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    while (pCtx->fdListen >= 0)
    {
        pollfd apfd[2] = { { pCtx->fdListen, POLLIN, 0 }, { stop.fd(), POLLIN, 0 } };
        if (poll(apfd, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (apfd[1].revents)
            return 0;
        int const fd = accept4(pCtx->fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        bool fGoOn = true;
        if (ipcPeerIsUser(fd))
            fGoOn = ipcServeClient(fd, stop);
        close(fd);
        if (!fGoOn)
            return 0;
        if (stop.wait(10))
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
