// The guest-driver transport "quilhgcm": every connection is a client of the host's 3D service,
// reached through the guest driver's host-guest call controls. A send is one WRITE_READ whose
// reply is dispatched at once; buffers over 8 MiB, or too large for one call, go up in 8 MiB
// pieces.
//
// Linux notes:
// - "\\.\QuilGuest" is the guest stand-ins' device port, not a file; the transport opens it by
//   the same name and gets the same platform error numbers back.
// - The poller skips a connection whose owning thread is inside a host call on it, so a poll
//   never overwrites the reply buffer of a call in flight; the owner waits for a poll that
//   already runs.
#include "cr_bufpool.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_net.h"
#include "cr_process.h"
#include "cr_threads.h"
#include "hgcm-call.h"
#include "hgcm-transport.h"
#include "hgsmi.h"

#include <guestdev/guest-port.h>
#include <hgsvc/shared-cr-opengl-svc.h>

namespace {

// Two results have to be checked: a call has worked only when quilCall gives 0 and the call's own
// result is not negative.
constexpr int kHgcmWrongOrder = -22;      // preset result: the call never reached the host
constexpr int kHgcmNotSupported = -37;
constexpr int kHgcmBufferOverflow = -41;  // the reply did not fit; its size is in the call
constexpr int kHgcmOutOfRange = -54;      // the driver could not pass the call on

// A length of exactly 0x800000 still goes in one call, since crQuilHGCMWriteReadExact tests for
// greater than.
constexpr uint32_t kHgcmPieceSize = 0x800000;
constexpr uint32_t kHgcmInitialHostBuffer = 2048;

// State shared by all connections. The mutex guards conns, num_conns and the buffer pool. It must
// be one its owner can take again: crQuilHGCMRecv dispatches while holding it and so reaches
// crQuilHGCMAlloc, and crQuilHGCMTearDown holds it across the disconnects, which lock it too.
struct HgcmTransport
{
    int initialized;
    // Slots 0 to num_conns - 1 are in use, and the index of a connection must equal its slot.
    int num_conns;
    CRConnection **conns;
    CRBufferPool *bufpool;
    CRMutex mutex;
    CRMutex recvmutex;   // created and deleted, never taken
    CRNetReceiveFuncList *recv_list;
    CRNetCloseFuncList *close_list;
    // One handle serves all connections; -1 means closed. crQuilHGCMDoConnect opens it on demand,
    // and the disconnect that leaves no live connection closes it.
    intptr_t hGuestDevice;
    bool fHgsmi;
};
HgcmTransport g_crquilhgcm{ 0, 0, nullptr, nullptr, {}, {}, nullptr, nullptr, -1, false };

/** One call through the driver: 0, -54 when it was too large to pass on, else -37. */
int quilCall(CrHgcmNativeCall &call)
{
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(g_crquilhgcm.hGuestDevice, kCrHgcmIoctlCall, call.data(),
                                                   call.size(), &cbReturned);
    // Zero says only that the driver carried the call; the host's own verdict is in call.result().
    if (!uError)
        return 0;
    crDebug("quilCall failed with %x\n", uError);
    // A result still at its preset shows that nobody filled it in, so together with the general
    // failure it means the driver gave up before the host saw the call.
    if (uError == guestdev::kPortErrorGenFailure && call.result() == kHgcmWrongOrder)
        return kHgcmOutOfRange;
    return kHgcmNotSupported;
}

// The pool key is buf->allocated, which crQuilHGCMAlloc set from conn->buffer_size, so a later pop
// for that size can find the buffer again.
void hgcmPoolPush(CRQuilHGCMBuffer *buf)
{
    crLockMutex(&g_crquilhgcm.mutex);
    if (g_crquilhgcm.bufpool)
        crBufferPoolPush(g_crquilhgcm.bufpool, buf, buf->allocated);
    crUnlockMutex(&g_crquilhgcm.mutex);
}

// Callback for emptying the pool at teardown. It gets the header itself, not the payload behind
// it, so it must not step back through crQuilHGCMHeader.
void hgcmBufferFree(void *data)
{
    auto *buf = static_cast<CRQuilHGCMBuffer *>(data);
    crHgcmCheck(buf->magic == CR_QUILHGCM_BUFFER_MAGIC, "hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC");
    switch (buf->kind)
    {
        case CR_QUILHGCM_MEMORY:
        case CR_QUILHGCM_MEMORY_BIG:
            crFree(buf);
            return;
        default:
            crError("Weird buffer kind trying to free in crQuilHGCMBufferFree: %d", buf->kind);
    }
}

/** The reply buffer now holds host data: pending until ReceiveMessage. */
void hgcmSetPending(CRConnection *conn, uint32_t cb)
{
    // With a size of zero pBuffer stays null, which is the state the next host call insists on.
    if (cb)
    {
        conn->pBuffer = conn->pHostBuffer;
        conn->cbBuffer = cb;
    }
}

// READ into the reply buffer. The poller reports failures as debug lines and does not dispatch.
void hgcmRead(CRConnection *conn, bool fPoll)
{
    // A pending reply lives in the same pHostBuffer this call overwrites, so it must have been
    // dispatched first.
    crHgcmCheck(!conn->pBuffer, "!conn->pBuffer");
    CrHgcmNativeCall call(conn->u32HgcmClientID, SHCRGL_GUEST_FN_READ, 2);
    call.out(0, conn->pHostBuffer, conn->cbHostBufferAllocated);
    call.u32(1, 0);
    int const rc = quilCall(call);
    if (rc || call.result() < 0)
    {
        if (fPoll)
            crDebug("SHCRGL_GUEST_FN_READ failed with %x %x\n", rc, call.result());
        else
            crWarning("SHCRGL_GUEST_FN_READ failed with %x %x\n", rc, call.result());
        return;
    }
    hgcmSetPending(conn, call.value32(1));
    // For a poll, crQuilHGCMRecv does the dispatch after this returns.
    if (!fPoll && conn->cbBuffer)
        crQuilHGCMReceiveMessage(conn);
}

/** The outcome of a WRITE_READ or WRITE_READ_BUFFERED that reached the host. */
void hgcmWriteReadDone(CRConnection *conn, int32_t rcHost, uint32_t cbReply, uint32_t len)
{
    if (rcHost >= 0)
    {
        hgcmSetPending(conn, cbReply);
        if (conn->cbBuffer)
            crQuilHGCMReceiveMessage(conn);
    }
    else if (rcHost == kHgcmBufferOverflow)
    {
        // Take a 5000-byte reply and the initial 2048-byte buffer: the host answers -41 with
        // cbReply 5000, the check 5000 > 2048 holds, a 5000-byte buffer replaces the old one and a
        // READ collects the reply. The old contents can go because nothing is pending in them.
        crHgcmCheck(cbReply > conn->cbHostBufferAllocated, "parms.cbWriteback.u.value32>conn->cbHostBufferAllocated");
        crDebug("Reallocating host buffer from %d to %d bytes", conn->cbHostBufferAllocated, cbReply);
        crFree(conn->pHostBuffer);
        conn->cbHostBufferAllocated = cbReply;
        conn->pHostBuffer = static_cast<uint8_t *>(crAlloc(cbReply));
        // The connection is already held through CrHgcmBusy by crQuilHGCMWriteReadExact, so
        // hgcmRead is called directly. With fPoll false it also dispatches the reply.
        hgcmRead(conn, false);
    }
    else
        crWarning("SHCRGL_GUEST_FN_WRITE_READ (%i) failed with %x %x\n", len, 0, rcHost);
}

/** Uploads a caller buffer the driver could not take at once, then runs it. */
void hgcmWriteBuffered(CRConnection *conn, const uint8_t *pb, uint32_t len)
{
    // The first piece goes out with id 0; the id that comes back is sent with the later pieces and
    // with the final call that runs the upload.
    uint32_t idBuffer = 0;
    uint32_t off = 0;
    while (off < len)
    {
        // For a len of 20 MiB the loop sends 8 MiB at offset 0, 8 MiB at offset 8 MiB and 4 MiB at
        // offset 16 MiB. The full len is repeated in each call.
        uint32_t const cbPiece = len - off < kHgcmPieceSize ? len - off : kHgcmPieceSize;
        CrHgcmNativeCall call(conn->u32HgcmClientID, SHCRGL_GUEST_FN_WRITE_BUFFER, 4);
        call.u32(0, idBuffer);
        call.u32(1, len);
        call.u32(2, off);
        call.in(3, pb + off, cbPiece);
        crDebug("SHCRGL_GUEST_FN_WRITE_BUFFER, offset=%u, size=%u", off, cbPiece);
        int const rc = quilCall(call);
        if (rc || call.result() < 0)
        {
            // The host refused the buffer (too large for it, or beyond its budget for this
            // client): the message is lost, and the host reports it as an out-of-memory error.
            crWarning("SHCRGL_GUEST_FN_WRITE_BUFFER (%i) failed with %x %x\n", cbPiece, rc, call.result());
            return;
        }
        idBuffer = call.value32(0);
        off += cbPiece;
    }

    // Reached only when every piece was accepted. The payload is named by idBuffer instead of
    // being passed, and the reply comes back as for a WRITE_READ.
    CrHgcmNativeCall call(conn->u32HgcmClientID, SHCRGL_GUEST_FN_WRITE_READ_BUFFERED, 3);
    call.u32(0, idBuffer);
    call.out(1, conn->pHostBuffer, conn->cbHostBufferAllocated);
    call.u32(2, 0);
    int const rc = quilCall(call);
    // Only a failed transport ends here; a negative host result goes on to hgcmWriteReadDone,
    // where a reply that was too large can still be fetched.
    if (rc)
    {
        crWarning("SHCRGL_GUEST_FN_WRITE_READ (%i) failed with %x %x\n", len, rc, call.result());
        return;
    }
    hgcmWriteReadDone(conn, call.result(), call.value32(2), len);
}

} // namespace

