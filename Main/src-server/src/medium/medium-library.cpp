// Medium: the interface records each medium hands to the disk image library: the error
// interface that collects the library's reports into the suffix of the medium's error texts,
// the configuration interface over the medium's properties, and the TCP interface for formats
// whose storage is reached over the network.
//
// Linux notes:
// - TCP connections are made with the host's resolver and sockets and then handed to the
//   runtime's socket handles; flushing sets and clears TCP_NODELAY, which sends what is queued.
#include <server/medium/medium.h>

#include "medium-data.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/socket.h>
#include <rt/string.h>

#include <cstring>
#include <optional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

struct VDSOCKETINT
{
    RTSOCKETHANDLE hSocket = NIL_RTSOCKETHANDLE;
};

namespace {

int tcpConnect(const char *pszAddress, uint32_t uPort, RTSOCKETHANDLE *phSocket)
{
    if (!pszAddress || !*pszAddress || uPort == 0 || uPort > 65535)
        return VERR_INVALID_PARAMETER;
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    char szPort[16];
    RTStrPrintf(szPort, sizeof(szPort), "%u", uPort);
    addrinfo *pList = nullptr;
    if (getaddrinfo(pszAddress, szPort, &Hints, &pList) != 0 || !pList)
        return VERR_NET_HOST_NOT_FOUND;
    int vrc = VERR_NET_CONNECTION_REFUSED;
    for (addrinfo *p = pList; p; p = p->ai_next)
    {
        int const fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd < 0)
        {
            vrc = RTErrConvertFromErrno(unsigned(errno));
            continue;
        }
        if (::connect(fd, p->ai_addr, p->ai_addrlen) == 0)
        {
            vrc = RTSocketFromNative(phSocket, fd);
            if (RT_FAILURE(vrc))
                ::close(fd);
            break;
        }
        vrc = RTErrConvertFromErrno(unsigned(errno));
        ::close(fd);
    }
    freeaddrinfo(pList);
    return vrc;
}

int setNoDelay(RTSOCKETHANDLE hSocket, bool fNoDelay)
{
    int const iOn = fNoDelay ? 1 : 0;
    if (setsockopt(int(RTSocketToNative(hSocket)), IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn)) != 0)
        return RTErrConvertFromErrno(unsigned(errno));
    return VINF_SUCCESS;
}

} // namespace

/** The callbacks, with access to the medium's data. */
struct MediumLibraryCallbacks
{
    static Medium::Data &data(void *pvUser) { return *static_cast<Medium *>(pvUser)->m; }

    static void onError(void *pvUser, int rc, const char *, unsigned, const char *, const char *pszFormat, va_list va)
    {
        if (!pvUser)
            return;
        char *psz = nullptr;
        RTStrAPrintfV(&psz, pszFormat, va);
        com::Utf8Str const strMessage(psz ? psz : "");
        RTStrFree(psz);
        com::Utf8Str &rError = data(pvUser).vdError;
        if (rError.isEmpty())
            rError = com::Utf8StrFmt("%s (%Rrc)", strMessage.c_str(), rc);
        else
            rError = com::Utf8StrFmt("%s.\n%s (%Rrc)", rError.c_str(), strMessage.c_str(), rc);
    }

    static bool areKeysValid(void *pvUser, const char *)
    {
        return pvUser != nullptr;
    }

    /** The value of a property that is set and not empty, or nothing. */
    static std::optional<std::string> value(void *pvUser, const char *pszName)
    {
        std::shared_ptr<const PropertyMap> const pMap = data(pvUser).properties.load();
        auto const it = pMap->find(pszName ? pszName : "");
        if (it == pMap->end() || it->second.empty())
            return std::nullopt;
        return it->second;
    }

    static int querySize(void *pvUser, const char *pszName, size_t *pcbValue)
    {
        if (!RT_VALID_PTR(pcbValue))
            return VERR_INVALID_POINTER;
        if (!pvUser)
            return VERR_GENERAL_FAILURE;
        std::optional<std::string> const pValue = value(pvUser, pszName);
        if (!pValue)
            return VERR_CFGM_VALUE_NOT_FOUND;
        *pcbValue = pValue->size() + 1;
        return VINF_SUCCESS;
    }

    static int query(void *pvUser, const char *pszName, char *pszValue, size_t cchValue)
    {
        if (!RT_VALID_PTR(pszValue))
            return VERR_INVALID_POINTER;
        if (!pvUser)
            return VERR_GENERAL_FAILURE;
        std::optional<std::string> const pValue = value(pvUser, pszName);
        if (!pValue)
            return VERR_CFGM_VALUE_NOT_FOUND;
        if (pValue->size() >= cchValue)
            return VERR_CFGM_NOT_ENOUGH_SPACE;
        std::memcpy(pszValue, pValue->c_str(), pValue->size() + 1);
        return VINF_SUCCESS;
    }

