// The connection layer: protocol selection, sending, polling, dispatch, default handling of
// received messages and the per-connection message queue.
//
// Linux notes:
// - There is no socket library to start: crNetInit only refreshes the host information, so
//   "Couldn't initialize sockets on WINDOWS" cannot occur.
// - crNetTearDown also hands the transports empty callback lists: they would otherwise keep
//   the freed list nodes and use them at their next poll.
// - Protocol and destination of a URL longer than the 4,096-byte buffers are refused by
//   crParseURL and reported as "Malformed URL".
#include "cr_error.h"
#include "cr_hostname.h"
#include "cr_mem.h"
#include "cr_net.h"
#include "cr_pixeldata.h"
#include "cr_string.h"
#include "cr_url.h"
#include "hgcm-transport.h"
#include "net-internal.h"

#include <cstring>

namespace {

// Creates connections from a protocol name or URL and works them through function pointers that
// the chosen transport fills in. crNetRecv and crNetGetMessage poll the transports in use;
// crNetDeliver offers a received message to the callbacks and, if none takes it, to
// crNetDefaultRecv, which queues it, applies it or joins it to a multi-part message. The callback
// lists and use counts are shared in cr_net, so crNetInit must run before a connection is made.
// Each connection has its own message queue with its own lock and condition.
struct NetState
{
    int initialized;
    CRNetReceiveFuncList *recv_list;
    CRNetCloseFuncList *close_list;
    // The use counts go up with each connection set up and are not lowered when one is freed. A
    // non-zero count makes pollTransports poll that transport, until the first crNetInit after a
    // tear-down resets the state.
    int use_tcpip;
    int use_udp;
    int use_file;
    int use_hgcm;
    // Covers transport set-up and tear-down only; the message queues have locks of their own. It
    // exists only between crNetInit and crNetTearDown.
    CRMutex mutex;
    int my_rank;
};
NetState cr_net;

// Must name the same types that crNetDefaultRecv puts on the queue. A type queued there but absent
// here would have its buffer reclaimed by crNetDeliver while a queue node still points to it.
bool isQueuedType(CRMessageType type)
{
    return type == CR_MESSAGE_OPCODES || type == CR_MESSAGE_OOB || type == CR_MESSAGE_GATHER
        || type == CR_MESSAGE_QUEUED_0C;
}

// Follows one redirect and no more. The result is for reading the contents; the buffer to queue or
// give back is still the msg that was delivered.
const CRMessage *realMessage(const CRMessage *msg)
{
    if (msg->header.type == CR_MESSAGE_REDIR_PTR)
        return reinterpret_cast<const CRMessage *>(msg->redirptr.pMessage);
    return msg;
}

/** Sets up conn for protocol; unknown names are fatal. */
void initializeProtocol(CRConnection *conn, const char *protocol)
{
    // Threads may set up connections at once (one accepting, another connecting): the
    // transports' first set-up and their counts and tables of connections change under the lock.
    crLockMutex(&cr_net.mutex);
    // No use count goes up here, as pollTransports has no poll for this transport.
    if (!crStrcmp(protocol, "devnull"))
    {
        crDevnullInit(cr_net.recv_list, cr_net.close_list);
        crDevnullConnection(conn);
    }
    else if (!crStrcmp(protocol, "file") || !crStrcmp(protocol, "swapfile"))
    {
        // Both names share one transport. swapfile also sets conn->swap, which makes
        // recvFlowControl reverse the bytes of the credits.
        cr_net.use_file++;
        crFileInit(cr_net.recv_list, cr_net.close_list);
        crFileConnection(conn);
        if (!crStrcmp(protocol, "swapfile"))
            conn->swap = 1;
    }
    else if (!crStrcmp(protocol, "tcpip"))
    {
        cr_net.use_tcpip++;
        crTCPIPInit(cr_net.recv_list, cr_net.close_list);
        crTCPIPConnection(conn);
    }
    else if (!crStrcmp(protocol, "udptcpip"))
    {
        cr_net.use_udp++;
        crUDPTCPIPInit(cr_net.recv_list, cr_net.close_list);
        crUDPTCPIPConnection(conn);
    }
    else if (!crStrcmp(protocol, "quilhgcm"))
    {
        cr_net.use_hgcm++;
        crQuilHGCMInit(cr_net.recv_list, cr_net.close_list);
        crQuilHGCMConnection(conn);
    }
    else
        crError("Unknown protocol: \"%s\"", protocol);
    crUnlockMutex(&cr_net.mutex);
}

/** A zero-filled record with the layer's defaults and an empty message queue. */
CRConnection *newConnection(int mtu, int broker)
{
    // The zero fill matters: filename and multi.buf stay null unless something sets them, so they
    // can be passed to crFree, and multi.max == 0 tells recvMulti that no message has been
    // started.
    auto *conn = static_cast<CRConnection *>(crCalloc(sizeof(CRConnection)));
    conn->type = CR_NO_CONNECTION;
    conn->recv_credits = 0x200000;
    conn->mtu = static_cast<uint32_t>(mtu);
    conn->buffer_size = static_cast<uint32_t>(mtu);
    conn->broker = broker;
    crInitMessageList(&conn->messageList);
    return conn;
}

// Frees the nodes but not the messages they point to. No thread may still be using or waiting on
// the list, because its lock and condition go as well.
void freeMessageList(CRMessageList *list)
{
    for (CRMessageListNode *node = list->head; node;)
    {
        CRMessageListNode *next = node->next;
        crFree(node);
        node = next;
    }
    crFreeMutex(&list->lock);
    crFreeCondition(&list->nonEmpty);
}

/** Adds a multi-part fragment; a tail hands the whole message to the transport. */
void recvMulti(CRConnection *conn, CRMessage *delivered, const CRMessageMulti *msg, uint32_t len)
{
    // A fragment must carry at least one byte behind its header, which also keeps the subtraction
    // below from wrapping.
    CRASSERT(len > sizeof(*msg));
    uint32_t const cbPayload = len - sizeof(*msg);
    CRMultiBuffer *multi = &conn->multi;
    if (multi->len + cbPayload > multi->max)
    {
        if (multi->max == 0)
        {
            // Room in front for the transport's header, so the result is one of its buffers.
            multi->len = conn->sizeof_buffer_header;
            multi->max = 8192;
        }
        // Doubles until the fragment fits. With a 20-byte header, a first payload of 10,000 bytes
        // needs 10,020, so max goes from 8,192 to 16,384. The test is repeated here because len
        // has just grown by the header.
        while (multi->len + cbPayload > multi->max)
            multi->max *= 2;
        crRealloc(reinterpret_cast<void **>(&multi->buf), multi->max);
    }
    crMemcpy(multi->buf + multi->len, msg + 1, cbPayload);
    multi->len += cbPayload;

    if (msg->header.type == CR_MESSAGE_MULTI_TAIL)
    {
        // The buffer is detached from conn->multi before it is handled. Otherwise the next
        // fragment would be appended to it, and crNetFreeConnection would free it although it has
        // been handed on.
        uint8_t *pbAssembled = multi->buf;
        uint32_t const cbAssembled = multi->len - conn->sizeof_buffer_header;
        *multi = CRMultiBuffer{};
        // The handler gets the address behind the reserved header and a length without it: a
        // 20-byte header and 100 bytes of payload give len 120 and cbAssembled 100.
        conn->HandleMessage(conn, reinterpret_cast<CRMessage *>(pbAssembled + conn->sizeof_buffer_header), cbAssembled);
    }
    // Comes last because msg lies in or behind this buffer and is read until here. delivered, not
    // msg, goes back, as the two differ for a redirected message.
    conn->ReclaimBuffer(conn, delivered);
}

void recvFlowControl(CRConnection *conn, CRMessage *delivered, const CRMessageFlowControl *msg, uint32_t len)
{
    CRASSERT(len == sizeof(CRMessageFlowControl));
    // On a swapped connection 256 credits arrive as 0x00010000 and are turned back into 0x00000100
    // before they are added.
    conn->send_credits += static_cast<int32_t>(conn->swap ? crNetSwap32(msg->credits) : msg->credits);
    conn->ReclaimBuffer(conn, delivered);
}

/** Offers msg to the callbacks; true when none consumed it and the default handling ran. */
bool dispatch(CRNetReceiveFuncList *rfl, CRConnection *conn, CRMessage *msg, uint32_t len)
{
    // The first callback that returns non-zero ends the walk, so later ones do not see the
    // message. addOnce inserts at the head, so the callback added last is asked first.
    for (CRNetReceiveFuncList *node = rfl; node; node = node->next)
        if (node->recv(conn, msg, len))
            return false;
    crNetDefaultRecv(conn, msg, len);
    return true;
}

/** One poll of every transport in use. */
int pollTransports()
{
    int found = 0;
    if (cr_net.use_tcpip)
        found += crTCPIPRecv();
    if (cr_net.use_udp)
        found += crUDPTCPIPRecv();
    if (cr_net.use_file)
        found += crFileRecv();
    if (cr_net.use_hgcm)
        found += crQuilHGCMRecv();
    return found;
}

/** Unlinks the head of list into the out parameters; the caller holds the lock. */
void unlinkHead(CRMessageList *list, CRMessage **msg, uint32_t *len, CRConnection **conn)
{
    // The list must not be empty; both callers test head under the lock first.
    CRMessageListNode *node = list->head;
    list->head = node->next;
    // crEnqueueMessage decides by tail whether the list is empty. A stale tail would make it link
    // the next message to a freed node and leave head null.
    if (!list->head)
        list->tail = nullptr;
    *msg = node->mesg;
    *len = node->len;
    // crNetPeekMessage passes null here, since it already knows the connection.
    if (conn)
        *conn = node->conn;
    list->numMessages--;
    // Only the node is freed; the message now belongs to the caller, who gives it back with
    // crNetFree.
    crFree(node);
}

/** Puts fn at the head of a callback list unless it is listed already. */
template <typename Node, typename Fn>
void addOnce(Node **head, Fn Node::*field, Fn fn)
{
    // Repeated crNetInit calls with the same function therefore do not make it see a message
    // twice.
    for (Node *node = *head; node; node = node->next)
        if (node->*field == fn)
            return;
    auto *node = static_cast<Node *>(crAlloc(sizeof(Node)));
    node->*field = fn;
    node->next = *head;
    *head = node;
}

template <typename Node>
void freeList(Node **head)
{
    for (Node *node = *head; node;)
    {
        Node *next = node->next;
        crFree(node);
        node = next;
    }
    *head = nullptr;
}

} // namespace

