// State and helpers that the TCP transport shares with its UDP variant.
#pragma once

#include "cr_bufpool.h"
#include "cr_net.h"
#include "net-internal.h"

#include <poll.h>

#define CR_TCPIP_BUFFER_MAGIC 0x89134532u

struct CRTCPIPTransport
{
    int initialized;
    int num_conns;
    CRConnection **conns;           // UDP connections live here too; freed slots are null
    CRBufferPool *bufpool;
    CRMutex mutex;                  // guards bufpool
    CRMutex recvmutex;              // held by the pollers
    CRNetReceiveFuncList *recv_list;
    CRNetCloseFuncList *close_list;
    int server_sock;                // the last listening socket, -1 before the first
};

extern CRTCPIPTransport cr_tcpip;

/** 1 when len bytes arrived, 0 when the peer closed, -1 on an error (warned). */
int __tcpip_read_exact(int sock, void *buf, unsigned int len);
/** 1 when everything was sent, else the negated error number. */
int __tcpip_write_exact(int sock, const void *buf, unsigned int len);
/** Waits up to 500 microseconds for the sockets; the number ready. Errors but EINTR are fatal. */
int crTCPIPPoll(pollfd *fds, int cFds);
/** Reads a message's length word; false after a dead connection was disconnected. */
bool crTCPIPReadLength(CRConnection *conn, uint32_t *pLen);
/** Logs and disconnects a connection whose socket failed. */
void crTCPIPDeadConnection(CRConnection *conn);

void *crTCPIPAlloc(CRConnection *conn);
void crTCPIPFree(CRConnection *conn, void *buf);
void crTCPIPReceiveMessage(CRConnection *conn);
void crTCPIPHandleNewMessage(CRConnection *conn, CRMessage *msg, uint32_t len);
void crTCPIPAccept(CRConnection *conn, const char *hostname, unsigned short port);
int crTCPIPDoConnect(CRConnection *conn);
void crTCPIPDoDisconnect(CRConnection *conn);
/** A pooled buffer when len fits buffer_size, else a heap buffer; header len = len. */
CRNetBufferHeader *crTCPIPReceiveBuffer(CRConnection *conn, uint32_t len);
/** Gives the buffer back to the pool, or releases a heap one. */
void crTCPIPReleaseBuffer(CRConnection *conn, CRNetBufferHeader *buf);
/** Resolves name to an IPv4 address; false after the "Unknown host" warning. */
bool crTCPIPResolve(const char *name, unsigned short port, sockaddr_in *addr);
