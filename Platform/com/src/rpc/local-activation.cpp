// Reaching a local server: one connection per endpoint, shared by every activation of the
// process; the server is started when nobody listens.
//
// Linux notes:
// - The server is started detached: a new session, standard streams on /dev/null and no
//   other descriptor of ours. Clients serialise the start on "<home>/QuilSVC.start.lock", so
//   that they start one server, not one each; one that waits for that lock connects meanwhile,
//   and after ten seconds goes on without it, so a client stopped while it holds the lock
//   keeps no other from its server.
// - A server listening at another endpoint than ours (its start had another HOME or
//   XDG_RUNTIME_DIR) is found through the path it named in the home's instance lock file,
//   also while the server we started waits for the home folder that one holds. A path there
//   outside a private folder of ours is not connected to, and a peer there of another user
//   is no server of ours: either way the client goes on to its own endpoint and server, so a
//   planted or stale lock file cannot keep the home's clients from their server.
// - A server that has withdrawn its class objects is ending (a starting one offers them before
//   it listens). An activation it refuses for that reason, or that meets a server killed under
//   it, drops the shared connection and asks anew, for as long as a start may take: once the
//   ending server has withdrawn its endpoint the next server is started (it waits for the
//   home folder until the ending one is gone), as the request would have done had it come a
//   moment later; an ending server that takes its last request back serves it itself. Only a
//   server that neither ends nor serves within that time fails the activation, with a text
//   that says so.
#include "local-activation.h"

#include "connection.h"
#include "errorinfo-wire.h"

#include <com/rpc/channel.h>
#include <com/rpc/endpoint.h>
#include <com/user-home.h>

#include <rt/err.h>
#include <rt/path.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace com::rpc {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kRetryInterval = std::chrono::milliseconds(20);
/**
 * How often a client looks whether the server it started listens, for as long as a start
 * usually takes (some tens of milliseconds): a long interval there would be most of the wait.
 */
constexpr auto kEarlyStartInterval = std::chrono::milliseconds(2);
constexpr auto kEarlyStartTime = std::chrono::milliseconds(500);
/**
 * How long a client waits for the start lock before it starts a server without it: its holder
 * may be stopped or hang. A holder whose start takes longer only finds a second server waiting
 * for the home folder.
 */
constexpr auto kStartLockWait = std::chrono::seconds(10);

std::mutex g_activationLock;
std::map<std::string, std::shared_ptr<Connection>> g_channels;

/** An exclusive flock on a file, taken by tryLock and held for the scope. */
class FileLock
{
public:
    /** Whatever is at strPath, the open never waits; anything but a regular file is no lock. */
    explicit FileLock(const std::string &strPath) noexcept
    {
        m_fd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st;
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    /** Takes the lock if nobody holds it; true also where there is no file to lock. */
    bool tryLock() noexcept
    {
        if (m_fd < 0)
            return true;
        for (;;)
        {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EINTR)
                return errno != EWOULDBLOCK;
        }
    }

private:
    int m_fd = -1;
};

/**
 * Starts the server detached. The child stays ours until it exits (a thread reaps it), so
 * fExited tells whether it gave up before listening.
 */