CRMessageType crNetRealType(const CRMessage *msg)
{
    return realMessage(msg)->header.type;
}

void crNetDeliver(CRNetReceiveFuncList *rfl, CRConnection *conn, CRMessage *msg, uint32_t len)
{
    // The type is read before dispatch because the default handling may give the buffer back,
    // after which msg must not be read.
    CRMessageType const type = crNetRealType(msg);
    bool const fDefaultRan = dispatch(rfl, conn, msg, len);
    // This applies even when a callback took the message: a queued type is not reclaimed here, so
    // that callback has to release it with crNetFree.
    if (isQueuedType(type))
        return;
    // The default handling of these gave the buffer back already; a second return would put
    // it into the pool twice.
    if (fDefaultRan && (type == CR_MESSAGE_MULTI_BODY || type == CR_MESSAGE_MULTI_TAIL || type == CR_MESSAGE_FLOW_CONTROL))
        return;
    // Reached also for other types that a callback consumed, so a callback must copy what it wants
    // to keep from them.
    conn->ReclaimBuffer(conn, msg);
}

// May be called repeatedly: the first call sets up the state, and later ones only add callbacks,
// either of which may be null. A transport is given the list head as it stands during
// initializeProtocol, so a callback added later reaches it only when that protocol is next set up.
extern "C" void crNetInit(CRNetReceiveFunc recvFunc, CRNetCloseFunc closeFunc)
{
    if (!cr_net.initialized)
    {
        // Clears the use counts and rank left from before a tear-down. It has to precede
        // crInitMutex, or it would wipe the new mutex.
        cr_net = NetState{};
        crInitMutex(&cr_net.mutex);
        cr_net.initialized = 1;
        crUpdateHostInfo();
    }
    if (recvFunc)
        addOnce(&cr_net.recv_list, &CRNetReceiveFuncList::recv, recvFunc);
    if (closeFunc)
        addOnce(&cr_net.close_list, &CRNetCloseFuncList::close, closeFunc);
}

