// A channel: one connected Unix-domain stream socket over which two processes call each
// other's objects. Activation opens channels itself; servers and tests may open them on
// sockets they made.
#pragma once

#include <com/unknown.h>

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace com::rpc {

class Connection;

/** Takes over fd (a connected stream socket) and starts serving it. Null when memory runs out. */
std::shared_ptr<Connection> openChannel(int fd) noexcept;
/** The class object that the peer offers for rclsid, as interface riid. */
HRESULT getRemoteClassObject(Connection &channel, REFCLSID rclsid, REFIID riid, void **ppv) noexcept;
/** Waits until the peer has gone or the channel was closed. */
void waitChannelClosed(Connection &channel) noexcept;
/** Ends the channel: calls in flight fail, the peer's references are dropped. */
void closeChannel(Connection &channel) noexcept;

/**
 * The process and user of the peer whose call the current thread is serving. False when the
 * thread serves no call from another process.
 */
bool getCallerIdentity(pid_t *ppid, uid_t *puid) noexcept;

/** A watch of the connection that carries a proxy (watchPeerGone). */
struct PeerGoneWatch;
/**
 * Calls pfnGone(pvUser) once, on a thread of the transport, when the connection that carries
 * the proxy p ends (its peer process is gone, or the connection to it): at once when it has
 * ended already. Null when p is no proxy (an object of this process) or memory runs out. The
 * function must not call into the transport.
 */
PeerGoneWatch *watchPeerGone(IUnknown *p, void (*pfnGone)(void *pvUser), void *pvUser) noexcept;
/**
 * The same for the connection of the call the current thread serves (its caller's). Null on a
 * thread that serves no call from another process, or when memory runs out.
 */
PeerGoneWatch *watchCallerGone(void (*pfnGone)(void *pvUser), void *pvUser) noexcept;
/** Whether the connection the watch is on has ended (its function runs, or ran, or is about to). */
bool isPeerGone(PeerGoneWatch *pWatch) noexcept;
/** Ends a watch: once this returns, its function neither runs nor will run. Null is ignored. */
void forgetPeerGone(PeerGoneWatch *pWatch) noexcept;

/**
 * Tells the transport that the call the current thread serves is about to wait for a while
 * (for a lock or another call's work): the calls behind it on its channel are read on another
 * thread now, not only once the call has been slow for a millisecond or two. Does nothing on a
 * thread that serves no call from another process, or once reading was handed on already.
 */
void handOffReadingBeforeWait() noexcept;

/** The calls this process has made on other processes' objects so far (for measurements). */
uint64_t outgoingCallCount() noexcept;

} // namespace com::rpc
