// The socket layer's internal operations: what the connection layers build servers and clients
// from, and what poll sets need of a socket. Each takes the socket's user count, calls the
// system once and returns the converted failure.
#pragma once

#include <rt/poll.h>
#include <rt/socket.h>

#include <poll.h>
#include <sys/socket.h>

/** A new handle owning a new close-on-exec socket. */
int rtSocketCreate(RTSOCKETHANDLE *phSocket, int iDomain, int iType, int iProtocol) noexcept;
int rtSocketBind(RTSOCKETHANDLE hSocket, const sockaddr *pAddr, socklen_t cbAddr) noexcept;
int rtSocketListen(RTSOCKETHANDLE hSocket, int cMaxPending) noexcept;
/** The accepted connection becomes a new close-on-exec handle. */
int rtSocketAccept(RTSOCKETHANDLE hSocket, RTSOCKETHANDLE *phClient, sockaddr *pAddr, socklen_t *pcbAddr) noexcept;
int rtSocketConnect(RTSOCKETHANDLE hSocket, const sockaddr *pAddr, socklen_t cbAddr) noexcept;
int rtSocketSetOpt(RTSOCKETHANDLE hSocket, int iLevel, int iOption, const void *pvValue, socklen_t cbValue) noexcept;

/** The descriptor for a poll set; VERR_CONCURRENT_ACCESS while an operation holds the socket. */
int rtSocketPollNativeHandle(RTSOCKETHANDLE hSocket, uint32_t fEvents, int *pfd) noexcept;
/** As rtPipePollArm: 0 when armed, all ones when another set or an operation holds the socket. */
uint32_t rtSocketPollArm(RTSOCKETHANDLE hSocket, RTPOLLSETHANDLE hPollSet, uint32_t fEvents, pollfd *pPollFd) noexcept;
uint32_t rtSocketPollDisarm(RTSOCKETHANDLE hSocket, uint32_t fEvents, const pollfd *pPollFd) noexcept;