extern "C" void crNetTearDown(void)
{
    // Without this return a second tear-down would lock a mutex that has already been destroyed.
    if (!cr_net.initialized)
        return;
    crLockMutex(&cr_net.mutex);
    freeList(&cr_net.recv_list);
    freeList(&cr_net.close_list);
    // The transports stay up; they must not keep the freed lists.
    if (cr_net.use_tcpip)
        crTCPIPInit(nullptr, nullptr);
    if (cr_net.use_udp)
        crUDPTCPIPInit(nullptr, nullptr);
    if (cr_net.use_file)
        crFileInit(nullptr, nullptr);
    if (cr_net.use_hgcm)
        crQuilHGCMTearDown();
    cr_net.initialized = 0;
    // A mutex must be unlocked before it is destroyed.
    crUnlockMutex(&cr_net.mutex);
    crFreeMutex(&cr_net.mutex);
}

// Parses the URL, builds the record and lets the transport connect. A failed Connect returns null
// with the record freed; a small mtu, a malformed URL or an unknown protocol goes to crError
// instead.
extern "C" CRConnection *crNetConnectToServer(const char *server, unsigned short default_port, int mtu, int broker)
{
    crDebug("In crNetConnectToServer( \"%s\", port=%d, mtu=%d, broker=%d )", server, default_port, mtu, broker);
    CRASSERT(cr_net.initialized);
    int const minMtu = 1024;
    if (mtu < minMtu)
        crError("You tried to connect to server \"%s\" with an mtu of %d, but the minimum MTU is %d",
                server, mtu, minMtu);

    char szProtocol[CR_URL_PART_SIZE];
    char szHostname[CR_URL_PART_SIZE];
    unsigned short port;
    if (!crParseURL(server, szProtocol, szHostname, &port, default_port))
        crError("Malformed URL: \"%s\"", server);

    // The literal name is replaced by this machine's host name, or by CR_HOSTNAME if that is set,
    // so conn->hostname does not keep "localhost".
    if (!crStrcmp(szHostname, "localhost"))
    {
        int const rv = crGetHostname(szHostname, sizeof(szHostname));
        CRASSERT(rv == 0);
    }
    if ((!crStrcmp(szProtocol, "quadrics") || !crStrcmp(szProtocol, "quadrics-tcscomm")) && port > 3)
    {
        crWarning("Invalid crserver rank, %d, defaulting to %d\n", port, 0);
        port = 0;
    }
    crDebug("Connecting to %s on port %d, with protocol %s", szHostname, port, szProtocol);

    CRConnection *conn = newConnection(mtu, broker);
    conn->hostname = crStrdup(szHostname);
    conn->port = port;
    // Must come before Connect: the operations in the zero-filled record are null until the
    // transport fills them in.
    initializeProtocol(conn, szProtocol);

    if (!conn->Connect(conn))
    {
        crDebug("crNetConnectToServer() failed, freeing the connection");
        crFreeMutex(&conn->messageList.lock);
        crFreeCondition(&conn->messageList.nonEmpty);
        conn->Disconnect(conn);
        crFree(conn->hostname);
        crFree(conn->filename);
        crFree(conn);
        return nullptr;
    }
    crDebug("Done connecting to %s (swapping=%d)", server, conn->swap);
    return conn;
}

