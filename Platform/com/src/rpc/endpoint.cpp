// Endpoints of local servers.
//
// Linux notes:
// - The endpoint is a socket file in a private 0700 folder rather than a name any process
//   could bind first; the folder's owner and mode are checked without following links.
// - Without XDG_RUNTIME_DIR the folder is ".quil-run" in the home folder: HOME, as for every
//   other path of ours, else the one the user database names (when that is the user's own and
//   closed to others' writes, and the socket path fits), else "/tmp/quil-<uid>", which another
//   user could have made first: a folder that cannot be used leaves an error object that names
//   it, its owner and the way out.
// - Both ends check the other's user with SO_PEERCRED: a peer of another user is refused
//   (E_ACCESSDENIED), as COM's activation and access rights would refuse it.
// - The folder follows the environment, the server the home folder: a running server names
//   its endpoint in the home's instance lock file, where a client whose environment gives
//   another folder finds it. The name counts only while a server holds the file's lock and
//   names a socket of this home: a home copied with its lock file (cp -a) leads its clients
//   to a server of its own, not to the original's.
// - A server that the client reaches while it is killed ends the connection before its
//   greeting: that counts as nobody listening, so the client starts the next server.
// - A killed server cannot remove its socket file. Beside its socket a server puts a link
//   "<name>.home" to its home folder; the next server start in the folder removes the socket
//   files whose home's instance lock nobody holds, holding that lock itself meanwhile (a
//   server of that home takes it before it puts its socket there). The check never connects
//   to a server: a connection would count against its limit of clients. A socket without a
//   link is left to its home's next server. One whose linked home cannot tell (it is gone or
//   unreadable, is not the home the socket is named after, or has no lock file that is a
//   regular file of ours: a FIFO there is never opened to wait for a writer) goes only
//   when the kernel's list of bound sockets ("/proc/net/unix") has nothing bound at it, and
//   stays when that list cannot be read: a server of a home moved or deleted while it runs,
//   or a link someone changed, never costs a live server its socket.
#include <com/rpc/endpoint.h>

#include <com/rpc/channel.h>

#include "endpoint-hello.h"
#include "errorinfo-wire.h"

#include <rt/sha256.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace com::rpc {

