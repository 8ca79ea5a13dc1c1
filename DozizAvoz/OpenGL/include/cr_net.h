// The connection layer: connections chosen by URL protocol, transport buffers, sending,
// polling, dispatch of received messages to receive callbacks and the per-connection queue.
#pragma once

#include "cr_protocol.h"
#include "cr_threads.h"

#include <netinet/in.h>
#include <stdint.h>

/** The transport of a connection. */
enum CRConnectionType : int32_t
{
    CR_NO_CONNECTION = 0,
    CR_TCPIP = 2,
    CR_UDPTCPIP = 3,
    CR_FILE = 4,
    CR_QUILHGCM = 9,
    CR_DEVNULL = 10,
};

/** Any received message; look at header.type (through one redirect level) first. */
union CRMessage
{
    CRMessageHeader header;
    CRMessageOpcodes opcodes;
    CRMessageWriteback writeback;
    CRMessageReadback readback;
    CRMessageReadPixels readPixels;
    CRMessageMulti multi;
    CRMessageFlowControl flowControl;
    CRMessageRedirPtr redirptr;
    CRMessageGather gather;
};

struct CRConnection;

struct CRMessageListNode
{
    CRMessage *mesg;
    uint32_t len;
    CRConnection *conn;
    CRMessageListNode *next;
};

/** Received messages waiting for the owner, first in first out. */
struct CRMessageList
{
    CRMessageListNode *head;
    CRMessageListNode *tail;
    int numMessages;
    CRMutex lock;
    CRCondition nonEmpty;
};

/** Accumulator of a multi-part message; all zero when none is in progress. */
struct CRMultiBuffer
{
    uint32_t len;
    uint32_t max;
    uint8_t *buf;
};

/** Non-zero: the callback consumed the message and the layer does nothing more with it. */
typedef int (*CRNetReceiveFunc)(CRConnection *conn, CRMessage *msg, uint32_t len);
/** Kept for the transports; none of them calls it. */
typedef void (*CRNetCloseFunc)(unsigned int sender_id);

struct CRNetReceiveFuncList
{
    CRNetReceiveFunc recv;
    CRNetReceiveFuncList *next;
};

struct CRNetCloseFuncList
{
    CRNetCloseFunc close;
    CRNetCloseFuncList *next;
};

struct CRBufferPool;
struct QuilUhgsmi;
struct QuilUhgsmiBuffer;

/** quilhgcm's shared-memory path on one connection: null until first needed. */
struct CRQuilHgsmiClient
{
    QuilUhgsmi *pHgsmi;
    QuilUhgsmiBuffer *pCmdBuffer;   /**< the command record of each call */
    QuilUhgsmiBuffer *pHGBuffer;    /**< receives the host's replies */
    void *pvHGBuffer;               /**< pHGBuffer's data while a reply is pending */
    CRBufferPool *bufpool;          /**< data buffers for reuse */
};

/** One connection; created by the layer, owned by whoever connected or accepted it. */
struct CRConnection
{
    CRConnectionType type;
    uint32_t id;                    /**< stamped into every message sent; set by the owner */
    CRMessageList messageList;
    CRMultiBuffer multi;
    uint32_t mtu;
    uint32_t buffer_size;           /**< payload bytes of a transport buffer */
    int32_t broker;
    int32_t skip_poll;
    int32_t swap;                   /**< the peer uses the opposite byte order */
    int32_t actual_network;         /**< 1 when a real peer answers */
    uint8_t *userbuf;               /**< receives the data of gather messages (TCP) */
    int32_t userbuf_len;
    char *hostname;
    uint32_t port;

    void *(*Alloc)(CRConnection *conn);
    void (*Free)(CRConnection *conn, void *buf);
    void (*Send)(CRConnection *conn, void **bufp, const void *start, uint32_t len);
    void (*Barf)(CRConnection *conn, void **bufp, const void *start, uint32_t len);
    void (*SendExact)(CRConnection *conn, const void *start, uint32_t len);
    void (*Recv)(CRConnection *conn, void *buf, uint32_t len);
    void (*ReceiveMessage)(CRConnection *conn);
    void (*ReclaimBuffer)(CRConnection *conn, CRMessage *msg);
    void (*HandleMessage)(CRConnection *conn, CRMessage *msg, uint32_t len);
    void (*Accept)(CRConnection *conn, const char *hostname, unsigned short port);
    int (*Connect)(CRConnection *conn);
    void (*Disconnect)(CRConnection *conn);