extern "C" CRConnection *crNetAcceptClient(const char *protocol, const char *hostname, unsigned short port, int mtu, int broker)
{
    CRASSERT(cr_net.initialized);
    CRConnection *conn = newConnection(mtu, broker);
    crDebug("In crNetAcceptClient( protocol=\"%s\" port=%d mtu=%d )", protocol, port, mtu);

    // Only the start is compared, because for these two the argument is a whole URL. For other
    // transports it is the bare protocol name, which initializeProtocol compares in full.
    if (!crStrncmp(protocol, "file", crStrlen("file")) || !crStrncmp(protocol, "swapfile", crStrlen("swapfile")))
    {
        // A file URL: its destination is the file to play back.
        char szProtocol[CR_URL_PART_SIZE];
        char szFilename[CR_URL_PART_SIZE];
        unsigned short filePort;
        if (!crParseURL(protocol, szProtocol, szFilename, &filePort, 0))
            crError("Malformed URL: \"%s\"", protocol);
        conn->hostname = crStrdup(szFilename);
        initializeProtocol(conn, szProtocol);
    }
    else
        initializeProtocol(conn, protocol);

    conn->Accept(conn, hostname, port);
    return conn;
}

extern "C" void crNetServerConnect(CRNetServer *ns)
{
    // Port 7000 applies when the URL names none. buffer_size serves as the mtu and so must be at
    // least 1024; ns->conn becomes null when the connection fails.
    ns->conn = crNetConnectToServer(ns->name, 7000, ns->buffer_size, 0);
}