HRESULT spawnServer(const std::string &strServer, std::shared_ptr<std::atomic<bool>> &pfExited) noexcept
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char szEmbedding[] = "--embedding";
    std::string strProgram = strServer;
    char *apszArgs[] = {strProgram.data(), szEmbedding, nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, strProgram.c_str(), &actions, &attr, apszArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return CO_E_SERVER_EXEC_FAILURE;
    try
    {
        pfExited = std::make_shared<std::atomic<bool>>(false);
        std::thread([pid, pfExited] {
            int iStatus = 0;
            while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR)
            {
            }
            *pfExited = true;
        }).detach();
    }
    catch (const std::exception &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

/** Drops the shared connection to strPath if it is still pChannel. */
void forgetChannel(const std::string &strPath, const std::shared_ptr<Connection> &pChannel)
{
    std::lock_guard<std::mutex> guard(g_activationLock);
    auto it = g_channels.find(strPath);
    if (it != g_channels.end() && it->second == pChannel)
        g_channels.erase(it);
}

/**
 * A live connection to the endpoint, starting the server if needed. With fRecorded, a server
 * of the home that listens elsewhere (its clients' environment named another folder) is used
 * before one is started.
 */
HRESULT channelTo(const std::string &strHome, const std::string &strPath, const std::string &strServer,
                  bool fRecorded, std::shared_ptr<Connection> &pChannel)
{
    {
        std::lock_guard<std::mutex> guard(g_activationLock);
        auto it = g_channels.find(strPath);
        if (it != g_channels.end() && !it->second->isDead())
        {
            pChannel = it->second;
            return S_OK;
        }
    }
    auto const fnConnect = [&] {
        HRESULT hrcConnect = connectEndpoint(strPath, pChannel);
        std::string strRecorded;
        if (hrcConnect == HRESULT_RPC_S_SERVER_UNAVAILABLE && fRecorded
            && recordedEndpointPath(strHome.c_str(), strRecorded) && strRecorded != strPath)
        {
            hrcConnect = connectEndpoint(strRecorded, pChannel);
            // Whoever listens there but is not us is no server of this home: ours is started.
            if (hrcConnect == E_ACCESSDENIED)
                hrcConnect = HRESULT_RPC_S_SERVER_UNAVAILABLE;
        }
        return hrcConnect;
    };
    // Whoever holds the start lock is starting the server, or is stopped or hangs holding it
    // (a client process stopped with SIGSTOP): a server that begins listening meanwhile is
    // used, and after kStartLockWait the client starts one without the lock (a second server
    // waits for the home folder until the first has ended).
    FileLock spawnLock(strHome + "/QuilSVC.start.lock");
    HRESULT hrc = fnConnect();
    if (hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE && !spawnLock.tryLock())
    {
        auto const tsLockDeadline = std::chrono::steady_clock::now() + kStartLockWait;
        do
        {
            std::this_thread::sleep_for(kRetryInterval);
            hrc = fnConnect();
        } while (hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE && !spawnLock.tryLock()
                 && std::chrono::steady_clock::now() < tsLockDeadline);
        // Taken as its holder let go: the server that one started may listen by now.
        if (hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE)
            hrc = fnConnect();
    }
    if (hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE)
    {
        // No server could take a lock file that is not one: say so rather than start one in vain.
        std::string const strWhyNot = whyInstanceLockUnusable(strHome.c_str());
        if (!strWhyNot.empty())
        {
            setPlainErrorInfo(kszTransportErrorSource, strWhyNot.c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        std::shared_ptr<std::atomic<bool>> pfExited;
        hrc = spawnServer(strServer, pfExited);
        auto const tsStarted = std::chrono::steady_clock::now();
        auto const tsDeadline = tsStarted + kStartTimeout;
        if (SUCCEEDED(hrc))
            for (;;)
            {
                // A server of the home that began listening elsewhere meanwhile (the one ours
                // waits for) is used as well.
                hrc = fnConnect();
                if (hrc != HRESULT_RPC_S_SERVER_UNAVAILABLE)
                    break;
                // Checked after the attempt: a server that listened and then ended still counts.
                bool const fExited = *pfExited;
                if (fExited || std::chrono::steady_clock::now() >= tsDeadline)
                {
                    std::string const strText =
                        fExited ? "The API server '" + strServer + "' ended before it served this client; its log '"
                                      + strHome + "/QuilSVC.log' may say why"
                                : "The API server '" + strServer + "' did not begin serving the home folder '" + strHome
                                      + "' within 30 seconds";
                    setPlainErrorInfo(kszTransportErrorSource, strText.c_str());
                    hrc = CO_E_SERVER_EXEC_FAILURE;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::steady_clock::now() - tsStarted < kEarlyStartTime
                                                ? kEarlyStartInterval
                                                : kRetryInterval);
            }
    }
    if (FAILED(hrc))
        return hrc;
    std::lock_guard<std::mutex> guard(g_activationLock);
    g_channels[strPath] = pChannel;
    return S_OK;
}

} // namespace

HRESULT getLocalServerClassObject(REFCLSID rclsid, const std::string &strServer, REFIID riid, void **ppv) noexcept
{
    char szHome[RTPATH_MAX];
    if (RT_FAILURE(userHomeFolder(szHome, sizeof(szHome))))
        return CO_E_SERVER_EXEC_FAILURE;
    try
    {
        std::string strPath;
        HRESULT hrc = endpointPath(szHome, strPath);
        if (FAILED(hrc))
            return hrc;
        auto const tsDeadline = std::chrono::steady_clock::now() + kStartTimeout;
        for (int iTry = 1;; iTry++)
        {
            std::shared_ptr<Connection> pChannel;
            // A server found through its record that is ending is not asked again: the next
            // try starts the one of our endpoint, which waits until the ending one is gone.
            hrc = channelTo(szHome, strPath, strServer, iTry == 1, pChannel);
            if (FAILED(hrc))
                return hrc;
            hrc = getRemoteClassObject(*pChannel, rclsid, riid, ppv);
            // Suspended (stopping), or revoked in its last moments: the server is ending. A
            // connection that breaks on this first call was to a server that had just ended
            // (kept from before, its end not yet seen): the next try starts a new one.
            bool const fEnding = hrc == CO_E_SERVER_STOPPING || hrc == REGDB_E_CLASSNOTREG
                              || hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE || hrc == HRESULT_RPC_S_CALL_FAILED
                              || hrc == HRESULT_RPC_S_CALL_FAILED_DNE;
            if (!fEnding)
                return hrc;
            if (std::chrono::steady_clock::now() >= tsDeadline)
            {
                std::string const strText = std::string("The API server of the home folder '") + szHome
                                          + "' was ending and neither ended nor served this client within 30 seconds";
                setPlainErrorInfo(kszTransportErrorSource, strText.c_str());
                return hrc;
            }
            forgetChannel(strPath, pChannel);
            std::this_thread::sleep_for(kRetryInterval);
        }
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

} // namespace com::rpc
