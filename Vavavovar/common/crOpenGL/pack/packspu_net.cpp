// How the pack unit moves bytes: the flush callback that sends a thread's command buffer as
// one opcode message, the sender of packets too large for the buffer, the receive callback
// that applies the host's answers to guest memory, and the wait of every round trip.
#include "packspu.h"

#include "cr_error.h"

#include <chrono>

namespace {

/** The address a network pointer carries; the record is packed, so it is read bytewise. */
void *packspuPointer(const CRNetworkPointer &np)
{
    void *pv;
    memcpy(&pv, &np, sizeof(pv));
    return pv;
}

/** The writeback flag is read by a poller that may be another thread than the writer. */
void packspuClearFlag(void *pvFlag)
{
    __atomic_store_n(static_cast<int32_t *>(pvFlag), 0, __ATOMIC_RELEASE);
}

uint32_t packspuWireWord(uint32_t u32)
{
    return pack_spu.needs_swap ? __builtin_bswap32(u32) : u32;
}

} // namespace

void packspu_flush_buffer(void *arg)
{
    auto *thread = static_cast<PackThread *>(arg);
    CRASSERT(thread && thread->inUse);
    CRPackContext *pc = thread->packer;
    crLockMutex(&pc->mutex);
    crPackReleaseBuffer(pc);
    CRPackBuffer *buf = &thread->mainBuffer;
    CRASSERT(buf);
    if (buf->opcode_current == buf->opcode_start)
    {
        // Nothing packed: the same block stays.
        crPackSetBuffer(pc, buf);
        crPackResetPointers(pc);
        crUnlockMutex(&pc->mutex);
        return;
    }

    CRASSERT(buf->opcode_current < buf->opcode_start);
    CRASSERT(buf->opcode_current >= buf->opcode_end);
    CRASSERT(buf->data_current > buf->data_start);
    CRASSERT(buf->data_current <= buf->data_end);
    uint32_t const numOpcodes = static_cast<uint32_t>(buf->opcode_start - buf->opcode_current);
    unsigned char *hdr = buf->data_start - ((numOpcodes + 3) & ~3u) - sizeof(CRMessageOpcodes);
    CRASSERT((void *) hdr >= buf->pack);
    uint32_t const type = packspuWireWord(CR_MESSAGE_OPCODES);
    uint32_t const count = packspuWireWord(numOpcodes);
    memcpy(hdr + offsetof(CRMessageOpcodes, header.type), &type, 4);
    memcpy(hdr + offsetof(CRMessageOpcodes, numOpcodes), &count, 4);
    uint32_t const len = static_cast<uint32_t>(buf->data_current - hdr);

    CRConnection *conn = thread->netServer.conn;
    CRASSERT(thread->netServer.conn);
    // The connection takes the block; the buffer continues in a fresh one.
    if (buf->has_primitive)
        crNetBarf(conn, &buf->pack, hdr, len);
    else
        crNetSend(conn, &buf->pack, hdr, len);
    buf->pack = crNetAlloc(conn);
    buf->mtu = static_cast<int32_t>(conn->mtu);
    crPackSetBuffer(pc, buf);
    crPackResetPointers(pc);
    crUnlockMutex(&pc->mutex);
}

void packspu_send_huge(unsigned char opcode, void *packet)
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    CRASSERT(thread);
    auto *pb = static_cast<unsigned char *>(packet);
    uint32_t len;
    memcpy(&len, pb - 4, 4);
    len = packspuWireWord(len);
    // crPackAlloc left room for the header and the opcode in front of the packet.
    pb[-5] = opcode;
    uint32_t const type = packspuWireWord(CR_MESSAGE_OPCODES);
    uint32_t const count = packspuWireWord(1);
    memcpy(pb - 20, &type, 4);
    memcpy(pb - 12, &count, 4);
    CRASSERT(thread->netServer.conn);
    crNetSend(thread->netServer.conn, nullptr, pb - 20, len + 16);
}

namespace {

/** Whether the connection belongs to a thread whose host was given up: its answers would
 *  land in the stack frames of calls that have returned. */
bool packspuHostLost(const CRConnection *conn)
{
    for (const PackThread &thread : pack_spu.thread)
        if (thread.inUse && thread.netServer.conn == conn)
            return __atomic_load_n(&thread.fHostLost, __ATOMIC_RELAXED);
    return false;
}

} // namespace

int packspu_receive(CRConnection *conn, CRMessage *msg, uint32_t len)
{
    if (msg->header.type == CR_MESSAGE_REDIR_PTR)
        msg = reinterpret_cast<CRMessage *>(msg->redirptr.pMessage);
    if ((msg->header.type == CR_MESSAGE_WRITEBACK || msg->header.type == CR_MESSAGE_READBACK
         || msg->header.type == CR_MESSAGE_READ_PIXELS) && packspuHostLost(conn))
    {
        crDebug("packspu: dropped a late answer of a host given up");
        return 1;
    }
    switch (msg->header.type)
    {
        case CR_MESSAGE_WRITEBACK:
            packspuClearFlag(packspuPointer(msg->writeback.writeback_ptr));
            return 1;
        case CR_MESSAGE_READBACK:
        {
            // The answer follows the 24-byte record; its length is the host's word.
            if (len > sizeof(CRMessageReadback))
                memcpy(packspuPointer(msg->readback.readback_ptr), &msg->readback + 1,
                       len - sizeof(CRMessageReadback));
            packspuClearFlag(packspuPointer(msg->readback.writeback_ptr));
            return 1;
        }
        case CR_MESSAGE_READ_PIXELS:
            crNetRecvReadPixels(&msg->readPixels, len);
            __atomic_sub_fetch(&pack_spu.read_pixels_pending, 1, __ATOMIC_RELAXED);
            return 1;
        default:
            return 0;
    }
}

CRConnection *packspuServerConnection(void)
{
    return pack_spu.thread[pack_spu.current_thread_index].netServer.conn;
}

bool packspuWait(const int *writeback)
{
    if (!__atomic_load_n(writeback, __ATOMIC_ACQUIRE))
        return true;
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPackspuAnswerSeconds);
    while (__atomic_load_n(writeback, __ATOMIC_ACQUIRE))
    {
        CRConnection *conn = thread ? thread->netServer.conn : nullptr;
        const char *pszWhy = nullptr;
        if (thread && __atomic_load_n(&thread->fHostLost, __ATOMIC_RELAXED))
            pszWhy = "the host was given up before";
        else if (conn && conn->type == CR_NO_CONNECTION)
            pszWhy = "the connection is gone";
        else if (std::chrono::steady_clock::now() >= deadline)
            pszWhy = "no answer came in time";
        if (pszWhy)
        {
            if (thread)
                __atomic_store_n(&thread->fHostLost, 1, __ATOMIC_RELAXED);
            crWarning("packspu: a round trip to the host failed (%s, %d s allowed); the call's results stay zero",
                      pszWhy, kPackspuAnswerSeconds);
            return false;
        }
        crNetRecv();
    }
    return true;
}

bool packspuFlushAndWait(PackThread *thread, int *writeback)
{
    packspu_flush_buffer(thread);
    return packspuWait(writeback);
}

PackThread *packspuRoundTripThread(const char *name)
{
    PackThread *thread = packspuThread();
    CRConnection *server = packspuServerConnection();
    if (!server || !server->actual_network)
        crError("%s doesn't work when there's no actual network involved!\nTry using the simplequery SPU in "
                "your chain!", name);
    return thread;
}