extern "C" void crNetNewClient(CRConnection *ignored, CRNetServer *ns)
{
    (void)ignored;
    crNetServerConnect(ns);
}

extern "C" int crNetConnect(CRConnection *conn)
{
    return conn->Connect(conn);
}

extern "C" void crNetAccept(CRConnection *conn, const char *hostname, unsigned short port)
{
    conn->Accept(conn, hostname, port);
}

extern "C" void crNetFreeConnection(CRConnection *conn)
{
    // The transport disconnects first, while the names, the multi-part buffer and the queue it may
    // refer to still exist.
    conn->Disconnect(conn);
    crFree(conn->hostname);
    crFree(conn->filename);
    crFree(conn->multi.buf);
    freeMessageList(&conn->messageList);
    crFree(conn);
}

extern "C" void crNetDisconnect(CRConnection *conn)
{
    // The record is freed too, so conn must not be used after a disconnect.
    crNetFreeConnection(conn);
}

extern "C" void crNetSetRank(int rank)
{
    cr_net.my_rank = rank;
}

extern "C" void crNetSetContextRange(int, int)
{
}

extern "C" void crNetSetNodeRange(const char *, const char *)
{
}

extern "C" void crNetSetKey(const unsigned char *, int)
{
}

extern "C" CRConnection **crNetDump(int *num)
{
    *num = 0;
    // The lists are not merged: the first transport whose dump is not null supplies the whole
    // result, in the order TCP, devnull, file, HGCM. UDP connections are not asked for.
    CRConnection **conns = crTCPIPDump(num);
    if (!conns)
        conns = crDevnullDump(num);
    if (!conns)
        conns = crFileDump(num);
    if (!conns)
        conns = crQuilHGCMDump(num);
    if (!conns)
        *num = 0;
    return conns;
}

extern "C" void *crNetAlloc(CRConnection *conn)
{
    CRASSERT(conn);
    return conn->Alloc(conn);
}

// Takes buffers from crNetAlloc as well as messages taken off the queue.
extern "C" void crNetFree(CRConnection *conn, void *buf)
{
    conn->Free(conn, buf);
}

namespace {

/** The checks and bookkeeping that crNetSend and crNetBarf share. */
void prepareSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (bufp)
    {
        // The message must lie inside the one transport buffer at *bufp. With a buffer_size of
        // 1024 and start 24 bytes in, len may be at most 1000. A null bufp means the data is not
        // in such a buffer, and the test is skipped.
        CRASSERT(start >= *bufp);
        CRASSERT((unsigned char *) start + len <= (unsigned char *) *bufp + conn->buffer_size);
    }
    conn->total_bytes_sent += len;
    // The sender id goes into the message's second word.
    uint32_t const id = conn->id;
    // This writes into the caller's message despite the const, so start must point to writable
    // memory that begins with a message header.
    memcpy(static_cast<uint8_t *>(const_cast<void *>(start)) + offsetof(CRMessageHeader, conn_id), &id, sizeof(id));
}

} // namespace