    uint32_t sizeof_buffer_header;
    uint32_t total_bytes_sent;
    uint32_t total_bytes_recv;
    uint32_t recv_count;
    int32_t send_credits;
    int32_t recv_credits;           /**< receive window in bytes */

    int tcp_socket;
    int32_t index;                  /**< slot in the transport's connection list */
    int udp_socket;
    sockaddr_in remoteaddr;
    uint32_t udp_send_seq;
    uint32_t udp_recv_seq;
    uint8_t *udp_pending;           /**< one early datagram (its buffer header) */
    int32_t udp_pending_len;

    int32_t file_direction;         /**< 1: the file was opened for reading */
    char *filename;
    int fd;

    uint32_t u32HgcmClientID;
    uint8_t *pBuffer;
    uint32_t cbBuffer;
    uint8_t *pHostBuffer;
    uint32_t cbHostBufferAllocated;
    uint32_t u32InjectClientID;
    int fHgcmBusy;                  /**< quilhgcm: a host call on this connection is running */
    CRQuilHgsmiClient HgsmiClient;
};

/** The owner's record of a server to connect to. */
struct CRNetServer
{
    char *name;                     /**< URL */
    int buffer_size;
    CRConnection *conn;
};

extern "C" {

void crNetInit(CRNetReceiveFunc recvFunc, CRNetCloseFunc closeFunc);
void crNetTearDown(void);

/** Null when the transport could not connect; set-up errors are fatal. */
CRConnection *crNetConnectToServer(const char *server, unsigned short default_port, int mtu, int broker);
CRConnection *crNetAcceptClient(const char *protocol, const char *hostname, unsigned short port, int mtu, int broker);
void crNetServerConnect(CRNetServer *ns);
void crNetNewClient(CRConnection *ignored, CRNetServer *ns);
int crNetConnect(CRConnection *conn);
void crNetAccept(CRConnection *conn, const char *hostname, unsigned short port);
void crNetDisconnect(CRConnection *conn);
void crNetFreeConnection(CRConnection *conn);

void crNetSetRank(int rank);
void crNetSetContextRange(int low_context, int high_context);
void crNetSetNodeRange(const char *low_node, const char *high_node);
void crNetSetKey(const unsigned char *key, int keyLength);
/** The connections of the first socket or file transport that has any; null and 0 else. */
CRConnection **crNetDump(int *num);

void *crNetAlloc(CRConnection *conn);
void crNetFree(CRConnection *conn, void *buf);
/** With bufp the transport takes the buffer *bufp over and clears *bufp. */
void crNetSend(CRConnection *conn, void **bufp, const void *start, uint32_t len);
void crNetBarf(CRConnection *conn, void **bufp, const void *start, uint32_t len);
void crNetSendExact(CRConnection *conn, const void *start, uint32_t len);
void crNetSingleRecv(CRConnection *conn, void *buf, uint32_t len);
void crNetReadline(CRConnection *conn, void *line);

/** Polls every transport in use once; callers loop on their own flag, not on the result. */
int crNetRecv(void);
void crNetDispatchMessage(CRNetReceiveFuncList *rfl, CRConnection *conn, CRMessage *msg, uint32_t len);
void crNetDefaultRecv(CRConnection *conn, CRMessage *msg, uint32_t len);
void crNetRecvReadPixels(const CRMessageReadPixels *rp, uint32_t len);
/** Blocks until a message is queued for conn; give the message back with crNetFree. */
uint32_t crNetGetMessage(CRConnection *conn, CRMessage **msg);
/** 0 and a null message when nothing is queued. */
uint32_t crNetPeekMessage(CRConnection *conn, CRMessage **msg);
int crNetNumMessages(CRConnection *conn);

void crInitMessageList(CRMessageList *list);
void crEnqueueMessage(CRMessageList *list, CRMessage *msg, uint32_t len, CRConnection *conn);
void crDequeueMessage(CRMessageList *list, CRMessage **msg, uint32_t *len, CRConnection **conn);

/** Mode 1 registers the callback told of opened sockets, mode 2 of closed ones. */
void crRegisterSocketCallback(int mode, void (*cb)(int mode, int socket));
void crCloseSocket(int sock);
/** The text of a socket error (errno), in one static buffer. */
const char *crTCPIPErrorString(int err);

}