// Sends len bytes and dispatches the reply before returning, so message handlers run inside this
// call. fFromBuffer matters only when the driver refuses the single call: a message from a pool
// buffer is then dropped with a warning, while a caller's own memory is uploaded in pieces.
void crQuilHGCMWriteReadExact(CRConnection *conn, const void *buf, uint32_t len, bool fFromBuffer)
{
    // Held until return, dispatch and upload included, because pHostBuffer is in use all that
    // time.
    CrHgcmBusy busy(conn);
    crHgcmCheck(!conn->pBuffer, "!conn->pBuffer");
    // More than a piece never goes in one call: the driver's largest buffer may be smaller
    // than what it passes on in total, and a buffer it refuses would be lost.
    if (len > kHgcmPieceSize)
    {
        hgcmWriteBuffered(conn, static_cast<const uint8_t *>(buf), len);
        return;
    }
    CrHgcmNativeCall call(conn->u32HgcmClientID, SHCRGL_GUEST_FN_WRITE_READ, 3);
    call.in(0, buf, len);
    call.out(1, conn->pHostBuffer, conn->cbHostBufferAllocated);
    call.u32(2, 0);
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(g_crquilhgcm.hGuestDevice, kCrHgcmIoctlCall, call.data(),
                                                   call.size(), &cbReturned);
    if (!uError)
    {
        hgcmWriteReadDone(conn, call.result(), call.value32(2), len);
        return;
    }
    if (uError == guestdev::kPortErrorGenFailure && call.result() == kHgcmWrongOrder)
    {
        if (fFromBuffer)
        {
            crWarning("SHCRGL_GUEST_FN_WRITE_READ (%i) failed with %x %x\n", len, kHgcmOutOfRange, kHgcmWrongOrder);
            return;
        }
        // Here len is at most 8 MiB. A refusal at exactly that size moves on to the upload without
        // an error; a smaller one is reported first.
        if (len < kHgcmPieceSize)
            crError("VERR_OUT_OF_RANGE in crQuilHGCMWriteReadExact for %u bytes write", len);
        hgcmWriteBuffered(conn, static_cast<const uint8_t *>(buf), len);
        return;
    }
    crWarning("SHCRGL_GUEST_FN_WRITE_READ (%i) failed with %x %x\n", len, kHgcmNotSupported, call.result());
}

