// Sockets: reference-counted handles with one operation at a time, blocking and non-blocking
// reads and writes, readiness waits and IPv4 addresses. The connection layers build on the
// runtime-internal create, bind, listen, accept and connect operations.
#pragma once

#include <rt/handle.h>
#include <rt/netaddr.h>
#include <rt/sg.h>

#include <cstdarg>

int RTSocketFromNative(RTSOCKETHANDLE *phSocket, intptr_t hNative) noexcept;
/** The descriptor, or -1 for an invalid handle. */
intptr_t RTSocketToNative(RTSOCKETHANDLE hSocket) noexcept;
/** The new reference count, or all ones for an invalid handle. */
uint32_t RTSocketRetain(RTSOCKETHANDLE hSocket) noexcept;
/** Drops a reference, closing the socket with the last; 0 for null, all ones when invalid. */
uint32_t RTSocketRelease(RTSOCKETHANDLE hSocket) noexcept;
/** Closes the socket and drops the caller's reference. */
int RTSocketClose(RTSOCKETHANDLE hSocket) noexcept;
int RTSocketSetInheritance(RTSOCKETHANDLE hSocket, bool fInheritable) noexcept;
/** Resolves a host name or dotted IPv4 text. */
int RTSocketParseInetAddress(const char *pszAddress, unsigned uPort, PRTNETADDRVALUE pAddr) noexcept;

/**
 * Blocking read. With pcbRead the first bytes that arrive end the call (0 bytes and success
 * when the peer has closed); without it the whole size is read or VERR_NET_SHUTDOWN.
 */
int RTSocketRead(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept;
int RTSocketReadFrom(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead,
                     PRTNETADDRVALUE pSrcAddr) noexcept;
/** Blocking write of everything. */
int RTSocketWrite(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer) noexcept;
/** One datagram; VERR_TOO_MUCH_DATA when the system sent only part of it. */
int RTSocketWriteTo(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDRVALUE pDstAddr) noexcept;
/** One receive; VINF_TRY_AGAIN when nothing is there, 0 bytes when the peer has closed. */
int RTSocketReadNB(RTSOCKETHANDLE hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) noexcept;
/** One send; VINF_TRY_AGAIN when nothing fits. */
int RTSocketWriteNB(RTSOCKETHANDLE hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) noexcept;

/** Blocking send of every segment from the first (the buffer's position is not used nor moved). */
int RTSocketSgWrite(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf) noexcept;
/** One send from the buffer's position (not moved); VERR_TRY_AGAIN when nothing fits. */
int RTSocketSgWriteNB(RTSOCKETHANDLE hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) noexcept;
/** cSegs pairs of (const void *, size_t). */
int RTSocketSgWriteL(RTSOCKETHANDLE hSocket, size_t cSegs, ...) noexcept;
int RTSocketSgWriteLV(RTSOCKETHANDLE hSocket, size_t cSegs, va_list va) noexcept;
int RTSocketSgWriteLNB(RTSOCKETHANDLE hSocket, size_t cSegs, size_t *pcbWritten, ...) noexcept;
int RTSocketSgWriteLVNB(RTSOCKETHANDLE hSocket, size_t cSegs, size_t *pcbWritten, va_list va) noexcept;

/** Waits until the socket is readable or has an error. */
int RTSocketSelectOne(RTSOCKETHANDLE hSocket, uint32_t cMillies) noexcept;
/** Waits for the RTPOLL_EVT_* events (0-7) and reports those that hold. */
int RTSocketSelectOneEx(RTSOCKETHANDLE hSocket, uint32_t fEvents, uint32_t *pfEvents, uint32_t cMillies) noexcept;
int RTSocketShutdown(RTSOCKETHANDLE hSocket, bool fRead, bool fWrite) noexcept;
int RTSocketGetLocalAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept;
int RTSocketGetPeerAddress(RTSOCKETHANDLE hSocket, PRTNETADDRVALUE pAddr) noexcept;