extern "C" void crNetSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    CRASSERT(conn);
    CRASSERT(len > 0);
    prepareSend(conn, bufp, start, len);
    conn->Send(conn, bufp, start, len);
}

extern "C" void crNetBarf(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    CRASSERT(conn);
    CRASSERT(len > 0);
    // Barf is optional for a transport, so its presence is asserted before the message is changed.
    CRASSERT(conn->Barf);
    prepareSend(conn, bufp, start, len);
    conn->Barf(conn, bufp, start, len);
}

extern "C" void crNetSendExact(CRConnection *conn, const void *start, uint32_t len)
{
    CRASSERT(conn->SendExact);
    // The data goes out as it is: unlike crNetSend, this stamps no sender id and does not add to
    // total_bytes_sent.
    conn->SendExact(conn, start, len);
}

extern "C" void crNetSingleRecv(CRConnection *conn, void *buf, uint32_t len)
{
    if (conn->type != CR_TCPIP)
        crError("Can't do a crNetSingleReceive on anything other than TCPIP.");
    // Reads straight from the connection, past the polling, callbacks and message queue.
    conn->Recv(conn, buf, len);
}

extern "C" void crNetReadline(CRConnection *conn, void *line)
{
    if (!conn || conn->type == CR_NO_CONNECTION)
        return;
    if (conn->type != CR_TCPIP)
        crError("Can't do a crNetReadline on anything other than TCPIP (%d).", conn->type);
    auto *psz = static_cast<char *>(line);
    for (;;)
    {
        char ch;
        // Reading one byte at a time leaves whatever follows the newline on the connection for the
        // next read. The newline itself is not stored.
        conn->Recv(conn, &ch, 1);
        if (ch == '\n')
            break;
        *psz++ = ch;
    }
    *psz = '\0';
}

extern "C" int crNetRecv(void)
{
    return pollTransports();
}

extern "C" void crNetDispatchMessage(CRNetReceiveFuncList *rfl, CRConnection *conn, CRMessage *msg, uint32_t len)
{
    // Unlike crNetDeliver, this does not reclaim the buffer when a callback took the message.
    dispatch(rfl, conn, msg, len);
}

extern "C" void crNetDefaultRecv(CRConnection *conn, CRMessage *msg, uint32_t len)
{
    const CRMessage *real = realMessage(msg);
    switch (real->header.type)
    {
        case CR_MESSAGE_OPCODES:
        case CR_MESSAGE_OOB:
        case CR_MESSAGE_GATHER:
        case CR_MESSAGE_QUEUED_0C:
            // Queues msg rather than real, so a redirected message keeps its wrapper and the
            // buffer that is later freed is the delivered one.
            crEnqueueMessage(&conn->messageList, msg, len, conn);
            return;
        case CR_MESSAGE_WRITEBACK:
            // Counts down the int32_t the message points to, so one outstanding writeback goes
            // from 1 to 0.
            --*static_cast<int32_t *>(real->writeback.writeback_ptr.ptr);
            return;
        case CR_MESSAGE_READBACK:
            --*static_cast<int32_t *>(real->readback.writeback_ptr.ptr);
            crMemcpy(real->readback.readback_ptr.ptr, &real->readback + 1, len - sizeof(CRMessageReadback));
            return;
        case CR_MESSAGE_READ_PIXELS:
            crError("Can't handle read pixels");
        case CR_MESSAGE_MULTI_BODY:
        case CR_MESSAGE_MULTI_TAIL:
            recvMulti(conn, msg, &real->multi, len);
            return;
        case CR_MESSAGE_FLOW_CONTROL:
            recvFlowControl(conn, msg, &real->flowControl, len);
            return;
        default:
        {
            char szBytes[1024];
            // At most the first 128 bytes go into the report; a shorter message is shown whole.
            crBytesToString(szBytes, sizeof(szBytes), msg, len < 128 ? static_cast<int>(len) : 128);
            crError("crNetDefaultRecv: received a bad message: type=%d buf=[%s]\n"
                    "Did you add a new message type and forget to tell crNetDefaultRecv() about it?\n",
                    static_cast<int>(msg->header.type), szBytes);
        }
    }
}