namespace {

/** The connection's slot in conns; the caller holds the lock. */
void hgcmAddConnection(CRConnection *conn)
{
    for (int i = 0; i < g_crquilhgcm.num_conns; i++)
        if (!g_crquilhgcm.conns[i])
        {
            g_crquilhgcm.conns[i] = conn;
            conn->index = i;
            return;
        }
    crRealloc(reinterpret_cast<void **>(&g_crquilhgcm.conns),
              static_cast<unsigned>((g_crquilhgcm.num_conns + 1) * sizeof(CRConnection *)));
    conn->index = g_crquilhgcm.num_conns;
    g_crquilhgcm.conns[g_crquilhgcm.num_conns++] = conn;
}

/** Sends one of the connect-time calls; false when it failed. */
bool hgcmSimpleCall(CrHgcmNativeCall &call)
{
    return quilCall(call) == 0 && call.result() >= 0;
}

// This function, hgcmHandleMessage and hgcmAccept fill table slots that this transport does not
// expect to be used, so reaching one trips crHgcmCheck. This one gives the message back first.
void hgcmReclaim(CRConnection *conn, CRMessage *msg)
{
    crQuilHGCMFree(conn, msg);
    crHgcmCheck(false, "FALSE");
}

void hgcmHandleMessage(CRConnection *, CRMessage *, uint32_t)
{
    crHgcmCheck(false, "FALSE");
}

void hgcmAccept(CRConnection *conn, const char *, unsigned short)
{
    crHgcmCheck(conn && conn->pHostBuffer, "conn && conn->pHostBuffer");
    crHgcmCheck(false, "FALSE");
}

// The caller's buffer and length are ignored: the data lands in pHostBuffer and reaches the
// receivers by dispatch.
void hgcmRecv(CRConnection *conn, void *, uint32_t)
{
    crQuilHGCMReadExact(conn);
}

} // namespace