    static int socketCreate(uint32_t fFlags, VDSOCKET *pSock)
    {
        if (fFlags & 1) // the library's poll-style sockets are not offered
            return VERR_NOT_SUPPORTED;
        VDSOCKETINT *pNew = new (std::nothrow) VDSOCKETINT();
        if (!pNew)
            return VERR_NO_MEMORY;
        *pSock = pNew;
        return VINF_SUCCESS;
    }
    static int socketDestroy(VDSOCKET Sock)
    {
        if (Sock->hSocket != NIL_RTSOCKETHANDLE)
            RTSocketClose(Sock->hSocket);
        delete Sock;
        return VINF_SUCCESS;
    }
    static int clientConnect(VDSOCKET Sock, const char *pszAddress, uint32_t uPort)
    {
        return tcpConnect(pszAddress, uPort, &Sock->hSocket);
    }
    static int clientClose(VDSOCKET Sock)
    {
        int const vrc = RTSocketClose(Sock->hSocket);
        Sock->hSocket = NIL_RTSOCKETHANDLE;
        return vrc;
    }
    static bool isClientConnected(VDSOCKET Sock) { return Sock->hSocket != NIL_RTSOCKETHANDLE; }
    static int selectOne(VDSOCKET Sock, uint32_t cMillies) { return RTSocketSelectOne(Sock->hSocket, cMillies); }
    static int read(VDSOCKET Sock, void *pv, size_t cb, size_t *pcbRead)
    {
        return RTSocketRead(Sock->hSocket, pv, cb, pcbRead);
    }
    static int write(VDSOCKET Sock, const void *pv, size_t cb) { return RTSocketWrite(Sock->hSocket, pv, cb); }
    static int sgWrite(VDSOCKET Sock, const RTSGBUF *pSgBuf) { return RTSocketSgWrite(Sock->hSocket, pSgBuf); }
    static int flush(VDSOCKET Sock)
    {
        int const vrc = setNoDelay(Sock->hSocket, true);
        return RT_SUCCESS(vrc) ? setNoDelay(Sock->hSocket, false) : vrc;
    }
    static int setSendCoalescing(VDSOCKET Sock, bool fEnable) { return setNoDelay(Sock->hSocket, !fEnable); }
    static int getLocalAddress(VDSOCKET Sock, RTNETADDR *pAddr)
    {
        return RTSocketGetLocalAddress(Sock->hSocket, reinterpret_cast<PRTNETADDRVALUE>(pAddr));
    }
    static int getPeerAddress(VDSOCKET Sock, RTNETADDR *pAddr)
    {
        return RTSocketGetPeerAddress(Sock->hSocket, reinterpret_cast<PRTNETADDRVALUE>(pAddr));
    }
};

namespace {

const VDINTERFACEERROR g_ErrorCallbacks = {sizeof(VDINTERFACEERROR), VDINTERFACETYPE_ERROR,
                                           MediumLibraryCallbacks::onError, nullptr};
const VDINTERFACECONFIG g_ConfigCallbacks = {sizeof(VDINTERFACECONFIG), VDINTERFACETYPE_CONFIG,
                                             MediumLibraryCallbacks::areKeysValid, MediumLibraryCallbacks::querySize,
                                             MediumLibraryCallbacks::query};
const VDINTERFACETCPNET g_TcpCallbacks = [] {
    VDINTERFACETCPNET T = {};
    T.cbSize = sizeof(VDINTERFACETCPNET);
    T.enmInterface = VDINTERFACETYPE_TCPNET;
    T.pfnSocketCreate = MediumLibraryCallbacks::socketCreate;
    T.pfnSocketDestroy = MediumLibraryCallbacks::socketDestroy;
    T.pfnClientConnect = MediumLibraryCallbacks::clientConnect;
    T.pfnClientClose = MediumLibraryCallbacks::clientClose;
    T.pfnIsClientConnected = MediumLibraryCallbacks::isClientConnected;
    T.pfnSelectOne = MediumLibraryCallbacks::selectOne;
    T.pfnRead = MediumLibraryCallbacks::read;
    T.pfnWrite = MediumLibraryCallbacks::write;
    T.pfnSgWrite = MediumLibraryCallbacks::sgWrite;
    T.pfnFlush = MediumLibraryCallbacks::flush;
    T.pfnSetSendCoalescing = MediumLibraryCallbacks::setSendCoalescing;
    T.pfnGetLocalAddress = MediumLibraryCallbacks::getLocalAddress;
    T.pfnGetPeerAddress = MediumLibraryCallbacks::getPeerAddress;
    return T;
}();

} // namespace

// The image list is TCP first, configuration second: each record goes in front.
void Medium::initLibraryInterfaces()
{
    Medium *const pThis = this;
    Data &d = *m;
    VDInterfaceAdd(&d.vdIfError, "Medium::vdInterfaceError", VDINTERFACETYPE_ERROR,
                   const_cast<VDINTERFACEERROR *>(&g_ErrorCallbacks), pThis, &d.vdDiskIfaces);
    VDInterfaceAdd(&d.vdIfConfig, "Medium::vdInterfaceConfig", VDINTERFACETYPE_CONFIG,
                   const_cast<VDINTERFACECONFIG *>(&g_ConfigCallbacks), pThis, &d.vdImageIfaces);
    VDInterfaceAdd(&d.vdIfTcpNet, "Medium::vdInterfaceTcpNet", VDINTERFACETYPE_TCPNET,
                   const_cast<VDINTERFACETCPNET *>(&g_TcpCallbacks), pThis, &d.vdImageIfaces);
}

VDINTERFACE *Medium::diskInterfaces() const noexcept
{
    return m->vdDiskIfaces;
}

VDINTERFACE *Medium::imageInterfaces() const noexcept
{
    return m->vdImageIfaces;
}

com::Utf8Str Medium::formatLibraryError(int vrc)
{
    com::Utf8Str strSuffix = m->vdError.isNotEmpty() ? com::Utf8StrFmt(".\n%s", m->vdError.c_str())
                                                      : com::Utf8StrFmt(" (%Rrc)", vrc);
    m->vdError = com::Utf8Str();
    return strSuffix;
}

com::Utf8Str Medium::formatLibraryCause(int vrc)
{
    com::Utf8Str strSuffix = m->vdError.isNotEmpty() ? com::Utf8StrFmt(" (%Rrc).\n%s", vrc, m->vdError.c_str())
                                                      : com::Utf8StrFmt(" (%Rrc)", vrc);
    m->vdError = com::Utf8Str();
    return strSuffix;
}