extern "C" void crNetRecvReadPixels(const CRMessageReadPixels *rp, uint32_t len)
{
    auto *pbDst = static_cast<uint8_t *>(rp->pixels.ptr);
    const void *pvImage = rp + 1;
    uint32_t const cbImage = len - sizeof(*rp);
    // The target rows are contiguous here, so one copy will do: width 4 qualifies with rowLength 0
    // or 4. With rowLength 10 there are gaps between the rows, and crPixelCopy2D has to place each
    // one.
    if (rp->alignment == 1 && rp->skipRows == 0 && rp->skipPixels == 0
        && (rp->rowLength == 0 || rp->rowLength == rp->width))
    {
        crMemcpy(pbDst, pvImage, cbImage);
        return;
    }
    CRPixelStoreState packing{};
    packing.rowLength = rp->rowLength;
    packing.skipRows = rp->skipRows;
    packing.skipPixels = rp->skipPixels;
    packing.alignment = rp->alignment;
    crPixelCopy2D(rp->width, rp->height, pbDst, rp->format, rp->type, &packing,
                  pvImage, rp->format, rp->type, nullptr);
}

extern "C" void crInitMessageList(CRMessageList *list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->numMessages = 0;
    crInitMutex(&list->lock);
    crInitCondition(&list->nonEmpty);
}

// Stores the pointer without copying the message, so the buffer must stay valid until the message
// is taken off and freed.
extern "C" void crEnqueueMessage(CRMessageList *list, CRMessage *msg, uint32_t len, CRConnection *conn)
{
    crLockMutex(&list->lock);
    auto *node = static_cast<CRMessageListNode *>(crAlloc(sizeof(CRMessageListNode)));
    node->mesg = msg;
    node->len = len;
    node->conn = conn;
    node->next = nullptr;
    // A null tail means an empty list, where the new node becomes the head as well.
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->numMessages++;
    crSignalCondition(&list->nonEmpty);
    crUnlockMutex(&list->lock);
}

extern "C" void crDequeueMessage(CRMessageList *list, CRMessage **msg, uint32_t *len, CRConnection **conn)
{
    crLockMutex(&list->lock);
    // The test is repeated after each wake-up, because another thread may have taken the message
    // or the wait may have ended without a signal. This call does not poll, so some other thread
    // must receive and enqueue.
    while (!list->head)
        crWaitCondition(&list->nonEmpty, &list->lock);
    unlinkHead(list, msg, len, conn);
    CRASSERT((*msg)->header.type);
    crUnlockMutex(&list->lock);
}

// Removes the message it returns, despite the name. An empty queue gives 0 and a null *msg without
// waiting.
extern "C" uint32_t crNetPeekMessage(CRConnection *conn, CRMessage **msg)
{
    CRMessageList *list = &conn->messageList;
    uint32_t len = 0;
    *msg = nullptr;
    crLockMutex(&list->lock);
    if (list->head)
        unlinkHead(list, msg, &len, nullptr);
    crUnlockMutex(&list->lock);
    return len;
}

extern "C" uint32_t crNetGetMessage(CRConnection *conn, CRMessage **msg)
{
    // No time limit: a peer that never answers keeps the caller here.
    for (;;)
    {
        uint32_t const len = crNetPeekMessage(conn, msg);
        if (len)
            return len;
        // Polls only when the queue was empty. The poll may bring nothing, or messages for other
        // connections, so its result is ignored and this connection's queue is tried again.
        pollTransports();
    }
}

extern "C" int crNetNumMessages(CRConnection *conn)
{
    return conn->messageList.numMessages;
}
