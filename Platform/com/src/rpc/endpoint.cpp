// Endpoints of local servers.
//
// Linux notes:
// - The endpoint is a socket file in a private 0700 folder rather than a name any process
//   could bind first; the folder's owner and mode are checked without following links.
// - Both ends check the other's user with SO_PEERCRED: a peer of another user is refused
//   (E_ACCESSDENIED), as COM's activation and access rights would refuse it.
#include <com/rpc/endpoint.h>

#include <com/rpc/channel.h>

#include "endpoint-hello.h"

#include <rt/sha256.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace com::rpc {

namespace {

/** How long a server may take to greet us once connected. */
constexpr int kcMsHelloTimeout = 30000;

bool readHello(int fd, EndpointHello &hello)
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
            return false;
        ssize_t cb = ::recv(fd, pb, cbLeft, 0);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        pb += cb;
        cbLeft -= static_cast<size_t>(cb);
    }
    return hello.u32Magic == kEndpointHelloMagic && hello.u32Version == kEndpointHelloVersion;
}

} // namespace

HRESULT endpointFolder(std::string &strFolder) noexcept
{
    try
    {
        const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        if (pszRuntime && pszRuntime[0] == '/')
            strFolder = std::string(pszRuntime) + "/quil";
        else
            strFolder = "/tmp/quil-" + std::to_string(::geteuid());
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    if (::mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return E_ACCESSDENIED;
    struct stat st;
    if (::lstat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077))
        return E_ACCESSDENIED;
    return S_OK;
}

HRESULT endpointPath(const char *pszHome, std::string &strPath) noexcept
{
    char szReal[PATH_MAX];
    if (!::realpath(pszHome, szReal))
        return E_INVALIDARG;
    std::string strFolder;
    HRESULT hrc = endpointFolder(strFolder);
    if (FAILED(hrc))
        return hrc;
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(szReal, std::char_traits<char>::length(szReal), abHash);
    char szDigest[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szDigest, sizeof(szDigest));
    try
    {
        strPath = strFolder + "/" + std::string(szDigest, 32) + ".sock";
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
    if (!readHello(fd, hello))
    {
        ::close(fd);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (FAILED(hello.hrc))
    {
        ::close(fd);
        return hello.hrc;
    }
    pChannel = openChannel(fd);
    return pChannel ? S_OK : E_OUTOFMEMORY;
}

} // namespace com::rpc
