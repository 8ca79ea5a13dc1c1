// The public face of connections.
#include <com/rpc/channel.h>

#include "connection.h"

namespace com::rpc {

std::shared_ptr<Connection> openChannel(int fd) noexcept
{
    try
    {
        return Connection::start(fd);
    }
    catch (const std::exception &)
    {
        return nullptr;
    }
}

HRESULT getRemoteClassObject(Connection &channel, REFCLSID rclsid, REFIID riid, void **ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    return channel.getClassObject(rclsid, riid, ppv);
}

void waitChannelClosed(Connection &channel) noexcept
{
    channel.waitClosed();
}

void closeChannel(Connection &channel) noexcept
{
    channel.close();
}

bool getCallerIdentity(pid_t *ppid, uid_t *puid) noexcept
{
    Connection *pConn = servingConnection();
    if (!pConn)
        return false;
    if (ppid)
        *ppid = pConn->peerPid();
    if (puid)
        *puid = pConn->peerUid();
    return true;
}

bool isPeerGone(IUnknown *p) noexcept
{
    void *pv = nullptr;
    if (!p || FAILED(p->QueryInterface(IID_ProxyObjectIdentity, &pv)) || !pv)
        return false;
    auto *pProxy = static_cast<ProxyObject *>(pv);
    bool const fGone = pProxy->connection().isDead();
    pProxy->Release();
    return fGone;
}

} // namespace com::rpc
