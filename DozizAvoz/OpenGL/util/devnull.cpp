// The devnull transport: takes every message and discards it, to measure the sending side.
#include "cr_error.h"
#include "cr_mem.h"
#include "net-internal.h"

namespace {

void *devnullAlloc(CRConnection *conn)
{
    return crAlloc(conn->buffer_size);
}

void devnullFree(CRConnection *, void *buf)
{
    crFree(buf);
}

void devnullSend(CRConnection *, void **bufp, const void *, uint32_t)
{
    if (bufp)
    {
        crFree(*bufp);
        *bufp = nullptr;
    }
}

void devnullWriteExact(CRConnection *, const void *, uint32_t)
{
}

void devnullReadExact(CRConnection *, void *, uint32_t)
{
    crError("You can't receive data on a devnull connection!");
}

void devnullAccept(CRConnection *, const char *, unsigned short)
{
    crError("Well, you *could* accept a devnull client, but you'd be disappointed. ");
}

int devnullDoConnect(CRConnection *)
{
    return 1;
}

void devnullDoDisconnect(CRConnection *)
{
}

} // namespace

void crDevnullInit(CRNetReceiveFuncList *, CRNetCloseFuncList *)
{
}

void crDevnullConnection(CRConnection *conn)
{
    conn->type = CR_DEVNULL;
    conn->Alloc = devnullAlloc;
    conn->Free = devnullFree;
    conn->Send = devnullSend;
    conn->Barf = nullptr;
    conn->SendExact = devnullWriteExact;
    conn->Recv = devnullReadExact;
    conn->ReceiveMessage = nullptr;
    conn->ReclaimBuffer = nullptr;
    conn->HandleMessage = nullptr;
    conn->Accept = devnullAccept;
    conn->Connect = devnullDoConnect;
    conn->Disconnect = devnullDoDisconnect;
    conn->sizeof_buffer_header = 0;
    conn->actual_network = 0;
}

CRConnection **crDevnullDump(int *num)
{
    *num = 0;
    return nullptr;
}