// Returns the payload, which starts right after a CRQuilHGCMBuffer header and has room for
// conn->buffer_size bytes. Free and send look up that header again, so they must be given the
// pointer returned here.
void *crQuilHGCMAlloc(CRConnection *conn)
{
    crLockMutex(&g_crquilhgcm.mutex);
    auto *buf = static_cast<CRQuilHGCMBuffer *>(crBufferPoolPop(g_crquilhgcm.bufpool, conn->buffer_size));
    // An empty pool falls back to the heap. Kind and size are recorded in the header now because
    // they decide later where the buffer goes back to.
    if (!buf)
    {
        crDebug("Buffer pool %p was empty; allocating new %d byte buffer.", static_cast<void *>(g_crquilhgcm.bufpool),
                static_cast<int>(conn->buffer_size + sizeof(CRQuilHGCMBuffer)));
        crDebug("Using system malloc\n");
        buf = static_cast<CRQuilHGCMBuffer *>(crAlloc(conn->buffer_size + sizeof(CRQuilHGCMBuffer)));
        crHgcmCheck(buf != nullptr, "buf");
        *buf = CRQuilHGCMBuffer{ CR_QUILHGCM_BUFFER_MAGIC, CR_QUILHGCM_MEMORY, 0, conn->buffer_size, nullptr };
    }
    crUnlockMutex(&g_crquilhgcm.mutex);
    return buf + 1;
}

