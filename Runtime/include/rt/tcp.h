// TCP connections on the runtime's sockets: a client connect and a server that serves one
// connection at a time, on the listening thread or on a thread of its own, until a handler
// stops it or another thread shuts it down.
#pragma once

#include <rt/socket.h>
#include <rt/thread.h>

struct RTTCPSERVER;
using PRTTCPSERVER = RTTCPSERVER *;

/**
 * A connection handler. VINF_SUCCESS keeps the server listening; VERR_TCP_SERVER_STOP ends
 * RTTcpServerListen with that status. The server closes the socket after the handler.
 */
using PFNRTTCPSERVE = int (*)(RTSOCKETHANDLE hSocket, void *pvUser);

/** Connects to an IPv4 address or host name; the socket is close-on-exec. */
int RTTcpClientConnect(const char *pszAddress, uint32_t uPort, RTSOCKETHANDLE *phSocket) noexcept;
/**
 * Closes gracefully: the sending side is shut, what the peer still sends is read and dropped
 * until the peer closes (or sends nothing for a while, or a bounded time passes), then the
 * socket is closed. A peer still sending when the client is done completes its writes.
 */
int RTTcpClientClose(RTSOCKETHANDLE hSocket) noexcept;

/**
 * A listening server on the address (null or empty: every local address) and port (0: one
 * the system picks, see RTTcpServerGetPort). VERR_NET_ADDRESS_IN_USE when the port is taken.
 */
int RTTcpServerCreateEx(const char *pszAddress, uint32_t uPort, PRTTCPSERVER *ppServer) noexcept;
/** The port the server listens on. */
uint32_t RTTcpServerGetPort(PRTTCPSERVER pServer) noexcept;
/**
 * Accepts and serves connections on the calling thread. VERR_TCP_SERVER_STOP when a handler
 * asked for it, VERR_TCP_SERVER_SHUTDOWN once RTTcpServerShutdown was called (also before).
 */
int RTTcpServerListen(PRTTCPSERVER pServer, PFNRTTCPSERVE pfnServe, void *pvUser) noexcept;
/** Stops the listening from any thread; a connection being served is left to its handler. */
int RTTcpServerShutdown(PRTTCPSERVER pServer) noexcept;
/**
 * A server listening on a thread of its own (type, name) until the handler answers
 * VERR_TCP_SERVER_STOP or RTTcpServerDestroy ends it; otherwise as RTTcpServerCreateEx.
 */
int RTTcpServerCreate(const char *pszAddress, uint32_t uPort, RTTHREADTYPE enmType, const char *pszThreadName,
                      PFNRTTCPSERVE pfnServe, void *pvUser, PRTTCPSERVER *ppServer) noexcept;
/**
 * Closes the server. One of RTTcpServerCreate is shut down and its thread waited for (a
 * connection being served is left to its handler to finish); for one of RTTcpServerCreateEx
 * no listener may still run. Null is accepted.
 */
int RTTcpServerDestroy(PRTTCPSERVER pServer) noexcept;

/** As RTSocketRead: without pcbRead the whole buffer or a failure. */
int RTTcpRead(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept;
int RTTcpWrite(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer) noexcept;
/** Every segment in one gather write. */
int RTTcpSgWrite(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf) noexcept;
/** Waits until data (or the peer's close) can be read; VERR_TIMEOUT when nothing came. */
int RTTcpSelectOne(RTSOCKETHANDLE hSocket, uint32_t cMillies) noexcept;
/** Send coalescing off sends each write at once (no delay for small segments). */
int RTTcpSetSendCoalescing(RTSOCKETHANDLE hSocket, bool fEnable) noexcept;
int RTTcpGetPeerAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept;
