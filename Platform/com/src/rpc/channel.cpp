// The public face of connections.
#include <com/rpc/channel.h>

#include "connection.h"

#include <new>

namespace com::rpc {

// The descriptor is given away even when null comes back: start() closes it on failure, so the
// caller must not.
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
    // Counting as a close waiter keeps a reader on the socket, so the peer's end is noticed even
    // on an idle connection.
    channel.waitClosed();
}

void closeChannel(Connection &channel) noexcept
{
    channel.close();
}

// Works only on a thread that is running a peer's method call; elsewhere it returns false and
// leaves both outputs untouched.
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

struct PeerGoneWatch
{
    std::shared_ptr<Connection> pConn;
    uint64_t idWatch;
};

PeerGoneWatch *watchPeerGone(IUnknown *p, void (*pfnGone)(void *pvUser), void *pvUser) noexcept
{
    void *pv = nullptr;
    if (!p || !pfnGone || FAILED(p->QueryInterface(IID_ProxyObjectIdentity, &pv)) || !pv)
        return nullptr;
    auto *pProxy = static_cast<ProxyObject *>(pv);
    // The shared pointer must be taken before the proxy is released; from then on the watch itself
    // keeps the connection alive.
    PeerGoneWatch *pWatch = new (std::nothrow) PeerGoneWatch{pProxy->connection().shared_from_this(), 0};
    pProxy->Release();
    // On a connection already dead, pfnGone runs inside addGoneWatch, before the caller has the
    // watch. An id of 0 means the callback could not be stored.
    if (pWatch && !(pWatch->idWatch = pWatch->pConn->addGoneWatch(pfnGone, pvUser)))
    {
        delete pWatch;
        pWatch = nullptr;
    }
    return pWatch;
}

PeerGoneWatch *watchCallerGone(void (*pfnGone)(void *pvUser), void *pvUser) noexcept
{
    Connection *pConn = servingConnection();
    if (!pConn || !pfnGone)
        return nullptr;
    PeerGoneWatch *pWatch = new (std::nothrow) PeerGoneWatch{pConn->shared_from_this(), 0};
    if (pWatch && !(pWatch->idWatch = pWatch->pConn->addGoneWatch(pfnGone, pvUser)))
    {
        delete pWatch;
        pWatch = nullptr;
    }
    return pWatch;
}

bool isPeerGone(PeerGoneWatch *pWatch) noexcept
{
    // With no reader active this polls the socket, and a hang-up found there runs the gone
    // callbacks on this thread.
    return pWatch && pWatch->pConn->isDead();
}

void forgetPeerGone(PeerGoneWatch *pWatch) noexcept
{
    if (!pWatch)
        return;
    // Waits for callbacks in progress, as died() runs them under the same lock; so pfnGone must
    // not call this.
    pWatch->pConn->removeGoneWatch(pWatch->idWatch);
    delete pWatch;
}

} // namespace com::rpc