namespace {

/** How long a server may take to greet us once connected. */
constexpr int kcMsHelloTimeout = 30000;
/** The endpoint folder's name in the user's home folder. */
constexpr char kszHomeFolderName[] = ".quil-run";
/** The longest folder whose endpoints fit a socket address: "/<32 digits>.sock" follows. */
constexpr size_t kcchMaxFolder = sizeof(sockaddr_un::sun_path) - 1 - (1 + 32 + 5);

std::string printfString(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string printfString(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    char szText[1024];
    std::vsnprintf(szText, sizeof(szText), pszFormat, va);
    va_end(va);
    return szText;
}

/** The name of user uid from the user database; "?" when it has none. */
std::string userName(uid_t uid)
{
    struct passwd pwd;
    struct passwd *pResult = nullptr;
    char szBuf[4096];
    if (::getpwuid_r(uid, &pwd, szBuf, sizeof(szBuf), &pResult) != 0 || !pResult || !pResult->pw_name)
        return "?";
    return pResult->pw_name;
}

/**
 * Our home folder, when it is a folder of ours that nobody else may write into: HOME when it
 * is set to an absolute path (the same home as the user home folder and the machines), else
 * the one the user database names.
 */
bool privateHomeFolder(std::string &strHome)
{
    const char *pszHome = std::getenv("HOME");
    struct passwd pwd;
    struct passwd *pResult = nullptr;
    char szBuf[4096];
    if (!pszHome || pszHome[0] != '/')
    {
        if (::getpwuid_r(::geteuid(), &pwd, szBuf, sizeof(szBuf), &pResult) != 0 || !pResult || !pResult->pw_dir
            || pResult->pw_dir[0] != '/')
            return false;
        pszHome = pResult->pw_dir;
    }
    struct stat st;
    if (::lstat(pszHome, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return false;
    strHome = pszHome;
    while (strHome.size() > 1 && strHome.back() == '/')
        strHome.pop_back();
    if (strHome == "/")
        strHome.clear();
    return true;
}

/**
 * Why the folder cannot hold our endpoints, in words a user can act on, or empty when it can:
 * it must be a real folder of ours closed to others (looked at without following a link).
 */
std::string whyNotPrivate(const std::string &strFolder)
{
    const char *pszFolder = strFolder.c_str();
    struct stat st;
    if (::lstat(pszFolder, &st) != 0)
        return printfString("Could not examine the folder '%s' for the endpoints of the API server: %s", pszFolder,
                            std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return printfString("'%s', where the endpoints of the API server belong, is not a folder but %s; remove it, "
                            "or set XDG_RUNTIME_DIR to a private folder of yours",
                            pszFolder, S_ISLNK(st.st_mode) ? "a symbolic link" : "a file");
    if (st.st_uid != ::geteuid())
        return printfString("The folder '%s' for the endpoints of the API server belongs to user '%s' (uid %u), "
                            "not to you (uid %u): another user created it first. Have its owner or the "
                            "administrator remove it, or set XDG_RUNTIME_DIR to a private folder of yours",
                            pszFolder, userName(st.st_uid).c_str(), static_cast<unsigned>(st.st_uid),
                            static_cast<unsigned>(::geteuid()));
    if (st.st_mode & 077)
        return printfString("The folder '%s' for the endpoints of the API server is open to other users (mode %03o); "
                            "make it private with \"chmod 700 %s\", or remove it",
                            pszFolder, static_cast<unsigned>(st.st_mode & 0777), pszFolder);
    return std::string();
}

/** Creates the folder (mode 0700) when missing; then as whyNotPrivate. */
std::string whyNotUsable(const std::string &strFolder)
{
    if (::mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return printfString("Could not create the folder '%s' for the endpoints of the API server: %s",
                            strFolder.c_str(), std::strerror(errno));
    return whyNotPrivate(strFolder);
}

/** What came of waiting for a server's greeting. */
enum class Hello
{
    Read,   ///< a greeting of ours
    Ended,  ///< the connection ended first: whoever listened has ended (a killed server's queue)
    Missing ///< nothing within the wait, or not our greeting
};

Hello readHello(int fd, EndpointHello &hello)
{
    auto *pb = reinterpret_cast<uint8_t *>(&hello);
    size_t cbLeft = sizeof(hello);
    while (cbLeft)
    {
        struct pollfd pfd = {fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, kcMsHelloTimeout);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return Hello::Missing;
        ssize_t cb = ::recv(fd, pb, cbLeft, 0);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb == 0 || (cb < 0 && (errno == ECONNRESET || errno == EPIPE)))
            return Hello::Ended;
        if (cb < 0)
            return Hello::Missing;
        pb += cb;
        cbLeft -= static_cast<size_t>(cb);
    }
    return hello.u32Magic == kEndpointHelloMagic && hello.u32Version == kEndpointHelloVersion ? Hello::Read
                                                                                              : Hello::Missing;
}

/** The socket file's name for the home folder: see endpointPath. */
bool endpointName(const char *pszHome, std::string &strName)
{
    char szReal[PATH_MAX];
    if (!::realpath(pszHome, szReal))
        return false;
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(szReal, std::char_traits<char>::length(szReal), abHash);
    char szDigest[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szDigest, sizeof(szDigest));
    strName.assign(szDigest, 32);
    strName += ".sock";
    return true;
}

/**
 * Opens a home's instance lock file to look at it, never waiting whatever it is (a FIFO
 * there would hold an open for reading until a writer comes); -1 when it is missing or not a
 * regular file of ours.
 */
int openLockFileToLook(const std::string &strLock)
{
    int const fd = ::open(strLock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Whether a server holds the lock file open as fd (its lock is taken, not by us). */
bool heldByAServer(int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
    {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

HRESULT endpointFolder(std::string &strFolder, std::string *pstrWhy) noexcept
{
    std::string strWhy;
    HRESULT hrc = E_ACCESSDENIED;
    try
    {
        std::vector<std::string> candidates;
        const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        if (pszRuntime && pszRuntime[0] == '/')
            candidates.push_back(std::string(pszRuntime) + "/quil");
        else
        {
            // Where no other user can get there first; then the shared temporary folder.
            std::string strHome;
            if (privateHomeFolder(strHome) && strHome.size() + sizeof(kszHomeFolderName) <= kcchMaxFolder)
                candidates.push_back(strHome + "/" + kszHomeFolderName);
            candidates.push_back("/tmp/quil-" + std::to_string(::geteuid()));
        }
        for (const std::string &strCandidate : candidates)
        {
            strWhy = whyNotUsable(strCandidate);
            if (strWhy.empty())
            {
                strFolder = strCandidate;
                return S_OK;
            }
        }
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
        strWhy.clear();
    }
    if (!strWhy.empty())
        setPlainErrorInfo(kszTransportErrorSource, strWhy.c_str());
    if (pstrWhy)
        pstrWhy->swap(strWhy);
    return hrc;
}

HRESULT endpointPath(const char *pszHome, std::string &strPath, std::string *pstrWhy) noexcept
{
    try
    {
        std::string strName;
        if (!endpointName(pszHome, strName))
            return E_INVALIDARG;
        std::string strFolder;
        HRESULT hrc = endpointFolder(strFolder, pstrWhy);
        if (FAILED(hrc))
            return hrc;
        strPath = strFolder + "/" + strName;
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    if (strPath.size() >= sizeof(sockaddr_un::sun_path))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT connectEndpoint(const std::string &strPath, std::shared_ptr<Connection> &pChannel) noexcept
{
    pChannel.reset();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strPath.size() >= sizeof(addr.sun_path))
        return E_INVALIDARG;
    strPath.copy(addr.sun_path, strPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    {
        int const iErr = errno;
        ::close(fd);
        return iErr == EACCES || iErr == EPERM ? E_ACCESSDENIED : HRESULT_RPC_S_SERVER_UNAVAILABLE;
    }
    // Whoever bound the name must be ourselves: another user's server is never used.
    struct ucred cred = {};
    socklen_t cbCred = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) != 0 || cred.uid != ::geteuid())
    {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    EndpointHello hello = {};
    Hello const enmHello = readHello(fd, hello);
    if (enmHello != Hello::Read)
    {
        ::close(fd);
        // A server killed with us in its listener's queue ends the connection unanswered: as
        // if nobody had listened, the next server is started.
        return enmHello == Hello::Ended ? HRESULT_RPC_S_SERVER_UNAVAILABLE : CO_E_SERVER_EXEC_FAILURE;
    }
    if (FAILED(hello.hrc))
    {
        ::close(fd);
        return hello.hrc;
    }
    pChannel = openChannel(fd);
    return pChannel ? S_OK : E_OUTOFMEMORY;
}

std::string instanceLockPath(const char *pszHome)
{
    return std::string(pszHome) + "/QuilSVC.lock";
}

bool recordedEndpointPath(const char *pszHome, std::string &strPath) noexcept
{
    try
    {
        int const fd = openLockFileToLook(instanceLockPath(pszHome));
        if (fd < 0)
            return false;
        // Only a lock file that a live server holds names where it listens: a copy of the home
        // (its lock file copied with it, naming the original's socket) or one left by a killed
        // server does not.
        char szPath[sizeof(sockaddr_un::sun_path)];
        ssize_t const cb = heldByAServer(fd) ? ::read(fd, szPath, sizeof(szPath)) : -1;
        ::close(fd);
        if (cb <= 1 || static_cast<size_t>(cb) >= sizeof(szPath) || szPath[0] != '/'
            || std::memchr(szPath, '\0', static_cast<size_t>(cb)))
            return false;
        // Anyone who could write into the folder could put a listener of theirs under the name
        // (the lock file may be planted, or stale and its path bound by someone else since).
        std::string const strRecorded(szPath, static_cast<size_t>(cb));
        size_t const offSlash = strRecorded.rfind('/');
        if (offSlash == 0 || !whyNotPrivate(strRecorded.substr(0, offSlash)).empty())
            return false;
        // A server names its socket after its own home folder: one named after another home
        // serves that home, not this one.
        std::string strName;
        if (!endpointName(pszHome, strName) || strRecorded.compare(offSlash + 1, std::string::npos, strName) != 0)
            return false;
        strPath = strRecorded;
        return true;
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
}

std::string whyInstanceLockUnusable(const char *pszHome)
{
    std::string const strLock = instanceLockPath(pszHome);
    struct stat st;
    if (::lstat(strLock.c_str(), &st) != 0)
        return std::string(); // missing (or unreadable, which the server's start reports)
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        return std::string();
    if (S_ISREG(st.st_mode))
        return printfString("The lock file '%s' of the API server belongs to user '%s' (uid %u), not to you: remove it",
                            strLock.c_str(), userName(st.st_uid).c_str(), static_cast<unsigned>(st.st_uid));
    const char *pszKind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                        : S_ISFIFO(st.st_mode)   ? "a FIFO"
                        : S_ISDIR(st.st_mode)    ? "a folder"
                        : S_ISSOCK(st.st_mode)   ? "a socket"
                                                 : "a device";
    return printfString("The lock file '%s' of the API server is %s, not a regular file: remove it", strLock.c_str(),
                        pszKind);
}

namespace {

constexpr char kszSocketSuffix[] = ".sock";
constexpr char kszHomeSuffix[] = ".home";

/** Whether the name is one endpointPath gives: 32 hexadecimal digits and ".sock". */
bool isEndpointName(const char *pszName) noexcept
{
    for (int i = 0; i < 32; i++)
        if (!std::isxdigit(static_cast<unsigned char>(pszName[i])))
            return false;
    return std::strcmp(pszName + 32, kszSocketSuffix) == 0;
}

/** The link beside an endpoint's socket file that names its server's home folder. */
std::string homeLinkOf(const std::string &strEndpoint)
{
    return strEndpoint.substr(0, strEndpoint.size() - (sizeof(kszSocketSuffix) - 1)) + kszHomeSuffix;
}

/**
 * The endpoint names in the folder that a socket is bound at, as the kernel lists the bound
 * sockets ("/proc/net/unix", whose paths may name the folder otherwise than we do: compared as
 * folders). False when the list cannot be read. No server is connected to.
 */
bool boundEndpointNames(const std::string &strFolder, std::set<std::string> &names)
{
    struct stat stFolder;
    if (::stat(strFolder.c_str(), &stFolder) != 0)
        return false;
    FILE *pFile = std::fopen("/proc/net/unix", "re");
    if (!pFile)
        return false;
    char *pszLine = nullptr;
    size_t cbLine = 0;
    bool fHeader = true;
    while (::getline(&pszLine, &cbLine, pFile) > 0)
    {
        if (std::exchange(fHeader, false))
            continue;
        // "Num: RefCount Protocol Flags Type St Inode Path": the path follows the seventh field.
        const char *psz = pszLine;
        for (int i = 0; i < 7; i++)
        {
            psz += std::strspn(psz, " ");
            psz += std::strcspn(psz, " \n");
        }
        psz += std::strspn(psz, " ");
        if (*psz != '/')
            continue; // unnamed or abstract
        std::string const strPath(psz, std::strcspn(psz, "\n"));
        size_t const offSlash = strPath.rfind('/');
        std::string const strName = strPath.substr(offSlash + 1);
        struct stat stDir;
        if (isEndpointName(strName.c_str()) && ::stat(offSlash ? strPath.substr(0, offSlash).c_str() : "/", &stDir) == 0
            && stDir.st_dev == stFolder.st_dev && stDir.st_ino == stFolder.st_ino)
            names.insert(strName);
    }
    std::free(pszLine);
    std::fclose(pFile);
    return true;
}

} // namespace

void nameEndpointHome(const std::string &strEndpoint, const char *pszHome) noexcept
{
    try
    {
        char szReal[PATH_MAX];
        if (!::realpath(pszHome, szReal))
            return;
        std::string const strLink = homeLinkOf(strEndpoint);
        ::unlink(strLink.c_str());
        (void)::symlink(szReal, strLink.c_str());
    }
    catch (const std::bad_alloc &)
    {
        // Without the link, a socket this server leaves behind goes with its home's next server.
    }
}

void forgetEndpointHome(const std::string &strEndpoint) noexcept
{
    try
    {
        ::unlink(homeLinkOf(strEndpoint).c_str());
    }
    catch (const std::bad_alloc &)
    {
    }
}

void removeDeadEndpoints(const std::string &strKeep) noexcept
{
    try
    {
        std::string strFolder;
        if (FAILED(endpointFolder(strFolder)))
            return;
        DIR *pDir = ::opendir(strFolder.c_str());
        if (!pDir)
            return;
        std::vector<std::string> candidates;
        while (struct dirent *pEntry = ::readdir(pDir))
            if (isEndpointName(pEntry->d_name))
                candidates.push_back(strFolder + "/" + pEntry->d_name);
        ::closedir(pDir);
        std::set<std::string> bound;
        bool fBoundRead = false, fBoundKnown = false;
        for (const std::string &strPath : candidates)
        {
            if (strPath == strKeep)
                continue;
            std::string const strLink = homeLinkOf(strPath);
            char szHome[PATH_MAX];
            ssize_t const cch = ::readlink(strLink.c_str(), szHome, sizeof(szHome) - 1);
            if (cch <= 0)
                continue; // whose it is, is not known: the next server of its home replaces it
            szHome[cch] = '\0';
            // The home's server holds its lock while it runs and takes it before it puts its
            // socket file there: with the lock held here, the file is a dead server's. Only a
            // home that is there, is the one the socket is named after and has its lock file
            // can tell so.
            std::string strOfHome;
            int const fdLock = SUCCEEDED(endpointPath(szHome, strOfHome)) && strOfHome == strPath
                             ? openLockFileToLook(instanceLockPath(szHome))
                             : -1;
            if (fdLock >= 0)
            {
                bool const fDead = ::flock(fdLock, LOCK_EX | LOCK_NB) == 0;
                if (fDead)
                {
                    ::unlink(strPath.c_str());
                    ::unlink(strLink.c_str());
                }
                ::close(fdLock);
                continue;
            }
            // Any other home (gone, moved, unreadable, a link someone changed) may still have
            // its server: its socket goes only when the kernel has nothing bound at it.
            if (!std::exchange(fBoundRead, true))
                fBoundKnown = boundEndpointNames(strFolder, bound);
            if (!fBoundKnown || bound.count(strPath.substr(strFolder.size() + 1)))
                continue;
            ::unlink(strPath.c_str());
            ::unlink(strLink.c_str());
        }
    }
    catch (const std::exception &)
    {
        // No memory for the look: the files stay until the next start.
    }
}

} // namespace com::rpc