// Takes a payload pointer from crQuilHGCMAlloc. Ordinary buffers return to the pool, big ones go
// straight to the heap.
void crQuilHGCMFree(CRConnection *conn, void *buf)
{
    CRQuilHGCMBuffer *hgcm_buffer = crQuilHGCMHeader(buf);
    crHgcmCheck(hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC, "hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC");
    conn->recv_credits += static_cast<int32_t>(hgcm_buffer->len);
    switch (hgcm_buffer->kind)
    {
        case CR_QUILHGCM_MEMORY:
            hgcmPoolPush(hgcm_buffer);
            return;
        case CR_QUILHGCM_MEMORY_BIG:
            crFree(hgcm_buffer);
            return;
        default:
            crError("Weird buffer kind trying to free in crQuilHGCMFree: %d", hgcm_buffer->kind);
    }
}

// Wraps the pending reply in a small redirect message and dispatches that. The reply is not
// copied: pMessage points into pHostBuffer, so its bytes hold only until the next host call on
// this connection writes there.
void crQuilHGCMReceiveMessage(CRConnection *conn)
{
    crHgcmCheck(conn->cbBuffer > 0, "len > 0");
    crHgcmCheck(conn->pBuffer != nullptr, "conn->pBuffer");
    crHgcmCheck(conn->buffer_size >= sizeof(CRMessageRedirPtr), "conn->buffer_size >= sizeof(CRMessageRedirPtr)");
    uint32_t const len = conn->cbBuffer;

    auto *msg = static_cast<CRMessageRedirPtr *>(crQuilHGCMAlloc(conn));
    crQuilHGCMHeader(msg)->len = sizeof(CRMessageRedirPtr);
    auto *hostMsg = reinterpret_cast<CRMessageHeader *>(conn->pBuffer);
    msg->header.type = CR_MESSAGE_REDIR_PTR;
    msg->header.conn_id = hostMsg->conn_id;
    msg->pMessage = hostMsg;
    // Read before the dispatch, as a handler may start another host call that overwrites or
    // reallocates the memory behind hostMsg.
    CRMessageType const cached_type = hostMsg->type;

    conn->recv_credits -= static_cast<int32_t>(len);
    conn->total_bytes_recv += len;
    conn->recv_count++;
    // Cleared before the dispatch, so that a handler which sends on this connection passes the
    // check that no reply is pending.
    conn->pBuffer = nullptr;
    conn->cbBuffer = 0;

    crNetDispatchMessage(g_crquilhgcm.recv_list, conn, reinterpret_cast<CRMessage *>(msg), len);

    // Queued messages keep their redirect until the owner frees them.
    if (cached_type != CR_MESSAGE_OPCODES && cached_type != CR_MESSAGE_OOB && cached_type != CR_MESSAGE_GATHER
        && cached_type != CR_MESSAGE_QUEUED_0C)
        crQuilHGCMFree(conn, msg);
}

void crQuilHGCMReadExact(CRConnection *conn)
{
    CrHgcmBusy busy(conn);
    hgcmRead(conn, false);
}

// One-way send that reads no reply. With an inject client set, the call is INJECT with that id
// first and the data second; otherwise it is WRITE with the data alone.
void crQuilHGCMWriteExact(CRConnection *conn, const void *buf, uint32_t len)
{
    CrHgcmBusy busy(conn);
    CrHgcmNativeCall call(conn->u32HgcmClientID, conn->u32InjectClientID ? SHCRGL_GUEST_FN_INJECT : SHCRGL_GUEST_FN_WRITE,
                          conn->u32InjectClientID ? 2 : 1);
    if (conn->u32InjectClientID)
    {
        call.u32(0, conn->u32InjectClientID);
        call.in(1, buf, len);
    }
    else
        call.in(0, buf, len);
    int const rc = quilCall(call);
    if (rc || call.result() < 0)
        crWarning("SHCRGL_GUEST_FN_WRITE failed with %x %x\n", rc, call.result());
}

// A null bufp means start is the caller's own memory and remains so. Otherwise *bufp came from
// crQuilHGCMAlloc and ownership passes here: the buffer returns to the pool whether or not the
// send worked, and *bufp is nulled, so the caller must allocate again before packing more.
void crQuilHGCMSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (!bufp)
    {
        crHgcmCheck(!conn->u32InjectClientID, "!conn->u32InjectClientID");
        crDebug("SHCRGL: sending userbuf with %d bytes\n", len);
        crQuilHGCMWriteReadExact(conn, start, len, false);
        return;
    }
    CRQuilHGCMBuffer *hgcm_buffer = crQuilHGCMHeader(*bufp);
    crHgcmCheck(hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC, "hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC");
    if (conn->u32InjectClientID)
        crQuilHGCMWriteExact(conn, start, len);
    else
        crQuilHGCMWriteReadExact(conn, start, len, true);
    // Pushed directly and not through crQuilHGCMFree, which would also change recv_credits.
    hgcmPoolPush(hgcm_buffer);
    *bufp = nullptr;
}

// Returns 1 on success and 0 on failure. It opens the shared device if needed, gets a client id
// from the host, then sends the version and the process id. A failure after the id was granted
// leaves it in conn, for crQuilHGCMDoDisconnect to give up.
int crQuilHGCMDoConnect(CRConnection *conn)
{
    if (g_crquilhgcm.hGuestDevice == -1)
    {
        uint32_t uError = 0;
        g_crquilhgcm.hGuestDevice = QuilGuestPortOpen("\\\\.\\QuilGuest", &uError);
        if (g_crquilhgcm.hGuestDevice == -1)
        {
            crDebug("could not open Quil Duver Edorazuvi driver! rc = %d\n", uError);
            return 0;
        }
    }

    QuilGuestHGCMConnectInfo info{};
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    static const char s_szService[] = "QuilSharedCrOpenGL";
    crMemcpy(info.loc.szName, s_szService, sizeof(s_szService));
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(g_crquilhgcm.hGuestDevice, kCrHgcmIoctlConnect, &info,
                                                   sizeof(info), &cbReturned);
    // Two levels can fail: uError means the driver did not carry the request, info.result that the
    // connect itself was refused.
    if (uError)
    {
        crDebug("IOCTL for HGCM connect failed with rc=0x%x\n", uError);
        return 0;
    }
    if (info.result)
    {
        crDebug("HGCM connect failed with rc=0x%x\n", info.result);
        return 0;
    }
    conn->u32HgcmClientID = info.u32ClientID;
    crDebug("HGCM connect was successful: client id =0x%x\n", conn->u32HgcmClientID);

    CrHgcmNativeCall version(conn->u32HgcmClientID, SHCRGL_GUEST_FN_SET_VERSION, 2);
    version.u32(0, SHCRGL_PROTOCOL_VERSION_MAJOR);
    version.u32(1, SHCRGL_PROTOCOL_VERSION_MINOR);
    if (!hgcmSimpleCall(version))
    {
        crWarning("Host doesn't accept our version %d.%d. Make sure you have appropriate additions installed!",
                  version.value32(0), version.value32(1));
        return 0;
    }

    CrHgcmNativeCall pid(conn->u32HgcmClientID, SHCRGL_GUEST_FN_SET_PID, 1);
    // The inner cast to 32 bits keeps a negative value from being sign-extended into the upper
    // half of the parameter.
    pid.u64(0, static_cast<uint64_t>(static_cast<uint32_t>(crGetPID())));
    if (!hgcmSimpleCall(pid))
    {
        crWarning("SHCRGL_GUEST_FN_SET_PID failed!");
        return 0;
    }
    return 1;
}

// Releases the reply buffer, the slot, the host client and, after the last connection, the device.
// Type and client id are reset on the way, so a second call skips those parts.
void crQuilHGCMDoDisconnect(CRConnection *conn)
{
    if (!g_crquilhgcm.initialized)
        return;
    crLockMutex(&g_crquilhgcm.mutex);
    crFree(conn->pHostBuffer);
    conn->pHostBuffer = nullptr;
    conn->cbHostBufferAllocated = 0;
    conn->pBuffer = nullptr;
    conn->cbBuffer = 0;

    if (conn->type == CR_QUILHGCM)
    {
        // The last connection fills the gap. With slots 0, 1 and 2 in use and index 1 leaving,
        // num_conns becomes 2, slot 2 is copied to slot 1 and its index set to 1. If index 2
        // leaves, 2 < 2 fails and the slot is just nulled.
        --g_crquilhgcm.num_conns;
        if (conn->index < g_crquilhgcm.num_conns)
        {
            g_crquilhgcm.conns[conn->index] = g_crquilhgcm.conns[g_crquilhgcm.num_conns];
            g_crquilhgcm.conns[conn->index]->index = conn->index;
        }
        else
            g_crquilhgcm.conns[conn->index] = nullptr;
        conn->type = CR_NO_CONNECTION;
    }

    if (conn->u32HgcmClientID)
    {
        QuilGuestHGCMDisconnectInfo info{ 0, conn->u32HgcmClientID };
        uint32_t cbReturned = 0;
        uint32_t const uError = QuilGuestPortIoControl(g_crquilhgcm.hGuestDevice, kCrHgcmIoctlDisconnect, &info,
                                                       sizeof(info), &cbReturned);
        if (uError)
            crDebug("Disconnect failed with %x\n", uError);
        conn->u32HgcmClientID = 0;
    }

    // A connection left in the array keeps the device open even if it has not connected yet.
    bool fLast = true;
    for (int i = 0; i < g_crquilhgcm.num_conns; i++)
        if (g_crquilhgcm.conns[i] && g_crquilhgcm.conns[i]->type != CR_NO_CONNECTION)
            fLast = false;
    if (fLast && g_crquilhgcm.hGuestDevice != -1)
    {
        QuilGuestPortClose(g_crquilhgcm.hGuestDevice);
        g_crquilhgcm.hGuestDevice = -1;
    }
    crUnlockMutex(&g_crquilhgcm.mutex);
}

// The two lists are taken over on each call; the rest is set up once and stays until
// crQuilHGCMTearDown. Must run before crQuilHGCMConnection.
void crQuilHGCMInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl)
{
    g_crquilhgcm.recv_list = rfl;
    g_crquilhgcm.close_list = cfl;
    if (g_crquilhgcm.initialized)
        return;
    g_crquilhgcm.initialized = 1;
    g_crquilhgcm.fHgsmi = crQuilHGCMCheckHGSMI() != 0;
    g_crquilhgcm.num_conns = 0;
    g_crquilhgcm.conns = nullptr;
    g_crquilhgcm.hGuestDevice = -1;
    crInitMutex(&g_crquilhgcm.mutex);
    crInitMutex(&g_crquilhgcm.recvmutex);
    g_crquilhgcm.bufpool = crBufferPoolInit(16);
}

// Prepares the function table and the reply buffer; the HGCM client itself is made only when
// Connect is called.
void crQuilHGCMConnection(CRConnection *conn)
{
    crHgcmCheck(g_crquilhgcm.initialized, "g_crquilhgcm.initialized");
    conn->type = CR_QUILHGCM;
    conn->Alloc = crQuilHGCMAlloc;
    conn->Free = crQuilHGCMFree;
    conn->Send = crQuilHGCMSend;
    conn->Barf = nullptr;
    conn->SendExact = crQuilHGCMWriteExact;
    conn->Recv = hgcmRecv;
    conn->ReceiveMessage = crQuilHGCMReceiveMessage;
    conn->ReclaimBuffer = hgcmReclaim;
    conn->HandleMessage = hgcmHandleMessage;
    conn->Accept = hgcmAccept;
    conn->Connect = crQuilHGCMDoConnect;
    conn->Disconnect = crQuilHGCMDoDisconnect;
    conn->sizeof_buffer_header = sizeof(CRQuilHGCMBuffer);
    conn->actual_network = 1;
    conn->pBuffer = nullptr;
    conn->cbBuffer = 0;
    conn->cbHostBufferAllocated = kHgcmInitialHostBuffer;
    conn->pHostBuffer = static_cast<uint8_t *>(crAlloc(kHgcmInitialHostBuffer));
    crHgcmCheck(conn->pHostBuffer != nullptr, "conn->pHostBuffer");

    // Comes after the defaults, so nothing above can overwrite what the HGSMI setup stores in
    // conn.
    if (g_crquilhgcm.fHgsmi)
        crQuilHGSMIConnection(conn);

    crLockMutex(&g_crquilhgcm.mutex);
    // Last step, because from here on the poller can pick the connection up and needs its reply
    // buffer in place.
    hgcmAddConnection(conn);
    crUnlockMutex(&g_crquilhgcm.mutex);
}

// Polls each connection that is not busy once and returns 0 whatever it finds. The lock is held
// throughout, so handlers run under it and other threads wait to add, drop or allocate.
int crQuilHGCMRecv(void)
{
    crLockMutex(&g_crquilhgcm.mutex);
    for (int i = 0; i < g_crquilhgcm.num_conns; i++)
    {
        // A reply is read and dispatched while the poller holds the connection: the owner
        // dispatches its own replies inside a call, so a reply read here and left pending
        // for later would meet the owner's next call.
        CRConnection *conn = g_crquilhgcm.conns[i];
        if (!conn || conn->type == CR_NO_CONNECTION || !CrHgcmBusy::tryEnter(conn))
            continue;
        if (!conn->pBuffer)
        {
            CRQuilHgsmiClient *pClient = g_crquilhgcm.fHgsmi ? _crQuilHGSMIClientGet(conn) : nullptr;
            if (pClient)
                _crQuilHGSMIPollHost(pClient, conn);
            else
                hgcmRead(conn, true);
        }
        if (conn->cbBuffer)
            crQuilHGCMReceiveMessage(conn);
        CrHgcmBusy::leave(conn);
    }
    crUnlockMutex(&g_crquilhgcm.mutex);
    return 0;
}

CRConnection **crQuilHGCMDump(int *num)
{
    *num = g_crquilhgcm.num_conns;
    // This is the live array, not a copy: the transport still owns it, and it can move or change
    // order as connections come and go.
    return g_crquilhgcm.conns;
}

void crQuilHGCMTearDown(void)
{
    if (!g_crquilhgcm.initialized)
        return;
    crLockMutex(&g_crquilhgcm.mutex);
    int const cConns = g_crquilhgcm.num_conns;
    // Slot 0 each time, because a disconnect moves the last connection into the gap: a, b, c
    // becomes c, b, then b, then none. The count was saved first since num_conns shrinks
    // meanwhile.
    for (int i = 0; i < cConns; i++)
        crNetDisconnect(g_crquilhgcm.conns[0]);
    crHgcmCheck(0 == g_crquilhgcm.num_conns, "0==g_crquilhgcm.num_conns");
    // Cleared only after the loop: crQuilHGCMDoDisconnect returns at once when this is 0.
    g_crquilhgcm.initialized = 0;
    crUnlockMutex(&g_crquilhgcm.mutex);
    crFreeMutex(&g_crquilhgcm.mutex);
    crFreeMutex(&g_crquilhgcm.recvmutex);
    if (g_crquilhgcm.bufpool)
    {
        crBufferPoolCallbackFree(g_crquilhgcm.bufpool, hgcmBufferFree);
        crFree(g_crquilhgcm.bufpool);
    }
    g_crquilhgcm.bufpool = nullptr;
    crFree(g_crquilhgcm.conns);
    g_crquilhgcm.conns = nullptr;
    if (g_crquilhgcm.fHgsmi)
        QuilCrHgsmiTerm();
}
